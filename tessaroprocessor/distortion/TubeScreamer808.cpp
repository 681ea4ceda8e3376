#include "tessaroprocessor/distortion/TubeScreamer808.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr float kLevelScale = 0.9783966f;
constexpr float kStateFloor = 1e-20f;

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(TubeScreamer808::eNumParams);
    for (const char* name : {"DryWet", "Drive", "Tone", "Level", "Stereo"})
    {
        params.emplace_back(name);
    }
    params.emplace_back("InGainCompensated", kLinearMapping, false, -40.0f, 40.0f, 1.0f, 0.5f);
    params.emplace_back("ClippingLED");
    return params;
}

void Flush(float& s) noexcept
{
    if (s < kStateFloor && s > -kStateFloor)
    {
        s = 0.0f;
    }
}

} // namespace

TubeScreamer808::TubeScreamer808(std::string name) : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams())
{
    SetParameterNormalized(eStereo, 1.0f);
    SetParameterValue(eInGainCompensated, 0.0f);
}

TubeScreamer808::~TubeScreamer808() = default;

float TubeScreamer808::WrightOmega(float x) noexcept
{
    if (x < -7.0f)
    {
        return 0.0f;
    }
    if (x <= 0.0f)
    {
        return ((((-1.7108663e-05f * x + 0.000116507035f) * x + 0.008224752f) * x + 0.08612126f) * x + 0.36189625f) *
                   x +
               0.56714326f;
    }
    if (x <= 20.0f)
    {
        return ((((-1.6799623e-06f * x + 0.00014539552f) * x - 0.004629406f) * x + 0.07086761f) * x + 0.36189625f) * x +
               0.56714326f;
    }
    return x - std::log(x);
}

void TubeScreamer808::ComputeDrive(float d) noexcept
{
    mR = 500000.0f * d + 51000.0f;
    mRho = mR / (mR51 + mR);
    const float rp = mRho * mR51;
    const float rs = rp + 0.568f;
    mH = 0.5f * rp / rs;
    mRsIs = rs * 5.04e-9f;
    mK = std::log(rs * 5.5620887e-8f) + rs * 5.5620887e-8f;
}

void TubeScreamer808::ComputeTone(float t) noexcept
{
    const float d = 1.0f / ((mPe0 * t + mPdc) * t + mPd8);
    const float m = (mPec * t + mPe8) * t;
    mB0 = (mPe4 + m) * d;
    mB1 = 20000.0f * d;
    mB2 = (mPf0 - m) * d;
    mA1 = ((mPf8 * t - mPf8) * t + mPf4) * d;
    mA2 = ((mP104 * t + mP100) * t + mPfc) * d;
}

void TubeScreamer808::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    const float fs = sampleRate;
    const float c = 0.027594f * fs;
    mHpB = 0.02754f * fs / (1.0f + c);
    mHpA = (1.0f - c) / (1.0f + c);
    mR51 = 9803921408.0f / fs;
    const float r10 = 500000.0f / fs;
    mC10 = r10 / (r10 + 10000.0f);
    const float r47 = 10638298.0f / fs;
    mC47 = 2.0f * r47 / (r47 + 4700.0f);
    mH47 = 0.5f / r47;

    const float f = fs;
    const float w = 2.0f * fs;
    mPd8 = w * (0.00021296f * f + 4.9324f) + 11000.0f;
    mPdc = w * (0.0242f * f + 58.3f);
    mPe0 = w * (-60.5f - 0.0242f * f);
    mPe4 = 10000.0f + 0.968f * f;
    mPe8 = 114.4f * f;
    mPec = -110.0f * f;
    mPf0 = 10000.0f - 0.968f * f;
    mPf4 = 22000.0f - 0.00021296f * w * w;
    mPf8 = 0.0242f * w * w;
    mPfc = w * (0.00021296f * f - 4.9324f) + 11000.0f;
    mP100 = w * (0.0242f * f - 58.3f);
    mP104 = w * (60.5f - 0.0242f * f);
    mAlpha = 1.0f - std::exp(-5.0f / fs);

    ComputeTone(mTone);
    for (SmootherLPF& s : mSmoothers)
    {
        s.mStepSamples = std::max(maxBlockSize, 1u);
        s.SetSampleRate(sampleRate);
    }
}

void TubeScreamer808::DoReset(bool /*hard*/)
{
    ComputeDrive(0.0f);
    ComputeTone(0.0f);
    mLastDrive = 0.0f;
    mLastTone = 0.0f;
    mChannels[0] = SChannel();
    mChannels[1] = SChannel();
    mDrive = 0.0f;
    mTone = 0.0f;
    mLevel = 0.0f;
    mEnvelope = 0.0f;
    for (uint32_t p = 0; p < 4; ++p)
    {
        mSmoothers[p].SetValue(GetParameter(eDryWet + p).GetNormalizedValue());
    }
    SetParameterNormalized(eClippingLED, 0.0f);
}

bool TubeScreamer808::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (IsParameterChanged(eStereo))
    {
        mChannelCount = GetParameter(eStereo).GetNormalizedValue() < 0.5f ? 1u : 2u;
    }
    if (IsParameterChanged(eInGainCompensated))
    {
        mInGain = std::pow(10.0f, GetParameter(eInGainCompensated).GetPlainValue() / 20.0f);
        mInvInGain = 1.0f / mInGain;
    }
    return true;
}

bool TubeScreamer808::Process(const ModuleBlock& block)
{
    float values[4];
    for (uint32_t p = 0; p < 4; ++p)
    {
        SmootherLPF& s = mSmoothers[p];
        s.SetTarget(GetParameter(eDryWet + p).GetModulatedValue(block, kFirstModulationInput + p));
        values[p] = s.Process();
    }
    const float wet = values[0];
    mDrive = values[1];
    mTone = values[2];
    mLevel = values[3];
    if (mDrive != mLastDrive)
    {
        ComputeDrive(mDrive);
        mLastDrive = mDrive;
    }
    if (mTone != mLastTone)
    {
        ComputeTone(mTone);
        mLastTone = mTone;
    }
    const float outScale = wet * mLevel * kLevelScale * mInvInGain;

    const uint32_t n = block.mNumFrames;
    const uint32_t channels = std::min({mChannelCount, block.mNumInputs, block.mNumOutputs});
    for (uint32_t ch = 0; ch < channels; ++ch)
    {
        const float* in = block.mInputs[ch];
        float* out = block.mOutputs[ch];
        if (in == nullptr || out == nullptr)
        {
            continue;
        }
        SChannel& st = mChannels[ch];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float x = in[i];
            if (ch == 0)
            {
                mEnvelope += (std::fabs(x) - mEnvelope) * mAlpha;
            }
            const float u = mHpB * mInGain * x;
            const float v = st.mS1 + u;
            st.mS1 = -(mHpA * v + u);

            const float w1 = v + st.mS2;
            const float k1 = mC10 * w1;
            const float w2 = w1 - k1;
            st.mS2 -= 2.0f * k1;

            const float k2 = (st.mS3 + w2) * mC47;
            st.mS3 -= k2;

            const float current = mH47 * k2 * mR;
            const float a = (current - st.mS4) * mRho - current;

            float e;
            if (a >= 0.0f)
            {
                e = (0.09061344f * WrightOmega(mK + 22.071781f * a) - mRsIs) * mH - a;
            }
            else
            {
                e = (mRsIs - 0.09061344f * WrightOmega(mK - 22.071781f * a)) * mH - a;
            }
            st.mS4 = 2.0f * e - st.mS4;

            const float y = e + w2;
            const float o = mB0 * y + st.mZ1;
            st.mZ1 = mB1 * y + st.mZ2 - mA1 * o;
            st.mZ2 = mB2 * y - mA2 * o;
            out[i] = x * (1.0f - wet) + o * outScale;
        }
        for (float* s : {&st.mS1, &st.mS2, &st.mS3, &st.mS4, &st.mZ1, &st.mZ2})
        {
            Flush(*s);
        }
    }
    Flush(mEnvelope);
    const float led = mEnvelope * 3.1565657f * GetParameter(eDrive).GetNormalizedValue() - 0.010101011f;
    SetParameterNormalized(eClippingLED, std::clamp(led, 0.0f, 1.0f));
    return true;
}

} // namespace Quorvel::dsp
