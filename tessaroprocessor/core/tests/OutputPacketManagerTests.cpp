// The synthesizer's output queues: whole-record pushes, the preset-loading flag, the hand-out and the data packets
// the synthesizer sends.

#include "tessaroprocessor/core/OutputPacketManager.h"

#include "basictools/Log.h"
#include "basictools/Singleton.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/AudioThreadLog.h"

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using Quorvel::Processor::DataPacket;
using Quorvel::Processor::ParamChange;

using SynthQueues = OutputPacketManager<kSynthOutputQueueCapacity, kSynthOutputQueueCapacity>;

class OutputPacketManagerQueues : public ::testing::Test
{
protected:
    void SetUp() override { mLog.emplace("audio_engine error\n"); }
    void TearDown() override
    {
        mLog.reset();
        ::CSingleton<::CLog>::Destroy();
    }

    size_t OverflowLines()
    {
        Quorvel::dsp::AudioThreadLog::Flush();
        return mLog->CountContaining("OutputPacketManager buffer full : ");
    }

    std::optional<testsupport::LogCapture> mLog;
};

TEST_F(OutputPacketManagerQueues, PushedRecordsKeepTheirOrderUpToTheCapacity)
{
    SynthQueues queues;
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    for (uint32_t k = 0; k < 129; ++k)
    {
        EXPECT_EQ(queues.Push(ParamChange{500 + k, 0, 0.5f * float(k)}), k < 128) << k;
        EXPECT_EQ(queues.Push(DataPacket{900 + k, 77, k % 4, bytes}), k < 128) << k;
    }
    const auto changes = queues.GetParameterChanges();
    const auto packets = queues.GetDataPackets();
    ASSERT_EQ(changes.size(), 128u);
    ASSERT_EQ(packets.size(), 128u);
    for (uint32_t k = 0; k < 128; ++k)
    {
        EXPECT_EQ(changes[k].mId, 500 + k);
        EXPECT_EQ(changes[k].mSampleOffset, 0);
        EXPECT_EQ(changes[k].mValue, 0.5f * float(k));
        EXPECT_EQ(packets[k].mId, 900 + k);
        EXPECT_EQ(packets[k].mPadding, 0u) << "the gap before the size is cleared";
        EXPECT_EQ(packets[k].mSize, k % 4);
        EXPECT_EQ(packets[k].mData, bytes) << "the bytes are not copied";
    }
    EXPECT_EQ(OverflowLines(), 2u) << "one line per queue for the 129th record";
}

TEST_F(OutputPacketManagerQueues, HandOutEmptiesEachQueueAndReopensIt)
{
    SynthQueues queues;
    for (uint32_t k = 0; k < 130; ++k)
    {
        queues.PostParameterChange(k, 1.0f);
        queues.PostDataPacket(k, {});
    }
    EXPECT_EQ(OverflowLines(), 2u);

    queues.ClearParameterChanges();
    EXPECT_TRUE(queues.GetParameterChanges().empty());
    EXPECT_EQ(queues.GetDataPacketCount(), 128u) << "the queues are emptied one at a time";
    queues.ClearDataPackets();
    EXPECT_EQ(queues.GetDataPacketCount(), 0u);

    // A full queue again after the hand-out: the first 128 are kept and the overflow is reported again.
    for (uint32_t k = 0; k < 129; ++k)
    {
        EXPECT_EQ(queues.PostParameterChange(1000 + k, 2.0f), k < 128);
    }
    EXPECT_EQ(queues.GetParameterChanges()[0].mId, 1000u);
    EXPECT_EQ(queues.GetParameterChanges()[127].mId, 1127u);
    EXPECT_EQ(OverflowLines(), 3u);
}

TEST_F(OutputPacketManagerQueues, PresetLoadingLosesEveryRecordOfBothQueues)
{
    SynthQueues queues;
    ASSERT_TRUE(queues.PostParameterChange(1, 0.25f));
    queues.SetDropping(true);
    static const uint8_t bytes[2] = {};
    for (uint32_t k = 0; k < 200; ++k)
    {
        EXPECT_FALSE(queues.Push(ParamChange{k, 0, 1.0f}));
        EXPECT_FALSE(queues.Push(DataPacket{k, 0, 2, bytes}));
        EXPECT_FALSE(queues.PostDataPacket(k, bytes));
    }
    EXPECT_EQ(queues.GetParameterChangeCount(), 1u) << "what was queued before the load stays queued";
    EXPECT_EQ(queues.GetDataPacketCount(), 0u);
    EXPECT_EQ(OverflowLines(), 0u);

    // Records lost during the load are not delivered afterwards.
    queues.SetDropping(false);
    EXPECT_TRUE(queues.Push(ParamChange{42, 0, 1.0f}));
    ASSERT_EQ(queues.GetParameterChangeCount(), 2u);
    EXPECT_EQ(queues.GetParameterChanges()[1].mId, 42u);
}

TEST(OutputPacketManager, PushingAndHandingOutNeverAllocate)
{
    SynthQueues queues;
    static const uint8_t bytes[384] = {};
    enginetest::CAllocationCounter counter;
    for (int block = 0; block < 4; ++block)
    {
        for (uint32_t k = 0; k < 40; ++k)
        {
            queues.Push(ParamChange{k, 0, 1.0f});
            queues.Push(DataPacket{k, 0, sizeof(bytes), bytes});
        }
        queues.ClearParameterChanges();
        queues.ClearDataPackets();
    }
    EXPECT_EQ(counter.Count(), 0u);
}

TEST(OutputPacketManager, TheSynthesizersDataPacketsHaveFixedIdsAndSizes)
{
    struct SRow
    {
        uint32_t mId;
        const char* mName;
        uint32_t mSize;
    };
    const SRow expected[] = {
        {108520, "Feedback_Chunk", 2280},      {108521, "FloatFeedbacks", 1268},        {108522, "DestAssigned", 275},
        {108523, "ReeseFrequencyFeedback", 4}, {108641, "PressureVisualizerData", 384},
    };
    ASSERT_EQ(kSynthDataPackets.size(), std::size(expected));
    for (size_t k = 0; k < std::size(expected); ++k)
    {
        EXPECT_EQ(kSynthDataPackets[k].mId, expected[k].mId) << k;
        EXPECT_STREQ(kSynthDataPackets[k].mName, expected[k].mName) << k;
        EXPECT_EQ(kSynthDataPackets[k].mSize, expected[k].mSize) << k;
    }
    EXPECT_EQ(kSynthOutputQueueCapacity, 128u);
}

} // namespace
