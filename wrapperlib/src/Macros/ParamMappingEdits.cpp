// Mapping edits: assigning and removing the targets of mapping slots (with undo), keeping the companion parameters
// (amount, envelope, range, base and total value) consistent, and the assignment entry points of the editor.

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Log.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/VST3/UndoHistory.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

struct Range
{
    float lo;
    float hi;
};

// Intersection of two sorted lists of closed ranges.
std::vector<Range> Intersect(const std::vector<Range>& a, const std::vector<Range>& b)
{
    std::vector<Range> out;
    for (const Range& x : a)
    {
        for (const Range& y : b)
        {
            const float lo = std::max(x.lo, y.lo);
            const float hi = std::min(x.hi, y.hi);
            if (lo <= hi)
            {
                out.push_back({lo, hi});
            }
        }
    }
    std::sort(out.begin(), out.end(), [](const Range& l, const Range& r) { return l.lo < r.lo; });
    return out;
}

size_t ActivePointCount(float indexValue, size_t n)
{
    if (n < 1)
    {
        return 0;
    }
    const auto k = static_cast<int64_t>(indexValue * static_cast<float>(n));
    return static_cast<size_t>(std::clamp<int64_t>(k, 0, static_cast<int64_t>(n) - 1));
}

} // namespace

// --- Helpers --------------------------------------------------------------------------------------------------------

std::string MacroFamilyName(size_t k)
{
    return "Macro" + std::to_string(k + 1) + "_Mapped";
}

const FamilyState* SlotMappingState::FindMacroFamily(size_t k) const
{
    const auto it = families.find(MacroFamilyName(k));
    return it == families.end() ? nullptr : &it->second;
}

FamilyState* SlotMappingState::FindMacroFamily(size_t k)
{
    const auto it = families.find(MacroFamilyName(k));
    return it == families.end() ? nullptr : &it->second;
}

int32_t ParamMappingMgr::QualifyStoredTarget(int32_t stored, int32_t destSlot) const
{
    if (stored == kNoMappingId || destSlot == kDestSlotAny || destSlot <= 0)
    {
        return stored;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(stored) +
                                static_cast<uint32_t>(destSlot) * static_cast<uint32_t>(kMappingIdStride));
}

int32_t ParamMappingMgr::FamilyDestSlot(const std::string& familyName, uint32_t slot) const
{
    const auto family = std::find_if(mMappingFamilies.begin(), mMappingFamilies.end(),
                                     [&](const MappingFamily& f) { return f.name == familyName; });
    if (family == mMappingFamilies.end() || family->destSlot == kDestSlotCurrent)
    {
        return static_cast<int32_t>(slot);
    }
    return family->destSlot;
}

int32_t ParamMappingMgr::GetMacroStepCount()
{
    if (mHost == nullptr)
    {
        return 0;
    }
    const auto id = mHost->FindReservedParamId(ReservedMappingParams::eMacroEdited);
    ParamInterface* param = id ? mHost->FindParam(*id) : nullptr;
    return param != nullptr ? static_cast<int32_t>(param->GetItemCount()) : 0;
}

int32_t ParamMappingMgr::GetEditedMacroIndex()
{
    const int32_t steps = GetMacroStepCount();
    if (steps <= 0)
    {
        return 0;
    }
    const auto id = mHost->FindReservedParamId(ReservedMappingParams::eMacroEdited);
    const float value = ReadFloat(static_cast<int32_t>(*id));
    const auto index = static_cast<int64_t>(std::lround(value * static_cast<float>(steps - 1)));
    return static_cast<int32_t>(std::clamp<int64_t>(index, 0, steps - 1));
}

void ParamMappingMgr::SelectEditedMacro(int32_t macroIndex)
{
    const int32_t steps = GetMacroStepCount();
    if (mHost == nullptr)
    {
        return;
    }
    if (const auto id = mHost->FindReservedParamId(ReservedMappingParams::eMacroEdited))
    {
        const float value = steps > 1 ? static_cast<float>(macroIndex) / static_cast<float>(steps - 1) : 0.0f;
        mHost->WriteParam(MappingChangeKind::eMacroPanel, *id, ParamValue(value));
    }
}

// --- Mapping-slot writes --------------------------------------------------------------------------------------------

void ParamMappingMgr::WriteMappingSlot(int32_t slotParamId, int32_t destSlot, int32_t targetId, FamilyState& family,
                                       size_t position)
{
    mMappingsDirty.exchange(true);
    int32_t stored = targetId;
    if (targetId != kNoMappingId && destSlot != kDestSlotAny && destSlot != 0)
    {
        const uint32_t d = MappingSlotOf(targetId);
        if (d >= kMappingSlotCount || (d != 0 && static_cast<int32_t>(d) != destSlot))
        {
            QLOG_ERROR("parameters", "Can't set mapping: paramid ", targetId, " doesn't belong to slot ", destSlot);
            return;
        }
        stored = static_cast<int32_t>(static_cast<uint32_t>(targetId) - d * static_cast<uint32_t>(kMappingIdStride));
    }
    if (position < family.targetIds.size())
    {
        family.targetIds[position] = targetId;
    }
    WriteStoredTarget(MappingChangeKind::eMapping, slotParamId, stored);
}

void ParamMappingMgr::ResetMappingSlotParams(const MappingRecord& record)
{
    if (record.amountParamId == kNoMappingId)
    {
        return;
    }
    constexpr int32_t kind = MappingChangeKind::eBookkeeping;
    WriteFloat(kind, record.amountParamId, 1.0f);
    WriteFloat(kind, record.baseValueParamId, 0.0f);
    WriteFloat(kind, record.totalValueParamId, 0.0f);
    WriteFloat(kind, record.minValueParamId, 0.0f);
    WriteFloat(kind, record.maxValueParamId, 1.0f);
    const MacroEnvelope& envelope = record.envelope;
    if (envelope.pointXParamIds.size() >= 2 && envelope.pointYParamIds.size() >= 2)
    {
        WriteFloat(kind, envelope.pointXParamIds[0], 0.0f);
        WriteFloat(kind, envelope.pointYParamIds[0], 0.0f);
        WriteFloat(kind, envelope.pointXParamIds[1], 1.0f);
        WriteFloat(kind, envelope.pointYParamIds[1], 1.0f);
    }
    if (!envelope.pointXParamIds.empty())
    {
        WriteFloat(kind, envelope.indexParamId, 1.0f / static_cast<float>(envelope.pointXParamIds.size()));
    }
}

bool ParamMappingMgr::PlaceEnvelopePoint(const MacroEnvelope& envelope, float x, float y)
{
    const size_t n = envelope.pointXParamIds.size();
    const size_t k = ActivePointCount(ReadFloat(envelope.indexParamId), n);
    auto X = [&](size_t i) { return ReadFloat(envelope.pointXParamIds.at(i)); };
    auto Y = [&](size_t i) { return ReadFloat(envelope.pointYParamIds.at(i)); };
    for (size_t i = 0; i < k; ++i)
    {
        const float x0 = X(i);
        const float x1 = X(i + 1);
        const float y0 = Y(i);
        const float y1 = Y(i + 1);
        if (x < x0 || x > x1)
        {
            continue;
        }
        if (y0 == y && y1 == y)
        {
            return false;
        }
        if (y1 != y0 && (y - y0) * (x1 - x0) / (y1 - y0) + x0 == x)
        {
            return false;
        }
    }
    constexpr int32_t kind = MappingChangeKind::eBookkeeping;
    if (k == 1 && X(1) != x)
    {
        WriteFloat(kind, envelope.indexParamId, 2.0f / static_cast<float>(n));
        const float oldX = X(1);
        const float oldY = Y(1);
        WriteFloat(kind, envelope.pointXParamIds.at(2), oldX);
        WriteFloat(kind, envelope.pointYParamIds.at(2), oldY);
    }
    WriteFloat(kind, envelope.pointXParamIds.at(1), x);
    WriteFloat(kind, envelope.pointYParamIds.at(1), y);
    return true;
}

void ParamMappingMgr::FitMappingToTarget(int32_t macroIndex, int32_t index)
{
    if (mHost == nullptr || mCurrentSlot >= kMappingSlotCount)
    {
        return;
    }
    if (macroIndex == -1)
    {
        macroIndex = GetEditedMacroIndex();
    }
    const SlotMappingState& state = mSlotStates[mCurrentSlot];
    const FamilyState* family = macroIndex >= 0 ? state.FindMacroFamily(static_cast<size_t>(macroIndex)) : nullptr;
    if (family == nullptr || index < 0 || static_cast<size_t>(index) >= family->slotParamIds.size())
    {
        return;
    }
    const auto i = static_cast<size_t>(index);
    const int32_t target =
        QualifyStoredTarget(ReadStoredTarget(family->slotParamIds[i]),
                            FamilyDestSlot(MacroFamilyName(static_cast<size_t>(macroIndex)), mCurrentSlot));
    if (target == kNoMappingId)
    {
        return;
    }
    auto at = [](const std::vector<int32_t>& list, size_t k) { return k < list.size() ? list[k] : kNoMappingId; };
    auto isTwoState = [this](int32_t id)
    {
        ParamInterface* param = mHost->FindParam(static_cast<uint32_t>(id));
        return param != nullptr && param->IsList() && param->GetItemCount() == 2;
    };
    auto mappedTarget = [&](size_t k)
    {
        return QualifyStoredTarget(ReadStoredTarget(family->slotParamIds[k]),
                                   FamilyDestSlot(MacroFamilyName(static_cast<size_t>(macroIndex)), mCurrentSlot));
    };
    const size_t limit = std::min(family->slotParamIds.size(), kMaxMappingRecords);
    size_t mappedCount = 0;
    bool anyContinuous = false;
    for (size_t k = 0; k < limit; ++k)
    {
        const int32_t t = mappedTarget(k);
        if (t != kNoMappingId)
        {
            ++mappedCount;
            anyContinuous = anyContinuous || !isTwoState(t);
        }
    }
    const int32_t owner = at(family->ownerMacroIds, i);
    const MacroEnvelope empty;
    const MacroEnvelope& envelope = i < family->envelopes.size() ? family->envelopes[i] : empty;
    const size_t n = envelope.pointXParamIds.size();
    constexpr int32_t kind = MappingChangeKind::eBookkeeping;
    auto X = [&](size_t q) { return ReadFloat(envelope.pointXParamIds.at(q)); };
    auto Y = [&](size_t q) { return ReadFloat(envelope.pointYParamIds.at(q)); };

    const int32_t totalId = at(family->totalValueParamIds, i);
    if (totalId != kNoMappingId && anyContinuous)
    {
        const float lo = ReadFloat(at(family->minValueParamIds, i));
        const float hi = ReadFloat(at(family->maxValueParamIds, i));
        const float total = ReadFloat(totalId);
        WriteFloat(kind, at(family->amountParamIds, i), (hi - lo) * 0.5f + 0.5f);
        const float p = hi == lo ? 1.0f : (total - lo) / (hi - lo);
        if (mappedCount >= 2)
        {
            const float g = ReadFloat(owner);
            if (g == 1.0f)
            {
                WriteFloat(kind, envelope.indexParamId, 1.0f / static_cast<float>(n));
                WriteFloat(kind, envelope.pointYParamIds.at(1), p);
                WriteFloat(kind, envelope.pointXParamIds.at(1), 1.0f);
            }
            else
            {
                const bool flat = Y(0) == Y(1);
                if (PlaceEnvelopePoint(envelope, g, p) && flat)
                {
                    WriteFloat(kind, envelope.pointYParamIds.at(0), p);
                    WriteFloat(kind, envelope.pointXParamIds.at(1), std::max(g, 0.5f));
                }
            }
        }
        else
        {
            // The macro position at which the envelope reaches p.
            float x = -1.0f;
            const size_t k = ActivePointCount(ReadFloat(envelope.indexParamId), n);
            for (size_t s = 0; s < k && x < 0.0f; ++s)
            {
                const float y0 = Y(s);
                const float y1 = Y(s + 1);
                if (y0 == y1)
                {
                    if (y0 == p)
                    {
                        x = X(s);
                    }
                }
                else if (std::min(y0, y1) <= p && p <= std::max(y0, y1))
                {
                    x = (p - y0) * (X(s + 1) - X(s)) / (y1 - y0) + X(s);
                }
            }
            if (x >= 0.0f)
            {
                WriteFloat(kind, owner, x);
            }
        }
        ApplyTargetValue(MappingChangeKind::eMapping, target, ParamValue(lo));
        return;
    }

    WriteFloat(kind, at(family->minValueParamIds, i), 0.0f);
    WriteFloat(kind, at(family->maxValueParamIds, i), 1.0f);
    WriteFloat(kind, at(family->amountParamIds, i), 1.0f);
    std::vector<Range> admissible{{0.0f, 1.0f}};
    std::vector<size_t> twoStateSlots;
    for (size_t k = 0; k < limit; ++k)
    {
        const int32_t t = mappedTarget(k);
        if (t == kNoMappingId || !isTwoState(t) || k >= family->envelopes.size())
        {
            continue;
        }
        twoStateSlots.push_back(k);
        const MacroEnvelope& env = family->envelopes[k];
        const float current = ReadFloat(t);
        const size_t active = ActivePointCount(ReadFloat(env.indexParamId), env.pointXParamIds.size());
        std::vector<Range> ranges;
        for (size_t s = 0; s < active; ++s)
        {
            if (ReadFloat(env.pointYParamIds.at(s)) == current)
            {
                ranges.push_back({ReadFloat(env.pointXParamIds.at(s)), ReadFloat(env.pointXParamIds.at(s + 1))});
            }
        }
        admissible = Intersect(admissible, ranges);
    }
    if (twoStateSlots.empty())
    {
        return;
    }
    if (!admissible.empty())
    {
        WriteFloat(kind, owner, admissible.front().lo);
        return;
    }
    for (const size_t k : twoStateSlots)
    {
        const MacroEnvelope& env = family->envelopes[k];
        const size_t active = ActivePointCount(ReadFloat(env.indexParamId), env.pointXParamIds.size());
        WriteFloat(kind, env.pointYParamIds.at(active), ReadFloat(mappedTarget(k)));
    }
}

// --- Assignment -----------------------------------------------------------------------------------------------------

void ParamMappingMgr::SetMappedParameterModel(uint32_t macroIdArg, uint32_t targetIdArg, int32_t index)
{
    const auto macroId = static_cast<int32_t>(macroIdArg);
    const auto targetId = static_cast<int32_t>(targetIdArg);
    uint32_t slot = 0;
    if (mHost == nullptr || !GetSlotIdFromParamId(macroId, slot))
    {
        return;
    }
    const auto defIt = mSlotStates[slot].mappables.find(macroId);
    if (defIt == mSlotStates[slot].mappables.end())
    {
        return;
    }
    const MacroDef def = defIt->second;
    const uint64_t n = def.nbMapping;
    if (!(index < static_cast<int64_t>(n) && (index != -1 || n < 2)))
    {
        return;
    }
    const int32_t m = index == -1 ? 0 : index;
    const int32_t ownSlot = def.slot < 0 ? static_cast<int32_t>(mCurrentSlot) : def.slot;
    int32_t destSlot = def.family != nullptr ? def.family->destSlot : kDestSlotCurrent;
    if (destSlot == kDestSlotCurrent)
    {
        destSlot = ownSlot;
    }

    int32_t slotParamId = kNoMappingId;
    MappingRecord record;
    MappingPosition position;
    if (!FindMappingRecord(macroId, static_cast<size_t>(m), slotParamId, record, position))
    {
        return;
    }
    mMappingsEdited = true;
    const int32_t old = QualifyStoredTarget(ReadStoredTarget(slotParamId), destSlot);

    Undo::UndoSystem* undo = mHost->GetUndoSystem();
    if (undo != nullptr && !undo->IsReplaying() && old != targetId)
    {
        const std::string description = GetTargetDisplayText(macroId, true) + " : " + GetTargetDisplayText(old, true) +
                                        " --> " + GetTargetDisplayText(targetId, true);
        undo->AddLambdaChange(
            [this, macroIdArg, targetIdArg, m]
            {
                SetMappedParameterModel(macroIdArg, targetIdArg, m);
                SetAssignTarget(static_cast<int32_t>(macroIdArg));
                return true;
            },
            [this, macroIdArg, old, m]
            {
                SetMappedParameterModel(macroIdArg, static_cast<uint32_t>(old), m);
                SetAssignTarget(static_cast<int32_t>(macroIdArg));
                return true;
            },
            description);
    }

    // The family state lives in the live state of the current slot (FindMappingRecord looked it up there).
    FamilyState& family = const_cast<FamilyState&>(*position.family);
    WriteMappingSlot(slotParamId, destSlot, targetId, family, position.index);

    if (old != kNoMappingId)
    {
        const float value = ReadFloat(old);
        if (n > 1)
        {
            ResetMappingSlotParams(record);
            SetTargetBaseValue(MappingChangeKind::eMapping, old, ParamValue(value));
        }
        else
        {
            ForwardMappedValue(MappingChangeKind::eMapping, old,
                               ParamValue(GetOrAddBaseValue(old, mBaseValues, value)));
        }
    }

    if (targetId != kNoMappingId)
    {
        if (mSlotStates[mCurrentSlot].listenedIds.insert(targetId).second)
        {
            ListenTo(targetId);
        }
        if (n > 1)
        {
            const int32_t steps = GetMacroStepCount();
            for (SlotMappingState& state : mSlotStates)
            {
                for (int32_t k = 0; k < steps; ++k)
                {
                    const std::string name = MacroFamilyName(static_cast<size_t>(k));
                    FamilyState& other = state.families[name];
                    const int32_t otherDest = FamilyDestSlot(name, state.slot);
                    for (size_t i = 0; i < other.slotParamIds.size(); ++i)
                    {
                        const int32_t owner = i < other.ownerMacroIds.size() ? other.ownerMacroIds[i] : kNoMappingId;
                        if (static_cast<int32_t>(i) == m && owner == macroId)
                        {
                            continue;
                        }
                        const int32_t stored = ReadStoredTarget(other.slotParamIds[i]);
                        if (stored != kNoMappingId && QualifyStoredTarget(stored, otherDest) == targetId)
                        {
                            SetMappedParameterModel(static_cast<uint32_t>(owner), static_cast<uint32_t>(kNoMappingId),
                                                    static_cast<int32_t>(i));
                        }
                    }
                }
            }
            const float value = ReadFloat(targetId);
            ResetMappingSlotParams(record);
            constexpr int32_t kind = MappingChangeKind::eBookkeeping;
            WriteFloat(kind, record.totalValueParamId, value);
            WriteFloat(kind, record.amountParamId, 1.0f);
            WriteFloat(kind, record.baseValueParamId, 0.0f);
            WriteFloat(kind, record.minValueParamId, 0.0f);
            WriteFloat(kind, record.maxValueParamId, 1.0f);
            SetBaseValue(targetId, mBaseValues, 0.0f);
            // Fit the macro that was assigned (its index in the current slot), not whichever macro is edited.
            const std::vector<int32_t>& macros = mSlotStates[mCurrentSlot].macroIds;
            const auto found = std::find(macros.begin(), macros.end(), macroId);
            FitMappingToTarget(found == macros.end() ? -1 : static_cast<int32_t>(found - macros.begin()), m);
        }
        else
        {
            ForwardMappedValue(MappingChangeKind::eMapping, targetId,
                               ParamValue(GetOrAddBaseValue(targetId, mBaseValues, ReadFloat(targetId))));
        }
    }

    RefreshAssignWidgets(macroId, targetId, m);
    RefreshDisplayText(macroId);
    for (const HardwareMapping& hardware : CollectHardwareMappings())
    {
        if (hardware.firstTarget == macroId)
        {
            RefreshAssignWidgets(hardware.hardwareParamId, macroId, m);
            break;
        }
    }
    if (mMacroPanel != nullptr)
    {
        mMacroPanel->Refresh();
    }
    PublishProcessSnapshot();
}

bool ParamMappingMgr::RemapParameter(uint32_t slot, uint32_t macroIndex)
{
    if (slot >= kMappingSlotCount || mSlotStates[slot].instrumentId == 0)
    {
        return false;
    }
    if (slot != mSelectedSlot)
    {
        mSelectedSlot = slot;
        mCurrentSlot = slot;
        LoadCurrentSlot(MappingChangeKind::eMapping, false, false, false, 0, std::nullopt);
    }
    SelectEditedMacro(static_cast<int32_t>(macroIndex));
    const FamilyState* found = mSlotStates[slot].FindMacroFamily(macroIndex);
    if (found == nullptr || found->slotParamIds.empty())
    {
        return false;
    }
    const FamilyState family = *found;
    const int32_t owner = family.ownerMacroIds.empty() ? kNoMappingId : family.ownerMacroIds[0];
    const int32_t destSlot = FamilyDestSlot(MacroFamilyName(macroIndex), slot);
    bool remapped = false;
    for (size_t i = 0; i < family.slotParamIds.size(); ++i)
    {
        const int32_t target = QualifyStoredTarget(ReadStoredTarget(family.slotParamIds[i]), destSlot);
        if (target == kNoMappingId)
        {
            continue;
        }
        const float before = ReadFloat(target);
        const float lo = i < family.minValueParamIds.size() ? ReadFloat(family.minValueParamIds[i]) : 0.0f;
        const float hi = i < family.maxValueParamIds.size() ? ReadFloat(family.maxValueParamIds[i]) : 1.0f;
        if (!(lo >= 0.0f) || hi > 1.0f)
        {
            QLOG_WARNING("gui", "Unmap - remap parameter at idx ", i);
            SetMappedParameterModel(static_cast<uint32_t>(owner), static_cast<uint32_t>(kNoMappingId),
                                    static_cast<int32_t>(i));
            SetMappedParameterModel(static_cast<uint32_t>(owner), static_cast<uint32_t>(target),
                                    static_cast<int32_t>(i));
            remapped = true;
            const float after = ReadFloat(target);
            if (after != before)
            {
                QLOG_ERROR("gui", "Invalid fix changing value from ", before, " to ", after);
            }
        }
    }
    if (remapped)
    {
        const float value = ReadFloat(owner);
        QLOG_WARNING("gui", "Reset the macro value (to force update of slot 0 parameter) to ", value);
        SetTargetBaseValue(MappingChangeKind::eMacroPanel, owner, ParamValue(value));
        return true;
    }
    QLOG_WARNING("gui", "No changes.");
    return false;
}

void ParamMappingMgr::AssignToEditedMacro(int32_t paramId)
{
    if (paramId == kNoMappingId || mSelectedSlot >= kMappingSlotCount)
    {
        return;
    }
    const uint32_t slot = mSelectedSlot;
    const int32_t macro = GetEditedMacroIndex();
    const FamilyState* found = mSlotStates[slot].FindMacroFamily(static_cast<size_t>(macro));
    if (found == nullptr)
    {
        return;
    }
    const FamilyState family = *found;
    if (slot != 0 && MappingSlotOf(paramId) == 0)
    {
        QLOG_WARNING("macro", "Cannot assign main parameter on a macro of a part.");
        return;
    }
    const int32_t destSlot = FamilyDestSlot(MacroFamilyName(static_cast<size_t>(macro)), slot);
    for (const int32_t slotParam : family.slotParamIds)
    {
        if (QualifyStoredTarget(ReadStoredTarget(slotParam), destSlot) == paramId)
        {
            PublishAssignTarget(paramId);
            if (mMacroPanel != nullptr)
            {
                mMacroPanel->Refresh();
            }
            return;
        }
    }
    // The first slot of the run of free slots that ends at the last one.
    size_t free = family.slotParamIds.size();
    while (free > 0 && ReadStoredTarget(family.slotParamIds[free - 1]) == kNoMappingId)
    {
        --free;
    }
    if (free == family.slotParamIds.size() || family.ownerMacroIds.empty())
    {
        return;
    }
    mAssignTarget = family.ownerMacroIds[0];
    SetMappedParameterModel(static_cast<uint32_t>(mAssignTarget), static_cast<uint32_t>(paramId),
                            static_cast<int32_t>(free));
    PublishAssignTarget(paramId);
    if (mMacroPanel != nullptr)
    {
        SetAssignMode(false);
        PublishAssignTarget(kNoMappingId);
        PublishMacroAssignment(kNoMappingId, false);
        mMacroPanel->OnAssignmentDone();
    }
    if (FamilyState* live = mSlotStates[slot].FindMacroFamily(static_cast<size_t>(macro));
        live != nullptr && free < live->targetIds.size())
    {
        live->targetIds[free] = QualifyStoredTarget(ReadStoredTarget(live->slotParamIds[free]), destSlot);
    }
}

void ParamMappingMgr::AssignToAssignTarget(int32_t paramId)
{
    const std::vector<int32_t> macros = GetMacrosTargeting(mAssignTarget);
    const float value = ReadFloat(paramId);
    SetMappedParameterModel(static_cast<uint32_t>(mAssignTarget), static_cast<uint32_t>(paramId), 0);
    PublishAssignTarget(paramId);
    if (macros.size() == 1)
    {
        RefreshAssignWidgets(macros[0], mAssignTarget, 0);
        SetTargetBaseValue(MappingChangeKind::eMacroPanel, paramId, ParamValue(value));
    }
}

bool ParamMappingMgr::AssignTargetByName(const std::string& sourceName, const std::string& targetName, int32_t index,
                                         int32_t indirection)
{
    SetAssignMode(false);
    const std::optional<int32_t> source =
        ParameterDescriptors::FindParamIdByName(static_cast<uint32_t>(mSlotStates[0].instrumentId), sourceName);
    uint32_t sourceSlot = 0;
    if (!source || !GetSlotIdFromParamId(*source, sourceSlot))
    {
        return false;
    }
    const auto def = mSlotStates[sourceSlot].mappables.find(*source);
    if (def == mSlotStates[sourceSlot].mappables.end())
    {
        return false;
    }
    const int32_t ownSlot = def->second.slot < 0 ? static_cast<int32_t>(mCurrentSlot) : def->second.slot;
    int32_t targetSlot = def->second.family != nullptr ? def->second.family->destSlot : kDestSlotCurrent;
    if (targetSlot < 0)
    {
        targetSlot = ownSlot;
    }
    int32_t target = kNoMappingId;
    bool found = false;
    if (targetSlot >= 0 && static_cast<uint32_t>(targetSlot) < kMappingSlotCount)
    {
        const std::optional<int32_t> local = ParameterDescriptors::FindParamIdByName(
            static_cast<uint32_t>(mSlotStates[static_cast<size_t>(targetSlot)].instrumentId), targetName);
        if (local)
        {
            found = true;
            target = static_cast<int32_t>(static_cast<uint32_t>(*local) +
                                          static_cast<uint32_t>(targetSlot) * static_cast<uint32_t>(kMappingIdStride));
        }
    }
    for (; indirection > 0 && target != kNoMappingId; --indirection)
    {
        uint32_t slot = 0;
        if (!GetSlotIdFromParamId(target, slot) || mSlotStates[slot].mappables.count(target) == 0)
        {
            break;
        }
        int32_t next = kNoMappingId;
        GetFirstMappedTarget(target, next);
        target = next;
    }
    if (const auto id = mHost != nullptr ? mHost->FindSlotReservedInternalParamId(
                                               ReservedInternalMappingParams::eHardwareMappingChanged, mSelectedSlot)
                                         : std::nullopt)
    {
        mHost->WriteParam(MappingChangeKind::eMacroPanel, *id, ParamValue(1.0f));
    }
    SetMappedParameterModel(static_cast<uint32_t>(*source), static_cast<uint32_t>(target), index);
    if (mHost != nullptr)
    {
        mHost->SetPresetModified(-1, 0, -1.0f);
    }
    return found;
}

} // namespace Quorvel::WrapperLib
