#include "tessaroprocessor/core/EnvelopeFollower.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

// log2(10) / 20: 2^(dB x this) = 10^(dB / 20).
constexpr double kDecibelToLog2 = 0.16609640419483185;
constexpr uint32_t kLinearMapping = 1;
// Extra ring slots beyond the longest RMS window.
constexpr uint32_t kRmsRingMargin = 10;

std::vector<ModuleParam> MakeEnvFollowerParams()
{
    std::vector<ModuleParam> params;
    params.reserve(EnvFollower::eNumEnvFollowerParams + 1);
    params.emplace_back("Attack", kLinearMapping, false, 0.001f, 5.0f, 0.0f, 0.0f);
    params.emplace_back("Release", kLinearMapping, false, 0.001f, 5.0f, 0.0f, 0.0f);
    params.emplace_back("RMSWindowDurationMs", kLinearMapping, false, 0.0f, 100.0f, 0.0f, 0.0f);
    params.emplace_back("FixedLinearGain", kLinearMapping, false, 0.0f, 100.0f, 0.0f, 0.0f);
    params.emplace_back("Gain", kLinearMapping, false, -24.0f, 24.0f, 0.0f, 0.0f);
    params.emplace_back("StereoInput");
    params.emplace_back("Threshold", kLinearMapping, false, -120.0f, 0.0f, 0.0f, 0.0f);
    params.emplace_back("ThresholdActive");
    params.emplace_back("Source");
    params.emplace_back("ConfClipOutput");
    params.emplace_back("EnableFeedbacks");
    params.emplace_back("ConfCntrlRateOutput");
    return params;
}

// 1 - exp(-5 / (time x rate)): the fraction of a step covered per sample so that 1 - e^-5 of it is covered after
// `time`. A time of 0 (or a value outside the parameter's range below it) follows at once.
float OnePoleCoef(float time, float sampleRate)
{
    if (!(time > 0.0f))
    {
        return 1.0f;
    }
    return 1.0f - std::exp(-5.0f / (time * sampleRate));
}

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

EnvFollower::EnvFollower(std::string name, uint32_t feedbackIndex)
    : UnitModule(std::move(name), 3, 1, MakeEnvFollowerParams()), mFeedbackIndex(feedbackIndex)
{
    SetParameterValue(eAttack, 0.005f);
    SetParameterValue(eRelease, 0.01f);
    SetParameterValue(eRmsWindowDurationMs, 10.0f);
    SetParameterValue(eFixedLinearGain, 1.4142135f);
    SetParameterValue(eGain, 0.0f);
}

EnvFollower::~EnvFollower() = default;

void EnvFollower::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    const uint32_t blockSize = maxBlockSize > 0 ? maxBlockSize : 1;
    const uint32_t areaLength = ((blockSize - 1) & ~3u) + 4;
    mScratch = platform::MakeAlignedArray<float>(static_cast<size_t>(areaLength) * 5);
    mAreaLength = areaLength;
    mGainArea = mScratch.get();
    mGained0 = mGainArea + areaLength;
    mGained1 = mGained0 + areaLength;
    mControlArea = mGained1 + areaLength;
    mSilence = mControlArea + areaLength;

    mGainSmoother.SetSampleRate(static_cast<double>(sampleRate));

    const ModuleParam& window = mParams[eRmsWindowDurationMs];
    const double longestMs = std::max(0.0, static_cast<double>(std::max(window.mMin, window.mMax)));
    const double longest = std::floor(longestMs * 0.001 * static_cast<double>(sampleRate));
    const double limit = 16.0 * 1024.0 * 1024.0; // a window of minutes is no meter
    mRmsLine.Allocate(static_cast<uint32_t>(std::min(longest, limit)) + kRmsRingMargin);
}

void EnvFollower::DoReset(bool /*hard*/)
{
    mEnvelope = 0.0f;
    mRmsLine.Clear();
    mRmsSum = 0.0;
}

bool EnvFollower::UpdateParameters(const ModuleBlock& block)
{
    // 1. Input gain (modulated), smoothed; the first update after Init or a reset jumps to it.
    const float gainDb = mParams[eGain].GetModulatedValue(block, kGainModulationInput);
    const double linearGain = std::exp2(static_cast<double>(gainDb) * kDecibelToLog2);
    if (mResetPending)
    {
        mGainSmoother.SetValuePrecise(linearGain);
    }
    else
    {
        mGainSmoother.SetTargetPrecise(linearGain);
    }

    // 2.-3. Attack and release coefficients.
    if (IsParameterChanged(eAttack))
    {
        mAttackCoef = OnePoleCoef(mParams[eAttack].GetPlainValue(), mSampleRate);
    }
    if (IsParameterChanged(eRelease))
    {
        mReleaseCoef = OnePoleCoef(mParams[eRelease].GetPlainValue(), mSampleRate);
    }
    // 4. Stereo detection.
    if (IsParameterChanged(eStereoInput))
    {
        mStereo = mParams[eStereoInput].GetNormalizedValue() > 0.5f;
    }
    // 5. RMS window: a new window restarts the detector.
    if (IsParameterChanged(eRmsWindowDurationMs))
    {
        const double samples =
            std::floor(static_cast<double>(mParams[eRmsWindowDurationMs].GetPlainValue()) * 0.001 * mSampleRate);
        // The ring holds the longest window the range allows; a plain value written past the range is held to it.
        const double ringLength = static_cast<double>(std::max(mRmsLine.GetSize(), 1u));
        const double clamped = samples >= 2.0 ? std::min(samples, ringLength) : 1.0;
        mRmsLength = static_cast<uint32_t>(clamped);
        mRmsInvLength = 1.0 / static_cast<double>(mRmsLength);
        mRmsMode = mRmsLength >= 2;
        EnvFollower::DoReset(false);
        mResetPending = true;
    }
    // 6. Fixed linear factor.
    if (IsParameterChanged(eFixedLinearGain))
    {
        mFixedLinearGain = mParams[eFixedLinearGain].GetPlainValue();
    }
    // 7. Gate: active only while "Threshold" is above its minimum.
    if (IsParameterChanged(eThreshold) || IsParameterChanged(eThresholdActive))
    {
        mThresholdLinear =
            static_cast<float>(std::exp2(static_cast<double>(mParams[eThreshold].GetPlainValue()) * kDecibelToLog2));
        mThresholdActive =
            mParams[eThresholdActive].GetNormalizedValue() > 0.5f && mParams[eThreshold].GetNormalizedValue() > 0.0f;
    }
    // 8. Output rate.
    if (IsParameterChanged(eConfCntrlRateOutput))
    {
        mControlRateOutput = mParams[eConfCntrlRateOutput].GetNormalizedValue() > 0.5f;
    }
    return true;
}

float* EnvFollower::OutputChannel(const ModuleBlock& block) noexcept
{
    if (block.mNumOutputs == 0 || block.mOutputs == nullptr)
    {
        return nullptr;
    }
    return block.mOutputs[0];
}

float EnvFollower::FirstDeliveredValue(const ModuleBlock& block) const noexcept
{
    const float* out0 = OutputChannel(block);
    if (out0 != nullptr)
    {
        return out0[0];
    }
    return mControlArea != nullptr ? mControlArea[0] : 0.0f;
}

bool EnvFollower::Process(const ModuleBlock& block)
{
    if (mScratch == nullptr)
    {
        // Not initialised: nothing to render into.
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mAreaLength);

    // 1. Sources and destination.
    const float* in0 = mSilence;
    if (block.mNumInputs >= 1 && block.mInputs != nullptr && block.mInputs[0] != nullptr)
    {
        in0 = block.mInputs[0];
    }
    const float* in1 = in0;
    if (block.mNumInputs >= 2 && block.mInputs[1] != nullptr)
    {
        in1 = block.mInputs[1];
    }
    if (mParams[eSource].GetPlainValue() == 1.0f && block.mNumSideChain >= 1 && block.mSideChain != nullptr &&
        block.mSideChain[0] != nullptr)
    {
        in0 = block.mSideChain[0];
        in1 = (block.mNumSideChain >= 2 && block.mSideChain[1] != nullptr) ? block.mSideChain[1] : in0;
    }
    float* out0 = OutputChannel(block);
    float* destination = (mControlRateOutput || out0 == nullptr) ? mControlArea : out0;

    // 2.-3. Per-sample gain and the gained channels.
    mGainSmoother.ProcessBlock(mGainArea, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        mGained0[i] = mGainArea[i] * in0[i];
    }
    if (mStereo)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            mGained1[i] = mGainArea[i] * in1[i];
        }
    }

    // 4. Detection and smoothing.
    float envelope = mEnvelope;
    for (uint32_t i = 0; i < n; ++i)
    {
        float v = std::fabs(mGained0[i]);
        if (mStereo)
        {
            v = (std::fabs(mGained1[i]) + v) * 0.5f;
        }
        if (!mRmsMode)
        {
            v *= mFixedLinearGain;
            if (mThresholdActive && v <= mThresholdLinear)
            {
                v = 0.0f;
            }
        }
        else
        {
            // The square leaving the window: the one written N samples ago (0 while the window is still filling
            // after a reset).
            const double old = mRmsLine.Read(static_cast<int32_t>(mRmsLength));
            const double square = static_cast<double>(v) * static_cast<double>(v) * mRmsInvLength;
            mRmsSum = mRmsSum - old + square;
            if (!(mRmsSum >= kRmsFloor))
            {
                mRmsSum = 0.0;
            }
            mRmsLine.Write(square);
            const float level = static_cast<float>(std::sqrt(mRmsSum));
            v = (mThresholdActive && level <= mThresholdLinear) ? 0.0f : level * mFixedLinearGain;
        }
        const float coef = envelope <= v ? mAttackCoef : mReleaseCoef;
        envelope += (v - envelope) * coef;
        // Flushes denormal-range values, and a value that is not a number, to 0.
        if (!(envelope >= kEnvelopeFloor))
        {
            envelope = 0.0f;
        }
        destination[i] = envelope;
    }
    mEnvelope = envelope;

    // 5. Clipping.
    const bool clip = mParams[eConfClipOutput].GetNormalizedValue() > 0.5f;
    if (clip && n > 0)
    {
        if (mControlRateOutput)
        {
            mControlArea[0] = Clamp01(mControlArea[0]);
        }
        else
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                destination[i] = Clamp01(destination[i]);
            }
        }
    }

    // 6. Control rate: one value per block.
    if (mControlRateOutput && out0 != nullptr && n > 0)
    {
        out0[0] = mControlArea[0];
    }

    // 7. Feedback streams.
    if (mParams[eEnableFeedbacks].GetNormalizedValue() > 0.5f && n > 0 && block.mFeedback != nullptr)
    {
        if (mFeedbackIndex < block.mNumFeedback && block.mFeedback[mFeedbackIndex] != nullptr)
        {
            std::copy(mGained0, mGained0 + n, block.mFeedback[mFeedbackIndex]);
        }
        const uint32_t envelopeIndex = mFeedbackIndex + 1;
        if (envelopeIndex < block.mNumFeedback && block.mFeedback[envelopeIndex] != nullptr)
        {
            float* stream = block.mFeedback[envelopeIndex];
            if (mControlRateOutput)
            {
                std::fill(stream, stream + n, mControlArea[0]);
            }
            else
            {
                std::copy(destination, destination + n, stream);
            }
        }
    }
    return true;
}

} // namespace Quorvel::dsp
