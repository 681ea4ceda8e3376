#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"

#include "basictools/Log.h"

#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "jucequorvellib/src/Preset/PresetUndoableChange.h"
#include "wrapperlib/src/Params/ProcessorDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorsManager.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/ControllerParamAccess.h"

#include <algorithm>

namespace Quorvel::WrapperLib
{

BaseParameter* BaseControllerPresetLink::FindLive(uint32_t id) const
{
    if (id == kNoParamId)
    {
        return nullptr;
    }
    const uint32_t part = GetSlotOfParamId(id);
    ISlot* slot = mController.GetSlot(part, 0).first;
    if (slot == nullptr)
    {
        return nullptr;
    }
    const uint32_t local = id - part * kSlotIdStride;
    if ((id & kInternalParamBit) != 0)
    {
        return slot->GetInternalParam(local);
    }
    return slot->GetVstParam(static_cast<int32_t>(local));
}

uint32_t BaseControllerPresetLink::GetPartCount() const
{
    return mController.GetPartCount();
}

uint32_t BaseControllerPresetLink::GetPartInstrumentId(uint32_t part, uint32_t /*slotSet*/) const
{
    const ISlot* slot = mController.GetSlot(part, 0).first;
    return slot != nullptr ? slot->GetInstrumentId() : 0;
}

std::optional<ParamValue> BaseControllerPresetLink::GetParamValue(uint32_t id, uint32_t slotSet) const
{
    if (slotSet != 0)
    {
        const std::lock_guard lock(mPreparedMutex);
        const auto found =
            std::find_if(mPrepared.rbegin(), mPrepared.rend(), [id](const auto& entry) { return entry.first == id; });
        if (found != mPrepared.rend())
        {
            return found->second;
        }
        return std::nullopt;
    }
    const BaseParameter* parameter = FindLive(id);
    return parameter != nullptr ? std::optional<ParamValue>(parameter->GetValue()) : std::nullopt;
}

void BaseControllerPresetLink::ApplyPresetParamValue(uint32_t slotSet, uint32_t id, const ParamValue& value,
                                                     int32_t mode)
{
    if (slotSet != 0)
    {
        const std::lock_guard lock(mPreparedMutex);
        mPrepared.emplace_back(id, value);
        return;
    }
    mController.ApplyPresetParamValue(0, id, value, mode);
}

void BaseControllerPresetLink::OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value)
{
    mController.OnEngineMessage(origin, id, value);
}

std::optional<uint32_t> BaseControllerPresetLink::GetWellKnownParamId(uint32_t index, uint32_t part) const
{
    return mController.GetWellKnownParamId(index, part);
}

void BaseControllerPresetLink::ReconcilePreparedSlot(uint32_t /*part*/)
{
    // The prepared set holds only the values the load wrote; the rest of the part stays as it is.
}

void BaseControllerPresetLink::CommitPreparedSlot(uint32_t part, uint32_t slotSet)
{
    if (slotSet == 0)
    {
        return;
    }
    std::vector<std::pair<uint32_t, ParamValue>> prepared;
    {
        const std::lock_guard lock(mPreparedMutex);
        prepared.swap(mPrepared);
    }
    for (const auto& [id, value] : prepared)
    {
        if (part == 0 || GetSlotOfParamId(id) == part)
        {
            mController.ApplyPresetParamValue(0, id, value, 4);
        }
    }
}

void BaseControllerPresetLink::ExchangePartSlots(uint32_t part, int32_t exchange)
{
    if (exchange == 1)
    {
        mController.CopyKeptParamsToSecondSlot(part);
    }
    mController.SwapParameterBlock(part, exchange);
}

void BaseControllerPresetLink::LockSlotProcessing(bool lock, uint32_t part)
{
    // Unlocking stores 0 into the lock words: only the lock this link took is given back, once.
    if (lock == mSlotsLocked)
    {
        return;
    }
    mSlotsLocked = lock;
    mController.SetSlotProcessingLocked(lock, lock ? part : mLockedPart);
    mLockedPart = part;
}

bool BaseControllerPresetLink::RebindPartsToProcessors(uint32_t part, uint32_t slotSet)
{
    return slotSet != 0 || mController.RebindPartsToProcessors(part);
}

// --- Engine swaps of a load -----------------------------------------------------------------------------------------

bool BaseControllerPresetLink::RequestEngineChange(uint32_t part, uint32_t instrumentId,
                                                   const std::vector<uint32_t>& slots)
{
    SlotEngineState* record = mController.GetSlot(0, part == 0 ? 0 : 1).second;
    // Before the first switch the record's instrument is the one the engine was built for.
    const uint32_t running = record != nullptr && record->mCurrentEngineId != 0 ? record->mCurrentEngineId
                             : record != nullptr                                ? record->mInstrumentId
                                                                                : 0;
    if (record == nullptr || instrumentId == 0 || running == instrumentId)
    {
        return false;
    }
    if (ProcessorsManager* host = mController.GetProcessorsManager(); host != nullptr)
    {
        // The product runs its one main engine kind for every instrument.
        const int32_t processorId = ProcessorDescriptors::GetInstance().FindMain().mIndex;
        for (const uint32_t slot : slots)
        {
            if (slot >= host->GetSlotCount())
            {
                continue;
            }
            if (!host->PutProcessorInstanceInSlot(host->GetIncomingSlots()[slot], processorId, kOwnProductIndex) ||
                host->GetIncomingSlots()[slot].handler == nullptr)
            {
                // Exchanging now would leave the slot without engine.
                QLOG_ERROR("preset", "could not prepare the engine of instrument ", instrumentId, " for slot ", slot);
                return false;
            }
        }
    }
    record->mEngineChangeRequested = true;
    return true;
}

void BaseControllerPresetLink::SwapSoundEngine(uint32_t instrumentId, uint32_t part1, uint32_t part2,
                                               uint32_t /*slotSet*/)
{
    if (!RequestEngineChange(0, instrumentId, {0, 1, 2}))
    {
        return;
    }
    const uint32_t engineIds[3] = {instrumentId, part1, part2};
    mController.SwapSoundEngine(engineIds, 0);
}

void BaseControllerPresetLink::SwapSoundEngineForSlot(uint32_t part, uint32_t instrumentId, uint32_t /*slotSet*/)
{
    if (!RequestEngineChange(part, instrumentId, {part}))
    {
        return;
    }
    mController.SwapSoundEngineForSlot(part, instrumentId, part);
    if (part != 0)
    {
        // The slot exchange consumes main slot 0's request only.
        mController.GetSlot(0, 1).second->mEngineChangeRequested = false;
    }
}

namespace
{
// Reserved internal parameter "MIDI Assign".
constexpr uint32_t kReservedMidiAssign = 2;

JuceQuorvelLib::IPresetManager* FindPresetManager(BaseController& controller)
{
    return dynamic_cast<JuceQuorvelLib::IPresetManager*>(controller.GetPresetManager());
}
} // namespace

// --- Preset loads for undo ------------------------------------------------------------------------------------------

void BaseControllerPresetLink::StorePresetStateForUndo(int32_t part)
{
    Undo::UndoSystem& undo = mController.GetUndoSystem();
    JuceQuorvelLib::IPresetManager* manager = FindPresetManager(mController);
    if (manager == nullptr || undo.IsReplaying() || !mUndoFeatureOn || !mController.IsUndoActive() ||
        !mController.IsInitialized() || IsRestoringState() || mController.IsStateRestoreInProgress() ||
        mUndoStateStored)
    {
        return;
    }
    mStoredPreset = manager->GetCurrentPreset();
    mStoredModified = manager->IsCurrentPresetModified();
    mStoredUndoPart = part;
    mStoredBrowseName = mController.GetBrowserSelectedPresetName();
    mRememberedRecording = undo.IsEnabled();
    mUndoStateStored = true;
    undo.SetEnabled(false);
}

void BaseControllerPresetLink::PushPresetUndoableChange()
{
    if (!mUndoFeatureOn || !mController.IsUndoActive())
    {
        return;
    }
    Undo::UndoSystem& undo = mController.GetUndoSystem();
    if (!mController.IsInitialized() || IsRestoringState() || mController.IsStateRestoreInProgress())
    {
        undo.Clear();
        return;
    }
    JuceQuorvelLib::IPresetManager* manager = FindPresetManager(mController);
    if (!mUndoStateStored || undo.IsReplaying() || manager == nullptr)
    {
        return;
    }
    undo.SetEnabled(mRememberedRecording);
    std::unique_ptr<Undo::UndoableChange> change = std::make_unique<JuceQuorvelLib::PresetUndoableChange>(
        *manager, mStoredModified, std::move(mStoredPreset), manager->GetCurrentPreset(),
        static_cast<uint32_t>(std::max(mStoredUndoPart, 0)), mStoredBrowseName,
        mController.GetBrowserSelectedPresetName());
    undo.AddChange(change);
    ClearStoredUndoState();
}

void BaseControllerPresetLink::SetUndoFeatureOn(bool on, bool clear)
{
    mUndoFeatureOn = on;
    if (!on && clear)
    {
        mController.GetUndoSystem().Clear();
    }
}

Undo::UndoSystem* BaseControllerPresetLink::GetUndoSystem()
{
    return &mController.GetUndoSystem();
}

void BaseControllerPresetLink::ClearStoredUndoState()
{
    mUndoStateStored = false;
    mStoredUndoPart = 0;
    mStoredBrowseName.clear();
    mStoredPreset = JuceQuorvelLib::PresetData{};
}

// --- Macro mapping manager ------------------------------------------------------------------------------------------

bool BaseControllerPresetLink::RemapParameter(uint32_t part, uint32_t macroIndex)
{
    return mController.GetMacroMappingManager().RemapParameter(part, macroIndex);
}

void BaseControllerPresetLink::SetMappingEditedPart(int32_t part)
{
    mController.GetMacroMappingManager().mEditedPart = static_cast<uint32_t>(std::max(part, 0));
}

bool BaseControllerPresetLink::IsMappingAssignModeOn() const
{
    return mController.GetMacroMappingManager().mAssignMode;
}

void BaseControllerPresetLink::SwitchMappingAssignModeOff()
{
    mController.GetMacroMappingManager().SetAssignMode(false);
}

bool BaseControllerPresetLink::IsMidiLearnOn() const
{
    const std::optional<uint32_t> id = mController.GetReservedInternalParamId(kReservedMidiAssign, 0);
    return id && GetParamFloatValue(*id) >= 0.5f;
}

// --- Parts and parameters -------------------------------------------------------------------------------------------

std::optional<uint32_t> BaseControllerPresetLink::GetReservedInternalParamId(uint32_t index, uint32_t part) const
{
    return mController.GetReservedInternalParamId(index, part);
}

const ParameterDescriptor* BaseControllerPresetLink::DescribeParam(uint32_t id) const
{
    if (id == kNoParamId)
    {
        return nullptr;
    }
    return &mController.GetParamDescriptor(id);
}

float BaseControllerPresetLink::GetParamFloatValue(uint32_t id) const
{
    const BaseParameter* parameter = FindLive(id);
    if (parameter == nullptr || parameter->GetValue().IsData())
    {
        return 0.0f;
    }
    return parameter->GetValue().GetFloat();
}

// --- Part preferences -----------------------------------------------------------------------------------------------

std::optional<float> BaseControllerPresetLink::GetPartPreferenceFloat(uint32_t part, const std::string& name) const
{
    const ISlot* slot = mController.GetSlot(part, 0).first;
    float value = 0.0f;
    if (slot == nullptr || !slot->GetGuiPreference(name, value))
    {
        return std::nullopt;
    }
    return value;
}

void BaseControllerPresetLink::SetPartPreferenceFloat(uint32_t part, const std::string& name, float value)
{
    if (ISlot* slot = mController.GetSlot(part, 0).first; slot != nullptr)
    {
        slot->SetGuiPreference(name, value);
    }
}

std::optional<std::string> BaseControllerPresetLink::GetPartPreferenceText(uint32_t part, const std::string& name) const
{
    const ISlot* slot = mController.GetSlot(part, 0).first;
    std::string text;
    if (slot == nullptr || !slot->GetGuiStringPreference(name, text))
    {
        return std::nullopt;
    }
    return text;
}

void BaseControllerPresetLink::SetPartPreferenceText(uint32_t part, const std::string& name, const std::string& text)
{
    if (ISlot* slot = mController.GetSlot(part, 0).first; slot != nullptr)
    {
        slot->SetGuiStringPreference(name, text);
    }
}

void BaseControllerPresetLink::SavePartPreferences(uint32_t part)
{
    mController.SaveSlotPreferences(part, std::nullopt);
}

bool BaseControllerPresetLink::IsControllerInitialised() const
{
    return mController.IsInitialized();
}

} // namespace Quorvel::WrapperLib
