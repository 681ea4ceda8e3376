#include "tessaroprocessor/effects/BucketBrigadeLine.h"
#include "tessaroprocessor/effects/Juno6Chorus.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using J = Juno6Chorus;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

class EnsembleFixture : public testing::Test
{
protected:
    EnsembleFixture() : mChorus(false, 512), mRig(J::eNumInputs, 2, kBlock)
    {
        for (uint32_t k = 2; k < J::eNumInputs; ++k)
        {
            mRig.Drop(k);
        }
    }
    void Start() { mChorus.Init(kRate, kBlock); }

    template <typename F>
    std::vector<std::vector<float>> Run(uint32_t blocks, F&& signal)
    {
        return RunMono(mChorus, mRig, blocks, signal);
    }

    Juno6Chorus mChorus;
    CBlockRig mRig;
};

TEST_F(EnsembleFixture, SilenceInSilenceOutWhateverTheDistortion)
{
    mChorus.SetParameterValue(J::eDistA, 0.3f);
    mChorus.SetParameterValue(J::eDistB, 0.2f);
    mChorus.SetParameterNormalized(J::eWetMixKnobOn, 1.0f);
    Start();
    Run(2, [](uint64_t) { return 0.0f; });
    {
        enginetest::CAllocationCounter counter;
        for (int b = 0; b < 20; ++b)
        {
            RunModuleBlock(mChorus, mRig.Block());
        }
        EXPECT_EQ(counter.Count(), 0u);
    }
    const auto out = Run(200, [](uint64_t) { return 0.0f; });
    EXPECT_LT(PeakAbs(out[0], 0, out[0].size()), 1e-5f);
    EXPECT_TRUE(AllClean(out[1]));
}

TEST_F(EnsembleFixture, ModeTableAndManualDepth)
{
    Start();
    Run(1, [](uint64_t) { return 0.0f; });
    // Mode 0 at 512 stages: the delay sweeps 1.0754 .. 5.5108 ms.
    EXPECT_NEAR(512.0f * mChorus.GetMinStagePeriod() * 1000.0f, 1.0754f, 1e-3f);
    EXPECT_NEAR(512.0f * (mChorus.GetMinStagePeriod() + mChorus.GetStagePeriodRange()) * 1000.0f, 5.5108f, 1e-3f);
    EXPECT_FLOAT_EQ(mChorus.GetLfoRate(), 0.4089600145816803f);

    struct SCase
    {
        float mDepth, mLow, mHigh;
    };
    for (const SCase& c :
         {SCase{10.0f, 0.1f, 10.1f}, SCase{0.0f, 3.2930934f, 3.2930934f}, SCase{4.0f, 1.2930934f, 5.2930934f}})
    {
        mChorus.SetParameterValue(J::eModeSelector, 3.0f);
        mChorus.SetParameterValue(J::eDepthMs, c.mDepth);
        Run(1, [](uint64_t) { return 0.0f; });
        EXPECT_EQ(mChorus.GetMode(), 3);
        EXPECT_NEAR(512.0f * mChorus.GetMinStagePeriod() * 1000.0f, c.mLow, 1e-4f) << c.mDepth;
        EXPECT_NEAR(512.0f * (mChorus.GetMinStagePeriod() + mChorus.GetStagePeriodRange()) * 1000.0f, c.mHigh, 1e-4f)
            << c.mDepth;
    }

    mChorus.SetParameterValue(J::eNoiseGaindB, -59.9f);
    Run(1, [](uint64_t) { return 0.0f; });
    EXPECT_NEAR(mChorus.GetNoiseGain(), std::pow(10.0f, -59.9f / 20.0f), 1e-8f);
    mChorus.SetParameterValue(J::eNoiseGaindB, -60.0f);
    Run(1, [](uint64_t) { return 0.0f; });
    EXPECT_EQ(mChorus.GetNoiseGain(), 0.0f);
}

// Phase of a tone over consecutive windows of the output: its span shows the delay modulation.
double PhaseSpanDegrees(const std::vector<float>& x, size_t begin, double freq, size_t window)
{
    double lo = 1e9, hi = -1e9;
    for (size_t start = begin; start + window <= x.size(); start += window)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = start; i < start + window; ++i)
        {
            const double phase = 2.0 * kPi * freq * static_cast<double>(i) / kRate;
            re += x[i] * std::cos(phase);
            im += x[i] * std::sin(phase);
        }
        double p = std::atan2(im, re) * 180.0 / kPi;
        if (p < 0.0)
        {
            p += 360.0;
        }
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    return hi - lo;
}

TEST_F(EnsembleFixture, WetSignalIsDelayModulatedAndStereoFollowsTheMode)
{
    mChorus.SetParameterValue(J::eModeSelector, 2.0f); // 8 Hz sine, both channels alike, 3.02 .. 3.47 ms
    mChorus.SetParameterNormalized(J::eWetMixKnobOn, 1.0f);
    mChorus.SetParameterValue(J::eWetMix, 1.0f);
    Start();
    auto tone = [](uint64_t n) { return 0.5f * static_cast<float>(std::sin(2.0 * kPi * 200.0 * n / kRate)); };
    auto out = Run(750, tone);
    EXPECT_TRUE(AllClean(out[0]));
    const double level = Rms(out[0], 24000, 48000);
    EXPECT_GT(level, 0.2);
    EXPECT_LT(level, 0.8);
    // 0.46 ms of sweep at 200 Hz is about 33 degrees of phase.
    const double span = PhaseSpanDegrees(out[0], 24000, 200.0, 240);
    EXPECT_GT(span, 25.0);
    EXPECT_LT(span, 45.0);
    EXPECT_LT(PeakAbs(out[0], 24000, 48000) - PeakAbs(out[1], 24000, 48000), 1e-3f);
    double diff = 0.0;
    for (size_t i = 24000; i < 48000; ++i)
    {
        diff = std::max(diff, static_cast<double>(std::fabs(out[0][i] - out[1][i])));
    }
    EXPECT_LT(diff, 1e-3);

    // Mode 0 sweeps the channels in opposite directions.
    mChorus.SetParameterValue(J::eModeSelector, 0.0f);
    out = Run(750, tone);
    diff = 0.0;
    for (size_t i = 24000; i < 48000; ++i)
    {
        diff = std::max(diff, static_cast<double>(std::fabs(out[0][i] - out[1][i])));
    }
    EXPECT_GT(diff, 0.05);
}

TEST_F(EnsembleFixture, FixedSumWithoutTheKnobAndSingleOutputAverages)
{
    Start();
    // Knob off: (wet + dry) x 0.70795 whatever "WetMix" says; with a DC input the wet path is blocked.
    mChorus.SetParameterValue(J::eWetMix, 0.0f);
    auto out = Run(1500, [](uint64_t) { return 0.5f; });
    EXPECT_NEAR(out[0].back(), 0.5f * 0.70795f, 2e-3f);
    std::vector<std::vector<float>> single(1);
    RunBlocks(
        mChorus, mRig, 10, [](CBlockRig&, uint64_t) {}, single, J::eNumInputs, 1);
    EXPECT_NEAR(single[0].back(), 0.5f * 0.70795f, 2e-3f);
}

TEST(BucketBrigade, StepResidualAndRestLevel)
{
    // The residual is continuous, -1/2 at the step and 0 from two ticks on.
    EXPECT_FLOAT_EQ(BucketBrigadeLine::StepResidual(0.0f), -0.5f);
    EXPECT_NEAR(BucketBrigadeLine::StepResidual(0.9999f), BucketBrigadeLine::StepResidual(1.0f), 1e-3f);
    EXPECT_NEAR(BucketBrigadeLine::StepResidual(1.9999f), 0.0f, 1e-3f);
    EXPECT_EQ(BucketBrigadeLine::StepResidual(2.5f), 0.0f);

    // A constant input comes out unchanged once it has filled the line; N stages at r ticks per sample delay it by
    // N / r samples.
    BucketBrigadeLine line;
    line.Allocate(16);
    line.Fill(0.0f);
    std::vector<float> out;
    for (int i = 0; i < 200; ++i)
    {
        line.Clock(i >= 10 ? 1.0f : 0.0f, 0.5f, 2.0f);
        out.push_back(line.Reconstruct(2.0f));
    }
    EXPECT_NEAR(out[30], 0.0f, 1e-6f);
    EXPECT_NEAR(out[10 + 32 + 4], 1.0f, 1e-5f);
    EXPECT_NEAR(out[199], 1.0f, 1e-6f);
    EXPECT_EQ(Juno6Chorus::MakeSyncedRates().size(), 28u);
}

} // namespace
