#include "jucequorvellib/src/Preset/PresetLayoutConversions.h"

#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetCatalogue.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"

#include <cstring>

namespace Quorvel::JuceQuorvelLib::PresetLayout
{

namespace
{
constexpr const char* kCategory = "preset";
constexpr const char* kHardwareMappingPrefix = "__HW_Mapped__";
constexpr size_t kHardwareMappingPrefixLength = 13;
constexpr int32_t kNotMapped = -1;

std::string PartPrefix(uint32_t part)
{
    return GetSlotNames(static_cast<int32_t>(part), kPresetPlayerInstrument).first;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool IsHardwareMappingKey(const std::string& key)
{
    return key.size() >= kHardwareMappingPrefixLength &&
           key.compare(0, kHardwareMappingPrefixLength, kHardwareMappingPrefix) == 0;
}

int32_t ReadLittleEndian(const std::string& text)
{
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(text[i])); };
    return static_cast<int32_t>(byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24));
}

std::string WriteLittleEndian(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    std::string text(4, '\0');
    for (size_t i = 0; i < 4; ++i)
    {
        text[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    return text;
}

// Moves the part's prefixed values and texts to their plain keys and drops everything else; in part 2 the
// hardware-mapping integers go back from the part's numbering to the single preset's.
void ExtractPartEntries(PresetData& preset, uint32_t part)
{
    const std::string prefix = PartPrefix(part);
    std::map<std::string, float> values;
    for (const auto& [key, value] : preset.mValues)
    {
        if (StartsWith(key, prefix))
        {
            values.emplace(key.substr(prefix.size()), value);
        }
    }
    std::map<std::string, std::string> texts;
    for (const auto& [key, text] : preset.mTexts)
    {
        if (!StartsWith(key, prefix))
        {
            continue;
        }
        std::string stripped = key.substr(prefix.size());
        std::string content = text;
        if (part == 2 && IsHardwareMappingKey(stripped) && content.size() >= 4)
        {
            const int32_t mapped = ReadLittleEndian(content);
            if (mapped != kNotMapped)
            {
                content = WriteLittleEndian(mapped - kPart2HardwareMappingOffset);
            }
        }
        texts.emplace(std::move(stripped), std::move(content));
    }
    preset.mValues = std::move(values);
    preset.mTexts = std::move(texts);
}

// The record's values and texts under the part's prefix; in part 2 the hardware-mapping integers move to the part's
// numbering (an unmapped -1 stays -1, a text too short to hold an integer is dropped).
void PrefixPartEntries(PresetData& preset, uint32_t part)
{
    const std::string prefix = PartPrefix(part);
    std::map<std::string, float> values;
    for (const auto& [key, value] : preset.mValues)
    {
        values.emplace(prefix + key, value);
    }
    std::map<std::string, std::string> texts;
    for (const auto& [key, text] : preset.mTexts)
    {
        if (part == 2 && IsHardwareMappingKey(key))
        {
            if (text.size() < 4)
            {
                continue;
            }
            const int32_t mapped = ReadLittleEndian(text);
            texts.emplace(prefix + key, mapped == kNotMapped ? WriteLittleEndian(kNotMapped)
                                                             : WriteLittleEndian(mapped + kPart2HardwareMappingOffset));
            continue;
        }
        texts.emplace(prefix + key, text);
    }
    preset.mValues = std::move(values);
    preset.mTexts = std::move(texts);
}
} // namespace

int32_t GetChildCount(int32_t instrumentKind)
{
    switch (instrumentKind)
    {
    case 1:
    case 7:
    case 50:
    case 60:
        return 2;
    case 13:
        return 12;
    case 26:
        return 10;
    case 105:
        return 1;
    default:
        return 0;
    }
}

bool ConvertPresetToPrismDeckSlot(PresetData& preset, uint32_t part, int32_t mode)
{
    if (part == 0)
    {
        QLOG_INFO(kCategory, "Cannot load a preset on slot 0 ", PresetToLogString(preset.mId));
        return false;
    }
    if (part > 2)
    {
        QLOG_ERROR(kCategory, "Cannot convert on slot bigger than 2 (prism deck slots nb)",
                   PresetToLogString(preset.mId));
        return false;
    }
    const PresetDataId single = preset.mId;
    std::vector<PresetDataId> singleParts = preset.mPartIds;
    preset.mPartIds.assign(2, PresetDataId{});
    preset.mPartIdLists.assign(2, std::vector<PresetDataId>{});
    preset.mPartIds[part - 1] = single;
    preset.mPartIdLists[part - 1] = std::move(singleParts);

    PresetDataId& id = preset.mId;
    if (part == 1)
    {
        id.mInstrumentPart1 = single.mInstrumentId;
        id.mInstrumentPart1VariationIdx = single.mVariationIndex;
        id.mInstVersionPart1 = single.mInstrumentVersion;
    }
    else
    {
        id.mInstrumentPart2 = single.mInstrumentId;
        id.mInstrumentPart2VariationIdx = single.mVariationIndex;
        id.mInstVersionPart2 = single.mInstrumentVersion;
    }
    id.mInstrumentId = kPresetPlayerInstrument;
    id.mMode = mode;
    QLOG_ERROR(kCategory, "VERSION_STRING not defined !");
    id.mInstrumentVersion = kMultiPartVersionText;
    PrefixPartEntries(preset, part);
    return true;
}

bool RemoveSlot(PresetData& preset, uint32_t part)
{
    if (part == 0)
    {
        QLOG_ERROR(kCategory, "This preset is a Single - cannot remove slot - ", PresetToLogString(preset.mId));
        return false;
    }
    if (!IsMultiPartKind(preset.mId.mInstrumentId))
    {
        QLOG_ERROR(kCategory, "Can remove slot ONLY on prismDeck - ", PresetToLogString(preset.mId));
        return false;
    }
    if (part > preset.mPartIds.size())
    {
        QLOG_ERROR(kCategory, "Trying to remove slot ", part, " when preset only has ", preset.mPartIds.size(),
                   " children - ", PresetToLogString(preset.mId));
        return false;
    }
    PresetDataId& id = preset.mId;
    if (part == 1)
    {
        id.mInstrumentPart1 = 0;
        id.mInstrumentPart1VariationIdx = -1;
        id.mInstVersionPart1.clear();
    }
    else if (part == 2)
    {
        id.mInstrumentPart2 = 0;
        id.mInstrumentPart2VariationIdx = -1;
        id.mInstVersionPart2.clear();
    }
    preset.mPartIds[part - 1] = PresetDataId{};
    if (part - 1 < preset.mPartIdLists.size())
    {
        preset.mPartIdLists[part - 1].clear();
    }
    const std::string prefix = PartPrefix(part);
    std::erase_if(preset.mValues, [&](const auto& entry) { return StartsWith(entry.first, prefix); });
    std::erase_if(preset.mTexts, [&](const auto& entry) { return StartsWith(entry.first, prefix); });
    return true;
}

bool ConvertPrismDeckSlotToPluginSingle(PresetData& preset, uint32_t part, bool keepNames)
{
    if (part == 0)
    {
        QLOG_INFO(kCategory, "Cannot convert slot 0 (Not supported) - ", PresetToLogString(preset.mId));
        return false;
    }
    if (!IsMultiPartKind(preset.mId.mInstrumentId))
    {
        QLOG_ERROR(kCategory, "Can convert ONLY prismDeck - ", PresetToLogString(preset.mId));
        return false;
    }
    if (part != 1 && preset.mId.mMode == 0)
    {
        QLOG_ERROR(kCategory, "Cannot convert slot ", part, " as the current slot is a Single - ",
                   PresetToLogString(preset.mId));
        return false;
    }
    if (part > preset.mPartIds.size())
    {
        QLOG_ERROR(kCategory, "Trying to extract slot ", part, " to single when preset only has ",
                   preset.mPartIds.size(), " children - ", PresetToLogString(preset.mId));
        return false;
    }
    const PresetDataId& multi = preset.mId;
    const bool bothPartsUsed = multi.mMode == 1 && (multi.mInstrumentId == 60 || multi.mInstrumentId == 1) &&
                               multi.mInstrumentPart1 != 0 && multi.mInstrumentPart2 != 0;
    std::string keptName;
    std::string keptBank;
    if (!bothPartsUsed && keepNames)
    {
        keptName = multi.mName;
        keptBank = multi.mBank;
    }
    // The part list is read before anything changes: a record without it fails here, untouched.
    std::vector<PresetDataId> children = preset.mPartIdLists.at(part - 1);
    preset.mId = preset.mPartIds[part - 1];
    preset.mPartIds = std::move(children);
    preset.mPartIdLists.resize(preset.mPartIds.size());
    if (!keptName.empty())
    {
        preset.mId.mName = keptName;
    }
    if (!keptBank.empty())
    {
        preset.mId.mBank = keptBank;
    }
    ExtractPartEntries(preset, part);
    return true;
}

void ConvertPresetChildXToChildY(PresetData& preset, int32_t from, int32_t to)
{
    if (from == to)
    {
        QLOG_INFO(kCategory, "Do not convert when src and dest are identical");
        return;
    }
    if (GetSlotNames(0, preset.mId.mInstrumentId).first.empty())
    {
        QLOG_ERROR(kCategory, "Cannot convert slot when no instrument specified - ", PresetToLogString(preset.mId));
        return;
    }
    const std::string source = GetSlotNames(from + 1, preset.mId.mInstrumentId).first;
    const std::string destination = GetSlotNames(to + 1, preset.mId.mInstrumentId).first;
    std::map<std::string, float> values;
    for (const auto& [key, value] : preset.mValues)
    {
        if (StartsWith(key, source))
        {
            values[destination + key.substr(source.size())] = value;
        }
    }
    std::map<std::string, std::string> texts;
    for (const auto& [key, text] : preset.mTexts)
    {
        if (StartsWith(key, source))
        {
            texts[destination + key.substr(source.size())] = text;
        }
    }
    preset.mValues = std::move(values);
    preset.mTexts = std::move(texts);
}

std::vector<uint32_t> GetChildParameterIds(IPresetParamWrapper& wrapper, int32_t child, uint32_t part, uint32_t slotSet)
{
    std::vector<uint32_t> ids;
    for (const uint32_t id : wrapper.GetParamIds(part, slotSet))
    {
        if (wrapper.GetParamSingleId(id) == child)
        {
            ids.push_back(id);
        }
    }
    return ids;
}

PresetData CollectChildParameters(IPresetParamWrapper& wrapper, int32_t child, uint32_t part)
{
    PresetData record;
    for (const uint32_t id : GetChildParameterIds(wrapper, child, part, 0))
    {
        wrapper.StoreParamValue(record, id, 0);
    }
    return record;
}

bool ConvertSlot(IPresetManager& manager, IPresetParamWrapper& wrapper, const PresetDataId& editedIdentity,
                 int32_t from, int32_t to, uint32_t part, uint32_t slotSet)
{
    PresetData record = CollectChildParameters(wrapper, from, part);
    if (part != 0)
    {
        // The collected values carry the part's prefix: the child renaming works on the plain names.
        ExtractPartEntries(record, part);
    }
    record.mId = editedIdentity;
    ConvertPresetChildXToChildY(record, from, to);
    if (part != 0)
    {
        ConvertPresetToPrismDeckSlot(record, part, 2);
    }
    ApplyRecordToIds(manager, wrapper, record, GetChildParameterIds(wrapper, to, part, slotSet), part, slotSet);
    return true;
}

void ApplyRecordToIds(IPresetManager& manager, IPresetParamWrapper& wrapper, PresetData& record,
                      const std::vector<uint32_t>& ids, uint32_t part, uint32_t slotSet)
{
    const bool skipUpgrade = part > 0 && part - 1 < record.mPartIds.size() &&
                             (record.mPartIds[part - 1].mName.empty() || record.mPartIds[part - 1].mBank.empty());
    if (!skipUpgrade)
    {
        for (const uint32_t id : ids)
        {
            wrapper.UpgradeParamValue(record, id, slotSet);
        }
        wrapper.RunVersionConverter(record, part, slotSet);
        manager.StampInstrumentVersions(wrapper, record);
    }
    for (const uint32_t id : ids)
    {
        wrapper.ApplyParamValue(record, id, slotSet);
    }
}

} // namespace Quorvel::JuceQuorvelLib::PresetLayout
