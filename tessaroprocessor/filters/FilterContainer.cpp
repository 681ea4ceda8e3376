#include "tessaroprocessor/filters/FilterContainer.h"

#include "tessaroprocessor/filters/FilterMath.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Quorvel::Processor
{

template <uint32_t N>
std::vector<dsp::ModuleParam> FilterContainer<N>::MakeParameters()
{
    std::vector<dsp::ModuleParam> params;
    params.push_back(dsp::ModuleParam::ModuleParamMapped("Drive", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    if constexpr (N == 3)
    {
        for (uint32_t k = 0; k < N; ++k)
        {
            params.push_back(dsp::ModuleParam::ModuleParamDiscrete("SplitBypass" + std::to_string(k), 2, 0.0f, 1.0f));
        }
    }
    params.push_back(dsp::ModuleParam::ModuleParamMapped("ComputeFeedback", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("FilterBypass", 2, 0.0f, 1.0f));
    return params;
}

template <uint32_t N>
float FilterContainer<N>::DriveGain(float d) noexcept
{
    const float x = std::clamp(d, 0.0f, 1.0f) * 10.0f;
    const uint32_t i = std::min(static_cast<uint32_t>(x), 10u);
    return kDriveGain[i] + (x - static_cast<float>(i)) * (kDriveGain[i + 1] - kDriveGain[i]);
}

template <uint32_t N>
FilterContainer<N>::FilterContainer(std::string name, uint32_t numInputs, uint32_t numOutputs,
                                    std::vector<dsp::ModuleParam> ownParams, const float* zero)
    : Base(std::move(name), numInputs, numOutputs, std::move(ownParams), std::make_tuple(std::string("Waveshaper")),
           std::make_tuple(std::string("FilterVariant"))),
      mZero(zero)
{
}

template <uint32_t N>
FilterContainer<N>::~FilterContainer() = default;

template <uint32_t N>
void FilterContainer<N>::ApplyStandardConfiguration()
{
    SetParameterMapping(dsp::Waveshaper::eDrive, 1, false, 0.0f, 28.0f, 0.0f, 0.0f);
    SetParameterMapping(dsp::Waveshaper::eOutGain, 1, false, -24.0f, 3.0f, 0.0f, 0.0f);
    SetParameterValue(dsp::Waveshaper::eOutGain, -6.7f);
    SetParameterNormalized(dsp::Waveshaper::eStereo, 1.0f);
    SetParameterNormalized(dsp::Waveshaper::eWet, 1.0f);
    SetParameterNormalized(dsp::Waveshaper::eAutoComp, 1.0f);
    LinkParameters(kOwnDrive, {dsp::Waveshaper::eDrive});
    LinkParameters(kOwnComputeFeedback, {kVariantComputeFeedbackId});
    LinkParameters(kOwnFilterBypass, {kVariantBypassId});
}

template <uint32_t N>
void FilterContainer<N>::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mCapacity = dsp::filtermath::RoundUp4(maxBlockSize);
    mScratch = dsp::platform::MakeAlignedArray<float>(static_cast<size_t>(eBufferCount) * mCapacity);
    mShaperInputs.fill(nullptr);
    mShaperInputs[0] = Buffer(eW0);
    mShaperInputs[1] = Buffer(eW1);
    mShaperOutputs = {Buffer(eY0), Buffer(eY1)};
    mVariantInputs.fill(nullptr);
    mVariantInputs[0] = Buffer(eY0);
    mVariantInputs[1] = Buffer(eY1);
    mVariantOutputs = {Buffer(eZ0), Buffer(eZ1)};
    mDriveSmoother.SetInterpolationSteps(std::max(maxBlockSize, 1u));
    mDriveSmoother.SetSampleRate(static_cast<double>(sampleRate));
    mEngage.SetSampleRate(sampleRate);
}

template <uint32_t N>
bool FilterContainer<N>::UpdateParameters(const dsp::ModuleBlock& block)
{
    if (IsOwnParameterChanged(kOwnFilterBypass))
    {
        mBypass = GetOwnParameter(kOwnFilterBypass).GetNormalizedValue() > 0.5f;
    }
    const bool driveModulated = dsp::GetModulationInput(block, 2 * N) != nullptr;
    const bool driveOn = GetWaveshaper().GetParameterValue(dsp::Waveshaper::eDrive) != 0.0f;
    mEngage.SetTarget(mBypass ? 0.0f : (driveModulated || driveOn ? 1.0f : 0.0f));

    const float d = GetOwnParameter(kOwnDrive).GetModulatedValue(block, 2 * N);
    if (!mResetPending)
    {
        mDriveSmoother.SetTarget(d);
    }
    else
    {
        mEngage.SetValue(mEngage.GetTarget());
        mDriveSmoother.SetValue(d);
    }
    if (mScratch != nullptr)
    {
        const uint32_t frames = std::min(block.mNumFrames, mCapacity);
        float* drive = Buffer(eDrive);
        float* gain = Buffer(eGain);
        mDriveSmoother.ProcessBlock(drive, frames);
        for (uint32_t i = 0; i < frames; ++i)
        {
            gain[i] = DriveGain(drive[i]);
        }
    }
    if constexpr (N == 3)
    {
        for (uint32_t k = 0; k < N; ++k)
        {
            if (IsOwnParameterChanged(kOwnFirstSplit + k))
            {
                mSplit[k] = GetOwnParameter(kOwnFirstSplit + k).GetNormalizedValue() > 0.5f;
            }
        }
    }
    return true;
}

template <uint32_t N>
bool FilterContainer<N>::Process(const dsp::ModuleBlock& block)
{
    if (mScratch == nullptr)
    {
        return true;
    }
    const uint32_t frames = std::min(block.mNumFrames, mCapacity);
    float* out0 = block.mOutputs != nullptr && block.mNumOutputs > 0 ? block.mOutputs[0] : nullptr;
    float* out1 = block.mOutputs != nullptr && block.mNumOutputs > 1 ? block.mOutputs[1] : nullptr;
    float* x0 = Buffer(eX0);
    float* x1 = Buffer(eX1);
    float* y0 = Buffer(eY0);
    float* y1 = Buffer(eY1);
    float* z0 = Buffer(eZ0);
    float* z1 = Buffer(eZ1);

    const bool rampMoving = !mEngage.IsSettled();
    float* ramp = Buffer(eRamp);
    if (rampMoving)
    {
        mEngage.ProcessBlock(ramp, frames);
    }

    // Input routing and the -24 dB stage.
    for (float* channel : {out0, out1, x0, x1})
    {
        if (channel != nullptr)
        {
            dsp::platform::VectorZero(channel, frames);
        }
    }
    for (uint32_t k = 0; k < N; ++k)
    {
        const float* left = In(block, 2 * k);
        const float* right = In(block, 2 * k + 1);
        const bool around = N == 3 && mSplit[k];
        float* toLeft = around ? out0 : x0;
        float* toRight = around ? out1 : x1;
        for (uint32_t i = 0; i < frames; ++i)
        {
            if (left != nullptr && toLeft != nullptr)
            {
                toLeft[i] += left[i];
            }
            if (right != nullptr && toRight != nullptr)
            {
                toRight[i] += right[i];
            }
        }
    }
    for (uint32_t i = 0; i < frames; ++i)
    {
        x0[i] *= kInputAttenuation;
        x1[i] *= kInputAttenuation;
    }

    // Drive stage.
    if (rampMoving || mEngage.GetCurrent() != 0.0f)
    {
        float* w0 = Buffer(eW0);
        float* w1 = Buffer(eW1);
        for (uint32_t i = 0; i < frames; ++i)
        {
            w0[i] = 2.0f * x0[i];
            w1[i] = 2.0f * x1[i];
        }
        mShaperInputs[dsp::Waveshaper::kDriveInput] = In(block, 2 * N);
        const dsp::ModuleBlock shaperBlock =
            block.ForChild(mShaperInputs.data(), dsp::Waveshaper::kNumInputs, mShaperOutputs.data(), 2);
        dsp::RunModuleBlock(GetWaveshaper(), shaperBlock);
        const float* gain = Buffer(eGain);
        for (uint32_t i = 0; i < frames; ++i)
        {
            y0[i] *= gain[i];
            y1[i] *= gain[i];
        }
        if (rampMoving)
        {
            for (uint32_t i = 0; i < frames; ++i)
            {
                y0[i] = x0[i] * (1.0f - ramp[i]) + y0[i] * ramp[i];
                y1[i] = x1[i] * (1.0f - ramp[i]) + y1[i] * ramp[i];
            }
        }
    }
    else
    {
        dsp::platform::VectorCopy(y0, x0, frames);
        dsp::platform::VectorCopy(y1, x1, frames);
    }

    // Filter variant and the +24 dB stage.
    for (uint32_t i = 0; i < 16; ++i)
    {
        mVariantInputs[2 + i] = In(block, 2 * N + 1 + i);
    }
    mVariantInputs[18] = In(block, 2 * N + 20);
    const dsp::ModuleBlock variantBlock =
        block.ForChild(mVariantInputs.data(), FilterVariant::kNumInputs, mVariantOutputs.data(), 2);
    dsp::RunModuleBlock(GetFilterVariant(), variantBlock);
    for (uint32_t i = 0; i < frames; ++i)
    {
        if (out0 != nullptr)
        {
            out0[i] += z0[i] * kOutputGain;
        }
        if (out1 != nullptr)
        {
            out1[i] += z1[i] * kOutputGain;
        }
    }

    // Feedback taps.
    if (mTaps.mFirst != SFilterTapIndexes::kUnset && mTaps.mSecond != SFilterTapIndexes::kUnset &&
        block.mFeedback != nullptr && mTaps.mFirst < block.mNumFeedback && mTaps.mSecond < block.mNumFeedback &&
        GetOwnParameter(kOwnComputeFeedback).GetNormalizedValue() > 0.5f && frames >= 4)
    {
        float* tapA = block.mFeedback[mTaps.mFirst];
        float* tapB = block.mFeedback[mTaps.mSecond];
        for (uint32_t i = 0; i < frames; ++i)
        {
            if (tapA != nullptr)
            {
                tapA[i] = (x0[i] + x1[i]) * 0.5f;
            }
            if (tapB != nullptr)
            {
                tapB[i] = (z0[i] + z1[i]) * 0.5f;
            }
        }
    }
    return true;
}

template class FilterContainer<1>;
template class FilterContainer<3>;

} // namespace Quorvel::Processor
