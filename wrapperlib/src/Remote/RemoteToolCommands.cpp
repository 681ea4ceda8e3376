// The console's help, diagnostic, editor-simulation and device commands, and the preset commands that wait for the
// preset browser.

#include "wrapperlib/src/Remote/RemoteController.h"

#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr int32_t kAudioOutputCode = 15;

std::string FormatHelpLine(const RemoteController::CommandInfo& info)
{
    return info.mUsage + "\n        " + info.mDescription;
}

} // namespace

std::string RemoteController::RunHelp(const Tokens& words)
{
    if (words.size() < 2 || words[1].empty())
    {
        std::vector<std::string> lines;
        for (const auto& [name, info] : mCommands)
        {
            lines.push_back(FormatHelpLine(info));
        }
        return "Available commands: (type 'help <command>' for more info)\n    " +
               stlutils::join(lines.begin(), lines.end(), "\n    ");
    }
    const auto it = mCommands.find(words[1]);
    if (it == mCommands.end())
    {
        return "Error: command '" + words[1] + "' not found. Type 'help' for a list of commands.";
    }
    return it->second.mUsage + "\n    " + it->second.mDescription + "\n" + it->second.mHelp;
}

std::string RemoteController::CompleteHelp(const Tokens& words, unsigned long index)
{
    const std::string word0 = words.empty() ? std::string() : words[0];
    if (index == 0)
    {
        return CompleteCommandName(word0);
    }
    if (index == 1 && !word0.empty())
    {
        return CompleteCommandName(words.size() > 1 ? words[1] : std::string());
    }
    return "";
}

std::string RemoteController::RunLogs(const Tokens& words)
{
    if (words.size() != 3)
    {
        return "Error: incorrect number of arguments in command 'logs'\n";
    }
    // Levels only: a category and a level name, never a file or an output.
    CLog::GetInstance()->SetCategoryLevel(words[1], CLog::LevelFromName(words[2]));
    return "[LOG] Category " + words[1] + " updated to " + words[2] + "\n";
}

std::string RemoteController::RunNotePlayed(const Tokens& words)
{
    if (words.size() != 1)
    {
        return "Error: incorrect number of arguments in command 'note played'\n";
    }
    std::vector<std::string> notes;
    for (size_t note = 0; note < mPlayingNotes.size(); ++note)
    {
        if (mPlayingNotes.test(note))
        {
            notes.push_back(std::to_string(note));
        }
    }
    return "[" + stlutils::join(notes.begin(), notes.end(), ",") + "]";
}

std::string RemoteController::RunPerf(const Tokens& /*words*/)
{
    // The performance recorder is not part of the controller yet.
    return "Error: no access to perf manager.";
}

std::string RemoteController::RunDebugRepaint(const Tokens& /*words*/)
{
    // Without an editor view there are no repaint zones to show.
    return "";
}

std::string RemoteController::CompleteDebugRepaint(const Tokens& words, unsigned long index)
{
    if (index != 1)
    {
        return "";
    }
    return CompleteFromCandidates(words.size() > 1 ? words[1] : std::string(), {"0", "1"}, true);
}

std::string RemoteController::RunMouse(const Tokens& words)
{
    if (words.size() != 4)
    {
        return "Error: incorrect number of arguments in command 'mouse'.\n";
    }
    if (words[1] != "up" && words[1] != "down" && words[1] != "hover")
    {
        return "Error:  Action not found " + words[1];
    }
    // No editor components are reachable from the console yet: every name is unknown.
    return "Error: Component doesn't exist " + words[3];
}

std::string RemoteController::RunClick(const Tokens& /*words*/)
{
    return "Error: UIBuilder not ready yet";
}

std::string RemoteController::RunSignal(const Tokens& words)
{
    if (words.size() != 3)
    {
        return "Error: incorrect number of arguments in command 'signal'.\n";
    }
    return "Error: BaseController or UIBuilder not ready yet";
}

std::string RemoteController::RunSetAudioOutput(const Tokens& words)
{
    if (words.size() != 2)
    {
        return "Error: incorrect number of arguments in command 'Set Audio Output Port' (expected 1)\n";
    }
    IStandaloneHostListener* listener = mController->GetListener();
    if (listener == nullptr)
    {
        return "Error: audio output can only be changed in standalone.\n";
    }
    listener->OnHostNotification(kAudioOutputCode, words[1].c_str(), words[1].size() + 1);
    return "Audio port change notification sended\n";
}

std::string RemoteController::RunSetMidiInput(const Tokens& words)
{
    if (words.size() != 2)
    {
        return "Error: incorrect number of arguments in command 'Set Midi Input Port' (expected 1)\n";
    }
    if (mController->GetListener() == nullptr)
    {
        return "Error: midi input can only be changed in standalone.\n";
    }
    mController->NotifyText(words[1].substr(0, words[1].find('\0')));
    return "Midi in port change notification sended\n";
}

std::string RemoteController::RunPresetCommand(const Tokens& /*words*/)
{
    throw std::runtime_error("The preset Browser Controller hasn't been created yet");
}

} // namespace Quorvel::WrapperLib
