#pragma once

#include "basictools/RealFFTSetup.h"
#include "tessaroprocessor/testsupport/SignalMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// Measurements on rendered signals shared by the oscillator tests.

namespace osctest
{

inline uint32_t EngineBlock(float fs)
{
    return std::max(4u, 4u * static_cast<uint32_t>(std::lround(fs * 11.0f / 44100.0f)));
}

// Magnitude spectrum (N/2 + 1 bins) of the first N samples under a Hann window, N a power of two.
inline std::vector<float> MagnitudeSpectrum(const std::vector<float>& signal, size_t n)
{
    RealFFTSetup fft(n);
    std::vector<float> data(fft.GetSpectrumSize(), 0.0f);
    for (size_t i = 0; i < n && i < signal.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        data[i] = static_cast<float>(signal[i] * w);
    }
    fft.ForwardInPlace(data.data());
    std::vector<float> magnitude(n / 2 + 1);
    for (size_t k = 0; k < magnitude.size(); ++k)
    {
        magnitude[k] = std::hypot(data[2 * k], data[2 * k + 1]);
    }
    return magnitude;
}

// Frequency of the strongest spectral peak above DC, refined by parabolic interpolation of the log magnitudes.
inline double PeakFrequency(const std::vector<float>& signal, double fs, size_t n = 16384)
{
    const std::vector<float> mag = MagnitudeSpectrum(signal, n);
    size_t best = 2;
    for (size_t k = 2; k + 1 < mag.size(); ++k)
    {
        if (mag[k] > mag[best])
            best = k;
    }
    const double a = std::log(mag[best - 1] + 1e-20);
    const double b = std::log(mag[best] + 1e-20);
    const double c = std::log(mag[best + 1] + 1e-20);
    const double denom = a - 2.0 * b + c;
    const double offset = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return (static_cast<double>(best) + offset) * fs / static_cast<double>(n);
}

// Share of the spectral energy (bins from `fromHz` up) in the total, first N samples.
inline double EnergyShareAbove(const std::vector<float>& signal, double fs, double fromHz, size_t n = 16384)
{
    const std::vector<float> mag = MagnitudeSpectrum(signal, n);
    double total = 0.0;
    double above = 0.0;
    for (size_t k = 1; k < mag.size(); ++k)
    {
        const double e = static_cast<double>(mag[k]) * mag[k];
        total += e;
        if (static_cast<double>(k) * fs / static_cast<double>(n) >= fromHz)
            above += e;
    }
    return total > 0.0 ? above / total : 0.0;
}

using enginetest::ZeroCrossingFrequency;

// True when every sample is finite and none is a denormal.
inline bool AllNormalOrZero(const float* data, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const int c = std::fpclassify(data[i]);
        if (c != FP_NORMAL && c != FP_ZERO)
            return false;
    }
    return true;
}

inline bool AllNormalOrZero(const std::vector<float>& v)
{
    return AllNormalOrZero(v.data(), v.size());
}

inline float PeakAbs(const std::vector<float>& v)
{
    float peak = 0.0f;
    for (float x : v)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

// A channel carrying a per-block modulation value: the marker float before the samples, then the samples.
class ModulationChannel
{
public:
    explicit ModulationChannel(uint32_t frames, float value = 0.0f, bool connected = true) : mStorage(frames + 4, value)
    {
        mStorage[3] = connected ? 1.23456f : 0.0f;
    }
    float* Data() { return mStorage.data() + 4; }
    void Fill(float value) { std::fill(mStorage.begin() + 4, mStorage.end(), value); }

private:
    std::vector<float> mStorage;
};

} // namespace osctest
