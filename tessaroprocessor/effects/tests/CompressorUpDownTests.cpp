#include "tessaroprocessor/effects/CompressorUpDown.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using CUD = CompressorUpDown;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

float DbToLin(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// A band with fast detector and gain times, fed by constant levels (audio and key alike).
class CompressorUpDownFixture : public testing::Test
{
protected:
    CompressorUpDownFixture() : mComp("Band"), mRig(CUD::eNumInputs, 2, kBlock)
    {
        mComp.SetFloorCoefficients(-36.2f, -29.1f, -76.2f);
        mComp.SetParameterNormalized(CUD::eRMS, 0.0f);
        mComp.SetParameterValue(CUD::eBelowEnabled, 1.0f);
    }

    // Runs `blocks` blocks of the constant `level` on both channels (the key follows `keyLevel`); returns the last
    // output samples of the two channels.
    std::pair<float, float> Run(uint32_t blocks, float level, float keyLevel, uint32_t numInputs = CUD::eNumInputs)
    {
        std::vector<std::vector<float>> out(2);
        RunBlocks(
            mComp, mRig, blocks,
            [&](CBlockRig& rig, uint64_t)
            {
                for (uint32_t c = 0; c < 2; ++c)
                {
                    if (rig.In(c) != nullptr)
                    {
                        std::fill(rig.In(c), rig.In(c) + kBlock, level);
                    }
                    std::fill(rig.In(2 + c), rig.In(2 + c) + kBlock, keyLevel);
                }
                std::fill(rig.Out(0), rig.Out(0) + kBlock, -7.0f);
                std::fill(rig.Out(1), rig.Out(1) + kBlock, -7.0f);
            },
            out, numInputs);
        EXPECT_TRUE(AllClean(out[0]));
        return {out[0].back(), out[1].back()};
    }

    CUD mComp;
    CBlockRig mRig;
};

struct SCurveCase
{
    float mThresholdBelow;
    float mRatioBelow;
    float mThresholdAbove;
    float mRatioAbove;
    float mKnee;
    float mInDb;
    float mExpectedOutDb;
};

// Static curve of the band at full amount (peak detection, settled on a constant level).
TEST_F(CompressorUpDownFixture, StaticCurveFollowsThresholdsAndRatios)
{
    const SCurveCase cases[] = {
        {-60.0f, 1.0f, -20.0f, 4.0f, 0.0f, -10.0f, -17.5f},    // downward above the upper threshold
        {-60.0f, 1.0f, -20.0f, 4.0f, 0.0f, 0.0f, -15.0f},      //
        {-60.0f, 1.0f, -20.0f, 101.0f, 0.0f, -6.0f, -20.0f},   // infinite ratio: pinned to the threshold
        {-60.0f, 2.0f, -20.0f, 4.0f, 0.0f, -30.0f, -30.0f},    // between the thresholds: untouched
        {-60.0f, 2.0f, -20.0f, 4.0f, 0.0f, -70.0f, -65.0f},    // upward below the lower threshold
        {-60.0f, 101.0f, -20.0f, 1.0f, 0.0f, -75.0f, -60.0f},  // infinite upward ratio lifts to the threshold
        {-60.0f, 0.5f, -20.0f, 1.0f, 0.0f, -70.0f, -80.0f},    // expansion pushes further down
        {-60.0f, 1.0f, -20.0f, 4.0f, 20.0f, -20.0f, -21.875f}, // middle of the soft knee: (W/2)^2 (1-s) / 2W
        {-60.0f, 1.0f, -20.0f, 4.0f, 20.0f, 0.0f, -15.0f},     // outside the knee: the hard-knee line
    };
    for (const SCurveCase& c : cases)
    {
        CUD comp("Band");
        comp.SetFloorCoefficients(-36.2f, -29.1f, -76.2f);
        comp.SetParameterNormalized(CUD::eRMS, 0.0f);
        comp.SetParameterValue(CUD::eBelowEnabled, 1.0f);
        comp.SetParameterValue(CUD::eThresholdBelow, c.mThresholdBelow);
        comp.SetParameterValue(CUD::eRatioBelow, c.mRatioBelow);
        comp.SetParameterValue(CUD::eThresholdAbove, c.mThresholdAbove);
        comp.SetParameterValue(CUD::eRatioAbove, c.mRatioAbove);
        comp.SetParameterValue(CUD::eKneeWidth, c.mKnee);
        comp.Init(kRate, kBlock);
        CBlockRig rig(CUD::eNumInputs, 2, kBlock);
        const float x = DbToLin(c.mInDb);
        std::vector<std::vector<float>> out(2);
        RunBlocks(
            comp, rig, 40,
            [&](CBlockRig& r, uint64_t)
            {
                for (uint32_t ch = 0; ch < 4; ++ch)
                {
                    std::fill(r.In(ch), r.In(ch) + kBlock, x);
                }
            },
            out);
        const float outDb = 20.0f * std::log10(out[0].back());
        EXPECT_NEAR(outDb, c.mExpectedOutDb, 0.05f)
            << "in " << c.mInDb << " Tb " << c.mThresholdBelow << " Rb " << c.mRatioBelow << " Ra " << c.mRatioAbove;
        EXPECT_FLOAT_EQ(out[0].back(), out[1].back());
    }
}

TEST_F(CompressorUpDownFixture, ZeroAmountIsUnityWhateverTheSettings)
{
    mComp.SetParameterValue(CUD::eAmount, 0.0f);
    mComp.SetParameterValue(CUD::eRatioAbove, 101.0f);
    mComp.SetParameterValue(CUD::eRatioBelow, 8.0f);
    mComp.SetParameterValue(CUD::eInputGain, 12.0f);
    mComp.SetParameterValue(CUD::eOutputGain, -9.0f);
    mComp.Init(kRate, kBlock);
    for (const float level : {1.0f, 0.01f, 0.0002f})
    {
        const auto [left, right] = Run(20, level, level);
        EXPECT_NEAR(left / level, 1.0f, 2e-3f);
        EXPECT_NEAR(right / level, 1.0f, 2e-3f);
    }
}

// With RMS detection and upward compression, a silent key keeps the lift off; peak detection always lifts.
TEST_F(CompressorUpDownFixture, PresenceGateKeepsUpwardGainOffSilence)
{
    const float quiet = DbToLin(-70.0f);
    for (const bool rms : {true, false})
    {
        CUD comp("Band");
        comp.SetFloorCoefficients(-36.2f, -29.1f, -76.2f);
        comp.SetParameterNormalized(CUD::eRMS, rms ? 1.0f : 0.0f);
        comp.SetParameterValue(CUD::eBelowEnabled, 1.0f);
        comp.SetParameterValue(CUD::eRatioBelow, 2.0f);
        comp.SetParameterValue(CUD::eKneeWidth, 0.0f);
        comp.Init(kRate, kBlock);
        CBlockRig rig(CUD::eNumInputs, 2, kBlock);
        for (const float key : {0.0f, quiet})
        {
            std::vector<std::vector<float>> out(1);
            RunBlocks(
                comp, rig, 400,
                [&](CBlockRig& r, uint64_t)
                {
                    std::fill(r.In(0), r.In(0) + kBlock, quiet);
                    std::fill(r.In(1), r.In(1) + kBlock, quiet);
                    std::fill(r.In(2), r.In(2) + kBlock, key);
                    std::fill(r.In(3), r.In(3) + kBlock, key);
                },
                out);
            const float outDb = 20.0f * std::log10(out[0].back());
            const bool lifted = outDb > -66.0f;
            EXPECT_EQ(lifted, !rms || key > 0.0f) << "rms " << rms << " key " << key << " out " << outDb;
        }
    }
}

TEST_F(CompressorUpDownFixture, MetersReportInputAndOutputLevels)
{
    mComp.SetParameterValue(CUD::eRatioAbove, 4.0f);
    mComp.SetParameterValue(CUD::eKneeWidth, 0.0f);
    mComp.Init(kRate, kBlock);
    Run(100, DbToLin(-8.0f), 0.5f);
    EXPECT_NEAR(mComp.GetParameterValue(CUD::eOutInputLevelL), -8.0f, 0.05f);
    EXPECT_NEAR(mComp.GetParameterValue(CUD::eOutInputLevelR), -8.0f, 0.05f);
    EXPECT_NEAR(mComp.GetParameterValue(CUD::eOutOutputLevelL), -17.0f, 0.05f);
    EXPECT_NEAR(mComp.GetParameterValue(CUD::eOutOutputLevelR), -17.0f, 0.05f);

    // A reset returns the meters to the bottom of their range.
    mComp.Reset(false);
    EXPECT_FLOAT_EQ(mComp.GetParameterValue(CUD::eOutInputLevelL), -80.0f);
}

TEST_F(CompressorUpDownFixture, MonoInputProcessesOneChannel)
{
    mComp.SetParameterValue(CUD::eRatioAbove, 4.0f);
    mComp.SetParameterValue(CUD::eKneeWidth, 0.0f);
    mComp.Init(kRate, kBlock);
    mRig.Drop(1);
    const auto [left, right] = Run(40, DbToLin(-10.0f), 0.5f);
    EXPECT_EQ(mComp.GetChannelCount(), 1u);
    EXPECT_NEAR(20.0f * std::log10(left), -17.5f, 0.05f);
    EXPECT_FLOAT_EQ(right, -7.0f); // output 1 untouched
    EXPECT_FLOAT_EQ(mComp.GetParameterValue(CUD::eOutInputLevelR), 0.0f);
}

TEST_F(CompressorUpDownFixture, OnlyComputeGainLeavesTheGainInTheOutputs)
{
    mComp.SetParameterNormalized(CUD::eConfOnlyComputeGain, 1.0f);
    mComp.SetParameterValue(CUD::eRatioAbove, 101.0f);
    mComp.SetParameterValue(CUD::eKneeWidth, 0.0f);
    mComp.SetParameterNormalized(CUD::eStereoMode, 1.0f);
    mComp.Init(kRate, kBlock);
    const auto [left, right] = Run(40, DbToLin(-10.0f), 0.5f);
    EXPECT_NEAR(20.0f * std::log10(left), -10.0f, 0.05f);
    EXPECT_FLOAT_EQ(left, right);
}

TEST_F(CompressorUpDownFixture, ProcessingDoesNotAllocate)
{
    mComp.Init(kRate, kBlock);
    Run(2, 0.3f, 0.3f);
    const ModuleBlock block = mRig.Block();
    enginetest::CAllocationCounter counter;
    for (int b = 0; b < 20; ++b)
    {
        RunModuleBlock(mComp, block);
    }
    EXPECT_EQ(counter.Count(), 0u);
}

TEST(CompressorUpDownMath, FastApproximationsTrackTheExactFunctions)
{
    for (const float v : {-20.0f, -3.3f, -0.5f, 0.0f, 0.25f, 4.7f})
    {
        EXPECT_NEAR(CUD::FastPow2Rounded(v) / std::exp2(v), 1.0f, 1e-4f) << v;
    }
    for (const float x : {1e-6f, 0.01f, 0.5f, 1.0f, 3.0f, 1000.0f})
    {
        EXPECT_NEAR(CUD::FastLog2(x), std::log2(x), 1e-3f) << x;
    }
}

} // namespace
