#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Quorvel::engine
{

// Wraps a leaf module M so that it shows NIn inputs and NOut outputs to its owner while M itself still sees its own
// channel counts: UpdateParameters and Process hand M a copy of the block whose input table holds the block's first
// NIn inputs followed by absent entries up to M's own input count, and whose output table holds the block's first
// NOut outputs followed by absent entries up to M's own output count (M skips absent channels).
template <typename M, uint32_t NIn, uint32_t NOut>
class IOSubset : public M
{
public:
    template <typename... Args>
    explicit IOSubset(Args&&... args) : M(std::forward<Args>(args)...)
    {
        mInnerInputs = this->mNumInputs;
        mInnerOutputs = this->mNumOutputs;
        mInputTable.assign(mInnerInputs, nullptr);
        mOutputTable.assign(mInnerOutputs, nullptr);
        this->mNumInputs = NIn;
        this->mNumOutputs = NOut;
    }

    bool UpdateParameters(const dsp::ModuleBlock& block) override { return M::UpdateParameters(InnerBlock(block)); }
    bool Process(const dsp::ModuleBlock& block) override { return M::Process(InnerBlock(block)); }

    // The counts the wrapped module works with.
    uint32_t GetInnerNumInputs() const noexcept { return mInnerInputs; }
    uint32_t GetInnerNumOutputs() const noexcept { return mInnerOutputs; }

private:
    dsp::ModuleBlock InnerBlock(const dsp::ModuleBlock& block) noexcept
    {
        const uint32_t inputs = std::min({NIn, mInnerInputs, block.mInputs != nullptr ? block.mNumInputs : 0u});
        for (uint32_t i = 0; i < mInnerInputs; ++i)
        {
            mInputTable[i] = i < inputs ? block.mInputs[i] : nullptr;
        }
        const uint32_t outputs = std::min({NOut, mInnerOutputs, block.mOutputs != nullptr ? block.mNumOutputs : 0u});
        for (uint32_t i = 0; i < mInnerOutputs; ++i)
        {
            mOutputTable[i] = i < outputs ? block.mOutputs[i] : nullptr;
        }
        return block.ForChild(mInputTable.data(), mInnerInputs, mOutputTable.data(), mInnerOutputs);
    }

    uint32_t mInnerInputs = 0;
    uint32_t mInnerOutputs = 0;
    // Sized at construction; rewritten per call.
    std::vector<float*> mInputTable;
    std::vector<float*> mOutputTable;
};

} // namespace Quorvel::engine
