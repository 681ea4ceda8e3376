#include "tessaroprocessor/modulation/ModSlotFunction.h"

#include "tessaroprocessor/platform/VectorOps.h"

#include <algorithm>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr uint32_t kExponentialMapping = 4;
constexpr double kMinimumPostFilterTime = 1e-12;

} // namespace

template <uint32_t NumPoints, bool Variant>
ModFunction<NumPoints, Variant>::ModFunction(std::string name) : Base(std::move(name), 2, 1), mPostFilter(1e-05, 1)
{
    this->AddParameter(ModuleParam("LoopOn", 2u, 0.0f, 1.0f));
    this->AddParameter(ModuleParam("SustainPoint", NumPoints, 1.0f, 1.0f));
    this->AddParameter(ModuleParam("LoopStartPoint", NumPoints, 1.0f, 1.0f));
    this->AddParameter(ModuleParam("EnvMode", 2u, 0.0f, 1.0f));
    this->AddParameter(ModuleParam("LPFSmoothTime", kExponentialMapping, false, 1e-05f, 4.0f, 7.0f, 0.0f));
    DoReset(true);
    this->SetAllParametersChanged(true);

    // The slot's defaults: a one shot at a slow free rate, unipolar 0..1 scale, no end hold, rate chosen by
    // "RateSyncedType" (0 free, 1..4 synced).
    this->SetParameterValue(IGenerator::eMode, 0.5f);
    this->SetParameterValue(eEnvMode, 0.0f);
    this->SetParameterNormalized(Base::eConfResetToLastAfterOneIsFinished, 0.0f);
    this->SetParameterMapping(Base::eScale, kLinearMapping, false, 0.0f, 1.0f, 1.0f, 0.5f);
    this->SetParameterValue(Base::eScale, 1.0f);
    this->SetParameterMapping(IGenerator::eRateUnSynced, kExponentialMapping, false, 0.025f, 50.0f, 6.0f, 0.0f);
    this->SetParameterValue(IGenerator::eRateUnSynced, 0.025f);
    this->RedeclareDiscrete(IGenerator::eRateSyncedType, 5);
    this->SetRateLayout(IGenerator::eRateLayoutSelector);
}

template <uint32_t NumPoints, bool Variant>
ModFunction<NumPoints, Variant>::~ModFunction() = default;

template <uint32_t NumPoints, bool Variant>
void ModFunction<NumPoints, Variant>::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mBlockDuration = sampleRate > 0.0f ? static_cast<float>(maxBlockSize) / sampleRate : 0.0f;
    mPostFilter.mStepSamples = this->GetParameterNormalized(IGenerator::eControlRate) > 0.5f ? maxBlockSize : 1u;
    mPostFilter.mSampleRate = static_cast<double>(sampleRate);
    mPostFilter.UpdateCoefficients();
    Base::DoInit(sampleRate, maxBlockSize);
}

template <uint32_t NumPoints, bool Variant>
void ModFunction<NumPoints, Variant>::DoReset(bool hard)
{
    Base::DoReset(hard);
    this->mOneShotDone = true;
}

template <uint32_t NumPoints, bool Variant>
void ModFunction<NumPoints, Variant>::Restart()
{
    Base::Restart();
    mReleasePending = false;
    mReleaseStartValue = 0.0f;
    mPlayPosition = 0.0f;
    mPostFilterResetRequested = true;
}

template <uint32_t NumPoints, bool Variant>
void ModFunction<NumPoints, Variant>::ComputeEnvelopePoints(uint32_t& sp, uint32_t& ls, float& sx)
{
    const auto pointIndex = [this](uint32_t id)
    {
        const float plain = this->GetParameterValue(id) - 1.0f;
        return plain >= 0.0f && plain < static_cast<float>(NumPoints) ? static_cast<uint32_t>(plain) : 0u;
    };
    sp = pointIndex(eSustainPoint);
    ls = this->GetParameterNormalized(eLoopOn) > 0.5f ? pointIndex(eLoopStartPoint) : 0u;
    const std::vector<FunctionPoint>& points = this->mPoints;
    sx = sp < points.size() ? points[sp].x : 0.0f;
}

template <uint32_t NumPoints, bool Variant>
float ModFunction<NumPoints, Variant>::EndValue(uint32_t index)
{
    const std::vector<FunctionPoint>& points = this->mPoints;
    return index < points.size() ? this->OutputTransform(points[index].y) : 0.0f;
}

template <uint32_t NumPoints, bool Variant>
void ModFunction<NumPoints, Variant>::SetRunningPhase(float phase) noexcept
{
    if (this->mSynced)
    {
        this->mSyncedPhase = static_cast<double>(phase);
    }
    else
    {
        this->mFreePhase = static_cast<double>(phase);
    }
}

template <uint32_t NumPoints, bool Variant>
bool ModFunction<NumPoints, Variant>::UpdateParameters(const ModuleBlock& block)
{
    if (this->IsParameterChanged(eLPFSmoothTime))
    {
        mPostFilter.mTime =
            std::max(static_cast<double>(this->GetParameterValue(eLPFSmoothTime)), kMinimumPostFilterTime);
        mPostFilter.UpdateCoefficients();
    }
    if (this->IsParameterChanged(eEnvMode) || this->IsParameterChanged(IGenerator::eMode))
    {
        const float mode = this->GetParameterValue(IGenerator::eMode);
        mEnvModeActive = this->GetParameterValue(eEnvMode) > 0.5f && mode >= 0.0f && mode < 1.0f;
    }
    if (!mEnvModeActive)
    {
        Base::UpdateParameters(block);
        return true;
    }

    uint32_t sp = 0;
    uint32_t ls = 0;
    float sx = 0.0f;
    ComputeEnvelopePoints(sp, ls, sx);

    // The sustain point's x parameter moved while the play position waits on it: follow it.
    const float px = this->GetParameterValue(Base::ePointX1 + sp);
    if (sx != px && this->GetParameterValue(IGenerator::eGateIn) > 0.5f && mPlayPosition == sx &&
        mPlayPosition != 0.0f && sx < 1.0f)
    {
        mPlayPosition = px;
    }

    Base::UpdateParameters(block);

    if (this->IsParameterChanged(IGenerator::eGateIn) && this->GetParameterNormalized(IGenerator::eGateIn) <= 0.5f)
    {
        if (sx >= 1.0f)
        {
            SetRunningPhase(sx);
            this->mOneShotDone = true;
        }
        else if (!this->mSynced && this->mPhaseLane != nullptr && sx <= this->mPhaseLane[0])
        {
            // Already past the sustain point.
        }
        else
        {
            SetRunningPhase(sx);
            mReleasePending = true;
            mReleaseStartValue = this->EvaluateCurveValue(sx);
        }
    }
    return true;
}

template <uint32_t NumPoints, bool Variant>
void ModFunction<NumPoints, Variant>::RunEnvelope(const ModuleBlock& block, float* out, uint32_t frames)
{
    this->mScale = this->mParams[Base::eScale].GetModulatedValue(block, 1);
    const std::vector<FunctionPoint>& points = this->mPoints;
    const auto n = static_cast<uint32_t>(points.size());
    const float* phaseLane = this->mPhaseLane;

    const float r0 = this->mRateLane[0];
    float rate = r0;
    if (this->mSynced)
    {
        rate = r0 > 0.0f ? this->mTempo / (240.0f * r0) : 0.0f;
    }
    const bool gate = this->GetParameterNormalized(IGenerator::eGateIn) > 0.5f;
    const bool loop = this->GetParameterNormalized(eLoopOn) > 0.5f;
    uint32_t sp = 0;
    uint32_t ls = 0;
    float sx = 0.0f;
    ComputeEnvelopePoints(sp, ls, sx);
    const bool looping = loop && ls != sp;

    // A loop pass that would end inside this block holds where the block starts, shifted so that the pass keeps its
    // length.
    const float p0 = phaseLane[0];
    float hx = sx;
    float shift = 0.0f;
    if (loop && p0 < sx && p0 + rate * mBlockDuration >= 1.0f)
    {
        hx = p0;
        shift = sx - p0;
    }
    const float lx = ls < n ? points[ls].x : 0.0f;
    const float nx = sp + 1 == n ? 1.0f : (sp + 1 < n ? points[sp + 1].x : 0.0f);
    const bool lastAtEnd = n != 0 && points[n - 1].x >= 1.0f;

    bool latched = false;
    bool held = false;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float phase = phaseLane[i];
        float x = std::max(phase, 0.0f);
        const bool reached = gate && x >= hx;
        if (reached)
        {
            x = hx;
            held = true;
            if (!loop)
            {
                latched = true;
            }
            if (looping)
            {
                // Past the sustain point the play position wraps back to the loop start.
                x = std::max(lx + (phase - hx) - shift / static_cast<float>(frames), 0.0f);
            }
        }
        if (!loop && gate && this->mOneShotDone)
        {
            latched = true;
        }

        if (latched)
        {
            this->SlewToward(EndValue(sp));
            this->SetParameterValue(Base::eFeedbackNextPoint, static_cast<float>((sp + 1) % NumPoints));
            this->SetParameterValue(Base::eFeedbackPositionInSegment, 0.0f);
            mPlayPosition = hx;
        }
        else
        {
            float target;
            if (this->mOneShotDone)
            {
                target = lastAtEnd && !gate ? EndValue(n - 1) : this->Evaluate(x);
            }
            else
            {
                const float start = mReleasePending && x < nx ? mReleaseStartValue : -1.0f;
                target = this->Evaluate(x, start);
            }
            this->SlewToward(target);
            mPlayPosition = x;
        }
        if (out != nullptr)
        {
            out[i] = this->mCurrentOutput;
        }
    }

    float gateOut = 0.0f;
    if (gate)
    {
        gateOut = !looping || mPlayPosition <= (lx + hx) * 0.5f ? 1.0f : 0.0f;
    }
    this->WriteDirect(Base::eGateOut, gateOut);
    this->ReportOutputValue();
    if (held)
    {
        SetRunningPhase(mPlayPosition);
    }
}

template <uint32_t NumPoints, bool Variant>
void ModFunction<NumPoints, Variant>::RunPostFilter(float* out, uint32_t frames)
{
    if (out == nullptr || frames == 0)
    {
        return;
    }
    if (mPostFilterResetRequested)
    {
        mPostFilter.SetValuePrecise(static_cast<double>(out[0]));
        mPostFilterResetRequested = false;
    }
    const uint32_t count = this->GetParameterValue(IGenerator::eControlRate) > 0.5f ? 1u : frames;
    for (uint32_t k = 0; k < count; ++k)
    {
        mPostFilter.SetTarget(out[k]);
        out[k] = mPostFilter.Process();
    }
}

template <uint32_t NumPoints, bool Variant>
bool ModFunction<NumPoints, Variant>::Generate(const ModuleBlock& block)
{
    mRetriggered = false;
    const uint32_t frames = std::min(block.mNumFrames, this->mLaneSize);
    float* out = block.mNumOutputs > 0 && block.mOutputs != nullptr ? block.mOutputs[0] : nullptr;
    if (out != nullptr && frames > 0)
    {
        platform::VectorZero(out, this->GetParameterValue(IGenerator::eControlRate) > 0.5f ? 1u : frames);
    }

    if (frames > 0)
    {
        if (mEnvModeActive)
        {
            RunEnvelope(block, out, frames);
        }
        else
        {
            const std::vector<FunctionPoint>& points = this->mPoints;
            if (!points.empty() && this->mOneShotDone && this->mMode == 0 && points.back().x >= 1.0f)
            {
                // A finished one shot ending at the end of the cycle keeps its last value.
                this->mScale = this->mParams[Base::eScale].GetModulatedValue(block, 1);
                const float end = EndValue(static_cast<uint32_t>(points.size() - 1));
                for (uint32_t i = 0; i < frames; ++i)
                {
                    this->SlewToward(end);
                    if (out != nullptr)
                    {
                        out[i] = this->mCurrentOutput;
                    }
                }
                this->WriteDirect(Base::eGateOut, 0.0f);
                this->ReportOutputValue();
            }
            else
            {
                Base::Generate(block);
            }
        }
        RunPostFilter(out, frames);
    }

    const bool gateOut = this->GetParameterValue(Base::eGateOut) > 0.5f;
    if (gateOut && !mPreviousGateOut)
    {
        mRetriggered = true;
    }
    mPreviousGateOut = gateOut;
    return true;
}

template class ModFunction<72, true>;

} // namespace Quorvel::dsp
