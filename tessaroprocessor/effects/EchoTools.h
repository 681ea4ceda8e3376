#pragma once

// Helpers shared by the echo effects: tempo-synced delay times and the smoothing of the filter frequencies.

#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/Smoother.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{

// Tempo-synced delay times. A synced time is a note value from a table (in whole notes), picked by a parameter index,
// lasting value * 240 / tempo seconds, and stretched by the sync type: 0 straight, 1 triplet, 2 dotted.

constexpr float kTripletFactor = 0.6666667f;
constexpr float kDottedFactor = 1.5f;

// The note value at `index`, clamped into the table (which must not be empty).
inline float SyncedNoteValue(const std::vector<float>& values, float index) noexcept
{
    const auto last = static_cast<float>(values.size() - 1);
    return values[static_cast<size_t>(std::clamp(index, 0.0f, last))];
}

// Stretch of a sync type: 1 triplet, 2 dotted, anything else straight.
inline float SyncedTypeFactor(int32_t syncType) noexcept
{
    return syncType == 2 ? kDottedFactor : (syncType == 1 ? kTripletFactor : 1.0f);
}

// Seconds of the (straight) note value at `index` at `tempo` beats per minute, bounded to [shortest, longest]; a tempo
// that is not a number gives the longest.
inline float SyncedNoteSeconds(const std::vector<float>& values, float index, float tempo, float shortest,
                               float longest) noexcept
{
    const double seconds = static_cast<double>(SyncedNoteValue(values, index)) * 240.0 / static_cast<double>(tempo);
    if (std::isnan(seconds))
    {
        return longest;
    }
    return static_cast<float>(std::clamp(seconds, static_cast<double>(shortest), static_cast<double>(longest)));
}

// Sets up a slew-limited smoother of a filter frequency: steps of one block at most, across the parameter's range.
inline void SetUpFrequencySmoother(SmootherSRL& smoother, const ModuleParam& param, uint32_t maxBlockSize,
                                   float sampleRate)
{
    smoother.mStepSamples = maxBlockSize;
    smoother.mRange = param.mMax - param.mMin;
    smoother.SetSampleRate(sampleRate);
}

} // namespace Quorvel::dsp
