#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Quorvel::dsp
{

// Distance reported by the phase generators where no step is predicted or none happened.
inline constexpr float kPolyBlepNoStep = 3.4028235e+38f;

// Integral of the band-limited step kernel, as a function of the distance t in samples from the step: rises smoothly
// from P(0) = 0 to P(2) = 1 with zero slope at 2, so a step is corrected over two samples on either side.
inline float PolyBlepIntegral(float t) noexcept
{
    float v = -0.00043589083f;
    v = v * t - 0.0577479f;
    v = v * t + 0.37992996f;
    v = v * t - 0.7522737f;
    v = v * t + 0.082739435f;
    v = v * t + 1.2420912f;
    return v * t;
}

// x - floor(x): the phase brought into [0, 1), also for negative x. A result that rounds up to 1 (a tiny negative x)
// is taken as 0 so that the phase never reaches 1.
inline float PolyBlepWrap(float x) noexcept
{
    const float w = x - std::floor(x);
    return w < 1.0f ? w : 0.0f;
}

// The next from-phase of a hard-synced waveform: the phase p will have reached when the reset announced `a` samples
// ahead happens, with increment d.
inline float PolyBlepPhaseAtReset(float p, float d, float a) noexcept
{
    if (d > 0.0f)
    {
        const float s = d * a;
        const float q = 1.0f - p;
        return s <= q ? p + s : s - q;
    }
    if (d < 0.0f)
    {
        const float x = p + d * a;
        return x < 0.0f ? x + 1.0f : x;
    }
    return p;
}

// The per-sample bookkeeping of the last (f0) and next (f1) from-phases of a hard-synced waveform.
inline void PolyBlepTrackFromPhases(float p, float d, float stepFlag, float a, float& f0, float& f1) noexcept
{
    if (stepFlag != 0.0f)
    {
        f0 = f1;
    }
    if (a < 2.0f)
    {
        f1 = PolyBlepPhaseAtReset(p, d, a);
    }
}

inline float PolyBlepClamp(float v) noexcept
{
    return std::clamp(v, -1.0f, 1.0f);
}

} // namespace Quorvel::dsp

namespace Quorvel::dsp
{

// Band-limited ramp residual for a slope corner t samples away (either side), 0 <= t < 2: R(0) = 0.49667034,
// R(2) = 0, R'(2) = 0, and R'(t) = PolyBlepIntegral(t) - 1.
inline float PolyBlampResidual(float t) noexcept
{
    float v = -6.227012e-05f;
    v = v * t - 0.00962465f;
    v = v * t + 0.07598599f;
    v = v * t - 0.18806842f;
    v = v * t + 0.02757981f;
    v = v * t + 0.6210456f;
    v = v * t - 1.0f;
    return v * t + 0.49667034f;
}

} // namespace Quorvel::dsp
