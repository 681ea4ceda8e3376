#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Number of MIDI notes (0 to 127).
inline constexpr int kMidiNoteCount = 128;

// Builds the 128 note names: pitch class of n modulo 12 (sharps only, "C", "C#" ... "B") followed by the octave
// n / 12 - 2, so 0 is "C-2", 60 (middle C) is "C3" and 127 is "G8".
std::array<std::string, kMidiNoteCount> BuildMidiNoteNames();

// The display text of each MIDI note number; callers keep the index within 0 to 127. Defined inline so that it is
// initialised before any static of a file that includes this header.
inline const std::array<std::string, kMidiNoteCount> MidiNoteNames = BuildMidiNoteNames();

// Reverse lookup: the note number whose name is exactly `name` (case-sensitive), or nothing.
std::optional<int> MidiNoteNumberFromName(std::string_view name);
