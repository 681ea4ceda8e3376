#pragma once

// What the mapping manager needs of the controller that owns it: parameter objects and descriptors, the write path
// with its change kinds, the reserved parameters, listener registration, titles and the host edit brackets.

#include "basictools/params/BaseParameter.h"
#include "basictools/params/ParameterDescriptors.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Quorvel::JuceQuorvelLib
{
struct PresetData;
}

namespace Quorvel::WrapperLib
{

namespace Undo
{
class UndoSystem;
}

// Indexes into the controller's reserved parameter lists used by the mapping manager.
namespace ReservedMappingParams
{
enum : int32_t
{
    eControllerTabSelect1 = 3,
    eMapAssignModeOn = 11,
    eMapControllerTab = 12,
    eMacroEdited = 13,
    eCurrentMapAssignTargetParamId = 14,
    eMacroAssignedParamIdChanged = 15,
    eSplitPointMode = 39,
};
} // namespace ReservedMappingParams
namespace ReservedInternalMappingParams
{
enum : int32_t
{
    eMidiAssign = 2,
    eMidiController = 7,
    eMidiControllerName = 8,
    eHardwareMappingChanged = 19,
};
} // namespace ReservedInternalMappingParams

// Change kinds the mapping manager writes with.
namespace MappingChangeKind
{
enum : int32_t
{
    eMapping = 2,
    eBookkeeping = 8,
    eTargetValue = 9,
    eMacroPanel = 12,
};
} // namespace MappingChangeKind

// Outcome of asking the preset browser to select a part for the hardware controller.
enum class BrowserPartSelection
{
    eNoPresetManager,
    eNoBrowser,
    eRefused,
    eSelected,
};

class IMappingController
{
public:
    virtual ~IMappingController() = default;

    // The parameter object of the id, or null.
    virtual ParamInterface* FindParam(uint32_t id) = 0;
    // The descriptor of the id (a default descriptor for an unknown one).
    virtual const ParameterDescriptor& DescribeParam(uint32_t id) const = 0;
    // The general write with a change kind; the controller hands writes made off the message thread over to it.
    virtual void WriteParam(int32_t changeKind, uint32_t id, const ParamValue& value) = 0;
    // The controller's central change path (undo, macros, MIDI assignments, write, notification).
    virtual void ApplyParamChange(int32_t changeKind, uint32_t id, const ParamValue& value, int32_t flag) = 0;
    // Slot-0 ids of reserved parameters by list index, or none when the instrument lacks them.
    virtual std::optional<uint32_t> FindReservedParamId(int32_t index) const = 0;
    virtual std::optional<uint32_t> FindReservedInternalParamId(int32_t index) const = 0;
    // Registers the listener for the id (once per id).
    virtual void Listen(uint32_t id, IParamListener& listener) = 0;
    virtual void SetParamTitle(uint32_t id, const std::string& title) = 0;
    virtual void BeginEdit(int32_t changeKind, uint32_t id) = 0;
    virtual void EndEdit(int32_t changeKind, uint32_t id) = 0;
    // The id of the parameter in a host edit, -1 when none.
    virtual int32_t GetEditedParamId() const = 0;
    // Marks the current preset modified.
    virtual void SetPresetModified(int32_t /*part*/, int32_t /*subIndex*/, float /*value*/) {}
    // The edit history that mapping edits are recorded in, or null.
    virtual Undo::UndoSystem* GetUndoSystem() { return nullptr; }
    // Ids of reserved parameters of a part slot (slot 0 gives the same as the slot-0 forms).
    virtual std::optional<uint32_t> FindSlotReservedInternalParamId(int32_t index, uint32_t slot) const
    {
        const std::optional<uint32_t> id = FindReservedInternalParamId(index);
        if (!id || slot == 0)
        {
            return id;
        }
        return *id + slot * 1000000u;
    }
    // The preset the preset manager holds as current, or null.
    virtual const JuceQuorvelLib::PresetData* GetCurrentPreset() const { return nullptr; }
    // Puts a value into the processing side's list of current values of the id's part (ignored while the controller
    // has no processor host or is initialising).
    virtual void StoreCurrentValue(uint32_t /*id*/, float /*value*/) {}
    // Whether the parameter has MIDI assignments in the current MIDI configuration.
    virtual bool HasMidiAssignments(uint32_t /*id*/) const { return false; }
    // Asks the preset manager's browser controller to select part `index` for a hardware request.
    // Switches MIDI assign off and forgets the parameter chosen for a MIDI CC assignment.
    virtual void LeaveMidiAssign() {}
    // True while a preset is being loaded or its data applied.
    virtual bool IsPresetBeingApplied() const { return false; }
    // Asks the preset manager to show part `part` for editing.
    virtual void ShowEditedPart(uint32_t /*part*/) {}
    // Sends the hardware controller's display state again (when the controller has a hardware output).
    virtual void RefreshHardwareOutput() {}
    virtual BrowserPartSelection SelectBrowserPart(int32_t /*browserSlot*/, uint32_t /*index*/)
    {
        return BrowserPartSelection::eNoPresetManager;
    }
};

} // namespace Quorvel::WrapperLib
