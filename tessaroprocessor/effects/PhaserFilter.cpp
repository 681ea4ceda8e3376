#include "tessaroprocessor/effects/PhaserFilter.h"

#include "tessaroprocessor/effects/CutoffFm.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakePhaserFilterParams()
{
    std::vector<ModuleParam> params;
    params.reserve(PhaserFilter::eNumParams);
    params.push_back(ModuleParam::ModuleParamMapped("Freq", 4, false, 20.0f, 20000.0f, 6.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Feedback", 1, false, 0.0f, 0.99f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamDiscrete("NPoles", 6, 2.0f, 2.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam("FMAmount"));
    return params;
}

// Below this a chain state is flushed to zero so that decaying tails never reach denormal numbers.
constexpr float kFlushThreshold = 1e-15f;

inline float Flush(float x) noexcept
{
    return std::fabs(x) < kFlushThreshold ? 0.0f : x;
}

// One sample through the feedback loop and the all-pass sections of one lane.
inline float RunChain(float x, float fb, float a, uint32_t numPoles, float& inputMemory, float (*sections)[2],
                      uint32_t lane) noexcept
{
    const float v = x + fb * sections[numPoles - 1][lane];
    float in = v;
    float inPrev = inputMemory;
    for (uint32_t j = 0; j < numPoles; ++j)
    {
        const float yPrev = sections[j][lane];
        const float y = a * (yPrev - in) + inPrev;
        inPrev = yPrev;
        sections[j][lane] = y;
        in = y;
    }
    inputMemory = v;
    return v + in;
}

} // namespace

PhaserFilter::PhaserFilter() : UnitModule("PhaserFilter", 6, 2, MakePhaserFilterParams())
{
    SetParameterValue(eFreq, 5000.0f);
    SetParameterValue(eFeedback, 0.0f);
    SetParameterValue(eNumPoles, 2.0f);
    SetParameterNormalized(eStereo, 0.0f);
    SetParameterNormalized(eFmAmount, 0.0f);
}

PhaserFilter::~PhaserFilter() = default;

void PhaserFilter::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mTwoSampleRate = 2.0 * static_cast<double>(sampleRate);
    mCoef = PhaserAllpassCoefficient(mTwoSampleRate, mParams[eFreq].GetPlainValue());
    const uint32_t steps = std::max<uint32_t>(maxBlockSize, 1);
    mFeedbackSmoother.mStepSamples = 1;
    mFeedbackSmoother.SetInterpolationSteps(steps);
    mFeedbackSmoother.SetSampleRate(sampleRate);
    mCutoffSmoother.mStepSamples = steps;
    mCutoffSmoother.SetSampleRate(sampleRate);
    mBufferLength = (std::max<uint32_t>(maxBlockSize, 4) + 3u) & ~3u;
    mScratch = platform::MakeAlignedArray<float>(2 * static_cast<size_t>(mBufferLength));
    mCorrection = mScratch.get();
    mFeedback = mScratch.get() + mBufferLength;
    mFreqMin = mParams[eFreq].mMin;
    mFreqMax = mParams[eFreq].mMax;
}

void PhaserFilter::ClearStates() noexcept
{
    mInputMemory[0] = mInputMemory[1] = 0.0f;
    for (auto& section : mSectionMemory)
    {
        section[0] = section[1] = 0.0f;
    }
}

void PhaserFilter::DoReset(bool /*hard*/)
{
    ClearStates();
}

double PhaserFilter::ComputeFrequency(const ModuleBlock& block)
{
    return FmShiftedCutoff(block, kFmSourceInput, mParams[eFreq].GetModulatedValue(block, 2),
                           mParams[eFmAmount].GetModulatedValue(block, 4), mFreqMin, mFreqMax);
}

bool PhaserFilter::UpdateParameters(const ModuleBlock& block)
{
    if (mResetPending)
    {
        const double f = ComputeFrequency(block);
        mCutoffSmoother.SetValuePrecise(f);
        mCoef = PhaserAllpassCoefficient(mTwoSampleRate, f);
        mFeedbackSmoother.SetValue(mParams[eFeedback].GetModulatedValue(block, 3));
    }
    if (IsParameterChanged(eNumPoles))
    {
        const auto poles = static_cast<uint32_t>(std::lround(mParams[eNumPoles].GetPlainValue()));
        mNumPoles = std::clamp<uint32_t>(poles, 1, kMaxPoles);
        ClearStates();
    }
    if (IsParameterChanged(eStereo))
    {
        const bool stereo = mParams[eStereo].GetNormalizedValue() > 0.5f;
        if (stereo && !mStereo)
        {
            // The right channel continues from the left channel's state.
            mInputMemory[1] = mInputMemory[0];
            for (auto& section : mSectionMemory)
            {
                section[1] = section[0];
            }
        }
        mStereo = stereo;
    }
    const double f = ComputeFrequency(block);
    mCutoffSmoother.SetTargetPrecise(f);
    if (!mCutoffSmoother.IsSettled())
    {
        mCutoffSmoother.Process();
        mCoef = PhaserAllpassCoefficient(mTwoSampleRate, mCutoffSmoother.GetCurrent());
    }
    return true;
}

bool PhaserFilter::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    if (n == 0 || block.mNumInputs < 1 || block.mNumOutputs < 1)
    {
        return true;
    }
    const float fbTarget = mParams[eFeedback].GetModulatedValue(block, 3);
    if (static_cast<double>(fbTarget) != mFeedbackSmoother.GetTarget())
    {
        mFeedbackSmoother.SetTarget(fbTarget);
    }
    mFeedbackSmoother.ProcessBlock(mFeedback, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        mCorrection[i] = 0.5f * PhaserLevelCorrection(mFeedback[i]);
    }

    const float a = mCoef;
    const uint32_t poles = mNumPoles;
    const bool stereo = mStereo && block.mNumInputs >= 2 && block.mNumOutputs >= 2;
    const float* in0 = block.mInputs[0];
    float* out0 = block.mOutputs[0];
    if (stereo)
    {
        const float* in1 = block.mInputs[1];
        float* out1 = block.mOutputs[1];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float l = RunChain(in0[i], mFeedback[i], a, poles, mInputMemory[0], mSectionMemory, 0);
            const float r = RunChain(in1[i], mFeedback[i], a, poles, mInputMemory[1], mSectionMemory, 1);
            out0[i] = l * mCorrection[i];
            out1[i] = r * mCorrection[i];
        }
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            out0[i] = RunChain(in0[i], mFeedback[i], a, poles, mInputMemory[0], mSectionMemory, 0) * mCorrection[i];
        }
    }
    for (uint32_t lane = 0; lane < 2; ++lane)
    {
        mInputMemory[lane] = Flush(mInputMemory[lane]);
        for (auto& section : mSectionMemory)
        {
            section[lane] = Flush(section[lane]);
        }
    }
    return true;
}

} // namespace Quorvel::dsp
