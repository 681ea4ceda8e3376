// Loads the built plug-in bundle the way a host does and checks its entry points.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"
#include "wrapperlib/src/VST3/PluginCompatibility.h"
#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>

using namespace Steinberg;
using namespace Quorvel::WrapperLib;

namespace
{
class PluginBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mHandle = dlopen(TESSARO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mHandle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (mHandle != nullptr)
        {
            dlclose(mHandle);
        }
    }
    template <typename F>
    F Symbol(const char* name)
    {
        return reinterpret_cast<F>(dlsym(mHandle, name));
    }
    void* mHandle = nullptr;
};

using bundletest::kInstrumentId;
} // namespace

TEST(PluginExports, ExactlyTheFourEntryPoints)
{
    FILE* pipe = popen("nm -D --defined-only " TESSARO_PLUGIN_PATH, "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    std::array<char, 512> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr)
    {
        char type = 0;
        char name[400] = {};
        if (std::sscanf(line.data(), "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'D' || type == 'B'))
        {
            symbols.insert(name);
        }
    }
    pclose(pipe);
    EXPECT_EQ(symbols, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit", "VSTPluginMain"}));
}

TEST_F(PluginBundle, FactoryOffersInstrumentAndCompatibilityClasses)
{
    auto getFactory = Symbol<IPluginFactory* (*)()>("GetPluginFactory");
    ASSERT_NE(getFactory, nullptr);
    IPluginFactory* factory = getFactory();
    IPluginFactory* again = getFactory();
    EXPECT_EQ(factory, again);
    again->release();

    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Quorvel");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ(std::strncmp(info.email, "mailto:", 7), 0);

    FUnknownPtr<IPluginFactory2> factory2(factory);
    ASSERT_TRUE(factory2);
    ASSERT_EQ(factory->countClasses(), 2);
    struct SExpected
    {
        const int8* mClassId;
        const char* mCategory;
    };
    const SExpected expected[] = {{kInstrumentId, "Audio Module Class"},
                                  {IPluginCompatibility::iid, "Plugin Compatibility Class"}};
    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo2 classInfo;
        ASSERT_EQ(factory2->getClassInfo2(i, &classInfo), kResultOk);
        EXPECT_EQ(std::memcmp(classInfo.cid, expected[i].mClassId, sizeof(TUID)), 0) << i;
        EXPECT_STREQ(classInfo.category, expected[i].mCategory);
        EXPECT_STREQ(classInfo.name, "Tessaro");
        EXPECT_STREQ(classInfo.subCategories, "Instrument|Synth");
        EXPECT_STREQ(classInfo.version, "1.0.0.6835");
        EXPECT_STREQ(classInfo.sdkVersion, "VST 3.7.5");
        EXPECT_STREQ(classInfo.vendor, "");
        EXPECT_EQ(classInfo.cardinality, 0x7FFFFFFF);
    }

    // The compatibility class writes its JSON5 text.
    FUnknown* compatibilityObject = nullptr;
    ASSERT_EQ(factory->createInstance(IPluginCompatibility::iid, IPluginCompatibility::iid,
                                      reinterpret_cast<void**>(&compatibilityObject)),
              kResultOk);
    auto* compatibility = static_cast<IPluginCompatibility*>(compatibilityObject);
    auto* stream = new MemoryStream();
    EXPECT_EQ(compatibility->getCompatibilityJSON(stream), kResultOk);
    const std::string text(stream->getData(), static_cast<size_t>(stream->getSize()));
    EXPECT_EQ(text, "[{\"New\": \"5172766C415649535453524F50726F63\","
                    "\"Old\": [\"5653545453524F7465737361726F0000\"],},]");
    EXPECT_EQ(compatibility->getCompatibilityJSON(nullptr), kResultFalse);
    stream->release();
    compatibility->release();

    // The instrument is one object: component and audio processor.
    void* component = nullptr;
    ASSERT_EQ(factory->createInstance(kInstrumentId, Vst::IComponent::iid, &component), kResultOk);
    ASSERT_NE(component, nullptr);
    void* processor = nullptr;
    EXPECT_EQ(static_cast<Vst::IComponent*>(component)->queryInterface(Vst::IAudioProcessor::iid, &processor),
              kResultOk);
    static_cast<Vst::IAudioProcessor*>(processor)->release();
    static_cast<Vst::IComponent*>(component)->release();
    factory->release();
}

TEST_F(PluginBundle, FactoryIsSharedWhileReferencedAndBuiltAfreshAfterTheLastRelease)
{
    auto getFactory = Symbol<IPluginFactory* (*)()>("GetPluginFactory");
    ASSERT_NE(getFactory, nullptr);
    IPluginFactory* first = getFactory();
    ASSERT_NE(first, nullptr);
    // The first call made it with one reference: nothing else in this process holds the factory.
    ASSERT_EQ(first->addRef(), 2u);
    ASSERT_EQ(first->release(), 1u);

    IPluginFactory* second = getFactory();
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->release(), 1u);
    // Still held by the first reference: the next call shares it again.
    IPluginFactory* third = getFactory();
    EXPECT_EQ(third, first);
    EXPECT_EQ(third->release(), 1u);
    EXPECT_EQ(first->release(), 0u);

    // The last release deleted it; the next call builds a new one with its own single reference and both classes
    // (a call that handed back the deleted one would show under the sanitizers).
    IPluginFactory* fresh = getFactory();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->addRef(), 2u);
    EXPECT_EQ(fresh->release(), 1u);
    ASSERT_EQ(fresh->countClasses(), 2);
    PClassInfo info;
    ASSERT_EQ(fresh->getClassInfo(0, &info), kResultOk);
    EXPECT_EQ(std::memcmp(info.cid, kInstrumentId, sizeof(TUID)), 0);
    void* component = nullptr;
    ASSERT_EQ(fresh->createInstance(kInstrumentId, Vst::IComponent::iid, &component), kResultOk);
    static_cast<Vst::IComponent*>(component)->release();
    EXPECT_EQ(fresh->release(), 0u);
}

namespace
{
std::string gLastCanDo;
intptr_t FakeHost(AEffect* /*effect*/, int32_t opcode, int32_t /*index*/, intptr_t /*value*/, void* ptr, float)
{
    if (opcode == Vst2::audioMasterVersion)
    {
        return 2400;
    }
    if (opcode == Vst2::audioMasterCanDo && ptr != nullptr)
    {
        gLastCanDo = static_cast<const char*>(ptr);
    }
    return 0;
}
intptr_t OldHost(AEffect*, int32_t, int32_t, intptr_t, void*, float)
{
    return 0;
}
} // namespace

TEST_F(PluginBundle, Vst2EntryPublishesTheInstrument)
{
    // The instrument starts only with its parameter file.
    testsupport::TempDir root;
    root.Write(bundletest::kParameterFilePath, bundletest::kParameterFile);
    const testsupport::ScopedEnv dataRoot("TESSARO_DATA_ROOT", root.Folder());
    auto vstMain = Symbol<AEffect* (*)(Vst2HostCallback)>("VSTPluginMain");
    ASSERT_NE(vstMain, nullptr);
    EXPECT_EQ(vstMain(&OldHost), nullptr);

    AEffect* effect = vstMain(&FakeHost);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->magic, Vst2::kEffectMagic);
    EXPECT_EQ(effect->uniqueID, Vst2::MakeFourCC('T', 'S', 'R', 'O'));
    EXPECT_NE(effect->flags & Vst2::effFlagsIsSynth, 0);
    EXPECT_NE(effect->flags & Vst2::effFlagsCanReplacing, 0);
    // No view yet: the editor flag would make a host open an empty window.
    EXPECT_EQ(effect->flags & Vst2::effFlagsHasEditor, 0);
    EXPECT_EQ(effect->dispatcher(effect, Vst2::effGetPlugCategory, 0, 0, nullptr, 0.0f), Vst2::kPlugCategSynth);
    // One program, the sound it plays; the version number is the product's (0xMMmmpp), not a placeholder.
    EXPECT_EQ(effect->numPrograms, 1);
    EXPECT_EQ(effect->version, 0x010000); // "1.0.0"
    EXPECT_EQ(effect->dispatcher(effect, Vst2::effGetVendorVersion, 0, 0, nullptr, 0.0f), effect->version);

    char nks[] = "NKSCallbacks";
    char nksLower[] = "nkscallbacks";
    EXPECT_EQ(effect->dispatcher(effect, Vst2::effCanDo, 0, 0, nks, 0.0f), 1);
    EXPECT_EQ(effect->dispatcher(effect, Vst2::effCanDo, 0, 0, nksLower, 0.0f), 0);
    char name[64] = {};
    effect->dispatcher(effect, Vst2::effGetEffectName, 0, 0, name, 0.0f);
    EXPECT_STREQ(name, "Tessaro");
    effect->dispatcher(effect, Vst2::effClose, 0, 0, nullptr, 0.0f);
}
