#pragma once

#include <bit>
#include <cstdint>
#include <limits>

// Fast base-2 exponential and logarithm used by the envelope curves. The envelopes' shapes are defined by these
// approximations (not by the library functions), so every curve of the envelope family goes through them.
namespace Quorvel::dsp::EnvelopeMath
{

inline constexpr float kLog2OfE = 1.442695f;
inline constexpr float kLnOf2 = 0.6931472f;

// 2^x: the integer part goes into the exponent field, the fraction through a cubic. 0 below -126.
inline float FastExp2(float x) noexcept
{
    if (!(x >= -126.0f))
    {
        return 0.0f;
    }
    if (x >= 128.0f)
    {
        return std::numeric_limits<float>::infinity();
    }
    int32_t i = static_cast<int32_t>(x);
    if (x < 0.0f)
    {
        i -= 1;
    }
    const float f = x - static_cast<float>(i);
    const float poly = 1.0f + f * (0.6931472f + f * (0.22741129f + f * 0.07944154f));
    return std::bit_cast<float>(std::bit_cast<int32_t>(poly) + i * (1 << 23));
}

// log2(y) for y > 0, from the exponent field and a cubic in the mantissa. Non-positive input gives -128.
inline float FastLog2(float y) noexcept
{
    if (!(y > 0.0f))
    {
        return -128.0f;
    }
    const uint32_t bits = std::bit_cast<uint32_t>(y);
    const float e = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFFu) - 127);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    return ((0.16404256f * m - 1.0988653f) * m + 3.148298f) * m + e - 2.2134752f;
}

inline float FastLn(float y) noexcept
{
    return FastLog2(y) * kLnOf2;
}

inline float FastExp(float x) noexcept
{
    return FastExp2(x * kLog2OfE);
}

// base^exponent as 2^(exponent x log2(base)); 0 when the base is not above 1e-8 or the exponent of 2 is below -126.
inline float FastPowPositive(float base, float exponent) noexcept
{
    if (!(base > 1e-8f))
    {
        return 0.0f;
    }
    const float x = exponent * FastLog2(base);
    return x < -126.0f ? 0.0f : FastExp2(x);
}

} // namespace Quorvel::dsp::EnvelopeMath
