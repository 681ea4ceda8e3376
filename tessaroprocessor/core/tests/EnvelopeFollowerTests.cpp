#include "tessaroprocessor/core/EnvelopeFollower.h"
#include "tessaroprocessor/core/EnvelopeFollowerWithScale.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

constexpr uint32_t kMaxFrames = 64;

// The channel buffers of one block: inputs with a modulation marker in the float before their first sample, one
// output, two feedback streams and two side-chain channels.
class CBlockRig
{
public:
    static constexpr uint32_t kInputs = 4;

    explicit CBlockRig(uint32_t frames) : mFrames(frames)
    {
        for (uint32_t c = 0; c < kInputs; ++c)
        {
            mInputStorage[c].assign(kMaxFrames + 4, 0.0f);
            mInputs[c] = mInputStorage[c].data() + 4;
        }
        mOutput.assign(kMaxFrames, 0.0f);
        mOutputs[0] = mOutput.data();
        for (uint32_t c = 0; c < 2; ++c)
        {
            mFeedbackStorage[c].assign(kMaxFrames, -7.0f);
            mFeedback[c] = mFeedbackStorage[c].data();
            mSideChainStorage[c].assign(kMaxFrames, 0.0f);
            mSideChain[c] = mSideChainStorage[c].data();
        }
    }

    // Fills input channel c with a constant.
    void SetInput(uint32_t c, float value)
    {
        std::fill(mInputs[c], mInputs[c] + kMaxFrames, value);
        mInputs[c][-1] = 0.0f;
    }
    // Makes input c a modulation channel carrying `amount`.
    void SetModulation(uint32_t c, float amount)
    {
        std::fill(mInputs[c], mInputs[c] + kMaxFrames, amount);
        mInputs[c][-1] = 1.0f;
    }
    void FillOutput(float value) { std::fill(mOutput.begin(), mOutput.end(), value); }

    ModuleBlock Block(uint32_t numInputs, uint32_t numSideChain = 0)
    {
        ModuleBlock block;
        block.mInputs = mInputs;
        block.mNumInputs = numInputs;
        block.mOutputs = mOutputs;
        block.mNumOutputs = 1;
        block.mFeedback = mFeedback;
        block.mNumFeedback = 2;
        block.mSideChain = mSideChain;
        block.mNumSideChain = numSideChain;
        block.mNumFrames = mFrames;
        return block;
    }

    uint32_t mFrames;
    std::vector<float> mInputStorage[kInputs];
    float* mInputs[kInputs] = {};
    std::vector<float> mOutput;
    float* mOutputs[1] = {};
    std::vector<float> mFeedbackStorage[2];
    float* mFeedback[2] = {};
    std::vector<float> mSideChainStorage[2];
    float* mSideChain[2] = {};
};

// A follower initialised for peak detection with unit gain, ready to follow `rate`.
std::unique_ptr<EnvFollower> MakePeakFollower(float rate, float attack, float release, uint32_t frames = 32)
{
    auto follower = std::make_unique<EnvFollower>("Env", 0);
    follower->SetParameterValue(EnvFollower::eRmsWindowDurationMs, 0.0f);
    follower->SetParameterValue(EnvFollower::eFixedLinearGain, 1.0f);
    follower->SetParameterValue(EnvFollower::eAttack, attack);
    follower->SetParameterValue(EnvFollower::eRelease, release);
    follower->Init(rate, frames);
    return follower;
}

// Runs `samples` samples of a constant input through the follower in blocks; returns every envelope value.
std::vector<float> RunLevel(EnvFollower& follower, CBlockRig& rig, float level, uint32_t samples)
{
    std::vector<float> values;
    rig.SetInput(0, level);
    while (values.size() < samples)
    {
        RunModuleBlock(follower, rig.Block(1));
        values.insert(values.end(), rig.mOutput.begin(), rig.mOutput.begin() + rig.mFrames);
    }
    values.resize(samples);
    return values;
}

// ---------------------------------------------------------------------------------------------------------------------
// EnvFollower

TEST(EnvFollower, DeclaresItsParametersInOrder)
{
    EnvFollower follower("Env", 0);
    const char* names[] = {"Attack", "Release",        "RMSWindowDurationMs", "FixedLinearGain",
                           "Gain",   "StereoInput",    "Threshold",           "ThresholdActive",
                           "Source", "ConfClipOutput", "EnableFeedbacks",     "ConfCntrlRateOutput"};
    ASSERT_EQ(follower.GetNumParameters(), 12u);
    for (uint32_t id = 0; id < 12; ++id)
    {
        EXPECT_EQ(follower.GetParameter(id).GetName(), names[id]);
    }
    EXPECT_EQ(follower.GetNumInputs(), 3u);
    EXPECT_EQ(follower.GetNumOutputs(), 1u);
    struct SExpected
    {
        uint32_t mId;
        float mMin;
        float mMax;
        float mPlain;
    };
    for (const SExpected e :
         {SExpected{0, 0.001f, 5.0f, 0.005f}, SExpected{1, 0.001f, 5.0f, 0.01f}, SExpected{2, 0.0f, 100.0f, 10.0f},
          SExpected{3, 0.0f, 100.0f, 1.4142135f}, SExpected{4, -24.0f, 24.0f, 0.0f},
          SExpected{6, -120.0f, 0.0f, -120.0f}, SExpected{7, 0.0f, 1.0f, 0.0f}})
    {
        EXPECT_EQ(follower.GetParameter(e.mId).mMin, e.mMin) << e.mId;
        EXPECT_EQ(follower.GetParameter(e.mId).mMax, e.mMax) << e.mId;
        EXPECT_FLOAT_EQ(follower.GetParameterValue(e.mId), e.mPlain) << e.mId;
    }
    FixedParamNameBuffer<64> name;
    follower.GetParameterName(0, name);
    EXPECT_EQ(name.GetView(), "Env_Attack");
}

struct SStepCase
{
    float mSampleRate;
    float mAttack;
    float mRelease;
};

class EnvFollowerStep : public ::testing::TestWithParam<SStepCase>
{
};

TEST_P(EnvFollowerStep, AttackAndReleaseTakeTheirTimes)
{
    const auto c = GetParam();
    auto follower = MakePeakFollower(c.mSampleRate, c.mAttack, c.mRelease);
    CBlockRig rig(32);

    // A step up of 1.0 covers 1 - e^-5 of the step after the attack time.
    const uint32_t attackSamples = static_cast<uint32_t>(std::lround(c.mAttack * c.mSampleRate));
    const auto rise = RunLevel(*follower, rig, 1.0f, attackSamples + 32 * 40);
    const float coef = 1.0f - std::exp(-5.0f / (c.mAttack * c.mSampleRate));
    EXPECT_FLOAT_EQ(follower->GetAttackCoef(), coef);
    EXPECT_NEAR(rise[attackSamples - 1], 1.0 - std::exp(-5.0), 0.02 * std::exp(-5.0) + 5e-4);
    for (size_t i = 1; i < rise.size(); ++i)
    {
        ASSERT_GE(rise[i], rise[i - 1]);
        ASSERT_LE(rise[i], 1.0f);
    }

    // Settled near 1, the input drops to 0: after the release time e^-5 of the level remains.
    const float start = follower->GetEnvelope();
    const uint32_t releaseSamples = static_cast<uint32_t>(std::lround(c.mRelease * c.mSampleRate));
    const auto fall = RunLevel(*follower, rig, 0.0f, releaseSamples);
    EXPECT_NEAR(fall.back(), start * std::exp(-5.0), 0.02 * std::exp(-5.0) + 5e-4);

    // It becomes exactly 0 once it falls below 1e-6, never a denormal.
    const auto tail = RunLevel(*follower, rig, 0.0f, 40 * releaseSamples);
    EXPECT_EQ(tail.back(), 0.0f);
    for (float v : tail)
    {
        ASSERT_TRUE(v == 0.0f || v >= EnvFollower::kEnvelopeFloor) << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EnvFollowerStep,
                         ::testing::Values(SStepCase{48000.0f, 0.005f, 0.01f}, SStepCase{44100.0f, 0.005f, 0.05f},
                                           SStepCase{96000.0f, 0.02f, 0.2f}, SStepCase{48000.0f, 0.001f, 0.001f},
                                           SStepCase{44100.0f, 0.1f, 0.5f}));

struct SLevelCase
{
    float mWindowMs;
    float mFixedGain;
    float mAmplitude;
    float mExpected;
};

class EnvFollowerLevel : public ::testing::TestWithParam<SLevelCase>
{
};

TEST_P(EnvFollowerLevel, ConstantInputSettles)
{
    const auto c = GetParam();
    EnvFollower follower("Env", 0);
    follower.SetParameterValue(EnvFollower::eRmsWindowDurationMs, c.mWindowMs);
    follower.SetParameterValue(EnvFollower::eFixedLinearGain, c.mFixedGain);
    follower.Init(48000.0f, 48);
    CBlockRig rig(48);
    const auto values = RunLevel(follower, rig, c.mAmplitude, 48 * 200);
    EXPECT_NEAR(values.back(), c.mExpected, 1e-4f * std::max(1.0f, c.mExpected));
    EXPECT_EQ(follower.IsRmsMode(), c.mWindowMs > 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, EnvFollowerLevel,
                         ::testing::Values(SLevelCase{10.0f, 1.4142135f, 0.5f, 0.5f * 1.4142135f}, // RMS
                                           SLevelCase{10.0f, 1.4142135f, -0.25f, 0.25f * 1.4142135f},
                                           SLevelCase{1.0f, 2.0f, 0.3f, 0.6f},
                                           SLevelCase{0.0f, 1.0f, 0.5f, 0.5f}, // peak
                                           SLevelCase{0.0f, 1.0f, -0.8f, 0.8f}));

TEST(EnvFollower, RmsLevelRisesAsTheWindowFillsAfterAReset)
{
    EnvFollower follower("Env", 0);
    follower.SetParameterValue(EnvFollower::eRmsWindowDurationMs, 1.0f); // 48 samples at 48 kHz
    follower.SetParameterValue(EnvFollower::eFixedLinearGain, 1.0f);
    follower.SetParameterValue(EnvFollower::eAttack, 0.0f); // follow at once
    follower.SetParameterValue(EnvFollower::eRelease, 0.0f);
    follower.Init(48000.0f, 16);
    CBlockRig rig(16);
    // History from an earlier signal must not leak past the reset.
    RunLevel(follower, rig, 5.0f, 160);
    follower.Reset(false);
    const auto values = RunLevel(follower, rig, 1.0f, 64);
    EXPECT_EQ(follower.GetRmsLength(), 48u);
    for (uint32_t k = 1; k <= 64; ++k)
    {
        const double expected = std::sqrt(std::min(k, 48u) / 48.0);
        EXPECT_NEAR(values[k - 1], expected, 1e-6) << k;
    }
}

TEST(EnvFollower, WindowShorterThanTwoSamplesSelectsPeakDetection)
{
    struct SCase
    {
        float mRate;
        float mMs;
        bool mRms;
        uint32_t mLength;
    };
    for (const SCase c :
         {SCase{44100.0f, 0.0f, false, 1}, SCase{44100.0f, 0.04f, false, 1}, SCase{44100.0f, 0.0454f, true, 2},
          SCase{48000.0f, 10.0f, true, 480}, SCase{96000.0f, 100.0f, true, 9600}})
    {
        EnvFollower follower("Env", 0);
        follower.SetParameterValue(EnvFollower::eRmsWindowDurationMs, c.mMs);
        follower.Init(c.mRate, 32);
        CBlockRig rig(32);
        RunModuleBlock(follower, rig.Block(1));
        EXPECT_EQ(follower.IsRmsMode(), c.mRms) << c.mMs;
        EXPECT_EQ(follower.GetRmsLength(), c.mLength) << c.mMs;
    }
}

TEST(EnvFollower, GateHoldsQuietLevelsAtZero)
{
    struct SCase
    {
        float mThresholdDb;
        float mActive;
        float mLevel;
        bool mPasses;
    };
    for (const SCase c :
         {SCase{-20.0f, 1.0f, 0.05f, false}, SCase{-20.0f, 1.0f, 0.2f, true}, SCase{-20.0f, 0.0f, 0.05f, true},
          // At its minimum (-120 dB, normalized 0) the gate stays inactive.
          SCase{-120.0f, 1.0f, 1e-5f, true}})
    {
        auto follower = MakePeakFollower(48000.0f, 0.0f, 0.0f);
        follower->SetParameterValue(EnvFollower::eThreshold, c.mThresholdDb);
        follower->SetParameterValue(EnvFollower::eThresholdActive, c.mActive);
        CBlockRig rig(32);
        const auto values = RunLevel(*follower, rig, c.mLevel, 32);
        EXPECT_EQ(follower->IsThresholdActive(), c.mActive > 0.5f && c.mThresholdDb > -120.0f);
        if (c.mPasses)
        {
            EXPECT_FLOAT_EQ(values.back(), c.mLevel) << c.mThresholdDb << " " << c.mLevel;
        }
        else
        {
            EXPECT_EQ(values.back(), 0.0f) << c.mThresholdDb << " " << c.mLevel;
        }
    }
}

TEST(EnvFollower, RmsGateComparesTheLevelBeforeTheFixedGain)
{
    auto follower = MakePeakFollower(48000.0f, 0.0f, 0.0f);
    follower->SetParameterValue(EnvFollower::eRmsWindowDurationMs, 0.5f); // 24 samples
    follower->SetParameterValue(EnvFollower::eFixedLinearGain, 4.0f);
    follower->SetParameterValue(EnvFollower::eThreshold, -20.0f); // 0.1
    follower->SetParameterValue(EnvFollower::eThresholdActive, 1.0f);
    CBlockRig rig(32);
    // 0.05 x 4 = 0.2 would pass a gate after the fixed gain; the RMS gate sees 0.05.
    EXPECT_EQ(RunLevel(*follower, rig, 0.05f, 256).back(), 0.0f);
    EXPECT_NEAR(RunLevel(*follower, rig, 0.2f, 256).back(), 0.8f, 1e-5f);
}

TEST(EnvFollower, StereoFollowsTheMeanOfBothMagnitudes)
{
    auto follower = MakePeakFollower(48000.0f, 0.0f, 0.0f);
    follower->SetParameterValue(EnvFollower::eStereoInput, 1.0f);
    CBlockRig rig(32);
    rig.SetInput(0, 0.2f);
    rig.SetInput(1, -0.6f);
    RunModuleBlock(*follower, rig.Block(2));
    EXPECT_FLOAT_EQ(rig.mOutput[31], 0.4f);
    // Without input 1, input 0 stands in.
    RunModuleBlock(*follower, rig.Block(1));
    EXPECT_FLOAT_EQ(rig.mOutput[31], 0.2f);
}

TEST(EnvFollower, SourceSelectsTheSideChain)
{
    auto follower = MakePeakFollower(48000.0f, 0.0f, 0.0f);
    follower->SetParameterValue(EnvFollower::eSource, 1.0f);
    CBlockRig rig(32);
    rig.SetInput(0, 0.3f);
    std::fill(rig.mSideChain[0], rig.mSideChain[0] + 32, 0.7f);
    // No side-chain buffers in the block: the main input.
    RunModuleBlock(*follower, rig.Block(1, 0));
    EXPECT_FLOAT_EQ(rig.mOutput[31], 0.3f);
    RunModuleBlock(*follower, rig.Block(1, 1));
    EXPECT_FLOAT_EQ(rig.mOutput[31], 0.7f);
}

TEST(EnvFollower, ControlRateDeliversOneValuePerBlock)
{
    auto follower = MakePeakFollower(48000.0f, 0.005f, 0.01f);
    follower->SetParameterValue(EnvFollower::eConfCntrlRateOutput, 1.0f);
    CBlockRig rig(32);
    rig.SetInput(0, 1.0f);
    rig.FillOutput(-5.0f);
    RunModuleBlock(*follower, rig.Block(1));
    // The envelope of the block's first sample; the rest of output 0 is untouched.
    EXPECT_FLOAT_EQ(rig.mOutput[0], follower->GetAttackCoef());
    for (uint32_t i = 1; i < 32; ++i)
    {
        EXPECT_EQ(rig.mOutput[i], -5.0f);
    }
    // The state still advanced sample by sample.
    EXPECT_NEAR(follower->GetEnvelope(), 1.0f - std::pow(1.0f - follower->GetAttackCoef(), 32.0f), 1e-5f);
}

TEST(EnvFollower, ClipsToTheUnitRange)
{
    for (const bool controlRate : {false, true})
    {
        auto follower = MakePeakFollower(48000.0f, 0.0f, 0.0f);
        follower->SetParameterValue(EnvFollower::eConfClipOutput, 1.0f);
        follower->SetParameterValue(EnvFollower::eConfCntrlRateOutput, controlRate ? 1.0f : 0.0f);
        CBlockRig rig(32);
        const auto values = RunLevel(*follower, rig, 3.0f, 32);
        EXPECT_EQ(values[0], 1.0f);
        if (!controlRate)
        {
            EXPECT_EQ(values[31], 1.0f);
        }
        // The state itself is not clipped.
        EXPECT_FLOAT_EQ(follower->GetEnvelope(), 3.0f);
    }
}

TEST(EnvFollower, GainModulationAddsToTheNormalizedGain)
{
    EnvFollower follower("Env", 0);
    follower.SetParameterNormalized(EnvFollower::eGain, 0.5f); // 0 dB
    follower.Init(48000.0f, 32);
    CBlockRig rig(32);
    rig.SetModulation(2, 0.25f); // normalized 0.75: +12 dB
    follower.UpdateParameters(rig.Block(3));
    const double expected = std::pow(10.0, 12.0 / 20.0);
    EXPECT_NEAR(follower.GetGainSmoother().GetTarget(), expected, 1e-5);
    // The first update after Init jumps.
    EXPECT_EQ(follower.GetGainSmoother().GetCurrent(), follower.GetGainSmoother().GetTarget());
    follower.Process(rig.Block(3));
    follower.ClearResetFlags();
    follower.SetAllParametersChanged(false);

    // Later changes glide.
    rig.SetModulation(2, 0.0f);
    follower.UpdateParameters(rig.Block(3));
    EXPECT_NEAR(follower.GetGainSmoother().GetTarget(), 1.0, 1e-9);
    EXPECT_NEAR(follower.GetGainSmoother().GetCurrent(), expected, 1e-5);
}

TEST(EnvFollower, GainChangesGlideWithoutJumps)
{
    auto follower = MakePeakFollower(48000.0f, 0.0f, 0.0f);
    CBlockRig rig(32);
    RunLevel(*follower, rig, 0.5f, 64);
    follower->SetParameterValue(EnvFollower::eGain, 6.0f);
    const auto values = RunLevel(*follower, rig, 0.5f, 48000);
    EXPECT_GT(values[0], 0.5f);
    EXPECT_LT(values[0], 0.55f);
    EXPECT_NEAR(values.back(), 0.5f * std::pow(10.0f, 6.0f / 20.0f), 1e-4f);
}

TEST(EnvFollower, FeedbackStreamsCarryTheGainedInputAndTheEnvelope)
{
    for (const bool controlRate : {false, true})
    {
        auto follower = MakePeakFollower(48000.0f, 0.0f, 0.0f);
        follower->SetParameterValue(EnvFollower::eEnableFeedbacks, 1.0f);
        follower->SetParameterValue(EnvFollower::eGain, 6.0f);
        follower->SetParameterValue(EnvFollower::eConfCntrlRateOutput, controlRate ? 1.0f : 0.0f);
        CBlockRig rig(32);
        rig.SetInput(0, -0.25f);
        RunModuleBlock(*follower, rig.Block(1));
        const float gain = std::pow(10.0f, 6.0f / 20.0f);
        for (uint32_t i = 0; i < 32; ++i)
        {
            EXPECT_FLOAT_EQ(rig.mFeedback[0][i], -0.25f * gain);
            EXPECT_FLOAT_EQ(rig.mFeedback[1][i], 0.25f * gain);
        }
        EXPECT_EQ(rig.mFeedbackStorage[0][32], -7.0f); // nothing past the block
    }
}

TEST(EnvFollower, NotANumberDoesNotStick)
{
    auto follower = MakePeakFollower(48000.0f, 0.005f, 0.01f);
    CBlockRig rig(32);
    RunLevel(*follower, rig, std::nanf(""), 32);
    const auto values = RunLevel(*follower, rig, 0.5f, 4800);
    for (float v : values)
    {
        ASSERT_FALSE(std::isnan(v));
    }
    EXPECT_NEAR(values.back(), 0.5f, 1e-4f);
}

TEST(EnvFollower, ShortAndMissingBuffersAreHandled)
{
    auto follower = MakePeakFollower(48000.0f, 0.0f, 0.0f, 32);
    CBlockRig rig(64); // longer than the maximum block size: cut to it
    rig.FillOutput(-1.0f);
    rig.SetInput(0, 0.5f);
    RunModuleBlock(*follower, rig.Block(1));
    EXPECT_EQ(rig.mOutput[31], 0.5f);
    EXPECT_EQ(rig.mOutput[32], -1.0f);
    // No inputs at all: silence.
    RunModuleBlock(*follower, rig.Block(0));
    EXPECT_EQ(rig.mOutput[0], 0.0f);
    // No output: nothing written, the state still advances.
    ModuleBlock block = rig.Block(1);
    block.mNumOutputs = 0;
    rig.FillOutput(-1.0f);
    RunModuleBlock(*follower, block);
    EXPECT_EQ(rig.mOutput[0], -1.0f);
    EXPECT_EQ(follower->GetEnvelope(), 0.5f);
    // Before Init nothing is rendered.
    EnvFollower fresh("Env", 0);
    EXPECT_TRUE(fresh.Process(rig.Block(1)));
}

TEST(EnvFollower, ProcessDoesNotAllocate)
{
    EnvFollower follower("Env", 0);
    follower.SetParameterValue(EnvFollower::eEnableFeedbacks, 1.0f);
    follower.Init(48000.0f, 32);
    CBlockRig rig(32);
    rig.SetInput(0, 0.5f);
    enginetest::StartCountingAllocations();
    for (int i = 0; i < 10; ++i)
    {
        follower.SetParameterValue(EnvFollower::eRmsWindowDurationMs, 1.0f + static_cast<float>(i));
        RunModuleBlock(follower, rig.Block(1));
    }
    EXPECT_EQ(enginetest::StopCountingAllocations(), 0u);
}

// ---------------------------------------------------------------------------------------------------------------------
// EnvFollowerWithScale

TEST(EnvFollowerWithScale, SetsUpTheFollowerForModulation)
{
    EnvFollowerWithScale follower("EnvFollower", 0);
    ASSERT_EQ(follower.GetNumParameters(), 13u);
    EXPECT_EQ(follower.GetParameter(12).GetName(), "Scale");
    EXPECT_EQ(follower.GetNumInputs(), 4u);
    EXPECT_EQ(follower.GetNumOutputs(), 1u);

    struct SRanged
    {
        uint32_t mId;
        uint32_t mKind;
        float mMin;
        float mMax;
        float mPlain;
    };
    for (const SRanged r : {SRanged{0, 4, 0.0f, 1.0f, 0.0f}, SRanged{1, 4, 0.005f, 10.0f, 0.005f},
                            SRanged{4, 1, 0.0f, 24.0f, 0.0f}, SRanged{6, 4, -50.0f, 0.0f, -50.0f}})
    {
        const ModuleParam& p = follower.GetParameter(r.mId);
        EXPECT_EQ(p.mMappingKind, r.mKind) << r.mId;
        EXPECT_EQ(p.mMin, r.mMin) << r.mId;
        EXPECT_EQ(p.mMax, r.mMax) << r.mId;
        EXPECT_FLOAT_EQ(follower.GetParameterValue(r.mId), r.mPlain) << r.mId;
        EXPECT_FLOAT_EQ(follower.GetParameterNormalized(r.mId), 0.0f) << r.mId;
        EXPECT_TRUE(follower.GetChangedFlag(r.mId)) << r.mId;
    }
    struct SValue
    {
        uint32_t mId;
        float mPlain;
    };
    for (const SValue v : {SValue{2, 0.0f}, SValue{3, 1.0f}, SValue{7, 1.0f}, SValue{9, 1.0f}, SValue{10, 0.0f},
                           SValue{11, 1.0f}, SValue{12, 1.0f}})
    {
        EXPECT_FLOAT_EQ(follower.GetParameterValue(v.mId), v.mPlain) << v.mId;
    }
    // The exponential curves: attack curve 4 over 0..1 at normalized 0.5.
    EXPECT_NEAR(follower.GetParameter(0).NormalizedToPlain(0.5f), (std::exp(2.0f) - 1.0f) / (std::exp(4.0f) - 1.0f),
                1e-6f);
}

// A follower with scale that delivers the input level of each block's first sample as its control value.
std::unique_ptr<EnvFollowerWithScale> MakeInstantFollower()
{
    auto follower = std::make_unique<EnvFollowerWithScale>("EnvFollower", 0);
    follower->SetParameterValue(EnvFollower::eRelease, 0.0f); // follow at once both ways
    follower->Init(48000.0f, 32);
    return follower;
}

TEST(EnvFollowerWithScale, RetriggersEachTimeTheScaledValueRisesAboveOneHalf)
{
    struct SStep
    {
        float mLevel;
        float mScale;
        float mExpected;
        bool mRetrigger;
    };
    const SStep steps[] = {
        {0.8f, 1.0f, 0.8f, true},   // first block above one half
        {0.9f, 1.0f, 0.9f, false},  // still above: no new notification
        {0.4f, 1.0f, 0.4f, false},  // below
        {0.6f, 1.0f, 0.6f, true},   // above again
        {0.9f, 0.5f, 0.45f, false}, // scaled below one half
        {0.5f, 1.0f, 0.5f, false},  // exactly one half is not above
        {1.0f, 0.7f, 0.7f, true},
    };
    auto follower = MakeInstantFollower();
    CBlockRig rig(32);
    for (const SStep& s : steps)
    {
        follower->SetParameterValue(EnvFollowerWithScale::eScale, s.mScale);
        rig.SetInput(0, s.mLevel);
        ASSERT_TRUE(RunModuleBlock(*follower, rig.Block(4)));
        EXPECT_FLOAT_EQ(rig.mOutput[0], s.mExpected) << s.mLevel << " x " << s.mScale;
        EXPECT_EQ(follower->IsRetriggered(), s.mRetrigger) << s.mLevel << " x " << s.mScale;
    }
}

TEST(EnvFollowerWithScale, ScaleIsModulatedByInputThree)
{
    auto follower = MakeInstantFollower();
    CBlockRig rig(32);
    rig.SetInput(0, 0.9f);
    rig.SetModulation(3, -0.5f); // normalized 1 - 0.5
    RunModuleBlock(*follower, rig.Block(4));
    EXPECT_FLOAT_EQ(rig.mOutput[0], 0.45f);
    EXPECT_FALSE(follower->IsRetriggered());
    // The modulation channel is not followed as a signal.
    rig.SetInput(0, 0.0f);
    rig.SetModulation(3, 0.0f);
    RunModuleBlock(*follower, rig.Block(4));
    EXPECT_EQ(rig.mOutput[0], 0.0f);
}

TEST(EnvFollowerWithScale, OnlyTheFirstSampleIsScaled)
{
    auto follower = MakeInstantFollower();
    follower->SetParameterValue(EnvFollower::eConfCntrlRateOutput, 0.0f); // per-sample envelope
    follower->SetParameterValue(EnvFollowerWithScale::eScale, 0.5f);
    CBlockRig rig(32);
    rig.SetInput(0, 0.8f);
    RunModuleBlock(*follower, rig.Block(4));
    EXPECT_FLOAT_EQ(rig.mOutput[0], 0.4f);
    for (uint32_t i = 1; i < 32; ++i)
    {
        EXPECT_FLOAT_EQ(rig.mOutput[i], 0.8f) << i;
    }
}

TEST(EnvFollowerWithScale, AboveHalfSurvivesAReset)
{
    auto follower = MakeInstantFollower();
    CBlockRig rig(32);
    rig.SetInput(0, 0.9f);
    RunModuleBlock(*follower, rig.Block(4));
    EXPECT_TRUE(follower->IsRetriggered());
    follower->Reset(true);
    RunModuleBlock(*follower, rig.Block(4));
    EXPECT_FALSE(follower->IsRetriggered());
    EXPECT_TRUE(follower->IsAboveHalf());
}

TEST(EnvFollowerWithScale, DestroyedThroughEitherBase)
{
    std::unique_ptr<GeneratorRetrigNotifier> notifier = std::make_unique<EnvFollowerWithScale>("A", 0);
    std::unique_ptr<Module> module = std::make_unique<EnvFollowerWithScale>("B", 0);
    module->Init(44100.0f, 44);
    EXPECT_FALSE(notifier->IsRetriggered());
}

} // namespace
