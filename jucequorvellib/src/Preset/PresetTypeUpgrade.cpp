// Second-scheme classification (type, subtype, grouped characteristics) of identities saved with the first scheme,
// and the renames the classification went through.

#include "Preset/PresetCatalogue.h"
#include "Preset/PresetData.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace Quorvel::JuceQuorvelLib
{

namespace
{

using SWordRow = std::pair<std::string_view, std::string_view>;

// Characteristic word -> subtype, one table per first-scheme type. Constant data, looked up without allocating.
constexpr SWordRow kBassSubtypes[] = {{"Aggressive", "Hard Bass"}, {"Dark", "Sub Bass"},  {"Digital", "Digital Bass"},
                                      {"Hard", "Hard Bass"},       {"Quiet", "Sub Bass"}, {"Short", "Plucked Bass"}};
constexpr SWordRow kLeadSubtypes[] = {{"Aggressive", "Hard Lead"}, {"Ambient", "Soft Lead"},  {"Dark", "Soft Lead"},
                                      {"Ensemble", "Poly Lead"},   {"Funky", "Solo Lead"},    {"Hard", "Hard Lead"},
                                      {"Quiet", "Soft Lead"},      {"Short", "Plucked Lead"}, {"Simple", "Solo Lead"},
                                      {"Soft", "Soft Lead"}};
constexpr SWordRow kPadSubtypes[] = {
    {"Acid", "Bright Pad"},   {"Aggressive", "Bright Pad"},  {"Ambient", "Ambient Pad"}, {"Bizarre", "Evolving Pad"},
    {"Bright", "Bright Pad"}, {"Complex", "Evolving Pad"},   {"Dark", "Ambient Pad"},    {"Digital", "Bright Pad"},
    {"Hard", "Bright Pad"},   {"Long", "Ambient Pad"},       {"Quiet", "Ambient Pad"},   {"Simple", "Ambient Pad"},
    {"Soft", "Ambient Pad"},  {"Soundtrack", "Evolving Pad"}};
constexpr SWordRow kSfxSubtypes[] = {{"Ambient", "Ambient SFX"}, {"Noise", "Noise"}, {"Soundtrack", "Soundtrack"}};
constexpr SWordRow kStringsSubtypes[] = {
    {"Ensemble", "String Ensemble"}, {"Long", "Bowed Strings"}, {"Short", "Plucked Strings"}};

template <size_t N>
const std::string_view* FindSubtypeInTable(const SWordRow (&table)[N], std::string_view word)
{
    for (const SWordRow& row : table)
    {
        if (row.first == word)
        {
            return &row.second;
        }
    }
    return nullptr;
}

// The subtype of the first listed word that the table holds; the subtype stays as it is when none does.
template <size_t N>
void SubtypeFromWords(PresetDataId& id, const SWordRow (&table)[N])
{
    for (const std::string& word : id.mCharacteristics)
    {
        if (const std::string_view* subtype = FindSubtypeInTable(table, word))
        {
            id.mSubtypeV2 = std::string(*subtype);
            return;
        }
    }
}

const std::map<std::string, std::string>& TypeRenames()
{
    static const std::map<std::string, std::string> table = {{"Percussive", "Drums"},    {"Percussion", "Drums"},
                                                             {"Brass", "Brass & Winds"}, {"Synth Lead", "Lead"},
                                                             {"SFX", "Sound Effects"},   {"Guitar", "Keys"}};
    return table;
}

const std::map<std::pair<std::string, std::string>, std::string>& FactorySubtypeRenames()
{
    static const std::map<std::pair<std::string, std::string>, std::string> table = {
        {{"Piano", "Grand Piano"}, "Acoustic Grand"},
        {{"Piano", "Upright Piano"}, "Acoustic Upright"},
        {{"Piano", "Cinematic Piano"}, "Hybrid"},
        {{"Piano", "Creative Piano"}, "Hybrid"},
        {{"Brass & Winds", "Orchestral Brass"}, "Brass Acoustic"},
        {{"Brass & Winds", "Creative Brass"}, "Brass Hybrid"},
        {{"Brass & Winds", "Wind Ensemble"}, "Winds Hybrid"},
        {{"Brass & Winds", "Woodwind"}, "Winds Acoustic"},
        {{"Brass & Winds", "Synth Brass"}, "Brass Synth"}};
    return table;
}

const std::map<std::string, std::string>& FactoryWordRenames()
{
    static const std::map<std::string, std::string> table = {{"Soundscapes", "Soundscape"},
                                                             {"Sequence", "Sequence/Loop"},
                                                             {"Overdrive", "Distorted"},
                                                             {"Pop/Rock", "Pop"},
                                                             {"Hip Hop / Trap", "Hip Hop/Trap"},
                                                             {"Aggressive", ""},
                                                             {"Arpeggio", ""},
                                                             {"Kick", ""},
                                                             {"Synth Choir", ""},
                                                             {"Woodwind", ""},
                                                             {"Initial", ""},
                                                             {"Long", ""},
                                                             {"Phase", ""},
                                                             {"Quiet", ""}};
    return table;
}

bool Contains(const std::vector<std::string>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Instruments whose "Brass & Winds" subtypes keep the renamed subtype as it is.
bool KeepsBrassAndWindsSubtype(int32_t instrumentId)
{
    switch (instrumentId)
    {
    case 22:
    case 26:
    case 35:
    case 53:
    case 69:
    case 71:
    case 77:
    case 78:
    case 82:
    case 84:
        return true;
    default:
        return instrumentId > 85;
    }
}

bool IsEffectIdentity(const PresetDataId& id)
{
    return id.mInstrumentId < kProductCount && IsEffectProduct(id.mInstrumentId);
}

const NamedLists& ReferenceTypes(const PresetDataId& id)
{
    return IsEffectIdentity(id) ? GetEffectPresetTypes() : GetInstrumentPresetTypes();
}

const NamedLists& ReferenceCharacteristics(const PresetDataId& id)
{
    return IsEffectIdentity(id) ? GetEffectCharacteristics() : GetInstrumentCharacteristics();
}

// Type and subtype fixed by the instrument (effects).
bool SetEffectTypeById(PresetDataId& id)
{
    struct SRow
    {
        std::initializer_list<int32_t> mIds;
        const char* mType;
        const char* mSubtype;
    };
    static const SRow kRows[] = {{{24, 31, 32}, "Filter", "Sequenced Filter"},
                                 {{29, 30, 33}, "EQ", "Classic EQ"},
                                 {{40, 41, 42}, "Dynamics", "Compressor"},
                                 {{43}, "Reverb", "Room"},
                                 {{44}, "Delay", "Tape Delay"},
                                 {{45}, "Delay", "Digital Delay"},
                                 {{46}, "Delay", "Analog Delay"},
                                 {{47}, "Reverb", "Spring"},
                                 {{49}, "Reverb", "Plate"},
                                 {{54, 61}, "Modulation", "Chorus"},
                                 {{55}, "Modulation", "Flanger"},
                                 {{56}, "Modulation", "Phaser"}};
    for (const SRow& row : kRows)
    {
        if (std::find(row.mIds.begin(), row.mIds.end(), id.mInstrumentId) != row.mIds.end())
        {
            id.mTypeV2 = row.mType;
            id.mSubtypeV2 = row.mSubtype;
            return true;
        }
    }
    return false;
}

// Type and subtype fixed by the instrument (instruments); false when the instrument has no row.
bool SetInstrumentTypeById(PresetDataId& id)
{
    switch (id.mInstrumentId)
    {
    case 9:
    case 17:
        id.mTypeV2 = "Electric Piano";
        id.mSubtypeV2 = "Classic EP";
        return true;
    case 11:
    case 14:
        id.mTypeV2 = "Organ";
        id.mSubtypeV2 = "Combo Organ";
        return true;
    case 18:
    case 38:
        id.mTypeV2 = "Organ";
        id.mSubtypeV2 = "Tonewheel Organ";
        return true;
    case 23:
        id.mTypeV2 = "Electric Piano";
        id.mSubtypeV2 = "Clavinet";
        return true;
    case 16:
    case 28:
    {
        id.mTypeV2 = "Piano";
        const auto& table = InstrumentVariationTable::Get();
        const auto entry = table.find(id.mInstrumentId);
        if (entry != table.end() && id.mVariationIndex != -1)
        {
            // A negative or too large index is a damaged identity: std::out_of_range reaches the caller.
            const std::string& variation = entry->second.mVariationNames.at(static_cast<size_t>(id.mVariationIndex));
            if (variation == "Piano Upright")
            {
                id.mSubtypeV2 = "Acoustic Upright";
            }
            else if (variation == "Piano Grand")
            {
                id.mSubtypeV2 = "Acoustic Grand";
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// Subtype from the first-scheme type and its characteristic words.
void SubtypeFromOldType(PresetDataId& id)
{
    const std::string& type = id.mType;
    if (type == "Bass")
    {
        SubtypeFromWords(id, kBassSubtypes);
    }
    else if (type == "Brass")
    {
        id.mTypeV2 = "Brass & Winds";
        id.mSubtypeV2 = "Synth Brass";
    }
    else if (type == "Keys")
    {
        id.mSubtypeV2 = Contains(id.mCharacteristics, "Funky") ? "Plucked Keys" : "Classic Synth Keys";
    }
    else if (type == "Lead")
    {
        SubtypeFromWords(id, kLeadSubtypes);
    }
    else if (type == "Pad")
    {
        SubtypeFromWords(id, kPadSubtypes);
    }
    else if (type == "Organ")
    {
        id.mSubtypeV2 = "Synth Organ";
    }
    else if (type == "Sequence")
    {
        std::string lowerName = id.mName;
        std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lowerName.find("arp") != std::string::npos)
        {
            id.mSubtypeV2 = "Arpeggio";
        }
        else if (Contains(id.mCharacteristics, "Noise"))
        {
            id.mSubtypeV2 = "Noise Sequence";
        }
    }
    else if (type == "SFX")
    {
        id.mTypeV2 = "Sound Effects";
        SubtypeFromWords(id, kSfxSubtypes);
    }
    else if (type == "Strings")
    {
        SubtypeFromWords(id, kStringsSubtypes);
    }
}

void DeriveSubtype(PresetDataId& id, bool effect)
{
    if (effect)
    {
        SetEffectTypeById(id);
    }
    else if (!SetInstrumentTypeById(id) && !id.mCharacteristics.empty())
    {
        SubtypeFromOldType(id);
    }
    // A second-scheme type that names no known type is really a subtype: it moves down and the fallback type takes
    // its place.
    if (id.mTypeV2 != id.mType && ReferenceTypes(id).count(id.mTypeV2) == 0 && TypeRenames().count(id.mTypeV2) == 0)
    {
        id.mSubtypeV2 = id.mTypeV2;
        id.mTypeV2 = id.mSubtype;
    }
}

void RenameFactorySubtype(PresetDataId& id)
{
    const auto& renames = FactorySubtypeRenames();
    const auto row = renames.find({id.mTypeV2, id.mSubtypeV2});
    if (row == renames.end())
    {
        return;
    }
    if (id.mTypeV2 != "Brass & Winds" || KeepsBrassAndWindsSubtype(id.mInstrumentId))
    {
        id.mSubtypeV2 = row->second;
    }
    else
    {
        id.mSubtypeV2 = row->second.find("Brass") != std::string::npos ? "Brass Synth" : "Winds Synth";
    }
}

void RenameFactoryWords(PresetDataId& id)
{
    const auto& renames = FactoryWordRenames();
    std::vector<std::string> words;
    words.reserve(id.mCharacteristics.size());
    for (const std::string& word : id.mCharacteristics)
    {
        const auto row = renames.find(word);
        if (row == renames.end())
        {
            words.push_back(word);
        }
        else if (!row->second.empty())
        {
            words.push_back(row->second);
        }
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    id.mCharacteristics = std::move(words);
}

} // namespace

void PresetDataId::UpgradeTypeAndSubtype(PresetDataId& id)
{
    if (id.mTypeV2.empty())
    {
        id.mTypeV2 = id.mType;
    }
    const bool effect = IsEffectIdentity(id);
    if (id.mSubtypeV2.empty() && id.mName != "Default")
    {
        DeriveSubtype(id, effect);
    }
    if (const auto rename = TypeRenames().find(id.mTypeV2); rename != TypeRenames().end())
    {
        id.mTypeV2 = rename->second;
    }
    if (id.mFactory)
    {
        RenameFactorySubtype(id);
        RenameFactoryWords(id);
        if (id.mSubtypeV2 == "Ambient Pad")
        {
            id.mSubtypeV2 = Contains(id.mCharacteristics, "Soundtrack") ? "Atmosphere" : "Classic Synth Pad";
        }
    }
    if (id.mCharacteristicsByGroup.empty())
    {
        const NamedLists& reference = ReferenceCharacteristics(id);
        for (const std::string& word : id.mCharacteristics)
        {
            std::string group = "Characteristics";
            for (const auto& [name, values] : reference)
            {
                if (Contains(values, word))
                {
                    group = name;
                    break;
                }
            }
            AddCharacteristicToGroup(word, group, id.mCharacteristicsByGroup);
        }
    }
    if (id.mFactory && !effect)
    {
        const auto group = id.mCharacteristicsByGroup.find("Characteristics");
        if (group != id.mCharacteristicsByGroup.end())
        {
            auto& values = group->second;
            if (const auto vintage = std::find(values.begin(), values.end(), "Vintage Factory");
                vintage != values.end())
            {
                values.erase(vintage);
            }
            if (const auto release = std::find(values.begin(), values.end(), "Long Release"); release != values.end())
            {
                *release = "Long";
            }
        }
    }
}

bool PresetDataId::FixTypeFromSubtype(PresetDataId& id)
{
    for (const auto& [type, subtypes] : ReferenceTypes(id))
    {
        if (Contains(subtypes, id.mSubtypeV2) && type != id.mTypeV2)
        {
            id.mTypeV2 = type;
            return true;
        }
    }
    return false;
}

bool PresetDataId::RemoveUnknownCharacteristics(PresetDataId& id)
{
    const NamedLists& reference = ReferenceCharacteristics(id);
    for (auto& [group, values] : id.mCharacteristicsByGroup)
    {
        const auto known = reference.find(group);
        if (known == reference.end())
        {
            continue;
        }
        std::erase_if(values, [&](const std::string& value) { return !Contains(known->second, value); });
    }
    return true;
}

} // namespace Quorvel::JuceQuorvelLib
