#include "tessaro/src/TessaroController.h"
#include "wrapperlib/src/VST3/JuceGuiLayer.h"
#include "wrapperlib/src/VST3/PluginCompatibility.h"
#include "wrapperlib/src/VST3/PluginFactory.h"
#include "wrapperlib/src/VST3/Vst2Wrapper.h"

#include <cstring>

using namespace Steinberg;
using Quorvel::WrapperLib::AEffect;
using Quorvel::WrapperLib::PluginCompatibility;
using Quorvel::WrapperLib::PluginFactory;
using Quorvel::WrapperLib::Vst2HostCallback;
using Quorvel::WrapperLib::Vst2Wrapper;

namespace
{
// The module's one factory while the host holds it. The last release deletes it and forgets it here, so a host that
// keeps the module loaded gets a new factory on its next GetPluginFactory instead of a dangling one.
class ModuleFactory;
ModuleFactory* gFactory = nullptr;

class ModuleFactory : public PluginFactory
{
public:
    using PluginFactory::PluginFactory;
    ~ModuleFactory() override
    {
        if (gFactory == this)
        {
            gFactory = nullptr;
        }
    }
};

PClassInfo2 MakeClassInfo(const TUID classId, const char* category)
{
    PClassInfo2 info;
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    std::memcpy(info.cid, classId, sizeof(TUID));
    info.cardinality = PClassInfo::kManyInstances;
    std::strncpy(info.category, category, PClassInfo::kCategorySize - 1);
    std::strncpy(info.name, Tessaro::kProductName, PClassInfo::kNameSize - 1);
    info.classFlags = 0;
    std::strncpy(info.subCategories, "Instrument|Synth", PClassInfo2::kSubCategoriesSize - 1);
    std::strncpy(info.version, Tessaro::kVersion, PClassInfo2::kVersionSize - 1);
    std::strncpy(info.sdkVersion, "VST 3.7.5", PClassInfo2::kVersionSize - 1);
    return info;
}
} // namespace

extern "C"
{

    __attribute__((visibility("default"))) IPluginFactory* PLUGIN_API GetPluginFactory()
    {
        // Inside a host the plug-in's copy of JUCE runs its own message loop (see JuceGuiLayer.h).
        Quorvel::WrapperLib::JuceGuiLayer::EnableOwnMessageThread();
        if (gFactory == nullptr)
        {
            static const PClassInfo2 instrumentInfo = MakeClassInfo(Tessaro::kProcessorClassId, "Audio Module Class");
            static const PClassInfo2 compatibilityInfo =
                MakeClassInfo(IPluginCompatibility::iid, "Plugin Compatibility Class");
            PluginCompatibility::SetIdentity(Tessaro::kProductName, Tessaro::kVst2UniqueId, Tessaro::kProcessorClassId);
            PFactoryInfo factoryInfo("Quorvel", "https://www.quorvel.example", "mailto:contact@quorvel.example",
                                     PFactoryInfo::kUnicode);
            gFactory = new ModuleFactory(factoryInfo);
            gFactory->RegisterClass(instrumentInfo, &Tessaro::TessaroController::Create);
            gFactory->RegisterClass(compatibilityInfo, &PluginCompatibility::Create);
            return gFactory;
        }
        gFactory->addRef();
        return gFactory;
    }

    __attribute__((visibility("default"))) bool ModuleEntry(void* /*sharedLibraryHandle*/)
    {
        Quorvel::WrapperLib::JuceGuiLayer::EnableOwnMessageThread();
        return true;
    }

    __attribute__((visibility("default"))) bool ModuleExit()
    {
        return true;
    }

    __attribute__((visibility("default"))) AEffect* VSTPluginMain(Vst2HostCallback audioMaster)
    {
        if (audioMaster == nullptr ||
            audioMaster(nullptr, Quorvel::WrapperLib::Vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        {
            return nullptr;
        }
        IPluginFactory* factory = GetPluginFactory();
        Vst2Wrapper* wrapper =
            Vst2Wrapper::Create(factory, Tessaro::kProcessorClassId, Tessaro::kVst2UniqueId, audioMaster);
        factory->release();
        return wrapper != nullptr ? wrapper->GetEffect() : nullptr;
    }

} // extern "C"
