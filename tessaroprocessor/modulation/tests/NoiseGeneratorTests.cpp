#include "tessaroprocessor/modulation/NoiseGenerator.h"
#include "tessaroprocessor/modulation/tests/ModulationSourceTestSupport.h"

#include "basictools/RealFFTSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace
{

using namespace modsourcetest;
using Quorvel::dsp::NoiseGenerator;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kSeed = 12345;

std::vector<float> Render(uint32_t type, uint32_t blocks, float colour = 0.0f, uint32_t seed = kSeed)
{
    NoiseGenerator noise("NoiseGenerator", seed);
    noise.SetParameterValue(NoiseGenerator::eNoiseType, static_cast<float>(type));
    noise.SetParameterNormalized(NoiseGenerator::eNoiseColor, colour);
    noise.Init(kRate, kBlock);
    CBlockRunner runner(0, kBlock);
    return runner.Run(noise, blocks);
}

// Average power per FFT bin (Welch, Hann window, 4096 points).
std::vector<double> PowerSpectrum(const std::vector<float>& signal)
{
    constexpr size_t kLength = 4096;
    RealFFTSetup fft(kLength);
    std::vector<float> buffer(fft.GetSpectrumSize());
    std::vector<double> power(kLength / 2 + 1, 0.0);
    for (size_t start = 0; start + kLength <= signal.size(); start += kLength / 2)
    {
        for (size_t i = 0; i < kLength; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kLength);
            buffer[i] = static_cast<float>(signal[start + i] * w);
        }
        fft.ForwardInPlace(buffer.data());
        for (size_t k = 0; k < power.size(); ++k)
        {
            power[k] += static_cast<double>(buffer[2 * k]) * buffer[2 * k] +
                        static_cast<double>(buffer[2 * k + 1]) * buffer[2 * k + 1];
        }
    }
    return power;
}

// Mean power density around `frequency` (a third of an octave wide).
double BandDensity(const std::vector<double>& power, double frequency)
{
    const double binWidth = kRate / 4096.0;
    const size_t lo = static_cast<size_t>(frequency / std::pow(2.0, 1.0 / 6.0) / binWidth);
    const size_t hi = static_cast<size_t>(frequency * std::pow(2.0, 1.0 / 6.0) / binWidth);
    double sum = 0.0;
    for (size_t k = lo; k <= hi; ++k)
    {
        sum += power[k];
    }
    return sum / static_cast<double>(hi - lo + 1);
}

TEST(NoiseGeneratorTest, ParameterTableFollowsTheContract)
{
    NoiseGenerator noise("NoiseGenerator", kSeed);
    ExpectParameterTable(noise, {{0, "NoiseType", 18, 0.0f, 5.0f, 0.0f, 6}, {1, "NoiseColor", 0, 0.0f, 1.0f, 0.0f, 0}},
                         2);
    EXPECT_EQ(noise.GetNumInputs(), 1u);
    EXPECT_EQ(noise.GetNumOutputs(), 1u);
    EXPECT_EQ(noise.GetType(), static_cast<uint32_t>(NoiseGenerator::eTypeWhite)); // until the first update
    EXPECT_TRUE(noise.GetChangedFlag(NoiseGenerator::eNoiseType));
    EXPECT_EQ(noise.GetRandomState(), kSeed);
    NoiseGenerator clocked("NoiseGenerator", 0);
    EXPECT_NE(clocked.GetRandomState(), 0u);
}

TEST(NoiseGeneratorTest, EveryColourIsCleanAndBounded)
{
    for (uint32_t type = 0; type < NoiseGenerator::eNumTypes; ++type)
    {
        SCOPED_TRACE(type);
        const std::vector<float> out = Render(type, 48000 / kBlock, 0.6f);
        double energy = 0.0;
        for (float x : out)
        {
            ASSERT_TRUE(IsCleanSample(x)) << x;
            ASSERT_GE(x, -1.0f);
            ASSERT_LE(x, 1.0f);
            energy += static_cast<double>(x) * x;
        }
        const double rms = std::sqrt(energy / static_cast<double>(out.size()));
        EXPECT_GT(rms, 0.01);
        EXPECT_LT(rms, 0.8);
    }
}

TEST(NoiseGeneratorTest, WhiteNoiseIsUniformAroundZero)
{
    const std::vector<float> out = Render(NoiseGenerator::eTypeWhite, 100000 / kBlock);
    const double mean = std::accumulate(out.begin(), out.end(), 0.0) / static_cast<double>(out.size());
    double variance = 0.0;
    uint32_t below = 0;
    for (float x : out)
    {
        variance += (x - mean) * (x - mean);
        below += x < -0.5f ? 1 : 0;
        ASSERT_GE(x, -1.0f);
        ASSERT_LT(x, 1.0f);
    }
    variance /= static_cast<double>(out.size());
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(variance, 1.0 / 3.0, 0.01);
    EXPECT_NEAR(static_cast<double>(below) / static_cast<double>(out.size()), 0.25, 0.01);
}

// Tilt in dB per octave between 200 Hz and 3.2 kHz: violet +6, white 0, pink -3, brown -6, dark -9.
TEST(NoiseGeneratorTest, ColoursTiltTheSpectrumTheRightWay)
{
    struct SRow
    {
        uint32_t mType;
        double mSlope;
    };
    const SRow rows[] = {{NoiseGenerator::eTypeViolet, 6.0},
                         {NoiseGenerator::eTypeWhite, 0.0},
                         {NoiseGenerator::eTypePink, -3.0},
                         {NoiseGenerator::eTypeBrown, -6.0},
                         {NoiseGenerator::eTypeDark, -9.0}};
    double previous = 100.0;
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mType);
        const std::vector<double> power = PowerSpectrum(Render(row.mType, 4 * 48000 / kBlock));
        const double slope = 10.0 * std::log10(BandDensity(power, 3200.0) / BandDensity(power, 200.0)) / 4.0;
        EXPECT_NEAR(slope, row.mSlope, 1.5);
        EXPECT_LT(slope, previous);
        previous = slope;
    }
}

TEST(NoiseGeneratorTest, VariableColourMatchesTheFixedColoursAtItsAnchors)
{
    struct SRow
    {
        float mColour;
        uint32_t mType;
    };
    for (const SRow& row : {SRow{0.0f, NoiseGenerator::eTypeBrown}, SRow{0.25f, NoiseGenerator::eTypePink},
                            SRow{0.5f, NoiseGenerator::eTypeWhite}, SRow{1.0f, NoiseGenerator::eTypeViolet}})
    {
        SCOPED_TRACE(row.mColour);
        const std::vector<float> variable = Render(NoiseGenerator::eTypeVariable, 200, row.mColour);
        const std::vector<float> fixed = Render(row.mType, 200);
        ASSERT_EQ(variable.size(), fixed.size());
        for (size_t i = 0; i < fixed.size(); ++i)
        {
            ASSERT_FLOAT_EQ(variable[i], fixed[i]) << i;
        }
    }

    // Input 0 adds to the colour: 0.25 + 0.25 gives white.
    NoiseGenerator noise("NoiseGenerator", kSeed);
    noise.SetParameterValue(NoiseGenerator::eNoiseType, 5.0f);
    noise.SetParameterNormalized(NoiseGenerator::eNoiseColor, 0.25f);
    noise.Init(kRate, kBlock);
    CBlockRunner runner(1, kBlock);
    runner.SetModulation(0, 0.25f);
    const std::vector<float> modulated = runner.Run(noise, 10);
    const std::vector<float> white = Render(NoiseGenerator::eTypeWhite, 10);
    for (size_t i = 0; i < white.size(); ++i)
    {
        ASSERT_FLOAT_EQ(modulated[i], white[i]) << i;
    }
}

TEST(NoiseGeneratorTest, SeedDeterminesTheSequence)
{
    EXPECT_EQ(Render(NoiseGenerator::eTypePink, 20), Render(NoiseGenerator::eTypePink, 20));
    EXPECT_NE(Render(NoiseGenerator::eTypePink, 20), Render(NoiseGenerator::eTypePink, 20, 0.0f, kSeed + 1));
}

// After a change of type every filter starts from silence: the same as a generator whose filters never ran.
TEST(NoiseGeneratorTest, TypeChangeClearsTheFilterStates)
{
    auto renderAfter = [](uint32_t firstType)
    {
        NoiseGenerator noise("NoiseGenerator", kSeed);
        noise.SetParameterValue(NoiseGenerator::eNoiseType, static_cast<float>(firstType));
        noise.Init(kRate, kBlock);
        CBlockRunner runner(0, kBlock);
        runner.Run(noise, 50);
        noise.SetParameterValue(NoiseGenerator::eNoiseType, static_cast<float>(NoiseGenerator::eTypeDark));
        return runner.Run(noise, 5);
    };
    const std::vector<float> fromWhite = renderAfter(NoiseGenerator::eTypeWhite);
    for (uint32_t type : {0u, 2u, 3u, 5u})
    {
        EXPECT_EQ(renderAfter(type), fromWhite) << type;
    }
}

TEST(NoiseGeneratorTest, RateDependentValues)
{
    struct SRow
    {
        float mRate;
        uint32_t mBands;
    };
    NoiseGenerator reference("NoiseGenerator", kSeed);
    reference.Init(44100.0f, kBlock);
    EXPECT_NEAR(reference.GetBrownGain(), 0.029853825f, 1e-7f);
    EXPECT_NEAR(reference.GetDarkGain(), 0.2238721f, 1e-6f);
    EXPECT_NEAR(reference.GetVioletGain(), 0.4216965f, 1e-6f);
    EXPECT_NEAR(reference.GetBandCoefficients()[0], 2.0 * M_PI * 1.7 / 44100.0, 1e-9);
    EXPECT_NEAR(reference.GetBandWeights()[1], 0.5011872f, 1e-6f); // -6 dB
    for (const SRow& row : {SRow{44100.0f, 7}, SRow{48000.0f, 7}, SRow{96000.0f, 7}, SRow{192000.0f, 8}})
    {
        NoiseGenerator noise("NoiseGenerator", kSeed);
        noise.Init(row.mRate, kBlock);
        EXPECT_EQ(noise.GetBandCount(), row.mBands) << row.mRate;
    }
    NoiseGenerator high("NoiseGenerator", kSeed);
    high.Init(176400.0f, kBlock);
    EXPECT_NEAR(high.GetBrownGain(), reference.GetBrownGain() * 0.5f, 1e-6f);
    EXPECT_NEAR(high.GetDarkGain(), reference.GetDarkGain() * 0.5f, 1e-6f);

    // At a low rate 20 kHz is above the Nyquist frequency; the violet output stays finite and bounded.
    NoiseGenerator low("NoiseGenerator", kSeed);
    low.SetParameterValue(NoiseGenerator::eNoiseType, 0.0f);
    low.Init(22050.0f, kBlock);
    CBlockRunner runner(0, kBlock);
    for (float x : runner.Run(low, 400))
    {
        ASSERT_TRUE(IsCleanSample(x));
    }
    EXPECT_GT(std::fabs(low.GetVioletGain()), 0.0f);
}

TEST(NoiseGeneratorTest, OutOfRangeTypeIsBounded)
{
    NoiseGenerator noise("NoiseGenerator", kSeed);
    noise.SetParameterValue(NoiseGenerator::eNoiseType, 42.0f);
    noise.Init(kRate, kBlock);
    CBlockRunner runner(0, kBlock);
    runner.RunBlock(noise);
    EXPECT_EQ(noise.GetType(), static_cast<uint32_t>(NoiseGenerator::eTypeVariable));
}

} // namespace
