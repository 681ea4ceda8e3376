#include "wrapperlib/src/Params/ContentLoader.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "basictools/math/mapping/PotardMappingUtils.h"
#include "basictools/math/mapping/TablePotardMapping.h"
#include "wrapperlib/src/Params/ProcessorDescriptors.h"
#include "basictools/HostDetection.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Quorvel::WrapperLib
{

using xml_tools::Attribute;
using xml_tools::Node;

namespace
{

const Attribute* Attr(const Node* node, std::string_view name)
{
    return xml_tools::FindAttribute(node, name);
}

std::string Value(const Attribute* attribute)
{
    return std::string(xml_tools::ValueOf(attribute));
}

std::string Required(const Node* node, std::string_view name, std::string_view context, int line)
{
    const Attribute* attribute = Attr(node, name);
    XMLUtils::CheckRequiredAttribute(attribute, QUORVEL_FILE_NAME, line, name, context);
    return Value(attribute);
}
#define REQUIRED(node, name, context) Required((node), (name), (context), __LINE__)

double Evaluate(const std::string& text, const ConstantTable& constants)
{
    return ArithmeticExpression(text).Evaluate(constants);
}

int32_t EvaluateInt(const std::string& text, const ConstantTable& constants)
{
    return static_cast<int32_t>(Evaluate(text, constants));
}

std::string NodeName(const Node* node)
{
    return std::string(xml_tools::NameOf(node));
}

// Scoped replacement of the context's current file.
class ScopedCurrentFile
{
public:
    ScopedCurrentFile(ContentLoader::SPredefinedInfo& info, const std::string& path)
        : mInfo(info), mPrevious(info.mCurrentFile)
    {
        mInfo.mCurrentFile = path;
    }
    ~ScopedCurrentFile() { mInfo.mCurrentFile = mPrevious; }
    ScopedCurrentFile(const ScopedCurrentFile&) = delete;
    ScopedCurrentFile& operator=(const ScopedCurrentFile&) = delete;

private:
    ContentLoader::SPredefinedInfo& mInfo;
    std::string mPrevious;
};

// Evaluates an "if" element's condition: 0 or 1.
bool EvaluateCondition(const Node* element, ContentLoader::SPredefinedInfo& info)
{
    const std::string text = REQUIRED(element, "constant", "if");
    const int32_t value = EvaluateInt(SubstituteVariables(text, info.mStringConstants), info.mConstants);
    if (value != 0 && value != 1)
    {
        QUORVEL_THROW("<if>: constant must evaluate to 0 or 1.");
    }
    return value == 1;
}

std::string FloatText(float value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

void AddItem(ItemList& list, const std::string& name, int32_t value)
{
    list.mNames.push_back(name);
    list.mValues.push_back(value);
}

ParameterDescriptor MakeReserved(const std::string& name, float value)
{
    ParameterDescriptor descriptor;
    descriptor.mName = name;
    descriptor.mDefaultValue.SetFloat(value);
    return descriptor;
}

} // namespace

std::string SubstituteVariables(const std::string& text, const std::map<std::string, std::string>& variables)
{
    const auto whole = variables.find(text);
    if (whole != variables.end())
    {
        return whole->second;
    }
    std::string result = text;
    bool changed = false;
    for (const auto& [name, value] : variables)
    {
        if (!name.empty() && stlutils::ReplaceAll(result, name, value))
        {
            changed = true;
        }
    }
    if (changed)
    {
        const auto named = variables.find(result);
        if (named != variables.end())
        {
            return named->second;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// Scoped constants

ScopedConstantOverride::ScopedConstantOverride(ConstantTable& table, const Node* element,
                                               const std::string& valueAttribute, const std::string& context)
    : mTable(table)
{
    mConstantName = REQUIRED(element, "name", context);
    const std::string valueText = REQUIRED(element, valueAttribute, context);
    if (const double* previous = table.Find(mConstantName))
    {
        mSavedValue = *previous;
        mHadValue = true;
    }
    const double value = Evaluate(valueText, table);
    table.Set(mConstantName, value);
}

ScopedConstantOverride::~ScopedConstantOverride()
{
    if (mHadValue)
    {
        mTable.Set(mConstantName, mSavedValue);
    }
    else
    {
        mTable.Erase(mConstantName);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Loader frame

ContentLoader::ParametersParsingHelper::ParametersParsingHelper(ParameterDescriptors* descriptors, bool hostParams,
                                                                bool fullMode, bool allowAssignableInternalParams,
                                                                bool midiAssignableByDefault)
    : mDescriptors(descriptors), mHostParams(hostParams), mFullMode(fullMode),
      mAllowAssignableInternalParams(allowAssignableInternalParams), mMidiAssignableByDefault(midiAssignableByDefault)
{
    mParamCounts.reserve(100);
    mParamCounts.max_load_factor(1.0f);
}

ContentLoader::ContentLoader(uint32_t instrumentId, bool fullLoad, std::vector<std::string> midiControllerNames)
    : mInstrumentId(instrumentId), mFullLoad(fullLoad), mMidiControllerNames(std::move(midiControllerNames))
{
    mInfo.mLoader = this;
    mInfo.mDescriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
}

ContentLoader::~ContentLoader() = default;

ValueMapping ContentLoader::CreateMapping(const std::string& name, SPredefinedInfo& /*info*/)
{
    ValueMapping mapping;
    MappingTools::PotardMappingUtils::CreateMapping(mapping, name, -1, 0.0f, 1.0f);
    return mapping;
}

std::unique_ptr<ContentLoader::ParametersParsingHelper>
ContentLoader::CreateParametersParsingHelper(ParameterDescriptors* descriptors, bool hostParams, bool fullMode,
                                             bool allowAssignableInternalParams, bool midiAssignableByDefault)
{
    return std::make_unique<ParametersParsingHelper>(descriptors, hostParams, fullMode, allowAssignableInternalParams,
                                                     midiAssignableByDefault);
}

int32_t ContentLoader::Load()
{
    const std::string path = mPath;
    mInfo.mCurrentFile = path;
    const auto start = std::chrono::steady_clock::now();
    struct STimingLog
    {
        std::string mName;
        std::chrono::steady_clock::time_point mStart;
        ~STimingLog()
        {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - mStart);
            QLOG_INFO("timing", mName, " : ", elapsed.count() / 1000.0, " ms");
        }
    } timing{"Read Parameter XML " + boost::filesystem::path(path).filename().string(), start};

    ParameterDescriptors& descriptors = InstrumentParamDescArray::GetInstance()->AddInstrument(mInstrumentId);
    if (path.empty())
    {
        QLOG_NOTICE("description", "[XML] File not initialized, unlock and exit.");
        return eFailed;
    }
    try
    {
        QLOG_NOTICE("description", "Parsing processor contents file ", path);
        std::unique_ptr<XmlDocument> document;
        std::string text = ReadFileToString(path);
        if (!text.empty())
        {
            document = std::make_unique<XmlDocument>(std::move(text), false, path);
        }
        mRoot = document ? xml_tools::FindChild(&document->GetDocument(), "rootnode") : nullptr;
        xml_tools::CheckNodeExists(mRoot, QUORVEL_FILE_NAME, __LINE__, "rootnode");

        descriptors.SetInstrumentVersionGenerated(Value(Attr(mRoot, "instrument_version_generated")));
        if (const Attribute* option = Attr(mRoot, "prism_deck_params"))
        {
            mPrismDeckParams = xml_tools::GetBoolAttribute(option, "rootnode");
        }
        if (const Attribute* option = Attr(mRoot, "allow-assignable-internal-param"))
        {
            mAllowAssignableInternalParam = xml_tools::GetBoolAttribute(option, "rootnode");
        }
        if (const Attribute* option = Attr(mRoot, "midi-assignable-by-default"))
        {
            mMidiAssignableByDefault = xml_tools::GetBoolAttribute(option, "rootnode");
        }

        ParseProcessors(mRoot);
        mInfo.mConstants.Clear();
        if (!ParseConstants(mRoot, mInfo))
        {
            QUORVEL_THROW("[Param XML] Couldn't parse constants node.");
        }
        OnConstantsParsed(mInfo.mConstants);
        mInfo.mDescriptors = &descriptors;
        mInfo.mGlobalItemLists.clear();
        ParseGlobalItemLists(mRoot, mInfo, "xmlfile");
        ParseMappingTables(mRoot, mInfo);
        OnPredefinedInfoParsed(mInfo);
        ParseParameterNodes();
        mRoot = nullptr;
        document.reset();
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR("description", "[XML] Error on parse file ", path, " : ", e.what());
        mInfo.mIncludedFiles.clear();
        mRoot = nullptr;
        return eFailed;
    }
    catch (...)
    {
        QLOG_ERROR("description", "[XML] Error on parse file ", path);
        mInfo.mIncludedFiles.clear();
        mRoot = nullptr;
        return eFailed;
    }
    if (!CheckQuorvelMandatoryParameterDescriptors())
    {
        QLOG_NOTICE("description", "[XML] CheckQuorvelMandatoryParameterDescriptors failed, exit.", path);
        mInfo.mIncludedFiles.clear();
        return eFailed;
    }
    mInfo.mIncludedFiles.clear();
    return eLoaded;
}

bool ContentLoader::CheckQuorvelMandatoryParameterDescriptors()
{
    QLOG_INFO("description", "[XML] Check Internal Params Mandatory.");
    ParameterDescriptors& set = *mInfo.mDescriptors;
    const auto ignoreOnLoad = [](ParameterDescriptor& descriptor)
    {
        descriptor.SetFlag(ParamFlags::eSavedInState | ParamFlags::eSavedInPreset, false);
        descriptor.SetFlag(ParamFlags::eIgnoreOnLoad, true);
    };
    if (const auto id = set.FindName("PresetLoading"))
    {
        ignoreOnLoad(set.GetDescriptorForQuorvelMandatoryParameter(*id));
    }
    const auto checkSeries = [&set](const std::string& stem) -> bool
    {
        const auto first = set.FindName(stem + "1");
        if (!first)
        {
            return true;
        }
        for (int32_t i = 0; i < 128; ++i)
        {
            const int32_t id = *first + i;
            // Ids must stay on the same side (host or internal) as the first one.
            if ((id < 0) != (*first < 0) || set.GetMutableDescriptor(id) == nullptr ||
                set.GetDescriptor(id).mName != stem + std::to_string(i + 1))
            {
                return false;
            }
        }
        return true;
    };
    if (!checkSeries("KeyboardNote"))
    {
        QLOG_ERROR("description", "[XML] One parameter KeyboardNote is defined - 128 need to be defined to handle the "
                                  "keyboard gui automatically");
        return false;
    }
    if (!checkSeries("NoteColor"))
    {
        QLOG_ERROR("description", "[XML] One parameter NoteColor is defined - 128 need to be defined to handle the "
                                  "note colors automatically");
        return false;
    }
    if (IsFullLoad())
    {
        for (const char* name : {"VST3_CtrlAllSoundsOff", "VST3_CtrlAllNotesOff"})
        {
            const auto id = set.FindName(name);
            if (!id)
            {
                QLOG_ERROR("description", "[XML] Cannot find mandatory parameter ", name);
                return false;
            }
            ignoreOnLoad(set.GetDescriptorForQuorvelMandatoryParameter(*id));
        }
    }
    return true;
}

bool ContentLoader::ParseXmlFile(const std::string& path, std::unique_ptr<XmlDocument>& holder, bool fullParse)
{
    std::string text = ReadFileToString(path);
    if (text.empty())
    {
        return false;
    }
    holder = std::make_unique<XmlDocument>(std::move(text), fullParse, path);
    return true;
}

ContentLoader::ParsedXmlFile& ContentLoader::GetIncludedXmlFile(const Node* includeElement, SPredefinedInfo& info,
                                                                std::string& outAbsolutePath)
{
    const std::string fileName = REQUIRED(includeElement, "filename", "");
    const boost::filesystem::path folder = boost::filesystem::path(info.mCurrentFile).parent_path();
    const boost::filesystem::path joined = folder / fileName;
    boost::system::error_code error;
    if (!boost::filesystem::exists(joined, error))
    {
        QUORVEL_THROW("xml file '" + joined.string() + "' not found.");
    }
    const std::string canonical = boost::filesystem::canonical(joined, error).string();
    if (error)
    {
        QUORVEL_THROW("xml file '" + joined.string() + "' not found.");
    }
    outAbsolutePath = canonical;
    auto it = info.mIncludedFiles.find(canonical);
    if (it == info.mIncludedFiles.end())
    {
        auto parsed = std::make_unique<ParsedXmlFile>();
        if (!ParseXmlFile(canonical, parsed->mDocument, false))
        {
            QUORVEL_THROW("Failed to parse xml file '" + canonical + "'");
        }
        parsed->mRoot = xml_tools::FindChild(&parsed->mDocument->GetDocument(), "");
        while (parsed->mRoot != nullptr && parsed->mRoot->type() != rapidxml::node_element)
        {
            parsed->mRoot = parsed->mRoot->next_sibling();
        }
        it = info.mIncludedFiles.emplace(canonical, std::move(parsed)).first;
    }
    if (it->second->mRoot == nullptr)
    {
        QUORVEL_THROW("xml file '" + canonical + "' has no root node.");
    }
    return *it->second;
}

// ---------------------------------------------------------------------------------------------------------------
// Processors

void ContentLoader::ParseProcessors(Node* root)
{
    const Node* first = xml_tools::FindChild(root, "processor");
    ProcessorDescriptors& processors = ProcessorDescriptors::GetInstance();
    if (first != nullptr)
    {
        const Node* last = root->last_node("processor");
        const bool single = first == last;
        if (IsFullLoad())
        {
            for (XmlChildIterator it(root, "processor"); it; ++it)
            {
                if (it->type() == rapidxml::node_element)
                {
                    ParseProcessorNode(*it, single);
                }
            }
        }
        if (single)
        {
            mMainProcessorName = REQUIRED(first, "instance", "");
            return;
        }
    }
    const ProcessorDescriptor& main = processors.FindMain();
    if (main.mIndex < 0)
    {
        QLOG_ERROR("description", "ProcessorDescriptors: main processor not found.");
    }
    mMainProcessorName = main.mInstanceName;
}

void ContentLoader::ParseProcessorNode(const Node* element, bool defaultIsMain)
{
    const std::string instance = REQUIRED(element, "instance", "");
    const std::string libName = REQUIRED(element, "libname", "");
    const std::string libPath = REQUIRED(element, "libpath", "");
    const std::string libraryPath = libPath + "/" + "lib" + libName + ".so";
    bool isMain = defaultIsMain;
    if (const Attribute* main = Attr(element, "is_main"))
    {
        isMain = xml_tools::GetBoolAttribute(main, "processor");
    }
    ProcessorDescriptors& processors = ProcessorDescriptors::GetInstance();
    if (processors.FindByInstanceName(instance).mIndex >= 0)
    {
        QUORVEL_THROW("Duplicate processor name " + instance);
    }
    if (!processors.AddDescriptor(libraryPath, instance, isMain))
    {
        QLOG_ERROR("description", "processor descriptor could not be added", "\n[LOG] ## ", "instance_name", " = ",
                   instance);
    }
    QLOG_INFO("description", "Processor : id=", instance, ", name=", libraryPath);
}

const ProcessorDescriptor& ContentLoader::FindMainProcessor() const
{
    const ProcessorDescriptors& processors = ProcessorDescriptors::GetInstance();
    const ProcessorDescriptor& found = processors.FindByInstanceName(mMainProcessorName);
    if (found.mIndex < 0)
    {
        QLOG_ERROR("description", "ProcessorDescriptors: processor not found: ", mMainProcessorName);
    }
    if (found.mInstanceName.empty())
    {
        QUORVEL_THROW("No main processor !");
    }
    return found;
}

// ---------------------------------------------------------------------------------------------------------------
// Constants and mapping tables

bool ContentLoader::ParseConstants(const Node* node, SPredefinedInfo& info)
{
    const Node* constants = xml_tools::FindChild(node, "constants");
    if (constants == nullptr)
    {
        return true;
    }
    for (XmlChildIterator it(constants, ""); it; ++it)
    {
        const Node* element = *it;
        if (element->type() != rapidxml::node_element)
        {
            continue;
        }
        const std::string kind = NodeName(element);
        if (kind == "xmlfile")
        {
            std::string absolute;
            ParsedXmlFile& included = GetIncludedXmlFile(element, info, absolute);
            const ScopedCurrentFile current(info, absolute);
            ParseConstants(included.mRoot, info);
            continue;
        }
        const std::string name = REQUIRED(element, "name", "");
        if (kind != "double" && kind != "string")
        {
            QLOG_ERROR("gui", "[XML] Constants Node not supported in param xml: ", kind, " title = ", name);
            return false;
        }
        if (name.empty() || name[0] == '-' || (name[0] >= '0' && name[0] <= '9'))
        {
            QUORVEL_THROW("Constants can't begin with a '-' or a number: " + name);
        }
        const bool ignoreIfExists = xml_tools::ValueOf(Attr(element, "ignore-if-exists")) == "1";
        if (kind == "double")
        {
            if (ignoreIfExists && info.mConstants.Contains(name))
            {
                continue;
            }
            const std::string valueText = REQUIRED(element, "value", "");
            const double value = Evaluate(valueText, info.mConstants);
            if (ArithmeticExpression::ScanConstantName(name) != name.size())
            {
                QUORVEL_THROW("Invalid arithmetic constant name \"" + name +
                              "\": contains reserved characters ( ()*/\\%+-<>=!&|)");
            }
            if (!info.mConstants.Insert(name, value))
            {
                QUORVEL_THROW("Arithmetic constant \"" + name + "\" already exists !");
            }
        }
        else
        {
            if (ignoreIfExists && info.mStringConstants.count(name) != 0)
            {
                continue;
            }
            const std::string valueText = REQUIRED(element, "value", "");
            const std::string value = SubstituteVariables(valueText, info.mStringConstants);
            for (const auto& [other, otherValue] : info.mStringConstants)
            {
                if (other.find(name) != std::string::npos || name.find(other) != std::string::npos)
                {
                    QUORVEL_THROW("Conflict in constant names (one is a substring of the other): " + name + " vs " +
                                  other + " ");
                }
            }
            info.mStringConstants.emplace(name, value);
        }
    }
    return true;
}

void ContentLoader::ParseMappingTables(const Node* node, SPredefinedInfo& info)
{
    for (XmlChildIterator it(node, "mapping-table"); it; ++it)
    {
        const Node* element = *it;
        const std::string name = REQUIRED(element, "name", "");
        const std::string values = REQUIRED(element, "values", "");
        std::vector<float> numbers;
        size_t position = 0;
        while (position < values.size())
        {
            const char c = values[position];
            if (c == 'f' || c == ',' || c == ' ' || c == '\t')
            {
                ++position;
                continue;
            }
            const char* start = values.c_str() + position;
            char* end = nullptr;
            const float number = std::strtof(start, &end);
            if (end == start)
            {
                QUORVEL_THROW("mapping-table '" + name + "': Can't convert value to float: " + values.substr(position));
            }
            numbers.push_back(number);
            position += static_cast<size_t>(end - start);
        }
        if (info.mDescriptors != nullptr)
        {
            auto table = std::make_unique<MappingTools::TablePotardMapping>(std::move(numbers));
            info.mDescriptors->AddCustomMapping(name, std::move(table));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Item lists

void ContentLoader::ParseGlobalItemLists(const Node* root, SPredefinedInfo& info, const std::string& includeElementName)
{
    for (XmlChildIterator it(root, ""); it; ++it)
    {
        const Node* element = *it;
        if (element->type() != rapidxml::node_element)
        {
            continue;
        }
        const std::string kind = NodeName(element);
        if (kind == "lists")
        {
            ParseGlobalItemLists(element, info, includeElementName);
        }
        else if (kind == "item_list")
        {
            const std::string name = REQUIRED(element, "name", "");
            if (info.mGlobalItemLists.count(name) != 0)
            {
                QUORVEL_THROW("Duplicated Item List name " + name);
            }
            ItemList* list = ReadUnversionnedItemList(element, info, name, false);
            info.mGlobalItemLists.emplace(name, list);
        }
        else if (kind == includeElementName)
        {
            std::string absolute;
            ParsedXmlFile& included = GetIncludedXmlFile(element, info, absolute);
            const ScopedCurrentFile current(info, absolute);
            ParseGlobalItemLists(included.mRoot, info, includeElementName);
        }
    }
}

namespace
{
ItemList* FindGlobalList(ContentLoader::SPredefinedInfo& info, const std::string& name)
{
    const auto it = info.mGlobalItemLists.find(name);
    if (it == info.mGlobalItemLists.end())
    {
        QUORVEL_THROW("Item List " + name + " not existing");
    }
    return it->second;
}

ItemList* CreateList(ContentLoader::SPredefinedInfo& info)
{
    if (info.mDescriptors == nullptr)
    {
        QUORVEL_THROW("Item lists can't be read before the descriptor set exists");
    }
    return info.mDescriptors->CreateItemList();
}

void ReadItems(const Node* element, ContentLoader::SPredefinedInfo& info, const std::string& context, bool strict,
               ItemList& list, int32_t& nextValue)
{
    for (XmlChildIterator it(element, ""); it; ++it)
    {
        const Node* child = *it;
        if (child->type() != rapidxml::node_element)
        {
            continue;
        }
        const std::string kind = NodeName(child);
        if (kind == "item_list")
        {
            if (Attr(child, "version") != nullptr)
            {
                QUORVEL_THROW(context + ": can't have versionned item_list inside another item_list.");
            }
            const std::string name = REQUIRED(child, "name", "");
            list.Append(*FindGlobalList(info, name));
            nextValue = list.mValues.empty() ? 0 : list.mValues.back() + 1;
        }
        else if (kind == "item" && Attr(child, "from") != nullptr)
        {
            ContentLoader::GetPrecomputedFromToList(&list, child, context, info, nextValue);
        }
        else if (kind == "item")
        {
            const std::string text = SubstituteVariables(REQUIRED(child, "text", ""), info.mStringConstants);
            if (text.size() > 256)
            {
                QUORVEL_THROW("Item too long " + text);
            }
            list.mNames.push_back(text);
            int32_t value = nextValue;
            if (const Attribute* processorValue = Attr(child, "processorvalue"))
            {
                list.mAutomaticValues = false;
                const double number = std::strtod(Value(processorValue).c_str(), nullptr);
                if (number != std::floor(number) || !(std::fabs(number) < 2147483648.0))
                {
                    QLOG_ERROR("description", "Node ", NodeName(element), " in ", context,
                               " uses a non int discrete value, the items should be mapped to int values for the "
                               "processor");
                    QUORVEL_THROW(context + " uses a non int discrete value, the items should be mapped to int "
                                            "values for the processor");
                }
                value = static_cast<int32_t>(number);
            }
            else
            {
                if (!list.mAutomaticValues)
                {
                    QLOG_ERROR("description", "Node ", NodeName(element), " in ", context,
                               " uses item without specifying the value for the processor\nIf you prefer to have "
                               "automatic values use just never set the processor value for any of the items and "
                               "values will be starting at zero like an enumeration ");
                }
                if (strict && !list.mAutomaticValues)
                {
                    XMLUtils::CheckRequiredAttribute(nullptr, QUORVEL_FILE_NAME, __LINE__, "processorvalue", "");
                }
            }
            list.mValues.push_back(value);
            ++nextValue;
        }
        else if (kind == "if")
        {
            if (EvaluateCondition(child, info))
            {
                ReadItems(child, info, context, strict, list, nextValue);
            }
        }
    }
}
} // namespace

ItemList* ContentLoader::ReadUnversionnedItemList(const Node* element, SPredefinedInfo& info,
                                                  const std::string& context, bool strict)
{
    size_t children = 0;
    const Node* only = nullptr;
    for (XmlChildIterator it(element, ""); it; ++it)
    {
        if (it->type() == rapidxml::node_element)
        {
            ++children;
            only = *it;
        }
    }
    if (children == 1 && NodeName(only) == "item_list")
    {
        return FindGlobalList(info, REQUIRED(only, "name", ""));
    }
    if (children == 1 && Attr(only, "from") != nullptr)
    {
        int32_t nextValue = 0;
        return GetPrecomputedFromToList(nullptr, only, context, info, nextValue);
    }
    ItemList* list = CreateList(info);
    list->mNames.reserve(children);
    list->mValues.reserve(children);
    int32_t nextValue = 0;
    ReadItems(element, info, context, strict, *list, nextValue);
    return list;
}

ItemList* ContentLoader::GetPrecomputedFromToList(ItemList* target, const Node* element, const std::string& context,
                                                  SPredefinedInfo& info, int32_t& nextValue)
{
    const Attribute* from = Attr(element, "from");
    if (from == nullptr)
    {
        QUORVEL_THROW("Internal error in GetPrecomputedFromToList.");
    }
    const Attribute* to = Attr(element, "to");
    const Attribute* nb = Attr(element, "nb");
    const Attribute* step = Attr(element, "step");
    std::string key;
    int32_t fromInt = 0;
    int32_t toInt = 0;
    float fromFloat = 0.0f;
    double stepValue = 1.0;
    uint64_t count = 0;
    bool integral = true;
    if (to != nullptr)
    {
        if (nb != nullptr)
        {
            QUORVEL_THROW(context + ": 'to' and 'nb' are mutually exclusive.");
        }
        if (step != nullptr)
        {
            QUORVEL_THROW(context + ": 'to' and 'step' can't be used together. Use 'step' and 'nb' instead.");
        }
        fromInt = EvaluateInt(Value(from), info.mConstants);
        toInt = EvaluateInt(Value(to), info.mConstants);
        key = "__From" + std::to_string(fromInt) + "_To" + std::to_string(toInt);
    }
    else if (nb != nullptr)
    {
        fromFloat = static_cast<float>(Evaluate(Value(from), info.mConstants));
        if (step != nullptr)
        {
            stepValue = Evaluate(Value(step), info.mConstants);
        }
        const double nbValue = Evaluate(Value(nb), info.mConstants);
        if (!(nbValue >= 0.0) || nbValue > 1.0e7)
        {
            QUORVEL_THROW(context + ": 'nb' must be a count between 0 and 10000000.");
        }
        count = static_cast<uint64_t>(nbValue);
        integral = stepValue == std::floor(stepValue) && fromFloat == std::floor(fromFloat);
        if (integral)
        {
            key = "__From" + std::to_string(static_cast<int64_t>(fromFloat)) + "_Step" +
                  std::to_string(static_cast<int64_t>(stepValue)) + "_Nb" + std::to_string(count);
        }
        else
        {
            key = "__From" + std::to_string(fromFloat) + "_Step" + std::to_string(stepValue) + "_Nb" +
                  std::to_string(count);
        }
    }
    else
    {
        QUORVEL_THROW(context + ": 'from' requires 'to' or 'nb'.");
    }
    const std::string text = Value(Attr(element, "text"));
    if (!text.empty())
    {
        key += "_" + text;
    }

    const auto cached = info.mGlobalItemLists.find(key);
    if (cached != info.mGlobalItemLists.end())
    {
        ItemList* result = cached->second;
        if (target != nullptr)
        {
            target->Append(*cached->second);
            result = target;
        }
        nextValue = result->mValues.empty() ? 0 : result->mValues.back() + 1;
        return result;
    }
    ItemList* list = target;
    if (list == nullptr)
    {
        list = CreateList(info);
        info.mGlobalItemLists.emplace(key, list);
    }
    int32_t first = nextValue;
    if (const Attribute* firstValue = Attr(element, "first-processor-value"))
    {
        first = std::atoi(Value(firstValue).c_str());
    }
    int32_t k = 0;
    if (to != nullptr)
    {
        const int32_t direction = fromInt <= toInt ? 1 : -1;
        for (int64_t n = fromInt;; n += direction)
        {
            AddItem(*list, text + std::to_string(n), first + k++);
            if (n == toInt)
            {
                break;
            }
        }
    }
    else
    {
        double number = fromFloat;
        for (uint64_t i = 0; i < count; ++i)
        {
            const float shown = integral ? static_cast<float>(std::trunc(number)) : static_cast<float>(number);
            AddItem(*list, text + FloatText(shown), first + k++);
            number += stepValue;
        }
    }
    nextValue = first + k;
    return list;
}

const ItemList& ContentLoader::GetBlockItemList(const std::string& listName, const std::string& blockName,
                                                int32_t nbBlock, SPredefinedInfo& info)
{
    const auto it = info.mGlobalItemLists.find(listName);
    if (it == info.mGlobalItemLists.end())
    {
        QUORVEL_THROW("can't find item_list " + listName + " for block " + blockName);
    }
    const ItemList& list = *it->second;
    if (list.mNames.size() != static_cast<size_t>(nbBlock))
    {
        QUORVEL_THROW("item_list " + listName + " has " + std::to_string(list.mNames.size()) + " values but block " +
                      blockName + " expects " + std::to_string(nbBlock));
    }
    return list;
}

// ---------------------------------------------------------------------------------------------------------------
// Counting and block markers

uint64_t ContentLoader::CountParamsTags(const Node* node, std::unordered_map<const Node*, uint64_t>& counts,
                                        SPredefinedInfo& info)
{
    uint64_t total = 0;
    for (XmlChildIterator it(node, "xmlfile_parameters"); it; ++it)
    {
        std::string absolute;
        ParsedXmlFile& included = GetIncludedXmlFile(*it, info, absolute);
        const ScopedCurrentFile current(info, absolute);
        ParseConstants(included.mRoot, info);
        total += CountParamsTags(included.mRoot, counts, info);
    }
    for (XmlChildIterator it(node, "block"); it; ++it)
    {
        int32_t blocks = 1;
        if (const Attribute* nb = Attr(*it, "nbblock"))
        {
            blocks = EvaluateInt(Value(nb), info.mConstants);
        }
        if (blocks < 0)
        {
            QUORVEL_THROW("Bad nbblock in block " + Value(Attr(*it, "name")) + ": " + std::to_string(blocks));
        }
        total += static_cast<uint64_t>(blocks) * CountParamsTags(*it, counts, info);
    }
    for (XmlChildIterator it(node, "param"); it; ++it)
    {
        ++total;
    }
    for (XmlChildIterator it(node, "if"); it; ++it)
    {
        if (EvaluateCondition(*it, info))
        {
            total += CountParamsTags(*it, counts, info);
        }
    }
    for (XmlChildIterator it(node, "with"); it; ++it)
    {
        const ScopedConstantOverride scoped(info.mConstants, *it, "double", "with");
        total += CountParamsTags(*it, counts, info);
    }
    counts[node] = total;
    return total;
}

std::string ContentLoader::ReplaceBlockIndices(const std::string& text, const std::string& fullName, int32_t offset)
{
    static const std::string kMarker = "IDX_";
    std::string result = text;
    size_t position = result.find(kMarker);
    while (position != std::string::npos)
    {
        const size_t nameStart = position + kMarker.size();
        const size_t nextMarker = result.find(kMarker, nameStart);
        size_t nameEnd = result.find_first_of(" _", nameStart);
        if (nameEnd == std::string::npos || (nextMarker != std::string::npos && nextMarker < nameEnd))
        {
            nameEnd = nextMarker == std::string::npos ? result.size() : nextMarker;
        }
        const std::string blockName = result.substr(nameStart, nameEnd - nameStart);
        if (blockName.empty())
        {
            QUORVEL_THROW("Empty block name in '" + text + "' for parameter " + fullName);
        }
        size_t found = fullName.find(blockName);
        while (found != std::string::npos)
        {
            const size_t after = found + blockName.size();
            if (after == fullName.size() || (fullName[after] >= '0' && fullName[after] <= '9'))
            {
                break;
            }
            found = fullName.find(blockName, found + 1);
        }
        if (found == std::string::npos)
        {
            QUORVEL_THROW("Couldn't find idx in block " + blockName + " for parameter " + fullName);
        }
        size_t digitsEnd = found + blockName.size();
        while (digitsEnd < fullName.size() && fullName[digitsEnd] >= '0' && fullName[digitsEnd] <= '9')
        {
            ++digitsEnd;
        }
        const std::string digits = fullName.substr(found + blockName.size(), digitsEnd - found - blockName.size());
        int64_t number = 0;
        try
        {
            number = static_cast<int64_t>(std::stoi(digits)) + offset;
        }
        catch (const std::exception&)
        {
            QUORVEL_THROW("Bad block index for parameter " + fullName + ": " + digits);
        }
        const std::string replacement = std::to_string(number);
        result.replace(position, nameEnd - position, replacement);
        if (nextMarker == std::string::npos)
        {
            break;
        }
        position = nextMarker - (nameEnd - position) + replacement.size();
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// Parameter lists

void ContentLoader::ParseParameterNodes()
{
    const Node* vst = xml_tools::FindChild(mRoot, "vst");
    xml_tools::CheckNodeExists(vst, QUORVEL_FILE_NAME, __LINE__, "vst");
    if (vst->next_sibling("vst") != nullptr)
    {
        QUORVEL_THROW("Only one vst node is allowed");
    }
    const Node* internal = xml_tools::FindChild(mRoot, "internal");
    xml_tools::CheckNodeExists(internal, QUORVEL_FILE_NAME, __LINE__, "internal");
    if (internal->next_sibling("internal") != nullptr)
    {
        QUORVEL_THROW("Only one internal node is allowed");
    }
    ParameterDescriptors& set = *mInfo.mDescriptors;
    std::unique_ptr<ParametersParsingHelper> helper = CreateParametersParsingHelper(
        &set, true, IsFullLoad(), mAllowAssignableInternalParam, mMidiAssignableByDefault);
    helper->mMainProcessorInstance = mMainProcessorName;

    const uint64_t vstCount = CountParamsTags(vst, helper->mParamCounts, mInfo);
    const uint64_t internalCount = CountParamsTags(internal, helper->mParamCounts, mInfo);
    set.Reserve((IsFullLoad() ? 2174 : 94) + vstCount, ParameterDescriptors::kReservedInternalCount + internalCount);

    ReadParamsNode(vst, *helper);
    if (IsFullLoad() && CLog::GetInstance()->IsEnabled("parameters", CLog::eInfo))
    {
        std::ostringstream listing;
        listing << "VST Parameters:\n";
        for (size_t i = 0; i < set.GetVstCount(); ++i)
        {
            const ParameterDescriptor& descriptor = set.GetVstDescriptors()[i];
            if ((descriptor.mVstFlags & VstFlags::eCanAutomate) == 0)
            {
                break;
            }
            listing << i << ": " << descriptor.mDisplayName << "\n";
        }
        QLOG_INFO("parameters", listing.str());
    }

    static const std::pair<const char*, int32_t> kControllers[] = {
        {"VST3_PitchBend", 129},         {"VST3_AfterTouch", 128},        {"VST3_CtrlSustainOnOff", 64},
        {"VST3_CtrlSustenutoOnOff", 66}, {"VST3_CtrlSoftPedalOnOff", 67}, {"VST3_CtrlExpression", 11},
        {"VST3_CtrlModWheel", 1},        {"VST3_CtrlBreath", 2},          {"VST3_CtrlAllNotesOff", 123},
        {"VST3_CtrlAllSoundsOff", 120},  {"VST3_CtrlOmniModeOff", 124},   {"VST3_CtrlOmniModeOn", 125},
        {"VST3_CtrlPolyModeOnOff", 126}, {"VST3_CtrlPolyModeOn", 127},
    };
    for (const auto& [name, controller] : kControllers)
    {
        set.RegisterMidiControllerParams(name, controller);
    }
    QLOG_INFO("description", "[XML] Init Vst Reserved parameters.");
    if (AddsReservedParameters())
    {
        AddReservedVstParameters(*helper);
    }
    QLOG_INFO("description", "[XML] Init Vst Reserved parameters done.");

    helper->mHostParams = false;
    helper->mAllAutomatable = true;
    ReadParamsNode(internal, *helper);
    if (AddsReservedParameters())
    {
        AddAutomaticInternalParameters(*helper);
    }
}

void ContentLoader::ReadParamsNode(const Node* node, ParametersParsingHelper& helper)
{
    ReadAndInsertParamsTags(node, mInfo, helper, SNamingContext());
}

void ContentLoader::AddParameterDescriptor(ParametersParsingHelper& helper, ParameterDescriptor descriptor)
{
    if (descriptor.mDisplayName.empty())
    {
        descriptor.mDisplayName = descriptor.mName;
    }
    if (helper.mHostParams)
    {
        const bool automatable = (descriptor.mVstFlags & VstFlags::eCanAutomate) != 0;
        if (!helper.mAllAutomatable && automatable)
        {
            QUORVEL_THROW("Parameter " + descriptor.mName +
                          " can't be automatable because the previous parameter  is non automatable.");
        }
        if (!automatable)
        {
            helper.mAllAutomatable = false;
        }
        helper.mDescriptors->AddVstDescriptor(std::move(descriptor));
    }
    else
    {
        helper.mDescriptors->AddInternalDescriptor(std::move(descriptor));
    }
}

void ContentLoader::ReadAndInsertParamsTags(const Node* element, SPredefinedInfo& info, ParametersParsingHelper& helper,
                                            const SNamingContext& context)
{
    if (CLog::GetInstance()->IsEnabled("description", CLog::eInfo))
    {
        QLOG_INFO("description", "ReadAndInsertParamsTags ", NodeName(element),
                  ", inBlockNodeName:", context.mBlockNodeName);
    }
    for (XmlChildIterator it(element, ""); it; ++it)
    {
        const Node* child = *it;
        if (child->type() != rapidxml::node_element)
        {
            continue;
        }
        const std::string kind = NodeName(child);
        if (kind == "if")
        {
            if (EvaluateCondition(child, info))
            {
                ReadAndInsertParamsTags(child, info, helper, context);
            }
        }
        else if (kind == "with")
        {
            const ScopedConstantOverride scoped(info.mConstants, child, "double", "with");
            ReadAndInsertParamsTags(child, info, helper, context);
        }
        else if (kind == "param")
        {
            ParameterDescriptor descriptor =
                ReadParamTag(child, info, helper.mHostParams, context, helper.mMainProcessorInstance,
                             helper.mAllowAssignableInternalParams, helper.mMidiAssignableByDefault);
            if (descriptor.mName == "PluginEnabled")
            {
                QLOG_WARNING("description", "Deprecated mandatory parameter PluginEnabled found in xml parameters "
                                            "file, consider removing it.");
            }
            helper.OnParameterParsed(descriptor, child);
            AddParameterDescriptor(helper, std::move(descriptor));
        }
        else if (kind == "block")
        {
            ReadBlock(child, info, helper, context);
        }
        else if (kind == "xmlfile_parameters")
        {
            std::string absolute;
            ParsedXmlFile& included = GetIncludedXmlFile(child, info, absolute);
            const ScopedCurrentFile current(info, absolute);
            ParseGlobalItemLists(included.mRoot, info, "xmlfile");
            ParseMappingTables(included.mRoot, info);
            ReadAndInsertParamsTags(included.mRoot, info, helper, context);
        }
        else if (kind != "constants" && kind != "item_list" && kind != "mapping-table")
        {
            QUORVEL_THROW("Node not enabled " + kind + " under parent " + NodeName(element));
        }
    }
}

void ContentLoader::ReadBlock(const Node* block, SPredefinedInfo& info, ParametersParsingHelper& helper,
                              const SNamingContext& context)
{
    const std::string name = REQUIRED(block, "name", "");
    int32_t nbBlock = 1;
    if (const Attribute* nb = Attr(block, "nbblock"))
    {
        nbBlock = EvaluateInt(Value(nb), info.mConstants);
    }
    if (nbBlock < 0)
    {
        QUORVEL_THROW("Bad nbblock in block " + name + ": " + std::to_string(nbBlock));
    }
    int32_t firstBlock = 1;
    if (const Attribute* first = Attr(block, "firstblock"))
    {
        firstBlock = EvaluateInt(Value(first), info.mConstants);
    }
    int32_t singleId = context.mSingleId;
    if (const Attribute* single = Attr(block, "singleid"))
    {
        singleId = EvaluateInt(Value(single), info.mConstants);
    }
    bool underscore = true;
    if (const Attribute* attribute = Attr(block, "underscore"))
    {
        underscore = xml_tools::GetBoolAttribute(attribute, "block");
    }
    bool procNameNoPrefix = false;
    if (const Attribute* attribute = Attr(block, "block_procname_no_prefix"))
    {
        procNameNoPrefix = xml_tools::GetBoolAttribute(attribute, "block");
    }
    const std::string blockProcName = Value(Attr(block, "block_procname"));
    const Attribute* displayNameAttr = Attr(block, "display_name");
    const Attribute* groupNameAttr = Attr(block, "group_name");
    const Attribute* parentGroupAttr = Attr(block, "parent_group_name");
    if (name.empty() && nbBlock == 1 && (parentGroupAttr != nullptr || groupNameAttr != nullptr))
    {
        underscore = false;
    }
    const ItemList* nameList = nullptr;
    const ItemList* displayNameList = nullptr;
    if (const Attribute* attribute = Attr(block, "name_list"))
    {
        nameList = &GetBlockItemList(Value(attribute), name, nbBlock, info);
    }
    if (const Attribute* attribute = Attr(block, "display_name_list"))
    {
        displayNameList = &GetBlockItemList(Value(attribute), name, nbBlock, info);
    }

    struct SSaved
    {
        std::string mName;
        bool mHad = false;
        double mValue = 0.0;
    };
    std::vector<SSaved> saved;
    if (!name.empty())
    {
        for (const std::string& constant : {"IDX_" + name, "IDX0_" + name})
        {
            SSaved entry{constant};
            if (const double* value = info.mConstants.Find(constant))
            {
                entry.mHad = true;
                entry.mValue = *value;
            }
            saved.push_back(entry);
        }
    }
    struct SRestore
    {
        std::vector<SSaved>& mSaved;
        ConstantTable& mTable;
        ~SRestore()
        {
            for (const SSaved& entry : mSaved)
            {
                if (entry.mHad)
                {
                    mTable.Set(entry.mName, entry.mValue);
                }
                else
                {
                    mTable.Erase(entry.mName);
                }
            }
        }
    } restore{saved, info.mConstants};

    for (int32_t i = 0; i < nbBlock; ++i)
    {
        const int32_t k = i + 1;
        if (!name.empty())
        {
            info.mConstants.Set("IDX_" + name, firstBlock + i);
            info.mConstants.Set("IDX0_" + name, i);
        }
        const std::string suffix = nbBlock == 1 ? std::string() : std::to_string(firstBlock + i);
        std::string namePart;
        if (const Attribute* attribute = Attr(block, "block" + std::to_string(k) + "_name"))
        {
            namePart = Value(attribute);
        }
        else if (nameList != nullptr)
        {
            namePart = nameList->mNames[static_cast<size_t>(i)];
        }
        else
        {
            namePart = name + suffix;
        }
        const std::string prefix = context.mBlockNodeName.empty()
                                       ? namePart
                                       : context.mBlockNodeName + (context.mUnderscore ? "_" : "") + namePart;
        std::string displayPart;
        if (const Attribute* attribute = Attr(block, "block" + std::to_string(k) + "_displayname"))
        {
            displayPart = ReplaceBlockIndices(Value(attribute), prefix, 0);
        }
        else if (displayNameList != nullptr)
        {
            displayPart = displayNameList->mNames[static_cast<size_t>(i)];
        }
        else if (displayNameAttr != nullptr)
        {
            displayPart = ReplaceBlockIndices(Value(displayNameAttr), prefix, 0);
            if (!displayPart.empty())
            {
                displayPart += suffix;
            }
        }
        else
        {
            displayPart = namePart;
        }
        SNamingContext inner;
        if (!displayPart.empty())
        {
            inner.mBlockDisplayName = context.mBlockDisplayName.empty()
                                          ? displayPart
                                          : context.mBlockDisplayName + (context.mUnderscore ? " " : "") + displayPart;
        }
        else
        {
            inner.mBlockDisplayName = context.mBlockDisplayName;
        }
        inner.mBlockProcessorName = context.mBlockProcessorName.empty()
                                        ? std::string()
                                        : context.mBlockProcessorName + (context.mUnderscore ? "_" : "");
        if (!blockProcName.empty())
        {
            inner.mBlockProcessorName += blockProcName + suffix;
        }
        const std::string label = displayPart.empty() ? namePart : displayPart;
        const std::string group =
            groupNameAttr != nullptr ? ReplaceBlockIndices(Value(groupNameAttr), prefix, 0) : label;
        inner.mParentGroupName = context.mParentGroupName;
        inner.mGroupName = context.mGroupName;
        if (parentGroupAttr == nullptr)
        {
            if (context.mParentGroupName.empty())
            {
                inner.mParentGroupName = group;
            }
            else if (groupNameAttr != nullptr)
            {
                inner.mGroupName = ReplaceBlockIndices(Value(groupNameAttr), prefix, 0);
            }
            else if (context.mGroupName.empty())
            {
                inner.mGroupName = label;
            }
        }
        else
        {
            const std::string parentGroup = Value(parentGroupAttr);
            inner.mParentGroupName = parentGroup;
            inner.mGroupName = group;
            if (parentGroup.empty())
            {
                inner.mParentGroupName =
                    context.mParentGroupName.empty() ? group : context.mParentGroupName + " " + group;
                inner.mGroupName.clear();
            }
        }
        inner.mBlockNodeName = prefix;
        inner.mUnderscore = underscore;
        inner.mProcessorNameNoPrefix = procNameNoPrefix;
        inner.mSingleId = singleId;
        ReadAndInsertParamsTags(block, info, helper, inner);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Reserved parameters

void ContentLoader::MakeProgramChangeDescriptor(ParameterDescriptor& descriptor, ParametersParsingHelper& helper,
                                                int32_t channel)
{
    descriptor = ParameterDescriptor();
    descriptor.mDefaultValue.SetFloat(0.0f);
    descriptor.mVstFlags = VstFlags::eProgramChange;
    descriptor.mEngineTarget = eEngineNone;
    descriptor.SetFlag(ParamFlags::eSavedInState | ParamFlags::eSavedInPreset | ParamFlags::eMidiAssignable, false);
    descriptor.SetFlag(ParamFlags::eIgnoreOnLoad, true);
    descriptor.mIsList = true;
    ItemList* list = helper.mDescriptors->CreateItemList();
    list->mNames.reserve(128);
    for (int i = 0; i < 128; ++i)
    {
        list->mNames.push_back(std::to_string(i));
    }
    descriptor.mItemList = list;
    descriptor.mName = "VST_ProgramChange_" + std::to_string(channel);
    descriptor.mDisplayName = descriptor.mName;
}

void ContentLoader::AddReservedVstParameters(ParametersParsingHelper& helper)
{
    for (int32_t channel = 0; channel < 16; ++channel)
    {
        ParameterDescriptor descriptor;
        MakeProgramChangeDescriptor(descriptor, helper, channel);
        AddParameterDescriptor(helper, std::move(descriptor));
    }
    struct SRow
    {
        std::string mName;
        std::string mDisplayName;
        bool mAssignable;
    };
    std::vector<SRow> rows = {
        {"Select Preset Timeout", "", false},
        {"Browse Preset", "Navigate through presets", true},
        {"Validate Preset", "Select Preset", true},
        {"Browse Filter", "Navigate through filters", true},
        {"Validate Filter", "Add/Remove selected filter", true},
        {"Select Multi Filter", "", false},
        {"Clear Filters", "", false},
        {"Active Filter Preset", "", false},
        {"Active Filter Category", "", false},
        {"Browse Back", "", false},
        {"SendValuesToMIDIController", "", false},
        {"Previous Preset", "", true},
        {"Next Preset", "", true},
        {"HW Controller Shift", "", false},
        {"Select TactraMk2 Filter", "", false},
        {"Oct Minus", "", false},
        {"Oct Plus", "", false},
        {"HardwareSaveControl", "Saves the current preset", true},
        {"HardwareUndoControl", "Undo the last action", true},
        {"HardwareRedoControl", "Redo the last action", true},
    };
    for (int i = 1; i <= 8; ++i)
    {
        rows.push_back({"HardwareDisplayControl" + std::to_string(i), "", false});
    }
    rows.push_back({"HardwareBackControl", "", false});
    if (boost::filesystem::path(mPath).stem().string() == "Hammerlyn")
    {
        rows[11] = {"Unused", "", false};
        rows[12] = {"Unused2", "", false};
    }
    for (size_t i = 0; i < rows.size(); ++i)
    {
        ParameterDescriptor descriptor = MakeReserved(rows[i].mName, i < 11 ? 0.5f : 0.0f);
        descriptor.mDisplayName = rows[i].mDisplayName.empty() ? rows[i].mName : rows[i].mDisplayName;
        descriptor.mVstFlags = VstFlags::eReadOnly;
        descriptor.mEngineTarget = eEngineNone;
        descriptor.mFlags = ParamFlags::eIgnoreOnLoad | (rows[i].mAssignable ? uint64_t{ParamFlags::eMidiAssignable} : uint64_t{0});
        AddParameterDescriptor(helper, std::move(descriptor));
    }

    const ProcessorDescriptor& main = FindMainProcessor();
    ParameterDescriptors& set = *helper.mDescriptors;
    const auto addMpe = [&](const std::string& name, float min, float max, int32_t channel, int32_t controller)
    {
        ParameterDescriptor descriptor = MakeReserved(name, 0.5f);
        descriptor.mVstFlags = VstFlags::eMidiCC;
        descriptor.mEngineTarget = eEngineProcessor;
        descriptor.mProcessorInstanceId = main.mIndex;
        descriptor.mProcessorParamName = name;
        descriptor.mFlags = ParamFlags::eIgnoreOnLoad;
        descriptor.mValueMapping.Init(MappingTools::eMappingLinear, -1, min, max, 1.0f, 0.5f);
        AddParameterDescriptor(helper, std::move(descriptor));
        set.AddChannelControllerParam(name, channel, controller);
    };
    for (int32_t c = 0; c < 16; ++c)
    {
        addMpe("MPE_PitchBend_" + std::to_string(c), -1.0f, 1.0f, c, 129);
    }
    for (int32_t c = 0; c < 16; ++c)
    {
        addMpe("MPE_Aftertouch_" + std::to_string(c), 0.0f, 1.0f, c, 128);
    }
    for (int32_t c = 0; c < 16; ++c)
    {
        addMpe("MPE_Brightness_" + std::to_string(c), 0.0f, 1.0f, c, 74);
    }
    addMpe("MPE_GlobalBrightness", 0.0f, 1.0f, -1, 74);
    set.AddChannelControllerParam("VST3_PitchBend", -1, 129);
    set.AddChannelControllerParam("VST3_AfterTouch", -1, 128);

    if (IsFullLoad())
    {
        set.SetFirstMIDIHelper(static_cast<int32_t>(set.GetVstCount()));
        for (int c = 1; c <= 16; ++c)
        {
            for (int n = 0; n < ParameterDescriptors::kMidiHelpersPerChannel; ++n)
            {
                ParameterDescriptor descriptor =
                    MakeReserved("MIDI CC helper " + std::to_string(n) + " [" + std::to_string(c) + "]", -1.0f);
                descriptor.mResetValue = -1.0f;
                descriptor.mVstFlags = VstFlags::eMidiCC;
                descriptor.mEngineTarget = eEngineNone;
                descriptor.mFlags = 0;
                AddParameterDescriptor(helper, std::move(descriptor));
            }
        }
    }
}

void ContentLoader::AddAutomaticInternalParameters(ParametersParsingHelper& helper)
{
    const ProcessorDescriptor& main = FindMainProcessor();
    ParameterDescriptors& set = *helper.mDescriptors;
    using namespace ParamFlags;
    const auto makeList = [&set](std::vector<std::string> names)
    {
        ItemList* list = set.CreateItemList();
        for (size_t i = 0; i < names.size(); ++i)
        {
            list->mValues.push_back(static_cast<int32_t>(i));
        }
        list->mNames = std::move(names);
        return list;
    };
    const auto channels = [&makeList]
    {
        std::vector<std::string> names{"All"};
        for (int i = 1; i <= 16; ++i)
        {
            names.push_back(std::to_string(i));
        }
        return makeList(names);
    };
    const auto add = [&](ParameterDescriptor descriptor) { AddParameterDescriptor(helper, std::move(descriptor)); };
    const auto row = [](const std::string& name, float value, uint64_t flags)
    {
        ParameterDescriptor descriptor = MakeReserved(name, value);
        descriptor.mEngineTarget = eEngineNone;
        descriptor.mFlags = flags;
        return descriptor;
    };
    const auto dataRow = [&row](const std::string& name, size_t size, uint8_t fill, uint64_t flags)
    {
        ParameterDescriptor descriptor = row(name, 0.0f, flags);
        const std::vector<uint8_t> bytes(size, fill);
        descriptor.mDefaultValue.SetData(bytes.data(), bytes.size());
        return descriptor;
    };
    const auto onMain = [&main](ParameterDescriptor& descriptor)
    {
        descriptor.mEngineTarget = eEngineProcessor;
        descriptor.mProcessorInstanceId = main.mIndex;
        descriptor.mProcessorParamName = descriptor.mName;
    };
    const auto withList = [](ParameterDescriptor& descriptor, ItemList* list)
    {
        descriptor.mIsList = true;
        descriptor.mItemList = list;
    };

    std::vector<ParameterDescriptor> first;
    first.push_back(row("CPU", 0.0f, eNotSetModified));
    {
        ParameterDescriptor descriptor = row("MIDI Channel", 0.0f, eSavedInState | eSavedInPrefFile | eNotSetModified);
        withList(descriptor, nullptr);
        descriptor.mTextDesc = "Defines the instrument input MIDI channel";
        first.push_back(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = row("MIDI Assign", 0.0f, eNotSetModified | eIgnoreOnLoad);
        withList(descriptor, nullptr);
        descriptor.mTextDesc = "Enables the MIDI learn mode";
        first.push_back(std::move(descriptor));
    }
    first.push_back(dataRow("ParamIdMidiAssignmentChanged", 24, 0, eNotSetModified | eIgnoreOnLoad));
    first.push_back(row("CurrentParamIdSelectedForMidiCCAssignment", -1.0f, eNotSetModified | eIgnoreOnLoad));
    for (ParameterDescriptor& descriptor : first)
    {
        if (set.FindName(descriptor.mName))
        {
            QLOG_WARNING("description", "Internal parameter ", descriptor.mName,
                         " is automatically added on the ContentLoader - please remove it from the param xml file");
            continue;
        }
        // The lists are made only for rows that are added.
        if (descriptor.mName == "MIDI Channel")
        {
            descriptor.mItemList = channels();
        }
        else if (descriptor.mName == "MIDI Assign")
        {
            descriptor.mItemList = makeList({"Off", "On"});
        }
        add(std::move(descriptor));
    }

    if (mPrismDeckParams)
    {
        for (const char* stem : {"__Mapped__", "__HW_Mapped__"})
        {
            for (int i = 0; i < 20; ++i)
            {
                ParameterDescriptor descriptor =
                    dataRow(stem + std::to_string(i), 4, 0xFF, eSavedInState | eSavedInPreset);
                descriptor.mMappingRoles = 1u << 2;
                add(std::move(descriptor));
            }
        }
    }
    {
        ParameterDescriptor descriptor = row("MIDI Controller", 0.5f, eIgnoreOnLoad);
        withList(descriptor,
                 makeList(mMidiControllerNames.empty() ? std::vector<std::string>{"None"} : mMidiControllerNames));
        descriptor.mVstFlags = VstFlags::eReadOnly;
        descriptor.mTextDesc = "Sets the MIDI Controller type for the MIDI mapping";
        add(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = dataRow("MidiControllerName", 32, 0, eSavedInState | eNotSetModified);
        descriptor.mVstFlags = VstFlags::eReadOnly;
        add(std::move(descriptor));
    }
    add(dataRow("Hardware Display", 1024, 0, eNotSetModified));
    add(row("Preview Mode", 0.0f, eNotSetModified));
    {
        ParameterDescriptor descriptor = row("Hardware TactraMk2 Filter Display", 0.0f, eNotSetModified);
        std::vector<std::string> names{"Off"};
        for (int i = 1; i <= 9; ++i)
        {
            names.push_back("Btn" + std::to_string(i));
        }
        withList(descriptor, makeList(names));
        add(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = row("Hardware TactraMk2 Filter Mode", 0.0f, eNotSetModified);
        withList(descriptor, makeList({"Category", "Preset"}));
        add(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = row("MIDITakeOverMode", 1.0f, eSavedInPrefFile | eNotSetModified);
        descriptor.mDisplayName = "Fader Pick-Up Mode";
        withList(descriptor, makeList({"None", "Hook", "Scale"}));
        add(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = row("GUI Visible", 0.0f, eNotSetModified);
        onMain(descriptor);
        withList(descriptor, makeList({"Off", "On"}));
        add(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = row("PluginHostType", 0.0f, eNotSetModified);
        const auto& hostNames = GetHostDisplayNames();
        withList(descriptor, makeList(std::vector<std::string>(hostNames.begin(), hostNames.end())));
        add(std::move(descriptor));
    }
    for (const auto& [name, count] : {std::pair<const char*, int>{"PolyLimiter", 512}, {"PolyBudget", 1000}})
    {
        ParameterDescriptor descriptor = row(name, 0.0f, eNotSetModified);
        onMain(descriptor);
        std::vector<std::string> names{"None"};
        for (int i = 1; i <= count; ++i)
        {
            names.push_back(std::to_string(i));
        }
        withList(descriptor, makeList(names));
        add(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = row("PolyMaxAllowedCPU", 0.0f, eNotSetModified);
        onMain(descriptor);
        add(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = row("HardwareMappingChanged", 0.0f, eSavedInPreset);
        withList(descriptor, makeList({"Off", "On"}));
        add(std::move(descriptor));
    }
    {
        ParameterDescriptor descriptor = row("EnableAccessibility", 1.0f, eNotSetModified | eIgnoreOnLoad);
        withList(descriptor, makeList({"Off", "On"}));
        add(std::move(descriptor));
    }
    for (const auto& [name, display] :
         {std::pair<const char*, const char*>{"HardwareReceiveSoftConnect", "Hardware Receive Soft Connect"},
          {"HardwareSendSoftConnect", "Hardware Send Soft Connect"}})
    {
        ParameterDescriptor descriptor = row(name, 1.0f, eNotSetModified | eIgnoreOnLoad);
        descriptor.mDisplayName = display;
        descriptor.mVstFlags = VstFlags::eReadOnly;
        withList(descriptor, makeList({"Off", "On"}));
        add(std::move(descriptor));
    }
    add(row("WarnSafetyClip", 0.0f, eNotSetModified));
    {
        ParameterDescriptor descriptor =
            row("GlobalInputMidiChannel", 0.0f, eSavedInState | eSavedInPrefFile | eNotSetModified);
        withList(descriptor, channels());
        descriptor.mTextDesc = "Defines the global input MIDI channel";
        add(std::move(descriptor));
    }
}

} // namespace Quorvel::WrapperLib
