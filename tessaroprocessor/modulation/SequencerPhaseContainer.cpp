#include "tessaroprocessor/modulation/SequencerPhaseContainer.h"

namespace Quorvel::dsp
{

float ReadSequencerParameter(engine::Sequencer& sequencer, uint32_t id)
{
    return id < SequencerIds::kNumIds ? sequencer.ReadParameterValue(id) : 0.0f;
}

void SetSequencerClockMode(engine::Sequencer& sequencer, ESequencerClockMode mode)
{
    const bool followSong = mode == ESequencerClockMode::eSongPosition;
    sequencer.SetParameterValue(SequencerIds::kClockMode, static_cast<float>(mode));
    sequencer.SetParameterValue(SequencerIds::kClockSppHardFollow, followSong ? 1.0f : 0.0f);
}

void SetSequencerClockGate(engine::Sequencer& sequencer, float gate)
{
    sequencer.SetParameterNormalized(SequencerIds::kClockGateIn, gate);
}

} // namespace Quorvel::dsp
