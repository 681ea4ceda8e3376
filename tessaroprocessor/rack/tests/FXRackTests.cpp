#include "tessaroprocessor/rack/tests/RackTestSupport.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/AudioThreadLog.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace racktest
{
namespace
{

template <typename Policy>
class RackFixture
{
public:
    using Rack = Processor::FXRack<Policy, TestSlot, TestSlot, TestSlot>;
    static constexpr uint32_t kSlotIds = 60;

    RackFixture() : mRack("", {}), mIo(kBlock, Rack::kNumInputs)
    {
        mRack.SetParameterValue(mRack.GetOwnId(Rack::kEnableIndex), 1.0f);
        mRack.Init(kSampleRate, kBlock);
        mIo.Fill(1.0f, -1.0f);
    }

    void SetSlotOwn(uint32_t s, uint32_t p, float plain) { mRack.SetParameterValue(s * kSlotIds + 43 + p, plain); }
    void SetType(uint32_t s, uint32_t type) { SetSlotOwn(s, TestSlot::eModuleType, static_cast<float>(type)); }
    // Slot s runs GainA (or GainB) with the given gain.
    void SetGain(uint32_t s, float gain, uint32_t type = TestSlot::eGainA)
    {
        SetType(s, type);
        mRack.SetParameterValue(s * kSlotIds + (type == TestSlot::eGainA ? 1 : 5), gain);
    }
    float MixerNormalized(uint32_t ownIndex) { return mRack.GetParameterNormalized(mRack.GetOwnId(ownIndex)); }
    void SetRackOwn(uint32_t ownIndex, float plain) { mRack.SetParameterValue(mRack.GetOwnId(ownIndex), plain); }
    void RunRack(uint32_t blocks = 1)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            RunBlock(mRack, mIo.Block());
        }
    }

    Rack mRack;
    SStereoIo mIo;
};

class FXRackTest : public ::testing::Test, public RackFixture<Processor::KD11FXRackPolicy>
{
};
using Rack3 = FXRackTest::Rack;

TEST_F(FXRackTest, SerialChainThroughInsertSlots)
{
    SetGain(0, 0.5f);
    SetGain(1, 2.0f);
    SetGain(2, 3.0f);
    RunRack(100);
    EXPECT_FLOAT_EQ(mIo.mOut[0].back(), 3.0f);
    EXPECT_FLOAT_EQ(mIo.mOut[1].back(), -3.0f);
    EXPECT_EQ(MixerNormalized(Rack3::DryLevelIndex()), 0.0f);
    EXPECT_EQ(MixerNormalized(Rack3::InputLevelIndex(0)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::SendIndex(0, 1)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::ToOutputIndex(2)), 1.0f);

    // Parallel: every slot hears the input, each output at 1 / 3.
    mRack.SetParameterNormalized(mRack.GetOwnId(Rack3::kRoutingIndex), 0.5f);
    RunRack(100);
    EXPECT_EQ(mRack.GetRoutingMode(), 1);
    EXPECT_NEAR(mIo.mOut[0].back(), (0.5f + 2.0f + 3.0f) / 3.0f, 1e-5f);
}

TEST_F(FXRackTest, NeutralSlotsAreLeftOutAndTheDryPathTakesOver)
{
    RunRack(2);
    EXPECT_TRUE(mRack.IsSlotMarkedNeutral(0));
    EXPECT_EQ(MixerNormalized(Rack3::DryLevelIndex()), 1.0f);
    RunRack(100);
    EXPECT_EQ(mIo.mOut[0].back(), 1.0f);
    for (uint32_t p = 0; p < 3; ++p)
    {
        EXPECT_FALSE(mRack.IsPositionActive(p));
    }
    // One effect in the middle: the chain is input -> slot 2 -> output.
    SetGain(1, 2.0f);
    RunRack(100);
    EXPECT_EQ(MixerNormalized(Rack3::InputLevelIndex(1)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::ToOutputIndex(1)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::DryLevelIndex()), 0.0f);
    EXPECT_NEAR(mIo.mOut[0].back(), 2.0f, 1e-5f);
    // A bypassed slot with a trim is not neutral and stays in the chain.
    SetSlotOwn(0, TestSlot::eBypass, 1.0f);
    mRack.SetParameterValue(mRack.GetOwnId(Rack3::InternalTrimIndex(0)), -6.0f);
    RunRack(2);
    EXPECT_FALSE(mRack.IsSlotMarkedNeutral(0));
    EXPECT_EQ(MixerNormalized(Rack3::InputLevelIndex(0)), 1.0f);
}

TEST_F(FXRackTest, SendSlotListensToThePreviousInsertAndFeedsTheOutput)
{
    SetGain(0, 2.0f);
    SetGain(1, 0.5f);
    SetSlotOwn(1, TestSlot::eSendLevel, 0.0f);
    SetSlotOwn(1, TestSlot::eRoutingMode, 1.0f);
    SetGain(2, 3.0f, TestSlot::eGainB);
    RunRack(100);
    EXPECT_EQ(MixerNormalized(Rack3::InputLevelIndex(0)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::SendIndex(0, 2)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::SendIndex(0, 1)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::ToOutputIndex(1)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::ToOutputIndex(2)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::InputLevelIndex(1)), 0.0f);
    EXPECT_NEAR(mIo.mOut[0].back(), 2.0f * 3.0f + 2.0f * 0.5f, 1e-5f);

    // The first slot in the processing order being a send: it is fed from the rack input.
    const uint8_t order[3] = {1, 0, 2};
    mRack.SetProcessingOrder(3, order);
    RunRack(100);
    EXPECT_EQ(MixerNormalized(Rack3::InputLevelIndex(0)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::ToOutputIndex(0)), 1.0f);
    EXPECT_EQ(MixerNormalized(Rack3::InputLevelIndex(1)), 1.0f);
    EXPECT_NEAR(mIo.mOut[0].back(), 2.0f * 3.0f + 0.5f, 1e-5f);
}

TEST_F(FXRackTest, DisabledRackPassesItsInputAndResetsOnce)
{
    SetGain(0, 2.0f);
    RunRack(3);
    auto& gain = mRack.GetChild<0>().GainA();
    const uint32_t resets = gain.mResets;
    const uint32_t processed = gain.mProcessed;
    SetRackOwn(Rack3::kEnableIndex, 0.0f);
    RunRack(3);
    EXPECT_EQ(gain.mResets, resets + 1);
    EXPECT_EQ(gain.mProcessed, processed);
    EXPECT_EQ(mIo.mOut[0], std::vector<float>(kBlock, 1.0f));
    EXPECT_EQ(mIo.mOut[1], std::vector<float>(kBlock, -1.0f));
}

TEST_F(FXRackTest, InputGainIsCompensatedAtTheOutput)
{
    SetRackOwn(Rack3::kInGainIndex, 6.0f);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        mIo.In(0)[i] = std::sin(0.1f * static_cast<float>(i));
    }
    RunRack(100);
    EXPECT_TRUE(mRack.IsInGainOn());
    EXPECT_NEAR(mRack.GetInGain(), 1.99526f, 1e-4f);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        EXPECT_NEAR(mIo.mOut[0][i], mIo.In(0)[i], 1e-6f);
    }
}

TEST_F(FXRackTest, UnavailableRoutingModeIsReportedAndLeavesTheDryPath)
{
    testsupport::LogCapture log("FxRack_Routing error\n");
    SetGain(0, 2.0f);
    RunRack(3);
    mRack.SetParameterNormalized(mRack.GetOwnId(Rack3::kRoutingIndex), 1.0f);
    RunRack(100);
    Quorvel::dsp::AudioThreadLog::Flush();
    EXPECT_EQ(log.CountContaining(Rack3::kDualSerieMessage), 1u);
    EXPECT_EQ(mRack.GetAppliedRoutingMode(), 2);
    EXPECT_EQ(MixerNormalized(Rack3::InputLevelIndex(0)), 0.0f);
    // The dry level of the last serial routing (which found an insert) stays: silence.
    EXPECT_EQ(mIo.mOut[0].back(), 0.0f);
}

TEST_F(FXRackTest, ExtraInputTablesCarryTheSlotModulation)
{
    SetGain(0, 1.0f);
    SetGain(1, 1.0f, TestSlot::eGainB);
    RunRack(2);
    // Slot 1's main channel (input 2) reaches GainA's own input; slot 2's first further channel (2 + 3 + 8) GainB's.
    mIo.Modulate(2, 0.25f);
    mIo.Modulate(2 + 3 + 8, 0.25f);
    RunRack(1);
    const engine::SChannelList table0 = mRack.GetSlotExtraInputs(0);
    ASSERT_EQ(table0.mCount, 22u);
    EXPECT_EQ(table0.mChannels[3], mIo.In(2));
    EXPECT_EQ(table0.mChannels[21], mIo.In(2));
    const engine::SChannelList table1 = mRack.GetSlotExtraInputs(1);
    EXPECT_EQ(table1.mChannels[4], mIo.In(13));
    EXPECT_EQ(table1.mChannels[0], nullptr);
    RunRack(100);
    EXPECT_NEAR(mIo.mOut[0].back(), 4.0f, 1e-5f);
}

TEST_F(FXRackTest, RealEffectsRunWithoutNanOrAllocation)
{
    SetType(0, TestSlot::eChorus);
    SetType(1, TestSlot::eReverb);
    SetGain(2, 0.5f);
    for (uint32_t s = 0; s < 2; ++s)
    {
        mRack.SetParameterNormalized(s * kSlotIds + 43 + TestSlot::eDryWet, 0.5f);
    }
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        mIo.In(0)[i] = std::sin(0.07f * static_cast<float>(i));
        mIo.In(1)[i] = -mIo.In(0)[i];
    }
    RunRack(2);
    enginetest::CAllocationCounter counter;
    for (uint32_t b = 0; b < 100; ++b)
    {
        RunRack(1);
        ASSERT_TRUE(AllFinite(mIo.mOut[0]) && AllFinite(mIo.mOut[1]));
    }
    EXPECT_EQ(counter.Count(), 0u);
}

class SubRackTest : public ::testing::Test, public RackFixture<Processor::SubProcessorFXRackPolicy>
{
};

TEST_F(SubRackTest, ModulatedOutputTrimIsTransferredEveryBlock)
{
    using SubRack = SubRackTest::Rack;
    EXPECT_EQ(SubRack::kNumInputs, 32u);
    SetGain(0, 1.0f);
    RunRack(2);
    const uint32_t mixerTrim = mRack.GetOwnId(SubRack::OutputTrimIndex(0));
    const float base = mRack.GetParameterNormalized(mRack.GetOwnId(SubRack::SlotOutputTrimIndex(0)));
    EXPECT_FLOAT_EQ(mRack.GetParameterNormalized(mixerTrim), base);
    mIo.Modulate(29, 0.1f);
    RunRack(1);
    EXPECT_FLOAT_EQ(mRack.GetParameterNormalized(mixerTrim), base + 0.1f);
    // A modulated trim keeps the slot in the routing even when it would otherwise be neutral.
    SetType(0, TestSlot::eEmpty);
    RunRack(1);
    EXPECT_FALSE(mRack.IsSlotMarkedNeutral(0));
    mIo.mInputs[29][-1] = 0.0f;
    RunRack(1);
    EXPECT_FLOAT_EQ(mRack.GetParameterNormalized(mixerTrim), base);
}

// Full-size racks of slots whose id counts match the engine's: the id tables of both racks.
using MainSlot = WideSlot<795>;
using SubSlot = WideSlot<877>;

struct SNameCase
{
    uint32_t mId;
    const char* mName;
};

template <typename Rack>
void ExpectNames(Rack& rack, std::initializer_list<SNameCase> cases)
{
    for (const SNameCase& c : cases)
    {
        dsp::FixedParamNameBuffer<128> name;
        rack.GetParameterName(c.mId, name);
        EXPECT_EQ(name.GetView(), c.mName) << c.mId;
    }
}

TEST(FXRackLayout, MainRackIds)
{
    using MainRack = RackOf<Processor::KD11FXRackPolicy, MainSlot, 12>;
    auto rack = std::make_unique<MainRack>("", std::vector<ModuleParam>{});
    EXPECT_EQ(rack->GetNumParameters(), 9976u);
    EXPECT_EQ(rack->GetNumChildParameters(), 9756u);
    EXPECT_EQ(MainRack::kNumInputs, 110u);
    EXPECT_EQ(rack->GetChild<0>().GetNumInputs(), 4u);
    ExpectNames(*rack, {{0, "FX1_BypassUselessParam"},
                        {796, "FX1_ModuleType"},
                        {812, "FX1_Dry_Wet_Internal"},
                        {813, "FX2_BypassUselessParam"},
                        {9755, "FX12_Dry_Wet_Internal"},
                        {9756, "Mixer_OffOn1"},
                        {9768, "Mixer_InputLevel1"},
                        {9780, "Mixer_DryLevel"},
                        {9781, "Mixer_Module1_To_Module1_Feedback"},
                        {9782, "Mixer_Module1_To_Module2_Feedforward"},
                        {9793, "Mixer_Module1_To_Output"},
                        {9781 + 13 * 11 + 11, "Mixer_Module12_To_Module12_Feedback"},
                        {9793 + 13 * 11, "Mixer_Module12_To_Output"},
                        {9937, "Mixer_InputTrimDB1"},
                        {9949, "Mixer_Module1_To_Output_TrimDB"},
                        {9961, "Mixer_InternalTrimDB1"},
                        {9972, "Mixer_InternalTrimDB12"},
                        {9973, "FX_Routing"},
                        {9974, "FX_Enable"},
                        {9975, "__FX_InGainCompensated"}});
    testsupport::LogCapture log("audio_engine error\n");
    dsp::FixedParamNameBuffer<64> name;
    rack->GetParameterName(9976, name);
    EXPECT_EQ(log.CountContaining("paramId 9976 out of bounds. Accessing 221 additional parameters but only 220 "
                                  "ModuleParam are initialized"),
              1u);
    // Construction: serial chain, every slot on, trims at 0 dB, compensation at 0 dB, identity order.
    EXPECT_EQ(rack->GetParameterNormalized(9768), 1.0f);
    EXPECT_EQ(rack->GetParameterNormalized(9769), 0.0f);
    EXPECT_EQ(rack->GetParameterNormalized(9782), 1.0f);
    EXPECT_EQ(rack->GetParameterNormalized(9793 + 13 * 11), 1.0f);
    EXPECT_EQ(rack->GetParameterValue(9756), 1.0f);
    EXPECT_EQ(rack->GetParameterValue(9949), 0.0f);
    EXPECT_EQ(rack->GetParameterValue(9975), 0.0f);
    EXPECT_FLOAT_EQ(rack->GetParameterNormalized(9975), 0.5f);
    EXPECT_EQ(rack->GetProcessingOrder(11), 11);
    EXPECT_FALSE(rack->IsOrderChanged());
}

TEST(FXRackLayout, SubRackIds)
{
    using SubRack = RackOf<Processor::SubProcessorFXRackPolicy, SubSlot, 40>;
    std::vector<ModuleParam> owner;
    owner.push_back(ModuleParam::ModuleParamDiscrete("Routing", 3, 0.0f, 1.0f));
    auto rack = std::make_unique<SubRack>("SubProcessor", std::move(owner));
    EXPECT_EQ(rack->GetNumChildParameters(), 35800u);
    EXPECT_EQ(rack->GetNumParameters(), 37685u);
    EXPECT_EQ(SubRack::kNumInputs, 402u);
    ExpectNames(*rack, {{894, "SubProcessor_FX1_Dry_Wet_Internal"},
                        {895, "SubProcessor_FX2_BypassUselessParam"},
                        {35800, "SubProcessor_Mixer_OffOn1"},
                        {35840, "SubProcessor_Mixer_InputLevel1"},
                        {35880, "SubProcessor_Mixer_DryLevel"},
                        {35881, "SubProcessor_Mixer_Module1_To_Module1_Feedback"},
                        {35921, "SubProcessor_Mixer_Module1_To_Output"},
                        {35881 + 41 * 39 + 38, "SubProcessor_Mixer_Module40_To_Module39_Feedback"},
                        {37521, "SubProcessor_Mixer_InputTrimDB1"},
                        {37561, "SubProcessor_Mixer_Module1_To_Output_TrimDB"},
                        {37601, "SubProcessor_Mixer_InternalTrimDB1"},
                        {37640, "SubProcessor_Mixer_InternalTrimDB40"},
                        {37641, "SubProcessor_FX_Routing"},
                        {37643, "SubProcessor___FX_InGainCompensated"},
                        {37644, "SubProcessor_FX1_OutputTrimDB"},
                        {37683, "SubProcessor_FX40_OutputTrimDB"},
                        {37684, "SubProcessor_Routing"}});
    EXPECT_EQ(rack->GetParameterValue(37683), 0.0f);
    // The sub rack's construction ends with the identity processing order, which is marked for the next update.
    EXPECT_TRUE(rack->IsOrderChanged());
}

} // namespace
} // namespace racktest
