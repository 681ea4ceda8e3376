#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"

#include "basictools/Log.h"
#include "wrapperlib/src/Params/BaseParameter.h"
#include "wrapperlib/src/Params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

ProcessDataManager::ProcessDataManager(bool runTimer) : mQueues(std::make_unique<SQueues>())
{
    if (runTimer)
    {
        startTimer(20);
    }
}

ProcessDataManager::~ProcessDataManager()
{
    QLOG_DEBUG("exit", "In : ProcessDataManager::~ProcessDataManager");
    stopTimer();
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
    {
        ReleaseSlotQueues(slot, true);
    }
    QLOG_DEBUG("exit", "Out : ProcessDataManager::~ProcessDataManager");
}

void ProcessDataManager::SetUp(IProcessDataClient* client)
{
    if (client == nullptr)
    {
        return;
    }
    if (mClient != nullptr)
    {
        QLOG_ERROR("internal", "second call to this function processDataManager::SetUp should not happen");
    }
    mClient = client;
    mIsSetUp.exchange(true);
}

uint64_t ProcessDataManager::TakeDroppedCount(uint32_t slot)
{
    if (slot >= kSlotCount)
    {
        return 0;
    }
    SQueues& q = *mQueues;
    return mDropped[slot].exchange(0, std::memory_order_relaxed) + q.mCrossSlotParamQueue[slot].TakeDropped() +
           q.mMessageOutputQueue[slot].TakeDropped() + q.mParamOutputQueue[slot].TakeDropped() +
           q.mDataToFreeQueue[slot].TakeDropped() + q.mUiMidiQueue[slot].TakeDropped() +
           q.mPendingMidiQueue[slot].TakeDropped();
}

// --- From the user interface ----------------------------------------------------------------------------------------

bool ProcessDataManager::PushParamDataToProcessorFromUIThread(uint32_t id, const void* data, uint64_t size)
{
    if (!IsSetUp() || mClient == nullptr)
    {
        QLOG_ERROR("message", "you need to call setup first to use the base processor ptr");
        if (mClient == nullptr)
        {
            return false;
        }
    }
    const uint32_t slot = GetSlotOfParamId(id);
    // The rings exist for slots 0 to 3 only.
    if (slot >= kSlotCount)
    {
        QLOG_ERROR("process", "Slot id not defined ", slot);
        return false;
    }
    const ParameterDescriptor& descriptor = mClient->DescribeParamForQueue(id, data);
    if (descriptor.mName.empty())
    {
        QLOG_ERROR("internal", "message could not be delivered because descriptor does not exist for param ",
                   descriptor.mName);
        return false;
    }
    if (descriptor.mEngineTarget == eEngineNone)
    {
        QLOG_INFO("internal", "this message is not handled yet for param ", descriptor.mName);
        return true;
    }
    if (size > descriptor.mDefaultValue.GetSize() && !descriptor.HasFlag(ParamFlags::eVariableSize))
    {
        QLOG_ERROR("internal", "message and data size are not coherent for param ", descriptor.mName);
        return false;
    }
    IProcessorHandler* handler = mClient->GetProcessorHandler(slot);
    if (!descriptor.mDefaultValue.IsData())
    {
        float value = 0.0f;
        if (data != nullptr)
        {
            std::memcpy(&value, data, sizeof(float));
        }
        if (mClient->IsProcessing())
        {
            if (!mQueues->mParamInputQueue[slot].Push(SUiValue{mClient->GetSlotInstrumentId(slot), id, value}))
            {
                QLOG_ERROR("message", " Push failed in mParamInputQueue for param ", descriptor.mName);
                return false;
            }
            return true;
        }
        auto* processorHandler = dynamic_cast<ProcessorHandler*>(handler);
        ParamChange packet;
        if (processorHandler != nullptr && processorHandler->CreateParameterPacket(descriptor, packet, value))
        {
            return processorHandler->SetParameterValue(descriptor, packet.mValue);
        }
        QLOG_ERROR("message", " CreateParamPacket failed for param ", descriptor.mName);
        return false;
    }

    QLOG_INFO("parameters", "Controller::pushToProcessQueue Data (", descriptor.mName, ")");
    const auto engineId = static_cast<uint32_t>(descriptor.mProcessorParamId);
    if (!mClient->IsProcessing())
    {
        auto byteCount = static_cast<uint32_t>(size);
        return handler != nullptr && handler->SetParameterData(engineId, data, &byteCount);
    }
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr)
    {
        return false;
    }
    if (data != nullptr && size > 0)
    {
        std::memcpy(block, data, size);
    }
    QLOG_DEBUG("message", " Push on message queue ", descriptor.mName, " : data ");
    if (!mQueues->mMessageInputQueue[slot].Push(DataChange{engineId, 0, size, block}))
    {
        QLOG_ERROR("message", " Push failed in mMessageInputQueue for param ", descriptor.mName);
        std::free(block);
        return false;
    }
    return true;
}

// --- Audio thread ---------------------------------------------------------------------------------------------------

bool ProcessDataManager::PushCrossSlotValue(uint32_t slot, const SCrossSlotValue& value)
{
    return slot < kSlotCount && mQueues->mCrossSlotParamQueue[slot].Push(value);
}

bool ProcessDataManager::SetUpParams(EngineProcessData& pd, uint32_t slot, IProcessorHandler* handler)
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
    auto* processorHandler = dynamic_cast<ProcessorHandler*>(handler);
    const uint32_t instrumentId = mClient != nullptr ? mClient->GetSlotInstrumentId(slot) : 0;
    const ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);

    auto append = [&](const ParameterDescriptor& descriptor, float value, int32_t offset)
    {
        ParamChange packet;
        if (processorHandler == nullptr || !processorHandler->CreateParameterPacket(descriptor, packet, value))
        {
            return;
        }
        packet.mSampleOffset = offset;
        if (pd.mParamCount < kMaxParamChanges)
        {
            pd.mParams[pd.mParamCount++] = packet;
        }
        else
        {
            mDropped[slot].fetch_add(1, std::memory_order_relaxed);
        }
        if (descriptor.mHasPreProcessorParamId)
        {
            packet.mId = static_cast<uint32_t>(descriptor.mPreProcessorParamId);
            if (pd.mParamCount < kMaxParamChanges)
            {
                pd.mParams[pd.mParamCount++] = packet;
            }
            else
            {
                mDropped[slot].fetch_add(1, std::memory_order_relaxed);
            }
        }
    };

    SUiValue uiValue;
    while (room() >= 2 && q.mParamInputQueue[slot].Pop(uiValue))
    {
        if (uiValue.mInstrumentId != instrumentId || descriptors == nullptr)
        {
            mDropped[slot].fetch_add(1, std::memory_order_relaxed); // addressed to a replaced instrument
            continue;
        }
        const auto local = static_cast<int32_t>(uiValue.mId & kInternalParamBit) |
                           static_cast<int32_t>(GetIndexOfParamId(uiValue.mId));
        append(descriptors->GetDescriptor(local), uiValue.mValue, 0);
    }
    SCrossSlotValue crossValue;
    while (room() >= 2 && q.mCrossSlotParamQueue[slot].Pop(crossValue))
    {
        if (descriptors == nullptr)
        {
            mDropped[slot].fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const auto local = static_cast<int32_t>(crossValue.mId & kInternalParamBit) |
                           static_cast<int32_t>(GetIndexOfParamId(crossValue.mId));
        append(descriptors->GetDescriptor(local), crossValue.mValue, crossValue.mSampleOffset);
    }
    return true;
}

bool ProcessDataManager::TearDownQuorvelProcessData(EngineProcessData& pd, uint32_t slot, uint32_t instrumentId,
                                                    IProcessorHandler* handler, bool full)
{
    if (slot >= kSlotCount)
    {
        return false;
    }
    const ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (descriptors == nullptr)
    {
        return false;
    }
    SQueues& q = *mQueues;

    if (full && pd.mOutData != nullptr)
    {
        const uint32_t count = std::min(pd.mOutDataCount, kMaxDataPacketsPerBlock);
        if (pd.mOutDataCount > count)
        {
            mDropped[slot].fetch_add(pd.mOutDataCount - count, std::memory_order_relaxed);
        }
        for (uint32_t i = 0; i < count; ++i)
        {
            const DataChange& packet = pd.mOutData[i];
            int32_t paramId = -1;
            if (!ParameterDescriptors::FindParamIdFromEngineId(instrumentId, slot, static_cast<int32_t>(packet.mId),
                                                               paramId))
            {
                mDropped[slot].fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (q.mMessageOutputQueue[slot].IsFull())
            {
                mDropped[slot].fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // The audio thread never allocates: a packet that does not fit the arena now is dropped and counted.
            uint8_t* block = q.mArena[slot].Allocate(static_cast<uint32_t>(std::min<uint64_t>(packet.mSize, ~0u)));
            if (block == nullptr || packet.mSize > MessageArena::kMaxBlock)
            {
                mDropped[slot].fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (packet.mData != nullptr && packet.mSize > 0)
            {
                std::memcpy(block, packet.mData, packet.mSize);
            }
            q.mMessageOutputQueue[slot].Push(SMessage{static_cast<uint32_t>(paramId), true, packet.mSize, block});
        }
    }
    pd.mOutDataCount = 0;

    if (full && !mParamOutputOverflow[slot].load(std::memory_order_relaxed) && pd.mOutParams != nullptr)
    {
        const ParameterInfoTable* table = handler != nullptr ? &handler->GetParameterInfos(0) : nullptr;
        for (uint32_t i = 0; i < pd.mOutParamCount; ++i)
        {
            const ParamChange& change = pd.mOutParams[i];
            int32_t paramId = -1;
            if (!ParameterDescriptors::FindParamIdFromEngineId(instrumentId, slot, static_cast<int32_t>(change.mId),
                                                               paramId))
            {
                mDropped[slot].fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            const ParameterDescriptor& descriptor =
                descriptors->GetDescriptor(static_cast<int32_t>(static_cast<uint32_t>(paramId) & kInternalParamBit) |
                                           static_cast<int32_t>(GetIndexOfParamId(static_cast<uint32_t>(paramId))));
            uint32_t valueCount = 0;
            if (descriptor.mEngineTarget == eEnginePreProcessor && handler != nullptr)
            {
                valueCount = handler->GetPreProcessorValueCount(change.mId);
            }
            else if (table != nullptr)
            {
                const auto found = table->find(change.mId);
                valueCount = found != table->end() ? found->second.mValueCount : 0;
            }
            const float value = ProcessorHandler::ScaleIProcessorValueToParam(descriptor, valueCount, change.mValue);
            if (!q.mParamOutputQueue[slot].Push(
                    ParamChange{static_cast<uint32_t>(paramId), change.mSampleOffset, value}))
            {
                mParamOutputOverflow[slot].exchange(true);
                break;
            }
        }
        pd.mOutParamCount = 0;
    }
    else if (!mParamOutputOverflow[slot].load(std::memory_order_relaxed))
    {
        pd.mOutParamCount = 0;
    }

    if (pd.mData != nullptr)
    {
        for (uint32_t i = 0; i < pd.mDataCount; ++i)
        {
            q.mDataToFreeQueue[slot].Push(pd.mData[i]);
        }
    }
    pd.mDataCount = 0;
    return true;
}

// --- Message thread -------------------------------------------------------------------------------------------------

void ProcessDataManager::ReleaseMessage(MessageArena& arena, SMessage& entry)
{
    if (entry.mData == nullptr)
    {
        throw std::logic_error("invalid free");
    }
    if (entry.mInArena)
    {
        if (!arena.Release(entry.mData, static_cast<uint32_t>(entry.mSize)))
        {
            throw std::logic_error("double free");
        }
    }
    else
    {
        std::free(entry.mData);
    }
    entry = SMessage{};
}

void ProcessDataManager::timerCallback()
{
    const bool setUp = IsSetUp();
    if (!setUp)
    {
        QLOG_ERROR("message", "you need to call setup first");
    }
    QLOG_DEBUG("message", "run ProcessDataManager::timerCallback");
    if (mClient == nullptr)
    {
        return;
    }
    SQueues& q = *mQueues;
    for (uint32_t slot = 0; slot < kTimerSlots; ++slot)
    {
        SMessage message;
        try
        {
            DataChange consumed;
            for (uint32_t i = 0; i < kMaxReleasesPerTick && q.mDataToFreeQueue[slot].Pop(consumed); ++i)
            {
                std::free(const_cast<void*>(consumed.mData));
            }

            int32_t budget = 512;
            while (q.mMessageOutputQueue[slot].Pop(message))
            {
                if (message.mInArena && message.mData != q.mArena[slot].ExpectedStart())
                {
                    throw std::logic_error("forgot to free");
                }
                if (setUp)
                {
                    const ParamValue value(message.mData, static_cast<size_t>(message.mSize));
                    mClient->OnEngineMessage(3, message.mId, value);
                }
                ReleaseMessage(q.mArena[slot], message);
                if (!setUp || budget-- < 0)
                {
                    break;
                }
            }
            if (budget < 0)
            {
                QLOG_ERROR("message", "Condition failed  => nb_messages_max >= 0",
                           " too many messages pushed on mMessageOutputQueue by audioengine");
            }

            ParamChange change;
            for (uint32_t i = 0; i < kMaxMessagesPerTick && q.mParamOutputQueue[slot].Pop(change); ++i)
            {
                if (setUp)
                {
                    mClient->OnEngineMessage(3, change.mId, ParamValue(change.mValue));
                }
            }
            mParamOutputOverflow[slot].exchange(false);

            if (const uint64_t dropped = TakeDroppedCount(slot); dropped != 0)
            {
                QLOG_ERROR("process", "Slot ", slot, ": ", dropped, " entries dropped on the audio thread.");
            }
        }
        catch (const std::exception&)
        {
            if (message.mData != nullptr)
            {
                try
                {
                    ReleaseMessage(q.mArena[slot], message);
                }
                catch (const std::exception&)
                {
                }
            }
            QLOG_ERROR("message", "ProcessDataManager::timerCallback working quit unexpectedly");
        }
    }
    if (setUp)
    {
        mClient->ApplyEngineValueUpdates();
    }
}

void ProcessDataManager::ReleaseSlotQueues(uint32_t slot, bool withMidi)
{
    if (slot >= kSlotCount)
    {
        return;
    }
    SQueues& q = *mQueues;
    DataChange change;
    while (q.mMessageInputQueue[slot].Pop(change))
    {
        std::free(const_cast<void*>(change.mData));
    }
    while (q.mDataToFreeQueue[slot].Pop(change))
    {
        std::free(const_cast<void*>(change.mData));
    }
    q.mParamInputQueue[slot].ClearFromConsumer();
    q.mCrossSlotParamQueue[slot].ClearFromConsumer();
    if (withMidi)
    {
        q.mUiMidiQueue[slot].ClearFromConsumer();
        q.mPendingMidiQueue[slot].ClearFromConsumer();
    }
    SMessage message;
    while (q.mMessageOutputQueue[slot].Pop(message))
    {
        if (message.mInArena && message.mData != q.mArena[slot].ExpectedStart())
        {
            throw std::logic_error("forgot to free");
        }
        ReleaseMessage(q.mArena[slot], message);
    }
    q.mParamOutputQueue[slot].ClearFromConsumer();
}

} // namespace Quorvel::WrapperLib
