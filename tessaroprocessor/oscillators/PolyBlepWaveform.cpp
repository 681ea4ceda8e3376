#include "tessaroprocessor/oscillators/PolyBlepWaveform.h"

#include <algorithm>

namespace Quorvel::dsp
{

PolyBlepWaveform::PolyBlepWaveform(std::string name, uint32_t numInputs, std::vector<ModuleParam> params,
                                   uint32_t fmOnId)
    : UnitModule(std::move(name), numInputs, 1, std::move(params)), mFmOnId(fmOnId)
{
}

PolyBlepWaveform::~PolyBlepWaveform() = default;

void PolyBlepWaveform::DoInit(float /*sampleRate*/, uint32_t maxBlockSize)
{
    mMaxBlock = maxBlockSize;
    mScratchHalf = (maxBlockSize + 3u) & ~3u;
    mScratch.resize(2u * static_cast<size_t>(mScratchHalf));
    mScratch.shrink_to_fit();
}

void PolyBlepWaveform::ClearSyncState() noexcept
{
    mLastFromPhase = 0.0f;
    std::fill(mScratch.begin(), mScratch.end(), 0.0f);
}

void PolyBlepWaveform::DoReset(bool /*hard*/)
{
    ClearSyncState();
}

bool PolyBlepWaveform::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (IsParameterChanged(eSharedParamOn))
    {
        mOn = mParams[eSharedParamOn].GetPlainValue() >= 0.5f;
        ClearSyncState();
    }
    if (IsParameterChanged(eSharedParamHSSlave))
    {
        mSlave = mParams[eSharedParamHSSlave].GetPlainValue() >= 0.5f;
        ClearSyncState();
    }
    if (IsParameterChanged(eSharedParamHSPhase0))
    {
        mResetPhase = mParams[eSharedParamHSPhase0].GetPlainValue();
    }
    if (IsParameterChanged(eSharedParamAAOn))
    {
        mAntiAliasing = mParams[eSharedParamAAOn].GetPlainValue() >= 0.5f;
    }
    if (IsParameterChanged(mFmOnId))
    {
        mFm = mParams[mFmOnId].GetPlainValue() >= 0.5f;
    }
    UpdateOwnParameters();
    return true;
}

} // namespace Quorvel::dsp
