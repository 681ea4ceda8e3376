#pragma once

// The instrument (the plug-in's controller) as the preset wrapper, the asynchronous loader and the preset manager see
// it. Parts are 0 (the main part), 1 and 2; a slot set is one of the controller's two parameter sets: 0 is live, 1 is
// prepared by an asynchronous load and committed by step two of the load.

#include "basictools/params/ParamValue.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace Quorvel::WrapperLib
{

// Well-known parameter indexes used by the controller and the preset manager.
enum EWellKnownParam : uint32_t
{
    eWellKnownPresetLoading = 4,
    eWellKnownPresetMode = 5,
};

class IPresetControllerLink
{
public:
    virtual ~IPresetControllerLink() = default;

    // --- Parameters -------------------------------------------------------------------------------------------------
    virtual uint32_t GetPartCount() const = 0;
    // The instrument a part runs in a slot set; 0 when none.
    virtual uint32_t GetPartInstrumentId(uint32_t part, uint32_t slotSet) const = 0;
    // The current value of a part-qualified parameter id in a slot set; none when the parameter does not exist.
    virtual std::optional<ParamValue> GetParamValue(uint32_t id, uint32_t slotSet) const = 0;
    // Writes one preset value into a parameter of a slot set (apply modes 1 and 4).
    virtual void ApplyPresetParamValue(uint32_t slotSet, uint32_t id, const ParamValue& value, int32_t mode) = 0;
    // The controller's general set-value entry (origin 2: the controller's own changes).
    virtual void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value) = 0;
    // The well-known parameter of a part (index 4 "PresetLoading", 5 "PresetMode").
    virtual std::optional<uint32_t> GetWellKnownParamId(uint32_t index, uint32_t part) const = 0;
    // The macro mapping manager reports that the user changed macros.
    virtual bool HasUserChangedMacros() const { return false; }
    // Makes lookups of the calling thread address a slot set while the returned handle lives.
    virtual std::shared_ptr<void> EnterSlotSet(uint32_t slotSet) = 0;

    // --- Loading flags ----------------------------------------------------------------------------------------------
    virtual bool IsLoadPending() const = 0;
    virtual void SetLoadPending(bool pending) = 0;
    virtual bool IsLoading() const = 0;
    virtual void SetLoading(bool loading) = 0;
    virtual bool IsRestoringState() const = 0;
    virtual bool IsProcessing() const { return false; }
    virtual bool SwapsSoundEngines() const { return false; }

    // --- Step two of a load and the engine side ---------------------------------------------------------------------
    // Prepares the engine of a part for an instrument; false refuses.
    virtual bool LoadPartProcessor(uint32_t /*part*/, uint32_t /*instrumentId*/) { return true; }
    virtual void ReleaseSlotProcessors() {}
    virtual void WaitForSlotProcessorIdle(uint32_t /*part*/) {}
    // Clears the part's slot switch state (and the processor host's cleared switch states) before a load.
    virtual void ResetSlotSwitchStates(uint32_t /*part*/) {}
    virtual void SwapSoundEngine(uint32_t /*instrumentId*/, uint32_t /*part1*/, uint32_t /*part2*/,
                                 uint32_t /*slotSet*/)
    {
    }
    virtual void SwapSoundEngineForSlot(uint32_t /*part*/, uint32_t /*instrumentId*/, uint32_t /*slotSet*/) {}
    virtual void LockSlotProcessing(bool /*lock*/, uint32_t /*part*/) {}
    virtual void ReconcilePreparedSlot(uint32_t /*part*/) {}
    virtual void ResetMacroAssignments() {}
    virtual void ClearSlotState(uint32_t /*part*/) {}
    virtual void CommitPreparedSlot(uint32_t /*part*/, uint32_t /*slotSet*/) {}
    // The part's slot exchange of a load: with `exchange` 1 the values a preset does not carry are kept in the second
    // slot first; with `exchange` set the two slots trade places; in any case a requested engine change and a pending
    // mapping exchange are completed.
    virtual void ExchangePartSlots(uint32_t /*part*/, int32_t /*exchange*/) {}
    // Runs the part's reset-on-load actions (part 0: every part) and re-sends its re-send actions; true when a reset
    // changed a parameter.
    virtual bool ApplyPartLoadActions(uint32_t /*part*/) { return false; }
    virtual void RefreshPartActions(uint32_t /*part*/) {}
    virtual bool RebindPartsToProcessors(uint32_t /*part*/, uint32_t /*slotSet*/) { return true; }
    virtual void SelectMacroSlot(uint32_t /*part*/) {}
    virtual void RefreshChangedParts(uint32_t /*part*/, int32_t /*reason*/) {}
    virtual void RefreshHardwareDisplay() {}
    // Asks the host to re-read every parameter value.
    virtual void RestartComponentValues() {}
    virtual void StorePresetStateForUndo(int32_t /*part*/) {}
    virtual void PushPresetUndoableChange() {}
};

} // namespace Quorvel::WrapperLib
