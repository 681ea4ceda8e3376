#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include "wrapperlib/tests/TestDescriptors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kInstrument = 7123;

// Host parameter indexes of the test instrument.
enum : uint32_t
{
    eMapControllerTab,
    eSlot1MidiChannel,
    eSlot2Transpose,
    eSlot2Octave,
    eSlot1LowNote,
    eSingleItem,
    eCutoff,
    eTransferCutoff,
    eParamCount
};

struct SEvent
{
    std::string mName;
    std::string mContent;
};

class FakeBrowser : public IHardwarePresetBrowser
{
public:
    SBrowseDisplayRecord BrowsePresets(int32_t step) override
    {
        mSteps.push_back(step);
        SBrowseDisplayRecord record;
        record.mTexts[0] = "Preset " + std::to_string(step);
        record.mPreset = SHardwarePresetRef{record.mTexts[0], "Bank", 5, 0};
        return record;
    }
    SBrowseDisplayRecord BrowseFilters(int32_t step, bool /*flag*/) override
    {
        mSteps.push_back(step);
        SBrowseDisplayRecord record;
        record.mTexts[0] = "Filter";
        return record;
    }
    void UpdateRecord(const SBrowseDisplayRecord& record) override { mUpdated.push_back(record.GetTitle()); }
    int32_t GetTargetPart() const override { return mTargetPart; }
    SBrowseDisplayRecord GetCurrentSelection() const override { return mSelection; }
    void LoadSelectedPreset() override { ++mLoads; }
    void PreparePart(int32_t part) override { mPrepared.push_back(part); }

    std::vector<int32_t> mSteps;
    std::vector<std::string> mUpdated;
    int32_t mTargetPart = 0;
    SBrowseDisplayRecord mSelection;
    int mLoads = 0;
    std::vector<int32_t> mPrepared;
};

class FakePresetManager : public IPresetManager
{
public:
    bool IsPresetLoading() const override { return false; }
    int32_t GetStoredInteger() const override { return 0; }
    Quorvel::JuceQuorvelLib::PresetData GetLivePresetData() override;
    IHardwarePresetBrowser* GetHardwareBrowser() const override { return mBrowser.get(); }
    SHardwarePresetState GetHardwarePresetState() const override { return mState; }
    void RecordUsageEvent(const std::string& category, const std::string& event, const std::string& content,
                          int32_t revision) override
    {
        EXPECT_EQ(category, "HW");
        EXPECT_EQ(revision, 1);
        mEvents.push_back({event, content});
    }
    std::unique_ptr<FakeBrowser> mBrowser = std::make_unique<FakeBrowser>();
    SHardwarePresetState mState;
    std::vector<SEvent> mEvents;
};

// A keyboard screen that records what it is asked to show.
class FakeScreen : public OutputHWManager
{
public:
    using OutputHWManager::OutputHWManager;
    void ShowPartTransposition(int32_t part, const std::string& label, bool transpose, int32_t index) override
    {
        mCalls.push_back("transpose " + std::to_string(part) + " " + label + " " + std::to_string(transpose) + " " +
                         std::to_string(index));
    }
    void ShowPartMidiChannel(int32_t part, const std::string& text) override
    {
        mCalls.push_back("channel " + std::to_string(part) + " " + text);
    }
    void ShowBrowseResult(const SBrowseDisplayRecord& record) override
    {
        mCalls.push_back("show " + record.GetTitle());
    }
    void ReselectPart(int32_t part) override { mCalls.push_back("reselect " + std::to_string(part)); }
    void SelectPart(int32_t part) override { mCalls.push_back("select " + std::to_string(part)); }
    void ShowPartsScreen(int32_t part) override { mCalls.push_back("parts " + std::to_string(part)); }
    void ShowSplitPointScreen() override { mCalls.push_back("split point"); }
    bool IsTactraEssentialMk3() const override { return mEssential; }
    bool mEssential = false;
    void RedrawPartRangeScreen() override { mCalls.push_back("ranges"); }
    std::vector<std::string> mCalls;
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
    void Announce(const std::string& text) override { mAnnouncements.push_back(text); }
    void SelectControlledPart(uint32_t part) override
    {
        mSelectedParts.push_back(part);
        BaseController::SelectControlledPart(part);
    }
    std::vector<std::string> mAnnouncements;
    std::vector<uint32_t> mSelectedParts;
};

} // namespace

Quorvel::JuceQuorvelLib::PresetData FakePresetManager::GetLivePresetData()
{
    return {};
}

class HardwareServices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        const auto add = [&](const std::string& name, std::vector<std::string> items)
        { set.AddVstDescriptor(wrappertest::MakeTestDescriptor(set, name, std::move(items))); };
        add("MapControllerTab", {});
        add("Slot1_MidiChannel", {"1", "2", "3", "4"});
        add("Slot2_Transpose", {"-1", "0", "+1"});
        add("Slot2_TransposeOctave", {"-2", "-1", "0", "+1", "+2"});
        add("Slot1_LowNote", {"C0", "C#0", "D0"});
        add("Single", {"Only"});
        add("Cutoff", {});
        add("SlotTransfer1_Cutoff", {});
        mController = std::make_unique<TestController>();
        auto manager = std::make_unique<FakePresetManager>();
        mManager = manager.get();
        mController->SetPresetManager(std::move(manager));
        auto screen = std::make_unique<FakeScreen>(mController.get());
        mScreen = screen.get();
        mController->SetOutputHWManager(std::move(screen));
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }
    void Set(uint32_t id, float value) { mController->OnEngineMessage(2, id, ParamValue(value)); }
    bool BrowseTimerRunning()
    {
        return mController->GetMessageListener().isTimerRunning(BaseControllerMessageListener::eTimerHardwareBrowsing);
    }

    testsupport::TempDir mData{"tessaro_hardware"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<TestController> mController;
    FakePresetManager* mManager = nullptr;
    FakeScreen* mScreen = nullptr;
};

TEST_F(HardwareServices, MidiChannelAndNoteRangeStepByWholeItems)
{
    mController->StepPartMidiChannel(0, 1);
    mController->StepPartMidiChannel(3, 1);
    EXPECT_FALSE(mController->IsHardwareEdit());
    EXPECT_TRUE(mScreen->mCalls.empty());

    mController->StepPartMidiChannel(1, 2);
    EXPECT_TRUE(mController->IsHardwareEdit());
    EXPECT_FLOAT_EQ(Value(eSlot1MidiChannel), 2.0f / 3.0f);
    mController->StepPartMidiChannel(1, 5); // clamped to the last item
    EXPECT_FLOAT_EQ(Value(eSlot1MidiChannel), 1.0f);
    EXPECT_EQ(mScreen->mCalls, (std::vector<std::string>{"channel 1 3", "channel 1 4"}));

    mScreen->mCalls.clear();
    mScreen->SetSelectedRangeField(0);
    mController->StepPartNoteRange(1);
    EXPECT_FLOAT_EQ(Value(eSlot1LowNote), 0.5f);
    mScreen->SetSelectedRangeField(7); // no field: nothing changes
    mController->StepPartNoteRange(1);
    EXPECT_FLOAT_EQ(Value(eSlot1LowNote), 0.5f);
    EXPECT_EQ(mScreen->mCalls, std::vector<std::string>{"ranges"});
}

TEST_F(HardwareServices, TransposeAndOctaveShowAndAnnounceTheNewItem)
{
    Set(eSlot2Octave, 0.5f); // item 2 of 5: "0"
    mController->UpdatePartTransposeDisplay(2, +1, false);
    EXPECT_EQ(mScreen->mCalls, std::vector<std::string>{"transpose 2 +1 0 3"});
    EXPECT_EQ(mController->mAnnouncements, std::vector<std::string>{"Octave Part 2 +1"});
    EXPECT_FLOAT_EQ(Value(eSlot2Transpose), 0.0f);

    mController->UpdatePartTransposeDisplay(2, -1, true); // already at the first item
    EXPECT_EQ(mController->mAnnouncements.back(), "Transpose Part 2 -1");
    // Part 1 has no transpose parameter here: nothing happens.
    mController->UpdatePartTransposeDisplay(1, +1, true);
    EXPECT_EQ(mController->mAnnouncements.size(), 2u);
}

TEST_F(HardwareServices, BrowsingPresetsAnnouncesThePrefixOnce)
{
    mController->ShowBrowsingPresetsMessage(1ull << 63); // no step
    EXPECT_TRUE(mManager->mEvents.empty());

    mController->ShowBrowsingPresetsMessage(1);
    mController->ShowBrowsingPresetsMessage(static_cast<uint32_t>(-1));
    EXPECT_EQ(mManager->mBrowser->mSteps, (std::vector<int32_t>{1, -1}));
    EXPECT_EQ(mController->mAnnouncements, (std::vector<std::string>{"Browsing presets, Preset 1", "Preset -1"}));
    ASSERT_EQ(mManager->mEvents.size(), 2u);
    EXPECT_EQ(mManager->mEvents[0].mName, "Browse Preset");

    mController->ApplyHardwareBrowseFilter(1, true);
    EXPECT_EQ(mManager->mEvents.back().mName, "Browse Filter");
    EXPECT_EQ(mScreen->mCalls, std::vector<std::string>{"show Filter"});
}

TEST_F(HardwareServices, PresetPushLoadsOnReleaseUnlessHeldLong)
{
    FakeBrowser& browser = *mManager->mBrowser;
    browser.mSelection.mTexts[0] = "Warm Pad";
    browser.mSelection.mPreset = SHardwarePresetRef{"Warm Pad", "Pads", 5, 0};

    mController->LoadPresetFromHardware(true);
    EXPECT_TRUE(browser.IsValidateHeld());
    EXPECT_TRUE(BrowseTimerRunning());
    mController->SetHardwareLongPress(true); // the timer fired while held
    mController->LoadPresetFromHardware(false);
    EXPECT_FALSE(BrowseTimerRunning());
    EXPECT_FALSE(mController->IsHardwareLongPress());
    EXPECT_EQ(browser.mLoads, 0);
    EXPECT_TRUE(mController->mAnnouncements.empty());

    mController->LoadPresetFromHardware(true);
    mController->LoadPresetFromHardware(false);
    EXPECT_EQ(browser.mLoads, 1);
    EXPECT_EQ(mController->mAnnouncements, std::vector<std::string>{"Load Warm Pad"});
    EXPECT_EQ(mManager->mEvents.back().mName, "Validate Preset");

    // The part already holds the selected preset: the part is re-selected instead of loaded.
    browser.mTargetPart = 2;
    mManager->mState.mPartPresets[1] = SHardwarePresetRef{"Warm Pad", "Pads", 5, 0};
    mController->LoadPresetFromHardware(false);
    EXPECT_EQ(browser.mLoads, 1);
    EXPECT_EQ(mScreen->mCalls, std::vector<std::string>{"reselect 2"});
}

TEST_F(HardwareServices, BrowseTimerLoadsTheSelectionOnceAndEndsBrowsing)
{
    FakeBrowser& browser = *mManager->mBrowser;
    browser.mSelection.mPreset = SHardwarePresetRef{"Warm Pad", "Pads", 5, 0};

    // The push is held until the timer fires: the timer's task loads, the release does not load again.
    mController->LoadPresetFromHardware(true);
    ASSERT_TRUE(BrowseTimerRunning());
    mController->BrowsePresetFromHardware(true);
    EXPECT_EQ(browser.mLoads, 1);
    EXPECT_FALSE(BrowseTimerRunning());
    EXPECT_TRUE(mController->IsHardwareLongPress());
    mController->LoadPresetFromHardware(false);
    EXPECT_EQ(browser.mLoads, 1);

    // Without `stop` the timer keeps running and the next release loads as usual.
    mController->LoadPresetFromHardware(true);
    mController->BrowsePresetFromHardware(false);
    EXPECT_EQ(browser.mLoads, 2);
    EXPECT_TRUE(BrowseTimerRunning());
    EXPECT_FALSE(mController->IsHardwareLongPress());

    // A part that holds the selected preset already is selected again instead.
    browser.mTargetPart = 1;
    mManager->mState.mPartPresets[0] = SHardwarePresetRef{"Warm Pad", "Pads", 5, 0};
    mController->BrowsePresetFromHardware(true);
    EXPECT_EQ(browser.mLoads, 2);
    EXPECT_EQ(mScreen->mCalls, std::vector<std::string>{"reselect 1"});

    mManager->mBrowser.reset();
    EXPECT_THROW(mController->BrowsePresetFromHardware(true), std::runtime_error);
    mController->SetPresetManager(nullptr);
    mController->BrowsePresetFromHardware(true);
}

TEST_F(HardwareServices, NextPartCyclesThroughMappingOrMultiPartTab)
{
    mController->SelectNextPartFromHardware();
    mController->SelectNextPartFromHardware();
    mController->SelectNextPartFromHardware();
    EXPECT_EQ(mController->mSelectedParts, (std::vector<uint32_t>{1, 2, 0}));

    mManager->mState.mMultiPartFlag = 1;
    mManager->mState.mPresetType = 60;
    mManager->mState.mPartInstrumentIds = {106, 106};
    mController->SelectNextPartFromHardware();
    EXPECT_EQ(mManager->mBrowser->mPrepared, std::vector<int32_t>{1});
    EXPECT_NEAR(Value(eMapControllerTab), 0.33333334f, 1e-6f);
    EXPECT_EQ(mController->GetControlledPart(), 1u);
    EXPECT_EQ(mController->mSelectedParts.size(), 3u);
}

TEST_F(HardwareServices, MissingBrowserThrowsAndMissingManagerDoesNothing)
{
    mManager->mBrowser.reset();
    try
    {
        mController->ShowBrowsingPresetsMessage(1);
        FAIL() << "expected std::runtime_error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "The preset Browser Controller hasn't been created yet");
    }
    mController->SetPresetManager(nullptr);
    mController->ShowBrowsingPresetsMessage(1);
    mController->LoadPresetFromHardware(false);
    mController->SelectNextPartFromHardware();
    EXPECT_TRUE(mController->mSelectedParts.empty());
}

TEST_F(HardwareServices, SlotTransferTogglesOncePerParameterAndScreenTextIsRemembered)
{
    float value = -1.0f;
    bool flag = false;
    BaseParameter& cutoff = mController->GetBaseParameter(eCutoff);
    EXPECT_TRUE(mController->ToggleSlotTransferParam(1, cutoff, value, flag));
    EXPECT_TRUE(flag);
    EXPECT_FLOAT_EQ(value, 1.0f);
    EXPECT_FLOAT_EQ(Value(eTransferCutoff), 1.0f);
    flag = false;
    EXPECT_FALSE(mController->ToggleSlotTransferParam(1, cutoff, value, flag));
    EXPECT_FALSE(mController->ToggleSlotTransferParam(2, cutoff, value, flag)); // no "SlotTransfer2_Cutoff"
    EXPECT_FALSE(flag);

    mController->ShowHardwareDisplayText("Hello");
    EXPECT_EQ(mScreen->GetRememberedText(), "Hello");
}

TEST_F(HardwareServices, PresetLoadedNotificationKeepsTheEditedPartOnAFilledPart)
{
    struct SRecorder : FakeBrowser
    {
        void NotifyPresetLoaded(uint32_t part) override { mParts.push_back(part); }
        std::vector<uint32_t> mParts;
    };
    struct SManager : FakePresetManager
    {
        void ChangeEditedPart(int32_t part) override { mEdited.push_back(part); }
        std::vector<int32_t> mEdited;
    };
    auto manager = std::make_unique<SManager>();
    auto browser = std::make_unique<SRecorder>();
    SRecorder& notified = *browser;
    manager->mBrowser = std::move(browser);
    manager->mState.mPartInstrumentIds = {0, 106};
    manager->mState.mEditedPart = 1;
    SManager& edited = *manager;
    mController->SetPresetManager(std::move(manager));

    const testsupport::LogCapture log("preset debug\n");
    mController->NotifyPresetLoaded(1);
    mController->NotifyPresetLoaded(3);
    EXPECT_EQ(notified.mParts, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(edited.mEdited, (std::vector<int32_t>{2, 2}));
    EXPECT_NE(log.Text().find("Cannot get instrument on slot 3 - only 2 slots availables"), std::string::npos);
}

TEST_F(HardwareServices, PartButtonHeldASecondRunsItsLongPressOnce)
{
    juce::MessageManager::getInstance();
    const auto press = [&](float value) { mController->HandleParamChange(eMapControllerTab, ParamValue(value), 5); };
    const auto partTimerRunning = [&]
    { return mController->GetMessageListener().isTimerRunning(BaseControllerMessageListener::eTimerHardwarePart); };

    // Held: after a second the message thread's timer 3 selects the next part, once; the release adds nothing.
    press(1.0f);
    EXPECT_TRUE(partTimerRunning());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1300);
    EXPECT_TRUE(mController->IsPartButtonLongPress());
    EXPECT_FALSE(partTimerRunning());
    EXPECT_EQ(mController->mSelectedParts, std::vector<uint32_t>{1});
    press(0.0f);
    EXPECT_FALSE(mController->IsPartButtonLongPress());
    EXPECT_EQ(mController->mSelectedParts, std::vector<uint32_t>{1});

    // A short press selects the next part on release.
    press(1.0f);
    press(0.0f);
    EXPECT_FALSE(partTimerRunning());
    EXPECT_EQ(mController->mSelectedParts, (std::vector<uint32_t>{1, 2}));

    // On the "Tactra Essential mk3" with a two-part preset the long press shows the split point, and the release goes
    // back to the parts screen of part 0. A second tick of the timer during the same press does nothing more.
    mScreen->mEssential = true;
    mManager->mState.mMultiPartFlag = 1;
    mManager->mState.mPresetType = 60;
    mManager->mState.mPartInstrumentIds = {106, 106};
    press(1.0f);
    EXPECT_FALSE(mController->RunControllerTimer(BaseControllerMessageListener::eTimerHardwarePart));
    EXPECT_FALSE(mController->RunControllerTimer(BaseControllerMessageListener::eTimerHardwarePart));
    press(0.0f);
    EXPECT_EQ(mScreen->mCalls, (std::vector<std::string>{"split point", "select 0", "parts 0"}));
    EXPECT_EQ(mController->mSelectedParts.size(), 2u);
}
