#include "tessaroprocessor/modulation/FunctionGenerator.h"

#include "tessaroprocessor/platform/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;

inline float ClampUnitRange(float v) noexcept
{
    return v > -1.0f ? (v < 1.0f ? v : 1.0f) : -1.0f;
}

} // namespace

template <uint32_t NumPoints, bool Variant>
static std::vector<ModuleParam> MakeFunctionGeneratorParams()
{
    using Generator = FunctionGenerator<NumPoints, Variant>;
    std::vector<ModuleParam> params = Generator::Helper::MakeFunctionHelperParams();
    params.reserve(params.size() + (Generator::eNumFunctionGeneratorParams - Generator::eCntrlSrc));
    params.emplace_back("CntrlSrc");
    params.emplace_back("OutputValue", kLinearMapping, false, -1.0f, 1.0f, 1.0f, 0.5f);
    params.emplace_back("Smooth", kLinearMapping, false, 1e-05f, 1.0f, 1.0f, 0.5f);
    params.emplace_back("Destination");
    params.emplace_back("Amount", kLinearMapping, false, -1.0f, 1.0f, 1.0f, 0.5f);
    params.emplace_back("GateOut");
    params.emplace_back("ConfResetToLastAfterOneIsFinished");
    return params;
}

template <uint32_t NumPoints, bool Variant>
FunctionGenerator<NumPoints, Variant>::FunctionGenerator(std::string name, uint32_t numInputs, uint32_t numOutputs)
    : Observable<IGenerator>(std::move(name), numInputs, numOutputs, MakeFunctionGeneratorParams<NumPoints, Variant>()),
      mSlew(1e-05f, 1, 1.0f)
{
    SetParameterNormalized(eConfResetToLastAfterOneIsFinished, 1.0f);
    DoReset(true);
    SetAllParametersChanged(true);
}

template <uint32_t NumPoints, bool Variant>
FunctionGenerator<NumPoints, Variant>::~FunctionGenerator() = default;

template <uint32_t NumPoints, bool Variant>
void FunctionGenerator<NumPoints, Variant>::UpdateSlewStepCount()
{
    mSlew.mStepSamples = GetParameterNormalized(eControlRate) > 0.5f ? mBlockSize : 1u;
}

template <uint32_t NumPoints, bool Variant>
void FunctionGenerator<NumPoints, Variant>::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    IGenerator::DoInit(sampleRate, maxBlockSize);
    mBlockSize = maxBlockSize;
    mFgSampleRate = sampleRate;
    UpdateSlewStepCount();
    mSlew.mSampleRate = sampleRate;
    mSlew.UpdateCoefficients();
}

template <uint32_t NumPoints, bool Variant>
void FunctionGenerator<NumPoints, Variant>::DoReset(bool hard)
{
    IGenerator::DoReset(hard);
    mStartValue = Evaluate(0.0f);
    mSlew.SetValue(mStartValue);
    // The function rests at its start until it runs again.
    mCurrentOutput = mStartValue;
}

template <uint32_t NumPoints, bool Variant>
void FunctionGenerator<NumPoints, Variant>::Restart()
{
    IGenerator::Restart();
    mCurrentOutput = mStartValue;
    SetParameterValue(eFeedbackNextPoint, 0.0f);
    SetParameterValue(eFeedbackPositionInSegment, 0.0f);
    ReportOutputValue();
}

template <uint32_t NumPoints, bool Variant>
void FunctionGenerator<NumPoints, Variant>::ReportOutputValue()
{
    SetParameterValue(eOutputValue, ClampUnitRange(mCurrentOutput));
}

template <uint32_t NumPoints, bool Variant>
bool FunctionGenerator<NumPoints, Variant>::UpdateParameters(const ModuleBlock& block)
{
    if (IsParameterChanged(eSmooth))
    {
        mSlew.mTime = std::max(kFullRangeSlewTime * GetParameterValue(eSmooth), kMinimumSlewTime);
        mSlew.UpdateCoefficients();
    }
    if (IsParameterChanged(eControlRate))
    {
        UpdateSlewStepCount();
        mSlew.UpdateCoefficients();
    }
    const bool dirty = mParamsDirty || mHardResetPending;
    IGenerator::UpdateParameters(block);
    if (dirty && IsParameterChanged(eScale))
    {
        this->mScale = GetParameterValue(eScale);
    }
    if (IsParameterChanged(eGateIn) && GetParameterNormalized(eGateIn) <= 0.5f)
    {
        SetParameterValue(eFeedbackNextPoint, 0.0f);
        SetParameterValue(eFeedbackPositionInSegment, 0.0f);
    }
    return true;
}

template <uint32_t NumPoints, bool Variant>
bool FunctionGenerator<NumPoints, Variant>::Generate(const ModuleBlock& block)
{
    const uint32_t frames = std::min(block.mNumFrames, mLaneSize);
    float* out = block.mNumOutputs > 0 && block.mOutputs != nullptr ? block.mOutputs[0] : nullptr;
    if (out != nullptr)
    {
        platform::VectorZero(out, frames);
    }

    bool trigger = false;
    for (uint32_t i = 0; i < frames; ++i)
    {
        if (mTriggerLane[i] > 0.5f)
        {
            trigger = true;
            break;
        }
    }

    this->mScale = mParams[eScale].GetModulatedValue(block, 1);
    const std::vector<FunctionPoint>& points = this->mPoints;
    const auto n = static_cast<uint32_t>(points.size());
    const bool holdLast =
        mMode == 0 && mOneShotDone && GetParameterNormalized(eConfResetToLastAfterOneIsFinished) > 0.5f;

    for (uint32_t i = 0; i < frames; ++i)
    {
        float target;
        if (!holdLast)
        {
            target = Evaluate(mPhaseLane[i]);
        }
        else
        {
            // A finished one shot holds a point; of two points at the same x (a vertical jump) the earlier one.
            const float index = GetParameterValue(eLastActivePointIndex);
            uint32_t j = index >= 0.0f && index < static_cast<float>(n) ? static_cast<uint32_t>(index) : n;
            if (j > 0 && j < n && points[j].x == points[j - 1].x)
            {
                --j;
            }
            target = j >= n ? 0.0f : OutputTransform(points[j].y);
        }
        SlewToward(target);
        if (out != nullptr)
        {
            out[i] = mCurrentOutput;
        }
    }

    float gate;
    if (mMode == 0)
    {
        gate = !trigger && !mOneShotDone ? 1.0f : 0.0f;
    }
    else
    {
        gate = trigger ? 0.0f : 1.0f;
    }
    WriteDirect(eGateOut, gate);
    ReportOutputValue();
    return true;
}

template class FunctionGenerator<72, true>;

} // namespace Quorvel::dsp
