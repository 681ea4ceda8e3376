#include "tessaroprocessor/core/Tessaro.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace Quorvel::dsp
{

namespace
{

// Hands a trance-gate pattern to the gate of effect slot `slot` (0-based) of a rack that has gates.
template <typename Rack>
void ApplyTranceGatePattern(Rack& rack, uint32_t slot, bool ties, std::span<const uint8_t> pattern)
{
    rack.SetTranceGatePattern(slot, ties, pattern);
}

template <typename Rack>
void ApplyBusOrder(Rack& rack, std::span<const uint8_t> order)
{
    rack.SetBusProcessingOrder(order);
}

template <typename Engine>
void ApplyWavetablePath(Engine& engine, std::span<const uint8_t> path)
{
    engine.SetWavetablePath(path);
}

template <typename Engine>
void ApplyMorphEditorData(Engine& engine, std::span<const uint8_t> table, bool amplitude)
{
    engine.SetMorphEditorData(table, amplitude);
}

template <typename Cue>
void ApplyCuePath(Cue& cue, const void* data, uint32_t size)
{
    cue.ApplyPendingSample(data, size);
}

// The cue forgets the sample of its local slot 0 (its list of filled slots, current slot and play position).
template <typename Cue>
void ForgetCueSample(Cue& cue)
{
    cue.ForgetSample(uint32_t{0});
}

template <typename Slots>
void ApplyFunctionPointData(Slots& slots, uint32_t slot, const void* data, uint32_t size)
{
    slots.SetFunctionPointData(slot, data, size);
}

// Gives a player its new sample in local slot 0 and resets it softly.
template <typename Player>
void HandSampleToPlayer(Player& player, const SampleData* sample)
{
    player.SetSample(sample, uint32_t{0});
    player.Reset(false);
}

// The texture engine's sample player is its first child.
template <typename Engine>
void HandSampleToTextureEngine(Engine& engine, const SampleData* sample)
{
    HandSampleToPlayer(engine.template GetChild<0>(), sample);
}

} // namespace

// ---- Data parameters ------------------------------------------------------------------------------------------------

bool Tessaro::IsLoading() const noexcept
{
    return mSampleManager.IsLoading() || GetChild<eChildMultiModeEngine>().IsWavetableLoading();
}

void Tessaro::ComputeTieRuns(const uint8_t* ties, uint32_t stepCount, float* lengths, float* positions) noexcept
{
    const uint32_t n = std::min(stepCount, kTranceGateSteps);
    uint32_t i = 0;
    while (i < n)
    {
        positions[i] = 0.0f;
        uint32_t run = 1;
        if (i + 1 < n)
        {
            uint32_t c = 0;
            while (ties[i + c] != 0 && i + c + 1 < n)
            {
                positions[i + c + 1] = static_cast<float>(c + 1);
                ++c;
            }
            run = c + 1;
        }
        for (uint32_t k = i; k < i + run; ++k)
        {
            lengths[k] = static_cast<float>(run);
        }
        i += run;
    }
}

bool Tessaro::IsBreakpointListComplete(const void* data, uint32_t size) noexcept
{
    if (data == nullptr || size < 4)
    {
        return false;
    }
    uint32_t count = 0;
    std::memcpy(&count, data, sizeof(count));
    return uint64_t{4} + uint64_t{12} * count <= size;
}

bool Tessaro::SetParameterData(uint32_t id, const void* data, uint32_t size)
{
    using namespace TessaroParam;
    if (data == nullptr && size > 0)
    {
        return false;
    }
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), data == nullptr ? 0 : size);

    if (id == GetChildId<eChildMultiModeEngine>(kWavetablePathLocalId))
    {
        if (size > kMaxWavetablePathSize)
        {
            return false;
        }
        ApplyWavetablePath(GetChild<eChildMultiModeEngine>(), bytes);
        return true;
    }

    const uint32_t first = GetNumChildParameters();
    if (id < first || id - first >= GetNumOwnParameters())
    {
        return false;
    }
    const uint32_t own = id - first;
    const auto inRange = [own](uint32_t begin, uint32_t count) { return own >= begin && own < begin + count; };

    if (inRange(eMainTranceGateStepsFirst, 12) || inRange(eMainTranceGateTiesFirst, 12))
    {
        const bool ties = own >= eMainTranceGateTiesFirst;
        if (size != kTranceGateSteps)
        {
            return false;
        }
        const uint32_t slot = own - (ties ? eMainTranceGateTiesFirst : eMainTranceGateStepsFirst);
        ApplyTranceGatePattern(GetChild<eChildMainFXRack>(), slot, ties, bytes);
        return true;
    }
    if (inRange(eSubTranceGateStepsFirst, 40) || inRange(eSubTranceGateTiesFirst, 40))
    {
        const bool ties = own >= eSubTranceGateTiesFirst;
        if (size != kTranceGateSteps)
        {
            return false;
        }
        const uint32_t slot = own - (ties ? eSubTranceGateTiesFirst : eSubTranceGateStepsFirst);
        ApplyTranceGatePattern(GetChild<eChildSubProcessor>().template GetChild<0>(), slot, ties, bytes);
        return true;
    }
    if (own == eCueSamplePath)
    {
        if (IsGuiVisible() && IsLoadFinished())
        {
            ApplyCuePath(GetChild<eChildSampleCue>(), data, size);
        }
        return true;
    }
    if (own == eTextureEngineSamplePath)
    {
        mSampleManager.RequestSamplePath(0, size, bytes.data());
        ForgetCueSample(GetChild<eChildSampleCue>());
        return true;
    }
    if (inRange(eModulatorFunctionDataFirst, 6))
    {
        if (!IsBreakpointListComplete(data, size))
        {
            return false;
        }
        ApplyFunctionPointData(GetChild<eChildModulatorSlots>(), own - eModulatorFunctionDataFirst, data, size);
        return true;
    }
    if (inRange(eModulationWheelRemapData, 6))
    {
        if (!IsBreakpointListComplete(data, size))
        {
            return false;
        }
        // The remap data ids name their sources in the order "Modulation Wheel", "Keyboard Tracking", "Velocity",
        // "Release Velocity", "MPE Slide", "Aftertouch"; the curves map that order to their own. A list longer than
        // a curve holds is refused.
        return GetChild<eChildMidiRemapCurves>().SetCurveData(own - eModulationWheelRemapData, data, size);
    }
    switch (own)
    {
    case eFloatFeedbacks:
    case eDestAssigned:
        return true;
    case eFxBusProcessingOrder:
        ApplyBusOrder(GetChild<eChildMainFXRack>(), bytes);
        return true;
    case eSubProcessorFxBusProcessingOrder:
        ApplyBusOrder(GetChild<eChildSubProcessor>().template GetChild<0>(), bytes);
        return true;
    case eMorphEditorAmpData:
    case eMorphEditorPhaseData:
        ApplyMorphEditorData(GetChild<eChildMultiModeEngine>(), bytes, own == eMorphEditorAmpData);
        return true;
    default:
        return false;
    }
}

// ---- Pending events -------------------------------------------------------------------------------------------------

void Tessaro::ProcessPendingEvents()
{
    mSampleManager.ProcessPending(
        [this](uint32_t slot, const SampleData* sample)
        {
            if (slot == 0)
            {
                HandSampleToTextureEngine(GetChild<eChildTextureEngine>(), sample);
                mTextureSampleFresh = sample != nullptr;
            }
            else
            {
                HandSampleToPlayer(GetChild<eChildSampleCue>(), sample);
            }
        });
    mSampleManager.GetResourceManager().Wake();
}

} // namespace Quorvel::dsp
