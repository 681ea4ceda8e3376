// Parameter input of a block: values and data from the user interface, values sent from another slot, and the host's
// parameter changes (with MIDI controller assignments and macro mappings) into the block record.

#include "basictools/Log.h"
#include "basictools/params/BaseParameter.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <algorithm>

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

namespace
{

// 64/127: a relative controller at this value leaves its target where it is.
constexpr float kRelativeCentre = 0.503937f;
// Chains of mapped parameters are followed this deep at most (a cycle stops there).
constexpr int kMaxMappingDepth = 16;
constexpr int kMaxLinkDepth = 16;

const ParameterDescriptor& FallbackDescriptor()
{
    static const ParameterDescriptor fallback;
    return fallback;
}

bool IsMappable(const ParameterDescriptor& descriptor)
{
    return (descriptor.mMappingRoles & 1u) != 0;
}

bool IsMapAssignable(const ParameterDescriptor& descriptor)
{
    return (descriptor.mMappingRoles & 2u) != 0;
}

// The per-channel copies "Channel<c>_<name>" of a parameter reached through the host's MIDI controller mapping.
bool IsMidiChannelVariant(const ParameterDescriptor& descriptor)
{
    return descriptor.mIsMidiControllerParam && descriptor.mName.rfind("Channel", 0) == 0;
}

// The slot-qualified id of a descriptor's linked parameter, in the slot of the parameter that links to it.
uint32_t QualifyLinkedId(uint32_t fromId, int32_t linkedId)
{
    const auto linked = static_cast<uint32_t>(linkedId);
    return (linked & kInternalParamBit) | (GetSlotOfParamId(fromId) * kSlotIdStride + GetIndexOfParamId(linked));
}

} // namespace

SMappingCacheEntry& ProcessDataManager::GetOrCreateMappingCacheEntry(MappingCache& cache, uint32_t id)
{
    return cache.try_emplace(id).first->second;
}

bool ProcessDataManager::AppendPacket(EngineProcessData& pd, uint32_t slot, const ParameterDescriptor& descriptor,
                                      IProcessorHandler* handler, float value, int32_t offset, EReport overflowReport)
{
    auto* processorHandler = dynamic_cast<ProcessorHandler*>(handler);
    ParamChange packet;
    if (processorHandler == nullptr || !processorHandler->CreateParameterPacket(descriptor, packet, value))
    {
        return false;
    }
    packet.mSampleOffset = offset;
    auto append = [&](const ParamChange& entry)
    {
        if (pd.mParamCount < kMaxParamChanges)
        {
            pd.mParams[pd.mParamCount++] = entry;
            return;
        }
        mDropped[slot].fetch_add(1, std::memory_order_relaxed);
        if (overflowReport != eReportNotSetUp)
        {
            Report(slot, overflowReport, &descriptor);
        }
    };
    append(packet);
    if (descriptor.mHasPreProcessorParamId)
    {
        packet.mId = static_cast<uint32_t>(descriptor.mPreProcessorParamId);
        append(packet);
    }
    return true;
}

bool ProcessDataManager::SetUpParams(Steinberg::Vst::IParameterChanges* changes, EngineProcessData& pd, uint32_t slot,
                                     IProcessorHandler* handler)
{
    if (slot >= kSlotCount)
    {
        return false;
    }
    SQueues& q = *mQueues;
    DataChange change;
    while (pd.mDataCount < kMaxDataChanges && q.mMessageInputQueue[slot].Pop(change))
    {
        pd.mData[pd.mDataCount++] = change;
    }
    auto room = [&] { return pd.mParamCount < kMaxParamChanges ? kMaxParamChanges - pd.mParamCount : 0u; };
    const uint32_t slotInstrument = mClient != nullptr ? mClient->GetSlotInstrumentId(slot) : 0;

    SUiValue uiValue;
    while (room() >= 2 && q.mParamInputQueue[slot].Pop(uiValue))
    {
        if (uiValue.mInstrumentId != slotInstrument)
        {
            mDropped[slot].fetch_add(1, std::memory_order_relaxed);
            Report(slot, eReportWrongInstrument);
            continue;
        }
        AppendPacket(pd, slot, DescriptorOf(slotInstrument, uiValue.mId), handler, uiValue.mValue, 0, eReportNotSetUp);
    }

    const uint32_t handlerInstrument = InstrumentOf(handler, slot);
    const uint32_t slotCount = mClient != nullptr ? std::min(mClient->GetSlotCount(), kSlotCount) : kSlotCount;
    SCrossSlotValue crossValue;
    while (room() >= 2 && q.mCrossSlotParamQueue[slot].Pop(crossValue))
    {
        const uint32_t idSlot = GetSlotOfParamId(crossValue.mId);
        const ParameterDescriptor* descriptor = &FallbackDescriptor();
        if (idSlot < slotCount)
        {
            descriptor = &DescriptorOf(handlerInstrument, crossValue.mId);
        }
        else
        {
            Report(slot, eReportOutOfRangeParam, nullptr, crossValue.mId, idSlot);
        }
        AppendPacket(pd, slot, *descriptor, handler, crossValue.mValue, crossValue.mSampleOffset, eReportNotSetUp);
    }

    IParamMappingManager* mapping = mClient != nullptr ? mClient->GetParamMappingMgr() : nullptr;
    if (mapping != nullptr && mapping->TakeMappingsChanged())
    {
        mMappingCache.clear();
        mMappingValues.clear();
    }

    bool result = true;
    if (changes != nullptr && mClient != nullptr)
    {
        int32_t firstHelper = -1;
        if (const ParameterDescriptors* set =
                InstrumentParamDescArray::GetInstance()->FindInstrument(mClient->GetSlotInstrumentId(0)))
        {
            firstHelper = set->GetFirstMIDIHelper();
        }
        const bool assignMode = mClient->IsMidiAssignActive();
        const int32_t count = changes->getParameterCount();
        for (int32_t i = 0; i < count; ++i)
        {
            if (Steinberg::Vst::IParamValueQueue* queue = changes->getParameterData(i))
            {
                ApplyHostQueue(*queue, pd, slot, handler, firstHelper, assignMode, result);
            }
        }
    }
    return result;
}

void ProcessDataManager::ApplyHostQueue(Steinberg::Vst::IParamValueQueue& queue, EngineProcessData& pd, uint32_t slot,
                                        IProcessorHandler* handler, int32_t firstHelper, bool assignMode, bool& result)
{
    const int32_t points = queue.getPointCount();
    if (points <= 0)
    {
        return;
    }
    const uint32_t id = queue.getParameterId();
    // All Sound Off, Reset All Controllers and All Notes Off carry no value the engine could keep (their data byte
    // is 0): each point of the host's queue is the message itself, handed to the engine as MIDI at its offset.
    uint8_t modeChannel = 0;
    if (const std::optional<uint8_t> control = FindChannelModeControl(id, firstHelper, modeChannel))
    {
        for (int32_t k = 0; k < points; ++k)
        {
            Steinberg::int32 offset = 0;
            Steinberg::Vst::ParamValue pointValue = 0.0;
            if (queue.getPoint(k, offset, pointValue) == Steinberg::kResultOk)
            {
                AppendChannelModeMessage(pd, slot, *control, modeChannel, offset);
            }
        }
        return;
    }
    const bool isHelper = firstHelper >= 0 && id >= static_cast<uint32_t>(firstHelper) &&
                          id < static_cast<uint32_t>(firstHelper) + kMidiHelperCount;
    uint32_t target = id;
    IMidiConfigManager* config = nullptr;
    SMidiAssignment assignment;
    uint32_t controller = 0;
    uint32_t channel = 0;
    const bool assigned = IsSetUp() && isHelper;
    if (assigned)
    {
        const uint32_t distance = id - static_cast<uint32_t>(firstHelper);
        controller = distance % static_cast<uint32_t>(ParameterDescriptors::kMidiHelpersPerChannel);
        channel = distance / static_cast<uint32_t>(ParameterDescriptors::kMidiHelpersPerChannel);
        config = mClient->GetMidiConfigManager();
        if (config == nullptr)
        {
            return;
        }
        assignment = config->FindAssignedParameter(controller, channel);
        if (!assignment.mFound || assignment.mParamId == -1 || assignMode)
        {
            return;
        }
        if (pd.mIsOffline == 1 && (assignment.mTakeoverMode == 1 || assignment.mTakeoverMode == 2))
        {
            assignment.mTakeoverMode = 0;
        }
        target = static_cast<uint32_t>(assignment.mParamId);
    }

    const ParameterDescriptor& descriptor = mClient->DescribeParamForQueue(target, nullptr);
    if (descriptor.mName.empty())
    {
        Report(slot, eReportUnknownParam);
        result = false;
        return;
    }
    if (descriptor.mEngineTarget == eEngineNone)
    {
        if (slot != 0 && descriptor.mProcessorInstanceId == -1)
        {
            return;
        }
    }
    else
    {
        if (mClient->GetProcessorInstanceId(slot) != descriptor.mProcessorInstanceId)
        {
            return;
        }
        if (descriptor.mProcessorParamId == -1)
        {
            Report(slot, eReportNotConnected, &descriptor);
            result = false;
            return;
        }
    }

    IParamMappingManager* mapping = mClient->GetParamMappingMgr();
    const bool macroSource = mapping != nullptr && IsMappable(descriptor) && (IsMapAssignable(descriptor) || isHelper);
    const bool channelVariant =
        IsMidiChannelVariant(descriptor) && slot != 0 && descriptor.mEngineTarget != eEngineNone;
    const float low = std::min(assignment.mMin, assignment.mMax);
    const float high = std::max(assignment.mMin, assignment.mMax);
    const float range = assignment.mMax - assignment.mMin;
    SMacroBlock macro;

    for (int32_t k = 0; k < points; ++k)
    {
        Steinberg::int32 offset = 0;
        Steinberg::Vst::ParamValue pointValue = 0.0;
        if (queue.getPoint(k, offset, pointValue) != Steinberg::kResultOk)
        {
            Report(slot, eReportUnreadableEvent);
            continue;
        }
        auto value = static_cast<float>(pointValue);
        if (assigned)
        {
            const float raw = value;
            value = value * range + assignment.mMin;
            const float* current = CurrentValue(target);
            const float currentValue = current != nullptr ? *current : 0.0f;
            if (assignment.mRelative)
            {
                if (assignment.mTakeoverMode == 3)
                {
                    config->ApplyTakeoverMode(controller, channel, 3, value, currentValue);
                }
                value = std::clamp((raw - kRelativeCentre) * range + currentValue, low, high);
            }
            else if (assignment.mTakeoverMode == 3)
            {
                config->ApplyTakeoverMode(controller, channel, 3, value, currentValue);
            }
            else if (!config->ApplyTakeoverMode(controller, channel, assignment.mTakeoverMode, value, currentValue))
            {
                continue;
            }
        }
        if (!channelVariant)
        {
            AddParameterPacketOnOutputQueue(pd, target, offset, slot, handler, value);
            PropagateMappedValue(target, value);
        }
        if (macroSource)
        {
            ApplyMacro(pd, slot, *mapping, descriptor, target, points, k, offset, value, macro);
        }
    }

    // Places whose packet could not be made are closed up (the list keeps each target's changes together).
    if (macro.mReserved && macro.mCount > 0)
    {
        uint32_t write = macro.mStart;
        for (uint32_t read = macro.mStart; read < macro.mStart + macro.mCount; ++read)
        {
            if (pd.mParams[read].mId != kInvalidParameterId)
            {
                pd.mParams[write++] = pd.mParams[read];
            }
        }
        const uint32_t end = macro.mStart + macro.mCount;
        for (uint32_t read = end; read < pd.mParamCount; ++read)
        {
            pd.mParams[write++] = pd.mParams[read];
        }
        pd.mParamCount = write;
    }
}

void ProcessDataManager::ApplyMacro(EngineProcessData& pd, uint32_t slot, IParamMappingManager& mapping,
                                    const ParameterDescriptor& descriptor, uint32_t target, int32_t points, int32_t k,
                                    int32_t offset, float value, SMacroBlock& macro)
{
    mBaseValues.clear();
    mChangedTargets.clear();
    mapping.UpdateBaseValues(mBaseValues);
    mapping.ApplyMacroValue(target, ParamValue(value), mSlotValues, mChangedTargets, mBaseValues, mMappingCache,
                            mMappingValues);
    auto unsent = [&](const SParamIdValue& entry)
    {
        if (GetSlotOfParamId(entry.mId) != slot)
        {
            return false;
        }
        const ParameterDescriptor& changed = mClient->DescribeParamForQueue(entry.mId, nullptr);
        return changed.mEngineTarget == eEngineNone && changed.mLinkedParamId == -1;
    };
    mChangedTargets.erase(std::remove_if(mChangedTargets.begin(), mChangedTargets.end(), unsent),
                          mChangedTargets.end());
    if (mChangedTargets.empty())
    {
        return;
    }
    if (k == 0)
    {
        macro.mEntries = static_cast<uint32_t>(mChangedTargets.size());
        const uint64_t needed = static_cast<uint64_t>(macro.mEntries) * static_cast<uint64_t>(points);
        const uint32_t room = pd.mParamCount < kMaxParamChanges ? kMaxParamChanges - pd.mParamCount : 0u;
        if (needed > room)
        {
            Report(slot, eReportMappableOverflow, &descriptor);
            mDropped[slot].fetch_add(needed, std::memory_order_relaxed);
            macro.mReserved = false;
            return;
        }
        macro.mReserved = true;
        macro.mStart = pd.mParamCount;
        macro.mCount = static_cast<uint32_t>(needed);
        for (uint32_t i = 0; i < macro.mCount; ++i)
        {
            pd.mParams[macro.mStart + i] = ParamChange{};
        }
        pd.mParamCount += macro.mCount;
    }
    if (!macro.mReserved)
    {
        return;
    }
    auto* handler = dynamic_cast<ProcessorHandler*>(mClient->GetProcessorHandler(slot));
    const auto entries = std::min<uint32_t>(macro.mEntries, static_cast<uint32_t>(mChangedTargets.size()));
    for (uint32_t j = 0; j < entries; ++j)
    {
        const SParamIdValue& entry = mChangedTargets[j];
        const ParameterDescriptor* changed = &mClient->DescribeParamForQueue(entry.mId, nullptr);
        float changedValue = entry.mValue;
        uint32_t changedId = entry.mId;
        if (changed->mEngineTarget == eEngineNone && changed->mLinkedParamId != -1)
        {
            changedId = QualifyLinkedId(entry.mId, changed->mLinkedParamId);
            changed = &mClient->DescribeParamForQueue(changedId, nullptr);
            changedValue = 1.0f - changedValue;
        }
        if (float* current = CurrentValue(changedId))
        {
            *current = changedValue;
        }
        ParamChange packet;
        if (handler != nullptr && handler->CreateParameterPacket(*changed, packet, changedValue))
        {
            packet.mSampleOffset = offset;
            pd.mParams[macro.mStart + j * static_cast<uint32_t>(points) + static_cast<uint32_t>(k)] = packet;
        }
    }
}

void ProcessDataManager::AddParameterPacketOnOutputQueue(EngineProcessData& pd, uint32_t id, int32_t offset,
                                                         uint32_t slot, IProcessorHandler* handler, float value)
{
    if (mClient == nullptr || slot >= kSlotCount)
    {
        return;
    }
    const uint32_t slotCount = std::min(mClient->GetSlotCount(), kSlotCount);
    auto describe = [&](uint32_t paramId) -> const ParameterDescriptor&
    {
        const uint32_t paramSlot = GetSlotOfParamId(paramId);
        if (paramSlot >= slotCount)
        {
            Report(slot, eReportOutOfRangeParam, nullptr, paramId, paramSlot);
            return FallbackDescriptor();
        }
        const uint32_t instrument =
            paramSlot == slot ? InstrumentOf(handler, slot) : mClient->GetSlotInstrumentId(paramSlot);
        return DescriptorOf(instrument, paramId);
    };
    const ParameterDescriptor* descriptor = &describe(id);
    for (int depth = 0; descriptor->mEngineTarget == eEngineNone && descriptor->mLinkedParamId != -1; ++depth)
    {
        if (depth == kMaxLinkDepth)
        {
            return;
        }
        id = QualifyLinkedId(id, descriptor->mLinkedParamId);
        value = 1.0f - value;
        descriptor = &describe(id);
    }
    if (descriptor->mEngineTarget == eEngineNone)
    {
        // Not for an engine: only a program change goes back to the message thread.
        if ((descriptor->mVstFlags & VstFlags::eProgramChange) != 0 &&
            !mQueues->mParamOutputQueue[slot].Push(ParamChange{id, 0, value}))
        {
            Report(slot, eReportParamOutputFull);
        }
        return;
    }
    const uint32_t idSlot = GetSlotOfParamId(id);
    if (idSlot == slot)
    {
        if (!AppendPacket(pd, slot, *descriptor, handler, value, offset, eReportParamListOverflow))
        {
            Report(slot, eReportCreatePacketFailed, descriptor);
        }
        return;
    }
    if (idSlot < kSlotCount)
    {
        mQueues->mCrossSlotParamQueue[idSlot].Push(SCrossSlotValue{id, value, offset});
    }
}

void ProcessDataManager::PropagateMappedValue(uint32_t id, float value)
{
    PropagateMappedValue(id, value, 0);
}

void ProcessDataManager::PropagateMappedValue(uint32_t id, float value, int depth)
{
    if (float* current = CurrentValue(id))
    {
        *current = value;
    }
    IParamMappingManager* mapping = mClient != nullptr ? mClient->GetParamMappingMgr() : nullptr;
    if (mapping == nullptr)
    {
        return;
    }
    const ParameterDescriptor& descriptor = mClient->DescribeParamForQueue(id, nullptr);
    if (!IsMappable(descriptor))
    {
        return;
    }
    uint32_t target = 0;
    if (descriptor.mNbMapping == 1 && mapping->GetMappedTarget(id, target, 0))
    {
        if (descriptor.mMappedSlot == -1)
        {
            if (depth < kMaxMappingDepth)
            {
                PropagateMappedValue(target, value, depth + 1);
            }
            return;
        }
        if (GetSlotOfParamId(target) >= kValueSlotCount)
        {
            return;
        }
        SMappingCacheEntry& entry = GetOrCreateMappingCacheEntry(mMappingCache, target);
        if (entry.mCount == 0)
        {
            mapping->AddMapping(target, entry);
        }
        float sum = 0.0f;
        if (target != kInvalidParameterId)
        {
            const uint32_t count = std::min(entry.mCount, SMappingCacheEntry::kMaxRecords);
            for (uint32_t r = 0; r < count; ++r)
            {
                sum += mapping->ComputeMappingContribution(entry.mRecords[r], target);
            }
        }
        if (float* current = CurrentValue(target))
        {
            *current = std::clamp(sum + value, 0.0f, 1.0f);
        }
        return;
    }
    // A multi-part host instrument spreads one macro over its parts.
    constexpr uint32_t kMultiPartInstrumentId = 60;
    if (GetSlotOfParamId(id) == 0 && mClient->GetSlotInstrumentId(0) == kMultiPartInstrumentId &&
        descriptor.mNbMapping > 4)
    {
        mBaseValues.clear();
        mChangedTargets.clear();
        mapping->UpdateBaseValues(mBaseValues);
        mapping->ApplyMacroValue(id, ParamValue(value), mSlotValues, mChangedTargets, mBaseValues, mMappingCache,
                                 mMappingValues);
        for (const SParamIdValue& entry : mChangedTargets)
        {
            const ParameterDescriptor& changed = mClient->DescribeParamForQueue(entry.mId, nullptr);
            if (IsMappable(changed) && changed.mNbMapping >= 2 && GetSlotOfParamId(entry.mId) >= 1)
            {
                if (float* current = CurrentValue(entry.mId))
                {
                    *current = entry.mValue;
                }
            }
        }
    }
}

} // namespace Quorvel::WrapperLib
