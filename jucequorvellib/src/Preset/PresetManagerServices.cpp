// Requests of the browser, the editor and the hardware services that the plug-in's preset manager routes to the
// controller, and the few decisions it makes itself: the preset-player kind's reaction to an edit, the remapping
// order of the macros and the text description of a parameter value.

#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetCatalogue.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/src/Preset/IUndoSystem.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr int32_t kPresetPlayerInstrument = 60;
constexpr uint32_t kPartIdStride = 1000000;
constexpr uint32_t kInternalBit = 0x80000000u;
constexpr uint32_t kReservedHardwareFilterMode = 11;
constexpr uint32_t kReservedHardwareFilterDisplay = 12;
constexpr uint32_t kWellKnownMapControllerTab = 12;
constexpr uint32_t kWellKnownUrlAudioStreamerPlay = 55;
constexpr int32_t kOwnChange = 2;

const ParameterDescriptor* FindNamedDescriptor(int32_t instrumentId, const std::string& name)
{
    if (instrumentId <= 0)
    {
        return nullptr;
    }
    const ParameterDescriptors* set =
        InstrumentParamDescArray::GetInstance()->FindInstrument(static_cast<uint32_t>(instrumentId));
    if (set == nullptr)
    {
        return nullptr;
    }
    const std::optional<int32_t> id = set->FindName(name);
    return id ? &set->GetDescriptor(*id) : nullptr;
}

// The items a list parameter shows for a preset saved by `version`.
const ItemList& ItemsForVersion(const ParameterDescriptor& descriptor, const VersionNumber& version)
{
    const std::vector<SVersionedVariant>& entries = descriptor.mVersionedVariants;
    if (!entries.empty() && !(entries.back().mVersion < version))
    {
        const SVersionedVariant* chosen = &entries.front();
        for (const SVersionedVariant& entry : entries)
        {
            if (!(version < entry.mVersion))
            {
                chosen = &entry;
            }
        }
        if (chosen->mItemList != nullptr && !chosen->mItemList->mNames.empty())
        {
            return *chosen->mItemList;
        }
    }
    return descriptor.GetItemList();
}
} // namespace

void PresetManager::NotifyPresetEdited(uint32_t id, uint32_t part, uint32_t subIndex)
{
    IPresetManager::NotifyPresetEdited(id, part, subIndex);
    if (mController == nullptr || mCurrentPreset.mId.mInstrumentId != kPresetPlayerInstrument ||
        (id & ~kInternalBit) >= kPartIdStride || mCurrentPreset.mId.mMode != 0)
    {
        return;
    }
    const ParameterDescriptors* set = InstrumentParamDescArray::GetInstance()->FindInstrument(kPresetPlayerInstrument);
    const ParameterDescriptor* descriptor = nullptr;
    if (set == nullptr)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "out of range param id ", id,
                                       ". Deduced slot id :", 0);
    }
    else
    {
        descriptor = &set->GetDescriptor(static_cast<int32_t>(id));
    }
    // Editing a parameter that presets do not store leaves the preset single.
    if (descriptor != nullptr && !descriptor->HasFlag(ParamFlags::eSavedInPreset))
    {
        return;
    }
    ConvertToMulti();
}

void PresetManager::SetEditedPart(int32_t part)
{
    mEditedPart = part;
    IPresetServicesLink* services = Services();
    if (services == nullptr)
    {
        return;
    }
    if (part != 0)
    {
        services->LoadInstrumentForPart(static_cast<uint32_t>(part));
    }
    services->SetMappingEditedPart(part);
    if (part == 0 && services->IsMappingAssignModeOn())
    {
        services->SwitchMappingAssignModeOff();
    }
}

bool PresetManager::RemapParameters()
{
    IPresetServicesLink* services = Services();
    if (services == nullptr)
    {
        return false;
    }
    bool result = false;
    for (uint32_t macro = 0; macro < 4; ++macro)
    {
        if (mCurrentPreset.mId.mInstrumentId == kPresetPlayerInstrument)
        {
            result = services->RemapParameter(1, macro) || result;
            result = services->RemapParameter(2, macro) || result;
        }
        result = services->RemapParameter(0, macro) || result;
    }
    return result;
}

void PresetManager::EndUndoTransaction()
{
    IPresetServicesLink* services = Services();
    if (services == nullptr || !services->IsUndoFeatureOn())
    {
        return;
    }
    if (Undo::IUndoSystem* undo = services->GetUndoSystem(); undo != nullptr)
    {
        undo->SetEnabled(services->GetRememberedUndoRecording());
    }
    services->ClearStoredUndoState();
}

void PresetManager::SetHardwareFilterMode(float value)
{
    IPresetServicesLink* services = Services();
    if (services == nullptr)
    {
        return;
    }
    if (const std::optional<uint32_t> id = services->GetReservedInternalParamId(kReservedHardwareFilterMode, 0); id)
    {
        mController->OnEngineMessage(kOwnChange, *id, ParamValue(value));
    }
}

void PresetManager::SetHardwareFilterDisplay(float itemIndex)
{
    IPresetServicesLink* services = Services();
    if (services == nullptr)
    {
        return;
    }
    const std::optional<uint32_t> id = services->GetReservedInternalParamId(kReservedHardwareFilterDisplay, 0);
    if (!id)
    {
        return;
    }
    const ParameterDescriptor* descriptor = services->DescribeParam(*id);
    const size_t count = descriptor != nullptr ? descriptor->GetItemList().mNames.size() : 0;
    // A list of one item (or none) has only the position 0.
    const float value = count <= 1 ? 0.0f : std::trunc(itemIndex) / static_cast<float>(count - 1);
    mController->OnEngineMessage(kOwnChange, *id, ParamValue(value));
}

void PresetManager::SetMapControllerTab(float value)
{
    if (mController == nullptr)
    {
        return;
    }
    if (const std::optional<uint32_t> id = mController->GetWellKnownParamId(kWellKnownMapControllerTab, 0); id)
    {
        mController->OnEngineMessage(kOwnChange, *id, ParamValue(value));
    }
}

float PresetManager::GetMapControllerTab() const
{
    IPresetServicesLink* services = Services();
    if (services == nullptr)
    {
        return 0.0f;
    }
    const std::optional<uint32_t> id = mController->GetWellKnownParamId(kWellKnownMapControllerTab, 0);
    return id ? services->GetParamFloatValue(*id) : 0.0f;
}

void PresetManager::StopPreviewUrl()
{
    if (mController == nullptr)
    {
        return;
    }
    if (const std::optional<uint32_t> id = mController->GetWellKnownParamId(kWellKnownUrlAudioStreamerPlay, 0); id)
    {
        mController->OnEngineMessage(kOwnChange, *id, ParamValue(0.0f));
    }
}

bool PresetManager::IsMidiAssignModeOn() const
{
    const IPresetServicesLink* services = Services();
    return services != nullptr && services->IsMidiLearnOn();
}

std::string PresetManager::GetProductNameOfPart(uint32_t part) const
{
    const int32_t instrument = mController != nullptr ? static_cast<int32_t>(mController->GetPartInstrumentId(part, 0))
                                                      : JuceQuorvelLib::kThisInstrumentId;
    return JuceQuorvelLib::GetProductName(instrument, true);
}

std::pair<std::string, std::string> PresetManager::DescribeParameterValue(int32_t instrumentId, const std::string& name,
                                                                          float value,
                                                                          const VersionNumber& version) const
{
    const ParameterDescriptor* descriptor = mController != nullptr ? FindNamedDescriptor(instrumentId, name) : nullptr;
    if (descriptor == nullptr)
    {
        return {name, std::to_string(value)};
    }
    if (descriptor->mIsList)
    {
        const std::vector<std::string>& items = ItemsForVersion(*descriptor, version).mNames;
        if (items.empty())
        {
            return {descriptor->mDisplayName, std::string()};
        }
        const auto count = static_cast<int64_t>(items.size());
        const double scaled = std::isfinite(value) ? std::trunc(static_cast<double>(count) * value) : 0.0;
        const auto index = static_cast<int64_t>(std::clamp(scaled, 0.0, static_cast<double>(count - 1)));
        return {descriptor->mDisplayName, items[static_cast<size_t>(index)]};
    }
    std::ostringstream text;
    text << descriptor->mValueMapping.NormalizedToMapped(value);
    return {descriptor->mDisplayName, text.str()};
}

std::string PresetManager::GetParameterDisplayName(int32_t instrumentId, const std::string& name) const
{
    const ParameterDescriptor* descriptor = mController != nullptr ? FindNamedDescriptor(instrumentId, name) : nullptr;
    return descriptor != nullptr ? descriptor->mDisplayName : name;
}

std::string PresetManager::GetParamNameFromDisplayName(const std::string& displayName) const
{
    if (mController == nullptr)
    {
        return {};
    }
    const ParameterDescriptors* set =
        InstrumentParamDescArray::GetInstance()->FindInstrument(mController->GetPartInstrumentId(0, 0));
    if (set == nullptr)
    {
        return {};
    }
    for (const ParameterDescriptor& descriptor : set->GetVstDescriptors())
    {
        if (descriptor.mDisplayName == displayName)
        {
            return descriptor.mName;
        }
    }
    return {};
}

bool PresetManager::GetSlotExtraFloat(const std::string& name, float& value, uint32_t part) const
{
    const IPresetServicesLink* services = Services();
    const std::optional<float> stored =
        services != nullptr ? services->GetPartPreferenceFloat(part, name) : std::nullopt;
    if (stored)
    {
        value = *stored;
    }
    return stored.has_value();
}

void PresetManager::SetSlotExtraFloat(const std::string& name, bool save, uint32_t part, float value)
{
    if (IPresetServicesLink* services = Services(); services != nullptr)
    {
        services->SetPartPreferenceFloat(part, name, value);
        if (save)
        {
            services->SavePartPreferences(part);
        }
    }
}

bool PresetManager::GetSlotExtraText(const std::string& name, std::string& text, uint32_t part) const
{
    const IPresetServicesLink* services = Services();
    std::optional<std::string> stored =
        services != nullptr ? services->GetPartPreferenceText(part, name) : std::nullopt;
    if (stored)
    {
        text = std::move(*stored);
        return true;
    }
    return false;
}

void PresetManager::SetSlotExtraText(const std::string& name, const std::string& text, bool save, uint32_t part)
{
    if (IPresetServicesLink* services = Services(); services != nullptr)
    {
        services->SetPartPreferenceText(part, name, text);
        if (save)
        {
            services->SavePartPreferences(part);
        }
    }
}

} // namespace Quorvel::WrapperLib
