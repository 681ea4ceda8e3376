// Block tear-down: what the engine left in a slot's block record goes to the message thread (data packets, values),
// the display rings (feedback), the host (MIDI), the MIDI output manager and the keyboard (note states).

#include "basictools/Log.h"
#include "basictools/params/BaseParameter.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

namespace
{

constexpr float kOneOver127 = 0.007874016f;
// Controller numbers of the host's legacy MIDI controller output events.
constexpr uint8_t kCtrlAfterTouch = 128;
constexpr uint8_t kCtrlPitchBend = 129;
constexpr uint8_t kCtrlPolyPressure = 131;

} // namespace

bool ProcessDataManager::TearDownQuorvelProcessData(EngineProcessData& pd, Steinberg::Vst::ProcessData* data,
                                                    uint32_t slot, IProcessorHandler* handler, bool full)
{
    if (slot >= kSlotCount)
    {
        QLOG_ERROR("process", "Wrong slot id in TearDownQuorvelProcessData: ", slot);
        return false;
    }
    const uint32_t instrumentId = InstrumentOf(handler, slot);
    if (InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId) == nullptr)
    {
        Report(slot, eReportWrongInstrumentId, nullptr, instrumentId);
        return false;
    }
    SQueues& q = *mQueues;
    auto pluginIdOf = [&](uint32_t engineId, int32_t& paramId)
    {
        if (ParameterDescriptors::FindParamIdFromEngineId(instrumentId, slot, static_cast<int32_t>(engineId), paramId))
        {
            return true;
        }
        Report(slot, eReportEngineParamNotFound, nullptr, engineId);
        return false;
    };

    if (full && pd.mOutData != nullptr)
    {
        const uint32_t count = std::min(pd.mOutDataCount, kMaxDataPacketsPerBlock);
        if (pd.mOutDataCount > count)
        {
            Report(slot, eReportDataPacketOverflow);
            mDropped[slot].fetch_add(pd.mOutDataCount - count, std::memory_order_relaxed);
        }
        for (uint32_t i = 0; i < count; ++i)
        {
            const DataChange& packet = pd.mOutData[i];
            int32_t paramId = -1;
            if (!pluginIdOf(packet.mId, paramId))
            {
                continue;
            }
            const ParameterDescriptor& descriptor = DescriptorOf(instrumentId, static_cast<uint32_t>(paramId));
            if (q.mMessageOutputQueue[slot].IsFull())
            {
                mDropped[slot].fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            uint8_t* block = nullptr;
            bool inArena = false;
            if (packet.mSize <= MessageArena::kMaxBlock)
            {
                block = q.mArena[slot].Allocate(static_cast<uint32_t>(packet.mSize));
                inArena = block != nullptr;
            }
            if (block == nullptr)
            {
                // Parameters that may lose packets never allocate on this thread.
                if (descriptor.mCanLoseMessageFromProcessor)
                {
                    mDropped[slot].fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                block = static_cast<uint8_t*>(std::malloc(packet.mSize > 0 ? packet.mSize : 1));
                if (block == nullptr)
                {
                    mDropped[slot].fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
            }
            if (packet.mData != nullptr && packet.mSize > 0)
            {
                std::memcpy(block, packet.mData, packet.mSize);
            }
            q.mMessageOutputQueue[slot].Push(SMessage{static_cast<uint32_t>(paramId), inArena, packet.mSize, block});
        }
    }
    pd.mOutDataCount = 0;

    if (full && !mParamOutputOverflow[slot].load(std::memory_order_relaxed) && pd.mOutParams != nullptr)
    {
        auto* processorHandler = dynamic_cast<ProcessorHandler*>(handler);
        const ParameterInfoTable* table = handler != nullptr ? &handler->GetParameterInfos(0) : nullptr;
        const bool noValueCounts = processorHandler != nullptr && processorHandler->HasNoValueCounts();
        for (uint32_t i = 0; i < pd.mOutParamCount; ++i)
        {
            const ParamChange& change = pd.mOutParams[i];
            int32_t paramId = -1;
            if (!pluginIdOf(change.mId, paramId))
            {
                continue;
            }
            const ParameterDescriptor& descriptor = DescriptorOf(instrumentId, static_cast<uint32_t>(paramId));
            uint32_t valueCount = 0;
            if (descriptor.mEngineTarget == eEnginePreProcessor)
            {
                valueCount = handler != nullptr ? handler->GetPreProcessorValueCount(change.mId) : 0;
            }
            else if (table != nullptr && !noValueCounts)
            {
                const auto found = table->find(change.mId);
                valueCount = found != table->end() ? found->second.mValueCount : 0;
            }
            const float value = ProcessorHandler::ScaleIProcessorValueToParam(descriptor, valueCount, change.mValue);
            const ParamChange entry{static_cast<uint32_t>(paramId), change.mSampleOffset, value};
            if (!q.mParamOutputQueue[slot].Push(entry))
            {
                Report(slot, eReportParamOutputFull);
                mParamOutputOverflow[slot].exchange(true);
                break;
            }
            if (descriptor.HasFlag(ParamFlags::eRealtimeMidi) && mOutputMidiManager != nullptr)
            {
                mOutputMidiManager->AddParameterPacketOnAudioMidiOutputQueue(
                    SMidiOutputParam{entry.mId, entry.mSampleOffset, entry.mValue, 0});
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

    if (full && pd.mFeedbackCount != 0)
    {
        auto& streams = mFeedbackStreams[slot];
        if (streams.size() < pd.mFeedbackCount)
        {
            Report(slot, eReportTooManyFeedback);
        }
        else if (pd.mFeedback != nullptr)
        {
            for (uint32_t h = 0; h < pd.mFeedbackCount; ++h)
            {
                if (streams[h] != nullptr && pd.mFeedback[h] != nullptr)
                {
                    streams[h]->Push(pd.mFeedback[h], pd.mNumFrames);
                }
            }
        }
    }

    if (data != nullptr && data->outputEvents != nullptr && mMidiToHostEnabled && mMidiToHostMode != 0)
    {
        SendMidiToHost(pd, *data, slot);
    }

    if ((full || slot == 0) && mKeyboardNoteParamId && mSlotKeyboardNoteParamId[slot])
    {
        SNoteState* states = mNoteStates[slot];
        for (uint32_t k = 0; k < 128; ++k)
        {
            states[k].mId = -1;
        }
        UpdateNoteStates(pd.mMidiOut, pd.mMidiOutCount, slot, instrumentId);
        UpdateNoteStates(pd.mMidiIn, pd.mMidiInCount, slot, instrumentId);
        for (uint32_t k = 0; k < 128; ++k)
        {
            if (states[k].mId == -1)
            {
                continue;
            }
            if (!q.mParamOutputQueue[slot].Push(
                    ParamChange{static_cast<uint32_t>(states[k].mId), states[k].mSampleOffset, states[k].mValue}))
            {
                Report(slot, eReportParamOutputFull);
            }
            if (slot != 0 &&
                !q.mParamOutputQueue[slot].Push(ParamChange{*mKeyboardNoteParamId + k, 0, states[k].mValue}))
            {
                Report(slot, eReportParamOutputFull);
            }
        }
    }

    if (mOutputMidiManager != nullptr && mOutputMidiManager->HasPendingData())
    {
        mOutputMidiManager->WakeSender();
    }
    return true;
}

void ProcessDataManager::UpdateNoteStates(const MidiPacket* list, uint32_t count, uint32_t slot, uint32_t instrumentId)
{
    if (list == nullptr || !mSlotKeyboardNoteParamId[slot])
    {
        return;
    }
    if (!mPolyPressureParamFound)
    {
        if (const std::optional<int32_t> id =
                InstrumentParamDescArray::GetInstance()->GetMidiControllerParam(instrumentId, kCtrlPolyPressure, 17))
        {
            mPolyPressureParamId = slot * kSlotIdStride + static_cast<uint32_t>(*id);
            mPolyPressureParamFound = true;
        }
    }
    const bool managerOn = mOutputMidiManager != nullptr && mOutputMidiManager->IsEnabled();
    for (uint32_t i = 0; i < count; ++i)
    {
        const MidiPacket& packet = list[i];
        const uint8_t status = packet.mMessage[0] & 0xf0;
        const uint8_t note = packet.mMessage[1] & 0x7f;
        const float value = static_cast<float>(packet.mMessage[2]) * kOneOver127;
        if (status == 0x90 || status == 0x80)
        {
            const bool on = status == 0x90 && packet.mMessage[2] > 0;
            SNoteState& state = mNoteStates[slot][note];
            state.mId = static_cast<int32_t>(*mSlotKeyboardNoteParamId[slot] + note);
            state.mSampleOffset = packet.mSampleOffset;
            state.mValue = on ? value : 0.0f;
            state.mChannel = packet.mMessage[0] & 0x0f;
            if (managerOn)
            {
                mOutputMidiManager->AddParameterPacketOnAudioMidiOutputQueue(
                    SMidiOutputParam{static_cast<uint32_t>(state.mId), state.mSampleOffset, state.mValue, 0});
                if (mOutputMidiManager->GetMode() == 1)
                {
                    mOutputMidiManager->AddMidiNoteOnAudioMidiOutputQueue(
                        note, static_cast<uint8_t>(state.mValue * 127.0f), state.mValue > 0.0f, slot, state.mChannel);
                }
            }
        }
        else if (status == 0xA0 && managerOn && mPolyPressureParamFound)
        {
            mOutputMidiManager->AddParameterPacketOnAudioMidiOutputQueue(
                SMidiOutputParam{mPolyPressureParamId, 0, value, note});
        }
    }
}

void ProcessDataManager::SendMidiToHost(EngineProcessData& pd, Steinberg::Vst::ProcessData& data, uint32_t slot)
{
    using Steinberg::Vst::Event;
    OnBeforeMidiToHost(slot, pd, data);
    const SMidiToHost& route = mSlotMidiToHost[slot];
    if (mMidiToHostMode == 3 || (mMidiToHostMode == 1 && slot != 0) || route.mSource == 2)
    {
        return;
    }
    const bool fromInput = mMidiToHostMode == 1 || route.mSource == 0;
    const MidiPacket* list = fromInput ? pd.mMidiIn : pd.mMidiOut;
    const uint32_t count = fromInput ? pd.mMidiInCount : pd.mMidiOutCount;
    if (list == nullptr)
    {
        return;
    }
    const std::optional<uint8_t> channel = slot != 0 && route.mChannel ? route.mChannel : mMidiToHostChannel;
    for (uint32_t i = 0; i < count; ++i)
    {
        const MidiPacket& packet = list[i];
        const uint8_t status = packet.mMessage[0] & 0xf0;
        const uint8_t data1 = packet.mMessage[1];
        const uint8_t data2 = packet.mMessage[2];
        const auto eventChannel = static_cast<int16_t>(channel ? *channel : packet.mMessage[0] & 0x0f);
        Event event{};
        event.busIndex = 0;
        event.sampleOffset = packet.mSampleOffset;
        auto controller = [&](uint8_t number, uint8_t value, uint8_t value2)
        {
            event.type = Event::kLegacyMIDICCOutEvent;
            event.midiCCOut.controlNumber = number;
            event.midiCCOut.channel = static_cast<Steinberg::int8>(eventChannel);
            event.midiCCOut.value = static_cast<Steinberg::int8>(value);
            event.midiCCOut.value2 = static_cast<Steinberg::int8>(value2);
        };
        if (status == 0x90 && data2 > 0)
        {
            event.type = Event::kNoteOnEvent;
            event.noteOn.channel = eventChannel;
            event.noteOn.pitch = data1;
            event.noteOn.velocity = static_cast<float>(data2) * kOneOver127;
            event.noteOn.noteId = -1;
        }
        else if (status == 0x80 || status == 0x90)
        {
            event.type = Event::kNoteOffEvent;
            event.noteOff.channel = eventChannel;
            event.noteOff.pitch = data1;
            event.noteOff.velocity = static_cast<float>(data2) * kOneOver127;
            event.noteOff.noteId = -1;
        }
        else if (status == 0xA0)
        {
            controller(kCtrlPolyPressure, data1, data2);
        }
        else if (status == 0xB0)
        {
            controller(data1, data2, 0);
        }
        else if (status == 0xD0)
        {
            controller(kCtrlAfterTouch, data1, 0);
        }
        else if (status == 0xE0)
        {
            controller(kCtrlPitchBend, data1, data2);
        }
        else
        {
            continue;
        }
        data.outputEvents->addEvent(event);
    }
}

} // namespace Quorvel::WrapperLib
