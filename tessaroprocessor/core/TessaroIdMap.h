#pragma once

// The layout of the synthesizer's parameter ids below the level the containers resolve by themselves: the blocks of
// a main effect slot, of a sub-processor effect slot and of the texture engine, and of the effect containers they
// share. Every alternative of an effect slot keeps its block whichever alternative is selected, so a (slot,
// alternative, index) triple always names the same id.
//
// The tables hold local ids; a global id is the owning block's first global id (taken from the synthesizer's
// container, so the map follows the modules' parameter counts) plus the local id. Reads and writes then go through
// the container's own routing by global id, so the map works alike on placeholder modules and on the real ones.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace Quorvel::dsp
{

class Tessaro;

namespace TessaroIdMap
{

// A contiguous run of local ids owned by one part of a module.
struct SBlock
{
    std::string_view mName;
    uint32_t mFirst = 0;
    uint32_t mCount = 0;

    constexpr uint32_t End() const noexcept { return mFirst + mCount; }
    constexpr bool Holds(uint32_t local) const noexcept { return local >= mFirst && local < End(); }
};

// Name of the block of a slot's own parameters.
inline constexpr std::string_view kOwnBlock = "Own";

// ---- Main effect slot (MainFXVariant): 813 ids; effect type k is block k ------------------------------------------

inline constexpr uint32_t kMainSlotCount = 12;
inline constexpr uint32_t kMainSlotSize = 813;
inline constexpr uint32_t kMainEffectTypeCount = 19;
inline constexpr std::array<SBlock, kMainEffectTypeCount + 1> kMainSlotBlocks{{
    {"BypassedModule", 0, 1},
    {"Reverb", 1, 18},
    {"Delay", 19, 13},
    {"SpaceEchoLite", 32, 14},
    {"OctaverDelay", 46, 47},
    {"Chorus", 93, 16},
    {"Juno6Chorus", 109, 37},
    {"Flanger", 146, 18},
    {"Phaser", 164, 32},
    {"Compressor", 196, 23},
    {"MultibandCompressor", 219, 91},
    {"BitCrusher", 310, 42},
    {"MultiModeFilterFX", 352, 218},
    {"ParamEq", 570, 29},
    {"StereoPan", 599, 36},
    {"EmphasisDist", 635, 91},
    {"FlangerBelLite", 726, 34},
    {"SuperUnison", 760, 9},
    {"TranceGate", 769, 27},
    {kOwnBlock, 796, 17},
}};

// ---- Sub-processor effect slot (SubFXVariant): 895 ids ------------------------------------------------------------

inline constexpr uint32_t kSubSlotCount = 40;
inline constexpr uint32_t kSubSlotSize = 895;
inline constexpr std::array<SBlock, 22> kSubSlotBlocks{{
    {"BypassedModule", 0, 1},
    {"Reverb", 1, 18},
    {"Delay", 19, 13},
    {"SpaceEchoLite", 32, 14},
    {"OctaverDelay", 46, 47},
    {"Chorus", 93, 16},
    {"Juno6Chorus", 109, 37},
    {"Flanger", 146, 18},
    {"Phaser", 164, 32},
    {"Compressor", 196, 23},
    {"MultibandCompressor", 219, 91},
    {"BitCrusher", 310, 42},
    {"MultiModeFilterPresetHexaloomFX", 352, 18},
    {"ParamEq", 370, 29},
    {"StereoPan", 399, 36},
    {"DistoContainer", 435, 64},
    {"FlangerBelLite", 499, 34},
    {"SuperUnison", 533, 9},
    {"TranceGate", 542, 27},
    {"EmphasisDist", 569, 91},
    {"MultiModeFilterFX", 660, 218},
    {kOwnBlock, 878, 17},
}};

// ---- Effect containers (ids local to the effect) ------------------------------------------------------------------

inline constexpr std::array<SBlock, 5> kMultibandCompressorBlocks{{
    {"MultibandSplitter", 0, 5},
    {"CompressorUpDown1", 5, 24},
    {"CompressorUpDown2", 29, 24},
    {"CompressorUpDown3", 53, 24},
    {kOwnBlock, 77, 14},
}};

inline constexpr std::array<SBlock, 5> kBitCrusherBlocks{{
    {"BitCrusher", 0, 16},
    {"MultiModeFilter1", 16, 12},
    {"MultiModeFilter2", 28, 12},
    {"FilterChainRouting", 40, 1},
    {kOwnBlock, 41, 1},
}};

inline constexpr std::array<SBlock, 8> kEmphasisDistBlocks{{
    {"EmphasisEQ1_ParamEq", 0, 14},
    {"EmphasisEQ1_Own", 14, 5},
    {"MainDistVariant_MultiDist", 19, 10},
    {"MainDistVariant_Wavefolder", 29, 12},
    {"MainDistVariant_Own", 41, 7},
    {"EmphasisEQ2_ParamEq", 48, 14},
    {"EmphasisEQ2_Own", 62, 5},
    {kOwnBlock, 67, 24},
}};

// The filter container of MultiModeFilterFX (3 own parameters; the synthesizer's filter section has 6).
inline constexpr std::array<SBlock, 4> kFilterContainerBlocks{{
    {"Waveshaper", 0, 6},
    {"FilterVariant", 6, 185},
    {"FilterVariant_Own", 191, 23},
    {kOwnBlock, 214, 3},
}};

inline constexpr std::array<SBlock, 5> kDistoVariantBlocks{{
    {"Waveshaper", 0, 6},
    {"TubeScreamer808", 6, 7},
    {"Wavefolder", 13, 12},
    {"MultiDist", 25, 10},
    {kOwnBlock, 35, 9},
}};

// ---- Texture engine: 136 ids --------------------------------------------------------------------------------------

inline constexpr uint32_t kTextureEngineSize = 136;
inline constexpr std::array<SBlock, 7> kTextureEngineBlocks{{
    {"Simpler", 0, 35},
    {"StereoEnhancer", 35, 2},
    {"Corroder", 37, 57},
    {"EngineEQ", 94, 5},
    {"MultiDist1", 99, 10},
    {"MultiDist2", 109, 10},
    {kOwnBlock, 119, 17},
}};

inline constexpr std::array<SBlock, 10> kCorroderBlocks{{
    {"PolyBlepPhaseGen1", 0, 7},
    {"PolyBlepPhaseGen2", 7, 7},
    {"PolyBlepSaw1", 14, 5},
    {"PolyBlepSaw2", 19, 5},
    {"PolyBlepSquare1", 24, 7},
    {"PolyBlepSquare2", 31, 7},
    {"PolyBlepPostFilter1", 38, 1},
    {"PolyBlepPostFilter2", 39, 1},
    {"Waveshaper", 40, 6},
    {kOwnBlock, 46, 11},
}};

// ---- Lookups --------------------------------------------------------------------------------------------------------

// The block holding `local`; null past the table.
const SBlock* FindBlock(std::span<const SBlock> blocks, uint32_t local) noexcept;
// The block named `name`; null when there is none.
const SBlock* FindBlock(std::span<const SBlock> blocks, std::string_view name) noexcept;

// Where a global id lies within an effect slot or the texture engine.
struct SLocation
{
    enum EArea : uint32_t
    {
        eNone = 0,
        eMainSlot,
        eSubSlot,
        eTextureEngine,
    };
    EArea mArea = eNone;
    // 1-based slot number (0 for the texture engine).
    uint32_t mSlot = 0;
    // The block within the slot or engine, and the id's index inside it.
    const SBlock* mBlock = nullptr;
    uint32_t mIndex = 0;
};

// Global id of the first id of main slot `slot` (1-12), of sub-processor slot `slot` (1-40) and of the texture
// engine; taken from the synthesizer's container.
uint32_t MainSlotFirstId(const Tessaro& synth, uint32_t slot) noexcept;
uint32_t SubSlotFirstId(const Tessaro& synth, uint32_t slot) noexcept;
uint32_t TextureEngineFirstId(const Tessaro& synth) noexcept;

// The global id of parameter `index` of the block `block` of a main slot, a sub-processor slot or the texture
// engine; kNoId for an unknown slot, block name or an index past the block.
inline constexpr uint32_t kNoId = 0xFFFFFFFFu;
uint32_t MainSlotId(const Tessaro& synth, uint32_t slot, std::string_view block, uint32_t index) noexcept;
uint32_t SubSlotId(const Tessaro& synth, uint32_t slot, std::string_view block, uint32_t index) noexcept;
uint32_t TextureEngineId(const Tessaro& synth, std::string_view block, uint32_t index) noexcept;

// The slot, block and index of a global id (area eNone outside the effect slots and the texture engine).
SLocation Locate(const Tessaro& synth, uint32_t id) noexcept;

// ---- Main slot modulation destinations ------------------------------------------------------------------------------

// Eight destinations of the synthesizer's matrix per main slot.
inline constexpr uint32_t kMainSlotDestinationCount = 8;

// Writes the normalized value of the parameter destination `destination` (0-7) stands for in effect type `type` of
// main slot `slot` (1-12): 0.0 for the bypass type and for a destination the type does not use; nothing for a type
// of 19 or more or an unknown slot (the result is then false).
bool GetMainSlotDestinationNormalized(Tessaro& synth, uint32_t slot, uint64_t type, uint32_t destination, float& out);

} // namespace TessaroIdMap

} // namespace Quorvel::dsp
