#include "tessaroprocessor/effects/Phaser.h"

#include "tessaroprocessor/effects/PhaserFilter.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using namespace effecttest;

constexpr double kRate = 44100.0;
constexpr uint32_t kBlock = 64;

class PhaserTest : public ::testing::Test
{
protected:
    void SetUp() override { mPhaser.Init(static_cast<float>(kRate), kBlock); }

    void SetOwn(uint32_t own, float plain) { mPhaser.SetParameterValue(Phaser::kFirstOwnId + own, plain); }

    double GainAt(double freq)
    {
        mPhaser.Reset(true);
        return SteadyGain(mPhaser, mRig, freq, kRate);
    }

    Phaser mPhaser;
    CBlockRig mRig{8, 2, kBlock};
};

TEST_F(PhaserTest, GainMixesDryAndCorrectedAllpass)
{
    SetOwn(Phaser::eFreq, 1000.0f);
    // "Gain" 0: the dry signal unchanged.
    SetOwn(Phaser::eGain, 0.0f);
    mPhaser.Reset(true);
    const auto in = Sine(700.0, kRate, 4096);
    const auto dry = mRig.Render(mPhaser, {in, in});
    EXPECT_EQ(dry[0], in);
    EXPECT_EQ(dry[1], in);
    EXPECT_FALSE(mPhaser.IsLfoInUse());

    // "Gain" 1, no sweep: (x + 1.05925 x allpass) / 2, a notch where two sections turn the phase by pi.
    SetOwn(Phaser::eGain, 1.0f);
    const double notch = kRate / std::numbers::pi * std::atan(std::numbers::pi * 1000.0 / kRate);
    EXPECT_LT(ToDb(GainAt(notch)), -25.0);
    const double phase =
        -4.0 * std::atan(2.0 * kRate * std::tan(std::numbers::pi * 40.0 / kRate) / (2.0 * std::numbers::pi * 1000.0));
    EXPECT_NEAR(GainAt(40.0), std::hypot(1.0 + 1.05925 * std::cos(phase), 1.05925 * std::sin(phase)) / 2.0, 0.001);
    EXPECT_EQ(mPhaser.GetCoefficient(0), mPhaser.GetStaticCoefficient());
}

TEST_F(PhaserTest, LfoSweepsTheCoefficientWithinTheFrequencyRange)
{
    SetOwn(Phaser::eGain, 1.0f);
    SetOwn(Phaser::eFreq, 1000.0f);
    SetOwn(Phaser::eLfoAmount, 1.0f);
    SetOwn(Phaser::eStereo, 90.0f);
    mPhaser.SetParameterValue(IGenerator::eRateUnSynced, 5.0f);
    mPhaser.Reset(true);
    const double aMin = PhaserAllpassCoefficient(2.0 * kRate, 15000.0);
    const double aMax = PhaserAllpassCoefficient(2.0 * kRate, 30.0);
    float lowest[2] = {1.0f, 1.0f};
    float highest[2] = {-1.0f, -1.0f};
    bool channelsDiffer = false;
    enginetest::CAllocationCounter counter;
    for (int block = 0; block < 1400; ++block)
    {
        RunModuleBlock(mPhaser, mRig.mBlock);
        for (uint32_t c = 0; c < 2; ++c)
        {
            lowest[c] = std::min(lowest[c], mPhaser.GetCoefficient(c));
            highest[c] = std::max(highest[c], mPhaser.GetCoefficient(c));
        }
        channelsDiffer = channelsDiffer || mPhaser.GetCoefficient(0) != mPhaser.GetCoefficient(1);
    }
    EXPECT_EQ(counter.Count(), 0u);
    EXPECT_TRUE(mPhaser.IsLfoInUse());
    EXPECT_TRUE(channelsDiffer);
    for (uint32_t c = 0; c < 2; ++c)
    {
        EXPECT_LT(highest[c] - lowest[c], aMax - aMin + 1e-6);
        EXPECT_GT(highest[c] - lowest[c], 0.2);
        EXPECT_GE(lowest[c], aMin - 1e-6);
        EXPECT_LE(highest[c], aMax + 1e-6);
    }
}

TEST_F(PhaserTest, FullFeedbackStaysFiniteAndSilenceReturns)
{
    SetOwn(Phaser::eGain, 1.0f);
    SetOwn(Phaser::eFeedback, 0.7f);
    SetOwn(Phaser::eNumPoles, 12.0f);
    SetOwn(Phaser::eLfoAmount, 0.5f);
    mPhaser.Reset(true);
    std::vector<float> in = Sine(300.0, kRate, 4096);
    in.resize(static_cast<size_t>(kRate) * 2 / kBlock * kBlock, 0.0f);
    const auto out = mRig.Render(mPhaser, {in, in});
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_TRUE(AllClean(out[1]));
    EXPECT_LT(Rms(out[0], out[0].size() - kBlock, out[0].size()), 1e-6);
}

} // namespace
