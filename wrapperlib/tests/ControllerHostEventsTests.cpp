// Host parameter events of the controller: MIDI controllers through the assignment tables (ranges, relative
// controls, MIDI learn), RPN/NRPN messages, program changes and bank selects reaching the preset browser, the host
// path that frees the controls of an automated parameter, and the hardware controller's preset-modified mark.
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include "wrapperlib/tests/RecordingComponentHandler.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
constexpr uint32_t kEventsInstrument = 7417;
// Host parameters of kEventsInstrument, in order.
constexpr uint32_t kCutoff = 0;
constexpr uint32_t kResonance = 1;
constexpr uint32_t kBrowsePreset = 2;
constexpr uint32_t kProgramChange0 = 3; // "VST_ProgramChange_0" .. +15
constexpr uint32_t kFirstHelper = 19;   // 16 x 130 MIDI helper parameters
constexpr uint32_t kMidiAssign = kInternalParamBit + 0;
constexpr uint32_t kSelectedForLearn = kInternalParamBit + 1;
constexpr uint32_t kPitchBend = kInternalParamBit + 3;
constexpr uint32_t kPitchBendCh2 = kInternalParamBit + 4;
// The MIDI configuration manager's flag: the current configuration or the fallback one.
constexpr bool kCurrent = false;
constexpr bool kFallback = true;

constexpr uint32_t kModWheelCh1 = kFirstHelper + 16 * 130;
constexpr uint32_t kModWheelCh2 = kModWheelCh1 + 1;

uint32_t Helper(int32_t channel, int32_t control)
{
    return kFirstHelper + static_cast<uint32_t>(channel * 130 + control);
}

ParameterDescriptor Param(const std::string& name, float defaultValue = 0.0f)
{
    ParameterDescriptor d;
    d.mName = name;
    d.mDefaultValue = ParamValue(defaultValue);
    return d;
}

void AddEventsInstrument()
{
    ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kEventsInstrument);
    if (set.GetVstCount() != 0)
    {
        return;
    }
    set.AddVstDescriptor(Param("Cutoff"));
    set.AddVstDescriptor(Param("Resonance"));
    set.AddVstDescriptor(Param("Browse Preset", 0.5f));
    for (int channel = 0; channel < 16; ++channel)
    {
        ParameterDescriptor d = Param("VST_ProgramChange_" + std::to_string(channel));
        d.mVstFlags = VstFlags::eProgramChange;
        d.mFlags = 0;
        set.AddVstDescriptor(d);
    }
    set.SetFirstMIDIHelper(static_cast<int32_t>(kFirstHelper));
    for (int channel = 0; channel < 16; ++channel)
    {
        for (int control = 0; control < 130; ++control)
        {
            ParameterDescriptor d = Param("MidiCC" + std::to_string(channel) + "_" + std::to_string(control));
            d.mVstFlags = VstFlags::eMidiCC;
            d.mFlags = 0;
            set.AddVstDescriptor(d);
        }
    }
    // Mod wheel parameters the host reaches through its MIDI mapping: one not automatable, one automatable.
    ParameterDescriptor wheel = Param("Channel1_VST3_CtrlModWheel");
    wheel.mVstFlags = 0;
    set.AddVstDescriptor(wheel);
    set.AddVstDescriptor(Param("Channel2_VST3_CtrlModWheel"));
    ParameterDescriptor assign = Param("MIDI Assign");
    assign.mFlags = ParamFlags::eNotSetModified;
    set.AddInternalDescriptor(assign);
    ParameterDescriptor selected = Param("CurrentParamIdSelectedForMidiCCAssignment", -1.0f);
    selected.mFlags = ParamFlags::eNotSetModified;
    selected.mValueMapping.SetRange(-1.0f, 100000.0f);
    set.AddInternalDescriptor(selected);
    ParameterDescriptor record;
    record.mName = "ParamIdMidiAssignmentChanged";
    const uint8_t zeros[24] = {};
    record.mDefaultValue = ParamValue(zeros, sizeof(zeros));
    record.mFlags = ParamFlags::eNotSetModified;
    set.AddInternalDescriptor(record);
    set.AddInternalDescriptor(Param("VST3_PitchBend"));
    set.AddInternalDescriptor(Param("Channel2_VST3_PitchBend"));
}

class EventsBrowser : public IServicesPresetBrowser
{
public:
    void SetMode(uint32_t) override {}
    bool DropHardwareBrowseState() override { return false; }
    void SetHardwareControllerName(const std::string&) override {}
    bool HasView() const override { return true; }
    bool IsViewShowing() const override { return true; }
    void SignalView() override { ++mSignals; }
    void DisplayMissingFilePopup() override {}
    void SelectPlaylistByIndex(int32_t index) override { mCalls.push_back("playlist " + std::to_string(index)); }
    void SelectSongByIndex(int32_t index) override { mCalls.push_back("song " + std::to_string(index)); }
    int32_t GetPlaylistCount() const override { return mPlaylists; }
    void SelectPresetByIndex(int32_t index) override { mCalls.push_back("preset " + std::to_string(index)); }

    int32_t mSignals = 0;
    int32_t mPlaylists = 1;
    std::vector<std::string> mCalls;
};

class EventsPeripherals : public IControllerPeripherals
{
public:
    IServicesPresetBrowser* FindPresetBrowser() override { return mBrowserExists ? &mBrowser : nullptr; }
    IServicesMessagePopup* FindMessagePopup() override { return nullptr; }
    std::string GetCurrentMidiPortName() const override { return {}; }
    std::string FormatMidiPortFailure() const override { return {}; }
    bool BuildSysexBrowser(const std::string&) override { return false; }
    void RedrawHardwareDisplay() override {}

    EventsBrowser mBrowser;
    bool mBrowserExists = true;
};

class EventsPresetManager : public IPresetManager
{
public:
    bool IsPresetLoading() const override { return false; }
    int32_t GetStoredInteger() const override { return 0; }
    Quorvel::JuceQuorvelLib::PresetData GetLivePresetData() override { return {}; }
    SHardwarePresetState GetHardwarePresetState() const override
    {
        SHardwarePresetState state;
        state.mModified = mModified;
        return state;
    }
    void RecordUsageEvent(const std::string& category, const std::string& event, const std::string&,
                          int32_t revision) override
    {
        mEvents.push_back(category + "/" + event + "/" + std::to_string(revision));
    }

    bool mModified = false;
    std::vector<std::string> mEvents;
};

class EventsHardware : public OutputHWManager
{
public:
    void SignalScreen() override { ++mScreenSignals; }
    void UpdateHardwareIndicator(bool pressed) override
    {
        ++mIndicatorUpdates;
        OutputHWManager::UpdateHardwareIndicator(pressed);
    }
    void OnAssignedControlMoved(uint32_t paramId, uint32_t control, float value, bool applied, bool mode4) override
    {
        mMoves.push_back({paramId, control, value, applied, mode4});
    }
    struct SMove
    {
        uint32_t mParamId;
        uint32_t mControl;
        float mValue;
        bool mApplied;
        bool mMode4;
    };
    std::vector<SMove> mMoves;
    int32_t mScreenSignals = 0;
    int32_t mIndicatorUpdates = 0;
};

class EventsController : public BaseController
{
public:
    EventsController()
    {
        mSlotStates[0].mInstrumentId = kEventsInstrument;
        GetMainSlot(0).SetInstrument(kEventsInstrument);
        InitPartParamIdCache(0, 0);
        InitMidiControllerParamTable(kEventsInstrument);
    }
    void SetMidiChannelSetting(int32_t channel) { mMidiChannel = channel; }
    void SetInitialised(bool on) { mInitialized = on; }
    void SetHost(int32_t kind) { mHostType = kind; }
    void ShowMovedParameterInfo(uint32_t paramId) override { mShown.push_back(paramId); }
    std::vector<uint32_t> mShown;
};

class ControllerHostEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddEventsInstrument();
        mController = std::make_unique<EventsController>();
        mController->SetPeripherals(&mPeripherals);
        auto hardware = std::make_unique<EventsHardware>();
        mHardware = hardware.get();
        mController->SetOutputHWManager(std::move(hardware));
        mController->SetOutputMidiManager(std::make_unique<OutputMidiManager>());
        // A hardware controller's configuration as the fallback one (its assignments apply where the current
        // configuration has none).
        MidiAssignmentConfig keys;
        keys.mName = "Test Keys";
        keys.mFactory = true;
        mController->AddOrReplaceConfig(keys, true);
        mController->SetCurrentFallbackMidiConfigName("Test Keys");
        ASSERT_EQ(mController->GetCurrentFallbackMidiConfigName(), "Test Keys");
    }
    void TearDown() override { mController.reset(); }

    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }
    void Set(uint32_t id, float value) { mController->OnEngineMessage(2, id, ParamValue(value)); }
    EventsPresetManager& AddPresetManager()
    {
        auto manager = std::make_unique<EventsPresetManager>();
        EventsPresetManager& result = *manager;
        mController->SetPresetManager(std::move(manager));
        return result;
    }
    // MIDI learn on, with `id` selected for it (the controller follows "MIDI Assign" as a listener).
    void StartLearning(uint32_t id)
    {
        mController->RegisterReservedParamListeners();
        Set(kMidiAssign, 1.0f);
        Set(kSelectedForLearn, static_cast<float>(id));
    }
    // Sends one controller value the way a host's MIDI mapping delivers it.
    tresult SendCC(int32_t channel, int32_t control, int32_t value)
    {
        return mController->setParamNormalized(Helper(channel, control), value / 127.0);
    }

    EventsPeripherals mPeripherals;
    EventsHardware* mHardware = nullptr;
    std::unique_ptr<EventsController> mController;
};

TEST_F(ControllerHostEvents, AssignedControlMovesItsParameterWithinItsRange)
{
    MidiAssignmentConfig& config = mController->GetMidiConfig(kCurrent);
    ASSERT_TRUE(config.AssignControl(74, 3, static_cast<int32_t>(kCutoff)));
    ASSERT_TRUE(config.SetControlRange(74, 3, 0.2f, 0.8f));
    const SMidiCCAssignment assignment = mController->FindAssignedParameter(74, 3);
    ASSERT_TRUE(assignment.mFound);
    ASSERT_EQ(assignment.mTakeoverMode, 0);

    for (const double value : {0.5, 1.0, 0.0, 0.25})
    {
        EXPECT_EQ(mController->setParamNormalized(Helper(3, 74), value), kResultOk);
        EXPECT_NEAR(Value(kCutoff), assignment.mMin + value * (assignment.mMax - assignment.mMin), 1e-6) << value;
    }
    // The helper keeps the raw controller value; the hardware hears of each move.
    EXPECT_NEAR(mController->FindVstParam(Helper(3, 74))->getNormalized(), 0.25, 1e-9);
    ASSERT_EQ(mHardware->mMoves.size(), 4u);
    EXPECT_EQ(mHardware->mMoves.back().mParamId, kCutoff);
    EXPECT_EQ(mHardware->mMoves.back().mControl, 74u);
    EXPECT_TRUE(mHardware->mMoves.back().mApplied);
    EXPECT_EQ(mPeripherals.mBrowser.mSignals, 4);
    EXPECT_TRUE(mController->mShown.empty());

    // The same control on another channel is not assigned: dropped, accepted.
    const testsupport::LogCapture log("midi info\n");
    EXPECT_EQ(SendCC(4, 74, 100), kResultOk);
    EXPECT_EQ(log.CountContaining(" Param midi " + std::to_string(Helper(4, 74)) + " not assigned"), 1u);
    EXPECT_NEAR(Value(kCutoff), assignment.mMin + 0.25 * (assignment.mMax - assignment.mMin), 1e-6);
}

TEST_F(ControllerHostEvents, RelativeControlsMoveFromTheCurrentValue)
{
    MidiAssignmentConfig& config = mController->GetMidiConfig(kCurrent);
    ASSERT_TRUE(config.AssignControl(20, 0, static_cast<int32_t>(kResonance)));
    config.FindControl(20, 0)->mRelative = true;
    Set(kResonance, 0.3f);

    // The centre leaves the parameter where it is; full scale adds about half the range and stops at the maximum.
    EXPECT_EQ(SendCC(0, 20, 64), kResultOk);
    EXPECT_FLOAT_EQ(Value(kResonance), 0.3f);
    EXPECT_EQ(SendCC(0, 20, 127), kResultOk);
    EXPECT_NEAR(Value(kResonance), 0.3f + 63.0f / 127.0f, 1e-6);
    EXPECT_EQ(SendCC(0, 20, 127), kResultOk);
    EXPECT_FLOAT_EQ(Value(kResonance), 1.0f);
    EXPECT_EQ(SendCC(0, 20, 0), kResultOk);
    EXPECT_NEAR(Value(kResonance), 1.0f - 64.0f / 127.0f, 1e-6);
}

TEST_F(ControllerHostEvents, BrowseControlsAreMeasuredFromTheCentre)
{
    ASSERT_TRUE(mController->GetMidiConfig(kCurrent).AssignControl(50, 0, static_cast<int32_t>(kBrowsePreset)));
    EXPECT_EQ(SendCC(0, 50, 100), kResultOk);
    EXPECT_NEAR(Value(kBrowsePreset), 100.0f / 127.0f, 1e-6);
    EXPECT_DOUBLE_EQ(mController->FindVstParam(Helper(0, 50))->getNormalized(), 0.5);
}

TEST_F(ControllerHostEvents, ShowsTheMovedParameterWhenTheControllerAsksForIt)
{
    SControllerInfo info;
    info.mName = "Shower";
    info.mShowParameter = true;
    mController->GetOutputMidiManager()->AddControllerInfo(info);
    mController->GetOutputMidiManager()->SelectControllerByName("Shower");
    ASSERT_TRUE(mController->GetMidiConfig(kCurrent).AssignControl(7, 1, static_cast<int32_t>(kCutoff)));
    EXPECT_EQ(SendCC(1, 7, 90), kResultOk);
    EXPECT_EQ(mController->mShown, std::vector<uint32_t>{kCutoff});
}

TEST_F(ControllerHostEvents, LearnAssignsTheMovedControlToTheSelectedParameter)
{
    MidiAssignmentConfig& current = mController->GetMidiConfig(kCurrent);
    ASSERT_TRUE(current.AssignControl(22, 1, static_cast<int32_t>(kResonance)));
    StartLearning(kCutoff);
    ASSERT_TRUE(mController->IsMidiLearnActive());
    ASSERT_EQ(mController->GetMidiLearnSelectedParamId(), kCutoff);

    // While learning, the control is assigned and the parameter does not move.
    EXPECT_EQ(SendCC(1, 20, 100), kResultOk);
    ASSERT_NE(current.FindControl(20, 1), nullptr);
    EXPECT_EQ(current.FindControl(20, 1)->mParamId, static_cast<int32_t>(kCutoff));
    EXPECT_FLOAT_EQ(Value(kCutoff), 0.0f);

    // Moving another control moves the assignment; a control that belonged to another parameter changes hands.
    EXPECT_EQ(SendCC(1, 22, 5), kResultOk);
    EXPECT_EQ(current.FindControl(20, 1), nullptr);
    ASSERT_NE(current.FindControl(22, 1), nullptr);
    EXPECT_EQ(current.FindControl(22, 1)->mParamId, static_cast<int32_t>(kCutoff));
    EXPECT_TRUE(current.GetControlsOfParam(static_cast<int32_t>(kResonance)).empty());

    // Learn off: the learnt control now moves the parameter over its full range.
    Set(kMidiAssign, 0.0f);
    ASSERT_FALSE(mController->IsMidiLearnActive());
    EXPECT_EQ(SendCC(1, 22, 127), kResultOk);
    EXPECT_FLOAT_EQ(Value(kCutoff), 1.0f);
}

TEST_F(ControllerHostEvents, LearnNeedsASelectedParameter)
{
    StartLearning(kCutoff);
    Set(kSelectedForLearn, -1.0f);
    EXPECT_EQ(mController->GetMidiLearnSelectedParamId(), kNoParamId);
    EXPECT_EQ(SendCC(0, 30, 64), kResultOk);
    EXPECT_EQ(mController->GetMidiConfig(kCurrent).FindControl(30, 0), nullptr);
}

TEST(MidiRpnDecoder, AssemblesNumberAndDataIntoMessages)
{
    MidiRPN rpn;
    EXPECT_EQ(rpn.mNumber, 0);
    EXPECT_EQ(rpn.mChannel, -1);
    EXPECT_FALSE(rpn.OnControlChange(6, 10, 0)); // data without a number
    EXPECT_FALSE(rpn.OnControlChange(101, 0, 0));
    EXPECT_FALSE(rpn.OnControlChange(100, 2, 0));
    EXPECT_EQ(rpn.mNumber, 2);
    EXPECT_FALSE(rpn.OnControlChange(38, 5, 0)); // LSB before MSB
    std::optional<RpnMessage> coarse = rpn.OnControlChange(6, 64, 0);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->mParameterNumber, 2);
    EXPECT_EQ(coarse->mValue, 64 << 7);
    EXPECT_FALSE(coarse->mIsNRPN);
    std::optional<RpnMessage> fine = rpn.OnControlChange(38, 3, 0);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->mValue, (64 << 7) | 3);

    // NRPN 99/98 with a 14-bit number; another channel starts over.
    EXPECT_FALSE(rpn.OnControlChange(99, 2, 5));
    EXPECT_FALSE(rpn.OnControlChange(98, 44, 5));
    std::optional<RpnMessage> nrpn = rpn.OnControlChange(6, 127, 5);
    ASSERT_TRUE(nrpn);
    EXPECT_TRUE(nrpn->mIsNRPN);
    EXPECT_EQ(nrpn->mParameterNumber, 2 * 128 + 44);
    EXPECT_EQ(nrpn->mChannel, 5);
    EXPECT_FALSE(rpn.OnControlChange(6, 1, 6));

    // The RPN null number selects nothing.
    EXPECT_FALSE(rpn.OnControlChange(101, 127, 6));
    EXPECT_FALSE(rpn.OnControlChange(100, 127, 6));
    EXPECT_FALSE(rpn.OnControlChange(6, 1, 6));
}

TEST_F(ControllerHostEvents, RpnMessagesResolveThroughTheConfiguredTables)
{
    MidiAssignmentConfig& config = mController->GetMidiConfig(kFallback);
    config.GetRpnMap(false)[1 * 16384 + 2] = static_cast<int32_t>(kCutoff);
    config.GetRpnMap(true)[0 * 16384 + 300] = static_cast<int32_t>(kResonance);
    OutputMidiManager& output = *mController->GetOutputMidiManager();

    uint32_t id = kNoParamId;
    Vst::ParamValue value = -1.0;
    struct SCase
    {
        int32_t mMode;
        uint16_t mNumber;
        bool mNrpn;
        int32_t mChannel;
        uint16_t mValue;
        bool mResolved;
        uint32_t mId;
        double mNormalized;
    };
    const SCase cases[] = {
        {1, 2, false, 1, 16383, true, kCutoff, 1.0}, {1, 2, false, 1, 8192, true, kCutoff, 8192.0 / 16383.0},
        {1, 300, true, 0, 0, true, kResonance, 0.0}, {1, 2, true, 1, 100, false, 0, 0.0}, // NRPN 2 is not assigned
        {1, 2, false, 0, 100, false, 0, 0.0},        // RPN 2 on channel 0 is not assigned
        {0, 2, false, 1, 4096, true, kCutoff, 0.5},  // signed: 4096 is +0.5
        {0, 2, false, 1, 12288, true, kCutoff, 0.0}, // -0.5 is below the range
        {2, 2, false, 1, 4096, false, 0, 0.0},       // unknown value mode
    };
    for (const SCase& c : cases)
    {
        output.SetRpnValueMode(c.mMode);
        RpnMessage message;
        message.mParameterNumber = c.mNumber;
        message.mIsNRPN = c.mNrpn;
        message.mChannel = c.mChannel;
        message.mValue = c.mValue;
        EXPECT_EQ(mController->ResolveRpnMessage(id, value, message), c.mResolved) << c.mNumber << " " << c.mValue;
        if (c.mResolved)
        {
            EXPECT_EQ(id, c.mId);
            EXPECT_NEAR(value, c.mNormalized, 1e-6) << c.mValue;
        }
    }

    // Through the host: RPN 2 on channel 1, data MSB 64 sets the parameter; an unassigned one is refused.
    output.SetRpnValueMode(1);
    EXPECT_EQ(SendCC(1, 101, 0), kResultOk);
    EXPECT_EQ(SendCC(1, 100, 2), kResultOk);
    EXPECT_EQ(SendCC(1, 6, 64), kResultOk);
    EXPECT_NEAR(Value(kCutoff), 8192.0f / 16383.0f, 1e-6);
    EXPECT_EQ(SendCC(1, 100, 3), kResultOk);
    EXPECT_EQ(SendCC(1, 6, 64), kResultFalse);
}

TEST_F(ControllerHostEvents, ProgramChangesAndBankSelectsReachTheBrowser)
{
    EventsPresetManager& presets = AddPresetManager();
    std::vector<std::string>& calls = mPeripherals.mBrowser.mCalls;

    // Program change on channel 2 at 0.5 selects round(63.5) = 64 of the current playlist.
    EXPECT_EQ(mController->setParamNormalized(kProgramChange0 + 2, 0.5), kResultOk);
    EXPECT_EQ(calls, std::vector<std::string>{"preset 64"});
    EXPECT_EQ(presets.mEvents, std::vector<std::string>{"Preset/CC Program Change/1"});
    mPeripherals.mBrowser.mPlaylists = 0;
    EXPECT_TRUE(mController->HandleProgramChange(kProgramChange0, 0, 0.1f));
    EXPECT_EQ(calls.size(), 1u);

    // Bank select MSB picks a playlist, LSB a song.
    calls.clear();
    EXPECT_EQ(SendCC(0, 0, 3), kResultOk);
    EXPECT_EQ(SendCC(0, 32, 9), kResultOk);
    EXPECT_EQ(calls, (std::vector<std::string>{"playlist 3", "song 9"}));
    EXPECT_EQ(presets.mEvents.back(), "Preset/CC LSB/1");

    // With the MIDI channel setting 2 (channel 1 only) an event on channel 0 selects nothing.
    calls.clear();
    mController->SetMidiChannelSetting(2);
    EXPECT_EQ(SendCC(0, 0, 3), kResultOk);
    EXPECT_FALSE(mController->HandleProgramChange(kProgramChange0, 2, 0.5f));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(SendCC(1, 0, 4), kResultOk);
    EXPECT_EQ(calls, std::vector<std::string>{"playlist 4"});

    // Without a browser controller the event is refused.
    mPeripherals.mBrowserExists = false;
    const testsupport::LogCapture log("internal debug\n");
    EXPECT_EQ(SendCC(1, 0, 5), kResultFalse);
    EXPECT_EQ(log.CountContaining("The preset Browser Controller hasn't been created yet"), 1u);
    EXPECT_EQ(mController->setParamNormalized(kProgramChange0 + 1, 0.5), kResultFalse);
}

TEST_F(ControllerHostEvents, HostAutomationFreesTheControlsOfItsParameter)
{
    ASSERT_TRUE(mController->GetMidiConfig(kCurrent).AssignControl(11, 2, static_cast<int32_t>(kCutoff)));
    EXPECT_EQ(SendCC(2, 11, 64), kResultOk);
    EXPECT_NEAR(Value(kCutoff), 64.0f / 127.0f, 1e-6);

    const testsupport::LogCapture log("midi info\n");
    EXPECT_EQ(mController->setParamNormalized(kCutoff, 0.1), kResultOk);
    EXPECT_FLOAT_EQ(Value(kCutoff), 0.1f);
    EXPECT_EQ(log.CountContaining("] Unassigned param id 0 cc 11 chan 2"), 1u);
    EXPECT_FLOAT_EQ(Value(Helper(2, 11)), -1.0f);
    // The control's next value counts as a change even when it repeats the last one.
    EXPECT_EQ(SendCC(2, 11, 64), kResultOk);
    EXPECT_NEAR(Value(kCutoff), 64.0f / 127.0f, 1e-6);
}

TEST_F(ControllerHostEvents, HardwareModifiedMarkFollowsThePresetManager)
{
    mController->MarkHardwareModified();
    EXPECT_TRUE(mHardware->GetModifiedMark());
    mController->MarkHardwareModified();
    EXPECT_EQ(mHardware->mScreenSignals, 1);
    EXPECT_EQ(mHardware->mIndicatorUpdates, 1);

    // A loaded preset takes the preset manager's flag (none: not modified); a changed preset marks it again.
    mController->OnPresetManagerEvent(BaseController::kPresetEventLoaded);
    EXPECT_FALSE(mHardware->GetModifiedMark());
    EventsPresetManager& presets = AddPresetManager();
    presets.mModified = true;
    mController->RefreshHardwareModifiedIndicator();
    EXPECT_TRUE(mHardware->GetModifiedMark());
    presets.mModified = false;
    mController->OnPresetManagerEvent(BaseController::kPresetEventLoaded);
    EXPECT_FALSE(mHardware->GetModifiedMark());
    mController->OnPresetManagerEvent(BaseController::kPresetEventCurrentChanged);
    EXPECT_TRUE(mHardware->GetModifiedMark());
    EXPECT_EQ(mHardware->mScreenSignals, 5);

    // Without a hardware manager nothing happens.
    mController->SetOutputHWManager(nullptr);
    mController->MarkHardwareModified();
    mController->RefreshHardwareModifiedIndicator();
}

TEST_F(ControllerHostEvents, PresetLoadedNoticeMarksTheParts)
{
    EXPECT_FALSE(mController->IsPresetNoticePending(0));
    mController->RequestPresetLoadedNotice(1, 4);
    EXPECT_TRUE(mController->IsPresetNoticePending(1));
    EXPECT_FALSE(mController->IsPresetNoticePending(0));
    mController->RequestPresetLoadedNotice(0, 1);
    EXPECT_TRUE(mController->IsPresetNoticePending(0));
}

TEST_F(ControllerHostEvents, PitchBendHelpersAreFoundInTheirRow)
{
    EXPECT_TRUE(mController->IsMidiHelperParam(kPitchBend, 0));
    EXPECT_TRUE(mController->IsMidiHelperParam(kPitchBendCh2, 0));
    EXPECT_FALSE(mController->IsMidiHelperParam(kPitchBend, 6));
    EXPECT_FALSE(mController->IsMidiHelperParam(kCutoff, 0));
    EXPECT_FALSE(mController->IsMidiHelperParam(kPitchBend, 14));
}

TEST_F(ControllerHostEvents, Live8PassesNonAutomatableModWheelChangesOn)
{
    wrappertest::RecordingComponentHandler handler;
    mController->setComponentHandler(&handler);
    mController->SetInitialised(true);
    EXPECT_TRUE(mController->IsMidiHelperParam(kModWheelCh1, 6));
    EXPECT_TRUE(mController->IsMidiHelperParam(kModWheelCh2, 6));

    // Host changes (kind 0) normally stay in the controller.
    mController->OnEngineMessage(0, kModWheelCh1, ParamValue(0.7f));
    EXPECT_TRUE(handler.mEdits.empty());
    // In Live 8 the non-automatable mod wheel goes on; the automatable one and other parameters do not.
    constexpr int32_t kLive8 = 3;
    mController->SetHost(kLive8);
    mController->OnEngineMessage(0, kModWheelCh1, ParamValue(0.4f));
    mController->OnEngineMessage(0, kModWheelCh2, ParamValue(0.4f));
    mController->OnEngineMessage(0, kCutoff, ParamValue(0.4f));
    EXPECT_EQ(handler.mEdits, std::vector<Vst::ParamID>{kModWheelCh1});
    mController->setComponentHandler(nullptr);
}

} // namespace
