#pragma once

// Signals and measurements shared by the filter tests: a driver that runs a module block by block the way its owner
// does, and magnitude responses measured on the output signal with an FFT.

#include "basictools/RealFFTSetup.h"
#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"
#include "tessaroprocessor/testsupport/BlockRig.h"
#include "tessaroprocessor/testsupport/SignalMeasures.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace filtertest
{

using Quorvel::dsp::Module;
using Quorvel::dsp::ModuleBlock;
using namespace enginetest;

// Runs `module` over `length` samples of `input` (fed to inputs 0 and 1), block by block, and returns output
// `channel`. `beforeBlock` may change parameters or inputs before each block (it gets the block index).
inline std::vector<float> Render(Module& module, CBlockRig& harness, const std::vector<float>& input,
                                 uint32_t channel = 0, const std::function<void(uint32_t)>& beforeBlock = {})
{
    const uint32_t frames = harness.Frames();
    std::vector<float> out;
    out.reserve(input.size());
    for (uint32_t b = 0; b * frames < input.size(); ++b)
    {
        if (beforeBlock)
        {
            beforeBlock(b);
        }
        for (uint32_t k = 0; k < frames; ++k)
        {
            const size_t n = static_cast<size_t>(b) * frames + k;
            const float x = n < input.size() ? input[n] : 0.0f;
            harness.In(0)[k] = x;
            harness.In(1)[k] = x;
        }
        Quorvel::dsp::RunModuleBlock(module, harness.Block());
        for (uint32_t k = 0; k < frames && out.size() < input.size(); ++k)
        {
            out.push_back(harness.Out(channel)[k]);
        }
    }
    return out;
}

// Runs `blocks` blocks of `burst` followed by silence on inputs 0 and 1, counting the allocations on the way; returns
// the count and leaves the last block of output 0 in `lastBlock`.
inline size_t RunBurstThenSilence(Module& module, CBlockRig& rig, const std::vector<float>& burst, uint32_t blocks,
                                  std::vector<float>& lastBlock)
{
    const uint32_t frames = rig.Frames();
    CAllocationCounter counter;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        for (uint32_t k = 0; k < frames; ++k)
        {
            const size_t n = static_cast<size_t>(b) * frames + k;
            rig.In(0)[k] = n < burst.size() ? burst[n] : 0.0f;
            rig.In(1)[k] = rig.In(0)[k];
        }
        Quorvel::dsp::RunModuleBlock(module, rig.Block());
    }
    const size_t allocations = counter.Count();
    lastBlock.assign(rig.Out(0), rig.Out(0) + frames);
    return allocations;
}

inline std::vector<float> Impulse(size_t length, float amplitude = 1.0f)
{
    std::vector<float> x(length, 0.0f);
    x[0] = amplitude;
    return x;
}

inline std::vector<float> Sine(size_t length, float frequency, float sampleRate, float amplitude = 1.0f)
{
    std::vector<float> x(length);
    for (size_t n = 0; n < length; ++n)
    {
        x[n] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(n) / sampleRate));
    }
    return x;
}

// Magnitude in dB of the spectrum of `signal` (its first power-of-two samples) at `frequency`.
class CSpectrum
{
public:
    CSpectrum(const std::vector<float>& signal, float sampleRate) : mSampleRate(sampleRate)
    {
        RealFFTSetup fft(signal.size());
        mLength = fft.GetLength();
        std::vector<float> data(fft.GetSpectrumSize(), 0.0f);
        std::copy(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(mLength), data.begin());
        fft.ForwardInPlace(data.data());
        mMagnitude.resize(mLength / 2 + 1);
        for (size_t k = 0; k <= mLength / 2; ++k)
        {
            mMagnitude[k] = std::hypot(data[2 * k], data[2 * k + 1]);
        }
    }

    double Db(float frequency) const
    {
        const size_t bin = static_cast<size_t>(std::lround(frequency * static_cast<double>(mLength) / mSampleRate));
        return 20.0 * std::log10(std::max(mMagnitude[std::min(bin, mMagnitude.size() - 1)], 1e-12));
    }
    // The frequency of the largest bin between two frequencies.
    double PeakFrequency(float from, float to) const
    {
        size_t best = 0;
        double bestValue = -1.0;
        const double binHz = mSampleRate / static_cast<double>(mLength);
        for (size_t k = static_cast<size_t>(from / binHz);
             k <= static_cast<size_t>(to / binHz) && k < mMagnitude.size(); ++k)
        {
            if (mMagnitude[k] > bestValue)
            {
                bestValue = mMagnitude[k];
                best = k;
            }
        }
        return static_cast<double>(best) * binHz;
    }

private:
    double mSampleRate;
    size_t mLength = 0;
    std::vector<double> mMagnitude;
};

inline bool AllFinite(const std::vector<float>& x)
{
    for (float v : x)
    {
        if (!std::isfinite(v))
        {
            return false;
        }
    }
    return true;
}

// True when no sample is a denormal number.
inline bool NoDenormals(const std::vector<float>& x)
{
    for (float v : x)
    {
        if (v != 0.0f && std::fabs(v) < 1.17549435e-38f)
        {
            return false;
        }
    }
    return true;
}

} // namespace filtertest
