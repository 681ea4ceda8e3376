// A preset load that changes the instrument switches the controller's engine through the preset link.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "tessaro/src/TessaroController.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kOtherInstrumentId = kProductInstrumentId + 7;

// The controller as it is after `initialize`, without the engine host.
class InitialisedController : public Tessaro::TessaroController
{
public:
    InitialisedController() { mInitialized = true; }
};

class PresetEngineSwapFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        auto& descriptors = InstrumentParamDescArray::GetInstance()->AddInstrument(kProductInstrumentId);
        if (descriptors.GetVstCount() == 0)
        {
            ParameterDescriptor d;
            d.mName = "Cutoff";
            d.mDefaultValue = ParamValue(0.25f);
            descriptors.AddVstDescriptor(d);
        }
        mController = new InitialisedController();
        mController->GetSlot(0, 0).second->mInstrumentId = kProductInstrumentId;
        mController->GetMainSlot(0).SetInstrument(kProductInstrumentId);
        mController->CreatePresetServices();
        mLink = mController->GetPresetLink();
    }
    void TearDown() override
    {
        mController->release();
        juce::MessageManager::deleteInstance();
    }
    SlotEngineState& Record() { return *mController->GetSlot(0, 0).second; }

    testsupport::TempDir mData{"tessaro_engineswap"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    InitialisedController* mController = nullptr;
    BaseControllerPresetLink* mLink = nullptr;
};
} // namespace

TEST_F(PresetEngineSwapFixture, InstrumentChangeReachesTheControllerSwap)
{
    ASSERT_NE(mLink, nullptr);
    // The preset manager only asks for swaps when the link takes them.
    EXPECT_TRUE(mLink->IsProcessing());
    EXPECT_TRUE(mLink->SwapsSoundEngines());

    // Same instrument as the engine was built for: nothing is switched.
    mLink->SwapSoundEngine(kProductInstrumentId, 0, 0, 0);
    EXPECT_EQ(Record().mCurrentEngineId, 0u);

    // Another instrument: the audio thread is idle, so the controller switches at once.
    mLink->SwapSoundEngine(kOtherInstrumentId, 0, 0, 0);
    EXPECT_EQ(Record().mCurrentEngineId, kOtherInstrumentId);
    EXPECT_EQ(Record().mPreviousEngineId, 0u);
    // The request stays until step two's slot exchange consumes it.
    EXPECT_TRUE(Record().mEngineChangeRequested);
    mLink->ExchangePartSlots(0, 0);
    EXPECT_FALSE(Record().mEngineChangeRequested);
    EXPECT_EQ(Record().mCurrentEngineId, kOtherInstrumentId);

    // Back to the product's instrument through the per-slot entry; a repeat switches nothing.
    mLink->SwapSoundEngineForSlot(0, kProductInstrumentId, 0);
    EXPECT_EQ(Record().mCurrentEngineId, kProductInstrumentId);
    EXPECT_EQ(Record().mPreviousEngineId, kOtherInstrumentId);
    mLink->SwapSoundEngineForSlot(0, kProductInstrumentId, 0);
    EXPECT_EQ(Record().mPreviousEngineId, kOtherInstrumentId);

    // No instrument: nothing is switched.
    mLink->SwapSoundEngine(0, 0, 0, 0);
    EXPECT_EQ(Record().mCurrentEngineId, kProductInstrumentId);
}

TEST_F(PresetEngineSwapFixture, UndoAndRedoOfAPresetLoadRestoreTheValues)
{
    auto* manager = dynamic_cast<PresetManager*>(mController->GetPresetManager());
    ASSERT_NE(manager, nullptr);
    Quorvel::JuceQuorvelLib::PresetLoader::PresetToLoadInfo info;
    info.mSlot = 0;
    info.mAsync = 0;
    auto makePreset = [](const std::string& name, float cutoff)
    {
        Quorvel::JuceQuorvelLib::PresetData preset;
        preset.mId.mName = name;
        preset.mId.mInstrumentId = kProductInstrumentId;
        preset.mValues["Cutoff"] = cutoff;
        return preset;
    };
    auto second = makePreset("Second", 0.9f);
    UndoSystem& undo = mController->GetUndoSystem();
    EXPECT_FLOAT_EQ(mLink->GetParamFloatValue(0), 0.25f);
    ASSERT_TRUE(manager->Load(second, info));
    EXPECT_FLOAT_EQ(mLink->GetParamFloatValue(0), 0.9f);
    // The load is one undoable change; recording is back on after it.
    EXPECT_FALSE(mLink->HasStoredUndoState());
    EXPECT_TRUE(undo.IsEnabled());
    ASSERT_TRUE(undo.CanUndo());

    undo.Undo();
    EXPECT_FLOAT_EQ(mLink->GetParamFloatValue(0), 0.25f);
    EXPECT_EQ(manager->GetCurrentPreset().mId.mName, "");
    ASSERT_TRUE(undo.CanRedo());
    undo.Redo();
    EXPECT_FLOAT_EQ(mLink->GetParamFloatValue(0), 0.9f);
    EXPECT_EQ(manager->GetCurrentPreset().mId.mName, "Second");
}
