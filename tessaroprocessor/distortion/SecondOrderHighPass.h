#pragma once

#include <cmath>

namespace Quorvel::dsp
{

// Coefficients of a second-order high-pass (bilinear transform, Q about 0.707) at the angular frequency `w` in radians
// per sample, normalised so that a0 = 1: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
inline void SetSecondOrderHighPass(double w, float& b0, float& b1, float& b2, float& a1, float& a2) noexcept
{
    const double s = std::sin(w);
    const double c = std::cos(w);
    const double alpha = s * 0.7072136;
    const double a0 = 1.0 + alpha;
    b0 = static_cast<float>((1.0 + c) / 2.0 / a0);
    b1 = static_cast<float>(-(1.0 + c) / a0);
    b2 = b0;
    a1 = static_cast<float>(-2.0 * c / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}

} // namespace Quorvel::dsp
