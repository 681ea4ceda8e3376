#include "tessaroprocessor/core/TessaroIdMap.h"

#include "tessaroprocessor/core/Tessaro.h"
#include "tessaroprocessor/subprocessor/SubProcessorDestinations.h"

#include <numeric>

namespace Quorvel::dsp::TessaroIdMap
{

namespace
{

template <size_t N>
constexpr bool IsContiguous(const std::array<SBlock, N>& blocks, uint32_t total)
{
    uint32_t next = 0;
    for (const SBlock& block : blocks)
    {
        if (block.mFirst != next)
        {
            return false;
        }
        next = block.End();
    }
    return next == total;
}

static_assert(IsContiguous(kMainSlotBlocks, kMainSlotSize));
static_assert(IsContiguous(kSubSlotBlocks, kSubSlotSize));
static_assert(IsContiguous(kMultibandCompressorBlocks, 91));
static_assert(IsContiguous(kBitCrusherBlocks, 42));
static_assert(IsContiguous(kEmphasisDistBlocks, 91));
static_assert(IsContiguous(kFilterContainerBlocks, 217));
static_assert(IsContiguous(kDistoVariantBlocks, 44));
static_assert(IsContiguous(kTextureEngineBlocks, kTextureEngineSize));
static_assert(IsContiguous(kCorroderBlocks, 57));

// How a destination of a main slot reads its parameter; ids are local to the effect's block.
struct SDestination
{
    enum EKind : uint8_t
    {
        eZero = 0,
        // mFirst.
        eDirect,
        // mFirst when the normalized selector is at least 0.5, else mSecond.
        eSelectAtLeastHalf,
        // mFirst when the normalized selector is not 0.0, else mSecond.
        eSelectNonZero,
        // A rate generator's active rate: mFirst ("RateSynced") when the selector ("MidiSync") is above 0.5, else
        // mSecond ("RateUnSynced").
        eSelectAboveHalf,
    };
    EKind mKind = eZero;
    uint32_t mFirst = 0;
    uint32_t mSecond = 0;
    uint32_t mSelector = 0;
};

constexpr SDestination Direct(uint32_t id)
{
    return {SDestination::eDirect, id, 0, 0};
}
constexpr SDestination Select(uint32_t selector, uint32_t first, uint32_t second)
{
    return {SDestination::eSelectAtLeastHalf, first, second, selector};
}
constexpr SDestination SelectNonZero(uint32_t selector, uint32_t first, uint32_t second)
{
    return {SDestination::eSelectNonZero, first, second, selector};
}
constexpr SDestination GeneratorRate(uint32_t generatorFirst)
{
    // "MidiSync" 1, "RateUnSynced" 2, "RateSynced" 3 of the generator.
    return {SDestination::eSelectAboveHalf, generatorFirst + 3, generatorFirst + 2, generatorFirst + 1};
}

using DestinationRow = std::array<SDestination, kMainSlotDestinationCount>;

// One row per effect type of a main slot, in the slot's type order.
constexpr std::array<DestinationRow, kMainEffectTypeCount> kDestinations{{
    // BypassedModule
    {},
    // Reverb: "Decay", "E_Size", "Damping", "Predelay" of its core, then "HPBandWith", "LPBandWith", "MSMix".
    {Direct(3), Direct(10), Direct(6), Direct(0), Direct(14), Direct(13), Direct(17)},
    // Delay: "DelayTimeSynced"/"DelayTimeMs" by "MidiSync", "Feedback", "StereoWidthPP"/"StereoWidth" by
    // "StereoMode", "HPFreq", "LPFreq", "DelayFineMs".
    {Select(8, 10, 0), Direct(1), Select(7, 6, 5), Direct(3), Direct(4), Direct(11)},
    // SpaceEchoLite: "DelayTimeSynced"/"DelayTime" by "DelayTimeType", "Intensity", "StereoWidthPP"/"StereoWidth"
    // by "DelayType", "InputVolume", "DelayTimeFine".
    {SelectNonZero(5, 6, 1), Direct(3), Select(7, 9, 8), Direct(0), Direct(2)},
    // OctaverDelay (own parameters after two 16-parameter pitch shifters).
    {Select(43, 36, 35), Direct(37), Direct(38), Direct(45), Direct(41), Direct(42), Direct(40), Direct(46)},
    // Chorus: "Feedback", "RateSynced"/"Freq" by "MidiSync".
    {Direct(4), Select(9, 11, 3)},
    // Juno6Chorus: "DepthMs".
    {Direct(30)},
    // Flanger: its chorus's rate and "Feedback".
    {Select(9, 11, 3), Direct(4)},
    // Phaser: its LFO's rate, "Feedback", "Freq".
    {Select(1, 3, 2), Direct(28), Direct(26)},
    // Compressor: "Ratio", "Release", "Threshold".
    {Direct(8), Direct(6), Direct(7)},
    // MultibandCompressor: "Release", "Attack", "Input", "Output", the three bands' "OutputGain".
    {Direct(87), Direct(86), Direct(88), Direct(82), Direct(5 + 2), Direct(29 + 2), Direct(53 + 2)},
    // Bit-crusher effect: "Bitdepth", "Downsample", "Jitter", "Scale", the two chain filters' "Freq".
    {Direct(1), Direct(2), Direct(6), Direct(10), Direct(16 + 2), Direct(28 + 2)},
    // MultiModeFilterFX: read by the filter type chosen in it (GetMainSlotDestinationNormalized).
    {},
    // ParamEq<5>: "Cutoff1" .. "Cutoff5".
    {Direct(19), Direct(20), Direct(21), Direct(22), Direct(23)},
    // StereoPan: its LFO's rate, "Pan", "LoMonoCutoff".
    {Select(1, 3, 2), Direct(33), Direct(32)},
    // EmphasisDist: the distortion stage's "Drive", "Bias", "OutputGain", "PreEQGain1", "PreEQGain2",
    // "PreEQCutoff2", "PreEQQ2".
    {Direct(19 + 27), Direct(71), Direct(69), Direct(79), Direct(80), Direct(82), Direct(84)},
    // FlangerBelLite: "ManualRange".
    {Direct(31)},
    // SuperUnison: "Rate", "Detune", its enhancer's "MidSideMix", "HPFCutoff", "LPFCutoff".
    {Direct(4), Direct(3), Direct(0), Direct(6), Direct(7)},
    // TranceGate: "EnvelopeShape", "Ratchet", its phase generator's active rate.
    {Direct(19), Direct(24), GeneratorRate(0)},
}};

bool ValidMainSlot(uint32_t slot) noexcept
{
    return slot >= 1 && slot <= kMainSlotCount;
}

bool ValidSubSlot(uint32_t slot) noexcept
{
    return slot >= 1 && slot <= kSubSlotCount;
}

uint32_t BlockId(uint32_t first, std::span<const SBlock> blocks, std::string_view name, uint32_t index) noexcept
{
    const SBlock* block = FindBlock(blocks, name);
    if (block == nullptr || index >= block->mCount)
    {
        return kNoId;
    }
    return first + block->mFirst + index;
}

} // namespace

const SBlock* FindBlock(std::span<const SBlock> blocks, uint32_t local) noexcept
{
    for (const SBlock& block : blocks)
    {
        if (block.Holds(local))
        {
            return &block;
        }
    }
    return nullptr;
}

const SBlock* FindBlock(std::span<const SBlock> blocks, std::string_view name) noexcept
{
    for (const SBlock& block : blocks)
    {
        if (block.mName == name)
        {
            return &block;
        }
    }
    return nullptr;
}

uint32_t MainSlotFirstId(const Tessaro& synth, uint32_t slot) noexcept
{
    return synth.GetChildId<eChildMainFXRack>(kMainSlotSize * (slot - 1));
}

uint32_t SubSlotFirstId(const Tessaro& synth, uint32_t slot) noexcept
{
    const auto& sub = synth.GetChild<eChildSubProcessor>();
    return synth.GetChildId<eChildSubProcessor>(sub.GetChildFirstId<0>() + kSubSlotSize * (slot - 1));
}

uint32_t TextureEngineFirstId(const Tessaro& synth) noexcept
{
    return synth.GetChildId<eChildTextureEngine>();
}

uint32_t MainSlotId(const Tessaro& synth, uint32_t slot, std::string_view block, uint32_t index) noexcept
{
    return ValidMainSlot(slot) ? BlockId(MainSlotFirstId(synth, slot), kMainSlotBlocks, block, index) : kNoId;
}

uint32_t SubSlotId(const Tessaro& synth, uint32_t slot, std::string_view block, uint32_t index) noexcept
{
    return ValidSubSlot(slot) ? BlockId(SubSlotFirstId(synth, slot), kSubSlotBlocks, block, index) : kNoId;
}

uint32_t TextureEngineId(const Tessaro& synth, std::string_view block, uint32_t index) noexcept
{
    return BlockId(TextureEngineFirstId(synth), kTextureEngineBlocks, block, index);
}

SLocation Locate(const Tessaro& synth, uint32_t id) noexcept
{
    SLocation location;
    const auto place = [&](SLocation::EArea area, uint32_t slot, std::span<const SBlock> blocks, uint32_t local)
    {
        location.mArea = area;
        location.mSlot = slot;
        location.mBlock = FindBlock(blocks, local);
        location.mIndex = local - location.mBlock->mFirst;
    };
    const uint32_t mainFirst = MainSlotFirstId(synth, 1);
    const uint32_t subFirst = SubSlotFirstId(synth, 1);
    const uint32_t textureFirst = TextureEngineFirstId(synth);
    if (id >= mainFirst && id - mainFirst < kMainSlotSize * kMainSlotCount)
    {
        const uint32_t local = id - mainFirst;
        place(SLocation::eMainSlot, local / kMainSlotSize + 1, kMainSlotBlocks, local % kMainSlotSize);
    }
    else if (id >= subFirst && id - subFirst < kSubSlotSize * kSubSlotCount)
    {
        const uint32_t local = id - subFirst;
        place(SLocation::eSubSlot, local / kSubSlotSize + 1, kSubSlotBlocks, local % kSubSlotSize);
    }
    else if (id >= textureFirst && id - textureFirst < kTextureEngineSize)
    {
        place(SLocation::eTextureEngine, 0, kTextureEngineBlocks, id - textureFirst);
    }
    return location;
}

bool GetMainSlotDestinationNormalized(Tessaro& synth, uint32_t slot, uint64_t type, uint32_t destination, float& out)
{
    if (!ValidMainSlot(slot) || type >= kMainEffectTypeCount)
    {
        return false;
    }
    if (destination >= kMainSlotDestinationCount)
    {
        out = 0.0f;
        return true;
    }
    if (type == engine::eSlotFilter)
    {
        // The filter effect's destinations follow the filter type chosen in it, as in the sub-processor's slots.
        auto& effect = synth.GetChild<eChildMainFXRack>().GetSlot(slot - 1).template GetChild<engine::eSlotFilter>();
        out = Processor::ReadFilterFXDestinationBase(effect, destination);
        return true;
    }
    const SDestination& entry = kDestinations[type][destination];
    const uint32_t first = MainSlotFirstId(synth, slot) + kMainSlotBlocks[type].mFirst;
    uint32_t local = entry.mFirst;
    switch (entry.mKind)
    {
    case SDestination::eZero:
        out = 0.0f;
        return true;
    case SDestination::eDirect:
        break;
    case SDestination::eSelectAtLeastHalf:
        local = synth.GetParameterNormalized(first + entry.mSelector) >= 0.5f ? entry.mFirst : entry.mSecond;
        break;
    case SDestination::eSelectNonZero:
        local = synth.GetParameterNormalized(first + entry.mSelector) != 0.0f ? entry.mFirst : entry.mSecond;
        break;
    case SDestination::eSelectAboveHalf:
        local = synth.GetParameterNormalized(first + entry.mSelector) > 0.5f ? entry.mFirst : entry.mSecond;
        break;
    }
    out = synth.GetParameterNormalized(first + local);
    return true;
}

} // namespace Quorvel::dsp::TessaroIdMap
