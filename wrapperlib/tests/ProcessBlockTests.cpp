// The block path of the process data manager: host audio buses into a slot's block record, host parameter changes and
// MIDI input into the right engine block, and the tear-down towards the displays, the host and the message thread.

#include "FakeHostEngine.h"
#include "basictools/tests/TestSupport.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using namespace Quorvel::WrapperLib;
namespace Vst = Steinberg::Vst;

constexpr uint32_t kInstrument = ProcessDataManager::kCtrlParamsInstrumentId;
constexpr uint32_t kKeyboardBase = 10; // host index of "KeyboardNote1"
constexpr int32_t kFirstHelper = 200;

// --- Host-side fakes ------------------------------------------------------------------------------------------------

class FakeQueue : public Vst::IParamValueQueue
{
public:
    FakeQueue(Vst::ParamID id, std::vector<std::pair<int32_t, double>> points) : mId(id), mPoints(std::move(points)) {}
    Vst::ParamID PLUGIN_API getParameterId() override { return mId; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(mPoints.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           Vst::ParamValue& value) override
    {
        offset = mPoints[static_cast<size_t>(index)].first;
        value = mPoints[static_cast<size_t>(index)].second;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, Vst::ParamValue, Steinberg::int32&) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override
    {
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::ParamID mId;
    std::vector<std::pair<int32_t, double>> mPoints;
};

class FakeChanges : public Vst::IParameterChanges
{
public:
    void Add(Vst::ParamID id, std::vector<std::pair<int32_t, double>> points)
    {
        mQueues.push_back(std::make_unique<FakeQueue>(id, std::move(points)));
    }
    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(mQueues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override
    {
        return mQueues[static_cast<size_t>(index)].get();
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, Steinberg::int32&) override
    {
        return nullptr;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override
    {
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<std::unique_ptr<FakeQueue>> mQueues;
};

class FakeEvents : public Vst::IEventList
{
public:
    void AddNote(bool on, int16_t channel, int16_t pitch, float velocity, int32_t offset)
    {
        Vst::Event event{};
        event.sampleOffset = offset;
        event.type = on ? Vst::Event::kNoteOnEvent : Vst::Event::kNoteOffEvent;
        if (on)
            event.noteOn = Vst::NoteOnEvent{channel, pitch, 0.0f, velocity, 0, -1};
        else
            event.noteOff = Vst::NoteOffEvent{channel, pitch, velocity, -1, 0.0f};
        mEvents.push_back(event);
    }
    Steinberg::int32 PLUGIN_API getEventCount() override { return static_cast<Steinberg::int32>(mEvents.size()); }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Vst::Event& e) override
    {
        e = mEvents[static_cast<size_t>(index)];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        mEvents.push_back(e);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override
    {
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::vector<Vst::Event> mEvents;
};

// --- Controller-side fakes ------------------------------------------------------------------------------------------

class FakeMidiConfig : public IMidiConfigManager
{
public:
    SMidiAssignment FindAssignedParameter(uint32_t controller, uint32_t channel) override
    {
        mAsked.emplace_back(controller, channel);
        return mAssignment;
    }
    bool ApplyTakeoverMode(uint32_t, uint32_t, uint32_t, float&, float) override { return true; }

    SMidiAssignment mAssignment;
    std::vector<std::pair<uint32_t, uint32_t>> mAsked;
};

class FakeOutputMidi : public IOutputMidiManager
{
public:
    bool IsEnabled() const override { return true; }
    uint32_t GetMode() const override { return 1; }
    void SendAllNotesOffOnAudioMidiOutputQueue() override {}
    bool AddParameterPacketOnAudioMidiOutputQueue(const SMidiOutputParam& entry) override
    {
        mParams.push_back(entry);
        return true;
    }
    bool AddMidiNoteOnAudioMidiOutputQueue(uint8_t note, uint8_t velocity, bool on, uint32_t, uint8_t) override
    {
        mNotes.push_back({note, velocity, on});
        return true;
    }
    bool HasPendingData() const override { return !mParams.empty(); }
    void WakeSender() override { ++mWakes; }

    struct SNote
    {
        uint8_t mNote;
        uint8_t mVelocity;
        bool mOn;
    };
    std::vector<SMidiOutputParam> mParams;
    std::vector<SNote> mNotes;
    int mWakes = 0;
};

class FakeClient : public IProcessDataClient
{
public:
    void OnEngineMessage(int32_t, uint32_t id, const ParamValue& value) override { mMessages.emplace_back(id, value); }
    bool IsProcessing() const override { return true; }
    uint32_t GetSlotInstrumentId(uint32_t slot) const override { return slot < 2 ? kInstrument : 0; }
    const ParameterDescriptor& DescribeParamForQueue(uint32_t id, const void*) override
    {
        static const ParameterDescriptor none;
        const ParameterDescriptors* set =
            InstrumentParamDescArray::GetInstance()->FindInstrument(GetSlotInstrumentId(GetSlotOfParamId(id)));
        const uint32_t index = GetIndexOfParamId(id);
        const bool internal = (id & kInternalParamBit) != 0;
        if (set == nullptr || index >= (internal ? set->GetInternalCount() : set->GetVstCount()))
            return none;
        return set->GetDescriptor(static_cast<int32_t>((id & kInternalParamBit) | index));
    }
    IProcessorHandler* GetProcessorHandler(uint32_t slot) override { return slot < 2 ? mHandlers[slot] : nullptr; }
    std::optional<uint32_t> GetReservedInternalParamId(uint32_t index, uint32_t part) const override
    {
        return index == 5 ? std::optional<uint32_t>(part * kSlotIdStride + kInternalParamBit) : std::nullopt;
    }
    std::optional<uint32_t> GetReservedVstParamId(uint32_t index, uint32_t part) const override
    {
        return index == 0 ? std::optional<uint32_t>(part * kSlotIdStride + kKeyboardBase) : std::nullopt;
    }
    float GetParamFloatValue(uint32_t id) const override { return id == 0 ? 0.3f : 0.0f; }
    std::optional<float> GetParamBlockFloat(uint32_t id) const override
    {
        const auto found = mBlock.find(id);
        return found != mBlock.end() ? std::optional<float>(found->second) : std::nullopt;
    }
    bool IsMidiAssignActive() const override { return mAssignActive; }
    int32_t GetProcessorInstanceId(uint32_t) const override { return 0; }
    IOutputMidiManager* GetOutputMidiManager() override { return &mOutputMidi; }
    IMidiConfigManager* GetMidiConfigManager() override { return &mMidiConfig; }

    IProcessorHandler* mHandlers[2] = {};
    std::map<uint32_t, float> mBlock;
    bool mAssignActive = false;
    FakeMidiConfig mMidiConfig;
    FakeOutputMidi mOutputMidi;
    std::vector<std::pair<uint32_t, ParamValue>> mMessages;
};

class ProcessBlockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        auto host = [&](const std::string& name, int32_t target)
        {
            ParameterDescriptor descriptor;
            descriptor.mName = name;
            descriptor.mEngineTarget = target;
            descriptor.mProcessorInstanceId = 0;
            return descriptor;
        };
        set.AddVstDescriptor(host("Cutoff", eEngineProcessor));               // 0
        set.AddVstDescriptor(host("VST3_CtrlAllNotesOff", eEngineProcessor)); // 1
        ParameterDescriptor inverted = host("Inverted", eEngineNone);         // 2: drives Cutoff as 1 - v
        inverted.mLinkedParamId = 0;
        set.AddVstDescriptor(inverted);
        for (int i = 3; i < static_cast<int>(kKeyboardBase); ++i)
            set.AddVstDescriptor(host("Spare" + std::to_string(i), eEngineNone));
        for (int note = 0; note < 128; ++note)
            set.AddVstDescriptor(host("KeyboardNote" + std::to_string(note + 1), eEngineNone));
        set.AddInternalDescriptor(host("MIDI Channel", eEngineNone));
        ParameterDescriptor wave = host("Wave", eEngineProcessor);
        wave.mDefaultValue = ParamValue("0123456789abcdef", 16);
        set.AddInternalDescriptor(wave);
        ParameterDescriptor meter = wave;
        meter.mName = "Meter";
        meter.mCanLoseMessageFromProcessor = true;
        set.AddInternalDescriptor(meter);
        set.SetFirstMIDIHelper(kFirstHelper);
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(0, std::nullopt, 0));
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(1, std::nullopt, 1));
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(static_cast<int32_t>(kInternalParamBit | 1), std::nullopt, 2));
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(static_cast<int32_t>(kInternalParamBit | 2), std::nullopt, 3));

        for (int slot = 0; slot < 2; ++slot)
        {
            mHandlers[slot] = std::make_unique<ProcessorHandler>("main", slot, &mFactory, nullptr);
            ASSERT_TRUE(mHandlers[slot]->InitProcessor(false));
            mHandlers[slot]->SetInstrumentId(kInstrument);
            mClient.mHandlers[slot] = mHandlers[slot].get();
            mEngines[slot] = mFactory.mLast;
        }
        mManager = std::make_unique<ProcessDataManager>(false);
        mManager->SetUp(&mClient);
        mManager->RebindSlot(0);
        mManager->RebindSlot(1);
        mData.numSamples = 64;
    }
    void TearDown() override
    {
        mManager.reset();
        for (auto& handler : mHandlers)
            handler.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }

    // Sets up a block of a slot with the given host changes and events; returns SetUpParams' answer.
    bool Block(ProcessDataWithBuffers& pd, uint32_t slot, FakeChanges* changes, FakeEvents* events = nullptr,
               uint32_t state = 0)
    {
        mData.inputParameterChanges = changes;
        mData.inputEvents = events;
        const bool result = mManager->SetUpQuorvelProcessData(mData, pd, slot, mHandlers[slot].get(), true);
        mManager->SetUpMidi(mData, pd, slot, mHandlers[slot].get(), &state);
        mState = state;
        return result;
    }

    static std::vector<std::tuple<uint32_t, int32_t, float>> Params(const EngineProcessData& pd)
    {
        std::vector<std::tuple<uint32_t, int32_t, float>> list;
        for (uint32_t i = 0; i < pd.mParamCount; ++i)
            list.emplace_back(pd.mParams[i].mId, pd.mParams[i].mSampleOffset, pd.mParams[i].mValue);
        return list;
    }

    hosttest::FakeEngineFactory mFactory{{"Cutoff", "AllNotesOff", "Wave", "Meter"}};
    std::unique_ptr<ProcessorHandler> mHandlers[2];
    hosttest::FakeEngine* mEngines[2] = {};
    FakeClient mClient;
    std::unique_ptr<ProcessDataManager> mManager;
    Vst::ProcessData mData;
    uint32_t mState = 0;
};

using ParamList = std::vector<std::tuple<uint32_t, int32_t, float>>;

// --- Audio ----------------------------------------------------------------------------------------------------------

TEST_F(ProcessBlockTest, AudioBusesBindByChannelCount)
{
    const testsupport::LogCapture capture("process info\n");
    std::vector<float> channels[6];
    float* pointers[6];
    for (int c = 0; c < 6; ++c)
    {
        channels[c].assign(64, 0.0f);
        pointers[c] = channels[c].data();
    }
    float mixerChannel[64] = {};
    float* mixerTable[2] = {mixerChannel, mixerChannel};
    struct SCase
    {
        int32_t mOutputChannels; // -1: no output bus
        uint32_t mBound;         // outputs taken from the host
        bool mLogged;
    };
    for (const SCase& c : {SCase{2, 2, false}, SCase{1, 1, false}, SCase{6, 0, true}, SCase{-1, 0, true}})
    {
        ProcessDataWithBuffers pd;
        pd.mOutputs = mixerTable;
        mixerTable[0] = mixerTable[1] = mixerChannel;
        Vst::AudioBusBuffers out;
        out.numChannels = std::max(c.mOutputChannels, 0);
        out.channelBuffers32 = pointers;
        mData.numOutputs = c.mOutputChannels < 0 ? 0 : 1;
        mData.outputs = c.mOutputChannels < 0 ? nullptr : &out;
        mManager->SetUpAudio(mData, pd, mHandlers[0].get());
        EXPECT_EQ(pd.mNumFrames, 64u);
        EXPECT_EQ(pd.mOutputs[0] == pointers[0], c.mBound >= 1) << c.mOutputChannels;
        EXPECT_EQ(pd.mOutputs[1] == pointers[1], c.mBound >= 2) << c.mOutputChannels;
        // The handler's feedback buffers are handed on in every case.
        EXPECT_EQ(pd.mFeedbackCount, 1u);
        EXPECT_EQ(pd.mFeedback, mHandlers[0]->GetFeedbackTable());
    }
    EXPECT_EQ(capture.CountContaining("nb of channels not supported: 6"), 1u);
    EXPECT_EQ(capture.CountContaining("no output bus ..."), 1u);

    // An engine with a side chain and no main input takes the host's first input bus as its side chain.
    ProcessDataWithBuffers pd;
    float* sideTable[2] = {};
    pd.mSideChain = sideTable;
    pd.mSideChainCount = 2;
    pd.mNumInputs = 0;
    Vst::AudioBusBuffers in;
    in.numChannels = 2;
    in.channelBuffers32 = pointers + 2;
    Vst::AudioBusBuffers out;
    out.numChannels = 2;
    out.channelBuffers32 = pointers;
    mData.numInputs = 1;
    mData.inputs = &in;
    mData.numOutputs = 1;
    mData.outputs = &out;
    mManager->SetUpAudio(mData, pd, mHandlers[0].get());
    EXPECT_EQ(pd.mNumInputs, 0u);
    EXPECT_EQ(pd.mInputs, nullptr);
    EXPECT_EQ(pd.mSideChainCount, 2u);
    EXPECT_EQ(pd.mSideChain[0], pointers[2]);
    EXPECT_EQ(pd.mSideChain[1], pointers[3]);
}

TEST_F(ProcessBlockTest, BlockSetUpBeforeBindingIsReportedAndClearsOnlyFourPorts)
{
    const testsupport::LogCapture capture("message error\nmidi error\n");
    ProcessDataManager unbound(false);
    ProcessDataWithBuffers pd;
    pd.mMidiOutPortCount = 6;
    MidiPortList ports[6];
    MidiPortList* portTable[6];
    for (int p = 0; p < 6; ++p)
    {
        ports[p].mCount = 9;
        portTable[p] = &ports[p];
    }
    pd.mMidiOutPorts = portTable;
    for (int block = 0; block < 2; ++block)
        unbound.SetUpQuorvelProcessData(mData, pd, 0, mHandlers[0].get(), true);
    EXPECT_EQ(pd.mNumFrames, 64u); // the audio part is still filled
    EXPECT_EQ(ports[3].mCount, 0u);
    EXPECT_EQ(ports[4].mCount, 9u);
    EXPECT_EQ(capture.CountContaining("you need to call setup first"), 0u); // written by the message thread
    unbound.FlushAudioReports();
    EXPECT_EQ(capture.CountContaining("you need to call setup first"), 2u);
    EXPECT_EQ(capture.CountContaining("The engine requires 6 slot midi outputs"), 2u);
}

TEST_F(ProcessBlockTest, RebindSlotTakesCurrentValuesAndReservedIds)
{
    const SlotValues& values = mManager->GetSlotValues();
    ASSERT_EQ(values[0].mHost.size(), kKeyboardBase + 128);
    EXPECT_EQ(values[0].mHost[0], 0.3f);
    EXPECT_EQ(values[0].mInternal.size(), 3u);
    EXPECT_TRUE(values[2].mHost.empty()); // slot 2 has no instrument
    EXPECT_EQ(mManager->GetSlotKeyboardNoteParamId(1), kSlotIdStride + kKeyboardBase);
    EXPECT_EQ(mManager->GetMidiChannelParamId(), kInternalParamBit);
}

// --- Parameter input ------------------------------------------------------------------------------------------------

TEST_F(ProcessBlockTest, HostChangesLandInTheirSlotsBlockWithTheirValues)
{
    FakeChanges changes;
    changes.Add(0, {{0, 0.25}, {32, 0.75}}); // Cutoff of slot 0
    changes.Add(1, {{5, 0.0}});              // all notes off: a MIDI message, not a value
    changes.Add(2, {{8, 0.125}});            // drives Cutoff with 1 - v
    changes.Add(kSlotIdStride, {{16, 0.5}}); // Cutoff of slot 1: waits for slot 1's block
    ProcessDataWithBuffers pd;
    ASSERT_TRUE(Block(pd, 0, &changes));
    EXPECT_EQ(Params(pd), (ParamList{{0, 0, 0.25f}, {0, 32, 0.75f}, {0, 8, 0.875f}}));
    ASSERT_EQ(pd.mMidiInCount, 1u);
    EXPECT_EQ(pd.mMidiIn[0].mMessage[0], 0xB0);
    EXPECT_EQ(pd.mMidiIn[0].mMessage[1], 123);
    EXPECT_EQ(pd.mMidiIn[0].mSampleOffset, 5);
    EXPECT_FLOAT_EQ(mManager->GetSlotValues()[0].mHost[0], 0.75f);

    ProcessDataWithBuffers slot1;
    ASSERT_TRUE(Block(slot1, 1, nullptr));
    EXPECT_EQ(Params(slot1), (ParamList{{0, 16, 0.5f}}));

    // The engine sees each value in its engine block.
    mHandlers[0]->Process(pd);
    ASSERT_FALSE(mEngines[0]->mSetCalls.empty());
    EXPECT_EQ(mEngines[0]->mSetCalls.front(), std::make_pair(0u, 0.25f));

    const testsupport::LogCapture capture("process error\n");
    FakeChanges unknown;
    unknown.Add(150, {{0, 0.5}});
    ProcessDataWithBuffers pd2;
    EXPECT_FALSE(Block(pd2, 0, &unknown));
    mManager->FlushAudioReports();
    EXPECT_EQ(capture.CountContaining("error paramid unknown"), 1u);
}

TEST_F(ProcessBlockTest, MidiControllerHelpersFollowTheirAssignment)
{
    mClient.mMidiConfig.mAssignment = SMidiAssignment{0, true, 0.2f, 0.6f, 0, false};
    FakeChanges changes;
    changes.Add(kFirstHelper + 137, {{4, 0.5}}); // channel 2 (index 1), controller 7
    ProcessDataWithBuffers pd;
    ASSERT_TRUE(Block(pd, 0, &changes));
    ASSERT_EQ(mClient.mMidiConfig.mAsked.size(), 1u);
    EXPECT_EQ(mClient.mMidiConfig.mAsked[0], std::make_pair(7u, 1u));
    ASSERT_EQ(pd.mParamCount, 1u);
    EXPECT_FLOAT_EQ(pd.mParams[0].mValue, 0.4f);
    EXPECT_EQ(pd.mParams[0].mSampleOffset, 4);

    // A relative controller at its centre leaves the target where it is.
    mClient.mMidiConfig.mAssignment.mRelative = true;
    FakeChanges centre;
    centre.Add(kFirstHelper + 137, {{0, 64.0 / 127.0}});
    ProcessDataWithBuffers pd2;
    ASSERT_TRUE(Block(pd2, 0, &centre));
    ASSERT_EQ(pd2.mParamCount, 1u);
    EXPECT_NEAR(pd2.mParams[0].mValue, 0.4f, 1e-5f);

    // While "MIDI Assign" is on, controllers are learnt, not applied.
    mClient.mAssignActive = true;
    ProcessDataWithBuffers pd3;
    ASSERT_TRUE(Block(pd3, 0, &changes));
    EXPECT_EQ(pd3.mParamCount, 0u);
}

TEST_F(ProcessBlockTest, ChannelModeControllersReachTheEngineAsMidiWhateverTheirAssignment)
{
    // Assigned or not, and even while "MIDI Assign" learns, these controllers act on the notes.
    mClient.mMidiConfig.mAssignment = SMidiAssignment{0, true, 0.2f, 0.6f, 0, false};
    mClient.mAssignActive = true;
    struct SCase
    {
        uint32_t mHelper; // channel * 130 + controller
        uint8_t mStatus;
        uint8_t mControl;
    };
    for (const SCase& row : {SCase{120, 0xB0, 120}, SCase{130 + 121, 0xB1, 121}, SCase{15 * 130 + 123, 0xBF, 123}})
    {
        SCOPED_TRACE(row.mHelper);
        FakeChanges changes;
        changes.Add(kFirstHelper + row.mHelper, {{3, 0.0}, {9, 1.0}});
        ProcessDataWithBuffers pd;
        ASSERT_TRUE(Block(pd, 0, &changes));
        EXPECT_EQ(pd.mParamCount, 0u);
        ASSERT_EQ(pd.mMidiInCount, 2u);
        for (uint32_t i = 0; i < 2; ++i)
        {
            EXPECT_EQ(pd.mMidiIn[i].mMessage[0], row.mStatus);
            EXPECT_EQ(pd.mMidiIn[i].mMessage[1], row.mControl);
            EXPECT_EQ(pd.mMidiIn[i].mMessage[2], 0);
        }
        EXPECT_EQ(pd.mMidiIn[1].mSampleOffset, 9);
    }
    EXPECT_TRUE(mClient.mMidiConfig.mAsked.empty());
}

// --- MIDI input -----------------------------------------------------------------------------------------------------

TEST_F(ProcessBlockTest, MidiChannelFilterAndNotePlacement)
{
    struct SCase
    {
        float mChannelParam;
        bool mChannel1Passes;
        bool mChannel2Passes;
    };
    for (const SCase& c : {SCase{0.0f, true, true}, SCase{0.0625f, true, false}, SCase{0.125f, false, true}})
    {
        mClient.mBlock[kInternalParamBit] = c.mChannelParam;
        FakeEvents events;
        events.AddNote(true, 0, 60, 0.5f, 7);
        events.AddNote(true, 1, 61, 1.0f, 9);
        ProcessDataWithBuffers pd;
        Block(pd, 0, nullptr, &events);
        ASSERT_EQ(pd.mMidiInCount, (c.mChannel1Passes ? 1u : 0u) + (c.mChannel2Passes ? 1u : 0u));
        if (c.mChannel1Passes)
        {
            EXPECT_EQ(pd.mMidiIn[0].mMessage[0], 0x90);
            EXPECT_EQ(pd.mMidiIn[0].mMessage[1], 60);
            EXPECT_EQ(pd.mMidiIn[0].mMessage[2], 63);
            EXPECT_EQ(pd.mMidiIn[0].mSampleOffset, 7);
        }
        mManager->ReleaseSlotQueues(0, true);
    }
}

TEST_F(ProcessBlockTest, NotesHeldBackDuringASlotSwitchComeBackAfterIt)
{
    FakeEvents events;
    events.AddNote(true, 0, 60, 1.0f, 5);
    events.AddNote(false, 0, 58, 0.0f, 6);
    events.AddNote(true, 0, 62, 1.0f, 7);
    ProcessDataWithBuffers pd;
    Block(pd, 0, nullptr, &events, ProcessDataManager::kSwitchArmed);
    EXPECT_EQ(mState, ProcessDataManager::kSwitchHolding);
    EXPECT_EQ(pd.mMidiInCount, 0u);
    EXPECT_EQ(mManager->GetQueues().mPendingMidiQueue[0].Size(), 3u);
    EXPECT_TRUE(mManager->IsNoteHeld(0, 60)); // the switching note is held already

    // A block still switching adds nothing; the first block after the switch starts with the held events.
    ProcessDataWithBuffers holding;
    Block(holding, 0, nullptr, nullptr, ProcessDataManager::kSwitchHolding);
    EXPECT_EQ(holding.mMidiInCount, 0u);
    ProcessDataWithBuffers after;
    FakeEvents later;
    later.AddNote(false, 0, 60, 0.0f, 20);
    Block(after, 0, nullptr, &later, 0);
    ASSERT_EQ(after.mMidiInCount, 4u);
    EXPECT_EQ(after.mMidiIn[0].mMessage[1], 60);
    EXPECT_EQ(after.mMidiIn[0].mSampleOffset, 0);
    EXPECT_EQ(after.mMidiIn[3].mSampleOffset, 20);
    EXPECT_FALSE(mManager->IsNoteHeld(0, 60));
    EXPECT_TRUE(mManager->IsNoteHeld(0, 62));
    EXPECT_EQ(mManager->GetHeldNoteCount(0), 1u);

    // Releasing only: note offs pass, note ons do not.
    FakeEvents mixed;
    mixed.AddNote(false, 0, 62, 0.0f, 1);
    mixed.AddNote(true, 0, 64, 1.0f, 2);
    ProcessDataWithBuffers release;
    Block(release, 0, nullptr, &mixed, ProcessDataManager::kSwitchReleaseOnly);
    ASSERT_EQ(release.mMidiInCount, 1u);
    EXPECT_EQ(release.mMidiIn[0].mMessage[0], 0x80);
}

TEST_F(ProcessBlockTest, MidiBeyondTheRingsIsDroppedAndCounted)
{
    const testsupport::LogCapture capture("process error\n");
    // Ten notes of the editor's keyboard: slot 0's keyboard plays on every slot's ring.
    for (uint32_t note = 0; note < 10; ++note)
    {
        const float on = 1.0f;
        ASSERT_TRUE(mManager->PushParamDataToProcessorFromUIThread(kKeyboardBase + note, &on, 4));
    }
    for (uint32_t slot = 0; slot < ProcessDataManager::kSlotCount; ++slot)
        EXPECT_EQ(mManager->GetQueues().mUiMidiQueue[slot].Size(), 10u);
    EXPECT_EQ(mManager->GetQueues().mUiMidiQueue[0].Peek()->mMessage[2], 127);

    FakeEvents events;
    for (int i = 0; i < 1030; ++i)
        events.AddNote(i % 2 == 0, 0, static_cast<int16_t>(i % 128), 0.5f, i % 64);
    ProcessDataWithBuffers pd;
    Block(pd, 0, nullptr, &events);
    EXPECT_EQ(pd.mMidiInCount, 1024u);
    EXPECT_EQ(mManager->TakeDroppedCount(0), 16u);
    mManager->FlushAudioReports();
    EXPECT_EQ(capture.CountContaining("too many midi messages in input, overflow"), 1u);

    // The hold-back ring keeps 1024 events while a switch lasts; the rest is dropped and counted.
    uint32_t state = ProcessDataManager::kSwitchHolding;
    const MidiPacket note = MakeMidiPacket(0x90, 60, 100);
    for (int i = 0; i < 1030; ++i)
        mManager->DispatchMidiEvent(1, mHandlers[1].get(), pd, note, &state, true, 0);
    EXPECT_EQ(mManager->GetQueues().mPendingMidiQueue[1].Size(), 1024u);
    EXPECT_EQ(mManager->TakeDroppedCount(1), 6u);
}

// --- Tear-down ------------------------------------------------------------------------------------------------------

TEST_F(ProcessBlockTest, TearDownFeedsTheDisplaysAndTheHostsMidi)
{
    ProcessDataWithBuffers pd;
    Block(pd, 0, nullptr);
    mManager->ResizeFeedbackStreams(0, 1);
    mManager->GetFeedbackStreams(0)[0]->SetRate(44100.0f);
    EXPECT_EQ(mManager->GetFeedbackStreams(0)[0]->GetCapacity(), 8821u);
    float* feedback = mHandlers[0]->GetFeedbackTable()[0];
    for (int i = 0; i < 64; ++i)
        feedback[i] = static_cast<float>(i);

    MidiPacket engineMidi[4] = {MakeMidiPacket(0x91, 60, 100), MakeMidiPacket(0xB0, 7, 90), MakeMidiPacket(0xC0, 3, 0),
                                MakeMidiPacket(0xE0, 1, 64, 12)};
    pd.mMidiOut = engineMidi;
    pd.mMidiOutCount = 4;
    FakeEvents hostOut;
    mData.outputEvents = &hostOut;
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, &mData, 0, mHandlers[0].get(), true));

    FeedbackStream& ring = *mManager->GetFeedbackStreams(0)[0];
    EXPECT_EQ(ring.Size(), 64u);
    float first = -1.0f;
    ASSERT_TRUE(ring.Pop(first));
    EXPECT_EQ(first, 0.0f);

    ASSERT_EQ(hostOut.mEvents.size(), 3u); // the program change stays inside
    EXPECT_EQ(hostOut.mEvents[0].type, Vst::Event::kNoteOnEvent);
    EXPECT_EQ(hostOut.mEvents[0].noteOn.channel, 1);
    EXPECT_FLOAT_EQ(hostOut.mEvents[0].noteOn.velocity, 100.0f / 127.0f);
    EXPECT_EQ(hostOut.mEvents[1].midiCCOut.controlNumber, 7);
    EXPECT_EQ(hostOut.mEvents[1].midiCCOut.value, 90);
    EXPECT_EQ(hostOut.mEvents[2].midiCCOut.controlNumber, 129);
    EXPECT_EQ(hostOut.mEvents[2].sampleOffset, 12);

    // Mode 1: only slot 0 sends, and what it sends is its MIDI input, on the chosen channel.
    mManager->SetMidiToHostMode(1);
    mManager->SetMidiToHostChannel(uint8_t{5});
    hostOut.mEvents.clear();
    pd.mMidiIn[0] = MakeMidiPacket(0x80, 40, 0, 3);
    pd.mMidiInCount = 1;
    pd.mMidiOut = engineMidi;
    pd.mMidiOutCount = 4;
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, &mData, 1, mHandlers[1].get(), true));
    EXPECT_TRUE(hostOut.mEvents.empty());
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, &mData, 0, mHandlers[0].get(), true));
    ASSERT_EQ(hostOut.mEvents.size(), 1u);
    EXPECT_EQ(hostOut.mEvents[0].type, Vst::Event::kNoteOffEvent);
    EXPECT_EQ(hostOut.mEvents[0].noteOff.channel, 5);
}

TEST_F(ProcessBlockTest, KeyboardNoteStatesReachBothKeyboardsAndTheMidiOutput)
{
    ProcessDataWithBuffers pd;
    pd.mMidiIn[0] = MakeMidiPacket(0x90, 60, 100, 9);
    pd.mMidiInCount = 1;
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 1, mHandlers[1].get(), true));
    auto& queue = mManager->GetQueues().mParamOutputQueue[1];
    ASSERT_EQ(queue.Size(), 2u);
    ParamChange change;
    ASSERT_TRUE(queue.Pop(change));
    EXPECT_EQ(change.mId, kSlotIdStride + kKeyboardBase + 60);
    EXPECT_EQ(change.mSampleOffset, 9);
    EXPECT_NEAR(change.mValue, 0.787f, 1e-3f);
    ASSERT_TRUE(queue.Pop(change));
    EXPECT_EQ(change.mId, kKeyboardBase + 60); // part 0's keyboard shows it too
    ASSERT_EQ(mClient.mOutputMidi.mNotes.size(), 1u);
    EXPECT_EQ(mClient.mOutputMidi.mNotes[0].mVelocity, 100);
    EXPECT_GE(mClient.mOutputMidi.mWakes, 1);
}

TEST_F(ProcessBlockTest, LargeEnginePacketsAreCopiedUnlessTheyMayBeLost)
{
    std::vector<char> large(9000, 'x');
    ProcessDataWithBuffers pd;
    DataChange packets[3] = {DataChange{2, 0, large.size(), large.data()}, DataChange{3, 0, large.size(), large.data()},
                             DataChange{77, 0, 4, large.data()}};
    pd.mOutData = packets;
    pd.mOutDataCount = 3;
    const testsupport::LogCapture capture("parameters error\n");
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 0, mHandlers[0].get(), true));
    EXPECT_EQ(mManager->GetQueues().mMessageOutputQueue[0].Size(), 1u);
    mManager->timerCallback();
    ASSERT_EQ(mClient.mMessages.size(), 1u);
    EXPECT_EQ(mClient.mMessages[0].first, kInternalParamBit | 1u);
    EXPECT_EQ(mClient.mMessages[0].second.GetSize(), 9000u);
    EXPECT_EQ(capture.CountContaining("Audio Engine parameter not found on processor (ProcessorParamId =77)"), 1u);
}

} // namespace
