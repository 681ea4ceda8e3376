#pragma once

// The host-side organisation of the controller's parameters: the groups and sub-groups the host shows them in, and
// the table of MIDI controller parameters (pitch bend, aftertouch, the channel-mode controllers...) found by name.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvel::WrapperLib
{

// One host parameter of a sub-group: its index in the host parameter list and its name without the group prefixes.
struct SParamGroupEntry
{
    int32_t mIndex = -1;
    std::string mShortName;
};

struct SParamSubGroup
{
    std::string mName;
    std::vector<SParamGroupEntry> mEntries;
};

struct SParamGroup
{
    std::string mName;
    std::vector<SParamSubGroup> mSubGroups;
};

// Units the controller declares: the root, one per MIDI channel for the program lists, then the group units.
constexpr int32_t kRootUnitId = 0;
constexpr int32_t kFirstGroupUnitId = 17;
constexpr int32_t kProgramChannelCount = 16;
constexpr int32_t kProgramsPerList = 128;

// The MIDI controller parameters, in the order of their rows.
constexpr uint32_t kMidiControllerParamCount = 14;
const std::array<std::string_view, kMidiControllerParamCount>& GetMidiControllerParamNames();

// A MIDI controller parameter: its id (part 0) and one per MIDI channel ("Channel<n>_<name>").
struct SMidiControllerParam
{
    struct SEntry
    {
        int32_t mId = -1;
        bool mFound = false;
    };
    SEntry mAll;
    std::array<SEntry, 16> mChannels{};
};
using MidiControllerParamTable = std::array<SMidiControllerParam, kMidiControllerParamCount>;

// Short name of a parameter inside its group: the group and sub-group prefixes removed (each followed by trimming
// blanks, tabs and line ends), as the host shows it under the group's unit.
std::string ShortenGroupedParamName(const std::string& name, const std::string& group, const std::string& subGroup);

} // namespace Quorvel::WrapperLib
