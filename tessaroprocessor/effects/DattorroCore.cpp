#include "tessaroprocessor/effects/DattorroCore.h"

#include "tessaroprocessor/effects/SinCosApprox.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr float kDiffuserBase[DattorroCore::kNumDiffusers] = {142.0f, 407.0f, 379.0f, 277.0f};
// A1, A3, B1, B3.
constexpr float kTankAllpassBase[DattorroCore::kNumTankAllpasses] = {908.0f, 2656.0f, 672.0f, 1800.0f};
// A2, A4, B2, B4.
constexpr float kTankDelayBase[DattorroCore::kNumTankDelays] = {4217.0f, 3163.0f, 4453.0f, 3720.0f};

enum ETankLine : uint32_t
{
    eA2 = 0,
    eA4,
    eB2,
    eB4,
    eA3,
    eB3
};

struct STap
{
    ETankLine mLine;
    float mBase;
    float mSign;
};

// Left sum, then right sum.
constexpr STap kTaps[DattorroCore::kNumTaps] = {
    {eA2, 266.0f, 1.0f},  {eA2, 2974.0f, 1.0f},  {eA3, 1913.0f, -1.0f}, {eA4, 1996.0f, 1.0f}, {eB2, 1990.0f, -1.0f},
    {eB3, 187.0f, -1.0f}, {eB4, 1066.0f, -1.0f}, {eB2, 353.0f, 1.0f},   {eB2, 3627.0f, 1.0f}, {eB3, 1228.0f, -1.0f},
    {eB4, 2673.0f, 1.0f}, {eA2, 2111.0f, -1.0f}, {eA3, 335.0f, -1.0f},  {eA4, 121.0f, -1.0f}};
constexpr uint32_t kLeftTaps = 7;

constexpr float kTwoPi = 6.2831855f;

std::vector<ModuleParam> MakeDattorroParams()
{
    std::vector<ModuleParam> params;
    params.reserve(DattorroCore::eNumParams);
    params.push_back(ModuleParam::ModuleParamMapped("Predelay", 4, false, 0.0f, 0.2f, 3.0f, 0.5f));
    params.push_back(ModuleParam("E_Id1"));
    params.push_back(ModuleParam("E_Id2"));
    params.push_back(ModuleParam::ModuleParamMapped("Decay", 1, false, 0.0f, 0.925f, 1.0f, 0.5f));
    params.push_back(ModuleParam("E_Dd1"));
    params.push_back(ModuleParam("E_Dd2"));
    params.push_back(ModuleParam::ModuleParamMapped("Damping", 1, false, 0.0f, 1.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam("E_Excursion"));
    params.push_back(ModuleParam("E_MKFosc"));
    params.push_back(ModuleParam("E_MDFosc"));
    params.push_back(ModuleParam::ModuleParamMapped("E_Size", 1, false, 0.1f, 1.9f, 1.0f, 0.5f));
    params.push_back(ModuleParam("SmoothTimeDelay"));
    params.push_back(ModuleParam::ModuleParamDiscrete("Freeze", 2, 0.0f, 1.0f));
    return params;
}

// Values written into the network below this (-300 dB) are stored as 0, so that a dying tail ends in exact silence
// instead of crawling through denormal numbers.
inline float Flush(float x) noexcept
{
    return std::fabs(x) < 1e-15f ? 0.0f : x;
}

inline float Tap(const DelayLineBase<float>& line, int32_t j) noexcept
{
    return line.Read(j);
}

} // namespace

DattorroCore::DattorroCore() : UnitModule("", 6, 2, MakeDattorroParams())
{
    SetParameterValue(eInputDiffusion1, 0.75f);
    SetParameterValue(eInputDiffusion2, 0.625f);
    SetParameterValue(eDecayDiffusion1, 0.7f);
    SetParameterValue(eDecayDiffusion2, 0.5f);
    SetParameterValue(eExcursion, 0.8f);
    SetParameterValue(eModRate, 1.0f);
    SetParameterValue(eModDetune, 0.02f);
    SetParameterValue(eSmoothTime, 0.5f);
    SetParameterNormalized(ePredelay, 0.0001f);
    SetParameterNormalized(eDecay, 0.5f);
    SetParameterNormalized(eDamping, 0.0005f);
    SetParameterValue(eSize, 1.0f);
}

DattorroCore::~DattorroCore() = default;

float DattorroCore::TapF(const DelayLineBase<float>& line, float d) noexcept
{
    const auto i = static_cast<int32_t>(d);
    if (i <= 0)
    {
        return Tap(line, 1);
    }
    const float f = d - std::floor(d);
    const float a = Tap(line, i);
    if (f == 0.0f)
    {
        return a;
    }
    return a + (Tap(line, i + 1) - a) * f;
}

float DattorroCore::RunAllpass(SAllpass& ap, float in, float length) noexcept
{
    const float v = TapF(ap.mLine, length);
    const float t = Flush(in - ap.mGain * v);
    ap.mLine.Write(t);
    return ap.mGain * t + v;
}

float DattorroCore::DampingFor(float designed) const noexcept
{
    const float d = designed;
    return 1.0f - (1.0f - d) / (d * mRatio + 1.0f - d);
}

void DattorroCore::UpdateLengths() noexcept
{
    const float k = mRatio * mSize;
    const auto split = [](float length, SLength& out)
    {
        out.mInt = static_cast<int32_t>(length);
        out.mFrac = length - static_cast<float>(out.mInt);
    };
    for (uint32_t i = 0; i < kNumDiffusers; ++i)
    {
        split(std::max(kDiffuserBase[i] * k, 1.0f), mDiffuserLength[i]);
    }
    for (uint32_t i = 0; i < kNumTankAllpasses; ++i)
    {
        split(std::max(kTankAllpassBase[i] * k, 1.0f), mTankAllpassLength[i]);
    }
    for (uint32_t i = 0; i < kNumTankDelays; ++i)
    {
        split(kTankDelayBase[i] * k, mTankDelayLength[i]);
    }
    for (uint32_t i = 0; i < kNumTaps; ++i)
    {
        split(kTaps[i].mBase * k, mTapLength[i]);
    }
}

void DattorroCore::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate > 10000.0f ? sampleRate : kReferenceRate;
    mMaxBlock = std::max<uint32_t>(maxBlockSize, 1);
    mRatio = mSampleRate * kReferenceRatio;
    mSizeMin = mParams[eSize].mMin;
    mSizeMax = mParams[eSize].mMax;
    const float maxE = mSizeMax;
    const float fs = mSampleRate;

    const auto predelayMax = mParams[ePredelay].mMax;
    const auto excursionMax = 1.0f;
    mPredelayLine.Allocate(static_cast<uint32_t>(predelayMax * fs) + 5);
    const auto allpassCapacity = [&](float base)
    {
        const auto nominal = static_cast<uint32_t>(base * maxE * mRatio);
        return static_cast<uint32_t>(static_cast<float>(nominal) * maxE) + 5;
    };
    for (uint32_t i = 0; i < kNumDiffusers; ++i)
    {
        mDiffusers[i].mLine.Allocate(allpassCapacity(kDiffuserBase[i]));
    }
    const uint32_t excursionRoom = 2 * static_cast<uint32_t>(0.001f * fs * excursionMax);
    for (uint32_t i = 0; i < kNumTankAllpasses; ++i)
    {
        // A1 and B1 (indices 0 and 2) are modulated: room for twice the largest excursion.
        const uint32_t extra = (i % 2 == 0) ? excursionRoom : 0;
        mTankAllpasses[i].mLine.Allocate(allpassCapacity(kTankAllpassBase[i]) + extra);
    }
    for (uint32_t i = 0; i < kNumTankDelays; ++i)
    {
        const auto nominal =
            i == eA2 ? static_cast<uint32_t>(fs * 0.1416955f) : static_cast<uint32_t>(kTankDelayBase[i] * mRatio);
        mTankDelays[i].Allocate(static_cast<uint32_t>(static_cast<float>(nominal) * maxE) + 5);
    }

    mDiffusers[0].mGain = mDiffusers[1].mGain = mId1;
    mDiffusers[2].mGain = mDiffusers[3].mGain = mId2;
    mTankAllpasses[0].mGain = mTankAllpasses[2].mGain = -mDd1;
    mTankAllpasses[1].mGain = mTankAllpasses[3].mGain = mDd2;

    for (SmootherLPF* s : {&mPredelaySmoother, &mDecaySmoother})
    {
        s->mStepSamples = 1;
        s->SetSampleRate(fs);
    }
    for (SmootherInterpLPF* s : {&mSizeSmoother, &mExcursionSmoother})
    {
        s->mStepSamples = 1;
        s->SetInterpolationSteps(mMaxBlock);
        s->SetSampleRate(fs);
    }
    mDampingSmoother.mStepSamples = mMaxBlock;
    mDampingSmoother.SetSampleRate(fs);

    mBufferLength = (std::max<uint32_t>(mMaxBlock, 4) + 3u) & ~3u;
    mScratch = platform::MakeAlignedArray<float>(9 * static_cast<size_t>(mBufferLength));
    float* p = mScratch.get();
    for (float** buffer : {&mDecayBuffer, &mPredelayBuffer, &mMod1, &mMod2, &mPhaseBuffer1, &mPhaseBuffer2, &mSilence,
                           &mPredelayed, &mExcursionBuffer})
    {
        *buffer = p;
        p += mBufferLength;
    }
    std::fill(mSilence, mSilence + mBufferLength, 0.0f);
    UpdateLengths();
}

void DattorroCore::DoReset(bool /*hard*/)
{
    mPredelayLine.Clear();
    for (SAllpass& ap : mDiffusers)
    {
        ap.mLine.Clear();
    }
    for (SAllpass& ap : mTankAllpasses)
    {
        ap.mLine.Clear();
    }
    for (DelayLineBase<float>& line : mTankDelays)
    {
        line.Clear();
    }
    mDampA = mDampB = 0.0f;
    mPhase1 = 0.0f;
    mPhase2 = 1.0f;
    if (mMod1 != nullptr)
    {
        std::fill(mMod1, mMod1 + mBufferLength, 0.0f);
        std::fill(mMod2, mMod2 + mBufferLength, 0.0f);
    }
}

bool DattorroCore::UpdateParameters(const ModuleBlock& block)
{
    const float fs = mSampleRate;
    if (mResetPending)
    {
        mPredelaySmoother.SetValuePrecise(mParams[ePredelay].GetPlainValue() * fs);
        mDecaySmoother.SetValue(mParams[eDecay].GetPlainValue());
        mSizeSmoother.SetValue(mParams[eSize].GetPlainValue());
        mExcursionSmoother.SetValue(mParams[eExcursion].GetPlainValue() * 0.001f * fs);
        mExcursionSettled = false;
        mSize = mSizeSmoother.Process();
        UpdateLengths();
        mDampingSmoother.SetValue(DampingFor(mParams[eDamping].GetModulatedValue(block, 4)));
        mDamping = static_cast<float>(mDampingSmoother.GetCurrent());
    }
    if (IsParameterChanged(eFreeze))
    {
        mFreeze = mParams[eFreeze].GetNormalizedValue() > 0.5f;
    }
    if (IsParameterChanged(eExcursion))
    {
        const float target = mParams[eExcursion].GetPlainValue() * 0.001f * fs;
        if (static_cast<double>(target) != mExcursionSmoother.mInterpValue)
        {
            mExcursionSmoother.SetTarget(target);
        }
        mExcursion = target;
        mExcursionSettled = false;
    }
    if (IsParameterChanged(eModRate) || IsParameterChanged(eModDetune))
    {
        mInc1 = mParams[eModRate].GetPlainValue() * kTwoPi / fs;
        mInc2 = (1.0f - mParams[eModDetune].GetPlainValue()) * mInc1;
    }
    if (IsParameterChanged(eInputDiffusion1))
    {
        mId1 = mParams[eInputDiffusion1].GetPlainValue();
        mDiffusers[0].mGain = mDiffusers[1].mGain = mId1;
    }
    if (IsParameterChanged(eInputDiffusion2))
    {
        mId2 = mParams[eInputDiffusion2].GetPlainValue();
        mDiffusers[2].mGain = mDiffusers[3].mGain = mId2;
    }
    if (IsParameterChanged(eDecayDiffusion1))
    {
        mDd1 = mParams[eDecayDiffusion1].GetPlainValue();
        mTankAllpasses[0].mGain = mTankAllpasses[2].mGain = -mDd1;
    }
    if (IsParameterChanged(eDecayDiffusion2))
    {
        mDd2 = mParams[eDecayDiffusion2].GetPlainValue();
        mTankAllpasses[1].mGain = mTankAllpasses[3].mGain = mDd2;
    }
    if (IsParameterChanged(eSmoothTime))
    {
        const double t = std::max(static_cast<double>(mParams[eSmoothTime].GetPlainValue()), 1e-12);
        mPredelaySmoother.mTime = t;
        mPredelaySmoother.UpdateCoefficients();
        mSizeSmoother.mTime = t;
        mSizeSmoother.UpdateCoefficients();
    }
    if (!mExcursionSettled)
    {
        if (mExcursionSmoother.IsSettled())
        {
            mExcursionSettled = true;
            mExcursion = mExcursionSmoother.Process();
        }
        else
        {
            mExcursionSmoother.ProcessBlock(mExcursionBuffer, mMaxBlock);
        }
    }
    return true;
}

bool DattorroCore::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    if (n == 0 || block.mNumOutputs < 2 || block.mOutputs == nullptr)
    {
        return true;
    }
    const float fs = mSampleRate;

    // Modulation of the tank all-passes.
    if (!mFreeze)
    {
        float ph1 = mPhase1;
        float ph2 = mPhase2;
        for (uint32_t i = 0; i < n; ++i)
        {
            ph1 += mInc1;
            ph2 += mInc2;
            mPhaseBuffer1[i] = ph1;
            mPhaseBuffer2[i] = ph2;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            const float excursion = mExcursionSettled ? mExcursion : mExcursionBuffer[i];
            mMod1[i] = SinCosApprox::Sin(mPhaseBuffer1[i]) * excursion;
            mMod2[i] = SinCosApprox::Sin(mPhaseBuffer2[i]) * excursion;
        }
        mPhase1 = std::fmod(ph1, kTwoPi);
        mPhase2 = std::fmod(ph2, kTwoPi);
    }
    else
    {
        // Held on whole-sample delays.
        const float m1 = std::round(mMod1[n - 1]);
        const float m2 = std::round(mMod2[n - 1]);
        std::fill(mMod1, mMod1 + n, m1);
        std::fill(mMod2, mMod2 + n, m2);
    }

    // Block values.
    const float* input = mSilence;
    if (mFreeze)
    {
        mDecaySmoother.SetTarget(1.0f);
        mDamping = 0.0f;
    }
    else
    {
        if (block.mNumInputs >= 1 && block.mInputs != nullptr && block.mInputs[0] != nullptr)
        {
            input = block.mInputs[0];
        }
        mDecaySmoother.SetTarget(mParams[eDecay].GetModulatedValue(block, 1));
        mDampingSmoother.SetTarget(DampingFor(mParams[eDamping].GetModulatedValue(block, 4)));
        mDamping = mDampingSmoother.Process();
    }
    mDecaySmoother.ProcessBlock(mDecayBuffer, n);
    mPredelaySmoother.SetTarget(mParams[ePredelay].GetModulatedValue(block, 3) * fs);
    mPredelaySmoother.ProcessBlock(mPredelayBuffer, n);
    float sizeTarget = mParams[eSize].GetModulatedValue(block, 2);
    if (const float* offset = GetModulationInput(block, 5))
    {
        sizeTarget = std::clamp(sizeTarget + 0.1f * offset[0], mSizeMin, mSizeMax);
    }
    if (static_cast<double>(sizeTarget) != mSizeSmoother.mInterpValue)
    {
        mSizeSmoother.SetTarget(sizeTarget);
    }

    // Pre-delay.
    if (mPredelaySmoother.IsSettled() && mPredelayBuffer[0] == mPredelayBuffer[n - 1])
    {
        const auto d = static_cast<int32_t>(mPredelayBuffer[n - 1]);
        for (uint32_t i = 0; i < n; ++i)
        {
            mPredelayed[i] = d <= 0 ? input[i] : Tap(mPredelayLine, d);
            mPredelayLine.Write(input[i]);
        }
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const float p = mPredelayBuffer[i];
            const auto d = static_cast<int32_t>(p);
            if (d <= 0)
            {
                mPredelayed[i] = input[i];
            }
            else
            {
                const float a = Tap(mPredelayLine, d);
                mPredelayed[i] = a + (Tap(mPredelayLine, d + 1) - a) * (p - static_cast<float>(d));
            }
            mPredelayLine.Write(input[i]);
        }
    }

    // Network.
    float* outL = block.mOutputs[0];
    float* outR = block.mOutputs[1];
    const float damping = mDamping;
    for (uint32_t i = 0; i < n; ++i)
    {
        bool settled = mSizeSmoother.IsSettled();
        if (!settled)
        {
            const float size = mSizeSmoother.Process();
            if (size != mSize)
            {
                mSize = size;
                UpdateLengths();
            }
        }
        const auto len = [settled](const SLength& l)
        { return settled ? static_cast<float>(l.mInt) : static_cast<float>(l.mInt) + l.mFrac; };

        float s = mPredelayed[i];
        for (uint32_t d = 0; d < kNumDiffusers; ++d)
        {
            s = RunAllpass(mDiffusers[d], s, len(mDiffuserLength[d]));
        }

        const float decay = mDecayBuffer[i];
        // Half A.
        float u = decay * TapF(mTankDelays[eB4], len(mTankDelayLength[eB4]) - 1.0f) + s;
        float y = RunAllpass(mTankAllpasses[0], u, len(mTankAllpassLength[0]) + mMod1[i]);
        float o = TapF(mTankDelays[eA2], len(mTankDelayLength[eA2]));
        mTankDelays[eA2].Write(Flush(y));
        mDampA = Flush(damping * mDampA + (1.0f - damping) * o);
        y = RunAllpass(mTankAllpasses[1], mDampA, len(mTankAllpassLength[1]));
        mTankDelays[eA4].Write(Flush(y));
        const float q = TapF(mTankDelays[eA4], len(mTankDelayLength[eA4]) - 1.0f);

        // Half B.
        u = decay * q + s;
        y = RunAllpass(mTankAllpasses[2], u, len(mTankAllpassLength[2]) + mMod2[i]);
        o = TapF(mTankDelays[eB2], len(mTankDelayLength[eB2]));
        mTankDelays[eB2].Write(Flush(y));
        mDampB = Flush(damping * mDampB + (1.0f - damping) * o);
        y = RunAllpass(mTankAllpasses[3], mDampB, len(mTankAllpassLength[3]));
        mTankDelays[eB4].Write(Flush(y));

        float sums[2] = {0.0f, 0.0f};
        for (uint32_t t = 0; t < kNumTaps; ++t)
        {
            const STap& tap = kTaps[t];
            const DelayLineBase<float>& line = tap.mLine == eA3   ? mTankAllpasses[1].mLine
                                               : tap.mLine == eB3 ? mTankAllpasses[3].mLine
                                                                  : mTankDelays[tap.mLine];
            sums[t < kLeftTaps ? 0 : 1] += tap.mSign * TapF(line, len(mTapLength[t]));
        }
        outL[i] = sums[0];
        outR[i] = sums[1];
    }
    return true;
}

} // namespace Quorvel::dsp
