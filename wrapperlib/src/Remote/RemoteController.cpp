#include "wrapperlib/src/Remote/RemoteController.h"

#include "basictools/CallbackGuard.h"
#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <juce_events/juce_events.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr int kWaitSliceMs = 50;
constexpr const char* kLogCategory = "qrc";

bool StartsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size())
    {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
        {
            return false;
        }
    }
    return true;
}

// A request handed to the message thread and its reply.
struct SPendingJob
{
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mFinished = false;
    std::string mReply;
};

} // namespace

std::string CompleteFromCandidates(std::string_view prefix, const std::vector<std::string>& candidates,
                                   bool showAllWhenNoMatch)
{
    std::vector<std::string> selected;
    for (const std::string& candidate : candidates)
    {
        if (StartsWithNoCase(candidate, prefix))
        {
            selected.push_back(candidate);
        }
    }
    if (!selected.empty())
    {
        return stlutils::join(selected.begin(), selected.end(), "\n");
    }
    return showAllWhenNoMatch ? stlutils::join(candidates.begin(), candidates.end(), "\n") : std::string();
}

RemoteController::RemoteController(BaseController* controller, std::string_view serverName)
    : mController(controller), mServer(std::string(serverName), IPC::eTransportSocket)
{
    RegisterCommands();
    mServer.SetMaxFrameSize(kMaxCommandFrameSize);
    mServer.RunServer([this](std::shared_ptr<IPC::IMessageServer::Session> peer, const std::string& message,
                             bool replyExpected) { OnMessage(peer, message, replyExpected); });
}

RemoteController::~RemoteController()
{
    // First release a server thread that waits for the message thread (this destructor may run there), then stop.
    mStopping = true;
    mAlive->store(false);
    mServer.Stop();
}

const RemoteController::CommandInfo& RemoteController::GetCommand(std::string_view name) const
{
    const auto it = mCommands.find(std::string(name));
    if (it == mCommands.end())
    {
        throw std::out_of_range("Command " + std::string(name) + " not found.");
    }
    return it->second;
}

std::string RemoteController::CompleteCommandName(std::string_view prefix) const
{
    std::vector<std::string> names;
    names.reserve(mCommands.size());
    for (const auto& [name, info] : mCommands)
    {
        names.push_back(name);
    }
    return CompleteFromCandidates(prefix, names, false);
}

// --- Parsing and dispatch -------------------------------------------------------------------------------------------

RemoteController::Tokens RemoteController::Tokenize(std::string_view line)
{
    Tokens words;
    if (line.empty())
    {
        return words;
    }
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i)
    {
        const char c = line[i];
        if (c == '\\')
        {
            if (i + 1 >= line.size())
            {
                throw std::runtime_error("cannot end with escape");
            }
            const char next = line[++i];
            if (next == 'n')
            {
                current += '\n';
            }
            else if (next == '\\' || next == '"')
            {
                current += next;
            }
            else
            {
                throw std::runtime_error("unknown escape sequence");
            }
        }
        else if (c == '"')
        {
            quoted = !quoted;
        }
        else if (c == ' ' && !quoted)
        {
            words.push_back(std::move(current));
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    words.push_back(std::move(current));
    return words;
}

std::string RemoteController::ExecuteCommand(std::string_view line)
{
    // Only blanks are trimmed; a line of blanks alone stays whole (and splits into empty words).
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos)
    {
        line = line.substr(first, line.find_last_not_of(' ') - first + 1);
    }
    Tokens words;
    try
    {
        words = Tokenize(line);
    }
    catch (const std::exception& error)
    {
        return std::string("Error: can't parse command: ") + error.what();
    }
    if (words.empty())
    {
        return "Error: empty command";
    }
    std::optional<unsigned long> completeIndex;
    for (size_t i = 0; i < words.size(); ++i)
    {
        if (words[i] != "--complete")
        {
            continue;
        }
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
        if (i >= words.size())
        {
            return "Error: internal autocompletion error.";
        }
        int index = -1;
        try
        {
            index = std::stoi(words[i]);
        }
        catch (const std::logic_error&)
        {
            return "Error: internal autocompletion error.";
        }
        // The index may name any word left, the index word itself counted.
        if (index < 0 || static_cast<size_t>(index) > words.size())
        {
            return "Error: internal autocompletion error.";
        }
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
        completeIndex = static_cast<unsigned long>(index);
        break;
    }
    const std::string word = words.empty() ? std::string() : words[0];
    if (completeIndex == 0UL)
    {
        return CompleteCommandName(word);
    }
    if (mController == nullptr)
    {
        return completeIndex ? std::string() : std::string("Error: no access to controller.");
    }
    const auto it = mCommands.find(word);
    if (it == mCommands.end())
    {
        return completeIndex ? std::string()
                             : "Error: command '" + word + "' not found. Type 'help' for a list of commands.";
    }
    if (completeIndex)
    {
        return it->second.mCompleter ? it->second.mCompleter(words, *completeIndex) : std::string();
    }
    if (!it->second.mHandler)
    {
        return "Error: Command '" + word + "' not implemented.";
    }
    return it->second.mHandler(words);
}

// --- Serving peers --------------------------------------------------------------------------------------------------

void RemoteController::OnMessage(const std::shared_ptr<IPC::IMessageServer::Session>& peer, const std::string& message,
                                 bool replyExpected)
{
    const std::shared_ptr<IPC::IMessageServer::Session> keep = peer;
    if (mController == nullptr || keep == nullptr)
    {
        return;
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        if (replyExpected)
        {
            keep->Reply("Error: Can't execute command: message manager not created.");
        }
        return;
    }
    const std::optional<std::string> reply = RunOnMessageThread(message);
    if (reply.has_value() && replyExpected)
    {
        keep->Reply(*reply);
    }
}

std::string RemoteController::RunConsoleJob(const std::string& line)
{
    std::string reply;
    try
    {
        QLOG_INFO(kLogCategory, "Received:\n", line);
        reply = ExecuteCommand(line);
    }
    catch (const std::exception& error)
    {
        reply = std::string("Error: ") + error.what();
    }
    QLOG_DEBUG(kLogCategory, "Replied:\n", reply);
    return reply;
}

std::optional<std::string> RemoteController::RunOnMessageThread(const std::string& line)
{
    const auto run = [this](const std::string& text) { return RunConsoleJob(text); };
    juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr)
    {
        return std::string("Error: Can't execute command: message manager not created.");
    }
    // Also under the message manager lock: posting and waiting there would never end.
    if (manager->currentThreadHasLockedMessageManager())
    {
        return run(line);
    }
    auto job = std::make_shared<SPendingJob>();
    std::weak_ptr<std::atomic<bool>> alive = mAlive;
    const bool posted = juce::MessageManager::callAsync(
        [job, alive, line, run]
        {
            std::string reply;
            RunGuardedCallback(kLogCategory, "remote command",
                               [&]
                               {
                                   const auto flag = alive.lock();
                                   if (flag && flag->load())
                                   {
                                       reply = run(line);
                                   }
                               });
            // The waiting thread is always answered.
            const std::lock_guard lock(job->mMutex);
            job->mReply = std::move(reply);
            job->mFinished = true;
            job->mDone.notify_all();
        });
    if (!posted)
    {
        return std::string("Error: Can't execute command: message manager not created.");
    }
    std::unique_lock lock(job->mMutex);
    while (!job->mFinished)
    {
        if (mStopping)
        {
            return std::nullopt;
        }
        job->mDone.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
    }
    return job->mReply;
}

} // namespace Quorvel::WrapperLib
