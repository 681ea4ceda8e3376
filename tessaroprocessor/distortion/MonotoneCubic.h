#pragma once

#include <array>
#include <cstddef>

namespace Quorvel::dsp
{

// Shape-preserving (monotone) piecewise cubic Hermite interpolation through anchor points, the rule the distortion
// modules use to fill their sampled tables from a few measured points: between two anchors the curve never leaves
// their range, flat stretches stay flat and local extrema stay at the anchors. The slope at an interior anchor is the
// weighted harmonic mean of the neighbouring secants (0 where they differ in sign or one is 0); an end slope is the
// three-point estimate, limited so that the end piece stays monotone. Evaluable at compile time.
namespace monotonecubic
{

template <size_t N>
struct SAnchors
{
    std::array<double, N> mX{};
    std::array<double, N> mY{};
};

constexpr double Abs(double v)
{
    return v < 0.0 ? -v : v;
}

constexpr int SignOf(double v)
{
    return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
}

template <size_t N>
constexpr std::array<double, N> Slopes(const SAnchors<N>& a)
{
    static_assert(N >= 2);
    std::array<double, N> d{};
    std::array<double, N - 1> h{};
    std::array<double, N - 1> delta{};
    for (size_t k = 0; k + 1 < N; ++k)
    {
        h[k] = a.mX[k + 1] - a.mX[k];
        delta[k] = (a.mY[k + 1] - a.mY[k]) / h[k];
    }
    if constexpr (N == 2)
    {
        d[0] = delta[0];
        d[1] = delta[0];
        return d;
    }
    else
    {
        for (size_t k = 1; k + 1 < N; ++k)
        {
            if (SignOf(delta[k - 1]) * SignOf(delta[k]) <= 0)
            {
                d[k] = 0.0;
            }
            else
            {
                const double w1 = 2.0 * h[k] + h[k - 1];
                const double w2 = h[k] + 2.0 * h[k - 1];
                d[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k]);
            }
        }
        auto endSlope = [](double h0, double h1, double d0, double d1)
        {
            double s = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
            if (SignOf(s) != SignOf(d0))
            {
                s = 0.0;
            }
            else if (SignOf(d0) != SignOf(d1) && Abs(s) > 3.0 * Abs(d0))
            {
                s = 3.0 * d0;
            }
            return s;
        };
        d[0] = endSlope(h[0], h[1], delta[0], delta[1]);
        d[N - 1] = endSlope(h[N - 2], h[N - 3], delta[N - 2], delta[N - 3]);
        return d;
    }
}

// The interpolant at x; outside the anchors the end values hold.
template <size_t N>
constexpr double Evaluate(const SAnchors<N>& a, const std::array<double, N>& slopes, double x)
{
    if (x <= a.mX[0])
    {
        return a.mY[0];
    }
    if (x >= a.mX[N - 1])
    {
        return a.mY[N - 1];
    }
    size_t k = 0;
    while (k + 2 < N && x >= a.mX[k + 1])
    {
        ++k;
    }
    const double h = a.mX[k + 1] - a.mX[k];
    const double t = (x - a.mX[k]) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
    const double h10 = t3 - 2.0 * t2 + t;
    const double h01 = -2.0 * t3 + 3.0 * t2;
    const double h11 = t3 - t2;
    return h00 * a.mY[k] + h10 * h * slopes[k] + h01 * a.mY[k + 1] + h11 * h * slopes[k + 1];
}

// M samples of the interpolant at x = start + i x step.
template <size_t M, size_t N>
constexpr std::array<float, M> Sample(const SAnchors<N>& a, double start, double step)
{
    const std::array<double, N> slopes = Slopes(a);
    std::array<float, M> table{};
    for (size_t i = 0; i < M; ++i)
    {
        table[i] = static_cast<float>(Evaluate(a, slopes, start + static_cast<double>(i) * step));
    }
    return table;
}

} // namespace monotonecubic

} // namespace Quorvel::dsp
