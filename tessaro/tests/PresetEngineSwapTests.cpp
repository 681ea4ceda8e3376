// A preset load that changes the instrument switches the controller's engine through the preset link.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/src/Preset/PresetUndoableChange.h"
#include "tessaro/src/TessaroController.h"
#include "wrapperlib/src/VST3/ControllerPeripherals.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kOtherInstrumentId = kProductInstrumentId + 7;

// A browser whose selection moves from one preset to the next each time it is read.
class SelectionBrowser : public IServicesPresetBrowser
{
public:
    void SetMode(uint32_t /*mode*/) override {}
    bool DropHardwareBrowseState() override { return false; }
    void SetHardwareControllerName(const std::string& /*name*/) override {}
    bool HasView() const override { return false; }
    bool IsViewShowing() const override { return false; }
    void SignalView() override {}
    void DisplayMissingFilePopup() override {}
    std::string GetSelectedPresetName() const override
    {
        return mReads < mSelections.size() ? mSelections[mReads++] : std::string();
    }
    std::vector<std::string> mSelections;
    mutable size_t mReads = 0;
};

class BrowserPeripherals : public IControllerPeripherals
{
public:
    IServicesPresetBrowser* FindPresetBrowser() override { return &mBrowser; }
    IServicesMessagePopup* FindMessagePopup() override { return nullptr; }
    std::string GetCurrentMidiPortName() const override { return {}; }
    std::string FormatMidiPortFailure() const override { return {}; }
    bool BuildSysexBrowser(const std::string& /*name*/) override { return false; }
    void RedrawHardwareDisplay() override {}
    SelectionBrowser mBrowser;
};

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

TEST_F(PresetEngineSwapFixture, PresetLoadUndoRecordNamesTheBrowserSelectionBeforeAndAfter)
{
    auto* manager = dynamic_cast<PresetManager*>(mController->GetPresetManager());
    ASSERT_NE(manager, nullptr);
    BrowserPeripherals peripherals;
    peripherals.mBrowser.mSelections = {"Init Pad", "Second"};
    mController->SetPeripherals(&peripherals);
    Quorvel::JuceQuorvelLib::PresetLoader::PresetToLoadInfo info;
    info.mSlot = 0;
    info.mAsync = 0;
    Quorvel::JuceQuorvelLib::PresetData preset;
    preset.mId.mName = "Second";
    preset.mId.mInstrumentId = kProductInstrumentId;
    preset.mValues["Cutoff"] = 0.5f;
    ASSERT_TRUE(manager->Load(preset, info));

    UndoSystem& undo = mController->GetUndoSystem();
    // The newest change of the history (a quick second load may join the first one's transaction).
    const auto newest = [&]() -> const Quorvel::JuceQuorvelLib::PresetUndoableChange*
    {
        const Undo::UndoTransaction* transaction = undo.GetTransaction(undo.GetTransactionCount() - 1);
        if (transaction == nullptr || transaction->mChanges.empty())
        {
            return nullptr;
        }
        return dynamic_cast<const Quorvel::JuceQuorvelLib::PresetUndoableChange*>(transaction->mChanges.back().get());
    };
    const auto* change = newest();
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->GetBeforeName(), "Init Pad");
    EXPECT_EQ(change->GetAfterName(), "Second");
    EXPECT_EQ(peripherals.mBrowser.mReads, 2u);

    // Without a browser both names are empty and the load is still recorded.
    mController->SetPeripherals(nullptr);
    preset.mId.mName = "Third";
    preset.mValues["Cutoff"] = 0.7f;
    ASSERT_TRUE(manager->Load(preset, info));
    const auto* second = newest();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, change);
    EXPECT_EQ(second->GetBeforeName(), "");
    EXPECT_EQ(second->GetAfterName(), "");
}
