#pragma once

#include <cstdint>

namespace Quorvel::dsp
{

// The microtuning client as the note input sees it. The synth owns the
// implementation (it talks to the tuning master through the MTS-ESP library);
// the voice manager asks it whether an incoming note-on must be dropped, the
// pitch computation how far a note is retuned.
class ITuningClient
{
public:
    virtual ~ITuningClient() = default;

    // True when a connected tuning master filters this note (note 0..127,
    // channel 0..15); false when no master is connected.
    virtual bool ShouldFilterNote(uint8_t note, uint8_t channel) = 0;

    // How far the master tunes a note (0..127) on a channel (0..15) away from
    // equal temperament, in semitones; 0 when no master is connected.
    virtual double GetRetuningInSemitones(int /*note*/, int /*channel*/) const noexcept { return 0.0; }
};

} // namespace Quorvel::dsp
