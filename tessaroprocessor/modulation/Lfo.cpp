#include "tessaroprocessor/modulation/Lfo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr float kTwoPi = 6.2831855f;
constexpr double kMinimumSmoothingTime = 1e-12;

std::vector<ModuleParam> MakeLfoParams()
{
    std::vector<ModuleParam> params;
    params.reserve(static_cast<uint32_t>(LFO::eNumLfoParams) - static_cast<uint32_t>(IGenerator::eNumGeneratorParams));
    params.emplace_back("Waveform", static_cast<uint32_t>(LFO::eNumWaveforms), 0.0f, 1.0f);
    params.emplace_back("Amp");
    params.emplace_back("Smooth");
    params.emplace_back("SmoothRateLinked", 2u, 0.0f, 1.0f);
    params.emplace_back("Fade");
    params.emplace_back("Stereo");
    params.emplace_back("StereoSpread", kLinearMapping, false, 0.0f, 360.0f, 0.0f, 0.0f);
    params.emplace_back("SnHStereoMode", 2u, 0.0f, 1.0f);
    params.emplace_back("Unipolar");
    params.emplace_back("CurrentPhaseFeedback");
    params.emplace_back("CurrentValueLFeedback", kLinearMapping, false, -1.0f, 1.0f, 0.0f, 0.0f);
    return params;
}

inline float FracF(float x) noexcept
{
    return x - std::trunc(x);
}

} // namespace

LFO::LFO(std::string name, uint32_t seed)
    : IGenerator(std::move(name), 3, 2, MakeLfoParams()), mRandomState(MakeRandomState(seed))
{
    SetParameterValue(eMode, 2.0f);
    SetRateInputMode(eRateInputModulated, 0);
    SetParameterNormalized(eSmooth, 0.0f);
    SetParameterNormalized(eSmoothRateLinked, 0.0f);
    SetParameterNormalized(eFade, 0.0f);
    SetParameterNormalized(eUnipolar, 0.0f);
    SetParameterNormalized(eAmp, 1.0f);
}

LFO::~LFO() = default;

float LFO::DrawRandom() noexcept
{
    return static_cast<float>(NextRandom(mRandomState)) * 4.656613e-10f - 1.0f;
}

float LFO::WaveformValue(uint32_t waveform, float p) noexcept
{
    switch (waveform)
    {
    case eWaveSine:
        return std::sin(kTwoPi * p);
    case eWaveTriangle:
        if (p < 0.25f)
        {
            return 4.0f * p;
        }
        if (p < 0.75f)
        {
            return 2.0f - 4.0f * p;
        }
        return 4.0f * p - 4.0f;
    case eWaveSawDown:
        return 1.0f - 2.0f * p;
    case eWaveSawUp:
        return 2.0f * p - 1.0f;
    case eWaveSquare:
        return p < 0.5f ? 1.0f : -1.0f;
    default:
        return 0.0f;
    }
}

float LFO::FadeExp(float x) noexcept
{
    float p = 14.42695f * x;
    if (p < -126.0f)
    {
        p = -126.0f;
    }
    const auto w = static_cast<int32_t>(p);
    const float z = p - static_cast<float>(w) + (p < 0.0f ? 1.0f : 0.0f);
    const auto bits =
        static_cast<uint32_t>(8388608.0f * (p + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z));
    return std::bit_cast<float>(bits);
}

void LFO::SetSmoothingTime(double seconds)
{
    const double time = std::max(seconds, kMinimumSmoothingTime);
    for (SmootherLPF& smoother : mSmoothers)
    {
        if (smoother.mTime != time)
        {
            smoother.mTime = time;
            smoother.UpdateCoefficients();
        }
    }
}

void LFO::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    IGenerator::DoInit(sampleRate, maxBlockSize);
    mLfoSampleRate = sampleRate;
    mFramesPerStep = GetParameterNormalized(eControlRate) > 0.5f ? static_cast<float>(maxBlockSize) : 1.0f;
    for (SmootherLPF& smoother : mSmoothers)
    {
        smoother.mSampleRate = sampleRate;
        smoother.mStepSamples = static_cast<uint32_t>(mFramesPerStep);
        smoother.UpdateCoefficients();
    }
}

void LFO::DoReset(bool hard)
{
    IGenerator::DoReset(hard);
    for (SmootherLPF& smoother : mSmoothers)
    {
        smoother.SetValue(0.0f);
    }
    const float r = DrawRandom();
    mHeld[0] = r;
    mHeld[1] = r;
    mRightSwitched = false;
}

void LFO::Restart()
{
    IGenerator::Restart();
    const float r = DrawRandom();
    mHeld[0] = r;
    mHeld[1] = r;
    mFadePosition = GetParameterValue(eFade) > 0.0f ? 0.0f : 1.0f;
}

bool LFO::UpdateParameters(const ModuleBlock& block)
{
    IGenerator::UpdateParameters(block);
    if (!mParamsDirty && !mHardResetPending)
    {
        return true;
    }
    if (IsParameterChanged(eStereo))
    {
        mChannelCount = GetParameterValue(eStereo) > 0.5f ? 2 : 1;
    }
    if (IsParameterChanged(eWaveform))
    {
        const float waveform = GetParameterValue(eWaveform);
        mWaveform = waveform > 0.0f ? std::min(static_cast<uint32_t>(waveform), eNumWaveforms - 1u) : 0u;
    }
    if (IsParameterChanged(eSnHStereoMode))
    {
        mSnHStereoMode = GetParameterValue(eSnHStereoMode) >= 0.5f ? 1u : 0u;
    }
    if (IsParameterChanged(eSmooth) || IsParameterChanged(eSmoothRateLinked))
    {
        mSmoothingLinked = GetParameterNormalized(eSmoothRateLinked) > 0.5f;
        if (!mSmoothingLinked)
        {
            const float smooth = GetParameterValue(eSmooth);
            mSmoothingOn = smooth > 0.0f;
            SetSmoothingTime(static_cast<double>(smooth));
        }
    }
    if (IsParameterChanged(eFade))
    {
        const float fade = GetParameterValue(eFade);
        if (fade > 0.0f && mLfoSampleRate > 0.0f)
        {
            mFadeIncrement = mFramesPerStep / (fade * mLfoSampleRate);
        }
        else
        {
            mFadePosition = 1.0f;
        }
    }
    if (IsParameterChanged(eUnipolar))
    {
        mUnipolar = GetParameterNormalized(eUnipolar) > 0.5f;
    }
    return true;
}

bool LFO::Generate(const ModuleBlock& block)
{
    const uint32_t frames = block.mNumFrames;
    const float amp = mParams[eAmp].GetModulatedValue(block, 1);

    if (mSmoothingLinked)
    {
        const double smooth = static_cast<double>(GetParameterValue(eSmooth));
        const double time = smooth * CycleSeconds(mRateLane[0]);
        mSmoothingOn = time > 0.0;
        SetSmoothingTime(mSmoothingOn ? time : 0.0);
    }

    float phaseShift = 0.0f;
    if (block.mNumInputs >= 3 && GetModulationInput(block, 2) != nullptr)
    {
        ModuleParam& phaseInit = mParams[ePhaseInit];
        phaseShift = (phaseInit.GetModulatedValue(block, 2) - phaseInit.GetPlainValue()) / 360.0f + 1.0f;
    }

    const bool fading = mFadePosition < 1.0f;
    float firstLeft = 0.0f;
    const uint32_t channels = std::min(mChannelCount, block.mOutputs != nullptr ? block.mNumOutputs : 0u);
    for (uint32_t c = 0; c < channels; ++c)
    {
        float* out = block.mOutputs[c];
        if (out == nullptr)
        {
            continue;
        }
        const float spread = c == 0 ? 0.0f : GetParameterValue(eStereoSpread) / 360.0f;
        const float spreadTwice = 2.0f * spread;
        SmootherLPF& smoother = mSmoothers[c];
        for (uint32_t i = 0; i < frames; ++i)
        {
            float v;
            if (mWaveform == eWaveSampleAndHold)
            {
                if (c == 0)
                {
                    mPreviousLeft = mHeld[0];
                    if (mTriggerLane[i] > 0.5f)
                    {
                        const float r = DrawRandom();
                        mHeld[0] = r;
                        if (mSnHStereoMode == 1)
                        {
                            mHeld[1] = -r;
                        }
                        mRightSwitched = false;
                    }
                }
                else if (mSnHStereoMode == 0)
                {
                    // The right channel takes over the left value once the phase has moved on by the spread.
                    const float ph = mPhaseLane[i];
                    const float advance = std::fmod(ph + 1.0f - mLastRightPhase, 1.0f);
                    if (advance >= spreadTwice || spreadTwice >= 1.0f)
                    {
                        if (mTriggerLane[i] > 0.5f)
                        {
                            mHeld[1] = spreadTwice < 1.0f ? mHeld[0] : mPreviousLeft;
                            mRightSwitched = false;
                        }
                    }
                    else if (ph + std::clamp(1.0f - spreadTwice, 0.0f, 1.0f) >= 1.0f && !mRightSwitched)
                    {
                        mHeld[1] = mPreviousLeft;
                        mRightSwitched = true;
                    }
                    mLastRightPhase = ph;
                }
                v = mHeld[c];
            }
            else
            {
                v = WaveformValue(mWaveform, FracF(spread + phaseShift + mPhaseLane[i]));
            }
            if (mUnipolar)
            {
                v = 0.5f * v + 0.5f;
            }
            v *= amp;
            if (mSmoothingOn)
            {
                smoother.SetTarget(v);
                v = smoother.Process();
            }
            if (fading)
            {
                const float x = std::min(mFadePosition + static_cast<float>(i) * mFadeIncrement, 1.0f);
                v *= (FadeExp(x) - 1.0f) / mFadeNormaliser;
            }
            out[i] = v;
        }
        if (c == 0 && frames > 0)
        {
            firstLeft = out[0];
        }
    }
    if (fading)
    {
        mFadePosition += static_cast<float>(frames) * mFadeIncrement;
    }

    mParams[eCurrentPhaseFeedback].SetPlainValue(FracF(phaseShift + mPhaseLane[0]));
    mParams[eCurrentValueLFeedback].SetPlainValue(firstLeft);
    return true;
}

} // namespace Quorvel::dsp
