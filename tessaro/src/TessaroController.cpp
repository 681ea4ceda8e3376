#include "tessaro/src/TessaroController.h"

#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"
#include "wrapperlib/src/VST3/ControllerStateHandler.h"
#include "jucequorvellib/src/Preset/PresetCatalogue.h"
#include "jucequorvellib/src/Preset/PresetListBrowser.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "wrapperlib/src/Macros/MappingData.h"

#include <new>

namespace Tessaro
{

const Steinberg::TUID kProcessorClassId = {'Q', 'r', 'v', 'l', 'A', 'V', 'I', 'S',
                                           'T', 'S', 'R', 'O', 'P', 'r', 'o', 'c'};

namespace
{
// The macro mappings resolve instrument names through the preset catalogue's product table.
class PresetProductCatalogue : public Quorvel::WrapperLib::IMappingProductCatalogue
{
public:
    std::string GetProductName(int32_t index, bool withVersion) const override
    {
        return Quorvel::JuceQuorvelLib::GetProductName(index, withVersion);
    }
    bool IsEffectProduct(int32_t index) const override { return Quorvel::JuceQuorvelLib::IsEffectProduct(index); }
};

} // namespace

TessaroController::TessaroController() = default;

TessaroController::~TessaroController()
{
    HoldMessageThreadUntilDestroyed();
    SetStateHandler(nullptr);
    SetPresetManager(nullptr);
}

void TessaroController::CreatePresetServices()
{
    static const PresetProductCatalogue catalogue;
    Quorvel::WrapperLib::SetMappingProductCatalogue(&catalogue);
    // The manager goes before the link it was bound to.
    SetStateHandler(nullptr);
    SetPresetManager(nullptr);
    mPresetLink = std::make_unique<Quorvel::WrapperLib::BaseControllerPresetLink>(*this);
    auto manager = std::make_unique<Quorvel::WrapperLib::PresetManager>(mPresetLink.get());
    if (manager->FindPresetBrowserController() == nullptr)
    {
        // The preset list below the presets folder; the database browser replaces it when the browser views come.
        manager->SetPresetBrowserController(std::make_unique<Quorvel::JuceQuorvelLib::PresetListBrowser>(
            Quorvel::JuceQuorvelLib::PresetData::GetPresetsFolder()));
    }
    SetPresetManager(std::move(manager));
    SetStateHandler(std::make_unique<Quorvel::WrapperLib::ControllerStateHandler>(*this));
}

Steinberg::tresult PLUGIN_API TessaroController::terminate()
{
    const Quorvel::WrapperLib::ScopedHostCallLock hostCall;
    if (auto* manager = dynamic_cast<Quorvel::WrapperLib::PresetManager*>(GetPresetManager()); manager != nullptr)
    {
        manager->RecordPresetUsage();
        manager->WriteSessionData();
    }
    return BaseController::terminate();
}

Steinberg::FUnknown* TessaroController::Create(void* /*context*/)
{
    try
    {
        auto* controller = new TessaroController();
        // The VST3 factory's instance; the VST2 entry names its wrapper before it initialises the instance.
        controller->SetWrapperName(kWrapperVst3);
        return static_cast<Steinberg::Vst::IEditController*>(controller);
    }
    catch (...)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "could not create instance of controller\n");
        return nullptr;
    }
}

std::unique_ptr<Quorvel::UI::UIBuilder> TessaroController::CreateUIBuilder(uint32_t processorSlot,
                                                                           uint32_t instrumentId, juce::Component* root,
                                                                           double x, double y)
{
    // The product's builder comes with the product GUI library; until then the shared answer stands.
    return BaseController::CreateUIBuilder(processorSlot, instrumentId, root, x, y);
}

} // namespace Tessaro
