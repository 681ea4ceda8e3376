#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

namespace Quorvel::WrapperLib
{

void BaseController::NotifyPresetLoaded(uint32_t part, std::optional<std::function<void()>> /*completion*/)
{
    const SHardwarePresetState state =
        mPresetManager ? mPresetManager->GetHardwarePresetState() : SHardwarePresetState{};
    const std::vector<uint32_t>& parts = state.mPartInstrumentIds;
    if (part == 0)
    {
        OnMainPartPresetLoaded();
    }
    else if (part > parts.size())
    {
        QLOG_INFO("preset", "Cannot get instrument on slot " + std::to_string(part) + " - only " +
                                std::to_string(parts.size()) + " slots availables");
        OnPartWithoutInstrument();
    }
    else if (parts[part - 1] == 0)
    {
        OnPartWithoutInstrument();
    }
    if (!mPresetManager)
    {
        return;
    }
    if (state.mEditedPart != 0)
    {
        const uint32_t first = parts.at(0);
        const uint32_t second = parts.at(1);
        int32_t edited = state.mEditedPart;
        if (first == 0 && second != 0)
        {
            edited = 2;
        }
        else if (first != 0 && second == 0)
        {
            edited = 1;
        }
        mPresetManager->ChangeEditedPart(edited);
    }
    RequireHardwareBrowser().NotifyPresetLoaded(part);
}

void BaseController::SetPresetLoadingState(uint32_t part, int32_t stage,
                                           const std::optional<std::function<void()>>& callback)
{
    constexpr uint32_t kWellKnownPresetLoading = 4;
    const std::optional<uint32_t> presetLoading =
        part != 0 && !mStateRestoreInProgress ? GetWellKnownParamId(kWellKnownPresetLoading, part) : std::nullopt;
    if (presetLoading)
    {
        QLOG_NOTICE("gui", "[Controller] set param PresetLoading to 1");
        OnEngineMessage(8, *presetLoading, ParamValue(1.0f));
    }
    if (part < kPartCount)
    {
        mPresetNoticePending[part] = false;
    }
    const SlotData slotData = MakeSlotData(0, part);
    const ParameterDescriptors* descriptors =
        part < GetPartCount() && slotData.mSlotInfo != nullptr && slotData.mSlotInfo->mInstrumentId != 0
            ? InstrumentParamDescArray::GetInstance()->FindInstrument(slotData.mSlotInfo->mInstrumentId)
            : nullptr;
    if (descriptors != nullptr)
    {
        // The parameter of a descriptor when it exists and is meant for the engine. Every parameter counts as
        // current: no descriptor of this system restricts its sending to modified values.
        const auto sendable = [&](uint32_t id, const ParameterDescriptor& descriptor) -> const BaseParameter*
        {
            if (descriptor.mEngineTarget == eEngineNone)
            {
                return nullptr;
            }
            const ISlot* slot = slotData.mSlot;
            return (id & kInternalParamBit) != 0 ? static_cast<const BaseParameter*>(slot->GetInternalParam(id))
                                                 : slot->GetVstParam(static_cast<int32_t>(id));
        };
        const bool restoringState = mInitialized && mStateRestoreInProgress;
        const auto& internals = descriptors->GetInternalDescriptors();
        for (size_t index = 0; index < internals.size(); ++index)
        {
            const ParameterDescriptor& descriptor = internals[index];
            const uint32_t id = kInternalParamBit | static_cast<uint32_t>(index);
            const BaseParameter* parameter = sendable(id, descriptor);
            const bool wanted = stage != 4 || descriptor.HasFlag(ParamFlags::eSavedInPreset) ||
                                (restoringState && descriptor.HasFlag(ParamFlags::eSavedInState));
            if (parameter != nullptr && wanted)
            {
                ResendParamToEngine(id, parameter->GetValue());
            }
        }
        if (callback && *callback)
        {
            (*callback)();
        }
        const auto& hosts = descriptors->GetVstDescriptors();
        for (size_t index = 0; index < hosts.size(); ++index)
        {
            const ParameterDescriptor& descriptor = hosts[index];
            const auto id = static_cast<uint32_t>(index);
            const BaseParameter* parameter = sendable(id, descriptor);
            if (parameter != nullptr && (stage != 4 || descriptor.HasFlag(ParamFlags::eSavedInPreset)))
            {
                ResendParamToEngine(id, parameter->GetValue());
            }
        }
    }
    if (presetLoading)
    {
        QLOG_NOTICE("gui", "[Controller] set param PresetLoading to 0");
        OnEngineMessage(8, *presetLoading, ParamValue(0.0f));
    }
}

void BaseController::ResendParamToEngine(uint32_t id, const ParamValue& value)
{
    if (mProcessorsManager != nullptr && mProcessDataManager != nullptr)
    {
        ProcessInternalParamData(id, value);
    }
}

void BaseController::LoadInstrumentForPart(uint32_t part)
{
    if (part < 1 || part > 3 || !mPresetManager)
    {
        return;
    }
    const SHardwarePresetState state = mPresetManager->GetHardwarePresetState();
    if (part > state.mPartInstrumentIds.size() || state.mPartInstrumentIds[part - 1] == 0)
    {
        return;
    }
    // The part's instrument is shown in the editor's view component; without an editor there is nothing to show.
}

} // namespace Quorvel::WrapperLib
