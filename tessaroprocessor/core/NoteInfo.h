#pragma once

#include <cstdint>
#include <type_traits>

namespace Quorvel::dsp
{

// One note as it travels between the render, the voice manager and the synth's
// voice hooks. Four bytes, copied as one word.
struct NoteInfo
{
    // MIDI note number, 0 to 127.
    uint8_t mNote = 0;
    // Note-on velocity; in a note-off, the release velocity.
    uint8_t mVelocity = 0;
    // MIDI channel: the low four bits of the status byte.
    uint8_t mChannel = 0;
    // 0 for a note from the MIDI input, 1 for a note re-delivered after waiting
    // for the CPU usage limiter.
    uint8_t mRequeued = 0;

    friend bool operator==(const NoteInfo&, const NoteInfo&) = default;
};

static_assert(sizeof(NoteInfo) == 4);
static_assert(std::is_trivially_copyable_v<NoteInfo>);

} // namespace Quorvel::dsp
