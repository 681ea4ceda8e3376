#include "tessaroprocessor/effects/OctaverDelay.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kVoice2 = PitchShiftDelay::eNumParams;

std::vector<ModuleParam> MakeOctaverParams()
{
    auto discrete = [](const char* name, uint32_t steps)
    { return ModuleParam::ModuleParamDiscrete(name, steps, 0.0f, 1.0f); };
    std::vector<ModuleParam> params;
    params.reserve(OctaverDelay::eNumOwnParams);
    params.push_back(discrete("Mode", 3));
    params.emplace_back("Stereo");
    params.emplace_back("DryWet");
    PitchShiftDelay::AppendVoiceParams(params);
    return params;
}

} // namespace

OctaverDelay::OctaverDelay(std::string name)
    : ModuleContainer<PitchShiftDelay, PitchShiftDelay>(std::move(name), eNumInputs, 2, MakeOctaverParams(),
                                                        std::make_tuple(std::string("PitchShiftDelay1")),
                                                        std::make_tuple(std::string("PitchShiftDelay2")))
{
    SetParameterLinks(kFirstOwnId + eStereo, PitchShiftDelay::eStereo, kVoice2 + PitchShiftDelay::eStereo);
    SetParameterLinks(kFirstOwnId + eMidiSync, PitchShiftDelay::eMidiSync, kVoice2 + PitchShiftDelay::eMidiSync);
    SetParameterLinks(kFirstOwnId + eRateSyncedType, PitchShiftDelay::eRateSyncedType,
                      kVoice2 + PitchShiftDelay::eRateSyncedType);
    PitchShiftDelay& voice2 = GetChild<1>();
    voice2.SetParameterValue(PitchShiftDelay::eFeedback, 0.0f);
    voice2.SetParameterMapping(PitchShiftDelay::ePitchShift, kLinear, false, -36.0f, 36.0f, 1.0f, 0.5f);
    GetChild<0>().SetParameterValue(PitchShiftDelay::eWindow, 1.0f);
    voice2.SetParameterValue(PitchShiftDelay::eWindow, 1.0f);
    SetParameterNormalized(kFirstOwnId + eStereo, 1.0f);
}

OctaverDelay::~OctaverDelay() = default;

void OctaverDelay::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mBlockSize = maxBlockSize;
    for (SmootherInterpLPF* smoother : {&mDryWetSmoother, &mCrossGainSmoother})
    {
        smoother->SetSampleRate(sampleRate);
        smoother->SetInterpolationSteps(maxBlockSize);
    }
    mScratchStride = std::max(4u, (maxBlockSize + 3u) & ~3u);
    mScratch.assign(static_cast<size_t>(eNumScratch) * mScratchStride, 0.0f);
}

void OctaverDelay::DoReset(bool)
{
    if (!mScratch.empty())
    {
        std::fill(Scratch(eVoice1InL), Scratch(eNumScratch), 0.0f);
    }
}

bool OctaverDelay::UpdateParameters(const ModuleBlock& block)
{
    PitchShiftDelay& voice1 = GetChild<0>();
    PitchShiftDelay& voice2 = GetChild<1>();
    if (IsOwnParameterChanged(eMode))
    {
        mMode = static_cast<int32_t>(mParams[eMode].GetPlainValue());
        // A new mode starts both voices from silence.
        Reset(false);
    }
    if (IsOwnParameterChanged(eWindow))
    {
        const float window = std::trunc(mParams[eWindow].GetPlainValue());
        voice1.SetParameterValue(PitchShiftDelay::eWindow, window);
        voice2.SetParameterValue(PitchShiftDelay::eWindow, window);
    }
    mChannels = mParams[eStereo].GetNormalizedValue() > 0.5f ? 2 : 1;

    const float detune = Modulated(eDetune, block, eInputDetuneMod);
    voice1.SetParameterValue(PitchShiftDelay::eDetune, detune);
    voice2.SetParameterValue(PitchShiftDelay::eDetune, -detune);
    const float shift = Modulated(ePitchShift, block, eInputPitchShiftMod);
    voice1.SetParameterValue(PitchShiftDelay::ePitchShift, shift);
    voice2.SetParameterValue(PitchShiftDelay::ePitchShift,
                             mMode == 1 ? 12.0f - shift : (mMode == 2 ? -12.0f - shift : shift));
    const float spray = Modulated(eSpray, block, eInputSprayMod);
    const float synced = Modulated(eDelayTimeSynced, block, eInputTimeMod);
    const float time = Modulated(eDelayTimeMs, block, eInputTimeMod);
    const float offset = Modulated(eDelayOffset, block, eInputOffsetMod);
    const float highPass = Modulated(eHPFreq, block, eInputHPFreqMod);
    const float lowPass = Modulated(eLPFreq, block, eInputLPFreqMod);
    const float delayConnected = GetModulationInput(block, eInputTimeMod) != nullptr ? 1.0f : 0.0f;
    const float offsetConnected = GetModulationInput(block, eInputOffsetMod) != nullptr ? 1.0f : 0.0f;
    const float pitchConnected = GetModulationInput(block, eInputPitchShiftMod) != nullptr ? 1.0f : 0.0f;
    for (PitchShiftDelay* voice : {&voice1, &voice2})
    {
        voice->SetParameterValue(PitchShiftDelay::eSpray, spray);
        voice->SetParameterValue(PitchShiftDelay::eDelayTimeSynced, synced);
        voice->SetParameterValue(PitchShiftDelay::eDelayTimeMs, time);
        voice->SetParameterValue(PitchShiftDelay::eDelayOffset, offset);
        voice->SetParameterNormalized(PitchShiftDelay::eModDelayConnected, delayConnected);
        voice->SetParameterNormalized(PitchShiftDelay::eModOffsetConnected, offsetConnected);
        voice->SetParameterNormalized(PitchShiftDelay::eModPitchShiftConnected, pitchConnected);
    }

    const float feedback = Modulated(eFeedback, block, eInputFeedbackMod);
    mCrossGainSmoother.SetTarget(mMode != 0 ? feedback : 0.0f);
    mCrossGainSmoother.ProcessBlock(Scratch(eCrossGain), mBlockSize);
    voice1.SetParameterValue(PitchShiftDelay::eFeedback, mMode == 0 ? feedback : 0.0f);
    for (PitchShiftDelay* voice : {&voice1, &voice2})
    {
        voice->SetParameterValue(PitchShiftDelay::eHPFreq, highPass);
        voice->SetParameterValue(PitchShiftDelay::eLPFreq, lowPass);
    }

    const float dryWet = 2.0f * Modulated(eDryWet, block, eInputDryWetMod);
    if (mResetPending)
    {
        mDryWetSmoother.SetValue(dryWet);
        mCrossGainSmoother.SetValue(feedback);
        voice1.JumpToCurrentValues(block.mTempo);
        voice2.JumpToCurrentValues(block.mTempo);
    }
    mDryWetSmoother.SetTarget(dryWet);
    float* wet = Scratch(eWetGain);
    float* dry = Scratch(eDryGain);
    mDryWetSmoother.ProcessBlock(wet, mBlockSize);
    for (uint32_t i = 0; i < mBlockSize; ++i)
    {
        dry[i] = std::clamp(2.0f - wet[i], 0.0f, 1.0f);
        wet[i] = std::clamp(wet[i], 0.0f, 1.0f);
    }
    return true;
}

bool OctaverDelay::Process(const ModuleBlock& block)
{
    if (block.mNumInputs < 2 || block.mNumOutputs < 2 || block.mInputs == nullptr || block.mOutputs == nullptr ||
        block.mInputs[0] == nullptr || block.mInputs[1] == nullptr || block.mOutputs[0] == nullptr ||
        block.mOutputs[1] == nullptr || mBlockSize == 0)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBlockSize);
    const float* cross = Scratch(eCrossGain);
    float* in1[2] = {Scratch(eVoice1InL), Scratch(eVoice1InR)};
    float* out1[2] = {Scratch(eVoice1OutL), Scratch(eVoice1OutR)};
    float* in2[2] = {Scratch(eVoice2InL), Scratch(eVoice2InR)};
    float* out2[2] = {Scratch(eVoice2OutL), Scratch(eVoice2OutR)};

    // Voice 1 hears the input and, through the cross gain, voice 2's previous block.
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            in1[c][i] = block.mInputs[c][i] + cross[i] * out2[c][i];
        }
    }
    ModuleBlock voiceBlock = block.ForChild(in1, 2, out1, 2);
    voiceBlock.mNumFrames = n;
    RunModuleBlock(GetChild<0>(), voiceBlock);

    if (mMode == 0)
    {
        std::fill(out2[0], out2[0] + mBlockSize, 0.0f);
        std::fill(out2[1], out2[1] + mBlockSize, 0.0f);
    }
    else
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                in2[c][i] = cross[i] * out1[c][i];
            }
        }
        voiceBlock = block.ForChild(in2, 2, out2, 2);
        voiceBlock.mNumFrames = n;
        RunModuleBlock(GetChild<1>(), voiceBlock);
    }

    const float* wet = Scratch(eWetGain);
    const float* dry = Scratch(eDryGain);
    for (uint32_t c = 0; c < 2; ++c)
    {
        // With the voices in mono their left channel stands for both.
        const uint32_t source = mChannels > 1 ? c : 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            block.mOutputs[c][i] = block.mInputs[c][i] * dry[i] + (out1[source][i] + out2[source][i]) * wet[i];
        }
    }
    return true;
}

} // namespace Quorvel::dsp
