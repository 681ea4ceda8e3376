// The param element of the parameter file and its mapping attributes.

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "basictools/math/mapping/PotardMappingUtils.h"
#include "wrapperlib/src/Params/ContentLoader.h"
#include "wrapperlib/src/Params/ProcessorDescriptors.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace Quorvel::WrapperLib
{

using xml_tools::Attribute;
using xml_tools::Node;

namespace
{

// The attributes of one element by name; a later attribute of the same name wins.
class AttributeSlots
{
public:
    explicit AttributeSlots(const Node* element)
    {
        for (const Attribute* attribute = element->first_attribute(); attribute != nullptr;
             attribute = attribute->next_attribute())
        {
            mSlots[xml_tools::NameOf(attribute)] = attribute;
        }
    }
    const Attribute* Get(std::string_view name) const
    {
        const auto it = mSlots.find(name);
        return it == mSlots.end() ? nullptr : it->second;
    }
    bool Has(std::string_view name) const { return Get(name) != nullptr; }
    std::string Text(std::string_view name) const { return std::string(xml_tools::ValueOf(Get(name))); }

private:
    std::unordered_map<std::string_view, const Attribute*> mSlots;
};

std::string Required(const Attribute* attribute, std::string_view name, std::string_view context, int line)
{
    XMLUtils::CheckRequiredAttribute(attribute, QUORVEL_FILE_NAME, line, name, context);
    return std::string(xml_tools::ValueOf(attribute));
}
#define REQUIRED_ATTR(attribute, name, context) Required((attribute), (name), (context), __LINE__)

double Evaluate(const std::string& text, const ConstantTable& constants)
{
    return ArithmeticExpression(text).Evaluate(constants);
}

// The attribute set of a mapping: on a param element its slots, on a mapping child the first of each name.
struct SMappingAttributes
{
    std::string mElementName;
    const Attribute* mMapping = nullptr;
    const Attribute* mMin = nullptr;
    const Attribute* mMax = nullptr;
    const Attribute* mPrecision = nullptr;
    const Attribute* mFineTune = nullptr;
    const Attribute* mFlipped = nullptr;
    const Attribute* mTable = nullptr;
};

void ReadPrecisionsAndFlip(ValueMapping& mapping, const SMappingAttributes& attributes)
{
    if (attributes.mPrecision != nullptr)
    {
        const int32_t precision = std::atoi(std::string(xml_tools::ValueOf(attributes.mPrecision)).c_str());
        int32_t fineTune = precision;
        if (attributes.mFineTune != nullptr)
        {
            fineTune = std::atoi(std::string(xml_tools::ValueOf(attributes.mFineTune)).c_str());
            if (fineTune == -1)
            {
                fineTune = precision;
            }
        }
        mapping.SetPrecision(precision);
        mapping.SetFineTunePrecision(fineTune);
    }
    if (attributes.mFlipped != nullptr)
    {
        mapping.SetFlipped(
            xml_tools::ParseBool(xml_tools::ValueOf(attributes.mFlipped), attributes.mElementName, "mapping-flipped"));
    }
}

std::optional<ValueMapping> ReadMapping(const SMappingAttributes& attributes, const std::string& fullName,
                                        ContentLoader::SPredefinedInfo& info)
{
    if (attributes.mMapping != nullptr || attributes.mMin != nullptr || attributes.mMax != nullptr)
    {
        if (attributes.mTable != nullptr)
        {
            QUORVEL_THROW("mapping-table is not compatible with mapping, mapping-min, and mapping-max.");
        }
        static const std::string kLinear = "linear";
        const std::string kind =
            attributes.mMapping != nullptr ? std::string(xml_tools::ValueOf(attributes.mMapping)) : kLinear;
        ValueMapping mapping;
        if (info.mLoader != nullptr)
        {
            mapping = info.mLoader->CreateMapping(kind, info);
        }
        else
        {
            MappingTools::PotardMappingUtils::CreateMapping(mapping, kind, -1, 0.0f, 1.0f);
        }
        if (!mapping.IsAbsolute())
        {
            const std::string minText = REQUIRED_ATTR(attributes.mMin, "mapping-min", fullName);
            const std::string maxText = REQUIRED_ATTR(attributes.mMax, "mapping-max", fullName);
            mapping.SetRange(static_cast<float>(Evaluate(minText, info.mConstants)),
                             static_cast<float>(Evaluate(maxText, info.mConstants)));
        }
        ReadPrecisionsAndFlip(mapping, attributes);
        return mapping;
    }
    if (attributes.mTable != nullptr)
    {
        const std::string name(xml_tools::ValueOf(attributes.mTable));
        const MappingTools::IPotardMappingCustom* table =
            info.mDescriptors != nullptr ? info.mDescriptors->FindCustomMapping(name) : nullptr;
        if (table == nullptr)
        {
            QUORVEL_THROW("mapping-table '" + name + "' not found.");
        }
        ValueMapping mapping;
        mapping.InitCustom(*table, -1);
        ReadPrecisionsAndFlip(mapping, attributes);
        return mapping;
    }
    return std::nullopt;
}

SMappingAttributes MappingAttributesOf(const Node* element)
{
    SMappingAttributes attributes;
    attributes.mElementName = std::string(xml_tools::NameOf(element));
    attributes.mMapping = xml_tools::FindAttribute(element, "mapping");
    attributes.mMin = xml_tools::FindAttribute(element, "mapping-min");
    attributes.mMax = xml_tools::FindAttribute(element, "mapping-max");
    attributes.mPrecision = xml_tools::FindAttribute(element, "mapping-precision");
    attributes.mFineTune = xml_tools::FindAttribute(element, "mapping-precision-finetune");
    attributes.mFlipped = xml_tools::FindAttribute(element, "mapping-flipped");
    attributes.mTable = xml_tools::FindAttribute(element, "mapping-table");
    return attributes;
}

// A colour text: hexadecimal digits with an optional "#" or "0x" lead, or one of a few names.
std::optional<uint32_t> ParseColour(std::string text)
{
    if (text == "white")
    {
        return 0xFFFFFFFFu;
    }
    if (text == "black")
    {
        return 0xFF000000u;
    }
    if (!text.empty() && text[0] == '#')
    {
        text.erase(0, 1);
    }
    else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        text.erase(0, 2);
    }
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    {
        return std::nullopt;
    }
    uint32_t value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    if (text.size() <= 6)
    {
        value |= 0xFF000000u;
    }
    return value;
}

} // namespace

std::optional<ValueMapping> ContentLoader::ReadMappingFromNode(const Node* element, const std::string& fullName,
                                                               SPredefinedInfo& info)
{
    return ReadMapping(MappingAttributesOf(element), fullName, info);
}

void ContentLoader::ReadMappingRoleAttribute(std::string_view attribute, int32_t bit, ParameterDescriptor& descriptor,
                                             const Node* element, SPredefinedInfo& info)
{
    const AttributeSlots slots(element);
    if (!slots.Has(attribute))
    {
        return;
    }
    const std::string& fullName = descriptor.mName;
    const uint64_t mask = 1ull << bit;
    const bool on = xml_tools::ParseBool(xml_tools::ValueOf(slots.Get(attribute)), fullName, attribute);
    descriptor.mMappingRoles = on ? (descriptor.mMappingRoles | mask) : (descriptor.mMappingRoles & ~mask);
    if (on && (descriptor.mMappingRoles & (1ull << 2)) != 0)
    {
        QUORVEL_THROW("Param " + fullName + " can't have is_mapping_param and " + std::string(attribute) +
                      " at the same time.");
    }
    const auto requiredIndexed = [&](std::string_view name)
    {
        REQUIRED_ATTR(slots.Get(name), name, "");
        return ReplaceBlockIndices(slots.Text(name), fullName, 0);
    };
    descriptor.mMappableParam = requiredIndexed("mappable_param");
    const std::string index = requiredIndexed("mapping_index");
    descriptor.mMappingIndex = static_cast<int32_t>(Evaluate(index, info.mConstants));
}

ParameterDescriptor ContentLoader::ReadParamTag(const Node* element, SPredefinedInfo& info, bool hostParam,
                                                const SNamingContext& context, const std::string& mainProcessorInstance,
                                                bool allowAssignableInternalParams, bool midiAssignableByDefault)
{
    using namespace ParamFlags;
    const AttributeSlots slots(element);
    ParameterDescriptor d;
    const auto parseBool = [&](std::string_view attribute, const std::string& node)
    { return xml_tools::ParseBool(xml_tools::ValueOf(slots.Get(attribute)), node, attribute); };
    const auto parseBoolConst = [&](std::string_view attribute, const std::string& node)
    {
        return ConstantTable::ParseBoolAttribute(xml_tools::ValueOf(slots.Get(attribute)), node, attribute,
                                                 info.mConstants);
    };

    // 1. Name.
    const std::string rawName = REQUIRED_ATTR(slots.Get("name"), "name", "");
    std::string fullName = rawName;
    if (!context.mBlockNodeName.empty())
    {
        fullName = rawName.empty() ? context.mBlockNodeName
                                   : context.mBlockNodeName + (context.mUnderscore ? "_" : "") + rawName;
    }
    d.mName = fullName;
    const auto indexed = [&](std::string_view attribute, int32_t offset = 0)
    { return ReplaceBlockIndices(slots.Text(attribute), fullName, offset); };

    // 2. Display names and groups.
    std::string display = slots.Has("display_name") ? indexed("display_name") : rawName;
    if (!context.mBlockDisplayName.empty())
    {
        display = display.empty() ? context.mBlockDisplayName : context.mBlockDisplayName + " " + display;
    }
    d.mDisplayName = display;
    if (slots.Has("short_display_name"))
    {
        d.mShortDisplayName = indexed("short_display_name");
    }
    d.mParentGroupName = slots.Text("parent_group_name");
    d.mGroupName = slots.Text("group_name");
    if (d.mParentGroupName.empty())
    {
        d.mParentGroupName = context.mParentGroupName;
    }
    if (d.mGroupName.empty())
    {
        d.mGroupName = context.mGroupName;
    }
    d.mTextDesc = slots.Text("text_desc");

    // 3. Processor.
    std::string instance = mainProcessorInstance;
    if (slots.Has("processor_instance") || mainProcessorInstance.empty())
    {
        instance = REQUIRED_ATTR(slots.Get("processor_instance"), "processor_instance", "");
    }
    const ProcessorDescriptors& processors = ProcessorDescriptors::GetInstance();
    const ProcessorDescriptor& processor = processors.FindByInstanceName(instance);
    if (processor.mIndex < 0)
    {
        QLOG_ERROR("description", "ProcessorDescriptors: processor not found: ", instance);
    }
    if (processor.mInstanceName.empty())
    {
        QUORVEL_THROW("Processor name not defined " + instance);
    }
    d.mProcessorInstanceId = processor.mIndex;

    // 4. Engine binding.
    if (slots.Has("transmittedtoprocessor") && !parseBool("transmittedtoprocessor", fullName))
    {
        d.mEngineTarget = eEngineNone;
    }
    else
    {
        if (!slots.Has("processor_paramname"))
        {
            d.mProcessorParamName = fullName;
        }
        else
        {
            const std::string value = slots.Text("processor_paramname");
            const std::string separator = context.mUnderscore ? "_" : "";
            std::string prefix;
            if (!context.mBlockProcessorName.empty())
            {
                prefix = context.mBlockProcessorName;
            }
            else if (!context.mProcessorNameNoPrefix && !context.mBlockNodeName.empty())
            {
                prefix = context.mBlockNodeName;
            }
            d.mProcessorParamName = prefix.empty() ? value : (value.empty() ? prefix : prefix + separator + value);
        }
        if (slots.Has("updatepresetchangefromengine"))
        {
            d.mUpdatePresetChangeFromEngine = parseBool("updatepresetchangefromengine", fullName);
        }
    }

    // 5. Pre-processor routing.
    if (slots.Has("preprocessor"))
    {
        if (d.mEngineTarget == eEngineNone)
        {
            QUORVEL_THROW(fullName + ": `preprocessor` param MUST have transmittedtoprocessor=\"1\"");
        }
        if (parseBool("preprocessor", fullName))
        {
            d.mEngineTarget = eEnginePreProcessor;
        }
    }
    if (slots.Has("shared_by_pre_and_processor"))
    {
        if (d.mEngineTarget == eEngineNone)
        {
            QUORVEL_THROW(fullName + ": `shared_by_pre_and_processor` param MUST have transmittedtoprocessor=\"1\"");
        }
        if (parseBool("shared_by_pre_and_processor", fullName))
        {
            if (d.mEngineTarget == eEnginePreProcessor)
            {
                QUORVEL_THROW(fullName + ": `shared_by_pre_and_processor=\"1\"` and `processor=\"1\"` are exclusive");
            }
            d.mEngineTarget = eEngineShared;
        }
    }
    if (slots.Has("send_to_prepro_during_transition"))
    {
        if (d.mEngineTarget != eEnginePreProcessor && d.mEngineTarget != eEngineShared)
        {
            QUORVEL_THROW(fullName + ": `send_to_prepro_during_transition=\"1\"` requires to have "
                                     "`preprocessor=\"1\"` or `shared_by_pre_and_processor=\"1\"`");
        }
        d.mSendToPreProDuringTransition = true;
    }
    if (slots.Has("trigger_transition"))
    {
        if (d.mEngineTarget == eEngineNone)
        {
            QUORVEL_THROW(fullName + ": `trigger_transition=\"1\"` requires to be sent to processor or preprocessor");
        }
        d.mTriggerTransition = true;
    }

    // 6. Value type.
    const bool isString = slots.Text("datainittype") == "string";
    const bool isData = !isString && slots.Has("datasize");
    bool hasItems = false;
    for (XmlChildIterator it(element, ""); it; ++it)
    {
        const std::string_view kind = xml_tools::NameOf(*it);
        if (it->type() == rapidxml::node_element && (kind == "item" || kind == "item_list"))
        {
            hasItems = true;
            break;
        }
    }
    const auto dataSize = [&]() -> size_t
    {
        const double size = Evaluate(slots.Text("datasize"), info.mConstants);
        if (!(size >= 0.0) || size > 64.0 * 1024 * 1024)
        {
            QUORVEL_THROW(fullName + ": datasize must be between 0 and 67108864.");
        }
        return static_cast<size_t>(size);
    };
    if (isString || isData)
    {
        if (hostParam)
        {
            QUORVEL_THROW("Param Data not allowed in vst params " + fullName);
        }
    }
    if (isString)
    {
        std::string text = slots.Text("datainitval");
        const size_t size = slots.Has("datasize") ? dataSize() : text.size();
        text.resize(size, '\0');
        d.mDefaultValue.SetData(text.data(), text.size());
    }
    else if (isData)
    {
        const size_t size = dataSize();
        std::vector<uint8_t> bytes(size, 0);
        if (slots.Has("datainitval"))
        {
            const std::string initValue = slots.Text("datainitval");
            const std::string type = slots.Has("datainittype") ? slots.Text("datainittype") : "float";
            if (type == "float")
            {
                if (size % 4 != 0)
                {
                    QUORVEL_THROW(fullName + ": When using datainitval, the datasize should be a multiple of 4");
                }
                const auto value = static_cast<float>(std::atof(initValue.c_str()));
                for (size_t i = 0; i < size; i += 4)
                {
                    std::memcpy(bytes.data() + i, &value, 4);
                }
            }
            else if (type == "byte")
            {
                const int value = std::atoi(initValue.c_str());
                if (value < 0 || value > 255)
                {
                    QUORVEL_THROW(fullName + ": byte datainitval must be between 0 and 255.");
                }
                std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(value));
            }
            else if (type == "bytes")
            {
                const std::vector<std::string> values = stlutils::Split(initValue, ",", true);
                if (values.size() != size)
                {
                    QUORVEL_THROW(fullName +
                                  ": you need to provide as many values as there are bytes in the data. Expected `" +
                                  std::to_string(size) + "` but found `" + std::to_string(values.size()) + "`");
                }
                for (size_t i = 0; i < size; ++i)
                {
                    const int value = std::atoi(values[i].c_str());
                    if (value < 0 || value > 255)
                    {
                        QUORVEL_THROW(fullName + ": bytes datainitval must be between 0 and 255.");
                    }
                    bytes[i] = static_cast<uint8_t>(value);
                }
            }
            else if (type == "color")
            {
                if (size != 4)
                {
                    QUORVEL_THROW(fullName + ": you need to put datasize at 4 if you want a color, " +
                                  std::to_string(size) + " provided");
                }
                const std::optional<uint32_t> colour = ParseColour(initValue);
                if (!colour)
                {
                    QUORVEL_THROW(fullName + ": byte datainitval must be between 0 and 255.");
                }
                std::memcpy(bytes.data(), &*colour, 4);
            }
            else
            {
                QUORVEL_THROW(fullName + ": unknown value `" + type + "` for attribute `datainittype`");
            }
        }
        d.mDefaultValue.SetData(bytes.data(), bytes.size());
    }
    else if (hasItems)
    {
        d.mIsList = true;
        d.mItemList = nullptr;
        d.mVersionedVariants.clear();
        bool versioned = false;
        bool normal = false;
        for (XmlChildIterator it(element, ""); it; ++it)
        {
            if (it->type() != rapidxml::node_element)
            {
                continue;
            }
            if (xml_tools::NameOf(*it) == "item_list" && xml_tools::FindAttribute(*it, "version") != nullptr)
            {
                versioned = true;
            }
            else
            {
                normal = true;
            }
        }
        if (versioned && normal)
        {
            QUORVEL_THROW(fullName + ": can't have versionned item_list and normal items in the same param.");
        }
        if (versioned)
        {
            for (XmlChildIterator it(element, "item_list"); it; ++it)
            {
                const std::string listName = REQUIRED_ATTR(xml_tools::FindAttribute(*it, "name"), "name", "");
                const auto list = info.mGlobalItemLists.find(listName);
                if (list == info.mGlobalItemLists.end())
                {
                    QUORVEL_THROW("Item List " + listName + " not existing");
                }
                const std::string version = REQUIRED_ATTR(xml_tools::FindAttribute(*it, "version"), "version", "");
                SVersionedVariant entry(SubstituteVariables(version, info.mStringConstants));
                if (!d.mVersionedVariants.empty() && entry.mVersion < d.mVersionedVariants.back().mVersion)
                {
                    QUORVEL_THROW("Versionned item lists must be ordered by version number");
                }
                entry.mItemList = list->second;
                entry.mValueMapping.Init(MappingTools::eMappingLinear, -1, 0.0f, 1.0f, 0.0f, 0.0f);
                d.mVersionedVariants.push_back(std::move(entry));
                d.mItemList = list->second;
            }
        }
        else
        {
            d.mItemList = ReadUnversionnedItemList(element, info, d.mName, d.mEngineTarget != eEngineNone);
        }
        const Attribute* defaultItem = xml_tools::FindAttribute(element, "default_item");
        const size_t count = d.mItemList != nullptr ? d.mItemList->GetCount() : 0;
        if (defaultItem != nullptr && count > 0)
        {
            const auto n =
                static_cast<int64_t>(Evaluate(std::string(xml_tools::ValueOf(defaultItem)), info.mConstants));
            if (n < 0 || n >= static_cast<int64_t>(count))
            {
                QUORVEL_THROW(fullName + ": default_item " + std::to_string(n) + " invalid. Parameter has " +
                              std::to_string(count) + " discrete values.");
            }
            const float value = count == 1 ? 0.0f : static_cast<float>(n) / static_cast<float>(count - 1);
            d.mDefaultValue.SetFloat(value);
            d.mResetValue = value;
        }
        else
        {
            d.mDefaultValue.SetFloat(0.0f);
        }
        if (const Attribute* flipped = xml_tools::FindAttribute(element, "mapping-flipped"))
        {
            d.mValueMapping.SetFlipped(xml_tools::ParseBool(xml_tools::ValueOf(flipped), fullName, "mapping-flipped"));
        }
    }
    if ((isString || isData) && slots.Has("variablesize"))
    {
        if (parseBool("variablesize", fullName))
        {
            if (d.mEngineTarget != eEngineNone)
            {
                QUORVEL_THROW(fullName + ": variablesize param MUST have transmittedtoprocessor=\"0\"");
            }
            d.SetFlag(eVariableSize, true);
        }
    }

    // 7. Id.
    d.mSingleId = context.mSingleId;
    if (slots.Has("singleid"))
    {
        const std::string text = indexed("singleid", -1);
        try
        {
            d.mSingleId = std::stoi(text);
        }
        catch (const std::exception&)
        {
            QUORVEL_THROW(fullName + ": bad singleid " + text);
        }
    }

    // 8. MIDI assignability.
    if (hostParam || allowAssignableInternalParams)
    {
        bool assignable = midiAssignableByDefault;
        if (!info.mMidiAssignEnabled)
        {
            assignable = false;
        }
        else if (slots.Has("midiassignable"))
        {
            assignable = parseBool("midiassignable", fullName);
        }
        d.SetFlag(eMidiAssignable, assignable);
    }
    else
    {
        if (slots.Has("midiassignable"))
        {
            QUORVEL_THROW("An internal parameter cannot be midiassignable : " + fullName);
        }
        d.SetFlag(eMidiAssignable, false);
    }

    // 9. MIDI prefix name.
    d.mMidiPrefixName = slots.Text("midiprefixname");

    // 10. Mapping roles.
    const auto requiredIndexed = [&](std::string_view attribute)
    {
        REQUIRED_ATTR(slots.Get(attribute), attribute, "");
        return indexed(attribute);
    };
    const auto setRole = [&d](int bit, bool on)
    { d.mMappingRoles = on ? (d.mMappingRoles | (1ull << bit)) : (d.mMappingRoles & ~(1ull << bit)); };
    if (slots.Has("mappable"))
    {
        setRole(0, parseBool("mappable", fullName));
        d.mMappingParam = requiredIndexed("mapping_param");
        if (slots.Has("nb_mapping"))
        {
            d.mNbMapping = static_cast<uint64_t>(Evaluate(slots.Text("nb_mapping"), info.mConstants));
        }
        if (slots.Has("mapped_slot"))
        {
            const std::string text = indexed("mapped_slot");
            try
            {
                d.mMappedSlot = std::stoi(text);
            }
            catch (const std::exception&)
            {
                QUORVEL_THROW(fullName + ": bad mapped_slot " + text);
            }
        }
        setRole(1, slots.Has("map_assignable") ? parseBool("map_assignable", fullName) : true);
    }
    if (slots.Has("is_mapping_param"))
    {
        const bool on = parseBool("is_mapping_param", fullName);
        setRole(2, on);
        if (on)
        {
            d.SetFlag(eSavedInState | eSavedInPreset, true);
            const int32_t minusOne = -1;
            d.mDefaultValue.SetData(&minusOne, 4);
        }
        d.mMappableParam = requiredIndexed("mappable_param");
    }
    static const std::pair<const char*, int> kRoles[] = {
        {"is_mapping_amount_param", 3},     {"is_mapping_amount_env_param", 4}, {"is_mapping_basevalue_param", 5},
        {"is_mapping_totalvalue_param", 6}, {"is_mapping_minvalue_param", 7},   {"is_mapping_maxvalue_param", 8},
    };
    for (const auto& [attribute, bit] : kRoles)
    {
        ReadMappingRoleAttribute(attribute, bit, d, element, info);
    }
    if (slots.Has("is_macro_name_param"))
    {
        const bool on = parseBool("is_macro_name_param", fullName);
        setRole(9, on);
        if (on && (d.mMappingRoles & ((1ull << 2) | (1ull << 3))) != 0)
        {
            QUORVEL_THROW("Param " + fullName +
                          " can't have is_macro_name_param and is_mapping_param or is_mapping_amount_param at the "
                          "same time.");
        }
        if (!d.mDefaultValue.IsData())
        {
            QUORVEL_THROW("Parameter with is_macro_name_param must be a data parameter. (requires attribute "
                          "datasize)");
        }
    }

    // 11. Value mapping.
    SMappingAttributes mappingAttributes;
    mappingAttributes.mElementName = fullName;
    mappingAttributes.mMapping = slots.Get("mapping");
    mappingAttributes.mMin = slots.Get("mapping-min");
    mappingAttributes.mMax = slots.Get("mapping-max");
    mappingAttributes.mPrecision = slots.Get("mapping-precision");
    mappingAttributes.mFineTune = slots.Get("mapping-precision-finetune");
    mappingAttributes.mFlipped = slots.Get("mapping-flipped");
    mappingAttributes.mTable = slots.Get("mapping-table");
    if (std::optional<ValueMapping> mapping = ReadMapping(mappingAttributes, fullName, info))
    {
        d.mValueMapping = *mapping;
        if (xml_tools::FindChild(element, "mapping") != nullptr)
        {
            QUORVEL_THROW(fullName + ": can't have <mapping> child node if the param already has mapping attributes");
        }
    }
    else if (xml_tools::FindChild(element, "mapping") != nullptr)
    {
        for (XmlChildIterator it(element, "mapping"); it; ++it)
        {
            const std::string version = REQUIRED_ATTR(xml_tools::FindAttribute(*it, "version"), "version", fullName);
            SVersionedVariant entry(SubstituteVariables(version, info.mStringConstants));
            std::optional<ValueMapping> childMapping = ReadMappingFromNode(*it, fullName, info);
            if (!childMapping)
            {
                QUORVEL_THROW(fullName + ": missing mapping info in <mapping> child node.");
            }
            if (!d.mVersionedVariants.empty() && entry.mVersion < d.mVersionedVariants.back().mVersion)
            {
                QUORVEL_THROW("Versionned mappings must be ordered by version number");
            }
            entry.mValueMapping = *childMapping;
            d.mVersionedVariants.push_back(std::move(entry));
        }
        d.mValueMapping = d.mVersionedVariants.back().mValueMapping;
    }

    // 12. Defaults.
    const bool hasNorm = slots.Has("defaultvalnorm");
    const bool hasNormEval = slots.Has("defaultvalnormeval");
    const bool hasMapped = slots.Has("defaultvalmapped");
    if (hasNorm && hasNormEval)
    {
        QUORVEL_THROW("Param " + fullName + ": can't have both defaultvalnorm and defaultvalnormeval.");
    }
    if ((hasNorm || hasNormEval) && hasMapped)
    {
        QUORVEL_THROW("Param " + fullName + ": can't have both defaultvalnorm and defaultvalmapped.");
    }
    if (hasNorm || hasNormEval || hasMapped)
    {
        float value = 0.0f;
        if (hasNorm)
        {
            value = static_cast<float>(std::atof(slots.Text("defaultvalnorm").c_str()));
        }
        else if (hasNormEval)
        {
            value = static_cast<float>(Evaluate(slots.Text("defaultvalnormeval"), info.mConstants));
        }
        else
        {
            value = d.mValueMapping.MappedToNormalized(
                static_cast<float>(std::atof(slots.Text("defaultvalmapped").c_str())));
        }
        d.mDefaultValue.SetFloat(value);
        d.mResetValue = value;
    }

    // 13. Reset.
    if (slots.Has("resetable"))
    {
        d.mResetable = parseBool("resetable", fullName);
    }
    if (slots.Has("resetvalnorm"))
    {
        d.mResetValue = static_cast<float>(std::atof(slots.Text("resetvalnorm").c_str()));
    }

    // 14. Host flags.
    int exclusive = 0;
    for (const char* attribute : {"vstnoflag", "bypass", "midicc", "ismetervalue", "isprogramchange"})
    {
        exclusive += slots.Has(attribute) ? 1 : 0;
    }
    if (slots.Has("automatable") && std::atoi(slots.Text("automatable").c_str()) == 1)
    {
        ++exclusive;
    }
    if (exclusive >= 2)
    {
        QUORVEL_THROW("Attributes vstnoflag, bypass, automatable, midicc, and isprogramchange are exclusive.");
    }
    if (!hostParam)
    {
        if (exclusive >= 1)
        {
            QUORVEL_THROW("Internal parameter " + fullName + " can't have vst flags.");
        }
        d.mVstFlags = 0;
    }
    else
    {
        if (slots.Has("vstnoflag"))
        {
            if (slots.Text("vstnoflag") != "1")
            {
                QUORVEL_THROW("Useless parameters vstnoflag");
            }
            d.mVstFlags = 0;
        }
        if (slots.Has("bypass"))
        {
            if (slots.Text("bypass") != "1")
            {
                QUORVEL_THROW("Useless parameters bypass");
            }
            d.mVstFlags = VstFlags::eBypass | VstFlags::eCanAutomate;
        }
        if (slots.Has("automatable"))
        {
            if (Evaluate(slots.Text("automatable"), info.mConstants) != 0.0)
            {
                QLOG_NOTICE("description", "Useless parameters CanAutomate for param ", fullName);
            }
            else if (info.mLoader != nullptr && info.mLoader->IsHostStudioOne())
            {
                d.mVstFlags &= ~VstFlags::eCanAutomate;
            }
            else
            {
                d.mVstFlags = VstFlags::eReadOnly;
            }
        }
        if (slots.Has("midicc"))
        {
            if (slots.Text("midicc") == "0")
            {
                QUORVEL_THROW("Useless parameters IsMidiCCHelper");
            }
            d.mVstFlags = VstFlags::eMidiCC;
        }
        if (slots.Has("ismetervalue"))
        {
            if (slots.Text("ismetervalue") == "0")
            {
                QUORVEL_THROW("Useless parameters metervalue");
            }
            d.mVstFlags = VstFlags::eMeterValue | VstFlags::eReadOnly;
            d.SetFlag(eSavedInState | eSavedInPreset, false);
            d.SetFlag(eNotSetModified, true);
        }
        if (slots.Has("isprogramchange") && parseBool("isprogramchange", fullName))
        {
            d.mVstFlags = VstFlags::eProgramChange;
        }
    }

    // 15. Unit.
    const std::string unit = slots.Text("unit");
    d.mUnit = unit == "noUnit" ? std::string() : unit;

    // 16. Storage.
    if (slots.Has("savedinpreffile"))
    {
        if (parseBoolConst("savedinpreffile", fullName))
        {
            d.SetFlag(eSavedInPrefFile | eNotSetModified, true);
            d.SetFlag(eSavedInState | eSavedInPreset, false);
        }
        else
        {
            d.SetFlag(eSavedInPrefFile, false);
        }
    }
    if (slots.Has("notsetmodified"))
    {
        if (parseBoolConst("notsetmodified", fullName))
        {
            d.SetFlag(eNotSetModified, true);
            d.SetFlag(eSavedInState | eSavedInPreset, false);
        }
        else
        {
            d.SetFlag(eNotSetModified, false);
        }
    }
    static const std::pair<const char*, uint64_t> kStorage[] = {
        {"savedinstate", eSavedInState},
        {"savedinpreset", eSavedInPreset},
        {"savedinpresetifuserchangemacro", eSavedInPresetIfUserChangeMacro},
        {"historyignorefromUI", eHistoryIgnoreFromUI},
        {"historyignorefromprocessor", eHistoryIgnoreFromProcessor},
    };
    for (const auto& [attribute, flag] : kStorage)
    {
        if (slots.Has(attribute))
        {
            d.SetFlag(flag, parseBoolConst(attribute, fullName));
        }
    }

    // 17. Loading.
    if (slots.Has("ignoreonload"))
    {
        d.SetFlag(eIgnoreOnLoad, parseBool("ignoreonload", fullName));
    }
    if (slots.Has("resetonload"))
    {
        d.SetFlag(eResetOnLoad, parseBool("resetonload", fullName));
    }
    if (slots.Has("enginelistener"))
    {
        d.mEngineListener = parseBool("enginelistener", fullName);
    }
    if (slots.Has("can-lose-message-from-processor"))
    {
        d.mCanLoseMessageFromProcessor = parseBool("can-lose-message-from-processor", fullName);
    }

    // 18. Optimisation.
    if (slots.Has("optimizesaveload"))
    {
        if (slots.Has("optimizesave"))
        {
            QUORVEL_THROW(fullName + ": Can't have optimizesave if optimizesaveload is present.");
        }
        if (slots.Has("optimizeload"))
        {
            QUORVEL_THROW(fullName + ": Can't have optimizeload if optimizesaveload is present.");
        }
        if (d.HasFlag(eIgnoreOnLoad))
        {
            QUORVEL_THROW(fullName + ": Can't have optimizeload and ignoreonload on a parameter.");
        }
        d.SetFlag(eOptimizeSave | eOptimizeLoad, parseBool("optimizesaveload", fullName));
    }
    else
    {
        if (slots.Has("optimizesave"))
        {
            d.SetFlag(eOptimizeSave, parseBool("optimizesave", fullName));
        }
        if (slots.Has("optimizeload"))
        {
            if (d.HasFlag(eIgnoreOnLoad))
            {
                QUORVEL_THROW(fullName + ": Can't have optimizeload and ignoreonload on a parameter.");
            }
            d.SetFlag(eOptimizeLoad, parseBool("optimizeload", fullName));
        }
    }

    // 19. Stream and mono.
    if (slots.Has("stream"))
    {
        d.mStream = true;
        d.mStreamIndex = static_cast<int32_t>(Evaluate(indexed("stream"), info.mConstants));
    }
    if (slots.Has("hide-on-mono"))
    {
        d.SetFlag(eHideOnMono, parseBool("hide-on-mono", fullName));
    }

    // 20. Audio samples.
    if (slots.Has("is_audio_sample_object") && parseBool("is_audio_sample_object", fullName))
    {
        d.SetFlag(eAudioSampleObject | eVariableSize, true);
        if (d.mEngineTarget != eEngineNone)
        {
            QUORVEL_THROW(fullName +
                          ": audio sample object param MUST have processor_paramname=\"DONT_TRANSMIT_TO_ENGINE\"");
        }
        const bool hasPath = slots.Has("default_sample_path");
        const std::vector<uint8_t> record =
            SerializeAudioSampleRecord(slots.Text("default_sample_path"), hasPath ? 0 : -1, -1);
        d.mDefaultValue.SetData(record.data(), record.size());
    }
    else if (slots.Has("is_audio_sample_path") && parseBool("is_audio_sample_path", fullName))
    {
        if (slots.Has("default_sample_path"))
        {
            QUORVEL_THROW(fullName +
                          ": default_sample_path must be on the audio_sample_object, not on the audio_sample_path.");
        }
        d.SetFlag(eAudioSamplePath, true);
        d.mDefaultValue.SetData(nullptr, 260);
    }

    // 21. RPN scale, real-time MIDI, transfer target.
    if (slots.Has("rpnscalefactor"))
    {
        const auto factor = static_cast<float>(std::atof(slots.Text("rpnscalefactor").c_str()));
        if (factor != 0.0f)
        {
            d.mRpnScaleFactor = factor;
        }
    }
    if (slots.Has("realtimemidi"))
    {
        d.SetFlag(eRealtimeMidi, parseBoolConst("realtimemidi", fullName));
    }
    if (slots.Has("param-transfer-target"))
    {
        d.SetFlag(eParamTransferTarget, parseBoolConst("param-transfer-target", fullName));
    }
    return d;
}

} // namespace Quorvel::WrapperLib
