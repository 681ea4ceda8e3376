#pragma once

#include "tessaroprocessor/modulation/RateGenerator.h"
#include "tessaroprocessor/modulation/StepSequencer.h"

#include <cstdint>

namespace Quorvel::dsp
{

// The id layout through which a modulator slot reaches its step sequencer: the sequencer is a container of two
// phase generators, the step clock (ids 0-13) and the bar counter (ids 14-27, "BarCounterPhaseHelper"), followed by
// the sequencer's own parameters (ids 28-88). Each phase generator has the fourteen rate-generator parameters in
// IGenerator::EParam order.
namespace SequencerIds
{

inline constexpr uint32_t kClockFirstId = 0;
inline constexpr uint32_t kBarCounterFirstId = IGenerator::eNumGeneratorParams;
inline constexpr uint32_t kOwnFirstId = 2 * IGenerator::eNumGeneratorParams;
inline constexpr uint32_t kNumIds = kOwnFirstId + engine::Sequencer::eNumOwnParams;

// The step clock's play mode, gate and song-position following.
inline constexpr uint32_t kClockMode = kClockFirstId + IGenerator::eMode;
inline constexpr uint32_t kClockGateIn = kClockFirstId + IGenerator::eGateIn;
inline constexpr uint32_t kClockSppHardFollow = kClockFirstId + IGenerator::eSppHardFollow;
// The bar counter's gate: not the one a slot's restart writes.
inline constexpr uint32_t kBarCounterGateIn = kBarCounterFirstId + IGenerator::eGateIn;

// The container id of a sequencer's own parameter.
constexpr uint32_t Own(uint32_t ownIndex) noexcept
{
    return kOwnFirstId + ownIndex;
}

static_assert(kClockMode == 0 && kClockGateIn == 10 && kClockSppHardFollow == 12 && kBarCounterGateIn == 24);
static_assert(kOwnFirstId == engine::Sequencer::kFirstOwnId && kNumIds == 89);

} // namespace SequencerIds

// The step clock's play modes as a slot sets them.
enum class ESequencerClockMode : uint32_t
{
    // Restarted by the gate, running freely ("Mode" 1, "SppHardFollow" 0).
    eFree = 1,
    // Following the host's song position ("Mode" 2, "SppHardFollow" 1).
    eSongPosition = 2,
};

// The plain value behind a sequencer id: ids 0-13 the step clock's parameters, 14-27 the bar counter's, 28-88 the
// sequencer's own; 0 for an id past the end.
float ReadSequencerParameter(engine::Sequencer& sequencer, uint32_t id);

// Sets the step clock's "Mode" and "SppHardFollow" (plain values) for a clock mode.
void SetSequencerClockMode(engine::Sequencer& sequencer, ESequencerClockMode mode);

// Writes the step clock's "GateIn" (normalized): a 0 and then a 1 between two blocks restart the sequence in the next
// block, except while the clock follows the song position.
void SetSequencerClockGate(engine::Sequencer& sequencer, float gate);

} // namespace Quorvel::dsp
