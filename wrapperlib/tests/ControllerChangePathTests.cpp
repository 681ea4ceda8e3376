// Host units and parameter groups, the parameter change path by change kind, tasks posted from other threads, host
// parameter events and the VST3 MIDI mapping of the controller.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include "wrapperlib/tests/RecordingComponentHandler.h"

#include <base/source/updatehandler.h>
#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
constexpr uint32_t kTestInstrument = 7311;
constexpr uint32_t kBareInstrument = 7312;
// Host parameters of kTestInstrument, in order.
constexpr uint32_t kMasterVolume = 0;    // no group: "Master"/"Main"
constexpr uint32_t kOscShape = 1;        // group "Osc", no sub-group
constexpr uint32_t kFilterCutoff = 2;    // group "Filter", sub-group "Main"
constexpr uint32_t kFilterEnvAttack = 3; // group "Filter", sub-group "Env"
constexpr uint32_t kProgramChange0 = 4;  // "VST_ProgramChange_0" .. +15
constexpr uint32_t kFirstHelper = 20;    // MIDI helper block (2080 ids)
constexpr uint32_t kBlob = kInternalParamBit + 0;
constexpr uint32_t kMidiChannel = kInternalParamBit + 1;
constexpr uint32_t kPitchBend = kInternalParamBit + 2;
constexpr uint32_t kPitchBendCh3 = kInternalParamBit + 3;

class Listener : public IParamListener
{
public:
    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) override
    {
        mCalls.push_back({id, value.IsData() ? -1.0f : value.GetFloat(), source});
        mOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    }
    struct SCall
    {
        uint32_t mId;
        float mValue;
        int32_t mSource;
    };
    std::vector<SCall> mCalls;
    bool mOnMessageThread = false;
};

class TestController : public BaseController
{
public:
    explicit TestController(uint32_t instrument)
    {
        mSlotStates[0].mInstrumentId = instrument;
        GetMainSlot(0).SetInstrument(instrument);
        InitPartParamIdCache(0, 0);
        // The MIDI input bus the program units belong to, as InitProcessing declares it.
        AddEventInput(STR16("Midi In"), 16);
    }
    void AddParamUndoRecord(uint32_t id, const ParamValue& oldValue, const ParamValue& newValue) override
    {
        mUndoRecords.push_back(
            {id, oldValue.IsData() ? -1.0f : oldValue.GetFloat(), newValue.IsData() ? -1.0f : newValue.GetFloat()});
    }
    void OnPresetModifiedNotice(uint32_t id, uint32_t /*slot*/, int32_t /*singleId*/) override
    {
        mModifiedNotices.push_back(id);
    }
    void OnProgramChangeSelect(int32_t channel, int32_t index) override
    {
        mProgramSelections.push_back({channel, index});
    }
    void SetInitialised(bool on) { mInitialized = on; }
    void SetHost(int32_t kind) { mHostType = kind; }
    void SetMidiChannelSetting(int32_t channel) { mMidiChannel = channel; }
    void SetFakePresetManagerPresent() {}

    struct SUndo
    {
        uint32_t mId;
        float mOld;
        float mNew;
    };
    std::vector<SUndo> mUndoRecords;
    std::vector<uint32_t> mModifiedNotices;
    std::vector<std::pair<int32_t, int32_t>> mProgramSelections;
};

ParameterDescriptor Host(const std::string& name, const std::string& group = {}, const std::string& subGroup = {})
{
    ParameterDescriptor d;
    d.mName = name;
    d.mParentGroupName = group;
    d.mGroupName = subGroup;
    d.mDefaultValue = ParamValue(0.0f);
    return d;
}

void AddTestInstrument()
{
    ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kTestInstrument);
    if (set.GetVstCount() != 0)
    {
        return;
    }
    set.AddVstDescriptor(Host("Volume"));
    set.AddVstDescriptor(Host("Osc Shape", "Osc"));
    set.AddVstDescriptor(Host("Filter Cutoff", "Filter", "Main"));
    set.AddVstDescriptor(Host("Filter Env Attack", "Filter", "Env"));
    for (int channel = 0; channel < 16; ++channel)
    {
        ParameterDescriptor d = Host("VST_ProgramChange_" + std::to_string(channel));
        d.mVstFlags = VstFlags::eProgramChange;
        d.mFlags = 0;
        set.AddVstDescriptor(d);
    }
    set.SetFirstMIDIHelper(static_cast<int32_t>(kFirstHelper));
    for (int channel = 0; channel < 16; ++channel)
    {
        for (int control = 0; control < 130; ++control)
        {
            ParameterDescriptor d = Host("MidiCC" + std::to_string(channel) + "_" + std::to_string(control));
            d.mVstFlags = VstFlags::eMidiCC;
            set.AddVstDescriptor(d);
        }
    }
    ParameterDescriptor blob;
    blob.mName = "Blob";
    const uint8_t bytes[16] = {1, 2, 3};
    blob.mDefaultValue = ParamValue(bytes, sizeof(bytes));
    set.AddInternalDescriptor(blob);
    ParameterDescriptor channel = Host("MIDI Channel");
    channel.mFlags = ParamFlags::eSavedInState;
    set.AddInternalDescriptor(channel);
    set.AddInternalDescriptor(Host("VST3_PitchBend"));
    set.AddInternalDescriptor(Host("Channel3_VST3_PitchBend"));
}

class ControllerChangePath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddTestInstrument();
        InstrumentParamDescArray::GetInstance()->AddInstrument(kBareInstrument);
        if (InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(kBareInstrument).GetVstCount() == 0)
        {
            InstrumentParamDescArray::GetInstance()
                ->GetInstrumentDescriptors(kBareInstrument)
                .AddVstDescriptor(Host("Gain", "Amp"));
            // A group name beyond ASCII, as a parameter file in another language gives it.
            InstrumentParamDescArray::GetInstance()
                ->GetInstrumentDescriptors(kBareInstrument)
                .AddVstDescriptor(Host("Hüllkurve Zeit", "Hüllkurve ✓ 音"));
        }
        mController = std::make_unique<TestController>(kTestInstrument);
        mController->setComponentHandler(&mHandler);
    }
    void TearDown() override { mController.reset(); }

    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }
    std::string UnitName(int32_t index)
    {
        Vst::UnitInfo info{};
        mController->getUnitInfo(index, info);
        std::string name;
        for (const Vst::TChar* c = info.name; *c != 0; ++c)
        {
            name += static_cast<char>(*c);
        }
        return std::to_string(info.id) + "/" + std::to_string(info.parentUnitId) + "/" + name + "/" +
               std::to_string(info.programListId);
    }
    int32_t UnitOf(uint32_t index)
    {
        Vst::ParameterInfo info{};
        mController->getParameterInfo(static_cast<int32_t>(index), info);
        return info.unitId;
    }

    testsupport::TempDir mData{"tessaro_changepath"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    wrappertest::RecordingComponentHandler mHandler;
    std::unique_ptr<TestController> mController;
};
} // namespace

TEST_F(ControllerChangePath, GroupsPutMasterFirstAndShortenNames)
{
    const std::vector<SParamGroup> groups = mController->CollectParameterGroups();
    ASSERT_EQ(groups.size(), 3u); // the helpers and the unsaved program change parameters are left out
    EXPECT_EQ(groups[0].mName, "Master");
    EXPECT_EQ(groups[1].mName, "Osc");
    ASSERT_EQ(groups[1].mSubGroups.size(), 1u);
    EXPECT_EQ(groups[1].mSubGroups[0].mName, "Main");
    EXPECT_EQ(groups[1].mSubGroups[0].mEntries[0].mShortName, "Shape");
    ASSERT_EQ(groups[2].mSubGroups.size(), 2u);
    EXPECT_EQ(groups[2].mSubGroups[0].mName, "Main");
    EXPECT_EQ(groups[2].mSubGroups[1].mName, "Env");
    EXPECT_EQ(groups[2].mSubGroups[0].mEntries[0].mShortName, "Cutoff");
    EXPECT_EQ(groups[2].mSubGroups[1].mEntries[0].mShortName, "Attack");
    EXPECT_EQ(ShortenGroupedParamName("Osc2 Main Level", "Osc2", "Main"), "Level");
    EXPECT_EQ(ShortenGroupedParamName("Osc Level", "Osc2", "Main"), "Level");
}

TEST_F(ControllerChangePath, UnitsAndProgramListsAsTheHostSeesThem)
{
    // Each program list reports its changes to the controller through the SDK's update handler, which lives as long as
    // the module: the registrations must go with the lists.
    UpdateHandler* updates = UpdateHandler::instance();
    const size_t registered = updates->countDependencies();
    mController->DeclareUnitsAndProgramLists();
    EXPECT_EQ(updates->countDependencies(), registered + 16);
    // root, 16 program units, Master, Osc, Filter + its two sub-groups
    ASSERT_EQ(mController->getUnitCount(), 1 + 16 + 5);
    const std::vector<std::pair<int32_t, std::string>> expected{
        {0, "0/-1/Root/-1"}, {1, "1/0/Program Ch1/0"}, {16, "16/0/Program Ch16/15"}, {17, "17/0/Master/-1"},
        {18, "18/0/Osc/-1"}, {19, "19/0/Filter/-1"},   {20, "20/19/Main/-1"},        {21, "21/19/Env/-1"}};
    for (const auto& [index, text] : expected)
    {
        EXPECT_EQ(UnitName(index), text) << index;
    }
    ASSERT_EQ(mController->getProgramListCount(), 16);
    Vst::String128 name{};
    ASSERT_EQ(mController->getProgramName(3, 127, name), kResultTrue);
    EXPECT_EQ(std::string(name, name + 17), "ProgramChange 128");
    EXPECT_EQ(UnitOf(kProgramChange0 + 2), 3);
    EXPECT_EQ(UnitOf(kMasterVolume), 17);
    EXPECT_EQ(UnitOf(kOscShape), 18);
    EXPECT_EQ(UnitOf(kFilterCutoff), 20);
    EXPECT_EQ(UnitOf(kFilterEnvAttack), 21);

    Vst::UnitID unit = -5;
    EXPECT_EQ(mController->getUnitByBus(Vst::kEvent, Vst::kInput, 0, 15, unit), kResultTrue);
    EXPECT_EQ(unit, 16);
    EXPECT_EQ(mController->getUnitByBus(Vst::kEvent, Vst::kInput, 0, 16, unit), kResultFalse);
    EXPECT_EQ(mController->getUnitByBus(Vst::kAudio, Vst::kInput, 0, 0, unit), kResultFalse);
    EXPECT_EQ(mController->getUnitByBus(Vst::kEvent, Vst::kOutput, 0, 0, unit), kResultFalse);

    mController->ReleaseUnitsAndProgramLists();
    EXPECT_EQ(mController->getUnitCount(), 0);
    EXPECT_EQ(mController->getProgramListCount(), 0);
    EXPECT_EQ(updates->countDependencies(), registered);

    // A controller destroyed without terminate (after a failed initialize) leaves none behind either: a registration
    // keyed by a freed list's address would send a later object's changes to the destroyed controller.
    {
        TestController failed(kTestInstrument);
        failed.DeclareUnitsAndProgramLists();
        EXPECT_EQ(updates->countDependencies(), registered + 16);
    }
    EXPECT_EQ(updates->countDependencies(), registered);
}

TEST_F(ControllerChangePath, InstrumentWithoutProgramChangeDeclaresNoProgramList)
{
    TestController bare(kBareInstrument);
    bare.DeclareUnitsAndProgramLists();
    EXPECT_EQ(bare.getUnitCount(), 3); // root, "Amp" and the group beyond ASCII
    EXPECT_EQ(bare.getProgramListCount(), 0);
    // No program units: no MIDI channel leads to a unit.
    Vst::UnitID unit = -5;
    EXPECT_EQ(bare.getUnitByBus(Vst::kEvent, Vst::kInput, 0, 0, unit), kResultFalse);
    EXPECT_EQ(unit, -5);
}

TEST_F(ControllerChangePath, UnitNamesReachTheHostAsUtf16)
{
    TestController bare(kBareInstrument);
    bare.DeclareUnitsAndProgramLists();
    Vst::UnitInfo info{};
    ASSERT_EQ(bare.getUnitInfo(2, info), kResultTrue);
    // UTF-8 "Hüllkurve ✓ 音" as UTF-16 code units, not its bytes widened one by one.
    const std::u16string expected = u"Hüllkurve ✓ 音";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.name)), expected);
}

TEST_F(ControllerChangePath, UnitsOfABusAreAnsweredOnlyForDeclaredBusesAndUnits)
{
    mController->DeclareUnitsAndProgramLists();
    Vst::UnitID unit = -5;
    EXPECT_EQ(mController->getUnitByBus(Vst::kEvent, Vst::kInput, 0, 0, unit), kResultTrue);
    EXPECT_EQ(unit, 1);
    // A second event bus, a negative channel or bus, and a controller without its MIDI bus are not declared.
    unit = -5;
    EXPECT_EQ(mController->getUnitByBus(Vst::kEvent, Vst::kInput, 1, 0, unit), kResultFalse);
    EXPECT_EQ(mController->getUnitByBus(Vst::kEvent, Vst::kInput, -1, 0, unit), kResultFalse);
    EXPECT_EQ(mController->getUnitByBus(Vst::kEvent, Vst::kInput, 0, -1, unit), kResultFalse);
    EXPECT_EQ(unit, -5);
    mController->ReleaseUnitsAndProgramLists();
    EXPECT_EQ(mController->getUnitByBus(Vst::kEvent, Vst::kInput, 0, 0, unit), kResultFalse);
}

TEST_F(ControllerChangePath, MidiControllerTableAndReservedListeners)
{
    mController->InitMidiControllerParamTable(kTestInstrument);
    const MidiControllerParamTable& table = mController->GetMidiControllerParamTable();
    EXPECT_TRUE(table[0].mAll.mFound);
    EXPECT_EQ(static_cast<uint32_t>(table[0].mAll.mId), kPitchBend);
    EXPECT_TRUE(table[0].mChannels[2].mFound);
    EXPECT_EQ(static_cast<uint32_t>(table[0].mChannels[2].mId), kPitchBendCh3);
    EXPECT_FALSE(table[0].mChannels[0].mFound);
    EXPECT_FALSE(table[6].mAll.mFound);
    mController->InitMidiControllerParamTable(0);
    EXPECT_FALSE(table[0].mAll.mFound);
    EXPECT_FALSE(table[0].mChannels[2].mFound);

    mController->RegisterReservedParamListeners();
    const auto& listened = mController->GetListenedReservedParams();
    EXPECT_EQ(listened.size(), 17u); // "MIDI Channel" and the 16 program change parameters
    EXPECT_EQ(listened.count(kMidiChannel), 1u);
    EXPECT_EQ(mController->GetListenerRegistry()->GetListenerCount(kProgramChange0 + 15, false), 1u);
}

TEST_F(ControllerChangePath, ChangeKindsDecideUndoNoticeListenersAndHost)
{
    struct SRow
    {
        int32_t mKind;
        bool mUndo;
        bool mNotice;
        bool mListeners;
        bool mStored;
        bool mHost;
        bool mResult;
    };
    const SRow rows[] = {
        {0, false, true, true, true, false, true},   {1, false, false, false, true, false, true},
        {2, false, true, true, true, true, true},    {3, true, false, true, true, false, true},
        {4, false, false, false, true, false, true}, {5, true, true, true, true, false, true},
        {6, false, true, true, false, false, false}, {7, false, true, true, true, false, true},
        {8, false, false, true, true, false, true},  {9, true, true, true, true, true, true},
        {10, true, true, true, true, true, true},    {11, false, true, true, true, true, true},
        {12, true, true, true, true, true, true},    {14, true, true, true, true, true, true},
    };
    mController->GetUndoSystem().SetEnabled(true);
    mController->SetInitialised(true);
    Listener listener;
    mController->GetListenerRegistry()->AddListener(kOscShape, &listener);
    float next = 0.1f;
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mKind);
        mController->mUndoRecords.clear();
        mController->mModifiedNotices.clear();
        listener.mCalls.clear();
        mHandler.mLog.clear();
        const float before = Value(kOscShape);
        next += 0.05f;
        ParamValue value(next);
        EXPECT_EQ(mController->ApplyParamChangeById(row.mKind, kOscShape, value), row.mResult);
        EXPECT_EQ(mController->mUndoRecords.size(), row.mUndo ? 1u : 0u);
        EXPECT_EQ(mController->mModifiedNotices.size(), row.mNotice ? 1u : 0u);
        EXPECT_EQ(listener.mCalls.size(), row.mListeners ? 1u : 0u);
        EXPECT_FLOAT_EQ(Value(kOscShape), row.mStored ? next : before);
        const bool performed = std::find_if(mHandler.mLog.begin(), mHandler.mLog.end(),
                                            [](const std::string& line)
                                            { return line.rfind("perform 1 ", 0) == 0; }) != mHandler.mLog.end();
        EXPECT_EQ(performed, row.mHost);
        if (row.mKind == 10)
        {
            EXPECT_EQ(mHandler.mLog.front(), "begin 1");
            EXPECT_EQ(mHandler.mLog.back(), "end 1");
        }
    }
    EXPECT_EQ(mController->GetParamIdAutomation(), -1);

    // An unchanged value: kind 0 still marks the preset modified, kind 2 does not.
    mController->mModifiedNotices.clear();
    ParamValue same(Value(kOscShape));
    mController->ApplyParamChangeById(0, kOscShape, same);
    ParamValue sameAgain(Value(kOscShape));
    mController->ApplyParamChangeById(2, kOscShape, sameAgain);
    EXPECT_EQ(mController->mModifiedNotices.size(), 1u);

    // Before initialisation nothing goes to the host.
    mController->SetInitialised(false);
    mHandler.mLog.clear();
    ParamValue early(0.9f);
    EXPECT_TRUE(mController->ApplyParamChangeById(2, kOscShape, early));
    EXPECT_TRUE(mHandler.mLog.empty());
}

TEST_F(ControllerChangePath, ValuesAreCheckedAgainstTheDescriptor)
{
    const testsupport::LogCapture log("parameters debug\n");
    ParamValue floatForData(0.5f);
    EXPECT_FALSE(mController->ApplyParamChangeById(2, kBlob, floatForData));
    EXPECT_EQ(log.CountContaining("Invalid parameter typeBlob"), 1u);
    const uint8_t big[20] = {};
    ParamValue tooBig(big, sizeof(big));
    EXPECT_FALSE(mController->ApplyParamChangeById(2, kBlob, tooBig));
    EXPECT_EQ(
        log.CountContaining("parameter value size set (20) is bigger than the param data descriptor size (16)Blob"),
        1u);
    EXPECT_EQ(mController->GetBaseParameter(kBlob).GetValue().GetBytes()[0], 1);
    const uint8_t fits[8] = {9};
    ParamValue small(fits, sizeof(fits));
    EXPECT_TRUE(mController->ApplyParamChangeById(2, kBlob, small));
    EXPECT_EQ(mController->GetBaseParameter(kBlob).GetValue().GetBytes()[0], 9);
    ParamValue outOfRange(0.5f);
    EXPECT_FALSE(mController->ApplyParamChangeById(2, 5 * kSlotIdStride, outOfRange));
}

TEST_F(ControllerChangePath, LogicAutomationSendsOtherEditsStraightToTheEngine)
{
    const testsupport::LogCapture log("parameters debug\n");
    mController->SetInitialised(true);
    mController->SetHost(7);
    // An editor change arriving while the host automates another parameter.
    class Nested : public IParamListener
    {
    public:
        explicit Nested(TestController& c) : mController(c) {}
        void OnParamChanged(uint32_t, const ParamValue&, int32_t) override
        {
            ParamValue v(0.7f);
            mController.ApplyParamChangeById(2, kFilterCutoff, v);
        }
        TestController& mController;
    } nested(*mController);
    mController->GetListenerRegistry()->AddListener(kOscShape, &nested);
    ParamValue automated(0.3f);
    mController->ApplyParamChangeById(0, kOscShape, automated);
    EXPECT_EQ(log.CountContaining("dont performEdit 2 (Filter Cutoff) during parameter 1 automation."), 1u);
    EXPECT_TRUE(mHandler.mLog.empty());
    EXPECT_EQ(mController->GetParamIdAutomation(), -1);
    ParamValue later(0.8f);
    mController->ApplyParamChangeById(2, kFilterCutoff, later);
    ASSERT_EQ(mHandler.mLog.size(), 1u);
    EXPECT_EQ(mHandler.mLog[0], "perform 2 0.80");
}

TEST_F(ControllerChangePath, EditGesturesReplaceAndCloseWithErrors)
{
    const testsupport::LogCapture log("parameters debug\n");
    mController->BeginEdit(2, kOscShape);
    mController->BeginEdit(2, kFilterCutoff);
    EXPECT_EQ(log.CountContaining("[BeginEdit] Currently editing param 1 while receiving another param 2"), 1u);
    EXPECT_EQ(mController->GetEditedParamId(), 2);
    mController->EndEdit(2, kOscShape);
    EXPECT_EQ(log.CountContaining("[EndEdit] Trying to end parameter 1 while the edited parameter is 2"), 1u);
    EXPECT_EQ(mController->GetEditedParamId(), -1);
    EXPECT_EQ(mHandler.mLog, (std::vector<std::string>{"begin 1", "begin 2", "end 1"}));
    mController->BeginEdit(12, kOscShape);
    EXPECT_EQ(mController->GetOpenEditIds().count(kOscShape), 1u);
    mController->EndEdit(12, kOscShape);
    EXPECT_TRUE(mController->GetOpenEditIds().empty());
}

TEST_F(ControllerChangePath, ChangesFromAnotherThreadRunOnTheMessageThread)
{
    Listener listener;
    mController->GetListenerRegistry()->AddListener(kOscShape, &listener);
    bool posted = false;
    bool postedAny = false;
    std::thread worker(
        [&]
        {
            ParamValue value(0.625f);
            posted = mController->ApplyParamChangeById(7, kOscShape, value);
            ParamValue second(0.75f);
            postedAny = mController->SetParamValueFromAnyThread(7, kOscShape, second);
        });
    worker.join();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(postedAny);
    EXPECT_FLOAT_EQ(Value(kOscShape), 0.0f);
    for (int i = 0; i < 200 && listener.mCalls.size() < 2; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    ASSERT_EQ(listener.mCalls.size(), 2u);
    EXPECT_FLOAT_EQ(listener.mCalls[0].mValue, 0.625f);
    EXPECT_EQ(listener.mCalls[0].mSource, 7);
    EXPECT_TRUE(listener.mOnMessageThread);
    EXPECT_FLOAT_EQ(Value(kOscShape), 0.75f);

    // On the message thread: an equal value changes nothing, a data value for a float parameter is refused.
    listener.mCalls.clear();
    ParamValue equal(0.75f);
    EXPECT_TRUE(mController->SetParamValueFromAnyThread(2, kOscShape, equal));
    const uint8_t bytes[4] = {};
    ParamValue data(bytes, sizeof(bytes));
    EXPECT_FALSE(mController->SetParamValueFromAnyThread(2, kOscShape, data));
    EXPECT_TRUE(listener.mCalls.empty());
}

TEST_F(ControllerChangePath, EngineSwapTimerStopsWhenNoSwapIsPending)
{
    EXPECT_FALSE(mController->RunControllerTimer(BaseControllerMessageListener::eTimerEngineSwap));
    mController->GetSlot(0, 0).second->mBusy = true;
    EXPECT_TRUE(mController->RunControllerTimer(BaseControllerMessageListener::eTimerEngineSwap));
    mController->GetSlot(0, 0).second->mBusy = false;
    // A preset-loaded task marks every part, and the part that plays an instrument consumes its notice at once
    // (posted on the message thread, the task runs inline).
    mController->PostControllerMessage(BaseControllerMessageListener::ePresetLoaded, 4, 0.0f);
    EXPECT_FALSE(mController->IsPresetNoticePending(0));
}

TEST_F(ControllerChangePath, HostParameterEventsAndProgramChanges)
{
    const testsupport::LogCapture log("parameters debug\n");
    EXPECT_EQ(mController->setParamNormalized(kOscShape, -1.0), kResultOk);
    EXPECT_EQ(mController->setParamNormalized(kOscShape, 1.5), kResultFalse);
    EXPECT_EQ(mController->setParamNormalized(kOscShape, 0.4), kResultOk);
    EXPECT_FLOAT_EQ(Value(kOscShape), 0.4f);
    EXPECT_EQ(mController->setParamNormalized(kOscShape, 0.4f), kResultOk);
    EXPECT_EQ(log.CountContaining("] IGNORED (equal value) "), 1u);
    mController->BeginEdit(2, kFilterCutoff);
    EXPECT_EQ(mController->setParamNormalized(kFilterCutoff, 0.9), kResultOk);
    EXPECT_EQ(log.CountContaining("] IGNORED (param under edition) "), 1u);
    EXPECT_FLOAT_EQ(Value(kFilterCutoff), 0.0f);

    // Program change on channel 2: 0.5 selects round(63.5) = 64; another channel setting refuses it.
    EXPECT_TRUE(mController->HandleProgramChange(kProgramChange0 + 2, 0, 0.5f));
    EXPECT_FALSE(mController->HandleProgramChange(kProgramChange0 + 2, 2, 0.5f));
    EXPECT_TRUE(mController->HandleProgramChange(kProgramChange0 + 2, 3, 0.5f));
    EXPECT_FALSE(mController->HandleProgramChange(kOscShape, 0, 0.5f));
}

TEST_F(ControllerChangePath, MidiMappingAnswersHelperIds)
{
    Vst::ParamID id = 0;
    ASSERT_EQ(mController->ResolveMidiControllerAssignment(0, 1, 7, id), kResultTrue);
    EXPECT_EQ(id, kFirstHelper + 137);
    ASSERT_EQ(mController->ResolveMidiControllerAssignment(0, 15, Vst::kPitchBend, id), kResultTrue);
    EXPECT_EQ(id, kFirstHelper + 15 * 130 + 129);
    EXPECT_EQ(mController->ResolveMidiControllerAssignment(0, 16, 7, id), kResultFalse);
    EXPECT_EQ(mController->ResolveMidiControllerAssignment(0, 0, 130, id), kResultFalse);
    mController->SetMidiChannelSetting(3);
    EXPECT_EQ(mController->ResolveMidiControllerAssignment(0, 0, 7, id), kResultFalse);
    EXPECT_EQ(mController->ResolveMidiControllerAssignment(0, 2, 7, id), kResultTrue);
}
