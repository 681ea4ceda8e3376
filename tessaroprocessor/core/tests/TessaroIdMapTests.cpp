#include "tessaroprocessor/core/TessaroIdMap.h"

#include "tessaroprocessor/core/Tessaro.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace
{

using namespace Quorvel::dsp;
namespace IdMap = Quorvel::dsp::TessaroIdMap;

class TessaroIds : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { sSynth = new Tessaro(); }
    static void TearDownTestSuite()
    {
        delete sSynth;
        sSynth = nullptr;
    }
    static Tessaro& Synth() { return *sSynth; }

    static std::string Name(uint32_t id)
    {
        std::array<char, 512> text{};
        ParamNameBuffer name(text.data(), text.size());
        Synth().GetParameterName(id, name);
        return std::string(name.GetView());
    }

    static Tessaro* sSynth;
};

Tessaro* TessaroIds::sSynth = nullptr;

TEST_F(TessaroIds, AnchorIdsResolveBothWays)
{
    using Area = IdMap::SLocation::EArea;
    struct SAnchor
    {
        Area mArea;
        uint32_t mSlot;
        const char* mBlock;
        uint32_t mIndex;
        uint32_t mId;
    };
    const SAnchor anchors[] = {
        {Area::eMainSlot, 1, "BypassedModule", 0, 0},
        {Area::eMainSlot, 3, "Delay", 0, 1645},
        {Area::eMainSlot, 12, "Own", 16, 9755},
        {Area::eMainSlot, 1, "MultiModeFilterFX", 217, 569},
        {Area::eMainSlot, 1, "BitCrusher", 40, 350},
        {Area::eMainSlot, 1, "EmphasisDist", 66, 701},
        {Area::eSubSlot, 1, "BypassedModule", 0, 46822},
        {Area::eSubSlot, 2, "Delay", 0, 47736},
        {Area::eSubSlot, 40, "Own", 16, 82621},
        {Area::eSubSlot, 1, "MultiModeFilterPresetHexaloomFX", 0, 46822 + 352},
        {Area::eSubSlot, 1, "DistoContainer", 35, 46822 + 470},
        {Area::eSubSlot, 1, "MultiModeFilterFX", 217, 46822 + 877},
        {Area::eTextureEngine, 0, "StereoEnhancer", 0, 46686 + 35},
        {Area::eTextureEngine, 0, "Corroder", 46, 46686 + 83},
        {Area::eTextureEngine, 0, "MultiDist2", 9, 46686 + 118},
        {Area::eTextureEngine, 0, "Own", 0, 46805},
    };
    for (const SAnchor& anchor : anchors)
    {
        SCOPED_TRACE(anchor.mId);
        uint32_t id = IdMap::kNoId;
        switch (anchor.mArea)
        {
        case Area::eMainSlot:
            id = IdMap::MainSlotId(Synth(), anchor.mSlot, anchor.mBlock, anchor.mIndex);
            break;
        case Area::eSubSlot:
            id = IdMap::SubSlotId(Synth(), anchor.mSlot, anchor.mBlock, anchor.mIndex);
            break;
        default:
            id = IdMap::TextureEngineId(Synth(), anchor.mBlock, anchor.mIndex);
            break;
        }
        EXPECT_EQ(id, anchor.mId);
        const IdMap::SLocation location = IdMap::Locate(Synth(), anchor.mId);
        EXPECT_EQ(location.mArea, anchor.mArea);
        EXPECT_EQ(location.mSlot, anchor.mSlot);
        ASSERT_NE(location.mBlock, nullptr);
        EXPECT_EQ(location.mBlock->mName, anchor.mBlock);
        EXPECT_EQ(location.mIndex, anchor.mIndex);
    }

    EXPECT_EQ(IdMap::MainSlotId(Synth(), 13, "Delay", 0), IdMap::kNoId);
    EXPECT_EQ(IdMap::MainSlotId(Synth(), 1, "Delay", 13), IdMap::kNoId);
    EXPECT_EQ(IdMap::SubSlotId(Synth(), 1, "Nothing", 0), IdMap::kNoId);
    // The main rack's own parameters and the sub rack's own parameters lie outside the slots.
    EXPECT_EQ(IdMap::Locate(Synth(), 9756).mArea, Area::eNone);
    EXPECT_EQ(IdMap::Locate(Synth(), 82622).mArea, Area::eNone);
    EXPECT_EQ(IdMap::Locate(Synth(), 46685).mArea, Area::eNone);
}

TEST_F(TessaroIds, EveryNameMapsBackToItsId)
{
    const uint32_t count = Synth().GetNumParameters();
    ASSERT_EQ(Synth().GetEngineParameterCount(), 108692u);
    std::unordered_map<std::string, uint32_t> byName;
    byName.reserve(count);
    for (uint32_t id = 0; id < count; ++id)
    {
        const auto [entry, added] = byName.emplace(Name(id), id);
        ASSERT_TRUE(added) << "duplicate name " << entry->first << " for " << id << " and " << entry->second;
    }
    const std::pair<const char*, uint32_t> anchors[] = {
        {"PitchEnv_Attack", 104368},
        {"AmpEnv_GateIn", 104406},
        {"Vibrato_Mode", 108191},
        {"MultiModeEngine_Bypass", 46674},
        {"FX1_TranceGate_GateSequencer_Steps", 108472},
        {"SubProcessor_FX40_TranceGate_GateSequencer_Ties", 108640},
        {"TextureEngineSamplePath", 108544},
        {"Cue_SamplePath", 108545},
        {"PressureVisualizerData", 108641},
    };
    for (const auto& [name, id] : anchors)
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(byName.count(name), 1u);
        EXPECT_EQ(byName.at(name), id);
    }
}

TEST_F(TessaroIds, EveryIdOfTheSlotsAndTheTextureEngineIsLocatedOnce)
{
    uint32_t located = 0;
    for (uint32_t id = 0; id < Synth().GetNumChildParameters(); ++id)
    {
        const IdMap::SLocation location = IdMap::Locate(Synth(), id);
        if (location.mArea == IdMap::SLocation::eNone)
        {
            continue;
        }
        ++located;
        ASSERT_NE(location.mBlock, nullptr) << id;
        const uint32_t back = location.mArea == IdMap::SLocation::eMainSlot
                                  ? IdMap::MainSlotId(Synth(), location.mSlot, location.mBlock->mName, location.mIndex)
                              : location.mArea == IdMap::SLocation::eSubSlot
                                  ? IdMap::SubSlotId(Synth(), location.mSlot, location.mBlock->mName, location.mIndex)
                                  : IdMap::TextureEngineId(Synth(), location.mBlock->mName, location.mIndex);
        ASSERT_EQ(back, id);
    }
    EXPECT_EQ(located, 12u * 813u + 40u * 895u + 136u);
}

TEST_F(TessaroIds, PlainValuesReadBackByIdAcrossTheTree)
{
    Tessaro& synth = Synth();
    // Synth matrix: 19 sources, cells destination-major; group 1 is the switch, 2 the side chain, 5 the minimum.
    const uint32_t d = 40;
    const uint32_t s = 7;
    const uint32_t cell = 19 * d + s;
    synth.SetParameterValue(9976 + 5225 + cell, 1.0f);
    EXPECT_EQ(synth.GetParameterPlainValue(9976 + 5225 + cell), 1.0f);
    synth.SetParameterValue(9976 + 5225 + cell, 0.0f);
    EXPECT_EQ(synth.GetParameterPlainValue(9976 + 5225 + cell), 0.0f);
    for (const auto& [written, read] : {std::pair{0.0f, 0.0f}, {1.0f, 1.0f}, {19.0f, 19.0f}})
    {
        synth.SetParameterValue(9976 + 2 * 5225 + cell, written);
        EXPECT_EQ(synth.GetParameterPlainValue(9976 + 2 * 5225 + cell), read) << written;
    }
    synth.SetParameterValue(9976 + 5 * 5225 + cell, -0.25f);
    EXPECT_EQ(synth.GetParameterPlainValue(9976 + 5 * 5225 + cell), -0.25f);
    // Sub-processor matrix: 7 sources.
    synth.SetParameterValue(84512 + 2835 + 7 * 3 + 2, 1.0f);
    EXPECT_EQ(synth.GetParameterPlainValue(84512 + 2835 + 7 * 3 + 2), 1.0f);

    // Leaves and own parameters at the block borders.
    const std::pair<uint32_t, float> writes[] = {{0, 0.5f},      {1645, 0.25f},    {9975, 0.75f},
                                                 {104357, 1.0f}, {104358, 0.125f}, {108406, 0.5f}};
    for (const auto& [id, value] : writes)
    {
        synth.SetParameterNormalized(id, value);
    }
    for (const auto& [id, value] : writes)
    {
        float read = -1.0f;
        ASSERT_TRUE(synth.GetChildParameterValue(id, read)) << id;
        EXPECT_FLOAT_EQ(read, synth.GetParameterPlainValue(id)) << id;
        EXPECT_FLOAT_EQ(synth.GetParameterNormalized(id), value) << id;
    }
    // Own ids are not a child's; past the own list nothing is owned.
    float untouched = -1.0f;
    EXPECT_FALSE(synth.GetChildParameterValue(108407, untouched));
    EXPECT_EQ(untouched, -1.0f);
    EXPECT_EQ(synth.GetParameterPlainValue(108692), 0.0f);
}

TEST_F(TessaroIds, MainSlotDestinationsFollowTheEffectTypeAndItsSelectors)
{
    Tessaro& synth = Synth();
    const uint32_t slot = 2;
    const auto set = [&](const char* block, uint32_t index, float value)
    { synth.SetParameterNormalized(IdMap::MainSlotId(synth, slot, block, index), value); };
    const auto destination = [&](uint64_t type, uint32_t d)
    {
        float out = -1.0f;
        EXPECT_TRUE(IdMap::GetMainSlotDestinationNormalized(synth, slot, type, d, out));
        return out;
    };

    // Delay: "DelayTimeSynced" (10) or "DelayTimeMs" (0) by "MidiSync" (8).
    set("Delay", 10, 0.3f);
    set("Delay", 0, 0.6f);
    set("Delay", 8, 1.0f);
    EXPECT_FLOAT_EQ(destination(2, 0), 0.3f);
    set("Delay", 8, 0.0f);
    EXPECT_FLOAT_EQ(destination(2, 0), 0.6f);
    // SpaceEchoLite: "DelayTime" (1) only while "DelayTimeType" (5) is exactly 0.
    set("SpaceEchoLite", 6, 0.2f);
    set("SpaceEchoLite", 1, 0.9f);
    set("SpaceEchoLite", 5, 0.0f);
    EXPECT_FLOAT_EQ(destination(3, 0), 0.9f);
    set("SpaceEchoLite", 5, 0.01f);
    EXPECT_FLOAT_EQ(destination(3, 0), 0.2f);
    // Plain destinations, and indexes a type does not use.
    set("OctaverDelay", 46, 0.4f);
    EXPECT_FLOAT_EQ(destination(4, 7), 0.4f);
    set("Compressor", 8, 0.7f);
    EXPECT_FLOAT_EQ(destination(9, 0), 0.7f);
    EXPECT_EQ(destination(9, 3), 0.0f);
    set("EmphasisDist", 82, 0.15f);
    set("EmphasisDist", 84, 0.35f);
    EXPECT_FLOAT_EQ(destination(15, 5), 0.15f);
    EXPECT_FLOAT_EQ(destination(15, 6), 0.35f);
    set("EmphasisDist", 19 + 27, 0.55f);
    EXPECT_FLOAT_EQ(destination(15, 0), 0.55f);
    // TranceGate: the generator's rate follows "MidiSync" above 0.5.
    set("TranceGate", 2, 0.1f);
    set("TranceGate", 3, 0.8f);
    set("TranceGate", 1, 0.5f);
    EXPECT_FLOAT_EQ(destination(18, 2), 0.1f);
    set("TranceGate", 1, 1.0f);
    EXPECT_FLOAT_EQ(destination(18, 2), 0.8f);
    // Bypass reads 0; a type past the list writes nothing.
    EXPECT_EQ(destination(0, 0), 0.0f);
    float untouched = -1.0f;
    EXPECT_FALSE(IdMap::GetMainSlotDestinationNormalized(synth, slot, 19, 0, untouched));
    EXPECT_EQ(untouched, -1.0f);
}

TEST_F(TessaroIds, MainSlotFilterEffectDestinationsFollowTheChosenFilterType)
{
    Tessaro& synth = Synth();
    const uint32_t slot = 5;
    const uint32_t effect = IdMap::MainSlotFirstId(synth, slot) + IdMap::kMainSlotBlocks[12].mFirst;
    // Ids inside the filter effect: drive 214; the filter variant from 6 (type 185, cutoff 190, resonance 191), its
    // ripple filter at 12, reverb filter at 25, lo-fi filter at 53 and rage filter at 61.
    constexpr uint32_t kType = 6 + 185;
    constexpr uint32_t kNone = 0xFFFF;
    struct SRow
    {
        float mFilterType;
        uint32_t mDestination;
        uint32_t mRead; // the effect's id the destination reads, kNone: reads 0
    };
    const SRow rows[] = {
        {0.0f, 0, 214},        {0.0f, 1, 6 + 190},     {0.0f, 2, 6 + 191},    {0.0f, 3, kNone},
        {0.0f, 5, kNone},      {1.0f, 3, 6 + 12 + 9},  {1.0f, 5, 6 + 12 + 0}, {2.0f, 3, 6 + 25 + 8},
        {2.0f, 5, 6 + 25 + 0}, {5.0f, 1, 6 + 53 + 0},  {5.0f, 2, 6 + 53 + 1}, {5.0f, 3, 6 + 53 + 3},
        {5.0f, 4, 6 + 53 + 5}, {6.0f, 5, 6 + 61 + 65}, {4.0f, 5, kNone},      {1.0f, 6, kNone},
    };
    float marker = 0.05f;
    for (const SRow& row : rows)
    {
        synth.SetParameterValue(effect + kType, row.mFilterType);
        marker += 0.05f;
        if (row.mRead != kNone)
        {
            synth.SetParameterNormalized(effect + row.mRead, marker);
        }
        float out = -1.0f;
        EXPECT_TRUE(IdMap::GetMainSlotDestinationNormalized(synth, slot, 12, row.mDestination, out));
        EXPECT_FLOAT_EQ(out, row.mRead == kNone ? 0.0f : marker)
            << "filter type " << row.mFilterType << ", destination " << row.mDestination;
    }
}

} // namespace
