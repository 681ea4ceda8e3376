#include "tessaroprocessor/sources/MultiModeEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kSubCoarseId = MultiModeEngine::kSubFirstId + SubEngine::eCoarse;
constexpr uint32_t kTimbreCoarseId =
    MultiModeEngine::kTimbreFirstId + TimbreEngine::kFirstOwnId + TimbreEngine::eCoarse;
constexpr uint32_t kTimbreBypassId =
    MultiModeEngine::kTimbreFirstId + TimbreEngine::kFirstOwnId + TimbreEngine::eBypass;
constexpr uint32_t kEqKeyTrackMultiplierId = MultiModeEngine::kEqFirstId + EngineEQ::eKeyTrackMultiplier;

constexpr uint32_t TimbreOwn(TimbreEngine::EParam param)
{
    return MultiModeEngine::kTimbreFirstId + TimbreEngine::kFirstOwnId + param;
}

std::vector<ModuleParam> MakeOwnParams()
{
    std::vector<ModuleParam> p;
    p.reserve(MultiModeEngine::eNumParams);
    p.emplace_back("Bypass", 2u, 0.0f, 1.0f);
    p.emplace_back("Octave", 5u, -2.0f, 1.0f);
    p.emplace_back("Coarse", 1u, false, -36.0f, 36.0f, 0.0f, 0.0f);
    p.emplace_back("Fine", 1u, false, -1.0f, 1.0f, 0.0f, 0.0f);
    p.emplace_back("Detune", 1u, false, 0.0f, 1.0f, 0.0f, 0.0f);
    p.emplace_back("Width", 1u, false, 0.0f, 1.0f, 0.0f, 0.0f);
    p.emplace_back("PitchEnvAmount", 1u, false, 0.0f, 1.0f, 0.0f, 0.0f);
    p.emplace_back("Morph", 1u, false, 0.0f, 1.0f, 0.0f, 0.0f);
    p.emplace_back("Mode", 2u, 0.0f, 1.0f);
    p.emplace_back("OutputVolumeHarmonics", 4u, false, -70.0f, 0.0f, -3.151f, 0.0f);
    p.emplace_back("Vibrato", 1u, false, -3.0f, 3.0f, 0.0f, 0.0f);
    p.emplace_back("PlayViewVisualizer_OutputVolumeHarmonicsFeedback", 4u, false, -70.0f, 0.0f, -3.151f, 0.0f);
    return p;
}

void Multiply(float* x, const float* gain, uint32_t n) noexcept
{
    for (uint32_t s = 0; s < n; ++s)
        x[s] *= gain[s];
}

void Scale(float* x, float gain, uint32_t n) noexcept
{
    for (uint32_t s = 0; s < n; ++s)
        x[s] *= gain;
}

} // namespace

MultiModeEngine::MultiModeEngine(std::string name)
    : ModuleContainer<SubEngine, TimbreEngine, EngineEQ>(
          std::move(name), kNumInputs, kNumOutputs, MakeOwnParams(), std::make_tuple(std::string("SubEngine")),
          std::make_tuple(std::string("TimbreEngine")), std::make_tuple(std::string("EQ")))
{
    LinkParameters(eOctave, {SubEngine::eOctave, TimbreOwn(TimbreEngine::eOctave)});
    LinkParameters(eVibrato, {SubEngine::eFine, TimbreOwn(TimbreEngine::eFine)});
    LinkParameters(eDetune, {SubEngine::eDetune, TimbreOwn(TimbreEngine::eUnisonDetune)});
    LinkParameters(eWidth, {SubEngine::eWidth, TimbreOwn(TimbreEngine::eWidth)});
    LinkParameters(eMorph, {SubEngine::eMorph, TimbreOwn(TimbreEngine::ePosition)});
    LinkParameters(ePitchEnvAmount, {SubEngine::ePitchEnvAmount, TimbreOwn(TimbreEngine::ePitchModAmount),
                                     kEqFirstId + EngineEQ::ePitchEnvAmount});
    LinkParameters(eOutputVolumeHarmonics, {SubEngine::eHarmonicsVolume, TimbreOwn(TimbreEngine::eOutputVolume)});

    SetParameterMapping(kSubCoarseId, 1, false, -37.0f, 37.0f, 0.0f, 0.0f);
    SetParameterMapping(kTimbreCoarseId, 1, false, -37.0f, 37.0f, 0.0f, 0.0f);
    SetParameterValue(kSubFirstId + SubEngine::eFundamentalVolume, 0.0f);
    SetParameterNormalized(kTimbreBypassId, 0.0f);
    // The children's fine tuning carries the vibrato: the own "Vibrato" and, through its links, both "Fine"s.
    SetParameterMapping(kFirstOwnId + eVibrato, 1, false, -3.0f, 3.0f, 0.0f, 0.0f);
}

MultiModeEngine::~MultiModeEngine() = default;

void MultiModeEngine::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mStride = maxBlockSize == 0 ? 0 : ((maxBlockSize - 1) & ~3u) + 4;
    mBuffer = platform::MakeAlignedArray<float>(static_cast<size_t>(mStride) * mChannels.size());
    for (size_t c = 0; c < mChannels.size(); ++c)
        mChannels[c] = mBuffer.get() + c * mStride;
    mTimbreOutputs = {mChannels[0], mChannels[1]};
    mSubOutputs = {mChannels[2], mChannels[3], mChannels[4], mChannels[5]};
    mGainSmoother.SetSampleRate(sampleRate);
}

void MultiModeEngine::DoReset(bool /*hard*/)
{
    const float gain = GetOwnParameter(eBypass).GetNormalizedValue() > 0.5f ? 0.0f : 1.0f;
    mGainSmoother.SetValue(gain);
}

bool MultiModeEngine::SetMorphEditorData(std::span<const uint8_t> data, bool amplitude) noexcept
{
    return GetSubEngine().GetPartialTable().SetStateData(data.data(), data.size(),
                                                         amplitude ? PartialTable::eAmplitude : PartialTable::ePhase);
}

void MultiModeEngine::SetStartPhases(float sub, float first, float second, float randomRange) noexcept
{
    GetSubEngine().SetStartPhase(sub);
    GetTimbreEngine().SetStartPhases(first, second, randomRange);
}

bool MultiModeEngine::UpdateParameters(const ModuleBlock& block)
{
    UpdateWavetables();

    if (IsOwnParameterChanged(eBypass))
        mGainSmoother.SetTarget(GetOwnParameter(eBypass).GetNormalizedValue() > 0.5f ? 0.0f : 1.0f);
    if (IsOwnParameterChanged(eMode))
        mMode = static_cast<int32_t>(GetOwnParameter(eMode).GetPlainValue());

    const float octave = OwnModulated(eOctave, block, eInOctave);
    const float coarse = OwnModulated(eCoarse, block, eInCoarse);
    const float fine = OwnModulated(eFine, block, eInFine);
    mTransposition = 12.0f * octave + coarse + fine;

    SetParameterValue(kEqKeyTrackMultiplierId, std::exp2(mTransposition / 12.0f));
    SetParameterValue(kSubCoarseId, coarse + fine);
    SetParameterValue(kTimbreCoarseId, coarse + fine);

    ModuleParam& volume = GetOwnParameter(eOutputVolumeHarmonics);
    float feedback = volume.GetNormalizedValue();
    if (const float* mod = GetModulationInput(block, eInOutputVolumeHarmonics))
        feedback = std::clamp(feedback + mod[0], 0.0f, 1.0f);
    GetOwnParameter(eOutputVolumeHarmonicsFeedback).SetNormalizedValue(feedback);
    return true;
}

bool MultiModeEngine::Process(const ModuleBlock& block)
{
    if (mStride == 0 || block.mOutputs == nullptr || block.mNumOutputs < 6 ||
        std::any_of(block.mOutputs, block.mOutputs + 6, [](const float* channel) { return channel == nullptr; }))
        return true;
    const uint32_t frames = std::min(block.mNumFrames, mStride) & ~3u;
    float* const* out = block.mOutputs;
    auto input = [&block](uint32_t index) -> float*
    { return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr; };

    const bool fullyBypassed = IsFullyBypassed();
    SubEngine& sub = GetSubEngine();
    sub.SetParameterValue(SubEngine::eConfFundamentalOnly, fullyBypassed || mMode == 1 ? 1.0f : 0.0f);

    mSubInputs = {input(eInPitchEnv),
                  input(eInPitchEnvAmount),
                  input(eInDetune),
                  input(eInWidth),
                  input(eInMorph),
                  input(eInFundamentalVolume),
                  input(eInOutputVolumeHarmonics),
                  input(eInOctave),
                  nullptr,
                  nullptr,
                  input(eInSubTranspose)};
    RunModuleBlock(
        sub, block.ForChild(mSubInputs.data(), SubEngine::eNumInputs, mSubOutputs.data(), SubEngine::kNumOutputs));
    std::copy_n(mChannels[2], frames, out[2]);
    std::copy_n(mChannels[3], frames, out[3]);

    if (fullyBypassed)
    {
        std::fill_n(out[4], frames, 0.0f);
        std::fill_n(out[5], frames, 0.0f);
    }
    else
    {
        if (mMode == 1)
        {
            mTimbreInputs = {input(eInPitchEnv),
                             input(eInMorph),
                             input(eInOctave),
                             input(eInDetune),
                             input(eInOutputVolumeHarmonics),
                             input(eInWidth),
                             input(eInPitchEnvAmount)};
            RunModuleBlock(GetTimbreEngine(), block.ForChild(mTimbreInputs.data(), TimbreEngine::kNumInputs,
                                                             mTimbreOutputs.data(), TimbreEngine::kNumOutputs));
            mEqInputs = {mChannels[0], mChannels[1], input(eInPitchEnv), input(eInPitchEnvAmount)};
        }
        else
        {
            mEqInputs = {mChannels[4], mChannels[5], input(eInPitchEnv), input(eInPitchEnvAmount)};
        }
        mEqOutputs = {out[4], out[5]};
        RunModuleBlock(GetEQ(), block.ForChild(mEqInputs.data(), EngineEQ::eNumEngineEQInputs, mEqOutputs.data(),
                                               EngineEQ::kNumOutputs));
        if (block.mNumOutputs > 6 && out[6] != nullptr)
            std::copy_n(out[4], frames, out[6]);
    }

    std::copy_n(out[2], frames, out[0]);
    std::copy_n(out[3], frames, out[1]);

    // Engine gain on the harmonic pair and the second fundamental pair.
    float* gained[4] = {out[4], out[5], out[2], out[3]};
    if (!mGainSmoother.IsSettled())
    {
        mGainSmoother.ProcessBlock(mChannels[6], frames);
        for (float* channel : gained)
            Multiply(channel, mChannels[6], frames);
    }
    else if (mGainSmoother.GetCurrent() == 0.0f)
    {
        for (float* channel : gained)
            std::fill_n(channel, frames, 0.0f);
    }
    else if (mGainSmoother.GetCurrent() != 1.0f)
    {
        for (float* channel : gained)
            Scale(channel, mGainSmoother.GetCurrent(), frames);
    }
    return true;
}

} // namespace Quorvel::dsp
