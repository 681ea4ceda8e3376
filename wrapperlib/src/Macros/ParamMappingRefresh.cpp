// Base values of mapped targets, the texts of the assign widgets and macro names, the assign target and the list of
// hardware mappings of the current part.

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Log.h"
#include "basictools/params/ParameterDescriptors.h"

#include <algorithm>
#include <cstring>

namespace Quorvel::WrapperLib
{

void ParamMappingMgr::SetTargetBaseValue(int32_t changeKind, int32_t targetId, const ParamValue& value)
{
    if (targetId == kNoMappingId || mHost == nullptr)
    {
        return;
    }
    mMappingsEdited = true;
    const float v = value.GetFloat();
    MappingRecordSet records;
    AddMapping(targetId, records);
    ParamInterface* target = mHost->FindParam(static_cast<uint32_t>(targetId));
    float sum = 0.0f;
    for (size_t i = 0; i < records.count; ++i)
    {
        sum += ComputeMappingContribution(records.records[i], target);
    }
    const float raw = v - sum;
    const ParamValue clamped(std::min(std::max(raw, 0.0f), 1.0f));
    SetBaseValue(targetId, mBaseValues, raw);
    PropagateDirectMappings(records, targetId, clamped, value);
    PublishMappingValues(records, targetId, ParamValue(raw), value);

    const bool selecting = mSelectLocked || mSelectingSlot || mInSelectSlot;
    if (!selecting &&
        (mSelectedSlot >= kMappingSlotCount || mSlotStates[mSelectedSlot].listenedIds.count(targetId) == 0))
    {
        return;
    }
    if (records.count > 0 && (changeKind == 0 || changeKind >= MappingChangeKind::eMacroPanel))
    {
        for (size_t i = 0; i < records.count; ++i)
        {
            const MappingRecord& record = records.records[i];
            if (record.macroId != kNoMappingId && record.amountParamId == kNoMappingId)
            {
                mHost->WriteParam(MappingChangeKind::eTargetValue, static_cast<uint32_t>(record.macroId), clamped);
            }
        }
    }
    if (records.count > 0 && changeKind >= MappingChangeKind::eMacroPanel)
    {
        const ParameterDescriptor& descriptor = mHost->DescribeParam(static_cast<uint32_t>(targetId));
        const bool list = descriptor.mIsList && descriptor.GetItemList().GetCount() > 0;
        for (size_t i = 0; i < records.count; ++i)
        {
            const MappingRecord& record = records.records[i];
            if (record.macroId == kNoMappingId || MappingSlotOf(record.macroId) < 1 ||
                record.amountParamId == kNoMappingId)
            {
                continue;
            }
            const MacroEnvelope& envelope = record.envelope;
            if (list && envelope.pointXParamIds.size() >= 2 && envelope.pointYParamIds.size() >= 2)
            {
                for (size_t q = 0; q < 2; ++q)
                {
                    WriteFloat(MappingChangeKind::eBookkeeping, envelope.pointXParamIds[q], 0.0f);
                    WriteFloat(MappingChangeKind::eBookkeeping, envelope.pointYParamIds[q], 0.0f);
                }
                WriteFloat(MappingChangeKind::eBookkeeping, envelope.indexParamId,
                           1.0f / static_cast<float>(envelope.pointXParamIds.size()));
            }
            mHost->WriteParam(MappingChangeKind::eTargetValue, static_cast<uint32_t>(targetId), value);
        }
    }
}

void ParamMappingMgr::PublishMacroAssignment(int32_t paramId, bool flag)
{
    if (mHost == nullptr)
    {
        return;
    }
    if (const auto id = mHost->FindReservedParamId(ReservedMappingParams::eMacroAssignedParamIdChanged))
    {
        const int32_t data[2] = {paramId, flag ? 1 : 0};
        mHost->WriteParam(MappingChangeKind::eMapping, *id, ParamValue(data, sizeof(data)));
    }
}

bool ParamMappingMgr::HasMappingsOnAnyMacro()
{
    if (mSelectedSlot >= kMappingSlotCount)
    {
        return false;
    }
    const SlotMappingState& state = mSlotStates[mSelectedSlot];
    const auto count = std::min<size_t>(static_cast<size_t>(std::max(GetMacroStepCount(), 0)), state.macroIds.size());
    for (size_t k = 0; k < count; ++k)
    {
        if (const FamilyState* family = state.FindMacroFamily(k))
        {
            for (const int32_t id : family->slotParamIds)
            {
                if (ReadStoredTarget(id) != kNoMappingId)
                {
                    return true;
                }
            }
        }
    }
    return false;
}

bool ParamMappingMgr::HasMappingsOnAnyMacroOfPage()
{
    if (mSelectedSlot >= kMappingSlotCount)
    {
        return false;
    }
    const SlotMappingState& state = mSlotStates[mSelectedSlot];
    const auto count = std::min<size_t>(static_cast<size_t>(std::max(GetMacroStepCount(), 0)), state.macroIds.size());
    for (size_t k = 0; k < count; ++k)
    {
        if (const FamilyState* family = state.FindMacroFamily(k))
        {
            for (const int32_t id : family->slotParamIds)
            {
                const int32_t stored = ReadStoredTarget(id);
                if (stored < 0 && stored != kNoMappingId)
                {
                    return true;
                }
            }
        }
    }
    return false;
}

bool ParamMappingMgr::AddUniqueId(int32_t id)
{
    if (std::find(mHwTransferredIds.begin(), mHwTransferredIds.end(), id) != mHwTransferredIds.end())
    {
        return true;
    }
    mHwTransferredIds.push_back(id);
    return false;
}

void ParamMappingMgr::UpdateAssociatedMacroFlag(IAssignWidget& widget, const MacroDef& def)
{
    const std::optional<int32_t> first =
        ParameterDescriptors::FindParamIdByName(static_cast<uint32_t>(mSlotStates[0].instrumentId), def.mappingParam);
    if (!first)
    {
        return;
    }
    bool defined = false;
    for (uint64_t k = 0; k < def.nbMapping && !defined; ++k)
    {
        defined = ReadStoredTarget(*first + static_cast<int32_t>(k)) != kNoMappingId;
    }
    widget.SetAssociatedMacroDefined(defined);
}

void ParamMappingMgr::RefreshAssignWidgets(int32_t sourceId, int32_t targetId, int32_t index)
{
    uint32_t slot = 0;
    if (sourceId == kNoMappingId || mHost == nullptr || !GetSlotIdFromParamId(sourceId, slot))
    {
        return;
    }
    SlotMappingState& state = mSlotStates[slot];
    const auto def = state.mappables.find(sourceId);
    const auto widgets = state.assignWidgets.find(sourceId);
    if (def == state.mappables.end() || widgets == state.assignWidgets.end())
    {
        return;
    }
    std::string text;
    std::string prefix;
    if (targetId != kNoMappingId)
    {
        std::string unusedPrefix;
        GetDisplayName(targetId, text, unusedPrefix);
        const uint32_t targetSlot = MappingSlotOf(targetId);
        if (def->second.family != nullptr && targetSlot < kMappingSlotCount)
        {
            prefix = def->second.family->slotPrefixes[targetSlot];
        }
    }
    const int32_t flagSource = targetId == kNoMappingId ? sourceId : targetId;
    const bool flagged = mHost->DescribeParam(static_cast<uint32_t>(flagSource)).mNbMapping >= 2;
    for (IAssignWidget* widget : widgets->second)
    {
        const int32_t shown = widget->GetMappingIndex();
        if (shown == index || (shown == -1 && def->second.nbMapping == 1))
        {
            widget->SetAssignText(widget->ShowsPrefix() && !text.empty() ? prefix + text : text);
            widget->SetParamDefined(!text.empty());
        }
        if (shown == -1 && def->second.nbMapping > 1)
        {
            std::string name;
            if (mCurrentSlot < kMappingSlotCount)
            {
                const SlotMappingState& current = mSlotStates[mCurrentSlot];
                const auto it = std::find(current.macroIds.begin(), current.macroIds.end(), sourceId);
                const auto k = static_cast<size_t>(it - current.macroIds.begin());
                if (it != current.macroIds.end() && k < current.macroNames.size())
                {
                    name = current.macroNames[k];
                }
            }
            widget->SetAssignText(name.empty() ? mHost->DescribeParam(static_cast<uint32_t>(sourceId)).mDisplayName
                                               : name);
        }
        if (flagged)
        {
            UpdateAssociatedMacroFlag(*widget, def->second);
        }
    }
}

void ParamMappingMgr::OnMacroNameChanged(uint32_t nameParamId)
{
    uint32_t slot = 0;
    if (mHost == nullptr || !GetSlotIdFromParamId(static_cast<int32_t>(nameParamId), slot) || mIgnoreSlotParams ||
        (mHost->DescribeParam(nameParamId).mMappingRoles & MappingRoles::eMacroName) == 0)
    {
        return;
    }
    SlotMappingState& state = mSlotStates[slot];
    const auto it =
        std::find(state.macroNameParamIds.begin(), state.macroNameParamIds.end(), static_cast<int32_t>(nameParamId));
    if (it == state.macroNameParamIds.end())
    {
        return;
    }
    mMappingsEdited = true;
    const auto k = static_cast<size_t>(it - state.macroNameParamIds.begin());
    std::string name;
    if (ParamInterface* param = mHost->FindParam(nameParamId))
    {
        const ParamValue& value = param->GetValue();
        const auto* bytes = reinterpret_cast<const char*>(value.GetBytes());
        const size_t size = value.GetSize();
        if (bytes != nullptr && size > 0)
        {
            name.assign(bytes, strnlen(bytes, size));
        }
    }
    if (k < state.macroNames.size())
    {
        state.macroNames[k] = name;
    }
    if (k >= state.macroIds.size())
    {
        return;
    }
    const int32_t macro = state.macroIds[k];
    RefreshAssignWidgets(macro, kNoMappingId, -1);
    RefreshDisplayText(macro);
    MappingRecordSet records;
    AddMapping(macro, records);
    for (size_t i = 0; i < records.count; ++i)
    {
        const int32_t owner = records.records[i].macroId;
        RefreshAssignWidgets(owner, macro, -1);
        const std::vector<int32_t> macros = GetMacrosTargeting(owner);
        if (!macros.empty())
        {
            RefreshAssignWidgets(macros.front(), owner, -1);
        }
    }
}

int32_t ParamMappingMgr::SetAssignTarget(int32_t paramId)
{
    uint32_t slot = 0;
    int32_t target = kNoMappingId;
    if (paramId != kNoMappingId && GetSlotIdFromParamId(paramId, slot) && mHost != nullptr)
    {
        const auto def = mSlotStates[slot].mappables.find(paramId);
        const ParameterDescriptor& descriptor = mHost->DescribeParam(static_cast<uint32_t>(paramId));
        if (def != mSlotStates[slot].mappables.end() && (descriptor.mMappingRoles & MappingRoles::eMappable) != 0 &&
            def->second.nbMapping == 1)
        {
            int32_t mapped = kNoMappingId;
            if ((descriptor.mMappingRoles & MappingRoles::eMapAssignable) != 0)
            {
                target = paramId;
            }
            else if (GetMappedTarget(paramId, mapped, 0) && mapped != kNoMappingId)
            {
                target = mapped;
            }
            else
            {
                bool candidate = false;
                for (const auto& [id, other] : mSlotStates[slot].mappables)
                {
                    const ParameterDescriptor& d = mHost->DescribeParam(static_cast<uint32_t>(id));
                    int32_t existing = kNoMappingId;
                    if ((d.mMappingRoles & MappingRoles::eMappable) != 0 &&
                        (d.mMappingRoles & MappingRoles::eMapAssignable) != 0 &&
                        d.mMappedSlot == static_cast<int32_t>(mSelectedSlot) && !GetMappedTarget(id, existing, 0))
                    {
                        target = id;
                        candidate = true;
                        break;
                    }
                }
                if (!candidate)
                {
                    target = mAssignTarget;
                }
                else
                {
                    SetMappedParameterModel(static_cast<uint32_t>(paramId), static_cast<uint32_t>(target), 0);
                }
            }
        }
    }
    mAssignTarget = target;
    int32_t published = kNoMappingId;
    if (mAssignTarget != kNoMappingId && !GetMappedTarget(mAssignTarget, published, 0))
    {
        published = kNoMappingId;
    }
    PublishAssignTarget(published);
    return mAssignTarget;
}

std::vector<ParamMappingMgr::HardwareMapping> ParamMappingMgr::CollectHardwareMappings()
{
    std::vector<HardwareMapping> out;
    if (mCurrentSlot >= kMappingSlotCount)
    {
        return out;
    }
    const auto family = mSlotStates[mCurrentSlot].families.find(std::string(kHardwareMappedFamily));
    if (family == mSlotStates[mCurrentSlot].families.end())
    {
        return out;
    }
    int32_t previous = kNoMappingId;
    int32_t run = 0;
    for (const int32_t id : family->second.ownerMacroIds)
    {
        run = id != kNoMappingId && id == previous ? run + 1 : 0;
        previous = id;
        HardwareMapping entry{id, kNoMappingId, kNoMappingId, run};
        if (GetFirstMappedTarget(id, entry.firstTarget) && entry.firstTarget != kNoMappingId)
        {
            if (!GetFirstMappedTarget(entry.firstTarget, entry.secondTarget))
            {
                entry.secondTarget = kNoMappingId;
            }
        }
        else
        {
            entry.firstTarget = kNoMappingId;
        }
        out.push_back(entry);
    }
    return out;
}

void ParamMappingMgr::RegisterAssignWidget(int32_t sourceId, IAssignWidget* widget)
{
    uint32_t slot = 0;
    if (widget != nullptr && GetSlotIdFromParamId(sourceId, slot))
    {
        std::vector<IAssignWidget*>& list = mSlotStates[slot].assignWidgets[sourceId];
        if (std::find(list.begin(), list.end(), widget) == list.end())
        {
            list.push_back(widget);
        }
    }
}

void ParamMappingMgr::UnregisterAssignWidget(int32_t sourceId, IAssignWidget* widget)
{
    for (SlotMappingState& state : mSlotStates)
    {
        const auto it = state.assignWidgets.find(sourceId);
        if (it != state.assignWidgets.end())
        {
            it->second.erase(std::remove(it->second.begin(), it->second.end(), widget), it->second.end());
        }
    }
    for (SlotMappingState& state : mPendingSlotStates)
    {
        const auto it = state.assignWidgets.find(sourceId);
        if (it != state.assignWidgets.end())
        {
            it->second.erase(std::remove(it->second.begin(), it->second.end(), widget), it->second.end());
        }
    }
}

} // namespace Quorvel::WrapperLib
