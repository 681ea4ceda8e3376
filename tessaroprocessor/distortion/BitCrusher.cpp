#include "tessaroprocessor/distortion/BitCrusher.h"

#include "tessaroprocessor/distortion/FixedOversamplingFilter.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr uint32_t kExpMapping = 4;
constexpr uint32_t kReverseMapping = 13;
constexpr float kStateFloor = 1e-20f;

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(BitCrusher::eNumParams);
    params.emplace_back("Wet");
    params.emplace_back("Bitdepth", kReverseMapping, false, 1.5f, 16.0f, 1.0f, 0.5f);
    params.emplace_back("Downsample", kExpMapping, false, 1.0f, 80.0f, 3.0f, 0.5f);
    params.emplace_back("Frequency", kExpMapping, false, 200.0f, 44100.0f, 5.4f, 0.5f);
    params.emplace_back("StereoBC");
    params.emplace_back("Aliasing", kExpMapping, false, 0.0f, 1.0f, 3.0f, 0.5f);
    params.emplace_back("Jitter", kLinearMapping, false, 0.0f, 100.0f, 1.0f, 0.5f);
    params.emplace_back("JitterRate", kLinearMapping, false, 20.0f, 3000.0f, 1.0f, 0.5f);
    params.emplace_back(ModuleParam::ModuleParamDiscrete("JitterMode", 2, 0.0f, 1.0f));
    params.emplace_back(ModuleParam::ModuleParamDiscrete("Mode", 2, 0.0f, 1.0f));
    params.emplace_back("Scale", kLinearMapping, false, 0.1f, 255.0f, 1.0f, 0.5f);
    params.emplace_back(ModuleParam::ModuleParamDiscrete("ConfDownSample", 2, 0.0f, 1.0f));
    params.emplace_back("ConfAliasing");
    params.emplace_back("ConfScale");
    params.emplace_back("ConfFeedbackOn");
    params.emplace_back("InGainCompensated", kLinearMapping, false, -40.0f, 40.0f, 1.0f, 0.5f);
    return params;
}

float SignOf(float v) noexcept
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

// log10(z) for z >= 1, from the float's bit pattern and a rational correction of its mantissa.
float FastLog10(float z) noexcept
{
    const uint32_t bits = std::bit_cast<uint32_t>(z);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
    return 0.30103f *
           (static_cast<float>(bits) * 1.1920929e-7f - 124.22552f - 1.4980303f * m - 1.72588f / (m + 0.35208872f));
}

float FastLog2(float z) noexcept
{
    const uint32_t bits = std::bit_cast<uint32_t>(z);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    const float e = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFFu) - 127);
    return ((0.16404256f * m - 1.0988653f) * m + 3.148298f) * m + e - 2.2134752f;
}

float FastExp2(float p) noexcept
{
    p = std::max(p, -126.0f);
    const float i = std::floor(p);
    const float f = p - i;
    return std::ldexp(((0.07944154f * f + 0.22741129f) * f + 0.6931472f) * f + 1.0f, static_cast<int>(i));
}

uint32_t ClockSeed() noexcept
{
    const auto count = std::chrono::system_clock::now().time_since_epoch().count();
    const auto seed = static_cast<uint32_t>(count);
    return seed != 0 ? seed : 0x9E3779B9u;
}

} // namespace

BitCrusher::BitCrusher(std::string name, uint32_t seed)
    : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams()), mRandom(seed != 0 ? seed : ClockSeed())
{
    mWetSmoother.mTime = 0.005;
    SetParameterNormalized(eStereoBC, 1.0f);
    SetParameterValue(eJitterRate, 100.0f);
    SetParameterValue(eJitterMode, 0.0f);
    SetParameterValue(eMode, 0.0f);
    SetParameterValue(eConfDownSample, 0.0f);
    SetParameterValue(eInGainCompensated, 0.0f);
}

BitCrusher::~BitCrusher() = default;

float BitCrusher::Quantize(float v, float bits) noexcept
{
    const float threshold = std::exp2(-std::max(bits, 8.0f));
    const float levels = std::exp2(bits);
    if (v > -threshold && v < threshold)
    {
        return 0.0f;
    }
    return SignOf(v) * (2.0f / levels * std::trunc(0.5f * levels * std::fabs(v)) + 1.0f / levels);
}

float BitCrusher::Compress(float v, float s) noexcept
{
    return SignOf(v) * FastLog10(1.0f + s * std::fabs(v)) / FastLog10(1.0f + s);
}

float BitCrusher::Expand(float q, float s) noexcept
{
    return SignOf(q) * (FastExp2(std::fabs(q) * FastLog2(1.0f + s)) - 1.0f) / s;
}

float BitCrusher::NextRandom() noexcept
{
    uint32_t x = mRandom;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    mRandom = x;
    return static_cast<float>(x);
}

void BitCrusher::ComputeLowPass() noexcept
{
    const float fc = (44100.0f - mReducedRate) * mAliasing + mReducedRate;
    // Kept below Nyquist, where the tangent would turn over.
    const float arg = std::min(mInvSampleRate * 1.5671835f * fc, 1.5607964f);
    const float g = std::tan(arg);
    mLpA1 = 1.0f / ((g + 1.4142071f) * g + 1.0f);
    mLpA2 = g * mLpA1;
    mLpA3 = g * mLpA2;
}

void BitCrusher::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mInvSampleRate = 1.0f / sampleRate;
    mMaxBlock = std::max(maxBlockSize, 1u);
    mBufferLength = RoundUpToFour(mMaxBlock);
    mWetBuffer = platform::MakeAlignedArray<float>(mBufferLength);
    mWetSmoother.SetSampleRate(sampleRate);
    mWetSmoother.SetInterpolationSteps(mMaxBlock);
    const float k = 1.0f / (sampleRate + 31.415928f);
    mDcB = sampleRate * k;
    mDcA = (31.415928f - sampleRate) * k;
    ComputeLowPass();
    mMinScale = GetParameter(eScale).mMin;
}

void BitCrusher::DoReset(bool /*hard*/)
{
    mSampleCounter = 0;
    for (SChannel& c : mChannels)
    {
        c.mDc = 0.0f;
        c.mIc1[0] = c.mIc1[1] = 0.0f;
        c.mIc2[0] = c.mIc2[1] = 0.0f;
        c.mPhase = 0.0f;
        c.mHeld = 0.0f;
        c.mSlope = 0.0f;
    }
}

bool BitCrusher::UpdateParameters(const ModuleBlock& block)
{
    if (mResetPending)
    {
        mWetSmoother.SetValue(GetParameter(eWet).GetModulatedValue(block, kWetInput));
    }
    if (IsParameterChanged(eConfDownSample))
    {
        mRateSource = static_cast<uint32_t>(GetParameter(eConfDownSample).GetPlainValue());
    }
    if (IsParameterChanged(eConfAliasing))
    {
        mAntiAlias = GetParameter(eConfAliasing).GetPlainValue() > 0.5f;
    }
    if (IsParameterChanged(eConfScale))
    {
        mCompanding = GetParameter(eConfScale).GetPlainValue() > 0.5f;
    }
    if (IsParameterChanged(eStereoBC))
    {
        mChannelCount = std::min(static_cast<uint32_t>(GetParameter(eStereoBC).GetPlainValue()) + 1u, 2u);
    }
    if (IsParameterChanged(eMode))
    {
        mMode = static_cast<uint32_t>(GetParameter(eMode).GetPlainValue());
    }
    if (IsParameterChanged(eJitterRate))
    {
        mRedrawInterval = mSampleRate / std::max(GetParameter(eJitterRate).GetPlainValue(), 1.0f);
    }
    if (IsParameterChanged(eJitterMode))
    {
        mJitterMode = static_cast<uint32_t>(GetParameter(eJitterMode).GetPlainValue());
    }

    if (mWetBuffer)
    {
        const float wet = GetParameter(eWet).GetModulatedValue(block, kWetInput);
        if (static_cast<double>(wet) != mWetSmoother.mTarget)
        {
            mWetSmoother.SetTarget(wet);
        }
        mWetSmoother.ProcessBlock(mWetBuffer.get(), mMaxBlock);
    }

    const float bits = GetParameter(eBitdepth).GetModulatedValue(block, kBitdepthInput);
    if (bits != mLastBits)
    {
        mThreshold = std::exp2(-std::max(bits, 8.0f));
        const float q = std::exp2(bits);
        mLevels = q * 0.5f;
        mLevelOffset = 1.0f / q;
        mStep = 2.0f / q;
        mLastBits = bits;
    }

    if (mRateSource == 1)
    {
        mReducedRate = GetParameter(eFrequency).GetModulatedValue(block, kRateInput);
    }
    else
    {
        mReducedRate = 44100.0f / std::max(GetParameter(eDownsample).GetModulatedValue(block, kRateInput), 1.0f);
    }
    mReducedRate = std::max(mReducedRate, 1.0f);
    mAliasing = GetParameter(eAliasing).GetModulatedValue(block, kAliasingInput);
    mJitter = GetParameter(eJitter).GetModulatedValue(block, kJitterInput);
    mScale = GetParameter(eScale).GetModulatedValue(block, kScaleInput);
    if (mAntiAlias)
    {
        ComputeLowPass();
    }
    if (IsParameterChanged(eConfFeedbackOn))
    {
        mFeedback = GetParameter(eConfFeedbackOn).GetNormalizedValue() > 0.5f;
    }
    if (IsParameterChanged(eInGainCompensated))
    {
        const float db = GetParameter(eInGainCompensated).GetPlainValue();
        mInGain = std::pow(10.0f, db / 20.0f);
        mWetGain = std::pow(10.0f, -db / 20.0f);
    }
    return true;
}

void BitCrusher::ComputePeriods() noexcept
{
    const float fd = mReducedRate;
    if (mJitter <= 0.0f)
    {
        const float p = std::max(mSampleRate / fd, 1.0f);
        for (SChannel& c : mChannels)
        {
            c.mPeriod = p;
        }
        mChannels[1].mPhase = mChannels[0].mPhase;
    }
    else if (mJitterMode == 0)
    {
        if (static_cast<float>(mSampleCounter) > mRedrawInterval)
        {
            const float x1 = NextRandom();
            const float x2 = NextRandom();
            mOffset = mJitter * 1.1641532e-12f * fd * (x1 - x2);
            mSampleCounter = 0;
        }
        const float p = std::max(mSampleRate / std::max(fd + mOffset, 1e-3f), 1.0f);
        for (SChannel& c : mChannels)
        {
            c.mPeriod = p;
        }
    }
    else
    {
        mOffset = 0.0f;
        const float p0 = mSampleRate / fd;
        for (SChannel& c : mChannels)
        {
            const float x = NextRandom();
            if (x * 2.3283064e-8f < 0.9f * mJitter)
            {
                const float x1 = NextRandom();
                const float x2 = NextRandom();
                c.mPeriod = p0 * ((x1 - x2) * 1.3969839e-10f + 1.7f);
            }
            else
            {
                c.mPeriod = p0;
            }
        }
    }
    for (uint32_t ch = 0; ch < mChannelCount; ++ch)
    {
        SChannel& c = mChannels[ch];
        c.mPeriod = std::max(c.mPeriod, 1.0f);
        c.mInvPeriod = 1.0f / c.mPeriod;
    }
}

bool BitCrusher::Process(const ModuleBlock& block)
{
    ComputePeriods();
    if (!mWetBuffer)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    const bool companding = mCompanding && mScale > mMinScale;
    const uint32_t channels = std::min({mChannelCount, block.mNumInputs, block.mNumOutputs});
    const float* wet = mWetBuffer.get();
    for (uint32_t ch = 0; ch < channels; ++ch)
    {
        const float* in = block.mInputs[ch];
        float* out = block.mOutputs[ch];
        if (in == nullptr || out == nullptr)
        {
            continue;
        }
        const float* ret =
            mFeedback && ch + kFeedbackInput < block.mNumInputs ? block.mInputs[ch + kFeedbackInput] : nullptr;
        float* send = mFeedback && ch + 2 < block.mNumOutputs ? block.mOutputs[ch + 2] : nullptr;
        SChannel& c = mChannels[ch];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float dry = in[i];
            const float w = mInGain * dry + (ret != nullptr ? ret[i] : 0.0f);

            const float u = mDcB * w;
            float x = c.mDc + u;
            c.mDc = -(mDcA * x + u);
            if (mAntiAlias)
            {
                for (uint32_t s = 0; s < 2; ++s)
                {
                    const float d = x - c.mIc2[s];
                    const float bp = mLpA1 * c.mIc1[s] + mLpA2 * d;
                    const float lp = c.mIc2[s] + mLpA2 * c.mIc1[s] + mLpA3 * d;
                    c.mIc1[s] = 2.0f * bp - c.mIc1[s];
                    c.mIc2[s] = 2.0f * lp - c.mIc2[s];
                    x = lp;
                }
            }

            c.mPhase += 1.0f;
            if (c.mPhase > c.mPeriod)
            {
                while (c.mPhase > c.mPeriod)
                {
                    c.mPhase -= c.mPeriod;
                }
                if (mMode == 1)
                {
                    c.mHeld = x;
                }
                else
                {
                    c.mSlope = (x - c.mHeld) * c.mInvPeriod;
                    c.mHeld += c.mSlope;
                }
            }
            else if (mMode != 1)
            {
                c.mHeld += c.mSlope;
            }
            c.mHeld = std::clamp(c.mHeld, -1.0f, 1.0f);

            float v = c.mHeld;
            if (companding)
            {
                v = Compress(v, mScale);
            }
            float q = 0.0f;
            if (!(v > -mThreshold && v < mThreshold))
            {
                q = SignOf(v) * (mStep * std::trunc(mLevels * std::fabs(v)) + mLevelOffset);
            }
            if (companding)
            {
                q = Expand(q, mScale);
            }
            q = std::clamp(q, -1.0f, 1.0f);
            if (send != nullptr)
            {
                send[i] = q;
            }
            out[i] = (1.0f - wet[i]) * dry + q * wet[i] * mWetGain;
        }
        for (float* s : {&c.mDc, &c.mIc1[0], &c.mIc1[1], &c.mIc2[0], &c.mIc2[1], &c.mHeld, &c.mSlope})
        {
            if (*s<kStateFloor&& * s> - kStateFloor)
            {
                *s = 0.0f;
            }
        }
    }
    mSampleCounter += block.mNumFrames;
    return true;
}

} // namespace Quorvel::dsp
