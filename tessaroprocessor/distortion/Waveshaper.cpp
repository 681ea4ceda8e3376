#include "tessaroprocessor/distortion/Waveshaper.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr float kAntiAliasThreshold = 0.0001f;
constexpr float kOverloadThreshold = 0.25f;
constexpr double kSmoothingTime = 0.002;

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(Waveshaper::eNumParams);
    params.emplace_back("Drive");
    params.emplace_back("OutGain");
    params.emplace_back("Wet");
    params.emplace_back("Overload");
    params.emplace_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    params.emplace_back("AutoComp");
    return params;
}

float Sign(float v) noexcept
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

float DbToGain(float db) noexcept
{
    return std::pow(10.0f, db / 20.0f);
}

// Moves an interpolating smoother to a new target only when the target changed, so a running glide is not restarted.
void RetargetIfChanged(SmootherInterpLPF& smoother, float target) noexcept
{
    if (static_cast<double>(target) != smoother.mTarget)
    {
        smoother.SetTarget(target);
    }
}

void SetUpSmoother(SmootherInterpLPF& smoother, float sampleRate, uint32_t maxBlockSize) noexcept
{
    smoother.SetSampleRate(sampleRate);
    smoother.SetInterpolationSteps(maxBlockSize);
}

} // namespace

Waveshaper::Waveshaper(std::string name) : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams())
{
    mDriveSmoother.mTime = kSmoothingTime;
    mOutGainSmoother.mTime = kSmoothingTime;
    mWetSmoother.mTime = kSmoothingTime;
}

Waveshaper::~Waveshaper() = default;

float Waveshaper::Curve(float v) noexcept
{
    if (v >= -1.0f && v <= 1.0f)
    {
        return 1.5f * v - 0.5f * v * v * v;
    }
    return Sign(v);
}

float Waveshaper::CurveAntiderivative(float v) noexcept
{
    if (v >= -1.0f && v <= 1.0f)
    {
        const float v2 = v * v;
        return 0.75f * v2 - 0.125f * v2 * v2;
    }
    return Sign(v) * v - 0.375f;
}

float Waveshaper::AntiAliasedStep(float p, float q) noexcept
{
    const float d = q - p;
    if (std::fabs(d) > kAntiAliasThreshold)
    {
        return (CurveAntiderivative(q) - CurveAntiderivative(p)) / d;
    }
    if (std::fabs(q) > 1.0f || std::fabs(p) > 1.0f)
    {
        return Sign(q);
    }
    const float s = p + q;
    return (s * s * -0.083333336f + 1.0f) * 0.75f * s;
}

float Waveshaper::CompensationDb(float driveGain) noexcept
{
    const float l = std::log10(driveGain);
    const float d = 20.0f * l;
    return ((0.013674242f - 0.0017424242f * l) * d - 0.67045456f) * d - 2.939394f;
}

void Waveshaper::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mBufferLength = RoundUpToFour(maxBlockSize);
    mScratch = platform::MakeAlignedArray<float>(4u * mBufferLength);
    mDriveBuffer = mScratch.get();
    mOutGainBuffer = mDriveBuffer + mBufferLength;
    mWetBuffer = mOutGainBuffer + mBufferLength;
    mCompBuffer = mWetBuffer + mBufferLength;

    SetUpSmoother(mDriveSmoother, sampleRate, maxBlockSize);
    SetUpSmoother(mOutGainSmoother, sampleRate, maxBlockSize);
    SetUpSmoother(mWetSmoother, sampleRate, maxBlockSize);

    const double k = 1.0 / std::tan(50.0 / static_cast<double>(sampleRate));
    const double c = 1.0 / (k + 1.0);
    mEnvCoef = static_cast<float>(c);
    mEnvA1 = static_cast<float>((1.0 - k) * c);
}

void Waveshaper::DoReset(bool /*hard*/)
{
    mChannels[0].Clear();
    mChannels[1].Clear();
    mEnvState = 0.0f;
    mEnvValue = 0.0f;
    mDriveSmoother.SetValue(DbToGain(GetParameter(eDrive).GetPlainValue()));
    mWetSmoother.SetValue(GetParameter(eWet).GetPlainValue());
    SetParameterNormalized(eOverload, 0.0f);
}

bool Waveshaper::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (IsParameterChanged(eStereo))
    {
        mChannelCount = static_cast<uint32_t>(GetParameter(eStereo).GetPlainValue()) + 1u;
        mChannelCount = std::clamp(mChannelCount, 1u, 2u);
        if (mChannelCount == 2 && !mResetPending)
        {
            mChannels[1].Clear();
        }
    }
    if (IsParameterChanged(eAutoComp))
    {
        mAutoComp = GetParameter(eAutoComp).GetNormalizedValue() > 0.5f;
    }
    return true;
}

bool Waveshaper::Process(const ModuleBlock& block)
{
    if (!mScratch)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);

    // Per-sample drive, compensation, wet and output gain.
    RetargetIfChanged(mDriveSmoother, DbToGain(GetParameter(eDrive).GetModulatedValue(block, kDriveInput)));
    mDriveSmoother.ProcessBlock(mDriveBuffer, n);
    if (mAutoComp)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            mCompBuffer[i] = DbToGain(CompensationDb(mDriveBuffer[i]));
        }
    }
    else
    {
        std::fill(mCompBuffer, mCompBuffer + n, 1.0f);
    }
    RetargetIfChanged(mWetSmoother, GetParameter(eWet).GetModulatedValue(block, kWetInput));
    mWetSmoother.ProcessBlock(mWetBuffer, n);
    const float outGain = DbToGain(GetParameter(eOutGain).GetModulatedValue(block, kOutGainInput));
    if (mResetPending)
    {
        mOutGainSmoother.SetValue(outGain);
    }
    else
    {
        RetargetIfChanged(mOutGainSmoother, outGain);
    }
    mOutGainSmoother.ProcessBlock(mOutGainBuffer, n);

    const uint32_t channels = std::min({mChannelCount, block.mNumInputs, block.mNumOutputs});
    for (uint32_t ch = 0; ch < channels; ++ch)
    {
        const float* in = block.mInputs[ch];
        float* out = block.mOutputs[ch];
        if (in == nullptr || out == nullptr)
        {
            continue;
        }
        SFixedOversamplingState& state = mChannels[ch];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float dry = in[i];
            const float x = dry * mDriveBuffer[i];
            mEnvValue = mEnvCoef * std::fabs(x) + mEnvState;
            mEnvState = (mEnvCoef - mEnvA1) * mEnvValue;
            float a = 0.0f;
            float b = 0.0f;
            const float shaped = state.Process(x, AntiAliasedStep, a, b);
            const float wet = mWetBuffer[i];
            out[i] = shaped * wet * mOutGainBuffer[i] * mCompBuffer[i] + (1.0f - wet) * dry;
        }
        state.FlushDenormals();
        if (std::fabs(mEnvState) < 1e-20f)
        {
            mEnvState = 0.0f;
        }
        SetParameterNormalized(eOverload, mEnvValue > kOverloadThreshold ? 1.0f : 0.0f);
    }
    if (channels == 0)
    {
        SetParameterNormalized(eOverload, mEnvValue > kOverloadThreshold ? 1.0f : 0.0f);
    }
    return true;
}

} // namespace Quorvel::dsp
