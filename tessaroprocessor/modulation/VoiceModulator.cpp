#include "tessaroprocessor/modulation/VoiceModulator.h"

#include "tessaroprocessor/core/XorShift.h"
#include "tessaroprocessor/modulation/RateGenerator.h"

#include <algorithm>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

// 2^-32: turns a 32-bit draw into a fraction.
constexpr float kDrawScale = 0x1p-32f;
// The largest float below 1.
constexpr float kBelowOne = 0x1.fffffep-1f;

std::vector<ModuleParam> MakeVoiceModulatorParams(uint32_t numValues)
{
    std::vector<ModuleParam> params;
    params.reserve(6);
    params.push_back(ModuleParam::ModuleParamDiscrete("ValuesNb", numValues, 1.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Polyphony", 1, 1.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("AssignMode", 3, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Bipolar", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Randomize", 2, 0.0f, 1.0f));
    params.emplace_back("Scale");
    return params;
}

// A plain value truncated to an integer and limited to lo..hi (NaN gives lo).
uint32_t TruncateToRange(float value, uint32_t lo, uint32_t hi) noexcept
{
    if (!(value >= static_cast<float>(lo)))
    {
        return lo;
    }
    if (value >= static_cast<float>(hi))
    {
        return hi;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

template <uint32_t NumVoices, uint32_t NumValues>
VoiceModulator<NumVoices, NumValues>::VoiceModulator(std::string name, uint32_t seed)
    : UnitModule(std::move(name), 1, NumVoices, MakeVoiceModulatorParams(NumValues)),
      mRandomState(IGenerator::MakeRandomState(seed))
{
    for (uint32_t k = 1; k <= NumValues; ++k)
    {
        AddParameter(ModuleParam("Value" + std::to_string(k)));
    }
    SetParameterNormalized(eScale, 1.0f);
    SetParameterValue(eValuesNb, static_cast<float>(NumValues));
    SetParameterValue(ePolyphony, 1.0f);
    mAssignMode = static_cast<int32_t>(GetParameterValue(eAssignMode));
    ResetAssignment();
}

template <uint32_t NumVoices, uint32_t NumValues>
VoiceModulator<NumVoices, NumValues>::~VoiceModulator() = default;

template <uint32_t NumVoices, uint32_t NumValues>
void VoiceModulator<NumVoices, NumValues>::DoInit(float /*sampleRate*/, uint32_t /*maxBlockSize*/)
{
}

template <uint32_t NumVoices, uint32_t NumValues>
void VoiceModulator<NumVoices, NumValues>::DoReset(bool /*hard*/)
{
    ResetAssignment();
}

template <uint32_t NumVoices, uint32_t NumValues>
void VoiceModulator<NumVoices, NumValues>::ResetAssignment() noexcept
{
    for (uint32_t k = 0; k < NumValues; ++k)
    {
        mValueNotes[k] = -1;
        mValueStamps[k] = k;
    }
    mNextStamp = NumValues;
    mCycleIndex = -1;
}

template <uint32_t NumVoices, uint32_t NumValues>
bool VoiceModulator<NumVoices, NumValues>::RefreshAssignMode() noexcept
{
    if (!IsParameterChanged(eAssignMode))
    {
        return false;
    }
    mAssignMode = static_cast<int32_t>(GetParameterValue(eAssignMode));
    ResetAssignment();
    return true;
}

template <uint32_t NumVoices, uint32_t NumValues>
uint32_t VoiceModulator<NumVoices, NumValues>::ValueCount() noexcept
{
    return TruncateToRange(GetParameterValue(eValuesNb), 1, NumValues);
}

template <uint32_t NumVoices, uint32_t NumValues>
uint32_t VoiceModulator<NumVoices, NumValues>::VoiceCount() noexcept
{
    return TruncateToRange(GetParameterValue(ePolyphony), 0, NumVoices);
}

template <uint32_t NumVoices, uint32_t NumValues>
bool VoiceModulator<NumVoices, NumValues>::UpdateParameters(const ModuleBlock& block)
{
    const bool modulated = GetModulationInput(block, 0) != nullptr;
    if (!mResetPending && !mParamsDirty && !mForceUpdate && !modulated)
    {
        return true;
    }

    RefreshAssignMode();
    if (IsParameterChanged(eBipolar))
    {
        mBipolar = GetParameterValue(eBipolar) > 0.0f;
    }
    // A "Randomize" switched on while a reset is pending is taken as part of the restored state, not as a request.
    if (!mResetPending && GetChangedFlag(eRandomize) && GetParameterValue(eRandomize) == 1.0f)
    {
        RandomizeValues();
    }

    const uint32_t count = ValueCount();
    const uint32_t voices = std::min(VoiceCount(), block.mOutputs != nullptr ? block.mNumOutputs : 0u);
    const float scale = mParams[eScale].GetModulatedValue(block, 0);
    if (block.mNumFrames > 0)
    {
        for (uint32_t i = 0; i < voices; ++i)
        {
            float* out = block.mOutputs[i];
            if (out == nullptr)
            {
                continue;
            }
            float value = GetParameterValue(eFirstValue + mValueIndex[i] % count);
            if (mBipolar)
            {
                value = 2.0f * value - 1.0f;
            }
            out[0] = value * scale;
        }
    }
    mForceUpdate = false;
    return true;
}

template <uint32_t NumVoices, uint32_t NumValues>
bool VoiceModulator<NumVoices, NumValues>::Process(const ModuleBlock& /*block*/)
{
    mRetriggered = mRetriggerPending;
    mRetriggerPending = false;
    return true;
}

template <uint32_t NumVoices, uint32_t NumValues>
void VoiceModulator<NumVoices, NumValues>::OnNoteStart(int32_t note, bool pick) noexcept
{
    const auto storedNote = static_cast<int8_t>(std::clamp(note, 0, 127));
    if (pick)
    {
        mForceUpdate = true;
        mRetriggerIndex = 0;
    }
    if (RefreshAssignMode())
    {
        mParamChanged[eAssignMode] = 0;
    }
    if (!pick)
    {
        if (mAssignMode == eAssignCycle)
        {
            mValueNotes[mValueIndex[0] % NumValues] = storedNote;
        }
        return;
    }

    const uint32_t count = ValueCount();
    switch (mAssignMode)
    {
    case eAssignCycle:
        mCycleIndex = static_cast<int32_t>(static_cast<uint32_t>(mCycleIndex + 1) % count);
        mValueIndex[0] = static_cast<uint32_t>(mCycleIndex);
        break;
    case eAssignByNote:
    {
        uint32_t position = count;
        for (uint32_t k = 0; k < count; ++k)
        {
            if (mValueNotes[k] == storedNote)
            {
                position = k;
                break;
            }
        }
        if (position == count)
        {
            position = 0;
            for (uint32_t k = 1; k < count; ++k)
            {
                if (mValueStamps[k] < mValueStamps[position])
                {
                    position = k;
                }
            }
        }
        mValueIndex[0] = position;
        mValueStamps[position] = mNextStamp++;
        mValueNotes[position] = storedNote;
        break;
    }
    case eAssignRandom:
    {
        const float draw = static_cast<float>(count) * kDrawScale * static_cast<float>(XorShift32(mRandomState));
        mValueIndex[0] = std::min(static_cast<uint32_t>(draw), count - 1);
        break;
    }
    default:
        break;
    }
    mRetriggerPending = true;
}

template <uint32_t NumVoices, uint32_t NumValues>
void VoiceModulator<NumVoices, NumValues>::RandomizeValues()
{
    for (uint32_t k = 0; k < NumValues; ++k)
    {
        // A draw close to 2^32 rounds up to 1 in single precision; the values stay below 1.
        const float value = std::min(static_cast<float>(XorShift32(mRandomState)) * kDrawScale, kBelowOne);
        SetParameterValue(eFirstValue + k, value);
    }
    if (mReportParameter)
    {
        for (uint32_t k = 0; k < NumValues; ++k)
        {
            mReportParameter(eFirstValue + k, GetParameterNormalized(eFirstValue + k));
        }
    }
}

template class VoiceModulator<1, 8>;

} // namespace Quorvel::dsp
