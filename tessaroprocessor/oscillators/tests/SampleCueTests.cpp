#include "tessaroprocessor/oscillators/SampleCue.h"
#include "tessaroprocessor/oscillators/tests/SignalAnalysis.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace Quorvel::dsp;
using namespace osctest;

namespace
{

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;
constexpr float kBed = 0.25f; // what the synthesizer already wrote into the outputs

std::vector<uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// A 1.5 s mono sine at 600 Hz, recorded at the engine's rate.
std::shared_ptr<SampleData> MakeSample()
{
    std::vector<float> left(72000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 600.0 * static_cast<double>(i) / kFs));
    return std::make_shared<SampleData>(std::move(left), std::vector<float>{}, kFs, SF_INSTRUMENT{});
}

// The synthesizer's side: the requested path of the cue slot, the requests, the busy flag.
struct SFakeSynth : SampleCue::SampleManagerInterface
{
    const std::vector<uint8_t>& GetCuePath() override { return mRequested; }
    void RequestCueSample(const std::vector<uint8_t>& path) override
    {
        mRequested = path;
        ++mRequests;
    }
    bool IsBusy() override { return mBusy; }

    std::vector<uint8_t> mRequested;
    int mRequests = 0;
    bool mBusy = false;
};

// Runs a player block by block into two channels that start at `bed`.
template <typename M>
void RunBlocks(M& module, uint32_t blocks, std::vector<float>& left, std::vector<float>& right, float bed)
{
    // Block buffers made once (the allocation checks count per-block work only).
    static thread_local std::vector<float> l(kBlock), r(kBlock);
    for (uint32_t b = 0; b < blocks; ++b)
    {
        std::fill(l.begin(), l.end(), bed);
        std::fill(r.begin(), r.end(), bed);
        float* inputs[5] = {};
        float* outputs[2] = {l.data(), r.data()};
        ModuleBlock block;
        block.mInputs = inputs;
        block.mNumInputs = std::is_same_v<M, SampleCue> ? 0 : 5;
        block.mOutputs = outputs;
        block.mNumOutputs = 2;
        block.mNumFrames = kBlock;
        RunModuleBlock(module, block);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
}

struct SCueRig
{
    SCueRig() : mCue(&mSynth)
    {
        mCue.SetParameterValue(SampleCue::kOnId, 1.0f);
        mCue.SetParameterValue(SampleCue::kMainVolumeId, 0.0f);
        mCue.Init(kFs, kBlock);
        mLeft.reserve(1 << 16);
        mRight.reserve(1 << 16);
    }
    void Run(uint32_t blocks) { RunBlocks(mCue, blocks, mLeft, mRight, kBed); }
    void Path(const std::string& s)
    {
        const std::vector<uint8_t> b = Bytes(s);
        mCue.ApplyPendingSample(b.data(), static_cast<uint32_t>(b.size()));
    }
    // The sample manager's hand-over of a loaded sample.
    void HandOver(const SampleData* sample)
    {
        mCue.SetSample(sample, 0);
        mCue.Reset(false);
    }
    void Clear()
    {
        mLeft.clear();
        mRight.clear();
    }

    SFakeSynth mSynth;
    SampleCue mCue;
    std::vector<float> mLeft, mRight;
};

// The same sample through a bare player with the cue's level and key-tracking settings.
std::vector<float> ReferencePlayback(const SampleData* sample, uint32_t blocks)
{
    Simpler<1, false> player("Cue");
    player.SetParameterMapping(SampleCue::kMainVolumeId, 4u, false, -60.0f, 0.0f, -2.0f, 0.0f);
    player.SetParameterValue(SampleCue::kMainVolumeId, 0.0f);
    player.GetParameter(SampleCue::kKeyTrackId).SetNormalizedValue(0.0f);
    player.Init(kFs, kBlock);
    player.SetSample(sample, 0);
    player.Reset(false);
    std::vector<float> left, right;
    RunBlocks(player, blocks, left, right, 0.0f);
    return left;
}

} // namespace

TEST(SampleCue, DeclaresThePlayerParametersAndItsSwitches)
{
    SFakeSynth synth;
    SampleCue cue(&synth);
    EXPECT_EQ(cue.GetNumParameters(), 37u);
    EXPECT_EQ(cue.GetName(), "Cue");
    EXPECT_EQ(cue.GetParameter(35).GetName(), "On");
    EXPECT_EQ(cue.GetParameter(36).GetName(), "Abort");
    EXPECT_EQ(cue.GetParameterValue(SampleCue::kMainVolumeId), -60.0f);
    EXPECT_EQ(cue.GetParameterNormalized(SampleCue::kMainVolumeId), 0.0f);
    EXPECT_EQ(cue.GetParameterNormalized(SampleCue::kKeyTrackId), 0.0f);
}

TEST(SampleCue, PlaysARequestedSampleAndFadesOutForTheNext)
{
    const std::shared_ptr<SampleData> sample = MakeSample();
    SCueRig rig;
    rig.Run(10); // the start-up fade ends with nothing to request
    EXPECT_EQ(rig.mSynth.mRequests, 0);
    for (float v : rig.mLeft)
        ASSERT_EQ(v, kBed);

    // A new path: requested once the 5 ms fade-out (240 frames, 5 blocks) is over; silent until the hand-over.
    rig.Path("/samples/a.wav");
    EXPECT_TRUE(rig.mCue.IsPending());
    rig.Run(5);
    EXPECT_EQ(rig.mSynth.mRequests, 0);
    rig.Run(1);
    EXPECT_EQ(rig.mSynth.mRequests, 1);
    EXPECT_EQ(rig.mSynth.mRequested, Bytes("/samples/a.wav"));
    EXPECT_FALSE(rig.mCue.IsPending());
    EXPECT_EQ(rig.mCue.GetFadeGain(), 1.0f);

    // The hand-over: the cue adds exactly what the bare player renders, on both channels.
    rig.HandOver(sample.get());
    rig.Clear();
    {
        enginetest::CAllocationCounter counter;
        rig.Run(100);
        EXPECT_EQ(counter.Count(), 0u);
    }
    const std::vector<float> reference = ReferencePlayback(sample.get(), 100);
    ASSERT_GT(PeakAbs(reference), 0.1f);
    for (size_t i = 0; i < reference.size(); ++i)
    {
        ASSERT_NEAR(rig.mLeft[i] - kBed, reference[i], 1e-6f) << i;
        ASSERT_NEAR(rig.mRight[i] - kBed, reference[i], 1e-6f) << i;
    }
    std::vector<float> cue(rig.mLeft.size());
    for (size_t i = 0; i < cue.size(); ++i)
        cue[i] = rig.mLeft[i] - kBed;
    EXPECT_NEAR(ZeroCrossingFrequency(cue, kFs), 600.0, 1.0);

    // The next path: the old sample keeps playing under a linear fade to 0 over 240 frames, then the cue drops it.
    rig.Clear();
    rig.Path("/samples/b.wav");
    rig.Run(5);
    const std::vector<float> next = ReferencePlayback(sample.get(), 105);
    for (size_t i = 0; i < 240; ++i)
    {
        const float gain = 1.0f - static_cast<float>(i + 1) / 240.0f;
        ASSERT_NEAR(rig.mLeft[i] - kBed, gain * next[4800 + i], 1e-5f) << i;
    }
    rig.Run(4);
    EXPECT_EQ(rig.mSynth.mRequested, Bytes("/samples/b.wav"));
    EXPECT_EQ(rig.mCue.GetSample(0), nullptr);
    for (size_t i = 240; i < rig.mLeft.size(); ++i)
        ASSERT_EQ(rig.mLeft[i], kBed) << i;
    EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
}

TEST(SampleCue, SamePathRestartsAbortFadesAndSwitchesHoldTheCue)
{
    const std::shared_ptr<SampleData> sample = MakeSample();
    SCueRig rig;
    rig.Run(10);
    rig.Path("/samples/a.wav");
    rig.Run(6);
    rig.HandOver(sample.get());
    rig.Run(50);
    EXPECT_GT(rig.mCue.GetPosition(0), 2000.0);

    // The path already requested: a restart, without a fade and without a new request.
    rig.Path("/samples/a.wav");
    EXPECT_FALSE(rig.mCue.IsPending());
    EXPECT_EQ(rig.mCue.GetFadeTarget(), 1.0f);
    rig.Run(1);
    EXPECT_LE(rig.mCue.GetPosition(0), static_cast<double>(kBlock));
    EXPECT_EQ(rig.mSynth.mRequests, 1);

    // Busy: new paths are ignored and nothing is added.
    rig.mSynth.mBusy = true;
    rig.Path("/samples/c.wav");
    EXPECT_FALSE(rig.mCue.IsPending());
    rig.Clear();
    rig.Run(3);
    for (float v : rig.mLeft)
        ASSERT_EQ(v, kBed);
    rig.mSynth.mBusy = false;

    // "On" below 0.5: nothing is added and a pending path waits.
    rig.mCue.SetParameterValue(SampleCue::kOnId, 0.49f);
    rig.Path("/samples/d.wav");
    rig.Clear();
    rig.Run(20);
    for (float v : rig.mLeft)
        ASSERT_EQ(v, kBed);
    EXPECT_TRUE(rig.mCue.IsPending());
    EXPECT_EQ(rig.mSynth.mRequests, 1);
    rig.mCue.SetParameterValue(SampleCue::kOnId, 1.0f);
    rig.Run(6);
    EXPECT_EQ(rig.mSynth.mRequested, Bytes("/samples/d.wav"));

    // Abort: fades out (from gain 1), removes the sample and requests nothing.
    rig.HandOver(sample.get());
    rig.Run(2);
    rig.mCue.SetParameterValue(SampleCue::kAbortId, 1.0f);
    rig.Run(1);
    EXPECT_TRUE(rig.mCue.IsPending());
    EXPECT_TRUE(rig.mCue.GetPendingPath().empty());
    EXPECT_LT(rig.mCue.GetFadeGain(), 1.0f);
    rig.Run(5);
    EXPECT_EQ(rig.mCue.GetSample(0), nullptr);
    EXPECT_EQ(rig.mSynth.mRequests, 2);

    // An empty path only fades the cue out; a path longer than the file system allows is refused.
    rig.HandOver(sample.get());
    rig.Path("");
    EXPECT_FALSE(rig.mCue.IsPending());
    EXPECT_EQ(rig.mCue.GetFadeTarget(), 0.0f);
    rig.Path(std::string(SampleCue::kMaxPathBytes + 1, 'x'));
    EXPECT_FALSE(rig.mCue.IsPending());
}
