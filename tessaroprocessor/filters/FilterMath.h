#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Small numeric helpers shared by the filters: a four-lane float vector (lanes 0 and 1 carry the left and right
// channels of a stereo pair, lanes 2 and 3 stay zero), the rational tangent used for the zero-delay-feedback
// coefficients, and the fast base-2 logarithm and power.
namespace Quorvel::dsp::filtermath
{

// Four floats processed together (GCC vector extension: element-wise arithmetic, a scalar operand is broadcast).
typedef float Vec4 __attribute__((vector_size(16)));

inline Vec4 Splat(float value) noexcept
{
    return Vec4{value, value, value, value};
}

inline Vec4 Stereo(float left, float right) noexcept
{
    return Vec4{left, right, 0.0f, 0.0f};
}

// tan(x) by the [7/6] rational approximation; accurate for 0 <= x < 1.5.
inline float RationalTan(float x) noexcept
{
    const float x2 = x * x;
    const float x4 = x2 * x2;
    const float x6 = x4 * x2;
    return x * (x6 - 378.0f * x4 + 17325.0f * x2 - 135135.0f) / (28.0f * x6 - 3150.0f * x4 + 62370.0f * x2 - 135135.0f);
}

// log2(x) for positive finite x, to about 1e-4.
inline float FastLog2(float x) noexcept
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof(bits));
    const float y = static_cast<float>(bits) * 1.1920929e-07f;
    const uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F000000u;
    float mx = 0.0f;
    std::memcpy(&mx, &mantissaBits, sizeof(mx));
    return y - 124.225517f - 1.4980303f * mx - 1.72588003f / (0.35208872f + mx);
}

// 2^p, to about 1e-4 relative; p below -126 gives 2^-126.
inline float FastPow2(float p) noexcept
{
    const float offset = p < 0.0f ? 1.0f : 0.0f;
    const float pc = std::max(p, -126.0f);
    const float z = pc - std::trunc(pc) + offset;
    const float scaled = 8388608.0f * (pc + 121.274055f + 27.7280235f / (4.84252548f - z) - 1.49012911f * z);
    const uint32_t bits = static_cast<uint32_t>(std::max(scaled, 0.0f));
    float result = 0.0f;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

// Flushes a value too small to matter to zero, so that decaying filter states never reach denormal numbers.
inline float FlushTiny(float x) noexcept
{
    return std::fabs(x) < 1e-20f ? 0.0f : x;
}

inline Vec4 FlushTiny(Vec4 v) noexcept
{
    return Vec4{FlushTiny(v[0]), FlushTiny(v[1]), FlushTiny(v[2]), FlushTiny(v[3])};
}

// Rounds a block size up to a multiple of 4.
inline uint32_t RoundUp4(uint32_t n) noexcept
{
    return (n + 3u) & ~3u;
}

} // namespace Quorvel::dsp::filtermath
