// The audio thread's error records: kept without the logger, written in order by the next flush, dropped and counted
// when the ring is full, and safe to fill from several threads while another flushes.

#include "tessaroprocessor/core/AudioThreadLog.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Quorvel::dsp;

TEST(AudioThreadLog, KeptErrorsReachTheLogInOrderAtTheNextFlush)
{
    AudioThreadLog::Flush();
    const testsupport::LogCapture log("audio_engine error\n");
    AudioThreadLog::Record("audio_engine", "first: ", 7, " of ", 9, " slots");
    AudioThreadLog::Record("audio_engine", "second: ", -3, " bytes");
    const std::string longDetail(300, 'x');
    AudioThreadLog::Record("audio_engine", "third: ", longDetail.c_str());
    EXPECT_EQ(AudioThreadLog::GetPendingCount(), 3u);
    EXPECT_EQ(log.CountContaining("first"), 0u);

    AudioThreadLog::Flush();
    EXPECT_EQ(AudioThreadLog::GetPendingCount(), 0u);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("| error   | first: 7 of 9 slots"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("second: -3 bytes"), std::string::npos) << lines[1];
    // The detail is cut to the record's room.
    EXPECT_NE(lines[2].find("third: " + std::string(AudioThreadLog::kDetailLength - 1, 'x')), std::string::npos);
    EXPECT_EQ(lines[2].find(std::string(AudioThreadLog::kDetailLength, 'x')), std::string::npos);
}

TEST(AudioThreadLog, AFullRingDropsAndCountsTheNewestErrors)
{
    AudioThreadLog::Flush();
    const uint32_t droppedBefore = AudioThreadLog::GetDroppedCount();
    for (uint32_t i = 0; i < AudioThreadLog::kCapacity + 5; ++i)
    {
        AudioThreadLog::Record("audio_engine", "error ", i);
    }
    EXPECT_EQ(AudioThreadLog::GetPendingCount(), AudioThreadLog::kCapacity);
    EXPECT_EQ(AudioThreadLog::GetDroppedCount() - droppedBefore, 5u);
    const testsupport::LogCapture log("audio_engine error\n");
    AudioThreadLog::Flush();
    EXPECT_EQ(log.CountContaining("error 0"), 1u);
    EXPECT_EQ(log.CountContaining("error " + std::to_string(AudioThreadLog::kCapacity - 1)), 1u);
    EXPECT_EQ(log.CountContaining("error " + std::to_string(AudioThreadLog::kCapacity)), 0u);
}

TEST(AudioThreadLog, ConcurrentRecordsWhileFlushingLoseNothingButTheOverflow)
{
    AudioThreadLog::Flush();
    const uint32_t droppedBefore = AudioThreadLog::GetDroppedCount();
    const testsupport::LogCapture log("audio_engine error\n");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::atomic<bool> done{false};
    std::thread flusher(
        [&]
        {
            while (!done.load())
            {
                AudioThreadLog::Flush();
            }
        });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
    {
        writers.emplace_back(
            [t]
            {
                for (int i = 0; i < kPerThread; ++i)
                {
                    AudioThreadLog::Record("audio_engine", "concurrent ", t, " ", i, "");
                }
            });
    }
    for (std::thread& writer : writers)
    {
        writer.join();
    }
    done = true;
    flusher.join();
    AudioThreadLog::Flush();
    const size_t written = log.CountContaining("concurrent ");
    const uint32_t dropped = AudioThreadLog::GetDroppedCount() - droppedBefore;
    EXPECT_EQ(written + dropped, static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(AudioThreadLog::GetPendingCount(), 0u);
}

} // namespace
