#pragma once

#include <cstdint>

namespace Quorvel::dsp
{

// The transfer curves of the multi-algorithm distortion, by algorithm id.
enum EDistAlgo : uint32_t
{
    eDistAlgo_RationalSoft = 0,
    eDistAlgo_QuadraticSoft = 1,
    eDistAlgo_HardClip = 2,
    eDistAlgo_ExpSoft = 3,
    eDistAlgo_AsymmetricBend = 4,
    eDistAlgo_AsymmetricSoft = 5,
    eDistAlgo_SmoothStairs = 6,
    eDistAlgo_AsymmetricFold = 7,
    eDistAlgo_Quantize16 = 8,
    eDistAlgo_BumpRise = 9,
    eDistAlgo_ThreeKnee = 10,
    eDistAlgo_Plateau = 11,
    eDistAlgo_Notch = 12,
    eDistAlgo_TriangleFold = 13,
    eDistAlgo_SineFold = 14,
    eDistAlgo_SawWrap = 15,
    eDistAlgo_Erf = 16,
    eDistAlgo_Count = 17
};

namespace distcurves
{

// Inputs beyond this magnitude are clamped for the anti-aliased form of the asymmetric fold (500 half periods).
inline constexpr float kAsymmetricFoldLimit = 124.75f;

// f_k(x). An id of eDistAlgo_Count or more gives x unchanged.
float Curve(uint32_t algo, float x) noexcept;

// An antiderivative F_k(x) of the curve (continuous, derivative f_k), in double precision: the anti-aliased form
// takes differences of it between neighbouring samples, which single precision would cancel away.
double Antiderivative(uint32_t algo, float x) noexcept;

// Curve() over a buffer in place.
void ApplyCurve(uint32_t algo, float* x, uint32_t n) noexcept;

} // namespace distcurves

} // namespace Quorvel::dsp
