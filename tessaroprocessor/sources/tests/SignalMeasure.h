#pragma once

// Signal measurements shared by the sound-source tests: pitch by zero crossings, levels, NaN and denormal checks,
// and a small block runner for modules with their own channel tables.

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/testsupport/SignalMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace sourcestest
{

// The engine block length at a sample rate: 4 x round(rate x 11 / 44100).
inline uint32_t EngineBlockLength(float sampleRate)
{
    return 4 * static_cast<uint32_t>(std::lround(static_cast<double>(sampleRate) * 11.0 / 44100.0));
}

using enginetest::ZeroCrossingFrequency;

inline double Cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

inline float Peak(const std::vector<float>& x, size_t from = 0, size_t to = std::numeric_limits<size_t>::max())
{
    float peak = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
    {
        peak = std::max(peak, std::fabs(x[i]));
    }
    return peak;
}

inline double Rms(const std::vector<float>& x, size_t from = 0, size_t to = std::numeric_limits<size_t>::max())
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
    {
        sum += static_cast<double>(x[i]) * x[i];
        ++n;
    }
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// True when every value is finite and either 0 or normal.
inline bool AllFiniteAndNormal(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v) && (v == 0.0f || std::isnormal(v)); });
}

// Channel tables for a module run: `numInputs` modulation channels (each with its marker slot before the first
// sample, unmodulated unless Modulate is called) and `numOutputs` output channels of `frames` samples.
class BlockChannels
{
public:
    BlockChannels(uint32_t numInputs, uint32_t numOutputs, uint32_t frames)
        : mFrames(frames), mInputStorage(numInputs, std::vector<float>(frames + 4, 0.0f)),
          mOutputStorage(numOutputs, std::vector<float>(frames, 0.0f))
    {
        for (auto& channel : mInputStorage)
        {
            mInputs.push_back(channel.data() + 4);
        }
        for (auto& channel : mOutputStorage)
        {
            mOutputs.push_back(channel.data());
        }
    }

    // Routes a modulation amount (normalized offset) to input `index`.
    void Modulate(uint32_t index, float amount)
    {
        mInputs[index][-1] = 1.0f;
        std::fill(mInputs[index], mInputs[index] + mFrames, amount);
    }
    float* Input(uint32_t index) { return mInputs[index]; }
    float* Output(uint32_t index) { return mOutputs[index]; }

    Quorvel::dsp::ModuleBlock Block()
    {
        Quorvel::dsp::ModuleBlock block;
        block.mInputs = mInputs.empty() ? nullptr : mInputs.data();
        block.mNumInputs = static_cast<uint32_t>(mInputs.size());
        block.mOutputs = mOutputs.data();
        block.mNumOutputs = static_cast<uint32_t>(mOutputs.size());
        block.mNumFrames = mFrames;
        return block;
    }

    uint32_t Frames() const { return mFrames; }

private:
    uint32_t mFrames;
    std::vector<std::vector<float>> mInputStorage;
    std::vector<std::vector<float>> mOutputStorage;
    std::vector<float*> mInputs;
    std::vector<float*> mOutputs;
};

} // namespace sourcestest
