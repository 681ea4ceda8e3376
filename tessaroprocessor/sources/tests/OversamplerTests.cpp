#include "tessaroprocessor/sources/Oversampler.h"

#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

constexpr double kPi = std::numbers::pi;
constexpr double kBaseRate = 44100.0;
constexpr double kBaseNyquist = kBaseRate / 2.0;

std::vector<float> Sine(double freq, double rate, size_t count, double amplitude = 1.0)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
    {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(i) / rate));
    }
    return out;
}

// Complex amplitude of the component at `freq` over x[from ..), whole periods, by one DFT bin.
std::complex<double> Tone(const std::vector<float>& x, double freq, double rate, size_t from)
{
    const double period = rate / freq;
    const double periods = std::floor(static_cast<double>(x.size() - from) / period);
    const auto length = static_cast<size_t>(std::lround(periods * period));
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = 2.0 * kPi * freq * static_cast<double>(from + i) / rate;
        sum += static_cast<double>(x[from + i]) * std::complex<double>(std::cos(w), -std::sin(w));
    }
    return sum * 2.0 / static_cast<double>(length);
}

double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Up then down, in blocks of `block` base samples.
std::vector<float> RoundTrip(Oversampler& os, const std::vector<float>& in, uint32_t block = 44)
{
    std::vector<float> out(in.size());
    std::vector<float> high(static_cast<size_t>(block) * os.GetFactor());
    for (size_t done = 0; done < in.size(); done += block)
    {
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - done));
        os.Upsample(in.data() + done, high.data(), n);
        os.Downsample(high.data(), out.data() + done, n);
    }
    return out;
}

// |H| of an IIR design at `freq` (oversampled rate = factor x base rate).
double DesignGain(const IIRDesign& design, uint32_t factor, double freq)
{
    const double w = 2.0 * kPi * freq / (kBaseRate * factor);
    const std::complex<double> z1 = std::polar(1.0, -w);
    std::complex<double> h = design.mGain;
    for (uint32_t i = 0; i < design.mSectionCount; ++i)
    {
        h *= (1.0 + static_cast<double>(design.mNumerators[i]) * z1 + z1 * z1) /
             (1.0 + static_cast<double>(design.mDenominators[2 * i]) * z1 +
              static_cast<double>(design.mDenominators[2 * i + 1]) * z1 * z1);
    }
    return std::abs(h);
}

struct SCase
{
    std::string mLabel;
    Oversampler::EMode mMode;
    uint32_t mFactor;
    bool mLight;          // the light IIR design of the factor instead of the steep one
    double mRippleDb;     // largest round-trip level error at 200 Hz
    double mStopbandDb;   // least attenuation of a decimated tone at 1.2 x the base Nyquist frequency
    uint32_t mLatency;    // stated latency
    bool mIntegerLatency; // the delay is exactly the latency (linear phase)
};

Oversampler Make(const SCase& c)
{
    if (c.mLight)
    {
        return Oversampler(c.mFactor, *FindLightIirDesign(c.mFactor));
    }
    return Oversampler(c.mFactor, c.mMode);
}

std::vector<SCase> AllCases()
{
    std::vector<SCase> cases;
    const uint32_t steepLatency[] = {4, 5, 5, 5, 5, 5};
    const uint32_t factors[] = {2, 4, 6, 8, 16, 32};
    for (size_t i = 0; i < 6; ++i)
    {
        const uint32_t f = factors[i];
        cases.push_back(
            {"steep" + std::to_string(f), Oversampler::eModeIir, f, false, 0.02, 95.0, steepLatency[i], false});
        cases.push_back({"fir" + std::to_string(f), Oversampler::eModeFir, f, false, 0.02, 75.0, 48, true});
    }
    const uint32_t lightFactors[] = {2, 4, 6, 8};
    const uint32_t lightLatency[] = {2, 5, 5, 5};
    for (size_t i = 0; i < 4; ++i)
    {
        cases.push_back({"light" + std::to_string(lightFactors[i]), Oversampler::eModeIir, lightFactors[i], true, 2.0,
                         0.0, lightLatency[i], false});
    }
    const uint32_t halfFactors[] = {2, 4, 8, 16, 32};
    const uint32_t halfLatency[] = {48, 56, 60, 62, 63};
    for (size_t i = 0; i < 5; ++i)
    {
        cases.push_back({"halfband" + std::to_string(halfFactors[i]), Oversampler::eModeHalfBand, halfFactors[i], false,
                         0.02, 70.0, halfLatency[i], true});
    }
    return cases;
}

class OversamplerModes : public testing::TestWithParam<SCase>
{
};

// A low sine (200 Hz) survives the round trip at its level, delayed by the stated latency.
TEST_P(OversamplerModes, RoundTripKeepsLevelAndDelaysByLatency)
{
    const SCase& c = GetParam();
    Oversampler os = Make(c);
    ASSERT_EQ(os.GetLatency(), c.mLatency);
    // Low enough that the phase lag of the longest latency stays below one period.
    const double freq = 200.0;
    const std::vector<float> in = Sine(freq, kBaseRate, 8820);
    const std::vector<float> out = RoundTrip(os, in);

    const std::complex<double> a = Tone(in, freq, kBaseRate, 2000);
    const std::complex<double> b = Tone(out, freq, kBaseRate, 2000);
    const double levelDb = Db(std::abs(b) / std::abs(a));
    if (c.mLight)
    {
        // Each pass ripples between 0 and +1 dB.
        EXPECT_GE(levelDb, -0.01);
        EXPECT_LE(levelDb, c.mRippleDb);
    }
    else
    {
        EXPECT_NEAR(levelDb, 0.0, c.mRippleDb);
    }

    // Delay from the phase lag at 1 kHz, in base samples.
    double lag = std::arg(a) - std::arg(b);
    while (lag < 0.0)
    {
        lag += 2.0 * kPi;
    }
    const double delay = lag / (2.0 * kPi * freq / kBaseRate);
    if (c.mIntegerLatency)
    {
        EXPECT_NEAR(delay, c.mLatency, 0.01);
        for (size_t i = 2000; i < in.size(); ++i)
        {
            ASSERT_NEAR(out[i], in[i - c.mLatency], 3e-3) << i;
        }
    }
    else
    {
        // The stored latency is the low-frequency delay rounded up.
        EXPECT_LE(delay, c.mLatency + 0.01);
        EXPECT_GT(delay, c.mLatency - 1.0);
    }
}

// Content above the base Nyquist frequency at the oversampled rate (what a nonlinear stage adds) is removed by the
// decimation instead of folding back.
TEST_P(OversamplerModes, ToneAboveBaseNyquistIsAttenuatedOnTheWayDown)
{
    const SCase& c = GetParam();
    Oversampler os = Make(c);
    const uint32_t f = c.mFactor;
    const double highRate = kBaseRate * f;
    const double freq = 1.2 * kBaseNyquist;
    const size_t n = 8800; // whole blocks of 44
    const std::vector<float> high = Sine(freq, highRate, n * f);
    std::vector<float> out(n);
    for (size_t done = 0; done < n; done += 44)
    {
        os.Downsample(high.data() + done * f, out.data() + done, 44);
    }
    // The tone folds to base rate - freq.
    const double alias = std::abs(Tone(out, kBaseRate - freq, kBaseRate, 4000));
    if (c.mLight)
    {
        const double expected = DesignGain(*FindLightIirDesign(f), f, freq);
        EXPECT_NEAR(Db(alias), Db(expected), 0.5);
    }
    else
    {
        EXPECT_LT(Db(alias), -c.mStopbandDb);
    }

    // The images of a low tone after interpolation are removed likewise. 4410 Hz and its image at 39690 Hz both
    // complete whole periods in the measured stretch, so the strong tone does not leak into the image's bin.
    Oversampler up = Make(c);
    const std::vector<float> low = Sine(4410.0, kBaseRate, n);
    std::vector<float> upsampled(n * f);
    for (size_t done = 0; done < n; done += 44)
    {
        up.Upsample(low.data() + done, upsampled.data() + done * f, 44);
    }
    const double wanted = std::abs(Tone(upsampled, 4410.0, highRate, 4000 * f));
    EXPECT_NEAR(wanted, 1.0, c.mLight ? 0.13 : 0.01);
    const double image = std::abs(Tone(upsampled, kBaseRate - 4410.0, highRate, 4000 * f));
    if (!c.mLight)
    {
        EXPECT_LT(Db(image), -c.mStopbandDb);
    }
}

// Blocks of any length give the same output as one long block.
TEST_P(OversamplerModes, BlockSplittingDoesNotChangeTheOutput)
{
    const SCase& c = GetParam();
    Oversampler whole = Make(c);
    Oversampler split = Make(c);
    const std::vector<float> in = Sine(3000.0, kBaseRate, 600, 0.7);
    const std::vector<float> a = RoundTrip(whole, in, 600);
    const std::vector<float> b = RoundTrip(split, in, 12);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(a[i], b[i]) << i;
    }
}

// After a loud burst, silence decays without NaN or denormal numbers; after Reset it is exactly zero at once.
TEST_P(OversamplerModes, SilenceAfterBurstStaysClean)
{
    const SCase& c = GetParam();
    Oversampler os = Make(c);
    const uint32_t f = c.mFactor;
    std::vector<float> burst = Sine(997.0, kBaseRate, 441, 4.0);
    burst[100] = 50.0f;
    std::vector<float> high(441 * static_cast<size_t>(f));
    std::vector<float> out(441);
    os.Upsample(burst.data(), high.data(), 441);
    os.Downsample(high.data(), out.data(), 441);

    const std::vector<float> silence(441, 0.0f);
    for (int block = 0; block < 400; ++block) // 4 seconds
    {
        os.Upsample(silence.data(), high.data(), 441);
        os.Downsample(high.data(), out.data(), 441);
        for (const float v : high)
        {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_TRUE(v == 0.0f || std::fabs(v) >= std::numeric_limits<float>::min()) << block;
        }
        for (const float v : out)
        {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_TRUE(v == 0.0f || std::fabs(v) >= std::numeric_limits<float>::min()) << block;
        }
    }
    for (const Oversampler::SSection& s : os.GetSections())
    {
        for (const float v : {s.mUpS1, s.mUpS2, s.mDownS1, s.mDownS2})
        {
            EXPECT_TRUE(v == 0.0f || std::fabs(v) >= std::numeric_limits<float>::min());
        }
    }

    os.Upsample(burst.data(), high.data(), 441);
    os.Downsample(high.data(), out.data(), 441);
    os.Reset();
    os.Upsample(silence.data(), high.data(), 441);
    for (const float v : high)
    {
        ASSERT_EQ(v, 0.0f);
    }
    os.Downsample(high.data(), out.data(), 441);
    for (const float v : out)
    {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST_P(OversamplerModes, ProcessingAndResetDoNotAllocate)
{
    const SCase& c = GetParam();
    Oversampler os = Make(c);
    const std::vector<float> in = Sine(440.0, kBaseRate, 512);
    std::vector<float> high(512 * static_cast<size_t>(c.mFactor));
    std::vector<float> out(512);
    enginetest::StartCountingAllocations();
    os.Upsample(in.data(), high.data(), 512);
    os.Downsample(high.data(), out.data(), 512);
    os.Reset();
    EXPECT_EQ(enginetest::StopCountingAllocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Designs, OversamplerModes, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<SCase>& info) { return info.param.mLabel; });

TEST(Oversampler, SteepFactorTwoSinglePassResponse)
{
    // Decimating a steady tone: one pass of the cascade.
    struct SRow
    {
        double mFraction; // of the base Nyquist frequency
        double mLossDb;
        double mTolerance;
    };
    const SRow rows[] = {{0.5, 0.0, 0.01}, {0.85, 0.0, 0.01}, {0.9, 0.18, 0.05}};
    for (const SRow& row : rows)
    {
        Oversampler os(2);
        const double freq = row.mFraction * kBaseNyquist;
        const std::vector<float> high = Sine(freq, 2 * kBaseRate, 2 * 8820);
        std::vector<float> out(8820);
        os.Downsample(high.data(), out.data(), 8820);
        const double level = std::abs(Tone(out, freq, kBaseRate, 4000));
        EXPECT_NEAR(-Db(level), row.mLossDb, row.mTolerance) << row.mFraction;
    }
    const IIRDesign& design = FindSteepIirDesign(2);
    EXPECT_NEAR(-Db(DesignGain(design, 2, kBaseNyquist)), 21.3, 0.2);
    for (double r = 10.0 / 9.0; r <= 2.0; r += 0.01)
    {
        EXPECT_LT(Db(DesignGain(design, 2, r * kBaseNyquist)), -99.5) << r;
    }
}

TEST(Oversampler, ConstantInputSettlesToOne)
{
    for (const uint32_t f : {2u, 4u, 6u, 8u, 16u, 32u})
    {
        Oversampler os(f);
        const std::vector<float> in(44100, 1.0f);
        const std::vector<float> out = RoundTrip(os, in);
        EXPECT_NEAR(out.back(), 1.0f, 1e-4f) << f;
    }
}

TEST(Oversampler, FactorsWithoutDesignAreSilentAndFactorsAbove32AreLimited)
{
    const std::vector<float> in = Sine(1000.0, kBaseRate, 64);
    for (const uint32_t f : {0u, 1u, 3u, 5u})
    {
        for (const auto mode : {Oversampler::eModeIir, Oversampler::eModeHalfBand})
        {
            if (f == 1 && mode == Oversampler::eModeHalfBand)
            {
                continue;
            }
            Oversampler os = mode == Oversampler::eModeIir ? Oversampler(f) : Oversampler(f, mode);
            EXPECT_EQ(os.GetLatency(), 0u);
            std::vector<float> high(64 * static_cast<size_t>(f) + 1, 7.0f);
            std::vector<float> out(64, 7.0f);
            os.Upsample(in.data(), high.data(), 64);
            os.Downsample(high.data(), out.data(), 64);
            for (size_t i = 0; i < 64 * static_cast<size_t>(f); ++i)
            {
                ASSERT_EQ(high[i], 0.0f) << f;
            }
            EXPECT_EQ(high.back(), 7.0f); // nothing written beyond n x factor
            for (const float v : out)
            {
                ASSERT_EQ(v, 0.0f) << f;
            }
        }
    }
    Oversampler big(64);
    EXPECT_EQ(big.GetFactor(), 32u);
    EXPECT_EQ(big.GetLatency(), 5u);
    EXPECT_EQ(big.GetGain(), FindSteepIirDesign(32).mGain);
    Oversampler bigFir(64, Oversampler::eModeFir);
    EXPECT_EQ(bigFir.GetFactor(), 32u);
}

TEST(Oversampler, FirModeWithoutKernelPassesTheSignalUnfiltered)
{
    Oversampler os(3, Oversampler::eModeFir);
    EXPECT_EQ(os.GetLatency(), 0u);
    const std::vector<float> in = {1.0f, 2.0f, -3.0f, 4.0f};
    std::vector<float> high(12);
    std::vector<float> out(4);
    os.Upsample(in.data(), high.data(), 4);
    EXPECT_EQ(high, (std::vector<float>{1, 0, 0, 2, 0, 0, -3, 0, 0, 4, 0, 0}));
    os.Downsample(high.data(), out.data(), 4);
    EXPECT_EQ(out, in);
}

TEST(Oversampler, BuildsSectionsFromTheDesign)
{
    const IIRDesign& light = *FindLightIirDesign(2);
    Oversampler os(2, light);
    EXPECT_EQ(os.GetLatency(), 2u);
    EXPECT_EQ(os.GetGain(), 0.0433323681f);
    EXPECT_EQ(os.GetUpGain(), 2.0f * 0.0433323681f);
    ASSERT_EQ(os.GetSections().size(), 2u);
    EXPECT_EQ(os.GetSections()[1].mA1, light.mDenominators[2]);
    EXPECT_EQ(os.GetSections()[1].mA2, light.mDenominators[3]);

    Oversampler steep;
    CreateOversampler(steep, 2, 0, 0);
    EXPECT_EQ(steep.GetSections().size(), 8u);
    EXPECT_EQ(steep.GetSections()[0].mB1, 1.97312403f);
    EXPECT_EQ(steep.GetLatency(), 4u);
    steep.Rebuild(2, light);
    EXPECT_EQ(steep.GetSections().size(), 2u);
    CreateOversampler(steep, 8, 2, 0);
    EXPECT_EQ(steep.GetMode(), Oversampler::eModeHalfBand);
    EXPECT_EQ(steep.GetNumHalfBandStages(), 3u);
}

// ---- Half-band stage --------------------------------------------------------------------------------------------

TEST(HalfBandStage, WithoutCoefficientsStuffsZerosAndKeepsEvenSamples)
{
    HalfBandStage stage;
    stage.Configure({}, 1.0f, 0, {}, 1.0f, 0, 16);
    const float in[3] = {1.0f, 2.0f, 3.0f};
    float out[6] = {};
    stage.Upsample(in, out, 3);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, 0, 2, 0, 3, 0}));

    const float high[6] = {5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f};
    float low[3] = {};
    stage.Downsample(high, low, 3);
    EXPECT_EQ(std::vector<float>(low, low + 3), (std::vector<float>{5, 7, 9}));

    // n = 0 writes nothing and keeps the history.
    float untouched[2] = {-1.0f, -1.0f};
    stage.Upsample(in, untouched, 0);
    stage.Downsample(high, untouched, 0);
    EXPECT_EQ(untouched[0], -1.0f);
}

TEST(HalfBandStage, CoefficientGroupsMeetTheSamplesNewestLast)
{
    // coef[3] meets the current input, coef[0] the one three back, coef[7] four back, coef[4] seven back.
    HalfBandStage stage;
    std::vector<float> up(8, 0.0f);
    up[3] = 1.0f;
    up[0] = 10.0f;
    up[7] = 100.0f;
    up[4] = 1000.0f;
    stage.Configure(up, 0.0f, 0, {}, 1.0f, 0, 16);
    std::vector<float> impulse(8, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> out(16);
    stage.Upsample(impulse.data(), out.data(), 8);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2 * 3 + 1], 10.0f);
    EXPECT_EQ(out[2 * 4 + 1], 100.0f);
    EXPECT_EQ(out[2 * 7 + 1], 1000.0f);

    // Downsampling: coef[k] against the sample 2k + 1 before the current even one.
    HalfBandStage down;
    std::vector<float> coefs = {1.0f, 10.0f, 100.0f, 1000.0f};
    down.Configure({}, 1.0f, 0, coefs, 0.0f, 0, 16);
    std::vector<float> x(16, 0.0f);
    x[1] = 1.0f;
    std::vector<float> y(8);
    down.Downsample(x.data(), y.data(), 8);
    EXPECT_EQ(y[1], 1.0f);    // 2i - 1 = 1
    EXPECT_EQ(y[2], 10.0f);   // 2i - 3 = 1
    EXPECT_EQ(y[4], 1000.0f); // 2i - 7 = 1
}

TEST(HalfBandStage, InPlaceAndSplitBlocksMatchOneSeparateBlock)
{
    const std::vector<float> odd = HalfBandOddTaps(0);
    std::vector<float> up(odd.size());
    for (size_t j = 0; j < odd.size(); j += 4)
    {
        for (size_t l = 0; l < 4; ++l)
        {
            up[j + l] = 2.0f * odd[j + 3 - l];
        }
    }
    const auto m = static_cast<uint32_t>(odd.size());
    HalfBandStage a;
    HalfBandStage b;
    a.Configure(up, 1.0f, m / 2, odd, 0.5f, m, 128);
    b.Configure(up, 1.0f, m / 2, odd, 0.5f, m, 128);
    const std::vector<float> in = Sine(2500.0, kBaseRate, 128);
    std::vector<float> separate(256);
    a.Upsample(in.data(), separate.data(), 128);
    std::vector<float> inPlace(256);
    std::copy(in.begin(), in.end(), inPlace.begin());
    b.Upsample(inPlace.data(), inPlace.data(), 50);
    std::copy(in.begin() + 50, in.end(), inPlace.begin() + 100);
    b.Upsample(inPlace.data() + 100, inPlace.data() + 100, 78);
    EXPECT_EQ(separate, inPlace);

    float sum = 0.0f;
    for (const float v : odd)
    {
        sum += v;
    }
    EXPECT_NEAR(sum, 0.5f, 1e-6f);
    for (size_t k = 0; k < odd.size(); ++k)
    {
        EXPECT_FLOAT_EQ(odd[k], odd[odd.size() - 1 - k]);
    }
}

} // namespace
