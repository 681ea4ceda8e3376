#include "tessaroprocessor/modulation/StepSequencer.h"

#include "tessaroprocessor/modulation/tests/RateGeneratorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Quorvel::dsp::IGenerator;
using Quorvel::dsp::testing::GeneratorDriver;
using Quorvel::dsp::testing::ParameterName;
using Quorvel::engine::Sequencer;

constexpr float kSampleRate = 48000.0f;
constexpr uint32_t kBlock = 48;
constexpr uint32_t kSeed = 12345u;
// At 48 kHz with 48-frame blocks and one phase step per block, 1000 Hz makes exactly one step tick per block and
// 250 Hz one tick every four blocks (phases 0, 0.25, 0.5, 0.75 inside a step).
constexpr float kTickEveryBlock = 1000.0f;
constexpr float kTickEveryFourBlocks = 250.0f;

using Feedback = std::vector<std::pair<uint32_t, float>>;

uint32_t Id(uint32_t own)
{
    return Sequencer::IdOf(own);
}

// Step k holds (k + 1) / 20, so the output names the step playing.
float StepValue(uint32_t k)
{
    return static_cast<float>(k + 1) / 20.0f;
}

class StepSequencerTest : public ::testing::Test
{
protected:
    StepSequencerTest() : mSeq("Sequencer", kSeed), mDriver(2, 1, kBlock, kSampleRate) {}

    void SetUp() override
    {
        mSeq.SetFeedbackCallback([this](uint32_t id, float value) { mFeedback.emplace_back(id, value); });
        mSeq.Init(kSampleRate, kBlock);
        mSeq.SetParameterValue(IGenerator::eRateUnSynced, kTickEveryBlock);
        mSeq.SetParameterNormalized(Id(Sequencer::eScale), 1.0f);
        for (uint32_t k = 0; k < Sequencer::kMaxSteps; ++k)
        {
            mSeq.SetParameterNormalized(Id(Sequencer::eStepValue + k), StepValue(k));
        }
    }

    float Run()
    {
        mDriver.RunBlock(mSeq);
        return mDriver.Output(0)[0];
    }

    float Plain(uint32_t own) { return mSeq.ReadParameterValue(Id(own)); }

    Sequencer mSeq;
    GeneratorDriver mDriver;
    Feedback mFeedback;
};

TEST_F(StepSequencerTest, ParameterLayoutNamesAndInitialValues)
{
    Sequencer seq("Sequencer", kSeed);
    ASSERT_EQ(seq.GetNumParameters(), 89u);
    ASSERT_EQ(seq.GetNumChildParameters(), 28u);
    struct SRow
    {
        uint32_t mId;
        const char* mName;
        float mPlain;
    };
    const SRow rows[] = {
        {0, "Sequencer_Mode", 2.0f},
        {10, "Sequencer_GateIn", 0.0f},
        {12, "Sequencer_SppHardFollow", 1.0f},
        {14, "Sequencer_BarCounterPhaseHelper_Mode", 2.0f},
        {15, "Sequencer_BarCounterPhaseHelper_MidiSync", 1.0f},
        {24, "Sequencer_BarCounterPhaseHelper_GateIn", 1.0f},
        {26, "Sequencer_BarCounterPhaseHelper_SppHardFollow", 0.0f},
        {28, "Sequencer_Length", 1.0f},
        {29, "Sequencer_OutCurrentStep", 0.0f},
        {30, "Sequencer_Smooth", 0.0f},
        {31, "Sequencer_LoopMode", 0.0f},
        {32, "Sequencer_RandomAmount", 0.0f},
        {33, "Sequencer_Scale", 0.0f},
        {34, "Sequencer_Bipolar", 0.0f},
        {35, "Sequencer_RegenMode", 2.0f},
        {36, "Sequencer_Regenerate", 0.0f},
        {37, "Sequencer_ApplyRandom", 0.0f},
        {38, "Sequencer_ResetRandom", 0.0f},
        {39, "Sequencer_ShiftLeft", 0.0f},
        {40, "Sequencer_ShiftRight", 0.0f},
        {41, "Sequencer_Step1_Val", 0.0f},
        {56, "Sequencer_Step16_Val", 0.0f},
        {57, "Sequencer_Step1_RandomVal", 0.0f},
        {72, "Sequencer_Step16_RandomVal", 0.0f},
        {73, "Sequencer_Step1_RandomGenerated", 0.0f},
        {88, "Sequencer_Step16_RandomGenerated", 0.0f},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mName);
        EXPECT_EQ(ParameterName(seq, row.mId), row.mName);
        EXPECT_FLOAT_EQ(seq.ReadParameterValue(row.mId), row.mPlain);
    }
    EXPECT_FLOAT_EQ(seq.ReadParameterValue(89), 0.0f);

    // Ranges: discrete step counts, the random offsets over -1..1 (normalized 0.5 is an offset of 0).
    EXPECT_FLOAT_EQ(seq.GetOwnParameter(Sequencer::eLength).mStepCount, 16.0f);
    EXPECT_FLOAT_EQ(seq.GetOwnParameter(Sequencer::eLoopMode).mStepCount, 4.0f);
    EXPECT_FLOAT_EQ(seq.GetOwnParameter(Sequencer::eRegenMode).mStepCount, 5.0f);
    EXPECT_FLOAT_EQ(seq.GetParameterNormalized(57), 0.5f);
    seq.SetParameterNormalized(Id(Sequencer::eLength), 1.0f);
    EXPECT_FLOAT_EQ(seq.ReadParameterValue(28), 16.0f);
}

TEST_F(StepSequencerTest, ClocksAreConfiguredForStepsAndBars)
{
    Sequencer seq("Sequencer", kSeed);
    auto& step = seq.GetStepClock();
    EXPECT_EQ(step.GetRateLayout(), IGenerator::eRateLayoutSelector);
    EXPECT_EQ(step.GetRateInputMode(), IGenerator::eRateInputModulated);
    EXPECT_EQ(step.GetRateInputIndex(), 0u);
    EXPECT_EQ(step.GetSyncedRates(), (std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f}));
    EXPECT_FLOAT_EQ(step.GetParameter(IGenerator::eRateSyncedType).mStepCount, 5.0f);
    EXPECT_FLOAT_EQ(step.GetParameterValue(IGenerator::eRateUnSynced), 0.1f);
    step.SetParameterNormalized(IGenerator::eRateUnSynced, 1.0f);
    EXPECT_NEAR(step.GetParameterValue(IGenerator::eRateUnSynced), 20.0f, 1e-4f);
    EXPECT_FLOAT_EQ(step.GetParameterNormalized(IGenerator::eControlRate), 1.0f);

    auto& bar = seq.GetBarClock();
    EXPECT_EQ(bar.GetRateLayout(), IGenerator::eRateLayoutSwitch);
    EXPECT_EQ(bar.GetSyncedRates(), (std::vector<float>{1.0f}));
    EXPECT_FLOAT_EQ(bar.GetParameterNormalized(IGenerator::eControlRate), 1.0f);
}

struct SLoopCase
{
    const char* mName;
    uint32_t mLoopMode;
    uint32_t mLength;
    std::vector<uint32_t> mSteps;
    std::vector<bool> mRetriggered;
};

TEST_F(StepSequencerTest, LoopModesPlayTheirOrderAndFlagTheFirstPosition)
{
    const std::vector<SLoopCase> cases = {
        {"forward 4", 0, 4, {0, 1, 2, 3, 0, 1, 2, 3, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"backward 5", 1, 5, {4, 3, 2, 1, 0, 4, 3}, {1, 0, 0, 0, 0, 1, 0}},
        {"ping-pong 4", 2, 4, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"ping-pong 3", 2, 3, {0, 1, 2, 2, 1, 0, 0, 1}, {1, 0, 0, 1, 0, 0, 1, 0}},
        {"forward 1", 0, 1, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {"backward 1", 1, 1, {0, 0, 0}, {1, 1, 1}},
        {"forward 16",
         0,
         16,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const SLoopCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        mSeq.SetParameterValue(Id(Sequencer::eLoopMode), static_cast<float>(c.mLoopMode));
        mSeq.SetParameterValue(Id(Sequencer::eLength), static_cast<float>(c.mLength));
        mSeq.Reset(false);
        for (size_t t = 0; t < c.mSteps.size(); ++t)
        {
            SCOPED_TRACE(t);
            const float out = Run();
            EXPECT_EQ(mSeq.GetCurrentStep(), c.mSteps[t]);
            EXPECT_FLOAT_EQ(Plain(Sequencer::eOutCurrentStep), static_cast<float>(c.mSteps[t]));
            EXPECT_FLOAT_EQ(out, StepValue(c.mSteps[t]));
            EXPECT_EQ(mSeq.IsRetriggered(), c.mRetriggered[t]);
        }
    }
}

TEST_F(StepSequencerTest, RandomLoopModeDrawsOneIndexPerTickBelowTheLength)
{
    for (const uint32_t length : {1u, 3u, 7u, 16u})
    {
        SCOPED_TRACE(length);
        mSeq.SetParameterValue(Id(Sequencer::eLoopMode), 3.0f);
        mSeq.SetParameterValue(Id(Sequencer::eLength), static_cast<float>(length));
        Run();
        uint32_t state = mSeq.GetRandomState();
        for (int t = 0; t < 64; ++t)
        {
            Run();
            const uint32_t expected = Sequencer::DrawToIndex(IGenerator::NextRandom(state), length);
            ASSERT_LT(mSeq.GetCurrentStep(), length);
            EXPECT_EQ(mSeq.GetCurrentStep(), expected);
            EXPECT_EQ(mSeq.GetRandomState(), state);
        }
    }
    // The largest draws round up to the count in float; the index stays inside the sequence.
    EXPECT_EQ(Sequencer::DrawToIndex(0xFFFFFFFFu, 4), 3u);
    EXPECT_EQ(Sequencer::DrawToIndex(0x80000000u, 4), 2u);
    EXPECT_EQ(Sequencer::DrawToIndex(1u, 16), 0u);
}

TEST_F(StepSequencerTest, StepsHoldBetweenTicksAndLengthChangesTakeEffectAtTheNextTick)
{
    mSeq.SetParameterValue(IGenerator::eRateUnSynced, kTickEveryFourBlocks);
    mSeq.SetParameterValue(Id(Sequencer::eLength), 8.0f);
    std::vector<uint32_t> steps;
    for (int t = 0; t < 24; ++t)
    {
        if (t == 14)
        {
            mSeq.SetParameterValue(Id(Sequencer::eLength), 3.0f);
        }
        Run();
        steps.push_back(mSeq.GetCurrentStep());
    }
    // Ticks at blocks 0, 4, 8, ...: the forward count modulo the length picks the step (tick 4 is count 4, 4 mod 3).
    const std::vector<uint32_t> expected = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 1, 1, 1, 1, 2, 2, 2, 2};
    EXPECT_EQ(steps, expected);
}

struct SGlideCase
{
    float mSmooth;
    uint32_t mLoopMode;
};

TEST_F(StepSequencerTest, GlideIsARaisedCosineFromTheStepBeforeInStepOrder)
{
    const std::vector<SGlideCase> cases = {{0.0f, 0}, {0.5f, 0}, {1.0f, 0}, {1.0f, 1}, {0.8f, 2}};
    for (const SGlideCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "smooth " << c.mSmooth << " mode " << c.mLoopMode);
        mSeq.SetParameterValue(IGenerator::eRateUnSynced, kTickEveryFourBlocks);
        mSeq.SetParameterValue(Id(Sequencer::eLength), 4.0f);
        mSeq.SetParameterValue(Id(Sequencer::eLoopMode), static_cast<float>(c.mLoopMode));
        mSeq.SetParameterNormalized(Id(Sequencer::eSmooth), c.mSmooth);
        mSeq.Reset(false);
        for (int t = 0; t < 32; ++t)
        {
            const float out = Run();
            const uint32_t s = mSeq.GetCurrentStep();
            const uint32_t before = (s + 3) % 4;
            const float p = 0.25f * static_cast<float>(t % 4);
            float expected = StepValue(s);
            if (p < c.mSmooth)
            {
                const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * p / c.mSmooth);
                expected = StepValue(before) + (StepValue(s) - StepValue(before)) * static_cast<float>(w);
            }
            EXPECT_NEAR(out, expected, 1e-5f) << "block " << t;
        }
    }
    // The approximant's end points and midpoint.
    EXPECT_NEAR(Sequencer::GlideWeight(0.0f, 1.0f), 0.0f, 1e-7f);
    EXPECT_NEAR(Sequencer::GlideWeight(0.5f, 1.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(Sequencer::GlideWeight(1.0f, 1.0f), 1.0f, 1e-4f);
}

TEST_F(StepSequencerTest, BipolarAndModulatedScaleShapeTheOutput)
{
    mSeq.SetParameterValue(Id(Sequencer::eStepValue), 0.75f);
    mSeq.SetParameterNormalized(Id(Sequencer::eScale), 0.5f);
    EXPECT_FLOAT_EQ(Run(), 0.375f);
    mSeq.SetParameterNormalized(Id(Sequencer::eBipolar), 1.0f);
    EXPECT_FLOAT_EQ(Run(), 0.25f);
    mDriver.SetModulation(1, 0.25f);
    EXPECT_FLOAT_EQ(Run(), 0.375f);
    mDriver.SetModulation(1, 2.0f);
    EXPECT_FLOAT_EQ(Run(), 0.5f);
}

TEST_F(StepSequencerTest, RegenerateDrawsAllSixteenOffsetsInRangeAndReportsThem)
{
    Run(); // the initialisation block
    mSeq.SetParameterNormalized(Id(Sequencer::eRandomAmount), 0.5f);
    Run();
    mFeedback.clear();
    uint32_t state = mSeq.GetRandomState();
    mSeq.SetParameterValue(Id(Sequencer::eRegenerate), 1.0f);
    Run();
    ASSERT_EQ(mFeedback.size(), 32u);
    for (uint32_t k = 0; k < 16; ++k)
    {
        SCOPED_TRACE(k);
        const float r = Sequencer::DrawToBipolar(IGenerator::NextRandom(state));
        const float generated = Plain(Sequencer::eStepRandomGenerated + k);
        const float used = Plain(Sequencer::eStepRandomValue + k);
        EXPECT_FLOAT_EQ(generated, r);
        EXPECT_FLOAT_EQ(used, r * 0.5f);
        EXPECT_GE(generated, -1.0f);
        EXPECT_LE(generated, 1.0f);
        EXPECT_EQ(mFeedback[2 * k].first, 73u + k);
        EXPECT_NEAR(mFeedback[2 * k].second, (generated + 1.0f) * 0.5f, 1e-6f);
        EXPECT_EQ(mFeedback[2 * k + 1].first, 57u + k);
        EXPECT_NEAR(mFeedback[2 * k + 1].second, (used + 1.0f) * 0.5f, 1e-6f);
    }
    // A trigger acts once: the next block draws nothing.
    Run();
    EXPECT_EQ(mSeq.GetRandomState(), state);

    // Many draws stay within -1..1 and spread over it.
    float lo = 1.0f;
    float hi = -1.0f;
    for (int n = 0; n < 200; ++n)
    {
        mSeq.Regenerate();
        for (uint32_t k = 0; k < 16; ++k)
        {
            const float g = Plain(Sequencer::eStepRandomGenerated + k);
            ASSERT_GE(g, -1.0f);
            ASSERT_LE(g, 1.0f);
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    }
    EXPECT_LT(lo, -0.9f);
    EXPECT_GT(hi, 0.9f);
    EXPECT_FLOAT_EQ(Sequencer::DrawToBipolar(0u), -1.0f);
    EXPECT_FLOAT_EQ(Sequencer::DrawToBipolar(0x80000000u), 0.0f);
}

TEST_F(StepSequencerTest, RegenerationFollowsTheBarClock)
{
    // 240 bpm: one bar per second, 1000 blocks.
    mDriver.mTempo = 240.0f;
    mSeq.SetParameterNormalized(Id(Sequencer::eRandomAmount), 1.0f);
    mSeq.SetParameterValue(Id(Sequencer::eRegenMode), 1.0f);
    Run(); // first bar tick: counter 0, but the initialisation is pending
    EXPECT_EQ(mSeq.GetBarCounter(), 0);
    const uint32_t state = mSeq.GetRandomState();
    int regenerations = 0;
    uint32_t last = state;
    for (int t = 1; t < 3100; ++t)
    {
        Run();
        if (mSeq.GetRandomState() != last)
        {
            ++regenerations;
            last = mSeq.GetRandomState();
            EXPECT_NEAR(static_cast<double>(t), 1000.0 * mSeq.GetBarCounter(), 2.0);
        }
    }
    EXPECT_EQ(mSeq.GetBarCounter(), 3);
    EXPECT_EQ(regenerations, 3);

    // Every 4 bars after a reset: the first bar tick makes the counter 0 and regenerates.
    mSeq.SetParameterValue(Id(Sequencer::eRegenMode), 3.0f);
    mSeq.Reset(false);
    EXPECT_EQ(mSeq.GetBarCounter(), -1);
    last = mSeq.GetRandomState();
    Run();
    EXPECT_EQ(mSeq.GetBarCounter(), 0);
    EXPECT_NE(mSeq.GetRandomState(), last);
}

TEST_F(StepSequencerTest, ApplyRandomClampsClearsTheOffsetAndKeepsTheDrawnValue)
{
    Run();
    mSeq.SetParameterValue(Id(Sequencer::eStepValue + 0), 0.9f);
    mSeq.SetParameterValue(Id(Sequencer::eStepValue + 1), 0.1f);
    mSeq.SetParameterValue(Id(Sequencer::eStepValue + 2), 0.5f);
    Run();
    // Offsets set as drawn values, then brought in by the amount.
    mSeq.SetParameterValue(Id(Sequencer::eStepRandomGenerated + 0), 0.5f);
    mSeq.SetParameterValue(Id(Sequencer::eStepRandomGenerated + 1), -0.5f);
    mSeq.SetParameterValue(Id(Sequencer::eStepRandomGenerated + 2), 0.25f);
    Run();
    mSeq.SetParameterNormalized(Id(Sequencer::eRandomAmount), 1.0f);
    Run();
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomValue + 0), 0.5f);
    mFeedback.clear();
    mSeq.SetParameterValue(Id(Sequencer::eApplyRandom), 1.0f);
    Run();
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepValue + 0), 1.0f);
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepValue + 1), 0.0f);
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepValue + 2), 0.75f);
    for (uint32_t k = 0; k < 3; ++k)
    {
        EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomValue + k), 0.0f);
    }
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomGenerated + 0), 0.5f);
    // Step values (16) then random values (32) are reported.
    ASSERT_EQ(mFeedback.size(), 48u);
    EXPECT_EQ(mFeedback[0], std::make_pair(41u, 1.0f));
    EXPECT_EQ(mFeedback[16].first, 73u);

    // A later amount change brings the offset back.
    mSeq.SetParameterNormalized(Id(Sequencer::eRandomAmount), 0.5f);
    Run();
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomValue + 2), 0.125f);

    // ResetRandom clears both faces of every offset.
    mSeq.SetParameterValue(Id(Sequencer::eResetRandom), 1.0f);
    Run();
    for (uint32_t k = 0; k < 16; ++k)
    {
        EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomValue + k), 0.0f);
        EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomGenerated + k), 0.0f);
    }
}

TEST_F(StepSequencerTest, EditingAStepDropsItsOffsetAndReportsOnlyTheRandomValues)
{
    Run();
    mSeq.SetParameterNormalized(Id(Sequencer::eRandomAmount), 1.0f);
    Run();
    mSeq.Regenerate();
    const float otherOffset = Plain(Sequencer::eStepRandomValue + 5);
    mFeedback.clear();
    mSeq.SetParameterNormalized(Id(Sequencer::eStepValue + 2), 0.33f);
    Run();
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomValue + 2), 0.0f);
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomGenerated + 2), 0.0f);
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomValue + 5), otherOffset);
    ASSERT_EQ(mFeedback.size(), 32u);
    for (const auto& [id, value] : mFeedback)
    {
        EXPECT_GE(id, 57u);
        EXPECT_LE(id, 88u);
    }
}

TEST_F(StepSequencerTest, ShiftsRotateTheFirstLengthSteps)
{
    Run();
    mSeq.SetParameterValue(Id(Sequencer::eLength), 4.0f);
    mSeq.SetParameterValue(Id(Sequencer::eStepRandomGenerated + 1), 0.5f);
    Run();
    mFeedback.clear();
    mSeq.SetParameterValue(Id(Sequencer::eShiftLeft), 1.0f);
    Run();
    const std::vector<float> left = {StepValue(1), StepValue(2), StepValue(3), StepValue(0), StepValue(4)};
    for (uint32_t k = 0; k < left.size(); ++k)
    {
        EXPECT_FLOAT_EQ(Plain(Sequencer::eStepValue + k), left[k]) << k;
    }
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomGenerated + 0), 0.5f);
    EXPECT_EQ(mFeedback.size(), 48u);

    mSeq.SetParameterValue(Id(Sequencer::eShiftLeft), 0.0f);
    mSeq.SetParameterValue(Id(Sequencer::eShiftRight), 1.0f);
    Run();
    for (uint32_t k = 0; k < 5; ++k)
    {
        EXPECT_FLOAT_EQ(Plain(Sequencer::eStepValue + k), StepValue(k)) << k;
    }
    EXPECT_FLOAT_EQ(Plain(Sequencer::eStepRandomGenerated + 1), 0.5f);
}

TEST_F(StepSequencerTest, StoredValuesOutsideTheirRangesAreBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> wild = {nan, inf, -inf, 1e9f, -1e9f, 5.0f, -3.0f};
    for (const float x : wild)
    {
        SCOPED_TRACE(x);
        mSeq.SetParameterValue(Id(Sequencer::eLength), x);
        mSeq.SetParameterValue(Id(Sequencer::eLoopMode), x);
        mSeq.SetParameterValue(Id(Sequencer::eRegenMode), x);
        mSeq.SetParameterValue(Id(Sequencer::eSmooth), x);
        mSeq.SetParameterValue(Id(Sequencer::eStepValue + 0), x);
        mSeq.SetParameterValue(Id(Sequencer::eStepRandomValue + 1), x);
        mSeq.SetParameterValue(Id(Sequencer::eStepRandomGenerated + 2), x);
        mSeq.SetParameterValue(Id(Sequencer::eRandomAmount), x);
        mSeq.SetParameterValue(Id(Sequencer::eApplyRandom), 1.0f);
        for (int t = 0; t < 40; ++t)
        {
            const float out = Run();
            ASSERT_TRUE(std::isfinite(out));
            ASSERT_GE(out, 0.0f);
            ASSERT_LE(out, 1.0f);
            ASSERT_LT(mSeq.GetCurrentStep(), 16u);
        }
        mSeq.SetParameterValue(Id(Sequencer::eApplyRandom), 0.0f);
        for (uint32_t k = 0; k < 16; ++k)
        {
            const float v = Plain(Sequencer::eStepValue + k);
            if (k != 0)
            {
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << k;
            }
        }
    }
}

TEST_F(StepSequencerTest, WithoutACallbackNothingIsReportedAndNothingBreaks)
{
    Sequencer seq("Sequencer", kSeed);
    seq.Init(kSampleRate, kBlock);
    seq.SetParameterNormalized(Id(Sequencer::eRandomAmount), 1.0f);
    mDriver.RunBlock(seq);
    seq.SetParameterValue(Id(Sequencer::eRegenerate), 1.0f);
    seq.SetParameterValue(Id(Sequencer::eShiftLeft), 1.0f);
    mDriver.RunBlock(seq);
    EXPECT_NE(seq.ReadParameterValue(Id(Sequencer::eStepRandomGenerated)), 0.0f);
}

} // namespace
