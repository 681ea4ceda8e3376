#pragma once

// The 405 modulation destinations of the sub-processor's matrix and their base values (the normalized, unmodulated
// position of the parameter each stands for):
//   0 .. 39     the mix of slot d: its "SendLevel" when it is a send slot, else its "Dry_Wet";
//   40 .. 359   destination p = (d - 40) % 8 of slot (d - 40) / 8, by the slot's current effect type;
//   360 .. 399  the output trim "FX"(d - 359)"_OutputTrimDB";
//   400 .. 404  the five bus gains (read by the caller from the rack's parameters).

#include "tessaroprocessor/modulation/ModulationMatrix.h"
#include "tessaroprocessor/rack/EffectSlots.h"

#include <cstdint>

namespace Quorvel::Processor
{

class SubProcessorClass;

inline constexpr uint32_t kSubDestinationCount = 405;
inline constexpr uint32_t kSubSlotDestinationsPerSlot = 8;
inline constexpr uint32_t kSubFirstSlotDestination = 40;
inline constexpr uint32_t kSubFirstTrimDestination = 360;
inline constexpr uint32_t kSubFirstBusGainDestination = 400;

// The base value of destination d in 0 .. 399; 0 for any other d.
float ReadDestinationBase(SubProcessorClass& rack, uint32_t d);

// Writes the base value of destination p (0 .. 7) of `slot` by its current effect type into `result`, which the caller
// sets to 0 first; pairs without a destination leave it untouched.
void ReadSlotDestinationBase(engine::SubFXVariant& slot, uint32_t p, float& result);

// The per-type readers of the reverb (type 1) and the multimode filter effect (type 20); 0 where p has no destination.
float ReadReverbDestinationBase(dsp::Reverb& effect, uint32_t p);
float ReadFilterFXDestinationBase(MultiModeFilterFX& effect, uint32_t p);

// Writes a route setting of the matrix by plain value (local id in 0 .. 19844: amount, on/off, side-chain source,
// side-chain amount, curve, range minimum, range maximum, 2835 ids each). Always true.
bool SetMatrixParameterValue(dsp::SPModulations& matrix, uint32_t id, float value);

} // namespace Quorvel::Processor
