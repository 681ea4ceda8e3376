#include "tessaroprocessor/core/SampleManager.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/platform/SndFileBinding.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using Quorvel::dsp::platform::SndFileLibrary;

using Path = SampleManager::Path;

Path ToPath(const std::string& text)
{
    return Path(text.begin(), text.end());
}

// Writes a 16-bit WAV file of `frames` frames through the engine's libsndfile binding; sample value of frame i on
// channel c: (i % 100) / 100 - 0.5 * c.
void WriteWav(const std::string& path, int channels, int frames, int rate = 48000)
{
    SndFileLibrary library;
    ASSERT_TRUE(library.IsLoaded());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = library.sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            data[static_cast<size_t>(i * channels + c)] = static_cast<float>(i % 100) / 100.0f - 0.5f * c;
        }
    }
    EXPECT_EQ(library.sf_writef_float(file, data.data(), frames), frames);
    library.sf_close(file);
}

// Bounded wait for a condition; not a timing check.
bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class SampleSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mLog.emplace("audio_engine notice\n");
        ASSERT_FALSE(mFolder.Path().empty());
        mStereo = mFolder.Folder() + "stereo.wav";
        mMono = mFolder.Folder() + "mono.wav";
        WriteWav(mStereo, 2, 480);
        WriteWav(mMono, 1, 96);
        mHandedOver.reserve(16);
    }

    // One pending step; records what the players were handed.
    void Step()
    {
        mManager.ProcessPending(
            [this](uint32_t slot, const SampleData* sample) {
                mHandedOver.push_back({slot, sample});
            });
    }

    // Waits until every dispatched load has come back, then runs one pending step.
    void FinishLoads()
    {
        ASSERT_TRUE(WaitFor(
            [this]
            {
                const size_t inFlight =
                    (mManager.IsLoadInProgress(0) ? 1u : 0u) + (mManager.IsLoadInProgress(1) ? 1u : 0u);
                return mManager.GetResourceManager().GetAudioQueue().GetCount() >= inFlight;
            }));
        Step();
    }

    struct SHandOver
    {
        uint32_t mSlot;
        const SampleData* mSample;
    };

    testsupport::TempDir mFolder{"tessaro_samples"};
    std::optional<testsupport::LogCapture> mLog;
    std::string mStereo;
    std::string mMono;
    SampleManager mManager;
    std::vector<SHandOver> mHandedOver;
};

TEST_F(SampleSlots, AWavFileIsLoadedOnTheWorkerAndAdoptedWithoutAllocating)
{
    mManager.RequestSample(0, ToPath(mStereo));
    EXPECT_TRUE(mManager.IsLoading());
    Step();
    EXPECT_TRUE(mManager.IsLoadInProgress(0));
    EXPECT_EQ(mManager.GetRequestMask(), 0u);
    ASSERT_TRUE(WaitFor([this] { return mManager.GetResourceManager().GetAudioQueue().GetCount() == 1; }));
    // Still loading until the audio side has taken the result.
    EXPECT_TRUE(mManager.IsLoading());

    {
        enginetest::CAllocationCounter allocations;
        Step();
        EXPECT_EQ(allocations.Count(), 0u);
    }
    ASSERT_EQ(mHandedOver.size(), 1u);
    EXPECT_EQ(mHandedOver[0].mSlot, 0u);
    const SampleData* sample = mHandedOver[0].mSample;
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample, mManager.GetSample(0).get());
    EXPECT_FALSE(mManager.IsLoading());
    EXPECT_FALSE(mManager.IsLoadRequested(0));

    EXPECT_EQ(sample->mChannelCount, 2u);
    EXPECT_EQ(sample->mSampleRate, 48000.0f);
    EXPECT_EQ(sample->mFrameCount, 480u);
    ASSERT_EQ(sample->mChannel0.size(), 480u);
    ASSERT_EQ(sample->mChannel1.size(), 480u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sample->mChannel0.data()) % 16, 0u);
    for (size_t i : {0u, 37u, 479u})
    {
        EXPECT_NEAR(sample->mChannel0[i], static_cast<float>(i % 100) / 100.0f, 1e-4f) << i;
        EXPECT_NEAR(sample->mChannel1[i], static_cast<float>(i % 100) / 100.0f - 0.5f, 1e-4f) << i;
    }
    EXPECT_EQ(mLog->CountContaining("libsndfile: Opened sample file " + mStereo), 1u);
}

TEST_F(SampleSlots, AMonoFileHasOneChannel)
{
    mManager.RequestSample(1, ToPath(mMono));
    Step();
    FinishLoads();
    const auto& sample = mManager.GetSample(1);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->mChannelCount, 1u);
    EXPECT_EQ(sample->mChannel0.size(), 96u);
    EXPECT_TRUE(sample->mChannel1.empty());
    EXPECT_EQ(sample->mInstrument.loop_count, 0);
}

TEST_F(SampleSlots, UnusableFilesAreReportedAndLeaveTheSlotEmpty)
{
    const std::string corrupt = mFolder.Write("corrupt.wav", "RIFF this is not a wave file at all");
    const std::string shortFile = mFolder.Folder() + "short.wav";
    WriteWav(shortFile, 1, 47); // 47 frames at 48 kHz: shorter than 1 ms
    const std::string missing = mFolder.Folder() + "missing.wav";

    for (const std::string& file : {missing, corrupt, shortFile})
    {
        SCOPED_TRACE(file);
        // A good sample first: a failed load empties the slot.
        mManager.RequestSample(0, ToPath(mMono));
        Step();
        FinishLoads();
        ASSERT_NE(mManager.GetSample(0), nullptr);
        const uint32_t failures = mManager.GetFailedLoadCount(0);
        mHandedOver.clear();

        mManager.RequestSample(0, ToPath(file));
        Step();
        FinishLoads();
        EXPECT_EQ(mManager.GetSample(0), nullptr);
        EXPECT_EQ(mManager.GetFailedLoadCount(0), failures + 1);
        ASSERT_EQ(mHandedOver.size(), 1u);
        EXPECT_EQ(mHandedOver[0].mSample, nullptr);
        EXPECT_FALSE(mManager.IsLoading());
        EXPECT_FALSE(mManager.IsLoadRequested(0));
    }
    EXPECT_EQ(mLog->CountContaining("libsndfile error: "), 2u);
    EXPECT_EQ(mLog->CountContaining("Sample file not usable"), 1u);
}

TEST_F(SampleSlots, TheSamePathTwicePostsOneJob)
{
    mManager.RequestSample(0, ToPath(mStereo));
    Step();
    mManager.RequestSample(0, ToPath(mStereo));
    EXPECT_FALSE(mManager.IsPending());
    EXPECT_EQ(mManager.GetRequestMask(), 0u);
    FinishLoads();
    EXPECT_EQ(mHandedOver.size(), 1u);
}

TEST_F(SampleSlots, TheOtherSlotSharesAFileWithoutLoadingItAgain)
{
    // Complete in slot 0: slot 1 takes the same sample at once.
    mManager.RequestSample(0, ToPath(mStereo));
    Step();
    FinishLoads();
    mManager.RequestSample(1, ToPath(mStereo));
    EXPECT_EQ(mManager.GetRequestMask(), 0u);
    EXPECT_EQ(mManager.GetSample(1), mManager.GetSample(0));
    EXPECT_EQ(mManager.GetLoadedPath(1), ToPath(mStereo));
    mHandedOver.clear();
    Step();
    ASSERT_EQ(mHandedOver.size(), 1u);
    EXPECT_EQ(mHandedOver[0].mSlot, 1u);
    EXPECT_FALSE(mManager.IsLoadInProgress(1));

    // Still loading in slot 0: slot 1 waits and takes it when the load arrives.
    mManager.RequestSample(0, ToPath(mMono));
    Step();
    mManager.RequestSample(1, ToPath(mMono));
    EXPECT_EQ(mManager.GetWaitFor(1), 1u);
    EXPECT_EQ(mManager.GetRequestMask(), 0u);
    FinishLoads();
    ASSERT_NE(mManager.GetSample(0), nullptr);
    EXPECT_EQ(mManager.GetSample(1), mManager.GetSample(0));
    EXPECT_EQ(mManager.GetSample(1)->mChannelCount, 1u);
    EXPECT_EQ(mManager.GetWaitFor(1), 0u);
}

TEST_F(SampleSlots, ChangingTheFileAWaitingSlotDependsOnMakesItLoadItsOwn)
{
    mManager.RequestSample(0, ToPath(mStereo));
    mManager.RequestSample(1, ToPath(mStereo));
    EXPECT_EQ(mManager.GetWaitFor(1), 1u);
    EXPECT_EQ(mManager.GetRequestMask(), 1u);
    mManager.RequestSample(0, ToPath(mMono));
    EXPECT_EQ(mManager.GetWaitFor(1), 0u);
    EXPECT_EQ(mManager.GetRequestMask(), 3u);
    Step();
    FinishLoads();
    ASSERT_NE(mManager.GetSample(0), nullptr);
    ASSERT_NE(mManager.GetSample(1), nullptr);
    EXPECT_EQ(mManager.GetSample(0)->mChannelCount, 1u);
    EXPECT_EQ(mManager.GetSample(1)->mChannelCount, 2u);
}

TEST_F(SampleSlots, ARequestDuringALoadIsDispatchedAfterIt)
{
    mManager.RequestSample(0, ToPath(mStereo));
    Step();
    mManager.RequestSample(0, ToPath(mMono));
    mManager.RequestSample(1, ToPath(mMono));
    // Slot 0 waits for its running load; slot 1 waits for slot 0's pending request.
    Step();
    EXPECT_EQ(mManager.GetRequestMask(), 1u);
    EXPECT_TRUE(mManager.IsPending());
    FinishLoads();
    // The first load was stored; the second is dispatched in the same step.
    EXPECT_TRUE(mManager.IsLoadInProgress(0));
    FinishLoads();
    ASSERT_NE(mManager.GetSample(0), nullptr);
    EXPECT_EQ(mManager.GetSample(0)->mChannelCount, 1u);
    EXPECT_EQ(mManager.GetSample(1), mManager.GetSample(0));
}

TEST_F(SampleSlots, ALoadOvertakenByASharedSampleIsNotStored)
{
    mManager.RequestSample(1, ToPath(mMono));
    Step();
    FinishLoads();
    mManager.RequestSample(0, ToPath(mStereo));
    Step();
    ASSERT_TRUE(mManager.IsLoadInProgress(0));
    // Before the stereo load arrives, slot 0 switches to the file slot 1 holds.
    mManager.RequestSample(0, ToPath(mMono));
    EXPECT_EQ(mManager.GetSample(0), mManager.GetSample(1));
    FinishLoads();
    EXPECT_EQ(mManager.GetSample(0), mManager.GetSample(1));
    EXPECT_FALSE(mManager.IsLoading());
}

TEST_F(SampleSlots, AnEmptyPathClearsTheSlotWithoutTheWorker)
{
    mManager.RequestSample(0, ToPath(mMono));
    Step();
    FinishLoads();
    std::weak_ptr<SampleData> old = mManager.GetSample(0);
    mHandedOver.clear();
    mManager.RequestSample(0, Path());
    Step();
    EXPECT_EQ(mManager.GetSample(0), nullptr);
    EXPECT_TRUE(mHandedOver.empty());
    Step();
    ASSERT_EQ(mHandedOver.size(), 1u);
    EXPECT_EQ(mHandedOver[0].mSample, nullptr);
    EXPECT_FALSE(mManager.IsLoading());
    // The old sample's memory is freed by the worker, not by the pending step.
    EXPECT_FALSE(old.expired());
    EXPECT_TRUE(WaitFor([&] { return old.expired(); }));
}

TEST(SampleManagerLifetime, JobsLeftInTheQueueAreDroppedOnDestruction)
{
    testsupport::TempDir folder("tessaro_samples");
    const std::string file = folder.Folder() + "a.wav";
    WriteWav(file, 1, 480);
    for (int i = 0; i < 3; ++i)
    {
        auto manager = std::make_unique<SampleManager>();
        manager->RequestSample(0, ToPath(file));
        manager->RequestSample(1, ToPath(file + "x"));
        manager->ProcessPending([](uint32_t, const SampleData*) {});
        manager.reset();
    }
}

} // namespace
