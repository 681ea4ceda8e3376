#include "tessaroprocessor/effects/Compressor.h"
#include "tessaroprocessor/effects/DynamicsModuleInterface.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using C = Compressor;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

float Db(float x)
{
    return 20.0f * std::log10(x);
}

// A compressor at unity settings (wet 1, output 0 dB, attack 0.01 ms) fed by constant levels per channel.
class CompressorFixture : public testing::Test
{
protected:
    CompressorFixture() : mComp("Comp"), mRig(C::eNumInputs, 2, kBlock)
    {
        mComp.SetParameterValue(C::eWet, 1.0f);
        mComp.SetParameterValue(C::eOutputGain, 0.0f);
        mComp.SetParameterValue(C::eAttack, 0.01f);
        mComp.SetParameterValue(C::eRelease, 1.0f);
        mComp.Init(kRate, kBlock);
        for (uint32_t k = 2; k < C::eNumInputs; ++k)
        {
            mRig.Drop(k);
        }
    }

    // Runs `blocks` blocks of constant levels a (left) and b (right); returns the last outputs.
    std::vector<std::vector<float>> RunConstant(uint32_t blocks, float a, float b)
    {
        std::vector<std::vector<float>> out(2);
        RunBlocks(
            mComp, mRig, blocks,
            [&](CBlockRig& rig, uint64_t)
            {
                std::fill(rig.In(0), rig.In(0) + kBlock, a);
                std::fill(rig.In(1), rig.In(1) + kBlock, b);
            },
            out);
        return out;
    }

    void Set(uint32_t id, float plain) { mComp.SetParameterValue(id, plain); }
    // Jumps the per-block smoothers (gains, threshold, ratio) to the parameters set so far.
    void Apply() { mComp.Reset(true); }

    Compressor mComp;
    CBlockRig mRig;
};

TEST(CompressorStaticCurve, GainComputerTable)
{
    struct SCase
    {
        float mLevel, mThreshold, mRatio, mKnee, mGain;
    };
    // Hard knee, then soft knee 10 dB at -20 (ratio 4: m = -0.75), then infinite ratio (m = -1).
    const SCase cases[] = {
        {0.0f, -20.0f, 4.0f, 0.0f, -15.0f},
        {-20.0f, -20.0f, 4.0f, 0.0f, 0.0f},
        {-30.0f, -20.0f, 4.0f, 0.0f, 0.0f},
        {-25.0f, -20.0f, 4.0f, 10.0f, 0.0f},
        {-20.0f, -20.0f, 4.0f, 10.0f, -25.0f * 0.75f / 20.0f},
        {-15.0f, -20.0f, 4.0f, 10.0f, -3.75f},
        {-5.0f, -20.0f, 4.0f, 10.0f, -11.25f},
        {-6.0f, -20.0f, 1.0f, 10.0f, 0.0f},
        {-6.0f, -20.0f, INFINITY, 0.0f, -14.0f},
    };
    for (const SCase& c : cases)
    {
        const float s = std::isinf(c.mRatio) ? 0.0f : 1.0f / c.mRatio;
        EXPECT_NEAR(C::GainComputerDb(c.mLevel, c.mThreshold, s - 1.0f, c.mKnee), c.mGain, 1e-5f)
            << "level " << c.mLevel << " knee " << c.mKnee;
    }
    EXPECT_FLOAT_EQ(C::MeterValue(0.0f), 0.0f);
    EXPECT_NEAR(C::MeterValue(60.0f), 1.0f, 0.01f);
    EXPECT_FLOAT_EQ(C::MeterValue(200.0f), 1.0f);
}

TEST_F(CompressorFixture, SteadyLevelSettlesOnTheStaticCurveAndMakeupRestoresIt)
{
    Set(C::eThreshold, -20.0f);
    Set(C::eRatio, 4.0f);
    Apply();
    auto out = RunConstant(200, 1.0f, 1.0f);
    EXPECT_NEAR(Db(out[0].back()), -15.0f, 0.05f);
    EXPECT_NEAR(Db(out[1].back()), -15.0f, 0.05f);
    EXPECT_NEAR(mComp.GetParameterValue(C::eOutGainReduction), C::MeterValue(15.0f), 1e-3f);

    Set(C::eMakeup, 1.0f);
    out = RunConstant(4, 1.0f, 1.0f);
    EXPECT_NEAR(Db(mComp.GetMakeupGain()), 0.7071f * 15.0f, 0.01f);
    EXPECT_NEAR(Db(out[0].back()), -15.0f + 0.7071f * 15.0f, 0.05f);
}

TEST_F(CompressorFixture, NeutralSettingsPassTheInput)
{
    // Ratio 1 (no reduction), also with the compensated input gain, and wet 0 with heavy compression.
    Set(C::eThreshold, -60.0f);
    Set(C::eInGainCompensated, 12.0f);
    auto out = RunConstant(100, 0.5f, -0.25f);
    EXPECT_NEAR(out[0].back(), 0.5f, 1e-4f);
    EXPECT_NEAR(out[1].back(), -0.25f, 1e-4f);

    Set(C::eRatio, 20.0f);
    Set(C::eWet, 0.0f);
    out = RunConstant(100, 0.5f, -0.25f);
    EXPECT_NEAR(out[0].back(), 0.5f, 1e-5f);
    EXPECT_NEAR(out[1].back(), -0.25f, 1e-5f);
}

TEST_F(CompressorFixture, AttackAndReleaseAreOneTimeConstant)
{
    Set(C::eThreshold, -20.0f);
    Set(C::eRatioInfinite, 1.0f);
    Set(C::eAttack, 10.0f);
    Set(C::eRelease, 100.0f);
    Apply();
    RunConstant(10, 0.001f, 0.001f); // below the threshold: no reduction
    // 0 dB against -20: the reduction heads for 20 dB and covers 1 - 1/e of it in one attack time.
    auto out = RunConstant(static_cast<uint32_t>(0.01f * kRate) / kBlock + 1, 1.0f, 1.0f);
    const size_t attackSamples = static_cast<size_t>(0.01f * kRate);
    EXPECT_NEAR(-Db(out[0][attackSamples - 1]), 20.0f * (1.0f - std::exp(-1.0f)), 0.1f);
    RunConstant(200, 1.0f, 1.0f);
    // Down to -60 dB: the reduction falls back to 20/e dB after one release time.
    const uint32_t releaseBlocks = static_cast<uint32_t>(0.1f * kRate) / kBlock;
    out = RunConstant(releaseBlocks, 0.001f, 0.001f);
    EXPECT_NEAR(-Db(out[0].back() / 0.001f), 20.0f * std::exp(-1.0f), 0.1f);
}

TEST_F(CompressorFixture, LookaheadDelaysTheAudioAndRampsTheGainInAhead)
{
    Set(C::eThreshold, -20.0f);
    Set(C::eRatioInfinite, 1.0f);
    Set(C::eLookaheadEnable, 1.0f);
    Set(C::eLookaheadTimeMs, 5.0f);
    Apply();
    std::vector<std::vector<float>> out(2);
    const uint32_t step = 20 * kBlock;
    RunBlocks(
        mComp, mRig, 40,
        [&](CBlockRig& rig, uint64_t first)
        {
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                const float v = first + i < step ? 0.001f : 1.0f;
                rig.In(0)[i] = v;
                rig.In(1)[i] = v;
            }
        },
        out);
    ASSERT_EQ(mComp.GetLatency(), 240u);
    // Silent while the line fills, then the input 240 samples late.
    EXPECT_EQ(out[0][100], 0.0f);
    EXPECT_NEAR(out[0][step - 1], 0.001f, 1e-6f);
    // The transient arrives already near the full reduction (20 dB; the 0.01 ms attack covers 7/8 of it per
    // sample) ...
    EXPECT_GT(out[0][step + 240], 0.1f);
    EXPECT_LT(out[0][step + 240], 0.11f);
    // ... and the gain came down linearly over the 240 samples before it.
    for (uint32_t j : {1u, 60u, 120u, 239u})
    {
        const float expected = 1.0f - 0.9f * (1.0f - static_cast<float>(j) / 240.0f);
        EXPECT_NEAR(out[0][step + 240 - j] / 0.001f, expected, 0.01f) << j;
    }
    EXPECT_NEAR(out[0][step + 1000], 0.1f, 1e-4f);
}

TEST_F(CompressorFixture, SideChainDrivesTheDetector)
{
    Set(C::eThreshold, -20.0f);
    Set(C::eRatioInfinite, 1.0f);
    Apply();
    CBlockRig rig(C::eNumInputs, 2, kBlock);
    for (uint32_t k = 2; k < 6; ++k)
    {
        rig.Drop(k);
    }
    rig.Drop(8);
    std::fill(rig.In(0), rig.In(0) + kBlock, 0.01f);
    std::fill(rig.In(1), rig.In(1) + kBlock, 0.01f);
    std::fill(rig.In(6), rig.In(6) + kBlock, 1.0f);
    std::fill(rig.In(7), rig.In(7) + kBlock, 0.0f);
    std::vector<std::vector<float>> out(2);
    auto keep = [](CBlockRig&, uint64_t) {};
    RunBlocks(mComp, rig, 20, keep, out);
    EXPECT_NEAR(out[0].back(), 0.01f, 1e-6f); // side chain off: the quiet main input is untouched

    Set(C::eSideChain, 1.0f);
    out.assign(2, {});
    RunBlocks(mComp, rig, 20, keep, out);
    EXPECT_NEAR(out[0].back(), 0.001f, 1e-5f);
    EXPECT_NEAR(out[1].back(), 0.001f, 1e-5f);
}

TEST_F(CompressorFixture, LinkedChannelsShareTheReductionAndTheCapLimitsIt)
{
    Set(C::eThreshold, -20.0f);
    Set(C::eRatioInfinite, 1.0f);
    Apply();
    auto out = RunConstant(50, 0.01f, 1.0f);
    EXPECT_NEAR(out[0].back(), 0.01f, 1e-6f); // independent: only the loud channel is reduced
    EXPECT_NEAR(out[1].back(), 0.1f, 1e-4f);

    Set(C::eStereoMode, 1.0f);
    out = RunConstant(50, 0.01f, 1.0f);
    EXPECT_NEAR(out[0].back(), 0.001f, 1e-5f);
    EXPECT_NEAR(out[1].back(), 0.1f, 1e-4f);

    Set(C::eGRLimitEnable, 1.0f);
    Set(C::eGRLimit, -6.0f);
    out = RunConstant(50, 0.01f, 1.0f);
    EXPECT_NEAR(Db(out[1].back()), -6.0f, 0.01f);
    EXPECT_NEAR(mComp.GetParameterValue(C::eOutGainReduction), C::MeterValue(20.0f), 1e-3f);
}

TEST_F(CompressorFixture, SilenceStaysSilentWithoutAllocation)
{
    Set(C::eThreshold, -40.0f);
    Set(C::eRatio, 10.0f);
    Set(C::eLookaheadEnable, 1.0f);
    Set(C::eLevelMeasureSmoothAR, 1.0f);
    RunConstant(2, 0.0f, 0.0f);
    std::vector<std::vector<float>> out(2);
    out[0].reserve(64 * kBlock);
    out[1].reserve(64 * kBlock);
    enginetest::CAllocationCounter counter;
    RunBlocks(
        mComp, mRig, 50,
        [](CBlockRig& rig, uint64_t)
        {
            std::fill(rig.In(0), rig.In(0) + kBlock, 0.0f);
            std::fill(rig.In(1), rig.In(1) + kBlock, 0.0f);
        },
        out);
    EXPECT_EQ(counter.Count(), 0u);
    EXPECT_EQ(PeakAbs(out[0], 0, out[0].size()), 0.0f);
    EXPECT_TRUE(AllClean(out[1]));
}

// A frame whose gain step writes 0.5 into both outputs and counts the binding's calls.
class HalfGain : public DynamicsModuleInterface<DynamicsTools::SmootherAR>
{
public:
    HalfGain() : DynamicsModuleInterface<DynamicsTools::SmootherAR>("Half", 2, 2)
    {
        AddParameter(ModuleParam::ModuleParamMapped("Time", 1, false, 0.0f, 100.0f, 1.0f, 0.5f));
        ConnectParameter(1, GetSmoother<0>(), &SmootherAR::SetAttackMs, mRate);
    }
    void DoInitDynamics(float sampleRate, uint32_t) override { mRate = sampleRate; }
    void DoResetDynamics(bool) override {}
    bool UpdateDynamicsParameters(const ModuleBlock&) override { return true; }
    void ComputeGain(const ModuleBlock& block) override
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            std::fill(block.mOutputs[c], block.mOutputs[c] + block.mNumFrames, 0.5f);
        }
    }
    float mRate = 0.0f;
};

TEST(DynamicsModuleInterface, GainModeBindingsAndNames)
{
    HalfGain module;
    module.Init(kRate, kBlock);
    CBlockRig rig(2, 2, kBlock);
    std::fill(rig.In(0), rig.In(0) + kBlock, 0.8f);
    std::fill(rig.In(1), rig.In(1) + kBlock, -0.4f);

    // "ConfOnlyComputeGain" off: the written gains are applied to the inputs.
    ASSERT_TRUE(RunModuleBlock(module, rig.Block()));
    EXPECT_FLOAT_EQ(rig.Out(0)[5], 0.4f);
    EXPECT_FLOAT_EQ(rig.Out(1)[5], -0.2f);
    module.SetParameterValue(0, 1.0f);
    ASSERT_TRUE(RunModuleBlock(module, rig.Block()));
    EXPECT_FLOAT_EQ(rig.Out(0)[5], 0.5f);

    // The binding runs when its parameter changes: a time of 0 ms gives coefficient 1.
    module.GetSmoother<0>().mAttackCoef = 0.25f;
    ASSERT_TRUE(RunModuleBlock(module, rig.Block()));
    EXPECT_FLOAT_EQ(module.GetSmoother<0>().mAttackCoef, 0.25f); // unchanged: not invoked
    module.SetParameterValue(1, 10.0f);
    ASSERT_TRUE(RunModuleBlock(module, rig.Block()));
    EXPECT_NEAR(module.GetSmoother<0>().mAttackCoef, 1.0f - std::exp(-1.0f / (0.01f * kRate)), 1e-6f);
    module.SetParameterValue(1, 0.0f);
    ASSERT_TRUE(RunModuleBlock(module, rig.Block()));
    EXPECT_EQ(module.GetSmoother<0>().mAttackCoef, 1.0f);

    EXPECT_EQ(ParamName(module, 0), "Half_ConfOnlyComputeGain");
    EXPECT_EQ(ParamName(module, 2), "");
    EXPECT_EQ(module.GetParameterNormalized(2), 0.0f);
}

TEST(CompressorParameters, DeclarationAndInitialValues)
{
    Compressor comp("Compressor");
    ASSERT_EQ(comp.GetNumParameters(), static_cast<uint32_t>(C::eNumParams));
    EXPECT_EQ(ParamName(comp, C::eGRLimit), "Compressor_GRLimit");
    EXPECT_EQ(ParamName(comp, C::eLookaheadTimeMs), "Compressor_LookaheadTimeMs");
    EXPECT_FLOAT_EQ(comp.GetParameterValue(C::eConfOnlyComputeGain), 1.0f);
    EXPECT_FLOAT_EQ(comp.GetParameterValue(C::eOutputGain), -36.0f);
    EXPECT_FLOAT_EQ(comp.GetParameterValue(C::eLevelMeasureAtMs), 0.1f);
    EXPECT_FLOAT_EQ(comp.GetParameterValue(C::eGRLimit), -140.0f);
    EXPECT_FLOAT_EQ(comp.GetParameterValue(C::eConfStereo), 1.0f);
    comp.Init(44100.0f, 32);
    EXPECT_EQ(comp.GetLookaheadLineLength(), 446u);
    EXPECT_EQ(comp.GetLatency(), 0u);
}

} // namespace
