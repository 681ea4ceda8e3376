// Processor handler: engine binding and lifecycle, parameter value conversion, and the rebufferizer that cuts host
// blocks into engine blocks. Most cases drive an in-process engine that records what it receives per engine block.

#include "basictools/tests/TestSupport.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using namespace Quorvel::WrapperLib;

constexpr uint32_t kEngineMidiLimit = 256;

// An engine of interface version 9 with one input, two outputs and one feedback stream. Each block it copies input 0
// to both outputs (plus parameter 1 as an offset) and records the parameter values and MIDI it was given.
class RecordingEngine final : public IProcessor_V9
{
public:
    struct SBlock
    {
        std::vector<std::pair<uint32_t, float>> mParams;
        std::vector<MidiPacket> mMidi;
        uint32_t mMidiRefused = 0;
    };

    explicit RecordingEngine(std::unique_ptr<Info_V6> info) : IProcessor_V9(std::move(info)) {}

    bool SetUpProcessing(float*) override { return true; }
    bool GetParameterValue(uint32_t id, float* value) override
    {
        if (id >= mValues.size())
            return false;
        *value = mValues[id];
        return true;
    }
    bool SetParameterValue(uint32_t id, float value) override
    {
        if (id >= mValues.size())
            return false;
        mValues[id] = value;
        mCurrent.mParams.emplace_back(id, value);
        return true;
    }
    bool GetParameterData(uint32_t, void*, uint32_t*) override { return false; }
    bool SetParameterData(uint32_t id, const void*, uint32_t size) override
    {
        mDataCalls.emplace_back(id, size);
        return true;
    }
    bool GetParameterName(uint32_t, ParameterInfo*) override { return false; }
    bool GetParameterIdAndName(uint32_t index, uint32_t* id, ParameterInfo* info) override
    {
        if (index >= mNames.size())
            return false;
        *id = index;
        std::snprintf(info->mName, sizeof(info->mName), "%s", mNames[index].c_str());
        info->mValueCount = index < mValueCounts.size() ? mValueCounts[index] : 0;
        return true;
    }
    uint32_t GetNumParameters() override { return static_cast<uint32_t>(mNames.size()); }
    bool AddMidiEvent(const MidiPacket* packet) override
    {
        if (mCurrent.mMidi.size() >= kEngineMidiLimit)
        {
            ++mCurrent.mMidiRefused;
            return true;
        }
        mCurrent.mMidi.push_back(*packet);
        return true;
    }
    bool ClearEvents() override
    {
        mCurrent = SBlock();
        return true;
    }
    bool GetOutputParameterChanges(const ParamChange** list, int32_t* count) override
    {
        *list = mOutChanges.data();
        *count = static_cast<int32_t>(mOutChanges.size());
        return !mOutChanges.empty();
    }
    bool GetOutputDataPackets(const DataPacket**, int32_t*) override { return false; }
    bool GetOutputMidiEvents(const MidiPacket**, int32_t*) override { return false; }
    uint32_t GetBlockSize(float sampleRate) override
    {
        return ComputeEngineBlockSize(sampleRate, mInfoV6->mMinSampleRate, mInfoV6->mMaxSampleRate);
    }
    bool Process_V6(EngineProcessData*) override { return false; }
    bool IsLoading() override { return false; }
    void ProcessPendingEvents() override {}
    bool Process_V8(EngineProcessData* data) override
    {
        for (uint32_t c = 0; c < data->mNumOutputs; ++c)
            for (uint32_t i = 0; i < data->mNumFrames; ++i)
                data->mOutputs[c][i] = (data->mNumInputs > 0 ? data->mInputs[0][i] : 0.0f) + mValues[1];
        for (uint32_t f = 0; f < data->mFeedbackCount; ++f)
            for (uint32_t i = 0; i < data->mNumFrames; ++i)
                data->mFeedback[f][i] = static_cast<float>(mBlocks.size());
        // One MIDI output event per received note, written at offset 0 like the real engine.
        mMidiOut.clear();
        for (const MidiPacket& packet : mCurrent.mMidi)
            mMidiOut.push_back(MakeMidiPacket(packet.mMessage[0], packet.mMessage[1], packet.mMessage[2]));
        data->mMidiOutCount = static_cast<uint32_t>(mMidiOut.size());
        data->mMidiOut = mMidiOut.data();
        mBlocks.push_back(mCurrent);
        return true;
    }
    bool Reserved39() override { return false; }

    std::vector<std::string> mNames{"P0", "P1", "P2", "P3"};
    std::vector<uint32_t> mValueCounts;
    std::vector<float> mValues = std::vector<float>(4, 0.0f);
    std::vector<SBlock> mBlocks;
    SBlock mCurrent;
    std::vector<MidiPacket> mMidiOut;
    std::vector<ParamChange> mOutChanges;
    std::vector<std::pair<uint32_t, uint32_t>> mDataCalls;
};

class RecordingFactory final : public IProcessorFactory
{
public:
    explicit RecordingFactory(uint32_t version = 9, uint32_t ports = 0) : mVersion(version), mPorts(ports) {}
    uint32_t GetInterfaceVersion() override { return 9; }
    IProcessor* CreateProcessor() override
    {
        auto info = std::make_unique<Info_V6>();
        info->mOutputNumber = 2;
        info->mInputNumber = 1;
        info->mFeedbackStreamNumber = 1;
        info->mBlockSize = 44;
        info->mVersion = mVersion;
        info->mHasMidiOutput = 1;
        info->mMidiOutputPortNumber = mPorts;
        info->mMinSampleRate = 22050.0f;
        mLast = new RecordingEngine(std::move(info));
        return mLast;
    }
    RecordingEngine* mLast = nullptr;
    uint32_t mVersion;
    uint32_t mPorts;
};

// A host block record with its own audio buffers.
struct HostBlock
{
    HostBlock()
    {
        for (auto& channel : mOut)
            channel.assign(4096, -1.0f);
        mIn.assign(4096, 0.0f);
        mFeedbackBuffer.assign(4096, 0.0f);
        mOutTable[0] = mOut[0].data();
        mOutTable[1] = mOut[1].data();
        mInTable[0] = mIn.data();
        mFeedbackTable[0] = mFeedbackBuffer.data();
        mData.mOutputs = mOutTable;
        mData.mNumOutputs = 2;
        mData.mInputs = mInTable;
        mData.mNumInputs = 1;
        mData.mFeedback = mFeedbackTable;
        mData.mFeedbackCount = 1;
    }
    void Begin(uint32_t frames)
    {
        mData.mNumFrames = frames;
        mData.mParamCount = 0;
        mData.mMidiInCount = 0;
        mData.mMidiOutCount = 0;
        mData.mOutParamCount = 0;
        mData.mDataCount = 0;
    }
    void AddParam(uint32_t id, int32_t offset, float value)
    {
        mData.mParams[mData.mParamCount++] = ParamChange{id, offset, value};
    }
    void AddMidi(uint8_t status, uint8_t note, uint8_t velocity, int32_t offset)
    {
        mData.mMidiIn[mData.mMidiInCount++] = MakeMidiPacket(status, note, velocity, offset);
    }

    ProcessDataWithBuffers mData;
    std::vector<float> mOut[2];
    std::vector<float> mIn;
    std::vector<float> mFeedbackBuffer;
    float* mOutTable[2] = {};
    float* mInTable[1] = {};
    float* mFeedbackTable[1] = {};
};

class RebufferizerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mHandler = std::make_unique<ProcessorHandler>("Recording", 0, &mFactory, nullptr);
        ASSERT_TRUE(mHandler->InitProcessor(false));
        float rate = 44100.0f;
        ASSERT_TRUE(mHandler->SetUpProcessing(&rate));
        ASSERT_EQ(mHandler->GetRebufferizer().GetBlockSize(), 44u);
        mEngine = mFactory.mLast;
    }

    RecordingFactory mFactory;
    std::unique_ptr<ProcessorHandler> mHandler;
    RecordingEngine* mEngine = nullptr;
    HostBlock mHost;
};

TEST(ProcessDataWithBuffersTest, FreshRecordHasDefaultsAndUnsetIds)
{
    ProcessDataWithBuffers record;
    EXPECT_EQ(record.mSampleRate, 44100.0f);
    EXPECT_EQ(record.mTempo, 120.0f);
    EXPECT_EQ(record.mSampleRateV3, 44100.0f);
    EXPECT_EQ(record.mTempoV3, 120.0f);
    EXPECT_EQ(record.mParamCount + record.mMidiInCount + record.mDataCount + record.mOutParamCount, 0u);
    EXPECT_EQ(record.mParams[0].mId, kInvalidParameterId);
    EXPECT_EQ(record.mParams[kMaxParamChanges - 1].mId, kInvalidParameterId);
    EXPECT_EQ(record.mOutParams[kMaxOutParamChanges - 1].mId, kInvalidParameterId);
    EXPECT_EQ(record.mData[kMaxDataChanges - 1].mId, kInvalidParameterId);
    ASSERT_NE(record.mMidiOutPorts, nullptr);
    EXPECT_EQ(record.mMidiOutPorts[3]->mCount, 0u);
    EXPECT_EQ(record.mOutputs, nullptr);
    EXPECT_EQ(record.mFeedback, nullptr);
}

// The output equals the input delayed by exactly one engine block, whatever the host block lengths.
TEST_F(RebufferizerTest, OddHostBlocksGiveTheEngineStreamDelayedByOneBlock)
{
    EXPECT_EQ(mHandler->GetLatencySamples(), 44u);
    const std::vector<uint32_t> pattern = {1, 31, 44, 100, 512, 7, 3};
    std::vector<float> input(6000, 0.0f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (i % 97 == 0) ? 1.0f : static_cast<float>(i) * 1e-4f; // impulses on a ramp
    std::vector<float> output;
    size_t position = 0;
    for (size_t k = 0; position + 512 < input.size(); ++k)
    {
        const uint32_t frames = pattern[k % pattern.size()];
        mHost.Begin(frames);
        std::copy(input.begin() + position, input.begin() + position + frames, mHost.mIn.begin());
        ASSERT_TRUE(mHandler->Process(mHost.mData));
        output.insert(output.end(), mHost.mOut[1].begin(), mHost.mOut[1].begin() + frames);
        position += frames;
    }
    for (size_t i = 0; i < output.size(); ++i)
    {
        const float expected = i < 44 ? 0.0f : input[i - 44];
        ASSERT_EQ(output[i], expected) << "sample " << i;
    }
}

TEST_F(RebufferizerTest, FixedBlockSizeMultipleOfEngineBlockHasNoDelay)
{
    ASSERT_TRUE(mHandler->SetFixedBlockSize(440u));
    EXPECT_EQ(mHandler->GetLatencySamples(), 0u);
    mHost.Begin(440);
    mHost.mIn[0] = 1.0f;
    mHost.mIn[439] = 0.5f;
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    EXPECT_EQ(mEngine->mBlocks.size(), 10u);
    EXPECT_EQ(mHost.mOut[0][0], 1.0f);
    EXPECT_EQ(mHost.mOut[0][439], 0.5f);

    // A block of another length breaks the promise: refused without reaching the engine.
    mHost.Begin(256);
    EXPECT_FALSE(mHandler->Process(mHost.mData));
    EXPECT_EQ(mEngine->mBlocks.size(), 10u);
    EXPECT_FALSE(mHandler->SetFixedBlockSize(4096u));
    EXPECT_FALSE(mHandler->GetRebufferizer().GetFixedBlockSize().has_value());
}

TEST_F(RebufferizerTest, AutomationRampIsResampledOncePerEngineBlock)
{
    mHost.Begin(512);
    mHost.AddParam(0, 0, 0.0f);
    mHost.AddParam(0, 440, 1.0f);
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    ASSERT_EQ(mEngine->mBlocks.size(), 11u); // the block starting at 484 completes in the next call
    for (size_t b = 0; b < 11; ++b)
    {
        ASSERT_EQ(mEngine->mBlocks[b].mParams.size(), 1u) << "block " << b;
        EXPECT_NEAR(mEngine->mBlocks[b].mParams[0].second, 0.1f * static_cast<float>(b), 1e-6f) << "block " << b;
    }
    mHost.Begin(512);
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    EXPECT_TRUE(mEngine->mBlocks[11].mParams.empty()); // past the last point: nothing more
}

TEST_F(RebufferizerTest, RampContinuesAcrossShortHostBlocks)
{
    // Points at stream positions 0 (0.0) and 440 (1.0), delivered in host blocks of 32 samples.
    for (uint32_t call = 0; call < 20; ++call)
    {
        mHost.Begin(32);
        if (call == 0)
            mHost.AddParam(0, 0, 0.0f);
        if (call == 13) // 13 * 32 = 416: sample 440 is offset 24
            mHost.AddParam(0, 24, 1.0f);
        ASSERT_TRUE(mHandler->Process(mHost.mData));
    }
    // Every engine block gets a value that never decreases, and the last point reaches the engine exactly once.
    float last = -1.0f;
    int ones = 0;
    for (const auto& block : mEngine->mBlocks)
    {
        for (const auto& [id, value] : block.mParams)
        {
            EXPECT_EQ(id, 0u);
            EXPECT_GE(value, last);
            last = value;
            ones += value == 1.0f ? 1 : 0;
        }
    }
    EXPECT_EQ(last, 1.0f);
    EXPECT_EQ(ones, 1);
}

TEST_F(RebufferizerTest, TwoChangesAtTheSameOffsetBothReachTheEngineInOrder)
{
    mHost.Begin(512);
    mHost.AddParam(2, 0, 0.25f);
    mHost.AddParam(2, 0, 0.75f);
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    ASSERT_EQ(mEngine->mBlocks[0].mParams.size(), 2u);
    EXPECT_EQ(mEngine->mBlocks[0].mParams[0].second, 0.25f);
    EXPECT_EQ(mEngine->mBlocks[0].mParams[1].second, 0.75f);
    EXPECT_EQ(mEngine->mValues[2], 0.75f);
}

TEST_F(RebufferizerTest, MidiEventsLandInTheirEngineBlockAtTheRightOffset)
{
    mHost.Begin(512);
    mHost.AddMidi(0x90, 60, 100, 50);  // block 1 (44..87), offset 6
    mHost.AddMidi(0x90, 61, 100, 511); // block 11 (484..527), offset 27
    mHost.AddMidi(0x80, 62, 0, 900);   // beyond the host block: its last sample
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    ASSERT_EQ(mEngine->mBlocks.size(), 11u);
    ASSERT_EQ(mEngine->mBlocks[1].mMidi.size(), 1u);
    EXPECT_EQ(mEngine->mBlocks[1].mMidi[0].mSampleOffset, 6);
    EXPECT_EQ(mEngine->mBlocks[1].mMidi[0].mMessage[1], 60);

    mHost.Begin(512);
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    const auto& late = mEngine->mBlocks[11].mMidi;
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].mSampleOffset, 27);
    EXPECT_EQ(late[1].mSampleOffset, 27);
    EXPECT_EQ(late[1].mMessage[1], 62);
}

TEST_F(RebufferizerTest, EngineMidiOutputReachesTheHostOneBlockLater)
{
    mHost.Begin(100);
    mHost.AddMidi(0x90, 60, 100, 10);
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    // Block 0 (0..43) produced the echo at offset 0; it is handed over with the samples of block 1, at 44.
    ASSERT_EQ(mHost.mData.mMidiOutCount, 1u);
    EXPECT_EQ(mHost.mData.mMidiOut[0].mSampleOffset, 44);
    EXPECT_EQ(mHost.mData.mMidiOut[0].mMessage[1], 60);
}

TEST_F(RebufferizerTest, MoreEventsThanTheEngineKeepsAreRefusedSafely)
{
    mHost.Begin(512);
    for (int i = 0; i < 1024; ++i)
        mHost.AddMidi(0x90, static_cast<uint8_t>(i % 128), 1, i < 300 ? 0 : 100);
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    EXPECT_EQ(mEngine->mBlocks[0].mMidi.size(), kEngineMidiLimit);
    EXPECT_EQ(mEngine->mBlocks[0].mMidiRefused, 300u - kEngineMidiLimit);
    EXPECT_EQ(mEngine->mBlocks[2].mMidi.size() + mEngine->mBlocks[2].mMidiRefused, 724u);
    for (size_t b = 3; b < mEngine->mBlocks.size(); ++b)
        EXPECT_TRUE(mEngine->mBlocks[b].mMidi.empty());
}

TEST_F(RebufferizerTest, EngineOutputChangesAreDelayedAndOverflowIsCounted)
{
    mEngine->mOutChanges.assign(5000, ParamChange{3, 0, 0.5f});
    mHost.Begin(88);
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    // Block 0's changes reach the host with block 1's samples (at 44), cut to the list's 4096.
    EXPECT_EQ(mHost.mData.mOutParamCount, kMaxOutParamChanges);
    EXPECT_EQ(mHost.mData.mOutParams[0].mSampleOffset, 44);
    EXPECT_GT(mHandler->LogDroppedEntries(), 0u);
    EXPECT_EQ(mHandler->LogDroppedEntries(), 0u);
}

TEST_F(RebufferizerTest, DataChangesReachTheEngineBeforeTheBlock)
{
    static const char bytes[] = "abc";
    mHost.Begin(44);
    mHost.mData.mData[0] = DataChange{2, 0, 3, bytes};
    mHost.mData.mDataCount = 1;
    ASSERT_TRUE(mHandler->Process(mHost.mData));
    ASSERT_EQ(mEngine->mDataCalls.size(), 1u);
    EXPECT_EQ(mEngine->mDataCalls[0], std::make_pair(2u, 3u));
}

TEST_F(RebufferizerTest, ChannelCountsBeyondTheDescriptionAreRefused)
{
    mHost.Begin(64);
    mHost.mData.mNumOutputs = 3;
    EXPECT_FALSE(mHandler->Process(mHost.mData));
    mHost.mData.mNumOutputs = 2;
    mHost.mData.mFeedbackCount = 0;
    EXPECT_FALSE(mHandler->Process(mHost.mData));
    EXPECT_TRUE(mEngine->mBlocks.empty());
}

// --- Lifecycle
// --------------------------------------------------------------------------------------------------------

TEST(ProcessorHandlerTest, InitCopiesTheDescriptionByVersion)
{
    struct SCase
    {
        uint32_t mVersion;
        bool mBaseOnly;
        uint32_t mExpectedVersion;
        float mExpectedMinRate;
    };
    for (const SCase& c : {SCase{9, false, 9, 22050.0f}, SCase{6, false, 6, 44100.0f}, SCase{1, false, 0, 44100.0f},
                           SCase{9, true, 0, 44100.0f}})
    {
        RecordingFactory factory(c.mVersion);
        ProcessorHandler handler("H", 0, &factory, nullptr);
        ASSERT_TRUE(handler.InitProcessor(c.mBaseOnly));
        EXPECT_EQ(handler.GetInfo()->mVersion, c.mExpectedVersion) << c.mVersion;
        EXPECT_EQ(handler.GetInfo()->mMinSampleRate, c.mExpectedMinRate) << c.mVersion;
        EXPECT_EQ(handler.GetInfo()->mOutputNumber, 2u);
        EXPECT_EQ(handler.GetParameterInfos(0).size(), 4u);
        EXPECT_EQ(handler.GetNameTable().at("P2"), 2u);
    }
}

TEST(ProcessorHandlerTest, DuplicateNamesThrowDuplicateIdsOnlyLog)
{
    const testsupport::LogCapture capture("process error\n");
    RecordingFactory factory;
    ProcessorHandler handler("H", 0, &factory, nullptr);
    factory.mLast->mNames = {"A", "B", "A"};
    testsupport::ExpectCException([&] { handler.InitProcessor(false); },
                                  "[ProcessorHandler] Duplicate param name found in processor during initialisation",
                                  "ProcessorHandler.cpp");
    EXPECT_FALSE(handler.IsInitialized());
    EXPECT_EQ(capture.CountContaining("Duplicate param name: A, idx: 2, paramId:2"), 1u);
}

TEST(ProcessorHandlerTest, TerminateRequiresInitialisation)
{
    const testsupport::LogCapture capture("process error\n");
    RecordingFactory factory;
    ProcessorHandler handler("H", 0, &factory, nullptr);
    EXPECT_FALSE(handler.Terminate());
    ASSERT_TRUE(handler.InitProcessor(false));
    EXPECT_TRUE(handler.Terminate());
    EXPECT_FALSE(handler.Terminate());
    EXPECT_EQ(capture.CountContaining("ERROR : Handler is not initialized, always call initialize first"), 2u);
    ProcessorHandler empty("Empty", 0, nullptr, nullptr);
    EXPECT_FALSE(empty.InitProcessor(false));
    EXPECT_EQ(capture.CountContaining("Processor has not been initialized"), 1u);
}

TEST(ProcessorHandlerTest, EngineDumpsGoToTheLogFolderNeverTheWorkingDirectory)
{
    testsupport::TempDir temp("tessaro_dump");
    const std::filesystem::path work = temp.Path() + "/work";
    std::filesystem::create_directories(work);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    RecordingFactory factory;
    ProcessorHandler handler("H", 0, &factory, nullptr);
    {
        testsupport::ScopedEnv dataHome("XDG_DATA_HOME", temp.Path() + "/data");
        const std::string text = "engine state\0hidden";
        handler.DumpData(text.data(), text.size());
        const std::string folder = temp.Path() + "/data/Quorvel/Logs/";
        EXPECT_EQ(ProcessorHandler::GetDumpFolder(), folder);
        std::vector<std::filesystem::path> dumps;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            dumps.push_back(entry.path());
        }
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(dumps[0].extension(), ".dumplog");
        EXPECT_EQ(testsupport::ReadFile(dumps[0].string()), "engine state");
    }
    {
        testsupport::ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
        testsupport::ScopedEnv home("HOME", std::nullopt);
        handler.DumpData("x", 1);
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST(ProcessorHandlerTest, MissingLibraryGivesNoFactories)
{
    DynamicLibrary library;
    const auto factories = ProcessorHandler::LoadPlugIn(library, "/nonexistent/libnothing.so");
    EXPECT_EQ(factories.first, nullptr);
    EXPECT_EQ(factories.second, nullptr);
    EXPECT_FALSE(library.IsOpen());
}

#ifdef TESSARO_ENGINE_LIBRARY_PATH
TEST(ProcessorHandlerTest, RealEngineLifecycleAndBlockSizes)
{
    if (!std::ifstream(TESSARO_ENGINE_LIBRARY_PATH).good())
    {
        GTEST_SKIP() << "engine library not built: " << TESSARO_ENGINE_LIBRARY_PATH;
    }
    DynamicLibrary library;
    const auto [preFactory, factory] = ProcessorHandler::LoadPlugIn(library, TESSARO_ENGINE_LIBRARY_PATH);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(preFactory, nullptr);
    {
        ProcessorHandler handler(std::string(factory->GetName()), 0, factory, nullptr);
        ASSERT_TRUE(handler.InitProcessor(false));
        EXPECT_EQ(handler.GetInfo()->mVersion, 9u);
        EXPECT_GT(handler.GetParameterInfos(0).size(), 0u);
        for (const auto& [rate, block] : {std::pair{44100.0f, 44u}, {48000.0f, 48u}, {96000.0f, 96u}})
        {
            float sampleRate = rate;
            ASSERT_TRUE(handler.SetUpProcessing(&sampleRate));
            EXPECT_EQ(handler.GetRebufferizer().GetBlockSize(), block);
            EXPECT_EQ(handler.GetLatencySamples(), block);
        }
        // A few host blocks through the real engine.
        ProcessDataWithBuffers host;
        std::vector<float> left(512), right(512);
        float* outputs[2] = {left.data(), right.data()};
        host.mOutputs = outputs;
        host.mNumOutputs = 2;
        host.mFeedback = handler.GetFeedbackTable();
        host.mFeedbackCount = handler.GetInfo()->mFeedbackStreamNumber;
        host.mSampleRate = host.mSampleRateV3 = 96000.0f;
        for (uint32_t frames : {512u, 31u, 1u})
        {
            host.mNumFrames = frames;
            host.mMidiOutCount = 0;
            host.mOutParamCount = 0;
            EXPECT_TRUE(handler.Process(host));
        }
        EXPECT_TRUE(handler.Terminate());
    }
    delete factory;
}
#endif

// --- Parameter value conversion
// ---------------------------------------------------------------------------------------

TEST(ProcessorHandlerScaleTest, ListValuesToAndFromTheEngine)
{
    ItemList automatic;
    automatic.mNames = {"a", "b", "c"};
    automatic.mValues = {0, 1, 2};
    ItemList explicitValues = automatic;
    explicitValues.mValues = {10, 20, 30};
    explicitValues.mAutomaticValues = false;
    ItemList single;
    single.mNames = {"only"};
    single.mValues = {0};

    ParameterDescriptor descriptor;
    descriptor.mIsList = true;
    struct SCase
    {
        const ItemList* mList;
        uint32_t mCount;
        float mIn;
        bool mOk;
        float mOut;
    };
    const SCase cases[] = {
        {&automatic, 0, 0.0f, true, 0.0f},       {&automatic, 0, 0.5f, true, 0.5f},
        {&automatic, 0, 1.0f, true, 1.0f},       {&explicitValues, 40, 0.5f, true, 20.0f / 39.0f},
        {&explicitValues, 0, 0.5f, false, 0.5f}, {&single, 0, 0.7f, true, 0.0f},
    };
    for (const SCase& c : cases)
    {
        descriptor.mItemList = c.mList;
        float out = -2.0f;
        EXPECT_EQ(ProcessorHandler::ScaleParamValueToIProcessor(descriptor, c.mCount, &out, c.mIn), c.mOk);
        EXPECT_FLOAT_EQ(out, c.mOut);
    }
    descriptor.mItemList = &automatic;
    EXPECT_FLOAT_EQ(ProcessorHandler::ScaleIProcessorValueToParam(descriptor, 0, 0.5f), 0.5f);
    descriptor.mItemList = &single;
    EXPECT_FLOAT_EQ(ProcessorHandler::ScaleIProcessorValueToParam(descriptor, 0, 0.9f), 0.0f);
    descriptor.mItemList = &explicitValues;
    EXPECT_FLOAT_EQ(ProcessorHandler::ScaleIProcessorValueToParam(descriptor, 3, 0.5f), 0.0f); // 1 is not a value
    descriptor.mIsList = false;
    EXPECT_FLOAT_EQ(ProcessorHandler::ScaleIProcessorValueToParam(descriptor, 0, 0.33f), 0.33f);
}

TEST(ProcessorHandlerScaleTest, ParameterPacketNeedsAKnownEngineId)
{
    const testsupport::LogCapture capture("internal error\n");
    RecordingFactory factory;
    ProcessorHandler handler("Engine", 0, &factory, nullptr);
    ParameterDescriptor descriptor;
    descriptor.mName = "Cutoff";
    descriptor.mProcessorParamId = 2;
    ParamChange entry;
    EXPECT_FALSE(handler.CreateParameterPacket(descriptor, entry, 0.5f)); // not initialised
    ASSERT_TRUE(handler.InitProcessor(false));
    ASSERT_TRUE(handler.CreateParameterPacket(descriptor, entry, 0.5f));
    EXPECT_EQ(entry.mId, 2u);
    EXPECT_EQ(entry.mValue, 0.5f);
    descriptor.mProcessorParamId = 77;
    EXPECT_FALSE(handler.CreateParameterPacket(descriptor, entry, 0.5f));
    EXPECT_EQ(
        capture.CountContaining("processor param id 77 (Cutoff) not found on audio engine (map size is 4) 'Engine'"),
        1u);

    handler.AddTransitionTriggerParam(1);
    EXPECT_TRUE(handler.ApplyParameterChange(ParamChange{1, 0, 0.3f}));
    EXPECT_FALSE(handler.ApplyParameterChange(ParamChange{0, 0, 0.3f}));
    EXPECT_EQ(factory.mLast->mValues[1], 0.3f);
}

} // namespace
