#include "tessaroprocessor/core/CleanSubHighPass.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

constexpr double kPi = std::numbers::pi;
constexpr uint32_t kBlock = 64;

double ToDecibels(double gain)
{
    return 20.0 * std::log10(std::max(gain, 1e-12));
}

// The magnitude of the cascade at toneHz: four Butterworth high-pass pairs, prewarped at the cutoff.
double ExpectedGain(double toneHz, double cutoffHz, double sampleRate)
{
    const double r = std::tan(kPi * toneHz / sampleRate) / std::tan(kPi * cutoffHz / sampleRate);
    const double section = r * r / std::sqrt(1.0 + r * r * r * r);
    return std::pow(section, 4.0);
}

// Drives the stage with the same signal on both channels, in blocks, and returns the left output.
std::vector<float> RunStage(CleanSubHighPass& stage, const std::vector<float>& input, uint32_t block,
                            const CleanSubHighPass::SMixInputs& mix = {}, bool afterEnvelope = false)
{
    std::vector<float> left = input;
    std::vector<float> right = input;
    for (uint32_t offset = 0; offset < input.size(); offset += block)
    {
        const uint32_t n = std::min<uint32_t>(block, static_cast<uint32_t>(input.size()) - offset);
        CleanSubHighPass::SMixInputs pieceMix = mix;
        auto at = [offset](const float* p) { return p != nullptr ? p + offset : nullptr; };
        pieceMix.mSubLeft = at(mix.mSubLeft);
        pieceMix.mSubRight = at(mix.mSubRight);
        pieceMix.mGain = at(mix.mGain);
        pieceMix.mAmplitude = at(mix.mAmplitude);
        stage.Process(left.data() + offset, right.data() + offset, n, pieceMix, afterEnvelope);
    }
    EXPECT_EQ(left, right);
    return left;
}

std::vector<float> Sine(double hz, double sampleRate, uint32_t frames, double amplitude = 1.0)
{
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
    {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / sampleRate));
    }
    return out;
}

// Amplitude of the hz component of signal[from..], by projection onto sine and cosine.
double ToneAmplitude(const std::vector<float>& signal, uint32_t from, double hz, double sampleRate)
{
    double re = 0.0;
    double im = 0.0;
    for (uint32_t i = from; i < signal.size(); ++i)
    {
        const double phase = 2.0 * kPi * hz * i / sampleRate;
        re += signal[i] * std::cos(phase);
        im += signal[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(signal.size() - from);
}

bool IsCleanNumber(float v)
{
    return std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL;
}

TEST(CleanSubHighPass, TangentApproximationMatchesTan)
{
    for (float w : {0.0f, 0.01f, 0.1f, 0.5f, 1.0f, 1.2f, 1.4f, 1.425f})
    {
        const float expected = std::tan(w);
        EXPECT_NEAR(CleanSubHighPass::ApproximateTan(w), expected, 2e-6f * std::max(1.0f, expected)) << "w " << w;
    }
}

TEST(CleanSubHighPass, CutoffFollowsNoteTranspositionAndPitchEnvelope)
{
    struct SCase
    {
        float transposition, noteFrequency, envAmount, envelope, expected;
    };
    const SCase cases[] = {
        {0.0f, 220.0f, 0.0f, 0.0f, 308.0f},         // 1.4 x the note
        {12.0f, 110.0f, 0.0f, 0.0f, 308.0f},        // an octave of transposition doubles it
        {-12.0f, 440.0f, 0.0f, 0.0f, 308.0f},       //
        {0.0f, 100.0f, 1.0f, 0.5f, 1120.0f},        // 2^(1 x 6 x 0.5) = 8
        {0.0f, 100.0f, -0.5f, 1.0f, 17.5f},         // 2^(-3)
        {-72.0f, 8.17579937f, 0.0f, 0.0f, 2.0f},    // clamped below
        {24.0f, 12543.8535f, 0.0f, 0.0f, 20000.0f}, // clamped above
        {0.0f, 220.0f, 2.0f, 10.0f, 20000.0f},      //
        {0.0f, std::nanf(""), 0.0f, 0.0f, 2.0f},    // not a number: the lowest cutoff
    };
    for (const SCase& c : cases)
    {
        EXPECT_NEAR(CleanSubHighPass::ComputeCutoff(c.transposition, c.noteFrequency, c.envAmount, c.envelope),
                    c.expected, c.expected * 1e-5f)
            << c.transposition << " " << c.noteFrequency << " " << c.envAmount << " " << c.envelope;
    }
}

TEST(CleanSubHighPass, SectionCoefficientsAreButterworthAtEveryRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        CleanSubHighPass stage;
        stage.Prepare(rate, kBlock);
        stage.SetCutoff(500.0f);
        for (const CleanSubHighPass::SSection& s : stage.GetSections())
        {
            const float g = static_cast<float>(std::tan(kPi * 500.0 / rate));
            EXPECT_FLOAT_EQ(s.mFrequencyFactor, static_cast<float>(kPi / rate));
            EXPECT_FLOAT_EQ(s.mGainFactor, 1.0f);
            EXPECT_NEAR(s.mG, g, g * 1e-5f);
            EXPECT_NEAR(s.mB, 1.4142071f + g, 1e-5f);
            EXPECT_NEAR(s.mH, 1.0f / ((g + 1.4142071f) * g + 1.0f), 1e-5f);
        }
    }
}

// Tones relative to the cutoff are attenuated as four Butterworth high-pass pairs are: -12 dB at the cutoff, about
// -49 dB an octave below, nearly untouched two octaves above; at every sample rate.
TEST(CleanSubHighPass, ToneBelowCutoffIsRemovedToneAbovePasses)
{
    struct SCase
    {
        double ratio; // tone / cutoff
        double minDb; // bounds on the measured gain
        double maxDb;
    };
    const SCase cases[] = {
        {0.25, -200.0, -90.0}, {0.5, -50.5, -48.0}, {1.0, -12.2, -11.9}, {2.0, -1.2, -0.9}, {4.0, -0.1, 0.0},
    };
    const double cutoffs[] = {150.0, 1200.0};
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
    {
        for (double cutoff : cutoffs)
        {
            CleanSubHighPass stage;
            stage.Prepare(rate, kBlock);
            stage.SetCutoff(static_cast<float>(cutoff));
            for (const SCase& c : cases)
            {
                stage.Reset();
                const double tone = cutoff * c.ratio;
                const uint32_t frames = static_cast<uint32_t>(rate);
                const std::vector<float> out = RunStage(stage, Sine(tone, rate, frames), kBlock);
                const double measuredDb = ToDecibels(ToneAmplitude(out, frames / 2, tone, rate));
                SCOPED_TRACE(testing::Message() << "rate " << rate << " cutoff " << cutoff << " tone " << tone);
                EXPECT_GE(measuredDb, c.minDb);
                EXPECT_LE(measuredDb, c.maxDb);
                const double expectedDb = ToDecibels(ExpectedGain(tone, cutoff, rate));
                if (expectedDb > -80.0)
                {
                    EXPECT_NEAR(measuredDb, expectedDb, 0.05);
                }
            }
        }
    }
}

TEST(CleanSubHighPass, HighestCutoffStaysStableAtLowSampleRates)
{
    for (double rate : {22050.0, 32000.0, 44100.0})
    {
        CleanSubHighPass stage;
        stage.Prepare(rate, kBlock);
        stage.SetCutoff(20000.0f);
        const std::vector<float> out = RunStage(stage, Sine(rate / 4.0, rate, 8192), kBlock);
        for (float v : out)
        {
            ASSERT_TRUE(std::isfinite(v)) << rate;
            ASSERT_LT(std::fabs(v), 2.0f) << rate;
        }
    }
}

TEST(CleanSubHighPass, ConstantInputSettlesToSilenceWithoutCleanSub)
{
    CleanSubHighPass stage;
    stage.Prepare(48000.0, kBlock);
    stage.SetCutoff(CleanSubHighPass::ComputeCutoff(0.0f, 55.0f, 0.0f, 0.0f));
    const std::vector<float> dc(48000, 0.8f);
    const std::vector<float> sub = Sine(55.0, 48000.0, 48000);
    const std::vector<float> zeroGain(48000, 0.0f);
    const std::vector<float> out =
        RunStage(stage, dc, kBlock, {sub.data(), sub.data(), zeroGain.data(), nullptr}, false);
    EXPECT_GT(std::fabs(out.front()), 0.5f);
    for (uint32_t i = 24000; i < out.size(); ++i)
    {
        ASSERT_LT(std::fabs(out[i]), 1e-6f) << i;
    }
}

// Before the envelope the sub is added with its gain only; after the envelope it is also multiplied by it.
TEST(CleanSubHighPass, CleanSubMixBeforeAndAfterEnvelope)
{
    struct SCase
    {
        bool afterEnvelope;
        float gain, amplitude, expectedFactor;
    };
    const SCase cases[] = {
        {false, 2.0f, 0.25f, 2.0f}, {true, 2.0f, 0.25f, 0.5f}, {false, 0.5f, 0.0f, 0.5f}, {true, 0.5f, 0.0f, 0.0f}};
    for (const SCase& c : cases)
    {
        CleanSubHighPass stage;
        stage.Prepare(48000.0, kBlock);
        stage.SetCutoff(200.0f);
        const std::vector<float> subL = Sine(40.0, 48000.0, 1024, 0.5);
        const std::vector<float> subR = Sine(40.0, 48000.0, 1024, -0.25);
        const std::vector<float> gain(1024, c.gain);
        const std::vector<float> amp(1024, c.amplitude);
        std::vector<float> left(1024, 0.0f);
        std::vector<float> right(1024, 0.0f);
        stage.Process(left.data(), right.data(), 1024, {subL.data(), subR.data(), gain.data(), amp.data()},
                      c.afterEnvelope);
        for (uint32_t i = 0; i < 1024; ++i)
        {
            ASSERT_FLOAT_EQ(left[i], subL[i] * c.expectedFactor) << i;
            ASSERT_FLOAT_EQ(right[i], subR[i] * c.expectedFactor) << i;
        }
    }
}

// The states carry over between blocks: cutting the signal into blocks of any length, including lengths that are
// not multiples of four and blocks longer than the prepared length, gives the same output as one long block.
TEST(CleanSubHighPass, BlockBoundariesAreSeamless)
{
    const std::vector<float> input = Sine(90.0, 48000.0, 3000);
    const std::vector<float> sub = Sine(45.0, 48000.0, 3000, 0.3);
    const std::vector<float> gain(3000, 0.7f);
    const std::vector<float> amp(3000, 0.9f);
    const CleanSubHighPass::SMixInputs mix{sub.data(), sub.data(), gain.data(), amp.data()};

    CleanSubHighPass reference;
    reference.Prepare(48000.0, 3000);
    reference.SetCutoff(120.0f);
    const std::vector<float> expected = RunStage(reference, input, 3000, mix, true);

    for (uint32_t block : {4u, 6u, 64u, 1000u})
    {
        CleanSubHighPass stage;
        stage.Prepare(48000.0, 64);
        stage.SetCutoff(120.0f);
        const std::vector<float> out = RunStage(stage, input, block, mix, true);
        for (uint32_t i = 0; i < out.size(); ++i)
        {
            ASSERT_NEAR(out[i], expected[i], 1e-6f) << "block " << block << " frame " << i;
        }
    }
}

// The largest change between neighbouring samples of a signal.
float LargestStep(const std::vector<float>& signal)
{
    float largest = 0.0f;
    for (size_t i = 1; i < signal.size(); ++i)
    {
        largest = std::max(largest, std::fabs(signal[i] - signal[i - 1]));
    }
    return largest;
}

// A new note retunes the sections between blocks: the output moves on without a step. A five-fold jump of the
// cutoff leaves a short transient (the sections are retuned at once, not glided), far from the jump of a full
// amplitude that a lost or reset state would give.
TEST(CleanSubHighPass, RetuningBetweenBlocksDoesNotClick)
{
    constexpr double kRate = 48000.0;
    const std::vector<float> input = Sine(1000.0, kRate, 48000);
    // Reference frequencies of played notes: the cutoff moves between 42 and 210 Hz.
    const float notes[] = {36.0f, 110.0f, 48.0f, 150.0f, 30.0f};

    float steadyStep = 0.0f;
    for (float note : notes)
    {
        CleanSubHighPass fixed;
        fixed.Prepare(kRate, kBlock);
        fixed.SetCutoff(CleanSubHighPass::ComputeCutoff(0.0f, note, 0.0f, 0.0f));
        const std::vector<float> out = RunStage(fixed, input, kBlock);
        steadyStep = std::max(steadyStep, LargestStep(std::vector<float>(out.begin() + 4800, out.end())));
    }

    CleanSubHighPass stage;
    stage.Prepare(kRate, kBlock);
    std::vector<float> left = input;
    std::vector<float> right = input;
    uint32_t blockIndex = 0;
    for (uint32_t offset = 0; offset < input.size(); offset += kBlock, ++blockIndex)
    {
        if (blockIndex % 10 == 0)
        {
            stage.SetCutoff(CleanSubHighPass::ComputeCutoff(0.0f, notes[(blockIndex / 10) % 5], 0.0f, 0.0f));
        }
        stage.Process(left.data() + offset, right.data() + offset, kBlock, {}, false);
    }
    EXPECT_LT(LargestStep(std::vector<float>(left.begin() + 4800, left.end())), steadyStep * 1.5f);
}

// A change of "CleanSubVolume" reaches the mix through its smoother, so the added sub fades instead of jumping.
TEST(CleanSubHighPass, CleanSubGainChangesDoNotClick)
{
    constexpr double kRate = 48000.0;
    constexpr uint32_t kFrames = 48000;
    const std::vector<float> sub = Sine(60.0, kRate, kFrames);

    SmootherInterpLPF gainSmoother(0.01);
    gainSmoother.SetSampleRate(kRate);
    gainSmoother.SetInterpolationSteps(kBlock);
    gainSmoother.SetValue(0.0f);

    CleanSubHighPass stage;
    stage.Prepare(kRate, kBlock);
    stage.SetCutoff(84.0f);
    std::vector<float> left(kFrames, 0.0f);
    std::vector<float> right(kFrames, 0.0f);
    std::vector<float> gain(kBlock);
    uint32_t blockIndex = 0;
    for (uint32_t offset = 0; offset < kFrames; offset += kBlock, ++blockIndex)
    {
        if (blockIndex % 75 == 0)
        {
            gainSmoother.SetTarget((blockIndex / 75) % 2 == 0 ? 3.981f : 0.0f); // +12 dB, then off
        }
        gainSmoother.ProcessBlock(gain.data(), kBlock);
        stage.Process(left.data() + offset, right.data() + offset, kBlock,
                      {sub.data() + offset, sub.data() + offset, gain.data(), nullptr}, false);
    }
    // The sub at full gain moves by at most 3.981 x 0.0079 = 0.031 per sample; the ramp adds less than that.
    EXPECT_LT(LargestStep(left), 0.07f);
    EXPECT_GT(*std::max_element(left.begin(), left.end()), 3.9f);
}

TEST(CleanSubHighPass, DecayingTailNeverTurnsDenormalOrNaN)
{
    for (float cutoff : {2.0f, 300.0f, 20000.0f})
    {
        CleanSubHighPass stage;
        stage.Prepare(44100.0, kBlock);
        stage.SetCutoff(cutoff);
        std::vector<float> input(44100 * 4, 0.0f);
        for (uint32_t i = 0; i < 4410; ++i)
        {
            input[i] = (i % 7 < 3) ? 1.0f : -1.0f;
        }
        const std::vector<float> out = RunStage(stage, input, kBlock);
        for (uint32_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE(IsCleanNumber(out[i])) << "cutoff " << cutoff << " frame " << i;
        }
        for (const CleanSubHighPass::SSection& s : stage.GetSections())
        {
            for (uint32_t c = 0; c < 2; ++c)
            {
                EXPECT_TRUE(IsCleanNumber(s.mS1[c]) && IsCleanNumber(s.mS2[c])) << cutoff;
            }
        }
    }
}

TEST(CleanSubHighPass, EmptyBlockAndUnpreparedStageLeaveBuffersAlone)
{
    std::vector<float> left{0.5f, -0.5f, 0.25f, 1.0f};
    std::vector<float> right = left;
    const std::vector<float> original = left;

    CleanSubHighPass unprepared;
    unprepared.SetCutoff(100.0f);
    unprepared.Process(left.data(), right.data(), 4, {}, false);
    EXPECT_EQ(left, original);

    CleanSubHighPass stage;
    stage.Prepare(48000.0, kBlock);
    stage.Process(left.data(), right.data(), 0, {}, false);
    EXPECT_EQ(left, original);
}

TEST(CleanSubHighPass, ProcessingAndRetuningNeverAllocate)
{
    CleanSubHighPass stage;
    stage.Prepare(48000.0, 256);
    const std::vector<float> sub = Sine(50.0, 48000.0, 256);
    const std::vector<float> gain(256, 1.0f);
    const std::vector<float> amp(256, 0.5f);
    std::vector<float> left = Sine(500.0, 48000.0, 256);
    std::vector<float> right = left;

    enginetest::CAllocationCounter counter;
    for (uint32_t block = 0; block < 100; ++block)
    {
        stage.SetCutoff(CleanSubHighPass::ComputeCutoff(static_cast<float>(block % 24), 65.4f, 0.5f, 0.3f));
        stage.Process(left.data(), right.data(), 256, {sub.data(), sub.data(), gain.data(), amp.data()},
                      block % 2 == 0);
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
