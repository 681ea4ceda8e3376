// The preset manager bound to the plug-in's controller: values saved from the controller's parameters come back
// through an asynchronous load, reach the parameters and are told to their listeners.

#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/tests/PresetTestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <gtest/gtest.h>

using namespace presettest;

namespace
{
class Listener : public IParamListener
{
public:
    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) override
    {
        if (!value.IsData())
        {
            mChanges.emplace_back(id, value.GetFloat(), source);
        }
    }
    std::vector<std::tuple<uint32_t, float, int32_t>> mChanges;
};

class TestController : public BaseController
{
public:
    TestController()
    {
        mSlotStates[0].mInstrumentId = kInstrument;
        GetMainSlot(0).SetInstrument(kInstrument);
        InitPartParamIdCache(0, 0);
    }
};

class PresetControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mController = std::make_unique<TestController>();
        mLink = std::make_unique<BaseControllerPresetLink>(*mController);
        auto manager = std::make_unique<PresetManager>(mLink.get());
        mManager = manager.get();
        mManager->SetPresetBrowserController(std::make_unique<FakeBrowser>(mFolder.Path() + "/presets.db"));
        mController->SetPresetManager(std::move(manager));
    }
    void TearDown() override
    {
        mController->SetPresetManager(nullptr);
        mController.reset();
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }

    testsupport::TempDir mFolder{"tessaro_presetcontroller"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mFolder.Path()};
    testsupport::ScopedEnv mHome{"HOME", mFolder.Path()};
    TestInstrument mInstrument;
    std::unique_ptr<TestController> mController;
    std::unique_ptr<BaseControllerPresetLink> mLink;
    PresetManager* mManager = nullptr;
};
} // namespace

TEST_F(PresetControllerTest, ASavedPresetComesBackToTheControllersParameters)
{
    mController->OnEngineMessage(2, kCutoff, ParamValue(0.3f));
    mController->OnEngineMessage(2, kQuiet, ParamValue(0.45f));
    PresetData live = mController->GetLivePresetData();
    EXPECT_FLOAT_EQ(live.mValues.at("Cutoff"), 0.3f);
    EXPECT_EQ(live.mValues.count("PresetLoading"), 0u);
    live.mId.mInstrumentId = static_cast<int32_t>(kInstrument);
    const std::string path = WritePreset(mFolder.Path(), live, "Bank", "Round trip");

    mController->OnEngineMessage(2, kCutoff, ParamValue(0.9f));
    mController->OnEngineMessage(2, kQuiet, ParamValue(0.3f));
    Listener listener;
    mController->RegisterController(kCutoff, &listener);
    Quorvel::JuceQuorvelLib::PresetLoader::PresetToLoadInfo info;
    info.mPath = path;
    info.mAsync = 1;
    mManager->LoadPreset(info);
    ASSERT_TRUE(PumpUntil([&] { return mManager->GetCurrentPresetPath() == path; }));
    EXPECT_FLOAT_EQ(Value(kCutoff), 0.3f);
    EXPECT_FLOAT_EQ(Value(kQuiet), 0.45f);
    EXPECT_FLOAT_EQ(Value(kTrigger), 0.1f);
    ASSERT_FALSE(listener.mChanges.empty());
    EXPECT_EQ(listener.mChanges.back(), std::make_tuple(kCutoff, 0.3f, 2));
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mName, "Round trip");
    mController->UnregisterController(static_cast<int32_t>(kCutoff), &listener);
}

TEST_F(PresetControllerTest, SynchronousLoadAndPresetLoadingParameter)
{
    mController->OnEngineMessage(2, kLevel, ParamValue(0.7f));
    PresetData live = mController->GetLivePresetData();
    const std::string path = WritePreset(mFolder.Path(), live, "Bank", "Sync");
    mController->OnEngineMessage(2, kLevel, ParamValue(0.2f));
    Listener loading;
    EXPECT_TRUE(mController->ListenWellKnownParam(eWellKnownPresetLoading, 0, &loading));
    Quorvel::JuceQuorvelLib::PresetLoader::PresetToLoadInfo info;
    info.mPath = path;
    mManager->LoadPreset(info);
    EXPECT_FLOAT_EQ(Value(kLevel), 0.7f);
    ASSERT_EQ(loading.mChanges.size(), 2u);
    EXPECT_FLOAT_EQ(std::get<1>(loading.mChanges[0]), 1.0f);
    EXPECT_FLOAT_EQ(std::get<1>(loading.mChanges[1]), 0.0f);
    EXPECT_FALSE(mController->IsBusyWithPresetOrState());
    mController->UnlistenWellKnownParam(eWellKnownPresetLoading, 0, &loading);
}
