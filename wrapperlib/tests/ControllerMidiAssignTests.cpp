// The controller's MIDI controller assignments: the VST3 MIDI mapping, MIDI learn through the reserved parameters,
// the assignment record and the host notification.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include "wrapperlib/tests/RecordingComponentHandler.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
constexpr uint32_t kInstrument = 7451;
constexpr uint32_t kBareInstrument = 7452;

// Host parameters of kInstrument, in order.
constexpr uint32_t kCutoff = 0;
constexpr uint32_t kNotAssignable = 1;
constexpr uint32_t kModWheel = 2;
constexpr uint32_t kPitchBendMaster = 3;
constexpr uint32_t kPitchBend5 = 4;
constexpr uint32_t kGlobalBrightness = 5;
constexpr uint32_t kFirstHelper = 6;
// Internal parameters.
constexpr uint32_t kMidiAssign = kInternalParamBit + 0;
constexpr uint32_t kSelected = kInternalParamBit + 1;
constexpr uint32_t kRecord = kInternalParamBit + 2;
constexpr uint32_t kInternalAssignable = kInternalParamBit + 3;

class LearnListener : public MidiConfigManager::IListener
{
public:
    void OnMidiLearnTargetChanged(int32_t paramId, bool flag) override { mTargets.emplace_back(paramId, flag); }
    std::vector<std::pair<int32_t, bool>> mTargets;
};

class Controller : public BaseController
{
public:
    explicit Controller(uint32_t instrument)
    {
        mSlotStates[0].mInstrumentId = instrument;
        GetMainSlot(0).SetInstrument(instrument);
        InitPartParamIdCache(0, 0);
        RegisterReservedParamListeners();
    }
    void SetMidiInput(bool mpe, int32_t channelSetting, int32_t master = 0, int32_t members = 15)
    {
        mMpeEnabled = mpe;
        mMidiChannel = channelSetting;
        mMpeGlobalChannel = master;
        mMpeNoteChannelCount = members;
    }
};

ParameterDescriptor Make(const std::string& name)
{
    ParameterDescriptor descriptor;
    descriptor.mName = name;
    descriptor.mDefaultValue = ParamValue(0.0f);
    return descriptor;
}

void AddInstruments()
{
    ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
    if (set.GetVstCount() == 0)
    {
        set.AddVstDescriptor(Make("Cutoff"));
        ParameterDescriptor fixed = Make("Fixed");
        fixed.mFlags = 0;
        set.AddVstDescriptor(fixed);
        set.AddVstDescriptor(Make("VST3_CtrlModWheel"));
        set.AddVstDescriptor(Make("VST3_PitchBend"));
        set.AddVstDescriptor(Make("MPE_PitchBend_5"));
        set.AddVstDescriptor(Make("MPE_GlobalBrightness"));
        set.SetFirstMIDIHelper(static_cast<int32_t>(kFirstHelper));
        set.RegisterMidiControllerParams("VST3_CtrlModWheel", 1);
        set.AddChannelControllerParam("VST3_PitchBend", -1, 129);
        set.AddChannelControllerParam("MPE_PitchBend_5", 5, 129);
        set.AddChannelControllerParam("MPE_GlobalBrightness", -1, 74);
        set.AddInternalDescriptor(Make("MIDI Assign"));
        set.AddInternalDescriptor(Make("CurrentParamIdSelectedForMidiCCAssignment"));
        ParameterDescriptor record = Make("ParamIdMidiAssignmentChanged");
        const uint8_t zeros[sizeof(SMidiAssignmentRecord)] = {};
        record.mDefaultValue = ParamValue(zeros, sizeof(zeros));
        set.AddInternalDescriptor(record);
        set.AddInternalDescriptor(Make("Hidden Switch"));
    }
    ParameterDescriptors& bare = InstrumentParamDescArray::GetInstance()->AddInstrument(kBareInstrument);
    if (bare.GetVstCount() == 0)
    {
        bare.AddVstDescriptor(Make("Gain"));
    }
}

class ControllerMidiAssign : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddInstruments();
        mController = std::make_unique<Controller>(kInstrument);
        mController->setComponentHandler(&mHandler);
        mController->AddListener(&mListener);
    }
    void TearDown() override
    {
        mController->RemoveListener(&mListener);
        mController.reset();
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }
    SMidiAssignmentRecord Record()
    {
        SMidiAssignmentRecord record;
        const std::optional<BaseController::SDataView> data = mController->FindParamValue(kRecord);
        EXPECT_TRUE(data && data->mSize == sizeof(record));
        if (data && data->mSize == sizeof(record))
        {
            std::memcpy(&record, data->mBytes, sizeof(record));
        }
        return record;
    }

    testsupport::TempDir mTemp{"tessaro_midiassign"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mTemp.Path() + "/data"};
    wrappertest::RecordingComponentHandler mHandler;
    LearnListener mListener;
    std::unique_ptr<Controller> mController;
};

} // namespace

TEST_F(ControllerMidiAssign, MidiControllerAssignmentTable)
{
    struct SRow
    {
        const char* mName;
        bool mMpe;
        int32_t mChannelSetting;
        int32_t mMaster;
        int32_t mMembers;
        int32 mBus;
        int16 mChannel;
        int16 mControl;
        tresult mResult;
        uint32_t mId;
    };
    const auto helper = [](int32_t channel, int32_t control) { return kFirstHelper + channel * 130 + control; };
    const std::vector<SRow> rows = {
        {"CC 7 on channel 1 is a helper id", false, 0, 0, 15, 0, 1, 7, kResultTrue, kFirstHelper + 137},
        {"channel filter refuses another channel", false, 3, 0, 15, 0, 0, 7, kResultFalse, 0},
        {"channel filter accepts its channel", false, 3, 0, 15, 0, 2, 7, kResultTrue, helper(2, 7)},
        {"channel 16", false, 0, 0, 15, 0, 16, 7, kResultFalse, 0},
        {"control 130", false, 0, 0, 15, 0, 0, 130, kResultFalse, 0},
        {"fixed controller parameter", false, 0, 0, 15, 0, 0, 1, kResultTrue, kModWheel},
        {"fixed map only on bus 0", false, 0, 0, 15, 1, 0, 1, kResultTrue, helper(0, 1)},
        {"MPE off leaves pitch bend to the helpers", false, 0, 0, 15, 0, 5, 129, kResultTrue, helper(5, 129)},
        {"MPE member pitch bend", true, 0, 0, 15, 0, 5, 129, kResultTrue, kPitchBend5},
        {"MPE master pitch bend", true, 0, 0, 15, 0, 0, 129, kResultTrue, kPitchBendMaster},
        {"MPE without entry falls through", true, 0, 0, 15, 0, 6, 129, kResultTrue, helper(6, 129)},
        {"MPE slide controller on the master", true, 0, 0, 15, 0, 0, 74, kResultTrue, kGlobalBrightness},
        {"MPE ignores the channel filter", true, 3, 0, 15, 0, 0, 7, kResultTrue, helper(0, 7)},
        {"MPE master 0: beyond the members", true, 0, 0, 3, 0, 4, 7, kResultFalse, 0},
        {"MPE master 15: below the members", true, 0, 15, 3, 0, 11, 7, kResultFalse, 0},
        {"MPE master 15: first member", true, 0, 15, 3, 0, 12, 7, kResultTrue, helper(12, 7)},
    };
    for (const SRow& row : rows)
    {
        mController->SetMidiInput(row.mMpe, row.mChannelSetting, row.mMaster, row.mMembers);
        Vst::ParamID id = 0;
        EXPECT_EQ(mController->getMidiControllerAssignment(row.mBus, row.mChannel, row.mControl, id), row.mResult)
            << row.mName;
        if (row.mResult == kResultTrue)
        {
            EXPECT_EQ(id, row.mId) << row.mName;
        }
    }
}

TEST_F(ControllerMidiAssign, AssignmentRecordAndHostNotification)
{
    ASSERT_TRUE(mController->SetMIDICCAssigned(kCutoff, 74, 3, false, true));
    SMidiAssignmentRecord record = Record();
    EXPECT_EQ(record.mParamId, static_cast<int32_t>(kCutoff));
    EXPECT_EQ(record.mControl, 74);
    EXPECT_EQ(record.mChannel, 3);
    EXPECT_EQ(record.mMin, 0.0f);
    EXPECT_EQ(record.mMax, 1.0f);
    EXPECT_EQ(record.mModeFlag, 0);
    EXPECT_EQ(record.mFallback, 0);
    EXPECT_EQ(mHandler.mRestarts, std::vector<int32>{Vst::kMidiCCAssignmentChanged});
    EXPECT_EQ(mController->GetAssignedParameterId(74, 3, false), kCutoff);
    EXPECT_EQ(mController->GetAssignedParameterId(75, 3, false), kNoParamId);

    // The record tells a hook-mode assignment; without `notify` the host is not asked.
    mController->GetMidiConfig(false).FindControl(74, 3)->mMode = 1;
    ASSERT_TRUE(mController->SetMIDICCAssigned(kCutoff, 74, 3, false, false));
    EXPECT_EQ(Record().mModeFlag, 1);
    EXPECT_EQ(mHandler.mRestarts.size(), 1u);

    // Unassignment.
    ASSERT_TRUE(mController->SetMIDICCAssigned(kCutoff, -1, -1, false, true));
    record = Record();
    EXPECT_EQ(record.mParamId, static_cast<int32_t>(kCutoff));
    EXPECT_EQ(record.mControl, -1);
    EXPECT_EQ(record.mChannel, -1);
    EXPECT_EQ(record.mMin, 0.0f);
    EXPECT_EQ(record.mMax, 1.0f);
    EXPECT_EQ(record.mModeFlag, 0);
    EXPECT_EQ(mHandler.mRestarts.size(), 2u);

    // A refused assignment sends nothing.
    EXPECT_FALSE(mController->SetMIDICCAssigned(kCutoff, 130, 0, false, true));
    EXPECT_FALSE(mController->SetMIDICCAssigned(kCutoff, -1, -1, false, true));
    EXPECT_EQ(Record().mControl, -1);
    EXPECT_EQ(mHandler.mRestarts.size(), 2u);

    // The fallback configuration is named in the record.
    ASSERT_TRUE(mController->SetMIDICCAssigned(kCutoff, 10, 0, true, false));
    EXPECT_EQ(Record().mFallback, 1);
    EXPECT_EQ(mController->GetAssignedParameterId(10, 0, true), kCutoff);
}

TEST_F(ControllerMidiAssign, SelectionAndLearnThroughReservedParameters)
{
    EXPECT_EQ(mController->GetMidiLearnParamId(), static_cast<int32_t>(kMidiAssign));
    EXPECT_EQ(mController->GetAssignmentRecordParamId(), static_cast<int32_t>(kRecord));

    mController->SetSelectedParameterId(static_cast<int32_t>(kCutoff + 1000000), true);
    EXPECT_EQ(Value(kSelected), 1000000.0f);
    mController->ClearSelectedParameter();
    EXPECT_EQ(Value(kSelected), -1.0f);
    const std::vector<std::pair<int32_t, bool>> targets = {{1000000, true}, {-1, false}};
    EXPECT_EQ(mListener.mTargets, targets);

    mController->SetMidiLearnActive(true);
    EXPECT_EQ(Value(kMidiAssign), 1.0f);
    EXPECT_TRUE(mController->IsMidiLearnActive());
    mController->SetMidiLearnActive(false);
    EXPECT_FALSE(mController->IsMidiLearnActive());
}

TEST_F(ControllerMidiAssign, WithoutReservedParametersTheSettersDoNothing)
{
    Controller bare(kBareInstrument);
    EXPECT_EQ(bare.GetMidiLearnParamId(), -1);
    EXPECT_EQ(bare.GetAssignmentRecordParamId(), -1);
    bare.SetMidiLearnActive(true);
    EXPECT_FALSE(bare.IsMidiLearnActive());
    bare.SetSelectedParameterId(0, false);
    EXPECT_TRUE(bare.SetMIDICCAssigned(0, 20, 0, false, false));
    EXPECT_EQ(bare.GetAssignedParameterId(20, 0, false), 0u);
}

TEST_F(ControllerMidiAssign, WidgetClicksSelectAndClear)
{
    // Learn off: a plain click selects nothing.
    mController->SetLastSelectedParameterId(kCutoff, false, false);
    EXPECT_EQ(Value(kSelected), 0.0f);

    // A click from the learn toggle switches learn on and selects.
    mController->SetLastSelectedParameterId(kCutoff, false, true);
    EXPECT_TRUE(mController->IsMidiLearnActive());
    EXPECT_EQ(Value(kSelected), static_cast<float>(kCutoff));

    // Parameters that cannot be learned.
    mController->SetLastSelectedParameterId(kNotAssignable, false, false);
    EXPECT_EQ(Value(kSelected), static_cast<float>(kCutoff));
    {
        testsupport::LogCapture capture("midi error\n");
        mController->SetLastSelectedParameterId(static_cast<int32_t>(kInternalAssignable), false, false);
        EXPECT_EQ(capture.CountContaining("SetLastSelectedParameterId::Framework does not allow to perform MIDI "
                                          "assignment on a internal parameter Hidden Switch"),
                  1u);
    }
    EXPECT_EQ(Value(kSelected), static_cast<float>(kCutoff));

    // Clearing removes the parameter's controls.
    mController->SetMIDICCAssigned(kCutoff, 74, 3, false, false);
    mController->SetLastSelectedParameterId(kCutoff, true, false);
    EXPECT_EQ(mController->GetAssignedParameterId(74, 3, false), kNoParamId);
    EXPECT_EQ(Record().mControl, -1);

    // A click on the learn switch itself while learning clears the selection.
    mController->SetLastSelectedParameterId(static_cast<int32_t>(kMidiAssign), false, false);
    EXPECT_EQ(Value(kSelected), -1.0f);

    // A clear from the toggle switches learn off.
    mController->SetLastSelectedParameterId(kCutoff, true, true);
    EXPECT_FALSE(mController->IsMidiLearnActive());
}

TEST_F(ControllerMidiAssign, QueriesMakeTheCurrentConfigurationEditable)
{
    MidiAssignmentConfig factory;
    factory.mName = "Generic";
    factory.mFactory = true;
    factory.AssignControl(7, 0, static_cast<int32_t>(kCutoff));
    mController->AddOrReplaceConfig(factory);
    mController->SetCurrentMidiConfigName("Generic", true);

    EXPECT_TRUE(mController->IsControlAssigned(7, 0, eMidiControlCC, false));
    EXPECT_FALSE(mController->GetMidiConfig(false).mFactory);
    EXPECT_TRUE(mController->GetMidiConfig(false).mPendingChanges);
    EXPECT_EQ(mController->GetCurrentMidiConfigName(), "Generic");

    EXPECT_TRUE(mController->SetControlRange(7, 0, false, 0.2f, 0.8f));
    EXPECT_TRUE(mController->UnassignControl(7, 0, eMidiControlCC, false));

    // Deleting a configuration clears the selection first.
    mController->SetSelectedParameterId(static_cast<int32_t>(kCutoff), false);
    mController->DeleteMidiConfig("Generic", true);
    EXPECT_EQ(Value(kSelected), -1.0f);
}

TEST_F(ControllerMidiAssign, ControlKindsAndNames)
{
    EXPECT_TRUE(mController->IsPitchBendControl(129));
    EXPECT_FALSE(mController->IsPitchBendControl(128));
    EXPECT_TRUE(mController->IsAftertouchControl(128));
    EXPECT_FALSE(mController->IsAftertouchControl(129));
    EXPECT_TRUE(mController->IsNoControl(16, 130));
    EXPECT_FALSE(mController->IsNoControl(15, 130));
    EXPECT_FALSE(mController->IsNoControl(16, 129));

    EXPECT_EQ(mController->GetParamNameForMidi(static_cast<int32_t>(kCutoff)), "Cutoff");
    EXPECT_EQ(mController->GetParamNameForMidi(static_cast<int32_t>(kInternalAssignable)), "Hidden Switch");
    EXPECT_EQ(mController->GetParamNameForMidi(2000000), "");
}
