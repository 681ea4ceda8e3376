#include "basictools/MidiNoteNames.h"

#include <map>

std::array<std::string, kMidiNoteCount> BuildMidiNoteNames()
{
    static constexpr const char* kPitchClasses[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    std::array<std::string, kMidiNoteCount> names;
    for (int note = 0; note < kMidiNoteCount; ++note)
    {
        names[note] = std::string(kPitchClasses[note % 12]) + std::to_string(note / 12 - 2);
    }
    return names;
}

std::optional<int> MidiNoteNumberFromName(std::string_view name)
{
    static const std::map<std::string, int, std::less<>> numbers = []
    {
        std::map<std::string, int, std::less<>> byName;
        for (int note = 0; note < kMidiNoteCount; ++note)
        {
            byName.emplace(MidiNoteNames[note], note);
        }
        return byName;
    }();
    const auto found = numbers.find(name);
    if (found == numbers.end())
    {
        return std::nullopt;
    }
    return found->second;
}
