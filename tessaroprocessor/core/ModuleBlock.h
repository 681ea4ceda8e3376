#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Quorvel::dsp
{

// One entry of an engine event list: a MIDI message with its kind and its position inside the block.
struct SMidiEvent
{
    // 1 (and 2) mark MIDI messages; the processor only produces kind 1.
    uint32_t mType = 0;
    // Sample offset inside the engine block (the processor writes 0).
    int32_t mSampleOffset = 0;
    uint8_t mStatus = 0;
    uint8_t mData1 = 0;
    uint8_t mData2 = 0;
    uint8_t mReserved[5] = {0, 0, 0, 0, 0};
};

inline constexpr uint32_t kMidiEventTypeMessage = 1;
// Room of an event list: at most this many events per engine block in either direction.
inline constexpr uint32_t kMidiEventListCapacity = 256;

// The MIDI input or output of one engine block: a count followed by the events.
struct SMidiEventList
{
    uint32_t mCount = 0;
    SMidiEvent mEvents[kMidiEventListCapacity];
};

// Channel-mode controllers the synthesizer acts on (status 0xBn, any channel).
inline constexpr uint8_t kControlAllSoundOff = 120;
inline constexpr uint8_t kControlResetAllControllers = 121;
inline constexpr uint8_t kControlAllNotesOff = 123;

inline bool IsControlChange(const SMidiEvent& event, uint8_t control) noexcept
{
    return (event.mStatus & 0xF0) == 0xB0 && event.mData1 == control;
}

// Whether the list holds a change of `control` (a null list holds none).
inline bool HasControlChange(const SMidiEventList* list, uint8_t control) noexcept
{
    if (list == nullptr)
    {
        return false;
    }
    const uint32_t count = list->mCount < kMidiEventListCapacity ? list->mCount : kMidiEventListCapacity;
    for (uint32_t k = 0; k < count; ++k)
    {
        if (IsControlChange(list->mEvents[k], control))
        {
            return true;
        }
    }
    return false;
}

// The record handed to UpdateParameters and Process for one block. The processor builds it from the host's process
// data; a module that runs a child hands the child a copy in which the channel tables and their counts are replaced
// by the child's own (ForChild) and every other field is kept.
//
// An input channel may carry modulation: the float stored immediately before the channel's first sample is its
// marker, non-zero when a modulation is routed to the channel; the first sample is then the modulation amount of the
// block (GetModulationInput).
struct ModuleBlock
{
    float** mInputs = nullptr;
    // Side-chain input channels.
    float** mSideChain = nullptr;
    float** mOutputs = nullptr;
    // Auxiliary outputs: the feedback streams the editor displays.
    float** mFeedback = nullptr;
    SMidiEventList* mMidiIn = nullptr;
    SMidiEventList* mMidiOut = nullptr;
    uint32_t mNumInputs = 0;
    uint32_t mNumSideChain = 0;
    uint32_t mNumOutputs = 0;
    uint32_t mNumFeedback = 0;
    // The engine block length: a multiple of 4 and at least 4 inside the engine.
    uint32_t mNumFrames = 0;

    // Host values.
    float mTempo = 120.0f;       // beats per minute
    float mSongPosition = 0.0f;  // in beats, at the start of this engine block
    uint8_t mIsPlaying = 0;      // transport running
    uint32_t mIsOffline = 0;     // 1 while the host renders offline (the feedback stage is skipped)
    uint32_t mBlockOffset = 0;   // offset in samples of this engine block inside the host block
    float mBlockPosition = 0.0f; // song position at the start of the host block

    // A copy of this record for a child with its own channel tables.
    ModuleBlock ForChild(float** inputs, uint32_t numInputs, float** outputs, uint32_t numOutputs) const noexcept
    {
        ModuleBlock child = *this;
        child.mInputs = inputs;
        child.mNumInputs = numInputs;
        child.mOutputs = outputs;
        child.mNumOutputs = numOutputs;
        return child;
    }
};

// The names other parts of the engine use for the same record.
using ModuleProcessBlock = ModuleBlock;
using ModuleProcessData = ModuleBlock;

static_assert(std::is_trivially_copyable_v<ModuleBlock>);
static_assert(sizeof(SMidiEvent) == 16);

// The modulation channel at `index` when the block has that input, the channel is present and its marker is
// non-zero; null otherwise (the normal case of an unmodulated parameter).
inline const float* GetModulationInput(const ModuleBlock& block, uint32_t index) noexcept
{
    if (index >= block.mNumInputs || block.mInputs == nullptr)
    {
        return nullptr;
    }
    const float* channel = block.mInputs[index];
    if (channel == nullptr || channel[-1] == 0.0f)
    {
        return nullptr;
    }
    return channel;
}

} // namespace Quorvel::dsp
