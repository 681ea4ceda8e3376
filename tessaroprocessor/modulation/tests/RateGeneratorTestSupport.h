#pragma once

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/modulation/RateGenerator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp::testing
{

// Drives a generator block by block with a host clock: tempo, transport and a song position that advances with the
// frames while playing. Inputs carry the modulation marker before their first sample.
class GeneratorDriver
{
public:
    GeneratorDriver(uint32_t numInputs, uint32_t numOutputs, uint32_t blockSize, float sampleRate)
        : mBlockSize(blockSize), mSampleRate(sampleRate), mInputStorage(numInputs, std::vector<float>(blockSize + 4)),
          mOutputStorage(numOutputs, std::vector<float>(blockSize))
    {
        for (std::vector<float>& storage : mInputStorage)
        {
            mInputs.push_back(storage.data() + 4);
        }
        for (std::vector<float>& storage : mOutputStorage)
        {
            mOutputs.push_back(storage.data());
        }
    }

    // Routes a modulation amount to an input (one value per block in its first sample).
    void SetModulation(uint32_t input, float amount)
    {
        mInputs[input][-1] = 1.0f;
        for (uint32_t k = 0; k < mBlockSize; ++k)
        {
            mInputs[input][k] = amount;
        }
    }

    ModuleBlock MakeBlock()
    {
        ModuleBlock block;
        block.mInputs = mInputs.empty() ? nullptr : mInputs.data();
        block.mNumInputs = static_cast<uint32_t>(mInputs.size());
        block.mOutputs = mOutputs.empty() ? nullptr : mOutputs.data();
        block.mNumOutputs = static_cast<uint32_t>(mOutputs.size());
        block.mNumFrames = mBlockSize;
        block.mTempo = mTempo;
        block.mSongPosition = static_cast<float>(mSongPosition);
        block.mIsPlaying = mPlaying ? 1 : 0;
        return block;
    }

    // Runs one block; the song position advances while playing.
    void RunBlock(Module& module)
    {
        RunModuleBlock(module, MakeBlock());
        if (mPlaying)
        {
            mSongPosition += static_cast<double>(mBlockSize) * mTempo / (60.0 * mSampleRate);
        }
    }

    const float* Output(uint32_t channel) const { return mOutputs[channel]; }

    uint32_t mBlockSize;
    float mSampleRate;
    float mTempo = 120.0f;
    double mSongPosition = 0.0;
    bool mPlaying = false;

private:
    std::vector<std::vector<float>> mInputStorage;
    std::vector<std::vector<float>> mOutputStorage;
    std::vector<float*> mInputs;
    std::vector<float*> mOutputs;
};

// A generator that records its lanes, step by step.
class LaneProbe : public IGenerator
{
public:
    LaneProbe() : IGenerator("Probe", 1, 0, std::vector<ModuleParam>()) {}

    bool Generate(const ModuleBlock& block) override
    {
        for (uint32_t i = 0; i < block.mNumFrames; ++i)
        {
            if (mTriggerLane[i] > 0.5f)
            {
                mTriggerSteps.push_back(mSteps);
            }
            mPhases.push_back(mPhaseLane[i]);
            mCycles.push_back(mCycleLane[i]);
            ++mSteps;
        }
        mLastRate = mRateLane[0];
        return true;
    }

    // Steps between consecutive triggers.
    std::vector<int64_t> TriggerGaps() const
    {
        std::vector<int64_t> gaps;
        for (size_t k = 1; k < mTriggerSteps.size(); ++k)
        {
            gaps.push_back(mTriggerSteps[k] - mTriggerSteps[k - 1]);
        }
        return gaps;
    }

    void ClearRecords()
    {
        mTriggerSteps.clear();
        mPhases.clear();
        mCycles.clear();
        mSteps = 0;
    }

    std::vector<int64_t> mTriggerSteps;
    std::vector<float> mPhases;
    std::vector<float> mCycles;
    int64_t mSteps = 0;
    float mLastRate = 0.0f;
};

inline std::string ParameterName(Module& module, uint32_t id)
{
    FixedParamNameBuffer<256> name;
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

} // namespace Quorvel::dsp::testing
