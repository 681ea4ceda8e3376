#include "tessaroprocessor/sources/SubEngine.h"

#include "basictools/Log.h"
#include "tessaroprocessor/core/AudioThreadLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr float kTableSizeF = 65536.0f;
constexpr float kInvTableSize = 1.0f / 65536.0f;
constexpr float kDbToLog2 = 0.1660964f;

struct SSineTable
{
    SSineTable()
    {
        for (uint32_t i = 0; i < SubEngine::kTableSize; ++i)
        {
            mValues[i] = static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / 65536.0));
        }
        mValues[SubEngine::kTableSize] = mValues[0];
    }
    std::array<float, SubEngine::kTableSize + 1> mValues;
};

const SSineTable gSineTable;

int32_t ReadInt32(const uint8_t* bytes) noexcept
{
    uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                     (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    int32_t result;
    std::memcpy(&result, &value, sizeof(result));
    return result;
}

float ReadFloat(const uint8_t* bytes) noexcept
{
    const int32_t bits = ReadInt32(bytes);
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

// Wraps a phase into [0, 65536): negative phases move up one cycle, then the fractional cycle is kept; anything
// still outside the range (huge or not a number) restarts at 0.
inline float WrapPhase(float phase) noexcept
{
    if (phase < 0.0f)
    {
        phase += kTableSizeF;
    }
    const float cycles = phase * kInvTableSize;
    phase = (cycles - std::trunc(cycles)) * kTableSizeF;
    if (!(phase >= 0.0f && phase < kTableSizeF))
    {
        phase = 0.0f;
    }
    return phase;
}

inline float ReadSine(const float* table, float phase) noexcept
{
    const float floorPhase = std::floor(phase);
    const uint32_t k = static_cast<uint32_t>(static_cast<int64_t>(floorPhase)) & 0xFFFFu;
    const float a = table[k];
    return a + (table[k + 1] - a) * (phase - floorPhase);
}

inline void SendTarget(SmootherInterpLPF& smoother, float target, bool force) noexcept
{
    if (force)
    {
        smoother.SetValue(target);
    }
    else
    {
        smoother.SetTarget(target);
    }
}

std::vector<ModuleParam> MakeSubEngineParams()
{
    std::vector<ModuleParam> params;
    params.reserve(SubEngine::eNumParams);
    params.push_back(ModuleParam::ModuleParamDiscrete("Bypass", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Freq", 1, false, 0.01f, 40000.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Octave", 5, -2.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Coarse", 1, false, -36.0f, 36.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Fine", 1, false, -1.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("SubTranspose", 3, -2.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("PitchEnvAmount", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Detune", 4, false, 0.0f, 1.0f, 4.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("DetuneMode", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Width", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Morph", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("FundamentalVolume", 4, false, -70.0f, 0.0f, -3.151f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("HarmonicsVolume", 4, false, -70.0f, 0.0f, -3.151f, 0.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("ConfFundamentalOnly", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("EditorGUIOpened", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("MorphEditorGUI", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    return params;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// PartialTable

bool PartialTable::Validate(const uint8_t* bytes, size_t size, uint32_t& numStates) const noexcept
{
    if (bytes == nullptr || size < 8)
    {
        AudioThreadLog::Record("audio_engine", "SubEngine: state data block of ", static_cast<int64_t>(size),
                               " bytes has no header, ignored");
        return false;
    }
    const uint32_t declared = static_cast<uint32_t>(ReadInt32(bytes + 4));
    if (declared > Partial::kNumStates)
    {
        AudioThreadLog::Record("audio_engine", "SubEngine: state data block declares ", declared, " states (at most ",
                               Partial::kNumStates, "), ignored");
        return false;
    }
    const size_t needed = 8 + static_cast<size_t>(declared) * kEntriesPerState * 8;
    if (size < needed)
    {
        AudioThreadLog::Record("audio_engine", "SubEngine: state data block of ", static_cast<int64_t>(size),
                               " bytes is shorter than its states, which need ", static_cast<int64_t>(needed),
                               " bytes; ignored");
        return false;
    }
    std::array<int32_t, kCapacity> distinct{};
    uint32_t numDistinct = 0;
    for (uint32_t i = 0; i < declared * kEntriesPerState; ++i)
    {
        const uint8_t* entry = bytes + 8 + static_cast<size_t>(i) * 8;
        const int32_t index = ReadInt32(entry);
        if (index == -1)
        {
            continue;
        }
        const float value = ReadFloat(entry + 4);
        if (index < -1 || index >= kMaxHarmonic || !std::isfinite(value) || std::fabs(value) > kMaxStateValue)
        {
            AudioThreadLog::Record("audio_engine", "SubEngine: state data block holds an invalid entry (index ", index,
                                   "), ignored");
            return false;
        }
        const auto end = distinct.begin() + numDistinct;
        if (std::find(distinct.begin(), end, index) == end)
        {
            if (numDistinct == kCapacity)
            {
                AudioThreadLog::Record("audio_engine", "SubEngine: state data block names more than ", kCapacity,
                                       " harmonics, ignored");
                return false;
            }
            distinct[numDistinct++] = index;
        }
    }
    numStates = declared;
    return true;
}

bool PartialTable::SetStateData(const void* data, size_t size, EStateKind kind)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t numStates = 0;
    if (!Validate(bytes, size, numStates))
    {
        return false;
    }
    for (uint32_t i = 0; i < mCount; ++i)
    {
        mPartials[i].mDisabled = 1;
    }
    if (numStates == 0)
    {
        mNumStates = 0;
        return true;
    }
    for (uint32_t s = 0; s < numStates; ++s)
    {
        for (uint32_t e = 0; e < kEntriesPerState; ++e)
        {
            const uint8_t* entry = bytes + 8 + static_cast<size_t>(kEntriesPerState * s + e) * 8;
            const int32_t index = ReadInt32(entry);
            if (index == -1)
            {
                continue;
            }
            const int32_t harmonic = index + 1;
            int32_t found = Find(harmonic);
            if (found < 0)
            {
                found = Insert(harmonic);
                if (found < 0)
                {
                    continue; // cannot happen after Validate: a full table always holds a disabled record
                }
                mPartialsAdded = 1;
            }
            Partial& partial = mPartials[static_cast<uint32_t>(found)];
            partial.mDisabled = 0;
            Partial::SStateValue& slot = kind == eAmplitude ? partial.mAmplitudes[s] : partial.mPhases[s];
            slot.mValue = ReadFloat(entry + 4);
            slot.mValid = 1;
        }
    }
    mNumStates = numStates;
    return true;
}

int32_t PartialTable::Find(int32_t harmonic) const noexcept
{
    uint32_t low = 0;
    uint32_t high = mCount;
    while (low < high)
    {
        const uint32_t mid = (low + high) / 2;
        if (mPartials[mid].mHarmonic < harmonic)
        {
            low = mid + 1;
        }
        else
        {
            high = mid;
        }
    }
    return (low < mCount && mPartials[low].mHarmonic == harmonic) ? static_cast<int32_t>(low) : -1;
}

int32_t PartialTable::Insert(int32_t harmonic) noexcept
{
    if (mCount == kCapacity)
    {
        // Full: the quietest disabled record gives up its place.
        int32_t victim = -1;
        for (uint32_t i = 0; i < mCount; ++i)
        {
            if (mPartials[i].mDisabled != 0 &&
                (victim < 0 || std::fabs(mPartials[i].mSmoothedAmplitude) <
                                   std::fabs(mPartials[static_cast<uint32_t>(victim)].mSmoothedAmplitude)))
            {
                victim = static_cast<int32_t>(i);
            }
        }
        if (victim < 0)
        {
            return -1;
        }
        Remove(static_cast<uint32_t>(victim));
    }
    uint32_t position = 0;
    while (position < mCount && mPartials[position].mHarmonic < harmonic)
    {
        ++position;
    }
    for (uint32_t i = mCount; i > position; --i)
    {
        mPartials[i] = mPartials[i - 1];
    }
    Partial fresh;
    fresh.mHarmonic = harmonic;
    PrepareSmoothers(fresh);
    mPartials[position] = fresh;
    ++mCount;
    return static_cast<int32_t>(position);
}

void PartialTable::Remove(uint32_t index) noexcept
{
    if (index >= mCount)
    {
        return;
    }
    for (uint32_t i = index; i + 1 < mCount; ++i)
    {
        mPartials[i] = mPartials[i + 1];
    }
    --mCount;
}

void PartialTable::PrepareSmoothers(Partial& partial) const noexcept
{
    for (SmootherInterpLPF* smoother :
         {&partial.mAmplitudeSmoother, &partial.mPhaseSmoother, &partial.mPanSmoother, &partial.mSpreadSmoother})
    {
        smoother->mSampleRate = mSampleRate;
        smoother->SetInterpolationSteps(mMaxBlockSize);
        smoother->UpdateCoefficients();
    }
}

void PartialTable::Prepare(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mMaxBlockSize = maxBlockSize;
    for (Partial& partial : mPartials)
    {
        PrepareSmoothers(partial);
    }
}

bool PartialTable::IsActive(const Partial& partial) const noexcept
{
    uint32_t amplitudes = 0;
    uint32_t phases = 0;
    for (uint32_t s = 0; s < Partial::kNumStates; ++s)
    {
        amplitudes += partial.mAmplitudes[s].mValid != 0 ? 1u : 0u;
        phases += partial.mPhases[s].mValid != 0 ? 1u : 0u;
    }
    return amplitudes == phases && amplitudes >= mNumStates;
}

// ---------------------------------------------------------------------------------------------------------------------
// SubEngine

SubEngine::SubEngine(std::string name) : UnitModule(std::move(name), eNumInputs, kNumOutputs, MakeSubEngineParams())
{
    mSine = gSineTable.mValues.data();
    for (uint32_t id : {eOctave, eCoarse, eFine, eSubTranspose, eDetuneMode, eConfFundamentalOnly})
    {
        mParams[id].SetPlainValue(0.0f);
    }
    mParams[eBypass].SetNormalizedValue(0.0f);
    mTable.Prepare(44100.0f, 512);
}

SubEngine::~SubEngine() = default;

const float* SubEngine::GetSineTable() noexcept
{
    return gSineTable.mValues.data();
}

void SubEngine::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    const uint32_t rounded = (maxBlockSize + 3u) & ~3u;
    mFadeBuffer = platform::MakeAlignedArray<float>(rounded > 0 ? rounded : 4);
    mFadeCapacity = rounded > 0 ? rounded : 4;
    mPhasePerHz = kTableSizeF / sampleRate;
    mMaxIncrement = mPhasePerHz * kMaxFrequency;
    mTable.Prepare(sampleRate, maxBlockSize);
    mFundamentalSmoother.mSampleRate = sampleRate;
    mFundamentalSmoother.SetInterpolationSteps(maxBlockSize);
    mFundamentalSmoother.UpdateCoefficients();
    mSwitchFade.SetSampleRate(sampleRate);
}

void SubEngine::DoReset(bool)
{
    // A reset acts through the reset-pending flag at the next UpdateParameters.
}

void SubEngine::SetStartPhase(float cycles) noexcept
{
    if (!std::isfinite(cycles))
    {
        cycles = 0.0f;
    }
    cycles -= std::floor(cycles);
    mStartPhase = cycles < 1.0f ? cycles : 0.0f;
}

float SubEngine::ModulatedNormalized(uint32_t param, const ModuleBlock& block, uint32_t input) noexcept
{
    float normalized = mParams[param].GetNormalizedValue();
    if (const float* modulation = GetModulationInput(block, input))
    {
        normalized += modulation[0];
    }
    return std::clamp(normalized, 0.0f, 1.0f);
}

float SubEngine::MorphPosition(const ModuleBlock& block) noexcept
{
    const float m = mParams[mEditorOpen ? eMorphEditorGUI : eMorph].GetModulatedValue(block, eInMorph);
    return std::isfinite(m) ? std::clamp(m, 0.0f, 1.0f) : 0.0f;
}

float SubEngine::Morphed(const std::array<Partial::SStateValue, Partial::kNumStates>& states, float m) const noexcept
{
    const uint32_t numStates = mTable.GetNumStates();
    if (numStates == 0)
    {
        return 0.0f;
    }
    const float x = static_cast<float>(numStates - 1) * m;
    const uint32_t k = std::min(static_cast<uint32_t>(std::floor(x)), numStates - 1);
    float v = states[k].mValid != 0 ? states[k].mValue : 0.0f;
    if (k + 1 < numStates)
    {
        const float w = states[k + 1].mValid != 0 ? states[k + 1].mValue : 0.0f;
        v += (w - v) * (x - static_cast<float>(k));
    }
    return v;
}

void SubEngine::UpdateAmplitudes(const ModuleBlock& block, bool force)
{
    const float m = MorphPosition(block);

    const float fd = mParams[eFundamentalVolume].GetModulatedValue(block, eInFundamentalVolume);
    const float fn = ModulatedNormalized(eFundamentalVolume, block, eInFundamentalVolume);
    const float fundamentalTarget = fn == 0.0f ? 0.0f : std::exp2(fd * kDbToLog2);
    SendTarget(mFundamentalSmoother, fundamentalTarget, force);

    if (mFundamentalOnly)
    {
        return;
    }
    const float hd = mParams[eHarmonicsVolume].GetModulatedValue(block, eInHarmonicsVolume);
    const float hn = ModulatedNormalized(eHarmonicsVolume, block, eInHarmonicsVolume);
    const float harmonicsGain = std::exp2(hd * kDbToLog2);
    for (uint32_t i = 0; i < mTable.GetCount(); ++i)
    {
        Partial& partial = mTable[i];
        if (!mTable.IsActive(partial))
        {
            continue;
        }
        const float a = partial.mDisabled != 0 ? 0.0f : Morphed(partial.mAmplitudes, m);
        partial.mAmplitudeTarget = (a > 0.0f && hn != 0.0f) ? a * harmonicsGain : 0.0f;
        SendTarget(partial.mAmplitudeSmoother, partial.mAmplitudeTarget, force);
    }
}

void SubEngine::UpdatePhaseOffsets(const ModuleBlock& block, bool force)
{
    if (mFundamentalOnly)
    {
        return;
    }
    const float m = MorphPosition(block);
    for (uint32_t i = 0; i < mTable.GetCount(); ++i)
    {
        Partial& partial = mTable[i];
        if (!mTable.IsActive(partial))
        {
            continue;
        }
        partial.mPhaseTarget = Morphed(partial.mPhases, m);
        SendTarget(partial.mPhaseSmoother, partial.mPhaseTarget, force);
    }
}

void SubEngine::UpdateDetuneAndWidth(const ModuleBlock& block, bool force)
{
    const float d = mParams[eDetune].GetModulatedValue(block, eInDetune);
    const float dn = ModulatedNormalized(eDetune, block, eInDetune);
    const float w = mParams[eWidth].GetModulatedValue(block, eInWidth);
    const float sp = w * 0.0665f * (1.0f - dn);
    uint32_t visited = 0; // non-disabled records seen before the current one; its lowest bit is the alternation bit
    for (uint32_t i = 0; i < mTable.GetCount(); ++i)
    {
        Partial& partial = mTable[i];
        if (!mTable.IsActive(partial))
        {
            continue;
        }
        const bool odd = (visited & 1u) != 0;
        if (mDetuneMode == 0)
        {
            partial.mRatio1 = 1.0f - kDetuneSpan * d;
            partial.mRatio2 = 1.0f + kDetuneSpan * d;
            partial.mWidthTarget = odd ? 0.5f + w * 0.5f : 0.5f - w * 0.5f;
        }
        else
        {
            const float c = w * dn * (kDetuneSpan * d + 0.005146511f);
            const float f = odd ? 1.0f - kDetuneSpan * d : 1.0f + kDetuneSpan * d;
            partial.mRatio1 = f + c;
            partial.mRatio2 = f - c;
            partial.mWidthTarget = 1.0f;
        }
        const float spread = std::clamp((odd ? sp : -sp) * static_cast<float>(partial.mHarmonic - 1), -1.0f, 1.0f);
        SendTarget(partial.mPanSmoother, partial.mWidthTarget, force);
        SendTarget(partial.mSpreadSmoother, spread, force);
        if (partial.mDisabled == 0)
        {
            ++visited;
        }
    }
}

void SubEngine::RestartPhases()
{
    mFundamentalPhase = mStartPhase * kTableSizeF;
    if (mFundamentalOnly)
    {
        return;
    }
    for (uint32_t i = 0; i < mTable.GetCount(); ++i)
    {
        Partial& partial = mTable[i];
        if (!mTable.IsActive(partial))
        {
            continue;
        }
        const float cycles = static_cast<float>(partial.mHarmonic) * mStartPhase;
        const float x = (cycles - std::trunc(cycles)) * kTableSizeF;
        partial.mAccumulator1 = x;
        partial.mAccumulator2 = x;
        float y = x + partial.mPhaseTarget * kTableSizeF;
        if (y < 0.0f)
        {
            y += kTableSizeF;
        }
        const float read = WrapPhase(y);
        partial.mReadPhase1 = read;
        partial.mReadPhase2 = read;
    }
}

bool SubEngine::UpdateParameters(const ModuleBlock& block)
{
    const bool allChanged = mHardResetPending;
    if (mResetPending)
    {
        UpdateAmplitudes(block, true);
        UpdatePhaseOffsets(block, true);
        UpdateDetuneAndWidth(block, true);
        RestartPhases();
        mDetuneMode = static_cast<int32_t>(GetParameterValue(eDetuneMode));
        mSwitchFade.SetValue(1.0f);
        mPendingSwitch = false;
    }
    if (IsParameterChanged(eEditorGUIOpened))
    {
        mEditorOpen = mParams[eEditorGUIOpened].GetNormalizedValue() > 0.5f;
        if (mEditorOpen)
        {
            mParams[eMorphEditorGUI].SetPlainValue(GetParameterValue(eMorph));
        }
    }
    if ((mTable.ArePartialsAdded() || IsParameterChanged(eDetuneMode) || allChanged) && !mResetPending)
    {
        mPendingSwitch = true;
        mSwitchFade.SetTarget(0.0f);
    }
    if (mPendingSwitch && mSwitchFade.IsSettled())
    {
        mPendingSwitch = false;
        mDetuneMode = static_cast<int32_t>(GetParameterValue(eDetuneMode));
        RestartPhases();
        mSwitchFade.SetTarget(1.0f);
    }
    if (mFadeBuffer)
    {
        mSwitchFade.ProcessBlock(mFadeBuffer.get(), std::min(block.mNumFrames, mFadeCapacity));
    }
    mPitchEnvAmount = mParams[ePitchEnvAmount].GetModulatedValue(block, eInPitchEnvAmount);
    if (IsParameterChanged(eBypass))
    {
        mBypassed = GetParameterValue(eBypass) > 0.5f;
    }
    if (IsParameterChanged(eConfFundamentalOnly))
    {
        mFundamentalOnly = GetParameterValue(eConfFundamentalOnly) > 0.5f;
    }
    if (IsParameterChanged(eFreq))
    {
        mBaseFrequency = GetParameterValue(eFreq);
    }
    UpdateAmplitudes(block, false);
    UpdatePhaseOffsets(block, false);
    if (!mFundamentalOnly)
    {
        UpdateDetuneAndWidth(block, false);
    }
    const float transpose = mParams[eSubTranspose].GetModulatedValue(block, eInSubTranspose);
    const int32_t index = std::isfinite(transpose) ? std::clamp(static_cast<int32_t>(transpose) + 2, 0, 2) : 2;
    mSubRatio = SubRatios[static_cast<uint32_t>(index)];
    return true;
}

bool SubEngine::Process(const ModuleBlock& block)
{
    std::array<float*, kNumOutputs> outputs{};
    for (uint32_t o = 0; o < kNumOutputs; ++o)
    {
        outputs[o] = (block.mOutputs != nullptr && o < block.mNumOutputs) ? block.mOutputs[o] : nullptr;
    }
    const uint32_t frames = block.mNumFrames;
    const uint32_t rendered = mFadeBuffer ? std::min(frames, mFadeCapacity) : 0u;
    if (mBypassed || rendered == 0)
    {
        for (float* out : outputs)
        {
            if (out != nullptr)
            {
                platform::VectorZero(out, frames);
            }
        }
        if (!mBypassed)
        {
            mTable.ClearPartialsAdded();
        }
        return true;
    }

    const float octave = mParams[eOctave].GetModulatedValue(block, eInOctave);
    const float coarse = mParams[eCoarse].GetModulatedValue(block, eInCoarse);
    const float fine = mParams[eFine].GetModulatedValue(block, eInFine);
    mBaseIncrement = std::exp2(octave) * mBaseFrequency * mPhasePerHz * std::exp2((coarse + fine) * (1.0f / 12.0f));

    const float* pitchEnv =
        (block.mInputs != nullptr && block.mNumInputs > eInPitchEnv) ? block.mInputs[eInPitchEnv] : nullptr;
    const float* sine = mSine;

    for (uint32_t i = 0; i < rendered; ++i)
    {
        const float g = pitchEnv != nullptr ? std::exp2(mPitchEnvAmount * 6.0f * pitchEnv[i]) : 1.0f;
        mSubIncrement = mBaseIncrement * g * mSubRatio;
        if (!mFundamentalOnly)
        {
            const float increment = mBaseIncrement * g;
            for (uint32_t p = 0; p < mTable.GetCount(); ++p)
            {
                Partial& partial = mTable[p];
                if (mTable.IsActive(partial))
                {
                    const float h = increment * static_cast<float>(partial.mHarmonic);
                    partial.mIncrement1 = h * partial.mRatio1;
                    partial.mIncrement2 = h * partial.mRatio2;
                }
            }
        }

        mFundamentalGain = mFundamentalSmoother.Process();
        if (!mFundamentalOnly)
        {
            for (uint32_t p = 0; p < mTable.GetCount(); ++p)
            {
                Partial& partial = mTable[p];
                partial.mSmoothedAmplitude = partial.mAmplitudeSmoother.Process();
                partial.mSmoothedPhaseOffset = partial.mPhaseSmoother.Process();
                partial.mPan = partial.mPanSmoother.Process();
                partial.mInversePan = 1.0f - partial.mPan;
                partial.mSpread = partial.mSpreadSmoother.Process();
            }
            for (uint32_t p = 0; p < mTable.GetCount();)
            {
                const Partial& partial = mTable[p];
                if (partial.mDisabled != 0 && partial.mAmplitudeSmoother.IsSettled() &&
                    partial.mSmoothedAmplitude == 0.0f)
                {
                    mTable.Remove(p);
                }
                else
                {
                    ++p;
                }
            }
        }

        const float fundamental =
            mSubIncrement < mMaxIncrement ? ReadSine(sine, mFundamentalPhase) * mFundamentalGain : 0.0f;

        float left = 0.0f;
        float right = 0.0f;
        if (!mFundamentalOnly)
        {
            for (uint32_t p = 0; p < mTable.GetCount(); ++p)
            {
                Partial& partial = mTable[p];
                if (!mTable.IsActive(partial))
                {
                    continue;
                }
                if (partial.mIncrement1 < mMaxIncrement)
                {
                    const float v = ReadSine(sine, partial.mReadPhase1) * partial.mSmoothedAmplitude;
                    const float q = partial.mPan;
                    left += v * q * (1.0f + partial.mSpread);
                    right += v * (1.0f - q) * (1.0f - partial.mSpread);
                }
                if (partial.mIncrement2 < mMaxIncrement)
                {
                    const float v = ReadSine(sine, partial.mReadPhase2) * partial.mSmoothedAmplitude;
                    const float q = partial.mInversePan;
                    left += v * q * (1.0f + partial.mSpread);
                    right += v * (1.0f - q) * (1.0f - partial.mSpread);
                }
            }
        }

        mFundamentalPhase = WrapPhase(mFundamentalPhase + mSubIncrement);
        if (!mFundamentalOnly)
        {
            for (uint32_t p = 0; p < mTable.GetCount(); ++p)
            {
                Partial& partial = mTable[p];
                if (!mTable.IsActive(partial))
                {
                    continue;
                }
                partial.mAccumulator1 = WrapPhase(partial.mAccumulator1 + partial.mIncrement1);
                partial.mAccumulator2 = WrapPhase(partial.mAccumulator2 + partial.mIncrement2);
                const float offset = partial.mSmoothedPhaseOffset * kTableSizeF;
                partial.mReadPhase1 = WrapPhase(partial.mAccumulator1 + offset);
                partial.mReadPhase2 = WrapPhase(partial.mAccumulator2 + offset);
            }
        }

        if (outputs[0] != nullptr)
        {
            outputs[0][i] = fundamental;
        }
        if (outputs[1] != nullptr)
        {
            outputs[1][i] = fundamental;
        }
        if (outputs[2] != nullptr)
        {
            outputs[2][i] = left;
        }
        if (outputs[3] != nullptr)
        {
            outputs[3][i] = right;
        }
    }

    const float* fade = mFadeBuffer.get();
    for (float* out : outputs)
    {
        if (out == nullptr)
        {
            continue;
        }
        for (uint32_t i = 0; i < rendered; ++i)
        {
            out[i] *= fade[i];
        }
        if (frames > rendered)
        {
            platform::VectorZero(out + rendered, frames - rendered);
        }
    }
    mTable.ClearPartialsAdded();
    return true;
}

} // namespace Quorvel::dsp
