#include "tessaroprocessor/effects/StereoPan.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr float kQuarterPi = 0.7853981852531433f;

std::vector<ModuleParam> MakePanParams()
{
    std::vector<ModuleParam> params;
    params.reserve(StereoPan::eNumOwnParams);
    params.emplace_back("Amount");
    params.emplace_back("LoMono");
    params.push_back(ModuleParam::ModuleParamMapped("LoMonoCutoff", 1, false, 50.0f, 200.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Pan", 1, false, -1.0f, 1.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamDiscrete("PanMode", 2, 0.0f, 1.0f));
    params.emplace_back("Invert");
    return params;
}

} // namespace

StereoPan::StereoPan(std::string name)
    : ModuleContainer<LFO, MultibandSplitter>(std::move(name), eNumInputs, 2, MakePanParams(),
                                              std::make_tuple(std::string("LFO"), 0u),
                                              std::make_tuple(std::string("MultibandSplitter")))
{
    SetParameterValue(LFO::eWaveform, 0.0f);
    SetParameterNormalized(LFO::eControlRate, 1.0f);
    SetParameterNormalized(LFO::eStereo, 1.0f);
    SetParameterNormalized(LFO::eStereoSpread, 0.5f);
    SetParameterValue(LFO::ePhaseInit, 0.0f);
    SetParameterNormalized(kFirstSplitterId + MultibandSplitter::eLowMidCrossover, 0.0f);
    SetParameterNormalized(kFirstSplitterId + MultibandSplitter::eMidHighCrossover, 0.0f);
    SetParameterNormalized(kFirstSplitterId + MultibandSplitter::eLowOnOff, 1.0f);
    SetParameterNormalized(kFirstSplitterId + MultibandSplitter::eHighOnOff, 0.0f);
    SetParameterNormalized(kFirstSplitterId + MultibandSplitter::eStereo, 1.0f);
    SetParameterNormalized(kFirstOwnId + eLoMono, 0.0f);
    SetParameterValue(kFirstOwnId + eLoMonoCutoff, 150.0f);
    SetParameterValue(kFirstOwnId + ePan, 0.0f);
    SetParameterValue(kFirstOwnId + ePanMode, 0.0f);
    SetParameterNormalized(kFirstOwnId + eInvert, 0.0f);
}

StereoPan::~StereoPan() = default;

float StereoPan::SineLaw(float a, float m, float q) noexcept
{
    return std::sin(kQuarterPi * (1.0f + a * m + q)) / std::sin(kQuarterPi * (1.0f + a + std::fabs(q)));
}

void StereoPan::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mScratchStride = std::max(4u, (maxBlockSize + 3u) & ~3u);
    mScratch.assign(static_cast<size_t>(eNumScratch) * mScratchStride, 0.0f);
    for (SmootherInterpLPF* smoother : {&mLfoSmootherL, &mLfoSmootherR, &mAmountSmoother, &mPanSmoother})
    {
        smoother->mStepSamples = 1;
        smoother->SetSampleRate(sampleRate);
        smoother->SetInterpolationSteps(maxBlockSize);
    }
    mCutoffSmoother.mStepSamples = maxBlockSize;
    mCutoffSmoother.SetSampleRate(sampleRate);
}

void StereoPan::DoReset(bool)
{
    mLfoSmootherL.SetValue(0.0f);
    mLfoSmootherR.SetValue(0.0f);
}

bool StereoPan::UpdateParameters(const ModuleBlock& block)
{
    const float amount = mParams[eAmount].GetModulatedValue(block, eInputAmountMod);
    const float pan = mParams[ePan].GetModulatedValue(block, eInputPanMod);
    const float cutoff = mParams[eLoMonoCutoff].GetModulatedValue(block, eInputCutoffMod);
    if (mResetPending)
    {
        mAmountSmoother.SetValue(amount);
        mPanSmoother.SetValue(pan);
        mCutoffSmoother.SetValue(cutoff);
    }
    else
    {
        mAmountSmoother.SetTarget(amount);
        mPanSmoother.SetTarget(pan);
        mCutoffSmoother.SetTarget(cutoff);
    }
    if (IsOwnParameterChanged(eLoMono))
    {
        mLoMono = mParams[eLoMono].GetNormalizedValue() > 0.5f;
    }
    if (IsOwnParameterChanged(ePanMode))
    {
        mPanMode = static_cast<int32_t>(mParams[ePanMode].GetPlainValue());
    }
    if (IsOwnParameterChanged(eInvert))
    {
        mInvert = mParams[eInvert].GetNormalizedValue() > 0.5f;
    }
    return true;
}

bool StereoPan::Process(const ModuleBlock& block)
{
    if (block.mNumInputs < 2 || block.mNumOutputs < 2 || block.mInputs == nullptr || block.mOutputs == nullptr ||
        mScratchStride == 0)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mScratchStride);

    // 1.-2. The LFO at control rate, glided over the block.
    float* lfoL = Scratch(eLfoL);
    float* lfoR = Scratch(eLfoR);
    float* lfoIn[2] = {nullptr, nullptr};
    if (const float* rate = GetModulationInput(block, eInputLfoRate))
    {
        lfoIn[0] = const_cast<float*>(rate);
    }
    float* lfoOut[2] = {lfoL, lfoR};
    RunModuleBlock(GetLfo(), block.ForChild(lfoIn, 2, lfoOut, 2));
    mLfoSmootherL.SetTarget(lfoL[0]);
    mLfoSmootherL.ProcessBlock(lfoL, n);
    mLfoSmootherR.SetTarget(lfoR[0]);
    mLfoSmootherR.ProcessBlock(lfoR, n);

    // 3.-4. The mono low band.
    mCutoffSmoother.Process();
    const float* source[2] = {block.mInputs[0], block.mInputs[1]};
    if (mLoMono)
    {
        MultibandSplitter& splitter = GetSplitter();
        splitter.SetParameterValue(MultibandSplitter::eLowMidCrossover, GetCutoff());
        float* bands[6] = {Scratch(eLowL), Scratch(eLowR),  Scratch(eMidL),
                           Scratch(eMidR), Scratch(eHighL), Scratch(eHighR)};
        RunModuleBlock(splitter, block.ForChild(block.mInputs, 2, bands, 6));
        source[0] = Scratch(eMidL);
        source[1] = Scratch(eMidR);
    }

    // 6.-7. Amount and position; the depth shrinks as the position moves out.
    float* amount = Scratch(eAmountCurve);
    float* pan = Scratch(ePanCurve);
    const bool panStatic = mPanSmoother.GetCurrent() == 0.0 && mPanSmoother.GetTarget() == 0.0 &&
                           GetModulationInput(block, eInputPanMod) == nullptr;
    mAmountSmoother.ProcessBlock(amount, n);
    mPanSmoother.ProcessBlock(pan, n);
    if (!panStatic)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            amount[i] *= std::min(1.0f - pan[i], 1.0f + pan[i]);
        }
    }

    // 8.-9. Gains and the low band.
    const float sign = mInvert ? -1.0f : 1.0f;
    float* outL = block.mOutputs[0];
    float* outR = block.mOutputs[1];
    if (mPanMode == 0)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const float a = sign * amount[i];
            outL[i] = LinearLaw(a, lfoL[i], -pan[i]) * source[0][i];
            outR[i] = LinearLaw(a, lfoR[i], pan[i]) * source[1][i];
        }
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const float a = amount[i];
            const float norm = 1.0f / std::sin(kQuarterPi * (1.0f + a + std::fabs(pan[i])));
            outL[i] = std::sin(kQuarterPi * (1.0f + sign * a * lfoL[i] - pan[i])) * norm * source[0][i];
            outR[i] = std::sin(kQuarterPi * (1.0f + sign * a * lfoR[i] + pan[i])) * norm * source[1][i];
        }
    }
    if (mLoMono)
    {
        const float* lowL = Scratch(eLowL);
        const float* lowR = Scratch(eLowR);
        for (uint32_t i = 0; i < n; ++i)
        {
            const float low = 0.5f * (lowL[i] + lowR[i]);
            outL[i] += low;
            outR[i] += low;
        }
    }
    return true;
}

} // namespace Quorvel::dsp
