#pragma once

// Block rig, test signals and measurements shared by the effect tests.

#include "tessaroprocessor/testsupport/AllocationCounting.h"
#include "tessaroprocessor/testsupport/BlockRig.h"
#include "tessaroprocessor/testsupport/SignalMeasures.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace effecttest
{

using namespace Quorvel::dsp;
using namespace enginetest;

constexpr double kPi = std::numbers::pi;

inline std::vector<float> Sine(double freq, double sampleRate, size_t count, double amplitude = 1.0)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
    {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(i) / sampleRate));
    }
    return out;
}

inline std::vector<float> Impulse(size_t count, size_t at = 0, float value = 1.0f)
{
    std::vector<float> out(count, 0.0f);
    if (at < count)
    {
        out[at] = value;
    }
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

// Steady-state gain at `freq`: the same sine on inputs 0 and 1 for `length` samples, measured on output 0 over the
// second half.
inline double SteadyGain(Module& module, CBlockRig& rig, double freq, double rate, size_t length = 16384)
{
    const auto in = Sine(freq, rate, length);
    const auto out = rig.Render(module, {in, in})[0];
    return ToneAmplitude(out, freq, rate, length / 2);
}

// Renders blocks of a left and a right input signal (zero beyond their ends) through a module with `numInputs` inputs
// and two outputs, and counts the allocations made inside the module.
class CStereoRenderer
{
public:
    CStereoRenderer(Module& module, uint32_t numInputs, uint32_t frames) : mModule(module), mRig(numInputs, 2, frames)
    {
    }

    std::vector<std::vector<float>> Render(uint32_t blocks, const std::vector<float>& left,
                                           const std::vector<float>& right)
    {
        const uint32_t frames = mRig.Frames();
        std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(blocks) * frames));
        for (uint32_t b = 0; b < blocks; ++b)
        {
            const size_t first = static_cast<size_t>(b) * frames;
            for (uint32_t i = 0; i < frames; ++i)
            {
                const size_t k = first + i;
                mRig.In(0)[i] = k < left.size() ? left[k] : 0.0f;
                mRig.In(1)[i] = k < right.size() ? right[k] : 0.0f;
            }
            const ModuleBlock block = mRig.Block();
            StartCountingAllocations();
            RunModuleBlock(mModule, block);
            mAllocations += StopCountingAllocations();
            std::copy(mRig.Out(0), mRig.Out(0) + frames, out[0].begin() + static_cast<std::ptrdiff_t>(first));
            std::copy(mRig.Out(1), mRig.Out(1) + frames, out[1].begin() + static_cast<std::ptrdiff_t>(first));
        }
        return out;
    }

    Module& mModule;
    CBlockRig mRig;
    size_t mAllocations = 0;
};

} // namespace effecttest
