#include "tessaroprocessor/effects/Chorus.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
// Filter and interpolation states below this are flushed to zero.
constexpr float kFlushThreshold = 1e-20f;

inline float Flush(float x) noexcept
{
    return std::fabs(x) < kFlushThreshold ? 0.0f : x;
}

std::vector<ModuleParam> MakeChorusParams()
{
    auto mapped = [](const char* name, uint32_t kind, float min, float max, float curve)
    { return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f); };
    auto discrete = [](const char* name, uint32_t steps, float first)
    { return ModuleParam::ModuleParamDiscrete(name, steps, first, 1.0f); };
    std::vector<ModuleParam> params;
    params.reserve(Chorus::eNumParams);
    params.push_back(mapped("DryWet", kLinear, 0.0f, 1.0f, 1.0f));
    params.push_back(mapped("Delay", kLinear, 0.6f, 20.0f, 1.0f));
    params.push_back(mapped("Depth", kLinear, 0.0f, 10.0f, 1.0f));
    params.push_back(mapped("Freq", kExponential, 0.1f, 5.0f, 1.0f));
    params.push_back(mapped("Feedback", kLinear, 0.0f, 0.9f, 1.0f));
    params.push_back(discrete("FBPolarity", 2, 0.0f));
    params.push_back(discrete("StereoMode", 2, 0.0f));
    params.push_back(discrete("Voices", 3, 1.0f));
    params.push_back(discrete("LFOShape", 2, 0.0f));
    params.push_back(discrete("MidiSync", 2, 0.0f));
    params.push_back(discrete("RateSyncedType", 3, 0.0f));
    // One step per entry of the generators' default synced-rate table.
    params.push_back(discrete("RateSynced", 9, 0.0f));
    params.push_back(mapped("LPFfc", kLinear, 20.0f, 20000.0f, 1.0f));
    params.push_back(mapped("HPFfc", kLinear, 20.0f, 10000.0f, 1.0f));
    params.push_back(discrete("LPFOn", 2, 0.0f));
    params.push_back(discrete("HPFOn", 2, 0.0f));
    return params;
}

} // namespace

Chorus::Chorus(std::string name) : UnitModule(std::move(name), eNumInputs, 2, MakeChorusParams())
{
    SetParameterValue(eDryWet, 0.5f);
    SetParameterValue(eDelay, 5.0f);
    SetParameterValue(eDepth, 2.2f);
    SetParameterValue(eFreq, 0.99f);
    SetParameterValue(eFeedback, 0.0f);
    SetParameterValue(eVoices, 1.0f);
    SetParameterValue(eLFOShape, 0.0f);
    SetParameterNormalized(eMidiSync, 0.0f);
    SetParameterNormalized(eFBPolarity, 0.0f);
    for (LFO& lfo : mLfos)
    {
        lfo.SetParameterNormalized(LFO::eGateIn, 1.0f);
        lfo.SetParameterNormalized(LFO::eStereo, 0.0f);
        lfo.SetParameterNormalized(LFO::eControlRate, 1.0f);
    }
}

Chorus::~Chorus() = default;

void Chorus::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mInvSampleRate = 1.0f / sampleRate;
    mDelayMax = GetParameter(eDelay).mMax;
    mDepthMax = GetParameter(eDepth).mMax;
    mFreqMin = GetParameter(eFreq).mMin;
    mFreqMax = GetParameter(eFreq).mMax;

    for (LFO& lfo : mLfos)
    {
        lfo.Init(sampleRate, maxBlockSize);
        lfo.SetParameterMapping(LFO::eRateUnSynced, kExponential, false, mFreqMin, mFreqMax, 1.0f, 0.5f);
        lfo.SetParameterValue(LFO::eStereoSpread, 90.0f);
    }

    const auto length = static_cast<int32_t>(std::ceil((mDelayMax + mDepthMax) * (0.001f * sampleRate)));
    const auto voiceStep = static_cast<int32_t>(std::ceil(0.005f * sampleRate));
    for (uint32_t v = 0; v < kMaxVoices; ++v)
    {
        const auto size = static_cast<uint32_t>(std::max(length, 0) + 5 + static_cast<int32_t>(v) * voiceStep);
        for (auto& channel : mLines)
        {
            channel[v].Allocate(size);
            channel[v].mState = 0.0f;
        }
        mVoiceOffsets[v] = static_cast<int32_t>(v) * voiceStep;
    }

    mScratchStride = std::max(4u, (maxBlockSize + 3u) & ~3u);
    mScratch.assign(static_cast<size_t>(eNumScratch) * mScratchStride, 0.0f);

    for (SmootherLPF* smoother :
         {static_cast<SmootherLPF*>(&mDryWetSmoother), &mDelaySmoother, &mDepthSmoother, &mFeedbackSmoother})
    {
        smoother->SetSampleRate(sampleRate);
    }
    mDryWetSmoother.SetInterpolationSteps(maxBlockSize);
    for (auto& channel : mLfoSmoothers)
    {
        for (SmootherInterpLPF& smoother : channel)
        {
            smoother.SetSampleRate(sampleRate);
            smoother.SetInterpolationSteps(maxBlockSize);
        }
    }
    mHighPassSlew.mStepSamples = maxBlockSize;
    mHighPassSlew.mRange = GetParameter(eHPFfc).mMax - GetParameter(eHPFfc).mMin;
    mHighPassSlew.SetSampleRate(sampleRate);
    mLowPassSlew.mStepSamples = maxBlockSize;
    mLowPassSlew.mRange = GetParameter(eLPFfc).mMax - GetParameter(eLPFfc).mMin;
    mLowPassSlew.SetSampleRate(sampleRate);
}

void Chorus::DoReset(bool hard)
{
    for (auto& channel : mLines)
    {
        for (DelayLineBase<float>& line : channel)
        {
            line.Clear();
            line.mState = 0.0f;
        }
    }
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (uint32_t v = 0; v < kMaxVoices; ++v)
        {
            mLowPassState[c][v] = 0.0f;
            mHighPassState[c][v] = 0.0f;
        }
    }
    for (LFO& lfo : mLfos)
    {
        lfo.Reset(hard);
    }
    mDryWetSmoother.SetValue(GetParameterValue(eDryWet));
    const float feedback = GetParameterValue(eFeedback);
    mFeedbackSmoother.SetValue(GetParameterNormalized(eFBPolarity) < 0.5f ? feedback : -feedback);
    mGainsValid = false;
}

void Chorus::MakeLowPass(float fc) noexcept
{
    mLowPassCutoff = fc;
    const double a = 1.0 / std::tan(std::numbers::pi * fc / mSampleRate);
    mLpB0 = static_cast<float>(1.0 / (1.0 + a));
    mLpB1 = mLpB0;
    mLpA1 = static_cast<float>((1.0 - a) / (1.0 + a));
}

void Chorus::MakeHighPass(float fc) noexcept
{
    mHighPassCutoff = fc;
    const double w = mSampleRate / (std::numbers::pi * fc);
    const double c = 1.0 / (w + 1.0);
    mHpH0 = static_cast<float>(c * w);
    mHpH1 = static_cast<float>(-c * w);
    mHpH2 = static_cast<float>((1.0 - w) * c);
}

void Chorus::WriteVoiceRates(bool restart)
{
    const float rate = std::clamp(mLfoFrequency, mFreqMin, mFreqMax);
    for (uint32_t v = 0; v < mVoices; ++v)
    {
        if (restart)
        {
            mLfos[v].Reset(false);
        }
        mLfos[v].SetParameterValue(LFO::eRateUnSynced, rate);
        mLfos[v].SetParameterValue(LFO::ePhaseInit,
                                   static_cast<float>(v) * (1.0f / static_cast<float>(mVoices)) * 360.0f);
    }
}

bool Chorus::UpdateParameters(const ModuleBlock& block)
{
    const float k = 0.001f * mSampleRate;
    float delay = GetParameter(eDelay).GetModulatedValue(block, eInputDelayMod) * k;
    float depth = GetParameter(eDepth).GetModulatedValue(block, eInputDepthMod) * k;
    delay = std::max(delay, 2.0f);
    depth = std::min(std::max(depth, 0.0f), delay - 2.0f);
    const float lowCut = GetParameter(eLPFfc).GetModulatedValue(block, eInputLPFfcMod);
    const float highCut = GetParameter(eHPFfc).GetModulatedValue(block, eInputHPFfcMod);
    if (mResetPending)
    {
        mDelaySmoother.SetValue(delay);
        mDepthSmoother.SetValue(depth);
        mLowPassSlew.SetValue(lowCut);
        mHighPassSlew.SetValue(highCut);
        MakeLowPass(lowCut);
        MakeHighPass(highCut);
    }
    else
    {
        mDelaySmoother.SetTarget(delay);
        mDepthSmoother.SetTarget(depth);
        mLowPassSlew.SetTarget(lowCut);
        mHighPassSlew.SetTarget(highCut);
    }

    const bool freqChanged = IsParameterChanged(eFreq);
    if (freqChanged)
    {
        mLfoFrequency = GetParameterValue(eFreq);
    }
    if (IsParameterChanged(eVoices))
    {
        // The parameter may be re-ranged beyond the three voices this module has room for.
        const auto voices = static_cast<uint32_t>(GetParameterValue(eVoices));
        mVoices = std::clamp(voices, 1u, kMaxVoices);
        mDryShare = 1.0f / static_cast<float>(mVoices);
        mWetShare = std::sqrt(mDryShare);
        WriteVoiceRates(true);
    }
    else if (freqChanged)
    {
        WriteVoiceRates(false);
    }
    if (IsParameterChanged(eDryWet))
    {
        mDryWetSmoother.SetTarget(GetParameterValue(eDryWet));
    }
    if (IsParameterChanged(eFBPolarity))
    {
        mFeedbackSign = GetParameterNormalized(eFBPolarity) < 0.5f ? 1.0f : -1.0f;
    }
    if (IsParameterChanged(eStereoMode))
    {
        const float stereo = GetParameterNormalized(eStereoMode);
        mStereo = stereo > 0.5f;
        for (LFO& lfo : mLfos)
        {
            lfo.SetParameterNormalized(LFO::eStereo, stereo);
        }
        mChannels = mStereo ? 2u : 1u;
    }
    if (IsParameterChanged(eLFOShape))
    {
        const float waveform = static_cast<uint32_t>(GetParameterValue(eLFOShape)) == 1 ? 1.0f : 0.0f;
        for (LFO& lfo : mLfos)
        {
            lfo.SetParameterValue(LFO::eWaveform, waveform);
        }
    }
    if (IsParameterChanged(eLPFOn))
    {
        mLowPassOn = GetParameterNormalized(eLPFOn) > 0.5f;
    }
    if (IsParameterChanged(eHPFOn))
    {
        mHighPassOn = GetParameterNormalized(eHPFOn) > 0.5f;
    }
    if (IsParameterChanged(eMidiSync))
    {
        for (LFO& lfo : mLfos)
        {
            lfo.SetParameterNormalized(LFO::eMidiSync, GetParameterNormalized(eMidiSync));
        }
    }
    if (IsParameterChanged(eRateSynced))
    {
        for (LFO& lfo : mLfos)
        {
            lfo.SetParameterValue(LFO::eRateSynced, GetParameterValue(eRateSynced));
        }
    }
    if (IsParameterChanged(eRateSyncedType))
    {
        for (LFO& lfo : mLfos)
        {
            lfo.SetParameterNormalized(LFO::eRateSyncedType, GetParameterNormalized(eRateSyncedType));
        }
    }
    if (mLowPassOn)
    {
        const float fc = mLowPassSlew.Process();
        if (fc != mLowPassCutoff)
        {
            MakeLowPass(fc);
        }
    }
    if (mHighPassOn)
    {
        const float fc = mHighPassSlew.Process();
        if (fc != mHighPassCutoff)
        {
            MakeHighPass(fc);
        }
    }
    return true;
}

bool Chorus::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mScratchStride);
    if (block.mNumInputs == 0 || block.mInputs == nullptr || block.mInputs[0] == nullptr || block.mNumOutputs == 0 ||
        block.mOutputs == nullptr || block.mOutputs[0] == nullptr)
    {
        return true;
    }

    // Dry/wet, feedback, delay and depth curves.
    mDryWetSmoother.SetTarget(GetParameter(eDryWet).GetModulatedValue(block, eInputDryWetMod));
    const bool settled = mDryWetSmoother.IsSettled() && !mDryWetSmoother.IsInterpolating();
    if (!settled)
    {
        mGainsValid = false;
    }
    mDryWetSmoother.ProcessBlock(Scratch(eDryWetCurve), n);
    mFeedbackSmoother.SetTarget(mFeedbackSign * GetParameter(eFeedback).GetModulatedValue(block, eInputFeedbackMod));
    mFeedbackSmoother.ProcessBlock(Scratch(eFeedbackCurve), n);
    mDelaySmoother.ProcessBlock(Scratch(eDelayCurve), n);
    mDepthSmoother.ProcessBlock(Scratch(eDepthCurve), n);

    // The voice LFOs: one value per block, glided per sample.
    const float* rateInput = GetModulationInput(block, eInputRateMod);
    for (uint32_t v = 0; v < mVoices; ++v)
    {
        float* lfoInputs[2] = {const_cast<float*>(rateInput), nullptr};
        float* lfoOutputs[2] = {Scratch(eLfoLeft + v), Scratch(eLfoRight + v)};
        RunModuleBlock(mLfos[v], block.ForChild(lfoInputs, 2, lfoOutputs, 2));
    }
    for (uint32_t v = 0; v < mVoices; ++v)
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            float* curve = Scratch((c == 0 ? eLfoLeft : eLfoRight) + v);
            SmootherInterpLPF& smoother = mLfoSmoothers[c][v];
            if (mResetPending)
            {
                smoother.SetValue(curve[0]);
            }
            smoother.SetTarget(curve[0]);
            smoother.ProcessBlock(curve, n);
        }
    }

    float* dryGain = Scratch(eDryGain);
    float* wetGain = Scratch(eWetGain);
    if (!settled || !mGainsValid)
    {
        const float* w = Scratch(eDryWetCurve);
        constexpr float kQuarter = static_cast<float>(std::numbers::pi * 0.5);
        for (uint32_t i = 0; i < n; ++i)
        {
            dryGain[i] = std::cos(w[i] * kQuarter);
            wetGain[i] = std::sin(w[i] * kQuarter);
        }
        mGainsValid = settled;
    }

    const float* inLeft = block.mInputs[0];
    const float* inRight = block.mNumInputs > 1 ? block.mInputs[1] : nullptr;
    float* outLeft = block.mOutputs[0];
    float* outRight = block.mNumOutputs > 1 ? block.mOutputs[1] : nullptr;
    const float* delayCurve = Scratch(eDelayCurve);
    float* depthCurve = Scratch(eDepthCurve);
    const float* feedbackCurve = Scratch(eFeedbackCurve);

    for (uint32_t i = 0; i < n; ++i)
    {
        float x[2];
        x[0] = inLeft[i];
        x[1] = inRight != nullptr ? inRight[i] : x[0];
        if (!mStereo && inRight != nullptr)
        {
            x[0] = (x[0] + x[1]) * 0.5f;
        }
        float sum[2] = {0.0f, 0.0f};
        const float delaySamples = delayCurve[i];
        for (uint32_t c = 0; c < mChannels; ++c)
        {
            for (uint32_t v = 0; v < mVoices; ++v)
            {
                float d = depthCurve[i];
                if (d >= delaySamples)
                {
                    d = delaySamples - 1.0f;
                    depthCurve[i] = d;
                }
                const float lfo = Scratch((c == 0 ? eLfoLeft : eLfoRight) + v)[i];
                const float t = static_cast<float>(mVoiceOffsets[v]) + delaySamples + d * lfo;
                const float whole = std::floor(t);
                const float f = t - whole;
                const auto j = static_cast<int32_t>(whole);
                DelayLineBase<float>& line = mLines[c][v];
                float y;
                if (j <= 0)
                {
                    y = x[c];
                }
                else
                {
                    y = (line.Read(j) - line.mState) * (1.0f - f) / (1.0f + f) + line.Read(j + 1);
                    line.mState = Flush(y);
                }
                if (mLowPassOn)
                {
                    float& s = mLowPassState[c][v];
                    const float out = mLpB0 * y + s;
                    s = Flush(mLpB1 * y - mLpA1 * out);
                    y = out;
                }
                if (mHighPassOn)
                {
                    float& s = mHighPassState[c][v];
                    const float out = mHpH0 * y + s;
                    s = Flush(mHpH1 * y - mHpH2 * out);
                    y = out;
                }
                line.Write(Flush(x[c] - feedbackCurve[i] * y));
                sum[c] += dryGain[i] * x[c] * mDryShare + wetGain[i] * y * mWetShare;
            }
        }
        outLeft[i] = sum[0];
        if (outRight != nullptr)
        {
            outRight[i] = mStereo ? sum[1] : sum[0];
        }
    }
    return true;
}

} // namespace Quorvel::dsp
