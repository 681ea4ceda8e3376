#include "basictools/params/ParameterDescriptors.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{
bool IsInternalId(int32_t id)
{
    return id < 0;
}

uint32_t IndexOfLocalId(int32_t id)
{
    return static_cast<uint32_t>(id) & ~kInternalParamBit;
}

// Logs (category "parameters", error) that `id` names no descriptor.
void LogIdOutOfRange(int32_t id)
{
    if (IsInternalId(id))
    {
        QLOG_ERROR("parameters", "out of range internal param index ", "\n[LOG] ## param_index = ", IndexOfLocalId(id));
    }
    else
    {
        QLOG_ERROR("parameters", "out of range vst param index ", "\n[LOG] ## inParamId = ", id);
    }
}

[[noreturn]] void ThrowNoInstrument()
{
    throw std::out_of_range("unordered_map::at: key not found");
}
} // namespace

ParameterDescriptors::~ParameterDescriptors() = default;

void ParameterDescriptors::Reserve(size_t hostCount, size_t internalCount)
{
    mNames.reserve(hostCount + internalCount);
}

void ParameterDescriptors::AddName(const std::string& name, int32_t id)
{
    if (!mNames.emplace(name, id).second)
    {
        QUORVEL_THROW(name + ": duplicate parameter name.");
    }
}

ParameterDescriptor& ParameterDescriptors::AddVstDescriptor(ParameterDescriptor descriptor)
{
    const auto id = static_cast<int32_t>(mVstParamDescriptors.size());
    return AddDescriptor(mVstParamDescriptors, std::move(descriptor), id);
}

ParameterDescriptor& ParameterDescriptors::AddInternalDescriptor(ParameterDescriptor descriptor)
{
    const auto id = static_cast<int32_t>(static_cast<uint32_t>(mInternalParamDescriptors.size()) | kInternalParamBit);
    return AddDescriptor(mInternalParamDescriptors, std::move(descriptor), id);
}

ParameterDescriptor& ParameterDescriptors::AddDescriptor(DescriptorList& target, ParameterDescriptor descriptor,
                                                         int32_t id)
{
    AddName(descriptor.mName, id);
    target.push_back(std::move(descriptor));
    ParameterDescriptor& stored = target.back();
    File(stored, id);
    return stored;
}

void ParameterDescriptors::File(const ParameterDescriptor& descriptor, int32_t id)
{
    const uint64_t flags = descriptor.mFlags;
    if ((descriptor.mMappingRoles & 0x3FFu) != 0)
    {
        mMappingRoleParams.emplace_back(id, &descriptor);
    }
    if ((flags & ParamFlags::eSavedInPrefFile) != 0)
    {
        mPrefFileParams.emplace_back(id, &descriptor);
    }
    if ((flags & ParamFlags::eSavedInPreset) == 0)
    {
        if ((flags & ParamFlags::eSavedInState) != 0)
        {
            mStateOnlyIds.push_back(id);
        }
        else if ((flags & ParamFlags::eResetOnLoad) == 0)
        {
            mUnsavedIds.push_back(id);
        }
    }
    if ((flags & ParamFlags::eOptimizeLoad) != 0)
    {
        mOptimizeLoadIds.push_back(id);
    }
    if (!descriptor.mVersionedVariants.empty())
    {
        mVersionedParams.push_back(&descriptor);
    }
    if (descriptor.mEngineTarget != eEngineNone)
    {
        if (descriptor.mEngineListener)
        {
            mEngineListeners.emplace_back(id, &descriptor);
        }
        EKind kind = eKindHost;
        if (IsInternalId(id))
        {
            kind = descriptor.mDefaultValue.GetType() == ParamValue::eFloat ? eKindInternalFloat : eKindInternalData;
        }
        SKindLists& lists = mKindLists[kind];
        const auto index = static_cast<int32_t>(IndexOfLocalId(id));
        if ((flags & ParamFlags::eAudioSamplePath) != 0)
        {
            lists.mState.emplace_back(index, &descriptor);
            lists.mPreset.emplace_back(index, &descriptor);
        }
        else if ((flags & ParamFlags::eIgnoreOnLoad) == 0)
        {
            if ((flags & ParamFlags::eSavedInState) != 0)
            {
                lists.mState.emplace_back(index, &descriptor);
            }
            if ((flags & ParamFlags::eSavedInPreset) != 0)
            {
                lists.mPreset.emplace_back(index, &descriptor);
            }
        }
    }
    if (descriptor.mStream)
    {
        mStreamIds.insert(id);
    }
}

ItemList* ParameterDescriptors::CreateItemList()
{
    mItemLists.push_back(std::make_unique<ItemList>());
    return mItemLists.back().get();
}

const MappingTools::IPotardMappingCustom&
ParameterDescriptors::AddCustomMapping(const std::string& name,
                                       std::unique_ptr<MappingTools::IPotardMappingCustom> mapping)
{
    if (mCustomMappings.find(name) != mCustomMappings.end())
    {
        QUORVEL_THROW("Custom mapping '" + name + "' already defined");
    }
    const MappingTools::IPotardMappingCustom& stored = *mapping;
    mCustomMappings.emplace(name, std::move(mapping));
    return stored;
}

const MappingTools::IPotardMappingCustom* ParameterDescriptors::FindCustomMapping(std::string_view name) const
{
    const auto it = mCustomMappings.find(name);
    return it == mCustomMappings.end() ? nullptr : it->second.get();
}

ParameterDescriptor* ParameterDescriptors::Lookup(int32_t id)
{
    const uint32_t index = IndexOfLocalId(id);
    DescriptorList& list = IsInternalId(id) ? mInternalParamDescriptors : mVstParamDescriptors;
    return index < list.size() ? &list[index] : nullptr;
}

const ParameterDescriptor& ParameterDescriptors::GetDescriptor(int32_t id) const
{
    if (const ParameterDescriptor* descriptor = const_cast<ParameterDescriptors*>(this)->Lookup(id))
    {
        return *descriptor;
    }
    if (IsInternalId(id))
    {
        QLOG_ERROR("internal", "out of range internal param idx ", "\n[LOG] ## param_idx = ", IndexOfLocalId(id),
                   "\n[LOG] ## mInternalParamDescriptors.size() = ", mInternalParamDescriptors.size());
    }
    else
    {
        QLOG_ERROR("internal", "out of range vst param id ", "\n[LOG] ## inId = ", id,
                   "\n[LOG] ## mVstParamDescriptors.size() = ", mVstParamDescriptors.size());
    }
    return mDefaultDescriptor;
}

ParameterDescriptor* ParameterDescriptors::GetMutableDescriptor(int32_t id)
{
    return Lookup(id);
}

ParameterDescriptor& ParameterDescriptors::GetDescriptorForQuorvelMandatoryParameter(int32_t id)
{
    ParameterDescriptor* descriptor = Lookup(id);
    if (descriptor == nullptr)
    {
        QUORVEL_THROW("GetDescriptorForQuorvelMandatoryParameter");
    }
    return *descriptor;
}

bool ParameterDescriptors::SetDescriptorProcessorBinding(int32_t id, std::optional<int32_t> preProcessorParamId,
                                                         int32_t processorParamId)
{
    ParameterDescriptor* descriptor = Lookup(id);
    if (descriptor == nullptr)
    {
        LogIdOutOfRange(id);
        return false;
    }
    descriptor->mProcessorParamId = processorParamId;
    mEngineBindings[processorParamId] = id;
    if (preProcessorParamId)
    {
        descriptor->mPreProcessorParamId = *preProcessorParamId;
        descriptor->mHasPreProcessorParamId = true;
        mEngineBindings[*preProcessorParamId] = id;
    }
    return true;
}

bool ParameterDescriptors::SetShouldBeSentToEngine(int32_t id, bool send)
{
    ParameterDescriptor* descriptor = Lookup(id);
    if (descriptor == nullptr)
    {
        LogIdOutOfRange(id);
        return false;
    }
    descriptor->mEngineTarget = send ? eEngineProcessor : eEngineNone;
    return true;
}

bool ParameterDescriptors::IsReservedParamIndex(int32_t id) const
{
    const auto index = static_cast<int64_t>(IndexOfLocalId(id));
    if (IsInternalId(id))
    {
        return index >= static_cast<int64_t>(mInternalParamDescriptors.size()) - kReservedInternalCount;
    }
    const int64_t end = mFirstMIDIHelper == kFirstMIDIHelperUninitialised
                            ? static_cast<int64_t>(mVstParamDescriptors.size())
                            : static_cast<int64_t>(mFirstMIDIHelper);
    return index >= end - kReservedHostCount;
}

void ParameterDescriptors::MarkMidiControllerParam(int32_t id)
{
    if (IsInternalId(id))
    {
        return;
    }
    if (ParameterDescriptor* descriptor = Lookup(id))
    {
        descriptor->mVstFlags = 0;
        descriptor->SetFlag(ParamFlags::eMidiAssignable, false);
        descriptor->mIsMidiControllerParam = true;
    }
}

void ParameterDescriptors::RegisterMidiControllerParams(const std::string& name, int32_t controller)
{
    const std::optional<int32_t> id = FindName(name);
    if (!id)
    {
        return;
    }
    std::vector<std::optional<int32_t>>& ids = mMidiControllerParams[controller];
    ids.reserve(17);
    ids.push_back(*id);
    for (int channel = 1; channel <= 16; ++channel)
    {
        const std::string channelName = "Channel" + std::to_string(channel) + "_" + name;
        const std::optional<int32_t> channelId = FindName(channelName);
        if (!channelId)
        {
            if (channel > 1)
            {
                QLOG_ERROR("parameters", "A MIDI channel VST3 param is missing: ", channelName);
            }
            break;
        }
        ids.push_back(*channelId);
        MarkMidiControllerParam(*channelId);
    }
    MarkMidiControllerParam(*id);
}

void ParameterDescriptors::AddChannelControllerParam(const std::string& name, int32_t channel, int32_t controller)
{
    if (const std::optional<int32_t> id = FindName(name))
    {
        mChannelControllerParams[{channel, controller}] = *id;
    }
}

std::optional<int32_t> ParameterDescriptors::FindName(std::string_view name) const
{
    const auto it = mNames.find(name);
    if (it == mNames.end())
    {
        return std::nullopt;
    }
    return it->second;
}

std::optional<int32_t> ParameterDescriptors::FindEngineBinding(int32_t engineParamId) const
{
    const auto it = mEngineBindings.find(engineParamId);
    if (it == mEngineBindings.end())
    {
        return std::nullopt;
    }
    return it->second;
}

std::optional<int32_t> ParameterDescriptors::FindParamIdByName(uint32_t instrumentId, std::string_view name)
{
    const ParameterDescriptors* set = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (set == nullptr)
    {
        return std::nullopt;
    }
    return set->FindName(name);
}

std::optional<int32_t> ParameterDescriptors::FindParamIdByQualifiedName(uint32_t instrumentId, std::string_view name)
{
    uint32_t slot = 0;
    std::string_view plain = name;
    if (name.size() >= 5 && name.substr(0, 5) == "_Slot")
    {
        const std::string rest(name.substr(5));
        char* end = nullptr;
        errno = 0;
        const unsigned long number = std::strtoul(rest.c_str(), &end, 10);
        const bool read = end != rest.c_str() && errno == 0 && number <= 0xFFFFFFFFul;
        if (read && *end == '_')
        {
            slot = static_cast<uint32_t>(number);
            plain = name.substr(5 + static_cast<size_t>(end - rest.c_str()) + 1);
        }
    }
    const std::optional<int32_t> id = FindParamIdByName(instrumentId, plain);
    if (!id)
    {
        return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(*id) + slot * kSlotIdStride);
}

bool ParameterDescriptors::FindParamIdFromEngineId(uint32_t instrumentId, uint32_t slot, int32_t engineParamId,
                                                   int32_t& outParamId)
{
    const ParameterDescriptors* set = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (set == nullptr)
    {
        return false;
    }
    const std::optional<int32_t> local = set->FindEngineBinding(engineParamId);
    if (!local)
    {
        return false;
    }
    const uint32_t candidate = static_cast<uint32_t>(*local) + slot * kSlotIdStride;
    if (InstrumentParamDescProxy::IsIndexOutOfRange(instrumentId, IndexOfLocalId(*local), !IsInternalId(*local)))
    {
        outParamId = -1;
        return false;
    }
    outParamId = static_cast<int32_t>(candidate);
    return true;
}

int32_t ParameterDescriptors::GetFirstMIDICCHelperVstIndex(uint32_t instrumentId)
{
    const ParameterDescriptors* set = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (set == nullptr)
    {
        return kFirstMIDIHelperUninitialised;
    }
    if (set->mFirstMIDIHelper == kFirstMIDIHelperUninitialised)
    {
        CLog::GetInstance()->LogValues(std::string_view("internal"), CLog::eError, "Condition failed  => ",
                                       "mFirstMIDIHelper != kFirstMIDIHelperUninitialised", "\n",
                                       "in file : ", QUORVEL_FILE_NAME, ":", __LINE__, "\n",
                                       "First midi helper index is not initialized ", QUORVEL_FILE_NAME, ":", __LINE__,
                                       " [", QUORVEL_FUNCTION_NAME, "] ");
    }
    return set->mFirstMIDIHelper;
}

std::string ParameterDescriptors::FormatParamNamesXml() const
{
    std::string text = "<rootnode>\n<vst>\n";
    const auto appendLine = [&text](const ParameterDescriptor& descriptor)
    { text += "<param name=\"" + descriptor.mName + "\" display_name=\"" + descriptor.mDisplayName + "\"/>\n"; };
    for (const ParameterDescriptor& descriptor : mVstParamDescriptors)
    {
        if (descriptor.mVstFlags != VstFlags::eMidiCC)
        {
            appendLine(descriptor);
        }
    }
    text += "</vst>\n<internal>\n";
    for (const ParameterDescriptor& descriptor : mInternalParamDescriptors)
    {
        appendLine(descriptor);
    }
    text += "</internal>\n</rootnode>\n\n";
    return text;
}

bool ParameterDescriptors::WriteParamNamesXml(const std::string& path, uint32_t instrumentId)
{
    const ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(instrumentId);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
    {
        return false;
    }
    file << set.FormatParamNamesXml();
    file.flush();
    return static_cast<bool>(file);
}

ParameterDescriptors& InstrumentParamDescArray::AddInstrument(uint32_t instrumentId)
{
    auto it = mInstruments.find(instrumentId);
    if (it == mInstruments.end())
    {
        it = mInstruments.emplace(instrumentId, std::make_unique<ParameterDescriptors>()).first;
    }
    return *it->second;
}

ParameterDescriptors& InstrumentParamDescArray::GetInstrumentDescriptors(uint32_t instrumentId) const
{
    const auto it = mInstruments.find(instrumentId);
    if (it == mInstruments.end())
    {
        ThrowNoInstrument();
    }
    return *it->second;
}

ParameterDescriptors* InstrumentParamDescArray::FindInstrument(uint32_t instrumentId) const
{
    if (instrumentId == 0)
    {
        return nullptr;
    }
    const auto it = mInstruments.find(instrumentId);
    return it == mInstruments.end() ? nullptr : it->second.get();
}

size_t InstrumentParamDescArray::GetVstParamCount(uint32_t instrumentId) const
{
    const ParameterDescriptors* set = FindInstrument(instrumentId);
    return set != nullptr ? set->GetVstCount() : 0;
}

size_t InstrumentParamDescArray::GetInternalParamCount(uint32_t instrumentId) const
{
    const ParameterDescriptors* set = FindInstrument(instrumentId);
    return set != nullptr ? set->GetInternalCount() : 0;
}

std::optional<int32_t> InstrumentParamDescArray::GetMidiControllerParam(uint32_t instrumentId, int32_t controller,
                                                                        uint16_t channel) const
{
    const ParameterDescriptors* set = FindInstrument(instrumentId);
    if (set == nullptr)
    {
        return std::nullopt;
    }
    const auto& map = set->GetMidiControllerParams();
    const auto it = map.find(controller);
    if (it == map.end() || it->second.empty())
    {
        return std::nullopt;
    }
    const std::vector<std::optional<int32_t>>& ids = it->second;
    if (channel != 17 && static_cast<size_t>(channel) + 1 < ids.size())
    {
        return ids[channel + 1u];
    }
    return ids[0];
}

void InstrumentParamDescArray::RemoveInstrument(uint32_t instrumentId)
{
    mInstruments.erase(instrumentId);
}

std::string FormatIndexedName(uint32_t slot, std::string_view name)
{
    if (slot == 0)
    {
        return std::string(name);
    }
    return "_Slot" + std::to_string(slot) + "_" + std::string(name);
}

InstrumentParamDescProxy::InstrumentParamDescProxy(int32_t slotCount, uint32_t instrumentId) : mSlotNb(slotCount)
{
    InstrumentParamDescArray::GetInstance()->AddInstrument(instrumentId);
}

const ParameterDescriptor& InstrumentParamDescArray::FindDescriptor(const InstrumentParamDescProxy& holder,
                                                                    uint32_t instrumentId, int32_t localId)
{
    const ParameterDescriptors* set = GetInstance()->FindInstrument(instrumentId);
    return set != nullptr ? set->GetDescriptor(localId) : holder.GetDefaultDescriptor();
}

const ParameterDescriptor& InstrumentParamDescProxy::GetDescriptor(uint32_t instrumentId, int32_t localId) const
{
    return InstrumentParamDescArray::FindDescriptor(*this, instrumentId, localId);
}

bool InstrumentParamDescProxy::IsIndexOutOfRange(uint32_t instrumentId, uint32_t index, bool host)
{
    const ParameterDescriptors* set = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (set == nullptr)
    {
        ThrowNoInstrument();
    }
    if (index < (host ? set->GetVstCount() : set->GetInternalCount()))
    {
        return false;
    }
    QLOG_ERROR("parameters",
               host ? "InstrumentParamDescProxy: out of range vst param index "
                    : "InstrumentParamDescProxy: out of range internal param index ",
               "\n[LOG] ## inSlotParamIdx = ", index, "\n[LOG] ## inInstrumentId = ", instrumentId);
    return true;
}

bool InstrumentParamDescProxy::GetSlotIdFromParamId(uint32_t paramId, uint32_t& outSlotId) const
{
    outSlotId = GetSlotOfParamId(paramId);
    if (static_cast<int64_t>(outSlotId) < mSlotNb)
    {
        return true;
    }
    QLOG_ERROR("internal", "out of range slot id ", "\n[LOG] ## outSlotId = ", outSlotId,
               "\n[LOG] ## mSlotNb = ", mSlotNb);
    return false;
}

} // namespace Quorvel::WrapperLib
