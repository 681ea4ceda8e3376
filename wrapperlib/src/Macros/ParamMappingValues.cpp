// Macro value computation: target = clamp01(base + sum over the modulating mappings of envelope(macro) x bipolar
// amount). A mapping without an amount parameter is direct: its macro is the target's base value instead.

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Log.h"

#include <algorithm>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

// Envelope of the macro value x through the record's breakpoints, times the bipolar amount.
template <class ReadValue>
float Contribution(const MappingRecord& record, bool twoState, ReadValue&& read)
{
    if (record.macroId == kNoMappingId || record.amountParamId == kNoMappingId)
    {
        return 0.0f;
    }
    const float amount = 2.0f * read(record.amountParamId) - 1.0f;
    const float x = record.macroValue == -1.0f ? read(record.macroId) : record.macroValue;
    const size_t n = record.envelope.pointXParamIds.size();
    float e = x;
    if (n >= 1)
    {
        const float index = read(record.envelope.indexParamId);
        const auto k =
            std::min<int64_t>(static_cast<int64_t>(n) - 1, static_cast<int64_t>(index * static_cast<float>(n)));
        for (int64_t s = 0; s < k; ++s)
        {
            const auto i = static_cast<size_t>(s);
            if (i + 1 >= record.envelope.pointYParamIds.size())
            {
                break;
            }
            const float x0 = read(record.envelope.pointXParamIds[i]);
            const float x1 = read(record.envelope.pointXParamIds[i + 1]);
            const float y0 = read(record.envelope.pointYParamIds[i]);
            const float y1 = read(record.envelope.pointYParamIds[i + 1]);
            if (x0 == x1)
            {
                continue;
            }
            if (x0 <= x && x < x1)
            {
                e = twoState ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
            }
            else if (x == 1.0f && x1 == 1.0f)
            {
                e = y1;
            }
        }
    }
    return e * amount;
}

template <class States>
void CollectMappings(const States& states, uint32_t selectedSlot, int32_t targetId, MappingRecordSet& out)
{
    for (uint32_t s = 0; s < kMappingSlotCount; ++s)
    {
        for (const auto& [name, family] : states[s].families)
        {
            for (size_t k = 0; k < family.targetIds.size(); ++k)
            {
                if (family.targetIds[k] != targetId)
                {
                    continue;
                }
                const int32_t owner = k < family.ownerMacroIds.size() ? family.ownerMacroIds[k] : kNoMappingId;
                if (family.kind == 2)
                {
                    const auto def = states[0].mappables.find(owner);
                    if (def == states[0].mappables.end() ||
                        (def->second.slot < 0 ? s : static_cast<uint32_t>(def->second.slot)) != selectedSlot)
                    {
                        continue;
                    }
                }
                if (owner == kNoMappingId)
                {
                    continue;
                }
                if (out.count >= kMaxMappingRecords)
                {
                    QLOG_ERROR("parameters", "ParamMappingMgr - Trying to add a mapping in a full container");
                    continue;
                }
                MappingRecord& record = out.records[out.count++];
                record = MappingRecord{};
                auto at = [k](const std::vector<int32_t>& list) { return k < list.size() ? list[k] : kNoMappingId; };
                record.macroId = owner;
                record.baseValueParamId = at(family.baseValueParamIds);
                record.totalValueParamId = at(family.totalValueParamIds);
                record.minValueParamId = at(family.minValueParamIds);
                record.maxValueParamId = at(family.maxValueParamIds);
                record.amountParamId = at(family.amountParamIds);
                if (!family.envelopes.empty())
                {
                    record.envelope = family.envelopes.at(k);
                }
            }
        }
    }
}

float ReadSlotValue(const SlotValues& values, int32_t id)
{
    if (id == kNoMappingId)
    {
        return 0.0f;
    }
    const uint32_t slot = MappingSlotOf(id);
    if (slot >= values.size())
    {
        return 0.0f;
    }
    const uint32_t index = (static_cast<uint32_t>(id) & 0x7FFFFFFFu) % static_cast<uint32_t>(kMappingIdStride);
    const std::vector<float>& list =
        (static_cast<uint32_t>(id) & kInternalParamBit) != 0 ? values[slot].mInternal : values[slot].mHost;
    return index < list.size() ? list[index] : 0.0f;
}

float Clamp01(float value)
{
    return std::max(std::min(value, 1.0f), 0.0f);
}

} // namespace

// --- Message thread -------------------------------------------------------------------------------------------------

void ParamMappingMgr::AddMapping(int32_t targetId, MappingRecordSet& out) const
{
    CollectMappings(mSlotStates, mSelectedSlot, targetId, out);
}

float ParamMappingMgr::ComputeMappingContribution(const MappingRecord& record, ParamInterface* target)
{
    const bool twoState = target != nullptr && target->IsList() && target->GetItemCount() == 2;
    return Contribution(record, twoState, [this](int32_t id) { return ReadFloat(id); });
}

void ParamMappingMgr::ApplyTargetValue(int32_t changeKind, int32_t targetId, const ParamValue& base)
{
    if (targetId == kNoMappingId || mHost == nullptr)
    {
        return;
    }
    mMappingsEdited = true;
    MappingRecordSet records;
    AddMapping(targetId, records);
    ParamInterface* target = mHost->FindParam(static_cast<uint32_t>(targetId));
    float sum = 0.0f;
    for (size_t i = 0; i < records.count; ++i)
    {
        sum += ComputeMappingContribution(records.records[i], target);
    }
    const float baseValue = base.IsData() ? 0.0f : base.GetFloat();
    const ParamValue newValue(Clamp01(baseValue + sum));
    SetBaseValue(targetId, mBaseValues, baseValue);
    PropagateDirectMappings(records, targetId, base, newValue);
    PublishMappingValues(records, targetId, base, newValue);

    bool editBegun = false;
    if (changeKind == 0 || changeKind >= MappingChangeKind::eMacroPanel)
    {
        const bool slot0 = targetId >= 0 && MappingSlotOf(targetId) == 0;
        if (slot0 && mHost->GetEditedParamId() == -1)
        {
            mHost->BeginEdit(MappingChangeKind::eMacroPanel, static_cast<uint32_t>(targetId));
            editBegun = true;
        }
        if (slot0)
        {
            mHost->SetPresetModified(targetId, 0, newValue.GetFloat());
        }
        mHost->WriteParam(MappingChangeKind::eTargetValue, static_cast<uint32_t>(targetId), newValue);
        if (editBegun)
        {
            mHost->EndEdit(MappingChangeKind::eMacroPanel, static_cast<uint32_t>(targetId));
            PublishProcessSnapshot();
            return;
        }
    }
    const ParameterDescriptor& descriptor = mHost->DescribeParam(static_cast<uint32_t>(targetId));
    if (MappingSlotOf(targetId) != 0 && descriptor.mNbMapping > 1)
    {
        for (size_t i = 0; i < descriptor.mNbMapping; ++i)
        {
            int32_t mapped = kNoMappingId;
            if (GetMappedTarget(targetId, mapped, i))
            {
                ApplyTargetValue(MappingChangeKind::eMapping, mapped,
                                 ParamValue(GetOrAddBaseValue(mapped, mBaseValues, ReadFloat(mapped))));
            }
        }
    }
    PublishProcessSnapshot();
}

void ParamMappingMgr::PropagateDirectMappings(const MappingRecordSet& records, int32_t targetId, const ParamValue& base,
                                              const ParamValue& newValue)
{
    const bool selecting = mSelectLocked || mSelectingSlot || mInSelectSlot;
    const bool listened = mSelectedSlot < kMappingSlotCount && mSlotStates[mSelectedSlot].listenedIds.count(targetId);
    if (!selecting && !listened)
    {
        return;
    }
    for (size_t i = 0; i < records.count; ++i)
    {
        const MappingRecord& record = records.records[i];
        if (!record.IsDirect() || record.macroId == kNoMappingId)
        {
            continue;
        }
        mHost->WriteParam(MappingChangeKind::eBookkeeping, static_cast<uint32_t>(record.macroId), base);
        for (const int32_t macro : GetMacrosTargeting(record.macroId))
        {
            mHost->WriteParam(MappingChangeKind::eBookkeeping, static_cast<uint32_t>(macro), base);
        }
        RefreshDisplayText(record.macroId);
    }
    mHost->WriteParam(MappingChangeKind::eBookkeeping, static_cast<uint32_t>(targetId), newValue);
}

void ParamMappingMgr::PublishMappingValues(const MappingRecordSet& records, int32_t targetId, const ParamValue& base,
                                           const ParamValue& newValue)
{
    const float baseValue = base.IsData() ? 0.0f : base.GetFloat();
    for (size_t i = 0; i < records.count; ++i)
    {
        const MappingRecord& record = records.records[i];
        if (record.macroId == kNoMappingId || record.IsDirect())
        {
            continue;
        }
        const float amount = 2.0f * ReadFloat(record.amountParamId) - 1.0f;
        WriteFloat(MappingChangeKind::eBookkeeping, record.baseValueParamId, baseValue);
        WriteFloat(MappingChangeKind::eBookkeeping, record.totalValueParamId, newValue.GetFloat());
        mHost->WriteParam(MappingChangeKind::eBookkeeping, static_cast<uint32_t>(targetId), newValue);
        WriteFloat(MappingChangeKind::eBookkeeping, record.minValueParamId, baseValue);
        WriteFloat(MappingChangeKind::eBookkeeping, record.maxValueParamId, baseValue + amount);
    }
}

void ParamMappingMgr::SetMacroValue(int32_t macroId, const ParamValue& value)
{
    if (mHost == nullptr || mHost->DescribeParam(static_cast<uint32_t>(macroId)).mNbMapping <= 1)
    {
        return;
    }
    mHost->WriteParam(MappingChangeKind::eBookkeeping, static_cast<uint32_t>(macroId), value);
    const uint64_t count = mHost->DescribeParam(static_cast<uint32_t>(macroId)).mNbMapping;
    for (size_t i = 0; i < count; ++i)
    {
        int32_t target = kNoMappingId;
        if (GetMappedTarget(macroId, target, i))
        {
            ApplyTargetValue(MappingChangeKind::eMapping, target,
                             ParamValue(GetOrAddBaseValue(target, mBaseValues, ReadFloat(target))));
        }
    }
}

void ParamMappingMgr::ForwardMappedValue(int32_t changeKind, int32_t paramId, const ParamValue& value)
{
    if (mHost == nullptr)
    {
        return;
    }
    int32_t target = kNoMappingId;
    if (!GetMappedTarget(paramId, target, 0) || target == kNoMappingId)
    {
        return;
    }
    const ParameterDescriptor& source = mHost->DescribeParam(static_cast<uint32_t>(paramId));
    const ParameterDescriptor& mapped = mHost->DescribeParam(static_cast<uint32_t>(target));
    const bool free =
        (source.mMappingRoles & MappingRoles::eMappable) != 0 && source.mMappedSlot == -1 && source.mNbMapping == 1;
    const bool passOn = changeKind > 11 || changeKind == 5;
    const float floatValue = value.IsData() ? 0.0f : value.GetFloat();
    if ((mapped.mMappingRoles & MappingRoles::eMappable) == 0)
    {
        if (!free)
        {
            SetBaseValue(paramId, mBaseValues, floatValue);
            ApplyTargetValue(MappingChangeKind::eBookkeeping, target, value);
            ApplyLinks(MappingChangeKind::eBookkeeping, target);
        }
        else
        {
            if (passOn)
            {
                mHost->ApplyParamChange(changeKind, static_cast<uint32_t>(target), value, 0);
            }
            ApplyTargetValue(changeKind != 5 && changeKind != 0 ? MappingChangeKind::eMacroPanel
                                                                : MappingChangeKind::eMapping,
                             target, value);
            ApplyLinks(MappingChangeKind::eMapping, target);
        }
        return;
    }
    if (mapped.mNbMapping == 1)
    {
        if (passOn)
        {
            mHost->ApplyParamChange(changeKind, static_cast<uint32_t>(target), value, 0);
        }
        ForwardMappedValue(changeKind, target, value);
    }
    else
    {
        if (passOn)
        {
            mHost->ApplyParamChange(changeKind, static_cast<uint32_t>(paramId), value, 1);
        }
        SetBaseValue(target, mBaseValues, floatValue);
        ApplyTargetValue(MappingChangeKind::eBookkeeping, target, value);
        SetMacroValue(target, ParamValue(ReadFloat(target)));
    }
    if (changeKind == 5 || changeKind == 10 || changeKind >= MappingChangeKind::eMacroPanel)
    {
        const bool bracket = free && changeKind != 5 && mHost->GetEditedParamId() == -1;
        if (bracket)
        {
            mHost->BeginEdit(MappingChangeKind::eMacroPanel, static_cast<uint32_t>(target));
        }
        mHost->WriteParam(changeKind == 5 ? MappingChangeKind::eBookkeeping : MappingChangeKind::eTargetValue,
                          static_cast<uint32_t>(target),
                          mapped.mNbMapping == 1 ? value : ParamValue(ReadFloat(target)));
        if (bracket)
        {
            mHost->EndEdit(MappingChangeKind::eMacroPanel, static_cast<uint32_t>(target));
        }
        if (free)
        {
            mHost->SetPresetModified(target, 0, floatValue);
        }
    }
}

void ParamMappingMgr::OnMappingParamChanged(int32_t changeKind, int32_t paramId, const ParamValue& /*value*/)
{
    if (mHost == nullptr)
    {
        return;
    }
    const ParameterDescriptor& descriptor = mHost->DescribeParam(static_cast<uint32_t>(paramId));
    int32_t owner = kNoMappingId;
    const uint32_t paramSlot = MappingSlotOf(paramId);
    bool found = false;
    for (const SlotMappingState& state : mSlotStates)
    {
        if (state.FindMappableByName(descriptor.mMappableParam, owner, static_cast<int32_t>(paramSlot),
                                     static_cast<int32_t>(mCurrentSlot)))
        {
            found = true;
            break;
        }
    }
    int32_t target = kNoMappingId;
    if (!found || descriptor.mMappingIndex < 0 ||
        !GetMappedTarget(owner, target, static_cast<size_t>(descriptor.mMappingIndex)))
    {
        return;
    }
    MappingRecordSet records;
    AddMapping(target, records);
    const bool twoItems = mHost->DescribeParam(static_cast<uint32_t>(target)).GetItemList().GetCount() == 2;
    int32_t applyTo = target;
    for (size_t i = 0; i < records.count; ++i)
    {
        const MappingRecord& record = records.records[i];
        if (record.minValueParamId == kNoMappingId || record.maxValueParamId == kNoMappingId)
        {
            applyTo = record.macroId;
            break;
        }
        if (twoItems)
        {
            if (ReadFloat(record.minValueParamId) != 0.0f)
            {
                WriteFloat(MappingChangeKind::eBookkeeping, record.minValueParamId, 0.0f);
            }
            if (ReadFloat(record.maxValueParamId) != 1.0f)
            {
                WriteFloat(MappingChangeKind::eBookkeeping, record.maxValueParamId, 1.0f);
            }
        }
        const float min = ReadFloat(record.minValueParamId);
        const float max = ReadFloat(record.maxValueParamId);
        const float amount = (max - min) * 0.5f + 0.5f;
        if (paramId == record.minValueParamId)
        {
            WriteFloat(MappingChangeKind::eBookkeeping, record.baseValueParamId, min);
            WriteFloat(MappingChangeKind::eBookkeeping, record.amountParamId, amount);
            ApplyTargetValue(changeKind, target, ParamValue(min));
            return;
        }
        if (paramId == record.maxValueParamId)
        {
            WriteFloat(MappingChangeKind::eBookkeeping, record.amountParamId, amount);
        }
    }
    ApplyTargetValue(changeKind, applyTo, ParamValue(GetOrAddBaseValue(target, mBaseValues, ReadFloat(target))));
}

// --- Processing thread ----------------------------------------------------------------------------------------------

namespace
{

void ApplyMacroValueFrom(const MacroProcessSnapshot& snapshot, const IMappingController* host, int32_t macroId,
                         float macroValue, const SlotValues& values, std::vector<MappedValue>& results,
                         std::vector<BaseValue>& baseValues, MappingMessageTable& table, MacroTargetCache& cache,
                         int depth)
{
    MacroTargetList& targets = cache[macroId];
    if (targets.empty())
    {
        for (const SlotMappingState& state : snapshot.states)
        {
            const auto def = state.mappables.find(macroId);
            if (def == state.mappables.end() || def->second.family == nullptr)
            {
                continue;
            }
            const uint32_t t = def->second.slot < 0 ? snapshot.currentSlot : static_cast<uint32_t>(def->second.slot);
            if (t >= kMappingSlotCount)
            {
                continue;
            }
            const auto family = snapshot.states[t].families.find(def->second.family->name);
            if (family == snapshot.states[t].families.end())
            {
                continue;
            }
            size_t owned = 0;
            for (size_t k = 0; k < family->second.ownerMacroIds.size() && owned < def->second.nbMapping; ++k)
            {
                if (family->second.ownerMacroIds[k] != macroId)
                {
                    continue;
                }
                ++owned;
                const auto stored = snapshot.storedTargets.find(family->second.slotParamIds.at(k));
                const int32_t value = stored == snapshot.storedTargets.end() ? kNoMappingId : stored->second;
                if (value == kNoMappingId)
                {
                    continue;
                }
                const int32_t destSlot = def->second.family->destSlot == kDestSlotCurrent
                                             ? static_cast<int32_t>(t)
                                             : def->second.family->destSlot;
                const int32_t id = destSlot == kDestSlotAny ? value : value + destSlot * kMappingIdStride;
                if (id != kNoMappingId)
                {
                    targets.push_back(id);
                }
            }
        }
        if (targets.empty())
        {
            return;
        }
    }
    const auto read = [&values](int32_t id) { return ReadSlotValue(values, id); };
    const bool haveValues =
        std::any_of(values.begin(), values.end(),
                    [](const SSlotValues& slot) { return !slot.mHost.empty() || !slot.mInternal.empty(); });
    for (const int32_t target : targets)
    {
        MappingRecordSet& set = table[target];
        if (set.count == 0)
        {
            CollectMappings(snapshot.states, snapshot.selectedSlot, target, set);
        }
        if (haveValues)
        {
            for (size_t i = 0; i < set.count; ++i)
            {
                set.records[i].macroValue = read(set.records[i].macroId);
            }
        }
        const MappingRecord* own = nullptr;
        for (size_t i = 0; i < set.count && own == nullptr; ++i)
        {
            if (set.records[i].macroId == macroId)
            {
                own = &set.records[i];
            }
        }
        float base = 0.0f;
        if (own == nullptr)
        {
            base = GetOrAddBaseValue(target, baseValues, read(target));
        }
        else if (own->IsDirect())
        {
            SetBaseValue(target, baseValues, macroValue);
            base = macroValue;
        }
        else
        {
            base = GetOrAddBaseValue(target, baseValues, read(own->minValueParamId));
        }
        float sum = 0.0f;
        const ParameterDescriptor& descriptor = host->DescribeParam(static_cast<uint32_t>(target));
        const bool twoState = descriptor.mIsList && descriptor.GetItemList().GetCount() == 2;
        for (size_t i = 0; i < set.count && target != kNoMappingId; ++i)
        {
            sum += Contribution(set.records[i], twoState, read);
        }
        const float value = Clamp01(base + sum);
        results.push_back({target, value});
        for (size_t i = 0; i < set.count; ++i)
        {
            if (set.records[i].IsDirect() && set.records[i].macroId != kNoMappingId)
            {
                results.push_back({set.records[i].macroId, base});
            }
        }
        // Macros of macros chain; the depth bound stops a mapping cycle.
        if ((descriptor.mMappingRoles & MappingRoles::eMappable) != 0 && depth < 8)
        {
            ApplyMacroValueFrom(snapshot, host, target, value, values, results, baseValues, table, cache, depth + 1);
        }
    }
}

} // namespace

void ParamMappingMgr::UpdateBaseValues(std::vector<BaseValue>& out) const
{
    const PublishedSnapshot<MacroProcessSnapshot>::ReadScope scope(mProcessSnapshot);
    if (scope.Get() != nullptr)
    {
        out.insert(out.end(), scope.Get()->baseValues.begin(), scope.Get()->baseValues.end());
    }
}

void ParamMappingMgr::AddMappingForProcess(int32_t targetId, MappingRecordSet& out) const
{
    const PublishedSnapshot<MacroProcessSnapshot>::ReadScope scope(mProcessSnapshot);
    if (scope.Get() != nullptr)
    {
        CollectMappings(scope.Get()->states, scope.Get()->selectedSlot, targetId, out);
    }
}

void ParamMappingMgr::ApplyMacroValue(int32_t macroId, const ParamValue& value, const SlotValues& values,
                                      std::vector<MappedValue>& results, std::vector<BaseValue>& baseValues,
                                      MappingMessageTable& table, MacroTargetCache& cache) const
{
    const PublishedSnapshot<MacroProcessSnapshot>::ReadScope scope(mProcessSnapshot);
    if (scope.Get() == nullptr || mHost == nullptr)
    {
        return;
    }
    ApplyMacroValueFrom(*scope.Get(), mHost, macroId, value.IsData() ? 0.0f : value.GetFloat(), values, results,
                        baseValues, table, cache, 0);
}

} // namespace Quorvel::WrapperLib
