#include "tessaroprocessor/filters/LofiFilter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

using filtermath::Vec4;

constexpr float kPi = 3.14159265358979f;
// The rational tangent is used below its pole at pi/2; cutoffs past Nyquist are held here.
constexpr float kMaxTanArgument = 1.5f;
constexpr float kAntiImageCutoff = 20000.0f;
// Upper bound of internal samples per input sample (U / jitter factor stays at or below 8).
constexpr uint32_t kMaxPasses = 16;

constexpr float kPrePostQ[4] = {2.56291533f, 0.899976194f, 0.601344883f, 0.509795606f};
constexpr float kAntiImageQ[3] = {1.93185163f, 0.707106769f, 0.517638087f};

std::vector<ModuleParam> MakeParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(LofiFilter::eParamCount);
    params.push_back(ModuleParam::ModuleParamMapped("DownSampleFreq", 4, false, 44.0f, 44100.0f, 5.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Jitter", 4, false, 0.0f, 1.0f, 4.0f, 0.5f));
    params.emplace_back("PreFilterOn");
    params.push_back(ModuleParam::ModuleParamMapped("PreFilterFreqShift", 1, false, -1.0f, 1.0f, 0.0f, 0.0f));
    params.emplace_back("PostFilterOn");
    params.push_back(ModuleParam::ModuleParamMapped("PostFilterFreqShift", 1, false, -1.0f, 1.0f, 0.0f, 0.0f));
    params.emplace_back("Stereo");
    params.emplace_back("FMAmout");
    params[LofiFilter::eDownSampleFreq].SetPlainValue(44100.0f);
    params[LofiFilter::eJitter].SetPlainValue(0.01f);
    params[LofiFilter::ePreFilterOn].SetNormalizedValue(1.0f);
    params[LofiFilter::ePreFilterFreqShift].SetPlainValue(0.0f);
    params[LofiFilter::ePostFilterOn].SetNormalizedValue(1.0f);
    params[LofiFilter::ePostFilterFreqShift].SetPlainValue(0.0f);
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

float Clamp(float x, float lo, float hi) noexcept
{
    return std::min(std::max(x, lo), hi);
}

void SetTargetIfNew(SmootherLPF& smoother, float value) noexcept
{
    if (static_cast<double>(value) != smoother.mTarget)
    {
        smoother.SetTarget(value);
    }
}

} // namespace

void LofiFilter::SSection::SetCutoff(float fc) noexcept
{
    const float x = std::min(fc * mPiOverFs, kMaxTanArgument);
    mG = filtermath::RationalTan(x);
    mGK = mG + mInvQ;
    mH = 1.0f / (1.0f + mG * mGK);
}

template <size_t N>
void LofiFilter::RunSections(std::array<SSection, N>& sections, Vec4* data, uint32_t frames) noexcept
{
    for (SSection& section : sections)
    {
        for (uint32_t n = 0; n < frames; ++n)
        {
            data[n] = section.Step(data[n]);
        }
        section.mS1 = filtermath::FlushTiny(section.mS1);
        section.mS2 = filtermath::FlushTiny(section.mS2);
    }
}

LofiFilter::LofiFilter(std::string name) : UnitModule(std::move(name), 8, 4, MakeParameters())
{
    for (size_t i = 0; i < 4; ++i)
    {
        mPreFilter[i].mInvQ = 1.0f / kPrePostQ[i];
        mPostFilter[i].mInvQ = 1.0f / kPrePostQ[i];
    }
    for (size_t i = 0; i < 3; ++i)
    {
        mAntiImage[i].mInvQ = 1.0f / kAntiImageQ[i];
    }
    SetRandomSeed(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
}

LofiFilter::~LofiFilter() = default;

void LofiFilter::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mBlockSize = std::max<uint32_t>(maxBlockSize, 1);
    mSampleRate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    mInputLine.Allocate(mBlockSize + 5);
    mInternalLine.Allocate(mBlockSize + 5);
    for (SSection& section : mPreFilter)
    {
        section.mPiOverFs = kPi / mSampleRate;
    }
    for (SSection& section : mPostFilter)
    {
        section.mPiOverFs = kPi / mSampleRate;
    }
    mWork.assign(mBlockSize, Vec4{});
    mResult.assign(mBlockSize, Vec4{});
    for (SmootherLPF* smoother : {&mPreShiftSmoother, &mPostShiftSmoother, &mRateSmoother})
    {
        smoother->mStepSamples = mBlockSize;
        smoother->SetSampleRate(mSampleRate);
    }
}

void LofiFilter::DoReset(bool)
{
    mHeld = Vec4{};
    mPhase = 0.0f;
    mCounter = 0.0f;
    for (auto* sections : {mPreFilter.data(), mPostFilter.data()})
    {
        for (size_t i = 0; i < 4; ++i)
        {
            sections[i].mS1 = Vec4{};
            sections[i].mS2 = Vec4{};
        }
    }
    for (SSection& section : mAntiImage)
    {
        section.mS1 = Vec4{};
        section.mS2 = Vec4{};
    }
    mInputLine.Clear();
    mInternalLine.Clear();
}

float LofiFilter::NextRandom() noexcept
{
    mRandom ^= mRandom << 13;
    mRandom ^= mRandom >> 17;
    mRandom ^= mRandom << 5;
    return static_cast<float>(mRandom) * 4.656612873e-10f - 1.0f;
}

void LofiFilter::RecomputeClock(const ModuleBlock& block, float fm, float jitter)
{
    float e = 1.0f;
    const float* fmSource = block.mNumInputs >= 8 ? InputOrNull(block, 7) : nullptr;
    if (fmSource != nullptr)
    {
        e = std::exp2(fm * 10.0f * fmSource[0]);
    }
    const float jm = std::exp2(jitter * NextRandom());
    mRate = Clamp(mRateSmoother.Process() * e, kMinRate, kMaxRate);
    mHalfRate = 0.5f * mRate;
    const float c = std::ceil(1.0f / (mRate / mSampleRate));
    mRatio = (mRate / mSampleRate) * 2.0f * c;
    mStep = jm / mRatio;
    mHoldLength = std::floor(2.0f * c + 0.00001f);
    for (SSection& section : mAntiImage)
    {
        section.mPiOverFs = kPi / (mRatio * mSampleRate);
        section.SetCutoff(kAntiImageCutoff);
    }
}

bool LofiFilter::UpdateParameters(const ModuleBlock& block)
{
    const bool rateMod = GetModulationInput(block, 2) != nullptr;
    const bool preMod = GetModulationInput(block, 4) != nullptr;
    const bool postMod = GetModulationInput(block, 5) != nullptr;

    if (IsResetPending())
    {
        mPreShiftSmoother.SetValue(mParams[ePreFilterFreqShift].GetModulatedValue(block, 4));
        mPostShiftSmoother.SetValue(mParams[ePostFilterFreqShift].GetModulatedValue(block, 5));
        mRateSmoother.SetValue(mParams[eDownSampleFreq].GetModulatedValue(block, 2));
    }

    float fm = mParams[eFMAmout].GetNormalizedValue();
    if (block.mNumInputs >= 7)
    {
        if (const float* mod = GetModulationInput(block, 6))
        {
            fm = Clamp(fm + mod[0], 0.0f, 1.0f);
        }
    }

    SetTargetIfNew(mRateSmoother, mParams[eDownSampleFreq].GetModulatedValue(block, 2));
    const bool rateDirty = GetChangedFlag(eDownSampleFreq) || IsHardResetPending() || rateMod || mPrevRateMod ||
                           fm > 0.0f || !mRateSmoother.IsSettled();
    const float jitter = mParams[eJitter].GetModulatedValue(block, 3);
    if (rateDirty || jitter > 0.0f || mPrevJitter)
    {
        RecomputeClock(block, fm, jitter);
    }

    SetTargetIfNew(mPreShiftSmoother, mParams[ePreFilterFreqShift].GetModulatedValue(block, 4));
    if (GetChangedFlag(ePreFilterFreqShift) || IsHardResetPending() || preMod || mPrevPreMod || rateDirty ||
        !mPreShiftSmoother.IsSettled())
    {
        const float shift = mPreShiftSmoother.Process();
        mPreCutoff = Clamp(std::exp2(4.0f * shift - 0.4f) * mHalfRate, 20.0f, 20000.0f);
        for (SSection& section : mPreFilter)
        {
            section.SetCutoff(mPreCutoff);
        }
    }
    SetTargetIfNew(mPostShiftSmoother, mParams[ePostFilterFreqShift].GetModulatedValue(block, 5));
    if (GetChangedFlag(ePostFilterFreqShift) || IsHardResetPending() || postMod || mPrevPostMod || rateDirty ||
        !mPostShiftSmoother.IsSettled())
    {
        const float shift = mPostShiftSmoother.Process();
        mPostCutoff = Clamp(std::exp2(4.0f * shift) * mHalfRate, 20.0f, 20000.0f);
        for (SSection& section : mPostFilter)
        {
            section.SetCutoff(mPostCutoff);
        }
    }

    mPrevJitter = jitter > 0.0f;
    mPrevRateMod = rateMod;
    mPrevPreMod = preMod;
    mPrevPostMod = postMod;
    return true;
}

bool LofiFilter::Process(const ModuleBlock& block)
{
    const uint32_t frames = std::min<uint32_t>(block.mNumFrames, static_cast<uint32_t>(mWork.size()));
    const float* in0 = InputOrNull(block, 0);
    const float* in1 = InputOrNull(block, 1);
    float* out0 = OutputOrNull(block, 0);
    float* out1 = OutputOrNull(block, 1);
    if (in0 == nullptr)
    {
        return true;
    }

    for (uint32_t n = 0; n < frames; ++n)
    {
        mWork[n] = filtermath::Stereo(in0[n], in1 != nullptr ? in1[n] : 0.0f);
    }
    if (mParams[ePreFilterOn].GetNormalizedValue() > 0.5f)
    {
        RunSections(mPreFilter, mWork.data(), frames);
    }
    if (block.mNumOutputs > 3)
    {
        float* tap0 = OutputOrNull(block, 2);
        float* tap1 = OutputOrNull(block, 3);
        if (tap0 != nullptr && tap1 != nullptr)
        {
            for (uint32_t n = 0; n < frames; ++n)
            {
                tap0[n] = mWork[n][0];
                tap1[n] = mWork[n][1];
            }
        }
    }

    for (uint32_t n = 0; n < frames; ++n)
    {
        mInputLine.Write(mWork[n]);
        uint32_t passes = 0;
        do
        {
            if (mCounter >= mHoldLength)
            {
                const float x = 4.0f - mPhase;
                const float i = std::trunc(x);
                mHeld = mInputLine.ReadCubic(static_cast<int32_t>(i), x - i);
                mCounter = 0.0f;
            }
            Vec4 y = mHeld;
            for (SSection& section : mAntiImage)
            {
                y = section.Step(y);
            }
            mInternalLine.Write(y);
            mPhase += mStep;
            mCounter += 1.0f;
        } while (mPhase < 1.0f && ++passes < kMaxPasses);
        mPhase = std::max(mPhase - 1.0f, 0.0f);
        const float x = mPhase * mRatio + 3.0f;
        const float i = std::trunc(x);
        mResult[n] = mInternalLine.ReadCubic(static_cast<int32_t>(i), x - i);
    }
    for (SSection& section : mAntiImage)
    {
        section.mS1 = filtermath::FlushTiny(section.mS1);
        section.mS2 = filtermath::FlushTiny(section.mS2);
    }
    mHeld = filtermath::FlushTiny(mHeld);

    if (mParams[ePostFilterOn].GetNormalizedValue() > 0.5f)
    {
        RunSections(mPostFilter, mResult.data(), frames);
    }
    const bool stereo = mParams[eStereo].GetNormalizedValue() > 0.5f;
    for (uint32_t n = 0; n < frames; ++n)
    {
        if (out0 != nullptr)
        {
            out0[n] = mResult[n][0];
        }
        if (stereo && out1 != nullptr)
        {
            out1[n] = mResult[n][1];
        }
    }
    return true;
}

} // namespace Quorvel::dsp
