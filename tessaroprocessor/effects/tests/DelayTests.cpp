#include "tessaroprocessor/effects/Delay.h"

#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using Quorvel::dsp::Delay;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

class DelayTest : public ::testing::Test
{
protected:
    DelayTest()
    {
        mDelay.SetParameterValue(Delay::eHPFreq, 20.0f);
        mDelay.SetParameterValue(Delay::eLPFreq, 20000.0f);
        mDelay.SetParameterValue(Delay::eWet, 1.0f);
        mDelay.Init(kRate, kBlock);
    }

    // Renders `blocks` blocks of the given left and right input signals (zero beyond their ends).
    std::vector<std::vector<float>> Render(uint32_t blocks, const std::vector<float>& left,
                                           const std::vector<float>& right)
    {
        return mRenderer.Render(blocks, left, right);
    }

    // A 10 ms burst of 1 kHz (inside the pass band of the feedback filters at their widest).
    static std::vector<float> Burst() { return Sine(1000.0, kRate, 480); }
    // Amplitude of the burst's echo that starts at sample `at` (nine whole periods inside it).
    static double EchoLevel(const std::vector<float>& x, size_t at)
    {
        return ToneAmplitude(x, at + 24, at + 456, 1000.0, kRate);
    }

    Delay mDelay{"Delay"};
    CStereoRenderer mRenderer{mDelay, Delay::eNumInputs, kBlock};
};

TEST_F(DelayTest, DeclaresItsParametersUnderTheModuleName)
{
    EXPECT_EQ(mDelay.GetNumParameters(), static_cast<uint32_t>(Delay::eNumParams));
    EXPECT_EQ(ParamName(mDelay, Delay::eDelayTimeMs), "Delay_DelayTimeMs");
    EXPECT_EQ(ParamName(mDelay, Delay::eVibratoMaxAmount), "Delay_VibratoMaxAmount");
    EXPECT_FLOAT_EQ(mDelay.GetParameterValue(Delay::eVibratoMaxAmount), 100.0f);
    EXPECT_FLOAT_EQ(mDelay.GetParameterValue(Delay::eDelayFineMs), 0.0f);
    EXPECT_EQ(mDelay.GetParameter(Delay::eDelayTimeSynced).mStepCount, 9.0f);
}

TEST_F(DelayTest, FreeEchoArrivesAtTheSetTime)
{
    for (const float ms : {10.0f, 125.0f, 700.0f})
    {
        mDelay.SetParameterValue(Delay::eDelayTimeMs, ms);
        mDelay.Reset(true);
        const auto delay = static_cast<size_t>(std::lround(ms * kRate * 0.001f));
        const uint32_t blocks = static_cast<uint32_t>(delay / kBlock) + 8;
        const auto out = Render(blocks, Impulse(1), Impulse(1));
        EXPECT_NEAR(static_cast<double>(ArgMaxAbs(out[0], 0, out[0].size())), static_cast<double>(delay), 1.0) << ms;
        EXPECT_NEAR(static_cast<double>(ArgMaxAbs(out[1], 0, out[1].size())), static_cast<double>(delay), 1.0) << ms;
    }
}

TEST_F(DelayTest, SyncedTimesFollowNoteValueTypeAndTempo)
{
    struct SCase
    {
        float index;
        float type;
        float tempo;
        float seconds;
    };
    const SCase cases[] = {
        {3, 0, 120, 0.5f},                            // quarter note
        {5, 0, 120, 2.0f},                            // whole note
        {8, 0, 120, 2.0f},                            // 8 whole notes = 16 s: longest entry below 4 s
        {3, 1, 120, 0.3333333f},                      // triplet
        {3, 2, 120, 0.75f},                           // dotted
        {6, 2, 120, 3.0f},                            // dotted 2 whole notes = 6 s: dotted whole note
        {6, 1, 120, 2.6666667f},                      // triplet 2 whole notes
        {0, 0, 90, 0.083333336f}, {2, 0, 0, 0.0001f}, // no tempo
    };
    mDelay.SetParameterValue(Delay::eMidiSync, 1.0f);
    for (const SCase& c : cases)
    {
        mDelay.SetParameterValue(Delay::eDelayTimeSynced, c.index);
        mDelay.SetParameterValue(Delay::eRateSyncedType, c.type);
        mRenderer.mRig.mBlock.mTempo = c.tempo;
        Render(1, {}, {});
        EXPECT_NEAR(mDelay.GetSyncedTime(c.index), c.seconds, 1e-5f) << c.index << " " << c.type << " " << c.tempo;
        const double expected = std::max(static_cast<double>(c.seconds * kRate), 96.0);
        EXPECT_NEAR(mDelay.GetDelayTarget(), expected, 0.5) << c.index << " " << c.type << " " << c.tempo;
    }

    // A synced quarter note at 120 BPM measured on the signal.
    mDelay.SetParameterValue(Delay::eDelayTimeSynced, 3.0f);
    mDelay.SetParameterValue(Delay::eRateSyncedType, 0.0f);
    mRenderer.mRig.mBlock.mTempo = 120.0f;
    mDelay.Reset(true);
    const auto out = Render(400, Impulse(1), {});
    EXPECT_NEAR(static_cast<double>(ArgMaxAbs(out[0], 0, out[0].size())), 24000.0, 1.0);
}

TEST_F(DelayTest, DelayIsClampedToItsLimits)
{
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 2.0f);
    mDelay.SetParameterValue(Delay::eDelayFineMs, -50.0f);
    Render(1, {}, {});
    EXPECT_EQ(mDelay.GetMinDelay(), 96);
    EXPECT_DOUBLE_EQ(mDelay.GetDelayTarget(), 96.0);

    mDelay.SetParameterValue(Delay::eDelayTimeMs, 2000.0f);
    mDelay.SetParameterValue(Delay::eDelayFineMs, 50.0f);
    // A vibrato input beyond its unit range pushes past the longest delay.
    mRenderer.mRig.Modulate(Delay::eInputVibrato, 30.0f);
    mRenderer.mRig.Modulate(Delay::eInputTimeMod, 1.0f);
    RunModuleBlock(mDelay, mRenderer.mRig.Block());
    EXPECT_EQ(mDelay.GetMaxDelay(), 4 * 48000);
    EXPECT_DOUBLE_EQ(mDelay.GetDelayTarget(), 4.0 * 48000.0);
}

TEST_F(DelayTest, WetControlCrossfadesDryAndEcho)
{
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 10.0f);
    const auto input = Sine(440.0, kRate, kBlock * 40, 0.5);
    mDelay.SetParameterValue(Delay::eWet, 0.0f);
    mDelay.Reset(true);
    auto out = Render(40, input, input);
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ(out[0][i], input[i]) << i;
        ASSERT_EQ(out[1][i], input[i]) << i;
    }

    // Wet 0.5: the burst passes at unity and its echo follows at unity.
    mDelay.SetParameterValue(Delay::eWet, 0.5f);
    mDelay.Reset(true);
    out = Render(20, Burst(), {});
    EXPECT_NEAR(EchoLevel(out[0], 0), 1.0, 1e-6);
    EXPECT_NEAR(EchoLevel(out[0], 480), 1.0, 0.01);

    // Wet 1: the echo alone.
    mDelay.SetParameterValue(Delay::eWet, 1.0f);
    mDelay.Reset(true);
    out = Render(20, Burst(), {});
    EXPECT_EQ(PeakAbs(out[0], 0, 480), 0.0f);
    EXPECT_NEAR(EchoLevel(out[0], 480), 1.0, 0.01);
}

TEST_F(DelayTest, StereoWidthLengthensTheRightEcho)
{
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 100.0f);
    mDelay.SetParameterValue(Delay::eStereoWidth, 0.2f);
    mDelay.Reset(true);
    const auto out = Render(150, Impulse(1), Impulse(1));
    EXPECT_NEAR(static_cast<double>(ArgMaxAbs(out[0], 0, out[0].size())), 4800.0, 1.0);
    EXPECT_NEAR(static_cast<double>(ArgMaxAbs(out[1], 0, out[1].size())), 5760.0, 1.0);
}

TEST_F(DelayTest, PingPongAlternatesSides)
{
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 50.0f);
    mDelay.SetParameterValue(Delay::eStereoMode, 1.0f);
    mDelay.SetParameterValue(Delay::eStereoWidthPP, 1.0f);
    mDelay.SetParameterValue(Delay::eFeedback, 0.5f);
    mDelay.Reset(true);
    // Left input only: the mono sum carries half of it.
    const auto out = Render(200, Burst(), {});
    const size_t d = 2400;
    EXPECT_NEAR(EchoLevel(out[0], d), 0.5, 0.02);
    EXPECT_NEAR(EchoLevel(out[1], d), 0.0, 0.01);
    EXPECT_NEAR(EchoLevel(out[1], 2 * d), 0.5, 0.02);
    EXPECT_NEAR(EchoLevel(out[0], 2 * d), 0.0, 0.01);
    EXPECT_NEAR(EchoLevel(out[0], 3 * d), 0.25, 0.02);
    EXPECT_NEAR(EchoLevel(out[1], 4 * d), 0.25, 0.02);

    // Width 0: both sides carry the same mix of the two echoes.
    mDelay.SetParameterValue(Delay::eStereoWidthPP, 0.0f);
    mDelay.Reset(true);
    const auto mono = Render(200, Burst(), {});
    for (size_t i = 0; i < mono[0].size(); ++i)
    {
        ASSERT_NEAR(mono[0][i], mono[1][i], 1e-6) << i;
    }
    EXPECT_NEAR(EchoLevel(mono[0], d), 0.25, 0.02);
    EXPECT_NEAR(EchoLevel(mono[0], 2 * d), 0.25, 0.02);
}

TEST_F(DelayTest, FeedbackDecaysAndStaysBoundedAtMaximum)
{
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 20.0f);
    mDelay.SetParameterValue(Delay::eFeedback, 0.5f);
    mDelay.Reset(true);
    auto out = Render(100, Burst(), {});
    const size_t d = 960;
    for (size_t k = 1; k < 5; ++k)
    {
        EXPECT_NEAR(EchoLevel(out[0], (k + 1) * d) / EchoLevel(out[0], k * d), 0.5, 0.01) << k;
    }

    // Full feedback with a full-scale burst shorter than the delay: the echoes never grow.
    mDelay.SetParameterValue(Delay::eFeedback, 1.0f);
    mDelay.Reset(true);
    const auto burst = Sine(1000.0, kRate, 480, 1.0);
    out = Render(3000, burst, burst);
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_TRUE(AllClean(out[1]));
    // Each pass through the filters can only lose energy.
    EXPECT_LT(PeakAbs(out[0], 480, out[0].size()), 1.5f);
    EXPECT_LE(Rms(out[0], out[0].size() - d, out[0].size()), Rms(out[0], d, 2 * d) * 1.001);
    EXPECT_GT(Rms(out[0], out[0].size() - 4800, out[0].size()), 0.05);
}

TEST_F(DelayTest, SilenceReturnsAndNothingAllocatesPerBlock)
{
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 10.0f);
    mDelay.SetParameterValue(Delay::eFeedback, 0.6f);
    mDelay.SetParameterValue(Delay::eStereoWidth, 0.1f);
    mRenderer.mRig.Modulate(Delay::eInputHPFreqMod, 0.1f);
    mDelay.Reset(true);
    const auto input = Sine(300.0, kRate, 4800, 0.8);
    const auto out = Render(1500, input, input);
    EXPECT_EQ(mRenderer.mAllocations, 0u);
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_TRUE(AllClean(out[1]));
    EXPECT_EQ(PeakAbs(out[0], out[0].size() - kBlock, out[0].size()), 0.0f);
    EXPECT_EQ(PeakAbs(out[1], out[1].size() - kBlock, out[1].size()), 0.0f);
}

TEST_F(DelayTest, ResetEmptiesTheLinesAndJumpsToTheNewTime)
{
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 100.0f);
    Render(40, Sine(200.0, kRate, kBlock * 40), {});
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 50.0f);
    mDelay.Reset(true);
    const auto out = Render(30, {}, {});
    EXPECT_NEAR(mDelay.GetCurrentDelay(), 2400.0, 0.01);
    EXPECT_EQ(PeakAbs(out[0], 0, out[0].size()), 0.0f);

    // Without a reset a new time glides (time constant 40 ms).
    mDelay.SetParameterValue(Delay::eDelayTimeMs, 100.0f);
    Render(30, {}, {}); // 40 ms
    EXPECT_NEAR(mDelay.GetCurrentDelay(), 2400.0 + 2400.0 * (1.0 - std::exp(-1.0)), 30.0);
}

} // namespace
