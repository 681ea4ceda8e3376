// Slot initialisation: grouping an instrument's mapping slots and their companion parameters into families, and the
// evaluation of mapping entries (conditions and range formulas).

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/params/ParameterDescriptors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr int32_t kThisProductId = 106;

int32_t QualifiedId(uint32_t slot, int32_t localId)
{
    return static_cast<int32_t>(static_cast<uint32_t>(localId) + slot * static_cast<uint32_t>(kMappingIdStride));
}

// Logs the duration of a scope in microseconds (category "timing").
class ScopedTiming
{
public:
    explicit ScopedTiming(const char* name) : mName(name), mStart(std::chrono::steady_clock::now()) {}
    ~ScopedTiming()
    {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - mStart);
        CLog::GetInstance()->LogValues("timing", CLog::eDebug, mName, " : ", elapsed.count(), "us");
    }
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

private:
    const char* mName;
    std::chrono::steady_clock::time_point mStart;
};

} // namespace

bool ParamMappingMgr::FamilyKind(const std::string& name, std::map<std::string, std::pair<int32_t, int32_t>>& cache,
                                 uint32_t slot, int32_t& kind, int32_t& effectiveSlot) const
{
    if (name == kMappedFamily || name == kHardwareMappedFamily)
    {
        kind = kSpecialFamilyKind;
        effectiveSlot = kDestSlotAny;
        return true;
    }
    if (const auto it = cache.find(name); it != cache.end())
    {
        std::tie(kind, effectiveSlot) = it->second;
        return true;
    }
    const auto family = std::find_if(mMappingFamilies.begin(), mMappingFamilies.end(),
                                     [&](const MappingFamily& f) { return f.name == name; });
    if (family == mMappingFamilies.end())
    {
        QUORVEL_THROW("Can't find mapping family " + name);
    }
    kind = family->type;
    effectiveSlot = family->destSlot == kDestSlotCurrent ? static_cast<int32_t>(slot) : family->destSlot;
    cache[name] = {kind, effectiveSlot};
    return true;
}

bool ParamMappingMgr::InitializeSlot(uint32_t slot, int32_t instrumentId, const SlotInstrumentInfo& info)
{
    const ScopedTiming timing("ParamMappingMgr::InitializeSlot");
    if (slot >= kMappingSlotCount)
    {
        return false;
    }
    const int32_t effectiveId = slot == 0 && instrumentId == 0 ? kThisProductId : instrumentId;
    mCurrentSlot = slot;
    SlotMappingState& pending = mPendingSlotStates[slot];
    pending.families.clear();
    for (const int32_t id : pending.listenedIds)
    {
        StopListeningTo(id);
    }
    for (const auto& [id, source] : pending.sources)
    {
        StopListeningTo(id);
    }
    pending.listenedIds.clear();
    pending.sources.clear();
    if (effectiveId == 0)
    {
        pending.instrumentId = effectiveId;
        return true;
    }

    bool result = true;
    if (slot != 0)
    {
        int32_t macroCount = 0;
        if (mHost != nullptr)
        {
            if (const auto id = mHost->FindReservedParamId(ReservedMappingParams::eMacroEdited))
            {
                if (ParamInterface* param = mHost->FindParam(*id))
                {
                    macroCount = static_cast<int32_t>(param->GetItemCount());
                }
            }
        }
        result = pending.InitMacroList(slot, effectiveId, macroCount);
        pending.InitMappableParameters(slot, effectiveId, mMappingFamilies);
    }

    // Looks in the pending state first, then in the live states of the other slots.
    auto findOwner = [&](auto&& probe) -> int32_t
    {
        int32_t owner = kNoMappingId;
        if (probe(pending, owner))
        {
            return owner;
        }
        for (uint32_t other = 0; other < kMappingSlotCount; ++other)
        {
            if (other != slot && probe(mSlotStates[other], owner))
            {
                return owner;
            }
        }
        return kNoMappingId;
    };

    std::map<std::string, std::pair<int32_t, int32_t>> kindCache;
    const ParameterDescriptors& descriptors =
        InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(static_cast<uint32_t>(info.instrumentId));
    auto visit = [&](int32_t localId, const ParameterDescriptor& descriptor)
    {
        const int32_t id = QualifiedId(slot, localId);
        const uint64_t roles = descriptor.mMappingRoles;
        int32_t kind = 0;
        int32_t effectiveSlot = kDestSlotAny;
        if ((roles & MappingRoles::eMappingParam) != 0)
        {
            const std::string name = StripTrailingDigits(descriptor.mName);
            FamilyState& family = pending.families[name];
            family.slotParamIds.push_back(id);
            FamilyKind(name, kindCache, slot, kind, effectiveSlot);
            family.kind = kind;
            if (kind != kSpecialFamilyKind)
            {
                ListenTo(id);
                if (pending.sources.find(id) == pending.sources.end())
                {
                    pending.sources[id] = SourceInfo{name, family.slotParamIds.size() - 1, slot, effectiveSlot};
                }
            }
            family.ownerMacroIds.push_back(
                findOwner([&](const SlotMappingState& state, int32_t& out)
                          { return state.FindMacroOfMappingSlot(descriptor.mName, out, static_cast<int32_t>(slot)); }));
            return;
        }
        constexpr uint64_t kCompanions = MappingRoles::eAmount | MappingRoles::eAmountEnvelope |
                                         MappingRoles::eBaseValue | MappingRoles::eTotalValue |
                                         MappingRoles::eMinValue | MappingRoles::eMaxValue;
        if ((roles & kCompanions) == 0)
        {
            return;
        }
        const int32_t owner = findOwner(
            [&](const SlotMappingState& state, int32_t& out)
            {
                return state.FindMappableByName(descriptor.mMappableParam, out, static_cast<int32_t>(slot),
                                                static_cast<int32_t>(slot));
            });
        const auto def = pending.mappables.find(owner);
        if (owner == kNoMappingId || def == pending.mappables.end() || def->second.family == nullptr)
        {
            return;
        }
        const std::string& familyName = def->second.family->name;
        FamilyState& family = pending.families[familyName];
        FamilyKind(familyName, kindCache, slot, kind, effectiveSlot);
        family.kind = kind;
        if ((roles & MappingRoles::eAmount) != 0)
        {
            family.amountParamIds.push_back(id);
        }
        else if ((roles & MappingRoles::eAmountEnvelope) != 0)
        {
            if (family.envelopes.empty())
            {
                family.itemCount = descriptor.GetItemList().GetCount();
            }
            if (family.envelopes.empty() || family.envelopes.back().IsComplete())
            {
                MacroEnvelope envelope;
                envelope.pointCount = family.itemCount;
                family.envelopes.push_back(envelope);
            }
            MacroEnvelope& envelope = family.envelopes.back();
            const auto position = static_cast<size_t>(envelope.assignedParamCount);
            envelope.assignedParamCount += 1;
            if (position == 0)
            {
                envelope.indexParamId = id;
            }
            else if (position <= envelope.pointCount)
            {
                envelope.pointXParamIds.push_back(id);
            }
            else
            {
                envelope.pointYParamIds.push_back(id);
            }
        }
        else if ((roles & MappingRoles::eBaseValue) != 0)
        {
            family.baseValueParamIds.push_back(id);
        }
        else if ((roles & MappingRoles::eTotalValue) != 0)
        {
            family.totalValueParamIds.push_back(id);
        }
        else if ((roles & MappingRoles::eMinValue) != 0)
        {
            family.minValueParamIds.push_back(id);
        }
        else
        {
            family.maxValueParamIds.push_back(id);
        }
    };
    int32_t index = 0;
    for (const ParameterDescriptor& descriptor : descriptors.GetVstDescriptors())
    {
        visit(index++, descriptor);
    }
    index = 0;
    for (const ParameterDescriptor& descriptor : descriptors.GetInternalDescriptors())
    {
        visit(static_cast<int32_t>(static_cast<uint32_t>(index++) | kInternalParamBit), descriptor);
    }

    if (slot != 0)
    {
        const std::string hardware(kHardwareMappedFamily);
        FamilyState& shared = mSlotStates[0].families[hardware];
        FamilyState& own = pending.families[hardware];
        own.totalValueParamIds = shared.totalValueParamIds;
        own.minValueParamIds = shared.minValueParamIds;
        own.maxValueParamIds = shared.maxValueParamIds;
    }
    for (auto& [name, family] : pending.families)
    {
        if (family.amountParamIds.size() != family.envelopes.size())
        {
            QUORVEL_THROW("Inconsistency between macro amount and envelopes size");
        }
        const size_t count = family.slotParamIds.size();
        family.amountParamIds.resize(count, kNoMappingId);
        family.targetIds.resize(count, kNoMappingId);
        family.envelopes.resize(count);
        family.baseValueParamIds.resize(count, kNoMappingId);
        family.totalValueParamIds.resize(count, kNoMappingId);
    }
    pending.instrumentId = effectiveId;
    return result;
}

uint32_t ParamMappingMgr::GetCurrentMappingPage(int32_t type) const
{
    switch (type)
    {
    case 0:
        return 0;
    case 1:
        return static_cast<uint32_t>(mSlotStates.at(mCurrentSlot).instrumentId);
    case 2:
        return mCurrentSlot;
    default:
        QLOG_ERROR("parameters", "unknown param mapping type", type);
        throw std::out_of_range("unknown param mapping type" + std::to_string(type));
    }
}

void ParamMappingMgr::SyncTargetIdsFromSlotParams(uint32_t slot)
{
    SlotMappingState& state = mSlotStates.at(slot);
    for (auto& [name, family] : state.families)
    {
        int32_t destSlot = kDestSlotAny;
        const auto definition = std::find_if(mMappingFamilies.begin(), mMappingFamilies.end(),
                                             [&](const MappingFamily& f) { return f.name == name; });
        if (definition != mMappingFamilies.end())
        {
            destSlot = definition->destSlot == kDestSlotCurrent ? static_cast<int32_t>(slot) : definition->destSlot;
        }
        for (size_t k = 0; k < family.slotParamIds.size() && k < family.targetIds.size(); ++k)
        {
            const int32_t stored = ReadStoredTarget(family.slotParamIds[k]);
            family.targetIds[k] =
                stored == kNoMappingId || destSlot == kDestSlotAny ? stored : stored + destSlot * kMappingIdStride;
        }
    }
    mMappingsDirty.exchange(true);
    PublishProcessSnapshot();
}

std::optional<int32_t> ParamMappingMgr::FindParamByName(uint32_t slot, const std::string& name) const
{
    const int32_t instrument = mSlotStates.at(slot).instrumentId;
    const std::optional<int32_t> local =
        ParameterDescriptors::FindParamIdByName(static_cast<uint32_t>(instrument), name);
    if (!local)
    {
        return std::nullopt;
    }
    return QualifiedId(slot, *local);
}

ResolvedMappingEntry ParamMappingMgr::ResolveMappingEntry(const MappingEntry& entry, int32_t instrumentId, int32_t slot)
{
    ResolvedMappingEntry result{entry.name, entry.envelope};
    auto lookup = [&](const std::string& name) -> std::optional<int32_t>
    {
        const std::optional<int32_t> local =
            ParameterDescriptors::FindParamIdByName(static_cast<uint32_t>(instrumentId), name);
        if (!local)
        {
            QLOG_ERROR("parameters", "ParamMappingMgr: Can't find parameter '", name, "' in slot ", slot);
            return std::nullopt;
        }
        return QualifiedId(static_cast<uint32_t>(slot), *local);
    };
    auto discreteIndex = [&](int32_t id)
    {
        ParamInterface* param = mHost != nullptr ? mHost->FindParam(static_cast<uint32_t>(id)) : nullptr;
        const auto count = static_cast<int64_t>(param != nullptr ? param->GetItemCount() : 0);
        const auto index = static_cast<int64_t>(ReadFloat(id) * static_cast<float>(count));
        return static_cast<float>(std::max<int64_t>(0, std::min(count - 1, index)));
    };
    auto given = [](float threshold) { return threshold != -1.0f; };

    for (const MappingCondition& condition : entry.conditions)
    {
        bool holds = true;
        if (condition.ifParam != "1")
        {
            const std::optional<int32_t> id = lookup(condition.ifParam);
            if (!id)
            {
                return result;
            }
            const float value = ReadFloat(*id);
            if (condition.sampleActive)
            {
                const ParameterDescriptor& descriptor = mHost->DescribeParam(static_cast<uint32_t>(*id));
                ParamInterface* param = mHost->FindParam(static_cast<uint32_t>(*id));
                holds = descriptor.HasFlag(ParamFlags::eAudioSampleObject) && param != nullptr &&
                        param->GetValue().IsData() && !param->GetValue().ToString(true).empty();
            }
            else if (given(condition.discreteValue))
            {
                holds = discreteIndex(*id) == condition.discreteValue;
            }
            else if (given(condition.notDiscreteValue))
            {
                holds = discreteIndex(*id) != condition.notDiscreteValue;
            }
            else if (given(condition.value))
            {
                holds = value == condition.value;
            }
            else if (given(condition.greaterThan))
            {
                holds = value >= condition.greaterThan;
            }
            else if (given(condition.lessThan))
            {
                holds = value <= condition.lessThan;
            }
        }
        if (!condition.andIf.empty())
        {
            if (const std::optional<int32_t> id = lookup(condition.andIf))
            {
                const float value = ReadFloat(*id);
                if (given(condition.andGreaterThan))
                {
                    holds = holds && value >= condition.andGreaterThan;
                }
                else if (given(condition.andLessThan))
                {
                    holds = holds && value <= condition.andLessThan;
                }
                else if (given(condition.andDiscreteValue))
                {
                    holds = holds && discreteIndex(*id) == condition.andDiscreteValue;
                }
                else if (given(condition.andNotDiscreteValue))
                {
                    holds = holds && discreteIndex(*id) != condition.andNotDiscreteValue;
                }
                else if (given(condition.andValue))
                {
                    holds = holds && value == condition.andValue;
                }
                else if (given(condition.andNotValue))
                {
                    holds = holds && value != condition.andNotValue;
                }
            }
        }
        if (!condition.and2If.empty())
        {
            if (const std::optional<int32_t> id = lookup(condition.and2If))
            {
                const float value = ReadFloat(*id);
                if (given(condition.and2DiscreteValue))
                {
                    holds = holds && discreteIndex(*id) == condition.and2DiscreteValue;
                }
                else if (given(condition.and2NotDiscreteValue))
                {
                    holds = holds && discreteIndex(*id) != condition.and2NotDiscreteValue;
                }
                else if (given(condition.and2Value))
                {
                    holds = holds && value == condition.and2Value;
                }
                else if (given(condition.and2NotValue))
                {
                    holds = holds && value != condition.and2NotValue;
                }
            }
        }
        if (holds)
        {
            return {condition.param, condition.envelope};
        }
        if (!condition.elseParam.empty())
        {
            return {condition.elseParam, condition.envelope};
        }
    }
    return result;
}

float EvaluateMappingFormula(const std::string& text, const ConstantTable& constants, float fallback)
{
    if (text.empty())
    {
        return fallback;
    }
    try
    {
        if (constants.Empty())
        {
            return std::stof(text);
        }
        return static_cast<float>(ArithmeticExpression::Eval(text, constants));
    }
    catch (const std::exception&)
    {
        QLOG_ERROR("parameters", "Invalid formula ", text);
        return -1.0f;
    }
}

} // namespace Quorvel::WrapperLib
