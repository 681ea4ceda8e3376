#include "wrapperlib/src/VST3/ControllerParamAccess.h"

#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr std::array<std::string_view, kWellKnownParamCount> kWellKnownNames{
    "KeyboardNote1",
    "NoteColor1",
    "SlotActive1",
    "ControllerTabSelect1",
    "PresetLoading",
    "PresetMode",
    "GUI Size",
    "FrameLimiter",
    "Mono",
    "MonoInput",
    "MonoOutput",
    "MapAssignModeOn",
    "MapControllerTab",
    "Macro Edited",
    "CurrentMapAssignTargetParamId",
    "MacroAssignedParamIdChanged",
    "FirstPlayableNote",
    "MultiCore",
    "StandaloneTempo",
    "StandaloneTempoExternalSync",
    "Split Mode",
    "Split Point",
    "Bass On/Off",
    "Grey Keys",
    "Lower Split",
    "Upper Split",
    "MIDI Mode",
    "Piano Model",
    "Slot1_LowNote",
    "Slot1_HighNote",
    "Slot1_MidiChannel",
    "Slot1_Transpose",
    "Slot1_TransposeOctave",
    "Slot2_LowNote",
    "Slot2_HighNote",
    "Slot2_MidiChannel",
    "Slot2_Transpose",
    "Slot2_TransposeOctave",
    "StartPage",
    "SplitPointMode",
    "SplitPointSwap",
    "SplitOnOff",
    "ParamTransferAssignModeOn",
    "MPE_Enabled",
    "MPE_GlobalChannel",
    "MPE_NoteChannelsNb",
    "MPE_SlideCC",
    "MPE_SlideMode",
    "LatencyUpdated",
    "Firmware Update",
    "HardwarePartLEDControl",
    "HardwareDisplayLEDControl1",
    "HardwareDisplayLEDControl2",
    "HardwareDisplayLEDControl3",
    "HardwareDisplayLEDControl4",
    "UrlAudioStreamerPlay",
    "HardwareSaveLEDControl",
    "HardwareUndoLEDControl",
    "HardwareRedoLEDControl",
    "ControlPartShortcuts",
    "HWOctaveMinusLEDColor",
    "HWOctavePlusLEDColor",
    "HWTransposeMinusLEDColor",
    "HWTransposePlusLEDColor",
    "TransposeMinus",
    "TransposePlus",
    "MIDI Controller Lock",
    "MidiEvent",
};

// Row 10 of the internal names has no role in this system; its empty name never matches a parameter.
constexpr std::array<std::string_view, kReservedInternalParamCount + kReservedVstParamCount> kReservedNames{
    "__Mapped__0",
    "__HW_Mapped__0",
    "MIDI Assign",
    "CurrentParamIdSelectedForMidiCCAssignment",
    "ParamIdMidiAssignmentChanged",
    "MIDI Channel",
    "CPU",
    "MIDI Controller",
    "MidiControllerName",
    "Hardware Display",
    "",
    "Hardware TactraMk2 Filter Mode",
    "Hardware TactraMk2 Filter Display",
    "MIDITakeOverMode",
    "GUI Visible",
    "PluginHostType",
    "PolyLimiter",
    "PolyBudget",
    "PolyMaxAllowedCPU",
    "HardwareMappingChanged",
    "EnableAccessibility",
    "HardwareReceiveSoftConnect",
    "HardwareSendSoftConnect",
    "WarnSafetyClip",
    "GlobalInputMidiChannel",
    "MPE_PitchBend_0",
    "MPE_Aftertouch_0",
    "MPE_Brightness_0",
    "VST_ProgramChange_0",
    "Select Preset Timeout",
    "Browse Preset",
    "Validate Preset",
    "Browse Filter",
    "Validate Filter",
    "Select Multi Filter",
    "Clear Filters",
    "Active Filter Preset",
    "Active Filter Category",
    "Browse Back",
    "SendValuesToMIDIController",
    "Previous Preset",
    "Next Preset",
    "HW Controller Shift",
    "Oct Minus",
    "Oct Plus",
    "Select TactraMk2 Filter",
    "MPE_GlobalBrightness",
    "HardwareSaveControl",
    "HardwareUndoControl",
    "HardwareRedoControl",
    "HardwareDisplayControl1",
    "HardwareDisplayControl2",
    "HardwareDisplayControl3",
    "HardwareDisplayControl4",
    "HardwareDisplayControl5",
    "HardwareDisplayControl6",
    "HardwareDisplayControl7",
    "HardwareDisplayControl8",
    "HardwareBackControl",
};

template <size_t N>
std::optional<uint32_t> LookUp(const std::array<std::array<int32_t, N>, kReservedTableSlotCount>& table, uint32_t index,
                               uint32_t slot)
{
    if (index >= N || slot >= kReservedTableSlotCount || table[slot][index] == -1)
    {
        return std::nullopt;
    }
    return static_cast<uint32_t>(table[slot][index]);
}

std::string ReservedName(uint32_t row)
{
    return row < kReservedNames.size() ? std::string(kReservedNames[row]) : "index " + std::to_string(row);
}

// The parameter of an id in a bank, without a log.
BaseParameter* FindQuietly(BaseController& controller, uint32_t id, uint32_t bank)
{
    if (id == kNoParamId)
    {
        return nullptr;
    }
    const uint32_t slot = GetSlotOfParamId(id);
    ISlot* slotObject = controller.GetSlot(slot, bank).first;
    if (slotObject == nullptr)
    {
        return nullptr;
    }
    const uint32_t local = id - slot * kSlotIdStride;
    if ((id & kInternalParamBit) != 0)
    {
        return slotObject->GetInternalParam(local);
    }
    return slotObject->GetVstParam(static_cast<int32_t>(local));
}

[[noreturn]] void ThrowParamNotFound(uint32_t id)
{
    CLog::GetInstance()->LogValues("internal", CLog::eError, "paraminterface is null ", "\n", "[LOG] ## ", "inParamId",
                                   " = ", id, "\n", "[LOG] ## ", "InternalParamIds::IsInternalParam(inParamId)", " = ",
                                   (id & kInternalParamBit) != 0 ? 1 : 0);
    throw std::out_of_range("ParamInterface " + std::to_string(id) + " not found");
}

// Takes the listener's registration of the id out of the registry that holds it.
void RemoveRegistration(uint32_t id, IParamListener* listener)
{
    if (listener == nullptr)
    {
        return;
    }
    if (ParamListenerRegistry* registry = listener->FindRegistration(id); registry != nullptr)
    {
        registry->RemoveListener(id, listener);
    }
}

std::map<int32_t, float>& GetLastValueMap()
{
    static std::map<int32_t, float> map;
    return map;
}

std::map<int32_t, float>& GetToggleMap()
{
    static std::map<int32_t, float> map;
    return map;
}

int32_t RoundHalfAway(float value)
{
    return static_cast<int32_t>(std::lround(value));
}
} // namespace

const std::array<std::string_view, kWellKnownParamCount>& GetWellKnownParamNames()
{
    return kWellKnownNames;
}

const std::array<std::string_view, kReservedInternalParamCount + kReservedVstParamCount>& GetReservedParamNames()
{
    return kReservedNames;
}

ReservedParamIdTables::ReservedParamIdTables()
{
    for (MidiControllerParamTable& rows : mMidiRows)
    {
        for (SMidiControllerParam& row : rows)
        {
            row.mAll = {0, false};
            row.mChannels.fill({0, false});
        }
    }
    for (auto& row : mWellKnown)
    {
        row.fill(-1);
    }
    for (auto& row : mVst)
    {
        row.fill(-1);
    }
    for (auto& row : mInternal)
    {
        row.fill(-1);
    }
}

// --- Registration ---------------------------------------------------------------------------------------------------

int32_t BaseController::RegisterController(uint32_t id, IParamListener* listener, int32_t /*context*/)
{
    if (id != kNoParamId && listener != nullptr)
    {
        // The registry ignores a listener already registered for the id.
        mListenerRegistry->AddListener(id, listener, false);
    }
    return mControllerRegistrationCounter++;
}

void BaseController::UnregisterController(int32_t paramId, IParamListener* listener)
{
    const auto id = static_cast<uint32_t>(paramId);
    if (id == kNoParamId)
    {
        return;
    }
    if (FindQuietly(*this, id, GetCurrentBank()) == nullptr)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "\n", "[LOG] ## ", "inParamId", " = ", id, "\n",
                                       "[LOG] ## ", "InternalParamIds::GetParamIndex(inParamId)", " = ",
                                       id & ~kInternalParamBit, "BaseController", ":", 3857, " [ ",
                                       "virtual void Quorvel::WrapperLib::BaseController::UnregisterController("
                                       "uint32_t, GuiParamController *)",
                                       " ] ");
        return;
    }
    RemoveRegistration(id, listener);
}

void BaseController::ChangeRegisteredController(IParamListener* listener, uint32_t oldId, uint32_t newId)
{
    if (oldId != kNoParamId)
    {
        if (FindQuietly(*this, oldId, GetCurrentBank()) == nullptr)
        {
            CLog::GetInstance()->LogValues("internal", CLog::eError, "\n", "[LOG] ## ", "inOldParamId", " = ", oldId,
                                           "\n", "[LOG] ## ", "InternalParamIds::GetParamIndex(inOldParamId)", " = ",
                                           oldId & ~kInternalParamBit, "BaseController", ":", 3866, " [ ",
                                           "virtual void Quorvel::WrapperLib::BaseController::"
                                           "ChangeRegisteredController(GuiParamController *, uint32_t, uint32_t)",
                                           " ] ");
        }
        else
        {
            RemoveRegistration(oldId, listener);
        }
    }
    if (newId != kNoParamId && listener != nullptr)
    {
        mListenerRegistry->AddListener(newId, listener, false);
    }
}

void BaseController::UnlistenParam(uint32_t id, IParamListener* listener)
{
    RemoveRegistration(id, listener);
}

// --- Parameter objects ----------------------------------------------------------------------------------------------

ParamInterface& BaseController::GetParamInterfaceByIndex(uint32_t id)
{
    return GetBaseParameter(id);
}

ParamInterface& BaseController::GetParamInterface(uint32_t id, IParamListener* listener)
{
    const uint32_t bank = GetCurrentBank();
    BaseParameter* parameter = FindQuietly(*this, id, bank);
    if (parameter == nullptr)
    {
        ThrowParamNotFound(id);
    }
    if (listener != nullptr)
    {
        mListenerRegistry->AddListener(id, listener, bank == 1);
    }
    return *parameter;
}

bool BaseController::GetParamDisplayInfo(uint32_t id, bool& isList, uint64_t& itemCount, std::string& name)
{
    if (id == kNoParamId || (id & kInternalParamBit) != 0)
    {
        return false;
    }
    const BaseParameter* parameter = FindQuietly(*this, id, GetCurrentBank());
    if (parameter == nullptr)
    {
        return false;
    }
    isList = parameter->IsList();
    itemCount = parameter->GetItemCount();
    name = parameter->GetName();
    return true;
}

// --- Reserved tables ------------------------------------------------------------------------------------------------

void BaseController::InitPartParamIdCache(uint32_t slot, uint32_t bank)
{
    if (slot >= kReservedTableSlotCount || bank > 1)
    {
        return;
    }
    ReservedParamIdTables& tables = mReservedIds[bank];
    const ISlot* slotObject = GetSlot(slot, bank).first;
    const uint32_t instrumentId = slotObject != nullptr ? slotObject->GetInstrumentId() : 0;
    auto idOf = [&](std::string_view name) -> int32_t
    {
        if (name.empty() || instrumentId == 0)
        {
            return -1;
        }
        const std::optional<int32_t> local = ParameterDescriptors::FindParamIdByName(instrumentId, name);
        return local ? static_cast<int32_t>(static_cast<uint32_t>(*local) + slot * kSlotIdStride) : -1;
    };
    for (uint32_t i = 0; i < kWellKnownParamCount; ++i)
    {
        tables.mWellKnown[slot][i] = idOf(kWellKnownNames[i]);
    }
    for (uint32_t i = 0; i < kReservedInternalParamCount; ++i)
    {
        tables.mInternal[slot][i] = idOf(kReservedNames[i]);
    }
    for (uint32_t i = 0; i < kReservedVstParamCount; ++i)
    {
        tables.mVst[slot][i] = idOf(kReservedNames[kReservedInternalParamCount + i]);
    }
}

std::optional<uint32_t> BaseController::GetWellKnownParamId(uint32_t index, uint32_t slot) const
{
    return LookUp(mReservedIds[GetCurrentBank() & 1].mWellKnown, index, slot);
}

std::optional<uint32_t> BaseController::GetReservedVstParamId(uint32_t index, uint32_t slot) const
{
    return LookUp(mReservedIds[GetCurrentBank() & 1].mVst, index, slot);
}

std::optional<uint32_t> BaseController::GetReservedInternalParamId(uint32_t index, uint32_t slot) const
{
    return LookUp(mReservedIds[GetCurrentBank() & 1].mInternal, index, slot);
}

bool BaseController::HasReservedInternalParam(uint32_t index, uint32_t slot) const
{
    return GetReservedInternalParamId(index, slot).has_value();
}

bool BaseController::HasReservedVstParam(uint32_t index, uint32_t slot) const
{
    return GetReservedVstParamId(index, slot).has_value();
}

ParamInterface* BaseController::GetWellKnownParamInterface(uint32_t index, uint32_t slot)
{
    const std::optional<uint32_t> id = GetWellKnownParamId(index, slot);
    return id ? &GetParamInterfaceByIndex(*id) : nullptr;
}

BaseParameter* BaseController::GetWellKnownBaseParameter(uint32_t index, uint32_t slot)
{
    const std::optional<uint32_t> id = GetWellKnownParamId(index, slot);
    return id ? &GetBaseParameter(*id) : nullptr;
}

ParamInterface& BaseController::GetReservedInternalParamInterface(uint32_t index, uint32_t slot)
{
    return GetReservedInternalBaseParameter(index, slot);
}

BaseParameter& BaseController::GetReservedInternalBaseParameter(uint32_t index, uint32_t slot)
{
    const std::optional<uint32_t> id = GetReservedInternalParamId(index, slot);
    if (!id)
    {
        throw std::out_of_range("ParamInterface for reserved internal " + ReservedName(index) + " not found");
    }
    return GetBaseParameter(*id);
}

ParamInterface& BaseController::GetReservedVstParamInterface(uint32_t index, uint32_t slot)
{
    return GetReservedVstBaseParameter(index, slot);
}

BaseParameter& BaseController::GetReservedVstBaseParameter(uint32_t index, uint32_t slot)
{
    const std::optional<uint32_t> id = GetReservedVstParamId(index, slot);
    if (!id)
    {
        throw std::out_of_range("ParamInterface for reserved vst " + ReservedName(kReservedInternalParamCount + index) +
                                " not found");
    }
    return GetBaseParameter(*id);
}

bool BaseController::ListenReservedInternalParam(uint32_t index, uint32_t slot, IParamListener* listener)
{
    const std::optional<uint32_t> id = GetReservedInternalParamId(index, slot);
    if (id)
    {
        GetParamInterface(*id, listener);
    }
    return id.has_value();
}

bool BaseController::UnlistenReservedInternalParam(uint32_t index, uint32_t slot, IParamListener* listener)
{
    const std::optional<uint32_t> id = GetReservedInternalParamId(index, slot);
    if (id)
    {
        RemoveRegistration(*id, listener);
    }
    return id.has_value();
}

bool BaseController::ListenWellKnownParam(uint32_t index, uint32_t slot, IParamListener* listener)
{
    const std::optional<uint32_t> id = GetWellKnownParamId(index, slot);
    if (id)
    {
        GetParamInterface(*id, listener);
    }
    return id.has_value();
}

bool BaseController::UnlistenWellKnownParam(uint32_t index, uint32_t slot, IParamListener* listener)
{
    const std::optional<uint32_t> id = GetWellKnownParamId(index, slot);
    if (id)
    {
        RemoveRegistration(*id, listener);
    }
    return id.has_value();
}

// --- Setting values -------------------------------------------------------------------------------------------------

void BaseController::OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value)
{
    // Every change enters the one change path; called off the message thread it is posted there.
    ParamValue copy(value);
    ApplyParamChangeById(origin, id, copy);
}

void BaseController::ApplyPresetParamValue(uint32_t bank, uint32_t id, const ParamValue& value, int32_t /*mode*/)
{
    BaseParameter* parameter = FindQuietly(*this, id, bank);
    if (parameter == nullptr)
    {
        CLog::GetInstance()->LogValues("preset", CLog::eError, "ApplyPresetParamValue: no parameter ", id, " in bank ",
                                       bank);
        return;
    }
    if (bank != 0)
    {
        // The prepared bank's listeners hear of the values when the bank goes live.
        parameter->SetValue(ParamValue(value), 2, eNotifyNone);
        return;
    }
    parameter->SetValue(ParamValue(value), 2, eNotifyIfChanged);
    ISlot* slot = GetSlot(GetSlotOfParamId(id), bank).first;
    if (slot == nullptr)
    {
        return;
    }
    const ParameterDescriptor& descriptor = GetParamDescriptor(id);
    if (value.IsData())
    {
        slot->ForwardParamData(id, static_cast<uint32_t>(value.GetSize()), value.GetBytes(), descriptor);
    }
    else
    {
        slot->ForwardParamValue(id, descriptor, value.GetFloat());
    }
}

void BaseController::ResetMidiControllerSelection()
{
    if (const std::optional<uint32_t> id = GetReservedInternalParamId(eReservedMidiController, 0); id)
    {
        OnEngineMessage(2, *id, ParamValue(0.0f));
    }
}

JuceQuorvelLib::PresetData BaseController::GetLivePresetData()
{
    return mPresetManager ? mPresetManager->GetLivePresetData() : JuceQuorvelLib::PresetData{};
}

// --- Hardware steps -------------------------------------------------------------------------------------------------

uint64_t DecodeHardwareStep(BaseController& controller, const std::string& controllerName, uint32_t id, float value)
{
    int32_t step = 0;
    if (controllerName == "Generic 9 Knobs" || controllerName == "Generic 9 Knobs + 9 Faders" ||
        controllerName == "Generic MIDI Controller")
    {
        auto& lastValues = GetLastValueMap();
        const auto key = static_cast<int32_t>(id);
        const auto found = lastValues.find(key);
        if (found == lastValues.end())
        {
            lastValues.emplace(key, value);
        }
        else
        {
            const float previous = found->second;
            found->second = value;
            if (previous != value)
            {
                step = previous > value ? -1 : 1;
            }
            else
            {
                step = value > 0.5f ? 1 : -1;
            }
        }
    }
    else
    {
        constexpr float kCentre = 64.0f / 127.0f;
        if (value != kCentre && value != 0.0f)
        {
            controller.OnEngineMessage(2, id, ParamValue(kCentre));
            const int32_t delta = RoundHalfAway(value * 127.0f) - 64;
            step = EncoderStepFromDelta(controller, controllerName, delta);
        }
    }
    return static_cast<uint64_t>(static_cast<uint32_t>(step));
}

int32_t EncoderStepFromDelta(BaseController& controller, const std::string& controllerName, int32_t delta)
{
    const int32_t sign = (delta > 0) - (delta < 0);
    if (controllerName != "Mini Tactra mkII")
    {
        return sign;
    }
    float& accumulator = controller.GetEncoderAccumulator();
    if ((sign < 0 && accumulator > 0.0f) || (sign > 0 && !(accumulator >= 0.0f)))
    {
        accumulator = 0.0f;
    }
    accumulator += 0.2f * static_cast<float>(sign);
    if (accumulator > -1.0f && accumulator < 1.0f)
    {
        return 0;
    }
    const int32_t step = RoundHalfAway(accumulator);
    accumulator = 0.0f;
    return step;
}

void ApplyHardwareStep(BaseController& controller, uint32_t id, SHardwareStep step)
{
    if (id == kNoParamId)
    {
        return;
    }
    const size_t itemCount = controller.DescribeParamForQueue(id).GetItemList().GetCount();
    float amount = (static_cast<float>(step.mDelta) + step.mFraction) * 0.007874016f;
    if (itemCount > 0)
    {
        const float itemStep = 1.0f / static_cast<float>(itemCount);
        amount = step.mDelta > 0 ? std::max(amount, itemStep) : std::min(amount, -itemStep);
    }
    const float current = controller.GetBaseParameter(id).GetValue().GetFloat();
    controller.OnEngineMessage(2, id, ParamValue(std::clamp(current + amount, 0.0f, 1.0f)));
}

float ToggleHardwareButton(const std::string& controllerName, int32_t hostKind, uint32_t id, float value)
{
    if (controllerName != "Pocket Tactra" || hostKind != 10)
    {
        return value;
    }
    auto& toggles = GetToggleMap();
    float& output = toggles[static_cast<int32_t>(id)];
    output = output != 0.0f ? 0.0f : 1.0f;
    return output;
}

} // namespace Quorvel::WrapperLib
