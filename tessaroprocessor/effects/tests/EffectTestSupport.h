#pragma once

// Block buffers and signal measurements shared by the effect tests.

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace effecttest
{

using namespace Quorvel::dsp;

constexpr double kPi = std::numbers::pi;

// Input and output channels for one module, each with room for the modulation marker just before its first sample
// (16-byte aligned, as the engine hands them out). Inputs start unmodulated (marker 0) and silent.
class BlockRig
{
public:
    BlockRig(uint32_t numInputs, uint32_t numOutputs, uint32_t frames)
        : mFrames(frames), mStride(4 + ((frames + 3u) & ~3u)), mInputStorage(numInputs * mStride + 4),
          mOutputStorage(numOutputs * mStride + 4), mInputs(numInputs), mOutputs(numOutputs)
    {
        for (uint32_t k = 0; k < numInputs; ++k)
        {
            mInputs[k] = Align(mInputStorage.data()) + k * mStride + 4;
        }
        for (uint32_t k = 0; k < numOutputs; ++k)
        {
            mOutputs[k] = Align(mOutputStorage.data()) + k * mStride + 4;
        }
    }

    float* In(uint32_t k) { return mInputs[k]; }
    float* Out(uint32_t k) { return mOutputs[k]; }
    // Marks input k as carrying modulation of `amount` (normalized) for every block.
    void Modulate(uint32_t k, float amount)
    {
        mInputs[k][-1] = 1.0f;
        std::fill(mInputs[k], mInputs[k] + mFrames, amount);
    }
    // Removes an input from the block (null pointer).
    void Remove(uint32_t k) { mInputs[k] = nullptr; }

    // The block record over the first numInputs / numOutputs channels (all by default).
    ModuleBlock Block(uint32_t numInputs = UINT32_MAX, uint32_t numOutputs = UINT32_MAX)
    {
        ModuleBlock block;
        block.mInputs = mInputs.data();
        block.mOutputs = mOutputs.data();
        block.mNumInputs = std::min<uint32_t>(numInputs, static_cast<uint32_t>(mInputs.size()));
        block.mNumOutputs = std::min<uint32_t>(numOutputs, static_cast<uint32_t>(mOutputs.size()));
        block.mNumFrames = mFrames;
        block.mTempo = mTempo;
        return block;
    }

    uint32_t Frames() const { return mFrames; }
    float mTempo = 120.0f;

private:
    static float* Align(float* p)
    {
        auto address = reinterpret_cast<uintptr_t>(p);
        return reinterpret_cast<float*>((address + 15u) & ~uintptr_t(15));
    }

    uint32_t mFrames;
    uint32_t mStride;
    std::vector<float> mInputStorage;
    std::vector<float> mOutputStorage;
    std::vector<float*> mInputs;
    std::vector<float*> mOutputs;
};

// Runs `module` over a whole signal block by block: `fill(rig, firstFrame)` writes the inputs of each block, the
// outputs are appended to `out[k]` for the first outs.size() outputs.
template <typename Fill>
void RunBlocks(Module& module, BlockRig& rig, uint32_t blocks, Fill&& fill, std::vector<std::vector<float>>& out,
               uint32_t numInputs = UINT32_MAX, uint32_t numOutputs = UINT32_MAX)
{
    for (uint32_t b = 0; b < blocks; ++b)
    {
        fill(rig, static_cast<uint64_t>(b) * rig.Frames());
        const ModuleBlock block = rig.Block(numInputs, numOutputs);
        RunModuleBlock(module, block);
        for (size_t k = 0; k < out.size(); ++k)
        {
            out[k].insert(out[k].end(), rig.Out(static_cast<uint32_t>(k)),
                          rig.Out(static_cast<uint32_t>(k)) + rig.Frames());
        }
    }
}

inline bool AllFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(),
                       [](float v) { return std::isfinite(v) && (v == 0.0f || std::fabs(v) >= 1.17549435e-38f); });
}

inline double Rms(const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
    {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

inline float PeakAbs(const std::vector<float>& x, size_t begin, size_t end)
{
    float peak = 0.0f;
    for (size_t i = begin; i < end; ++i)
    {
        peak = std::max(peak, std::fabs(x[i]));
    }
    return peak;
}

inline std::string NameOf(Module& module, uint32_t id)
{
    FixedParamNameBuffer<256> name;
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

// Amplitude of the component of x at `freq` over [begin, end) (single-bin correlation).
inline double ToneAmplitude(const std::vector<float>& x, size_t begin, size_t end, double freq, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (size_t i = begin; i < end; ++i)
    {
        const double phase = 2.0 * kPi * freq * static_cast<double>(i) / rate;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    const double count = static_cast<double>(end - begin);
    return 2.0 * std::sqrt(re * re + im * im) / count;
}

} // namespace effecttest
