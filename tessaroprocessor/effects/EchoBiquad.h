#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace Quorvel::dsp
{

// Direct-form-I biquad shared by the echo effects: one set of coefficients (computed in double precision, stored as
// floats) and a history per lane. y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. Outputs below 1e-20 in magnitude are
// stored as 0 so that a decaying feedback loop never runs on denormal numbers.
template <uint32_t Lanes>
struct SEchoBiquad
{
    float mB0 = 1.0f, mB1 = 0.0f, mB2 = 0.0f, mA1 = 0.0f, mA2 = 0.0f;
    float mX1[Lanes] = {}, mX2[Lanes] = {}, mY1[Lanes] = {}, mY2[Lanes] = {};

    float Process(uint32_t lane, float x) noexcept
    {
        float y = mB0 * x + mB1 * mX1[lane] + mB2 * mX2[lane] - mA1 * mY1[lane] - mA2 * mY2[lane];
        if (std::fabs(y) < 1e-20f)
        {
            y = 0.0f;
        }
        mX2[lane] = mX1[lane];
        mX1[lane] = x;
        mY2[lane] = mY1[lane];
        mY1[lane] = y;
        return y;
    }

    void ClearStates() noexcept
    {
        for (uint32_t k = 0; k < Lanes; ++k)
        {
            mX1[k] = mX2[k] = mY1[k] = mY2[k] = 0.0f;
        }
    }

    // Second-order low-pass at `freq`; `alphaPerSine` is alpha / sin(w), i.e. 1 / (2 Q).
    void SetLowPass(double freq, double sampleRate, double alphaPerSine) noexcept
    {
        const double w = 2.0 * std::numbers::pi * freq / sampleRate;
        const double cw = std::cos(w);
        const double alpha = std::sin(w) * alphaPerSine;
        const double n = 1.0 / (1.0 + alpha);
        const double b1 = (1.0 - cw) * n;
        Store(0.5 * b1, b1, 0.5 * b1, -2.0 * cw * n, (1.0 - alpha) * n);
    }

    // Second-order high-pass at `freq`; `alphaPerSine` as for SetLowPass.
    void SetHighPass(double freq, double sampleRate, double alphaPerSine) noexcept
    {
        const double w = 2.0 * std::numbers::pi * freq / sampleRate;
        const double cw = std::cos(w);
        const double alpha = std::sin(w) * alphaPerSine;
        const double n = 1.0 / (1.0 + alpha);
        const double b1 = -(1.0 + cw) * n;
        Store(-0.5 * b1, b1, -0.5 * b1, -2.0 * cw * n, (1.0 - alpha) * n);
    }

    // High shelf of gain a^2 above the angular frequency w (radians per sample); `slope` is 2 sqrt(a) alpha / sin(w).
    void SetHighShelf(double w, double a, double slope) noexcept
    {
        const double cw = std::cos(w);
        const double beta = slope * std::sin(w);
        const double a0 = (a + 1.0) - (a - 1.0) * cw + beta;
        Store(a * ((a + 1.0) + (a - 1.0) * cw + beta) / a0, -2.0 * a * ((a - 1.0) + (a + 1.0) * cw) / a0,
              a * ((a + 1.0) + (a - 1.0) * cw - beta) / a0, 2.0 * ((a - 1.0) - (a + 1.0) * cw) / a0,
              ((a + 1.0) - (a - 1.0) * cw - beta) / a0);
    }

    void Store(double b0, double b1, double b2, double a1, double a2) noexcept
    {
        mB0 = static_cast<float>(b0);
        mB1 = static_cast<float>(b1);
        mB2 = static_cast<float>(b2);
        mA1 = static_cast<float>(a1);
        mA2 = static_cast<float>(a2);
    }
};

// 1 / (2 Q) for the Butterworth quality factor 0.70711 of the echo filters.
inline constexpr double kEchoButterworthAlpha = 0.7071035504341125;

} // namespace Quorvel::dsp
