#include "tessaroprocessor/rack/EffectRacks.h"
#include "tessaroprocessor/rack/tests/RackTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace racktest
{
namespace
{

using engine::MainFXRack;

std::string NameOf(dsp::Module& module, uint32_t id)
{
    dsp::FixedParamNameBuffer<256> name;
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

class MainFXRackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { sRack = new MainFXRack("", {}); }
    static void TearDownTestSuite() { delete sRack; }
    static MainFXRack* sRack;
};
MainFXRack* MainFXRackTest::sRack = nullptr;

TEST_F(MainFXRackTest, IdsAndNamesOfTheRackAndItsMixer)
{
    MainFXRack& rack = *sRack;
    EXPECT_EQ(rack.GetNumParameters(), 9976u);
    EXPECT_EQ(rack.GetNumInputs(), 110u);
    const struct
    {
        uint32_t mId;
        const char* mName;
    } cases[] = {
        {0, "FX1_BypassUselessParam"},
        {812, "FX1_Dry_Wet_Internal"},
        {813 + 796, "FX2_ModuleType"},
        {9755, "FX12_Dry_Wet_Internal"},
        {9756, "Mixer_OffOn1"},
        {9765, "Mixer_OffOn10"},
        {9768, "Mixer_InputLevel1"},
        {9780, "Mixer_DryLevel"},
        {9781 + 13 * 2 + 2, "Mixer_Module3_To_Module3_Feedback"},
        {9781 + 13 * 2 + 3, "Mixer_Module3_To_Module4_Feedforward"},
        {9781 + 13 * 3 + 2, "Mixer_Module4_To_Module3_Feedback"},
        {9781 + 13 * 11 + 12, "Mixer_Module12_To_Output"},
        {9937, "Mixer_InputTrimDB1"},
        {9960, "Mixer_Module12_To_Output_TrimDB"},
        {9972, "Mixer_InternalTrimDB12"},
        {9973, "FX_Routing"},
        {9974, "FX_Enable"},
        {9975, "__FX_InGainCompensated"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(NameOf(rack, c.mId), c.mName) << c.mId;
    }
}

TEST_F(MainFXRackTest, StartsAsTheSerialChainSwitchedOff)
{
    MainFXRack& rack = *sRack;
    // Only the thirteen chain entries 9768 + 14 k read 1 among the input levels, the dry level and the sends.
    for (uint32_t id = 9768; id <= 9936; ++id)
    {
        const float expected = (id - 9768) % 14 == 0 ? 1.0f : 0.0f;
        EXPECT_EQ(rack.GetParameterNormalized(id), expected) << NameOf(rack, id);
    }
    for (uint32_t n = 0; n < 12; ++n)
    {
        EXPECT_EQ(rack.GetParameterValue(9756 + n), 1.0f);
        EXPECT_EQ(rack.GetParameterValue(9937 + n), 0.0f);
        EXPECT_EQ(rack.GetParameterValue(9949 + n), 0.0f);
        EXPECT_EQ(rack.GetParameterValue(9961 + n), 0.0f);
        EXPECT_EQ(rack.GetProcessingOrder(n), n);
        EXPECT_EQ(rack.GetSlot(n).GetListener(), static_cast<Processor::IFXVariantListener*>(&rack));
        EXPECT_EQ(rack.GetSlot(n).GetName(), "FX" + std::to_string(n + 1));
    }
    EXPECT_EQ(rack.GetParameterValue(9974), 0.0f);
    EXPECT_EQ(rack.GetParameterValue(9975), 0.0f);
}

TEST(MainFXRackRun, SlotsRunInTheRackWithoutAllocatingAndTheServicesReachThem)
{
    auto rack = std::make_unique<MainFXRack>("", std::vector<dsp::ModuleParam>{});
    rack->SetParameterValue(9974, 1.0f);
    rack->Init(kSampleRate, kBlock);
    SStereoIo io(kBlock, 110);
    // FX1 reverb, FX2 delay, FX3 trance gate, FX4 super unison.
    const float types[] = {1.0f, 2.0f, 18.0f, 17.0f};
    for (uint32_t s = 0; s < 4; ++s)
    {
        rack->SetParameterValue(813 * s + 796, types[s]);
        rack->SetParameterNormalized(813 * s + 801, 0.5f);
    }
    const uint8_t gates[32] = {1, 0, 1, 0, 1, 1, 1, 1};
    rack->SetTranceGatePattern(2, false, gates);
    EXPECT_EQ(rack->GetSlot(2).GetChild<engine::eSlotTranceGate>().mGates[1], 0u);
    EXPECT_EQ(rack->GetSlot(2).GetChild<engine::eSlotTranceGate>().mGates[2], 1u);
    rack->SetTranceGatePattern(12, false, gates);

    uint32_t frame = 0;
    const auto fill = [&]()
    {
        for (uint32_t i = 0; i < kBlock; ++i, ++frame)
        {
            io.In(0)[i] = 0.3f * std::sin(0.05f * static_cast<float>(frame));
            io.In(1)[i] = io.In(0)[i];
        }
    };
    fill();
    RunBlock(*rack, io.Block());
    enginetest::CAllocationCounter counter;
    float peak = 0.0f;
    for (uint32_t b = 0; b < 300; ++b)
    {
        fill();
        rack->ApplyVoiceHooks(b == 10, b == 10);
        ASSERT_TRUE(RunBlock(*rack, io.Block()));
        ASSERT_TRUE(AllFinite(io.mOut[0]) && AllFinite(io.mOut[1]));
        peak = std::max(peak, std::fabs(io.mOut[0][0]));
    }
    EXPECT_EQ(counter.Count(), 0u);
    EXPECT_GT(peak, 1e-3f);

    // A new processing order from bytes; a repeated index falls back to the identity.
    const uint8_t order[12] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    rack->SetBusProcessingOrder(order);
    EXPECT_EQ(rack->GetProcessingOrder(0), 11u);
    const uint8_t repeated[12] = {1, 1};
    rack->SetBusProcessingOrder(repeated);
    EXPECT_EQ(rack->GetProcessingOrder(0), 0u);
    rack->SetSlotFeedbackIndexes(3, 6, 7);
    EXPECT_EQ(rack->GetSlotFeedbackIndexes(3), (engine::SSlotFeedbackIndexPair{6, 7}));
}

} // namespace
} // namespace racktest

namespace racktest
{
namespace
{

TEST(SubFXRackLayout, IdsOfTheFortySlotRack)
{
    std::vector<dsp::ModuleParam> owner;
    for (const char* name :
         {"Routing", "BusPreGainDB", "BusParallelAGainDB", "BusParallelBGainDB", "BusParallelCGainDB", "BusPostGainDB"})
    {
        owner.emplace_back(name);
    }
    auto rack = std::make_unique<engine::SubFXRack>("SubProcessor", std::move(owner));
    EXPECT_EQ(rack->GetNumParameters(), 37690u);
    EXPECT_EQ(rack->GetNumInputs(), 402u);
    const struct
    {
        uint32_t mId;
        const char* mName;
    } cases[] = {
        {35799, "SubProcessor_FX40_Dry_Wet_Internal"},
        {35800, "SubProcessor_Mixer_OffOn1"},
        {35881, "SubProcessor_Mixer_Module1_To_Module1_Feedback"},
        {35882, "SubProcessor_Mixer_Module1_To_Module2_Feedforward"},
        {37519, "SubProcessor_Mixer_Module40_To_Module40_Feedback"},
        {37520, "SubProcessor_Mixer_Module40_To_Output"},
        {37521, "SubProcessor_Mixer_InputTrimDB1"},
        {37640, "SubProcessor_Mixer_InternalTrimDB40"},
        {37641, "SubProcessor_FX_Routing"},
        {37643, "SubProcessor___FX_InGainCompensated"},
        {37644, "SubProcessor_FX1_OutputTrimDB"},
        {37683, "SubProcessor_FX40_OutputTrimDB"},
        {37684, "SubProcessor_Routing"},
        {37689, "SubProcessor_BusPostGainDB"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(NameOf(*rack, c.mId), c.mName) << c.mId;
    }
    EXPECT_EQ(rack->GetParameterNormalized(35882), 1.0f);
    EXPECT_EQ(rack->GetParameterNormalized(37520), 1.0f);
    EXPECT_EQ(rack->GetParameterValue(37683), 0.0f);
    EXPECT_EQ(rack->GetProcessingOrder(39), 39u);
    EXPECT_TRUE(rack->IsOrderChanged());
}

} // namespace
} // namespace racktest
