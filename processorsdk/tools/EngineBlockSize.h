#pragma once

#include <cstdint>

namespace Quorvel::Processor
{

// Engine block length: the engine renders in blocks of about a quarter of a millisecond, 44 samples at the reference
// rate of 44100 Hz, always a multiple of 4 samples. Both the engine (GetBlockSize) and the host's rebufferizer compute
// it, so they must agree to the sample.

// Samples per block at the reference rate.
inline constexpr uint32_t kReferenceBlockSize = 44;
// Reference sample rate of kReferenceBlockSize.
inline constexpr float kReferenceSampleRate = 44100.0f;
// Smallest block length the arithmetic yields.
inline constexpr uint32_t kMinEngineBlockSize = 4;
// Groups of four samples per block, per hertz (11 / 44100, in single precision like the engine's arithmetic).
inline constexpr float kBlockGroupsPerHertz = 11.0f / 44100.0f;

// The sample rate the engine runs at for a requested rate: limited to [minRate, maxRate]; a rate below the minimum,
// or not a number, gives the minimum.
constexpr float ClampEngineSampleRate(float sampleRate, float minRate, float maxRate) noexcept
{
    float rate = sampleRate;
    if (!(rate >= minRate))
    {
        rate = minRate;
    }
    if (rate > maxRate)
    {
        rate = maxRate;
    }
    return rate;
}

// Engine block length for a sample rate: the clamped rate times 11/44100 (single precision), rounded half away from
// zero, times 4; a result below 5 becomes 4. 44100 Hz gives 44, 48000 Hz 48, 96000 Hz 96, 384000 Hz 384.
constexpr uint32_t ComputeEngineBlockSize(float sampleRate, float minRate, float maxRate) noexcept
{
    const float groups = ClampEngineSampleRate(sampleRate, minRate, maxRate) * kBlockGroupsPerHertz;
    // Negative or NaN bounds: nothing sensible to round, take the smallest block.
    if (!(groups >= 0.0f))
    {
        return kMinEngineBlockSize;
    }
    // Infinite bounds: stay far inside uint32 after the multiplication by 4.
    constexpr float kMaxGroups = 1.0e9f;
    const float limited = groups < kMaxGroups ? groups : kMaxGroups;
    // Round half away from zero without std::round (not constexpr before C++23). Taking the integer part off a
    // non-negative float is exact, so the comparison with one half decides exactly like std::round.
    uint32_t rounded = static_cast<uint32_t>(limited);
    if (limited - static_cast<float>(rounded) >= 0.5f)
    {
        ++rounded;
    }
    const uint32_t blockSize = rounded * 4u;
    return blockSize < 5u ? kMinEngineBlockSize : blockSize;
}

} // namespace Quorvel::Processor
