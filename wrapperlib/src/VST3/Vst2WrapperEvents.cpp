// The VST2 entry's audio-thread input: the host's MIDI events (notes, pressure, controllers through the MIDI mapping,
// program changes), the host's time, and the hand-over of values to the controller's message thread.
#include "wrapperlib/src/VST3/Vst2BlockChanges.h"
#include "wrapperlib/src/VST3/Vst2EventList.h"
#include "wrapperlib/src/VST3/Vst2Wrapper.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Quorvel::WrapperLib
{

namespace
{
constexpr float kNoPendingValue = std::numeric_limits<float>::quiet_NaN();
} // namespace

void Vst2Wrapper::ReceiveEvents(const VstEvents* events)
{
    mAudioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    for (int32_t i = 0; events != nullptr && i < events->numEvents; ++i)
    {
        const VstEvent* event = events->events[i];
        if (event == nullptr || event->type != Vst2::kVstMidiType)
        {
            continue;
        }
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const auto status = static_cast<uint8_t>(midi->midiData[0]);
        const auto data1 = static_cast<uint8_t>(midi->midiData[1] & 0x7F);
        const auto data2 = static_cast<uint8_t>(midi->midiData[2] & 0x7F);
        const auto channel = static_cast<int16>(status & 0x0F);
        const int32_t offset = std::max(midi->deltaFrames, 0);
        Event e{};
        e.sampleOffset = offset;
        switch (status & 0xF0)
        {
        case 0x90:
        case 0x80:
            if ((status & 0xF0) == 0x90 && data2 > 0)
            {
                e.type = Event::kNoteOnEvent;
                e.noteOn = {channel, static_cast<int16>(data1), 0.0f, static_cast<float>(data2) / 127.0f, 0, -1};
            }
            else
            {
                e.type = Event::kNoteOffEvent;
                e.noteOff = {channel, static_cast<int16>(data1), static_cast<float>(data2) / 127.0f, -1, 0.0f};
            }
            mEvents->addEvent(e);
            break;
        case 0xA0:
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = {channel, static_cast<int16>(data1), static_cast<float>(data2) / 127.0f, -1};
            mEvents->addEvent(e);
            break;
        case 0xB0:
            ReceiveController(channel, data1, static_cast<double>(data2) / 127.0, offset);
            break;
        case 0xD0:
            ReceiveController(channel, kAfterTouch, static_cast<double>(data1) / 127.0, offset);
            break;
        case 0xE0:
            ReceiveController(channel, kPitchBend, static_cast<double>(data1 | (data2 << 7)) / 16383.0, offset);
            break;
        case 0xC0:
            // A program change selects a preset: the processor hands it to the controller, as a VST3 host's
            // program change parameter does.
            if (mProgramChangeIds[static_cast<size_t>(channel)] >= 0)
            {
                mChanges->Add(static_cast<ParamID>(mProgramChangeIds[static_cast<size_t>(channel)]), offset,
                              static_cast<double>(data1) / 127.0);
            }
            break;
        default:
            break;
        }
    }
}

void Vst2Wrapper::ReceiveController(int32_t channel, CtrlNumber control, double value, int32_t offset)
{
    if (channel < 0 || channel >= 16 || control < 0 || control >= kControllerCount)
    {
        return;
    }
    // The table, not the mapping itself: the mapping searches the instrument's description and may log.
    const int64_t mapped =
        mControllerMap[static_cast<size_t>(channel * kControllerCount + control)].load(std::memory_order_relaxed);
    if (mapped < 0)
    {
        return;
    }
    const auto id = static_cast<ParamID>(mapped);
    mChanges->Add(id, offset, value);
    QueueForController(id, -1, static_cast<float>(value));
}

void Vst2Wrapper::QueueForController(ParamID id, int32_t index, float value)
{
    // A full ring loses the controller's copy only; the processor has the value already.
    mControllerEdits.Push(SControllerEdit{id, index, value});
}

// Message thread, or a host call under the message lock: the ring has one consumer at a time.
void Vst2Wrapper::FeedController()
{
    SControllerEdit edit;
    while (mControllerEdits.Pop(edit))
    {
        mController->setParamNormalized(edit.mId, edit.mValue);
        if (edit.mIndex >= 0 && edit.mIndex < mEffect.numParams)
        {
            float expected = edit.mValue;
            mPendingValues[static_cast<size_t>(edit.mIndex)].compare_exchange_strong(expected, kNoPendingValue);
        }
    }
}

void Vst2Wrapper::ReadTimeInfo()
{
    mContext.sampleRate = mSampleRate;
    mContext.state = 0;
    if (mHostCallback == nullptr)
    {
        return;
    }
    constexpr int32_t kWanted = Vst2::kVstPpqPosValid | Vst2::kVstTempoValid | Vst2::kVstBarsValid |
                                Vst2::kVstCyclePosValid | Vst2::kVstTimeSigValid | Vst2::kVstNanosValid;
    const auto* time =
        reinterpret_cast<const VstTimeInfo*>(mHostCallback(&mEffect, Vst2::audioMasterGetTime, 0, kWanted, nullptr, 0));
    if (time == nullptr)
    {
        return;
    }
    mContext.projectTimeSamples = static_cast<TSamples>(time->samplePos);
    if (time->sampleRate > 0.0)
    {
        mContext.sampleRate = time->sampleRate;
    }
    auto flag = [time](int32_t vst2, uint32 vst3) { return (time->flags & vst2) != 0 ? vst3 : 0u; };
    mContext.state = flag(Vst2::kVstTransportPlaying, ProcessContext::kPlaying) |
                     flag(Vst2::kVstTransportCycleActive, ProcessContext::kCycleActive) |
                     flag(Vst2::kVstTransportRecording, ProcessContext::kRecording) |
                     flag(Vst2::kVstNanosValid, ProcessContext::kSystemTimeValid) |
                     flag(Vst2::kVstPpqPosValid, ProcessContext::kProjectTimeMusicValid) |
                     flag(Vst2::kVstTempoValid, ProcessContext::kTempoValid) |
                     flag(Vst2::kVstBarsValid, ProcessContext::kBarPositionValid) |
                     flag(Vst2::kVstCyclePosValid, ProcessContext::kCycleValid) |
                     flag(Vst2::kVstTimeSigValid, ProcessContext::kTimeSigValid);
    mContext.systemTime = static_cast<int64>(time->nanoSeconds);
    mContext.projectTimeMusic = time->ppqPos;
    mContext.tempo = time->tempo;
    mContext.barPositionMusic = time->barStartPos;
    mContext.cycleStartMusic = time->cycleStartPos;
    mContext.cycleEndMusic = time->cycleEndPos;
    mContext.timeSigNumerator = time->timeSigNumerator;
    mContext.timeSigDenominator = time->timeSigDenominator;
}

} // namespace Quorvel::WrapperLib
