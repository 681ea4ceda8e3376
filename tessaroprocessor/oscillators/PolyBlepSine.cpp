#include "tessaroprocessor/oscillators/PolyBlepSine.h"

#include "tessaroprocessor/oscillators/PolyBlep.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr float kTwoPi = 6.2831855f;

std::vector<ModuleParam> MakeSineParams()
{
    std::vector<ModuleParam> params;
    params.reserve(PolyBlepSine::eParamCount);
    params.emplace_back("On");
    params.emplace_back("HSSlave");
    params.emplace_back("HSPhase0");
    params.emplace_back("AAOn");
    params.emplace_back("FMOn");
    return params;
}

} // namespace

PolyBlepSineBase<true>::PolyBlepSineBase(std::string name)
    : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeSineParams())
{
}

PolyBlepSineBase<true>::~PolyBlepSineBase() = default;

float PolyBlepSineBase<true>::FastSin(float x) noexcept
{
    const float ax = std::fabs(x);
    uint32_t j = static_cast<uint32_t>(ax * 1.2732395f) + 1u;
    j &= ~1u;
    const float y = std::fma(-static_cast<float>(j), 0.7853982f, ax);
    const float z = y * y;
    float v;
    if ((j & 2u) == 0)
    {
        v = y + y * z * (-0.16666655f + z * (0.008332161f + z * -0.00019515296f));
    }
    else
    {
        v = 1.0f - 0.5f * z + z * z * (0.041666646f + z * (-0.0013887316f + z * 2.4433157e-05f));
    }
    if ((j & 4u) != 0)
    {
        v = -v;
    }
    return x < 0.0f ? -v : v;
}

void PolyBlepSineBase<true>::DoInit(float /*sampleRate*/, uint32_t maxBlockSize)
{
    mMaxBlock = maxBlockSize;
    mScratchQuarter = (maxBlockSize + 3u) & ~3u;
    mScratch.resize(4u * static_cast<size_t>(mScratchQuarter));
    mScratch.shrink_to_fit();
}

void PolyBlepSineBase<true>::DoReset(bool /*hard*/)
{
    mLastHalfStep = 0.0f;
    mLastSlopeTerm = 0.0f;
}

bool PolyBlepSineBase<true>::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (IsParameterChanged(eParamOn))
    {
        mOn = mParams[eParamOn].GetPlainValue() >= 0.5f;
        mLastHalfStep = 0.0f;
        mLastSlopeTerm = 0.0f;
    }
    if (IsParameterChanged(eParamAAOn) || IsParameterChanged(eParamHSSlave))
    {
        mSyncBandLimiting =
            mParams[eParamAAOn].GetPlainValue() >= 0.5f && mParams[eParamHSSlave].GetPlainValue() >= 0.5f;
        mLastHalfStep = 0.0f;
        mLastSlopeTerm = 0.0f;
    }
    if (IsParameterChanged(eParamFMOn))
    {
        mFm = mParams[eParamFMOn].GetPlainValue() >= 0.5f;
    }
    if (IsParameterChanged(eParamHSPhase0))
    {
        mResetPhase = mParams[eParamHSPhase0].GetPlainValue();
        mResetSin = std::sin(mResetPhase * kTwoPi);
        mResetCos = std::cos(mResetPhase * kTwoPi);
    }
    return true;
}

bool PolyBlepSineBase<true>::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mMaxBlock);
    if (n == 0 || block.mOutputs == nullptr || block.mNumOutputs < 1 || block.mOutputs[0] == nullptr)
    {
        return true;
    }
    float* out = block.mOutputs[0];
    if (!mOn || block.mInputs == nullptr || block.mNumInputs < 1 || block.mInputs[0] == nullptr)
    {
        std::fill_n(out, n, 0.0f);
        return true;
    }
    const float* phase = block.mInputs[0];
    for (uint32_t i = 0; i < n; ++i)
    {
        out[i] = FastSin(phase[i] * kTwoPi);
    }
    const bool syncInputs = block.mNumInputs >= kNumInputs && block.mInputs[1] != nullptr &&
                            block.mInputs[2] != nullptr && block.mInputs[3] != nullptr && block.mInputs[4] != nullptr;
    if (!mSyncBandLimiting || !syncInputs)
    {
        return true;
    }
    const float* inc = block.mInputs[1];
    const float* flag = block.mInputs[2];
    const float* ahead = block.mInputs[3];
    const float* behind = block.mInputs[4];
    float* rNext = mScratch.data();
    float* rLast = rNext + mScratchQuarter;
    float* qNext = rLast + mScratchQuarter;
    float* qLast = qNext + mScratchQuarter;
    // Only distances below 2 are used; the others are kept out of the polynomial's overflow range.
    for (uint32_t i = 0; i < n; ++i)
    {
        const float tn = std::min(ahead[i], 2.0f);
        const float tl = std::min(behind[i], 2.0f);
        rNext[i] = PolyBlampResidual(tn);
        rLast[i] = PolyBlampResidual(tl);
        qNext[i] = PolyBlepIntegral(tn) - 1.0f;
        qLast[i] = PolyBlepIntegral(tl) - 1.0f;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        const float d = mFm ? inc[i] : inc[0];
        // The slope change per sample follows the direction of the phase: a falling phase turns it around.
        const float a = d;
        if (flag[i] != 0.0f)
        {
            mLastHalfStep = mNextHalfStep;
            mLastSlopeTerm = mNextSlopeTerm;
        }
        if (ahead[i] < 2.0f)
        {
            const float from = (phase[i] + ahead[i] * d) * kTwoPi;
            mNextHalfStep = (std::sin(from) - mResetSin) * 0.5f;
            mNextSlopeTerm = (std::cos(from) - mResetCos) * 3.1415927f;
            out[i] += mNextHalfStep * qNext[i] - a * mNextSlopeTerm * rNext[i];
        }
        if (behind[i] < 2.0f)
        {
            out[i] -= mLastHalfStep * qLast[i] + a * mLastSlopeTerm * rLast[i];
        }
    }
    return true;
}

} // namespace Quorvel::dsp
