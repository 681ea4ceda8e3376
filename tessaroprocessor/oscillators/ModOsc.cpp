#include "tessaroprocessor/oscillators/ModOsc.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr float kSemitoneToOctave = 0.083333336f;

std::vector<ModuleParam> MakeModOscParams()
{
    std::vector<ModuleParam> params;
    params.reserve(ModOsc::eParamCount);
    params.emplace_back("Freq", 1u, false, ModOsc::kMinFrequency, ModOsc::kMaxFrequency, 0.0f, 0.0f);
    params.emplace_back("Semitone");
    params.emplace_back("Finetune");
    params.emplace_back("Phase");
    params.emplace_back("Waveform", 10u, 0.0f, 1.0f);
    params.emplace_back("HardSyncMaster");
    return params;
}

} // namespace

ModOsc::ModOsc(std::string name)
    : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeModOscParams()), mPhaseGen("PolyBlepPhaseGen"),
      mSine("PolyBlepSine"), mSquare("PolyBlepSquare"), mSaw("PolyBlepSaw"), mTriangle("PolyBlepTriangle"),
      mNoise("NoiseGenerator")
{
    mPhaseGen.SetParameterNormalized(PolyBlepPhaseGen::eParamOn, 1.0f);
    mSine.SetParameterNormalized(PolyBlepSine::eParamOn, 1.0f);
    mSine.SetParameterNormalized(PolyBlepSine::eParamAAOn, 0.0f);
    mSaw.SetParameterNormalized(PolyBlepSaw::eParamOn, 1.0f);
    mSaw.SetParameterNormalized(PolyBlepSaw::eParamAAOn, 1.0f);
    mSquare.SetParameterNormalized(PolyBlepSquare::eParamOn, 1.0f);
    mSquare.SetParameterNormalized(PolyBlepSquare::eParamAAOn, 1.0f);
    mSquare.SetParameterNormalized(PolyBlepSquare::eParamPulseWidth, 0.5f);
    mTriangle.SetParameterNormalized(PolyBlepTriangle::eParamOn, 1.0f);
    mTriangle.SetParameterNormalized(PolyBlepTriangle::eParamAAOn, 1.0f);
    mTriangle.SetParameterNormalized(PolyBlepTriangle::eParamPulseWidth, 0.5f);
    mNoise.SetParameterValue(NoiseGenerator::eNoiseType, 1.0f);
}

ModOsc::~ModOsc() = default;

void ModOsc::DeclareOwnerPitchParameters()
{
    mParams[eParamSemitone] = ModuleParam("Semitone", 73u, -36.0f, 1.0f);
    mParams[eParamFinetune] = ModuleParam("Finetune", 1u, false, -1.0f, 1.0f, 0.0f, 0.0f);
    mParamChanged[eParamSemitone] = 1;
    mParamChanged[eParamFinetune] = 1;
    mParamsDirty = true;
}

void ModOsc::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mPhaseGen.Init(sampleRate, maxBlockSize);
    mSine.Init(sampleRate, maxBlockSize);
    mSquare.Init(sampleRate, maxBlockSize);
    mSaw.Init(sampleRate, maxBlockSize);
    mTriangle.Init(sampleRate, maxBlockSize);
    mNoise.Init(sampleRate, maxBlockSize);

    mMaxBlockSize = maxBlockSize;
    mBufferStride = (maxBlockSize + 3u) & ~3u;
    mWork.assign(static_cast<size_t>(mBufferStride) * 4u, 0.0f);
    mPhaseBuffer = mWork.data();
    mIncrementBuffer = mPhaseBuffer + mBufferStride;
    mWaveBuffer = mIncrementBuffer + mBufferStride;
    mScratchBuffer = mWaveBuffer + mBufferStride;
}

void ModOsc::DoReset(bool hard)
{
    mPhaseGen.Reset(hard);
    mSine.Reset(hard);
    mSquare.Reset(hard);
    mSaw.Reset(hard);
    mTriangle.Reset(hard);
    mNoise.Reset(hard);
    if (mWaveBuffer != nullptr)
    {
        platform::VectorZero(mWaveBuffer, mMaxBlockSize);
    }
}

bool ModOsc::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (!mParamsDirty && !mHardResetPending)
    {
        return true;
    }
    if (IsParameterChanged(eParamWaveform))
    {
        mWaveform = static_cast<int32_t>(mParams[eParamWaveform].GetPlainValue());
    }
    if (IsParameterChanged(eParamFreq) || IsParameterChanged(eParamSemitone) || IsParameterChanged(eParamFinetune))
    {
        const float semitones = mParams[eParamSemitone].GetPlainValue() + mParams[eParamFinetune].GetPlainValue();
        mFrequency = mParams[eParamFreq].GetPlainValue() * std::exp2(semitones * kSemitoneToOctave);
    }
    if (IsParameterChanged(eParamPhase))
    {
        mPhaseGen.SetParameterNormalized(PolyBlepPhaseGen::eParamPhase0, mParams[eParamPhase].GetNormalizedValue());
        mPhaseGen.Reset(false);
    }
    if (IsParameterChanged(eParamHardSyncMaster))
    {
        mPhaseGen.SetParameterNormalized(PolyBlepPhaseGen::eParamHSMaster,
                                         mParams[eParamHardSyncMaster].GetNormalizedValue());
    }
    return true;
}

bool ModOsc::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mMaxBlockSize);
    if (n == 0 || mWaveBuffer == nullptr || block.mOutputs == nullptr || block.mNumOutputs < kNumOutputs ||
        block.mOutputs[0] == nullptr || block.mOutputs[1] == nullptr || block.mOutputs[2] == nullptr)
    {
        return true;
    }

    float frequency = mFrequency;
    const bool semitoneModulated = GetModulationInput(block, 0) != nullptr;
    const bool finetuneModulated = GetModulationInput(block, 1) != nullptr;
    if (semitoneModulated || finetuneModulated)
    {
        const float s = mParams[eParamSemitone].GetModulatedValue(block, 0);
        const float t = mParams[eParamFinetune].GetModulatedValue(block, 1);
        frequency = mParams[eParamFreq].GetPlainValue() * std::exp2((s + t) * kSemitoneToOctave);
    }
    // A NaN frequency (from a NaN modulation) falls to the lower limit.
    frequency = frequency >= kMinFrequency ? std::min(frequency, kMaxFrequency) : kMinFrequency;
    mPhaseGen.SetParameterValue(PolyBlepPhaseGen::eParamFrequency, frequency);

    float* genInputs[PolyBlepPhaseGen::kNumInputs] = {mScratchBuffer, mScratchBuffer, mScratchBuffer, mScratchBuffer};
    float* genOutputs[PolyBlepPhaseGen::kNumOutputs] = {mPhaseBuffer, mIncrementBuffer, block.mOutputs[1],
                                                        mScratchBuffer, block.mOutputs[2]};
    ModuleBlock genBlock =
        block.ForChild(genInputs, PolyBlepPhaseGen::kNumInputs, genOutputs, PolyBlepPhaseGen::kNumOutputs);
    genBlock.mNumFrames = n;
    RunModuleBlock(mPhaseGen, genBlock);

    float* waveInputs[6] = {mPhaseBuffer,   mIncrementBuffer, mScratchBuffer,
                            mScratchBuffer, mScratchBuffer,   mScratchBuffer};
    float* waveOutputs[1] = {mWaveBuffer};
    ModuleBlock fiveInputs = block.ForChild(waveInputs, 5, waveOutputs, 1);
    fiveInputs.mNumFrames = n;
    ModuleBlock sixInputs = block.ForChild(waveInputs, 6, waveOutputs, 1);
    sixInputs.mNumFrames = n;

    switch (mWaveform)
    {
    case eWaveSine:
        RunModuleBlock(mSine, fiveInputs);
        break;
    case eWaveTriangle:
        RunModuleBlock(mTriangle, sixInputs);
        break;
    case eWaveSawDown:
        if (RunModuleBlock(mSaw, fiveInputs))
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                mWaveBuffer[i] = -mWaveBuffer[i];
            }
        }
        break;
    case eWaveSawUp:
        RunModuleBlock(mSaw, fiveInputs);
        break;
    case eWaveSquare:
        RunModuleBlock(mSquare, sixInputs);
        break;
    default:
        if (mWaveform >= eWaveNoiseFirst && mWaveform <= eWaveNoiseLast)
        {
            mNoise.SetParameterValue(NoiseGenerator::eNoiseType, static_cast<float>(mWaveform - eWaveNoiseFirst));
            ModuleBlock noiseBlock = block.ForChild(nullptr, 0, waveOutputs, 1);
            noiseBlock.mNumFrames = n;
            RunModuleBlock(mNoise, noiseBlock);
        }
        break;
    }

    platform::VectorCopy(block.mOutputs[0], mWaveBuffer, n);
    return true;
}

} // namespace Quorvel::dsp
