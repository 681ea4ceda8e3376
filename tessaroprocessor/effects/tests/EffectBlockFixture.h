#pragma once

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleBlock.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// Block records for driving one effect module in tests: a set of input channels (each with room for the modulation
// marker in front), output channels, and helpers to render whole signals block by block.
namespace effecttest
{

using Quorvel::dsp::Module;
using Quorvel::dsp::ModuleBlock;

class CBlockRig
{
public:
    CBlockRig(uint32_t numInputs, uint32_t numOutputs, uint32_t blockSize)
        : mBlockSize(blockSize), mInputStore(numInputs, std::vector<float>(blockSize + 4, 0.0f)),
          mOutputStore(numOutputs, std::vector<float>(blockSize, 0.0f)), mInputs(numInputs), mOutputs(numOutputs)
    {
        for (uint32_t i = 0; i < numInputs; ++i)
        {
            mInputs[i] = mInputStore[i].data() + 4;
        }
        for (uint32_t i = 0; i < numOutputs; ++i)
        {
            mOutputs[i] = mOutputStore[i].data();
        }
        mBlock.mInputs = mInputs.data();
        mBlock.mOutputs = mOutputs.data();
        mBlock.mNumInputs = numInputs;
        mBlock.mNumOutputs = numOutputs;
        mBlock.mNumFrames = blockSize;
    }

    // Marks input `index` as a modulation carrying `amount` (in normalized units) for every sample.
    void SetModulation(uint32_t index, float amount)
    {
        mInputs[index][-1] = 1.0f;
        for (uint32_t k = 0; k < mBlockSize; ++k)
        {
            mInputs[index][k] = amount;
        }
    }
    void ClearModulation(uint32_t index)
    {
        mInputs[index][-1] = 0.0f;
        for (uint32_t k = 0; k < mBlockSize; ++k)
        {
            mInputs[index][k] = 0.0f;
        }
    }
    // Fills an input with a constant (a raw signal, no marker).
    void Fill(uint32_t index, float value)
    {
        for (uint32_t k = 0; k < mBlockSize; ++k)
        {
            mInputs[index][k] = value;
        }
    }

    // Renders the signals in[c] (same length, a multiple of the block size) through the module on inputs 0..; the
    // outputs are collected per output channel. Output channels are cleared before each block.
    std::vector<std::vector<float>> Render(Module& module, const std::vector<std::vector<float>>& in)
    {
        const size_t length = in.empty() ? 0 : in[0].size();
        std::vector<std::vector<float>> out(mOutputs.size(), std::vector<float>(length, 0.0f));
        for (size_t start = 0; start + mBlockSize <= length; start += mBlockSize)
        {
            for (size_t c = 0; c < in.size(); ++c)
            {
                for (uint32_t k = 0; k < mBlockSize; ++k)
                {
                    mInputs[c][k] = in[c][start + k];
                }
            }
            for (auto& o : mOutputStore)
            {
                std::fill(o.begin(), o.end(), 0.0f);
            }
            RunModuleBlock(module, mBlock);
            for (size_t c = 0; c < mOutputs.size(); ++c)
            {
                for (uint32_t k = 0; k < mBlockSize; ++k)
                {
                    out[c][start + k] = mOutputs[c][k];
                }
            }
        }
        return out;
    }

    ModuleBlock mBlock;
    uint32_t mBlockSize;
    std::vector<std::vector<float>> mInputStore;
    std::vector<std::vector<float>> mOutputStore;
    std::vector<float*> mInputs;
    std::vector<float*> mOutputs;
};

inline std::vector<float> Sine(double freq, double sampleRate, size_t count, double amplitude = 1.0)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
    {
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / sampleRate));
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

// Amplitude of the component at `freq` over [from, from + whole periods), by one DFT bin.
inline double ToneAmplitude(const std::vector<float>& x, double freq, double sampleRate, size_t from)
{
    const double period = sampleRate / freq;
    const double periods = std::floor(static_cast<double>(x.size() - from) / period);
    const auto length = static_cast<size_t>(std::lround(periods * period));
    double re = 0.0;
    double im = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * freq * static_cast<double>(from + n) / sampleRate;
        re += x[from + n] * std::cos(phase);
        im += x[from + n] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(length);
}

inline double Rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline double ToDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// True when every sample is finite and no sample is a denormal number.
inline bool AllFiniteAndNormal(const std::vector<float>& x)
{
    for (float v : x)
    {
        if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL)
        {
            return false;
        }
    }
    return true;
}

} // namespace effecttest
