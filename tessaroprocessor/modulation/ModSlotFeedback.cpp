#include "tessaroprocessor/modulation/ModSlotFeedback.h"

namespace Quorvel::dsp
{

ModSlotFeedbackCallback MakeSequencerFeedbackForwarder(const ModSlotFeedbackCallback& target, uint32_t slot)
{
    return ModSlotFeedbackForwarder(&target, SequencerFeedbackOffset(slot));
}

ModSlotFeedbackCallback MakeVoiceModulatorFeedbackForwarder(const ModSlotFeedbackCallback& target, uint32_t slot)
{
    return ModSlotFeedbackForwarder(&target, VoiceModulatorFeedbackOffset(slot));
}

void InstallModSlotFeedbackForwarding(const ModSlotFeedbackCallback& target,
                                      ModSlotFeedbackCallback* const (&sequencer)[kNumModSlots],
                                      ModSlotFeedbackCallback* const (&voiceModulator)[kNumModSlots])
{
    for (uint32_t slot = 0; slot < kNumModSlots; ++slot)
    {
        if (sequencer[slot] != nullptr)
        {
            *sequencer[slot] = MakeSequencerFeedbackForwarder(target, slot);
        }
        if (voiceModulator[slot] != nullptr)
        {
            *voiceModulator[slot] = MakeVoiceModulatorFeedbackForwarder(target, slot);
        }
    }
}

} // namespace Quorvel::dsp
