#include "tessaroprocessor/modulation/RandomAndHold.h"

#include "tessaroprocessor/core/ConstantTables.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr uint32_t kExponentialMapping = 4;
constexpr float kPi = 3.1415927f;

std::vector<ModuleParam> MakeRandomAndHoldParams()
{
    MappingTools::ValueMapping distance;
    distance.InitCustom(RandomAndHoldDistanceMapping, -1);

    std::vector<ModuleParam> params;
    params.reserve(static_cast<uint32_t>(RandomAndHold::eNumRandomAndHoldParams) -
                   static_cast<uint32_t>(IGenerator::eNumGeneratorParams));
    params.emplace_back("Scale");
    params.emplace_back("Smooth");
    params.emplace_back("Unipolar", 2u, 0.0f, 1.0f);
    params.emplace_back("Jitter", kLinearMapping, false, 0.0f, 0.99f, 0.0f, 0.0f);
    params.emplace_back("Distance", distance, false);
    params.emplace_back("GateOut");
    return params;
}

} // namespace

RandomAndHold::RandomAndHold(std::string name, uint32_t seed)
    : IGenerator(std::move(name), 5, 1, MakeRandomAndHoldParams()), mRandomState(MakeRandomState(seed))
{
    SetParameterMapping(eRateUnSynced, kExponentialMapping, false, 0.0f, 50.0f, 4.0f, 0.0f);
    SetParameterValue(eMode, 1.0f);
    SetRateInputMode(eRateInputModulated, 0);
    SetParameterValue(eRateUnSynced, 1.0f);
    SetParameterValue(eRateSynced, 6.0f);
    SetParameterNormalized(eScale, 1.0f);
    SetParameterNormalized(eSmooth, 0.0f);
    SetParameterNormalized(eUnipolar, 0.0f);
    SetParameterNormalized(eJitter, 0.0f);
    SetParameterValue(eDistance, 1.0f);
}

RandomAndHold::~RandomAndHold() = default;

float RandomAndHold::DrawUnit() noexcept
{
    return static_cast<float>(NextRandom(mRandomState)) * 2.3283064e-10f;
}

float RandomAndHold::AllowedLength(float c, float d) noexcept
{
    if (!(d > 1.0f))
    {
        return std::min(c + d, 1.0f) - std::max(c - d, 0.0f);
    }
    const float e = d - 1.0f;
    return std::max(c - e, 0.0f) + (c + e < 1.0f ? 1.0f - (c + e) : 0.0f);
}

float RandomAndHold::PickTarget(float c, float d, float u) noexcept
{
    if (!(d > 1.0f))
    {
        const float hi = std::min(c + d, 1.0f);
        const float lo = std::max(c - d, 0.0f);
        return lo + (hi - lo) * u;
    }
    const float e = d - 1.0f;
    const float lower = std::max(c - e, 0.0f);
    const float total = AllowedLength(c, d);
    if (total == 0.0f)
    {
        return c > 0.5f ? 0.0f : 1.0f;
    }
    const float v = total * u;
    return v < lower ? v : (lower + 1.0f) - v;
}

float RandomAndHold::RaisedCosine(float p) noexcept
{
    const float x = kPi * p;
    const float y = x * x;
    return (0.5f * y * (((14615.0f * y - 1075032.0f) * y) + 1.84716e7f) - 19625760.0f) /
               (((127.0f * y + 16632.0f) * y + 1154160.0f) * y + 39251520.0f) +
           0.5f;
}

void RandomAndHold::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    IGenerator::DoInit(sampleRate, maxBlockSize);
    mRhSampleRate = sampleRate;
    mInverseSampleRate = sampleRate > 0.0f ? 1.0f / sampleRate : 0.0f;
    mFramesPerStep = GetParameterNormalized(eControlRate) > 0.5f ? static_cast<float>(maxBlockSize) : 1.0f;
    if (!(mFramesPerStep > 0.0f))
    {
        mFramesPerStep = 1.0f;
    }
    mStepRate = sampleRate / mFramesPerStep;
    mInverseStepRate = mStepRate > 0.0f ? 1.0f / mStepRate : 0.0f;
}

void RandomAndHold::DoReset(bool hard)
{
    IGenerator::DoReset(hard);
    mCurrent = mResetValue;
    mStart = mResetValue;
    mTarget = DrawUnit();
}

void RandomAndHold::Restart()
{
    IGenerator::Restart();
    mFirstTrigger = true;
    mJump = false;
    mCurrentRandom = 0.0f;
}

bool RandomAndHold::UpdateParameters(const ModuleBlock& block)
{
    IGenerator::UpdateParameters(block);

    mScale = mParams[eScale].GetModulatedValue(block, 1);
    const float smooth = mParams[eSmooth].GetModulatedValue(block, 2);
    if (smooth != mSmooth)
    {
        mSmooth = smooth;
        mInverseSmooth = Inverse(smooth);
    }
    if (IsParameterChanged(eUnipolar))
    {
        mUnipolar = GetParameterNormalized(eUnipolar) > 0.5f;
    }
    const float jitter = mParams[eJitter].GetModulatedValue(block, 3);
    if (jitter != mJitter)
    {
        mJitter = jitter;
        mInverseJitter = Inverse(jitter);
    }
    mDistance = mParams[eDistance].GetModulatedValue(block, 4);
    return true;
}

bool RandomAndHold::Generate(const ModuleBlock& block)
{
    const uint32_t steps = block.mNumFrames;
    mRetriggered = false;
    for (uint32_t i = 0; i < steps; ++i)
    {
        if (mTriggerLane[i] > 0.5f)
        {
            mTriggerSeen = true;
            break;
        }
    }

    // Cycles per second.
    const double cycleSeconds = CycleSeconds(mRateLane[0]);
    const float cycleRate = cycleSeconds > 0.0 ? static_cast<float>(1.0 / cycleSeconds) : 0.0f;

    if (mTriggerSeen)
    {
        mTriggerSeen = false;
        if (mFirstTrigger && !mJump)
        {
            mFirstTrigger = false;
            mJump = true;
        }
        else
        {
            mJump = false;
        }
        mPreviousRandom = mCurrentRandom;
        mCurrentRandom = DrawUnit();
        if (mJitter != 0.0f && mPreviousRandom != 0.0f)
        {
            mJitterMultiplier = 1.0f / mPreviousRandom;
            mDelayPosition = 0.0f;
            mDelayRunning = true;
        }
        else
        {
            mDelayRunning = false;
            mPickPending = true;
        }
    }

    // The pick waits jitter x previous random cycles.
    if (mDelayRunning)
    {
        mDelayPosition += cycleRate * static_cast<float>(steps) * mFramesPerStep * mInverseSampleRate * mInverseJitter *
                          mJitterMultiplier;
        if (mDelayPosition >= 1.0f || mJitter == 0.0f)
        {
            mDelayRunning = false;
            mPickPending = true;
        }
    }

    if (mPickPending)
    {
        mPickPending = false;
        mRetriggered = true;
        mStart = mCurrent;
        mGlidePosition = 0.0f;
        mRandomDelta = mCurrentRandom - mPreviousRandom;
        const float c = mCurrent;
        const float d = mDistance;
        // A distance above 1 that leaves no allowed set takes the far end without a draw.
        const bool draw = !(d > 1.0f) || AllowedLength(c, d) > 0.0f;
        mTarget = PickTarget(c, d, draw ? DrawUnit() : 0.0f);
    }

    const float glideStep = (cycleRate * mInverseStepRate * mInverseSmooth) / (mJitter * mRandomDelta + 1.0f);
    float* out = block.mOutputs != nullptr && block.mNumOutputs > 0 ? block.mOutputs[0] : nullptr;
    for (uint32_t i = 0; i < steps; ++i)
    {
        if (mSmooth == 0.0f || mJump)
        {
            mGlidePosition += 1.0f;
        }
        else
        {
            mGlidePosition += glideStep;
        }
        if (mGlidePosition >= 1.0f)
        {
            mCurrent = mTarget;
        }
        else
        {
            mCurrent = mStart + (mTarget - mStart) * RaisedCosine(mGlidePosition);
        }
        if (out != nullptr)
        {
            out[i] = mUnipolar ? mCurrent * mScale : (2.0f * mCurrent - 1.0f) * mScale;
        }
    }

    mParams[eGateOut].SetNormalizedValue(mPhaseLane[0] < 0.5f ? 1.0f : 0.0f);
    return true;
}

} // namespace Quorvel::dsp
