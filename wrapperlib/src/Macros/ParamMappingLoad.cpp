// Loading a part slot's mapping state from its mapping-slot parameters after a preset or part load: conversion of
// targets stored by older releases, default targets re-applied where asked, range checks, listeners, base values,
// widget texts and the decision which defaults a load re-applies.

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "basictools/params/ParameterDescriptors.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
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

// Puts a value back when the scope ends (also when an exception leaves it).
class RestoreOnExit
{
public:
    RestoreOnExit(uint32_t& target, uint32_t value, bool active) : mTarget(target), mValue(value), mActive(active) {}
    ~RestoreOnExit()
    {
        if (mActive)
        {
            mTarget = mValue;
        }
    }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

private:
    uint32_t& mTarget;
    uint32_t mValue;
    bool mActive;
};

constexpr uint32_t kInternalBit = 0x80000000u;
constexpr uint32_t kStride = static_cast<uint32_t>(kMappingIdStride);
// Parameters per slot of the numbering used by preset-player releases before 5.2.0.
constexpr uint32_t kOldStride = 60000;
constexpr uint32_t kOldLimit = 3 * kOldStride;
constexpr int32_t kMovedMacroInstrument = 22;
constexpr std::array<int32_t, 9> kMovedInternalMacroInstruments = {71, 77, 78, 82, 84, 86, 96, 101, 110};

int32_t Qualify(uint32_t slot, int32_t local)
{
    return static_cast<int32_t>(static_cast<uint32_t>(local) + slot * kStride);
}

// The local index of a named parameter of an instrument (bit 31 set for an internal one).
std::optional<int32_t> FindLocal(int32_t instrument, const std::string& name)
{
    if (instrument < 0 || name.empty())
    {
        return std::nullopt;
    }
    return ParameterDescriptors::FindParamIdByName(static_cast<uint32_t>(instrument), name);
}

// Which conversions of older presets a load applies.
struct VersionConditions
{
    bool oldNumbering = false;
    bool movedMacros = false;
    bool movedInternalMacros = false;
};

VersionConditions ComputeVersionConditions(const JuceQuorvelLib::PresetData* preset, uint32_t slot)
{
    VersionConditions out;
    if (preset == nullptr || slot != 0 || preset->mId.mMode != 1 || preset->mId.mAuxFlags[0] != 0)
    {
        return out;
    }
    const int32_t part1 = preset->mId.mInstrumentPart1;
    const int32_t part2 = preset->mId.mInstrumentPart2;
    const VersionNumber version =
        preset->mId.mPDVersionLast.empty() ? VersionNumber{INT32_MIN, 0, 0} : ParseVersion(preset->mId.mPDVersionLast);
    auto inList = [](int32_t instrument)
    {
        return std::find(kMovedInternalMacroInstruments.begin(), kMovedInternalMacroInstruments.end(), instrument) !=
               kMovedInternalMacroInstruments.end();
    };
    out.oldNumbering = version < VersionNumber{5, 2, 0};
    out.movedMacros = out.oldNumbering && (part1 == kMovedMacroInstrument || part2 == kMovedMacroInstrument);
    out.movedInternalMacros = version < VersionNumber{5, 8, 5} && (inList(part1) || inList(part2));
    return out;
}

// The stored first four bytes of a text parameter of a preset mark a mapping unless they are all 0xFF.
bool HoldsMapping(const std::map<std::string, std::string>& texts, const std::string& name)
{
    const auto it = texts.find(name);
    if (it == texts.end() || it->second.size() < sizeof(uint32_t))
    {
        return false;
    }
    uint32_t value = 0;
    std::memcpy(&value, it->second.data(), sizeof(value));
    return value != 0xFFFFFFFFu;
}

} // namespace

void ParamMappingMgr::LoadCurrentSlot(int32_t changeKind, bool reloadHwMappings, bool reloadMacros,
                                      bool reloadOddHwMappings, uint32_t slot, std::optional<uint64_t> onlyBlock)
{
    const ScopedTimingMs timing("LoadCurrentSlot " + std::to_string(slot) + " Mappings (" +
                                std::to_string(int(reloadHwMappings)) + ") and macros (" +
                                std::to_string(int(reloadMacros)) + ")");
    const RestoreOnExit restore(mCurrentSlot, mCurrentSlot, onlyBlock.has_value());
    if (onlyBlock)
    {
        mCurrentSlot = slot;
    }
    if (mCurrentSlot >= kMappingSlotCount || mHost == nullptr)
    {
        return;
    }
    const uint32_t current = mCurrentSlot;
    SlotMappingState& state = mSlotStates[current];
    for (auto& [id, widgets] : state.assignWidgets)
    {
        for (IAssignWidget* widget : widgets)
        {
            widget->SetAssignText({});
        }
    }

    const JuceQuorvelLib::PresetData* preset = mHost->GetCurrentPreset();
    const VersionConditions conditions = ComputeVersionConditions(preset, slot);
    auto instrumentOfSlot = [&](int32_t s) { return s >= 0 && s < 3 ? mSlotStates[s].instrumentId : 0; };
    auto storeValue = [&](int32_t id, float value)
    {
        if (id != kNoMappingId)
        {
            mHost->StoreCurrentValue(static_cast<uint32_t>(id), value);
        }
    };
    auto logMissing = [](const std::string& name, int32_t s)
    { QLOG_ERROR("parameters", "ParamMappingMgr: Can't find parameter '", name, "' in slot ", s); };
    auto clearEntry = [&](FamilyState& family, size_t i)
    {
        mMappingsDirty.exchange(true);
        family.targetIds[i] = kNoMappingId;
        WriteStoredTarget(MappingChangeKind::eMapping, family.slotParamIds[i], kNoMappingId);
    };

    std::vector<LoadRecord> records;
    for (auto& [name, family] : state.families)
    {
        const auto definition = std::find_if(mMappingFamilies.begin(), mMappingFamilies.end(),
                                             [&](const MappingFamily& f) { return f.name == name; });
        if (definition == mMappingFamilies.end())
        {
            QLOG_NOTICE("parameters", "Can't find mapping family ", name);
            continue;
        }
        const MappingFamily& def = *definition;
        const int32_t fs = def.destSlot == kDestSlotCurrent ? static_cast<int32_t>(current) : def.destSlot;
        const int32_t fsInstrument = instrumentOfSlot(fs);
        const uint32_t page = GetCurrentMappingPage(def.type);
        if (page >= def.pages.size())
        {
            std::string suffix;
            if (def.type == 1)
            {
                suffix =
                    " in instrument " + GetMappingProductCatalogue().GetProductName(static_cast<int32_t>(page), false);
            }
            else if (def.type == 2)
            {
                suffix = " in slot " + std::to_string(page);
            }
            QLOG_ERROR("parameters", "No mapping for param ", name, suffix);
            continue;
        }
        const std::vector<MappingEntry>& entries = def.pages[page];
        const bool hardwareFamily = name == kHardwareMappedFamily && !onlyBlock;
        const bool macroPseudoFamily = name == kMappedFamily && !onlyBlock;

        const size_t count = family.slotParamIds.size();
        family.targetIds.resize(count, kNoMappingId);
        family.ownerMacroIds.resize(count, kNoMappingId);
        int32_t run = 0;
        for (size_t i = 0; i < count; ++i)
        {
            const int32_t slotParam = family.slotParamIds[i];
            const int32_t owner = family.ownerMacroIds[i];
            int32_t t = QualifyStoredTarget(ReadStoredTarget(slotParam), fs);
            family.targetIds[i] = t;
            run = i > 0 && owner != kNoMappingId && owner == family.ownerMacroIds[i - 1] ? run + 1 : 0;

            // Range check.
            if (t != kNoMappingId && MappingSlotOf(t) >= kMappingSlotCount)
            {
                QLOG_ERROR("common", "Incorrect mapped id ", t, " on slot ", current, " mapping_family ", name, " idx ",
                           i);
                clearEntry(family, i);
                t = kNoMappingId;
            }
            // Targets of the old per-slot numbering.
            if (conditions.oldNumbering && t != kNoMappingId && fs == 0)
            {
                const auto u = static_cast<uint32_t>(t);
                const uint32_t local = u & ~kInternalBit;
                if (local < kOldLimit)
                {
                    const uint32_t converted =
                        (local + (local / kOldStride) * (kStride - kOldStride)) | (u & kInternalBit);
                    t = static_cast<int32_t>(converted);
                    mMappingsDirty.exchange(true);
                    family.targetIds[i] = t;
                    WriteStoredTarget(MappingChangeKind::eMapping, slotParam, t);
                }
            }
            // Targets that moved onto the parts' macro parameters.
            if ((conditions.movedMacros || conditions.movedInternalMacros) && current == 0 && t != kNoMappingId &&
                preset != nullptr)
            {
                const uint32_t s = MappingSlotOf(t);
                const uint32_t local = static_cast<uint32_t>(t) - s * kStride;
                const int32_t partInstrument =
                    s == 1 ? preset->mId.mInstrumentPart1 : (s == 2 ? preset->mId.mInstrumentPart2 : 0);
                int32_t offset = -1;
                if (conditions.movedMacros && partInstrument == kMovedMacroInstrument && local >= 1180 && local <= 1183)
                {
                    offset = static_cast<int32_t>(local - 1180);
                }
                else if (conditions.movedInternalMacros &&
                         std::find(kMovedInternalMacroInstruments.begin(), kMovedInternalMacroInstruments.end(),
                                   partInstrument) != kMovedInternalMacroInstruments.end() &&
                         (local & kInternalBit) != 0 && (local & ~kInternalBit) >= 142 &&
                         (local & ~kInternalBit) <= 145)
                {
                    offset = static_cast<int32_t>((local & ~kInternalBit) - 142);
                }
                if (offset >= 0)
                {
                    if (const std::optional<int32_t> macro = FindLocal(partInstrument, "__Macro1"))
                    {
                        t = Qualify(s, (*macro & static_cast<int32_t>(~kInternalBit)) + offset);
                        WriteMappingSlot(slotParam, fs, t, family, i);
                    }
                }
            }

            if (hardwareFamily || macroPseudoFamily)
            {
                const bool apply = reloadHwMappings || (reloadOddHwMappings && (i == 1 || i == 3 || i == 5 || i == 7));
                if (hardwareFamily && !apply)
                {
                    WriteMappingSlot(slotParam, fs, t, family, i);
                }
                else if (hardwareFamily)
                {
                    std::string targetName = i < entries.size() ? entries[i].name : std::string();
                    if (i < entries.size() && !entries[i].layouts.empty())
                    {
                        std::string controllerName;
                        if (const auto id =
                                mHost->FindReservedInternalParamId(ReservedInternalMappingParams::eMidiController))
                        {
                            const std::vector<std::string>& names = mHost->DescribeParam(*id).GetItemList().mNames;
                            if (!names.empty())
                            {
                                const auto n = static_cast<int64_t>(names.size());
                                const auto k =
                                    static_cast<int64_t>(ReadFloat(static_cast<int32_t>(*id)) * static_cast<float>(n));
                                controllerName = names[static_cast<size_t>(std::clamp<int64_t>(k, 0, n - 1))];
                                for (const MappingLayout& layout : entries[i].layouts)
                                {
                                    if (layout.name == controllerName)
                                    {
                                        targetName = layout.param;
                                    }
                                }
                            }
                        }
                    }
                    if (const std::optional<int32_t> m = fs >= 0 ? FindLocal(fsInstrument, targetName) : std::nullopt)
                    {
                        t = Qualify(static_cast<uint32_t>(fs), *m);
                        WriteMappingSlot(slotParam, fs, t, family, i);
                        storeValue(owner, ReadFloat(t));
                    }
                    else if (!targetName.empty())
                    {
                        logMissing(targetName, fs);
                    }
                }
                else if (!apply)
                {
                    if (t != kNoMappingId)
                    {
                        const std::string& targetName = mHost->DescribeParam(static_cast<uint32_t>(t)).mName;
                        if (std::none_of(entries.begin(), entries.end(),
                                         [&](const MappingEntry& e) { return e.name == targetName; }))
                        {
                            family.unknownTargetNames.insert(targetName);
                        }
                    }
                }
                else
                {
                    t = kNoMappingId;
                    if (!def.defaultMapping || i >= entries.size())
                    {
                        const auto widgets = state.assignWidgets.find(owner);
                        if (owner != kNoMappingId && widgets != state.assignWidgets.end())
                        {
                            for (IAssignWidget* widget : widgets->second)
                            {
                                widget->SetAssignText("-");
                            }
                        }
                        continue;
                    }
                    const ResolvedMappingEntry resolved =
                        ResolveMappingEntry(entries[i], state.instrumentId, static_cast<int32_t>(current));
                    if (resolved.name.empty())
                    {
                        clearEntry(family, i);
                    }
                    else if (const std::optional<int32_t> m =
                                 fs >= 0 ? FindLocal(fsInstrument, resolved.name) : std::nullopt)
                    {
                        t = Qualify(static_cast<uint32_t>(fs), *m);
                        WriteMappingSlot(slotParam, fs, t, family, i);
                    }
                    else
                    {
                        logMissing(resolved.name, fs);
                    }
                }
            }
            else if (reloadMacros ||
                     (onlyBlock && def.blockIndex >= 0 && *onlyBlock == static_cast<uint64_t>(def.blockIndex)))
            {
                // Instrument of the part.
                int32_t product = 0;
                if (preset != nullptr)
                {
                    if (current == 0)
                    {
                        product = preset->mId.mInstrumentId;
                    }
                    else if (current - 1 < preset->mPartIds.size())
                    {
                        product = preset->mPartIds[current - 1].mInstrumentId;
                    }
                    else
                    {
                        QLOG_INFO("preset", "Cannot get instrument on slot ", current, " - only ",
                                  preset->mPartIds.size(), " slots availables");
                    }
                }
                const std::vector<DefaultMacro>& defaults =
                    mDefaultMacroMappings->at(static_cast<size_t>(std::max(product, 0)));
                std::string displayName;
                std::string nameSource;
                ResolvedMappingEntry resolved;
                if (def.blockIndex >= 0 && static_cast<size_t>(def.blockIndex) < defaults.size())
                {
                    const DefaultMacro& macro = defaults[static_cast<size_t>(def.blockIndex)];
                    displayName = macro.name;
                    nameSource = macro.displayParamName;
                    if (i < macro.entries.size())
                    {
                        resolved =
                            ResolveMappingEntry(macro.entries[i], state.instrumentId, static_cast<int32_t>(current));
                    }
                }
                if (resolved.name.empty())
                {
                    clearEntry(family, i);
                    t = kNoMappingId;
                    if (i == 0)
                    {
                        const int32_t macroId = state.macroIds.at(static_cast<size_t>(def.blockIndex));
                        WriteFloat(MappingChangeKind::eBookkeeping, macroId, 0.0f);
                    }
                }
                else if (const std::optional<int32_t> m = FindLocal(state.instrumentId, resolved.name))
                {
                    t = Qualify(current, *m);
                    // A target belongs to one macro only: any other macro mapping of it is removed.
                    const int32_t steps = GetMacroStepCount();
                    for (SlotMappingState& other : mSlotStates)
                    {
                        for (int32_t k = 0; k < steps; ++k)
                        {
                            FamilyState& macroFamily = other.families[MacroFamilyName(static_cast<size_t>(k))];
                            for (size_t j = 0; j < macroFamily.slotParamIds.size(); ++j)
                            {
                                if (k == def.blockIndex && j == i)
                                {
                                    continue;
                                }
                                const int32_t stored = QualifyStoredTarget(
                                    ReadStoredTarget(macroFamily.slotParamIds[j]), static_cast<int32_t>(other.slot));
                                if (stored != t)
                                {
                                    continue;
                                }
                                QLOG_ERROR("macro",
                                           "Safety handling of parameters shared between multiple macros - should "
                                           "never happen");
                                const int32_t duplicateOwner =
                                    j < macroFamily.ownerMacroIds.size() ? macroFamily.ownerMacroIds[j] : kNoMappingId;
                                SetMappedParameterModel(static_cast<uint32_t>(duplicateOwner),
                                                        static_cast<uint32_t>(kNoMappingId), static_cast<int32_t>(j));
                                for (LoadRecord& record : records)
                                {
                                    if (record.ownerMacroId == duplicateOwner)
                                    {
                                        record.targetId = kNoMappingId;
                                        record.spare = kNoMappingId;
                                    }
                                }
                            }
                        }
                    }
                    WriteMappingSlot(slotParam, fs, t, family, i);
                }
                else
                {
                    logMissing(resolved.name, static_cast<int32_t>(current));
                }

                // The macro's name.
                if (i == 0 && def.blockIndex >= 0 &&
                    static_cast<size_t>(def.blockIndex) < state.macroNameParamIds.size())
                {
                    std::string text = displayName;
                    if (!nameSource.empty())
                    {
                        if (const std::optional<int32_t> source = FindLocal(state.instrumentId, nameSource))
                        {
                            if (ParamInterface* param =
                                    mHost->FindParam(static_cast<uint32_t>(Qualify(current, *source))))
                            {
                                const ParamValue& value = param->GetValue();
                                if (value.IsData())
                                {
                                    const auto* bytes = reinterpret_cast<const char*>(value.GetBytes());
                                    text.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? value.GetSize() : 0);
                                }
                                else
                                {
                                    const float f = value.GetFloat();
                                    text.assign(reinterpret_cast<const char*>(&f), sizeof(f));
                                }
                            }
                        }
                    }
                    const int32_t nameId = state.macroNameParamIds[static_cast<size_t>(def.blockIndex)];
                    if (nameId != kNoMappingId)
                    {
                        mHost->WriteParam(MappingChangeKind::eMapping, static_cast<uint32_t>(nameId),
                                          ParamValue(text.data(), text.size()));
                    }
                }

                // The new mapping's range, envelope and amount.
                if (t != kNoMappingId)
                {
                    const float v = ReadFloat(t);
                    ConstantTable constants;
                    constants.Set("_CUR_", v);
                    const EnvelopeSpec& spec = resolved.envelope;
                    constexpr int32_t kind = MappingChangeKind::eBookkeeping;
                    WriteFloat(kind, family.totalValueParamIds.at(i), v);
                    const MacroEnvelope& envelope = family.envelopes.at(i);
                    const size_t n = envelope.pointXParamIds.size();
                    if (n >= 2 && envelope.pointYParamIds.size() >= n)
                    {
                        WriteFloat(kind, envelope.indexParamId, 1.0f / static_cast<float>(n));
                        WriteFloat(kind, envelope.pointXParamIds[0], 0.0f);
                        WriteFloat(kind, envelope.pointYParamIds[0],
                                   EvaluateMappingFormula(spec.envYMin, constants, 0.0f));
                        WriteFloat(kind, envelope.pointXParamIds[1], 1.0f);
                        WriteFloat(kind, envelope.pointYParamIds[1],
                                   EvaluateMappingFormula(spec.envYMax, constants, 1.0f));
                        if (!spec.envYMid.empty())
                        {
                            PlaceEnvelopePoint(envelope, EvaluateMappingFormula(spec.envXMid, constants, 0.5f),
                                               EvaluateMappingFormula(spec.envYMid, constants, 0.5f));
                        }
                        else if (!spec.steps.empty())
                        {
                            std::vector<std::string> texts = spec.steps;
                            texts.push_back(texts.back());
                            const size_t s = spec.steps.size();
                            for (size_t q = 0; q <= s; ++q)
                            {
                                float y = 0.0f;
                                if (!texts[q].empty())
                                {
                                    try
                                    {
                                        y = static_cast<float>(ArithmeticExpression::Eval(texts[q], constants));
                                    }
                                    catch (const std::exception&)
                                    {
                                        QLOG_ERROR("parameters", "Invalid formula ", texts[q]);
                                        y = -1.0f;
                                    }
                                }
                                WriteFloat(kind, envelope.pointXParamIds.at(q),
                                           static_cast<float>(q) / static_cast<float>(s));
                                WriteFloat(kind, envelope.pointYParamIds.at(q), y);
                            }
                            WriteFloat(kind, envelope.indexParamId, static_cast<float>(s) / static_cast<float>(n));
                        }
                    }
                    const float lo = EvaluateMappingFormula(spec.min, constants, 0.0f);
                    const float hi = EvaluateMappingFormula(spec.max, constants, 1.0f);
                    const float rangeMin = lo < hi ? std::min(lo, v) : std::max(lo, v);
                    const float rangeMax = lo < hi ? std::max(hi, v) : std::min(hi, v);
                    WriteFloat(kind, family.minValueParamIds.at(i), rangeMin);
                    WriteFloat(kind, family.maxValueParamIds.at(i), rangeMax);
                    FitMappingToTarget(def.blockIndex, static_cast<int32_t>(i));
                    storeValue(owner, ReadFloat(owner));
                }
            }

            // Listener and record.
            if (t != kNoMappingId)
            {
                if (mHost->FindParam(static_cast<uint32_t>(t)) == nullptr)
                {
                    QLOG_ERROR("common", "Mapped Param Id not found ", t);
                    WriteMappingSlot(slotParam, kDestSlotAny, kNoMappingId, family, i);
                    continue;
                }
                if (state.listenedIds.insert(t).second)
                {
                    ListenTo(t);
                }
            }
            records.push_back({owner, t, kNoMappingId, run});
        }
    }

    // Base values of every part's macro targets.
    if (changeKind == 4)
    {
        auto at = [](const std::vector<int32_t>& list, size_t j) { return j < list.size() ? list[j] : kNoMappingId; };
        for (SlotMappingState& other : mSlotStates)
        {
            for (size_t k = 0; k < other.macroIds.size(); ++k)
            {
                const FamilyState* family = other.FindMacroFamily(k);
                if (family == nullptr)
                {
                    continue;
                }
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

    // Values and widgets of the loaded mappings.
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
            if (mHost->FindParam(static_cast<uint32_t>(entry.targetId)) == nullptr)
            {
                QLOG_ERROR("common", "Mapped Param Id not found ", entry.targetId);
                WriteStoredTarget(MappingChangeKind::eMapping, slotParamId, kNoMappingId);
                continue;
            }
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
                if (record.macroId != kNoMappingId)
                {
                    const float base = GetOrAddBaseValue(entry.targetId, mBaseValues, value);
                    WriteFloat(MappingChangeKind::eBookkeeping, record.macroId, base);
                    for (const int32_t macro : GetMacrosTargeting(record.macroId))
                    {
                        WriteFloat(MappingChangeKind::eBookkeeping, macro, base);
                    }
                }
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
    // Hardware sources show the value of what they drive.
    if (const auto hardware = state.families.find(kHardwareMappedFamily); hardware != state.families.end())
    {
        for (const int32_t owner : hardware->second.ownerMacroIds)
        {
            int32_t target = kNoMappingId;
            if (owner != kNoMappingId && GetFirstMappedTarget(owner, target) && target != kNoMappingId)
            {
                WriteFloat(MappingChangeKind::eTargetValue, owner, ReadFloat(target));
            }
        }
    }

    // Selectors of hardware sources: bipolar and two-state targets, clicks.
    for (const HardwareMapping& mapping : CollectHardwareMappings())
    {
        const auto widgets = state.assignWidgets.find(mapping.hardwareParamId);
        if (widgets == state.assignWidgets.end())
        {
            continue;
        }
        for (IAssignWidget* widget : widgets->second)
        {
            widget->SetNbDiscretizationSteps(0);
            widget->SetBipolar(0);
        }
        if (state.instrumentId < 0 || state.instrumentId >= kMappingProductCount ||
            mapping.secondTarget == kNoMappingId ||
            !mHost->HasMidiAssignments(static_cast<uint32_t>(mapping.hardwareParamId)))
        {
            continue;
        }
        const ParameterDescriptor& descriptor = mHost->DescribeParam(static_cast<uint32_t>(mapping.secondTarget));
        const std::vector<std::string>& bipolar =
            (*mInstrumentData)[static_cast<size_t>(state.instrumentId)].bipolarParams;
        const bool isBipolar = std::find(bipolar.begin(), bipolar.end(), descriptor.mName) != bipolar.end();
        const bool twoState = descriptor.mIsList && descriptor.GetItemList().GetCount() == 2;
        for (IAssignWidget* widget : widgets->second)
        {
            if (isBipolar)
            {
                widget->SetBipolar(1);
            }
            if (twoState)
            {
                widget->SetNbDiscretizationSteps(2);
            }
            if (widget->IsClickEnabled())
            {
                widget->EnableClick(1);
            }
        }
    }
    PublishProcessSnapshot();
}

void ParamMappingMgr::ComputeSlotLoadFlags(const JuceQuorvelLib::PresetData& preset, int32_t changedSlot, uint32_t slot,
                                           bool& reloadHwMappings, bool& reloadMacros, bool& anyMacroInUse,
                                           bool& reloadOddHwMappings) const
{
    const std::string prefix = slot >= 1 ? "_Slot" + std::to_string(slot) + "_" : std::string();
    const JuceQuorvelLib::PresetDataId& id = preset.mId;

    bool inUse = false;
    for (int32_t m = 1; m <= 4 && !inUse; ++m)
    {
        const std::string macro = std::to_string(m);
        const auto value = preset.mValues.find(prefix + "__Macro" + macro);
        inUse = value != preset.mValues.end() && value->second > 0.0f;
        for (int32_t q = 1; q <= 32 && !inUse; ++q)
        {
            inUse = HoldsMapping(preset.mTexts, prefix + "Macro" + macro + "_Mapped" + std::to_string(q));
        }
    }
    anyMacroInUse = anyMacroInUse || inUse;
    reloadMacros = !inUse;

    bool hwChanged = false;
    if (mHost != nullptr)
    {
        if (const auto changed =
                mHost->FindSlotReservedInternalParamId(ReservedInternalMappingParams::eHardwareMappingChanged, slot))
        {
            if (ParamInterface* param = mHost->FindParam(*changed))
            {
                hwChanged = param->GetValue().GetFloat() > 0.0f;
            }
        }
    }

    bool hwStored = false;
    if (slot == 1 || slot == 2)
    {
        for (int32_t q = 0; q <= 19 && !hwStored; ++q)
        {
            hwStored = HoldsMapping(preset.mTexts, prefix + "__HW_Mapped__" + std::to_string(q));
        }
    }
    reloadHwMappings = !hwStored && !hwChanged;
    reloadOddHwMappings = false;

    const bool fresh = !id.mFactory && id.mPlaylistPreset == 0 && id.mPDVersionFirst.empty();
    if (!id.mRestoredFromHostState && (!hwChanged || fresh))
    {
        reloadHwMappings = true;
    }
    if (!id.mFactory && !id.mRestoredFromHostState)
    {
        reloadOddHwMappings = true;
    }

    if (id.mMode != 0)
    {
        if (changedSlot == 0)
        {
            return;
        }
        if (slot == 0)
        {
            if (id.mAuxFlags[0] != 0 || id.mAuxFlags[1] != 0)
            {
                return;
            }
        }
        else if (static_cast<int32_t>(slot) == changedSlot)
        {
            return;
        }
        reloadHwMappings = false;
        reloadMacros = false;
        return;
    }
    if (inUse || hwStored || (id.mFactory && !id.mRestoredFromHostState && id.mPlaylistPreset == 0) ||
        !id.mPDVersionFirst.empty())
    {
        return;
    }
    reloadMacros = false;
}

} // namespace Quorvel::WrapperLib
