#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include "wrapperlib/tests/TestDescriptors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kInstrument = 7124;

enum : uint32_t
{
    eSelectTimeout,
    eBrowsePreset,
    ePreviousPreset,
    eOctMinus,
    eUndo,
    eMultiCore,
    eSlot1Octave,
    eParamCount
};
constexpr uint32_t kMidiAssign = kInternalParamBit + 0;
constexpr uint32_t kMidiController = kInternalParamBit + 1;
constexpr uint32_t kTakeOver = kInternalParamBit + 2;

class Browser : public IHardwarePresetBrowser
{
public:
    void MoveSelection(int32_t step) override { mMoves.push_back(step); }
    void SetControllerName(const std::string& name) override { mControllerName = name; }
    SBrowseDisplayRecord BrowsePresets(int32_t step) override
    {
        mBrowsed.push_back(step);
        return {};
    }
    std::vector<int32_t> mMoves;
    std::vector<int32_t> mBrowsed;
    std::string mControllerName;
};

class Manager : public IPresetManager
{
public:
    bool IsPresetLoading() const override { return false; }
    int32_t GetStoredInteger() const override { return 0; }
    Quorvel::JuceQuorvelLib::PresetData GetLivePresetData() override;
    IHardwarePresetBrowser* GetHardwareBrowser() const override { return mBrowser.get(); }
    void RecordUsageEvent(const std::string& /*category*/, const std::string& event, const std::string& /*content*/,
                          int32_t /*revision*/) override
    {
        mEvents.push_back(event);
    }
    std::unique_ptr<Browser> mBrowser = std::make_unique<Browser>();
    std::vector<std::string> mEvents;
};

class Controller : public BaseController
{
public:
    Controller()
    {
        mSlotStates[0].mInstrumentId = kInstrument;
        GetMainSlot(0).SetInstrument(kInstrument);
        InitPartParamIdCache(0, 0);
    }
    bool IsPartControlledByKeyboard(int32_t part) const override { return part == 1; }
};

} // namespace

Quorvel::JuceQuorvelLib::PresetData Manager::GetLivePresetData()
{
    return {};
}

class ParamChangeReactions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        const auto make = [&](const std::string& name, std::vector<std::string> items)
        { return wrappertest::MakeTestDescriptor(set, name, std::move(items)); };
        for (const char* name : {"Select Preset Timeout", "Browse Preset", "Previous Preset", "Oct Minus",
                                 "HardwareUndoControl", "MultiCore"})
        {
            set.AddVstDescriptor(make(name, {}));
        }
        set.AddVstDescriptor(make("Slot1_TransposeOctave", {"-1", "0", "+1"}));
        set.AddInternalDescriptor(make("MIDI Assign", {}));
        set.AddInternalDescriptor(make("MIDI Controller", {"None", "Tactra 49"}));
        set.AddInternalDescriptor(make("MIDITakeOverMode", {"Jump", "Pickup", "Scale", "Other"}));
        mController = std::make_unique<Controller>();
        auto manager = std::make_unique<Manager>();
        mManager = manager.get();
        mController->SetPresetManager(std::move(manager));
        mController->SetOutputHWManager(std::make_unique<OutputHWManager>(mController.get()));
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }
    void Change(uint32_t id, float value, int32_t source)
    {
        mController->OnEngineMessage(2, id, ParamValue(value));
        mController->HandleParamChange(id, ParamValue(value), source);
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }

    testsupport::TempDir mData{"tessaro_reactions"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<Controller> mController;
    Manager* mManager = nullptr;
};

TEST_F(ParamChangeReactions, SelectPresetTimeoutStepsAndRecentres)
{
    struct SRow
    {
        float mValue;
        std::vector<int32_t> mMoves;
    };
    const SRow rows[] = {{64.0f / 127.0f, {}}, {0.0f, {}}, {65.0f / 127.0f, {1}}, {1.0f, {1}}, {30.0f / 127.0f, {-1}}};
    for (const SRow& row : rows)
    {
        mManager->mBrowser->mMoves.clear();
        Change(eSelectTimeout, row.mValue, 5);
        EXPECT_EQ(mManager->mBrowser->mMoves, row.mMoves) << row.mValue;
        if (!row.mMoves.empty())
        {
            EXPECT_FLOAT_EQ(Value(eSelectTimeout), 64.0f / 127.0f);
        }
    }
    // Changes of ignored origins do nothing.
    mManager->mBrowser->mMoves.clear();
    Change(eSelectTimeout, 1.0f, 2);
    Change(eSelectTimeout, 1.0f, 13);
    EXPECT_TRUE(mManager->mBrowser->mMoves.empty());
}

TEST_F(ParamChangeReactions, MidiLearnLetsOnlyTheControllerChoiceThrough)
{
    Change(kMidiAssign, 1.0f, 5);
    EXPECT_TRUE(mController->IsMidiLearnOn());
    Change(eBrowsePreset, 1.0f, 5);
    EXPECT_TRUE(mManager->mBrowser->mBrowsed.empty());
    Change(kMidiController, 0.9f, 5);
    EXPECT_EQ(mManager->mBrowser->mControllerName, "Tactra 49");

    Change(kMidiAssign, 0.0f, 5);
    Change(eBrowsePreset, 1.0f, 5);
    EXPECT_EQ(mManager->mBrowser->mBrowsed, std::vector<int32_t>{1});
}

TEST_F(ParamChangeReactions, ButtonsActOnlyWhenPressedAndFromTheKeyboard)
{
    Change(ePreviousPreset, 1.0f, 5);
    EXPECT_TRUE(mManager->mBrowser->IsPreviousHeld());
    Change(ePreviousPreset, 0.0f, 5);
    EXPECT_FALSE(mManager->mBrowser->IsPreviousHeld());
    EXPECT_EQ(mManager->mEvents, std::vector<std::string>{"Previous"});

    Change(eSlot1Octave, 0.5f, 2);
    Change(eOctMinus, 1.0f, 0); // from the editor: no effect
    EXPECT_FLOAT_EQ(Value(eSlot1Octave), 0.5f);
    Change(eOctMinus, 1.0f, 5); // one item down on the part the keyboard controls
    EXPECT_NEAR(Value(eSlot1Octave), 0.5f - 1.0f / 3.0f, 1e-6f);
    EXPECT_EQ(mManager->mEvents.back(), "Oct Minus");

    OutputHWManager& screen = *mController->GetOutputHWManager();
    Change(eUndo, 1.0f, 5);
    EXPECT_TRUE(screen.GetButtonLedState(1));
    Change(eUndo, 0.0f, 5);
    EXPECT_FALSE(screen.GetButtonLedState(1));
}

TEST_F(ParamChangeReactions, StateRulesAndIgnoredSource)
{
    Change(eMultiCore, 1.0f, 6);
    EXPECT_FALSE(mController->IsMultiCoreOn());
    Change(eMultiCore, 1.0f, 0);
    EXPECT_TRUE(mController->IsMultiCoreOn());
    Change(kTakeOver, 0.6f, 0); // item 2
    EXPECT_EQ(mController->GetMidiTakeOverMode(), 2);
    Change(kTakeOver, 0.9f, 0); // item 3 is out of the modes: kept
    EXPECT_EQ(mController->GetMidiTakeOverMode(), 2);
}
