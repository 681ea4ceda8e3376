#include "tessaroprocessor/effects/Delay.h"

#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/effects/EchoTools.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
constexpr uint32_t kBipolarPolynomial = 6;
// Longest delay in seconds.
constexpr float kLongestDelay = 4.0f;

std::vector<ModuleParam> MakeDelayParams()
{
    auto mapped = [](const char* name, uint32_t kind, float min, float max, float curve)
    { return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f); };
    auto discrete = [](const char* name, uint32_t steps)
    { return ModuleParam::ModuleParamDiscrete(name, steps, 0.0f, 1.0f); };
    std::vector<ModuleParam> params;
    params.reserve(Delay::eNumParams);
    params.push_back(mapped("DelayTimeMs", kExponential, 2.0f, 2000.0f, 3.0f));
    params.push_back(mapped("Feedback", kLinear, 0.0f, 1.0f, 1.0f));
    params.push_back(mapped("Wet", kLinear, 0.0f, 1.0f, 1.0f));
    params.push_back(mapped("HPFreq", kExponential, 20.0f, 10000.0f, 6.0f));
    params.push_back(mapped("LPFreq", kExponential, 250.0f, 20000.0f, 6.0f));
    params.push_back(mapped("StereoWidth", kLinear, 0.0f, 0.2f, 1.0f));
    params.push_back(mapped("StereoWidthPP", kLinear, 0.0f, 1.0f, 1.0f));
    params.push_back(discrete("StereoMode", 2));
    params.push_back(discrete("MidiSync", 2));
    params.push_back(discrete("RateSyncedType", 3));
    params.push_back(discrete("DelayTimeSynced", static_cast<uint32_t>(SyncedNoteValues.size())));
    params.push_back(mapped("DelayFineMs", kBipolarPolynomial, -50.0f, 50.0f, 3.0f));
    params.push_back(mapped("VibratoMaxAmount", kLinear, 0.0f, 100.0f, 1.0f));
    return params;
}

// Reads a line at a delay of `d` samples: interpolated (four points, fifth order) or at the truncated delay.
inline float ReadLine(const DelayLineBase<float>& line, float d, bool interpolate) noexcept
{
    if (interpolate)
    {
        const float whole = std::floor(d);
        return line.ReadQuintic(static_cast<int32_t>(whole), d - whole);
    }
    return line.Read(static_cast<int32_t>(d));
}

} // namespace

Delay::Delay(std::string name)
    : UnitModule(std::move(name), eNumInputs, 2, MakeDelayParams()), mSyncedTimes(SyncedNoteValues)
{
    SetParameterValue(eDelayFineMs, 0.0f);
    SetParameterValue(eVibratoMaxAmount, 100.0f);
}

Delay::~Delay() = default;

void Delay::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mInvSampleRate = 1.0f / sampleRate;
    mSamplesPerMs = sampleRate * 0.001f;
    mBlockSize = maxBlockSize;
    mMaxStereoWidth = GetParameter(eStereoWidth).mMax;

    const float maxMs = GetParameter(eDelayTimeMs).mMax;
    const float longest = maxMs < 4000.0f ? kLongestDelay : maxMs / 1000.0f;
    mMaxDelay = static_cast<int32_t>(longest * sampleRate);
    mMaxDelayR = static_cast<int32_t>(longest * sampleRate * (1.0f + mMaxStereoWidth));
    mLineL.Allocate(static_cast<uint32_t>(mMaxDelay + 5));
    mLineR.Allocate(static_cast<uint32_t>(mMaxDelayR + 5));

    for (SmootherLPF* smoother : {&mDelaySmoother, &mWidthSmoother, static_cast<SmootherLPF*>(&mWetSmoother),
                                  static_cast<SmootherLPF*>(&mPingPongWidthSmoother)})
    {
        smoother->SetSampleRate(sampleRate);
    }
    mWetSmoother.SetInterpolationSteps(maxBlockSize);
    mPingPongWidthSmoother.SetInterpolationSteps(maxBlockSize);
    SetUpFrequencySmoother(mLowPassSmoother, GetParameter(eLPFreq), maxBlockSize, sampleRate);
    SetUpFrequencySmoother(mHighPassSmoother, GetParameter(eHPFreq), maxBlockSize, sampleRate);

    mScratchStride = std::max(4u, (maxBlockSize + 3u) & ~3u);
    mScratch.assign(static_cast<size_t>(eNumScratch) * mScratchStride, 0.0f);

    mHighPass.SetHighPass(mHighPassFreq, sampleRate, kEchoButterworthAlpha);
    mLowPass.SetLowPass(mLowPassFreq, sampleRate, kEchoButterworthAlpha);
    mMinDelay = std::max(static_cast<int32_t>(sampleRate * 0.001f * GetParameter(eDelayTimeMs).mMin), 2);
}

void Delay::DoReset(bool)
{
    mLineL.Clear();
    mLineR.Clear();
    mWidthSmoother.SetValue(GetParameterValue(eStereoWidth));
    mWetSmoother.SetValue(2.0f * GetParameterValue(eWet));
    mLowPassSmoother.SetValue(GetParameterValue(eLPFreq));
    mHighPassSmoother.SetValue(GetParameterValue(eHPFreq));
    mLowPass.ClearStates();
    mHighPass.ClearStates();
}

float Delay::GetSyncedTime(float index) const noexcept
{
    if (mSyncedTimes.empty())
    {
        return 0.0001f;
    }
    const float factor = SyncedTypeFactor(mSyncType);
    // Seconds of a whole note at 1 beat per minute, stretched like the chosen note.
    const float wholeNote = mSyncType == 2 ? 360.0f : (mSyncType == 1 ? 160.0f : 240.0f);
    float t = SyncedNoteValue(mSyncedTimes, index) * 240.0f / mTempo * factor;
    if (t > kLongestDelay)
    {
        float best = 0.0f;
        for (const float value : mSyncedTimes)
        {
            const float candidate = value * wholeNote / mTempo;
            if (candidate < kLongestDelay && candidate > best)
            {
                best = candidate;
            }
        }
        t = best;
    }
    // Also catches a tempo that is not a number.
    return t >= 0.0001f ? t : 0.0001f;
}

float Delay::SamplesOfTimeParameter(const ModuleBlock* block) noexcept
{
    if (mMidiSync)
    {
        ModuleParam& index = GetParameter(eDelayTimeSynced);
        return GetSyncedTime(block != nullptr ? index.GetModulatedValue(*block, eInputTimeMod)
                                              : index.GetPlainValue()) *
               mSampleRate;
    }
    ModuleParam& time = GetParameter(eDelayTimeMs);
    return (block != nullptr ? time.GetModulatedValue(*block, eInputTimeMod) : time.GetPlainValue()) * mSamplesPerMs;
}

bool Delay::UpdateParameters(const ModuleBlock& block)
{
    mTempo = block.mTempo;
    if (IsParameterChanged(eStereoMode))
    {
        mPingPong = GetParameterValue(eStereoMode) >= 0.5f;
    }
    if (IsParameterChanged(eHPFreq))
    {
        mHighPassFreq = GetParameterValue(eHPFreq);
        mHighPass.SetHighPass(mHighPassFreq, mSampleRate, kEchoButterworthAlpha);
    }
    if (IsParameterChanged(eLPFreq))
    {
        mLowPassFreq = GetParameterValue(eLPFreq);
        mLowPass.SetLowPass(mLowPassFreq, mSampleRate, kEchoButterworthAlpha);
    }
    if (IsParameterChanged(eMidiSync))
    {
        mMidiSync = GetParameterValue(eMidiSync) >= 0.5f;
    }
    if (IsParameterChanged(eRateSyncedType))
    {
        mSyncType = static_cast<int32_t>(GetParameterValue(eRateSyncedType));
    }
    if (IsParameterChanged(eVibratoMaxAmount))
    {
        mVibratoMaxMs = GetParameterValue(eVibratoMaxAmount);
    }
    if (mResetPending)
    {
        // After Init or Reset the delay starts at the parameter's value; offsets glide in from there.
        mDelaySmoother.SetValuePrecise(SamplesOfTimeParameter(nullptr));
    }
    return true;
}

bool Delay::Process(const ModuleBlock& block)
{
    if (block.mNumInputs == 0 || block.mInputs == nullptr || block.mInputs[0] == nullptr || block.mNumOutputs == 0 ||
        block.mOutputs == nullptr || block.mOutputs[0] == nullptr || mBlockSize == 0)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBlockSize);
    const float* inL = block.mInputs[0];
    const float* inR = block.mNumInputs > 1 ? block.mInputs[1] : nullptr;
    float* outL = block.mOutputs[0];
    float* outR = block.mNumOutputs > 1 ? block.mOutputs[1] : nullptr;

    // 1. Delay target.
    float target = SamplesOfTimeParameter(&block);
    target += GetParameter(eDelayFineMs).GetModulatedValue(block, eInputFineMod) * mSamplesPerMs;
    bool vibrato = false;
    if (block.mNumInputs >= eNumInputs)
    {
        if (const float* vib = GetModulationInput(block, eInputVibrato))
        {
            target += mVibratoMaxMs * mSamplesPerMs * vib[0];
            vibrato = true;
        }
    }
    if (!(target >= static_cast<float>(mMinDelay)))
    {
        target = static_cast<float>(mMinDelay);
    }
    target = std::min(target, static_cast<float>(mMaxDelay));

    // 2.-3. Per-sample delay and widths.
    float* delay = Scratch(eScratchDelay);
    float* width = Scratch(eScratchWidth);
    float* pingPong = Scratch(eScratchPingPong);
    bool moving = !mDelaySmoother.IsSettled() || !mWidthSmoother.IsSettled();
    mDelaySmoother.SetTarget(target);
    moving = moving || !mDelaySmoother.IsSettled();
    mDelaySmoother.ProcessBlock(delay, mBlockSize);
    if (!mPingPong)
    {
        mWidthSmoother.SetTarget(GetParameter(eStereoWidth).GetModulatedValue(block, eInputWidthMod));
        moving = moving || !mWidthSmoother.IsSettled();
        mWidthSmoother.ProcessBlock(width, mBlockSize);
    }
    else
    {
        std::fill(width, width + n, 0.0f);
        mPingPongWidthSmoother.SetTarget(GetParameter(eStereoWidthPP).GetModulatedValue(block, eInputWidthMod));
        mPingPongWidthSmoother.ProcessBlock(pingPong, mBlockSize);
    }

    // 4. Fractional reads only while something moves.
    const bool interpolate = moving || GetModulationInput(block, eInputTimeMod) != nullptr || vibrato ||
                             (!mPingPong && GetModulationInput(block, eInputWidthMod) != nullptr);

    // 5. Dry/wet.
    float* wet = Scratch(eScratchWet);
    float* dry = Scratch(eScratchDry);
    mWetSmoother.SetTarget(2.0f * GetParameter(eWet).GetModulatedValue(block, eInputWetMod));
    mWetSmoother.ProcessBlock(wet, mBlockSize);
    for (uint32_t i = 0; i < n; ++i)
    {
        const float w = wet[i];
        dry[i] = std::clamp(2.0f - w, 0.0f, 1.0f);
        wet[i] = std::clamp(w, 0.0f, 1.0f);
    }

    // 6.-7. Feedback and the smoothed cutoffs.
    mFeedbackGain = GetParameter(eFeedback).GetModulatedValue(block, eInputFeedbackMod);
    mHighPassSmoother.SetTarget(GetParameter(eHPFreq).GetModulatedValue(block, eInputHPFreqMod));
    if (mHighPassSmoother.Process() != mHighPassFreq)
    {
        mHighPassFreq = mHighPassSmoother.GetCurrent();
        mHighPass.SetHighPass(mHighPassFreq, mSampleRate, kEchoButterworthAlpha);
    }
    mLowPassSmoother.SetTarget(GetParameter(eLPFreq).GetModulatedValue(block, eInputLPFreqMod));
    if (mLowPassSmoother.Process() != mLowPassFreq)
    {
        mLowPassFreq = mLowPassSmoother.GetCurrent();
        mLowPass.SetLowPass(mLowPassFreq, mSampleRate, kEchoButterworthAlpha);
    }

    // 8. The lines.
    const float feedback = mFeedbackGain;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float xL = inL[i];
        const float xR = inR != nullptr ? inR[i] : 0.0f;
        const float d = delay[i];
        const float dL = ReadLine(mLineL, d, interpolate);
        const float dR = ReadLine(mLineR, (1.0f + width[i]) * d, interpolate);
        const float lL = mLowPass.Process(0, mHighPass.Process(0, dL));
        const float lR = mLowPass.Process(1, mHighPass.Process(1, dR));
        float eL;
        float eR;
        if (!mPingPong)
        {
            mLineL.Write(xL + feedback * lL);
            mLineR.Write(xR + feedback * lR);
            eL = lL;
            eR = lR;
        }
        else
        {
            mLineR.Write(lL);
            mLineL.Write(0.5f * (xL + xR) + feedback * dR);
            const float mid = 0.5f * (lL + dR);
            const float p = pingPong[i];
            eL = p * lL + (1.0f - p) * mid;
            eR = p * dR + (1.0f - p) * mid;
        }
        outL[i] = xL * dry[i] + eL * wet[i];
        if (outR != nullptr)
        {
            outR[i] = xR * dry[i] + eR * wet[i];
        }
    }
    return true;
}

} // namespace Quorvel::dsp
