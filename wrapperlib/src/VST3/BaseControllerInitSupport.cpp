// Small controller operations used while the controller starts (MIDI controller choice, parameter names, slot
// preferences, failed assertions, the saved accessibility switch), the slot answers and the undo gating.

#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/ControllerParamAccess.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace Quorvel::WrapperLib
{

std::string BaseController::GetDefaultMidiControllerName(const std::string& storedName)
{
    if (storedName == "Generic 9 Knobs" || storedName == "Generic 9 Knobs + 9 Faders" ||
        storedName == "Generic MIDI Controller")
    {
        return storedName;
    }
    return "Generic MIDI Controller";
}

void BaseController::LoadMidiAssignments()
{
    LoadAllMIDIConfigs(true);
    if (mControllersPrefMidiPath.empty())
    {
        return;
    }
    const std::function<uint32_t(const std::string&)> toId = GetFunParamNameToId(0);
    const NameResolver resolver = [toId](const std::string& name) { return static_cast<int32_t>(toId(name)); };
    LoadFallbackMIDIConfigs(mControllersPrefMidiPath, resolver, false);
    const std::string user = GetControllersConfigPath();
    std::error_code error;
    if (!user.empty() && std::filesystem::is_regular_file(user, error))
    {
        LoadFallbackMIDIConfigs(user, resolver, true);
    }

    const std::optional<uint32_t> id = GetReservedInternalParamId(eReservedMidiController, 0);
    if (!id)
    {
        return;
    }
    std::string stored;
    GetSlotPreference("MidiController", stored, 0);
    const std::string name = GetDefaultMidiControllerName(stored);
    const std::vector<std::string>& names = GetParamDescriptor(*id).GetItemList().mNames;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
    {
        return;
    }
    const auto index = static_cast<float>(found - names.begin());
    const float value = names.size() > 1 ? index / static_cast<float>(names.size() - 1) : 0.0f;
    OnEngineMessage(2, *id, ParamValue(value));
    SelectControllerModel(name);
}

std::function<uint32_t(const std::string&)> BaseController::GetFunParamNameToId(uint32_t slot)
{
    const auto [slotObject, record] = GetSlot(slot, GetPartIndex());
    const uint32_t instrumentId = slotObject != nullptr && record != nullptr ? record->mInstrumentId : 0;
    return [instrumentId, slot](const std::string& name) -> uint32_t
    {
        if (instrumentId == 0)
        {
            return kNoParamId;
        }
        const std::optional<int32_t> local = ParameterDescriptors::FindParamIdByName(instrumentId, name);
        return local ? static_cast<uint32_t>(*local) + slot * kSlotIdStride : kNoParamId;
    };
}

bool BaseController::GetSlotPreference(const std::string& key, std::string& value, uint32_t slot)
{
    const auto [slotObject, record] = GetSlot(slot, GetPartIndex());
    (void)record;
    return slotObject != nullptr && slotObject->GetGuiStringPreference(key, value);
}

void BaseController::LogAssertFailure(const std::string& message, int line, const char* file)
{
    CLog::GetInstance()->LogValues("internal", CLog::eError, "assert fail  => ", message, "\n", "at file : ", file, ":",
                                   line, "\n");
    CLog::GetInstance()->Assert("internal", message);
}

uint16_t BaseController::ReadAccessibilityState() const
{
    // The switch lives in a small text file; there is no system accessibility setting to ask on this platform.
    std::ifstream file(mAccessibilityStatePath);
    if (mAccessibilityStatePath.empty() || !file.is_open())
    {
        return 0;
    }
    std::string line;
    std::getline(file, line);
    return static_cast<uint16_t>(0x100u | (line == "1" ? 1u : 0u));
}

void BaseController::ApplySavedAccessibilityState()
{
    constexpr uint32_t kEnableAccessibility = 20;
    const std::optional<uint32_t> id = GetReservedInternalParamId(kEnableAccessibility, 0);
    if (!id)
    {
        return;
    }
    const uint16_t saved = ReadAccessibilityState();
    if ((saved & 0x100u) == 0)
    {
        const BaseParameter* parameter = FindBaseParameter(*id);
        SaveAccessibilityState(parameter != nullptr && !parameter->GetValue().IsData() &&
                               parameter->GetValue().GetFloat() > 0.5f);
        return;
    }
    const bool on = (saved & 1u) != 0;
    SetAccessibilityEnabled(on);
    OnEngineMessage(2, *id, ParamValue(on ? 1.0f : 0.0f));
}

void BaseController::NotifySamplerateUnsupported()
{
    if (mSampleRateSupported)
    {
        return;
    }
    if (IServicesMessagePopup* popup = mPeripherals != nullptr ? mPeripherals->FindMessagePopup() : nullptr)
    {
        popup->SetTitle(kSampleRateNoticeTitle);
        popup->SetMessage("This sample rate is not supported. Please select a sample rate between " +
                          std::to_string(static_cast<int64_t>(mMinSampleRate)) + " Hz and " +
                          std::to_string(static_cast<int64_t>(mMaxSampleRate)) + " Hz.");
        popup->FitToMessageText();
        popup->SetButton(0, "Ok", {}, true, true);
        popup->Show();
    }
    if (componentHandler != nullptr)
    {
        componentHandler->restartComponent(Steinberg::Vst::kLatencyChanged);
    }
}

bool BaseController::IsSlotInUse(uint32_t slot)
{
    if (slot >= GetPartCount())
    {
        return false;
    }
    const auto [slotObject, record] = GetSlot(slot, GetPartIndex());
    (void)slotObject;
    return record != nullptr && record->mInstrumentId != 0;
}

const ParameterDescriptor& BaseController::DescribeParamForQueue(uint32_t id) const
{
    const uint32_t slot = GetSlotOfParamId(id);
    if (slot > GetPartCount())
    {
        return GetDefaultDescriptorOfView();
    }
    const uint32_t local = id - slot * kSlotIdStride;
    return InstrumentParamDescArray::FindDescriptor(mDescriptorView, mSlotStates[0].mInstrumentId,
                                                    static_cast<int32_t>(local));
}

void BaseController::AddUndoListener(UndoSystem::Listener* listener)
{
    if (listener != nullptr)
    {
        mUndoSystem.AddListener(listener);
    }
}

void BaseController::SetUndoActive(bool active, bool clearWhenOff)
{
    mUndoActive = active;
    if (!active && clearWhenOff)
    {
        mUndoSystem.Clear();
    }
}

} // namespace Quorvel::WrapperLib
