#include "tessaroprocessor/filters/MultiModeFilter.h"

#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::MultiModeFilter;

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;

// A filter in one mode (no mode list: the position is the id), configured before Init.
struct SFilterFixture
{
    explicit SFilterFixture(int32_t mode, float freq = 1000.0f, bool stereo = true)
        : mFilter("MMF"), mHarness(7, 2, kBlock)
    {
        mFilter.SetParameterValue(MultiModeFilter::eMode, static_cast<float>(mode));
        mFilter.SetParameterValue(MultiModeFilter::eFreq, freq);
        mFilter.SetParameterNormalized(MultiModeFilter::eStereo, stereo ? 1.0f : 0.0f);
    }
    void Init() { mFilter.Init(kFs, kBlock); }
    std::vector<float> Run(const std::vector<float>& input, uint32_t channel = 0,
                           const std::function<void(uint32_t)>& beforeBlock = {})
    {
        return Render(mFilter, mHarness, input, channel, beforeBlock);
    }

    MultiModeFilter mFilter;
    CBlockRig mHarness;
};

std::vector<float> Noise(size_t length, float amplitude, uint32_t seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> x(length);
    for (float& v : x)
    {
        v = dist(rng);
    }
    return x;
}

TEST(MultiModeFilterResponse, EveryModeHasItsShape)
{
    struct SCase
    {
        int32_t mMode;
        float mFrequency;
        double mMinDb;
        double mMaxDb;
    };
    // Cutoff 1000 Hz, Q 1/sqrt(2); bell +12 dB; combs tuned to 1000 Hz with "Q" at its top.
    const std::vector<SCase> cases = {
        {0, 100, -0.5, 0.1},    {0, 1000, -3.6, -2.4},  {0, 10000, -30, -18},  {1, 100, -0.6, 0.1},
        {1, 1000, -3.9, -2.9},  {1, 10000, -50, -36},   {2, 1000, -8, -5.5},   {2, 10000, -120, -70},
        {3, 1000, -11, -8},     {3, 10000, -200, -100}, {4, 100, -30, -18},    {4, 10000, -0.5, 0.1},
        {5, 100, -50, -36},     {5, 10000, -0.6, 0.1},  {6, 100, -120, -70},   {7, 100, -200, -100},
        {8, 100, -30, -12},     {8, 10000, -30, -12},   {9, 100, -30, -12},    {9, 10000, -30, -12},
        {10, 100, -70, -25},    {11, 100, -110, -38},   {12, 100, -0.2, 0.2},  {12, 1000, -0.2, 0.2},
        {13, 10000, -0.2, 0.2}, {14, 1000, -0.2, 0.2},  {15, 1000, -200, -30}, {15, 100, -0.5, 0.1},
        {16, 1000, -200, -40},  {17, 10000, -0.5, 0.1}, {18, 1000, 11, 13},    {18, 100, -0.5, 1.5},
        {18, 10000, -0.5, 1.5}, {19, 1000, 5, 40},      {19, 1500, -20, 0},    {20, 1000, 5, 6.1},
        {20, 1500, -100, -20},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mMode << " at " << c.mFrequency << " Hz");
        SFilterFixture f(c.mMode);
        f.mFilter.SetParameterValue(MultiModeFilter::eGain, 12.0f);
        f.mFilter.SetParameterValue(MultiModeFilter::eCombFreq, 1000.0f);
        if (c.mMode >= 19)
        {
            f.mFilter.SetParameterNormalized(MultiModeFilter::eQ, 1.0f);
        }
        f.Init();
        const CSpectrum spectrum(f.Run(Impulse(32768)), kFs);
        const double db = spectrum.Db(c.mFrequency);
        EXPECT_GE(db, c.mMinDb);
        EXPECT_LE(db, c.mMaxDb);
    }
}

TEST(MultiModeFilterResponse, BandPassPeaksAtCutoff)
{
    for (int32_t mode : {9, 10, 11})
    {
        SCOPED_TRACE(mode);
        SFilterFixture f(mode, 2000.0f);
        f.Init();
        const CSpectrum spectrum(f.Run(Impulse(32768)), kFs);
        EXPECT_NEAR(spectrum.PeakFrequency(100.0f, 20000.0f), 2000.0, 60.0);
    }
}

TEST(MultiModeFilterResponse, ResonancePeaksByQWithoutCompensation)
{
    SFilterFixture f(1, 2000.0f);
    f.mFilter.SetParameterValue(MultiModeFilter::eQ, 10.0f);
    f.mFilter.SetParameterNormalized(MultiModeFilter::eConfGainCompensationOn, 0.0f);
    f.Init();
    const CSpectrum spectrum(f.Run(Impulse(65536)), kFs);
    EXPECT_NEAR(spectrum.Db(2000.0f), 20.0, 1.0);
    EXPECT_NEAR(spectrum.PeakFrequency(1000.0f, 4000.0f), 2000.0, 30.0);
}

TEST(MultiModeFilterResponse, CompensationCurves)
{
    // Table rows at their breakpoints and between them.
    EXPECT_FLOAT_EQ(MultiModeFilter::ComputeGainCompensation(1, 0.5f, false, 0.0f), 1.0f);
    EXPECT_NEAR(MultiModeFilter::ComputeGainCompensation(2, 5.0f, false, 0.0f), std::pow(10.0, -11.0 / 20.0), 1e-5);
    EXPECT_NEAR(MultiModeFilter::ComputeGainCompensation(7, 15.0f, false, 0.0f), std::pow(10.0, -48.0 / 20.0), 1e-6);
    EXPECT_NEAR(MultiModeFilter::ComputeGainCompensation(10, 7.5f, false, 0.0f), std::pow(10.0, -17.0 / 20.0), 1e-5);
    EXPECT_NEAR(MultiModeFilter::ComputeGainCompensation(9, 0.5f, false, 0.0f), std::pow(10.0, 6.0 / 20.0), 1e-4);
    // No compensation with the bass flag, nor for the modes outside the table.
    EXPECT_FLOAT_EQ(MultiModeFilter::ComputeGainCompensation(2, 5.0f, true, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(MultiModeFilter::ComputeGainCompensation(15, 5.0f, false, 0.0f), 1.0f);
    // Feedback comb polynomial.
    EXPECT_NEAR(MultiModeFilter::ComputeGainCompensation(19, 1.0f, false, 0.99f), 0.2187, 1e-3);
    EXPECT_FLOAT_EQ(MultiModeFilter::ComputeGainCompensation(19, 1.0f, false, 0.0f), 1.00086f);
    // Bass gain: the table's ends and a mid point.
    EXPECT_NEAR(MultiModeFilter::ComputeBassGain(0.5f), std::pow(10.0, -31.0 / 20.0), 1e-5);
    EXPECT_NEAR(MultiModeFilter::ComputeBassGain(15.0f), std::pow(10.0, -6.0 / 20.0), 1e-5);
    EXPECT_NEAR(MultiModeFilter::ComputeBassGain(1.25f), std::pow(10.0, (-23.72727 - 16.45455) / 40.0), 1e-4);
    // The saturation is odd and meets tanh at 1 and 2.
    EXPECT_NEAR(MultiModeFilter::Saturate(1.0f), std::tanh(1.0), 2e-3);
    EXPECT_NEAR(MultiModeFilter::Saturate(2.0f), std::tanh(2.0), 2e-3);
    EXPECT_FLOAT_EQ(MultiModeFilter::Saturate(-0.7f), -MultiModeFilter::Saturate(0.7f));
    EXPECT_LT(MultiModeFilter::Saturate(100.0f), 1.0f);
}

TEST(MultiModeFilterBehaviour, CutoffChangeGlidesWithoutClicks)
{
    SFilterFixture f(2, 200.0f);
    f.Init();
    const std::vector<float> input = Sine(48000, 150.0f, kFs, 0.5f);
    const std::vector<float> out = f.Run(input, 0,
                                         [&](uint32_t block)
                                         {
                                             if (block == 400)
                                             {
                                                 f.mFilter.SetParameterValue(MultiModeFilter::eFreq, 15000.0f);
                                             }
                                             if (block == 700)
                                             {
                                                 f.mFilter.SetParameterValue(MultiModeFilter::eFreq, 20.0f);
                                             }
                                         });
    // The 150 Hz sine moves by at most 0.01 per sample; the smoothed cutoff shifts its phase within a few
    // milliseconds, a jump of the coefficients would show as a step of the order of the amplitude.
    EXPECT_LT(MaxStep(out, 100), 0.08f);
}

TEST(MultiModeFilterBehaviour, FirstBlockAfterInitDoesNotGlide)
{
    SFilterFixture f(1, 20000.0f);
    f.mFilter.SetParameterValue(MultiModeFilter::eFreq, 200.0f);
    f.Init();
    f.Run(Impulse(kBlock));
    EXPECT_FLOAT_EQ(f.mFilter.GetCutoff(), 200.0f);
}

TEST(MultiModeFilterBehaviour, FrequencyModulationStaysFinite)
{
    for (bool audioRate : {false, true})
    {
        SCOPED_TRACE(audioRate);
        SFilterFixture f(3, 2000.0f);
        f.mFilter.SetParameterValue(MultiModeFilter::eQ, 15.0f);
        f.mFilter.SetParameterNormalized(MultiModeFilter::eFMAmount, 1.0f);
        f.mFilter.SetParameterValue(MultiModeFilter::eConfFMAudioRate, audioRate ? 1.0f : 0.0f);
        f.Init();
        const std::vector<float> fm = Sine(48000, 3000.0f, kFs, 1.0f);
        const std::vector<float> out = f.Run(Noise(48000, 0.5f), 0,
                                             [&](uint32_t block)
                                             {
                                                 for (uint32_t k = 0; k < kBlock; ++k)
                                                 {
                                                     f.mHarness.In(2)[k] = fm[block * kBlock + k];
                                                 }
                                             });
        EXPECT_TRUE(AllFinite(out));
        for (float v : out)
        {
            ASSERT_LT(std::fabs(v), 50.0f);
        }
    }
}

TEST(MultiModeFilterBehaviour, BlockRateFmRaisesCutoffByTenOctavesPerUnit)
{
    SFilterFixture f(1, 100.0f);
    f.mFilter.SetParameterNormalized(MultiModeFilter::eFMAmount, 0.5f);
    f.Init();
    f.Run(std::vector<float>(kBlock * 300, 0.0f), 0, [&](uint32_t) { f.mHarness.Modulate(2, 1.0f); });
    EXPECT_NEAR(f.mFilter.GetCutoff(), 3200.0f, 0.5f);
    f.mFilter.SetParameterNormalized(MultiModeFilter::eFMAmount, 1.0f);
    f.Run(std::vector<float>(kBlock * 300, 0.0f));
    EXPECT_FLOAT_EQ(f.mFilter.GetCutoff(), 20000.0f);
}

TEST(MultiModeFilterBehaviour, ModeChangeWithFadeFadesOutSwitchesAndFadesIn)
{
    SFilterFixture f(12, 1000.0f);
    f.mFilter.SetParameterNormalized(MultiModeFilter::eConfFadeOnModeChange, 1.0f);
    f.Init();
    // All-pass: the DC input passes at level 1.
    std::vector<float> dc(kBlock * 200, 0.25f);
    std::vector<int32_t> ids;
    const std::vector<float> out = f.Run(dc, 0,
                                         [&](uint32_t block)
                                         {
                                             if (block == 100)
                                             {
                                                 f.mFilter.SetParameterValue(MultiModeFilter::eMode, 13.0f);
                                             }
                                             ids.push_back(f.mFilter.GetActiveModeId());
                                         });
    // The fade-out spans 24 blocks from idle and ends at exactly 0; the new mode runs from block 124 on.
    EXPECT_NEAR(out[100 * kBlock - 1], 0.25f, 1e-4f);
    EXPECT_NEAR(out[100 * kBlock], 0.25f * (1.0f - kBlock / (25.0f * kBlock - 1.0f)), 1e-4f);
    EXPECT_NEAR(out[124 * kBlock - 1], 0.0f, 1e-6f);
    EXPECT_EQ(ids[124], 12);
    EXPECT_EQ(f.mFilter.GetActiveModeId(), 13);
    // The fade-in spans 25 blocks from 0 and ends at full level.
    EXPECT_NEAR(out[124 * kBlock], 0.0f, 1e-6f);
    EXPECT_NEAR(out[149 * kBlock - 1], 0.25f, 1e-3f);
    EXPECT_EQ(f.mFilter.GetFadeState(), MultiModeFilter::eFadeIdle);
}

TEST(MultiModeFilterBehaviour, ModeChangeWithoutFadeIsImmediate)
{
    SFilterFixture f(1, 1000.0f);
    f.Init();
    f.Run(Noise(kBlock * 10, 0.5f));
    f.mFilter.SetParameterValue(MultiModeFilter::eMode, 5.0f);
    f.Run(std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(f.mFilter.GetActiveModeId(), 5);
    EXPECT_EQ(f.mFilter.GetFadeState(), MultiModeFilter::eFadeIdle);
}

TEST(MultiModeFilterBehaviour, BassCompChangeAlwaysFades)
{
    SFilterFixture f(2, 1000.0f);
    f.Init();
    f.Run(std::vector<float>(kBlock * 4, 0.1f));
    f.mFilter.SetParameterNormalized(MultiModeFilter::eBassComp, 1.0f);
    f.Run(std::vector<float>(kBlock, 0.1f));
    EXPECT_EQ(f.mFilter.GetFadeState(), MultiModeFilter::eFadeOut);
    EXPECT_FALSE(f.mFilter.IsBassCompensationActive());
    f.Run(std::vector<float>(kBlock * 24, 0.1f));
    EXPECT_TRUE(f.mFilter.IsBassCompensationActive());
    const std::vector<float> out = f.Run(Noise(kBlock * 200, 0.9f));
    EXPECT_TRUE(AllFinite(out));
}

TEST(MultiModeFilterBehaviour, OpenFilterPassesInputThrough)
{
    struct SCase
    {
        int32_t mMode;
        float mFreq;
        bool mBypassed;
    };
    const std::vector<SCase> cases = {{0, 20000, true},  {3, 20000, true},  {4, 20, true},     {7, 20, true},
                                      {2, 19000, false}, {9, 20000, false}, {15, 20000, false}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mMode);
        SFilterFixture f(c.mMode, c.mFreq);
        f.mFilter.SetParameterNormalized(MultiModeFilter::eConfBypassOnOpen, 1.0f);
        f.Init();
        const std::vector<float> input = Noise(kBlock * 4, 0.5f);
        const std::vector<float> out = f.Run(input);
        EXPECT_EQ(f.mFilter.IsBypassedAsOpen(), c.mBypassed);
        EXPECT_EQ(out == input, c.mBypassed);
    }
    // A modulated cutoff is never bypassed.
    SFilterFixture f(1, 20000.0f);
    f.mFilter.SetParameterNormalized(MultiModeFilter::eConfBypassOnOpen, 1.0f);
    f.Init();
    f.Run(Noise(kBlock, 0.5f), 0, [&](uint32_t) { f.mHarness.Modulate(3, 0.0f); });
    EXPECT_FALSE(f.mFilter.IsBypassedAsOpen());
}

TEST(MultiModeFilterBehaviour, MonoLeavesSecondOutputAlone)
{
    SFilterFixture f(2, 1000.0f, false);
    f.Init();
    std::fill(f.mHarness.Out(1), f.mHarness.Out(1) + kBlock, 7.0f);
    const std::vector<float> right = f.Run(Noise(kBlock * 3, 0.5f), 1);
    for (float v : right)
    {
        ASSERT_EQ(v, 7.0f);
    }
}

TEST(MultiModeFilterBehaviour, SilenceDecaysToExactZero)
{
    for (int32_t mode : {0, 3, 8, 11, 14, 17, 19})
    {
        SCOPED_TRACE(mode);
        SFilterFixture f(mode, 300.0f);
        f.mFilter.SetParameterValue(MultiModeFilter::eQ, 15.0f);
        f.mFilter.SetParameterNormalized(MultiModeFilter::eBassComp, mode == 3 ? 1.0f : 0.0f);
        f.Init();
        std::vector<float> input = Noise(kBlock * 100, 0.9f);
        input.resize(static_cast<size_t>(kFs) * 20, 0.0f);
        const std::vector<float> out = f.Run(input);
        EXPECT_TRUE(AllFinite(out));
        EXPECT_TRUE(NoDenormals(out));
        EXPECT_EQ(out.back(), 0.0f);
    }
}

TEST(MultiModeFilterSetup, ModeListSelectsByPosition)
{
    MultiModeFilter filter("F");
    filter.SetModeList({0, 1, 2, 3, 9, 10, 11});
    EXPECT_FLOAT_EQ(filter.GetParameter(MultiModeFilter::eMode).mStepCount, 7.0f);
    EXPECT_FLOAT_EQ(filter.GetParameterValue(MultiModeFilter::eMode), 0.0f);
    EXPECT_FLOAT_EQ(filter.GetModePosition(9), 4.0f);
    EXPECT_FLOAT_EQ(filter.GetModePosition(19), -1.0f);
    filter.SetParameterValue(MultiModeFilter::eMode, 5.0f);
    filter.Init(kFs, kBlock);
    EXPECT_FALSE(filter.HasCombLines());
    CBlockRig harness(7, 2, kBlock);
    RunModuleBlock(filter, harness.Block());
    EXPECT_EQ(filter.GetActiveModeId(), 10);
    // Ignored once initialised.
    filter.SetModeList({19});
    EXPECT_FLOAT_EQ(filter.GetModePosition(19), -1.0f);

    MultiModeFilter comb("C");
    comb.SetModeList({1, 20});
    comb.Init(kFs, kBlock);
    EXPECT_TRUE(comb.HasCombLines());
}

TEST(MultiModeFilterSetup, ProcessDoesNotAllocate)
{
    for (int32_t mode : {0, 2, 8, 18, 19})
    {
        SCOPED_TRACE(mode);
        SFilterFixture f(mode, 500.0f);
        f.mFilter.SetParameterNormalized(MultiModeFilter::eFMAmount, 1.0f);
        f.mFilter.SetParameterValue(MultiModeFilter::eConfFMAudioRate, 1.0f);
        f.mFilter.SetParameterNormalized(MultiModeFilter::eConfFadeOnModeChange, 1.0f);
        f.Init();
        f.mHarness.Modulate(4, 0.1f);
        enginetest::CAllocationCounter counter;
        for (uint32_t b = 0; b < 60; ++b)
        {
            f.mHarness.In(0)[0] = 1.0f;
            f.mFilter.SetParameterValue(MultiModeFilter::eFreq, 500.0f + 10.0f * static_cast<float>(b));
            if (b == 10)
            {
                f.mFilter.SetParameterValue(MultiModeFilter::eMode, 1.0f);
            }
            RunModuleBlock(f.mFilter, f.mHarness.Block());
        }
        EXPECT_EQ(counter.Count(), 0u);
    }
}

} // namespace
