#pragma once

#include "basictools/Singleton.h"
#include "basictools/StlUtils.h"
#include "basictools/math/mapping/IPotardMapping.h"
#include "basictools/math/mapping/ValueMapping.h"
#include "basictools/params/BaseParameter.h"
#include "basictools/params/ParamValue.h"

#include <tsl/hopscotch_map.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorvel::WrapperLib
{

using Quorvel::MappingTools::ValueMapping;

// Storage and behaviour flags of ParameterDescriptor::mFlags, named after the attributes that set them.
namespace ParamFlags
{
enum : uint64_t
{
    eSavedInState = 1ull << 0,
    eSavedInPreset = 1ull << 1,
    eSavedInPrefFile = 1ull << 2,
    eNotSetModified = 1ull << 3,
    eIgnoreOnLoad = 1ull << 4,
    // Kept out of the undo history whatever its storage flags.
    eHistoryExcluded = 1ull << 5,
    eAudioSampleObject = 1ull << 6,
    eAudioSamplePath = 1ull << 7,
    eResetOnLoad = 1ull << 8,
    eVariableSize = 1ull << 9,
    eOptimizeSave = 1ull << 10,
    eOptimizeLoad = 1ull << 11,
    eHideOnMono = 1ull << 12,
    eHistoryIgnoreFromUI = 1ull << 13,
    eHistoryIgnoreFromProcessor = 1ull << 14,
    eSavedInPresetIfUserChangeMacro = 1ull << 15,
    eMidiAssignable = 1ull << 16,
    eRealtimeMidi = 1ull << 17,
    eParamTransferTarget = 1ull << 18,
};
constexpr uint64_t kDefault = eSavedInState | eSavedInPreset | eMidiAssignable;
} // namespace ParamFlags

// Host flags of ParameterDescriptor::mVstFlags: the VST3 parameter flags plus two own bits.
namespace VstFlags
{
enum : int32_t
{
    eCanAutomate = 1,
    eReadOnly = 2,
    eMidiCC = 0x400,
    eMeterValue = 0x800,
    eProgramChange = 0x8000,
    eBypass = 0x10000,
};
} // namespace VstFlags

// Where a parameter's value goes (ParameterDescriptor::mEngineTarget).
enum EEngineTarget : int32_t
{
    eEngineProcessor = 0,
    eEnginePreProcessor = 1,
    eEngineShared = 2,
    eEngineNone = 3,
};

// An item list or a value mapping that applies from a version of the instrument on.
struct SVersionedVariant
{
    SVersionedVariant() = default;
    explicit SVersionedVariant(std::string_view versionText) : mVersion(ParseVersion(versionText)) {}

    VersionNumber mVersion;
    const ItemList* mItemList = nullptr;
    ValueMapping mValueMapping;
};

// One parameter of an instrument as its parameter file declares it.
struct ParameterDescriptor
{
    std::string mMidiPrefixName;
    uint64_t mMappingRoles = 0;
    std::string mMappingParam;
    uint64_t mNbMapping = 1;
    int32_t mMappedSlot = -1;
    int32_t mMappingIndex = -1;
    std::string mMappableParam;
    int32_t mLinkedParamId = -1;
    bool mIsList = false;
    bool mIsMidiControllerParam = false;
    float mRpnScaleFactor = 1.0f;
    const ItemList* mItemList = nullptr;
    std::vector<SVersionedVariant> mVersionedVariants;
    ParamValue mDefaultValue{0.5f};
    bool mResetable = false;
    float mResetValue = 0.5f;
    int32_t mVstFlags = VstFlags::eCanAutomate;
    std::string mName;
    std::string mDisplayName;
    std::string mShortDisplayName;
    std::string mUnit;
    std::string mTextDesc;
    std::string mGroupName;
    std::string mParentGroupName;
    ValueMapping mValueMapping;
    int32_t mSingleId = -1;
    uint64_t mFlags = ParamFlags::kDefault;
    bool mEngineListener = false;
    bool mCanLoseMessageFromProcessor = false;
    bool mStream = false;
    int32_t mStreamIndex = -1;
    int32_t mProcessorInstanceId = -1;
    std::string mProcessorParamName;
    int32_t mProcessorParamId = -1;
    int32_t mPreProcessorParamId = -1;
    bool mHasPreProcessorParamId = false;
    int32_t mEngineTarget = eEngineProcessor;
    bool mSendToPreProDuringTransition = false;
    bool mTriggerTransition = false;
    bool mUpdatePresetChangeFromEngine = false;

    bool HasFlag(uint64_t flag) const { return (mFlags & flag) != 0; }
    void SetFlag(uint64_t flag, bool on) { mFlags = on ? (mFlags | flag) : (mFlags & ~flag); }
    // mItemList, or a shared empty list.
    const ItemList& GetItemList() const { return mItemList != nullptr ? *mItemList : ItemList::Empty(); }
    // The float of the default value (0, with the GetFloat error log, for a data default).
    // The default as a float; 0 for a data parameter, whose default is a block.
    float GetDefaultFloat() const { return mDefaultValue.IsData() ? 0.0f : mDefaultValue.GetFloat(); }
};

// The descriptors of one instrument and the tables derived from them.
//
// Local ids: a host parameter is identified by its index among the host descriptors, an internal parameter by its
// index with bit 31 set. Descriptors live in stable storage: references stay valid while more are added.
class ParameterDescriptors
{
public:
    using DescriptorList = std::deque<ParameterDescriptor>;
    using IdDescriptor = std::pair<int32_t, const ParameterDescriptor*>;
    enum EKind : int32_t
    {
        eKindInternalFloat = 0,
        eKindInternalData = 1,
        eKindHost = 2,
    };
    struct SKindLists
    {
        std::vector<IdDescriptor> mState;
        std::vector<IdDescriptor> mPreset;
    };
    static constexpr int32_t kFirstMIDIHelperUninitialised = -1;
    static constexpr int32_t kReservedInternalCount = 63;
    static constexpr int32_t kReservedHostCount = 94;
    static constexpr int32_t kMidiHelpersPerChannel = 130;

    ParameterDescriptors() = default;
    ParameterDescriptors(const ParameterDescriptors&) = delete;
    ParameterDescriptors& operator=(const ParameterDescriptors&) = delete;
    ~ParameterDescriptors();

    // Sizes the name table for both counts.
    void Reserve(size_t hostCount, size_t internalCount);
    // Throws CException NAME + ": duplicate parameter name." for a name already there.
    void AddName(const std::string& name, int32_t id);
    // Adds a host descriptor (id = its index) or an internal one (id = index | bit 31) after registering its name
    // (a duplicate throws and adds nothing), and files it in the derived lists. Returns the stored descriptor.
    ParameterDescriptor& AddVstDescriptor(ParameterDescriptor descriptor);
    ParameterDescriptor& AddInternalDescriptor(ParameterDescriptor descriptor);
    // The same with an explicit target list and id.
    ParameterDescriptor& AddDescriptor(DescriptorList& target, ParameterDescriptor descriptor, int32_t id);

    // A new empty list with automatic values, owned by this set.
    ItemList* CreateItemList();
    // Takes the mapping over; throws CException "Custom mapping 'NAME' already defined".
    const MappingTools::IPotardMappingCustom&
    AddCustomMapping(const std::string& name, std::unique_ptr<MappingTools::IPotardMappingCustom> mapping);
    const MappingTools::IPotardMappingCustom* FindCustomMapping(std::string_view name) const;

    // The descriptor of a local id; out of range logs (category "internal", error) and gives the default descriptor.
    const ParameterDescriptor& GetDescriptor(int32_t id) const;
    ParameterDescriptor* GetMutableDescriptor(int32_t id);
    // The same, but out of range throws CException "GetDescriptorForQuorvelMandatoryParameter".
    ParameterDescriptor& GetDescriptorForQuorvelMandatoryParameter(int32_t id);

    // Binds a descriptor to its engine parameter(s) and enters them in the engine binding map. Out of range logs
    // (category "parameters", error) and gives false.
    bool SetDescriptorProcessorBinding(int32_t id, std::optional<int32_t> preProcessorParamId,
                                       int32_t processorParamId);
    // mEngineTarget = 0 (true) or 3 (false); out of range logs and gives false.
    bool SetShouldBeSentToEngine(int32_t id, bool send);
    // Whether the id is one of the parameters every instrument carries (the last 63 internal ones; the 94 host ones
    // before the MIDI CC helpers, the helpers and anything after).
    bool IsReservedParamIndex(int32_t id) const;
    // Binds the named parameter and its "Channel<c>_" copies to a MIDI controller number and marks them.
    void RegisterMidiControllerParams(const std::string& name, int32_t controller);
    // mChannelControllerParams[(channel, controller)] = the id of the named parameter (nothing when unknown).
    void AddChannelControllerParam(const std::string& name, int32_t channel, int32_t controller);

    // The local id of a name.
    std::optional<int32_t> FindName(std::string_view name) const;
    // The local id bound to an engine parameter id.
    std::optional<int32_t> FindEngineBinding(int32_t engineParamId) const;

    // Lookups over InstrumentParamDescArray (each takes the instrument id first).
    static std::optional<int32_t> FindParamIdByName(uint32_t instrumentId, std::string_view name);
    // "_Slot<n>_<name>" gives <name>'s id + n * 1000000; anything else is looked up whole in slot 0.
    static std::optional<int32_t> FindParamIdByQualifiedName(uint32_t instrumentId, std::string_view name);
    static bool FindParamIdFromEngineId(uint32_t instrumentId, uint32_t slot, int32_t engineParamId,
                                        int32_t& outParamId);
    static int32_t GetFirstMIDICCHelperVstIndex(uint32_t instrumentId);
    // Writes the "_ParamNames.xml" listing; false when the file cannot be written. An unknown instrument throws
    // std::out_of_range.
    static bool WriteParamNamesXml(const std::string& path, uint32_t instrumentId);
    // The listing's text.
    std::string FormatParamNamesXml() const;

    const DescriptorList& GetVstDescriptors() const { return mVstParamDescriptors; }
    const DescriptorList& GetInternalDescriptors() const { return mInternalParamDescriptors; }
    size_t GetVstCount() const { return mVstParamDescriptors.size(); }
    size_t GetInternalCount() const { return mInternalParamDescriptors.size(); }

    const std::map<int32_t, std::vector<std::optional<int32_t>>>& GetMidiControllerParams() const
    {
        return mMidiControllerParams;
    }
    const std::map<std::pair<int32_t, int32_t>, int32_t>& GetChannelControllerParams() const
    {
        return mChannelControllerParams;
    }
    const std::vector<IdDescriptor>& GetMappingRoleParams() const { return mMappingRoleParams; }
    const std::vector<IdDescriptor>& GetPrefFileParams() const { return mPrefFileParams; }
    const std::vector<const ParameterDescriptor*>& GetVersionedParams() const { return mVersionedParams; }
    const std::vector<int32_t>& GetStateOnlyIds() const { return mStateOnlyIds; }
    const std::vector<int32_t>& GetUnsavedIds() const { return mUnsavedIds; }
    const std::vector<int32_t>& GetOptimizeLoadIds() const { return mOptimizeLoadIds; }
    const std::vector<IdDescriptor>& GetEngineListeners() const { return mEngineListeners; }
    const SKindLists& GetKindLists(EKind kind) const { return mKindLists[kind]; }
    const std::set<int32_t>& GetStreamIds() const { return mStreamIds; }
    const std::map<int32_t, int32_t>& GetEngineBindings() const { return mEngineBindings; }
    size_t GetItemListCount() const { return mItemLists.size(); }

    const std::string& GetInstrumentVersionGenerated() const { return mInstrumentVersionGenerated; }
    void SetInstrumentVersionGenerated(const std::string& version) { mInstrumentVersionGenerated = version; }
    int32_t GetFirstMIDIHelper() const { return mFirstMIDIHelper; }
    void SetFirstMIDIHelper(int32_t index) { mFirstMIDIHelper = index; }
    const ParameterDescriptor& GetDefaultDescriptor() const { return mDefaultDescriptor; }

private:
    void File(const ParameterDescriptor& descriptor, int32_t id);
    ParameterDescriptor* Lookup(int32_t id);
    void MarkMidiControllerParam(int32_t id);

    struct SHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
    };

    DescriptorList mVstParamDescriptors;
    std::map<int32_t, std::vector<std::optional<int32_t>>> mMidiControllerParams;
    std::map<std::pair<int32_t, int32_t>, int32_t> mChannelControllerParams;
    DescriptorList mInternalParamDescriptors;
    std::vector<IdDescriptor> mMappingRoleParams;
    std::vector<IdDescriptor> mPrefFileParams;
    std::vector<const ParameterDescriptor*> mVersionedParams;
    std::vector<int32_t> mStateOnlyIds;
    std::vector<int32_t> mUnsavedIds;
    std::vector<int32_t> mOptimizeLoadIds;
    std::vector<IdDescriptor> mEngineListeners;
    SKindLists mKindLists[3];
    std::set<int32_t> mStreamIds;
    std::vector<std::unique_ptr<ItemList>> mItemLists;
    tsl::hopscotch_map<std::string, std::unique_ptr<MappingTools::IPotardMappingCustom>, SHash, std::equal_to<>>
        mCustomMappings;
    std::string mInstrumentVersionGenerated;
    ParameterDescriptor mDefaultDescriptor;
    int32_t mFirstMIDIHelper = kFirstMIDIHelperUninitialised;
    tsl::hopscotch_map<std::string, int32_t, SHash, std::equal_to<>> mNames;
    std::map<int32_t, int32_t> mEngineBindings;
};

class InstrumentParamDescProxy;

// The descriptor sets of every instrument of the process, by instrument id.
class InstrumentParamDescArray : public CSingleton<InstrumentParamDescArray>
{
public:
    // Creates an empty set when the id has none; returns the instrument's set.
    ParameterDescriptors& AddInstrument(uint32_t instrumentId);
    // Throws std::out_of_range "unordered_map::at: key not found" when absent.
    ParameterDescriptors& GetInstrumentDescriptors(uint32_t instrumentId) const;
    // Null when absent; id 0 always gives null.
    ParameterDescriptors* FindInstrument(uint32_t instrumentId) const;
    size_t GetVstParamCount(uint32_t instrumentId) const;
    size_t GetInternalParamCount(uint32_t instrumentId) const;
    // The parameter bound to a MIDI controller: channel 17 selects the base parameter; channel c the variant of MIDI
    // channel c + 1 when declared, else the base.
    std::optional<int32_t> GetMidiControllerParam(uint32_t instrumentId, int32_t controller, uint16_t channel) const;
    // Removes an instrument's set (tests and tools only: descriptor sets otherwise live for the process).
    void RemoveInstrument(uint32_t instrumentId);
    // The descriptor of a local id (slot removed, bit 31 kept for an internal parameter) of an instrument; an index
    // out of range gives the set's default descriptor (logged), an instrument without a set the holder's default
    // descriptor. Callers check the slot part of a slot-qualified id against the holder's slot count first.
    static const ParameterDescriptor& FindDescriptor(const InstrumentParamDescProxy& holder, uint32_t instrumentId,
                                                     int32_t localId);

private:
    tsl::hopscotch_map<uint32_t, std::unique_ptr<ParameterDescriptors>> mInstruments;
};

// The slot prefix of a parameter name: "" for slot 0, "_Slot<n>_" otherwise.
std::string FormatIndexedName(uint32_t slot, std::string_view name);

// A controller's view of its instrument's descriptors.
class InstrumentParamDescProxy
{
public:
    // Creates the instrument's empty descriptor set when it has none.
    InstrumentParamDescProxy(int32_t slotCount, uint32_t instrumentId);

    // The set's descriptor of a local id (slot removed, bit 31 kept), or this proxy's default descriptor when the
    // instrument has no set.
    const ParameterDescriptor& GetDescriptor(uint32_t instrumentId, int32_t localId) const;
    // False when the index is within the host (or internal) count; otherwise logs and gives true. An unknown
    // instrument throws std::out_of_range.
    static bool IsIndexOutOfRange(uint32_t instrumentId, uint32_t index, bool host);
    // slot = (id without bit 31) / 1000000; false (logged) when it is not below the slot count.
    bool GetSlotIdFromParamId(uint32_t paramId, uint32_t& outSlotId) const;

    int32_t GetSlotCount() const { return mSlotNb; }
    // The descriptor that stands in for unknown instruments and slots out of range.
    const ParameterDescriptor& GetDefaultDescriptor() const { return mDefaultDescriptor; }

private:
    int32_t mSlotNb = 0;
    ParameterDescriptor mDefaultDescriptor;
};

} // namespace Quorvel::WrapperLib
