#include "tessaroprocessor/effects/PhaserFilter.h"

#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using namespace effecttest;

constexpr double kRate = 44100.0;
constexpr uint32_t kBlock = 64;

// Frequencies where n cascaded sections of the filter's first-order all-pass (break frequency f0, bilinear without
// prewarping) reach an odd multiple of -pi: the notches of the sum with the chain input.
std::vector<double> PredictedNotches(uint32_t n, double f0, double rate)
{
    std::vector<double> notches;
    for (uint32_t k = 0; 2 * k + 1 < n; ++k)
    {
        const double angle = (2.0 * k + 1.0) * std::numbers::pi / (2.0 * n);
        const double analog = std::numbers::pi * f0 / rate * std::tan(angle);
        notches.push_back(rate / std::numbers::pi * std::atan(analog));
    }
    return notches;
}

class PhaserFilterTest : public ::testing::Test
{
protected:
    void SetUp() override { mFilter.Init(static_cast<float>(kRate), kBlock); }

    double GainAt(double freq) { return SteadyGain(mFilter, mRig, freq, kRate); }

    PhaserFilter mFilter;
    CBlockRig mRig{6, 2, kBlock};
};

TEST(PhaserLevelCorrectionTable, HoldsTheGainsAndInterpolates)
{
    ASSERT_EQ(kPhaserLevelCorrection.size(), 101u);
    EXPECT_NEAR(ToDb(kPhaserLevelCorrection[0]), 0.5, 0.01);
    EXPECT_NEAR(ToDb(kPhaserLevelCorrection[99]), -10.83, 0.01);
    EXPECT_EQ(kPhaserLevelCorrection[100], kPhaserLevelCorrection[99]);
    for (size_t i = 1; i < kPhaserLevelCorrection.size(); ++i)
    {
        EXPECT_LE(kPhaserLevelCorrection[i], kPhaserLevelCorrection[i - 1]) << i;
    }
    struct SCase
    {
        float feedback;
        float expected;
    };
    const SCase cases[] = {
        {0.0f, 1.05925f}, {0.25f, 1.03912f}, {0.255f, 0.5f * (1.03912f + 1.03648f)}, {0.5f, 0.97499f},
        {0.9f, 0.6166f},  {0.99f, 0.2873f},  {0.985f, 0.5f * (0.36308f + 0.2873f)}};
    for (const SCase& c : cases)
    {
        EXPECT_NEAR(PhaserLevelCorrection(c.feedback), c.expected, 2e-5f) << c.feedback;
    }
}

TEST_F(PhaserFilterTest, NotchesSitWhereTheSectionsReachOddMultiplesOfPi)
{
    const double f0 = 1000.0;
    mFilter.SetParameterValue(PhaserFilter::eFreq, static_cast<float>(f0));
    for (uint32_t poles : {2u, 4u, 6u, 12u})
    {
        mFilter.SetParameterValue(PhaserFilter::eNumPoles, static_cast<float>(poles));
        const auto notches = PredictedNotches(poles, f0, kRate);
        ASSERT_EQ(notches.size(), poles / 2);
        for (double notch : notches)
        {
            EXPECT_LT(ToDb(GainAt(notch)), -40.0) << poles << " poles, notch " << notch;
            // Between the notches and at their sides the level is near the pass level.
            EXPECT_GT(ToDb(GainAt(notch * 1.5 > 20000.0 ? notch * 0.5 : notch * 1.5)), -15.0) << poles;
        }
    }
}

TEST_F(PhaserFilterTest, PassLevelFollowsTheLevelCorrection)
{
    // Far below the break frequency the all-pass is in phase with its input: out = 0.5 x T(0) x 2 x.
    mFilter.SetParameterValue(PhaserFilter::eFreq, 15000.0f);
    EXPECT_NEAR(GainAt(30.0), 1.05925, 0.002);

    // A small constant with feedback 0.99: the loop raises it 100 times, the correction 0.5 x 0.2873 scales the sum.
    mFilter.SetParameterValue(PhaserFilter::eFeedback, 0.99f);
    mFilter.Reset(true);
    const std::vector<float> dc(4 * 44160, 0.001f);
    const auto out = mRig.Render(mFilter, {dc, dc})[0];
    EXPECT_NEAR(out.back(), 0.001 * 100.0 * 0.2873, 0.0005);
}

TEST_F(PhaserFilterTest, MonoLeavesOutputOneAloneAndStereoRunsBothChannels)
{
    mFilter.SetParameterValue(PhaserFilter::eFreq, 1000.0f);
    mRig.FillInput(0, 0.5f);
    mRig.FillInput(1, 0.25f);
    mRig.FillOutput(1, 7.0f);
    RunModuleBlock(mFilter, mRig.mBlock);
    for (uint32_t i = 0; i < mRig.Frames(); ++i)
    {
        ASSERT_EQ(mRig.Out(1)[i], 7.0f);
    }

    mFilter.SetParameterNormalized(PhaserFilter::eStereo, 1.0f);
    mFilter.Reset(true);
    const auto left = Sine(440.0, kRate, 4096);
    const std::vector<float> right(4096, 0.0f);
    const auto out = mRig.Render(mFilter, {left, right});
    EXPECT_GT(Rms(out[0], 2048, 4096), 0.1);
    EXPECT_EQ(Rms(out[1], 0, 4096), 0.0);
}

TEST_F(PhaserFilterTest, FrequencyModulationMovesTheNotchAndIsClamped)
{
    mFilter.SetParameterValue(PhaserFilter::eFreq, 1000.0f);
    // Without "FMAmount" the source is ignored.
    mRig.FillInput(PhaserFilter::kFmSourceInput, 1.0f);
    const double notch1k = PredictedNotches(2, 1000.0, kRate)[0];
    EXPECT_LT(ToDb(GainAt(notch1k)), -40.0);

    // 0.1 x 10 octaves per unit x source 1: one octave up.
    mFilter.SetParameterValue(PhaserFilter::eFmAmount, 0.1f);
    const double notch2k = PredictedNotches(2, 2000.0, kRate)[0];
    EXPECT_LT(ToDb(GainAt(notch2k)), -40.0);
    EXPECT_GT(ToDb(GainAt(notch1k)), -15.0);

    mFilter.SetParameterValue(PhaserFilter::eFmAmount, 1.0f);
    mRig.FillInput(PhaserFilter::kFmSourceInput, 5.0f);
    mFilter.Reset(true);
    mFilter.UpdateParameters(mRig.mBlock);
    EXPECT_EQ(mFilter.GetSmoothedCutoff(), 20000.0);
    mRig.FillInput(PhaserFilter::kFmSourceInput, -5.0f);
    mFilter.Reset(true);
    mFilter.UpdateParameters(mRig.mBlock);
    EXPECT_EQ(mFilter.GetSmoothedCutoff(), 20.0);

    // A block without the source input counts as no modulation.
    mRig.mBlock.mNumInputs = 5;
    mFilter.Reset(true);
    mFilter.UpdateParameters(mRig.mBlock);
    EXPECT_EQ(mFilter.GetSmoothedCutoff(), 1000.0);
}

TEST_F(PhaserFilterTest, ChangingThePoleCountClearsTheChain)
{
    mFilter.SetParameterValue(PhaserFilter::eFeedback, 0.9f);
    mRig.Render(mFilter, {Impulse(kBlock), Impulse(kBlock)});
    mFilter.SetParameterValue(PhaserFilter::eNumPoles, 8.0f);
    const std::vector<float> silence(kBlock, 0.0f);
    const auto out = mRig.Render(mFilter, {silence, silence})[0];
    EXPECT_EQ(Rms(out, 0, kBlock), 0.0);
    EXPECT_EQ(mFilter.GetNumPoles(), 8u);
}

TEST_F(PhaserFilterTest, TailDiesToExactSilenceWithoutDenormalsOrAllocation)
{
    mFilter.SetParameterValue(PhaserFilter::eFeedback, 0.9f);
    mFilter.SetParameterValue(PhaserFilter::eNumPoles, 12.0f);
    mFilter.SetParameterNormalized(PhaserFilter::eStereo, 1.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> in(8 * kBlock);
    for (float& v : in)
    {
        v = noise(rng);
    }
    in.resize(static_cast<size_t>(kRate) * 2 / kBlock * kBlock, 0.0f);
    std::vector<std::vector<float>> out;
    {
        enginetest::CAllocationCounter counter;
        // The rig's Render allocates its result; count only the module's own blocks.
        mRig.Render(mFilter, {std::vector<float>(kBlock), std::vector<float>(kBlock)});
        const size_t before = counter.Count();
        for (int i = 0; i < 16; ++i)
        {
            mFilter.SetParameterNormalized(PhaserFilter::eFreq, 0.05f * static_cast<float>(i));
            RunModuleBlock(mFilter, mRig.mBlock);
        }
        EXPECT_EQ(counter.Count(), before);
    }
    out = mRig.Render(mFilter, {in, in});
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_TRUE(AllClean(out[1]));
    EXPECT_EQ(Rms(out[0], out[0].size() - kBlock, out[0].size()), 0.0);
    EXPECT_EQ(Rms(out[1], out[1].size() - kBlock, out[1].size()), 0.0);
}

} // namespace
