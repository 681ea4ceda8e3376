// The corrosion stage: parameters, the modulated delay, the ring modulation, the modulator and the waveshaper blend.

#include "tessaroprocessor/distortion/Corroder.h"
#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using namespace disttest;
using Quorvel::dsp::Corroder;

constexpr float kRate = 48000.0f;
constexpr uint32_t kFrames = 64;
constexpr uint32_t kOwn = Corroder::kFirstOwnId;

// Amplitude of the component at `hz` in x[from..].
double ToneAmplitude(const std::vector<float>& x, size_t from, double hz)
{
    std::complex<double> sum = 0.0;
    for (size_t n = from; n < x.size(); ++n)
    {
        sum += double(x[n]) * std::polar(1.0, -2.0 * kPi * hz * double(n) / kRate);
    }
    return 2.0 * std::abs(sum) / double(x.size() - from);
}

class CorroderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        mFx.SetNoiseState(12345u);
        // Modulator at 0 dB, band-pass at 1 kHz, narrowest band.
        Own(Corroder::eModulatorGain, 0.0f);
        Own(Corroder::eFrequency, 1000.0f);
        Own(Corroder::eBandWidth, 0.1f);
        mFx.Init(kRate, kFrames);
    }
    void Own(Corroder::EOwnParam p, float plain) { mFx.SetParameterValue(kOwn + p, plain); }
    // Streams `blocks` blocks of `input` with an external modulator sine of amplitude `ext` at 1 kHz.
    std::vector<float> Run(uint32_t blocks, const std::function<float(uint64_t)>& input, double ext,
                           std::vector<float>* right = nullptr)
    {
        auto modulator = Sine(ext, 1000.0, kRate);
        std::vector<float> left;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < kFrames; ++i)
            {
                mRig.In(Corroder::eInExternalL)[i] = modulator(mRig.mPosition + i);
                mRig.In(Corroder::eInExternalR)[i] = modulator(mRig.mPosition + i);
            }
            mRig.Stream(mFx, 1, input, input, &left, right);
        }
        return left;
    }

    Corroder mFx{"Corroder"};
    CBlockRig mRig{13, 2, kFrames};
};

TEST(CorroderParameters, IdsNamesDefaultsAndLaws)
{
    Corroder fx;
    ASSERT_EQ(fx.GetNumParameters(), 57u);
    EXPECT_EQ(fx.GetNumInputs(), 13u);
    const struct
    {
        uint32_t id;
        const char* name;
    } names[] = {
        {0, "Corroder_PhaseGenL_on"},         {7, "Corroder_PhaseGenR_on"},    {8, "Corroder_PhaseGenR_frequency"},
        {14, "Corroder_SawGenL_on"},          {24, "Corroder_SquareGenL_on"},  {37, "Corroder_SquareGenR_FMOn"},
        {38, "Corroder_PostFilterL_On"},      {39, "Corroder_PostFilterR_On"}, {40, "Corroder_Waveshaper_Drive"},
        {45, "Corroder_Waveshaper_AutoComp"}, {46, "Corroder_Effect Type"},    {47, "Corroder_Modulator Waveform"},
        {48, "Corroder_Modulator Noise Mix"}, {52, "Corroder_Band Width"},     {54, "Corroder_Ring Mod Bend"},
        {56, "Corroder_ConfStereoRange"}};
    for (const auto& n : names)
    {
        EXPECT_EQ(ParamName(fx, n.id), n.name) << n.id;
    }
    const float initial[Corroder::eOwnParamCount] = {0, 0, 0, -24, 0, 300, 0.1f, 0, -3, 0, 0.2f};
    for (uint32_t p = 0; p < Corroder::eOwnParamCount; ++p)
    {
        EXPECT_NEAR(fx.GetParameterValue(kOwn + p), initial[p], 1e-5f) << p;
    }
    const struct
    {
        uint32_t id;
        float plain;
    } children[] = {{28, 0.5f}, {35, 0.5f}, {38, 1}, {39, 1}, {40, 0}, {41, -7}, {42, 1}, {44, 1}, {45, 1}};
    for (const auto& c : children)
    {
        EXPECT_FLOAT_EQ(fx.GetParameterValue(c.id), c.plain) << c.id;
    }
    // Laws.
    fx.SetParameterNormalized(kOwn + Corroder::eFrequency, 0.5f);
    EXPECT_NEAR(fx.GetParameterValue(kOwn + Corroder::eFrequency), 300.0 + 17700.0 * std::expm1(2.5) / std::expm1(5.0),
                0.05);
    fx.SetParameterNormalized(kOwn + Corroder::eBandWidth, 1.0f);
    EXPECT_FLOAT_EQ(fx.GetParameterValue(kOwn + Corroder::eBandWidth), 6.0f);
    fx.SetParameterNormalized(kOwn + Corroder::eRingModBend, 0.25f);
    EXPECT_FLOAT_EQ(fx.GetParameterValue(kOwn + Corroder::eRingModBend), 1.5f);
    fx.SetParameterNormalized(40, 1.0f);
    EXPECT_FLOAT_EQ(fx.GetParameterValue(40), 48.0f);

    fx.Init(kRate, kFrames);
    EXPECT_EQ(fx.GetLatency(), 240u);
    EXPECT_EQ(fx.GetDelayLineSize(), 486u);
    fx.Init(44100.0f, kFrames);
    EXPECT_EQ(fx.GetLatency(), 220u);
    EXPECT_EQ(fx.GetDelayLineSize(), 447u);
}

TEST_F(CorroderTest, AmountZeroDelaysByTheCentreOrPassesDry)
{
    std::vector<float> out = Run(
        10, [](uint64_t n) { return n == 3 ? 1.0f : 0.0f; }, 0.25);
    for (size_t n = 0; n < out.size(); ++n)
    {
        ASSERT_EQ(out[n], n == 3 + 241 ? 1.0f : 0.0f) << n;
    }
    Own(Corroder::eEffectType, 1.0f);
    const auto input = Sine(0.7, 300.0, kRate);
    out = Run(10, input, 0.25);
    for (size_t n = 0; n < out.size(); ++n)
    {
        ASSERT_EQ(out[n], input(640 + n));
    }
}

TEST_F(CorroderTest, DelayModulationFollowsTheBandPassedModulator)
{
    Own(Corroder::eAmount, 1.0f);
    // On a ramp the linear interpolation is exact, so the delay reads straight off the output.
    const double slope = 1e-4;
    std::vector<float> out = Run(
        750, [&](uint64_t n) { return float(slope * double(n)); }, 0.25);
    double lo = 1e9;
    double hi = -1e9;
    for (size_t n = out.size() / 2; n < out.size(); ++n)
    {
        const double d = double(n) - double(out[n]) / slope;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // Modulator 0.5 at the band-pass centre: 0.5 x 0.15 / sqrt(1000 / 6000) = 0.1837; d = 241 + 240 x 2 x m.
    const double swing = 240.0 * 2.0 * 0.5 * 0.15 / std::sqrt(1000.0 / 6000.0);
    EXPECT_NEAR(hi, 241.0 + swing, 1.0);
    EXPECT_NEAR(lo, 241.0 - swing, 1.0);
}

TEST_F(CorroderTest, RingModulationAndBend)
{
    Own(Corroder::eEffectType, 1.0f);
    Own(Corroder::eAmount, 1.0f);
    const double m = 0.5 * 0.15 / std::sqrt(1000.0 / 6000.0);
    const struct
    {
        float bend;
        double exponent;
    } cases[] = {{0.0f, 1.0}, {-3.0f, 0.0497871}, {3.0f, 20.0855}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bend);
        Own(Corroder::eRingModBend, c.bend);
        std::vector<float> out = Run(300, Constant(0.5f), 0.25);
        EXPECT_NEAR(mFx.GetBendExponent(), c.exponent, 1e-4 * c.exponent);
        EXPECT_NEAR(Mean(out, out.size() / 2), 0.5, 1e-3);
        EXPECT_NEAR(ToneAmplitude(out, out.size() / 2, 1000.0), std::pow(0.5, c.exponent) * m, 2e-3);
    }
    // Inputs beyond 1 are limited before the curve: 3 rings like 1.
    Own(Corroder::eRingModBend, 0.0f);
    std::vector<float> out = Run(300, Constant(3.0f), 0.25);
    EXPECT_NEAR(ToneAmplitude(out, out.size() / 2, 1000.0), m, 2e-3);
}

TEST_F(CorroderTest, OscillatorModulatorsAndStereoSpread)
{
    Own(Corroder::eEffectType, 1.0f);
    Own(Corroder::eAmount, 1.0f);
    Own(Corroder::eRingModBend, 0.0f);
    Own(Corroder::eModulatorWaveform, Corroder::eWaveSine);
    std::vector<float> out = Run(300, Constant(0.5f), 0.0);
    // kT 0.25 at the band-pass centre, times the input 0.5.
    EXPECT_NEAR(ToneAmplitude(out, out.size() / 2, 1000.0), 0.5 * 0.25 * 0.15 / std::sqrt(1000.0 / 6000.0), 2e-3);
    for (float wf : {2.0f, 3.0f})
    {
        Own(Corroder::eModulatorWaveform, wf);
        out = Run(200, Constant(0.5f), 0.0);
        EXPECT_TRUE(AllClean(out));
        EXPECT_GT(ToneAmplitude(out, out.size() / 2, 1000.0), 0.01) << wf;
    }

    Own(Corroder::eStereoSpread, 1.0f);
    Run(100, Constant(0.5f), 0.0);
    EXPECT_NEAR(mFx.GetPhaseGenFrequency(0), 1200.0f, 0.5f);
    EXPECT_NEAR(mFx.GetPhaseGenFrequency(1), 800.0f, 0.5f);
}

TEST_F(CorroderTest, NoiseAloneModulatesAndSpreadZeroKeepsBothSidesEqual)
{
    Own(Corroder::eEffectType, 1.0f);
    Own(Corroder::eAmount, 1.0f);
    Own(Corroder::eRingModBend, 0.0f);
    Own(Corroder::eNoiseMix, 1.0f);
    std::vector<float> right;
    std::vector<float> out = Run(100, Constant(0.5f), 0.0, &right);
    EXPECT_EQ(out, right);
    std::vector<float> ring;
    for (float v : out)
    {
        ring.push_back(v - 0.5f);
    }
    EXPECT_GT(Rms(ring, ring.size() / 2), 1e-4);
    EXPECT_LT(Rms(ring, ring.size() / 2), 0.1);
    EXPECT_GT(ToneAmplitude(out, out.size() / 2, 1000.0), 10.0 * ToneAmplitude(out, out.size() / 2, 6000.0));
}

TEST_F(CorroderTest, FrequencyModulationIsClampedAndOnlyReadWhenOn)
{
    mRig.Fill(mRig.In(Corroder::eInFMSource), 0.1f);
    Run(50, Constant(0.0f), 0.0);
    EXPECT_NEAR(mFx.GetModulatorFrequency(), 1000.0f, 0.01f);
    Own(Corroder::eFMAmount, 1.0f);
    Run(50, Constant(0.0f), 0.0);
    EXPECT_NEAR(mFx.GetModulatorFrequency(), 2000.0f, 0.5f);
    mRig.Fill(mRig.In(Corroder::eInFMSource), 1.0f);
    Run(50, Constant(0.0f), 0.0);
    EXPECT_NEAR(mFx.GetModulatorFrequency(), 18000.0f, 1.0f);
}

TEST_F(CorroderTest, WaveshaperBlendsInWithAmount)
{
    Own(Corroder::eEffectType, 1.0f);
    const auto input = Sine(0.9, 200.0, kRate);
    // Drive on, "Amount" 0: the waveshaper runs but weighs nothing.
    mFx.SetParameterValue(Corroder::kWaveshaperFirstId, 36.0f);
    std::vector<float> out = Run(40, input, 0.0);
    for (size_t n = 0; n < out.size(); ++n)
    {
        ASSERT_NEAR(out[n], input(n), 1e-6f) << n;
    }
    Own(Corroder::eAmount, 1.0f);
    out = Run(200, input, 0.0);
    EXPECT_TRUE(AllClean(out));
    EXPECT_GT(Thd(out, 50, 12000), 0.05);
}

TEST_F(CorroderTest, ExtremeSettingsShortBlocksAndNoAllocation)
{
    Own(Corroder::eAmount, 1.0f);
    Own(Corroder::eNoiseMix, 1.0f);
    Own(Corroder::eModulatorGain, 24.0f);
    Own(Corroder::eFrequency, 18000.0f);
    Own(Corroder::eBandWidth, 6.0f);
    Own(Corroder::eModulatorWaveform, Corroder::eWaveSquare);
    mRig.Modulate(Corroder::eInDrive, 0.8f);
    const auto input = Sine(1.5, 90.0, kRate);
    std::vector<float> out;
    out.reserve(400 * kFrames);
    mRig.Stream(mFx, 20, input, input, &out);
    {
        enginetest::CAllocationCounter counter;
        mRig.Stream(mFx, 100, input, input, &out);
        Own(Corroder::eEffectType, 1.0f);
        mRig.Stream(mFx, 100, input, input, &out);
        mRig.mBlock.mNumFrames = 2;
        mRig.Fill(mRig.Out(0), 99.0f);
        mRig.Run(mFx);
        EXPECT_EQ(counter.Count(), 0u);
    }
    EXPECT_TRUE(AllClean(out));
    EXPECT_LT(std::fabs(mRig.Out(0)[0]), 10.0f);
    EXPECT_LT(std::fabs(mRig.Out(0)[1]), 10.0f);
}

} // namespace
