#pragma once

#include "basictools/MultiThreadLoader.h"
#include "basictools/XmlTools.h"
#include "basictools/math/ArithmeticExpression.h"
#include "basictools/math/mapping/ValueMapping.h"
#include "basictools/params/AudioSampleRecord.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/Params/ProcessorDescriptors.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvel::WrapperLib
{

// Replaces string constants in a text: a text that is itself a name gives its value; otherwise every name (in name
// order) is replaced where it occurs, and a result that is a name gives that name's value.
std::string SubstituteVariables(const std::string& text, const std::map<std::string, std::string>& variables);

// Reads one instrument's parameter file into the process-wide tables: the engine processors (ProcessorDescriptors)
// and the instrument's parameter descriptors (InstrumentParamDescArray). Run through MultiThreadLoader::LoadOnce, so
// a file is read once per process. Every error of the file ends the load (logged, result 2).
class ContentLoader : public MultiThreadLoader
{
public:
    // One included file, parsed once per load.
    struct ParsedXmlFile
    {
        std::unique_ptr<XmlDocument> mDocument;
        xml_tools::Node* mRoot = nullptr;
    };

    // The parsing context every reader of the file receives.
    struct SPredefinedInfo
    {
        std::unordered_map<std::string, ItemList*> mGlobalItemLists;
        ConstantTable mConstants;
        std::map<std::string, std::string> mStringConstants;
        std::map<std::string, std::unique_ptr<ParsedXmlFile>> mIncludedFiles;
        std::string mCurrentFile;
        ParameterDescriptors* mDescriptors = nullptr;
        ContentLoader* mLoader = nullptr;
        bool mMidiAssignEnabled = true;
    };

    // The naming context inherited by the parameters of nested blocks.
    struct SNamingContext
    {
        std::string mBlockNodeName;
        std::string mBlockDisplayName;
        std::string mBlockProcessorName;
        bool mUnderscore = true;
        bool mProcessorNameNoPrefix = false;
        std::string mParentGroupName;
        std::string mGroupName;
        int32_t mSingleId = -1;
    };

    // The state of the parameter walks of one load.
    class ParametersParsingHelper
    {
    public:
        ParametersParsingHelper(ParameterDescriptors* descriptors, bool hostParams, bool fullMode,
                                bool allowAssignableInternalParams, bool midiAssignableByDefault);
        virtual ~ParametersParsingHelper() = default;
        // Called for every descriptor built from a param element, before it is inserted.
        virtual void OnParameterParsed(const ParameterDescriptor& /*descriptor*/, const xml_tools::Node* /*element*/) {}

        ParameterDescriptors* mDescriptors = nullptr;
        std::unordered_map<const xml_tools::Node*, uint64_t> mParamCounts;
        bool mHostParams = true;
        bool mFullMode = true;
        bool mAllAutomatable = true;
        bool mAllowAssignableInternalParams = false;
        bool mMidiAssignableByDefault = true;
        std::string mMainProcessorInstance;
    };

    ContentLoader(uint32_t instrumentId, bool fullLoad, std::vector<std::string> midiControllerNames);
    ~ContentLoader() override;

    // The load: 1 loaded, 2 failed.
    virtual int32_t Load();
    // A mapping from a mapping tag, precision -1 over 0..1.
    virtual ValueMapping CreateMapping(const std::string& name, SPredefinedInfo& info);
    virtual void OnPredefinedInfoParsed(SPredefinedInfo& /*info*/) {}
    virtual void OnConstantsParsed(ConstantTable& /*constants*/) {}
    virtual bool IsFullLoad() const { return mFullLoad; }
    virtual bool AddsReservedParameters() const { return true; }
    virtual void ParseProcessors(xml_tools::Node* root);
    virtual std::unique_ptr<ParametersParsingHelper> CreateParametersParsingHelper(ParameterDescriptors* descriptors,
                                                                                   bool hostParams, bool fullMode,
                                                                                   bool allowAssignableInternalParams,
                                                                                   bool midiAssignableByDefault);
    // Whether the host application is the one whose non-automatable parameters only lose the can-automate bit.
    virtual bool IsHostStudioOne() const { return false; }

    uint32_t GetInstrumentId() const { return mInstrumentId; }
    const std::string& GetMainProcessorName() const { return mMainProcessorName; }
    SPredefinedInfo& GetPredefinedInfo() { return mInfo; }

    // Readers of the parameter file, usable on their own.
    static bool ParseConstants(const xml_tools::Node* node, SPredefinedInfo& info);
    static void ParseMappingTables(const xml_tools::Node* node, SPredefinedInfo& info);
    static void ParseGlobalItemLists(const xml_tools::Node* root, SPredefinedInfo& info,
                                     const std::string& includeElementName);
    static ItemList* ReadUnversionnedItemList(const xml_tools::Node* element, SPredefinedInfo& info,
                                              const std::string& context, bool strict);
    static ItemList* GetPrecomputedFromToList(ItemList* target, const xml_tools::Node* element,
                                              const std::string& context, SPredefinedInfo& info, int32_t& nextValue);
    static const ItemList& GetBlockItemList(const std::string& listName, const std::string& blockName, int32_t nbBlock,
                                            SPredefinedInfo& info);
    static uint64_t CountParamsTags(const xml_tools::Node* node,
                                    std::unordered_map<const xml_tools::Node*, uint64_t>& counts,
                                    SPredefinedInfo& info);
    static std::string ReplaceBlockIndices(const std::string& text, const std::string& fullName, int32_t offset);
    static bool ParseXmlFile(const std::string& path, std::unique_ptr<XmlDocument>& holder, bool fullParse);
    static ParsedXmlFile& GetIncludedXmlFile(const xml_tools::Node* includeElement, SPredefinedInfo& info,
                                             std::string& outAbsolutePath);
    static std::optional<ValueMapping> ReadMappingFromNode(const xml_tools::Node* element, const std::string& fullName,
                                                           SPredefinedInfo& info);

    // One mapping-role attribute of a param element (is_mapping_amount_param, is_mapping_amount_env_param,
    // is_mapping_basevalue_param, is_mapping_totalvalue_param, is_mapping_minvalue_param or
    // is_mapping_maxvalue_param) with its role bit. Absent: nothing. Present: its bool sets or clears the bit of
    // mMappingRoles (true beside is_mapping_param throws CException); then, whatever its value, "mappable_param" and
    // "mapping_index" are required and give mMappableParam and mMappingIndex (block indices replaced, the index
    // evaluated as an expression). The descriptor's mName is the full name used in the messages; of several
    // attributes with one name the last counts.
    static void ReadMappingRoleAttribute(std::string_view attribute, int32_t bit, ParameterDescriptor& descriptor,
                                         const xml_tools::Node* element, SPredefinedInfo& info);
    ParameterDescriptor ReadParamTag(const xml_tools::Node* element, SPredefinedInfo& info, bool hostParam,
                                     const SNamingContext& context, const std::string& mainProcessorInstance,
                                     bool allowAssignableInternalParams, bool midiAssignableByDefault);
    void ReadAndInsertParamsTags(const xml_tools::Node* element, SPredefinedInfo& info, ParametersParsingHelper& helper,
                                 const SNamingContext& context);
    static void AddParameterDescriptor(ParametersParsingHelper& helper, ParameterDescriptor descriptor);
    static void MakeProgramChangeDescriptor(ParameterDescriptor& descriptor, ParametersParsingHelper& helper,
                                            int32_t channel);

protected:
    int32_t DoLoad() override { return Load(); }

private:
    void ParseProcessorNode(const xml_tools::Node* element, bool defaultIsMain);
    void ParseParameterNodes();
    void ReadParamsNode(const xml_tools::Node* node, ParametersParsingHelper& helper);
    void ReadBlock(const xml_tools::Node* block, SPredefinedInfo& info, ParametersParsingHelper& helper,
                   const SNamingContext& context);
    void AddReservedVstParameters(ParametersParsingHelper& helper);
    void AddAutomaticInternalParameters(ParametersParsingHelper& helper);
    const ProcessorDescriptor& FindMainProcessor() const;
    bool CheckQuorvelMandatoryParameterDescriptors();

    uint32_t mInstrumentId = 0;
    bool mFullLoad = true;
    std::vector<std::string> mMidiControllerNames;
    SPredefinedInfo mInfo;
    xml_tools::Node* mRoot = nullptr;
    std::string mMainProcessorName;
    bool mPrismDeckParams = true;
    bool mAllowAssignableInternalParam = false;
    bool mMidiAssignableByDefault = true;
};

// Gives a numeric constant a value for one scope (a "with" element) and restores it afterwards.
class ScopedConstantOverride
{
public:
    ScopedConstantOverride(ConstantTable& table, const xml_tools::Node* element, const std::string& valueAttribute,
                           const std::string& context);
    ~ScopedConstantOverride();
    ScopedConstantOverride(const ScopedConstantOverride&) = delete;
    ScopedConstantOverride& operator=(const ScopedConstantOverride&) = delete;

private:
    ConstantTable& mTable;
    std::string mConstantName;
    double mSavedValue = 0.0;
    bool mHadValue = false;
};

} // namespace Quorvel::WrapperLib
