#pragma once

#include "basictools/Log.h"
#include "processorsdk/tools/EngineBlockSize.h"
#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/ISoundEditParameter.h"
#include "processorsdk/tools/ProcessorRecords.h"
#include "tessaroprocessor/core/AudioThreadLog.h"
#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvel::Processor
{

// --- What the processor needs of its synthesizer -----------------------------------------------------------------
//
// A synthesizer is a module (dsp::Module: Init, Reset, Finalize, the parameter operations by global id,
// UpdateParameters / Process with the block flags, SetAllParametersChanged, the declared channel counts) that is
// built without arguments and also offers:
//   GetNumChildParameters()          id of its first top-level parameter; top-level parameter 5 is "Panic" and 6 is
//                                    "PresetLoading";
//   GetParameterData(id)             the bytes of a data parameter: a span, or a record {mSize, mData}; empty when
//                                    the id has no readable data;
//   SetParameterData(id, p, n)       applies a data parameter, true on success;
//   AfterReset()                     hook run after the reset of a panic;
//   ClearVoices(loading)             with false, forgets every voice (when voice clearing is enabled); true: nothing;
//   SetPresetLoading(loading)        while set, nothing is posted to the output queues;
//   SetLoadFinished()                a preset load has finished (the load-finished flag);
//   ProcessPendingEvents()           handles the work queued for the synthesizer (loaded samples, path requests);
//   GetOutputPackets()               the output queues the synthesizer fills during a block: GetParameterChanges() and
//                                    GetDataPackets() (spans of host records), ClearParameterChanges() and
//                                    ClearDataPackets() (the processor's step after handing a queue to the host);
// and, optionally,
//   IsLoading()                      true while a resource load is queued or running; called from any thread, so it
//                                    reads atomics only. A synthesizer without it never reports loading.
// The synthesizer renders into the block's mNumOutputs channels and at most mNumFeedback feedback streams of the block,
// and reads its MIDI input from block.mMidiIn / writes MIDI output to block.mMidiOut.

template <typename S>
concept DsplibParameterDataAsSpan = requires(S& synth, uint32_t id)
{
    {
        synth.GetParameterData(id)
        } -> std::convertible_to<std::span<const uint8_t>>;
};

template <typename S>
concept DsplibParameterDataAsRecord = requires(S& synth, uint32_t id)
{
    {
        synth.GetParameterData(id).mSize
        } -> std::convertible_to<uint64_t>;
    {
        synth.GetParameterData(id).mData
        } -> std::convertible_to<const void*>;
};

template <typename P>
concept DsplibOutputPackets = requires(P& packets)
{
    {
        packets.GetParameterChanges()
        } -> std::convertible_to<std::span<const ParamChange>>;
    {
        packets.GetDataPackets()
        } -> std::convertible_to<std::span<const DataPacket>>;
    packets.ClearParameterChanges();
    packets.ClearDataPackets();
};

template <typename S>
concept DsplibParameterData = DsplibParameterDataAsSpan<S> || DsplibParameterDataAsRecord<S>;

template <typename S>
concept DsplibSynthOperations = requires(S& synth, uint32_t id, bool flag, const void* bytes, uint32_t size)
{
    {
        synth.GetNumChildParameters()
        } -> std::convertible_to<uint32_t>;
    {
        synth.SetParameterData(id, bytes, size)
        } -> std::convertible_to<bool>;
    synth.AfterReset();
    synth.ClearVoices(flag);
    synth.SetPresetLoading(flag);
    synth.SetLoadFinished();
    synth.ProcessPendingEvents();
    synth.IsLoading();
    requires DsplibOutputPackets<std::remove_reference_t<decltype(synth.GetOutputPackets())>>;
};

template <typename S>
concept DsplibSynth = std::derived_from<S, dsp::Module> && std::default_initializable<S> && DsplibParameterData<S> &&
    DsplibSynthOperations<S>;

namespace DsplibDetail
{

// Top-level parameters the processor reacts to, by position in the synthesizer's own list.
inline constexpr uint32_t kPanicOwnIndex = 5;
inline constexpr uint32_t kPresetLoadingOwnIndex = 6;
// Room of the tool-tip answer, terminator included.
inline constexpr uint32_t kToolTipTextSize = 256;
// Events per engine block in each direction.
inline constexpr uint32_t kMaxEvents = dsp::kMidiEventListCapacity;
// Feedback stream buffers the processor clears at most.
inline constexpr uint32_t kMaxFeedbackStreams = 256;

inline constexpr std::string_view kToolTipUpdateName = "ToolTipUpdate";
inline constexpr std::string_view kToolTipTextName = "ToolTipText";

inline constexpr const char* kLogCategory = "audio_engine";

// Storage for a processor object: 16-byte aligned at least; null when it cannot be obtained. Released with free.
using StorageAllocator = void* (*)(size_t size, size_t alignment);

inline void* AllocateAligned(size_t size, size_t alignment) noexcept
{
    void* storage = nullptr;
    const size_t effective = std::max<size_t>({alignment, size_t{16}, sizeof(void*)});
    if (posix_memalign(&storage, effective, size) != 0)
    {
        return nullptr;
    }
    return storage;
}

// Hands a queue's records to the host (null when there are none); their count.
template <typename HostRecord>
int32_t HandOut(std::span<const HostRecord> records, const HostRecord** list) noexcept
{
    const size_t count = std::min<size_t>(records.size(), INT32_MAX);
    *list = count > 0 ? records.data() : nullptr;
    return static_cast<int32_t>(count);
}

// The bytes of a data parameter, from either form the synthesizer answers with.
template <typename Synth>
std::span<const uint8_t> ReadParameterData(Synth& synth, uint32_t id)
{
    if constexpr (DsplibParameterDataAsSpan<Synth>)
    {
        return synth.GetParameterData(id);
    }
    else
    {
        const auto data = synth.GetParameterData(id);
        if (data.mData == nullptr || data.mSize == 0)
        {
            return {};
        }
        return std::span<const uint8_t>(static_cast<const uint8_t*>(data.mData), static_cast<size_t>(data.mSize));
    }
}

// Turns the MIDI messages (kind 1) of an engine event list into host packets, in order, at most kMaxEvents.
inline uint32_t ConvertMidiOutput(const dsp::SMidiEventList& queue, MidiPacket* packets) noexcept
{
    const uint32_t available = std::min(queue.mCount, kMaxEvents);
    uint32_t written = 0;
    for (uint32_t index = 0; index < available; ++index)
    {
        const dsp::SMidiEvent& event = queue.mEvents[index];
        if (event.mType != dsp::kMidiEventTypeMessage)
        {
            continue;
        }
        packets[written++] = MakeMidiPacket(event.mStatus, event.mData1, event.mData2);
    }
    return written;
}

inline void ZeroChannel(float* channel, uint32_t frames) noexcept
{
    if (channel != nullptr && frames > 0)
    {
        std::memset(channel, 0, sizeof(float) * frames);
    }
}

} // namespace DsplibDetail

// The engine processor: drives one synthesizer through the versioned processor interface.
//
// Parameter ids: 0 .. N - 1 are the synthesizer's (N = its parameter count), N is "ToolTipUpdate" (write a parameter
// index to request its tool-tip) and N + 1 "ToolTipText" (the answer, a 256-byte data parameter delivered as a data
// packet); GetNumParameters is N + 2.
//
// The object lives in 16-byte aligned storage and is destroyed through the interface's deleting destructor, so it
// brings its own allocation functions (posix_memalign / free). Create builds one; the host releases it with delete.
//
// No interface call lets an exception out: a failure is a false result (or null, or silence), logged in the category
// "audio_engine". Nothing on the block path allocates.
//
// `HasMidiOutput`: whether the synthesizer's MIDI output reaches the host (when false, no MIDI is reported).
template <DsplibSynth Synth, bool HasMidiOutput>
class DsplibProcessor final : public IProcessor_V9, public ISoundEditParameterProvider
{
public:
    static constexpr bool kHasMidiOutput = HasMidiOutput;
    static constexpr size_t kStorageAlignment = 16;

    // Takes the description record (required). Sizes the per-port MIDI lists from its mMidiOutputPortNumber.
    explicit DsplibProcessor(std::unique_ptr<Info_V6> info)
        : IProcessor_V9(std::move(info)), mNumSynthParameters(mSynth.GetNumParameters())
    {
        const uint32_t ports = GetInfoV6()->mMidiOutputPortNumber;
        mPortMidiOut.resize(ports);
        mPortMidiOutPackets.resize(ports);
        mToolTipPacket.mId = kInvalidParameterId;
        // The logger exists before any audio thread runs: nothing there ever builds it.
        CLog::GetInstance();
        dsp::AudioThreadLog::Flush();
    }

    ~DsplibProcessor() override { dsp::AudioThreadLog::Flush(); }

    // Builds a processor in storage from `allocate` (16-byte aligned at least). Null when the storage cannot be
    // obtained; when construction throws, everything built so far and the storage are released and the exception
    // propagates.
    static DsplibProcessor* Create(std::unique_ptr<Info_V6> info,
                                   DsplibDetail::StorageAllocator allocate = &DsplibDetail::AllocateAligned)
    {
        constexpr size_t kAlignment = std::max(kStorageAlignment, alignof(DsplibProcessor));
        void* storage = allocate(sizeof(DsplibProcessor), kAlignment);
        if (storage == nullptr || reinterpret_cast<uintptr_t>(storage) % kAlignment != 0)
        {
            std::free(storage);
            return nullptr;
        }
        try
        {
            return ::new (storage) DsplibProcessor(std::move(info));
        }
        catch (...)
        {
            std::free(storage);
            throw;
        }
    }

    // Allocation functions matching the aligned storage, used by the deleting destructor and by plain new.
    static void* operator new(size_t size)
    {
        void* storage = DsplibDetail::AllocateAligned(size, std::max(kStorageAlignment, alignof(DsplibProcessor)));
        if (storage == nullptr)
        {
            throw std::bad_alloc();
        }
        return storage;
    }
    static void* operator new(size_t size, std::align_val_t alignment)
    {
        void* storage = DsplibDetail::AllocateAligned(size, static_cast<size_t>(alignment));
        if (storage == nullptr)
        {
            throw std::bad_alloc();
        }
        return storage;
    }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* storage) noexcept { std::free(storage); }
    static void operator delete(void* storage, std::align_val_t) noexcept { std::free(storage); }
    static void operator delete(void*, void*) noexcept {}

    // --- Set-up ---------------------------------------------------------------------------------------------------

    // Clamps the rate to the description's range, initialises the synthesizer for it (children, DoInit, hard DoReset,
    // block flags) at the rate's engine block length and marks every parameter changed. A failed set-up leaves the
    // processor not ready (silent) and answers false.
    bool SetUpProcessing(float* sampleRate) override
    {
        dsp::AudioThreadLog::Flush();
        if (sampleRate == nullptr)
        {
            return false;
        }
        mReady = true;
        mSilentBlocks = 0;
        try
        {
            const float rate = ClampEngineSampleRate(*sampleRate, mInfoV6->mMinSampleRate, mInfoV6->mMaxSampleRate);
            const uint32_t blockSize = GetBlockSize(rate);
            mMaxBlockSize = 0;
            mSynth.Init(rate, blockSize);
            mSynth.SetAllParametersChanged(true);
            mMaxBlockSize = blockSize;
        }
        catch (const std::exception& exception)
        {
            return Fail("SetUpProcessing", exception.what());
        }
        catch (...)
        {
            return Fail("SetUpProcessing", "unknown exception");
        }
        return mReady;
    }

    // Finalizes the synthesizer (its children, then its own finalize hook, which stops its worker thread).
    bool Terminate() override
    {
        try
        {
            mSynth.Finalize();
        }
        catch (const std::exception& exception)
        {
            return Report("Terminate", exception.what());
        }
        catch (...)
        {
            return Report("Terminate", "unknown exception");
        }
        return true;
    }

    uint32_t GetNumParameters() override { return mNumSynthParameters + 2; }

    uint32_t GetBlockSize(float sampleRate) override
    {
        return ComputeEngineBlockSize(sampleRate, mInfoV6->mMinSampleRate, mInfoV6->mMaxSampleRate);
    }

    // --- Parameters -----------------------------------------------------------------------------------------------

    // The normalized value of a synthesizer parameter (0 for an id no module owns). "ToolTipUpdate" answers true
    // without writing; "ToolTipText" has no value and answers whether the caller's value is not the marker -1; any
    // other id is unknown and answers false. A value of -1 or NaN reads as no value (false).
    bool GetParameterValue(uint32_t id, float* value) override
    {
        if (value == nullptr)
        {
            return false;
        }
        if (id >= mNumSynthParameters)
        {
            if (id == ToolTipUpdateId())
            {
                return true;
            }
            if (id == ToolTipTextId())
            {
                return *value != -1.0f;
            }
            return false;
        }
        try
        {
            const float read = mSynth.GetParameterNormalized(id);
            *value = read;
            return !(std::isnan(read) || read == -1.0f);
        }
        catch (const std::exception& exception)
        {
            return Report("GetParameterValue", exception.what());
        }
        catch (...)
        {
            return Report("GetParameterValue", "unknown exception");
        }
    }

    // Writes a normalized value (limited to 0..1; NaN is refused). "Panic" at 0.5 or above resets the synthesizer
    // hard; "PresetLoading" switches the output suppression, and when it drops below 0.5 resets the synthesizer
    // softly and marks the preset as loaded; both then forget the voices (a no-op while loading). "ToolTipUpdate"
    // with a parameter index requests an (empty) tool-tip answer.
    bool SetParameterValue(uint32_t id, float value) override
    {
        if (id >= mNumSynthParameters)
        {
            if (id != ToolTipUpdateId())
            {
                return false;
            }
            if (value < static_cast<float>(GetNumParameters()))
            {
                mToolTipPending = true;
                mToolTipText[0] = '\0';
            }
            return true;
        }
        if (std::isnan(value))
        {
            return false;
        }
        mSilentBlocks = 0;
        try
        {
            mSynth.SetParameterNormalized(id, std::clamp(value, 0.0f, 1.0f));
            const uint32_t firstOwnId = mSynth.GetNumChildParameters();
            if (id == firstOwnId + DsplibDetail::kPanicOwnIndex)
            {
                if (value >= 0.5f)
                {
                    mSynth.Reset(true);
                    mSynth.AfterReset();
                }
            }
            else if (id == firstOwnId + DsplibDetail::kPresetLoadingOwnIndex)
            {
                const bool loading = mSynth.GetParameterNormalized(id) >= 0.5f;
                mSynth.SetPresetLoading(loading);
                if (!loading)
                {
                    mSynth.Reset(false);
                    mSynth.SetLoadFinished();
                }
                mSynth.ClearVoices(loading);
            }
        }
        catch (const std::exception& exception)
        {
            return Report("SetParameterValue", exception.what());
        }
        catch (...)
        {
            return Report("SetParameterValue", "unknown exception");
        }
        return true;
    }

    // Copies a data parameter into `buffer` when it fits in *size; *size receives the data size. False when the
    // parameter has no data (size 0) or it does not fit. "ToolTipText" answers true without writing.
    bool GetParameterData(uint32_t id, void* buffer, uint32_t* size) override
    {
        if (size == nullptr)
        {
            return false;
        }
        if (id >= mNumSynthParameters)
        {
            return id == ToolTipTextId();
        }
        try
        {
            const std::span<const uint8_t> data = DsplibDetail::ReadParameterData(mSynth, id);
            if (data.empty() || data.size() > *size || buffer == nullptr)
            {
                *size = ClampSize(data.size());
                return false;
            }
            std::memcpy(buffer, data.data(), data.size());
            *size = static_cast<uint32_t>(data.size());
            return true;
        }
        catch (const std::exception& exception)
        {
            return Report("GetParameterData", exception.what());
        }
        catch (...)
        {
            return Report("GetParameterData", "unknown exception");
        }
    }

    // The synthesizer's data setter for its ids; true for "ToolTipText"; false otherwise.
    bool SetParameterData(uint32_t id, const void* data, uint32_t size) override
    {
        if (id >= mNumSynthParameters)
        {
            return id == ToolTipTextId();
        }
        if (data == nullptr && size > 0)
        {
            return false;
        }
        mSilentBlocks = 0;
        try
        {
            return mSynth.SetParameterData(id, data, size);
        }
        catch (const std::exception& exception)
        {
            return Report("SetParameterData", exception.what());
        }
        catch (...)
        {
            return Report("SetParameterData", "unknown exception");
        }
    }

    // The parameter's full name, and for a data parameter its kind and size. A name that does not fit in the
    // record's 256 bytes is reported to the host's log (level 2) and the call fails.
    bool GetParameterName(uint32_t id, ParameterInfo* info) override
    {
        if (info == nullptr || id > ToolTipTextId())
        {
            return false;
        }
        if (id == ToolTipUpdateId())
        {
            CopyName(*info, DsplibDetail::kToolTipUpdateName);
            return true;
        }
        if (id == ToolTipTextId())
        {
            CopyName(*info, DsplibDetail::kToolTipTextName);
            info->mKind = ParameterInfo::eParameterKindData;
            info->mDataSize = DsplibDetail::kToolTipTextSize;
            return true;
        }
        try
        {
            dsp::ParamNameBuffer name(info->mName, kParameterNameSize);
            mSynth.GetParameterName(id, name);
            if (name.GetLength() == 0)
            {
                return false;
            }
            // Bytes the name needs with its terminator.
            const size_t needed = name.GetRequestedLength() + 1;
            if (needed > kParameterNameSize)
            {
                if (mHandler != nullptr)
                {
                    const std::string message = "Param name too long: (" + std::to_string(needed) +
                                                " chars instead of " + std::to_string(kParameterNameSize) +
                                                ") : " + std::string(name.GetView());
                    mHandler->Log(message.c_str(), IProcessorHandler::eLogError);
                }
                return false;
            }
            const size_t dataSize = DsplibDetail::ReadParameterData(mSynth, id).size();
            if (dataSize != 0)
            {
                info->mKind = ParameterInfo::eParameterKindData;
                info->mDataSize = dataSize;
            }
            return true;
        }
        catch (const std::exception& exception)
        {
            return Report("GetParameterName", exception.what());
        }
        catch (...)
        {
            return Report("GetParameterName", "unknown exception");
        }
    }

    bool GetParameterIdAndName(uint32_t index, uint32_t* id, ParameterInfo* info) override
    {
        if (id == nullptr || index > ToolTipTextId())
        {
            return false;
        }
        *id = index;
        return GetParameterName(index, info);
    }

    // --- Events and blocks ----------------------------------------------------------------------------------------

    // Queues the message for the next block; beyond 256 events per block the event is dropped. True either way.
    bool AddMidiEvent(const MidiPacket* packet) override
    {
        if (packet == nullptr)
        {
            return false;
        }
        if (mMidiIn.mCount >= DsplibDetail::kMaxEvents)
        {
            return true;
        }
        dsp::SMidiEvent& event = mMidiIn.mEvents[mMidiIn.mCount++];
        event = dsp::SMidiEvent{};
        event.mType = dsp::kMidiEventTypeMessage;
        event.mStatus = packet->mMessage[0];
        event.mData1 = packet->mMessage[1];
        event.mData2 = packet->mMessage[2];
        return true;
    }

    // Empties the MIDI input, the synthesizer's MIDI output and every per-port output queue.
    bool ClearEvents() override
    {
        mMidiIn.mCount = 0;
        mEngineMidiOut.mCount = 0;
        for (dsp::SMidiEventList& port : mPortMidiOut)
        {
            port.mCount = 0;
        }
        return true;
    }

    bool GetOutputParameterChanges(const ParamChange** list, int32_t* count) override
    {
        if (list == nullptr || count == nullptr)
        {
            return false;
        }
        auto& packets = mSynth.GetOutputPackets();
        *count = DsplibDetail::HandOut<ParamChange>(packets.GetParameterChanges(), list);
        packets.ClearParameterChanges();
        return *count > 0;
    }

    // A pending tool-tip answer goes out alone (the synthesizer's packets wait for the next call); otherwise the
    // synthesizer's data packets of the block.
    bool GetOutputDataPackets(const DataPacket** list, int32_t* count) override
    {
        if (list == nullptr || count == nullptr)
        {
            return false;
        }
        if (mToolTipPending)
        {
            mToolTipPending = false;
            mToolTipPacket.mId = ToolTipTextId();
            mToolTipPacket.mSize = DsplibDetail::kToolTipTextSize;
            mToolTipPacket.mData = mToolTipText;
            *list = &mToolTipPacket;
            *count = 1;
            return true;
        }
        auto& packets = mSynth.GetOutputPackets();
        *count = DsplibDetail::HandOut<DataPacket>(packets.GetDataPackets(), list);
        packets.ClearDataPackets();
        return *count > 0;
    }

    // MIDI output travels in the block record.
    bool GetOutputMidiEvents(const MidiPacket**, int32_t*) override { return false; }

    bool Process_V6(EngineProcessData*) override { return false; }

    // Renders one engine block: clears the outputs and feedback streams, runs the synthesizer when the processor is
    // set up and the block fits it (channel counts within the synthesizer's, frames within the set-up block length),
    // then reports the synthesizer's MIDI output. Before the set-up the block stays silent and no MIDI is written.
    bool Process_V8(EngineProcessData* data) override
    {
        if (data == nullptr)
        {
            return false;
        }
        ClearOutputs(*data);
        if (!mReady)
        {
            return true;
        }
        bool rendered = true;
        if (CanRender(*data) && IsAsleep() && mMidiIn.mCount == 0)
        {
            // Asleep: the outputs and feedback streams stay cleared; nothing else changes until an event wakes it.
        }
        else if (CanRender(*data))
        {
            try
            {
                // All Sound Off silences at once, tails included: the hard reset of a panic, before the block (the
                // block's later notes still sound).
                if (dsp::HasControlChange(&mMidiIn, dsp::kControlAllSoundOff))
                {
                    mSynth.Reset(true);
                    mSynth.AfterReset();
                }
                dsp::RunModuleBlock(mSynth, MakeBlock(*data));
            }
            catch (const std::exception& exception)
            {
                rendered = Report("Process_V8", exception.what());
            }
            catch (...)
            {
                rendered = Report("Process_V8", "unknown exception");
            }
            if (!rendered)
            {
                ClearOutputs(*data);
            }
            CountSilentBlock(*data);
        }
        WriteMidiOutput(*data);
        return rendered;
    }

    bool IsLoading() override
    {
        try
        {
            return static_cast<bool>(mSynth.IsLoading());
        }
        catch (...)
        {
            return false;
        }
    }

    void ProcessPendingEvents() override
    {
        try
        {
            mSynth.ProcessPendingEvents();
        }
        catch (const std::exception& exception)
        {
            Report("ProcessPendingEvents", exception.what());
        }
        catch (...)
        {
            Report("ProcessPendingEvents", "unknown exception");
        }
    }

    bool Reserved39() override { return false; }

    // This engine describes no sound-edit parameters.
    ISoundEditParameter* GetSoundEditParameters() override { return nullptr; }

    // --- Access for the engine's own code and tests ----------------------------------------------------------------

    Synth& GetSynth() noexcept { return mSynth; }
    uint32_t ToolTipUpdateId() const noexcept { return mNumSynthParameters; }
    uint32_t ToolTipTextId() const noexcept { return mNumSynthParameters + 1; }
    bool IsReady() const noexcept { return mReady; }
    // The synthesizer's MIDI output queue of one output port (for a synthesizer that writes per port).
    dsp::SMidiEventList* GetPortMidiOutput(uint32_t port) noexcept
    {
        return port < mPortMidiOut.size() ? &mPortMidiOut[port] : nullptr;
    }

private:
    using PortPackets = std::array<MidiPacket, DsplibDetail::kMaxEvents>;

    static uint32_t ClampSize(size_t size) noexcept
    {
        return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    }

    static void CopyName(ParameterInfo& info, std::string_view name) noexcept
    {
        std::memcpy(info.mName, name.data(), name.size());
        info.mName[name.size()] = '\0';
    }

    // Keeps a failure at an interface call for the log (the call may be on the audio thread); false.
    static bool Report(const char* operation, const char* what) noexcept
    {
        std::array<char, dsp::AudioThreadLog::kDetailLength> detail{};
        std::snprintf(detail.data(), detail.size(), "%s failed: %s", operation, what != nullptr ? what : "");
        dsp::AudioThreadLog::Record(DsplibDetail::kLogCategory, "DsplibProcessor::", detail.data());
        return false;
    }

    // A failed set-up: nothing may render until a set-up succeeds.
    bool Fail(const char* operation, const char* what) noexcept
    {
        mReady = false;
        mMaxBlockSize = 0;
        return Report(operation, what);
    }

    // Silent blocks in a row after which an idle synthesizer sleeps: about half a second of engine blocks.
    static constexpr uint32_t kBlocksBeforeSleep = 512;
    // Below -144 dBFS: nothing a 24-bit output could carry.
    static constexpr float kSilenceLevel = 1.0f / 16777216.0f;

    // Asleep: the synthesizer is idle (no key, no voice, nothing loading), its outputs have stayed silent for
    // kBlocksBeforeSleep blocks and no parameter or data write came since. A MIDI event or a write wakes it; it
    // falls asleep again only after as many silent blocks more. A synthesizer that cannot tell whether it is idle
    // never sleeps.
    bool IsAsleep() const noexcept { return mSilentBlocks >= kBlocksBeforeSleep; }

    void CountSilentBlock(const EngineProcessData& data) noexcept
    {
        bool idle = false;
        if constexpr (requires { mSynth.IsIdle(); })
        {
            idle = mSynth.IsIdle();
        }
        for (uint32_t channel = 0; idle && data.mOutputs != nullptr && channel < data.mNumOutputs; ++channel)
        {
            const float* samples = data.mOutputs[channel];
            for (uint32_t i = 0; idle && i < data.mNumFrames; ++i)
            {
                idle = std::fabs(samples[i]) <= kSilenceLevel;
            }
        }
        mSilentBlocks = idle ? std::min(mSilentBlocks + 1, kBlocksBeforeSleep) : 0;
    }

    static void ClearOutputs(EngineProcessData& data) noexcept
    {
        if (data.mOutputs != nullptr)
        {
            for (uint32_t channel = 0; channel < data.mNumOutputs; ++channel)
            {
                DsplibDetail::ZeroChannel(data.mOutputs[channel], data.mNumFrames);
            }
        }
        if (data.mFeedback != nullptr)
        {
            const uint32_t streams = std::min(data.mFeedbackCount, DsplibDetail::kMaxFeedbackStreams);
            const uint32_t frames = std::min(data.mNumFrames, kFeedbackStreamBufferSize);
            for (uint32_t stream = 0; stream < streams; ++stream)
            {
                DsplibDetail::ZeroChannel(data.mFeedback[stream], frames);
            }
        }
    }

    // The block's frames fit the set-up, its channel counts fit the synthesizer's and every channel it announces is
    // present.
    bool CanRender(const EngineProcessData& data) const noexcept
    {
        if (data.mNumFrames == 0 || data.mNumFrames > mMaxBlockSize)
        {
            return false;
        }
        if (data.mNumInputs > mSynth.GetNumInputs() || data.mNumOutputs > mSynth.GetNumOutputs())
        {
            return false;
        }
        return ChannelsPresent(data.mOutputs, data.mNumOutputs) && ChannelsPresent(data.mInputs, data.mNumInputs);
    }

    static bool ChannelsPresent(float* const* channels, uint32_t count) noexcept
    {
        if (count == 0)
        {
            return true;
        }
        if (channels == nullptr)
        {
            return false;
        }
        return std::all_of(channels, channels + count, [](const float* channel) { return channel != nullptr; });
    }

    dsp::ModuleBlock MakeBlock(const EngineProcessData& data) noexcept
    {
        dsp::ModuleBlock block;
        block.mInputs = data.mInputs;
        block.mSideChain = data.mSideChain;
        block.mOutputs = data.mOutputs;
        block.mFeedback = data.mFeedback;
        block.mMidiIn = &mMidiIn;
        block.mMidiOut = &mEngineMidiOut;
        block.mNumInputs = data.mNumInputs;
        block.mNumSideChain = data.mSideChain != nullptr ? data.mSideChainCount : 0;
        block.mNumOutputs = data.mNumOutputs;
        block.mNumFeedback = data.mFeedback != nullptr ? data.mFeedbackCount : 0;
        block.mNumFrames = data.mNumFrames;
        block.mTempo = data.mTempoV3;
        block.mSongPosition = data.mPpqPosition;
        block.mIsPlaying = data.mIsPlayingV3;
        block.mIsOffline = data.mIsOfflineV3 == 1 ? 1 : 0;
        block.mBlockOffset = data.mJumpOffset;
        block.mBlockPosition = data.mBlockPosition;
        return block;
    }

    void WriteMidiOutput(EngineProcessData& data) noexcept
    {
        if constexpr (!HasMidiOutput)
        {
            data.mMidiOutCount = 0;
            data.mMidiOut = mMidiOutPackets.data();
            return;
        }
        data.mMidiOutCount = DsplibDetail::ConvertMidiOutput(mEngineMidiOut, mMidiOutPackets.data());
        data.mMidiOut = mMidiOutPackets.data();
        if (data.mMidiOutPorts == nullptr)
        {
            return;
        }
        const uint32_t ports = std::min<uint32_t>(data.mMidiOutPortCount, static_cast<uint32_t>(mPortMidiOut.size()));
        for (uint32_t port = 0; port < ports; ++port)
        {
            MidiPortList* list = data.mMidiOutPorts[port];
            if (list == nullptr)
            {
                continue;
            }
            list->mCount = DsplibDetail::ConvertMidiOutput(mPortMidiOut[port], mPortMidiOutPackets[port].data());
            list->mEvents = mPortMidiOutPackets[port].data();
        }
    }

    Synth mSynth;
    // Silent blocks of an idle synthesizer in a row, up to kBlocksBeforeSleep (see IsAsleep).
    uint32_t mSilentBlocks = 0;
    // The synthesizer's parameter count (the tool-tip pair follows it).
    uint32_t mNumSynthParameters;
    dsp::SMidiEventList mMidiIn;
    // Filled by the synthesizer during a block.
    dsp::SMidiEventList mEngineMidiOut;
    std::vector<dsp::SMidiEventList> mPortMidiOut;
    std::array<MidiPacket, DsplibDetail::kMaxEvents> mMidiOutPackets{};
    std::vector<PortPackets> mPortMidiOutPackets;
    DataPacket mToolTipPacket;
    char mToolTipText[DsplibDetail::kToolTipTextSize] = {};
    bool mToolTipPending = false;
    bool mReady = false;
    // Engine block length of the current set-up (0 before): longer blocks are not rendered.
    uint32_t mMaxBlockSize = 0;
};

} // namespace Quorvel::Processor
