#pragma once

// Measurements on captured engine signals: level, tone amplitude, steps, and the finite / no-denormal check.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace enginetest
{


// Rising zero crossings of x[from..], linearly interpolated, as a frequency; 0 with fewer than two.
inline double ZeroCrossingFrequency(const std::vector<float>& x, double rate, size_t from = 0)
{
    double first = -1.0;
    double last = -1.0;
    size_t count = 0;
    for (size_t i = std::max<size_t>(from, 1); i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            first = first < 0.0 ? t : first;
            last = t;
            ++count;
        }
    }
    return count < 2 ? 0.0 : static_cast<double>(count - 1) * rate / (last - first);
}
// Root mean square over [from, to) (to is clamped to the signal's end).
inline double Rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline double Mean(const std::vector<float>& x, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        sum += x[i];
    }
    return x.size() > from ? sum / static_cast<double>(x.size() - from) : 0.0;
}

inline float PeakAbs(const std::vector<float>& x, size_t begin, size_t end)
{
    float peak = 0.0f;
    for (size_t i = begin; i < std::min(end, x.size()); ++i)
    {
        peak = std::max(peak, std::fabs(x[i]));
    }
    return peak;
}

inline double ToDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Finite and not subnormal.
inline bool IsClean(float v)
{
    return std::isfinite(v) && (v == 0.0f || std::fabs(v) >= 1.17549435e-38f);
}

inline bool AllClean(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), IsClean);
}

// Largest sample-to-sample step: a click shows as a step far above the signal's own.
inline double MaxStep(const std::vector<float>& x, size_t from = 1)
{
    double step = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < x.size(); ++i)
    {
        step = std::max(step, static_cast<double>(std::fabs(x[i] - x[i - 1])));
    }
    return step;
}

// Amplitude of the component of x at `freq` over [begin, end) (single-bin correlation).
inline double ToneAmplitude(const std::vector<float>& x, size_t begin, size_t end, double freq, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (size_t i = begin; i < end; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(end - begin);
}

// The same over the whole periods of `freq` that fit in [from, end of x).
inline double ToneAmplitude(const std::vector<float>& x, double freq, double rate, size_t from)
{
    const double period = rate / freq;
    const double periods = std::floor(static_cast<double>(x.size() - from) / period);
    const auto length = static_cast<size_t>(std::lround(periods * period));
    return ToneAmplitude(x, from, from + length, freq, rate);
}

} // namespace enginetest
