#include "tessaroprocessor/effects/Ripple.h"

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

class RippleTest : public ::testing::Test
{
protected:
    void SetUp() override { mRipple.Init(static_cast<float>(kRate), kBlock); }

    void SetOwn(uint32_t own, float plain) { mRipple.SetParameterValue(Ripple::kFirstOwnId + own, plain); }

    double GainAt(double freq)
    {
        mRipple.Reset(true);
        return SteadyGain(mRipple, mRig, freq, kRate);
    }

    std::vector<std::vector<float>> RenderNoise(size_t burst, size_t total)
    {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<float> in(total, 0.0f);
        for (size_t i = 0; i < burst; ++i)
        {
            in[i] = noise(rng);
        }
        return mRig.Render(mRipple, {in, in});
    }

    Ripple mRipple;
    CBlockRig mRig{9, 2, kBlock};
};

TEST_F(RippleTest, FeedbackShapingSaturatesGainAndGrowsDelay)
{
    struct SCase
    {
        float feedback;
        float gain;
        float delay;
    };
    const float e3 = 1.0f - std::exp(-3.0f);
    const SCase cases[] = {
        {0.0f, 0.0f, 0.0f},
        {0.25f, 0.8f * (1.0f - std::exp(-1.5f)) / e3, 0.003f * std::expm1(0.25f) / std::expm1(1.0f)},
        {-0.25f, -0.8f * (1.0f - std::exp(-1.5f)) / e3, 0.003f * std::expm1(0.25f) / std::expm1(1.0f)},
        {0.5f, 0.8f, 0.003f * std::expm1(0.5f) / std::expm1(1.0f)},
        {1.0f, 0.8f, 0.003f}};
    for (const SCase& c : cases)
    {
        EXPECT_NEAR(Ripple::FeedbackGain(c.feedback), c.gain, 1e-6f) << c.feedback;
        EXPECT_NEAR(Ripple::FeedbackDelaySeconds(c.feedback), c.delay, 1e-8f) << c.feedback;
    }
    EXPECT_NEAR(Ripple::TanApprox(0.5f), std::tan(0.5f), 1e-6f);
    EXPECT_NEAR(Ripple::TanApprox(1.3f), std::tan(1.3f), 1e-3f);
    EXPECT_EQ(mRipple.GetLatency(), 1u);
}

TEST_F(RippleTest, AllpassCascadeIsFlatAndDryPathMakesPeaksOrNotches)
{
    // Mode 1 without feedback: the cascade alone, no waveshaper.
    SetOwn(Ripple::eMode, 1.0f);
    SetOwn(Ripple::eFreq, 1000.0f);
    SetOwn(Ripple::eDryPath, 0.0f);
    for (float amount : {0.0f, 1.0f, 2.0f})
    {
        SetOwn(Ripple::eAmount, amount);
        for (double f : {200.0, 1000.0, 3000.0})
        {
            EXPECT_NEAR(GainAt(f), 1.0, 1e-3) << amount << " at " << f;
        }
    }
    // At the centre every section turns the phase by pi; two sections by 2 pi: the dry part adds or cancels.
    SetOwn(Ripple::eAmount, 0.0f);
    SetOwn(Ripple::eDryPath, 1.0f);
    EXPECT_NEAR(GainAt(1000.0), 2.0, 0.01);
    SetOwn(Ripple::eDryPath, -1.0f);
    EXPECT_LT(ToDb(GainAt(1000.0)), -40.0);
}

TEST_F(RippleTest, ModeZeroIgnoresFeedbackAndDrivesTheWaveshaper)
{
    SetOwn(Ripple::eMode, 0.0f);
    SetOwn(Ripple::eFeedback, 0.0f);
    mRipple.Reset(true);
    const auto a = RenderNoise(4096, 8192);
    SetOwn(Ripple::eFeedback, 1.0f);
    mRipple.Reset(true);
    const auto b = RenderNoise(4096, 8192);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(mRipple.GetParameterValue(Waveshaper::eOutGain), -7.0f);

    // Modes 1 and 2 feed back with opposite signs.
    SetOwn(Ripple::eMode, 1.0f);
    mRipple.Reset(true);
    const auto negative = RenderNoise(4096, 8192);
    SetOwn(Ripple::eMode, 2.0f);
    mRipple.Reset(true);
    const auto positive = RenderNoise(4096, 8192);
    EXPECT_NE(negative[0], positive[0]);
}

TEST_F(RippleTest, StaysStableWithFullFeedbackAndReturnsToSilence)
{
    SetOwn(Ripple::eMode, 2.0f);
    SetOwn(Ripple::eFeedback, 1.0f);
    SetOwn(Ripple::eAmount, 2.0f);
    SetOwn(Ripple::eFreq, 2000.0f);
    const size_t length = static_cast<size_t>(kRate) * 4 / kBlock * kBlock;
    // The sharpest sections ring for seconds around the centre, but the loop stays below unity gain.
    mRipple.SetParameterNormalized(Ripple::kFirstOwnId + Ripple::ePinch, 1.0f);
    mRipple.Reset(true);
    auto out = RenderNoise(8192, length);
    for (const auto& channel : out)
    {
        EXPECT_TRUE(AllClean(channel));
        EXPECT_LT(Rms(channel, 0, 8192), 20.0);
        EXPECT_LT(Rms(channel, length - 8192, length), 0.1 * Rms(channel, 8192, 16384));
    }
    // A moderate quality: the tail falls below -120 dB within seconds.
    mRipple.SetParameterNormalized(Ripple::kFirstOwnId + Ripple::ePinch, 0.5f);
    mRipple.Reset(true);
    out = RenderNoise(8192, length);
    for (const auto& channel : out)
    {
        EXPECT_TRUE(AllClean(channel));
        EXPECT_LT(Rms(channel, length - kBlock, length), 1e-6);
    }
}

TEST_F(RippleTest, AmountGlideAndModulationDoNotAllocate)
{
    SetOwn(Ripple::eMode, 1.0f);
    SetOwn(Ripple::eFeedback, 0.5f);
    RenderNoise(kBlock, kBlock);
    enginetest::CAllocationCounter counter;
    for (int i = 0; i < 64; ++i)
    {
        mRipple.SetParameterValue(Ripple::kFirstOwnId + Ripple::eAmount, static_cast<float>(i % 3));
        mRig.Modulate(2, 0.001f * static_cast<float>(i));
        mRig.Modulate(6, 0.002f * static_cast<float>(i));
        RunModuleBlock(mRipple, mRig.mBlock);
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
