#include "basictools/MidiNoteNames.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

TEST(MidiNoteNames, NamesPitchClassAndOctave)
{
    const std::pair<int, const char*> cases[] = {
        {0, "C-2"}, {1, "C#-2"}, {11, "B-2"}, {12, "C-1"}, {23, "B-1"}, {24, "C0"},   {59, "B2"},
        {60, "C3"}, {61, "C#3"}, {64, "E3"},  {69, "A3"},  {70, "A#3"}, {126, "F#8"}, {127, "G8"},
    };
    for (const auto& [note, name] : cases)
    {
        EXPECT_EQ(MidiNoteNames[note], name) << note;
    }
}

TEST(MidiNoteNames, EveryNameIsDistinctWithSharpsOnly)
{
    std::set<std::string> names(MidiNoteNames.begin(), MidiNoteNames.end());
    EXPECT_EQ(names.size(), static_cast<size_t>(kMidiNoteCount));
    for (const std::string& name : MidiNoteNames)
    {
        EXPECT_EQ(name.find_first_of(" b"), std::string::npos) << name;
    }
}

TEST(MidiNoteNames, ReverseLookupIsExactAndCaseSensitive)
{
    std::map<std::string, int> numbers;
    for (int note = 0; note < kMidiNoteCount; ++note)
    {
        numbers.emplace(MidiNoteNames[note], note);
    }
    EXPECT_EQ(numbers.at("C#3"), 61);
    EXPECT_EQ(numbers.count("Db3"), 0u);
    EXPECT_EQ(numbers.count("c3"), 0u);

    for (int note = 0; note < kMidiNoteCount; ++note)
    {
        EXPECT_EQ(MidiNoteNumberFromName(MidiNoteNames[note]), note);
    }
    EXPECT_EQ(MidiNoteNumberFromName("C#3"), 61);
    EXPECT_FALSE(MidiNoteNumberFromName("Db3").has_value());
    EXPECT_FALSE(MidiNoteNumberFromName("c3").has_value());
    EXPECT_FALSE(MidiNoteNumberFromName("").has_value());
    EXPECT_FALSE(MidiNoteNumberFromName("C 3").has_value());
}
