// The wrapper kind each entry gives the controller before it is initialised: the VST2 entry names its wrapper, so
// the wrapper-specific branches run there and the controller does not take itself for a direct VST3 host.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/PluginFactory.h"
#include "wrapperlib/src/VST3/Vst2Abi.h"
#include "wrapperlib/src/VST3/Vst2Wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
constexpr TUID kProbeClassId = {'W', 'r', 'a', 'p', 'p', 'e', 'r', 'K', 'i', 'n', 'd', 'P', 'r', 'o', 'b', 'e'};

// What the controller knew of its wrapper when the entry initialised it.
struct SSeen
{
    bool mInitialized = false;
    std::string mWrapperName;
    bool mDirectVst3Host = true;
};
SSeen gSeen;

class WrapperKindProbe : public BaseController
{
public:
    tresult PLUGIN_API initialize(FUnknown* /*context*/) override
    {
        gSeen = {true, GetWrapperName(), IsDirectVst3Host()};
        return kResultOk;
    }
    tresult PLUGIN_API terminate() override { return kResultOk; }

    static FUnknown* Create(void* /*context*/) { return static_cast<Vst::IEditController*>(new WrapperKindProbe()); }
};

intptr_t Host(AEffect* /*effect*/, int32_t opcode, int32_t, intptr_t, void*, float)
{
    return opcode == Vst2::audioMasterVersion ? Vst2::kVstVersion : 0;
}

class WrapperKind : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gSeen = {};
        PClassInfo2 info;
        std::memset(static_cast<void*>(&info), 0, sizeof(info));
        std::memcpy(info.cid, kProbeClassId, sizeof(TUID));
        info.cardinality = PClassInfo::kManyInstances;
        std::strncpy(info.category, "Audio Module Class", PClassInfo::kCategorySize - 1);
        std::strncpy(info.name, "Probe", PClassInfo::kNameSize - 1);
        std::strncpy(info.subCategories, "Instrument|Synth", PClassInfo2::kSubCategoriesSize - 1);
        mFactory = new PluginFactory(PFactoryInfo("Quorvel", "", "", PFactoryInfo::kUnicode));
        mFactory->RegisterClass(info, &WrapperKindProbe::Create);
    }
    void TearDown() override { mFactory->release(); }

    testsupport::TempDir mData{"tessaro_wrapperkind"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    PluginFactory* mFactory = nullptr;
};
} // namespace

TEST_F(WrapperKind, TheVst2EntryNamesItsWrapperBeforeInitialisation)
{
    Vst2Wrapper* wrapper = Vst2Wrapper::Create(mFactory, kProbeClassId, 0x50524245, &Host);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(gSeen.mInitialized);
    EXPECT_EQ(gSeen.mWrapperName, BaseController::kWrapperVst2);
    EXPECT_FALSE(gSeen.mDirectVst3Host);
    AEffect* effect = wrapper->GetEffect();
    effect->dispatcher(effect, Vst2::effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(WrapperKind, OnlyADirectVst3HostIsOne)
{
    const std::pair<const char*, bool> kinds[] = {
        {BaseController::kWrapperVst3, true}, {BaseController::kWrapperVst2, false},
        {BaseController::kWrapperAu, false},  {BaseController::kWrapperStandalone, false},
        {BaseController::kWrapperAax, false},
    };
    for (const auto& [name, direct] : kinds)
    {
        WrapperKindProbe probe;
        probe.SetWrapperName(name);
        EXPECT_EQ(probe.IsDirectVst3Host(), direct) << name;
    }
}
