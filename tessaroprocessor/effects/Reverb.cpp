#include "tessaroprocessor/effects/Reverb.h"

#include "tessaroprocessor/effects/SinCosApprox.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeReverbParams()
{
    std::vector<ModuleParam> params;
    params.reserve(Reverb::eNumOwnParams);
    params.push_back(ModuleParam::ModuleParamMapped("LPBandWith", 4, false, 100.0f, 20000.0f, 6.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("HPBandWith", 4, false, 30.0f, 10000.0f, 6.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Wet", 1, false, 0.0f, 1.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("OutputGain", 1, false, -20.0f, 20.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("MSMix", 1, false, 0.0f, 0.5f, 1.0f, 0.5f));
    return params;
}

constexpr float kPi = 3.14159265358979f;

inline float DbToGain(double db) noexcept
{
    return static_cast<float>(std::exp2(0.1660964 * db));
}

} // namespace

Reverb::Reverb(std::string name) : ModuleContainer<DattorroCore>(std::move(name), 11, 2, MakeReverbParams())
{
    SetParameterValue(kOutputGainId, 0.0f);
    SetParameterNormalized(kLowPassCutoffId, 0.9995f);
    SetParameterNormalized(kHighPassCutoffId, 0.0005f);
    SetParameterNormalized(kWetId, 0.5f);
    SetParameterValue(kMsMixId, 0.5f);
}

Reverb::~Reverb() = default;

void Reverb::ComputeLowPass(float cutoff) noexcept
{
    mLowPassCutoff = cutoff;
    const float k = std::tan(kPi * cutoff / mSampleRate);
    const float invK = 1.0f / k;
    mLowPass.mB0 = 1.0f / (1.0f + invK);
    mLowPass.mB1 = mLowPass.mB0;
    mLowPass.mA1 = (1.0f - invK) * mLowPass.mB0;
}

void Reverb::ComputeHighPass(float cutoff) noexcept
{
    mHighPassCutoff = cutoff;
    const float c = mSampleRate / (kPi * cutoff);
    mHighPass.mB0 = c / (1.0f + c);
    mHighPass.mB1 = -mHighPass.mB0;
    mHighPass.mA1 = (1.0f - c) / (1.0f + c);
}

void Reverb::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate > 0.0f ? sampleRate : DattorroCore::kReferenceRate;
    mMaxBlock = std::max<uint32_t>(maxBlockSize, 1);
    for (SmootherInterpLPF* s : {&mAngleSmoother, &mWidthSmoother})
    {
        s->mStepSamples = 1;
        s->SetInterpolationSteps(mMaxBlock);
        s->SetSampleRate(mSampleRate);
    }
    mGainSmoother.mStepSamples = mMaxBlock;
    mGainSmoother.SetSampleRate(mSampleRate);
    mBufferLength = (std::max<uint32_t>(mMaxBlock, 4) + 3u) & ~3u;
    mScratch = platform::MakeAlignedArray<float>(5 * static_cast<size_t>(mBufferLength));
    float* p = mScratch.get();
    for (float** buffer : {&mAngle, &mMono, &mCoreLeft, &mCoreRight, &mWidth})
    {
        *buffer = p;
        p += mBufferLength;
    }
    if (mCutoffsSet)
    {
        ComputeLowPass(mLowPassCutoff);
        ComputeHighPass(mHighPassCutoff);
    }
}

void Reverb::DoReset(bool /*hard*/)
{
    std::fill(std::begin(mStates), std::end(mStates), 0.0f);
    const float db = mParams[eOutputGain].GetPlainValue();
    mGainSmoother.SetValue(db);
    mGain = DbToGain(db);
    mLowPassModulated = true;
    mHighPassModulated = true;
}

bool Reverb::UpdateParameters(const ModuleBlock& block)
{
    if (mResetPending)
    {
        mAngleSmoother.SetValue(mParams[eWet].GetModulatedValue(block, 2) * kHalfPi);
        mWidthSmoother.SetValue(1.0f - 2.0f * mParams[eMsMix].GetModulatedValue(block, 10));
    }
    if (IsOwnParameterChanged(eOutputGain))
    {
        mGainSmoother.SetTarget(mParams[eOutputGain].GetPlainValue());
    }
    if (!mGainSmoother.IsSettled())
    {
        mGain = DbToGain(mGainSmoother.Process());
    }

    const bool lowPassActive = block.mNumInputs >= 4 && GetModulationInput(block, 3) != nullptr;
    const bool highPassActive = block.mNumInputs >= 5 && GetModulationInput(block, 4) != nullptr;
    const bool recomputeLowPass = lowPassActive || mLowPassModulated || IsOwnParameterChanged(eLowPassCutoff);
    const bool recomputeHighPass = highPassActive || mHighPassModulated || IsOwnParameterChanged(eHighPassCutoff);
    if (recomputeLowPass || recomputeHighPass)
    {
        const float fL = mParams[eLowPassCutoff].GetModulatedValue(block, 3);
        const float fH = mParams[eHighPassCutoff].GetModulatedValue(block, 4);
        if (recomputeLowPass)
        {
            ComputeLowPass(fL);
        }
        if (recomputeHighPass)
        {
            ComputeHighPass(fH);
        }
        mCutoffsSet = true;
    }
    mLowPassModulated = lowPassActive;
    mHighPassModulated = highPassActive;
    return true;
}

bool Reverb::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    if (n == 0 || block.mNumInputs < 2 || block.mNumOutputs < 2)
    {
        return true;
    }
    const float* in0 = block.mInputs[0];
    const float* in1 = block.mInputs[1];
    float* out0 = block.mOutputs[0];
    float* out1 = block.mOutputs[1];

    // Band limiting and the mono sum for the core.
    {
        const SFirstOrder lp = mLowPass;
        const SFirstOrder hp = mHighPass;
        float zl = mStates[0], zr = mStates[1], hl = mStates[2], hr = mStates[3];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float xl = in0[i];
            const float xr = in1[i];
            float yl = lp.mB0 * xl + zl;
            zl = lp.mB1 * xl - lp.mA1 * yl;
            float yr = lp.mB0 * xr + zr;
            zr = lp.mB1 * xr - lp.mA1 * yr;
            const float ul = yl;
            const float ur = yr;
            yl = hp.mB0 * ul + hl;
            hl = hp.mB1 * ul - hp.mA1 * yl;
            yr = hp.mB0 * ur + hr;
            hr = hp.mB1 * ur - hp.mA1 * yr;
            mMono[i] = 0.5f * (yl + yr);
        }
        const auto flush = [](float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; };
        mStates[0] = flush(zl);
        mStates[1] = flush(zr);
        mStates[2] = flush(hl);
        mStates[3] = flush(hr);
    }

    // The core: the mono signal and the core's modulation inputs.
    float* coreInputs[6] = {mMono, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (uint32_t k = 1; k < 6; ++k)
    {
        const uint32_t index = 4 + k;
        coreInputs[k] = index < block.mNumInputs ? block.mInputs[index] : nullptr;
    }
    float* coreOutputs[2] = {mCoreLeft, mCoreRight};
    RunModuleBlock(GetCore(), block.ForChild(coreInputs, 6, coreOutputs, 2));

    const float angleTarget = mParams[eWet].GetModulatedValue(block, 2) * kHalfPi;
    if (static_cast<double>(angleTarget) != mAngleSmoother.mInterpValue)
    {
        mAngleSmoother.SetTarget(angleTarget);
    }
    mAngleSmoother.ProcessBlock(mAngle, n);
    const float widthTarget = 1.0f - 2.0f * mParams[eMsMix].GetModulatedValue(block, 10);
    if (static_cast<double>(widthTarget) != mWidthSmoother.mInterpValue)
    {
        mWidthSmoother.SetTarget(widthTarget);
    }
    mWidthSmoother.ProcessBlock(mWidth, n);

    const float g = mGain;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float s = SinCosApprox::Sin(mAngle[i]) * kWetScale;
        const float c = SinCosApprox::Cos(mAngle[i]);
        const float l = mCoreLeft[i];
        const float r = mCoreRight[i];
        const float w = mWidth[i];
        const float x0 = in0[i];
        const float x1 = in1[i];
        out0[i] = g * (s * (l + w * r) + c * x0);
        out1[i] = g * (s * (r + w * l) + c * x1);
    }
    return true;
}

} // namespace Quorvel::dsp
