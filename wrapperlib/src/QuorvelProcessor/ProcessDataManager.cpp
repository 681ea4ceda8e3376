#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "basictools/CallbackGuard.h"

#include "basictools/Log.h"
#include "basictools/params/BaseParameter.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

ProcessDataManager::ProcessDataManager(bool runTimer) : mQueues(std::make_unique<SQueues>())
{
    mBaseValues.reserve(100);
    mChangedTargets.reserve(100);
    mMappingCache.reserve(128);
    mMappingValues.reserve(100);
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
    mOutputMidiManager = client->GetOutputMidiManager();
    mIsSetUp.exchange(true);
    mMidiChannelParamId = client->GetReservedInternalParamId(5, 0);
    if (!mMidiChannelParamId)
    {
        QLOG_ERROR("internal", "Couldn't find \"MIDI Channel\" reserved param.");
    }
    mKeyboardNoteParamId = client->GetReservedVstParamId(0, 0);
    // The instrument's description is loaded by now; the audio thread must not search it by name.
    FindChannelModeParamIds();
}

void ProcessDataManager::FindChannelModeParamIds()
{
    auto find = [](std::string_view name) -> std::optional<uint32_t>
    {
        const std::optional<int32_t> id = ParameterDescriptors::FindParamIdByName(kCtrlParamsInstrumentId, name);
        return id ? std::optional<uint32_t>(static_cast<uint32_t>(*id)) : std::nullopt;
    };
    mAllSoundsOffParamId = find("VST3_CtrlAllSoundsOff");
    mAllNotesOffParamId = find("VST3_CtrlAllNotesOff");
}

void ProcessDataManager::RebindSlot(uint32_t slot)
{
    if (slot >= kSlotCount || mClient == nullptr)
    {
        return;
    }
    if (slot == 0 && mOutputMidiManager != nullptr && mOutputMidiManager->IsEnabled() &&
        mOutputMidiManager->GetMode() == 2)
    {
        mOutputMidiManager->SendAllNotesOffOnAudioMidiOutputQueue();
    }
    const uint32_t instrumentId = mClient->GetSlotInstrumentId(slot);
    if (instrumentId == 0)
    {
        return;
    }
    if (slot < kValueSlotCount)
    {
        if (const ParameterDescriptors* set = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId))
        {
            SSlotValues& values = mSlotValues[slot];
            values.mHost.resize(set->GetVstCount(), 0.0f);
            values.mInternal.resize(set->GetInternalCount(), 0.0f);
            const uint32_t base = slot * kSlotIdStride;
            for (uint32_t i = 0; i < values.mHost.size(); ++i)
            {
                values.mHost[i] = mClient->GetParamFloatValue(base + i);
            }
            for (uint32_t i = 0; i < values.mInternal.size(); ++i)
            {
                if (const std::optional<float> value = mClient->GetParamBlockFloat(base + (i | kInternalParamBit)))
                {
                    values.mInternal[i] = *value;
                }
            }
        }
    }
    FindChannelModeParamIds();
    mSlotKeyboardNoteParamId[slot] = mClient->GetReservedVstParamId(0, slot);
}

void ProcessDataManager::ResizeFeedbackStreams(uint32_t slot, uint32_t count)
{
    if (slot >= kSlotCount)
    {
        return;
    }
    auto& streams = mFeedbackStreams[slot];
    const size_t previous = streams.size();
    streams.resize(count);
    for (size_t i = previous; i < streams.size(); ++i)
    {
        streams[i] = std::make_unique<FeedbackStream>();
    }
}

void ProcessDataManager::Report(uint32_t slot, EReport kind, const ParameterDescriptor* descriptor, uint32_t value,
                                uint32_t value2)
{
    if (slot < kSlotCount)
    {
        mQueues->mReports[slot].Push(SReport{kind, value, value2, descriptor});
    }
}

uint32_t ProcessDataManager::InstrumentOf(IProcessorHandler* handler, uint32_t slot) const
{
    if (const auto* processorHandler = dynamic_cast<const ProcessorHandler*>(handler))
    {
        if (processorHandler->GetInstrumentId() != 0)
        {
            return processorHandler->GetInstrumentId();
        }
    }
    return mClient != nullptr ? mClient->GetSlotInstrumentId(slot) : 0;
}

const ParameterDescriptor& ProcessDataManager::DescriptorOf(uint32_t instrumentId, uint32_t id) const
{
    static const ParameterDescriptor fallback;
    const ParameterDescriptors* set = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (set == nullptr)
    {
        return fallback;
    }
    const auto local = static_cast<int32_t>((id & kInternalParamBit) | GetIndexOfParamId(id));
    const size_t index = GetIndexOfParamId(id);
    const size_t count = (id & kInternalParamBit) != 0 ? set->GetInternalCount() : set->GetVstCount();
    return index < count ? set->GetDescriptor(local) : set->GetDefaultDescriptor();
}

float* ProcessDataManager::CurrentValue(uint32_t id)
{
    const uint32_t slot = GetSlotOfParamId(id);
    if (slot >= kValueSlotCount)
    {
        return nullptr;
    }
    std::vector<float>& values = (id & kInternalParamBit) != 0 ? mSlotValues[slot].mInternal : mSlotValues[slot].mHost;
    const uint32_t index = GetIndexOfParamId(id);
    return index < values.size() ? &values[index] : nullptr;
}

// --- Block set-up: audio --------------------------------------------------------------------------------------------

bool ProcessDataManager::SetUpQuorvelProcessData(Steinberg::Vst::ProcessData& data, EngineProcessData& pd,
                                                 uint32_t slot, IProcessorHandler* handler, bool withParams)
{
    if (!IsSetUp())
    {
        Report(slot, eReportNotSetUp);
    }
    if (slot >= kSlotCount)
    {
        QLOG_ERROR("process", "This function be called from the audio thread, OR the audio thread ID is wrong which "
                              "means another functions has been called from the wrong thread");
    }
    pd.mMidiInCount = 0;
    pd.mMidiOutCount = 0;
    pd.mParamCount = 0;
    pd.mOutParamCount = 0;
    pd.mOutDataCount = 0;
    pd.mDataCount = 0;
    SetUpAudio(data, pd, handler);
    bool result = true;
    if (withParams)
    {
        // A slot without rings gets its audio only.
        result = slot < kSlotCount && SetUpParams(data.inputParameterChanges, pd, slot, handler);
    }
    pd.mMidiOutCount = 0;
    if (pd.mMidiOutPortCount > kMaxMidiOutPorts)
    {
        Report(slot, eReportMidiPorts, nullptr, pd.mMidiOutPortCount);
    }
    if (pd.mMidiOutPorts != nullptr)
    {
        const uint32_t ports = std::min(pd.mMidiOutPortCount, kMaxMidiOutPorts);
        for (uint32_t port = 0; port < ports; ++port)
        {
            if (pd.mMidiOutPorts[port] != nullptr)
            {
                pd.mMidiOutPorts[port]->mCount = 0;
            }
        }
    }
    return result;
}

namespace
{

// Binds up to two channels of a host bus into a record table; a null table takes the host's own pointer table.
float** BindChannels(float** table, float** channels, uint32_t count)
{
    if (table == nullptr)
    {
        return channels;
    }
    for (uint32_t c = 0; c < count; ++c)
    {
        table[c] = channels[c];
    }
    return table;
}

} // namespace

void ProcessDataManager::SetUpAudio(Steinberg::Vst::ProcessData& data, EngineProcessData& pd,
                                    IProcessorHandler* handler)
{
    using Steinberg::Vst::AudioBusBuffers;
    pd.mNumFrames = data.numSamples > 0 ? static_cast<uint32_t>(data.numSamples) : 0;
    const AudioBusBuffers* outputBus = data.numOutputs > 0 ? data.outputs : nullptr;
    pd.mNumOutputs = outputBus != nullptr ? static_cast<uint32_t>(std::max(outputBus->numChannels, 0)) : 0;

    const uint32_t sideChains = pd.mSideChainCount;
    const uint32_t engineInputs = pd.mNumInputs;
    const Info_V6* info = handler != nullptr ? handler->GetInfo() : nullptr;
    const AudioBusBuffers* inputBus = data.numInputs > 0 ? data.inputs : nullptr;
    const AudioBusBuffers* sideChainBus = nullptr;
    uint32_t inputs = 0;
    uint32_t sideChainChannels = 0;
    if (inputBus == nullptr)
    {
    }
    else if (engineInputs == 0 && sideChains != 0)
    {
        sideChainBus = inputBus;
        sideChainChannels = static_cast<uint32_t>(std::max(inputBus->numChannels, 0));
    }
    else if (info != nullptr && info->mVersion != 0)
    {
        inputs = static_cast<uint32_t>(std::max(inputBus->numChannels, 0));
        if (data.numInputs > 1)
        {
            sideChainBus = &data.inputs[1];
            sideChainChannels = static_cast<uint32_t>(std::max(sideChainBus->numChannels, 0));
        }
    }
    pd.mNumInputs = inputs;
    pd.mSideChainCount = sideChainChannels;

    if (outputBus == nullptr)
    {
        // Nothing is rendered: no input table is bound, so none is handed on.
        QLOG_INFO("process", "no output bus ...");
        pd.mNumInputs = 0;
        pd.mInputs = nullptr;
        sideChainChannels = 0;
        pd.mSideChainCount = 0;
    }
    else
    {
        if (inputs == 0)
        {
            pd.mInputs = nullptr;
        }
        else if (inputs <= 2)
        {
            if (inputBus->channelBuffers32 == nullptr || inputBus->channelBuffers32[0] == nullptr)
            {
                pd.mNumInputs = 0;
                pd.mInputs = nullptr;
            }
            else
            {
                pd.mInputs = BindChannels(pd.mInputs, inputBus->channelBuffers32, inputs);
            }
        }
        else
        {
            QLOG_INFO("process", "nb of channels not supported: ", inputs);
        }

        if ((pd.mNumOutputs == 1 || pd.mNumOutputs == 2) && outputBus->channelBuffers32 != nullptr)
        {
            pd.mOutputs = BindChannels(pd.mOutputs, outputBus->channelBuffers32, pd.mNumOutputs);
        }
        else
        {
            QLOG_INFO("process", "nb of channels not supported: ", pd.mNumOutputs);
        }

        if (sideChainChannels == 0)
        {
            pd.mSideChain = nullptr;
        }
        else if (sideChainChannels <= 2)
        {
            if (sideChainBus->channelBuffers32 == nullptr || sideChainBus->channelBuffers32[0] == nullptr)
            {
                pd.mSideChainCount = 0;
                pd.mSideChain = nullptr;
            }
            else
            {
                pd.mSideChain = BindChannels(pd.mSideChain, sideChainBus->channelBuffers32, sideChainChannels);
            }
        }
        else
        {
            QLOG_INFO("process", "nb of aux channels not supported: ", sideChainChannels);
        }
    }
    if (sideChainChannels == 0)
    {
        pd.mSideChain = nullptr;
    }

    pd.mFeedbackCount = info != nullptr ? info->mFeedbackStreamNumber : 0;
    if (pd.mFeedbackCount != 0)
    {
        auto* processorHandler = dynamic_cast<ProcessorHandler*>(handler);
        pd.mFeedback = processorHandler != nullptr ? processorHandler->GetFeedbackTable() : nullptr;
        if (pd.mFeedback == nullptr)
        {
            pd.mFeedbackCount = 0;
        }
    }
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
    const uint32_t slotCount = std::min(mClient->GetSlotCount(), kSlotCount);
    if (slot >= slotCount)
    {
        QLOG_ERROR("internal", "out of range slot id ", "\n[LOG] ## outSlotId = ", slot,
                   "\n[LOG] ## mSlotNb = ", slotCount);
        QLOG_ERROR("internal", "out of range param id ", id, "\n[LOG] ## slot_id = ", slot);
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
        // The editor's keyboard: notes on channel 1 for the slot (slot 0's keyboard plays every slot).
        const std::optional<uint32_t> base = mSlotKeyboardNoteParamId[slot];
        if (base && id >= *base && id < *base + 128)
        {
            float value = 0.0f;
            if (data != nullptr)
            {
                std::memcpy(&value, data, sizeof(float));
            }
            const auto velocity = static_cast<int32_t>(value * 127.0f);
            const auto status = static_cast<uint8_t>((velocity & 0xff) != 0 ? 0x90 : 0x80);
            const MidiPacket packet =
                MakeMidiPacket(status, static_cast<uint8_t>(id - *base), static_cast<uint8_t>(velocity & 0x7f));
            if (slot >= 1)
            {
                mQueues->mUiMidiQueue[slot].Push(packet);
            }
            else
            {
                for (auto& ring : mQueues->mUiMidiQueue)
                {
                    ring.Push(packet);
                }
            }
            return true;
        }
        QLOG_INFO("internal", "this message is not handled yet for param ", descriptor.mName);
        return true;
    }
    if (size > descriptor.mDefaultValue.GetSize() && !descriptor.HasFlag(ParamFlags::eVariableSize))
    {
        QLOG_ERROR("internal", "message and data size are not coherent for param ", descriptor.mName);
        return false;
    }
    if ((id & ~kInternalParamBit) >= kSlotCount * kSlotIdStride)
    {
        QLOG_ERROR("process", "Slot id not defined ", slot);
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
    RunGuardedCallback("message", "ProcessDataManager::timerCallback", [this] { RunTimerTick(); });
}

void ProcessDataManager::RunTimerTick()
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
    FlushAudioReports();
    if (setUp)
    {
        mClient->ApplyEngineValueUpdates();
    }
}

void ProcessDataManager::FlushAudioReports()
{
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
    {
        SReport report;
        while (mQueues->mReports[slot].Pop(report))
        {
            const std::string name = report.mDescriptor != nullptr ? report.mDescriptor->mName : std::string();
            switch (report.mKind)
            {
            case eReportNotSetUp:
                QLOG_ERROR("message", "you need to call setup first");
                break;
            case eReportWrongInstrument:
                QLOG_ERROR("message", " GUI pushed an internal parameter for the wrong instrument");
                break;
            case eReportOutOfRangeParam:
                QLOG_ERROR("internal", "out of range param id ", report.mValue, ". Deduced slot id :", report.mValue2);
                break;
            case eReportUnknownParam:
                QLOG_ERROR("process", "error paramid unknown");
                break;
            case eReportNotConnected:
                QLOG_ERROR("process", "can't forward parameter ", name,
                           " as it was not connected to a processor param");
                break;
            case eReportUnreadableEvent:
                QLOG_ERROR("process", "error when reading event");
                break;
            case eReportMappableOverflow:
                QLOG_ERROR("process", "too many param messages in input, overflow, mappable param ", name, " ignored");
                break;
            case eReportParamListOverflow:
                QLOG_ERROR("process", "too many param messages in input, overflow, param ", name, " ignored");
                break;
            case eReportCreatePacketFailed:
                QLOG_ERROR("parameters", "Failed to CreateParameterPacket for param : ", name);
                break;
            case eReportMidiPorts:
                QLOG_ERROR("midi", "The engine requires ", report.mValue,
                           " slot midi outputs, but ProcessDataWithBuffers supports a maximum of ", kMaxMidiOutPorts);
                break;
            case eReportMidiInOverflow:
                QLOG_ERROR("process", "too many midi messages in input, overflow, some message are ignored");
                break;
            case eReportDataPacketOverflow:
                QLOG_ERROR("process", "overflow too many output messages");
                break;
            case eReportEngineParamNotFound:
                QLOG_ERROR("parameters",
                           "Audio Engine parameter not found on processor (ProcessorParamId =", report.mValue, ")");
                break;
            case eReportParamOutputFull:
                QLOG_ERROR("parameters", "No more space available in the parameter output queue");
                break;
            case eReportTooManyFeedback:
                QLOG_ERROR("param", "Too many feedback streams in the engine");
                break;
            case eReportWrongInstrumentId:
                QLOG_ERROR("process", "Wrong InstrumentId in TearDownQuorvelProcessData: ", report.mValue);
                break;
            }
        }
        if (const uint64_t lost = mQueues->mReports[slot].TakeDropped(); lost != 0)
        {
            QLOG_ERROR("process", "Slot ", slot, ": ", lost, " more block errors were not written.");
        }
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
        mHeldNotes[slot].reset();
        mHeldNoteCount[slot] = 0;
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
