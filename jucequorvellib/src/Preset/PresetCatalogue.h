#pragma once

// Constant tables the preset model reads: the product table (display name, version, kind per instrument id), the
// instrument variation table, the part prefixes of multi-part presets and the reference type and characteristics
// tables of the preset browser.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::JuceQuorvelLib
{

inline constexpr int32_t kProductCount = 111;
inline constexpr int32_t kThisInstrumentId = 106;
inline constexpr int32_t kEffectProductKind = 9;

struct SProductInfo
{
    std::string mDisplayName;
    int32_t mVersion = 0;
    int32_t mKind = 0;
};

// Row of the product table; index 0 and indexes outside 0..110 give an empty row.
const SProductInfo& GetProductInfo(int32_t index);
// Display name, followed by " " + version when `withVersion` and the version is 2 or more; empty for 0 and >= 111.
std::string GetProductName(int32_t index, bool withVersion);
bool IsEffectProduct(int32_t index);

// Parameter-name prefix and display name of part `part` of instrument `instrumentId`.
std::pair<std::string, std::string> GetSlotNames(int32_t part, int32_t instrumentId);

// Instrument id -> variation selector parameter and variation names. Filled once at start-up (SetEntry); read
// afterwards.
class InstrumentVariationTable
{
public:
    struct SEntry
    {
        std::string mParameterName;
        std::vector<std::string> mVariationNames;
    };
    static const std::map<int32_t, SEntry>& Get();
    static void SetEntry(int32_t instrumentId, SEntry entry);
    static void RemoveEntry(int32_t instrumentId);
};

using NamedLists = std::map<std::string, std::vector<std::string>>;
const NamedLists& GetInstrumentPresetTypes();
const NamedLists& GetEffectPresetTypes();
const NamedLists& GetInstrumentCharacteristics();
const NamedLists& GetEffectCharacteristics();

// Appends the value to the group's list (created when absent; duplicates are appended again).
void AddCharacteristicToGroup(const std::string& value, const std::string& group, NamedLists& characteristics);

} // namespace Quorvel::JuceQuorvelLib
