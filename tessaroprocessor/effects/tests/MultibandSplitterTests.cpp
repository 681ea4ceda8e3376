#include "tessaroprocessor/effects/MultibandSplitter.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using S = MultibandSplitter;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kBlocks = 750; // one second

class SplitterFixture : public testing::Test
{
protected:
    SplitterFixture() : mSplitter("Split"), mRig(2, 6, kBlock) {}

    void Configure(float lowMid, float midHigh, bool lowOn, bool highOn, bool stereo = true)
    {
        mSplitter.SetParameterValue(S::eLowMidCrossover, lowMid);
        mSplitter.SetParameterValue(S::eMidHighCrossover, midHigh);
        mSplitter.SetParameterValue(S::eLowOnOff, lowOn ? 1.0f : 0.0f);
        mSplitter.SetParameterValue(S::eHighOnOff, highOn ? 1.0f : 0.0f);
        mSplitter.SetParameterValue(S::eStereo, stereo ? 1.0f : 0.0f);
        mSplitter.Init(kRate, kBlock);
    }

    // The six outputs for a sine of `freq` on both inputs (the right one inverted).
    std::vector<std::vector<float>> RunSine(double freq)
    {
        mSplitter.Reset(true);
        std::vector<std::vector<float>> out(6);
        RunBlocks(
            mSplitter, mRig, kBlocks,
            [&](CBlockRig& rig, uint64_t first)
            {
                for (uint32_t i = 0; i < kBlock; ++i)
                {
                    const auto v = static_cast<float>(std::sin(2.0 * kPi * freq * double(first + i) / kRate));
                    rig.In(0)[i] = v;
                    rig.In(1)[i] = -v;
                }
            },
            out);
        return out;
    }

    // Amplitude of the tone in the second half of a band output.
    static double Level(const std::vector<float>& x, double freq)
    {
        return ToneAmplitude(x, x.size() / 2, x.size(), freq, kRate);
    }
    static std::vector<float> Sum(const std::vector<float>& a, const std::vector<float>& b)
    {
        std::vector<float> s(a.size());
        for (size_t i = 0; i < a.size(); ++i)
        {
            s[i] = a[i] + b[i];
        }
        return s;
    }

    MultibandSplitter mSplitter;
    CBlockRig mRig;
};

TEST_F(SplitterFixture, BothBandsOffPassTheInputToTheMidBand)
{
    Configure(200.0f, 2000.0f, false, false);
    const auto out = RunSine(440.0);
    EXPECT_EQ(PeakAbs(out[0], 0, out[0].size()), 0.0f);
    EXPECT_EQ(PeakAbs(out[5], 0, out[5].size()), 0.0f);
    for (size_t i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(out[2][i], static_cast<float>(std::sin(2.0 * kPi * 440.0 * double(i) / kRate)));
    }
}

TEST_F(SplitterFixture, OneCrossoverSumsFlatAndIsSixDbDownAtItsFrequency)
{
    Configure(500.0f, 2000.0f, true, false);
    for (double freq : {60.0, 250.0, 500.0, 1000.0, 8000.0})
    {
        const auto out = RunSine(freq);
        EXPECT_NEAR(Level(Sum(out[0], out[2]), freq), 1.0, 2e-3) << freq;
        EXPECT_NEAR(Level(Sum(out[1], out[3]), freq), 1.0, 2e-3) << freq;
    }
    const auto atCrossover = RunSine(500.0);
    EXPECT_NEAR(Level(atCrossover[0], 500.0), 0.5, 2e-3);
    EXPECT_NEAR(Level(atCrossover[2], 500.0), 0.5, 2e-3);

    Configure(500.0f, 2000.0f, false, true);
    for (double freq : {100.0, 2000.0, 12000.0})
    {
        const auto out = RunSine(freq);
        EXPECT_NEAR(Level(Sum(out[2], out[4]), freq), 1.0, 2e-3) << freq;
    }
}

TEST_F(SplitterFixture, ThreeBandsCrossAtTheSetFrequencies)
{
    Configure(300.0f, 3000.0f, true, true);
    const auto low = RunSine(300.0);
    EXPECT_NEAR(Level(low[0], 300.0), 0.5, 3e-3);
    EXPECT_NEAR(Level(low[4], 300.0), 0.0, 3e-3);
    const auto high = RunSine(3000.0);
    EXPECT_NEAR(Level(high[4], 3000.0), 0.5, 3e-3);
    EXPECT_NEAR(Level(high[0], 3000.0), 0.0, 3e-3);
    const auto mid = RunSine(950.0);
    EXPECT_GT(Level(mid[2], 950.0), 0.95);
    EXPECT_LT(Level(mid[0], 950.0), 0.05);
    EXPECT_LT(Level(mid[4], 950.0), 0.05);
    EXPECT_TRUE(AllClean(mid[3]));
}

TEST_F(SplitterFixture, MonoLeavesTheSecondChannelAloneAndDoesNotAllocate)
{
    Configure(300.0f, 3000.0f, true, true, false);
    for (uint32_t k : {1u, 3u, 5u})
    {
        std::fill(mRig.Out(k), mRig.Out(k) + kBlock, 7.0f);
    }
    std::fill(mRig.In(0), mRig.In(0) + kBlock, 0.5f);
    enginetest::CAllocationCounter counter;
    for (int b = 0; b < 10; ++b)
    {
        ASSERT_TRUE(RunModuleBlock(mSplitter, mRig.Block()));
    }
    EXPECT_EQ(counter.Count(), 0u);
    EXPECT_EQ(mSplitter.GetNumChannels(), 1u);
    for (uint32_t k : {1u, 3u, 5u})
    {
        EXPECT_EQ(mRig.Out(k)[kBlock - 1], 7.0f);
    }
    EXPECT_NE(mRig.Out(0)[kBlock - 1], 0.0f);
}

TEST(SplitterDesign, ConstructionValuesAndCoefficients)
{
    MultibandSplitter splitter("Split");
    EXPECT_EQ(splitter.GetParameterNormalized(S::eStereo), 1.0f);
    EXPECT_EQ(splitter.GetParameterValue(S::eLowMidCrossover), 30.0f);
    EXPECT_EQ(ParamName(splitter, S::eMidHighCrossover), "Split_MidHighCrossover");
    // A Butterworth section has unity gain at DC (low-pass) and at Nyquist (high-pass).
    S::SBiquad lp, hp;
    S::DesignCrossover(1000.0f, kRate, lp, hp);
    EXPECT_NEAR((lp.mB0 + lp.mB1 + lp.mB2) / (1.0f + lp.mA1 + lp.mA2), 1.0f, 1e-4f);
    EXPECT_NEAR((hp.mB0 - hp.mB1 + hp.mB2) / (1.0f - hp.mA1 + hp.mA2), 1.0f, 1e-4f);
}

} // namespace
