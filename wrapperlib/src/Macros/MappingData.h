#pragma once

// The mapping entries of an instrument as the mapping file declares them, and the readers that turn the file's entry
// elements into records: the targets a mapping slot may drive, the conditions that replace a target by another, the
// range and envelope texts of each target, and per product the parameter links, display names, bipolar parameters
// and default macros.

#include "basictools/XmlTools.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvel::WrapperLib
{

// Rows of the product table (product index 0 stands for no product).
inline constexpr int32_t kMappingProductCount = 111;
// The largest number of envelope steps (32 envelope points).
inline constexpr size_t kMaxEnvelopeSteps = 31;

// Range and envelope texts of a mapping target; each holds a number or an arithmetic expression, empty = not given.
struct EnvelopeSpec
{
    std::string min;
    std::string max;
    std::string envYMin;
    std::string envXMid;
    std::string envYMid;
    std::string envYMax;
    std::vector<std::string> steps;

    bool operator==(const EnvelopeSpec&) const = default;
};

// A rule that replaces the target of an entry. Every float is -1 when not given.
struct MappingCondition
{
    std::string ifParam;
    float value = -1.0f;
    float greaterThan = -1.0f;
    float lessThan = -1.0f;
    float discreteValue = -1.0f;
    float notDiscreteValue = -1.0f;
    bool sampleActive = false;
    std::string param;
    std::string displayName;
    std::string andIf;
    float andDiscreteValue = -1.0f;
    float andNotDiscreteValue = -1.0f;
    float andValue = -1.0f;
    float andNotValue = -1.0f;
    float andGreaterThan = -1.0f;
    float andLessThan = -1.0f;
    std::string and2If;
    float and2Value = -1.0f;
    float and2NotValue = -1.0f;
    float and2DiscreteValue = -1.0f;
    float and2NotDiscreteValue = -1.0f;
    std::string elseParam;
    std::string elseDisplayName;
    EnvelopeSpec envelope;
};

// The parameter that replaces an entry's target while a hardware controller is selected.
struct MappingLayout
{
    std::string name;
    std::string param;
};

// One target a mapping slot may drive.
struct MappingEntry
{
    std::string name;
    std::string displayName;
    std::string displayParamName;
    bool selectable = true;
    EnvelopeSpec envelope;
    std::vector<MappingCondition> conditions;
    std::vector<MappingLayout> layouts;

    bool IsDiscrete() const { return !envelope.steps.empty(); }
    bool IsContinuous() const { return envelope.steps.empty() && !name.empty(); }
};

// A change of `name` sets `linkedParam` (and `linkedParam2`), each guarded by its if-value (-1 = always).
struct MappingLink
{
    std::string name;
    std::string linkedParam;
    float linkedValue = 1.0f;
    float linkedIfValue = -1.0f;
    std::string linkedParam2;
    float linkedValue2 = 1.0f;
    float linkedIfValue2 = -1.0f;
};

// The parameter whose text is shown as the name of `name`.
struct MappingName
{
    std::string name;
    std::string displayParamName;
};

// `param` is shown as `displayName`, always (empty `condParam`) or while the discrete `condParam` is on the item.
struct MappingDisplay
{
    std::string param;
    std::string displayName;
    std::string condParam;
    int32_t condDiscreteValue = 0;
};

struct ParamMappingInstrumentData
{
    std::vector<MappingLink> links;
    std::vector<MappingName> paramNames;
    std::vector<MappingDisplay> displays;
    std::vector<std::string> bipolarParams;
};

struct DefaultMacro
{
    std::vector<MappingEntry> entries;
    std::string name;
    std::string displayParamName;
};

using MappingPages = std::vector<std::vector<MappingEntry>>;
using DefaultMacroTable = std::array<std::vector<DefaultMacro>, kMappingProductCount>;
using InstrumentDataTable = std::array<ParamMappingInstrumentData, kMappingProductCount>;

// The product names the mapping readers resolve instrument names with. The plug-in installs the product table at
// start-up; without one every product has an empty name and no product is an effect.
class IMappingProductCatalogue
{
public:
    virtual ~IMappingProductCatalogue() = default;
    // Display name, followed by the version when `withVersion` and the version is 2 or more; empty for index 0 and
    // indexes outside the table.
    virtual std::string GetProductName(int32_t index, bool withVersion) const = 0;
    virtual bool IsEffectProduct(int32_t index) const = 0;
};
// Installs the catalogue (not owned; null restores the empty one). Call before any mapping is read.
void SetMappingProductCatalogue(const IMappingProductCatalogue* catalogue);
const IMappingProductCatalogue& GetMappingProductCatalogue();
// The index (1..110) whose display name without (or with) version equals the text exactly; 0 when none.
int32_t FindProductIndexFromDisplayName(std::string_view name);
int32_t FindProductIndexFromName(std::string_view name);

// Reads the `dest` children of an entry container into `entries` and its `link`, `names`, `display`, `for` and
// `bipolar` children into `data` (all five lists emptied first). True when an entry was read. Throws CException (and
// standard conversion exceptions) on malformed content.
bool LoadDefaultParams(const xml_tools::Node& element, std::vector<MappingEntry>& entries,
                       ParamMappingInstrumentData& data);
// Reads the `instrument` children of a `param` element: one page per product, plus its default macros. False (logged)
// for an unknown instrument name or an instrument without entries (product 60 ends the list instead).
bool LoadInstrumentParams(const xml_tools::Node& param, MappingPages& pages, DefaultMacroTable& defaultMacros,
                          InstrumentDataTable& data);
// Replaces the default macros of the product with the `macro` children of the element (none: just empties them).
// Throws std::out_of_range "array::at" for a product index outside 0..110.
void LoadDefaultMacros(const xml_tools::Node* element, DefaultMacroTable& defaultMacros, InstrumentDataTable& data,
                       int32_t productIndex);
// Reads the range and envelope attributes on top of `spec`; throws CException beyond 31 steps.
void LoadEnvelopeSpec(const xml_tools::Node& element, EnvelopeSpec& spec);
// Reads a condition; false when the element is no usable condition. idx / idx2 are the loop numbers substituted for
// "IDX" / "IDX2" (-1: none).
bool LoadCondition(const xml_tools::Node& element, MappingCondition& condition, int32_t idx, int32_t idx2);

} // namespace Quorvel::WrapperLib
