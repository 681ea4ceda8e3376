// Loading a part slot's mapping state from its mapping-slot parameters after a preset or part load.

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Log.h"
#include "wrapperlib/src/Params/ParameterDescriptors.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace Quorvel::WrapperLib
{

namespace
{

// One mapping read during a load.
struct LoadRecord
{
    int32_t ownerMacroId = kNoMappingId;
    int32_t targetId = kNoMappingId;
    int32_t spare = kNoMappingId;
    int32_t run = 0;
};

// Logs the duration of a scope in milliseconds (category "timing").
class ScopedTimingMs
{
public:
    explicit ScopedTimingMs(std::string name) : mName(std::move(name)), mStart(std::chrono::steady_clock::now()) {}
    ~ScopedTimingMs()
    {
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - mStart;
        CLog::GetInstance()->LogValues("timing", CLog::eInfo, mName, " : ", elapsed.count(), "ms");
    }
    ScopedTimingMs(const ScopedTimingMs&) = delete;
    ScopedTimingMs& operator=(const ScopedTimingMs&) = delete;

private:
    std::string mName;
    std::chrono::steady_clock::time_point mStart;
};

} // namespace

void ParamMappingMgr::LoadCurrentSlot(int32_t changeKind, bool reloadHwMappings, bool reloadMacros,
                                      bool reloadOddHwMappings, uint32_t slot, std::optional<uint64_t> onlyBlock)
{
    const ScopedTimingMs timing("LoadCurrentSlot " + std::to_string(slot) + " Mappings (" +
                                std::to_string(int(reloadHwMappings)) + ") and macros (" +
                                std::to_string(int(reloadMacros)) + ")");
    (void)reloadOddHwMappings;
    const uint32_t previousSlot = mCurrentSlot;
    if (onlyBlock)
    {
        mCurrentSlot = slot;
    }
    if (mCurrentSlot >= kMappingSlotCount || mHost == nullptr)
    {
        mCurrentSlot = previousSlot;
        return;
    }
    SlotMappingState& state = mSlotStates[mCurrentSlot];
    for (auto& [id, widgets] : state.assignWidgets)
    {
        for (IAssignWidget* widget : widgets)
        {
            widget->SetAssignText({});
        }
    }

    std::vector<LoadRecord> records;
    for (auto& [name, family] : state.families)
    {
        const auto definition = std::find_if(mMappingFamilies.begin(), mMappingFamilies.end(),
                                             [&](const MappingFamily& f) { return f.name == name; });
        const bool pseudo = name == kMappedFamily || name == kHardwareMappedFamily;
        if (definition == mMappingFamilies.end() && !pseudo)
        {
            QLOG_NOTICE("parameters", "Can't find mapping family ", name);
            continue;
        }
        int32_t familySlot = kDestSlotAny;
        if (definition != mMappingFamilies.end())
        {
            familySlot =
                definition->destSlot == kDestSlotCurrent ? static_cast<int32_t>(mCurrentSlot) : definition->destSlot;
        }
        family.targetIds.resize(family.slotParamIds.size(), kNoMappingId);
        int32_t run = 0;
        for (size_t i = 0; i < family.slotParamIds.size(); ++i)
        {
            const int32_t stored = ReadStoredTarget(family.slotParamIds[i]);
            int32_t target = QualifyStoredTarget(stored, familySlot);
            family.targetIds[i] = target;
            const int32_t owner = i < family.ownerMacroIds.size() ? family.ownerMacroIds[i] : kNoMappingId;
            run = i > 0 && owner != kNoMappingId && owner == family.ownerMacroIds[i - 1] ? run + 1 : 0;
            if (target != kNoMappingId && MappingSlotOf(target) >= kMappingSlotCount)
            {
                QLOG_ERROR("common", "Incorrect mapped id ", target, " on slot ", mCurrentSlot, " mapping_family ",
                           name, " idx ", i);
                mMappingsDirty.exchange(true);
                family.targetIds[i] = kNoMappingId;
                WriteStoredTarget(MappingChangeKind::eMapping, family.slotParamIds[i], kNoMappingId);
                target = kNoMappingId;
            }
            if (target != kNoMappingId)
            {
                if (mHost->FindParam(static_cast<uint32_t>(target)) == nullptr)
                {
                    QLOG_ERROR("common", "Mapped Param Id not found ", target);
                    WriteMappingSlot(family.slotParamIds[i], kDestSlotAny, kNoMappingId, family, i);
                    continue;
                }
                if (state.listenedIds.insert(target).second)
                {
                    ListenTo(target);
                }
            }
            records.push_back({owner, target, kNoMappingId, run});
        }
    }

    if (changeKind == 4)
    {
        for (SlotMappingState& other : mSlotStates)
        {
            for (size_t k = 0; k < other.macroIds.size(); ++k)
            {
                const FamilyState* family = other.FindMacroFamily(k);
                if (family == nullptr)
                {
                    continue;
                }
                auto at = [](const std::vector<int32_t>& list, size_t j)
                { return j < list.size() ? list[j] : kNoMappingId; };
                for (size_t j = 0; j < family->slotParamIds.size(); ++j)
                {
                    const int32_t stored = ReadStoredTarget(family->slotParamIds[j]);
                    if (stored == kNoMappingId)
                    {
                        continue;
                    }
                    const int32_t id = QualifyStoredTarget(stored, static_cast<int32_t>(other.slot));
                    const float lo = ReadFloat(at(family->minValueParamIds, j));
                    const float hi = ReadFloat(at(family->maxValueParamIds, j));
                    if (at(family->baseValueParamIds, j) != kNoMappingId)
                    {
                        SetBaseValue(id, mBaseValues, lo);
                    }
                    const int32_t amount = at(family->amountParamIds, j);
                    if (amount != kNoMappingId && (ReadFloat(amount) == 0.5f || ReadFloat(amount) == 1.0f))
                    {
                        WriteFloat(MappingChangeKind::eBookkeeping, amount, (hi + 1.0f - lo) * 0.5f);
                    }
                }
            }
        }
    }

    std::set<int32_t> owners;
    std::set<int32_t> seenTargets;
    for (const LoadRecord& entry : records)
    {
        if (entry.ownerMacroId == kNoMappingId)
        {
            continue;
        }
        owners.insert(entry.ownerMacroId);
        MappingRecord record;
        MappingPosition position;
        int32_t slotParamId = kNoMappingId;
        if (FindMappingRecord(entry.ownerMacroId, static_cast<size_t>(entry.run), slotParamId, record, position) &&
            record.amountParamId != kNoMappingId && ReadStoredTarget(slotParamId) == kNoMappingId)
        {
            ResetMappingSlotParams(record);
        }
        if (entry.targetId != kNoMappingId && seenTargets.insert(entry.targetId).second)
        {
            const float value = ReadFloat(entry.targetId);
            if (record.minValueParamId != kNoMappingId && record.maxValueParamId != kNoMappingId)
            {
                const float lo = ReadFloat(record.minValueParamId);
                const float hi = ReadFloat(record.maxValueParamId);
                if (lo >= 0.0f && lo <= 1.0f && hi >= 0.0f && hi <= 1.0f)
                {
                    SetTargetBaseValue(changeKind, entry.targetId, ParamValue(value));
                }
                else
                {
                    ApplyTargetValue(changeKind, entry.targetId, ParamValue(lo));
                }
            }
            else if (mHost->DescribeParam(static_cast<uint32_t>(entry.targetId)).mNbMapping < 2)
            {
                SetTargetBaseValue(changeKind, entry.targetId, ParamValue(value));
            }
            else
            {
                SetMacroValue(entry.targetId, ParamValue(value));
            }
        }
        RefreshAssignWidgets(entry.ownerMacroId, entry.targetId, entry.run);
    }
    for (const int32_t owner : owners)
    {
        RefreshDisplayText(owner);
    }
    for (const int32_t id : state.macroNameParamIds)
    {
        if (id != kNoMappingId)
        {
            OnMacroNameChanged(static_cast<uint32_t>(id));
        }
    }
    if (onlyBlock)
    {
        mCurrentSlot = previousSlot;
    }
    PublishProcessSnapshot();
}

} // namespace Quorvel::WrapperLib
