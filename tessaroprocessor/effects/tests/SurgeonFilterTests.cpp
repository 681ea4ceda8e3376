#include "tessaroprocessor/effects/SurgeonFilter.h"

#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Ten cascaded second-order Butterworth sections by the bilinear transform, in dB.
double ChainDb(bool lowPass, double f, double fc)
{
    const double w = std::tan(std::numbers::pi * f / kRate) / std::tan(std::numbers::pi * fc / kRate);
    const double ratio = lowPass ? w : 1.0 / w;
    return -10.0 * 10.0 * std::log10(1.0 + std::pow(ratio, 4.0));
}

class SurgeonFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The ranges the voice filter gives the widths.
        mFilter.SetParameterMapping(SurgeonFilter::eWidth, 1, false, 5.0f, 50.0f, 1.0f, 0.5f);
        mFilter.SetParameterMapping(SurgeonFilter::eWidthBP, 1, false, 70.0f, 200.0f, 1.0f, 0.5f);
        mFilter.Init(static_cast<float>(kRate), kBlock);
    }

    double GainDb(double freq) { return ToDb(SteadyGain(mFilter, mRig, freq, kRate, 32768)); }

    SurgeonFilter mFilter;
    CBlockRig mRig{6, 2, kBlock};
};

TEST_F(SurgeonFilterTest, LowPassAndHighPassChainsFollowTenButterworthSections)
{
    struct SCase
    {
        uint32_t mode;
        double freq;
    };
    const SCase cases[] = {{SurgeonFilter::eLowPass, 250.0},   {SurgeonFilter::eLowPass, 800.0},
                           {SurgeonFilter::eLowPass, 1000.0},  {SurgeonFilter::eLowPass, 1150.0},
                           {SurgeonFilter::eHighPass, 1000.0}, {SurgeonFilter::eHighPass, 1300.0},
                           {SurgeonFilter::eHighPass, 4000.0}, {SurgeonFilter::eHighPass, 870.0}};
    mFilter.SetParameterValue(SurgeonFilter::eFreq, 1000.0f);
    for (const SCase& c : cases)
    {
        mFilter.SetParameterValue(SurgeonFilter::eMode, static_cast<float>(c.mode));
        mFilter.Reset(true);
        const double expected = ChainDb(c.mode == SurgeonFilter::eLowPass, c.freq, 1000.0);
        EXPECT_NEAR(GainDb(c.freq), expected, 0.3) << "mode " << c.mode << " at " << c.freq;
    }
    // At the cutoff each chain is 30 dB down; an octave beyond it more than 100 dB.
    mFilter.SetParameterValue(SurgeonFilter::eMode, 0.0f);
    mFilter.Reset(true);
    EXPECT_NEAR(GainDb(1000.0), -30.0, 0.3);
    EXPECT_LT(GainDb(2000.0), -100.0);
}

TEST_F(SurgeonFilterTest, WidthsPlaceTheBandEdges)
{
    mFilter.SetParameterValue(SurgeonFilter::eFreq, 1000.0f);
    mFilter.SetParameterValue(SurgeonFilter::eMode, 2.0f);
    mFilter.SetParameterValue(SurgeonFilter::eWidth, 50.0f);
    mFilter.Reset(true);
    mFilter.UpdateParameters(mRig.mBlock);
    EXPECT_FLOAT_EQ(mFilter.GetRatio(), 2.0f);
    EXPECT_NEAR(mFilter.GetHighPassCutoff(), 2000.0f, 0.01f);
    EXPECT_NEAR(mFilter.GetLowPassCutoff(), 500.0f, 0.01f);
    EXPECT_LT(GainDb(1000.0), -80.0);
    EXPECT_NEAR(GainDb(100.0), 0.0, 0.5);
    EXPECT_NEAR(GainDb(8000.0), 0.0, 0.5);

    mFilter.SetParameterValue(SurgeonFilter::eMode, 3.0f);
    mFilter.SetParameterValue(SurgeonFilter::eWidthBP, 200.0f);
    mFilter.Reset(true);
    mFilter.UpdateParameters(mRig.mBlock);
    EXPECT_FLOAT_EQ(mFilter.GetRatio(), 16.0f);
    EXPECT_NEAR(mFilter.GetHighPassCutoff(), 62.5f, 0.01f);
    EXPECT_NEAR(mFilter.GetLowPassCutoff(), 16000.0f, 0.1f);
    EXPECT_NEAR(GainDb(1000.0), 0.0, 0.5);
    EXPECT_LT(GainDb(30.0), -60.0);

    // The edges are clamped to the frequency range.
    mFilter.SetParameterValue(SurgeonFilter::eFreq, 5000.0f);
    mFilter.Reset(true);
    mFilter.UpdateParameters(mRig.mBlock);
    EXPECT_EQ(mFilter.GetLowPassCutoff(), 20000.0f);
}

TEST_F(SurgeonFilterTest, ModeChangeFadesOutSwitchesAndFadesIn)
{
    mFilter.SetParameterValue(SurgeonFilter::eFreq, 1000.0f);
    const auto in = Sine(300.0, kRate, 64 * kBlock);
    mRig.Render(mFilter, {in, in});
    mFilter.SetParameterValue(SurgeonFilter::eMode, 1.0f);
    // Passband of the high-pass: the level must dip to silence and come back within 200 ms plus a block or two.
    const auto tone = Sine(3000.0, kRate, static_cast<size_t>(0.3 * kRate) / kBlock * kBlock);
    const auto first = mRig.Render(mFilter, {std::vector<float>(tone.begin(), tone.begin() + kBlock)});
    EXPECT_EQ(mFilter.GetMode(), 0u) << "the switch waits for the fade-out";
    EXPECT_EQ(mFilter.GetFadeState(), SurgeonFilter::eFadeOut);
    const auto out = mRig.Render(mFilter, {tone, tone})[0];
    double minimum = 1.0;
    size_t minimumAt = 0;
    for (size_t start = 0; start + kBlock <= out.size(); start += kBlock)
    {
        const double rms = Rms(out, start, start + kBlock);
        if (rms < minimum)
        {
            minimum = rms;
            minimumAt = start;
        }
    }
    EXPECT_LT(minimum, 0.02);
    EXPECT_LE(minimumAt, static_cast<size_t>(0.1 * kRate) + kBlock);
    EXPECT_EQ(mFilter.GetMode(), 1u);
    EXPECT_EQ(mFilter.GetFadeState(), SurgeonFilter::eFadeIdle);
    const double passLevel = std::sqrt(0.5) * std::pow(10.0, ChainDb(false, 3000.0, 1000.0) / 20.0);
    EXPECT_NEAR(Rms(out, out.size() - 4096, out.size()), passLevel, 0.005);
}

TEST_F(SurgeonFilterTest, MonoWritesOnlyOutputZero)
{
    mFilter.SetParameterValue(SurgeonFilter::eFreq, 1000.0f);
    mRig.FillInput(0, 0.5f);
    mRig.FillOutput(1, 3.0f);
    RunModuleBlock(mFilter, mRig.mBlock);
    for (uint32_t i = 0; i < mRig.Frames(); ++i)
    {
        ASSERT_EQ(mRig.Out(1)[i], 3.0f);
    }
    EXPECT_GT(mRig.Out(0)[mRig.Frames() - 1], 0.0f);
}

TEST_F(SurgeonFilterTest, FrequencyModulationIsExponentialAndClamped)
{
    mFilter.SetParameterValue(SurgeonFilter::eFreq, 1000.0f);
    mFilter.SetParameterValue(SurgeonFilter::eFmAmount, 0.1f);
    mRig.FillInput(SurgeonFilter::kFmSourceInput, 1.0f);
    mFilter.Reset(true);
    mFilter.UpdateParameters(mRig.mBlock);
    EXPECT_NEAR(mFilter.GetLowPassCutoff(), 2000.0f, 0.01f);
    mRig.FillInput(SurgeonFilter::kFmSourceInput, 10.0f);
    mFilter.Reset(true);
    mFilter.UpdateParameters(mRig.mBlock);
    EXPECT_EQ(mFilter.GetLowPassCutoff(), 20000.0f);
}

TEST_F(SurgeonFilterTest, SilenceReturnsWithoutDenormalsOrAllocation)
{
    mFilter.SetParameterValue(SurgeonFilter::eFreq, 200.0f);
    mFilter.SetParameterValue(SurgeonFilter::eMode, 3.0f);
    mFilter.SetParameterNormalized(SurgeonFilter::eStereo, 1.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> in(4 * kBlock);
    for (float& v : in)
    {
        v = noise(rng);
    }
    in.resize(static_cast<size_t>(kRate) / kBlock * kBlock, 0.0f);
    {
        enginetest::CAllocationCounter counter;
        for (int i = 0; i < 32; ++i)
        {
            mRig.Modulate(3, 0.01f * static_cast<float>(i));
            mFilter.SetParameterNormalized(SurgeonFilter::eMode, static_cast<float>(i % 4) / 4.0f);
            RunModuleBlock(mFilter, mRig.mBlock);
        }
        EXPECT_EQ(counter.Count(), 0u);
    }
    mRig.ClearModulation(3);
    const auto out = mRig.Render(mFilter, {in, in});
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_TRUE(AllClean(out[1]));
    EXPECT_EQ(Rms(out[0], out[0].size() - kBlock, out[0].size()), 0.0);
}

} // namespace
