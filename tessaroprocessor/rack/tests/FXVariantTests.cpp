#include "tessaroprocessor/rack/tests/RackTestSupport.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace racktest
{
namespace
{

class CountingListener : public Processor::IFXVariantListener
{
public:
    void OnFXVariantChanged() override { ++mCalls; }
    int mCalls = 0;
};

class FXVariantTest : public ::testing::Test
{
protected:
    FXVariantTest() : mSlot("FX3"), mIo(kBlock, mSlot.GetNumInputs())
    {
        mSlot.SetListener(&mListener);
        mSlot.Init(kSampleRate, kBlock);
        mIo.Fill(1.0f, -1.0f);
        Run();
    }

    void SetOwnNormalized(uint32_t p, float v) { mSlot.SetParameterNormalized(mSlot.GetOwnId(p), v); }
    void SetOwnPlain(uint32_t p, float v) { mSlot.SetParameterValue(mSlot.GetOwnId(p), v); }
    void SetType(uint32_t type) { SetOwnPlain(TestSlot::eModuleType, static_cast<float>(type)); }
    float AltPlain(uint32_t alternative, uint32_t local)
    {
        return mSlot.GetParameterValue(mSlot.GetAlternativeFirstId(alternative) + local);
    }
    bool Run() { return RunBlock(mSlot, mIo.Block()); }
    // Runs `blocks` blocks and returns the left output of all of them.
    std::vector<float> RunBlocks(uint32_t blocks)
    {
        std::vector<float> left;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            Run();
            left.insert(left.end(), mIo.mOut[0].begin(), mIo.mOut[0].end());
        }
        return left;
    }

    TestSlot mSlot;
    SStereoIo mIo;
    CountingListener mListener;
};

TEST_F(FXVariantTest, IdLayoutRoutesToAlternativesAndOwnParameters)
{
    // 1 + 4 + 4 + 16 + 18 alternative ids, then seventeen own ones; 22 inputs (the last one is "SendLevel"'s).
    EXPECT_EQ(mSlot.GetNumChildParameters(), 43u);
    EXPECT_EQ(mSlot.GetNumParameters(), 60u);
    EXPECT_EQ(mSlot.GetNumInputs(), 22u);
    EXPECT_EQ(mSlot.GetSendLevelInput(), 21u);
    struct SCase
    {
        uint32_t mId;
        const char* mName;
    };
    const SCase cases[] = {
        {0, "FX3_BypassUselessParam"},
        {1, "FX3_GainA_Gain"},
        {8, "FX3_GainB_RateSyncedType"},
        {9, "FX3_Chorus_DryWet"},
        {42, "FX3_Reverb_MSMix"},
        {43, "FX3_ModuleType"},
        {48, "FX3_Dry_Wet"},
        {49, "FX3_StereoPan_LFOSimple_RateType"},
        {56, "FX3_TranceGate_RateType"},
        {57, "FX3_RoutingMode"},
        {58, "FX3_SendLevel"},
        {59, "FX3_Dry_Wet_Internal"},
    };
    for (const SCase& c : cases)
    {
        dsp::FixedParamNameBuffer<128> name;
        mSlot.GetParameterName(c.mId, name);
        EXPECT_EQ(name.GetView(), c.mName) << c.mId;
    }
    testsupport::LogCapture log("audio_engine error\n");
    dsp::FixedParamNameBuffer<128> name;
    mSlot.GetParameterName(60, name);
    EXPECT_EQ(name.GetView(), "");
    EXPECT_EQ(log.CountContaining("ModuleContainer::GetParameterName: paramId 60 out of bounds. Accessing 18 "
                                  "additional parameters but only 17 ModuleParam are initialized"),
              1u);
    EXPECT_EQ(mSlot.GetParameterNormalized(60), 0.0f);
    EXPECT_TRUE(mSlot.SetParameterNormalized(60, 1.0f));
}

TEST_F(FXVariantTest, ConstructionDefaults)
{
    EXPECT_EQ(mSlot.GetOwnPlain(TestSlot::eModuleType), 0.0f);
    EXPECT_EQ(mSlot.GetOwnPlain(TestSlot::eCopyOnBypass), 1.0f);
    EXPECT_EQ(mSlot.GetOwnPlain(TestSlot::eCrossfadeOnBypass), 1.0f);
    EXPECT_EQ(mSlot.GetOwnPlain(TestSlot::eSendLevel), -70.0f);
    for (uint32_t r = 0; r < 8; ++r)
    {
        EXPECT_EQ(mSlot.GetOwnPlain(TestSlot::eFirstRateType + r), 0.0f);
    }
}

TEST_F(FXVariantTest, RateTypeFansOutToSyncSwitchAndType)
{
    struct SCase
    {
        float mValue;
        float mSwitch;
        float mType;
        float mTypeOnly;
    };
    const SCase cases[] = {
        {0.0f, 0.0f, 0.0f, 1.0f}, {0.3f, 0.0f, 0.0f, 1.0f}, {1.0f / 3.0f, 1.0f, 0.0f, 2.0f},
        {0.5f, 1.0f, 0.0f, 2.0f}, {0.7f, 1.0f, 1.0f, 3.0f}, {1.0f, 1.0f, 2.0f, 4.0f},
    };
    for (const SCase& c : cases)
    {
        SetOwnNormalized(TestSlot::eFirstRateType, c.mValue);
        SetOwnNormalized(TestSlot::eFirstRateType + 7, c.mValue);
        EXPECT_EQ(AltPlain(TestSlot::eGainA, 2), c.mSwitch) << c.mValue;
        EXPECT_EQ(AltPlain(TestSlot::eGainA, 3), c.mType) << c.mValue;
        EXPECT_EQ(AltPlain(TestSlot::eGainB, 3), c.mTypeOnly) << c.mValue;
    }
    // A plain write only stores the rate type.
    SetOwnNormalized(TestSlot::eFirstRateType, 0.0f);
    SetOwnPlain(TestSlot::eFirstRateType, 3.0f);
    EXPECT_EQ(AltPlain(TestSlot::eGainA, 2), 0.0f);
    EXPECT_EQ(mSlot.GetOwnPlain(TestSlot::eFirstRateType), 3.0f);
}

TEST_F(FXVariantTest, DryWetInternalDrivesEveryMixButTheEmptyModule)
{
    SetOwnNormalized(TestSlot::eDryWetInternal, 0.3f);
    EXPECT_FLOAT_EQ(mSlot.GetParameterNormalized(mSlot.GetAlternativeFirstId(TestSlot::eGainA) + 1), 0.3f);
    EXPECT_FLOAT_EQ(mSlot.GetParameterNormalized(mSlot.GetAlternativeFirstId(TestSlot::eGainB) + 1), 0.3f);
    EXPECT_FLOAT_EQ(mSlot.GetParameterNormalized(mSlot.GetAlternativeFirstId(TestSlot::eChorus)), 0.3f);
    EXPECT_FLOAT_EQ(mSlot.GetParameterNormalized(mSlot.GetAlternativeFirstId(TestSlot::eReverb) + 15), 0.3f);
    EXPECT_EQ(mSlot.GetParameterNormalized(0), 0.0f);
    // Outside send mode the block copies "Dry_Wet" into it.
    SetOwnNormalized(TestSlot::eDryWet, 0.8f);
    Run();
    EXPECT_FLOAT_EQ(mSlot.GetParameterNormalized(mSlot.GetAlternativeFirstId(TestSlot::eGainB) + 1), 0.8f);
}

TEST_F(FXVariantTest, EmptyTypePassesInputThrough)
{
    EXPECT_TRUE(Run());
    EXPECT_EQ(mIo.mOut[0], std::vector<float>(kBlock, 1.0f));
    EXPECT_EQ(mIo.mOut[1], std::vector<float>(kBlock, -1.0f));
}

TEST_F(FXVariantTest, TypeChangeWithoutFadeResetsAndIsHeardAtOnce)
{
    mSlot.SetParameterValue(mSlot.GetAlternativeFirstId(TestSlot::eGainB), 0.5f);
    const uint32_t resets = mSlot.GainB().mResets;
    SetType(TestSlot::eGainB);
    Run();
    EXPECT_EQ(mSlot.GainB().mResets, resets + 1);
    EXPECT_EQ(mIo.mOut[0].front(), 0.5f);
    EXPECT_EQ(mIo.mOut[1].back(), -0.5f);
}

TEST_F(FXVariantTest, TypeChangeWithFadeFadesOutSwitchesOnceAndFadesIn)
{
    mSlot.SetParameterValue(mSlot.GetAlternativeFirstId(TestSlot::eGainB), 0.5f);
    SetType(TestSlot::eGainA);
    Run();
    SetOwnPlain(TestSlot::eFadeOnModuleChange, 1.0f);
    RunBlocks(2);
    const uint32_t resets = mSlot.GainB().mResets;
    SetType(TestSlot::eGainB);
    const std::vector<float> out = RunBlocks(60);
    // The old effect fades to silence over about 1103 samples (the 26th block), the new one is reset once at the
    // switch and fades in the same way; no step is larger than one ramp increment.
    EXPECT_EQ(mSlot.GainB().mResets, resets + 1);
    EXPECT_EQ(mSlot.GetRunningAlternative(), TestSlot::eGainB);
    const auto zero = std::find(out.begin(), out.end(), 0.0f);
    ASSERT_NE(zero, out.end());
    EXPECT_EQ((zero - out.begin()) / kBlock, 25);
    float largestStep = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
    {
        largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
    }
    EXPECT_LE(largestStep, 1.0f / 1102.0f);
    EXPECT_EQ(out.back(), 0.5f);
}

TEST_F(FXVariantTest, BypassModes)
{
    mSlot.SetParameterValue(mSlot.GetAlternativeFirstId(TestSlot::eGainA), 0.5f);
    SetType(TestSlot::eGainA);
    Run();
    // Faded and copying: 50 ms crossfade to the dry input, then an exact copy without running the effect.
    SetOwnPlain(TestSlot::eBypass, 1.0f);
    const std::vector<float> fade = RunBlocks(51);
    EXPECT_GT(fade.front(), 0.5f);
    EXPECT_LT(fade.front(), 0.51f);
    const uint32_t processed = mSlot.GainA().mProcessed;
    Run();
    EXPECT_EQ(mSlot.GainA().mProcessed, processed);
    EXPECT_EQ(mIo.mOut[0], std::vector<float>(kBlock, 1.0f));

    // Silent: the bypassed slot outputs nothing.
    SetOwnPlain(TestSlot::eCopyOnBypass, 0.0f);
    Run();
    EXPECT_EQ(mIo.mOut[1], std::vector<float>(kBlock, 0.0f));

    // Without crossfade, release and bypass take effect in the block itself.
    SetOwnPlain(TestSlot::eCrossfadeOnBypass, 0.0f);
    SetOwnPlain(TestSlot::eBypass, 0.0f);
    Run();
    EXPECT_EQ(mIo.mOut[0], std::vector<float>(kBlock, 0.5f));
    SetOwnPlain(TestSlot::eBypass, 1.0f);
    Run();
    EXPECT_EQ(mIo.mOut[0], std::vector<float>(kBlock, 0.0f));
}

TEST_F(FXVariantTest, ReleasingTheBypassKeepsTheEffectState)
{
    SetType(TestSlot::eGainA);
    Run();
    SetOwnPlain(TestSlot::eBypass, 1.0f);
    RunBlocks(3);
    const uint32_t resets = mSlot.GainA().mResets;
    SetOwnPlain(TestSlot::eBypass, 0.0f);
    RunBlocks(3);
    EXPECT_EQ(mSlot.GainA().mResets, resets);
}

TEST_F(FXVariantTest, FullBypassIsReportedAfterTheFadeAndClearsTheReadout)
{
    SetType(TestSlot::eGainB);
    mSlot.SetParameterValue(mSlot.GetAlternativeFirstId(TestSlot::eGainB) + 1, 0.7f);
    Run();
    const int calls = mListener.mCalls;
    SetOwnPlain(TestSlot::eBypass, 1.0f);
    Run();
    EXPECT_FALSE(mSlot.IsFullyBypassed());
    EXPECT_EQ(mListener.mCalls, calls);
    RunBlocks(51);
    EXPECT_TRUE(mSlot.IsFullyBypassed());
    EXPECT_EQ(mListener.mCalls, calls + 1);
    EXPECT_EQ(AltPlain(TestSlot::eGainB, 1), 0.0f);
}

TEST_F(FXVariantTest, SendModeScalesTheInputAndRunsFullyWet)
{
    SetType(TestSlot::eGainA);
    SetOwnNormalized(TestSlot::eDryWet, 0.25f);
    Run();
    const int calls = mListener.mCalls;
    const uint32_t resets = mSlot.GainA().mResets;
    SetOwnPlain(TestSlot::eSendLevel, -6.0f);
    SetOwnPlain(TestSlot::eRoutingMode, 1.0f);
    Run();
    EXPECT_TRUE(mSlot.IsSendMode());
    EXPECT_EQ(mListener.mCalls, calls + 1);
    EXPECT_EQ(mSlot.GainA().mResets, resets + 1);
    EXPECT_FLOAT_EQ(mSlot.GetOwnPlain(TestSlot::eDryWetInternal), 1.0f);
    const float sendGain = std::exp2(-6.0f * 0.166096404f);
    EXPECT_NEAR(mIo.mOut[0].front(), sendGain, 1e-6f);
    EXPECT_NEAR(mIo.mOut[1].back(), -sendGain, 1e-6f);
    // "Dry_Wet" changes do not reach a send.
    SetOwnNormalized(TestSlot::eDryWet, 0.5f);
    Run();
    EXPECT_FLOAT_EQ(mSlot.GetOwnPlain(TestSlot::eDryWetInternal), 1.0f);
    // The "SendLevel" modulation (the last input) moves the gain.
    mIo.Modulate(mSlot.GetSendLevelInput(), 0.2f);
    RunBlocks(10);
    EXPECT_GT(mIo.mOut[0].back(), sendGain * 1.05f);

    // A type that is not send-capable leaves send mode: the input gain returns to 1.
    mIo.mInputs[mSlot.GetSendLevelInput()][-1] = 0.0f;
    SetType(TestSlot::eGainB);
    Run();
    EXPECT_FALSE(mSlot.IsSendMode());
    EXPECT_EQ(mListener.mCalls, calls + 2);
    EXPECT_FLOAT_EQ(mSlot.GetOwnPlain(TestSlot::eDryWetInternal), 0.5f);
    RunBlocks(60);
    EXPECT_EQ(mIo.mOut[0].back(), 1.0f);
}

TEST_F(FXVariantTest, RefusesBlocksWithTooFewInputs)
{
    SStereoIo narrow(kBlock, mSlot.GetSendLevelInput() - 1);
    narrow.Fill(1.0f, 1.0f);
    narrow.mOut[0].assign(kBlock, 7.0f);
    EXPECT_FALSE(mSlot.Process(narrow.Block()));
    EXPECT_EQ(narrow.mOut[0].front(), 7.0f);
    // One channel short of the declared count (no "SendLevel" modulation) is accepted.
    SStereoIo exact(kBlock, mSlot.GetSendLevelInput());
    exact.Fill(1.0f, 1.0f);
    EXPECT_TRUE(RunBlock(mSlot, exact.Block()));
}

TEST_F(FXVariantTest, RealEffectsRunWithoutNanOrAllocation)
{
    for (const uint32_t type : {TestSlot::eChorus, TestSlot::eReverb})
    {
        SetType(type);
        SetOwnNormalized(TestSlot::eDryWet, 0.5f);
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            mIo.In(0)[i] = std::sin(0.05f * static_cast<float>(i));
            mIo.In(1)[i] = std::cos(0.05f * static_cast<float>(i));
        }
        Run();
        enginetest::CAllocationCounter counter;
        for (uint32_t b = 0; b < 50; ++b)
        {
            Run();
            ASSERT_TRUE(AllFinite(mIo.mOut[0]) && AllFinite(mIo.mOut[1]));
        }
        EXPECT_EQ(counter.Count(), 0u) << type;
    }
}

} // namespace
} // namespace racktest
