#pragma once

#include <cmath>
#include <cstdint>

namespace Quorvel::dsp
{

// Single-precision sine and cosine by octant reduction (pi/4, in three parts for accuracy) and the classic
// minimax polynomials of the single-precision math libraries; accurate to a few units in the last place for
// arguments up to a few thousand radians.
namespace SinCosApprox
{

inline constexpr float kFourOverPi = 1.27323954473516f;
inline constexpr float kDp1 = 0.78515625f;
inline constexpr float kDp2 = 2.4187564849853515625e-4f;
inline constexpr float kDp3 = 3.77489497744594108e-8f;

inline float SinPoly(float z) noexcept
{
    const float zz = z * z;
    return ((-1.9515295891e-4f * zz + 8.3321608736e-3f) * zz - 1.6666654611e-1f) * zz * z + z;
}

inline float CosPoly(float z) noexcept
{
    const float zz = z * z;
    return ((2.443315711809948e-5f * zz - 1.388731625493765e-3f) * zz + 4.166664568298827e-2f) * zz * zz - 0.5f * zz +
           1.0f;
}

// The reduced argument z and the octant (0 or 2 after folding the upper half, which the caller's sign takes).
inline float Reduce(float x, int32_t& octant) noexcept
{
    int32_t j = static_cast<int32_t>(x * kFourOverPi);
    j += j & 1;
    const float y = static_cast<float>(j);
    octant = j & 7;
    return ((x - y * kDp1) - y * kDp2) - y * kDp3;
}

inline float Sin(float x) noexcept
{
    float sign = 1.0f;
    if (x < 0.0f)
    {
        x = -x;
        sign = -1.0f;
    }
    int32_t j = 0;
    const float z = Reduce(x, j);
    if (j > 3)
    {
        sign = -sign;
        j -= 4;
    }
    return sign * (j == 2 ? CosPoly(z) : SinPoly(z));
}

inline float Cos(float x) noexcept
{
    x = std::fabs(x);
    int32_t j = 0;
    const float z = Reduce(x, j);
    float sign = 1.0f;
    if (j > 3)
    {
        sign = -sign;
        j -= 4;
    }
    if (j > 1)
    {
        sign = -sign;
    }
    return sign * (j == 2 ? SinPoly(z) : CosPoly(z));
}

} // namespace SinCosApprox

} // namespace Quorvel::dsp
