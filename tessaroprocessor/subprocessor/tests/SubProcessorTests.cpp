#include "tessaroprocessor/subprocessor/SubProcessor.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/rack/tests/RackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel;
using Processor::SubProcessor;
using Processor::SubProcessorClass;
using racktest::kBlock;
using racktest::kSampleRate;
using racktest::SStereoIo;
using Slot = engine::SubFXVariant;

constexpr uint32_t kSlotSize = 895;

struct SPacket
{
    uint32_t mId;
    std::vector<uint8_t> mBytes;
};

class SubProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mSub = std::make_unique<SubProcessor>([this](uint32_t id, float v) { mValues.emplace_back(id, v); },
                                              [this](uint32_t id, std::span<const uint8_t> bytes) {
                                                  mPackets.push_back({id, {bytes.begin(), bytes.end()}});
                                              });
        mSub->Init(kSampleRate, kBlock);
    }

    SubProcessorClass& Rack() { return mSub->GetRack(); }
    void Run(uint32_t blocks = 1)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            dsp::RunModuleBlock(*mSub, mIo.Block());
        }
    }
    float RackPlain(uint32_t ownIndex) { return Rack().GetOwnParameter(ownIndex).GetPlainValue(); }
    float Send(uint32_t from, uint32_t to) { return RackPlain(SubProcessorClass::SendIndex(from, to)); }
    float InputLevel(uint32_t p) { return RackPlain(SubProcessorClass::InputLevelIndex(p)); }
    float ToOutput(uint32_t p) { return RackPlain(SubProcessorClass::ToOutputIndex(p)); }
    float InternalTrim(uint32_t s) { return RackPlain(SubProcessorClass::InternalTrimIndex(s)); }
    void SetRouting(float mode) { mSub->SetParameterValue(SubProcessorClass::kNumParameters - 6, mode); }
    void SetBusGain(uint32_t k, float db) { mSub->SetParameterValue(SubProcessorClass::kNumParameters - 5 + k, db); }
    void SetSlot(uint32_t s, uint32_t ownIndex, float plain)
    {
        mSub->SetParameterValue(kSlotSize * s + Slot::kNumParameters - 17 + ownIndex, plain);
    }
    std::string Name(uint32_t id)
    {
        dsp::FixedParamNameBuffer<256> name;
        mSub->GetParameterName(id, name);
        return std::string(name.GetView());
    }

    std::unique_ptr<SubProcessor> mSub;
    std::vector<std::pair<uint32_t, float>> mValues;
    std::vector<SPacket> mPackets;
    SStereoIo mIo{kBlock, SubProcessor::kNumInputs};
};

TEST_F(SubProcessorTest, IdsNamesAndConstruction)
{
    EXPECT_EQ(mSub->GetNumParameters(), SubProcessor::kParameterCount);
    EXPECT_EQ(Rack().GetNumParameters(), SubProcessorClass::kNumParameters);
    EXPECT_EQ(Name(57536), "Amount");
    EXPECT_EQ(Name(57545), "SPDestFeedbacks");
    EXPECT_EQ(Name(57535), "SubProcessorPresetLoadSmoother_State");
    EXPECT_EQ(Name(37689), "SubProcessor_BusPostGainDB");
    EXPECT_EQ(Name(37684), "SubProcessor_Routing");
    EXPECT_EQ(Name(37690).rfind("SPMods_", 0), 0u);
    EXPECT_EQ(Name(57546), "");
    EXPECT_EQ(Rack().GetParameterValue(37642), 1.0f) << "the rack starts enabled";
    EXPECT_THROW(SubProcessor([](uint32_t, float) {}, [](uint32_t, std::span<const uint8_t>) {},
                              std::vector<dsp::ModuleParam>(3, dsp::ModuleParam("x"))),
                 CException);
}

TEST_F(SubProcessorTest, SerialRoutingKeepsTrimsAtZeroAndIgnoresBusGains)
{
    SetBusGain(0, -12.0f);
    Run(2);
    EXPECT_EQ(Rack().GetBusMode(), 0);
    for (uint32_t s = 0; s < 40; ++s)
    {
        EXPECT_EQ(InternalTrim(s), 0.0f);
    }
    EXPECT_EQ(Rack().GetBusPosition(SubProcessorClass::eBusPost), -1);
}

TEST_F(SubProcessorTest, BusRoutingOverNeutralSlots)
{
    struct SCase
    {
        float mRouting;
        uint32_t mBuses;
        std::vector<uint32_t> mBusStarts;
    };
    for (const SCase& c : {SCase{1.0f, 2, {8, 20}}, SCase{2.0f, 3, {8, 16, 24}}})
    {
        SetRouting(c.mRouting);
        Run(2);
        const float share = 1.0f / static_cast<float>(c.mBuses);
        EXPECT_EQ(Rack().GetParallelBusCount(), c.mBuses);
        EXPECT_EQ(InputLevel(0), 1.0f);
        EXPECT_EQ(RackPlain(SubProcessorClass::DryLevelIndex()), 0.0f);
        EXPECT_EQ(Rack().GetBusPosition(SubProcessorClass::eBusPre), 0);
        for (uint32_t b = 0; b < c.mBuses; ++b)
        {
            EXPECT_EQ(Rack().GetBusPosition(SubProcessorClass::eBusA + b), static_cast<int32_t>(c.mBusStarts[b]));
            EXPECT_EQ(Send(0, c.mBusStarts[b]), 1.0f);
            EXPECT_FLOAT_EQ(Send(c.mBusStarts[b], 32), share);
        }
        if (c.mBuses == 2)
        {
            EXPECT_EQ(Rack().GetBusPosition(SubProcessorClass::eBusC), -1);
        }
        EXPECT_EQ(ToOutput(32), 1.0f);
        EXPECT_EQ(Rack().GetBusPosition(SubProcessorClass::eBusPost), 32);
        EXPECT_EQ(InputLevel(32), 0.0f);
    }
}

TEST_F(SubProcessorTest, BusGainLandsOnTheSectionEndOnly)
{
    SetRouting(1.0f);
    SetBusGain(SubProcessorClass::eBusA, -6.0f);
    SetBusGain(SubProcessorClass::eBusC, -20.0f);
    Run(4);
    for (uint32_t s = 0; s < 40; ++s)
    {
        EXPECT_FLOAT_EQ(InternalTrim(s), s == 8 ? -6.0f : 0.0f) << "slot " << s;
    }
    EXPECT_EQ(Rack().GetBusPosition(SubProcessorClass::eBusA), 8) << "the trimmed slot stays the bus end";
}

TEST_F(SubProcessorTest, BusOfSendSlotsFeedsThePostSectionDirectly)
{
    // Three buses; bus A (positions 9..16) holds only delays in send mode.
    SetRouting(2.0f);
    for (uint32_t s = 8; s < 16; ++s)
    {
        SetSlot(s, Slot::eModuleType, static_cast<float>(engine::eSlotDelay));
        SetSlot(s, Slot::eRoutingMode, 1.0f);
    }
    Run(3);
    EXPECT_EQ(Rack().GetBusPosition(SubProcessorClass::eBusA), -1);
    for (uint32_t p = 8; p < 16; ++p)
    {
        EXPECT_EQ(Send(0, p), 1.0f) << p;
        EXPECT_FLOAT_EQ(Send(p, 32), 1.0f / 3.0f) << p;
    }
    EXPECT_FLOAT_EQ(Send(0, 32), 1.0f / 3.0f) << "the feed itself reaches position 33";
}

TEST_F(SubProcessorTest, ModulatedBusGainFollowsTheMatrix)
{
    SetRouting(1.0f);
    SetBusGain(SubProcessorClass::eBusPost, 0.0f);
    const uint32_t route = 7 * 404; // "Amount" -> destination 404 (post gain)
    mSub->SetParameterValue(37690 + route, -0.5f);
    mSub->SetParameterValue(57536, 1.0f);
    Run(3);
    auto& gain = Rack().GetOwnParameter(SubProcessorClass::BusGainIndex(SubProcessorClass::eBusPost));
    const float expected = gain.NormalizedToPlain(gain.GetNormalizedValue() - 0.5f);
    EXPECT_FLOAT_EQ(InternalTrim(32), expected);
    EXPECT_LT(expected, -40.0f);
    mSub->SetParameterValue(37690 + route, 0.0f);
    Run(2);
    EXPECT_FLOAT_EQ(InternalTrim(32), 0.0f) << "written once more without the modulation";
}

TEST_F(SubProcessorTest, MutedBusPassesTheDrySignal)
{
    mSub->SetParameterValue(57535, 1.0f); // fade out
    mIo.Fill(0.25f, -0.5f);
    Run(60);
    ASSERT_FALSE(mValues.empty());
    EXPECT_EQ(mValues.back(), (std::pair<uint32_t, float>{57535, 2.0f / 3.0f}));
    Run(1);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        EXPECT_EQ(mIo.mOut[0][i], 0.25f);
        EXPECT_EQ(mIo.mOut[1][i], -0.5f);
    }
    mSub->SetParameterValue(57535, 3.0f); // fade in
    Run(60);
    EXPECT_EQ(mValues.back(), (std::pair<uint32_t, float>{57535, 0.0f}));
}

TEST_F(SubProcessorTest, MacroModulationIsClamped)
{
    mSub->SetParameterNormalized(57536, 0.8f);
    mIo.Modulate(2, 0.5f);
    Run();
    EXPECT_EQ(mSub->GetMatrix().GetSourceValues()[0], 1.0f);
    mIo.In(2)[-1] = 0.0f; // marker off
    Run();
    EXPECT_FLOAT_EQ(mSub->GetMatrix().GetSourceValues()[0], 0.8f);
}

TEST_F(SubProcessorTest, FeedbackEvery32ndBlockOverThreePages)
{
    Run(40);
    EXPECT_TRUE(mPackets.empty()) << "feedback off";
    mSub->SetParameterNormalized(57536 + SubProcessor::kComputeFeedbackOwnIndex, 1.0f);
    // Slot 1's dry/wet at 1, a route Amount -> destination 1 (slot 2's mix) so one flag changes.
    SetSlot(0, Slot::eDryWet, 1.0f);
    mSub->SetParameterValue(37690 + 7 * 1, 0.25f);
    Run(1);
    ASSERT_EQ(mPackets.size(), 2u);
    EXPECT_EQ(mPackets[0].mId, 57544u);
    EXPECT_EQ(mPackets[0].mBytes[1], 1u);
    EXPECT_EQ(mPackets[1].mId, 57545u);
    ASSERT_EQ(mPackets[1].mBytes.size(), 405u);
    EXPECT_EQ(mPackets[1].mBytes[0], 255u);
    Run(31);
    EXPECT_EQ(mPackets.size(), 2u);
    Run(1);
    ASSERT_EQ(mPackets.size(), 3u) << "flags unchanged: positions only";
    EXPECT_EQ(mPackets[2].mId, 57545u);
    EXPECT_EQ(mSub->GetFeedbackPageIndex(), 2u);
    Run(64);
    EXPECT_EQ(mSub->GetFeedbackPageIndex(), 1u);
}

// ---- Destinations ---------------------------------------------------------------------------------------------------

TEST_F(SubProcessorTest, DestinationBasesByEffectType)
{
    using Processor::ReadDestinationBase;
    // Slot 1 (s = 0) runs the delay.
    SetSlot(0, Slot::eModuleType, static_cast<float>(engine::eSlotDelay));
    SetSlot(0, Slot::eDryWet, 0.3f);
    mSub->SetParameterNormalized(Slot::kNumParameters - 17 + Slot::eSendLevel, 0.7f);
    auto& delay = Rack().GetSlot(0).GetChild<engine::eSlotDelay>();
    delay.SetParameterNormalized(0, 0.2f);  // "DelayTimeMs"
    delay.SetParameterNormalized(10, 0.6f); // "DelayTimeSynced"
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 0), 0.3f);
    SetSlot(0, Slot::eRoutingMode, 1.0f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 0), 0.7f) << "a send slot shows its send level";
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 40), 0.2f);
    delay.SetParameterNormalized(8, 1.0f); // "MidiSync"
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 40), 0.6f);
    EXPECT_EQ(ReadDestinationBase(Rack(), 47), 0.0f);

    // Slot 2: filter preset effect; CombFreq from mode 3 on.
    SetSlot(1, Slot::eModuleType, static_cast<float>(engine::eSlotFilter));
    auto& filter = Rack().GetSlot(1).GetChild<engine::eSlotFilter>();
    filter.SetParameterNormalized(14, 0.4f);
    filter.SetParameterNormalized(17, 0.9f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 48), 0.4f);
    filter.SetParameterValue(13, 3.0f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 48), 0.9f);

    // Slot 3: distortion; "Tone"/"Level" of the TS808 whatever unit runs.
    SetSlot(2, Slot::eModuleType, static_cast<float>(engine::eSlotDistortion));
    auto& disto = Rack().GetSlot(2).GetChild<engine::eSlotDistortion>();
    disto.SetParameterNormalized(8, 0.55f);
    disto.SetParameterNormalized(9, 0.65f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 57), 0.55f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 58), 0.65f);

    // Slot 4: multimode filter effect with the ripple filter.
    SetSlot(3, Slot::eModuleType, static_cast<float>(engine::eSlotMultiModeFilterFX));
    auto& fx = Rack().GetSlot(3).GetChild<engine::eSlotMultiModeFilterFX>();
    fx.SetParameterValue(6 + 185, 1.0f);
    fx.SetParameterNormalized(6 + 12 + 0, 0.15f);  // waveshaper drive
    fx.SetParameterNormalized(6 + 12 + 10, 0.85f); // feedback
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 64 + 5), 0.15f);
    fx.SetParameterValue(6 + 12 + 12, 1.0f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 64 + 5), 0.85f);
    fx.SetParameterValue(6 + 185, 4.0f); // phaser filter: p 3..5 read 0
    EXPECT_EQ(ReadDestinationBase(Rack(), 64 + 5), 0.0f);

    // Slot 5: bit crusher filters "HP" then "LP".
    SetSlot(4, Slot::eModuleType, static_cast<float>(engine::eSlotBitCrusher));
    auto& crusher = Rack().GetSlot(4).GetChild<engine::eSlotBitCrusher>();
    crusher.SetParameterNormalized(18, 0.11f);
    crusher.SetParameterNormalized(30, 0.22f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 72 + 4), 0.11f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 72 + 5), 0.22f);

    // Empty slots and output trims.
    EXPECT_EQ(ReadDestinationBase(Rack(), 40 + 8 * 39), 0.0f);
    mSub->SetParameterNormalized(37644, 0.125f);
    mSub->SetParameterNormalized(37683, 0.375f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 360), 0.125f);
    EXPECT_FLOAT_EQ(ReadDestinationBase(Rack(), 399), 0.375f);
    EXPECT_EQ(ReadDestinationBase(Rack(), 400), 0.0f);
}

TEST(SubProcessorMatrix, PlainRouteSettings)
{
    dsp::SPModulations matrix;
    using Processor::SetMatrixParameterValue;
    const uint32_t curve = 11340;
    for (const auto& [value, stored] : {std::pair{0.0005f, 0.0f}, {-0.001f, 0.0f}, {0.0011f, 0.0011f}})
    {
        EXPECT_TRUE(SetMatrixParameterValue(matrix, curve, value));
        EXPECT_EQ(matrix.GetParameterValue(curve), stored) << value;
    }
    SetMatrixParameterValue(matrix, 5670, 0.0f);
    EXPECT_EQ(matrix.GetSideChainSource(0), dsp::SPModulations::kNoSideChain);
    SetMatrixParameterValue(matrix, 5670, 1.0f);
    EXPECT_EQ(matrix.GetSideChainSource(0), 0u);
    EXPECT_TRUE(SetMatrixParameterValue(matrix, 19845, 1.0f));
}

} // namespace
