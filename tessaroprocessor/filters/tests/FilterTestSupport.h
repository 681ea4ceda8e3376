#pragma once

// Block harness and measurements shared by the filter tests: channel buffers laid out like the engine's (16-byte
// aligned, a modulation marker just before each channel), a driver that runs a module the way its owner does, and
// magnitude responses measured on the output signal with an FFT.

#include "basictools/RealFFTSetup.h"
#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleBlock.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace filtertest
{

using Quorvel::dsp::Module;
using Quorvel::dsp::ModuleBlock;

// Input and output channels for blocks of a fixed length. Input channels start unmodulated (marker 0) and silent.
class CBlockHarness
{
public:
    CBlockHarness(uint32_t numInputs, uint32_t numOutputs, uint32_t frames)
        : mFrames(frames), mStride(frames + 8), mInputStorage(static_cast<size_t>(numInputs) * mStride + 4),
          mOutputStorage(static_cast<size_t>(numOutputs) * mStride + 4), mInputs(numInputs), mOutputs(numOutputs)
    {
        for (uint32_t i = 0; i < numInputs; ++i)
        {
            mInputs[i] = Aligned(mInputStorage, i);
        }
        for (uint32_t i = 0; i < numOutputs; ++i)
        {
            mOutputs[i] = Aligned(mOutputStorage, i);
        }
    }

    ModuleBlock Block()
    {
        ModuleBlock block;
        block.mInputs = mInputs.data();
        block.mNumInputs = static_cast<uint32_t>(mInputs.size());
        block.mOutputs = mOutputs.data();
        block.mNumOutputs = static_cast<uint32_t>(mOutputs.size());
        block.mNumFrames = mFrames;
        return block;
    }

    float* In(uint32_t i) { return mInputs[i]; }
    float* Out(uint32_t i) { return mOutputs[i]; }
    void RemoveInput(uint32_t i) { mInputs[i] = nullptr; }

    // A modulation input carrying `value` in every frame (marker set).
    void SetModulation(uint32_t i, float value)
    {
        mInputs[i][-1] = 1.0f;
        for (uint32_t k = 0; k < mFrames; ++k)
        {
            mInputs[i][k] = value;
        }
    }
    void ClearModulation(uint32_t i) { mInputs[i][-1] = 0.0f; }

    uint32_t Frames() const { return mFrames; }

private:
    float* Aligned(std::vector<float>& storage, uint32_t index)
    {
        // Channel k starts at a 16-byte boundary with one marker float before it.
        float* base = storage.data() + static_cast<size_t>(index) * mStride + 4;
        while ((reinterpret_cast<uintptr_t>(base) & 15u) != 0)
        {
            ++base;
        }
        return base;
    }

    uint32_t mFrames;
    size_t mStride;
    std::vector<float> mInputStorage;
    std::vector<float> mOutputStorage;
    std::vector<float*> mInputs;
    std::vector<float*> mOutputs;
};

// Runs `module` over `length` samples of `input` (fed to inputs 0 and 1), block by block, and returns output
// `channel`. `beforeBlock` may change parameters or inputs before each block (it gets the block index).
inline std::vector<float> Render(Module& module, CBlockHarness& harness, const std::vector<float>& input,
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

inline float MaxStep(const std::vector<float>& x, size_t from = 1)
{
    float step = 0.0f;
    for (size_t n = std::max<size_t>(from, 1); n < x.size(); ++n)
    {
        step = std::max(step, std::fabs(x[n] - x[n - 1]));
    }
    return step;
}

inline float Rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
    {
        sum += static_cast<double>(x[n]) * x[n];
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(to - from)));
}

} // namespace filtertest
