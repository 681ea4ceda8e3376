// Read-only questions about the mapping state (targets of a mapping slot, macros of a target, mapping records,
// display names) and the two write-backs that follow from names: parameter titles and link rules.

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Log.h"
#include "basictools/params/ParameterDescriptors.h"

#include <iostream>

namespace Quorvel::WrapperLib
{

namespace
{

// The n-th mapping slot of the family owned by the macro; false when there is none.
bool FindOwnedIndex(const FamilyState& family, int32_t owner, size_t n, size_t& out)
{
    size_t seen = 0;
    for (size_t k = 0; k < family.ownerMacroIds.size(); ++k)
    {
        if (family.ownerMacroIds[k] == owner)
        {
            if (seen == n)
            {
                out = k;
                return true;
            }
            ++seen;
        }
    }
    return false;
}

} // namespace

const MacroDef* ParamMappingMgr::FindMappable(int32_t id, uint32_t& slot) const
{
    for (uint32_t s = 0; s < kMappingSlotCount; ++s)
    {
        const auto it = mSlotStates[s].mappables.find(id);
        if (it != mSlotStates[s].mappables.end())
        {
            slot = s;
            return &it->second;
        }
    }
    return nullptr;
}

bool ParamMappingMgr::GetMappedTargetOfMappable(int32_t mappableId, const MacroDef& def, int32_t& out, size_t n)
{
    if (n >= def.nbMapping || def.family == nullptr)
    {
        return false;
    }
    const uint32_t s = def.slot < 0 ? mCurrentSlot : static_cast<uint32_t>(def.slot);
    if (s >= kMappingSlotCount)
    {
        return false;
    }
    const auto family = mSlotStates[s].families.find(def.family->name);
    size_t k = 0;
    if (family == mSlotStates[s].families.end() || !FindOwnedIndex(family->second, mappableId, n, k) ||
        k >= family->second.slotParamIds.size())
    {
        return false;
    }
    const int32_t stored = ReadStoredTarget(family->second.slotParamIds[k]);
    if (stored == kNoMappingId)
    {
        out = kNoMappingId;
        return false;
    }
    const int32_t qualifier = def.family->destSlot == kDestSlotCurrent ? static_cast<int32_t>(s) : def.family->destSlot;
    out = qualifier == kDestSlotAny ? stored : stored + qualifier * kMappingIdStride;
    return true;
}

bool ParamMappingMgr::GetMappedTarget(int32_t mappableId, int32_t& out, size_t n)
{
    if (mCurrentSlot >= kMappingSlotCount)
    {
        return false;
    }
    uint32_t slot = 0;
    const MacroDef* def = FindMappable(mappableId, slot);
    return def != nullptr && GetMappedTargetOfMappable(mappableId, *def, out, n);
}

bool ParamMappingMgr::GetFirstMappedTarget(int32_t mappableId, int32_t& out)
{
    if (mCurrentSlot >= kMappingSlotCount)
    {
        return false;
    }
    for (const SlotMappingState& state : mSlotStates)
    {
        const auto it = state.mappables.find(mappableId);
        if (it != state.mappables.end() && it->second.nbMapping < 2)
        {
            return GetMappedTargetOfMappable(mappableId, it->second, out, 0);
        }
    }
    return false;
}

bool ParamMappingMgr::GetMappedTargetByName(const std::string& name, int32_t& out, size_t n, int32_t slot)
{
    for (const SlotMappingState& state : mSlotStates)
    {
        int32_t mappable = kNoMappingId;
        if (state.FindMappableByName(name, mappable, slot, static_cast<int32_t>(mCurrentSlot)))
        {
            return GetMappedTarget(mappable, out, n);
        }
    }
    return false;
}

bool ParamMappingMgr::FindMappingRecord(int32_t macroId, size_t n, int32_t& slotParamId, MappingRecord& record,
                                        MappingPosition& out)
{
    if (mCurrentSlot >= kMappingSlotCount)
    {
        return false;
    }
    uint32_t slot = 0;
    const MacroDef* def = FindMappable(macroId, slot);
    if (def == nullptr || n >= def->nbMapping || def->family == nullptr)
    {
        return false;
    }
    const auto family = mSlotStates[mCurrentSlot].families.find(def->family->name);
    size_t k = 0;
    if (family == mSlotStates[mCurrentSlot].families.end() || !FindOwnedIndex(family->second, macroId, n, k))
    {
        return false;
    }
    const FamilyState& state = family->second;
    auto at = [k](const std::vector<int32_t>& list) { return k < list.size() ? list[k] : kNoMappingId; };
    slotParamId = state.slotParamIds[k];
    record = MappingRecord{};
    record.macroId = macroId;
    if (k < state.amountParamIds.size())
    {
        record.baseValueParamId = at(state.baseValueParamIds);
        record.totalValueParamId = at(state.totalValueParamIds);
        record.minValueParamId = at(state.minValueParamIds);
        record.maxValueParamId = at(state.maxValueParamIds);
        record.amountParamId = state.amountParamIds[k];
        if (k < state.envelopes.size())
        {
            record.envelope = state.envelopes[k];
        }
    }
    out = {&state, k};
    return true;
}

std::vector<int32_t> ParamMappingMgr::GetMacrosTargeting(int32_t targetId)
{
    std::vector<int32_t> macros;
    uint32_t slot = 0;
    if (!GetSlotIdFromParamId(targetId, slot))
    {
        return macros;
    }
    for (const auto& [id, def] : mSlotStates[slot].mappables)
    {
        for (size_t i = 0; i < def.nbMapping; ++i)
        {
            int32_t target = kNoMappingId;
            if (GetMappedTarget(id, target, i) && target == targetId)
            {
                macros.push_back(id);
            }
        }
    }
    return macros;
}

bool ParamMappingMgr::GetMacroNumber(int32_t paramId, int32_t& number)
{
    const uint32_t slot = MappingSlotOf(paramId);
    if (slot < kMappingSlotCount)
    {
        const std::vector<int32_t>& macros = mSlotStates[slot].macroIds;
        const auto it = std::find(macros.begin(), macros.end(), paramId);
        if (it != macros.end())
        {
            number = static_cast<int32_t>(it - macros.begin()) + 1;
            return true;
        }
    }
    int32_t target = kNoMappingId;
    if (GetFirstMappedTarget(paramId, target) && target != paramId)
    {
        return GetMacroNumber(target, number);
    }
    return false;
}

int32_t ParamMappingMgr::GetHardwareMappedTarget(int32_t macroIndex)
{
    const std::string hardware(kHardwareMappedFamily);
    const auto first = mSlotStates[0].families.find(hardware);
    if (first == mSlotStates[0].families.end() || first->second.slotParamIds.empty() || macroIndex < 0 ||
        static_cast<size_t>(macroIndex) >= mSlotStates[0].macroIds.size())
    {
        return kNoMappingId;
    }
    const int32_t macro = mSlotStates[0].macroIds[static_cast<size_t>(macroIndex)];
    size_t i = 0;
    for (; i < first->second.slotParamIds.size(); ++i)
    {
        if (ReadStoredTarget(first->second.slotParamIds[i]) == macro)
        {
            break;
        }
    }
    if (i == first->second.slotParamIds.size() || mCurrentSlot >= kMappingSlotCount)
    {
        return kNoMappingId;
    }
    const auto current = mSlotStates[mCurrentSlot].families.find(hardware);
    if (current == mSlotStates[mCurrentSlot].families.end() || i >= current->second.ownerMacroIds.size())
    {
        return kNoMappingId;
    }
    int32_t b = 0;
    if (!GetFirstMappedTarget(current->second.ownerMacroIds[i], b) && b == kNoMappingId)
    {
        return kNoMappingId;
    }
    if (b == kNoMappingId)
    {
        return kNoMappingId;
    }
    int32_t result = 0;
    GetFirstMappedTarget(b, result);
    return result;
}

bool ParamMappingMgr::FindInFirstSlotTable(int32_t paramId)
{
    uint32_t slot = 0;
    if (!GetSlotIdFromParamId(paramId, slot) || mSlotStates[slot].mappables.count(paramId) == 0)
    {
        return false;
    }
    int32_t target = kNoMappingId;
    uint32_t targetSlot = 0;
    const MacroDef* def = GetMappedTarget(paramId, target, 0) ? FindMappable(target, targetSlot) : nullptr;
    return def != nullptr && def->nbMapping > 1;
}

bool ParamMappingMgr::FindInSecondSlotTable(int32_t paramId)
{
    uint32_t slot = 0;
    if (!GetSlotIdFromParamId(paramId, slot) || mSlotStates[slot].mappables.count(paramId) == 0)
    {
        return false;
    }
    int32_t target = kNoMappingId;
    if (!GetMappedTarget(paramId, target, 0))
    {
        return mSelectedSlot == 0;
    }
    uint32_t targetSlot = 0;
    return FindMappable(target, targetSlot) == nullptr;
}

void ParamMappingMgr::CollectMappingOwners(std::unordered_set<int32_t>& out) const
{
    out.clear();
    for (const SlotMappingState& state : mSlotStates)
    {
        for (const auto& [name, family] : state.families)
        {
            out.insert(family.ownerMacroIds.begin(), family.ownerMacroIds.end());
        }
    }
}

void ParamMappingMgr::GetDisplayName(int32_t paramId, std::string& name, std::string& prefix)
{
    if (mHost == nullptr)
    {
        return;
    }
    const ParameterDescriptor& descriptor = mHost->DescribeParam(static_cast<uint32_t>(paramId));
    name = descriptor.mDisplayName;
    uint32_t slot = 0;
    if (!GetSlotIdFromParamId(paramId, slot))
    {
        return;
    }
    const InstrumentDataTable& table = *mInstrumentData;
    const ParamMappingInstrumentData& data = table.at(static_cast<size_t>(mSlotStates[slot].instrumentId));

    const MappingDisplay* remembered = nullptr;
    for (const MappingDisplay& display : data.displays)
    {
        if (display.param != descriptor.mName)
        {
            continue;
        }
        bool holds = display.condParam.empty();
        if (!holds)
        {
            if (const auto condId = FindParamByName(slot, display.condParam))
            {
                ParamInterface* cond = mHost->FindParam(static_cast<uint32_t>(*condId));
                if (cond != nullptr && cond->IsList() && cond->GetItemCount() > 0)
                {
                    const auto count = static_cast<int64_t>(cond->GetItemCount());
                    const auto index = std::max<int64_t>(
                        0, std::min(count - 1, static_cast<int64_t>(ReadFloat(*condId) * static_cast<float>(count))));
                    holds = index == display.condDiscreteValue;
                }
            }
        }
        if (holds)
        {
            remembered = &display;
            break;
        }
    }
    for (const MappingName& entry : data.paramNames)
    {
        const auto id = FindParamByName(slot, entry.name);
        if (!id || *id != paramId)
        {
            continue;
        }
        if (const auto textId = FindParamByName(slot, entry.displayParamName))
        {
            ParamInterface* text = mHost->FindParam(static_cast<uint32_t>(*textId));
            const std::string value = text != nullptr ? text->GetValue().ToString(true) : std::string();
            if (!value.empty())
            {
                name = value;
            }
            return;
        }
        remembered = nullptr;
        break;
    }
    if (remembered != nullptr)
    {
        name = remembered->displayName;
        return;
    }
    const auto def = mSlotStates[slot].mappables.find(paramId);
    if ((descriptor.mMappingRoles & MappingRoles::eMappable) == 0 || def == mSlotStates[slot].mappables.end())
    {
        return;
    }
    if (def->second.nbMapping < 2)
    {
        int32_t target = kNoMappingId;
        if (GetFirstMappedTarget(paramId, target) && target != paramId)
        {
            const uint32_t targetSlot = MappingSlotOf(target);
            if (def->second.family != nullptr && targetSlot < kMappingSlotCount)
            {
                prefix += def->second.family->slotPrefixes[targetSlot];
            }
            GetDisplayName(target, name, prefix);
        }
        else
        {
            name.clear();
        }
        return;
    }
    if (mCurrentSlot < kMappingSlotCount)
    {
        const SlotMappingState& current = mSlotStates[mCurrentSlot];
        const auto it = std::find(current.macroIds.begin(), current.macroIds.end(), paramId);
        if (it != current.macroIds.end())
        {
            const auto position = static_cast<size_t>(it - current.macroIds.begin());
            if (position < current.macroNames.size() && !current.macroNames[position].empty())
            {
                name = current.macroNames[position];
            }
        }
    }
}

std::string ParamMappingMgr::GetTargetDisplayText(int32_t paramId, bool withPrefix)
{
    if (paramId == kNoMappingId)
    {
        return {};
    }
    std::string name;
    std::string prefix;
    GetDisplayName(paramId, name, prefix);
    if (!withPrefix)
    {
        return name;
    }
    return name.empty() ? std::string() : prefix + name;
}

void ParamMappingMgr::RefreshDisplayText(int32_t paramId)
{
    if (paramId == kNoMappingId || mHost == nullptr)
    {
        return;
    }
    mHost->SetParamTitle(static_cast<uint32_t>(paramId), GetTargetDisplayText(paramId, true));
    MappingRecordSet records;
    AddMapping(paramId, records);
    for (size_t i = 0; i < records.count; ++i)
    {
        const MappingRecord& record = records.records[i];
        if (record.macroId != kNoMappingId && record.IsDirect())
        {
            mHost->SetParamTitle(static_cast<uint32_t>(record.macroId), GetTargetDisplayText(record.macroId, true));
        }
    }
}

void ParamMappingMgr::ApplyLinks(int32_t changeKind, int32_t paramId)
{
    if (changeKind == 0 || changeKind == 1 || changeKind == 4 || mCurrentSlot >= kMappingSlotCount || mHost == nullptr)
    {
        return;
    }
    const int32_t instrument = mSlotStates[mCurrentSlot].instrumentId;
    if (instrument < 0 || instrument >= kMappingProductCount)
    {
        return;
    }
    for (const MappingLink& link : (*mInstrumentData)[static_cast<size_t>(instrument)].links)
    {
        const auto source = FindParamByName(mCurrentSlot, link.name);
        if (!source || *source != paramId)
        {
            continue;
        }
        const auto first = FindParamByName(mCurrentSlot, link.linkedParam);
        if (!first || (link.linkedIfValue != -1.0f && ReadFloat(*first) != link.linkedIfValue))
        {
            continue;
        }
        WriteFloat(MappingChangeKind::eMapping, *first, link.linkedValue);
        const auto second = FindParamByName(mCurrentSlot, link.linkedParam2);
        if (second && (link.linkedIfValue2 == -1.0f || ReadFloat(*second) == link.linkedIfValue2))
        {
            WriteFloat(MappingChangeKind::eMapping, *second, link.linkedValue2);
        }
    }
}

void ParamMappingMgr::DumpMappingState(int32_t paramId)
{
    if (mHost == nullptr)
    {
        return;
    }
    auto describe = [this](int32_t id) -> const ParameterDescriptor&
    { return mHost->DescribeParam(static_cast<uint32_t>(id)); };
    auto mappable = [](const ParameterDescriptor& d) { return (d.mMappingRoles & MappingRoles::eMappable) ? 1 : 0; };
    const ParameterDescriptor& descriptor = describe(paramId);
    std::cout << "ParamName: " << descriptor.mName << " mappable : " << mappable(descriptor) << std::endl;
    int32_t mapped = kNoMappingId;
    if (!GetFirstMappedTarget(paramId, mapped) || mapped == kNoMappingId)
    {
        return;
    }
    const ParameterDescriptor& target = describe(mapped);
    std::cout << "Mapped: " << target.mName << std::endl;
    std::cout << "Mapped - NbMapping: " << target.mNbMapping << std::endl;
    std::cout << "Mapped - Mappable:" << mappable(target) << std::endl;
    if (mappable(target) != 0)
    {
        int32_t second = kNoMappingId;
        std::cout << "MappedMapped: "
                  << (GetFirstMappedTarget(mapped, second) && second != kNoMappingId ? describe(second).mName
                                                                                     : std::string("NONE"))
                  << std::endl;
    }
}

} // namespace Quorvel::WrapperLib
