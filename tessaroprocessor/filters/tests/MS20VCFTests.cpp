#include "tessaroprocessor/filters/MS20VCF.h"

#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::MS20VCF;

constexpr float kFs = 44100.0f;
constexpr uint32_t kBlock = 44;

struct SVcfFixture
{
    SVcfFixture(bool lowPass, float cutoff, float res = 0.0f) : mFilter("MS20VCF"), mHarness(6, 2, kBlock)
    {
        mFilter.SetParameterValue(MS20VCF::eType, lowPass ? 1.0f : 0.0f);
        mFilter.SetParameterValue(MS20VCF::eCutoff, cutoff);
        mFilter.SetParameterValue(MS20VCF::eRes, res);
        mFilter.SetParameterValue(MS20VCF::eStereo, 1.0f);
    }
    void Init(float fs = kFs) { mFilter.Init(fs, kBlock); }
    std::vector<float> Run(const std::vector<float>& input, uint32_t channel = 0)
    {
        return Render(mFilter, mHarness, input, channel);
    }

    MS20VCF mFilter;
    CBlockRig mHarness;
};

TEST(MS20VCFSetup, OversamplingFactorWarpAndLatencyFollowTheRate)
{
    struct SCase
    {
        float mRate;
        uint32_t mFactor;
        float mWarp;
        uint32_t mLatency;
    };
    for (const SCase c :
         {SCase{44100.0f, 2, 1.0f, 2}, SCase{48000.0f, 2, 0.91875f, 2}, SCase{96000.0f, 1, 0.91875f, 0}})
    {
        MS20VCF filter("MS20VCF");
        filter.Init(c.mRate, 48);
        EXPECT_EQ(filter.GetOversamplingFactor(), c.mFactor) << c.mRate;
        EXPECT_FLOAT_EQ(filter.GetWarpWeight(), c.mWarp);
        EXPECT_EQ(filter.GetLatency(), c.mLatency);
    }
    // Without weight the warp leaves the cutoff alone.
    EXPECT_FLOAT_EQ(MS20VCF::WarpCutoff(1000.0f, 0.0f), 1000.0f);
}

TEST(MS20VCFSetup, OutputGainFollowsResonanceAndLimit)
{
    for (bool limit : {false, true})
    {
        SVcfFixture f(true, 1000.0f, 1.0f);
        f.mFilter.SetParameterValue(MS20VCF::eLimitResonance, limit ? 1.0f : 0.0f);
        f.Init();
        f.Run(std::vector<float>(kBlock, 0.0f));
        EXPECT_FLOAT_EQ(f.mFilter.GetSmoothedResonance(), 0.934f);
        EXPECT_NEAR(f.mFilter.GetOutputGain(), limit ? 0.343f : 0.343f - 0.449329823f * 0.187750026f, 1e-6f);
    }
}

TEST(MS20VCFSetup, SmoothersMoveAboutTwoThirdsPerBlock)
{
    SVcfFixture f(true, 1000.0f);
    f.Init();
    f.Run(std::vector<float>(kBlock, 0.0f));
    f.mFilter.SetParameterValue(MS20VCF::eCutoff, 2000.0f);
    f.Run(std::vector<float>(kBlock, 0.0f));
    const double expected = 1000.0 + 1000.0 * (1.0 - std::exp(-44.0 / (0.2 * 0.005 * 44100.0)));
    EXPECT_NEAR(f.mFilter.GetSmoothedCutoff(), expected, 0.01);
}

TEST(MS20VCFSound, LowPassPassesBassAndFallsTwelveDecibelsPerOctave)
{
    SVcfFixture f(true, 500.0f);
    f.Init();
    const CSpectrum spectrum(f.Run(Impulse(32768, 0.01f)), kFs);
    const double passband = spectrum.Db(30.0f) - 20.0 * std::log10(0.01);
    EXPECT_NEAR(passband, 0.0, 1.0);
    const double slope = spectrum.Db(8000.0f) - spectrum.Db(4000.0f);
    EXPECT_NEAR(slope, -12.0, 2.5);
}

TEST(MS20VCFSound, HighPassWithoutResonanceRisesSixDecibelsPerOctave)
{
    // Without resonance feedback only the input integrator is left: a first-order high-pass.
    SVcfFixture f(false, 4000.0f);
    f.Init();
    const CSpectrum spectrum(f.Run(Impulse(32768, 0.01f)), kFs);
    EXPECT_NEAR(spectrum.Db(18000.0f) - 20.0 * std::log10(0.01), 0.0, 2.0);
    EXPECT_NEAR(spectrum.Db(200.0f) - spectrum.Db(100.0f), 6.0, 1.0);
    EXPECT_LT(spectrum.Db(20.0f) - 20.0 * std::log10(0.01), -40.0);
}

TEST(MS20VCFSound, ResonanceRaisesThePeakAndStaysBounded)
{
    for (bool lowPass : {true, false})
    {
        SCOPED_TRACE(lowPass);
        SVcfFixture quiet(lowPass, 1000.0f, 0.0f);
        quiet.Init();
        SVcfFixture loud(lowPass, 1000.0f, 1.0f);
        loud.Init();
        const std::vector<float> impulse = Impulse(32768, 0.01f);
        const CSpectrum flat(quiet.Run(impulse), kFs);
        const std::vector<float> ringing = loud.Run(impulse);
        const CSpectrum peaked(ringing, kFs);
        const double peak = peaked.PeakFrequency(200.0f, 5000.0f);
        EXPECT_GT(peaked.Db(static_cast<float>(peak)), flat.Db(static_cast<float>(peak)) + 6.0);
        // Driven hard at full resonance the output stays finite and bounded.
        const std::vector<float> driven = loud.Run(Sine(44100, 110.0f, kFs, 1.0f));
        EXPECT_TRUE(AllFinite(driven));
        EXPECT_LT(*std::max_element(driven.begin(), driven.end()), 2.0f);
        EXPECT_GT(*std::min_element(driven.begin(), driven.end()), -2.0f);
    }
}

TEST(MS20VCFSound, SameResponseWithoutOversamplingAtHighRates)
{
    SVcfFixture f(true, 500.0f);
    f.Init(96000.0f);
    const CSpectrum spectrum(f.Run(Impulse(65536, 0.01f)), 96000.0f);
    EXPECT_NEAR(spectrum.Db(30.0f) - 20.0 * std::log10(0.01), 0.0, 1.0);
    EXPECT_NEAR(spectrum.Db(8000.0f) - spectrum.Db(4000.0f), -12.0, 2.5);
}

TEST(MS20VCFSound, AudioRateFrequencyModulationShiftsTheCutoff)
{
    double corner[2] = {0.0, 0.0};
    for (int fm = 0; fm < 2; ++fm)
    {
        SVcfFixture f(true, 500.0f);
        f.mFilter.SetParameterValue(MS20VCF::eFmAmount, fm * 1.0f);
        // One octave up at full depth; with the depth at 0 the source is not read at all.
        const float source = fm > 0 ? 0.1f : std::numeric_limits<float>::quiet_NaN();
        std::fill(f.mHarness.In(MS20VCF::eInputFM), f.mHarness.In(MS20VCF::eInputFM) + kBlock, source);
        f.Init();
        const std::vector<float> out = f.Run(Impulse(32768, 0.01f));
        ASSERT_TRUE(AllFinite(out));
        corner[fm] = CSpectrum(out, kFs).Db(4000.0f);
    }
    // A low-pass one octave higher lets 12 dB more through far above its corner.
    EXPECT_NEAR(corner[1] - corner[0], 12.0, 2.5);
}

TEST(MS20VCFSound, SelfOscillationIsBoundedAndFinite)
{
    for (bool limit : {false, true})
    {
        SCOPED_TRACE(limit);
        SVcfFixture f(true, 1000.0f, 1.0f);
        f.mFilter.SetParameterValue(MS20VCF::eLimitResonance, limit ? 1.0f : 0.0f);
        f.Init();
        const std::vector<float> out = f.Run(Impulse(88200, 0.001f));
        EXPECT_TRUE(AllFinite(out));
        EXPECT_TRUE(NoDenormals(out));
        const float peak =
            std::max(*std::max_element(out.begin(), out.end()), -*std::min_element(out.begin(), out.end()));
        EXPECT_LT(peak, 2.0f);
        // Full resonance keeps ringing on its own; the limited feedback lets it die away.
        if (limit)
        {
            EXPECT_LT(Rms(out, 80000, 88200), 1e-6f);
        }
        else
        {
            EXPECT_GT(Rms(out, 80000, 88200), 0.01f);
        }
    }
}

TEST(MS20VCFIo, MonoLeavesOutputOneAlone)
{
    SVcfFixture f(true, 1000.0f);
    f.mFilter.SetParameterValue(MS20VCF::eStereo, 0.0f);
    f.Init();
    std::fill(f.mHarness.Out(1), f.mHarness.Out(1) + kBlock, 7.0f);
    const std::vector<float> out = f.Run(Sine(kBlock * 10, 200.0f, kFs, 0.5f), 1);
    EXPECT_EQ(out.back(), 7.0f);
}

TEST(MS20VCFIo, SilentAfterSignalWithoutAllocation)
{
    for (bool lowPass : {true, false})
    {
        SVcfFixture f(lowPass, 3000.0f, 0.0f);
        f.Init();
        f.mHarness.Modulate(MS20VCF::eInputCutoffMod, 0.05f);
        const std::vector<float> burst = Sine(kBlock * 50, 300.0f, kFs, 1.0f);
        std::vector<float> last;
        EXPECT_EQ(RunBurstThenSilence(f.mFilter, f.mHarness, burst, 4000, last), 0u);
        EXPECT_TRUE(AllFinite(last));
        EXPECT_TRUE(NoDenormals(last));
        EXPECT_LT(Rms(last, 0, kBlock), 1e-6f);
    }
}

} // namespace
