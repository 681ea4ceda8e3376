#include "tessaroprocessor/modulation/Adsr.h"
#include "tessaroprocessor/modulation/EnvelopeMath.h"
#include "tessaroprocessor/modulation/tests/ModulationSourceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using namespace modsourcetest;
using Quorvel::dsp::ADSR;
using Quorvel::dsp::ADSRSShape;
using Quorvel::dsp::ADSRSShapeSoftRetrig;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 32;

// Index of the first sample at or after `from` for which `pred` holds; the size when none.
template <typename Pred>
size_t FindFirst(const std::vector<float>& v, size_t from, Pred pred)
{
    for (size_t i = from; i < v.size(); ++i)
    {
        if (pred(v[i]))
        {
            return i;
        }
    }
    return v.size();
}

void GateOn(Module& env)
{
    env.SetParameterNormalized(ADSR::eGateIn, 0.0f);
    env.SetParameterNormalized(ADSR::eGateIn, 1.0f);
}

void GateOff(Module& env)
{
    env.SetParameterNormalized(ADSR::eGateIn, 0.0f);
}

// Straight stages and the given times; parameters set before Init so the sustain starts settled.
void SetUpLinear(ADSR& env, float attack, float decay, float sustain, float release)
{
    env.SetParameterValue(ADSR::eAttack, attack);
    env.SetParameterValue(ADSR::eDecay, decay);
    env.SetParameterValue(ADSR::eSustain, sustain);
    env.SetParameterValue(ADSR::eRelease, release);
    env.SetParameterValue(ADSR::eAttackCurve, 0.0f);
    env.SetParameterValue(ADSR::eDecayCurve, 0.0f);
    env.SetParameterValue(ADSR::eReleaseCurve, 0.0f);
    env.Init(kRate, kBlock);
}

float ExactCurve(float k, float p)
{
    if (std::fabs(k) < 0.01f)
    {
        return p;
    }
    return static_cast<float>(std::expm1(static_cast<double>(k) * p) / std::expm1(static_cast<double>(k)));
}

TEST(AdsrTest, ParameterTablesFollowTheContract)
{
    const std::vector<SParamRow> adsrRows{
        {0, "Attack", 0, 0.0f, 1.0f, 0.0f, 0},
        {1, "AttackCurve", 1, -20.0f, 20.0f, -20.0f, 0},
        {2, "Decay", 0, 0.0f, 1.0f, 0.0f, 0},
        {3, "DecayCurve", 1, -20.0f, 20.0f, -20.0f, 0},
        {4, "Sustain", 0, 0.0f, 1.0f, 0.0f, 0},
        {5, "Release", 0, 0.0f, 1.0f, 0.0f, 0},
        {6, "ReleaseCurve", 1, -20.0f, 20.0f, -5.0f, 0},
        {7, "ReleaseLink", 18, 0.0f, 1.0f, 0.0f, 2},
        {8, "ADRMode", 0, 0.0f, 1.0f, 0.0f, 0},
        {9, "HardRetrig", 0, 0.0f, 1.0f, 1.0f, 0},
        {10, "GateIn", 0, 0.0f, 1.0f, 0.0f, 0},
        {11, "ControlRate", 0, 0.0f, 1.0f, 0.0f, 0},
        {12, "OutState", 18, 0.0f, 4.0f, 0.0f, 5},
        {13, "OutStatePhase", 0, 0.0f, 1.0f, 0.0f, 0},
    };
    ADSR adsr("FilterEnv");
    ExpectParameterTable(adsr, adsrRows, 14);
    EXPECT_EQ(adsr.GetNumInputs(), 7u);
    EXPECT_EQ(adsr.GetNumOutputs(), 1u);

    std::vector<SParamRow> sshapeRows = adsrRows;
    sshapeRows.push_back({14, "ConfSShapeAtk", 0, 0.0f, 1.0f, 0.0f, 0});
    sshapeRows.push_back({15, "ConfSShapeRls", 0, 0.0f, 1.0f, 0.0f, 0});
    ADSRSShape sshape("Env");
    ExpectParameterTable(sshape, sshapeRows, 16);

    std::vector<SParamRow> softRows = sshapeRows;
    softRows.push_back({16, "ConfSoftRetrig", 0, 0.0f, 1.0f, 0.0f, 0});
    ADSRSShapeSoftRetrig soft("AmpEnv");
    ExpectParameterTable(soft, softRows, 17);

    FixedParamNameBuffer<64> name;
    soft.GetParameterName(ADSR::eGateIn, name);
    EXPECT_STREQ(name.GetText(), "AmpEnv_GateIn");
}

TEST(AdsrTest, FastExponentialAndLogarithmFollowTheLibraryClosely)
{
    using namespace Quorvel::dsp::EnvelopeMath;
    for (float x = -30.0f; x <= 30.0f; x += 0.37f)
    {
        EXPECT_NEAR(FastExp2(x) / std::exp2(x), 1.0f, 1e-3f) << x;
    }
    EXPECT_EQ(FastExp2(-126.5f), 0.0f);
    EXPECT_EQ(FastExp2(0.0f), 1.0f);
    for (float y = 1e-6f; y < 1e6f; y *= 1.7f)
    {
        EXPECT_NEAR(FastLog2(y), std::log2(y), 1e-2f) << y;
    }
}

struct SStageTimes
{
    float mAttack;
    float mDecay;
    float mRelease;
};

class AdsrStageTiming : public testing::TestWithParam<SStageTimes>
{
};

// Attack reaches 1 after attack x rate samples, the decay reaches the sustain after decay x rate more, the release
// reaches 0 after release x rate samples; zero times take one sample.
TEST_P(AdsrStageTiming, StagesTakeTheirTimes)
{
    const SStageTimes times = GetParam();
    constexpr float kSustain = 0.5f;
    ADSR env("FilterEnv");
    SetUpLinear(env, times.mAttack, times.mDecay, kSustain, times.mRelease);
    CBlockRunner runner(7, kBlock);

    const uint32_t attackSamples = static_cast<uint32_t>(std::ceil(times.mAttack * kRate));
    const uint32_t decaySamples = std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil(times.mDecay * kRate)));
    const uint32_t heldBlocks = (attackSamples + decaySamples) / kBlock + 4;

    GateOn(env);
    std::vector<float> out = runner.Run(env, heldBlocks);
    const size_t peak = FindFirst(out, 0, [](float v) { return v >= 1.0f - 1e-6f; });
    EXPECT_NEAR(static_cast<double>(peak), attackSamples, 1.0);
    if (peak > 0 && peak < out.size())
    {
        EXPECT_LT(out[peak - 1], 1.0f);
    }
    const size_t atSustain = FindFirst(out, peak, [](float v) { return v <= kSustain + 1e-6f; });
    EXPECT_NEAR(static_cast<double>(atSustain - peak), decaySamples, 1.0);
    EXPECT_EQ(env.GetStage(), ADSR::eStageSustain);
    EXPECT_FLOAT_EQ(out.back(), kSustain);
    for (float v : out)
    {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }

    GateOff(env);
    const uint32_t releaseSamples = std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil(times.mRelease * kRate)));
    std::vector<float> tail = runner.Run(env, releaseSamples / kBlock + 3);
    EXPECT_FLOAT_EQ(tail[0], kSustain); // the release starts from the level it left
    const size_t silent = FindFirst(tail, 0, [](float v) { return v == 0.0f; });
    EXPECT_NEAR(static_cast<double>(silent), releaseSamples, 1.0);
    EXPECT_EQ(env.GetStage(), ADSR::eStageIdle);
    EXPECT_FLOAT_EQ(env.GetParameterValue(ADSR::eOutState), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(AdsrTest, AdsrStageTiming,
                         testing::Values(SStageTimes{0.0f, 0.0f, 0.0f}, SStageTimes{0.001f, 0.002f, 0.003f},
                                         SStageTimes{0.01f, 0.05f, 0.02f}, SStageTimes{0.1f, 0.2f, 0.3f},
                                         SStageTimes{0.25f, 0.0f, 0.05f}));

// Stage curves: with 1000 samples per stage, sample i of the stage has phase i/1000.
TEST(AdsrTest, CurvesFollowTheExponentialShapeAtStatedPoints)
{
    const float stageTime = 1000.0f / kRate;
    for (float k : {-20.0f, -5.0f, 3.0f, 12.0f, 0.005f})
    {
        SCOPED_TRACE(k);
        ADSR env("Env");
        env.SetParameterValue(ADSR::eAttack, stageTime);
        env.SetParameterValue(ADSR::eDecay, stageTime);
        env.SetParameterValue(ADSR::eRelease, stageTime);
        env.SetParameterValue(ADSR::eSustain, 0.25f);
        env.SetParameterValue(ADSR::eAttackCurve, k);
        env.SetParameterValue(ADSR::eDecayCurve, k);
        env.SetParameterValue(ADSR::eReleaseCurve, k);
        env.Init(kRate, kBlock);
        CBlockRunner runner(7, kBlock);
        GateOn(env);
        std::vector<float> out = runner.Run(env, 3000 / kBlock);
        // The stage length as the envelope counts it (the phase is accumulated in single precision).
        const float increment = 1.0f / (stageTime * kRate);
        uint32_t attackLength = 0;
        for (float phase = 0.0f; phase < 1.0f; phase += increment)
        {
            ++attackLength;
        }
        for (uint32_t i : {100u, 250u, 500u, 750u, 900u})
        {
            const float p = static_cast<float>(i) / 1000.0f;
            EXPECT_NEAR(out[i], ExactCurve(k, p), 2e-3f) << "attack " << i;
            EXPECT_NEAR(out[attackLength + i], (0.25f - 1.0f) * ExactCurve(k, p) + 1.0f, 2e-3f) << "decay " << i;
        }
        GateOff(env);
        std::vector<float> tail = runner.Run(env, 1100 / kBlock);
        for (uint32_t i : {100u, 500u, 900u})
        {
            const float p = static_cast<float>(i) / 1000.0f;
            EXPECT_NEAR(tail[i], 0.25f - ExactCurve(k, p) * 0.25f, 1e-3f) << "release " << i;
        }
    }
}

TEST(AdsrTest, HardRetriggerRestartsFromZeroAndLegatoResumesFromTheLevel)
{
    for (bool hard : {true, false})
    {
        SCOPED_TRACE(hard);
        ADSR env("Env");
        env.SetParameterNormalized(ADSR::eHardRetrig, hard ? 1.0f : 0.0f);
        env.SetParameterValue(ADSR::eAttackCurve, -6.0f);
        SetUpLinear(env, 0.01f, 0.01f, 0.8f, 0.1f);
        env.SetParameterValue(ADSR::eAttackCurve, -6.0f);
        CBlockRunner runner(7, kBlock);
        GateOn(env);
        runner.Run(env, 40);
        GateOff(env);
        std::vector<float> release = runner.Run(env, 60);
        const float before = release.back();
        ASSERT_GT(before, 0.2f);
        ASSERT_LT(before, 0.6f);
        GateOn(env);
        std::vector<float> again = runner.RunBlock(env);
        EXPECT_TRUE(env.IsRetriggered());
        EXPECT_EQ(env.GetStage(), ADSR::eStageAttack);
        if (hard)
        {
            EXPECT_LT(again[0], 0.05f); // the attack curve starts over
        }
        else
        {
            EXPECT_NEAR(again[0], before, 0.02f); // the attack phase whose value is the level
            EXPECT_GE(again[1], again[0]);
        }
        runner.RunBlock(env);
        EXPECT_FALSE(env.IsRetriggered());
    }
}

TEST(AdsrTest, AttackDecayReleaseModeIgnoresTheFallingGate)
{
    ADSR env("Env");
    env.SetParameterNormalized(ADSR::eADRMode, 1.0f);
    SetUpLinear(env, 0.005f, 0.01f, 0.5f, 0.01f);
    CBlockRunner runner(7, kBlock);
    GateOn(env);
    runner.RunBlock(env);
    GateOff(env);
    std::vector<float> out = runner.Run(env, 40);
    // Attack, decay to the sustain level, then straight into the release and silence with no sustain hold.
    const size_t peak = FindFirst(out, 0, [](float v) { return v >= 1.0f - 1e-6f; });
    EXPECT_LT(peak, out.size());
    EXPECT_EQ(env.GetStage(), ADSR::eStageIdle);
    EXPECT_EQ(out.back(), 0.0f);

    // Switching the mode on during sustain starts the release at once.
    ADSR held("Env");
    SetUpLinear(held, 0.001f, 0.001f, 0.7f, 0.05f);
    GateOn(held);
    runner.Run(held, 10);
    ASSERT_EQ(held.GetStage(), ADSR::eStageSustain);
    held.SetParameterNormalized(ADSR::eADRMode, 1.0f);
    std::vector<float> block = runner.RunBlock(held);
    EXPECT_EQ(held.GetStage(), ADSR::eStageRelease);
    EXPECT_FLOAT_EQ(block[0], 0.7f);
    EXPECT_LT(block.back(), 0.7f);
}

TEST(AdsrTest, ReleaseLinkUsesTheDecayTimeAndCurve)
{
    ADSR env("Env");
    env.SetParameterValue(ADSR::eReleaseLink, 1.0f);
    SetUpLinear(env, 0.0f, 0.01f, 0.5f, 0.5f); // release time 0.5 s is ignored
    CBlockRunner runner(7, kBlock);
    GateOn(env);
    runner.Run(env, 30);
    GateOff(env);
    std::vector<float> tail = runner.Run(env, 30);
    const size_t silent = FindFirst(tail, 0, [](float v) { return v == 0.0f; });
    EXPECT_NEAR(static_cast<double>(silent), 0.01 * kRate, 1.0);
}

TEST(AdsrTest, ControlRateWritesOneValuePerBlockAndAdvancesByTheBlock)
{
    ADSR env("Env");
    env.SetParameterNormalized(ADSR::eControlRate, 1.0f);
    SetUpLinear(env, 3200.0f / kRate, 0.01f, 0.5f, 0.01f); // 100 blocks of attack
    CBlockRunner runner(7, kBlock);
    GateOn(env);
    for (uint32_t b = 0; b < 10; ++b)
    {
        std::vector<float> out = runner.RunBlock(env);
        EXPECT_NEAR(out[0], static_cast<float>(b) / 100.0f, 1e-4f);
        for (uint32_t i = 1; i < kBlock; ++i)
        {
            ASSERT_EQ(out[i], CBlockRunner::kSentinel);
        }
    }
    EXPECT_NEAR(env.GetPhase(), 0.1f, 1e-4f);
    EXPECT_NEAR(env.GetParameterValue(ADSR::eOutStatePhase), 0.1f, 1e-4f);
}

TEST(AdsrTest, EmptyBlockChangesNothing)
{
    for (bool controlRate : {false, true})
    {
        ADSR env("Env");
        env.SetParameterNormalized(ADSR::eControlRate, controlRate ? 1.0f : 0.0f);
        SetUpLinear(env, 0.1f, 0.1f, 0.5f, 0.1f);
        CBlockRunner runner(7, kBlock);
        GateOn(env);
        runner.Run(env, 3);
        const uint32_t stage = env.GetStage();
        const float phase = env.GetPhase();
        const float level = env.GetLevel();
        runner.Block().mNumFrames = 0;
        runner.RunBlock(env);
        EXPECT_EQ(env.GetStage(), stage);
        EXPECT_EQ(env.GetPhase(), phase);
        EXPECT_EQ(env.GetLevel(), level);
    }
}

TEST(AdsrTest, ModulatedSustainIsFollowedSmoothly)
{
    ADSR env("Env");
    SetUpLinear(env, 0.0f, 0.0f, 0.5f, 0.1f);
    CBlockRunner runner(7, kBlock);
    GateOn(env);
    runner.Run(env, 4);
    runner.SetModulation(ADSR::eSustain, 0.3f);
    std::vector<float> out = runner.Run(env, 60);
    EXPECT_NEAR(out.back(), 0.8f, 1e-4f);
    for (size_t i = 1; i < out.size(); ++i)
    {
        ASSERT_LE(std::fabs(out[i] - out[i - 1]), 0.3f / kBlock + 1e-4f) << i; // no step, at most the ramp's
        ASSERT_GE(out[i], out[i - 1] - 1e-6f);
    }
}

TEST(AdsrTest, SShapeSteepnessFollowsTheStageTimeTables)
{
    struct SRow
    {
        float mAttack;
        float mRelease;
        float mAttackSteepness;
        float mReleaseSteepness;
    };
    const SRow rows[] = {
        {0.0f, 0.0f, 2.0f, 3.0f},
        {0.0525f, 0.015f, 1.9985f, 2.25f},
        {0.1f, 0.3f, 1.8f, 1.4f},
        {0.2f, 0.6f, 1.3f, 1.15f},
        {0.803f, 1.5f, 1.0f, 1.05f},
        {5.0f, 2.0f, 1.0f, 1.0f},
        {0.7775f, 1.155f, 1.031f, 1.091875f},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mAttack);
        ADSRSShape env("Env");
        env.SetParameterNormalized(ADSRSShape::eConfSShapeAtk, 1.0f);
        env.SetParameterNormalized(ADSRSShape::eConfSShapeRls, 1.0f);
        env.SetParameterValue(ADSR::eAttack, row.mAttack);
        env.SetParameterValue(ADSR::eRelease, row.mRelease);
        env.Init(kRate, kBlock);
        CBlockRunner runner(7, kBlock);
        GateOn(env);
        runner.RunBlock(env);
        EXPECT_NEAR(env.GetAttackSteepness(), row.mAttackSteepness, 1e-4f);
        EXPECT_NEAR(env.GetReleaseSteepness(), row.mReleaseSteepness, 1e-4f);
    }
    EXPECT_FLOAT_EQ(ADSRSShape::kReleaseSteepness[150], 1.05f);
    EXPECT_FLOAT_EQ(ADSRSShape::kReleaseSteepness[175], 1.025f);
    EXPECT_FLOAT_EQ(ADSRSShape::kReleaseSteepness[200], 1.0f);
}

TEST(AdsrTest, SShapedAttackAndReleaseFollowTheSCurve)
{
    // Straight stage curves leave the bare S-curve: 1 / (1 + ((1 - p) / p)^s).
    const float stageTime = 4800.0f / kRate; // 0.1 s: attack steepness 1.8, release steepness 1.75
    ADSRSShape env("Env");
    env.SetParameterNormalized(ADSRSShape::eConfSShapeAtk, 1.0f);
    env.SetParameterNormalized(ADSRSShape::eConfSShapeRls, 1.0f);
    SetUpLinear(env, stageTime, 0.0f, 1.0f, stageTime);
    CBlockRunner runner(7, kBlock);
    GateOn(env);
    std::vector<float> out = runner.Run(env, 5000 / kBlock);
    auto sCurve = [](float p, float s) { return 1.0f / (1.0f + std::pow((1.0f - p) / p, s)); };
    for (uint32_t i : {480u, 1200u, 2400u, 3600u, 4320u})
    {
        const float p = static_cast<float>(i) / 4800.0f;
        EXPECT_NEAR(out[i], sCurve(p, 1.8f), 2e-3f) << i;
    }
    EXPECT_NEAR(out[2400], 0.5f, 1e-3f);
    GateOff(env);
    std::vector<float> tail = runner.Run(env, 5000 / kBlock);
    for (uint32_t i : {1200u, 2400u, 3600u})
    {
        const float p = static_cast<float>(i) / 4800.0f;
        EXPECT_NEAR(tail[i], 1.0f - sCurve(p, 1.75f), 2e-3f) << i;
    }
}

TEST(AdsrTest, SShapedLegatoFromSilenceStartsAtTheBeginningOfTheAttack)
{
    ADSRSShape env("Env");
    env.SetParameterNormalized(ADSRSShape::eConfSShapeAtk, 1.0f);
    env.SetParameterNormalized(ADSR::eHardRetrig, 0.0f);
    env.SetParameterValue(ADSR::eAttack, 0.05f);
    env.SetParameterValue(ADSR::eSustain, 0.5f);
    env.Init(kRate, kBlock);
    CBlockRunner runner(7, kBlock);
    GateOn(env);
    std::vector<float> out = runner.RunBlock(env);
    EXPECT_LT(out[0], 0.01f);
    EXPECT_LT(env.GetPhase(), 0.05f);
}

// A gate rise during the release: plain hard retriggering drops to the start of the attack, soft retriggering
// rises from the current level.
TEST(AdsrTest, SoftRetriggerRisesFromTheCurrentLevelWithoutAJump)
{
    for (bool soft : {false, true})
    {
        SCOPED_TRACE(soft);
        ADSRSShapeSoftRetrig env("AmpEnv");
        env.SetParameterNormalized(ADSRSShapeSoftRetrig::eConfSoftRetrig, soft ? 1.0f : 0.0f);
        SetUpLinear(env, 0.01f, 0.02f, 0.6f, 0.2f);
        CBlockRunner runner(7, kBlock);
        GateOn(env);
        runner.Run(env, 40);
        GateOff(env);
        std::vector<float> release = runner.Run(env, 100);
        const float before = release.back();
        ASSERT_GT(before, 0.2f);
        GateOn(env);
        std::vector<float> out = runner.Run(env, 20);
        if (soft)
        {
            EXPECT_NEAR(out[0], before, 0.01f);
            for (size_t i = 1; i < 480; ++i)
            {
                ASSERT_GE(out[i], out[i - 1] - 1e-6f) << i;
                ASSERT_LE(out[i] - out[i - 1], (1.0f - before) / 480.0f + 1e-4f) << i;
            }
            const size_t peak = FindFirst(out, 0, [](float v) { return v >= 1.0f - 1e-6f; });
            EXPECT_NEAR(static_cast<double>(peak), 480.0, 2.0); // the full attack time
        }
        else
        {
            EXPECT_LT(out[0], 0.01f);
        }
    }
}

TEST(AdsrTest, SoftRetriggerDuringSShapedReleaseBendsTheFallFirst)
{
    ADSRSShapeSoftRetrig env("AmpEnv");
    env.SetParameterNormalized(ADSRSShapeSoftRetrig::eConfSoftRetrig, 1.0f);
    env.SetParameterNormalized(ADSRSShape::eConfSShapeAtk, 1.0f);
    env.SetParameterNormalized(ADSRSShape::eConfSShapeRls, 1.0f);
    SetUpLinear(env, 0.005f, 0.005f, 1.0f, 0.005f); // steep release: 240 samples, steepness 2
    CBlockRunner runner(7, kBlock);
    GateOn(env);
    runner.Run(env, 20);
    GateOff(env);
    std::vector<float> release = runner.Run(env, 4); // the middle of the release, its steepest point
    const float before = release.back();
    const float fall = release[release.size() - 2] - before;
    ASSERT_GT(fall, 0.001f);
    GateOn(env);
    std::vector<float> out = runner.RunBlock(env);
    ASSERT_TRUE(env.GetBendLength() >= 6 && env.GetBendLength() <= 22);
    EXPECT_GT(env.GetBendLength(), 6u);
    EXPECT_LT(env.GetBendGain(), 1.0f);
    EXPECT_GE(env.GetBendGain(), 0.3f);
    EXPECT_LT(env.GetBendSlope(), 0.0f);
    // The bend keeps falling, flattens, then the attack rises from its end.
    EXPECT_NEAR(out[0], before, fall * 1.5f);
    const uint32_t n = env.GetBendLength();
    for (uint32_t i = 1; i < n; ++i)
    {
        ASSERT_LE(out[i], out[i - 1] + 1e-6f) << i;
        ASSERT_LE(out[i - 1] - out[i], fall * 1.5f) << i;
    }
    std::vector<float> rest = runner.Run(env, 20);
    EXPECT_FLOAT_EQ(rest.back(), 1.0f);
    for (float v : rest)
    {
        ASSERT_TRUE(IsCleanSample(v));
    }
}

TEST(AdsrTest, ReleaseDuringBendStartsFromTheBendLevel)
{
    ADSRSShapeSoftRetrig env("AmpEnv");
    env.SetParameterNormalized(ADSRSShapeSoftRetrig::eConfSoftRetrig, 1.0f);
    env.SetParameterNormalized(ADSRSShape::eConfSShapeRls, 1.0f);
    SetUpLinear(env, 0.005f, 0.005f, 1.0f, 0.005f);
    CBlockRunner runner(7, 4);
    GateOn(env);
    runner.Run(env, 160);
    GateOff(env);
    runner.Run(env, 32);
    GateOn(env);
    std::vector<float> bend = runner.RunBlock(env);
    ASSERT_TRUE(env.IsBendActive());
    GateOff(env);
    std::vector<float> out = runner.RunBlock(env);
    EXPECT_EQ(env.GetStage(), ADSR::eStageRelease);
    EXPECT_LE(out[0], bend.back() + 1e-6f);
    EXPECT_GT(out[0], bend.back() - 0.05f);
}

} // namespace
