#pragma once

#include <cstdint>
#include <functional>

namespace Quorvel::dsp
{

// The feedback callback of the modulator slots' modules and of the slot manager: (index, value).
using ModSlotFeedbackCallback = std::function<void(unsigned, float)>;

// Feedback index space of the six modulator slots: every slot owns a range of kModSlotFeedbackStride indices; its
// step sequencer reports from the start of the range and its voice modulator from kVoiceModulatorFeedbackOffset on.
inline constexpr uint32_t kModSlotFeedbackStride = 565;
inline constexpr uint32_t kVoiceModulatorFeedbackOffset = 526;
inline constexpr uint32_t kNumModSlots = 6;

// First index of slot `slot`'s sequencer feedback (slot 0..5).
constexpr uint32_t SequencerFeedbackOffset(uint32_t slot) noexcept
{
    return kModSlotFeedbackStride * slot;
}
// First index of slot `slot`'s voice modulator feedback (slot 0..5).
constexpr uint32_t VoiceModulatorFeedbackOffset(uint32_t slot) noexcept
{
    return kModSlotFeedbackStride * slot + kVoiceModulatorFeedbackOffset;
}

// A slot module's feedback callback: passes (index + offset, value) on to the manager's callback, so that one index
// space covers all six slots. Holds a pointer to the manager's callback (which must outlive it) and the offset; keeps
// no other state and fits a std::function's inline storage, so installing it never allocates.
//
// An empty or missing manager callback drops the report: feedback runs on the audio thread, where nothing may throw.
class ModSlotFeedbackForwarder
{
public:
    ModSlotFeedbackForwarder(const ModSlotFeedbackCallback* target, uint32_t offset) noexcept
        : mTarget(target), mOffset(offset)
    {
    }

    void operator()(unsigned index, float value) const
    {
        if (mTarget != nullptr && *mTarget)
        {
            (*mTarget)(index + mOffset, value);
        }
    }

    uint32_t GetOffset() const noexcept { return mOffset; }

private:
    const ModSlotFeedbackCallback* mTarget;
    uint32_t mOffset;
};

// The two forwarding callbacks of slot `slot` (0..5) for the manager's callback `target`.
ModSlotFeedbackCallback MakeSequencerFeedbackForwarder(const ModSlotFeedbackCallback& target, uint32_t slot);
ModSlotFeedbackCallback MakeVoiceModulatorFeedbackForwarder(const ModSlotFeedbackCallback& target, uint32_t slot);

// What the slot manager's constructor does for its six slots, in order: gives `sequencer[k]` and `voiceModulator[k]`
// (the callbacks held by slot k's sequencer and voice modulator) the forwarding callbacks of slot k.
void InstallModSlotFeedbackForwarding(const ModSlotFeedbackCallback& target,
                                      ModSlotFeedbackCallback* const (&sequencer)[kNumModSlots],
                                      ModSlotFeedbackCallback* const (&voiceModulator)[kNumModSlots]);

} // namespace Quorvel::dsp
