#include "tessaroprocessor/rack/tests/RackTestSupport.h"

#include "tessaroprocessor/rack/ModuleMixer.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace racktest
{
namespace
{

using Mixer3 = engine::ModuleMixer<engine::DefaultModuleMixerPolicy, GainEffect, GainEffect, GainEffect>;

class ModuleMixerTest : public ::testing::Test
{
protected:
    ModuleMixerTest()
        : mMixer("", 2, {}, std::make_tuple(std::string("S1")), std::make_tuple(std::string("S2")),
                 std::make_tuple(std::string("S3")))
    {
        SetGain(0, 0.5f);
        SetGain(1, 2.0f);
        SetGain(2, 3.0f);
        mMixer.Init(kSampleRate, kBlock);
    }

    void SetGain(uint32_t slot, float gain) { mMixer.SetParameterValue(slot * 4, gain); }
    void SetOwn(uint32_t ownIndex, float normalized)
    {
        mMixer.SetParameterNormalized(mMixer.GetOwnId(ownIndex), normalized);
    }
    void SetOwnPlain(uint32_t ownIndex, float plain) { mMixer.SetParameterValue(mMixer.GetOwnId(ownIndex), plain); }
    // Every connection off, so a test can wire its own.
    void ClearConnections()
    {
        for (uint32_t i = 0; i < 3; ++i)
        {
            SetOwn(Mixer3::InputLevelIndex(i), 0.0f);
            for (uint32_t j = 0; j <= 3; ++j)
            {
                SetOwn(Mixer3::SendIndex(i, j), 0.0f);
            }
        }
    }
    bool Run() { return RunBlock(mMixer, mIo.Block()); }
    void Impulse()
    {
        mIo.Fill(0.0f, 0.0f);
        mIo.In(0)[0] = 1.0f;
        mIo.In(1)[0] = -1.0f;
    }

    Mixer3 mMixer;
    SStereoIo mIo;
};

TEST_F(ModuleMixerTest, ParameterLayoutAndNames)
{
    EXPECT_EQ(mMixer.GetNumChildParameters(), 12u);
    EXPECT_EQ(mMixer.GetNumOwnParameters(), Mixer3::kNumMixerParams);
    EXPECT_EQ(Mixer3::kNumMixerParams, 28u);
    struct SCase
    {
        uint32_t mOwn;
        const char* mName;
    };
    const SCase cases[] = {
        {Mixer3::OffOnIndex(0), "Mixer_OffOn1"},
        {Mixer3::InputLevelIndex(2), "Mixer_InputLevel3"},
        {Mixer3::DryLevelIndex(), "Mixer_DryLevel"},
        {Mixer3::SendIndex(0, 0), "Mixer_Module1_To_Module1_Feedback"},
        {Mixer3::SendIndex(0, 1), "Mixer_Module1_To_Module2_Feedforward"},
        {Mixer3::SendIndex(2, 1), "Mixer_Module3_To_Module2_Feedback"},
        {Mixer3::ToOutputIndex(1), "Mixer_Module2_To_Output"},
        {Mixer3::InputTrimIndex(0), "Mixer_InputTrimDB1"},
        {Mixer3::OutputTrimIndex(2), "Mixer_Module3_To_Output_TrimDB"},
        {Mixer3::InternalTrimIndex(1), "Mixer_InternalTrimDB2"},
    };
    for (const SCase& c : cases)
    {
        dsp::FixedParamNameBuffer<96> name;
        mMixer.GetParameterName(mMixer.GetOwnId(c.mOwn), name);
        EXPECT_EQ(name.GetView(), c.mName);
    }
    dsp::FixedParamNameBuffer<96> slotName;
    mMixer.GetParameterName(4, slotName);
    EXPECT_EQ(slotName.GetView(), "S2_Gain");
}

TEST_F(ModuleMixerTest, SerialDefaultChainsTheSlots)
{
    Impulse();
    Run();
    EXPECT_FLOAT_EQ(mIo.mOut[0][0], 3.0f);
    EXPECT_FLOAT_EQ(mIo.mOut[1][0], -3.0f);
    EXPECT_EQ(mIo.mOut[0][1], 0.0f);
    for (uint32_t p = 0; p < 3; ++p)
    {
        EXPECT_TRUE(mMixer.IsPositionActive(p));
    }
}

TEST_F(ModuleMixerTest, ParallelRoutingSumsAndFeedbackSendsAreIgnored)
{
    ClearConnections();
    for (uint32_t i = 0; i < 3; ++i)
    {
        SetOwn(Mixer3::InputLevelIndex(i), 1.0f);
        SetOwn(Mixer3::ToOutputIndex(i), 1.0f);
    }
    SetOwn(Mixer3::SendIndex(2, 0), 1.0f);
    SetOwn(Mixer3::SendIndex(1, 1), 1.0f);
    mMixer.Reset(false);
    Impulse();
    Run();
    EXPECT_FLOAT_EQ(mIo.mOut[0][0], 5.5f);
    EXPECT_EQ(mIo.mOut[0][1], 0.0f);
}

TEST_F(ModuleMixerTest, SendsUseTheirGainAndOutputGainsRamp)
{
    // Input -> 1 -> (0.5) -> 3 -> output, with the dry path at 0.25.
    ClearConnections();
    SetOwn(Mixer3::InputLevelIndex(0), 1.0f);
    SetOwn(Mixer3::SendIndex(0, 2), 0.5f);
    SetOwn(Mixer3::ToOutputIndex(2), 1.0f);
    SetOwn(Mixer3::DryLevelIndex(), 0.25f);
    mMixer.Reset(false);
    Impulse();
    Run();
    EXPECT_FLOAT_EQ(mIo.mOut[0][0], 0.25f + 0.5f * 0.5f * 3.0f);
    EXPECT_FALSE(mMixer.IsPositionActive(1));

    // An output gain change ramps over the block instead of stepping.
    mIo.Fill(1.0f, 1.0f);
    SetOwn(Mixer3::DryLevelIndex(), 0.0f);
    Run();
    EXPECT_GT(mIo.mOut[0][0], 0.99f);
    EXPECT_LT(mIo.mOut[0].back(), mIo.mOut[0][0]);
    EXPECT_GT(mIo.mOut[0].back(), 0.75f);
}

TEST_F(ModuleMixerTest, ProcessingOrderPutsSlotsAtPositions)
{
    const uint8_t order[3] = {2, 0, 1};
    mMixer.SetProcessingOrder(3, order);
    ClearConnections();
    SetOwn(Mixer3::InputLevelIndex(0), 1.0f);
    SetOwn(Mixer3::ToOutputIndex(0), 1.0f);
    // The trims belong to the slot, wherever it stands.
    SetOwnPlain(Mixer3::OutputTrimIndex(2), -6.0f);
    mMixer.Reset(false);
    Impulse();
    Run();
    EXPECT_NEAR(mIo.mOut[0][0], 3.0f * std::exp2(-6.0f * 0.166096404f), 1e-6f);
}

TEST_F(ModuleMixerTest, SetProcessingOrderRules)
{
    const uint8_t repeated[2] = {1, 1};
    const uint8_t single[1] = {2};
    mMixer.SetProcessingOrder(1, single);
    EXPECT_EQ(mMixer.GetProcessingOrder(0), 2);
    EXPECT_EQ(mMixer.GetProcessingOrder(2), 2);
    mMixer.SetProcessingOrder(2, repeated);
    for (uint32_t p = 0; p < 3; ++p)
    {
        EXPECT_EQ(mMixer.GetProcessingOrder(p), p);
    }
    // Repeats are searched over the whole list, also past the slot count.
    const uint8_t longList[5] = {2, 1, 0, 4, 2};
    mMixer.SetProcessingOrder(5, longList);
    EXPECT_EQ(mMixer.GetProcessingOrder(0), 0);
}

TEST_F(ModuleMixerTest, ResetSettlesTrimsWithoutRampAndZeroDbIsBitExact)
{
    SetOwnPlain(Mixer3::OutputTrimIndex(0), -6.0f);
    mMixer.Reset(false);
    const auto& trim = mMixer.GetOutputTrimSmoother(0);
    EXPECT_TRUE(trim.IsSettled());
    EXPECT_NEAR(trim.GetCurrent(), 0.501187, 1e-5);
    EXPECT_EQ(mMixer.GetInternalTrimSmoother(0).GetCurrent(), 1.0);

    SetOwnPlain(Mixer3::OutputTrimIndex(0), 0.0f);
    SetGain(0, 1.0f);
    SetGain(1, 1.0f);
    SetGain(2, 1.0f);
    mMixer.Reset(false);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        mIo.In(0)[i] = 0.1f * static_cast<float>(i) - 1.7f;
        mIo.In(1)[i] = 1.0f / (1.0f + static_cast<float>(i));
    }
    Run();
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        EXPECT_EQ(mIo.mOut[0][i], mIo.In(0)[i]);
        EXPECT_EQ(mIo.mOut[1][i], mIo.In(1)[i]);
    }
}

TEST_F(ModuleMixerTest, SwitchingASlotOffCrossfadesToItsInputThenResetsIt)
{
    mIo.Fill(1.0f, 1.0f);
    SetGain(0, 1.0f);
    SetGain(1, 1.0f);
    SetGain(2, 0.5f);
    mMixer.Reset(false);
    Run();
    ASSERT_FLOAT_EQ(mIo.mOut[0].back(), 0.5f);
    const uint32_t resets = mMixer.GetChild<2>().mResets;
    SetOwnPlain(Mixer3::OffOnIndex(2), 0.0f);
    std::vector<float> out;
    for (uint32_t b = 0; b < 150; ++b)
    {
        Run();
        out.insert(out.end(), mIo.mOut[0].begin(), mIo.mOut[0].end());
    }
    float largestStep = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
    {
        largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
    }
    EXPECT_LT(largestStep, 0.02f);
    EXPECT_EQ(out.back(), 1.0f);
    EXPECT_EQ(mMixer.GetChild<2>().mResets, resets + 1);
    const uint32_t processed = mMixer.GetChild<2>().mProcessed;
    Run();
    EXPECT_EQ(mMixer.GetChild<2>().mProcessed, processed);
}

TEST_F(ModuleMixerTest, RoutingChangesAreTrackedAndNewlyConnectedSlotsReset)
{
    Run();
    EXPECT_FALSE(mMixer.IsRoutingChanged());
    SetOwn(Mixer3::SendIndex(0, 1), 1.0f);
    EXPECT_FALSE(mMixer.IsRoutingChanged());
    SetOwn(Mixer3::InputLevelIndex(1), 0.5f);
    EXPECT_FALSE(mMixer.IsRoutingChanged());
    SetOwn(Mixer3::ToOutputIndex(0), 0.5f);
    EXPECT_TRUE(mMixer.IsRoutingChanged());

    // Disconnect position 2 (slot 3), then connect it again: its slot is reset before it runs.
    ClearConnections();
    SetOwn(Mixer3::InputLevelIndex(0), 1.0f);
    SetOwn(Mixer3::ToOutputIndex(0), 1.0f);
    Run();
    EXPECT_FALSE(mMixer.IsPositionActive(2));
    const uint32_t resets = mMixer.GetChild<2>().mResets;
    // A send raised through its plain value waits for the next rebuild.
    SetOwnPlain(Mixer3::SendIndex(0, 2), 1.0f);
    Run();
    EXPECT_FALSE(mMixer.IsPositionActive(2));
    SetOwn(Mixer3::ToOutputIndex(2), 1.0f);
    Run();
    EXPECT_TRUE(mMixer.IsPositionActive(2));
    EXPECT_EQ(mMixer.GetChild<2>().mResets, resets + 1);
}

TEST_F(ModuleMixerTest, BuffersFollowTheBlockSizeAndBlocksDoNotAllocate)
{
    mMixer.Init(kSampleRate, 45);
    EXPECT_EQ(mMixer.GetPaddedBlockSize(), 48u);
    mMixer.Init(kSampleRate, kBlock);
    mIo.Fill(0.3f, -0.3f);
    Run();
    SetOwn(Mixer3::ToOutputIndex(2), 0.5f);
    SetOwnPlain(Mixer3::OffOnIndex(1), 0.0f);
    enginetest::CAllocationCounter counter;
    for (uint32_t b = 0; b < 20; ++b)
    {
        Run();
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
} // namespace racktest
