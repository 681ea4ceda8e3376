#pragma once

#include "processorsdk/tools/ProcessorDefines.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Plain records exchanged between the plug-in's processor host and the engine library. All of them are standard-layout
// and their offsets are pinned below: both deliverables must agree byte for byte.

namespace Quorvel::Processor
{

// One MIDI event, in both directions (the host's MIDI input through AddMidiEvent and the block record, the engine's
// MIDI output through the block record). Bytes 0-2 hold the message (status, data 1, data 2), byte 3 is zero; on a
// little-endian machine bytes 0-3 read as one 32-bit message word with the status in its low byte. The host places
// events inside its block by mSampleOffset; the engine reads only the three message bytes and writes 0 there.
struct MidiPacket
{
    uint8_t mMessage[3] = {0, 0, 0};
    uint8_t mReserved = 0;
    int32_t mSampleOffset = 0;
    // Message length in bytes: 3 for every channel message.
    uint64_t mSize = 0;
};

inline constexpr uint64_t kMidiMessageSize = 3;

// A three-byte channel message with its length set.
constexpr MidiPacket MakeMidiPacket(uint8_t status, uint8_t data1, uint8_t data2, int32_t sampleOffset = 0) noexcept
{
    MidiPacket packet;
    packet.mMessage[0] = status;
    packet.mMessage[1] = data1;
    packet.mMessage[2] = data2;
    packet.mSampleOffset = sampleOffset;
    packet.mSize = kMidiMessageSize;
    return packet;
}

// One parameter change: the host's input changes of a block and the engine's output changes
// (GetOutputParameterChanges). The engine writes 0 as sample offset.
struct ParamChange
{
    uint32_t mId = kInvalidParameterId;
    int32_t mSampleOffset = 0;
    float mValue = 0.0f;
};

// One block of parameter data: the engine's output packets (GetOutputDataPackets) and the host's data-parameter
// changes of a block. The bytes belong to whoever made the packet and stay valid until the next block.
struct DataPacket
{
    uint32_t mId = kInvalidParameterId;
    uint32_t mPadding = 0;
    uint64_t mSize = 0;
    const void* mData = nullptr;
};

// The host's name for the same record.
using DataChange = DataPacket;

// The MIDI output of one port of the engine for one block: the engine writes the count and points mEvents at its own
// array (valid until the next block).
struct MidiPortList
{
    uint32_t mCount = 0;
    MidiPacket* mEvents = nullptr;
};

// Size of the name buffer of ParameterInfo, terminator included.
inline constexpr size_t kParameterNameSize = 256;

// Description of one engine parameter, filled by GetParameterName / GetParameterIdAndName. The caller owns the record
// and prepares it before the call (the defaults below); the engine writes the name and, for a data parameter, kind
// eParameterKindData and the data size.
struct ParameterInfo
{
    enum Kind : uint32_t
    {
        eParameterKindData = 0,
        eParameterKindValue = 1,
    };

    // NUL-terminated name.
    char mName[kParameterNameSize] = {};
    // Not read by the host.
    float mMinValue = 0.0f;
    float mMaxValue = 1.0f;
    // Number of discrete values of a stepped parameter, 0 for a continuous one.
    uint32_t mValueCount = 0;
    uint32_t mReserved = 0;
    uint32_t mKind = eParameterKindValue;
    // Byte size of a data parameter.
    uint64_t mDataSize = 0;
};

// Room of each feedback stream buffer the host provides, in floats.
inline constexpr uint32_t kFeedbackStreamBufferSize = 4096;

// The block record the host hands to the process entry (Process_V8, and the older entries). The host builds it; the
// engine reads the audio, feedback, transport and side-chain fields, zeroes and renders the outputs and feedback
// streams, and writes its MIDI output (mMidiOutCount / mMidiOut and the per-port lists). The host's own MIDI input,
// parameter and data lists are not read by the engine: the host feeds them through AddMidiEvent and
// SetParameterValue.
struct EngineProcessData
{
    // Transport for interface versions below 3.
    uint32_t mIsOffline = 0; // 1 when the host renders offline
    float mSampleRate = 44100.0f;
    float mTempo = 120.0f; // beats per minute
    uint8_t mIsPlaying = 0;

    float** mOutputs = nullptr; // mNumOutputs channels of mNumFrames samples
    float** mInputs = nullptr;  // null when there are no inputs
    uint32_t mNumInputs = 0;
    uint32_t mNumOutputs = 0;
    uint32_t mNumFrames = 0;
    // Unused; keeps the event lists at the offsets the engine was built with. Zero.
    uint32_t mReserved = 0;

    // Host-side lists, not read by the engine.
    uint32_t mMidiInCount = 0;
    MidiPacket* mMidiIn = nullptr;
    uint32_t mParamCount = 0;
    ParamChange* mParams = nullptr;
    uint32_t mDataCount = 0;
    DataChange* mData = nullptr;
    uint32_t mOutParamCount = 0;
    ParamChange* mOutParams = nullptr;
    uint32_t mOutDataCount = 0;
    DataChange* mOutData = nullptr;

    // Written by the engine: its MIDI output of the block (its own array, valid until the next block).
    uint32_t mMidiOutCount = 0;
    MidiPacket* mMidiOut = nullptr;

    // mFeedbackCount buffers of kFeedbackStreamBufferSize floats; the engine zeroes mNumFrames samples of each, then
    // writes its feedback streams.
    float** mFeedback = nullptr;
    uint32_t mFeedbackCount = 0;

    // Transport for interface versions 3 and above.
    uint32_t mIsOfflineV3 = 0; // host transport state word: the engine tests it for the value 1
    float mSampleRateV3 = 44100.0f;
    float mTempoV3 = 120.0f;
    uint8_t mIsPlayingV3 = 0;
    float mPpqPosition = 0.0f; // song position in beats at the start of this engine block

    float** mSideChain = nullptr;
    uint32_t mSideChainCount = 0;

    // mMidiOutPortCount port lists; the engine fills at most its own port count of them.
    MidiPortList** mMidiOutPorts = nullptr;
    uint32_t mMidiOutPortCount = 0;

    uint32_t mJumpOffset = 0;    // offset in samples of this engine block inside the host block
    float mBlockPosition = 0.0f; // song position at the start of the host block
};

// --- Layout ---------------------------------------------------------------------------------------------------------

static_assert(std::is_standard_layout_v<MidiPacket> && std::is_trivially_copyable_v<MidiPacket>);
static_assert(sizeof(MidiPacket) == 16);
static_assert(offsetof(MidiPacket, mMessage) == 0);
static_assert(offsetof(MidiPacket, mReserved) == 3);
static_assert(offsetof(MidiPacket, mSampleOffset) == 4);
static_assert(offsetof(MidiPacket, mSize) == 8);

static_assert(std::is_standard_layout_v<ParamChange> && std::is_trivially_copyable_v<ParamChange>);
static_assert(sizeof(ParamChange) == 12);
static_assert(offsetof(ParamChange, mId) == 0);
static_assert(offsetof(ParamChange, mSampleOffset) == 4);
static_assert(offsetof(ParamChange, mValue) == 8);

static_assert(std::is_standard_layout_v<DataPacket> && std::is_trivially_copyable_v<DataPacket>);
static_assert(sizeof(DataPacket) == 24);
static_assert(offsetof(DataPacket, mId) == 0);
static_assert(offsetof(DataPacket, mSize) == 8);
static_assert(offsetof(DataPacket, mData) == 16);

static_assert(std::is_standard_layout_v<MidiPortList> && std::is_trivially_copyable_v<MidiPortList>);
static_assert(sizeof(MidiPortList) == 16);
static_assert(offsetof(MidiPortList, mCount) == 0);
static_assert(offsetof(MidiPortList, mEvents) == 8);

static_assert(std::is_standard_layout_v<ParameterInfo> && std::is_trivially_copyable_v<ParameterInfo>);
static_assert(sizeof(ParameterInfo) == 288);
static_assert(offsetof(ParameterInfo, mName) == 0);
static_assert(offsetof(ParameterInfo, mMinValue) == 256);
static_assert(offsetof(ParameterInfo, mMaxValue) == 260);
static_assert(offsetof(ParameterInfo, mValueCount) == 264);
static_assert(offsetof(ParameterInfo, mReserved) == 268);
static_assert(offsetof(ParameterInfo, mKind) == 272);
static_assert(offsetof(ParameterInfo, mDataSize) == 280);

static_assert(std::is_standard_layout_v<EngineProcessData> && std::is_trivially_copyable_v<EngineProcessData>);
static_assert(sizeof(EngineProcessData) == 216);
static_assert(offsetof(EngineProcessData, mIsOffline) == 0);
static_assert(offsetof(EngineProcessData, mSampleRate) == 4);
static_assert(offsetof(EngineProcessData, mTempo) == 8);
static_assert(offsetof(EngineProcessData, mIsPlaying) == 12);
static_assert(offsetof(EngineProcessData, mOutputs) == 16);
static_assert(offsetof(EngineProcessData, mInputs) == 24);
static_assert(offsetof(EngineProcessData, mNumInputs) == 32);
static_assert(offsetof(EngineProcessData, mNumOutputs) == 36);
static_assert(offsetof(EngineProcessData, mNumFrames) == 40);
static_assert(offsetof(EngineProcessData, mReserved) == 44);
static_assert(offsetof(EngineProcessData, mMidiInCount) == 48);
static_assert(offsetof(EngineProcessData, mMidiIn) == 56);
static_assert(offsetof(EngineProcessData, mParamCount) == 64);
static_assert(offsetof(EngineProcessData, mParams) == 72);
static_assert(offsetof(EngineProcessData, mDataCount) == 80);
static_assert(offsetof(EngineProcessData, mData) == 88);
static_assert(offsetof(EngineProcessData, mOutParamCount) == 96);
static_assert(offsetof(EngineProcessData, mOutParams) == 104);
static_assert(offsetof(EngineProcessData, mOutDataCount) == 112);
static_assert(offsetof(EngineProcessData, mOutData) == 120);
static_assert(offsetof(EngineProcessData, mMidiOutCount) == 128);
static_assert(offsetof(EngineProcessData, mMidiOut) == 136);
static_assert(offsetof(EngineProcessData, mFeedback) == 144);
static_assert(offsetof(EngineProcessData, mFeedbackCount) == 152);
static_assert(offsetof(EngineProcessData, mIsOfflineV3) == 156);
static_assert(offsetof(EngineProcessData, mSampleRateV3) == 160);
static_assert(offsetof(EngineProcessData, mTempoV3) == 164);
static_assert(offsetof(EngineProcessData, mIsPlayingV3) == 168);
static_assert(offsetof(EngineProcessData, mPpqPosition) == 172);
static_assert(offsetof(EngineProcessData, mSideChain) == 176);
static_assert(offsetof(EngineProcessData, mSideChainCount) == 184);
static_assert(offsetof(EngineProcessData, mMidiOutPorts) == 192);
static_assert(offsetof(EngineProcessData, mMidiOutPortCount) == 200);
static_assert(offsetof(EngineProcessData, mJumpOffset) == 204);
static_assert(offsetof(EngineProcessData, mBlockPosition) == 208);

} // namespace Quorvel::Processor
