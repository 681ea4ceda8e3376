#include "tessaroprocessor/effects/OctaverDelay.h"
#include "tessaroprocessor/effects/PitchShiftDelay.h"

#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using Quorvel::dsp::Module;
using Quorvel::dsp::OctaverDelay;
using Quorvel::dsp::PitchShiftDelay;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

class PitchShiftDelayTest : public ::testing::Test
{
protected:
    PitchShiftDelayTest()
    {
        mShifter.SetParameterValue(PitchShiftDelay::eDelayTimeMs, 10.0f);
        mShifter.SetParameterValue(PitchShiftDelay::eLPFreq, 20000.0f);
        mShifter.SetParameterValue(PitchShiftDelay::eHPFreq, 20.0f);
        // Mapped parameters start at their minimum: centre the detune and the offset.
        mShifter.SetParameterValue(PitchShiftDelay::eDetune, 0.0f);
        mShifter.SetParameterValue(PitchShiftDelay::ePitchShift, 0.0f);
        mShifter.SetParameterValue(PitchShiftDelay::eDelayOffset, 0.0f);
        mShifter.Init(kRate, kBlock);
    }

    PitchShiftDelay mShifter{"PitchShiftDelay1"};
    CStereoRenderer mRenderer{mShifter, 2, kBlock};
};

TEST_F(PitchShiftDelayTest, WindowLengthLaw)
{
    EXPECT_FLOAT_EQ(PitchShiftDelay::WindowSeconds(1.0f), 0.029985627f);
    EXPECT_NEAR(PitchShiftDelay::WindowSeconds(2.632f), 0.029985627f, 2e-4f);
    EXPECT_NEAR(PitchShiftDelay::WindowSeconds(12.0f), 0.12f, 0.002f);
    EXPECT_NEAR(PitchShiftDelay::WindowSeconds(-24.0f), 0.24f, 0.002f);
    EXPECT_NEAR(PitchShiftDelay::WindowSeconds(36.0f), 0.36f, 0.002f);
}

TEST_F(PitchShiftDelayTest, ShiftedSineComesOutAtTheRatio)
{
    struct SCase
    {
        float semitones;
        double inHz;
    };
    const SCase cases[] = {{7.0f, 440.0}, {12.0f, 500.0}, {-12.0f, 1000.0}, {-5.0f, 700.0}, {24.0f, 300.0}};
    for (const SCase& c : cases)
    {
        mShifter.SetParameterValue(PitchShiftDelay::ePitchShift, c.semitones);
        mShifter.Reset(true);
        const auto input = Sine(c.inHz, kRate, kBlock * 1200, 0.5);
        const auto out = mRenderer.Render(1200, input, input);
        const double expected = c.inHz * std::exp2(c.semitones / 12.0);
        // The heads restart |rate| times a second, so the output is made of lines that far apart: the strongest
        // lies within one spacing of the shifted frequency.
        const double spacing = std::fabs(mShifter.GetPhaseRate(0));
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            const double peak = PeakFrequency(out[ch], 32768, 32768, kRate, expected * 0.8, expected * 1.2);
            EXPECT_NEAR(peak, expected, spacing) << c.semitones << " channel " << ch;
        }
        EXPECT_TRUE(AllClean(out[0]));
    }
    EXPECT_EQ(mRenderer.mAllocations, 0u);
}

TEST_F(PitchShiftDelayTest, DetuneSpreadsTheChannelsOnTheirOwnHeads)
{
    mShifter.SetParameterValue(PitchShiftDelay::eDetune, 100.0f);
    mShifter.Reset(true);
    const auto input = Sine(1000.0, kRate, kBlock * 1600, 0.5);
    const auto out = mRenderer.Render(1600, input, input);
    EXPECT_FLOAT_EQ(mShifter.GetHeadSharing(), 1.0f);
    EXPECT_FLOAT_EQ(mShifter.GetCleanTapMix(), 0.0f);
    const double left = PeakFrequency(out[0], 36000, 65536, kRate, 950.0, 1050.0);
    const double right = PeakFrequency(out[1], 36000, 65536, kRate, 950.0, 1050.0);
    EXPECT_NEAR(left, 1000.0 * std::exp2(-0.5 / 12.0), 1.0);
    EXPECT_NEAR(right, 1000.0 * std::exp2(0.5 / 12.0), 1.0);
}

TEST_F(PitchShiftDelayTest, SyncedDelayAndMonoOperation)
{
    mShifter.SetParameterNormalized(PitchShiftDelay::eMidiSync, 1.0f);
    mShifter.SetParameterValue(PitchShiftDelay::eDelayTimeSynced, 8.0f);
    mShifter.SetParameterValue(PitchShiftDelay::eRateSyncedType, 2.0f);
    mShifter.SetParameterValue(PitchShiftDelay::eStereo, 0.0f);
    mRenderer.Render(1, {}, {});
    // 16 s clamps to 4 s, dotted gives 6 s, the target stops at the longest delay.
    EXPECT_FLOAT_EQ(static_cast<float>(mShifter.GetDelayTarget()), mShifter.GetMaxDelay());
    EXPECT_FLOAT_EQ(mShifter.GetMaxDelay(), 4.02f * kRate);

    std::fill(mRenderer.mRig.Out(1), mRenderer.mRig.Out(1) + kBlock, 7.0f);
    mRenderer.mRig.In(0)[0] = 1.0f;
    RunModuleBlock(mShifter, mRenderer.mRig.Block());
    EXPECT_EQ(mShifter.GetChannelCount(), 1u);
    EXPECT_EQ(mRenderer.mRig.Out(1)[5], 7.0f);
}

TEST_F(PitchShiftDelayTest, UnshiftedEchoArrivesAtTheDelayPlusOffset)
{
    // With no shift the clean tap is fully in from the first block: an impulse comes back after the delay, the left
    // channel half the offset early and the right half the offset late, plus the tap's own 1 + 0.0001 window samples
    // (window 0.029985627 s).
    struct SCase
    {
        float ms;
        float offsetMs;
        bool synced;
        float syncedIndex;
        float syncedType;
        double delaySamples;
    };
    const SCase cases[] = {
        {100.0f, 10.0f, false, 0.0f, 0.0f, 4800.0},
        {250.0f, -20.0f, false, 0.0f, 0.0f, 12000.0},
        {37.5f, 0.0f, false, 0.0f, 0.0f, 1800.0},
        // An eighth note at 120 BPM is 0.25 s; the triplet variant two thirds of it.
        {1.0f, 0.0f, true, 2.0f, 0.0f, 12000.0},
        {1.0f, 4.0f, true, 2.0f, 1.0f, 8000.0},
    };
    const double tap = 1.0 + 0.0001 * 0.029985627 * kRate;
    for (const SCase& c : cases)
    {
        PitchShiftDelay shifter("PitchShiftDelay1");
        shifter.SetParameterValue(PitchShiftDelay::eDelayTimeMs, c.ms);
        shifter.SetParameterValue(PitchShiftDelay::eLPFreq, 20000.0f);
        shifter.SetParameterValue(PitchShiftDelay::eHPFreq, 20.0f);
        shifter.SetParameterValue(PitchShiftDelay::eDetune, 0.0f);
        shifter.SetParameterValue(PitchShiftDelay::ePitchShift, 0.0f);
        shifter.SetParameterValue(PitchShiftDelay::eDelayOffset, c.offsetMs);
        shifter.SetParameterNormalized(PitchShiftDelay::eMidiSync, c.synced ? 1.0f : 0.0f);
        shifter.SetParameterValue(PitchShiftDelay::eDelayTimeSynced, c.syncedIndex);
        shifter.SetParameterValue(PitchShiftDelay::eRateSyncedType, c.syncedType);
        // Spray at its maximum must not move an unshifted echo.
        shifter.SetParameterValue(PitchShiftDelay::eSpray, 500.0f);
        shifter.Init(kRate, kBlock);
        CStereoRenderer renderer(shifter, 2, kBlock);
        const double halfOffset = 0.5 * c.offsetMs * kRate / 1000.0;
        const auto blocks = static_cast<uint32_t>((c.delaySamples + 1200.0) / kBlock) + 1;
        const auto out = renderer.Render(blocks, Impulse(1), Impulse(1));
        const double expected[2] = {c.delaySamples - halfOffset + tap, c.delaySamples + halfOffset + tap};
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            const auto peak = static_cast<double>(ArgMaxAbs(out[ch], 0, out[ch].size()));
            EXPECT_NEAR(peak, expected[ch], 1.0) << c.ms << " ms, channel " << ch;
            EXPECT_GT(out[ch][static_cast<size_t>(peak)], 0.5f);
            EXPECT_LT(PeakAbs(out[ch], 0, static_cast<size_t>(expected[ch]) - 3), 1e-6f) << "early output";
        }
        EXPECT_EQ(renderer.mAllocations, 0u);
    }
}

class OctaverDelayTest : public ::testing::Test
{
protected:
    OctaverDelayTest()
    {
        Set(OctaverDelay::eDelayTimeMs, 200.0f);
        Set(OctaverDelay::eLPFreq, 20000.0f);
        Set(OctaverDelay::eHPFreq, 20.0f);
        Set(OctaverDelay::eDryWet, 1.0f);
        Set(OctaverDelay::eDetune, 0.0f);
        Set(OctaverDelay::ePitchShift, 0.0f);
        Set(OctaverDelay::eDelayOffset, 0.0f);
        mOctaver.Init(kRate, kBlock);
    }

    void Set(uint32_t own, float plain) { mOctaver.SetParameterValue(OctaverDelay::kFirstOwnId + own, plain); }

    OctaverDelay mOctaver{"OctaverDelay"};
    CStereoRenderer mRenderer{mOctaver, OctaverDelay::eNumInputs, kBlock};
};

TEST_F(OctaverDelayTest, IdsNamesAndLinks)
{
    EXPECT_EQ(mOctaver.GetNumParameters(), 47u);
    EXPECT_EQ(ParamName(mOctaver, 4), "OctaverDelay_PitchShiftDelay1_PitchShift");
    EXPECT_EQ(ParamName(mOctaver, 20), "OctaverDelay_PitchShiftDelay2_PitchShift");
    EXPECT_EQ(ParamName(mOctaver, 46), "OctaverDelay_Detune");
    EXPECT_FLOAT_EQ(mOctaver.GetVoice(1).GetParameter(PitchShiftDelay::ePitchShift).mMin, -36.0f);
    EXPECT_FLOAT_EQ(mOctaver.GetVoice(1).GetParameterValue(PitchShiftDelay::eWindow), 1.0f);

    Set(OctaverDelay::eMidiSync, 1.0f);
    Set(OctaverDelay::eStereo, 0.0f);
    for (uint32_t v = 0; v < 2; ++v)
    {
        EXPECT_FLOAT_EQ(mOctaver.GetVoice(v).GetParameterNormalized(PitchShiftDelay::eMidiSync), 1.0f);
        EXPECT_FLOAT_EQ(mOctaver.GetVoice(v).GetParameterNormalized(PitchShiftDelay::eStereo), 0.0f);
    }
    EXPECT_EQ(mOctaver.GetParameterNormalized(47), 0.0f);
}

TEST_F(OctaverDelayTest, VoicesAtAnOctaveUpAndDown)
{
    for (const float shift : {12.0f, -12.0f})
    {
        Set(OctaverDelay::ePitchShift, shift);
        mOctaver.Reset(true);
        const auto input = Sine(600.0, kRate, kBlock * 1000, 0.5);
        const auto out = mRenderer.Render(1000, input, input);
        const double expected = 600.0 * std::exp2(shift / 12.0);
        const double peak = PeakFrequency(out[0], 30000, 32768, kRate, expected * 0.7, expected * 1.3);
        EXPECT_NEAR(peak / expected, 1.0, 0.003) << shift;
    }
    EXPECT_EQ(mRenderer.mAllocations, 0u);
}

TEST_F(OctaverDelayTest, DryOnlyPassesTheInputExactly)
{
    Set(OctaverDelay::eDryWet, 0.0f);
    Set(OctaverDelay::ePitchShift, 5.0f);
    mOctaver.Reset(true);
    const auto input = Sine(300.0, kRate, kBlock * 400, 0.5);
    const auto out = mRenderer.Render(400, input, input);
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ(out[0][i], input[i]) << i;
    }
}

TEST_F(OctaverDelayTest, CascadeRepeatsClimbOrFallInOctavesAtHalfTheLevel)
{
    // A 200 ms tone burst through a 400 ms delay with "Feedback" 0.5: the first echo comes from voice 1 unshifted, the
    // second from voice 2 one octave away at half the gain (times the shifter's own level), the third from voice 1
    // again, at the same pitch and half the second's level, the fourth from voice 2 two octaves away.
    struct SCase
    {
        float mode;
        double inHz;
        double octave;
    };
    const SCase cases[] = {{1.0f, 300.0, 2.0}, {2.0f, 1600.0, 0.5}};
    constexpr size_t kDelay = 19200;
    constexpr size_t kBurst = 9600;
    for (const SCase& c : cases)
    {
        OctaverDelay octaver("OctaverDelay");
        auto set = [&](uint32_t own, float plain)
        { octaver.SetParameterValue(OctaverDelay::kFirstOwnId + own, plain); };
        set(OctaverDelay::eDelayTimeMs, 400.0f);
        set(OctaverDelay::eLPFreq, 20000.0f);
        set(OctaverDelay::eHPFreq, 20.0f);
        set(OctaverDelay::eDryWet, 1.0f);
        set(OctaverDelay::eDetune, 0.0f);
        set(OctaverDelay::ePitchShift, 0.0f);
        set(OctaverDelay::eDelayOffset, 0.0f);
        set(OctaverDelay::eMode, c.mode);
        set(OctaverDelay::eFeedback, 0.5f);
        octaver.Init(kRate, kBlock);
        CStereoRenderer renderer(octaver, OctaverDelay::eNumInputs, kBlock);
        auto burst = Sine(c.inHz, kRate, kBurst, 0.5);
        const auto out = renderer.Render(static_cast<uint32_t>(4 * kDelay + kBurst) / kBlock + 8, burst, burst);

        // Silence (and no dry signal) until the first echo.
        EXPECT_LT(PeakAbs(out[0], 0, kDelay - 8), 1e-6f);
        // The steady middle of echo k (50 to 150 ms into it): its level at the expected pitch.
        auto echo = [&](int k, double hz)
        {
            const size_t begin = static_cast<size_t>(k) * kDelay + 2400;
            return ToneAmplitude(out[0], begin, begin + 4800, hz, kRate);
        };
        const double up = c.inHz * c.octave;
        const double first = echo(1, c.inHz);
        const double second = echo(2, up);
        const double third = echo(3, up);
        const double fourth = echo(4, up * c.octave);
        EXPECT_NEAR(first, 0.5, 0.02) << c.mode;
        // The first echo holds no shifted component, the second almost none at the input pitch.
        EXPECT_LT(echo(1, up), 0.01) << c.mode;
        EXPECT_LT(echo(2, c.inHz), 0.1 * second) << c.mode;
        // Two heads fading in sine windows add up to somewhat more than unity on a steady tone.
        EXPECT_GT(second / first, 0.45) << c.mode;
        EXPECT_LT(second / first, 0.7) << c.mode;
        EXPECT_NEAR(third / second, 0.5, 0.05) << c.mode;
        EXPECT_GT(fourth, 0.4 * third) << c.mode;
        EXPECT_TRUE(AllClean(out[0]));
        EXPECT_EQ(renderer.mAllocations, 0u);
    }
}

} // namespace
