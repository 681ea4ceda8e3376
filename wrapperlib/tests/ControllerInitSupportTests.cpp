// The controller's start-up helpers (MIDI controller name, name resolver, slot preferences, failed assertions, the
// saved accessibility switch), the slot answers, the undo gating and the unsupported-sample-rate notice.

#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "jucequorvellib/src/PresetBrowser/HardwareBrowser.h"

#include "wrapperlib/tests/RecordingComponentHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
constexpr uint32_t kInitInstrument = 7391;
constexpr uint32_t kCutoff = 0;
constexpr uint32_t kResonance = 1;
constexpr uint32_t kHidden = kInternalParamBit + 0;
constexpr uint32_t kAccessibility = kInternalParamBit + 1;

class InitController : public BaseController
{
public:
    InitController()
    {
        mSlotStates[0].mInstrumentId = kInitInstrument;
        GetMainSlot(0).SetInstrument(kInitInstrument);
        InitPartParamIdCache(0, 0);
    }
    void SetRecordInstrument(uint32_t id) { mSlotStates[0].mInstrumentId = id; }
    void SetAccessibilityPath(const std::string& path) { mAccessibilityStatePath = path; }
    void SetControllersFile(const std::string& path) { mControllersPrefMidiPath = path; }
    const ParameterDescriptor& DefaultDescriptor() const { return GetDefaultDescriptorOfView(); }
    void SaveAccessibilityState(bool on) override { mSaved.push_back(on); }
    void ResendParamToEngine(uint32_t id, const ParamValue& /*value*/) override { mSent.push_back(std::to_string(id)); }
    void MarkNoticePending(uint32_t part) { mPresetNoticePending[part] = true; }
    void SetRestoringState(bool initialised, bool restoring)
    {
        mInitialized = initialised;
        mStateRestoreInProgress = restoring;
    }
    std::vector<bool> mSaved;
    std::vector<std::string> mSent;
};

class RecordingPopup : public IServicesMessagePopup
{
public:
    void SetKind(int32_t /*kind*/) override {}
    void SetTitle(const std::string& title) override { mTitle = title; }
    void SetMessage(const std::string& message) override { mMessage = message; }
    void FitToMessageText() override {}
    void SetButton(int32_t index, const std::string& text, std::function<void()> /*onClick*/, bool /*visible*/,
                   bool /*closeOnClick*/) override
    {
        mButtons.push_back(std::to_string(index) + " " + text);
    }
    void Show() override { ++mShown; }

    std::string mTitle;
    std::string mMessage;
    std::vector<std::string> mButtons;
    int mShown = 0;
};

class PopupPeripherals : public IControllerPeripherals
{
public:
    IServicesPresetBrowser* FindPresetBrowser() override { return nullptr; }
    IServicesMessagePopup* FindMessagePopup() override { return mWithPopup ? &mPopup : nullptr; }
    std::string GetCurrentMidiPortName() const override { return {}; }
    std::string FormatMidiPortFailure() const override { return {}; }
    bool BuildSysexBrowser(const std::string& /*name*/) override { return false; }
    void RedrawHardwareDisplay() override {}

    RecordingPopup mPopup;
    bool mWithPopup = true;
};

class CountingUndoListener : public UndoSystem::Listener
{
public:
    void OnUndoSystemChanged() override { ++mCalls; }
    int mCalls = 0;
};

class ControllerInitSupport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInitInstrument);
        for (const char* name : {"Cutoff", "Resonance"})
        {
            ParameterDescriptor descriptor;
            descriptor.mName = name;
            set.AddVstDescriptor(descriptor);
        }
        ParameterDescriptor hidden;
        hidden.mName = "Hidden";
        set.AddInternalDescriptor(hidden);
        ParameterDescriptor accessibility;
        accessibility.mName = "EnableAccessibility";
        accessibility.mDefaultValue = ParamValue(1.0f);
        set.AddInternalDescriptor(accessibility);
        ParameterDescriptor stateOnly;
        stateOnly.mName = "StateOnly";
        stateOnly.mFlags = ParamFlags::eSavedInState;
        set.AddInternalDescriptor(stateOnly);
        ParameterDescriptor uiOnly;
        uiOnly.mName = "UiOnly";
        uiOnly.mEngineTarget = eEngineNone;
        set.AddInternalDescriptor(uiOnly);
        ParameterDescriptor meter;
        meter.mName = "Meter";
        meter.mFlags = 0;
        set.AddVstDescriptor(meter);
        mController = std::make_unique<InitController>();
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInitInstrument);
        SetAccessibilityEnabled(false);
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }

    testsupport::TempDir mData{"tessaro_initsupport"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<InitController> mController;
};
} // namespace

TEST(ControllerMidiControllerName, OnlyGenericModelsSurviveWithoutADevice)
{
    for (const char* generic : {"Generic 9 Knobs", "Generic 9 Knobs + 9 Faders", "Generic MIDI Controller"})
    {
        EXPECT_EQ(BaseController::GetDefaultMidiControllerName(generic), generic);
    }
    for (const char* other : {"", "Tactra mkII", "generic 9 knobs", "Generic 9 Knobs "})
    {
        EXPECT_EQ(BaseController::GetDefaultMidiControllerName(other), "Generic MIDI Controller") << other;
    }
}

TEST_F(ControllerInitSupport, NameResolverGivesSlotQualifiedIds)
{
    const auto resolve = mController->GetFunParamNameToId(0);
    EXPECT_EQ(resolve("Resonance"), kResonance);
    EXPECT_EQ(resolve("Hidden"), kHidden);
    EXPECT_EQ(resolve("Missing"), kNoParamId);
    // A slot beyond the parts and a slot without instrument resolve nothing.
    EXPECT_EQ(mController->GetFunParamNameToId(1)("Cutoff"), kNoParamId);
    mController->SetRecordInstrument(0);
    EXPECT_EQ(mController->GetFunParamNameToId(0)("Cutoff"), kNoParamId);
    // A resolver keeps the instrument it was made for.
    EXPECT_EQ(resolve("Cutoff"), kCutoff);
}

TEST_F(ControllerInitSupport, SlotPreferencesAreReadFromTheSlotOfTheCurrentPart)
{
    mController->GetMainSlot(0).SetGuiStringPreference("MidiController", "Tactra mkII");
    std::string value = "unchanged";
    EXPECT_TRUE(mController->GetSlotPreference("MidiController", value, 0));
    EXPECT_EQ(value, "Tactra mkII");
    value = "unchanged";
    EXPECT_FALSE(mController->GetSlotPreference("Other", value, 0));
    EXPECT_FALSE(mController->GetSlotPreference("MidiController", value, 1));
    EXPECT_EQ(value, "unchanged");
    {
        // The preset loader's thread reads the second part's slot.
        const BaseController::ScopedPartIndex part(1);
        EXPECT_FALSE(mController->GetSlotPreference("MidiController", value, 0));
    }
}

TEST_F(ControllerInitSupport, FailedAssertionIsLoggedAndThrowsOnlyWhenExceptIsAdmitted)
{
    {
        testsupport::LogCapture capture("internal assert\n");
        EXPECT_NO_THROW(BaseController::LogAssertFailure("boom", 12, "Place.cpp"));
    }
    testsupport::LogCapture capture("internal error\n");
    try
    {
        BaseController::LogAssertFailure("boom", 12, "Place.cpp");
        ADD_FAILURE() << "the logger admits except for internal: std::logic_error expected";
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ(error.what(), "boom");
    }
    EXPECT_EQ(capture.CountContaining("assert fail  => boom\nat file : Place.cpp:12\n"), 1u);
}

TEST_F(ControllerInitSupport, AccessibilityStateFileAndItsUseAtStartUp)
{
    const std::string path = mData.Path() + "/AccessibilityState.txt";
    mController->SetAccessibilityPath(path);

    // No file: no saved value; the parameter's value is saved instead.
    EXPECT_EQ(mController->ReadAccessibilityState(), 0);
    mController->ApplySavedAccessibilityState();
    EXPECT_EQ(mController->mSaved, std::vector<bool>{true});

    struct SCase
    {
        const char* mContent;
        uint16_t mExpected;
    };
    for (const SCase& c : {SCase{"1", 0x101}, SCase{"1\nrest", 0x101}, SCase{"0", 0x100}, SCase{"", 0x100},
                           SCase{"yes", 0x100}, SCase{"10", 0x100}})
    {
        testsupport::WriteFile(path, c.mContent);
        EXPECT_EQ(mController->ReadAccessibilityState(), c.mExpected) << c.mContent;
    }

    // A saved value sets the process-wide switch and the parameter, and nothing is saved.
    testsupport::WriteFile(path, "0");
    SetAccessibilityEnabled(true);
    mController->ApplySavedAccessibilityState();
    EXPECT_FALSE(IsAccessibilityEnabled());
    EXPECT_EQ(Value(kAccessibility), 0.0f);
    testsupport::WriteFile(path, "1");
    mController->ApplySavedAccessibilityState();
    EXPECT_TRUE(IsAccessibilityEnabled());
    EXPECT_EQ(Value(kAccessibility), 1.0f);
    EXPECT_EQ(mController->mSaved.size(), 1u);
}

TEST_F(ControllerInitSupport, SlotInUseAndQueueDescriptorsFollowThePartCount)
{
    EXPECT_TRUE(mController->IsSlotInUse(0));
    EXPECT_FALSE(mController->IsSlotInUse(1));

    testsupport::LogCapture capture("internal error\nparameters error\n");
    EXPECT_EQ(mController->DescribeParamForQueue(kResonance).mName, "Resonance");
    EXPECT_EQ(mController->DescribeParamForQueue(kHidden).mName, "Hidden");
    // Slot 1 is not above the part count: looked up in the first slot's instrument.
    EXPECT_EQ(mController->DescribeParamForQueue(1000000 + kResonance).mName, "Resonance");
    EXPECT_EQ(mController->DescribeParamForQueue(kInternalParamBit + 1000000 + 1).mName, "EnableAccessibility");
    // Slot 2 is: the controller's default descriptor, without a log line (the audio thread asks).
    EXPECT_EQ(&mController->DescribeParamForQueue(2000000 + kResonance), &mController->DefaultDescriptor());
    EXPECT_EQ(&mController->DescribeParamForQueue(kInternalParamBit + 3000000), &mController->DefaultDescriptor());
    EXPECT_EQ(capture.CountContaining("out of range param id "), 0u);

    mController->SetRecordInstrument(0);
    EXPECT_FALSE(mController->IsSlotInUse(0));
}

TEST_F(ControllerInitSupport, UndoSwitchGatesRecordingAndListenersAreASet)
{
    UndoSystem& history = mController->GetUndoSystem();
    CountingUndoListener listener;
    mController->AddUndoListener(&listener);
    mController->AddUndoListener(&listener);
    mController->AddUndoListener(nullptr);
    EXPECT_TRUE(mController->IsUndoActive());
    mController->OnEngineMessage(3, kCutoff, ParamValue(0.4f));
    ASSERT_EQ(history.GetTransactionCount(), 1);
    EXPECT_EQ(listener.mCalls, 1);

    mController->SetUndoActive(false, false);
    EXPECT_FALSE(mController->IsUndoActive());
    EXPECT_FALSE(mController->ShouldRecordUndo(3, kCutoff));
    mController->OnEngineMessage(3, kCutoff, ParamValue(0.6f));
    EXPECT_EQ(Value(kCutoff), 0.6f);
    EXPECT_EQ(history.GetTransactionCount(), 1);

    EXPECT_EQ(listener.mCalls, 1);

    // Switching on again keeps the history; changes are recorded again.
    mController->SetUndoActive(true, true);
    EXPECT_EQ(history.GetTransactionCount(), 1);
    mController->OnEngineMessage(3, kCutoff, ParamValue(0.7f));
    EXPECT_EQ(listener.mCalls, 2);

    // A removed listener hears nothing more (the history's clearing notifies the listeners).
    mController->RemoveUndoListener(&listener);
    mController->RemoveUndoListener(&listener);
    mController->SetUndoActive(false, true);
    EXPECT_EQ(history.GetTransactionCount(), 0);
    EXPECT_EQ(listener.mCalls, 2);
}

TEST_F(ControllerInitSupport, UndoGateFollowsTheDescriptorFlagsAndTheChangeSource)
{
    using namespace ParamFlags;
    ParameterDescriptor& descriptor = mController->GetMutableParamDescriptor(kCutoff);
    const uint64_t kept = descriptor.mFlags;
    struct SCase
    {
        uint64_t mFlags;
        int32_t mSource;
        bool mRecorded;
    };
    const SCase cases[] = {
        // The processor (3) unless ignored from it; user-interface sources (12 and above) unless ignored from it.
        {eSavedInPreset, 3, true},
        {eSavedInPreset | eHistoryIgnoreFromProcessor, 3, false},
        {eSavedInPreset | eHistoryIgnoreFromUI, 3, true},
        {eSavedInPreset, 12, true},
        {eSavedInPreset, 40, true},
        {eSavedInPreset | eHistoryIgnoreFromUI, 12, false},
        {eSavedInPreset | eHistoryIgnoreFromProcessor, 12, true},
        // Sources 5, 9 and 10 whatever the history flags.
        {eSavedInPreset | eHistoryIgnoreFromUI | eHistoryIgnoreFromProcessor, 5, true},
        {eSavedInPreset | eHistoryIgnoreFromUI | eHistoryIgnoreFromProcessor, 9, true},
        {eSavedInPreset | eHistoryIgnoreFromUI | eHistoryIgnoreFromProcessor, 10, true},
        // Every other source never.
        {eSavedInPreset, 0, false},
        {eSavedInPreset, 1, false},
        {eSavedInPreset, 2, false},
        {eSavedInPreset, 4, false},
        {eSavedInPreset, 6, false},
        {eSavedInPreset, 7, false},
        {eSavedInPreset, 8, false},
        {eSavedInPreset, 11, false},
        // Only what a preset holds or a sample path, and nothing excluded from the history.
        {eAudioSamplePath, 3, true},
        {eSavedInState, 5, false},
        {eSavedInState | eSavedInPrefFile, 12, false},
        {0, 10, false},
        {eSavedInPreset | eHistoryExcluded, 5, false},
        {eAudioSamplePath | eHistoryExcluded, 3, false},
    };
    for (const SCase& c : cases)
    {
        descriptor.mFlags = c.mFlags;
        EXPECT_EQ(mController->ShouldRecordUndo(c.mSource, kCutoff), c.mRecorded)
            << "flags " << c.mFlags << ", source " << c.mSource;
    }

    // Nothing while the history does not record or a host state is applied.
    descriptor.mFlags = eSavedInPreset;
    UndoSystem& history = mController->GetUndoSystem();
    history.SetEnabled(false);
    EXPECT_FALSE(mController->ShouldRecordUndo(5, kCutoff));
    history.SetEnabled(true);
    mController->SetRestoringState(true, true);
    EXPECT_FALSE(mController->ShouldRecordUndo(5, kCutoff));
    mController->SetRestoringState(false, false);
    EXPECT_TRUE(mController->ShouldRecordUndo(5, kCutoff));
    descriptor.mFlags = kept;

    // An id past the parts asks the default descriptor, without an error line.
    testsupport::LogCapture capture("internal error\n");
    EXPECT_EQ(mController->ShouldRecordUndo(5, 3000000 + kCutoff),
              mController->DefaultDescriptor().HasFlag(eSavedInPreset) &&
                  !mController->DefaultDescriptor().HasFlag(eHistoryExcluded));
    EXPECT_EQ(capture.CountContaining("out of range param id "), 0u);
}

TEST_F(ControllerInitSupport, UnsupportedSampleRateShowsTheNoticeOnceAndAsksForARestart)
{
    PopupPeripherals peripherals;
    wrappertest::RecordingComponentHandler handler;
    mController->SetPeripherals(&peripherals);
    mController->setComponentHandler(&handler);

    // Supported: the notice does nothing.
    mController->NotifySamplerateUnsupported();
    EXPECT_EQ(peripherals.mPopup.mShown, 0);
    EXPECT_TRUE(handler.mRestarts.empty());

    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 22050.0};
    mController->setupProcessing(setup);
    EXPECT_FALSE(mController->IsSampleRateSupported());
    EXPECT_EQ(peripherals.mPopup.mShown, 1);
    EXPECT_EQ(peripherals.mPopup.mTitle, BaseController::kSampleRateNoticeTitle);
    EXPECT_EQ(peripherals.mPopup.mMessage,
              "This sample rate is not supported. Please select a sample rate between 44100 Hz and 384000 Hz.");
    EXPECT_EQ(peripherals.mPopup.mButtons, std::vector<std::string>{"0 Ok"});
    EXPECT_EQ(handler.mRestarts, std::vector<int32>{Vst::kLatencyChanged});

    // Still unsupported: not posted again.
    mController->setupProcessing(setup);
    EXPECT_EQ(peripherals.mPopup.mShown, 1);

    // Without an editor popup the host is still asked to restart.
    peripherals.mWithPopup = false;
    mController->NotifySamplerateUnsupported();
    EXPECT_EQ(handler.mRestarts.size(), 2u);

    setup.sampleRate = 48000.0;
    mController->setupProcessing(setup);
    EXPECT_TRUE(mController->IsSampleRateSupported());
    mController->setComponentHandler(nullptr);
}

TEST_F(ControllerInitSupport, PresetLoadingStateResendsThePartParametersByStage)
{
    const auto run = [&](uint32_t part, int32_t stage)
    {
        mController->mSent.clear();
        mController->SetPresetLoadingState(part, stage,
                                           std::function<void()>([&] { mController->mSent.push_back("callback"); }));
        return mController->mSent;
    };
    const std::string hidden = std::to_string(kHidden);
    const std::string accessibility = std::to_string(kAccessibility);
    const std::string stateOnly = std::to_string(kInternalParamBit + 2);

    // Any stage but 4: every parameter meant for the engine (not "UiOnly"), internal ones before the callback.
    mController->MarkNoticePending(0);
    EXPECT_EQ(run(0, 1), (std::vector<std::string>{hidden, accessibility, stateOnly, "callback", "0", "1", "2"}));
    EXPECT_FALSE(mController->IsPresetNoticePending(0));
    // Stage 4: only what presets hold...
    EXPECT_EQ(run(0, 4), (std::vector<std::string>{hidden, accessibility, "callback", "0", "1"}));
    // ...and, while an initialised controller restores a host state, what the state holds among the internal ones.
    mController->SetRestoringState(true, true);
    EXPECT_EQ(run(0, 4), (std::vector<std::string>{hidden, accessibility, stateOnly, "callback", "0", "1"}));
    mController->SetRestoringState(false, true);
    EXPECT_EQ(run(0, 4), (std::vector<std::string>{hidden, accessibility, "callback", "0", "1"}));
    mController->SetRestoringState(false, false);

    // A part beyond the part count sends nothing and runs no callback; its notice mark is still cleared.
    mController->MarkNoticePending(1);
    EXPECT_TRUE(run(1, 1).empty());
    EXPECT_FALSE(mController->IsPresetNoticePending(1));
    // A part without instrument sends nothing either.
    mController->SetRecordInstrument(0);
    EXPECT_TRUE(run(0, 1).empty());
}

// Start-up MIDI assignments: the product's controllers file becomes the fallback configurations, its parameter names
// resolved in part 0; a damaged file is refused without stopping the start-up.
TEST_F(ControllerInitSupport, ControllersFileGivesTheFallbackConfigurationsWithResolvedNames)
{
    const std::string path = mData.Path() + "/controllers.prefmidi.xml";
    testsupport::WriteFile(path, R"(<?xml version="1.0" encoding="utf-8"?>
<rootnode version="2">
  <midiconfig name="Generic MIDI Controller" factory="1">
    <assignment controller="20" param="Resonance" channel="0"/>
    <assignment controller="21" param="NoSuchParameter" channel="0"/>
  </midiconfig>
</rootnode>
)");
    mController->SetControllersFile(path);
    mController->LoadMidiAssignments();
    const auto& configs = mController->GetFallbackMidiConfigs();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].mName, "Generic MIDI Controller");
    const SMidiControlEntry* entry = configs[0].FindControl(20, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mParamId, static_cast<int32_t>(kResonance));

    testsupport::WriteFile(path, "not xml");
    const testsupport::LogCapture log("midi error\n");
    mController->LoadMidiAssignments();
    EXPECT_EQ(mController->GetFallbackMidiConfigs().size(), 1u);
}
