#include "tessaroprocessor/filters/MultiPeakFilter.h"

#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::MultiPeakCurveTables;
using Quorvel::dsp::MultiPeakFilter;

constexpr float kFs = 44100.0f;
constexpr uint32_t kBlock = 44;

struct SPeakFixture
{
    SPeakFixture(uint32_t mode, uint32_t peaks, float cutoff, float spread)
        : mFilter("MultiPeakFilter"), mHarness(8, 2, kBlock)
    {
        mFilter.SetParameterValue(MultiPeakFilter::eMode, static_cast<float>(mode));
        mFilter.SetParameterValue(MultiPeakFilter::eFilterNb, static_cast<float>(peaks - 1));
        mFilter.SetParameterValue(MultiPeakFilter::eCutoff, cutoff);
        mFilter.SetParameterValue(MultiPeakFilter::eSpread, spread);
    }
    void Init() { mFilter.Init(kFs, kBlock); }
    std::vector<float> Run(const std::vector<float>& input, uint32_t channel = 0)
    {
        return Render(mFilter, mHarness, input, channel);
    }

    MultiPeakFilter mFilter;
    CBlockRig mHarness;
};

double ToDb(double gain)
{
    return 20.0 * std::log10(gain);
}

TEST(MultiPeakCurveTables, ValuesAtAndBetweenTheGridPoints)
{
    const MultiPeakCurveTables tables;
    EXPECT_FLOAT_EQ(tables.Width(20.0f, 1.0f), 0.8f);
    EXPECT_FLOAT_EQ(tables.Width(8012.0f, 0.6f), 0.18442f);
    EXPECT_NEAR(tables.Width(1019.0f, 0.15f), 0.23125f, 1e-5f);
    for (float spread : {0.0f, 0.35f, 1.0f})
    {
        EXPECT_EQ(tables.Width(20000.0f, spread), 0.0f);
    }
    struct SBell
    {
        uint32_t mPeaks;
        float mResonance;
        float mSpread;
        float mValue;
    };
    const SBell bells[] = {{1, 3.0f, 0.3f, 1.0f},      {2, 1.5f, 0.0f, 0.58667f},   {2, 6.9f, 0.2f, 0.997f},
                           {3, 2.85f, 0.5f, 0.96864f}, {4, 8.25f, 0.4f, 0.95781f},  {5, 1.5f, 1.0f, 0.54833f},
                           {5, 4.2f, 0.7f, 0.68971f},  {5, 7.575f, 0.1f, 0.665445f}};
    for (const SBell& b : bells)
    {
        EXPECT_NEAR(tables.BellGain(b.mPeaks, b.mResonance, b.mSpread), b.mValue, 1e-5f) << b.mPeaks;
    }
    struct SCurve
    {
        bool mSteep;
        uint32_t mPeaks;
        float mResonance;
        float mDb;
    };
    const SCurve bandPass[] = {{true, 5, 8.0f, -30.0f},   {true, 1, 1.5f, 0.0f},    {true, 3, 2.25f, -10.375f},
                               {false, 2, 5.5f, -7.165f}, {false, 5, 8.0f, -14.0f}, {false, 1, 6.25f, -3.5625f}};
    for (const SCurve& c : bandPass)
    {
        EXPECT_NEAR(tables.BandPassGainDb(c.mSteep, c.mPeaks, c.mResonance), c.mDb, 1e-4f);
    }
    EXPECT_NEAR(tables.SplitGainDb(true, 3.25f), -5.825f, 1e-4f);
    EXPECT_NEAR(tables.SplitGainDb(true, 4.0f), -7.83333f, 1e-4f);
    EXPECT_NEAR(tables.SplitGainDb(false, 5.0f), -3.0f, 1e-4f);
    EXPECT_NEAR(tables.SplitGainDb(false, 1.75f), -0.3f, 1e-4f);
}

TEST(MultiPeakPlacement, PeaksSpreadSymmetricallyAroundTheCutoff)
{
    // Positions x log2(nb) x 2 x spread octaves from the cutoff.
    EXPECT_NEAR(MultiPeakFilter::PeakFrequency(1000.0f, 1.0f, 5, 0), 1000.0 / std::pow(2.0, 2.0 * std::log2(5.0)), 0.1);
    EXPECT_NEAR(MultiPeakFilter::PeakFrequency(1000.0f, 1.0f, 2, 1), 4000.0, 4.0);
    EXPECT_NEAR(MultiPeakFilter::PeakFrequency(1000.0f, 0.5f, 4, 1), 1000.0 * std::pow(2.0, -2.0 / 3.0), 1.0);
    EXPECT_NEAR(MultiPeakFilter::PeakFrequency(700.0f, 1.0f, 1, 0), 700.0, 0.1);
}

TEST(MultiPeakSound, BellsSitAtThePeakFrequencies)
{
    // Three 18 dB bells at 1000 x 3^(-1, 0, 1) Hz.
    SPeakFixture f(MultiPeakFilter::eBell18, 3, 1000.0f, 0.5f);
    f.mFilter.SetParameterValue(MultiPeakFilter::eResonancePeak, 8.0f);
    f.Init();
    const CSpectrum spectrum(f.Run(Impulse(65536)), kFs);
    EXPECT_NEAR(spectrum.PeakFrequency(200.0f, 550.0f), 333.3, 8.0);
    EXPECT_NEAR(spectrum.PeakFrequency(700.0f, 1500.0f), 1000.0, 15.0);
    EXPECT_NEAR(spectrum.PeakFrequency(2000.0f, 4500.0f), 3000.0, 40.0);
    EXPECT_GT(spectrum.Db(1000.0f), spectrum.Db(600.0f) + 6.0);
}

TEST(MultiPeakSound, SingleBellBoostsByNineDecibelsBeforeTheOutputGain)
{
    SPeakFixture f(MultiPeakFilter::eBell9, 1, 1000.0f, 1.0f);
    f.Init();
    const CSpectrum spectrum(f.Run(Impulse(32768)), kFs);
    EXPECT_NEAR(spectrum.Db(1000.0f), 9.0 + ToDb(0.794), 0.3);
    EXPECT_NEAR(spectrum.Db(40.0f), ToDb(0.794), 0.3);
}

TEST(MultiPeakSound, NotchesAreDeepAtTheirFrequencies)
{
    SPeakFixture f(MultiPeakFilter::eNotch, 2, 2000.0f, 0.25f);
    f.Init();
    const CSpectrum spectrum(f.Run(Impulse(65536)), kFs);
    const double halfOctave = std::sqrt(2.0);
    EXPECT_LT(spectrum.Db(static_cast<float>(2000.0 / halfOctave)), -40.0);
    EXPECT_LT(spectrum.Db(static_cast<float>(2000.0 * halfOctave)), -40.0);
    EXPECT_NEAR(spectrum.Db(60.0f), ToDb(1.122), 0.2);
    EXPECT_NEAR(f.mFilter.GetNotchFrequency(1, 0), 2000.0 * halfOctave, 3.0);
}

TEST(MultiPeakSound, BandPassAndSplitLevelsFollowTheGainCurves)
{
    struct SCase
    {
        uint32_t mMode;
        uint32_t mPeaks;
        float mSpread;
        float mProbe;
        double mExpectedDb;
    };
    // One band-pass peak at its resonance 1.5 has the gain Q per section at the cutoff (2000 Hz); the split modes at
    // spread 1 keep their table gain far below the gap (at 20 Hz the low-pass passes).
    const SCase cases[] = {
        {MultiPeakFilter::eBandPass12, 1, 0.0f, 2000.0f, ToDb(1.5) + 4.0},
        {MultiPeakFilter::eBandPass24, 1, 0.0f, 2000.0f, 2.0 * ToDb(1.5) + 3.3},
        {MultiPeakFilter::eSplit12, 1, 1.0f, 20.0f, 1.0},
        {MultiPeakFilter::eSplit24, 1, 1.0f, 20.0f, -2.7},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mMode);
        SPeakFixture f(c.mMode, c.mPeaks, 2000.0f, c.mSpread);
        f.Init();
        const CSpectrum spectrum(f.Run(Impulse(65536)), kFs);
        EXPECT_NEAR(spectrum.Db(c.mProbe), c.mExpectedDb, 0.5);
    }
    // With five peaks the 24 dB band-pass sum drops by the table's -10 dB.
    SPeakFixture five(MultiPeakFilter::eBandPass24, 5, 2000.0f, 1.0f);
    five.Init();
    const CSpectrum spectrum(five.Run(Impulse(65536)), kFs);
    EXPECT_NEAR(spectrum.Db(2000.0f), 2.0 * ToDb(1.5) + 3.3 - 10.0, 1.0);
}

TEST(MultiPeakSound, SplitGapWidensWithSpread)
{
    SPeakFixture narrow(MultiPeakFilter::eSplit24, 1, 1000.0f, 0.0f);
    narrow.Init();
    const CSpectrum closed(narrow.Run(Impulse(65536)), kFs);
    SPeakFixture wide(MultiPeakFilter::eSplit24, 1, 1000.0f, 1.0f);
    wide.Init();
    const CSpectrum open(wide.Run(Impulse(65536)), kFs);
    // At spread 0 the two corners are 0.065 octave apart: the sum dips at the cutoff only.
    EXPECT_NEAR(closed.Db(250.0f), -2.7, 1.5);
    EXPECT_NEAR(closed.Db(4000.0f), -2.7, 1.5);
    EXPECT_LT(open.Db(1000.0f), -40.0);
    EXPECT_LT(open.Db(250.0f), -15.0);
}

TEST(MultiPeakSound, StereoSpreadDetunesTheChannelsEvenInMono)
{
    SPeakFixture f(MultiPeakFilter::eBell18, 1, 1000.0f, 0.0f);
    f.mFilter.SetParameterValue(MultiPeakFilter::eResonancePeak, 8.0f);
    f.mFilter.SetParameterNormalized(MultiPeakFilter::eStereo, 0.0f);
    f.mFilter.SetParameterValue(MultiPeakFilter::eStereoSpread, 1.0f);
    f.Init();
    const std::vector<float> impulse = Impulse(65536);
    const CSpectrum left(f.Run(impulse, 0), kFs);
    f.mFilter.Reset(true);
    const CSpectrum right(f.Run(impulse, 1), kFs);
    EXPECT_NEAR(left.PeakFrequency(500.0f, 3000.0f), 1414.2, 20.0);
    EXPECT_NEAR(right.PeakFrequency(300.0f, 3000.0f), 707.1, 12.0);
}

TEST(MultiPeakSound, FrequencyModulationMovesTheCutoffByOctaves)
{
    for (float fm : {0.0f, 1.0f})
    {
        SPeakFixture f(MultiPeakFilter::eBell18, 1, 1000.0f, 0.0f);
        f.mFilter.SetParameterValue(MultiPeakFilter::eResonancePeak, 8.0f);
        f.mFilter.SetParameterValue(MultiPeakFilter::eFMAmount, fm);
        // 0.1 x 10 octaves at full depth; with the depth at 0 the source is not read at all.
        const float source = fm > 0.0f ? 0.1f : std::numeric_limits<float>::quiet_NaN();
        std::fill(f.mHarness.In(2), f.mHarness.In(2) + kBlock, source);
        f.Init();
        // The impulse comes once the cutoff has glided to its modulated value.
        std::vector<float> input(65536, 0.0f);
        input[kBlock * 20] = 1.0f;
        const std::vector<float> out = f.Run(input);
        ASSERT_TRUE(AllFinite(out));
        EXPECT_NEAR(CSpectrum(out, kFs).PeakFrequency(300.0f, 5000.0f), fm > 0.0f ? 2000.0 : 1000.0, 30.0);
    }
}

TEST(MultiPeakState, BellBelowTheAudioBandFadesOut)
{
    // The lower of two peaks at 20 Hz x 2^-1 = 10 Hz: tuned to 20 Hz, a quarter of its gain.
    SPeakFixture f(MultiPeakFilter::eBell9, 2, 20.0f, 0.5f);
    f.Init();
    f.Run(std::vector<float>(kBlock, 0.0f));
    EXPECT_NEAR(f.mFilter.GetFadeGain(0), 0.25f, 2e-3f);
    EXPECT_NEAR(f.mFilter.GetFadeGain(1), 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(f.mFilter.GetBellFrequency(0, 0), 20.0f);
    EXPECT_NEAR(f.mFilter.GetWidth(), 0.8f, 1e-5f);
}

TEST(MultiPeakState, EveryModeSilentAfterSignalWithoutAllocation)
{
    for (uint32_t mode = 0; mode < MultiPeakFilter::eModeCount; ++mode)
    {
        SCOPED_TRACE(mode);
        SPeakFixture f(mode, 5, 3000.0f, 0.6f);
        f.mFilter.SetParameterNormalized(MultiPeakFilter::eResonance, 1.0f);
        f.mFilter.SetParameterNormalized(MultiPeakFilter::eResonancePeak, 1.0f);
        f.mFilter.SetParameterNormalized(MultiPeakFilter::eResonanceBP, 1.0f);
        f.mFilter.SetParameterNormalized(MultiPeakFilter::eResonanceLPHP, 1.0f);
        f.Init();
        f.mHarness.Modulate(MultiPeakFilter::eInputCutoffMod, 0.1f);
        const std::vector<float> burst = Sine(kBlock * 50, 2500.0f, kFs, 0.9f);
        std::vector<float> last;
        EXPECT_EQ(RunBurstThenSilence(f.mFilter, f.mHarness, burst, 4000, last), 0u);
        EXPECT_TRUE(AllFinite(last));
        EXPECT_TRUE(NoDenormals(last));
        EXPECT_LT(Rms(last, 0, kBlock), 1e-6f);
    }
}

} // namespace
