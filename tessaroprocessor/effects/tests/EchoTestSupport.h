#pragma once

// Signals and measurements of the echo, pan and flanger tests, on top of the shared block rig.

#include "tessaroprocessor/effects/tests/EffectTestSupport.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace echotest
{

inline std::vector<float> SineSignal(double freq, double rate, size_t count, double amplitude = 1.0)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
    {
        out[i] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    }
    return out;
}

inline std::vector<float> ImpulseSignal(size_t at = 0, float value = 1.0f)
{
    std::vector<float> out(at + 1, 0.0f);
    out[at] = value;
    return out;
}

inline size_t ArgMaxAbs(const std::vector<float>& x, size_t begin, size_t end)
{
    size_t best = begin;
    for (size_t i = begin; i < end && i < x.size(); ++i)
    {
        if (std::fabs(x[i]) > std::fabs(x[best]))
        {
            best = i;
        }
    }
    return best;
}

// Frequency of the strongest spectral peak of x[begin, begin + n) (Hann window, DFT over the bins between lowHz and
// highHz, refined by parabolic interpolation of the log magnitudes).
inline double PeakFrequency(const std::vector<float>& x, size_t begin, size_t n, double rate, double lowHz,
                            double highHz)
{
    auto magnitude = [&](double bin)
    {
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double w =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
            sum += w * x[begin + i] *
                   std::polar(1.0, -2.0 * std::numbers::pi * bin * static_cast<double>(i) / static_cast<double>(n));
        }
        return std::abs(sum);
    };
    const double binHz = rate / static_cast<double>(n);
    const auto first = static_cast<int>(std::floor(lowHz / binHz));
    const auto last = static_cast<int>(std::ceil(highHz / binHz));
    int best = first;
    double bestMag = -1.0;
    for (int k = first; k <= last; ++k)
    {
        const double m = magnitude(k);
        if (m > bestMag)
        {
            bestMag = m;
            best = k;
        }
    }
    const double a = std::log(magnitude(best - 1) + 1e-30);
    const double b = std::log(bestMag + 1e-30);
    const double c = std::log(magnitude(best + 1) + 1e-30);
    const double denom = a - 2.0 * b + c;
    const double offset = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return (best + offset) * binHz;
}

} // namespace echotest
