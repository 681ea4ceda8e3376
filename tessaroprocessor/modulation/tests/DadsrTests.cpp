#include "tessaroprocessor/modulation/Dadsr.h"
#include "tessaroprocessor/modulation/tests/ModulationSourceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using namespace modsourcetest;
using Quorvel::dsp::ADSR;
using Quorvel::dsp::DADSR;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;
// Four blocks of delay: the delay phase grows by exactly 0.25 per block.
constexpr float kFourBlocks = 4.0f * kBlock / kRate;

void Gate(DADSR& env, bool on)
{
    if (on)
    {
        env.SetParameterNormalized(DADSR::eDADSRGate, 0.0f);
    }
    env.SetParameterNormalized(DADSR::eDADSRGate, on ? 1.0f : 0.0f);
}

// Straight stages: attack 1 ms, decay 10 ms, sustain 0.5, release 20 ms.
void SetUpEnvelope(DADSR& env, float delay)
{
    env.SetParameterValue(ADSR::eAttack, 0.001f);
    env.SetParameterValue(ADSR::eDecay, 0.01f);
    env.SetParameterValue(ADSR::eSustain, 0.5f);
    env.SetParameterValue(ADSR::eRelease, 0.02f);
    env.SetParameterValue(ADSR::eAttackCurve, 0.0f);
    env.SetParameterValue(ADSR::eDecayCurve, 0.0f);
    env.SetParameterValue(ADSR::eReleaseCurve, 0.0f);
    env.SetParameterValue(DADSR::eDelayTime, delay);
    env.Init(kRate, kBlock);
}

float MaxOf(const std::vector<float>& v)
{
    return *std::max_element(v.begin(), v.end());
}

TEST(DadsrTest, ParameterTableFollowsTheContract)
{
    const std::vector<SParamRow> rows{
        {0, "Attack", 0, 0.0f, 1.0f, 0.0f, 0},
        {6, "ReleaseCurve", 1, -20.0f, 20.0f, -5.0f, 0},
        {9, "HardRetrig", 0, 0.0f, 1.0f, 1.0f, 0},
        {13, "OutStatePhase", 0, 0.0f, 1.0f, 0.0f, 0},
        {14, "DADSRGate", 0, 0.0f, 1.0f, 0.0f, 0},
        {15, "DelayTime", 0, 0.0f, 1.0f, 0.0f, 0},
        {16, "Scale", 0, 0.0f, 1.0f, 1.0f, 0},
        {17, "KeyboardOn", 0, 0.0f, 1.0f, 0.0f, 0},
        {18, "KeyboardNote", 1, 0.0f, 127.0f, 0.0f, 0},
        {19, "KeyboardTimeAmount", 1, -1.0f, 1.0f, -1.0f, 0},
        {20, "VelocityOn", 0, 0.0f, 1.0f, 0.0f, 0},
        {21, "VelocityValue", 18, 0.0f, 127.0f, 0.0f, 128},
        {22, "VelocityTimeAmount", 1, -1.0f, 1.0f, -1.0f, 0},
        {23, "VelocityScaleAmount", 1, -1.0f, 1.0f, -1.0f, 0},
        {24, "ConfRetrigBehavior", 18, 0.0f, 1.0f, 0.0f, 2},
    };
    DADSR env;
    ExpectParameterTable(env, rows, 25);
    EXPECT_EQ(env.GetName(), "DADSR");
    EXPECT_EQ(env.GetNumInputs(), 12u);
    EXPECT_EQ(env.GetNumOutputs(), 1u);
}

TEST(DadsrTest, DelayHoldsTheAttackForItsTime)
{
    DADSR env;
    SetUpEnvelope(env, kFourBlocks);
    CBlockRunner runner(12, kBlock);
    Gate(env, true);
    for (int b = 0; b < 4; ++b)
    {
        std::vector<float> out = runner.RunBlock(env);
        EXPECT_EQ(MaxOf(out), 0.0f) << b;
        EXPECT_EQ(env.GetStage(), 1u) << b;
        EXPECT_FALSE(env.IsRetriggered());
    }
    // The delay ended with the fourth block; the attack starts with the next update.
    std::vector<float> out = runner.RunBlock(env);
    EXPECT_TRUE(env.IsRetriggered());
    EXPECT_GT(MaxOf(out), 0.9f);
    EXPECT_GE(env.GetStage(), 2u);
    runner.Run(env, 20);
    EXPECT_EQ(env.GetStage(), 4u); // sustain
    Gate(env, false);
    runner.RunBlock(env);
    EXPECT_EQ(env.GetStage(), 5u); // release
    std::vector<float> tail = runner.Run(env, 20);
    EXPECT_EQ(tail.back(), 0.0f);
    EXPECT_EQ(env.GetStage(), 0u);
}

TEST(DadsrTest, ZeroDelayStartsTheAttackInTheGateBlock)
{
    DADSR env;
    SetUpEnvelope(env, 0.0f);
    CBlockRunner runner(12, kBlock);
    Gate(env, true);
    std::vector<float> out = runner.RunBlock(env);
    EXPECT_TRUE(env.IsRetriggered());
    EXPECT_GT(out[10], 0.0f);
    EXPECT_EQ(env.GetDelayStage(), static_cast<uint32_t>(DADSR::eDelayStageRunning));
}

TEST(DadsrTest, GateReleasedDuringTheDelayNeverSounds)
{
    DADSR env;
    SetUpEnvelope(env, kFourBlocks);
    CBlockRunner runner(12, kBlock);
    Gate(env, true);
    runner.Run(env, 2);
    Gate(env, false);
    std::vector<float> out = runner.Run(env, 10);
    EXPECT_EQ(MaxOf(out), 0.0f);
    EXPECT_EQ(env.GetStage(), 0u);
    EXPECT_EQ(env.GetDelayPhase(), 0.0f);
}

TEST(DadsrTest, LegatoNoteSkipsTheDelayWithBehaviourZero)
{
    DADSR env;
    env.SetParameterNormalized(ADSR::eHardRetrig, 0.0f);
    SetUpEnvelope(env, kFourBlocks);
    CBlockRunner runner(12, kBlock);
    Gate(env, true);
    runner.Run(env, 20);
    ASSERT_EQ(env.GetStage(), 4u);
    Gate(env, true);
    std::vector<float> out = runner.RunBlock(env);
    EXPECT_GE(env.GetStage(), 2u);
    EXPECT_TRUE(env.IsRetriggered());
    EXPECT_GT(out[0], 0.45f); // resumes from the sustain level, no silence

    // Hard retriggering goes through the delay again, silent with behaviour 0.
    env.SetParameterNormalized(ADSR::eHardRetrig, 1.0f);
    runner.Run(env, 20);
    Gate(env, true);
    out = runner.RunBlock(env);
    EXPECT_EQ(env.GetStage(), 1u);
    EXPECT_EQ(MaxOf(out), 0.0f);
}

TEST(DadsrTest, BehaviourOneLetsTheReleaseTailSoundThroughTheDelay)
{
    DADSR env;
    env.SetParameterValue(DADSR::eConfRetrigBehavior, 1.0f);
    env.SetParameterValue(DADSR::eScale, 0.5f);
    env.SetParameterValue(ADSR::eSustain, 1.0f);
    env.SetParameterValue(ADSR::eRelease, 0.1f);
    env.SetParameterValue(ADSR::eReleaseCurve, 0.0f);
    env.SetParameterValue(DADSR::eDelayTime, kFourBlocks);
    env.Init(kRate, kBlock);
    CBlockRunner runner(12, kBlock);
    Gate(env, true);
    runner.Run(env, 30);
    Gate(env, false);
    std::vector<float> release = runner.Run(env, 10);
    ASSERT_GT(release.back(), 0.1f);
    Gate(env, true);
    std::vector<float> delay = runner.RunBlock(env);
    EXPECT_EQ(env.GetStage(), 1u);
    // The inner release goes on, unscaled by the level 0.5.
    EXPECT_GT(delay[0], release.back());
    EXPECT_LT(delay.back(), delay[0]);
}

TEST(DadsrTest, KeyAndVelocityScalingTables)
{
    struct SKeyRow
    {
        float mNote;
        float mKey;
    };
    for (const SKeyRow& row : {SKeyRow{0.0f, -1.0f}, SKeyRow{24.0f, -1.0f}, SKeyRow{42.0f, -0.5f}, SKeyRow{60.0f, 0.0f},
                               SKeyRow{78.0f, 0.5f}, SKeyRow{96.0f, 1.0f}, SKeyRow{127.0f, 1.0f}})
    {
        DADSR env;
        SetUpEnvelope(env, 0.0f);
        CBlockRunner runner(12, kBlock);
        env.SetParameterNormalized(DADSR::eKeyboardOn, 1.0f);
        env.SetParameterValue(DADSR::eKeyboardNote, row.mNote);
        env.SetParameterValue(DADSR::eKeyboardTimeAmount, 0.5f);
        runner.RunBlock(env);
        EXPECT_NEAR(env.GetKeyPosition(), row.mKey, 1e-5f) << row.mNote;
        EXPECT_NEAR(env.GetDecayCellValue(), -0.5f * row.mKey, 1e-5f) << row.mNote;
        EXPECT_NEAR(env.GetReleaseCellValue(), -0.5f * row.mKey, 1e-5f) << row.mNote;
    }

    struct SVelocityRow
    {
        float mAmount;
        float mVelocity;
        float mFactor;
    };
    for (const SVelocityRow& row :
         {SVelocityRow{1.0f, 127.0f, 1.0f}, SVelocityRow{1.0f, 0.0f, 0.0f}, SVelocityRow{-1.0f, 0.0f, 1.0f},
          SVelocityRow{-1.0f, 127.0f, 0.0f}, SVelocityRow{0.5f, 0.0f, 0.5f}, SVelocityRow{0.0f, 64.0f, 1.0f}})
    {
        DADSR env;
        SetUpEnvelope(env, 0.0f);
        CBlockRunner runner(12, kBlock);
        env.SetParameterNormalized(DADSR::eVelocityOn, 1.0f);
        env.SetParameterValue(DADSR::eVelocityValue, row.mVelocity);
        env.SetParameterValue(DADSR::eVelocityScaleAmount, row.mAmount);
        runner.RunBlock(env);
        EXPECT_NEAR(env.GetVelocityScale(), row.mFactor, 1e-5f) << row.mAmount << " " << row.mVelocity;
    }
}

// Signal check of the scaling: the key moves the decay knob, the velocity the level; turning velocity off keeps
// the last factor.
TEST(DadsrTest, ScalingChangesDecayTimeAndLevel)
{
    auto decayLength = [](bool keyboard)
    {
        DADSR env;
        env.SetParameterValue(ADSR::eDecay, 0.25f);
        env.SetParameterValue(ADSR::eDecayCurve, 0.0f);
        env.SetParameterValue(ADSR::eSustain, 0.0f);
        env.Init(kRate, kBlock);
        env.SetParameterNormalized(DADSR::eKeyboardOn, keyboard ? 1.0f : 0.0f);
        env.SetParameterValue(DADSR::eKeyboardNote, 96.0f); // k = 1, amount -1: the decay knob moves by +1
        CBlockRunner runner(12, kBlock);
        Gate(env, true);
        std::vector<float> out = runner.Run(env, 1000);
        return std::count_if(out.begin(), out.end(), [](float v) { return v > 0.0f; });
    };
    // The phase is accumulated in single precision: long stages drift by a few tenths of a per cent.
    EXPECT_NEAR(static_cast<double>(decayLength(false)), 0.25 * kRate, 0.002 * kRate);
    EXPECT_NEAR(static_cast<double>(decayLength(true)), 1.0 * kRate, 0.002 * kRate); // knob 0.25 + 1, clamped

    DADSR env;
    SetUpEnvelope(env, 0.0f);
    env.SetParameterNormalized(DADSR::eVelocityOn, 1.0f);
    env.SetParameterValue(DADSR::eVelocityScaleAmount, 1.0f);
    env.SetParameterValue(DADSR::eVelocityValue, 63.5f);
    env.SetParameterValue(DADSR::eVelocityTimeAmount, 0.0f);
    CBlockRunner runner(12, kBlock);
    Gate(env, true);
    std::vector<float> out = runner.Run(env, 40);
    const float factor = env.GetVelocityScale();
    EXPECT_NEAR(factor, 0.5f, 1e-4f); // v = 63.5 / 127
    EXPECT_NEAR(out.back(), 0.5f * factor, 1e-4f);
    env.SetParameterNormalized(DADSR::eVelocityOn, 0.0f);
    env.SetParameterValue(DADSR::eVelocityValue, 127.0f);
    out = runner.Run(env, 10);
    EXPECT_FLOAT_EQ(env.GetVelocityScale(), factor);
    EXPECT_NEAR(out.back(), 0.5f * factor, 1e-4f);
}

TEST(DadsrTest, ScaleIsSmoothedAndModulated)
{
    DADSR env;
    env.SetParameterValue(ADSR::eSustain, 1.0f);
    env.Init(kRate, kBlock);
    CBlockRunner runner(12, kBlock);
    Gate(env, true);
    std::vector<float> out = runner.Run(env, 10);
    EXPECT_FLOAT_EQ(out.back(), 1.0f);
    runner.SetModulation(DADSR::eInputScale, -0.75f);
    out = runner.Run(env, 20);
    for (size_t i = 1; i < out.size(); ++i)
    {
        ASSERT_LE(std::fabs(out[i] - out[i - 1]), 0.75f / kBlock + 1e-4f) << i;
        ASSERT_TRUE(IsCleanSample(out[i]));
    }
    EXPECT_NEAR(out.back(), 0.25f, 1e-4f);
}

} // namespace
