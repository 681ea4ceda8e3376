#include "tessaroprocessor/filters/MS20VCF.h"

#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/filters/FilterMath.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

using filtermath::FastLog2;
using filtermath::FastPow2;
using filtermath::FlushTiny;

constexpr float kTwoPi = 6.28318548f;
constexpr uint32_t kOversampling = 2;
// Below this rate the core runs oversampled.
constexpr float kOversamplingLimit = 88200.0f;
constexpr float kResonanceScale = 0.934f;
constexpr float kFmOctaves = 10.0f;
constexpr float kInputGain = 3.2574997f;
constexpr float kCoreGain = 4.95f;
constexpr float kLimitedOutGain = 0.343f;

std::vector<ModuleParam> MakeParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(MS20VCF::eParamCount);
    params.push_back(ModuleParam::ModuleParamMapped("Cutoff", 4, false, 20.0f, 20000.0f, 6.0f, 0.0f));
    params.emplace_back("Res");
    params.emplace_back("FmAmount");
    params.emplace_back("Stereo");
    params.emplace_back("Type");
    params.emplace_back("LimitResonance");
    return params;
}

const float* InputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
}

float* OutputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    return block.mOutputs != nullptr && index < block.mNumOutputs ? block.mOutputs[index] : nullptr;
}

// Jumps on a reset, otherwise glides; then one block step.
float StepSmoother(SmootherLPF& smoother, float target, bool reset) noexcept
{
    if (reset)
    {
        smoother.SetValue(target);
    }
    else
    {
        smoother.SetTarget(target);
    }
    return smoother.Process();
}

} // namespace

MS20VCF::MS20VCF(std::string name) : UnitModule(std::move(name), eInputCount, 2, MakeParameters())
{
    const IIRDesign& design = *IirDesignsByFactor.at(kOversampling);
    for (Oversampler& oversampler : mOversamplers)
    {
        oversampler.Rebuild(kOversampling, design);
    }
}

MS20VCF::~MS20VCF() = default;

float MS20VCF::Saturate(float z) noexcept
{
    const float z2 = z * z;
    return std::clamp(z * (z2 + 27.0f) / (9.0f * z2 + 27.0f), -1.0f, 1.0f);
}

float MS20VCF::ClipNegative(float sum) noexcept
{
    const float u = 0.18181819f * sum;
    if (u >= -0.198727265f)
    {
        return u;
    }
    if (u > -0.307818174f)
    {
        return ((2.53794861f * sum + 14.9406796f) * u + 5.28444529f) * u + 0.370941669f;
    }
    return 0.122218765f * Saturate(1.39985645f * sum + 0.253272742f) - 0.128529847f;
}

float MS20VCF::ShapeFeedback(float v) noexcept
{
    const float w = 0.81685394f * v;
    if (w >= 0.509269655f)
    {
        return 0.37856793f * Saturate(1.96451545f * v - 0.31601125f) + 0.144682005f;
    }
    if (w > 0.122752808f)
    {
        return ((-0.460721701f * v - 0.19110325f) * w + 1.07241392f) * w - 0.00496613653f;
    }
    if (w >= -0.0134831565f)
    {
        return w;
    }
    if (w > -0.453932583f)
    {
        return ((-0.781368494f * v + 0.0936186388f) * w + 1.00304627f) * w + 2.17079887e-05f;
    }
    return 0.316965371f * Saturate(2.44663453f * v + 0.233707875f) - 0.0898416907f;
}

float MS20VCF::WarpCutoff(float frequency, float warpWeight) noexcept
{
    const float log2f = FastLog2(frequency);
    const float lnf = log2f * 0.693147182f;
    const float q =
        (((0.00181654037f * log2f - 0.0537241139f) * lnf + 0.408349097f) * lnf - 0.345637262f) * log2f + 2.37274289f;
    return frequency + (FastPow2(q) - frequency) * warpWeight;
}

MS20VCF::SCoefficients MS20VCF::ComputeCoefficients(float frequency, float warpWeight, float twoPiOverRate) noexcept
{
    const float fc = std::clamp(WarpCutoff(frequency, warpWeight), 15.0f, 44000.0f);
    const float w = fc * twoPiOverRate;
    const float r = 1.0f / (w + 1.85f);
    return SCoefficients{1.85f * r, w * r, (0.85f * w - 1.85f) * r};
}

void MS20VCF::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mFactor = sampleRate < kOversamplingLimit ? kOversampling : 1;
    mRate = static_cast<float>(mFactor) * sampleRate;
    mInvRate = 1.0f / mRate;
    mTwoPiOverRate = kTwoPi / mRate;
    mWarpWeight = kOversamplingLimit / mRate;
    mBlockSize = maxBlockSize;
    if (mFactor == kOversampling)
    {
        const IIRDesign& design = *IirDesignsByFactor.at(kOversampling);
        for (Oversampler& oversampler : mOversamplers)
        {
            oversampler = Oversampler(kOversampling, design);
        }
        mLatency = design.mLatency;
    }
    else
    {
        mLatency = 0;
    }
    mCoefCapacity = filtermath::RoundUp4(maxBlockSize);
    mOversampledCapacity = filtermath::RoundUp4(mFactor * maxBlockSize);
    mCoefBuffer = platform::MakeAlignedArray<float>(3 * static_cast<size_t>(mCoefCapacity));
    mOversampledBuffer = platform::MakeAlignedArray<float>(4 * static_cast<size_t>(mOversampledCapacity));
    for (SmootherLPF* smoother : {&mCutoffSmoother, &mResSmoother, &mFmSmoother})
    {
        smoother->mStepSamples = std::max(maxBlockSize, 1u);
        smoother->SetSampleRate(static_cast<double>(sampleRate));
    }
}

void MS20VCF::DoReset(bool)
{
    for (Oversampler& oversampler : mOversamplers)
    {
        oversampler.Reset();
    }
    mState = {};
}

uint32_t MS20VCF::GetLatency()
{
    return mFactor == kOversampling ? mLatency : 0;
}

bool MS20VCF::UpdateParameters(const ModuleBlock& block)
{
    const bool reset = mResetPending;
    if (IsParameterChanged(eStereo))
    {
        mStereo = GetParameterValue(eStereo) >= 0.5f;
    }
    if (IsParameterChanged(eType))
    {
        mCore = GetParameterValue(eType) >= 0.5f ? 1 : 0;
    }
    mRes = StepSmoother(mResSmoother, kResonanceScale * mParams[eRes].GetModulatedValue(block, eInputResMod), reset);
    mCutoff = StepSmoother(mCutoffSmoother, mParams[eCutoff].GetModulatedValue(block, eInputCutoffMod), reset);
    mFm = StepSmoother(mFmSmoother, kFmOctaves * mParams[eFmAmount].GetModulatedValue(block, eInputFmAmountMod), reset);
    if (IsParameterChanged(eLimitResonance))
    {
        mLimit = GetParameterValue(eLimitResonance) >= 0.5f;
        mL1 = mLimit ? 0.0f : 0.848847985f;
        mL2 = mLimit ? 0.0f : 0.436320007f;
        mL3 = mLimit ? 0.7885f : 1.0f;
    }
    mOutGain = mLimit ? kLimitedOutGain : kLimitedOutGain - 0.449329823f * std::clamp(mRes - 0.746249974f, 0.0f, 1.0f);
    return true;
}

template <typename Step>
void MS20VCF::RunCore(SChannelState& state, const float* x, float* y, uint32_t count, Step&& step) noexcept
{
    const float* coefA = mCoefBuffer.get();
    const float* coefB = coefA + mCoefCapacity;
    const float* coefC = coefB + mCoefCapacity;
    SChannelState s = state;
    for (uint32_t j = 0; j < count; ++j)
    {
        // Each base-rate coefficient serves the mFactor oversampled samples it covers.
        const uint32_t k = j / mFactor;
        y[j] = step(coefA[k], coefB[k], coefC[k], x[j], s);
    }
    state = SChannelState{FlushTiny(s.mS1), FlushTiny(s.mS2), FlushTiny(s.mS3), FlushTiny(s.mS4)};
}

void MS20VCF::RunHighPassCore(SChannelState& state, const float* x, float* y, uint32_t count) noexcept
{
    const float feedbackShaped = 3.56f * mL3;
    RunCore(state, x, y, count,
            [&](float a, float b, float c, float in, SChannelState& s)
            {
                const float t1 = a * s.mS4;
                const float y1 = s.mS1 + t1;
                const float t2 = b * y1;
                const float y2 = s.mS2 + t2;
                const float t3 = a * kInputGain * in;
                const float y3 = s.mS3 + t3;
                const float v = kCoreGain * ClipNegative(y3 + y2);
                const float sat = Saturate(mRes * v);
                s.mS1 = -(c * y1 + t1);
                s.mS2 = 0.85f * t2 - c * y2;
                s.mS3 = -(c * y3 + t3);
                s.mS4 = feedbackShaped * ShapeFeedback(sat) + mL1 * sat;
                return v * mOutGain;
            });
}

void MS20VCF::RunLowPassCore(SChannelState& state, const float* x, float* y, uint32_t count) noexcept
{
    const float feedbackShaped = 3.56f * mL3;
    RunCore(state, x, y, count,
            [&](float a, float b, float c, float in, SChannelState& s)
            {
                const float t0 = b * kInputGain * in;
                const float t1 = a * s.mS4;
                const float y1 = s.mS1 + t0;
                const float y2 = s.mS2 + t1;
                const float t2 = b * (y2 - y1);
                const float y3 = s.mS3 + t2;
                const float e = ClipNegative(y3);
                const float q = kCoreGain * e * mRes;
                s.mS1 = 0.85f * t0 - c * y1;
                s.mS2 = -(c * y2 + t1);
                s.mS3 = 0.85f * t2 - c * y3;
                s.mS4 = feedbackShaped * ShapeFeedback(q) + mL2 * q;
                return -kCoreGain * e * mOutGain;
            });
}

bool MS20VCF::Process(const ModuleBlock& block)
{
    const float* in0 = InputOrNull(block, eInputLeft);
    if (in0 == nullptr || mCoefBuffer == nullptr)
    {
        return true;
    }
    const uint32_t frames = std::min(block.mNumFrames, mBlockSize);
    const uint32_t count = frames * mFactor;
    float* coefA = mCoefBuffer.get();
    float* coefB = coefA + mCoefCapacity;
    float* coefC = coefB + mCoefCapacity;

    const float* fmSource = mFm > 0.0f ? InputOrNull(block, eInputFM) : nullptr;
    if (fmSource != nullptr)
    {
        for (uint32_t k = 0; k < frames; ++k)
        {
            const float f = std::clamp(mCutoff * FastPow2(mFm * fmSource[k]), 20.0f, 44000.0f);
            const SCoefficients coefs = ComputeCoefficients(f, mWarpWeight, mTwoPiOverRate);
            coefA[k] = coefs.mA;
            coefB[k] = coefs.mB;
            coefC[k] = coefs.mC;
        }
    }
    else
    {
        const SCoefficients coefs = ComputeCoefficients(mCutoff, mWarpWeight, mTwoPiOverRate);
        std::fill(coefA, coefA + frames, coefs.mA);
        std::fill(coefB, coefB + frames, coefs.mB);
        std::fill(coefC, coefC + frames, coefs.mC);
    }

    const uint32_t channels = mStereo ? 2 : 1;
    for (uint32_t ch = 0; ch < channels; ++ch)
    {
        const float* in = ch == 0 ? in0 : InputOrNull(block, eInputRight);
        if (in == nullptr)
        {
            in = in0;
        }
        float* out = OutputOrNull(block, ch);
        float* xs = mOversampledBuffer.get() + static_cast<size_t>(ch) * mOversampledCapacity;
        float* ys = mOversampledBuffer.get() + static_cast<size_t>(2 + ch) * mOversampledCapacity;
        if (mFactor == kOversampling)
        {
            mOversamplers[ch].Upsample(in, xs, frames);
        }
        else
        {
            std::copy(in, in + frames, xs);
        }
        if (mCore == 0)
        {
            RunHighPassCore(mState[ch], xs, ys, count);
        }
        else
        {
            RunLowPassCore(mState[ch], xs, ys, count);
        }
        if (out == nullptr)
        {
            continue;
        }
        if (mFactor == kOversampling)
        {
            mOversamplers[ch].Downsample(ys, out, frames);
        }
        else
        {
            std::copy(ys, ys + frames, out);
        }
    }
    return true;
}

} // namespace Quorvel::dsp
