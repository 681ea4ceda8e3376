#include "Preset/PresetCatalogue.h"

#include <array>
#include <mutex>

namespace Quorvel::JuceQuorvelLib
{

namespace
{

// The products this system knows by name; the effect products are known by kind only.
std::array<SProductInfo, kProductCount> BuildProductTable()
{
    std::array<SProductInfo, kProductCount> table{};
    for (const int32_t effect : {24, 29, 30, 31, 32, 33, 40, 41, 42, 43, 44, 45, 46, 47, 49, 54, 55, 56, 61})
    {
        table[static_cast<size_t>(effect)].mKind = kEffectProductKind;
    }
    table[kThisInstrumentId] = SProductInfo{"Tessaro", 1, 0};
    return table;
}

const std::array<SProductInfo, kProductCount>& ProductTable()
{
    static const std::array<SProductInfo, kProductCount> table = BuildProductTable();
    return table;
}

std::map<int32_t, InstrumentVariationTable::SEntry>& VariationTable()
{
    static std::map<int32_t, InstrumentVariationTable::SEntry> table;
    return table;
}

} // namespace

const SProductInfo& GetProductInfo(int32_t index)
{
    static const SProductInfo empty;
    if (index <= 0 || index >= kProductCount)
    {
        return empty;
    }
    return ProductTable()[static_cast<size_t>(index)];
}

std::string GetProductName(int32_t index, bool withVersion)
{
    const SProductInfo& info = GetProductInfo(index);
    if (withVersion && info.mVersion >= 2)
    {
        return info.mDisplayName + " " + std::to_string(info.mVersion);
    }
    return info.mDisplayName;
}

bool IsEffectProduct(int32_t index)
{
    return index >= 0 && index < kProductCount && GetProductInfo(index).mKind == kEffectProductKind;
}

std::pair<std::string, std::string> GetSlotNames(int32_t part, int32_t instrumentId)
{
    const std::string n = std::to_string(part);
    const std::string next = std::to_string(part + 1);
    switch (instrumentId)
    {
    case 1:
    case 50:
    case 60:
        if (part >= 1)
        {
            return {"_Slot" + n + "_", "Part " + n};
        }
        return {};
    case 4:
        return {"Patch" + n + "_", "Patch " + next};
    case 7:
        return {"PROG" + n + "_", part == 0 ? "Upper" : "Lower"};
    case 13:
    case 26:
        return {"Voice" + n + "_", "Voice " + next};
    case 105:
        return {"Mode", "Mode "};
    default:
        return {};
    }
}

const std::map<int32_t, InstrumentVariationTable::SEntry>& InstrumentVariationTable::Get()
{
    return VariationTable();
}

void InstrumentVariationTable::SetEntry(int32_t instrumentId, SEntry entry)
{
    VariationTable()[instrumentId] = std::move(entry);
}

void InstrumentVariationTable::RemoveEntry(int32_t instrumentId)
{
    VariationTable().erase(instrumentId);
}

const NamedLists& GetInstrumentPresetTypes()
{
    static const NamedLists types = {
        {"Bass", {"Digital Bass", "Hard Bass", "Plucked Bass", "Sub Bass"}},
        {"Brass & Winds",
         {"Brass Acoustic", "Brass Hybrid", "Brass Synth", "Winds Acoustic", "Winds Hybrid", "Winds Synth"}},
        {"Drums", {"Drum Kit", "Percussion"}},
        {"Electric Piano", {"Classic EP", "Clavinet"}},
        {"Keys", {"Classic Synth Keys", "Plucked Keys"}},
        {"Lead", {"Hard Lead", "Plucked Lead", "Poly Lead", "Soft Lead", "Solo Lead"}},
        {"Organ", {"Combo Organ", "Synth Organ", "Tonewheel Organ"}},
        {"Pad", {"Atmosphere", "Bright Pad", "Classic Synth Pad", "Evolving Pad"}},
        {"Piano", {"Acoustic Grand", "Acoustic Upright", "Hybrid"}},
        {"Sequence", {"Arpeggio", "Noise Sequence"}},
        {"Sound Effects", {"Ambient SFX", "Noise", "Soundtrack"}},
        {"Strings", {"Bowed Strings", "Plucked Strings", "String Ensemble"}},
    };
    return types;
}

const NamedLists& GetEffectPresetTypes()
{
    static const NamedLists types = {
        {"Delay", {"Analog Delay", "Digital Delay", "Tape Delay"}},
        {"Dynamics", {"Compressor"}},
        {"EQ", {"Classic EQ"}},
        {"Filter", {"Sequenced Filter"}},
        {"Modulation", {"Chorus", "Flanger", "Phaser"}},
        {"Reverb", {"Plate", "Room", "Spring"}},
    };
    return types;
}

const NamedLists& GetInstrumentCharacteristics()
{
    static const NamedLists characteristics = {
        {"Characteristics",
         {"Acid", "Ambient", "Bizarre", "Bright", "Complex", "Dark", "Digital", "Distorted", "Ensemble", "Funky",
          "Hard", "Long", "Noise", "Sequence/Loop", "Short", "Simple", "Soft", "Soundscape"}},
        {"Genres", {"Ambient", "Cinematic", "Hip Hop/Trap", "Pop", "Soundtrack", "Techno"}},
        {"Styles", {"Classic", "Modern", "Vintage"}},
    };
    return characteristics;
}

const NamedLists& GetEffectCharacteristics()
{
    static const NamedLists characteristics = {
        {"Characteristics", {"Bright", "Dark", "Distorted", "Long", "Short", "Subtle", "Wide"}},
        {"Genres", {"Ambient", "Pop", "Techno"}},
        {"Styles", {"Classic", "Modern", "Vintage"}},
    };
    return characteristics;
}

void AddCharacteristicToGroup(const std::string& value, const std::string& group, NamedLists& characteristics)
{
    characteristics[group].push_back(value);
}

} // namespace Quorvel::JuceQuorvelLib
