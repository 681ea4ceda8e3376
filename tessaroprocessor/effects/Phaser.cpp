#include "tessaroprocessor/effects/Phaser.h"

#include "tessaroprocessor/effects/PhaserFilter.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakePhaserParams()
{
    std::vector<ModuleParam> params;
    params.reserve(Phaser::eNumOwnParams);
    params.push_back(ModuleParam::ModuleParamMapped("Gain", 1, false, 0.0f, 1.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Freq", 4, false, 30.0f, 15000.0f, 6.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamDiscrete("NPoles", 6, 2.0f, 2.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Feedback", 1, false, 0.0f, 0.99f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("LFOAmount", 4, false, 0.0f, 1.0f, 2.6f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Stereo", 1, false, 0.0f, 180.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamDiscrete("LFOWaveform", 6, 0.0f, 1.0f));
    return params;
}

constexpr float kFlushThreshold = 1e-15f;

} // namespace

Phaser::Phaser() : LfoContainer("Phaser", 8, 2, MakePhaserParams())
{
    SetParameterNormalized(LFO::eStereo, 1.0f);
    SetParameterNormalized(IGenerator::eControlRate, 1.0f);
    SetParameterValue(IGenerator::ePhaseInit, 0.0f);
    // Re-declaring marks the rate changed and sets it to the range's low end, 0.1 Hz.
    SetParameterMapping(IGenerator::eRateUnSynced, 4, false, 0.1f, 10.0f, 6.0f, 0.5f);
}

Phaser::~Phaser() = default;

void Phaser::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mTwoSampleRate = 2.0 * static_cast<double>(sampleRate);
    const uint32_t steps = std::max<uint32_t>(maxBlockSize, 1);
    for (SmootherInterpLPF* s : {&mGainSmoother, &mFeedbackSmoother})
    {
        s->mStepSamples = 1;
        s->SetInterpolationSteps(steps);
        s->SetSampleRate(sampleRate);
    }
    for (SmootherSRL& s : mCoefSmoothers)
    {
        s.mStepSamples = 1;
        s.SetSampleRate(sampleRate);
    }
    mBufferLength = (std::max<uint32_t>(steps, 4) + 3u) & ~3u;
    mScratch = platform::MakeAlignedArray<float>(8 * static_cast<size_t>(mBufferLength));
    float* p = mScratch.get();
    for (float** buffer :
         {&mFeedback, &mCorrection, &mGain, &mNormalize, &mCoefs[0], &mCoefs[1], &mLfoOut[0], &mLfoOut[1]})
    {
        *buffer = p;
        p += mBufferLength;
    }
}

void Phaser::ClearStates() noexcept
{
    mInputMemory[0] = mInputMemory[1] = 0.0f;
    for (auto& section : mSectionMemory)
    {
        section[0] = section[1] = 0.0f;
    }
}

void Phaser::DoReset(bool /*hard*/)
{
    mFeedbackSmoother.SetValue(mParams[eFeedback].GetPlainValue());
    mGainSmoother.SetValue(mParams[eGain].GetPlainValue());
    mStaticCoef = PhaserAllpassCoefficient(mTwoSampleRate, mParams[eFreq].GetPlainValue());
    for (SmootherSRL& s : mCoefSmoothers)
    {
        s.SetValue(mStaticCoef);
    }
    ClearStates();
}

bool Phaser::UpdateParameters(const ModuleBlock& block)
{
    if (IsOwnParameterChanged(eFreq))
    {
        mStaticCoef = PhaserAllpassCoefficient(mTwoSampleRate, mParams[eFreq].GetPlainValue());
    }
    if (IsOwnParameterChanged(eNumPoles))
    {
        const auto poles = static_cast<uint32_t>(std::lround(mParams[eNumPoles].GetPlainValue()));
        mNumPoles = std::clamp<uint32_t>(poles, 1, kMaxPoles);
        ClearStates();
    }
    mDepth = 0.5f * mParams[eLfoAmount].GetModulatedValue(block, 6);
    mLfoInUse = GetModulationInput(block, 6) != nullptr || mDepth != 0.0f;
    if (IsOwnParameterChanged(eStereo))
    {
        GetLfo().SetParameterValue(LFO::eStereoSpread, mParams[eStereo].GetModulatedValue(block, 7));
    }
    if (IsOwnParameterChanged(eLfoWaveform))
    {
        GetLfo().SetParameterValue(LFO::eWaveform, mParams[eLfoWaveform].GetPlainValue());
    }
    return true;
}

bool Phaser::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    if (n == 0 || block.mNumInputs < 2 || block.mNumOutputs < 2)
    {
        return true;
    }
    const float gainTarget = mParams[eGain].GetModulatedValue(block, 2);
    if (static_cast<double>(gainTarget) != mGainSmoother.GetTarget())
    {
        mGainSmoother.SetTarget(gainTarget);
    }
    mGainSmoother.ProcessBlock(mGain, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        mNormalize[i] = 1.0f / (1.0f + mGain[i]);
    }
    const float fbTarget = mParams[eFeedback].GetModulatedValue(block, 4);
    if (static_cast<double>(fbTarget) != mFeedbackSmoother.GetTarget())
    {
        mFeedbackSmoother.SetTarget(fbTarget);
    }
    mFeedbackSmoother.ProcessBlock(mFeedback, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        mCorrection[i] = PhaserLevelCorrection(mFeedback[i]);
    }

    const float* offsetInput = GetModulationInput(block, 5);
    if (!mLfoInUse && offsetInput == nullptr)
    {
        mCoefSmoothers[0].SetTarget(mStaticCoef);
        mCoefSmoothers[1].SetTarget(mStaticCoef);
    }
    else
    {
        float offsets[2] = {0.0f, 0.0f};
        if (mLfoInUse)
        {
            float* rate = GetModulationInput(block, 3) != nullptr ? block.mInputs[3] : nullptr;
            float* lfoInputs[2] = {rate, nullptr};
            mLfoOut[0][0] = mLfoOut[1][0] = 0.0f;
            RunModuleBlock(GetLfo(), block.ForChild(lfoInputs, 2, mLfoOut, 2));
            offsets[0] = mDepth * mLfoOut[0][0];
            offsets[1] = mDepth * mLfoOut[1][0];
        }
        if (offsetInput != nullptr)
        {
            offsets[0] += offsetInput[0];
            offsets[1] += offsetInput[0];
        }
        const ModuleParam& freq = mParams[eFreq];
        const float normalized = mParams[eFreq].GetNormalizedValue();
        for (uint32_t c = 0; c < 2; ++c)
        {
            const float fc = freq.NormalizedToPlain(std::clamp(normalized + offsets[c], 0.0f, 1.0f));
            mCoefSmoothers[c].SetTarget(PhaserAllpassCoefficient(mTwoSampleRate, fc));
        }
    }
    mCoefSmoothers[0].ProcessBlock(mCoefs[0], n);
    mCoefSmoothers[1].ProcessBlock(mCoefs[1], n);

    const uint32_t poles = mNumPoles;
    for (uint32_t c = 0; c < 2; ++c)
    {
        const float* x = block.mInputs[c];
        float* out = block.mOutputs[c];
        const float* a = mCoefs[c];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float xi = x[i];
            const float v = xi + mFeedback[i] * mSectionMemory[poles - 1][c];
            float in = v;
            float inPrev = mInputMemory[c];
            for (uint32_t j = 0; j < poles; ++j)
            {
                const float yPrev = mSectionMemory[j][c];
                const float y = a[i] * (yPrev - in) + inPrev;
                inPrev = yPrev;
                mSectionMemory[j][c] = y;
                in = y;
            }
            mInputMemory[c] = v;
            out[i] = (in * mCorrection[i] * mGain[i] + xi) * mNormalize[i];
        }
        mInputMemory[c] = std::fabs(mInputMemory[c]) < kFlushThreshold ? 0.0f : mInputMemory[c];
        for (auto& section : mSectionMemory)
        {
            section[c] = std::fabs(section[c]) < kFlushThreshold ? 0.0f : section[c];
        }
    }
    return true;
}

} // namespace Quorvel::dsp
