#include "tessaroprocessor/oscillators/PolyBlepPhase.h"

#include "tessaroprocessor/oscillators/PolyBlep.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakePhaseGenParams()
{
    std::vector<ModuleParam> params;
    params.reserve(PolyBlepPhaseGen::eParamCount);
    params.emplace_back("on");
    params.emplace_back("frequency", 1u, false, 0.01f, 40000.0f, 0.0f, 0.0f);
    params.emplace_back("Phase0");
    params.emplace_back("HSMaster");
    params.emplace_back("HSSlave");
    params.emplace_back("HSPhase0");
    params.emplace_back("FMOn");
    return params;
}

const float* InputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    return (block.mInputs != nullptr && index < block.mNumInputs) ? block.mInputs[index] : nullptr;
}

inline float At(const float* signal, uint32_t i, float absent) noexcept
{
    return signal != nullptr ? signal[i] : absent;
}

} // namespace

PolyBlepPhaseGenBase<true>::PolyBlepPhaseGenBase(std::string name)
    : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakePhaseGenParams())
{
}

PolyBlepPhaseGenBase<true>::~PolyBlepPhaseGenBase() = default;

void PolyBlepPhaseGenBase<true>::DoInit(float sampleRate, uint32_t /*maxBlockSize*/)
{
    mSampleRate = sampleRate;
    mInvSampleRate = sampleRate > 0.0f ? 1.0f / sampleRate : 0.0f;
}

void PolyBlepPhaseGenBase<true>::DoReset(bool /*hard*/)
{
    mPhase = mParams[eParamPhase0].GetNormalizedValue();
}

bool PolyBlepPhaseGenBase<true>::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (!mParamsDirty && !mHardResetPending)
    {
        return true;
    }
    if (IsParameterChanged(eParamOn))
    {
        mOn = mParams[eParamOn].GetPlainValue() >= 0.5f;
        mPhase = mParams[eParamPhase0].GetNormalizedValue();
    }
    if (IsParameterChanged(eParamFrequency))
    {
        mFrequency = mParams[eParamFrequency].GetPlainValue();
        mBaseIncrement = mFrequency * mInvSampleRate;
        if (mFrequency > 0.0f)
        {
            mInvIncrement = 1.0f / mBaseIncrement;
        }
        else if (mFrequency < 0.0f)
        {
            mInvIncrement = -1.0f / mBaseIncrement;
        }
    }
    if (IsParameterChanged(eParamFMOn))
    {
        mFm = mParams[eParamFMOn].GetPlainValue() >= 0.5f;
    }
    if (IsParameterChanged(eParamHSMaster))
    {
        mMaster = mParams[eParamHSMaster].GetPlainValue() >= 0.5f;
    }
    if (IsParameterChanged(eParamHSSlave))
    {
        mSlave = mParams[eParamHSSlave].GetPlainValue() >= 0.5f;
    }
    if (IsParameterChanged(eParamHSPhase0))
    {
        mResetPhase = mParams[eParamHSPhase0].GetPlainValue();
    }
    return true;
}

bool PolyBlepPhaseGenBase<true>::Process(const ModuleBlock& block)
{
    const uint32_t n = block.mNumFrames;
    if (n == 0 || block.mOutputs == nullptr || block.mNumOutputs < kNumOutputs)
    {
        return true;
    }
    float* outPhase = block.mOutputs[0];
    float* outInc = block.mOutputs[1];
    float* outFlag = block.mOutputs[2];
    float* outAhead = block.mOutputs[3];
    float* outBehind = block.mOutputs[4];
    if (outPhase == nullptr || outInc == nullptr || outFlag == nullptr || outAhead == nullptr || outBehind == nullptr)
    {
        return true;
    }

    if (!mOn)
    {
        std::fill_n(outPhase, n, 0.0f);
        std::fill_n(outInc, n, 0.0f);
        std::fill_n(outFlag, n, 0.0f);
        std::fill_n(outAhead, n, kPolyBlepNoStep);
        std::fill_n(outBehind, n, kPolyBlepNoStep);
        return true;
    }

    const float* trigger = InputOrNull(block, 0);
    const float* masterAhead = InputOrNull(block, 1);
    const float* masterBehind = InputOrNull(block, 2);
    const float* fmIn = mFm ? InputOrNull(block, 3) : nullptr;

    // The increment of every sample goes to output 1 first; the modes below read it from there.
    if (mFm && fmIn != nullptr)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            outInc[i] = fmIn[i] * mInvSampleRate + mBaseIncrement;
        }
    }
    else
    {
        std::fill_n(outInc, n, mBaseIncrement);
    }
    const bool perSample = mFm;
    float phase = mPhase;

    if (!mMaster && !mSlave)
    {
        if (!perSample)
        {
            const float d = mBaseIncrement;
            if (d == 0.0f)
            {
                std::fill_n(outPhase, n, phase);
            }
            else
            {
                float lanes[4];
                for (uint32_t k = 0; k < 4; ++k)
                {
                    lanes[k] = PolyBlepWrap(phase + static_cast<float>(k + 1) * d);
                }
                const float d4 = 4.0f * d;
                uint32_t i = 0;
                for (; i + 4 <= n; i += 4)
                {
                    for (uint32_t k = 0; k < 4; ++k)
                    {
                        outPhase[i + k] = lanes[k];
                        lanes[k] = PolyBlepWrap(lanes[k] + d4);
                    }
                }
                // Frame counts are whole multiples of four inside the engine; a remainder still runs exactly.
                for (uint32_t k = 0; i < n; ++i, ++k)
                {
                    outPhase[i] = lanes[k];
                }
                phase = outPhase[n - 1];
            }
        }
        else
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                const float d = outInc[i];
                if (d != 0.0f)
                {
                    phase = PolyBlepWrap(phase + d);
                }
                outPhase[i] = phase;
            }
        }
        std::fill_n(outFlag, n, 0.0f);
        std::fill_n(outAhead, n, kPolyBlepNoStep);
        std::fill_n(outBehind, n, kPolyBlepNoStep);
    }
    else if (mSlave && !mMaster)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const float d = outInc[i];
            const float t = At(trigger, i, 0.0f);
            if (d == 0.0f)
            {
                if (t != 0.0f)
                {
                    phase = mResetPhase;
                }
            }
            else if (t == 0.0f)
            {
                phase = PolyBlepWrap(phase + d);
            }
            else
            {
                phase = PolyBlepWrap(At(masterBehind, i, 0.0f) * d + mResetPhase);
            }
            outPhase[i] = phase;
            outFlag[i] = t;
            outAhead[i] = At(masterAhead, i, kPolyBlepNoStep);
            outBehind[i] = At(masterBehind, i, kPolyBlepNoStep);
        }
    }
    else
    {
        const bool slave = mSlave;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float d = outInc[i];
            const float t = slave ? At(trigger, i, 0.0f) : 0.0f;
            if (d == 0.0f)
            {
                if (slave)
                {
                    if (t != 0.0f)
                    {
                        phase = mResetPhase;
                    }
                    outFlag[i] = t;
                    outAhead[i] = At(masterAhead, i, kPolyBlepNoStep);
                    outBehind[i] = At(masterBehind, i, kPolyBlepNoStep);
                }
                else
                {
                    outFlag[i] = 0.0f;
                    outAhead[i] = kPolyBlepNoStep;
                    outBehind[i] = kPolyBlepNoStep;
                }
                outPhase[i] = phase;
                continue;
            }
            float x;
            if (t == 0.0f)
            {
                x = phase + d;
                phase = PolyBlepWrap(x);
                outFlag[i] = x != phase ? 1.0f : 0.0f;
            }
            else
            {
                x = mResetPhase + d * At(masterBehind, i, 0.0f);
                phase = PolyBlepWrap(x);
                outFlag[i] = 1.0f;
            }
            const float inv = perSample ? 1.0f / std::fabs(d) : mInvIncrement;
            float ahead = d > 0.0f ? (1.0f - phase) * inv : phase * inv;
            float behind = d > 0.0f ? phase * inv : (1.0f - phase) * inv;
            if (slave)
            {
                ahead = std::min(ahead, At(masterAhead, i, kPolyBlepNoStep));
                behind = std::min(behind, At(masterBehind, i, kPolyBlepNoStep));
            }
            outPhase[i] = phase;
            outAhead[i] = ahead;
            outBehind[i] = behind;
        }
    }
    mPhase = phase;
    return true;
}

} // namespace Quorvel::dsp
