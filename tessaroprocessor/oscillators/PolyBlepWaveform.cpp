#include "tessaroprocessor/oscillators/PolyBlepWaveform.h"

#include "tessaroprocessor/oscillators/PolyBlep.h"

#include <algorithm>

namespace Quorvel::dsp
{

PolyBlepWaveform::PolyBlepWaveform(std::string name, uint32_t numInputs, std::vector<ModuleParam> params,
                                   uint32_t fmOnId)
    : UnitModule(std::move(name), numInputs, 1, std::move(params)), mFmOnId(fmOnId)
{
}

PolyBlepWaveform::~PolyBlepWaveform() = default;

std::vector<ModuleParam> PolyBlepWaveform::MakeParameters(std::initializer_list<const char*> ownNames)
{
    std::vector<ModuleParam> params;
    params.reserve(4 + ownNames.size());
    for (const char* name : {"on", "HSSlave", "HSPhase0", "AAOn"})
    {
        params.emplace_back(name);
    }
    for (const char* name : ownNames)
    {
        params.emplace_back(name);
    }
    return params;
}

void PolyBlepWaveform::TrackFromPhases(const float* phase, const float* inc, bool perSampleIncrement, const float* flag,
                                       const float* ahead, uint32_t n) noexcept
{
    float* f0s = FromPhases0();
    float* f1s = FromPhases1();
    for (uint32_t i = 0; i < n; ++i)
    {
        PolyBlepTrackFromPhases(phase[i], perSampleIncrement ? inc[i] : inc[0], flag[i], ahead[i], mLastFromPhase,
                                mNextFromPhase);
        f0s[i] = mLastFromPhase;
        f1s[i] = mNextFromPhase;
    }
}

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
