// The processor adapter driven through the processor interface, around a small synthesizer that records what the
// adapter asks of it.

#include "processorsdk/tools/IProcessorHandler.h"
#include "tessaroprocessor/core/DsplibProcessor.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/OutputPacketManager.h"
#include "tessaroprocessor/core/UnitModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using Quorvel::dsp::ModuleBlock;
using Quorvel::dsp::ModuleContainer;
using Quorvel::dsp::ModuleParam;
using Quorvel::dsp::SMidiEvent;
using Quorvel::dsp::SMidiEventList;
using Quorvel::dsp::UnitModule;

constexpr uint32_t kFrames = 44;
constexpr uint32_t kFeedbackStreams = 3;
const std::string kLongName(300, 'x');

// Set by a test to make the next synthesizer's construction fail.
bool gThrowOnConstruction = false;

std::vector<ModuleParam> MakeParams(std::initializer_list<std::string> names)
{
    std::vector<ModuleParam> params;
    for (const std::string& name : names)
    {
        params.emplace_back(name);
    }
    return params;
}

// A leaf child with named parameters; counts its resets.
class FakeLeaf : public UnitModule
{
public:
    FakeLeaf(std::string name, std::vector<std::string> names) : UnitModule(std::move(name), 0, 2, {})
    {
        for (const std::string& param : names)
        {
            AddParameter(ModuleParam(param));
        }
    }
    void DoInit(float, uint32_t) override {}
    void DoReset(bool hard) override { ++(hard ? mHardResets : mSoftResets); }
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock&) override { return true; }

    int mHardResets = 0;
    int mSoftResets = 0;
};

// Ids: 0-2 "Osc" (Pitch, Level, Shape), 3-4 "Fx" (Mix, a 300-character name), then the own parameters 5-12.
class FakeSynth : public ModuleContainer<FakeLeaf, FakeLeaf>
{
public:
    using Base = ModuleContainer<FakeLeaf, FakeLeaf>;
    static constexpr uint32_t kLevelId = 1;
    static constexpr uint32_t kLongNameId = 4;
    static constexpr uint32_t kFirstOwnId = 5;
    static constexpr uint32_t kPanicId = kFirstOwnId + 5;
    static constexpr uint32_t kPresetLoadingId = kFirstOwnId + 6;
    static constexpr uint32_t kCurveId = kFirstOwnId + 7;
    static constexpr uint32_t kNumParameters = kFirstOwnId + 8;

    FakeSynth()
        : Base("", 0, 2,
               MakeParams({"VST3_PitchBend", "VST3_CtrlModWheel", "VST3_CtrlSustainOnOff", "VST3_CtrlAllNotesOff",
                           "VST3_AfterTouch", "Panic", "PresetLoading", "Curve"}),
               std::make_tuple(std::string("Osc"), std::vector<std::string>{"Pitch", "Level", "Shape"}),
               std::make_tuple(std::string("Fx"), std::vector<std::string>{"Mix", kLongName}))
    {
        if (gThrowOnConstruction)
        {
            throw std::runtime_error("synth construction failed");
        }
    }

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mInitRate = sampleRate;
        mInitBlockSize = maxBlockSize;
        ++mInits;
    }
    void DoReset(bool hard) override { ++(hard ? mHardResets : mSoftResets); }
    bool UpdateParameters(const ModuleBlock& block) override
    {
        ++mUpdates;
        mLastBlock = block;
        mChangedAtUpdate = GetOwnChangedFlag(0);
        if (mThrowInUpdate)
        {
            throw std::runtime_error("update failed");
        }
        return mAcceptUpdate;
    }
    // Writes the "Level" value into the outputs and 1 into the first feedback stream, echoes the MIDI input (plus one
    // event of another kind), and posts one change and one packet per block.
    bool Process(const ModuleBlock& block) override
    {
        ++mProcessed;
        const float level = GetParameterNormalized(kLevelId);
        for (uint32_t channel = 0; channel < block.mNumOutputs; ++channel)
        {
            for (uint32_t frame = 0; frame < block.mNumFrames; ++frame)
            {
                block.mOutputs[channel][frame] = level;
            }
        }
        if (block.mNumFeedback > 0)
        {
            block.mFeedback[0][0] = 1.0f;
        }
        mMidiSeen.assign(block.mMidiIn->mEvents, block.mMidiIn->mEvents + block.mMidiIn->mCount);
        SMidiEventList& out = *block.mMidiOut;
        for (const SMidiEvent& event : mMidiSeen)
        {
            if (out.mCount < Quorvel::dsp::kMidiEventListCapacity)
            {
                out.mEvents[out.mCount++] = event;
            }
        }
        if (out.mCount < Quorvel::dsp::kMidiEventListCapacity)
        {
            SMidiEvent other;
            other.mType = 2;
            other.mStatus = 0xF8;
            out.mEvents[out.mCount++] = other;
        }
        mPackets.PostParameterChange(kLevelId, level);
        mPackets.PostDataPacket(kCurveId, std::span<const uint8_t>(mCurve, sizeof(mCurve)));
        return true;
    }
    void OnFinalize() override { ++mFinalized; }
    bool SetParameterNormalized(uint32_t id, float value) override
    {
        if (mThrowInSet)
        {
            throw std::runtime_error("set failed");
        }
        return Base::SetParameterNormalized(id, value);
    }

    // The data of the "Curve" parameter, in the {size, pointer} form.
    struct SData
    {
        uint32_t mSize = 0;
        const void* mData = nullptr;
    };
    SData GetParameterData(uint32_t id) const
    {
        if (id == kCurveId)
        {
            return SData{sizeof(mCurve), mCurve};
        }
        return {};
    }
    bool SetParameterData(uint32_t id, const void* data, uint32_t size)
    {
        if (id != kCurveId || size != sizeof(mCurve))
        {
            return false;
        }
        std::memcpy(mCurve, data, size);
        return true;
    }
    void AfterReset() { ++mAfterResets; }
    void ClearVoices(bool loading) { mClearVoices.push_back(loading); }
    void SetPresetLoading(bool loading)
    {
        mPresetLoading = loading;
        mPackets.SetDropping(loading);
    }
    void SetLoadFinished() { mPresetLoaded = true; }
    void ProcessPendingEvents() { ++mPendingEventCalls; }
    bool IsLoading() const { return mLoading.load(); }
    Quorvel::dsp::OutputPacketManager<128, 128>& GetOutputPackets() { return mPackets; }

    FakeLeaf& Osc() { return GetChild<0>(); }

    float mInitRate = 0.0f;
    uint32_t mInitBlockSize = 0;
    int mInits = 0;
    int mHardResets = 0;
    int mSoftResets = 0;
    int mUpdates = 0;
    int mProcessed = 0;
    int mFinalized = 0;
    int mAfterResets = 0;
    int mPendingEventCalls = 0;
    bool mChangedAtUpdate = false;
    bool mAcceptUpdate = true;
    bool mThrowInUpdate = false;
    bool mThrowInSet = false;
    bool mPresetLoading = false;
    bool mPresetLoaded = false;
    std::atomic<bool> mLoading{false};
    std::vector<bool> mClearVoices;
    std::vector<SMidiEvent> mMidiSeen;
    ModuleBlock mLastBlock;
    uint8_t mCurve[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Quorvel::dsp::OutputPacketManager<128, 128> mPackets;
};

using Processor = DsplibProcessor<FakeSynth, true>;
static_assert(DsplibSynth<FakeSynth>);

constexpr uint32_t kToolTipUpdateId = FakeSynth::kNumParameters;
constexpr uint32_t kToolTipTextId = FakeSynth::kNumParameters + 1;

std::unique_ptr<Info_V6> MakeInfo(uint32_t ports = 0)
{
    auto info = std::make_unique<Info_V6>();
    info->mOutputNumber = 2;
    info->mFeedbackStreamNumber = kFeedbackStreams;
    info->mBlockSize = 44;
    info->mVersion = 9;
    info->mHasMidiOutput = 1;
    info->mMidiOutputPortNumber = ports;
    info->mMinSampleRate = 44100.0f;
    info->mMaxSampleRate = 384000.0f;
    return info;
}

// Records the engine's log lines.
class LogHandler final : public IProcessorHandler
{
public:
    void Log(const char* message, int32_t level) override { mLines.emplace_back(message, level); }
    void DumpData(const void*, size_t) override {}
    void Reset() override {}
    const ParameterInfoTable& GetParameterInfos(int32_t) override { return mTable; }
    bool Process(EngineProcessData&) override { return false; }
    bool ProcessPreProcessor(EngineProcessData&) override { return false; }
    bool SetUpProcessing(float*) override { return false; }
    bool SetFixedBlockSize(std::optional<uint32_t>) override { return false; }
    bool InitProcessor(bool) override { return false; }
    bool Terminate() override { return false; }
    bool SetParameterValue(const Quorvel::WrapperLib::ParameterDescriptor&, float) override { return false; }
    bool GetParameterValue(uint32_t, float*) override { return false; }
    bool SetParameterData(uint32_t, const void*, uint32_t*) override { return false; }
    bool GetParameterData(uint32_t, void*, uint32_t*) override { return false; }
    const Info_V6* GetInfo() override { return nullptr; }
    bool IsPreProcessorParam(uint32_t) override { return false; }
    bool ApplyParameterChange(const ParamChange&) override { return false; }
    std::optional<uint32_t> FindParamIdByName(const std::string&) override { return std::nullopt; }
    void SetLinkedParamId(uint32_t, uint32_t) override {}
    bool IsPreProcessorActive() override { return false; }
    uint32_t GetPreProcessorValueCount(uint32_t) override { return 0; }
    void SetPreProcessor(Quorvel::WrapperLib::PreProcessorHandler*) override {}
    void SetPreProcessorActive(bool) override {}
    void AddSendDuringTransitionParam(uint32_t) override {}
    void AddTransitionTriggerParam(uint32_t) override {}
    const LinkedParamIdTable& GetLinkedParamIds() override { return mLinks; }

    std::vector<std::pair<std::string, int32_t>> mLines;
    ParameterInfoTable mTable;
    LinkedParamIdTable mLinks;
};

// The host's block record with its buffers, every sample pre-set to a value the engine must overwrite.
struct SBlock
{
    explicit SBlock(uint32_t outputs = 2, uint32_t frames = kFrames, uint32_t ports = 0)
        : mOutputStorage(outputs, std::vector<float>(frames, std::numeric_limits<float>::quiet_NaN())),
          mFeedbackStorage(kFeedbackStreams, std::vector<float>(kFeedbackStreamBufferSize, 7.0f)), mPortLists(ports)
    {
        for (auto& channel : mOutputStorage)
        {
            mOutputs.push_back(channel.data());
        }
        for (auto& stream : mFeedbackStorage)
        {
            mFeedback.push_back(stream.data());
        }
        for (auto& list : mPortLists)
        {
            mPorts.push_back(&list);
        }
        mData.mOutputs = mOutputs.data();
        mData.mNumOutputs = outputs;
        mData.mNumFrames = frames;
        mData.mFeedback = mFeedback.data();
        mData.mFeedbackCount = kFeedbackStreams;
        mData.mMidiOutPorts = ports > 0 ? mPorts.data() : nullptr;
        mData.mMidiOutPortCount = ports;
        mData.mMidiOutCount = 12345;
    }

    bool OutputsAre(float value) const
    {
        for (const auto& channel : mOutputStorage)
        {
            for (float sample : channel)
            {
                if (sample != value)
                {
                    return false;
                }
            }
        }
        return true;
    }

    std::vector<std::vector<float>> mOutputStorage;
    std::vector<std::vector<float>> mFeedbackStorage;
    std::vector<MidiPortList> mPortLists;
    std::vector<float*> mOutputs;
    std::vector<float*> mFeedback;
    std::vector<MidiPortList*> mPorts;
    EngineProcessData mData;
};

MidiPacket Note(uint8_t status, uint8_t note, uint8_t velocity)
{
    MidiPacket packet = MakeMidiPacket(status, note, velocity, 99);
    packet.mReserved = 0xAA;
    return packet;
}

struct ProcessorDeleter
{
    void operator()(IProcessor* processor) const { delete processor; }
};

class DsplibProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gThrowOnConstruction = false;
        mProcessor.reset(Processor::Create(MakeInfo()));
        ASSERT_NE(mProcessor, nullptr);
    }

    Processor& P() { return static_cast<Processor&>(*mProcessor); }
    FakeSynth& Synth() { return P().GetSynth(); }

    void Ready(float rate = 44100.0f)
    {
        ASSERT_TRUE(mProcessor->Initialize(&mHandler));
        ASSERT_TRUE(mProcessor->SetUpProcessing(&rate));
    }

    std::unique_ptr<IProcessor_V9, ProcessorDeleter> mProcessor;
    LogHandler mHandler;
};

// --- Creation and destruction ----------------------------------------------------------------------------------------

void* FailingAllocator(size_t, size_t)
{
    return nullptr;
}

TEST(DsplibProcessorCreate, StorageIsAlignedAndReleasedThroughEitherInterface)
{
    Processor* processor = Processor::Create(MakeInfo());
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(processor) % 16, 0u);
    EXPECT_EQ(processor->GetSoundEditParameters(), nullptr);
    // The second interface's deleting destructor reaches the same object and its matching deallocation.
    ISoundEditParameterProvider* provider = processor;
    delete provider;

    IProcessor* second = Processor::Create(MakeInfo());
    ASSERT_NE(second, nullptr);
    delete second;
}

TEST(DsplibProcessorCreate, MissingStorageGivesNull)
{
    EXPECT_EQ(Processor::Create(MakeInfo(), &FailingAllocator), nullptr);
}

TEST(DsplibProcessorCreate, FailedConstructionReleasesEverythingAndPropagates)
{
    // The leak checker of the sanitizer build verifies that the record and the storage are released.
    gThrowOnConstruction = true;
    EXPECT_THROW(Processor::Create(MakeInfo()), std::runtime_error);
    gThrowOnConstruction = false;
    EXPECT_THROW(Processor::Create(nullptr), std::invalid_argument);
}

TEST_F(DsplibProcessorTest, InitializePublishesTheParameterCountInEveryDescription)
{
    EXPECT_EQ(mProcessor->GetInfo()->mParameterNumber, 0u);
    EXPECT_EQ(mProcessor->GetNumParameters(), FakeSynth::kNumParameters + 2);
    ASSERT_TRUE(mProcessor->Initialize(&mHandler));
    EXPECT_EQ(mProcessor->GetInfoV6()->mParameterNumber, FakeSynth::kNumParameters + 2);
    EXPECT_EQ(mProcessor->GetInfo()->mParameterNumber, FakeSynth::kNumParameters + 2);
    EXPECT_EQ(mProcessor->GetInfoVersion(), 9u);
    EXPECT_EQ(mProcessor->GetTotalBlockSize(), 44u);
    EXPECT_FALSE(P().IsReady());
}

// --- Set-up ------------------------------------------------------------------------------------------------------

TEST_F(DsplibProcessorTest, SetUpClampsTheRateAndInitialisesTheSynthAtItsBlockLength)
{
    struct SCase
    {
        float mRate;
        float mEngineRate;
        uint32_t mBlockSize;
    };
    const SCase cases[] = {{22050.0f, 44100.0f, 44},
                           {44100.0f, 44100.0f, 44},
                           {48000.0f, 48000.0f, 48},
                           {96000.0f, 96000.0f, 96},
                           {500000.0f, 384000.0f, 384},
                           {-1.0f, 44100.0f, 44},
                           {std::numeric_limits<float>::quiet_NaN(), 44100.0f, 44}};
    ASSERT_TRUE(mProcessor->Initialize(&mHandler));
    int inits = 0;
    for (const SCase& c : cases)
    {
        float rate = c.mRate;
        ASSERT_TRUE(mProcessor->SetUpProcessing(&rate)) << c.mRate;
        EXPECT_TRUE(std::isnan(c.mRate) ? std::isnan(rate) : rate == c.mRate) << "the host's value is not modified";
        EXPECT_EQ(Synth().mInitRate, c.mEngineRate) << c.mRate;
        EXPECT_EQ(Synth().mInitBlockSize, c.mBlockSize) << c.mRate;
        EXPECT_EQ(Synth().mInits, ++inits);
        EXPECT_EQ(mProcessor->GetBlockSize(c.mRate), c.mBlockSize) << c.mRate;
    }
    EXPECT_TRUE(Synth().IsResetPending());
    EXPECT_TRUE(Synth().IsHardResetPending());
    EXPECT_TRUE(Synth().GetOwnChangedFlag(0)) << "top-level parameters are marked changed";
    EXPECT_FALSE(mProcessor->SetUpProcessing(nullptr));
}

// --- Blocks ------------------------------------------------------------------------------------------------------

TEST_F(DsplibProcessorTest, BlockBeforeSetUpIsSilentAndWritesNoMidi)
{
    SBlock block;
    const MidiPacket note = Note(0x90, 60, 100);
    mProcessor->AddMidiEvent(&note);
    EXPECT_TRUE(mProcessor->Process_V8(&block.mData));
    EXPECT_TRUE(block.OutputsAre(0.0f));
    for (const auto& stream : block.mFeedbackStorage)
    {
        EXPECT_EQ(stream[0], 0.0f);
        EXPECT_EQ(stream[kFrames - 1], 0.0f);
        EXPECT_EQ(stream[kFrames], 7.0f) << "only the block's frames are cleared";
    }
    EXPECT_EQ(block.mData.mMidiOutCount, 12345u);
    EXPECT_EQ(block.mData.mMidiOut, nullptr);
    EXPECT_EQ(Synth().mUpdates, 0);
}

TEST_F(DsplibProcessorTest, BlockRendersAndPassesTheHostValuesOn)
{
    Ready();
    ASSERT_TRUE(mProcessor->SetParameterValue(FakeSynth::kLevelId, 0.25f));
    SBlock block;
    float input = 0.0f;
    float* inputs[1] = {&input};
    block.mData.mTempoV3 = 93.0f;
    block.mData.mPpqPosition = 12.5f;
    block.mData.mIsPlayingV3 = 1;
    block.mData.mIsOfflineV3 = 1;
    block.mData.mJumpOffset = 88;
    block.mData.mBlockPosition = 12.0f;
    block.mData.mSideChain = inputs;
    block.mData.mSideChainCount = 1;
    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));

    EXPECT_TRUE(block.OutputsAre(0.25f));
    EXPECT_EQ(block.mFeedbackStorage[0][0], 1.0f);
    EXPECT_EQ(block.mFeedbackStorage[1][0], 0.0f);
    const ModuleBlock& seen = Synth().mLastBlock;
    EXPECT_EQ(seen.mNumFrames, kFrames);
    EXPECT_EQ(seen.mNumOutputs, 2u);
    EXPECT_EQ(seen.mOutputs, block.mOutputs.data());
    EXPECT_EQ(seen.mFeedback, block.mFeedback.data());
    EXPECT_EQ(seen.mNumFeedback, kFeedbackStreams);
    EXPECT_EQ(seen.mSideChain, inputs);
    EXPECT_EQ(seen.mNumSideChain, 1u);
    EXPECT_EQ(seen.mTempo, 93.0f);
    EXPECT_EQ(seen.mSongPosition, 12.5f);
    EXPECT_EQ(seen.mIsPlaying, 1);
    EXPECT_EQ(seen.mIsOffline, 1u);
    EXPECT_EQ(seen.mBlockOffset, 88u);
    EXPECT_EQ(seen.mBlockPosition, 12.0f);
    EXPECT_TRUE(Synth().mChangedAtUpdate) << "the first block sees every parameter changed";
    // The driver's step after a processed block.
    EXPECT_FALSE(Synth().IsResetPending());
    EXPECT_FALSE(Synth().IsHardResetPending());
    EXPECT_FALSE(Synth().GetOwnChangedFlag(0));

    block.mData.mIsOfflineV3 = 2;
    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    EXPECT_EQ(Synth().mLastBlock.mIsOffline, 0u) << "only the state word 1 counts";
    EXPECT_EQ(Synth().mProcessed, 2);
}

TEST_F(DsplibProcessorTest, BlocksTheSynthCannotTakeStaySilent)
{
    Ready();
    ASSERT_TRUE(mProcessor->SetParameterValue(FakeSynth::kLevelId, 0.5f));
    float input[kFrames] = {};
    float* inputs[1] = {input};
    struct SCase
    {
        const char* mWhat;
        uint32_t mOutputs;
        uint32_t mFrames;
        bool mWithInput;
    };
    const SCase cases[] = {
        {"a third output", 3, kFrames, false},
        {"an input channel", 2, kFrames, true},
        {"more frames than the set-up block length", 2, kFrames + 4, false},
        {"no frames", 2, 0, false},
    };
    for (const SCase& c : cases)
    {
        SBlock block(c.mOutputs, c.mFrames);
        if (c.mWithInput)
        {
            block.mData.mInputs = inputs;
            block.mData.mNumInputs = 1;
        }
        const int processed = Synth().mProcessed;
        EXPECT_TRUE(mProcessor->Process_V8(&block.mData)) << c.mWhat;
        EXPECT_TRUE(block.OutputsAre(0.0f)) << c.mWhat;
        EXPECT_EQ(Synth().mProcessed, processed) << c.mWhat;
        EXPECT_EQ(block.mData.mMidiOutCount, 0u) << c.mWhat;
    }

    // A refused update leaves the block silent and the synth's flags for the next block.
    Synth().mAcceptUpdate = false;
    SBlock block;
    EXPECT_TRUE(mProcessor->Process_V8(&block.mData));
    EXPECT_TRUE(block.OutputsAre(0.0f));
    EXPECT_TRUE(Synth().IsResetPending());
    EXPECT_EQ(Synth().mProcessed, 0);

    // A null output channel is never handed to the synth.
    Synth().mAcceptUpdate = true;
    SBlock holed;
    holed.mOutputs[1] = nullptr;
    EXPECT_TRUE(mProcessor->Process_V8(&holed.mData));
    EXPECT_EQ(Synth().mProcessed, 0);
    EXPECT_FALSE(mProcessor->Process_V8(nullptr));
}

TEST_F(DsplibProcessorTest, AFailingSynthGivesSilenceAndFalse)
{
    Ready();
    ASSERT_TRUE(mProcessor->SetParameterValue(FakeSynth::kLevelId, 0.5f));
    Synth().mThrowInUpdate = true;
    SBlock block;
    EXPECT_FALSE(mProcessor->Process_V8(&block.mData));
    EXPECT_TRUE(block.OutputsAre(0.0f));

    Synth().mThrowInSet = true;
    EXPECT_FALSE(mProcessor->SetParameterValue(FakeSynth::kLevelId, 0.1f));
}

// --- MIDI --------------------------------------------------------------------------------------------------------

TEST_F(DsplibProcessorTest, TheInputQueueHolds256EventsPerBlock)
{
    Ready();
    for (uint32_t index = 0; index < 256; ++index)
    {
        const MidiPacket packet = Note(0x90, static_cast<uint8_t>(index % 128), static_cast<uint8_t>(index / 2));
        ASSERT_TRUE(mProcessor->AddMidiEvent(&packet));
    }
    const MidiPacket extra = Note(0x80, 1, 2);
    EXPECT_TRUE(mProcessor->AddMidiEvent(&extra)) << "the 257th event is accepted and dropped";
    SBlock block;
    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    ASSERT_EQ(Synth().mMidiSeen.size(), 256u);
    const SMidiEvent& last = Synth().mMidiSeen.back();
    EXPECT_EQ(last.mType, 1u);
    EXPECT_EQ(last.mSampleOffset, 0) << "the host's offset is not passed on";
    EXPECT_EQ(last.mStatus, 0x90);
    EXPECT_EQ(last.mData1, 255 % 128);
    EXPECT_EQ(last.mData2, 255 / 2);

    ASSERT_TRUE(mProcessor->ClearEvents());
    EXPECT_TRUE(mProcessor->AddMidiEvent(&extra));
    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    ASSERT_EQ(Synth().mMidiSeen.size(), 1u);
    EXPECT_EQ(Synth().mMidiSeen[0].mStatus, 0x80);
    EXPECT_FALSE(mProcessor->AddMidiEvent(nullptr));
}

TEST_F(DsplibProcessorTest, MidiOutputIsReportedInTheBlockRecord)
{
    Ready();
    const MidiPacket first = Note(0x90, 64, 100);
    const MidiPacket second = Note(0xB0, 1, 7);
    mProcessor->AddMidiEvent(&first);
    mProcessor->AddMidiEvent(&second);
    SBlock block;
    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    // The synth echoed both and added an event of another kind, which is not forwarded.
    ASSERT_EQ(block.mData.mMidiOutCount, 2u);
    ASSERT_NE(block.mData.mMidiOut, nullptr);
    const MidiPacket& out = block.mData.mMidiOut[1];
    EXPECT_EQ(out.mMessage[0], 0xB0);
    EXPECT_EQ(out.mMessage[1], 1);
    EXPECT_EQ(out.mMessage[2], 7);
    EXPECT_EQ(out.mReserved, 0);
    EXPECT_EQ(out.mSampleOffset, 0);
    EXPECT_EQ(out.mSize, 3u);
    const MidiPacket* list = nullptr;
    int32_t count = 0;
    EXPECT_FALSE(mProcessor->GetOutputMidiEvents(&list, &count));
    EXPECT_EQ(list, nullptr);

    // Without ClearEvents the synth's output queue keeps growing; the report is capped at 256 packets.
    for (int count = 0; count < 200; ++count)
    {
        mProcessor->Process_V8(&block.mData);
    }
    // Each block added two messages and one event of another kind: the queue's 256 entries hold 85 of those.
    EXPECT_EQ(block.mData.mMidiOutCount, 256u - 85u);
    mProcessor->ClearEvents();
    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    EXPECT_EQ(block.mData.mMidiOutCount, 0u);
}

TEST(DsplibProcessorPorts, EachPortListIsFilledUpToTheEnginePortCount)
{
    std::unique_ptr<IProcessor_V9, ProcessorDeleter> processor(Processor::Create(MakeInfo(2)));
    auto& typed = static_cast<Processor&>(*processor);
    float rate = 44100.0f;
    ASSERT_TRUE(processor->SetUpProcessing(&rate));
    ASSERT_NE(typed.GetPortMidiOutput(1), nullptr);
    EXPECT_EQ(typed.GetPortMidiOutput(2), nullptr);
    for (uint32_t port = 0; port < 2; ++port)
    {
        SMidiEventList& queue = *typed.GetPortMidiOutput(port);
        for (uint32_t index = 0; index <= port; ++index)
        {
            queue.mEvents[queue.mCount++] = SMidiEvent{1, 0, 0x90, static_cast<uint8_t>(60 + port), 1, {}};
        }
    }
    SBlock block(2, kFrames, 3);
    block.mPortLists[2].mCount = 77;
    ASSERT_TRUE(processor->Process_V8(&block.mData));
    EXPECT_EQ(block.mPortLists[0].mCount, 1u);
    EXPECT_EQ(block.mPortLists[1].mCount, 2u);
    ASSERT_NE(block.mPortLists[1].mEvents, nullptr);
    EXPECT_EQ(block.mPortLists[1].mEvents[1].mMessage[1], 61);
    EXPECT_EQ(block.mPortLists[2].mCount, 77u) << "ports beyond the engine's are not touched";

    processor->ClearEvents();
    ASSERT_TRUE(processor->Process_V8(&block.mData));
    EXPECT_EQ(block.mPortLists[1].mCount, 0u);
}

// --- Output queues and the tool-tip answer ---------------------------------------------------------------------------

TEST_F(DsplibProcessorTest, OutputQueuesAreHandedOutOnceAndEmptied)
{
    Ready();
    SBlock block;
    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    const ParamChange* changes = nullptr;
    int32_t count = 0;
    ASSERT_TRUE(mProcessor->GetOutputParameterChanges(&changes, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(changes[0].mId, FakeSynth::kLevelId);
    EXPECT_FALSE(mProcessor->GetOutputParameterChanges(&changes, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(changes, nullptr);

    const DataPacket* packets = nullptr;
    ASSERT_TRUE(mProcessor->GetOutputDataPackets(&packets, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(packets[0].mId, FakeSynth::kCurveId);
    EXPECT_EQ(packets[0].mSize, 8u);
    EXPECT_FALSE(mProcessor->GetOutputDataPackets(&packets, &count));
    EXPECT_EQ(packets, nullptr);
    EXPECT_FALSE(mProcessor->GetOutputDataPackets(nullptr, &count));
}

TEST_F(DsplibProcessorTest, AToolTipRequestIsAnsweredByOnePacketAlone)
{
    Ready();
    SBlock block;
    ASSERT_TRUE(mProcessor->SetParameterValue(kToolTipUpdateId, 5.0f));
    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    const DataPacket* packets = nullptr;
    int32_t count = 0;
    ASSERT_TRUE(mProcessor->GetOutputDataPackets(&packets, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(packets[0].mId, kToolTipTextId);
    EXPECT_EQ(packets[0].mSize, 256u);
    ASSERT_NE(packets[0].mData, nullptr);
    EXPECT_EQ(static_cast<const char*>(packets[0].mData)[0], '\0');
    // The synth's packet of the block waits for the next call.
    ASSERT_TRUE(mProcessor->GetOutputDataPackets(&packets, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(packets[0].mId, FakeSynth::kCurveId);

    // An index outside the id space requests nothing.
    ASSERT_TRUE(mProcessor->SetParameterValue(kToolTipUpdateId, static_cast<float>(kToolTipTextId + 1)));
    EXPECT_FALSE(mProcessor->GetOutputDataPackets(&packets, &count));
    EXPECT_EQ(count, 0);
}

// --- Panic and preset loading ----------------------------------------------------------------------------------------

TEST_F(DsplibProcessorTest, PanicResetsHardOnlyAtHalfOrAbove)
{
    Ready();
    const int hard = Synth().mHardResets;
    const int childHard = Synth().Osc().mHardResets;
    ASSERT_TRUE(mProcessor->SetParameterValue(FakeSynth::kPanicId, 0.0f));
    EXPECT_EQ(Synth().mHardResets, hard);
    EXPECT_EQ(Synth().mAfterResets, 0);

    ASSERT_TRUE(mProcessor->SetParameterValue(FakeSynth::kPanicId, 1.0f));
    EXPECT_EQ(Synth().mHardResets, hard + 1);
    EXPECT_EQ(Synth().Osc().mHardResets, childHard + 1) << "every child is reset";
    EXPECT_EQ(Synth().mAfterResets, 1);
    EXPECT_TRUE(Synth().IsHardResetPending());
    float value = 0.0f;
    ASSERT_TRUE(mProcessor->GetParameterValue(FakeSynth::kPanicId, &value));
    EXPECT_EQ(value, 1.0f);
}

TEST_F(DsplibProcessorTest, PresetLoadingSuppressesOutputThenResetsSoftlyAndClearsVoices)
{
    Ready();
    SBlock block;
    ASSERT_TRUE(mProcessor->SetParameterValue(FakeSynth::kPresetLoadingId, 1.0f));
    EXPECT_TRUE(Synth().mPresetLoading);
    EXPECT_FALSE(Synth().mPresetLoaded);
    EXPECT_EQ(Synth().mSoftResets, 0);
    EXPECT_EQ(Synth().mClearVoices, std::vector<bool>{true});

    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    const ParamChange* changes = nullptr;
    const DataPacket* packets = nullptr;
    int32_t count = 0;
    EXPECT_FALSE(mProcessor->GetOutputParameterChanges(&changes, &count));
    EXPECT_FALSE(mProcessor->GetOutputDataPackets(&packets, &count));

    const int hard = Synth().mHardResets;
    ASSERT_TRUE(mProcessor->SetParameterValue(FakeSynth::kPresetLoadingId, 0.0f));
    EXPECT_FALSE(Synth().mPresetLoading);
    EXPECT_TRUE(Synth().mPresetLoaded);
    EXPECT_EQ(Synth().mSoftResets, 1);
    EXPECT_EQ(Synth().Osc().mSoftResets, 1);
    EXPECT_EQ(Synth().mHardResets, hard);
    EXPECT_EQ(Synth().mClearVoices, (std::vector<bool>{true, false}));

    ASSERT_TRUE(mProcessor->Process_V8(&block.mData));
    EXPECT_TRUE(mProcessor->GetOutputParameterChanges(&changes, &count));
    EXPECT_TRUE(mProcessor->GetOutputDataPackets(&packets, &count));
}

// --- Parameter values, names and data --------------------------------------------------------------------------------

TEST_F(DsplibProcessorTest, ParameterValuesRoundTripBoundedToTheUnitRange)
{
    Ready();
    struct SCase
    {
        uint32_t mId;
        float mWritten;
        float mRead;
    };
    const SCase cases[] = {{0, 0.3f, 0.3f},
                           {FakeSynth::kLevelId, 1.5f, 1.0f},
                           {3, -0.5f, 0.0f},
                           {FakeSynth::kFirstOwnId, 0.75f, 0.75f},
                           {FakeSynth::kCurveId, 0.125f, 0.125f}};
    for (const SCase& c : cases)
    {
        ASSERT_TRUE(mProcessor->SetParameterValue(c.mId, c.mWritten)) << c.mId;
        float value = -5.0f;
        ASSERT_TRUE(mProcessor->GetParameterValue(c.mId, &value)) << c.mId;
        EXPECT_EQ(value, c.mRead) << c.mId;
    }
    // NaN is refused and changes nothing.
    EXPECT_FALSE(mProcessor->SetParameterValue(0, std::numeric_limits<float>::quiet_NaN()));
    float value = 0.0f;
    ASSERT_TRUE(mProcessor->GetParameterValue(0, &value));
    EXPECT_EQ(value, 0.3f);
    EXPECT_FALSE(mProcessor->GetParameterValue(0, nullptr));
}

TEST_F(DsplibProcessorTest, ValuesOutsideTheSynthAnswerByTheirRole)
{
    Ready();
    float value = 0.5f;
    EXPECT_TRUE(mProcessor->GetParameterValue(kToolTipUpdateId, &value));
    EXPECT_EQ(value, 0.5f) << "left alone";
    EXPECT_TRUE(mProcessor->GetParameterValue(kToolTipTextId, &value));
    EXPECT_EQ(value, 0.5f);
    value = -1.0f;
    EXPECT_FALSE(mProcessor->GetParameterValue(kToolTipTextId, &value));

    // Unknown ids are a failure whatever the caller's value.
    for (const uint32_t id : {kToolTipTextId + 1, 108692u, UINT32_MAX})
    {
        value = 0.25f;
        EXPECT_FALSE(mProcessor->GetParameterValue(id, &value)) << id;
        EXPECT_EQ(value, 0.25f) << id;
        EXPECT_FALSE(mProcessor->SetParameterValue(id, 0.5f)) << id;
    }
    EXPECT_FALSE(mProcessor->SetParameterValue(kToolTipTextId, 0.5f));
}

TEST_F(DsplibProcessorTest, ParameterNamesAndKinds)
{
    Ready();
    struct SCase
    {
        uint32_t mId;
        const char* mName;
        uint32_t mKind;
        uint64_t mDataSize;
    };
    const SCase cases[] = {
        {0, "Osc_Pitch", ParameterInfo::eParameterKindValue, 0},
        {3, "Fx_Mix", ParameterInfo::eParameterKindValue, 0},
        {FakeSynth::kPanicId, "Panic", ParameterInfo::eParameterKindValue, 0},
        {FakeSynth::kCurveId, "Curve", ParameterInfo::eParameterKindData, 8},
        {kToolTipUpdateId, "ToolTipUpdate", ParameterInfo::eParameterKindValue, 0},
        {kToolTipTextId, "ToolTipText", ParameterInfo::eParameterKindData, 256},
    };
    for (const SCase& c : cases)
    {
        ParameterInfo info;
        std::memset(info.mName, '#', sizeof(info.mName));
        ASSERT_TRUE(mProcessor->GetParameterName(c.mId, &info)) << c.mId;
        EXPECT_STREQ(info.mName, c.mName);
        EXPECT_EQ(info.mKind, c.mKind) << c.mId;
        EXPECT_EQ(info.mDataSize, c.mDataSize) << c.mId;
    }

    ParameterInfo info;
    uint32_t id = 0;
    EXPECT_TRUE(mProcessor->GetParameterIdAndName(kToolTipTextId, &id, &info));
    EXPECT_EQ(id, kToolTipTextId);
    EXPECT_STREQ(info.mName, "ToolTipText");
    id = 7;
    EXPECT_FALSE(mProcessor->GetParameterIdAndName(kToolTipTextId + 1, &id, &info));
    EXPECT_EQ(id, 7u);
    EXPECT_FALSE(mProcessor->GetParameterName(kToolTipTextId + 1, &info));
    EXPECT_FALSE(mProcessor->GetParameterName(0, nullptr));
    EXPECT_TRUE(mHandler.mLines.empty());
}

TEST_F(DsplibProcessorTest, ANameTooLongIsReportedToTheHost)
{
    Ready();
    ParameterInfo info;
    EXPECT_FALSE(mProcessor->GetParameterName(FakeSynth::kLongNameId, &info));
    ASSERT_EQ(mHandler.mLines.size(), 1u);
    // "Fx_" and the 300 characters, plus the terminator.
    const std::string written = ("Fx_" + kLongName).substr(0, 255);
    EXPECT_EQ(mHandler.mLines[0].first, "Param name too long: (304 chars instead of 256) : " + written);
    EXPECT_EQ(mHandler.mLines[0].second, 2);

    // Without a host the call still fails quietly.
    std::unique_ptr<IProcessor_V9, ProcessorDeleter> quiet(Processor::Create(MakeInfo()));
    EXPECT_FALSE(quiet->GetParameterName(FakeSynth::kLongNameId, &info));
}

TEST_F(DsplibProcessorTest, ParameterDataIsCopiedOnlyWhenItFits)
{
    Ready();
    uint8_t buffer[16] = {};
    uint32_t size = sizeof(buffer);
    ASSERT_TRUE(mProcessor->GetParameterData(FakeSynth::kCurveId, buffer, &size));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(buffer[7], 8);

    size = 4;
    EXPECT_FALSE(mProcessor->GetParameterData(FakeSynth::kCurveId, buffer, &size));
    EXPECT_EQ(size, 8u) << "the size needed";
    size = sizeof(buffer);
    EXPECT_FALSE(mProcessor->GetParameterData(0, buffer, &size));
    EXPECT_EQ(size, 0u);
    size = 5;
    EXPECT_TRUE(mProcessor->GetParameterData(kToolTipTextId, buffer, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(mProcessor->GetParameterData(kToolTipUpdateId, buffer, &size));
    EXPECT_FALSE(mProcessor->GetParameterData(FakeSynth::kCurveId, buffer, nullptr));

    const uint8_t curve[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(mProcessor->SetParameterData(FakeSynth::kCurveId, curve, sizeof(curve)));
    EXPECT_EQ(Synth().mCurve[0], 9);
    EXPECT_FALSE(mProcessor->SetParameterData(FakeSynth::kCurveId, curve, 3)) << "the synth's answer";
    EXPECT_FALSE(mProcessor->SetParameterData(FakeSynth::kCurveId, nullptr, 8));
    EXPECT_TRUE(mProcessor->SetParameterData(kToolTipTextId, curve, 3));
    EXPECT_FALSE(mProcessor->SetParameterData(kToolTipUpdateId, curve, 3));
    EXPECT_FALSE(mProcessor->SetParameterData(kToolTipTextId + 1, curve, 3));
}

// --- Loading, pending events, termination ----------------------------------------------------------------------------

TEST_F(DsplibProcessorTest, LoadingStatePendingEventsAndTerminateReachTheSynth)
{
    Ready();
    EXPECT_FALSE(mProcessor->IsLoading());
    Synth().mLoading = true;
    EXPECT_TRUE(mProcessor->IsLoading());
    mProcessor->ProcessPendingEvents();
    EXPECT_EQ(Synth().mPendingEventCalls, 1);
    EXPECT_TRUE(mProcessor->Terminate());
    EXPECT_EQ(Synth().mFinalized, 1);
    EXPECT_FALSE(mProcessor->Process_V6(nullptr));
    EXPECT_FALSE(mProcessor->Reserved39());
}

} // namespace
