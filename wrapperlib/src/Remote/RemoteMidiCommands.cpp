// The console's MIDI commands (cc, note, midi): MIDI messages handed to the standalone application, which plays them
// into the instrument. Outside the standalone application (no listener) they refuse.

#include "wrapperlib/src/Remote/RemoteController.h"

#include "basictools/MidiNoteNames.h"
#include "basictools/StlUtils.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <array>
#include <cctype>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr const char* kNotStandalone = "Error: midi commands only available in standalone.";

// Message length by status byte (status & 0x7F), the MIDI 1.0 rule; F0 (SysEx) runs to F7 instead.
constexpr std::array<uint8_t, 128> MakeMessageLengths()
{
    std::array<uint8_t, 128> lengths{};
    for (size_t status = 0x80; status <= 0xFF; ++status)
    {
        uint8_t length = 1;
        if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2)
        {
            length = 3;
        }
        else if (status < 0xE0 || status == 0xF1 || status == 0xF3)
        {
            length = 2;
        }
        lengths[status & 0x7F] = length;
    }
    return lengths;
}

constexpr std::array<uint8_t, 128> kMessageLengths = MakeMessageLengths();

std::vector<std::string> ChannelWords()
{
    std::vector<std::string> channels;
    for (int channel = 0; channel < 16; ++channel)
    {
        channels.push_back(std::to_string(channel));
    }
    return channels;
}

} // namespace

uint8_t ParseByte(const std::string& word, uint8_t maximum)
{
    const int value = std::stoi(word);
    const unsigned limit = maximum < 127 ? maximum : 127;
    if (static_cast<unsigned>(value) > limit)
    {
        throw std::out_of_range("must be between 0 and " + std::to_string(limit) + ".");
    }
    return static_cast<uint8_t>(value);
}

std::string RemoteController::SendMidiBytes(const std::vector<uint8_t>& bytes)
{
    size_t position = 0;
    while (position < bytes.size())
    {
        const uint8_t status = bytes[position];
        if ((status & 0x80) == 0)
        {
            return "Error: bad midi message : should start with a status byte";
        }
        size_t length = 0;
        if (status == 0xF0)
        {
            size_t end = position + 1;
            while (end < bytes.size() && bytes[end] != 0xF7)
            {
                ++end;
            }
            if (end >= bytes.size())
            {
                return "Error: Unfinished SysEx: missing F7.";
            }
            length = end - position + 1;
        }
        else
        {
            length = kMessageLengths[status & 0x7F];
            if (bytes.size() - position < length)
            {
                return "Error: bad midi message: length does not match status byte.";
            }
        }
        // One message per notification: the standalone application plays it into the instrument's MIDI input.
        mController->NotifyBlock(bytes.data() + position, length);
        position += length;
    }
    return "";
}

std::string RemoteController::RunCc(const Tokens& words)
{
    if (mController->GetListener() == nullptr)
    {
        return kNotStandalone;
    }
    if (words.size() < 4 || words.size() % 2 != 0)
    {
        return "Error: incorrect number of arguments in command 'cc'.\nusage:\n" + GetCommand("cc").mUsage;
    }
    uint8_t channel = 0;
    try
    {
        channel = ParseByte(words[1], 15);
    }
    catch (const std::logic_error& error)
    {
        return std::string("Error: bad channel: ") + error.what();
    }
    std::vector<uint8_t> bytes;
    try
    {
        for (size_t i = 2; i + 1 < words.size(); i += 2)
        {
            bytes.push_back(static_cast<uint8_t>(0xB0 + channel));
            bytes.push_back(ParseByte(words[i], 127));
            bytes.push_back(ParseByte(words[i + 1], 127));
        }
    }
    catch (const std::logic_error& error)
    {
        return std::string("Error: bad cc/value: ") + error.what();
    }
    return SendMidiBytes(bytes);
}

std::string RemoteController::RunNote(const Tokens& words)
{
    if (mController->GetListener() == nullptr)
    {
        return kNotStandalone;
    }
    const std::string usageError =
        "Error: incorrect number of arguments in command 'note'.\nusage:\n" + GetCommand("note").mUsage;
    if (words.size() < 4)
    {
        return usageError;
    }
    if (words[1] != "on" && words[1] != "off")
    {
        return "Error: expected 'on' or 'off' after 'note'";
    }
    const bool on = words[1] == "on";
    uint8_t channel = 0;
    try
    {
        channel = ParseByte(words[2], 15);
    }
    catch (const std::logic_error& error)
    {
        return std::string("Error: bad channel: ") + error.what();
    }
    if (words[3] == "all")
    {
        if (on)
        {
            return "Error: can't use 'all' for note on. Only note off.";
        }
        if (words.size() != 4)
        {
            return usageError;
        }
        return SendMidiBytes({static_cast<uint8_t>(0xB0 + channel), 0x7B, 0x00});
    }
    if (words.size() < 5 || words.size() % 2 == 0)
    {
        return usageError;
    }
    const auto status = static_cast<uint8_t>((on ? 0x90 : 0x80) + channel);
    std::vector<uint8_t> bytes;
    try
    {
        if (mNoteNames.empty())
        {
            for (int note = 0; note < kMidiNoteCount; ++note)
            {
                mNoteNames.emplace(MidiNoteNames[static_cast<size_t>(note)], note);
            }
        }
        for (size_t i = 3; i + 1 < words.size(); i += 2)
        {
            const auto named = mNoteNames.find(words[i]);
            bytes.push_back(status);
            bytes.push_back(named != mNoteNames.end() ? static_cast<uint8_t>(named->second) : ParseByte(words[i], 127));
            bytes.push_back(ParseByte(words[i + 1], 127));
        }
    }
    catch (const std::logic_error& error)
    {
        return std::string("Error: bad note/velo : ") + error.what();
    }
    return SendMidiBytes(bytes);
}

std::string RemoteController::RunMidi(const Tokens& words)
{
    std::string text = stlutils::JoinListWithSeparator(words.cbegin() + 1, words.cend(), "");
    if (mController->GetListener() == nullptr)
    {
        return kNotStandalone;
    }
    for (char& c : text)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text.empty())
    {
        return "Error: empty midi message.";
    }
    if (text.find_first_not_of("0123456789abcdef") != std::string::npos)
    {
        return "Error: bad midi message: " + text;
    }
    if (text.size() % 2 != 0)
    {
        return "Error: bad midi message size (should be even): " + text;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return SendMidiBytes(bytes);
}

std::string RemoteController::CompleteCc(const Tokens& words, unsigned long index)
{
    if (index != 1)
    {
        return "";
    }
    return CompleteFromCandidates(index < words.size() ? words[index] : std::string(), ChannelWords(), true);
}

std::string RemoteController::CompleteNote(const Tokens& words, unsigned long index)
{
    const std::string prefix = index < words.size() ? words[index] : std::string();
    if (index == 1)
    {
        return CompleteFromCandidates(prefix, {"on", "off"}, true);
    }
    if (index == 2)
    {
        return CompleteFromCandidates(prefix, ChannelWords(), true);
    }
    return "";
}

} // namespace Quorvel::WrapperLib
