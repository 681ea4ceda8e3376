// MIDI input of a block: events held back during a slot switch, the editor's keyboard notes and the host's events,
// filtered by the instrument's MIDI channel, with the record of held notes per slot.

#include "basictools/Log.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"

#include <algorithm>

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

namespace
{

uint8_t ToDataByte(float normalised)
{
    return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(normalised * 127.0f), 0, 127));
}

uint8_t ToNote(int32_t pitch)
{
    return static_cast<uint8_t>(std::clamp(pitch, 0, 127));
}

} // namespace

void ProcessDataManager::OnBeforeHostMidi(uint32_t, IProcessorHandler*, Steinberg::Vst::ProcessData&,
                                          EngineProcessData&, uint32_t*)
{
}

void ProcessDataManager::OnBeforeMidiToHost(uint32_t, EngineProcessData&, Steinberg::Vst::ProcessData&) {}

bool ProcessDataManager::FilterMidiEvent(uint32_t, IProcessorHandler*, EngineProcessData&, uint32_t, int32_t, uint8_t)
{
    return true;
}

void ProcessDataManager::SetUpMidi(Steinberg::Vst::ProcessData& data, EngineProcessData& pd, uint32_t slot,
                                   IProcessorHandler* handler, uint32_t* switchState)
{
    if (slot >= kSlotCount || switchState == nullptr || pd.mMidiIn == nullptr)
    {
        return;
    }
    if (mSilenceRequested[slot].exchange(false, std::memory_order_acquire))
    {
        AppendChannelModeMessage(pd, slot, kControlAllSoundOff, 0, 0);
        AppendChannelModeMessage(pd, slot, kControlResetAllControllers, 0, 0);
    }
    SQueues& q = *mQueues;
    MidiPacket packet;
    // A ring is read only while the block's list has room: what does not fit waits in the ring for the next block
    // instead of being lost (the user interface may refill a ring while it is being read).
    auto listHasRoom = [&] { return pd.mMidiInCount < kMaxMidiEvents; };
    while (*switchState != kSwitchHolding && listHasRoom() && q.mPendingMidiQueue[slot].Pop(packet))
    {
        DispatchMidiEvent(slot, handler, pd, packet, switchState, true, 0);
    }
    OnBeforeHostMidi(slot, handler, data, pd, switchState);
    while (*switchState != kSwitchHolding && listHasRoom() && q.mUiMidiQueue[slot].Pop(packet))
    {
        DispatchMidiEvent(slot, handler, pd, packet, switchState, true, 0);
    }

    Steinberg::Vst::IEventList* events = data.inputEvents;
    if (events == nullptr)
    {
        return;
    }
    const int32_t total = std::max<int32_t>(events->getEventCount(), 0);
    const uint32_t room = pd.mMidiInCount < kMaxMidiEvents ? kMaxMidiEvents - pd.mMidiInCount : 0u;
    uint32_t count = static_cast<uint32_t>(total);
    if (count > room)
    {
        Report(slot, eReportMidiInOverflow);
        mDropped[slot].fetch_add(count - room, std::memory_order_relaxed);
        count = room;
    }
    int32_t selected = 0;
    if (mMidiChannelParamId && mClient != nullptr)
    {
        const std::optional<float> channel = mClient->GetParamBlockFloat(*mMidiChannelParamId);
        selected = channel ? static_cast<int32_t>(16.0f * *channel) : 0;
    }

    for (uint32_t i = 0; i < count; ++i)
    {
        Steinberg::Vst::Event event{};
        if (events->getEvent(static_cast<Steinberg::int32>(i), event) != Steinberg::kResultOk)
        {
            Report(slot, eReportUnreadableEvent);
            continue;
        }
        MidiPacket converted;
        converted.mSampleOffset = event.sampleOffset;
        switch (event.type)
        {
        case Steinberg::Vst::Event::kNoteOnEvent:
        {
            const int32_t channel = event.noteOn.channel & 0xf;
            converted = MakeMidiPacket(static_cast<uint8_t>(0x90 | channel), ToNote(event.noteOn.pitch),
                                       ToDataByte(event.noteOn.velocity), event.sampleOffset);
            QLOG_NOTICE("midi", "[SteinbergToQuorvelMIDIPacket] Send note ON -> note=", event.noteOn.pitch,
                        ", channel=", channel, ", vel=", static_cast<int32_t>(converted.mMessage[2]));
            break;
        }
        case Steinberg::Vst::Event::kNoteOffEvent:
        {
            const int32_t channel = event.noteOff.channel & 0xf;
            converted = MakeMidiPacket(static_cast<uint8_t>(0x80 | channel), ToNote(event.noteOff.pitch),
                                       ToDataByte(event.noteOff.velocity), event.sampleOffset);
            QLOG_NOTICE("midi", "[SteinbergToQuorvelMIDIPacket] Send note OFF -> note=", event.noteOff.pitch,
                        ", channel=", channel);
            break;
        }
        case Steinberg::Vst::Event::kPolyPressureEvent:
        {
            const int32_t channel = event.polyPressure.channel & 0xf;
            converted = MakeMidiPacket(static_cast<uint8_t>(0xA0 | channel), ToNote(event.polyPressure.pitch),
                                       ToDataByte(event.polyPressure.pressure), event.sampleOffset);
            QLOG_NOTICE("midi", "[SteinbergToQuorvelMIDIPacket] Send PolyPressure -> note=", event.polyPressure.pitch,
                        ", vel=", static_cast<int32_t>(converted.mMessage[2]));
            break;
        }
        case Steinberg::Vst::Event::kDataEvent:
        {
            const uint32_t b =
                event.data.size > 0 && event.data.bytes != nullptr ? static_cast<uint32_t>(event.data.bytes[0]) : 0;
            if (b >= 0xA0 && b <= 0xAF)
            {
                QLOG_NOTICE("midi", "Receive Polyphonic aftertouch event : ignored");
            }
            else if (b >= 0xB0 && b <= 0xBF)
            {
                QLOG_NOTICE("midi", "Receive CC event : ignored");
            }
            else if (b >= 0xC0 && b <= 0xCF)
            {
                QLOG_NOTICE("midi", "Receive Program change event : already processed in processor");
            }
            else if (b >= 0xD0 && b <= 0xDF)
            {
                QLOG_NOTICE("midi", "Receive Channel Aftertouch event : ignored");
            }
            else if (b >= 0xE0 && b <= 0xEF)
            {
                QLOG_NOTICE("midi", "Receive Pitchbend event : ignored");
            }
            else if (b < 0xA0 && event.data.size != 0)
            {
                QLOG_NOTICE("midi", "send data event not implemented");
            }
            else
            {
                QLOG_NOTICE("midi", "Receive Sysex Data : ignored");
            }
            continue;
        }
        default:
            QLOG_INFO("midi", "This case is not handled here, steinberg event type is ", event.type);
            continue;
        }
        const int32_t channel = converted.mMessage[0] & 0xf;
        QLOG_INFO("midi", "Note on channel ", channel, " - selected channel = ", selected);
        if (selected == 0 || selected == channel + 1)
        {
            DispatchMidiEvent(slot, handler, pd, converted, switchState, true, 0);
        }
    }
}

void ProcessDataManager::RequestSilenceOnNextBlock()
{
    for (std::atomic<bool>& requested : mSilenceRequested)
    {
        requested.store(true, std::memory_order_release);
    }
}

// Every slot that reads the host's changes hears these: the notes of every part end.
std::optional<uint8_t> ProcessDataManager::FindChannelModeControl(uint32_t id, int32_t firstHelper,
                                                                  uint8_t& channel) const
{
    channel = 0;
    if (mAllSoundsOffParamId && id == *mAllSoundsOffParamId)
    {
        return kControlAllSoundOff;
    }
    if (mAllNotesOffParamId && id == *mAllNotesOffParamId)
    {
        return kControlAllNotesOff;
    }
    if (firstHelper < 0 || id < static_cast<uint32_t>(firstHelper) ||
        id >= static_cast<uint32_t>(firstHelper) + kMidiHelperCount)
    {
        return std::nullopt;
    }
    const uint32_t distance = id - static_cast<uint32_t>(firstHelper);
    const auto control = static_cast<uint8_t>(distance % static_cast<uint32_t>(ParameterDescriptors::kMidiHelpersPerChannel));
    if (control != kControlAllSoundOff && control != kControlResetAllControllers && control != kControlAllNotesOff)
    {
        return std::nullopt;
    }
    channel = static_cast<uint8_t>(distance / static_cast<uint32_t>(ParameterDescriptors::kMidiHelpersPerChannel));
    return control;
}

void ProcessDataManager::AppendChannelModeMessage(EngineProcessData& pd, uint32_t slot, uint8_t control,
                                                  uint8_t channel, int32_t offset)
{
    if (control != kControlResetAllControllers)
    {
        mHeldNotes[slot].reset();
        mHeldNoteCount[slot] = 0;
    }
    if (pd.mMidiIn == nullptr || pd.mMidiInCount >= kMaxMidiEvents)
    {
        mDropped[slot].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pd.mMidiIn[pd.mMidiInCount++] = MakeMidiPacket(static_cast<uint8_t>(0xB0 | (channel & 0x0F)), control, 0, offset);
}

bool ProcessDataManager::DispatchMidiEvent(uint32_t slot, IProcessorHandler* handler, EngineProcessData& pd,
                                           const MidiPacket& event, uint32_t* switchState, bool mayHoldBack,
                                           uint8_t flag)
{
    if (slot >= kSlotCount || switchState == nullptr)
    {
        return false;
    }
    if (mayHoldBack && *switchState == kSwitchHolding)
    {
        MidiPacket held = event;
        held.mSampleOffset = 0;
        mQueues->mPendingMidiQueue[slot].Push(held);
        return false;
    }
    const uint8_t status = event.mMessage[0];
    const uint32_t word = static_cast<uint32_t>(status) | static_cast<uint32_t>(event.mMessage[1]) << 8 |
                          static_cast<uint32_t>(event.mMessage[2]) << 16;
    const bool noteOn = (status & 0xf0) == 0x90 && event.mMessage[2] != 0;
    const bool isNote = (status & 0xe0) == 0x80;
    bool forward = true;
    if (isNote)
    {
        const size_t note = event.mMessage[1] & 0x7f;
        if (noteOn)
        {
            if (!mHeldNotes[slot].test(note))
            {
                mHeldNotes[slot].set(note);
                ++mHeldNoteCount[slot];
            }
        }
        else if (mHeldNotes[slot].test(note))
        {
            mHeldNotes[slot].reset(note);
            --mHeldNoteCount[slot];
        }
    }
    else
    {
        forward = FilterMidiEvent(slot, handler, pd, word, event.mSampleOffset, flag);
    }
    if (slot != 0 && mClient != nullptr && mClient->GetSlotInstrumentId(slot) == 0 && !mClient->IsProcessorHostReady())
    {
        return false;
    }
    const uint32_t state = *switchState;
    const bool keep = !(!isNote && !forward) && !(state == kSwitchReleaseOnly && (!isNote || noteOn)) &&
                      !((state == kSwitchArmed || state == kSwitchReleaseOnly) && noteOn);
    if (keep && pd.mMidiIn != nullptr)
    {
        if (pd.mMidiInCount < kMaxMidiEvents)
        {
            pd.mMidiIn[pd.mMidiInCount++] = event;
        }
        else
        {
            mDropped[slot].fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (mayHoldBack && noteOn && state == kSwitchArmed)
    {
        MidiPacket held = event;
        held.mSampleOffset = 0;
        mQueues->mPendingMidiQueue[slot].Push(held);
        *switchState = kSwitchHolding;
        return true;
    }
    return noteOn;
}

} // namespace Quorvel::WrapperLib
