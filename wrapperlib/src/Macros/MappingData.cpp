#include "wrapperlib/src/Macros/MappingData.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "basictools/math/ArithmeticExpression.h"

#include <cmath>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

class EmptyCatalogue final : public IMappingProductCatalogue
{
public:
    std::string GetProductName(int32_t /*index*/, bool /*withVersion*/) const override { return {}; }
    bool IsEffectProduct(int32_t /*index*/) const override { return false; }
};

const EmptyCatalogue gEmptyCatalogue;
const IMappingProductCatalogue* gCatalogue = &gEmptyCatalogue;

const char* const kForMalformed = "[XML] Mapping : For Node bad formed (from and to are mandatory)";

const xml_tools::Attribute* Attr(const xml_tools::Node& node, std::string_view name)
{
    return xml_tools::FindAttribute(&node, name);
}

std::string AttrText(const xml_tools::Attribute* attribute)
{
    return std::string(xml_tools::ValueOf(attribute));
}

// The required attribute's text; throws "Attribute (NAME) required not defined" when it is absent.
std::string RequiredText(const xml_tools::Node& node, std::string_view name)
{
    const xml_tools::Attribute* attribute = Attr(node, name);
    XMLUtils::CheckRequiredAttribute(attribute, QUORVEL_FILE_NAME, __LINE__, name, {});
    return AttrText(attribute);
}

float ToFloat(const xml_tools::Attribute* attribute)
{
    return std::stof(AttrText(attribute));
}

int32_t ToInt(const xml_tools::Attribute* attribute)
{
    return std::stoi(AttrText(attribute));
}

// Reads the attribute into `target` when present.
void ReadFloat(const xml_tools::Node& node, std::string_view name, float& target)
{
    if (const xml_tools::Attribute* attribute = Attr(node, name))
    {
        target = ToFloat(attribute);
    }
}

// Calls `visit` for every child element named `name`, in document order.
template <class F>
void ForEachChild(const xml_tools::Node& parent, std::string_view name, F&& visit)
{
    for (const xml_tools::Node* child = parent.first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() == rapidxml::node_element && xml_tools::NameOf(child) == name)
        {
            visit(*child);
        }
    }
}

std::string SubstituteLoopNumbers(std::string text, int32_t idx, int32_t idx2)
{
    if (idx2 != -1)
    {
        stlutils::ReplaceAll(text, "IDX2", std::to_string(idx2));
    }
    if (idx != -1)
    {
        stlutils::ReplaceAll(text, "IDX", std::to_string(idx));
    }
    return text;
}

std::string SubstitutedAttr(const xml_tools::Node& node, std::string_view name, int32_t idx, int32_t idx2)
{
    return SubstituteLoopNumbers(AttrText(Attr(node, name)), idx, idx2);
}

// The loop bounds of a `for` element; false when one is missing.
bool ReadLoopBounds(const xml_tools::Node& node, int32_t& from, int32_t& to)
{
    const xml_tools::Attribute* fromAttr = Attr(node, "from");
    const xml_tools::Attribute* toAttr = Attr(node, "to");
    if (fromAttr == nullptr || toAttr == nullptr)
    {
        return false;
    }
    from = ToInt(fromAttr);
    to = ToInt(toAttr);
    return true;
}

// A `for` inside a `dest`: its conditions once per loop number, with the optional second number from `idx2`.
void LoadForConditions(const xml_tools::Node& forNode, MappingEntry& entry)
{
    int32_t from = 0;
    int32_t to = 0;
    if (!ReadLoopBounds(forNode, from, to))
    {
        QUORVEL_THROW(kForMalformed);
    }
    const xml_tools::Attribute* idx2Attr = Attr(forNode, "idx2");
    for (int32_t idx = from; idx <= to; ++idx)
    {
        int32_t idx2 = -1;
        if (idx2Attr != nullptr)
        {
            ConstantTable constants;
            constants.Set("IDX", idx);
            const std::string expression = AttrText(idx2Attr);
            idx2 = static_cast<int32_t>(std::trunc(ArithmeticExpression::Eval(expression, constants)));
        }
        ForEachChild(forNode, "condition",
                     [&](const xml_tools::Node& child)
                     {
                         MappingCondition condition;
                         condition.envelope = entry.envelope;
                         if (LoadCondition(child, condition, idx, idx2))
                         {
                             entry.conditions.push_back(std::move(condition));
                         }
                     });
    }
}

MappingEntry LoadEntry(const xml_tools::Node& dest)
{
    MappingEntry entry;
    entry.name = RequiredText(dest, "name");
    if (const xml_tools::Attribute* selectable = Attr(dest, "selectable"))
    {
        entry.selectable = xml_tools::ParseBool(xml_tools::ValueOf(selectable), "dest", "selectable");
    }
    entry.displayName = AttrText(Attr(dest, "display_name"));
    entry.displayParamName = AttrText(Attr(dest, "display_param_name"));
    LoadEnvelopeSpec(dest, entry.envelope);

    MappingCondition own;
    if (LoadCondition(dest, own, -1, -1))
    {
        entry.conditions.push_back(std::move(own));
    }
    for (const xml_tools::Node* child = dest.first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() != rapidxml::node_element)
        {
            continue;
        }
        const std::string_view tag = xml_tools::NameOf(child);
        if (tag == "condition")
        {
            MappingCondition condition;
            condition.envelope = entry.envelope;
            if (LoadCondition(*child, condition, -1, -1))
            {
                entry.conditions.push_back(std::move(condition));
            }
        }
        else if (tag == "for")
        {
            LoadForConditions(*child, entry);
        }
    }
    ForEachChild(dest, "layout",
                 [&](const xml_tools::Node& layout)
                 {
                     MappingLayout item;
                     item.name = RequiredText(layout, "name");
                     item.param = RequiredText(layout, "param");
                     entry.layouts.push_back(std::move(item));
                 });
    return entry;
}

// Container-level `for` elements: one visit for their `display` children, one for their `bipolar` children.
template <class F>
void ForEachContainerLoop(const xml_tools::Node& element, F&& pass)
{
    ForEachChild(element, "for",
                 [&](const xml_tools::Node& forNode)
                 {
                     int32_t from = 0;
                     int32_t to = 0;
                     if (!ReadLoopBounds(forNode, from, to))
                     {
                         QLOG_ERROR("parameters", kForMalformed);
                         return;
                     }
                     for (int32_t idx = from; idx <= to; ++idx)
                     {
                         pass(forNode, idx);
                     }
                 });
}

} // namespace

void SetMappingProductCatalogue(const IMappingProductCatalogue* catalogue)
{
    gCatalogue = catalogue != nullptr ? catalogue : &gEmptyCatalogue;
}

const IMappingProductCatalogue& GetMappingProductCatalogue()
{
    return *gCatalogue;
}

int32_t FindProductIndexFromDisplayName(std::string_view name)
{
    for (int32_t index = 1; index < kMappingProductCount; ++index)
    {
        if (gCatalogue->GetProductName(index, false) == name)
        {
            return index;
        }
    }
    return 0;
}

int32_t FindProductIndexFromName(std::string_view name)
{
    for (int32_t index = 1; index < kMappingProductCount; ++index)
    {
        if (gCatalogue->GetProductName(index, true) == name)
        {
            return index;
        }
    }
    return 0;
}

void LoadEnvelopeSpec(const xml_tools::Node& element, EnvelopeSpec& spec)
{
    const std::pair<std::string_view, std::string*> texts[] = {
        {"min", &spec.min},          {"max", &spec.max},          {"env_ymin", &spec.envYMin},
        {"env_xmid", &spec.envXMid}, {"env_ymid", &spec.envYMid}, {"env_ymax", &spec.envYMax},
    };
    for (const auto& [name, target] : texts)
    {
        if (const xml_tools::Attribute* attribute = Attr(element, name))
        {
            *target = AttrText(attribute);
        }
    }
    for (size_t n = 1;; ++n)
    {
        const xml_tools::Attribute* step = Attr(element, "env_step" + std::to_string(n));
        if (step == nullptr)
        {
            break;
        }
        spec.steps.push_back(AttrText(step));
    }
    if (spec.steps.size() > kMaxEnvelopeSteps)
    {
        QUORVEL_THROW("Does not support more than 31 steps (e.g 32 points) on envelopes - you must modify both "
                      "gui-macro.xml and macro-internal-params.xml");
    }
}

bool LoadCondition(const xml_tools::Node& element, MappingCondition& condition, int32_t idx, int32_t idx2)
{
    if (Attr(element, "if") == nullptr || Attr(element, "param") == nullptr)
    {
        return false;
    }
    condition.ifParam = SubstitutedAttr(element, "if", idx, idx2);
    condition.param = SubstitutedAttr(element, "param", idx, idx2);

    const std::pair<std::string_view, float*> mainTests[] = {
        {"discrete_value", &condition.discreteValue},
        {"not_discrete_value", &condition.notDiscreteValue},
        {"value", &condition.value},
        {"greater_than", &condition.greaterThan},
        {"less_than", &condition.lessThan},
    };
    bool tested = false;
    for (const auto& [name, target] : mainTests)
    {
        if (const xml_tools::Attribute* attribute = Attr(element, name))
        {
            *target = ToFloat(attribute);
            tested = true;
            break;
        }
    }
    if (!tested && Attr(element, "sample_active") != nullptr)
    {
        condition.sampleActive = true;
        tested = true;
    }
    if (!tested && condition.ifParam != "1")
    {
        return false;
    }
    condition.displayName = AttrText(Attr(element, "display_name"));
    if (Attr(element, "and_if") != nullptr)
    {
        condition.andIf = SubstitutedAttr(element, "and_if", idx, idx2);
        ReadFloat(element, "and_discrete_value", condition.andDiscreteValue);
        ReadFloat(element, "and_not_discrete_value", condition.andNotDiscreteValue);
        ReadFloat(element, "and_value", condition.andValue);
        ReadFloat(element, "and_not_value", condition.andNotValue);
        ReadFloat(element, "and_greater_than", condition.andGreaterThan);
        ReadFloat(element, "and_less_than", condition.andLessThan);
        if (Attr(element, "and2_if") != nullptr)
        {
            condition.and2If = SubstitutedAttr(element, "and2_if", idx, idx2);
            ReadFloat(element, "and2_discrete_value", condition.and2DiscreteValue);
            ReadFloat(element, "and2_not_discrete_value", condition.and2NotDiscreteValue);
            ReadFloat(element, "and2_value", condition.and2Value);
            ReadFloat(element, "and2_not_value", condition.and2NotValue);
        }
    }
    condition.elseParam = SubstitutedAttr(element, "else_param", idx, idx2);
    if (const xml_tools::Attribute* elseName = Attr(element, "else_display_name"))
    {
        condition.elseDisplayName = AttrText(elseName);
    }
    else if (!condition.displayName.empty() && !condition.elseParam.empty())
    {
        condition.elseDisplayName = condition.displayName;
    }
    LoadEnvelopeSpec(element, condition.envelope);
    return true;
}

bool LoadDefaultParams(const xml_tools::Node& element, std::vector<MappingEntry>& entries,
                       ParamMappingInstrumentData& data)
{
    entries.clear();
    ForEachChild(element, "dest", [&](const xml_tools::Node& dest) { entries.push_back(LoadEntry(dest)); });

    bool continuousSeen = false;
    for (const MappingEntry& entry : entries)
    {
        if (entry.IsContinuous())
        {
            continuousSeen = true;
        }
        else if (entry.IsDiscrete() && continuousSeen)
        {
            QUORVEL_THROW("[Mapping] Cannot define a discrete parameter after a continuous parameter on mapping");
        }
    }

    data.links.clear();
    ForEachChild(element, "link",
                 [&](const xml_tools::Node& node)
                 {
                     const xml_tools::Attribute* name = Attr(node, "name");
                     const xml_tools::Attribute* linkedParam = Attr(node, "linked_param");
                     const xml_tools::Attribute* linkedValue = Attr(node, "linked_value");
                     if (name == nullptr || linkedParam == nullptr || linkedValue == nullptr)
                     {
                         return;
                     }
                     MappingLink link;
                     link.name = AttrText(name);
                     link.linkedParam = AttrText(linkedParam);
                     link.linkedValue = ToFloat(linkedValue);
                     ReadFloat(node, "linked_if_value", link.linkedIfValue);
                     const xml_tools::Attribute* linkedParam2 = Attr(node, "linked_param2");
                     const xml_tools::Attribute* linkedValue2 = Attr(node, "linked_value2");
                     if (linkedParam2 != nullptr && linkedValue2 != nullptr)
                     {
                         link.linkedParam2 = AttrText(linkedParam2);
                         link.linkedValue2 = ToFloat(linkedValue2);
                         ReadFloat(node, "linked_if_value2", link.linkedIfValue2);
                     }
                     data.links.push_back(std::move(link));
                 });

    data.paramNames.clear();
    ForEachChild(element, "names",
                 [&](const xml_tools::Node& node)
                 {
                     const xml_tools::Attribute* name = Attr(node, "name");
                     const xml_tools::Attribute* displayParam = Attr(node, "display_param_name");
                     if (name != nullptr && displayParam != nullptr)
                     {
                         data.paramNames.push_back({AttrText(name), AttrText(displayParam)});
                     }
                 });

    data.displays.clear();
    ForEachChild(element, "display",
                 [&](const xml_tools::Node& node)
                 {
                     const xml_tools::Attribute* param = Attr(node, "param");
                     const xml_tools::Attribute* displayName = Attr(node, "display_name");
                     if (param == nullptr || displayName == nullptr)
                     {
                         return;
                     }
                     const xml_tools::Attribute* condValue = Attr(node, "cond_discrete_value");
                     data.displays.push_back({AttrText(param), AttrText(displayName),
                                              AttrText(Attr(node, "cond_param")),
                                              condValue != nullptr ? ToInt(condValue) : 0});
                 });
    ForEachContainerLoop(
        element,
        [&](const xml_tools::Node& forNode, int32_t idx)
        {
            ForEachChild(
                forNode, "display",
                [&](const xml_tools::Node& node)
                {
                    const auto* param = Attr(node, "param");
                    const auto* displayName = Attr(node, "display_name");
                    const auto* condParam = Attr(node, "cond_param");
                    const auto* condValue = Attr(node, "cond_discrete_value");
                    if (param == nullptr || displayName == nullptr || condParam == nullptr || condValue == nullptr)
                    {
                        return;
                    }
                    data.displays.push_back({SubstituteLoopNumbers(AttrText(param), idx, -1), AttrText(displayName),
                                             SubstituteLoopNumbers(AttrText(condParam), idx, -1), ToInt(condValue)});
                });
        });

    for (const MappingEntry& entry : entries)
    {
        for (const MappingCondition& condition : entry.conditions)
        {
            if (!condition.param.empty() && !condition.displayName.empty())
            {
                data.displays.push_back({condition.param, condition.displayName, {}, -1});
            }
            if (!condition.elseParam.empty() && !condition.elseDisplayName.empty())
            {
                data.displays.push_back({condition.elseParam, condition.elseDisplayName, {}, -1});
            }
        }
        if (!entry.name.empty() && !entry.displayName.empty())
        {
            data.displays.push_back({entry.name, entry.displayName, {}, -1});
            if (!entry.displayParamName.empty())
            {
                data.paramNames.push_back({entry.name, entry.displayParamName});
            }
        }
    }

    data.bipolarParams.clear();
    ForEachChild(element, "bipolar",
                 [&](const xml_tools::Node& node)
                 {
                     if (const xml_tools::Attribute* name = Attr(node, "name"))
                     {
                         data.bipolarParams.push_back(AttrText(name));
                     }
                 });
    ForEachContainerLoop(element,
                         [&](const xml_tools::Node& forNode, int32_t idx)
                         {
                             ForEachChild(forNode, "bipolar",
                                          [&](const xml_tools::Node& node)
                                          {
                                              if (const xml_tools::Attribute* name = Attr(node, "name"))
                                              {
                                                  data.bipolarParams.push_back(
                                                      SubstituteLoopNumbers(AttrText(name), idx, -1));
                                              }
                                          });
                         });
    return !entries.empty();
}

bool LoadInstrumentParams(const xml_tools::Node& param, MappingPages& pages, DefaultMacroTable& defaultMacros,
                          InstrumentDataTable& data)
{
    pages.resize(kMappingProductCount);
    for (const xml_tools::Node* child = param.first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() != rapidxml::node_element || xml_tools::NameOf(child) != "instrument")
        {
            continue;
        }
        const std::string name = RequiredText(*child, "name");
        int32_t index = FindProductIndexFromDisplayName(name);
        if (index <= 0 || index >= kMappingProductCount)
        {
            index = FindProductIndexFromName(name);
        }
        if (index <= 0 || index >= kMappingProductCount)
        {
            QLOG_ERROR("parameters", "[XML] Mapping : bad instrument name found : ", name);
            return false;
        }
        const auto slot = static_cast<size_t>(index);
        if (!LoadDefaultParams(*child, pages[slot], data[slot]))
        {
            if (index == 60)
            {
                return true;
            }
            QLOG_ERROR("parameters", "[XML] Mapping : instrument ", gCatalogue->GetProductName(index, false),
                       " not found.");
            return false;
        }
        if (const xml_tools::Node* macros = xml_tools::FindChild(child, "defaultmappingmacro"))
        {
            // Links, names and displays inside default macros do not apply: they go to a scratch table.
            auto scratch = std::make_unique<InstrumentDataTable>();
            LoadDefaultMacros(macros, defaultMacros, *scratch, index);
        }
    }
    return true;
}

void LoadDefaultMacros(const xml_tools::Node* element, DefaultMacroTable& defaultMacros, InstrumentDataTable& data,
                       int32_t productIndex)
{
    if (productIndex < 0 || productIndex >= kMappingProductCount)
    {
        throw std::out_of_range("array::at");
    }
    const auto slot = static_cast<size_t>(productIndex);
    std::vector<DefaultMacro>& list = defaultMacros[slot];
    list.clear();
    if (element == nullptr)
    {
        return;
    }
    ForEachChild(*element, "macro",
                 [&](const xml_tools::Node& node)
                 {
                     DefaultMacro macro;
                     macro.name = AttrText(Attr(node, "name"));
                     macro.displayParamName = AttrText(Attr(node, "display_param_name"));
                     list.push_back(std::move(macro));
                     LoadDefaultParams(node, list.back().entries, data[slot]);
                 });
}

} // namespace Quorvel::WrapperLib
