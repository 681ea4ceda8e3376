// The modulator slots' value reporter: each report becomes one output parameter change in the synthesizer's id space.

#include "tessaroprocessor/modulation/ModulatorValueReporter.h"

#include "basictools/Log.h"
#include "basictools/Singleton.h"
#include "tessaroprocessor/modulation/ModSlotFeedback.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/AudioThreadLog.h"

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

class ModulatorFeedbackReporterTest : public ::testing::Test
{
protected:
    void SetUp() override { mLog.emplace("audio_engine error\n"); }
    void TearDown() override
    {
        mLog.reset();
        ::CSingleton<::CLog>::Destroy();
    }

    std::optional<testsupport::LogCapture> mLog;
    SynthOutputPackets mPackets;
};

TEST_F(ModulatorFeedbackReporterTest, ReportsCarryTheSlotsManagersGlobalIds)
{
    const ModulatorFeedbackReporter report(&mPackets);
    const struct
    {
        unsigned mIndex;
        uint32_t mId;
    } cases[] = {{0, 104633}, {1, 104634}, {564, 105197}, {565, 105198}, {2825, 107458}, {3389, 108022}};
    for (const auto& c : cases)
    {
        report(c.mIndex, 0.125f * float(c.mIndex % 8));
    }
    const auto changes = mPackets.GetParameterChanges();
    ASSERT_EQ(changes.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        EXPECT_EQ(changes[k].mId, cases[k].mId) << cases[k].mIndex;
        EXPECT_EQ(changes[k].mSampleOffset, 0);
        EXPECT_EQ(changes[k].mValue, 0.125f * float(cases[k].mIndex % 8));
    }
}

TEST_F(ModulatorFeedbackReporterTest, EveryReportIsQueuedTheCallersDecideWhatChanged)
{
    // The slots call the reporter only when a value changed; the reporter itself queues each call, repeats included,
    // so a value sent again after a fetch reaches the plug-in again.
    const ModulatorFeedbackReporter report(&mPackets);
    report(3, 0.5f);
    report(3, 0.5f);
    report(4, 0.75f);
    const auto changes = mPackets.GetParameterChanges();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].mId, 104636u);
    EXPECT_EQ(changes[1].mValue, 0.5f);
    EXPECT_EQ(changes[2].mId, 104637u);
}

TEST_F(ModulatorFeedbackReporterTest, NothingIsQueuedWhileAPresetLoadsEvenWithRoom)
{
    const ModulatorFeedbackReporter report(&mPackets);
    mPackets.SetDropping(true);
    for (unsigned k = 0; k < 10; ++k)
    {
        report(k, 1.0f);
    }
    EXPECT_EQ(mPackets.GetParameterChangeCount(), 0u);
    mPackets.SetDropping(false);
    report(7, 1.0f);
    ASSERT_EQ(mPackets.GetParameterChangeCount(), 1u);
    EXPECT_EQ(mPackets.GetParameterChanges()[0].mId, 104640u);
    EXPECT_EQ(mLog->CountContaining("OutputPacketManager buffer full : "), 0u);
}

TEST_F(ModulatorFeedbackReporterTest, The129thReportBeforeAFetchIsDroppedAndLogged)
{
    const ModulatorFeedbackReporter report(&mPackets);
    for (unsigned k = 0; k < 129; ++k)
    {
        report(k, float(k));
    }
    const auto changes = mPackets.GetParameterChanges();
    ASSERT_EQ(changes.size(), 128u);
    for (unsigned k = 0; k < 128; ++k)
    {
        ASSERT_EQ(changes[k].mId, 104633u + k);
        ASSERT_EQ(changes[k].mValue, float(k));
    }
    AudioThreadLog::Flush();
    EXPECT_EQ(mLog->CountContaining("OutputPacketManager buffer full : "), 1u);
}

TEST_F(ModulatorFeedbackReporterTest, IndicesPastTheSlotsBlockAndAMissingQueueAreDropped)
{
    const ModulatorFeedbackReporter report(&mPackets);
    report(3390, 1.0f);
    report(0xFFFFFFFFu, 1.0f);
    EXPECT_EQ(mPackets.GetParameterChangeCount(), 0u) << "the ids past 108022 belong to other parameters";
    AudioThreadLog::Flush();
    EXPECT_EQ(mLog->CountContaining("ModulatorFeedbackReporter: index out of range: 3390"), 1u);

    const ModulatorFeedbackReporter unbound;
    unbound(0, 1.0f);
    EXPECT_EQ(mPackets.GetParameterChangeCount(), 0u);
}

TEST_F(ModulatorFeedbackReporterTest, StoringAndCallingItThroughTheSlotsCallbacksNeverAllocates)
{
    // The manager stores the reporter in a std::function and its slots forward to it with their id offsets.
    ModSlotFeedbackCallback managerCallback;
    ModSlotFeedbackCallback voiceModulator;
    {
        enginetest::CAllocationCounter counter;
        managerCallback = ModulatorFeedbackReporter(&mPackets);
        voiceModulator = ModSlotFeedbackForwarder(&managerCallback, VoiceModulatorFeedbackOffset(5));
        for (int block = 0; block < 8; ++block)
        {
            for (unsigned k = 0; k < 8; ++k)
            {
                voiceModulator(k, 0.1f * float(k));
            }
            mPackets.ClearParameterChanges();
        }
        voiceModulator(7, 0.5f);
        EXPECT_EQ(counter.Count(), 0u);
    }
    ASSERT_EQ(mPackets.GetParameterChangeCount(), 1u);
    EXPECT_EQ(mPackets.GetParameterChanges()[0].mId, 104633u + 565u * 5u + 526u + 7u);
}

} // namespace
