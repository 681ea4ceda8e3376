#include "jucequorvellib/src/Preset/BaseControllerPresetLink.h"

#include "wrapperlib/src/VST3/BaseController.h"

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

} // namespace Quorvel::WrapperLib
