#pragma once

// The effect types the effect slots of both racks offer, the settings a slot gives them after building them, and the
// modulation channels each type takes from its rack.

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/distortion/BitCrusherEffect.h"
#include "tessaroprocessor/distortion/DistoContainer.h"
#include "tessaroprocessor/distortion/EmphasisDist.h"
#include "tessaroprocessor/effects/Chorus.h"
#include "tessaroprocessor/effects/Compressor.h"
#include "tessaroprocessor/effects/Delay.h"
#include "tessaroprocessor/effects/Flanger.h"
#include "tessaroprocessor/effects/FlangerBelLite.h"
#include "tessaroprocessor/effects/Juno6Chorus.h"
#include "tessaroprocessor/effects/MultibandCompressor.h"
#include "tessaroprocessor/effects/OctaverDelay.h"
#include "tessaroprocessor/effects/Phaser.h"
#include "tessaroprocessor/effects/Reverb.h"
#include "tessaroprocessor/effects/SpaceEchoLite.h"
#include "tessaroprocessor/effects/StereoPan.h"
#include "tessaroprocessor/effects/SuperUnison.h"
#include "tessaroprocessor/effects/TranceGate.h"
#include "tessaroprocessor/filters/FilterEffects.h"
#include "tessaroprocessor/filters/ParamEq.h"
#include "tessaroprocessor/rack/BypassedModule.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvel::engine
{

// Finds parameters of one module by name: an entry matches `path` when its full name equals it or ends with "_" +
// path (so "LFO_RateUnSynced" names the rate of the module's LFO child). Set-up only (allocates).
class ParameterFinder
{
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

    explicit ParameterFinder(dsp::Module& module);

    // The first matching id; kNotFound (and one more miss counted) when none matches.
    uint32_t Find(std::string_view path);
    uint32_t GetMisses() const noexcept { return mMisses; }

private:
    std::vector<std::string> mNames;
    std::string mPrefix;
    uint32_t mMisses = 0;
};

// The settings a rack slot gives each effect type after building it (ranges, curves, presets). Each returns the
// number of parameter names it did not find (0 when the effect has every parameter it adjusts).
namespace SlotSettings
{

uint32_t Apply(dsp::Reverb& effect);
uint32_t Apply(dsp::Delay& effect);
uint32_t Apply(dsp::SpaceEchoLite& effect);
uint32_t Apply(dsp::OctaverDelay& effect);
uint32_t Apply(dsp::Chorus& effect);
uint32_t Apply(dsp::Juno6Chorus& effect);
uint32_t Apply(dsp::Flanger& effect);
uint32_t Apply(dsp::Phaser& effect);
uint32_t Apply(dsp::Compressor& effect);
uint32_t Apply(dsp::MultibandCompressor& effect);
uint32_t Apply(Processor::BitCrusherFX& effect);
uint32_t Apply(dsp::MultiModeFilterPresetHexaloomFX& effect);
uint32_t Apply(dsp::ParamEq<5>& effect);
uint32_t Apply(dsp::StereoPan& effect);
uint32_t Apply(Processor::DistoContainer<Processor::DistoDefaultFilterModes>& effect);
uint32_t Apply(dsp::FlangerBelLite& effect);
uint32_t Apply(dsp::TranceGate& effect);
// Types the slots run as built: nothing to adjust.
inline uint32_t Apply(dsp::BypassedModule& /*effect*/)
{
    return 0;
}
inline uint32_t Apply(dsp::SuperUnison& /*effect*/)
{
    return 0;
}
inline uint32_t Apply(Processor::EmphasisDist& /*effect*/)
{
    return 0;
}
inline uint32_t Apply(Processor::MultiModeFilterFX& /*effect*/)
{
    return 0;
}

} // namespace SlotSettings

// The channels an effect type takes from its rack: for each slot input of the type, its source (the slot's main
// modulation channel or further channel k). Entries are given in the sub-processor slot's input layout and moved to
// another slot's layout through the types' first own inputs.
struct SSlotRoute
{
    uint16_t mEntry = 0;
    uint8_t mSource = 0; // 0 main, 1 + k further channel k, 9 null
};

inline constexpr uint32_t kNumSlotEffectKinds = 21;
inline constexpr uint32_t kMaxSlotRoutes = 9;

struct SSlotRouteRow
{
    uint32_t mCount = 0;
    std::array<SSlotRoute, kMaxSlotRoutes> mRoutes{};
};

// Kinds, in the sub-processor slot's "ModuleType" order: 0 empty ... 15 distortion, 16 vintage flanger, 17 super
// unison, 18 trance gate, 19 emphasis distortion, 20 multimode filter effect.
const std::array<SSlotRouteRow, kNumSlotEffectKinds>& GetSlotRouteTable() noexcept;
// First own input of each kind in the sub-processor slot's input layout.
const std::array<uint16_t, kNumSlotEffectKinds>& GetSubSlotInputStarts() noexcept;

// Installs the routes of kind `kind` into alternative `alternative` of `slot`.
template <typename Slot>
void InstallSlotRoutes(Slot& slot, uint32_t alternative, uint32_t kind)
{
    const SSlotRouteRow& row = GetSlotRouteTable()[kind];
    const uint32_t subStart = GetSubSlotInputStarts()[kind];
    const uint32_t start = slot.GetAlternativeInputStart(alternative);
    std::array<typename Slot::SModRoute, kMaxSlotRoutes> routes{};
    for (uint32_t r = 0; r < row.mCount; ++r)
    {
        routes[r].mEntry = start + (row.mRoutes[r].mEntry - subStart);
        routes[r].mSource = row.mRoutes[r].mSource;
    }
    slot.SetModulationRoutesList(alternative, routes.data(), row.mCount);
}

} // namespace Quorvel::engine
