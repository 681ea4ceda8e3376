#include "tessaroprocessor/effects/SpaceEchoLite.h"

#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using Quorvel::dsp::SpaceEchoLite;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

class SpaceEchoLiteTest : public ::testing::Test
{
protected:
    SpaceEchoLiteTest()
    {
        mEcho.SetParameterValue(SpaceEchoLite::eDelayTimeFine, 0.0f);
        mEcho.SetParameterValue(SpaceEchoLite::eDryWet, 1.0f);
        mEcho.SetParameterValue(SpaceEchoLite::eDelayTime, 100.0f);
        mEcho.Init(kRate, kBlock);
    }

    std::vector<std::vector<float>> Render(uint32_t blocks, const std::vector<float>& left,
                                           const std::vector<float>& right)
    {
        return mRenderer.Render(blocks, left, right);
    }

    SpaceEchoLite mEcho{"TapeEcho"};
    CStereoRenderer mRenderer{mEcho, SpaceEchoLite::eNumInputs, kBlock};
};

TEST_F(SpaceEchoLiteTest, ParametersAndToneTables)
{
    EXPECT_EQ(ParamName(mEcho, SpaceEchoLite::eConfInGainCompensated), "TapeEcho_ConfInGainCompensated");
    EXPECT_FLOAT_EQ(mEcho.GetParameterNormalized(SpaceEchoLite::eLPFreq), 1.0f);
    EXPECT_FLOAT_EQ(mEcho.GetParameterValue(SpaceEchoLite::eLPFreq), 20000.0f);
    EXPECT_FLOAT_EQ(mEcho.GetParameterValue(SpaceEchoLite::eHPFreq), 20.0f);

    struct SCase
    {
        uint32_t table;
        float ms;
        float value;
    };
    const SCase cases[] = {{0, 40.0f, 16000.0f},  {0, 124.0f, 15619.0f}, {0, 124.5f, 15605.1f}, {0, 300.0f, 14500.0f},
                           {1, 150.0f, 0.75f},    {2, 71.0f, 12800.0f},  {2, 66.0f, 14295.35f}, {2, 110.0f, 7000.0f},
                           {3, 96.0f, 0.450692f}, {3, 162.0f, 0.4f}};
    for (const SCase& c : cases)
    {
        EXPECT_NEAR(SpaceEchoLite::ToneTable(c.table, c.ms), c.value, std::fabs(c.value) * 1e-4f)
            << c.table << " " << c.ms;
    }
    EXPECT_NEAR(SpaceEchoLite::FastSine(0.5f), std::sin(0.5f), 2e-3f);
    EXPECT_NEAR(SpaceEchoLite::FastSine(4.0f), std::sin(4.0f), 2e-3f);
}

TEST_F(SpaceEchoLiteTest, DryWetEndsAndCentre)
{
    const auto input = Sine(220.0, kRate, kBlock * 150, 0.3);
    mEcho.SetParameterValue(SpaceEchoLite::eDryWet, 0.0f);
    mEcho.Reset(true);
    auto out = Render(150, input, input);
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ(out[0][i], input[i]) << i;
        ASSERT_EQ(out[1][i], input[i]) << i;
    }

    // Echo only: nothing before the delay.
    mEcho.SetParameterValue(SpaceEchoLite::eDryWet, 1.0f);
    mEcho.Reset(true);
    out = Render(150, input, input);
    EXPECT_LT(PeakAbs(out[0], 0, 4000), 1e-3f);
    EXPECT_GT(Rms(out[0], 6000, 9600), 0.02);

    // Centre: the dry signal at unity under the echo.
    mEcho.SetParameterValue(SpaceEchoLite::eDryWet, 0.5f);
    mEcho.Reset(true);
    out = Render(150, input, input);
    for (size_t i = 0; i < 4000; ++i)
    {
        ASSERT_NEAR(out[0][i], input[i], 1e-3f) << i;
    }
}

TEST_F(SpaceEchoLiteTest, EchoArrivesAtTheSetDelay)
{
    mEcho.SetParameterValue(SpaceEchoLite::eStereoWidth, 1.0f);
    for (const float ms : {100.0f, 300.0f})
    {
        mEcho.SetParameterValue(SpaceEchoLite::eDelayTime, ms);
        mEcho.Reset(true);
        const auto out =
            Render(static_cast<uint32_t>(ms * 1.4f * 48.0f / kBlock) + 10, Impulse(1, 0, 0.2f), Impulse(1, 0, 0.2f));
        const double d = ms * 48.0;
        // Speed wobble and filters move the peak by a few samples.
        EXPECT_NEAR(static_cast<double>(ArgMaxAbs(out[0], 0, out[0].size())), d, 24.0) << ms;
        EXPECT_NEAR(static_cast<double>(ArgMaxAbs(out[1], 0, out[1].size())), 1.2 * d, 24.0) << ms;
        EXPECT_FLOAT_EQ(mEcho.GetDelayTarget(1), static_cast<float>(1.2 * d));
    }
}

TEST_F(SpaceEchoLiteTest, SyncedAndClampedDelayTargets)
{
    struct SCase
    {
        float type;
        float index;
        float fineMs;
        float seconds;
    };
    const SCase cases[] = {
        {1, 3, 0, 0.5f},        // quarter note at 120 BPM
        {2, 3, 0, 0.33333335f}, // triplet
        {3, 3, 0, 0.75f},       // dotted
        {1, 8, 0, 4.0f},        // 16 s clamped to 4 s
        {3, 8, 0, 4.0f},        // dotted after the clamp, clamped again
        {1, 3, 20, 0.52f},      // fine offset added in synced mode
        {0, 0, -50, 0.01f},     // 10 ms - 50 ms stays at 10 ms
    };
    mEcho.SetParameterValue(SpaceEchoLite::eDelayTime, 10.0f);
    for (const SCase& c : cases)
    {
        mEcho.SetParameterValue(SpaceEchoLite::eDelayTimeType, c.type);
        mEcho.SetParameterValue(SpaceEchoLite::eDelayTimeSynced, c.index);
        mEcho.SetParameterValue(SpaceEchoLite::eDelayTimeFine, c.fineMs);
        Render(1, {}, {});
        EXPECT_NEAR(mEcho.GetDelayTarget(0), c.seconds * kRate, 0.05f) << c.type << " " << c.index;
    }
}

TEST_F(SpaceEchoLiteTest, TimeChangesGlideWithoutClicks)
{
    mEcho.SetParameterValue(SpaceEchoLite::eDelayTime, 100.0f);
    mEcho.Reset(true);
    const auto input = Sine(200.0, kRate, kBlock * 1500, 0.2);
    auto out = Render(300, input, input);
    const double steadySlope = [&]
    {
        double slope = 0.0;
        for (size_t i = out[0].size() - 4800; i < out[0].size(); ++i)
        {
            slope = std::max(slope, static_cast<double>(std::fabs(out[0][i] - out[0][i - 1])));
        }
        return slope;
    }();

    // Up: 63 % of the way after 0.4 s; the output stays smooth meanwhile.
    mEcho.SetParameterValue(SpaceEchoLite::eDelayTime, 500.0f);
    const std::vector<float> rest(input.begin() + 300 * kBlock, input.end());
    out = Render(300, rest, rest);
    const double moved = (mEcho.GetCurrentDelay(0) - 4800.0) / (24000.0 - 4800.0);
    EXPECT_NEAR(moved, 1.0 - std::exp(-1.0), 0.06);
    double slope = 0.0;
    for (size_t i = 1; i < out[0].size(); ++i)
    {
        slope = std::max(slope, static_cast<double>(std::fabs(out[0][i] - out[0][i - 1])));
    }
    EXPECT_LT(slope, 1.5 * steadySlope);

    // Down: the same share in about half the time.
    out = Render(1200, {}, {});
    mEcho.SetParameterValue(SpaceEchoLite::eDelayTime, 100.0f);
    const double start = mEcho.GetCurrentDelay(0);
    Render(150, {}, {});
    EXPECT_NEAR((start - mEcho.GetCurrentDelay(0)) / (start - 4800.0), 1.0 - std::exp(-1.0), 0.06);
}

TEST_F(SpaceEchoLiteTest, SmallSignalLevelDoesNotDependOnDrive)
{
    const auto input = Sine(500.0, kRate, kBlock * 200, 0.001);
    double level[2];
    const float drives[2] = {0.0f, -20.0f};
    for (int k = 0; k < 2; ++k)
    {
        mEcho.SetParameterValue(SpaceEchoLite::eConfInGainCompensated, drives[k]);
        mEcho.Reset(true);
        const auto out = Render(200, input, input);
        level[k] = Rms(out[0], 8000, 12000);
    }
    EXPECT_GT(level[0], 1e-5);
    EXPECT_NEAR(level[1] / level[0], 1.0, 0.01);
}

TEST_F(SpaceEchoLiteTest, SaturationKeepsFullFeedbackBounded)
{
    mEcho.SetParameterValue(SpaceEchoLite::eIntensity, 1.2f);
    mEcho.SetParameterValue(SpaceEchoLite::eInputVolume, 12.0f);
    mEcho.SetParameterValue(SpaceEchoLite::eDelayTime, 60.0f);
    mEcho.Reset(true);
    const auto input = Sine(300.0, kRate, kBlock * 100, 4.0);
    const auto out = Render(3000, input, input);
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_TRUE(AllClean(out[1]));
    EXPECT_LT(PeakAbs(out[0], 6400, out[0].size()), 2.0f);
    EXPECT_EQ(mEcho.GetParameterNormalized(SpaceEchoLite::ePeakMeter), 1.0f);
    EXPECT_EQ(mRenderer.mAllocations, 0u);
}

TEST_F(SpaceEchoLiteTest, PingPongAlternatesAndSilenceReturns)
{
    mEcho.SetParameterValue(SpaceEchoLite::eDelayType, 1.0f);
    mEcho.SetParameterValue(SpaceEchoLite::eStereoWidthPP, 1.0f);
    mEcho.Reset(true);
    const auto burst = Sine(1000.0, kRate, 960, 0.1);
    const auto out = Render(500, burst, {});
    const size_t d = 4800;
    EXPECT_GT(Rms(out[0], d, d + 960), 10.0 * Rms(out[1], d, d + 960));
    EXPECT_GT(Rms(out[1], 2 * d, 2 * d + 960), 10.0 * Rms(out[0], 2 * d, 2 * d + 960));

    // No feedback: after the echoes the outputs fall silent, without denormals.
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_TRUE(AllClean(out[1]));
    EXPECT_LT(PeakAbs(out[0], out[0].size() - 4800, out[0].size()), 1e-6f);
    EXPECT_LT(PeakAbs(out[1], out[1].size() - 4800, out[1].size()), 1e-6f);
    EXPECT_EQ(mEcho.GetParameterNormalized(SpaceEchoLite::ePeakMeter), 0.0f);
    EXPECT_EQ(mRenderer.mAllocations, 0u);
}

} // namespace
