#include "tessaroprocessor/effects/MultibandCompressor.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using MBC = MultibandCompressor;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

class MultibandCompressorFixture : public testing::Test
{
protected:
    MultibandCompressorFixture() : mFx("MBC"), mRig(MBC::eNumInputs, 2, kBlock)
    {
        SetOwn(MBC::eInput, 0.0f);
        mFx.SetParameterValue(MultibandSplitter::eLowMidCrossover, 300.0f);
        mFx.SetParameterValue(MultibandSplitter::eMidHighCrossover, 3000.0f);
    }

    void SetOwn(uint32_t own, float plain) { mFx.SetParameterValue(MBC::kFirstOwnId + own, plain); }
    void SetBand(uint32_t band, uint32_t id, float plain)
    {
        mFx.SetParameterValue(MBC::kBandFirstId[band] + id, plain);
    }

    // Renders `seconds` of the sum of tones (frequency, amplitude) on both channels.
    std::vector<std::vector<float>> Render(const std::vector<std::pair<double, double>>& tones, double seconds)
    {
        const auto blocks = static_cast<uint32_t>(seconds * kRate / kBlock);
        std::vector<std::vector<float>> out(2);
        RunBlocks(
            mFx, mRig, blocks,
            [&](CBlockRig& rig, uint64_t first)
            {
                for (uint32_t i = 0; i < kBlock; ++i)
                {
                    double x = 0.0;
                    for (const auto& [f, a] : tones)
                    {
                        x += a * std::sin(2.0 * kPi * f * static_cast<double>(first + i) / kRate);
                    }
                    rig.In(0)[i] = static_cast<float>(x);
                    rig.In(1)[i] = static_cast<float>(x);
                }
                std::fill(rig.Out(1), rig.Out(1) + kBlock, 5.0f);
            },
            out);
        return out;
    }

    MBC mFx;
    CBlockRig mRig;
};

TEST_F(MultibandCompressorFixture, ParameterLayoutAddressesBandsAndOwnSettings)
{
    EXPECT_EQ(mFx.GetNumParameters(), 91u);
    EXPECT_EQ(ParamName(mFx, 36), "MBC_CompressorMid_ThresholdBelow");
    EXPECT_EQ(ParamName(mFx, 5), "MBC_CompressorLow_ConfOnlyComputeGain");
    EXPECT_EQ(ParamName(mFx, 76), "MBC_CompressorHigh_BelowEnabled");
    EXPECT_EQ(ParamName(mFx, 77), "MBC_LowOnOff");
    EXPECT_EQ(ParamName(mFx, 90), "MBC_ConfInGainCompensated");
    EXPECT_FLOAT_EQ(mFx.GetParameterValue(MBC::kFirstOwnId + MBC::eKneeWidth), 20.0f);
    EXPECT_FLOAT_EQ(mFx.GetParameterValue(MBC::kFirstOwnId + MBC::eAmount), 100.0f);
    EXPECT_FLOAT_EQ(mFx.GetParameterNormalized(MBC::kFirstOwnId + MBC::eStereo), 1.0f);
    EXPECT_FLOAT_EQ(mFx.GetBand(0).GetParameterValue(CompressorUpDown::eEnvFollowerAttack), 50.0f);
    EXPECT_FLOAT_EQ(mFx.GetBand(2).GetParameterValue(CompressorUpDown::eEnvFollowerRelease), 130.0f);
    EXPECT_FLOAT_EQ(mFx.GetBand(1).GetFloorA(), -76.2f);
}

// Neutral bands (ratios 1) leave the signal level untouched: with both outer bands off the mid band carries the whole
// input; with one outer band on the two bands sum to an all-pass. The input compensation does not change the sum.
TEST_F(MultibandCompressorFixture, NeutralBandsSumFlat)
{
    struct SCase
    {
        float mLowOn;
        float mHighOn;
        float mCompensation;
    };
    for (const SCase c : {SCase{0, 0, 0}, SCase{1, 0, 0}, SCase{0, 1, 0}, SCase{0, 0, -13.5f}, SCase{1, 0, 12.0f}})
    {
        MBC fx("MBC");
        fx.SetParameterValue(MBC::kFirstOwnId + MBC::eInput, 0.0f);
        fx.SetParameterValue(MultibandSplitter::eLowMidCrossover, 300.0f);
        fx.SetParameterValue(MultibandSplitter::eMidHighCrossover, 3000.0f);
        fx.SetParameterValue(MBC::kFirstOwnId + MBC::eLowOnOff, c.mLowOn);
        fx.SetParameterValue(MBC::kFirstOwnId + MBC::eHighOnOff, c.mHighOn);
        fx.SetParameterValue(MBC::kFirstOwnId + MBC::eConfInGainCompensated, c.mCompensation);
        fx.Init(kRate, kBlock);
        CBlockRig rig(MBC::eNumInputs, 2, kBlock);
        for (const double f : {80.0, 1000.0, 9000.0})
        {
            std::vector<std::vector<float>> out(2);
            RunBlocks(
                fx, rig, 300,
                [&](CBlockRig& r, uint64_t first)
                {
                    for (uint32_t i = 0; i < kBlock; ++i)
                    {
                        const auto x = static_cast<float>(0.1 * std::sin(2.0 * kPi * f * double(first + i) / kRate));
                        r.In(0)[i] = x;
                        r.In(1)[i] = x;
                    }
                },
                out);
            ASSERT_TRUE(AllClean(out[0]));
            const double amplitude = ToneAmplitude(out[0], 9600, out[0].size(), f, kRate);
            EXPECT_NEAR(amplitude, 0.1, 0.1 * 0.01)
                << "f " << f << " low " << c.mLowOn << " high " << c.mHighOn << " comp " << c.mCompensation;
        }
    }
}

TEST_F(MultibandCompressorFixture, BandsCompressIndependently)
{
    SetOwn(MBC::eLowOnOff, 1.0f);
    SetOwn(MBC::eHighOnOff, 1.0f);
    SetBand(0, CompressorUpDown::eThresholdAbove, -40.0f);
    SetBand(0, CompressorUpDown::eRatioAbove, 101.0f);
    SetBand(0, CompressorUpDown::eKneeWidth, 0.0f);
    SetOwn(MBC::eKneeWidth, 0.0f);
    mFx.Init(kRate, kBlock);
    const auto out = Render({{60.0, 0.3}, {1000.0, 0.3}, {9000.0, 0.3}}, 1.0);
    ASSERT_TRUE(AllClean(out[0]));
    const size_t from = out[0].size() / 2;
    const double low = ToneAmplitude(out[0], from, out[0].size(), 60.0, kRate);
    const double mid = ToneAmplitude(out[0], from, out[0].size(), 1000.0, kRate);
    const double high = ToneAmplitude(out[0], from, out[0].size(), 9000.0, kRate);
    EXPECT_LT(ToDb(low / 0.3), -15.0);
    EXPECT_NEAR(ToDb(mid / 0.3), 0.0, 1.0);
    EXPECT_NEAR(ToDb(high / 0.3), 0.0, 1.0);
}

TEST_F(MultibandCompressorFixture, ZeroAmountIsUnityEvenWithInputAndOutputGains)
{
    SetOwn(MBC::eInput, -24.0f);
    SetOwn(MBC::eOutput, 12.0f);
    SetOwn(MBC::eAmount, 0.0f);
    mFx.Init(kRate, kBlock);
    const auto out = Render({{1000.0, 0.2}}, 0.5);
    EXPECT_NEAR(ToneAmplitude(out[0], 12000, out[0].size(), 1000.0, kRate), 0.2, 0.002);
}

TEST_F(MultibandCompressorFixture, MonoLeavesTheRightOutputAlone)
{
    SetOwn(MBC::eStereo, 0.0f);
    mFx.Init(kRate, kBlock);
    const auto out = Render({{1000.0, 0.2}}, 0.2);
    EXPECT_EQ(mFx.GetChannelCount(), 1u);
    EXPECT_FLOAT_EQ(out[1].back(), 5.0f);
    EXPECT_NEAR(ToneAmplitude(out[0], 4800, out[0].size(), 1000.0, kRate), 0.2, 0.002);
}

TEST_F(MultibandCompressorFixture, ProcessingDoesNotAllocate)
{
    SetOwn(MBC::eLowOnOff, 1.0f);
    SetOwn(MBC::eHighOnOff, 1.0f);
    mFx.Init(kRate, kBlock);
    Render({{440.0, 0.5}}, 0.01);
    const ModuleBlock block = mRig.Block();
    enginetest::CAllocationCounter counter;
    for (int b = 0; b < 10; ++b)
    {
        mFx.SetParameterValue(MBC::kFirstOwnId + MBC::eLowOnOff, static_cast<float>(b % 2));
        RunModuleBlock(mFx, block);
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
