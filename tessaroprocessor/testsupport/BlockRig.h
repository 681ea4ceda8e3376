#pragma once

// Channel buffers and block driving for the engine module tests.

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace enginetest
{

// Input and output channels of one block. Every channel is 16-byte aligned and has a modulation marker slot in front
// of its first sample (0: no modulation). Inputs start unmodulated and silent. `mBlock` is the record handed to the
// module; tests may change its fields (frames, tempo...) directly.
class CBlockRig
{
public:
    CBlockRig(uint32_t numInputs, uint32_t numOutputs, uint32_t frames = 64)
        : mFrames(frames), mInStore(numInputs, std::vector<float>(frames + 4, 0.0f)),
          mOutStore(numOutputs, std::vector<float>(frames + 4, 0.0f)), mIn(numInputs), mOut(numOutputs)
    {
        for (uint32_t c = 0; c < numInputs; ++c)
        {
            mIn[c] = mInStore[c].data() + 4;
        }
        for (uint32_t c = 0; c < numOutputs; ++c)
        {
            mOut[c] = mOutStore[c].data() + 4;
        }
        mBlock.mInputs = mIn.data();
        mBlock.mOutputs = mOut.data();
        mBlock.mNumInputs = numInputs;
        mBlock.mNumOutputs = numOutputs;
        mBlock.mNumFrames = frames;
    }

    float* In(uint32_t c) { return mIn[c]; }
    float* Out(uint32_t c) { return mOut[c]; }
    uint32_t Frames() const { return mFrames; }

    // Removes an input from the table (an absent channel).
    void Drop(uint32_t c) { mIn[c] = nullptr; }
    // Makes outputs 0-1 the same buffers as inputs 0-1.
    void InPlace()
    {
        mOut[0] = mIn[0];
        mOut[1] = mIn[1];
    }
    // Marks input c as a modulation channel carrying `amount` on every sample (0 marker: inactive).
    void Modulate(uint32_t c, float amount, bool active = true)
    {
        mIn[c][-1] = active ? 1.0f : 0.0f;
        Fill(mIn[c], amount);
    }
    // Back to an unmodulated, silent input.
    void ClearModulation(uint32_t c) { Modulate(c, 0.0f, false); }
    void Fill(float* channel, float value) { std::fill(channel, channel + mFrames, value); }
    void FillInput(uint32_t c, float value) { Fill(mIn[c], value); }
    void FillOutput(uint32_t c, float value) { Fill(mOut[c], value); }

    // The block record over the first numInputs / numOutputs channels (all by default).
    Quorvel::dsp::ModuleBlock Block(uint32_t numInputs = UINT32_MAX, uint32_t numOutputs = UINT32_MAX) const
    {
        Quorvel::dsp::ModuleBlock block = mBlock;
        block.mNumInputs = std::min<uint32_t>(numInputs, static_cast<uint32_t>(mIn.size()));
        block.mNumOutputs = std::min<uint32_t>(numOutputs, static_cast<uint32_t>(mOut.size()));
        return block;
    }

    bool Run(Quorvel::dsp::Module& module) { return Quorvel::dsp::RunModuleBlock(module, mBlock); }

    // Runs `blocks` blocks with inputs 0 and 1 fed by left(n) and right(n) and appends outputs 0 and 1 (read after the
    // block) to the captures.
    void Stream(Quorvel::dsp::Module& module, uint32_t blocks, const std::function<float(uint64_t)>& left,
                const std::function<float(uint64_t)>& right, std::vector<float>* outLeft,
                std::vector<float>* outRight = nullptr)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < mFrames; ++i)
            {
                mIn[0][i] = left(mPosition + i);
                mIn[1][i] = right(mPosition + i);
            }
            mPosition += mFrames;
            Run(module);
            Capture(outLeft, outRight);
        }
    }

    // The same with one signal on input 0 (and on input 1 where there is one).
    template <typename F>
    void StreamMono(Quorvel::dsp::Module& module, uint32_t blocks, F&& signal, std::vector<float>* outLeft,
                    std::vector<float>* outRight = nullptr)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < mFrames; ++i)
            {
                const float x = signal(mPosition++);
                mIn[0][i] = x;
                if (mIn.size() > 1)
                {
                    mIn[1][i] = x;
                }
            }
            Run(module);
            Capture(outLeft, outRight);
        }
    }

    // Renders the signals in[c] (same length, a multiple of the block size) through the module on inputs 0..; the
    // outputs are collected per output channel. Output channels are cleared before each block.
    std::vector<std::vector<float>> Render(Quorvel::dsp::Module& module, const std::vector<std::vector<float>>& in)
    {
        const size_t length = in.empty() ? 0 : in[0].size();
        std::vector<std::vector<float>> out(mOut.size(), std::vector<float>(length, 0.0f));
        for (size_t start = 0; start + mFrames <= length; start += mFrames)
        {
            for (size_t c = 0; c < in.size(); ++c)
            {
                std::copy(in[c].begin() + static_cast<std::ptrdiff_t>(start),
                          in[c].begin() + static_cast<std::ptrdiff_t>(start + mFrames), mIn[c]);
            }
            for (uint32_t c = 0; c < mOut.size(); ++c)
            {
                FillOutput(c, 0.0f);
            }
            Run(module);
            for (size_t c = 0; c < mOut.size(); ++c)
            {
                std::copy(mOut[c], mOut[c] + mFrames, out[c].begin() + static_cast<std::ptrdiff_t>(start));
            }
        }
        return out;
    }

    Quorvel::dsp::ModuleBlock mBlock;
    uint32_t mFrames;
    uint64_t mPosition = 0;

private:
    void Capture(std::vector<float>* outLeft, std::vector<float>* outRight)
    {
        if (outLeft != nullptr)
        {
            outLeft->insert(outLeft->end(), mOut[0], mOut[0] + mFrames);
        }
        if (outRight != nullptr)
        {
            outRight->insert(outRight->end(), mOut[1], mOut[1] + mFrames);
        }
    }

    std::vector<std::vector<float>> mInStore;
    std::vector<std::vector<float>> mOutStore;
    std::vector<float*> mIn;
    std::vector<float*> mOut;
};

// Runs `module` over a whole signal block by block: `fill(rig, firstFrame)` writes the inputs of each block, the
// outputs are appended to `out[k]` for the first out.size() outputs.
template <typename Fill>
void RunBlocks(Quorvel::dsp::Module& module, CBlockRig& rig, uint32_t blocks, Fill&& fill,
               std::vector<std::vector<float>>& out, uint32_t numInputs = UINT32_MAX, uint32_t numOutputs = UINT32_MAX)
{
    for (uint32_t b = 0; b < blocks; ++b)
    {
        fill(rig, static_cast<uint64_t>(b) * rig.Frames());
        const Quorvel::dsp::ModuleBlock block = rig.Block(numInputs, numOutputs);
        Quorvel::dsp::RunModuleBlock(module, block);
        for (size_t k = 0; k < out.size(); ++k)
        {
            float* channel = rig.Out(static_cast<uint32_t>(k));
            out[k].insert(out[k].end(), channel, channel + rig.Frames());
        }
    }
}

// Runs `blocks` blocks with signal(frame) on inputs 0 and 1; returns outputs 0 and 1.
template <typename Signal>
std::vector<std::vector<float>> RunMono(Quorvel::dsp::Module& module, CBlockRig& rig, uint32_t blocks, Signal&& signal)
{
    std::vector<std::vector<float>> out(2);
    RunBlocks(
        module, rig, blocks,
        [&](CBlockRig& r, uint64_t first)
        {
            for (uint32_t i = 0; i < r.Frames(); ++i)
            {
                r.In(0)[i] = signal(first + i);
                r.In(1)[i] = signal(first + i);
            }
        },
        out);
    return out;
}

inline std::string ParamName(Quorvel::dsp::Module& module, uint32_t id)
{
    Quorvel::dsp::FixedParamNameBuffer<256> name;
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

} // namespace enginetest
