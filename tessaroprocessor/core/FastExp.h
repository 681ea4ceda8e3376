#pragma once

#include <bit>
#include <cstdint>

namespace Quorvel::dsp
{

// Fast approximation of 2^p (relative error about 1e-4): the float whose bit pattern is
// trunc(2^23 x (p + 121.274055 + 27.728024 / (4.8425255 - w) - 1.4901291 x w)), w being the fractional part of p
// (plus 1 for a negative p). p is limited to -126 .. 127.99 so the bit pattern stays a finite float; a NaN gives 0.
inline float FastPow2(float p) noexcept
{
    if (!(p == p))
    {
        return 0.0f;
    }
    const float offset = p < 0.0f ? 1.0f : 0.0f;
    const float clipped = p < -126.0f ? -126.0f : (p > 127.99f ? 127.99f : p);
    const float w = clipped - static_cast<float>(static_cast<int32_t>(clipped)) + offset;
    const float bits = 8388608.0f * (clipped + 121.274055f + 27.728024f / (4.8425255f - w) - 1.4901291f * w);
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
}

// Fast approximation of e^z: FastPow2(1.442695 x z).
inline float FastExp(float z) noexcept
{
    return FastPow2(1.442695f * z);
}

} // namespace Quorvel::dsp
