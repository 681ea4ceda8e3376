#include "Preset/PresetPartOperations.h"

#include "Preset/PresetCatalogue.h"
#include "basictools/Log.h"

#include <algorithm>
#include <cctype>

namespace Quorvel::JuceQuorvelLib::PresetPartOperations
{

namespace
{

constexpr const char* kCategory = "preset";
constexpr int32_t kPresetPlayerId = 60;
constexpr uint32_t kNoTarget = 0xFFFFFFFFu;

bool IsPlayerKind(int32_t instrumentId)
{
    return instrumentId == 1 || instrumentId == 50 || instrumentId == 60;
}

bool IsFullTwoPart(const PresetDataId& id)
{
    return id.mMode == 1 && (id.mInstrumentId == 60 || id.mInstrumentId == 1) && id.mInstrumentPart1 != 0 &&
           id.mInstrumentPart2 != 0;
}

const PresetDataId* FindEntry(const PresetData& preset, uint32_t slot)
{
    if (slot == 0)
    {
        return &preset.mId;
    }
    if (slot > preset.mPartIds.size())
    {
        QLOG_INFO(kCategory, "Cannot get instrument on slot ", slot, " - only ", preset.mPartIds.size(),
                  " slots availables");
        return nullptr;
    }
    return &preset.mPartIds[slot - 1];
}

// The part that owns the macros of a preset-player preset that is not a full two-part preset; 0 when none does.
int32_t MacroOwningPart(const PresetData& preset)
{
    const PresetDataId& id = preset.mId;
    if (!IsPlayerKind(id.mInstrumentId) || IsFullTwoPart(id))
    {
        return 0;
    }
    if (id.mInstrumentPart1 != 0)
    {
        return 1;
    }
    if (id.mInstrumentPart2 != 0)
    {
        return 2;
    }
    if (preset.mPartIds.size() >= 2)
    {
        return preset.mPartIds[0].mInstrumentId != 0 ? 1 : preset.mPartIds[1].mInstrumentId != 0 ? 2 : 0;
    }
    return 0;
}

std::string MacroOwningPrefix(const PresetData& preset)
{
    const int32_t part = MacroOwningPart(preset);
    return part == 0 ? std::string() : GetSlotNames(part, kPresetPlayerId).first;
}

// Appends `piece` to `path`: an empty piece adds nothing; one "/" separates non-empty neighbours.
void AppendPathPiece(std::string& path, const std::string& piece)
{
    if (piece.empty())
    {
        return;
    }
    if (!path.empty() && path.back() != '/' && piece.front() != '/')
    {
        path += '/';
    }
    path += piece;
}

std::optional<uint32_t> ReadTarget(const std::string& value)
{
    if (value.size() < 4)
    {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

int32_t ComputeVariationIndex(float value, size_t count)
{
    if (count == 0)
    {
        return 0;
    }
    const float scaled = static_cast<float>(count) * value;
    const auto last = static_cast<int32_t>(count) - 1;
    if (!(scaled > 0.0f))
    {
        return 0;
    }
    if (scaled >= static_cast<float>(count))
    {
        return last;
    }
    return std::clamp(static_cast<int32_t>(scaled), 0, last);
}

int32_t VariationInstrument(const PresetData& preset, uint32_t slot)
{
    return slot == 1 ? preset.mId.mInstrumentPart1 : slot == 2 ? preset.mId.mInstrumentPart2 : preset.mId.mInstrumentId;
}

std::string VariationSelectorName(const std::string& parameter, uint32_t slot)
{
    return slot == 1 ? "_Slot1_" + parameter : slot == 2 ? "_Slot2_" + parameter : parameter;
}

bool IsBlank(unsigned char c)
{
    return std::isspace(c) != 0;
}

std::string NormalizeMacroName(const std::string& name)
{
    size_t begin = 0;
    size_t end = name.size();
    while (begin < end && IsBlank(static_cast<unsigned char>(name[begin])))
    {
        ++begin;
    }
    while (end > begin && IsBlank(static_cast<unsigned char>(name[end - 1])))
    {
        --end;
    }
    std::string text;
    text.reserve(end - begin);
    bool afterBlank = true;
    for (size_t i = begin; i < end; ++i)
    {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsBlank(c))
        {
            if (!afterBlank)
            {
                text += static_cast<char>(c);
            }
            afterBlank = true;
            continue;
        }
        text += static_cast<char>(afterBlank ? std::toupper(c) : std::tolower(c));
        afterBlank = false;
    }
    for (size_t at = text.find("Fx"); at != std::string::npos; at = text.find("Fx", at + 2))
    {
        text[at + 1] = 'X';
    }
    return text;
}

} // namespace

// --- Part layout ----------------------------------------------------------------------------------------------------

int32_t GetSlotInstrumentId(const PresetData& preset, uint32_t slot)
{
    const PresetDataId* entry = FindEntry(preset, slot);
    return entry == nullptr ? 0 : entry->mInstrumentId;
}

std::vector<uint32_t> GetInstrumentIds(const PresetData& preset)
{
    std::vector<uint32_t> ids;
    ids.reserve(preset.mPartIds.size() + 1);
    ids.push_back(static_cast<uint32_t>(preset.mId.mInstrumentId));
    for (const PresetDataId& part : preset.mPartIds)
    {
        ids.push_back(static_cast<uint32_t>(part.mInstrumentId));
    }
    return ids;
}

std::string GetSlotInstrumentVersionText(const PresetData& preset, uint32_t slot)
{
    const PresetDataId* entry = FindEntry(preset, slot);
    return entry == nullptr ? std::string() : entry->mInstrumentVersion;
}

VersionNumber GetSlotInstrumentVersion(const PresetData& preset, uint32_t slot)
{
    std::string text = GetSlotInstrumentVersionText(preset, slot);
    if (text.empty())
    {
        return {};
    }
    while (std::count(text.begin(), text.end(), '.') > 2)
    {
        text.erase(text.rfind('.'));
    }
    return ParseVersion(text);
}

PresetData MakeSlotPreset(const PresetDataId& identity, const PresetData& templatePreset, uint32_t slot,
                          int32_t instrumentId)
{
    PresetData result;
    result.mId = templatePreset.mId;
    result.mPartIds = templatePreset.mPartIds;
    result.mPartIdLists = templatePreset.mPartIdLists;
    if (slot > 0)
    {
        if (templatePreset.mId.mMode == 0)
        {
            result.mId = identity;
            result.mId.mInstrumentPart1 = identity.mInstrumentId;
            result.mId.mInstVersionPart1 = identity.mInstrumentVersion;
            result.mId.mInstrumentId = kPresetPlayerId;
            result.mId.mInstrumentVersion = identity.mPDVersionLast;
            result.mId.mMode = 0;
        }
        result.mPartIds.at(slot - 1) = identity;
    }
    else
    {
        result.mId = identity;
        result.mId.mInstrumentId = instrumentId;
        size_t partCount = 0;
        switch (instrumentId)
        {
        case 1:
        case 7:
        case 50:
        case 60:
            partCount = 2;
            break;
        case 13:
            partCount = 12;
            break;
        case 26:
            partCount = 10;
            result.mId.mMode = 1;
            break;
        case 105:
            partCount = 1;
            result.mId.mMode = 1;
            break;
        default:
            break;
        }
        if (partCount > 0 && result.mId.mMode == 1)
        {
            result.mPartIds.resize(partCount);
            if (instrumentId != kPresetPlayerId)
            {
                for (PresetDataId& part : result.mPartIds)
                {
                    part.mMode = 0;
                    part.mInstrumentId = instrumentId;
                }
            }
        }
    }
    result.mId.mAuxFlags = {0, 0};
    return result;
}

bool ReplacePrismDeckSlotWithPluginSingle(PresetData& target, const PresetData& source, uint32_t slot)
{
    if (slot == 0)
    {
        QLOG_INFO(kCategory, "Cannot load a preset on slot 0 ", PresetToLogString(target.mId));
        return false;
    }
    if (slot >= 3)
    {
        QLOG_ERROR(kCategory, "Cannot convert on slot bigger than 2 (prism deck slots nb)",
                   PresetToLogString(target.mId));
        return false;
    }
    if (target.mId.mInstrumentId != kPresetPlayerId)
    {
        QLOG_ERROR(kCategory, "Cannot replace a slot in a preset that is not an prism deck preset.",
                   PresetToLogString(target.mId));
        return false;
    }
    if (source.mId.mInstrumentId == kPresetPlayerId)
    {
        QLOG_ERROR(kCategory, "Must replace an prismdeck slot with a single instrument preset data source.",
                   PresetToLogString(target.mId));
        return false;
    }
    if (target.mId.mMode != 1)
    {
        QLOG_ERROR(kCategory, "Prism Deck presets must have eMode_Multi.", PresetToLogString(target.mId));
        return false;
    }
    if (target.mPartIds.size() < 2)
    {
        target.mPartIds.resize(2);
    }
    if (target.mPartIdLists.size() < 2)
    {
        target.mPartIdLists.resize(2);
    }
    target.mPartIds[slot - 1] = source.mId;
    target.mPartIdLists[slot - 1] = source.mPartIds;
    PresetDataId& id = target.mId;
    if (slot == 1)
    {
        id.mInstrumentPart1 = source.mId.mInstrumentId;
        id.mInstrumentPart1VariationIdx = source.mId.mVariationIndex;
        id.mInstVersionPart1 = source.mId.mInstrumentVersion;
    }
    else
    {
        id.mInstrumentPart2 = source.mId.mInstrumentId;
        id.mInstrumentPart2VariationIdx = source.mId.mVariationIndex;
        id.mInstVersionPart2 = source.mId.mInstrumentVersion;
    }
    QLOG_ERROR(kCategory, "VERSION_STRING not defined !");
    id.mInstrumentVersion = std::to_string(kPresetPlayerMajorVersion);

    const std::string prefix = GetSlotNames(static_cast<int32_t>(slot), kPresetPlayerId).first;
    std::erase_if(target.mValues, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    std::erase_if(target.mTexts, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    for (const auto& [name, value] : source.mValues)
    {
        target.mValues[prefix + name] = value;
    }
    for (const auto& [name, value] : source.mTexts)
    {
        target.mTexts[prefix + name] = value;
    }
    return true;
}

std::pair<int32_t, int32_t> GetPrismDeckFxSelectors(int32_t instrumentId)
{
    switch (instrumentId)
    {
    case 0:
        return {0, 0};
    case 9:
    case 12:
    case 23:
    case 88:
        return {6, 4};
    case 11:
    case 14:
    case 18:
    case 38:
    case 57:
    case 87:
    case 98:
    case 103:
        return {4, 7};
    case 13:
    case 27:
    case 36:
        return {5, 4};
    case 17:
    case 59:
        return {5, 6};
    default:
        return {5, 7};
    }
}

bool UpgradeFxSelectors(PresetData& preset)
{
    if (preset.mId.mInstrumentId != kPresetPlayerId || preset.mPartIds.empty())
    {
        return false;
    }
    const auto [fx1, fx2] = GetPrismDeckFxSelectors(preset.mPartIds.front().mInstrumentId);
    preset.mValues["FX1_SELECTOR"] = static_cast<float>(fx1) * 0.083333336f;
    preset.mValues["FX2_SELECTOR"] = static_cast<float>(fx2) * 0.083333336f;
    return true;
}

void SetPrismDeckVersions(int32_t instrumentId, PresetDataId& identity, bool setLast)
{
    if (instrumentId != kPresetPlayerId)
    {
        return;
    }
    if (identity.mFactory && identity.mPDVersionFirst.empty())
    {
        identity.mPDVersionFirst = kPresetPlayerVersionStamp;
    }
    if (setLast)
    {
        identity.mPDVersionLast = kPresetPlayerVersionStamp;
    }
}

bool UpdateVariationIndex(PresetData& preset, uint32_t slot)
{
    const auto& table = InstrumentVariationTable::Get();
    if (table.empty())
    {
        return true;
    }
    if (slot > 2)
    {
        return false;
    }
    const auto entry = table.find(VariationInstrument(preset, slot));
    if (entry == table.end())
    {
        return true;
    }
    const auto selector = preset.mValues.find(VariationSelectorName(entry->second.mParameterName, slot));
    if (selector == preset.mValues.end())
    {
        return false;
    }
    const int32_t index = ComputeVariationIndex(selector->second, entry->second.mVariationNames.size());
    if (slot == 0)
    {
        preset.mId.mVariationIndex = index;
        return true;
    }
    (slot == 1 ? preset.mId.mInstrumentPart1VariationIdx : preset.mId.mInstrumentPart2VariationIdx) = index;
    if (preset.mPartIds.size() >= slot)
    {
        preset.mPartIds[slot - 1].mVariationIndex = index;
    }
    return true;
}

bool CheckVariationIndex(const PresetData& preset, uint32_t slot)
{
    const auto& table = InstrumentVariationTable::Get();
    const int32_t instrument = VariationInstrument(preset, slot);
    const auto entry = table.find(instrument);
    if (table.empty() || instrument == 0 || entry == table.end())
    {
        return true;
    }
    const PresetDataId& id = preset.mId;
    const auto selector = preset.mValues.find(VariationSelectorName(entry->second.mParameterName, slot));
    if (selector == preset.mValues.end())
    {
        return instrument == 26 && !IsFullTwoPart(id);
    }
    const int32_t index = ComputeVariationIndex(selector->second, entry->second.mVariationNames.size());
    if (slot == 0)
    {
        return index == id.mVariationIndex && IsValidVariationIndex(instrument, index);
    }
    if (slot > 2)
    {
        return true;
    }
    const int32_t stored = slot == 1 ? id.mInstrumentPart1VariationIdx : id.mInstrumentPart2VariationIdx;
    if (index != stored || !IsValidVariationIndex(instrument, index))
    {
        return false;
    }
    if (IsFullTwoPart(id))
    {
        // A full two-part preset without the part's identity cannot be confirmed.
        return preset.mPartIds.size() >= slot && preset.mPartIds[slot - 1].mVariationIndex == index;
    }
    return true;
}

bool IsValidVariationIndex(int32_t instrumentId, int32_t index)
{
    const auto& table = InstrumentVariationTable::Get();
    const auto entry = table.find(instrumentId);
    if (entry == table.end())
    {
        return true;
    }
    return index >= 0 && static_cast<size_t>(index) < entry->second.mVariationNames.size();
}

// --- Parameters and macros ------------------------------------------------------------------------------------------

bool RemoveParameters(PresetData& preset, const std::vector<std::string>& floatNames,
                      const std::vector<std::string>& textNames)
{
    size_t erased = 0;
    for (const std::string& name : floatNames)
    {
        erased += preset.mValues.erase(name);
    }
    for (const std::string& name : textNames)
    {
        erased += preset.mTexts.erase(name);
    }
    return erased > 0;
}

bool RemoveMacrosParameters(PresetData& preset, uint32_t slot, bool onlyUnmapped, uint32_t macroIndex, bool oneMacro)
{
    const std::string prefix =
        slot == 0 ? std::string() : GetSlotNames(static_cast<int32_t>(slot), preset.mId.mInstrumentId).first;
    if (oneMacro && macroIndex > 3)
    {
        QLOG_ERROR(kCategory, "Cannot remove macro at index ", macroIndex);
        return false;
    }
    std::vector<std::string> floatNames;
    std::vector<std::string> textNames;
    for (uint32_t n = 1; n <= 4; ++n)
    {
        if (oneMacro && n != macroIndex + 1)
        {
            continue;
        }
        const std::string number = std::to_string(n);
        const std::string macro = prefix + "Macro" + number;
        if (!onlyUnmapped)
        {
            floatNames.push_back(prefix + "__Macro" + number);
            textNames.push_back(prefix + "__Macro" + number + "_Name");
        }
        for (int j = 1; j <= 36; ++j)
        {
            const std::string mapping = std::to_string(j);
            const std::string recordName = macro + "_Mapped" + mapping;
            if (onlyUnmapped)
            {
                const auto record = preset.mTexts.find(recordName);
                if (record != preset.mTexts.end())
                {
                    const std::optional<uint32_t> target = ReadTarget(record->second);
                    if (target && *target != kNoTarget)
                    {
                        continue;
                    }
                }
            }
            textNames.push_back(recordName);
            for (const char* suffix : {"_Amount", "_MinValue", "_MaxValue", "_BaseValue", "_TotalValue"})
            {
                floatNames.push_back(macro + suffix + mapping);
            }
            const std::string envelope = macro + "_Env" + mapping;
            floatNames.push_back(envelope + "_LastActivePointIndex");
            for (int k = 1; k <= 32; ++k)
            {
                floatNames.push_back(envelope + "_PointX" + std::to_string(k));
                floatNames.push_back(envelope + "_PointY" + std::to_string(k));
            }
        }
    }
    if (!oneMacro && !onlyUnmapped)
    {
        for (int i = 0; i <= 19; ++i)
        {
            textNames.push_back(prefix + "__HW_Mapped__" + std::to_string(i));
            textNames.push_back(prefix + "__Mapped__" + std::to_string(i));
        }
    }
    return RemoveParameters(preset, floatNames, textNames);
}

void NormalizeMacroNameTexts(std::map<std::string, std::string>& texts, const std::string& prefix)
{
    for (int n = 1; n <= 4; ++n)
    {
        const auto name = texts.find(prefix + "Macro" + std::to_string(n) + "_Name");
        if (name != texts.end())
        {
            name->second = NormalizeMacroName(name->second);
        }
    }
}

bool NormalizeMacroNames(PresetData& preset)
{
    const int32_t kind = preset.mId.mInstrumentId;
    int32_t partCount = 0;
    switch (kind)
    {
    case 7:
        partCount = 2;
        break;
    case 13:
        partCount = 12;
        break;
    case 26:
        partCount = 10;
        break;
    case 105:
        partCount = 1;
        break;
    default:
        break;
    }
    if (IsPlayerKind(kind))
    {
        NormalizeMacroNameTexts(preset.mTexts, "");
        NormalizeMacroNameTexts(preset.mTexts, MacroOwningPrefix(preset) + "__");
    }
    else if (partCount > 0)
    {
        for (int32_t part = 0; part < partCount; ++part)
        {
            NormalizeMacroNameTexts(preset.mTexts, GetSlotNames(part, kind).first);
        }
    }
    else
    {
        NormalizeMacroNameTexts(preset.mTexts, "");
        NormalizeMacroNameTexts(preset.mTexts, GetSlotNames(0, kind).first + "__");
    }
    return true;
}

bool RemoveReservedStateKeys(PresetData& preset)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : preset.mTexts)
    {
        if (name.find("__STATE__RESERVED__") != std::string::npos)
        {
            names.push_back(name);
        }
    }
    return RemoveParameters(preset, {}, names);
}

// --- Identity texts -------------------------------------------------------------------------------------------------

std::string MakeFilePath(const PresetDataId& identity, const std::string& folder, bool factory)
{
    for (const std::string* piece : {&identity.mBank, &identity.mName})
    {
        if (!piece->empty() && !PresetData::IsSafePathElement(*piece))
        {
            QLOG_ERROR(kCategory, "Refused preset path of bank \"", identity.mBank, "\" and name \"", identity.mName,
                       "\"");
            return {};
        }
    }
    std::string path = folder;
    AppendPathPiece(path, factory ? "Factory" : "User");
    AppendPathPiece(path, identity.mBank);
    AppendPathPiece(path, identity.mName);
    return path;
}

nlohmann::json ToStatisticsJson(const PresetDataId& identity, bool modified)
{
    std::string path = GetProductName(identity.mInstrumentId, true);
    AppendPathPiece(path, MakeFilePath(identity, "", identity.mFactory));
    nlohmann::json json = nlohmann::json::object();
    json["path"] = path;
    if (!identity.mFactory)
    {
        json["preset_name"] = identity.mName;
        json["type_name"] = identity.mTypeV2;
        json["instrument_name"] = GetProductName(identity.mInstrumentId, false);
    }
    if (modified)
    {
        json["preset_modified"] = "1";
    }
    return json;
}

std::string PresetDataToLogString(const PresetData& preset)
{
    std::string text = PresetToLogString(preset.mId);
    for (const PresetDataId& part : preset.mPartIds)
    {
        text += "\n Single - " + PresetToLogString(part);
    }
    return text;
}

} // namespace Quorvel::JuceQuorvelLib::PresetPartOperations
