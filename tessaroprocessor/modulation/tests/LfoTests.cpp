#include "tessaroprocessor/modulation/Lfo.h"
#include "tessaroprocessor/modulation/tests/RateGeneratorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{
namespace
{

using testing::GeneratorDriver;
using testing::ParameterName;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

// Runs `blocks` blocks and collects both outputs.
struct SRun
{
    std::vector<float> mLeft;
    std::vector<float> mRight;
};

SRun RunLfo(LFO& lfo, GeneratorDriver& driver, int blocks)
{
    SRun run;
    for (int b = 0; b < blocks; ++b)
    {
        driver.RunBlock(lfo);
        run.mLeft.insert(run.mLeft.end(), driver.Output(0), driver.Output(0) + kBlock);
        run.mRight.insert(run.mRight.end(), driver.Output(1), driver.Output(1) + kBlock);
    }
    return run;
}

void ExpectFinite(const std::vector<float>& values)
{
    for (const float v : values)
    {
        ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(Lfo, DeclaresItsParameters)
{
    LFO lfo("Vibrato", 1);
    ASSERT_EQ(lfo.GetNumParameters(), 25u);
    EXPECT_EQ(lfo.GetNumInputs(), 3u);
    EXPECT_EQ(lfo.GetNumOutputs(), 2u);
    struct SRow
    {
        uint32_t mId;
        const char* mName;
        float mMin;
        float mMax;
        float mPlain;
        float mNormalized;
    };
    const SRow rows[] = {{14, "Waveform", 0, 5, 0, 0},
                         {15, "Amp", 0, 1, 1, 1},
                         {16, "Smooth", 0, 1, 0, 0},
                         {17, "SmoothRateLinked", 0, 1, 0, 0},
                         {18, "Fade", 0, 1, 0, 0},
                         {19, "Stereo", 0, 1, 0, 0},
                         {20, "StereoSpread", 0, 360, 0, 0},
                         {21, "SnHStereoMode", 0, 1, 0, 0},
                         {22, "Unipolar", 0, 1, 0, 0},
                         {23, "CurrentPhaseFeedback", 0, 1, 0, 0},
                         {24, "CurrentValueLFeedback", -1, 1, -1, 0}};
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mName);
        EXPECT_EQ(ParameterName(lfo, row.mId), std::string("Vibrato_") + row.mName);
        EXPECT_FLOAT_EQ(lfo.GetParameter(row.mId).mMin, row.mMin);
        EXPECT_FLOAT_EQ(lfo.GetParameter(row.mId).mMax, row.mMax);
        EXPECT_FLOAT_EQ(lfo.GetParameterValue(row.mId), row.mPlain);
        EXPECT_FLOAT_EQ(lfo.GetParameterNormalized(row.mId), row.mNormalized);
    }
    EXPECT_FLOAT_EQ(lfo.GetParameter(LFO::eWaveform).mStepCount, 6.0f);
    EXPECT_FLOAT_EQ(lfo.GetParameterValue(IGenerator::eMode), 2.0f);
    EXPECT_EQ(lfo.GetRateInputMode(), static_cast<uint32_t>(IGenerator::eRateInputModulated));
}

TEST(Lfo, WaveformValuesAtStatedPhases)
{
    struct SRow
    {
        uint32_t mWaveform;
        float mPhase;
        float mValue;
    };
    const SRow rows[] = {
        {LFO::eWaveSine, 0.0f, 0.0f},       {LFO::eWaveSine, 0.25f, 1.0f},     {LFO::eWaveSine, 0.75f, -1.0f},
        {LFO::eWaveTriangle, 0.0f, 0.0f},   {LFO::eWaveTriangle, 0.25f, 1.0f}, {LFO::eWaveTriangle, 0.5f, 0.0f},
        {LFO::eWaveTriangle, 0.75f, -1.0f}, {LFO::eWaveSawDown, 0.0f, 1.0f},   {LFO::eWaveSawDown, 0.5f, 0.0f},
        {LFO::eWaveSawUp, 0.0f, -1.0f},     {LFO::eWaveSawUp, 0.75f, 0.5f},    {LFO::eWaveSquare, 0.0f, 1.0f},
        {LFO::eWaveSquare, 0.4999f, 1.0f},  {LFO::eWaveSquare, 0.5f, -1.0f}};
    for (const SRow& row : rows)
    {
        EXPECT_NEAR(LFO::WaveformValue(row.mWaveform, row.mPhase), row.mValue, 1e-6)
            << row.mWaveform << " at " << row.mPhase;
    }

    // The same through the signal: the first frame after a restart sits at the start phase.
    for (const SRow& row : rows)
    {
        LFO lfo("L", 1);
        lfo.SetParameterValue(LFO::eWaveform, static_cast<float>(row.mWaveform));
        lfo.SetParameterValue(IGenerator::eRateUnSynced, 1.0f);
        lfo.SetParameterValue(IGenerator::ePhaseInit, row.mPhase * 360.0f);
        lfo.Init(kRate, kBlock);
        GeneratorDriver driver(3, 2, kBlock, kRate);
        driver.RunBlock(lfo);
        EXPECT_NEAR(driver.Output(0)[0], row.mValue, 1e-4) << row.mWaveform << " at " << row.mPhase;
        EXPECT_NEAR(lfo.GetParameterValue(LFO::eCurrentPhaseFeedback), row.mPhase, 1e-6);
        EXPECT_FLOAT_EQ(lfo.GetParameterValue(LFO::eCurrentValueLFeedback), driver.Output(0)[0]);
    }
}

TEST(Lfo, StereoSpreadOffsetsTheRightPhase)
{
    const float spreads[] = {180.0f, 90.0f};
    for (const float spread : spreads)
    {
        LFO lfo("L", 1);
        lfo.SetParameterValue(LFO::eWaveform, LFO::eWaveSine);
        lfo.SetParameterValue(IGenerator::eRateUnSynced, 3.0f);
        lfo.SetParameterNormalized(LFO::eStereo, 1.0f);
        lfo.SetParameterValue(LFO::eStereoSpread, spread);
        lfo.Init(kRate, kBlock);
        GeneratorDriver driver(3, 2, kBlock, kRate);
        const SRun run = RunLfo(lfo, driver, 400);
        const double offset = spread / 360.0;
        for (size_t i = 0; i < run.mLeft.size(); i += 97)
        {
            const double phase = std::fmod(3.0 * static_cast<double>(i) / kRate, 1.0);
            ASSERT_NEAR(run.mLeft[i], std::sin(2.0 * M_PI * phase), 1e-3) << i;
            ASSERT_NEAR(run.mRight[i], std::sin(2.0 * M_PI * (phase + offset)), 1e-3) << i;
        }
    }
}

TEST(Lfo, MonoWritesOnlyTheLeftOutput)
{
    LFO lfo("L", 1);
    lfo.SetParameterValue(IGenerator::eRateUnSynced, 3.0f);
    lfo.Init(kRate, kBlock);
    GeneratorDriver driver(3, 2, kBlock, kRate);
    const SRun run = RunLfo(lfo, driver, 100);
    for (const float v : run.mRight)
    {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST(Lfo, SampleAndHoldStepsAtCycleStarts)
{
    for (const float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode);
        LFO lfo("L", 1234);
        lfo.SetParameterValue(LFO::eWaveform, LFO::eWaveSampleAndHold);
        lfo.SetParameterValue(IGenerator::eRateUnSynced, 10.0f); // 4800 samples per cycle
        lfo.SetParameterNormalized(LFO::eStereo, 1.0f);
        lfo.SetParameterValue(LFO::eSnHStereoMode, mode);
        lfo.Init(kRate, kBlock);
        GeneratorDriver driver(3, 2, kBlock, kRate);
        const SRun run = RunLfo(lfo, driver, 750); // 48000 samples: 10 cycles
        ExpectFinite(run.mLeft);
        int changes = 0;
        for (size_t i = 1; i < run.mLeft.size(); ++i)
        {
            if (run.mLeft[i] != run.mLeft[i - 1])
            {
                ++changes;
                EXPECT_EQ(i % 4800, 0u) << i;
            }
        }
        EXPECT_GE(changes, 8);
        for (size_t i = 0; i < run.mLeft.size(); ++i)
        {
            ASSERT_GE(run.mLeft[i], -1.0f);
            ASSERT_LE(run.mLeft[i], 1.0f);
            // Mode 1 inverts the left value; mode 0 with no spread copies it.
            ASSERT_EQ(run.mRight[i], mode == 1.0f ? -run.mLeft[i] : run.mLeft[i]) << i;
        }
    }
}

TEST(Lfo, SmoothingRemovesSteps)
{
    LFO lfo("L", 1);
    lfo.SetParameterValue(LFO::eWaveform, LFO::eWaveSquare);
    lfo.SetParameterValue(IGenerator::eRateUnSynced, 2.0f);
    lfo.SetParameterValue(LFO::eSmooth, 0.01f);
    lfo.Init(kRate, kBlock);
    GeneratorDriver driver(3, 2, kBlock, kRate);
    const SRun run = RunLfo(lfo, driver, 1500);
    float largestStep = 0.0f;
    for (size_t i = 1; i < run.mLeft.size(); ++i)
    {
        largestStep = std::max(largestStep, std::fabs(run.mLeft[i] - run.mLeft[i - 1]));
    }
    // A one-pole with a 2 ms time constant moves at most 2 x (1 - e^(-1/96)) per sample.
    EXPECT_LT(largestStep, 0.021f);
    EXPECT_GT(largestStep, 0.019f);
    // It settles on the square's level within half a cycle.
    EXPECT_NEAR(run.mLeft[11999], 1.0f, 1e-4);
    EXPECT_NEAR(run.mLeft[23999], -1.0f, 1e-4);
    EXPECT_TRUE(lfo.IsSmoothingOn());
}

TEST(Lfo, LinkedSmoothingFollowsTheCycleLength)
{
    LFO lfo("L", 1);
    lfo.SetParameterValue(IGenerator::eRateUnSynced, 2.0f);
    lfo.SetParameterValue(LFO::eSmooth, 0.5f);
    lfo.SetParameterNormalized(LFO::eSmoothRateLinked, 1.0f);
    lfo.Init(kRate, kBlock);
    GeneratorDriver driver(3, 2, kBlock, kRate);
    driver.RunBlock(lfo);
    EXPECT_DOUBLE_EQ(lfo.GetSmoothingTime(), 0.25);

    // Synced: one bar at 120 bpm is 2 s.
    lfo.SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
    lfo.SetParameterValue(IGenerator::eRateSynced, 3.0f);
    driver.RunBlock(lfo);
    EXPECT_DOUBLE_EQ(lfo.GetSmoothingTime(), 1.0);
}

TEST(Lfo, FadeRisesToFullGainAndStays)
{
    EXPECT_FLOAT_EQ(LFO::FadeExp(1.0f), 22026.5f);
    EXPECT_NEAR(LFO::FadeExp(0.5f), std::exp(5.0f), std::exp(5.0f) * 1e-3);

    LFO lfo("L", 1);
    lfo.SetParameterValue(LFO::eWaveform, LFO::eWaveSquare);
    lfo.SetParameterValue(IGenerator::eRateUnSynced, 0.1f); // +1 for the first 5 s
    lfo.SetParameterValue(LFO::eFade, 0.5f);
    lfo.Init(kRate, kBlock);
    GeneratorDriver driver(3, 2, kBlock, kRate);
    const SRun run = RunLfo(lfo, driver, 750);
    EXPECT_LT(run.mLeft[0], 1e-4f);
    for (size_t i = 1; i < run.mLeft.size(); ++i)
    {
        ASSERT_LE(run.mLeft[i], 1.0f) << i;
        ASSERT_GE(run.mLeft[i], run.mLeft[i - 1] - 1e-6f) << i;
    }
    EXPECT_LT(run.mLeft[23000], 1.0f);
    EXPECT_GT(run.mLeft[23000], 0.5f);
    // Reached after 24000 frames, up to the rounding of the accumulated position.
    EXPECT_NEAR(run.mLeft[24000], 1.0f, 1e-4);
    for (size_t i = 24000 + kBlock; i < run.mLeft.size(); ++i)
    {
        ASSERT_FLOAT_EQ(run.mLeft[i], 1.0f) << i;
    }
    EXPECT_FLOAT_EQ(lfo.GetParameterValue(LFO::eCurrentValueLFeedback), 1.0f);
}

TEST(Lfo, UnipolarAndAmplitude)
{
    for (uint32_t waveform = 0; waveform < LFO::eNumWaveforms; ++waveform)
    {
        LFO lfo("L", 7);
        lfo.SetParameterValue(LFO::eWaveform, static_cast<float>(waveform));
        lfo.SetParameterValue(IGenerator::eRateUnSynced, 5.0f);
        lfo.SetParameterNormalized(LFO::eUnipolar, 1.0f);
        lfo.Init(kRate, kBlock);
        GeneratorDriver driver(3, 2, kBlock, kRate);
        SRun run = RunLfo(lfo, driver, 200);
        float lo = 1.0f;
        float hi = 0.0f;
        for (const float v : run.mLeft)
        {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_GE(lo, 0.0f) << waveform;
        EXPECT_LE(hi, 1.0f) << waveform;

        // "Amp" modulated down to 0.25 scales the output.
        driver.SetModulation(1, -0.75f);
        run = RunLfo(lfo, driver, 200);
        for (const float v : run.mLeft)
        {
            ASSERT_LE(v, 0.25f) << waveform;
            ASSERT_GE(v, 0.0f) << waveform;
        }
    }
}

TEST(Lfo, PhaseInputShiftsThePhase)
{
    LFO lfo("L", 1);
    lfo.SetParameterValue(LFO::eWaveform, LFO::eWaveSawUp);
    lfo.SetParameterValue(IGenerator::eRateUnSynced, 0.01f);
    lfo.Init(kRate, kBlock);
    GeneratorDriver driver(3, 2, kBlock, kRate);
    driver.SetModulation(2, 0.25f); // a quarter of the 0..360 range
    driver.RunBlock(lfo);
    EXPECT_NEAR(driver.Output(0)[0], -0.5f, 1e-4);
    EXPECT_NEAR(lfo.GetParameterValue(LFO::eCurrentPhaseFeedback), 0.25f, 1e-5);
}

TEST(Lfo, ControlRateComputesOneFramePerBlock)
{
    LFO lfo("L", 1);
    lfo.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
    lfo.SetParameterValue(LFO::eWaveform, LFO::eWaveSawUp);
    lfo.SetParameterValue(IGenerator::eRateUnSynced, 1.0f);
    lfo.Init(kRate, kBlock);
    GeneratorDriver driver(3, 2, kBlock, kRate);
    for (int b = 0; b < 10; ++b)
    {
        driver.RunBlock(lfo);
        const double phase = static_cast<double>(b) * kBlock / kRate;
        EXPECT_NEAR(driver.Output(0)[0], 2.0 * phase - 1.0, 1e-4) << b;
        EXPECT_EQ(driver.Output(0)[1], 0.0f);
    }
}

TEST(Lfo, RandomParameterSweepsStayFinite)
{
    LFO lfo("L", 99);
    lfo.SetParameterNormalized(LFO::eStereo, 1.0f);
    lfo.Init(44100.0f, kBlock);
    GeneratorDriver driver(3, 2, kBlock, 44100.0f);
    uint32_t state = 12345;
    auto next = [&state]() { return static_cast<float>(IGenerator::NextRandom(state)) * 2.3283064e-10f; };
    for (int b = 0; b < 3000; ++b)
    {
        if (b % 50 == 0)
        {
            for (uint32_t id = 0; id < LFO::eCurrentPhaseFeedback; ++id)
            {
                lfo.SetParameterNormalized(id, next());
            }
            driver.mPlaying = next() > 0.5f;
            driver.mTempo = 40.0f + 200.0f * next();
            driver.SetModulation(0, next() - 0.5f);
            driver.SetModulation(2, next() - 0.5f);
        }
        driver.RunBlock(lfo);
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            ASSERT_TRUE(std::isfinite(driver.Output(0)[i])) << b;
            ASSERT_TRUE(std::isfinite(driver.Output(1)[i])) << b;
            ASSERT_LE(std::fabs(driver.Output(0)[i]), 1.0f + 1e-5f) << b;
        }
    }
}

} // namespace
} // namespace Quorvel::dsp
