#pragma once

// Block plumbing for the envelope and noise tests: modulation input channels with their markers, one output channel,
// and a runner that drives a module block by block the way its owner does.
// Also the breakpoint data blocks the function tool and the function generator load.

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/modulation/CurveSegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace modsourcetest
{

using namespace Quorvel::dsp;

class CBlockRunner
{
public:
    CBlockRunner(uint32_t numInputs, uint32_t frames) : mStorage(numInputs), mInputs(numInputs), mOutput(frames + 4)
    {
        for (uint32_t i = 0; i < numInputs; ++i)
        {
            mInputs[i] = &mStorage[i].mData[4];
        }
        mOutputs[0] = mOutput.data();
        mBlock.mInputs = numInputs > 0 ? mInputs.data() : nullptr;
        mBlock.mNumInputs = numInputs;
        mBlock.mOutputs = mOutputs;
        mBlock.mNumOutputs = 1;
        mBlock.mNumFrames = frames;
    }

    // Routes a modulation of `value` to input `index` (marker set).
    void SetModulation(uint32_t index, float value)
    {
        mStorage[index].mData[3] = 1.0f;
        mStorage[index].mData[4] = value;
    }
    // Writes a value into input `index` without routing a modulation (marker clear).
    void SetUnroutedValue(uint32_t index, float value)
    {
        mStorage[index].mData[3] = 0.0f;
        mStorage[index].mData[4] = value;
    }

    // One block by the owner's protocol; returns the block's output.
    std::vector<float> RunBlock(Module& module)
    {
        std::fill(mOutput.begin(), mOutput.end(), kSentinel);
        EXPECT_TRUE(RunModuleBlock(module, mBlock));
        return std::vector<float>(mOutput.begin(), mOutput.begin() + mBlock.mNumFrames);
    }
    // `blocks` blocks, the outputs concatenated.
    std::vector<float> Run(Module& module, uint32_t blocks)
    {
        std::vector<float> all;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            const std::vector<float> block = RunBlock(module);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }

    ModuleBlock& Block() { return mBlock; }
    uint32_t Frames() const { return mBlock.mNumFrames; }

    // Value the runner writes into the output before each block, to see which samples a module wrote.
    static constexpr float kSentinel = 7.0f;

private:
    struct SChannel
    {
        alignas(16) float mData[8] = {};
    };
    std::vector<SChannel> mStorage;
    std::vector<float*> mInputs;
    std::vector<float> mOutput;
    float* mOutputs[1] = {};
    ModuleBlock mBlock;
};

// One row of a parameter table.
struct SParamRow
{
    uint32_t mIndex;
    const char* mName;
    // 0 identity, 1 linear, 18 discrete
    uint32_t mKind;
    float mMin;
    float mMax;
    float mInitialPlain;
    uint32_t mSteps; // discrete only
};

inline void ExpectParameterTable(UnitModule& module, const std::vector<SParamRow>& rows, uint32_t count)
{
    ASSERT_EQ(module.GetNumParameters(), count);
    for (const SParamRow& row : rows)
    {
        SCOPED_TRACE(row.mName);
        const ModuleParam& param = module.GetParameter(row.mIndex);
        EXPECT_EQ(param.GetName(), row.mName);
        EXPECT_EQ(param.mMappingKind, row.mKind);
        EXPECT_FLOAT_EQ(param.mMin, row.mMin);
        EXPECT_FLOAT_EQ(param.mMax, row.mMax);
        EXPECT_NEAR(module.GetParameterValue(row.mIndex), row.mInitialPlain, 1e-6f);
        if (row.mKind == ModuleParam::eKindDiscrete)
        {
            EXPECT_FLOAT_EQ(param.mStepCount, static_cast<float>(row.mSteps));
        }
    }
}

inline bool IsCleanSample(float x)
{
    return std::isfinite(x) && (x == 0.0f || std::fabs(x) >= 1.17549435e-38f);
}

// A breakpoint data block: little-endian `count`, then x, y, tension per point, then `extra` zero bytes.
inline std::vector<unsigned char> MakeBreakpointData(const std::vector<FunctionPoint>& points, uint32_t count,
                                                     size_t extra = 0)
{
    std::vector<unsigned char> bytes(4 + 12 * points.size() + extra, 0);
    for (int k = 0; k < 4; ++k)
    {
        bytes[k] = static_cast<unsigned char>(count >> (8 * k));
    }
    if (!points.empty())
    {
        std::memcpy(bytes.data() + 4, points.data(), 12 * points.size());
    }
    return bytes;
}
inline std::vector<unsigned char> MakeBreakpointData(const std::vector<FunctionPoint>& points)
{
    return MakeBreakpointData(points, static_cast<uint32_t>(points.size()));
}

} // namespace modsourcetest
