#include "tessaroprocessor/effects/PitchShiftDelay.h"

#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/core/XorShift.h"
#include "tessaroprocessor/effects/EchoTools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.2831853071795864769f;
// Phase and previous phase-A value of a head that restarts in step with the clean tap.
constexpr float kResetPhase = 0.4999f;
constexpr float kResetPrevPhaseA = 0.00019997358f;

std::vector<ModuleParam> MakePitchShiftParams()
{
    auto discrete = [](const char* name, uint32_t steps)
    { return ModuleParam::ModuleParamDiscrete(name, steps, 0.0f, 1.0f); };
    std::vector<ModuleParam> params;
    params.reserve(PitchShiftDelay::eNumParams);
    params.push_back(discrete("Stereo", 2));
    PitchShiftDelay::AppendVoiceParams(params);
    params.emplace_back("ModDelayConnected");
    params.emplace_back("ModOffsetConnected");
    params.emplace_back("ModPitchShiftConnected");
    return params;
}

// Parabolic sine approximation over -pi..pi (arguments up to 3 pi are folded once).
inline float FastSin(float t) noexcept
{
    if (t > kPi)
    {
        t -= kTwoPi;
    }
    const float y = (1.2732395f - 0.40528473f * std::fabs(t)) * t;
    return 0.225f * (y * std::fabs(y) - y) + y;
}

inline float ReadLinear(const DelayLineBase<float>& line, float d) noexcept
{
    const float whole = std::floor(d);
    const auto index = static_cast<int32_t>(whole);
    const float a = line.Read(index);
    return a + (line.Read(index + 1) - a) * (d - whole);
}

// One step of the delay and offset glides: the value moves by the fraction `coef` toward the target and lands on it
// when that step is smaller than `threshold`.
inline void FillGlide(float* out, uint32_t n, double& current, double target, double coef, double threshold) noexcept
{
    if (current == target)
    {
        std::fill(out, out + n, static_cast<float>(target));
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        const double step = (target - current) * coef;
        current = std::fabs(step) < threshold ? target : current + step;
        out[i] = static_cast<float>(current);
    }
}

} // namespace

void PitchShiftDelay::AppendVoiceParams(std::vector<ModuleParam>& params)
{
    auto mapped = [](const char* name, uint32_t kind, float min, float max, float curve)
    { return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f); };
    auto discrete = [](const char* name, uint32_t steps)
    { return ModuleParam::ModuleParamDiscrete(name, steps, 0.0f, 1.0f); };
    params.push_back(mapped("DelayTimeMs", kLinear, 1.0f, 2000.0f, 1.0f));
    params.push_back(discrete("DelayTimeSynced", static_cast<uint32_t>(SyncedNoteValues.size())));
    params.emplace_back("Feedback");
    params.push_back(mapped("PitchShift", kLinear, -24.0f, 24.0f, 1.0f));
    params.push_back(discrete("Window", 3));
    params.push_back(mapped("Spray", kExponential, 0.0f, 500.0f, 3.0f));
    params.push_back(mapped("HPFreq", kExponential, 20.0f, 10000.0f, 6.0f));
    params.push_back(mapped("LPFreq", kExponential, 250.0f, 20000.0f, 6.0f));
    params.emplace_back("MidiSync");
    params.push_back(discrete("RateSyncedType", 3));
    params.push_back(mapped("DelayOffset", kLinear, -20.0f, 20.0f, 1.0f));
    params.push_back(mapped("Detune", kLinear, -100.0f, 100.0f, 1.0f));
}

PitchShiftDelay::PitchShiftDelay(std::string name)
    : UnitModule(std::move(name), 2, 2, MakePitchShiftParams()), mSyncedTimes(SyncedNoteValues)
{
    const auto seed = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    mRandomState = seed != 0 ? seed : 0x9E3779B9u;
    SetParameterNormalized(eStereo, 1.0f);
}

PitchShiftDelay::~PitchShiftDelay() = default;

float PitchShiftDelay::WindowSeconds(float semitones) noexcept
{
    const float x = std::fabs(semitones);
    if (x <= 2.63155f)
    {
        return 0.029985627f;
    }
    return 0.0100279f * x - 0.0002163307f +
           (0.02872614f - 0.008806685f * x) / (1.0f + std::pow(0.34744045f * x, 8.770802f));
}

void PitchShiftDelay::ComputePitch(float semitones, float& rate, float& crossfade, float& window) const noexcept
{
    const float seconds = WindowSeconds(semitones);
    const float ratio = std::exp2(semitones * 0.083333336f);
    rate = (ratio - 1.0f) / seconds;
    const float a = 0.498f * std::fabs(rate);
    crossfade = std::clamp(a / (1.0f + a), 0.0f, 0.5f);
    window = seconds * mSampleRate;
}

void PitchShiftDelay::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mInvSampleRate = 1.0f / sampleRate;
    mSamplesPerMs = sampleRate / 1000.0f;
    mBlockSize = maxBlockSize;
    const ModuleParam& time = GetParameter(eDelayTimeMs);
    const float longest = time.mMax < 4000.0f ? 4.02f : time.mMax / 1000.0f + 0.02f;
    mMaxDelay = sampleRate * longest;
    mMinDelay = mSamplesPerMs * time.mMin;
    const auto grainLength = static_cast<uint32_t>(std::ceil(2.0f * sampleRate)) + 5;
    const auto mainLength = static_cast<uint32_t>(mMaxDelay) + 5;
    for (uint32_t c = 0; c < 2; ++c)
    {
        mMainLine[c].Allocate(mainLength);
        mGrainLineA[c].Allocate(grainLength);
        mGrainLineB[c].Allocate(grainLength);
        for (SmootherLPF* smoother : {&mSemitones[c], &mWindowA[c], &mWindowB[c], &mCrossfade[c]})
        {
            smoother->SetSampleRate(sampleRate);
        }
    }
    mCleanTap.SetSampleRate(sampleRate);
    mHeadSharing.SetSampleRate(sampleRate);
    mHeadSharing.SetInterpolationSteps(maxBlockSize);
    SetUpFrequencySmoother(mLowPassSmoother, GetParameter(eLPFreq), maxBlockSize, sampleRate);
    SetUpFrequencySmoother(mHighPassSmoother, GetParameter(eHPFreq), maxBlockSize, sampleRate);
    mGlideCoef = 1.0 - std::exp(-5.0 / (0.5 * static_cast<double>(sampleRate)));
    mScratchStride = std::max(4u, (maxBlockSize + 3u) & ~3u);
    mScratch.assign(2 * static_cast<size_t>(mScratchStride), 0.0f);
}

void PitchShiftDelay::DoReset(bool)
{
    for (uint32_t c = 0; c < 2; ++c)
    {
        mMainLine[c].Clear();
        mGrainLineA[c].Clear();
        mGrainLineB[c].Clear();
        mSprayA[c] = 0.0f;
        mSprayB[c] = 0.0f;
        mPrevPhaseA[c] = kResetPrevPhaseA;
        mPhase[c] = kResetPhase;
    }
}

float PitchShiftDelay::DelaySamples() noexcept
{
    if (mSync)
    {
        const float t = SyncedNoteSeconds(mSyncedTimes, GetParameterValue(eDelayTimeSynced), mTempo, 0.0001f, 4.0f);
        return t * SyncedTypeFactor(mSyncType) * mSampleRate;
    }
    return GetParameterValue(eDelayTimeMs) * mSampleRate / 1000.0f;
}

void PitchShiftDelay::JumpPitchShift(uint32_t channel, float semitones)
{
    channel &= 1;
    float rate;
    float crossfade;
    float window;
    ComputePitch(semitones, rate, crossfade, window);
    mCrossfade[channel].SetValue(crossfade);
    mWindowA[channel].SetValue(window);
    mWindowB[channel].SetValue(window);
    mRate[channel] = rate;
}

void PitchShiftDelay::JumpToCurrentValues(float tempo)
{
    mTempo = tempo;
    // The sync switch and type are read here too: on the first update they would otherwise still hold their values
    // from before the parameters were set, and the delay would glide from a wrong time.
    mSync = GetParameterValue(eMidiSync) >= 0.5f;
    mSyncType = static_cast<int32_t>(GetParameterValue(eRateSyncedType));
    mDelayCurrent = mDelayTarget = DelaySamples();
    mOffsetCurrent = mOffsetTarget = GetParameterValue(eDelayOffset) * mSampleRate / 1000.0f * 0.5f;
    mHighPass.ClearStates();
    mLowPass.ClearStates();
    const float detune = GetParameterValue(eDetune);
    const float dh = 0.005f * detune;
    mHeadSharing.SetValue(std::min(std::fabs(detune) / 2.0f, 1.0f));
    const float shift = GetParameterValue(ePitchShift);
    mSemitones[0].SetValue(shift - dh);
    mSemitones[1].SetValue(shift + dh);
    JumpPitchShift(0, shift - dh);
    JumpPitchShift(1, shift + dh);
    mCleanTap.SetValue(shift == 0.0f ? 1.0f : 0.0f);
}

bool PitchShiftDelay::UpdateParameters(const ModuleBlock& block)
{
    const bool first = mResetPending;
    if (first)
    {
        JumpToCurrentValues(block.mTempo);
    }
    if (IsParameterChanged(eStereo))
    {
        mChannels = GetParameterValue(eStereo) > 0.5f ? 2 : 1;
    }
    if (IsParameterChanged(eWindow))
    {
        mWindowShape = static_cast<int32_t>(GetParameterValue(eWindow));
    }
    if (IsParameterChanged(eMidiSync))
    {
        mSync = GetParameterValue(eMidiSync) >= 0.5f;
    }
    if (IsParameterChanged(eRateSyncedType))
    {
        mSyncType = static_cast<int32_t>(GetParameterValue(eRateSyncedType));
    }

    const float shift = GetParameterValue(ePitchShift);
    const float detune = GetParameterValue(eDetune);
    const float dh = 0.005f * detune;
    mSemitones[0].SetTarget(shift - dh);
    mSemitones[1].SetTarget(shift + dh);

    if (dh != 0.0f || GetParameterValue(eModPitchShiftConnected) > 0.5f || shift != 0.0f)
    {
        mCleanTap.SetTarget(0.0f);
    }
    else
    {
        mCleanTap.SetTarget(1.0f);
        if (mCleanTap.GetCurrent() == 1.0f)
        {
            // While the clean tap is fully in, the heads wait at the point from which fading back is seamless.
            for (uint32_t c = 0; c < mChannels; ++c)
            {
                mPhase[c] = kResetPhase;
                mPrevPhaseA[c] = kResetPrevPhaseA;
            }
        }
    }
    mHeadSharing.SetTarget(std::min(std::fabs(detune) / 2.0f, 1.0f));
    mSprayAmount = GetParameterValue(eSpray) * mSampleRate / 1000.0f;

    const double delay = std::clamp(DelaySamples(), mMinDelay, mMaxDelay);
    mDelayTarget = delay;
    mDelayThreshold = std::max(std::fabs(delay) * 1e-12, 1e-15);
    mOffsetTarget = GetParameterValue(eDelayOffset) * mSampleRate / 1000.0f * 0.5f;
    mDelayMoving = mDelayCurrent != mDelayTarget || mOffsetCurrent != mOffsetTarget;
    float* delayBuffer = mScratch.data();
    float* offsetBuffer = mScratch.data() + mScratchStride;
    FillGlide(delayBuffer, mBlockSize, mDelayCurrent, mDelayTarget, mGlideCoef, mDelayThreshold);
    FillGlide(offsetBuffer, mBlockSize, mOffsetCurrent, mOffsetTarget, mGlideCoef, 1e-20);

    const float highPass = GetParameterValue(eHPFreq);
    const float lowPass = GetParameterValue(eLPFreq);
    if (first)
    {
        mHighPassSmoother.SetValue(highPass);
        mLowPassSmoother.SetValue(lowPass);
    }
    mHighPassSmoother.SetTarget(highPass);
    mLowPassSmoother.SetTarget(lowPass);
    const float hp = mHighPassSmoother.Process();
    const float lp = mLowPassSmoother.Process();
    if (first || hp != mHighPassFreq)
    {
        mHighPassFreq = hp;
        mHighPass.SetHighPass(hp, mSampleRate, 0.70710355);
    }
    if (first || lp != mLowPassFreq)
    {
        mLowPassFreq = lp;
        mLowPass.SetLowPass(lp, mSampleRate, 0.70710355);
    }
    mFeedbackGain = GetParameterValue(eFeedback);
    return true;
}

float PitchShiftDelay::WindowValue(float x, float c) const noexcept
{
    if (c == 0.0f)
    {
        c = 1e-8f;
    }
    float u;
    if (x < c)
    {
        u = x / c;
    }
    else if (1.0f - x < c)
    {
        u = (1.0f - x) / c;
    }
    else
    {
        return 1.0f;
    }
    switch (mWindowShape)
    {
    case 0:
        return 0.5f + 0.5f * FastSin(kTwoPi * (0.5f * u + 0.75f));
    case 1:
        return FastSin(0.5f * kPi * u);
    default:
        return u;
    }
}

bool PitchShiftDelay::Process(const ModuleBlock& block)
{
    mTempo = block.mTempo;
    if (block.mNumInputs == 0 || block.mInputs == nullptr || block.mNumOutputs == 0 || block.mOutputs == nullptr ||
        mBlockSize == 0)
    {
        return true;
    }
    const uint32_t channels = std::min({mChannels, block.mNumInputs, block.mNumOutputs});
    for (uint32_t c = 0; c < channels; ++c)
    {
        if (block.mInputs[c] == nullptr || block.mOutputs[c] == nullptr)
        {
            return true;
        }
    }
    const uint32_t n = std::min(block.mNumFrames, mBlockSize);
    const float* delay = mScratch.data();
    const float* offset = mScratch.data() + mScratchStride;
    const bool interpolateMain =
        mDelayMoving || GetParameterValue(eModDelayConnected) > 0.5f || GetParameterValue(eModOffsetConnected) > 0.5f;

    for (uint32_t i = 0; i < n; ++i)
    {
        float semis[2] = {0.0f, 0.0f};
        float wa[2] = {0.0f, 0.0f};
        float wb[2] = {0.0f, 0.0f};
        float phaseA[2] = {0.0f, 0.0f};
        float phaseB[2] = {0.0f, 0.0f};
        bool windowMoving = false;
        // 1. Pitch, window lengths and head phases.
        for (uint32_t c = 0; c < channels; ++c)
        {
            semis[c] = mSemitones[c].Process();
            float crossfade;
            float window;
            ComputePitch(semis[c], mRate[c], crossfade, window);
            mCrossfade[c].SetTarget(crossfade);
            mWindowA[c].SetTarget(window);
            mWindowB[c].SetTarget(window);
            windowMoving = windowMoving || !mWindowB[c].IsSettled();
            wa[c] = mWindowA[c].Process();
            wb[c] = mWindowB[c].Process();
            mPhase[c] += mRate[c] * mInvSampleRate;
            mPhase[c] -= std::trunc(mPhase[c]);
            const float q = mPhase[c] < 0.0f ? mPhase[c] + 1.0f : mPhase[c];
            phaseA[c] = 1.0f - q;
            const float qb = q + 0.5f;
            phaseB[c] = 1.0f - (qb - std::floor(qb));
        }
        // 2. Main-line reads.
        const bool interpolate = interpolateMain || windowMoving;
        float mainRead[2] = {0.0f, 0.0f};
        for (uint32_t c = 0; c < channels; ++c)
        {
            const float position =
                std::clamp(delay[i] - 0.5f * wb[c] + (c == 0 ? -offset[i] : offset[i]), mMinDelay, mMaxDelay);
            if (interpolate)
            {
                const float whole = std::floor(position);
                mainRead[c] = mMainLine[c].ReadQuintic(static_cast<int32_t>(whole), position - whole);
            }
            else
            {
                mainRead[c] = mMainLine[c].Read(static_cast<int32_t>(position));
            }
        }
        // 3.-4. Random numbers, head sharing and clean-tap mix.
        const float r1 = static_cast<float>(XorShift32(mRandomState)) * 2.3283064365386963e-10f;
        const float r2 = static_cast<float>(XorShift32(mRandomState)) * 2.3283064365386963e-10f;
        const auto share = static_cast<float>(mHeadSharing.Process());
        const float clean = mCleanTap.Process();
        // 5. Head positions, windows and delays.
        float winA[2] = {0.0f, 0.0f};
        float winB[2] = {0.0f, 0.0f};
        float winC[2] = {0.0f, 0.0f};
        float dA[2] = {1.0f, 1.0f};
        float dB[2] = {1.0f, 1.0f};
        float dC[2] = {1.0f, 1.0f};
        for (uint32_t c = 0; c < channels; ++c)
        {
            const float cf = mCrossfade[c].Process();
            const float magnitude = std::fabs(semis[c]);
            const float sprayScale = magnitude * mSprayAmount / (magnitude + 0.01f);
            const float previous = mPrevPhaseA[c];
            if (semis[c] >= 0.0f ? phaseA[c] > previous : phaseA[c] < previous)
            {
                mSprayA[c] = r1 * sprayScale;
            }
            if (semis[c] >= 0.0f ? (phaseA[c] <= 0.5f && previous > 0.5f) : (phaseA[c] >= 0.5f && previous < 0.5f))
            {
                mSprayB[c] = r2 * sprayScale;
            }
            const float xA = std::clamp((2.0f * phaseA[c] - 1.0f) * (1.0f - cf) + cf, 0.0f, 1.0f);
            const float xB = std::clamp((2.0f * phaseB[c] - 1.0f) * (1.0f - cf) + cf, 0.0f, 1.0f);
            const float xC = std::clamp((1.0f - cf) * 0.00020003319f + cf, 0.0f, 1.0f);
            mPrevPhaseA[c] = phaseA[c];
            winA[c] = WindowValue(xA, cf);
            winB[c] = WindowValue(xB, cf);
            winC[c] = WindowValue(xC, cf);
            dA[c] = mSprayA[c] + 1.0f + wa[c] * phaseA[c];
            dB[c] = mSprayB[c] + 1.0f + wa[c] * phaseB[c];
            dC[c] = 0.5001f * wa[c] + 1.0f;
        }
        // 6. Grain reads.
        float wet[2];
        wet[0] = (1.0f - clean) *
                     (winA[0] * ReadLinear(mGrainLineA[0], dA[0]) + winB[0] * ReadLinear(mGrainLineB[0], dB[0])) +
                 clean * winC[0] * ReadLinear(mGrainLineA[0], dC[0]);
        if (channels > 1)
        {
            const float own = winA[1] * ReadLinear(mGrainLineA[1], dA[1]) + winB[1] * ReadLinear(mGrainLineB[1], dB[1]);
            const float shared =
                winA[0] * ReadLinear(mGrainLineA[1], dA[0]) + winB[0] * ReadLinear(mGrainLineB[1], dB[0]);
            const float cleanRight = (1.0f - share) * winC[0] * ReadLinear(mGrainLineA[1], dC[0]) +
                                     share * winC[1] * ReadLinear(mGrainLineA[1], dC[1]);
            wet[1] = (1.0f - clean) * ((1.0f - share) * shared + share * own) + clean * cleanRight;
        }
        // 7.-8. Grain writes, filters, feedback and output.
        for (uint32_t c = 0; c < channels; ++c)
        {
            mGrainLineA[c].Write(mainRead[c]);
            mGrainLineB[c].Write(mainRead[c]);
            const float y = mLowPass.Process(c, mHighPass.Process(c, wet[c]));
            mMainLine[c].Write(block.mInputs[c][i] + mFeedbackGain * y);
            block.mOutputs[c][i] = y;
        }
    }
    return true;
}

} // namespace Quorvel::dsp
