#include "tessaroprocessor/core/TessaroIdMap.h"
#include "tessaroprocessor/rack/EffectRacks.h"
#include "tessaroprocessor/rack/EffectSlots.h"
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

using engine::MainFXVariant;
using engine::SubFXVariant;
namespace IdMap = dsp::TessaroIdMap;

std::string NameOf(dsp::Module& module, uint32_t id)
{
    dsp::FixedParamNameBuffer<256> name;
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One slot of each rack, built once for the read-only checks.
class EffectSlotsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sMain = new MainFXVariant("FX1");
        sSub = new SubFXVariant("FX2");
    }
    static void TearDownTestSuite()
    {
        delete sMain;
        delete sSub;
    }
    static MainFXVariant* sMain;
    static SubFXVariant* sSub;
};
MainFXVariant* EffectSlotsTest::sMain = nullptr;
SubFXVariant* EffectSlotsTest::sSub = nullptr;

TEST_F(EffectSlotsTest, EffectTypesSitAtTheIdBlocksOfTheIdMap)
{
    EXPECT_EQ(sMain->GetNumParameters(), IdMap::kMainSlotSize);
    EXPECT_EQ(sSub->GetNumParameters(), IdMap::kSubSlotSize);
    for (uint32_t t = 0; t < IdMap::kMainEffectTypeCount; ++t)
    {
        EXPECT_EQ(sMain->GetAlternativeFirstId(t), IdMap::kMainSlotBlocks[t].mFirst) << "main type " << t;
    }
    for (uint32_t t = 0; t < 21; ++t)
    {
        EXPECT_EQ(sSub->GetAlternativeFirstId(t), IdMap::kSubSlotBlocks[t].mFirst) << "sub type " << t;
        EXPECT_EQ(sSub->GetAlternativeInputStart(t), engine::GetSubSlotInputStarts()[t]) << "sub type " << t;
    }
    EXPECT_EQ(sMain->GetNumInputs(), 145u);
    EXPECT_EQ(sSub->GetNumInputs(), 154u);
    EXPECT_EQ(sMain->GetSettingMisses(), 0u);
    EXPECT_EQ(sSub->GetSettingMisses(), 0u);
}

TEST_F(EffectSlotsTest, OwnParametersHaveTheirNamesAndStartValues)
{
    static const char* const kNames[17] = {"ModuleType",
                                           "Bypass",
                                           "CopyOnBypass",
                                           "CrossfadeOnBypass",
                                           "FadeOnModuleChange",
                                           "Dry_Wet",
                                           "StereoPan_LFOSimple_RateType",
                                           "OctaverDelay_RateType",
                                           "Juno6Chorus_RateType",
                                           "Delay_RateType",
                                           "Phaser_RateType",
                                           "FlangerBelLite_RateType",
                                           "Flanger_RateType",
                                           "TranceGate_RateType",
                                           "RoutingMode",
                                           "SendLevel",
                                           "Dry_Wet_Internal"};
    for (uint32_t p = 0; p < 17; ++p)
    {
        EXPECT_EQ(NameOf(*sMain, 796 + p), std::string("FX1_") + kNames[p]);
        EXPECT_EQ(NameOf(*sSub, 878 + p), std::string("FX2_") + kNames[p]);
    }
    for (auto* slot : {static_cast<dsp::Module*>(sMain), static_cast<dsp::Module*>(sSub)})
    {
        const uint32_t own = slot->GetNumParameters() - 17;
        EXPECT_EQ(slot->GetParameterNormalized(own + 0), 0.0f);
        EXPECT_EQ(slot->GetParameterNormalized(own + 2), 1.0f);
        EXPECT_EQ(slot->GetParameterNormalized(own + 3), 1.0f);
        EXPECT_EQ(slot->GetParameterNormalized(own + 15), 0.0f);
    }
    EXPECT_FLOAT_EQ(sMain->GetParameterValue(796 + 15), -70.0f);
    EXPECT_FLOAT_EQ(sMain->GetParameterValue(796), 0.0f);
}

TEST_F(EffectSlotsTest, PerTypeSettingsAreApplied)
{
    struct SCase
    {
        uint32_t mMainId;
        const char* mName;
        float mPlain;
    };
    // Ids of the main slot; a re-declared parameter reads the bottom of its new range.
    const SCase cases[] = {
        {19, "FX1_Delay_DelayTimeMs", 2.0f},
        {31, "FX1_Delay_VibratoMaxAmount", 15.0f},
        {45, "FX1_TapeEcho_ConfInGainCompensated", -24.3f},
        {93 + 12, "FX1_Chorus_LPFfc", 10000.0f},
        {93 + 14, "FX1_Chorus_LPFOn", 1.0f},
        {16, "FX1_Reverb_Wet", 0.0f},
        {196 + 7, "FX1_Compressor_Threshold", -60.0f},
        {109 + 25, "FX1_Juno6Chorus_ModeSelector", 3.0f},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(NameOf(*sMain, c.mMainId), c.mName);
        EXPECT_NEAR(sMain->GetParameterValue(c.mMainId), c.mPlain, 1e-4f) << c.mName;
    }
    // The compressor's threshold stops at -60 in a slot; the stand-alone effect reaches -80.
    sMain->SetParameterNormalized(196 + 7, 0.0f);
    EXPECT_FLOAT_EQ(sMain->GetParameterValue(196 + 7), -60.0f);
    // The ensemble chorus's "RateSync" indexes eight rates: its top step is 7.
    sMain->SetParameterNormalized(109 + 29, 1.0f);
    EXPECT_FLOAT_EQ(sMain->GetParameterValue(109 + 29), 7.0f);
    // The distortion of the sub slot compensates -18 dB.
    EXPECT_FLOAT_EQ(sSub->GetParameterValue(435 + 63), -18.0f);
}

TEST_F(EffectSlotsTest, DryWetInternalDrivesEveryMixParameter)
{
    struct SSlotCase
    {
        dsp::Module* mSlot;
        uint32_t mOwn;
        std::vector<uint32_t> mIds;
    };
    const SSlotCase slots[] = {
        {sMain, 796, {16, 21, 36, 80, 93, 135, 146, 189, 197, 303, 351, 569, 571, 629, 702, 751, 765, 786}},
        {sSub, 878, {16, 21, 36, 80, 93, 135, 146, 189, 197, 303, 351, 364, 371, 429, 491, 524, 538, 559, 636, 877}},
    };
    for (const SSlotCase& c : slots)
    {
        c.mSlot->SetParameterNormalized(c.mOwn + 16, 0.37f);
        for (const uint32_t id : c.mIds)
        {
            EXPECT_FLOAT_EQ(c.mSlot->GetParameterNormalized(id), 0.37f) << NameOf(*c.mSlot, id);
        }
        EXPECT_EQ(c.mSlot->GetParameterNormalized(0), 0.0f);
        // Setting a mix parameter directly leaves the slot parameter alone.
        c.mSlot->SetParameterNormalized(c.mIds[0], 0.9f);
        EXPECT_FLOAT_EQ(c.mSlot->GetParameterNormalized(c.mOwn + 16), 0.37f);
    }
    EXPECT_TRUE(EndsWith(NameOf(*sMain, 351), "BitCrusher_DryWet"));
    EXPECT_TRUE(EndsWith(NameOf(*sSub, 877), "_DryWet"));
}

TEST_F(EffectSlotsTest, RateTypesDriveTheirEffects)
{
    // Delay: 1/3 -> sync on, type 0; 1 -> type 2. Trance gate: 0 -> sync type 1, 1 -> 4.
    sMain->SetParameterNormalized(796 + 9, 1.0f / 3.0f + 1e-4f);
    EXPECT_EQ(sMain->GetParameterValue(19 + 8), 1.0f);
    EXPECT_EQ(sMain->GetParameterValue(19 + 9), 0.0f);
    sMain->SetParameterNormalized(796 + 9, 1.0f);
    EXPECT_EQ(sMain->GetParameterValue(19 + 9), 2.0f);
    sMain->SetParameterNormalized(796 + 13, 0.0f);
    EXPECT_EQ(sMain->GetParameterValue(769 + dsp::IGenerator::eRateSyncedType), 1.0f);
    sMain->SetParameterNormalized(796 + 13, 1.0f);
    EXPECT_EQ(sMain->GetParameterValue(769 + dsp::IGenerator::eRateSyncedType), 4.0f);
}

// Runs every effect type of a slot on a test signal, then on silence, and checks the output for NaN/Inf and
// denormals and that it dies away.
template <typename Slot>
void RunEveryType(uint32_t numTypes)
{
    auto slot = std::make_unique<Slot>("FX1");
    const uint32_t own = slot->GetNumParameters() - 17;
    slot->Init(kSampleRate, kBlock);
    SStereoIo io(kBlock, slot->GetNumInputs());
    for (uint32_t type = 1; type < numTypes; ++type)
    {
        slot->SetParameterValue(own + 0, static_cast<float>(type));
        slot->SetParameterNormalized(own + 5, 0.5f);
        uint32_t frame = 0;
        float peak = 0.0f;
        for (uint32_t b = 0; b < 200; ++b)
        {
            for (uint32_t i = 0; i < kBlock; ++i, ++frame)
            {
                io.In(0)[i] = 0.5f * std::sin(0.031f * static_cast<float>(frame));
                io.In(1)[i] = 0.5f * std::sin(0.047f * static_cast<float>(frame));
            }
            ASSERT_TRUE(RunBlock(*slot, io.Block())) << "type " << type;
            ASSERT_TRUE(AllFinite(io.mOut[0]) && AllFinite(io.mOut[1])) << "type " << type;
            peak = std::max(peak, std::fabs(io.mOut[0][kBlock - 1]));
        }
        EXPECT_GT(peak, 1e-3f) << "type " << type;
        io.Fill(0.0f, 0.0f);
        enginetest::CAllocationCounter counter;
        float tail = 0.0f;
        for (uint32_t b = 0; b < 6000; ++b)
        {
            RunBlock(*slot, io.Block());
            if (b >= 5990)
            {
                for (uint32_t c = 0; c < 2; ++c)
                {
                    for (const float v : io.mOut[c])
                    {
                        ASSERT_TRUE(std::isfinite(v)) << "type " << type;
                        EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL) << "type " << type;
                        tail = std::max(tail, std::fabs(v));
                    }
                }
            }
        }
        EXPECT_EQ(counter.Count(), 0u) << "type " << type;
        EXPECT_LT(tail, 1e-4f) << "type " << type;
    }
}

TEST(EffectSlotsProcessing, EveryMainTypeProcessesAndFallsSilent)
{
    RunEveryType<MainFXVariant>(19);
}

TEST(EffectSlotsProcessing, EverySubTypeProcessesAndFallsSilent)
{
    RunEveryType<SubFXVariant>(21);
}

TEST(EffectSlotsProcessing, RackFillsTheSlotInputsOfTheRunningType)
{
    // A main-rack slot running the delay takes its main channel at the delay's first own input and never gets the
    // seventh further channel.
    auto slot = std::make_unique<MainFXVariant>("FX1");
    const auto& routes = slot->GetModulationRoutes(engine::eSlotDelay);
    ASSERT_EQ(routes.mCount, 8u);
    EXPECT_EQ(routes.mRoutes[0].mEntry, slot->GetAlternativeInputStart(engine::eSlotDelay));
    EXPECT_EQ(routes.mRoutes[0].mSource, 0u);
    EXPECT_EQ(routes.mRoutes[7].mSource, 9u);
    // The filter effect of the main slot takes the rows of the sub slot's filter effect.
    const auto& filter = slot->GetModulationRoutes(engine::eSlotFilter);
    ASSERT_EQ(filter.mCount, 7u);
    EXPECT_EQ(filter.mRoutes[0].mEntry, slot->GetAlternativeInputStart(engine::eSlotFilter));
}

} // namespace
} // namespace racktest
