#pragma once

// The records of the mapping manager: mapping families, the per-slot mapping state (families of mapping slots,
// macros, mappable parameters, the reverse index of mapping slots), breakpoint envelopes and the mapping records that
// macro value computation walks.

#include "wrapperlib/src/Macros/MappingData.h"
#include "wrapperlib/src/Macros/MappingWidgets.h"

#include <boost/container/static_vector.hpp>
#include <tsl/hopscotch_map.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvel::WrapperLib
{

inline constexpr uint32_t kMappingSlotCount = 3;
inline constexpr int32_t kMappingIdStride = 1000000;
inline constexpr int32_t kNoMappingId = -1;
// Family destination slots.
inline constexpr int32_t kDestSlotAny = -2;
inline constexpr int32_t kDestSlotCurrent = -1;
// The two families of the instrument's own mapping slots and hardware mappings.
inline constexpr std::string_view kMappedFamily = "__Mapped__";
inline constexpr std::string_view kHardwareMappedFamily = "__HW_Mapped__";
inline constexpr int32_t kSpecialFamilyKind = 3;
inline constexpr size_t kMaxEnvelopePoints = 32;
inline constexpr size_t kMaxMappingRecords = 36;
inline constexpr size_t kMaxMacroTargets = 108;

// Descriptor mapping-role bits (ParameterDescriptor::mMappingRoles).
namespace MappingRoles
{
enum : uint64_t
{
    eMappable = 1u << 0,
    eMapAssignable = 1u << 1,
    eMappingParam = 1u << 2,
    eAmount = 1u << 3,
    eAmountEnvelope = 1u << 4,
    eBaseValue = 1u << 5,
    eTotalValue = 1u << 6,
    eMinValue = 1u << 7,
    eMaxValue = 1u << 8,
    eMacroName = 1u << 9,
};
} // namespace MappingRoles

// A named group of mapping-slot parameters with the entries it offers per page.
struct MappingFamily
{
    std::string name;
    // 0: one page; 1: one page per instrument; 2: one page per part slot.
    int32_t type = 0;
    MappingPages pages;
    bool defaultMapping = true;
    std::array<std::string, kMappingSlotCount> slotPrefixes;
    int32_t blockIndex = -1;
    // kDestSlotAny, kDestSlotCurrent or a slot number.
    int32_t destSlot = kDestSlotCurrent;
};

// A mappable parameter: its family and how many mapping slots it owns.
struct MacroDef
{
    const MappingFamily* family = nullptr;
    std::string paramName;
    std::string mappingParam;
    uint64_t nbMapping = 1;
    int32_t slot = 0;
};

// Which family entry a mapping-slot parameter fills.
struct SourceInfo
{
    std::string familyName;
    uint64_t index = 0;
    uint32_t slot = 0;
    // -2: the stored id is used unchanged.
    int32_t familySlot = kDestSlotAny;
};

// The breakpoint envelope of one mapping slot, made of parameters.
struct MacroEnvelope
{
    using IdList = boost::container::static_vector<int32_t, kMaxEnvelopePoints>;
    int32_t indexParamId = kNoMappingId;
    IdList pointXParamIds;
    IdList pointYParamIds;
    int32_t assignedParamCount = 0;
    size_t pointCount = 0;

    bool IsComplete() const { return assignedParamCount == static_cast<int32_t>(2 * pointCount + 1); }
};

// One family's mapping slots in a part slot; the k-th entry of every list belongs to the k-th mapping slot.
struct FamilyState
{
    std::vector<int32_t> slotParamIds;
    std::vector<int32_t> targetIds;
    std::vector<int32_t> ownerMacroIds;
    std::vector<int32_t> amountParamIds;
    std::vector<int32_t> baseValueParamIds;
    std::vector<int32_t> totalValueParamIds;
    std::vector<int32_t> minValueParamIds;
    std::vector<int32_t> maxValueParamIds;
    std::vector<MacroEnvelope> envelopes;
    size_t itemCount = 0;
    std::set<std::string> unknownTargetNames;
    int32_t kind = 0;
};

// The mapping state of one part slot.
struct SlotMappingState
{
    uint32_t slot = kMappingSlotCount;
    int32_t instrumentId = 0;
    bool hwButtonHeld = false;
    std::map<std::string, FamilyState, std::less<>> families;
    std::vector<int32_t> macroIds;
    std::vector<int32_t> macroNameParamIds;
    std::vector<std::string> macroNames;
    tsl::hopscotch_map<int32_t, MacroDef> mappables;
    std::map<int32_t, std::vector<IAssignWidget*>> assignWidgets;
    std::set<int32_t> listenedIds;
    tsl::hopscotch_map<int32_t, SourceInfo> sources;

    // Builds the macro list of the slot from the instrument's descriptors; false when the counts disagree.
    bool InitMacroList(uint32_t slotIndex, int32_t instrument, int32_t expectedMacroCount);
    // Builds the mappable parameters whose family exists.
    void InitMappableParameters(uint32_t slotIndex, int32_t instrument, const std::vector<MappingFamily>& families);
    // The macro owning the mapping slot of that name (a macro of mapping_param P1 and nb_mapping n owns P1..Pn).
    bool FindMacroOfMappingSlot(const std::string& name, int32_t& out, int32_t slotIndex) const;
    // The mappable of that parameter name in the slot (a negative MacroDef slot stands for currentSlot).
    bool FindMappableByName(const std::string& name, int32_t& out, int32_t slotIndex, int32_t currentSlot) const;
    // The family "Macro" + (k + 1) + "_Mapped" of macro k (0-based), or null.
    const FamilyState* FindMacroFamily(size_t k) const;
    FamilyState* FindMacroFamily(size_t k);
};

// The family name of macro k (0-based).
std::string MacroFamilyName(size_t k);

// One mapping slot that drives a given target.
struct MappingRecord
{
    int32_t macroId = kNoMappingId;
    float macroValue = -1.0f;
    int32_t baseValueParamId = kNoMappingId;
    int32_t totalValueParamId = kNoMappingId;
    int32_t minValueParamId = kNoMappingId;
    int32_t maxValueParamId = kNoMappingId;
    int32_t amountParamId = kNoMappingId;
    MacroEnvelope envelope;

    bool IsDirect() const { return amountParamId == kNoMappingId; }
};

// The mapping records of one target.
struct MappingRecordSet
{
    std::array<MappingRecord, kMaxMappingRecords> records;
    size_t count = 0;
};

struct BaseValue
{
    int32_t paramId = kNoMappingId;
    float value = 0.0f;
};

struct MappedValue
{
    int32_t id = kNoMappingId;
    float value = 0.0f;
};

// Per macro: its target ids, filled on first use by the processor host's parameter path.
using MacroTargetList = boost::container::static_vector<int32_t, kMaxMacroTargets>;
using MacroTargetCache = tsl::hopscotch_map<int32_t, MacroTargetList>;
// Per target: its mapping records, filled once when empty.
using MappingMessageTable = tsl::hopscotch_map<int32_t, MappingRecordSet>;

// Overwrites the entry of the id, or appends it.
void SetBaseValue(int32_t paramId, std::vector<BaseValue>& list, float value);
// The stored value of the id; when there is none, appends {id, value} and returns value.
float GetOrAddBaseValue(int32_t paramId, std::vector<BaseValue>& list, float value);
// The name without its trailing decimal digits; a name of digits only keeps its whole text.
std::string StripTrailingDigits(const std::string& name);
// Slot of a slot-qualified id (bit 31 ignored).
inline uint32_t MappingSlotOf(int32_t id)
{
    return (static_cast<uint32_t>(id) & 0x7FFFFFFFu) / static_cast<uint32_t>(kMappingIdStride);
}

} // namespace Quorvel::WrapperLib
