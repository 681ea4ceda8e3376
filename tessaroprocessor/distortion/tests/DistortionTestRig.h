#pragma once

// Block rig, test signals and distortion measures shared by the distortion tests.

#include "tessaroprocessor/testsupport/BlockRig.h"
#include "tessaroprocessor/testsupport/SignalMeasures.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace disttest
{

using namespace Quorvel::dsp;
using namespace enginetest;

constexpr double kPi = std::numbers::pi;

inline std::function<float(uint64_t)> Sine(double amplitude, double hz, double rate)
{
    return [=](uint64_t n) { return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * double(n) / rate)); };
}

inline std::function<float(uint64_t)> Constant(float value)
{
    return [=](uint64_t) { return value; };
}

// A sine at bin `bin` of an analysis length of `length` samples.
inline auto BinSine(double amplitude, uint32_t bin, uint32_t length)
{
    return [=](uint64_t n)
    { return static_cast<float>(amplitude * std::sin(2.0 * kPi * bin * static_cast<double>(n) / length)); };
}

// Total harmonic distortion of the last `length` samples of a sine whose period divides `length` into `cycles`
// periods: the energy of harmonics 2..10 relative to the fundamental (amplitude ratio).
inline double Thd(const std::vector<float>& x, uint32_t cycles, uint32_t length)
{
    const size_t start = x.size() - length;
    auto bin = [&](uint32_t k)
    {
        std::complex<double> sum = 0.0;
        for (uint32_t n = 0; n < length; ++n)
        {
            sum += double(x[start + n]) * std::polar(1.0, -2.0 * kPi * double(k) * n / length);
        }
        return std::abs(sum);
    };
    const double fundamental = bin(cycles);
    double harmonics = 0.0;
    for (uint32_t h = 2; h <= 10 && h * cycles < length / 2; ++h)
    {
        const double a = bin(h * cycles);
        harmonics += a * a;
    }
    return fundamental > 0.0 ? std::sqrt(harmonics) / fundamental : 0.0;
}

// Energy of the last `length` samples outside the bins of the harmonics that lie below Nyquist (and their
// neighbours), relative to the total: the aliased part of a distorted sine whose fundamental is at `bin`.
inline double AliasedEnergyRatio(const std::vector<float>& x, uint32_t bin, uint32_t length)
{
    const size_t start = x.size() - length;
    std::vector<double> power(length / 2 + 1, 0.0);
    for (uint32_t k = 1; k <= length / 2; ++k)
    {
        std::complex<double> sum = 0.0;
        const std::complex<double> w = std::polar(1.0, -2.0 * kPi * k / length);
        std::complex<double> rot = 1.0;
        for (uint32_t n = 0; n < length; ++n)
        {
            sum += static_cast<double>(x[start + n]) * rot;
            rot *= w;
        }
        power[k] = std::norm(sum);
    }
    double total = 0.0;
    double aliased = 0.0;
    for (uint32_t k = 1; k <= length / 2; ++k)
    {
        total += power[k];
        bool harmonic = false;
        for (uint32_t h = bin; h <= length / 2 + 2; h += bin)
        {
            harmonic = harmonic || (k + 2 >= h && k <= h + 2);
        }
        if (!harmonic)
        {
            aliased += power[k];
        }
    }
    return total > 0.0 ? aliased / total : 0.0;
}

} // namespace disttest
