#include "wrapperlib/src/VST3/RemoteController.h"
#include "basictools/CallbackGuard.h"

#include "basictools/Log.h"
#include "basictools/PerfLogger.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/StandaloneHostLink.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr uint32_t kConsoleSlotStride = 1000000;
constexpr int kWaitSliceMs = 50;

std::string Join(const std::vector<std::string>& words, const char* separator)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
    {
        if (i > 0)
        {
            text += separator;
        }
        text += words[i];
    }
    return text;
}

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

// A whole word as a finite number; empty for anything else.
std::optional<double> ParseNumber(const std::string& word)
{
    if (word.empty() || std::isspace(static_cast<unsigned char>(word.front())) != 0)
    {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(value))
    {
        return std::nullopt;
    }
    return value;
}

std::string FormatValue(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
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
        return Join(selected, "\n");
    }
    return showAllWhenNoMatch ? Join(candidates, "\n") : std::string();
}

RemoteController::RemoteController(BaseController* controller, std::string_view serverName) : mController(controller)
{
    RegisterCommands();
    StartServer(GetSocketPath(serverName));
}

RemoteController::~RemoteController()
{
    mAlive->store(false);
    StopServer();
}

// --- Command table --------------------------------------------------------------------------------------------------

void RemoteController::RegisterCommands()
{
    const auto handler = [this](std::string (RemoteController::*member)(const Tokens&))
    { return CommandFunction([this, member](const Tokens& words) { return (this->*member)(words); }); };
    const CompletionFunction completeParam = [this](const Tokens& words, unsigned long index)
    { return CompleteParamName(words, index); };
    const CompletionFunction completeCommand = [this](const Tokens& words, unsigned long index)
    { return index < words.size() ? CompleteCommandName(words[index]) : CompleteCommandName(""); };

    mCommands["help"] = {"help [command] :", "this help. Type 'help <command>' for more info on a specific commmand.",
                         "", handler(&RemoteController::Help), completeCommand};
    const std::string setHelp = "    By default, sets the mapped value.\n    If the values ends with a 'n', set the "
                                "normalized value instead.\n    This command accepts as many pairs name/value as you "
                                "want.\n";
    const char* setWhere[] = {"in the main slot.", "in Part 1.", "in Part 2."};
    const char* suffix[] = {"", "1", "2"};
    for (int part = 0; part < 3; ++part)
    {
        const std::string set = std::string("set") + suffix[part];
        const std::string get = std::string("get") + suffix[part];
        mCommands[set] = {
            set + " param value [param value ...] :", std::string("set a parameter's value ") + setWhere[part],
            setHelp + "    Ex: " + set + " Cutoff 0.5n\n", handler(&RemoteController::SetParams), completeParam};
        mCommands[get] = {get + " param [param ...] :", std::string("get a parameter's value ") + setWhere[part],
                          "    Returns for each parameter on a separated line:\n    name: mapped_value "
                          "(normalized_value)\n",
                          handler(&RemoteController::GetParams), completeParam};
    }
    mCommands["logs"] = {"logs category level :",
                         "Update the current log level for a given category.",
                         "Check log.conf for the list of categories and levels.",
                         handler(&RemoteController::Logs),
                         {}};
    mCommands["noteplayed"] = {"noteplayed :",
                               "Returns the index of the last note played by the audio engine",
                               "",
                               handler(&RemoteController::NotePlayed),
                               {}};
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

std::vector<std::string> RemoteController::GetCommandNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, info] : mCommands)
    {
        names.push_back(name);
    }
    return names;
}

std::string RemoteController::CompleteCommandName(std::string_view prefix) const
{
    return CompleteFromCandidates(prefix, GetCommandNames(), false);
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
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
        if (index < 0 || static_cast<size_t>(index) > words.size())
        {
            return "Error: internal autocompletion error.";
        }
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

// --- Commands -------------------------------------------------------------------------------------------------------

std::string RemoteController::Help(const Tokens& words)
{
    if (words.size() > 1 && !words[1].empty())
    {
        const auto it = mCommands.find(words[1]);
        if (it == mCommands.end())
        {
            return "Error: command '" + words[1] + "' not found. Type 'help' for a list of commands.";
        }
        return it->second.mUsage + "\n    " + it->second.mDescription + "\n" + it->second.mHelp;
    }
    std::string text;
    for (const auto& [name, info] : mCommands)
    {
        text += info.mUsage + "\n\t" + info.mDescription + "\n";
    }
    return text;
}

std::optional<uint32_t> RemoteController::FindParamId(const std::string& commandWord, const std::string& name) const
{
    const char last = commandWord.empty() ? '\0' : commandWord.back();
    const uint32_t slot = last == '1' ? 1u : last == '2' ? 2u : 0u;
    const uint32_t instrumentId = mController->GetSlot(0, 0).second != nullptr
                                      ? mController->GetSlot(0, 0).second->mInstrumentId
                                      : kProductInstrumentId;
    const std::optional<int32_t> local = ParameterDescriptors::FindParamIdByName(instrumentId, name);
    if (!local.has_value() || *local < 0)
    {
        return std::nullopt;
    }
    const uint32_t id = static_cast<uint32_t>(*local) + slot * kConsoleSlotStride;
    if (mController->FindBaseParameter(id) == nullptr)
    {
        return std::nullopt;
    }
    return id;
}

std::string RemoteController::SetParams(const Tokens& words)
{
    if (words.size() < 3 || words.size() % 2 == 0)
    {
        return "Error: usage: " + GetCommand(words[0]).mUsage;
    }
    std::string reply;
    for (size_t i = 1; i + 1 < words.size(); i += 2)
    {
        const std::string& name = words[i];
        std::string valueText = words[i + 1];
        const bool normalized = !valueText.empty() && valueText.back() == 'n';
        if (normalized)
        {
            valueText.pop_back();
        }
        const std::optional<uint32_t> id = FindParamId(words[0], name);
        if (!id.has_value())
        {
            reply += "Error: parameter '" + name + "' not found.\n";
            continue;
        }
        const std::optional<double> value = ParseNumber(valueText);
        if (!value.has_value())
        {
            reply += "Error: invalid value '" + words[i + 1] + "' for parameter '" + name + "'.\n";
            continue;
        }
        float normalizedValue = static_cast<float>(*value);
        if (!normalized)
        {
            normalizedValue =
                mController->GetParamDescriptor(*id).mValueMapping.MappedToNormalized(static_cast<float>(*value));
        }
        normalizedValue = std::fmin(1.0f, std::fmax(0.0f, std::isfinite(normalizedValue) ? normalizedValue : 0.0f));
        mController->OnEngineMessage(2, *id, ParamValue(normalizedValue));
    }
    return reply;
}

std::string RemoteController::GetParams(const Tokens& words)
{
    if (words.size() < 2)
    {
        return "Error: usage: " + GetCommand(words[0]).mUsage;
    }
    std::string reply;
    for (size_t i = 1; i < words.size(); ++i)
    {
        const std::optional<uint32_t> id = FindParamId(words[0], words[i]);
        BaseParameter* parameter = id.has_value() ? mController->FindBaseParameter(*id) : nullptr;
        if (parameter == nullptr)
        {
            reply += "Error: parameter '" + words[i] + "' not found.\n";
            continue;
        }
        if (parameter->GetValue().IsData())
        {
            reply += words[i] + ": (data)\n";
            continue;
        }
        const float normalized = parameter->GetValue().GetFloat();
        const float mapped = mController->GetParamDescriptor(*id).mValueMapping.NormalizedToMapped(normalized);
        reply += words[i] + ": " + FormatValue("%.2f", mapped) + " (" + FormatValue("%.4f", normalized) + ")\n";
    }
    return reply;
}

std::string RemoteController::Logs(const Tokens& words)
{
    if (words.size() != 3 || words[1].empty())
    {
        return "Error: usage: " + GetCommand(words[0]).mUsage;
    }
    for (int32_t level = 0; level < CLog::kLevelCount; ++level)
    {
        if (words[2] == CLog::LevelName(level) || words[2] == std::to_string(level))
        {
            CLog::GetInstance()->SetCategoryLevel(words[1], level);
            return "";
        }
    }
    return "Error: unknown log level '" + words[2] + "'.";
}

std::string RemoteController::NotePlayed(const Tokens& /*words*/)
{
    for (size_t note = 0; note < mPlayingNotes.size(); ++note)
    {
        if (mPlayingNotes.test(note))
        {
            return std::to_string(note);
        }
    }
    return "-1";
}

std::string RemoteController::CompleteParamName(const Tokens& words, unsigned long index)
{
    if (mController == nullptr || index >= words.size() || (words[0].rfind("set", 0) == 0 && index % 2 == 0))
    {
        return "";
    }
    const auto [slot, record] = mController->GetSlot(0, 0);
    const ParameterDescriptors* descriptors =
        InstrumentParamDescArray::GetInstance()->FindInstrument(record != nullptr ? record->mInstrumentId : 0);
    if (descriptors == nullptr)
    {
        return "";
    }
    std::vector<std::string> names;
    for (uint32_t i = 0; i < descriptors->GetVstCount(); ++i)
    {
        names.push_back(descriptors->GetDescriptor(static_cast<int32_t>(i)).mName);
    }
    return CompleteFromCandidates(words[index], names, false);
}

// --- Socket server --------------------------------------------------------------------------------------------------

std::string RemoteController::GetSocketPath(std::string_view serverName)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
    {
        return std::string(runtime) + "/Quorvel." + std::string(serverName);
    }
    return "/tmp/Quorvel." + std::string(serverName) + "." + std::to_string(::getuid());
}

bool RemoteController::StartServer(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
    {
        QLOG_ERROR("pc_comm", "Remote console: socket path too long: ", path);
        return false;
    }
    struct stat status
    {
    };
    if (::lstat(path.c_str(), &status) == 0)
    {
        // Only a stale socket of our own is replaced; anything else at that path is left alone.
        if (!S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
        {
            QLOG_ERROR("pc_comm", "Remote console: ", path, " exists and is not our socket");
            return false;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 4) != 0)
    {
        QLOG_ERROR("pc_comm", "Remote console: cannot listen on ", path, ": ", std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (::pipe2(mStopPipe, O_CLOEXEC) != 0)
    {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    mListenFd = fd;
    mSocketPath = path;
    mServerThread = std::thread([this] { ServeLoop(); });
    return true;
}

void RemoteController::StopServer()
{
    mStopping = true;
    if (mStopPipe[1] >= 0)
    {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(mStopPipe[1], &byte, 1);
    }
    if (mServerThread.joinable())
    {
        mServerThread.join();
    }
    for (int& fd : mStopPipe)
    {
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
    }
    if (mListenFd >= 0)
    {
        ::close(mListenFd);
        mListenFd = -1;
        ::unlink(mSocketPath.c_str());
    }
}

bool RemoteController::WaitReadable(int fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {mStopPipe[0], POLLIN, 0}};
    while (!mStopping)
    {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready < 0 || (fds[1].revents & POLLIN) != 0)
        {
            return false;
        }
        if (fds[0].revents != 0)
        {
            return true;
        }
    }
    return false;
}

void RemoteController::ServeLoop()
{
    SetCurrentThreadName("Remote console");
    while (WaitReadable(mListenFd))
    {
        const int client = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
        {
            continue;
        }
        if (!StandaloneHostLink::IsPeerUser(client, ::getuid()))
        {
            QLOG_ERROR("pc_comm", "Remote console: connection refused, the peer runs as another user");
            ::close(client);
            continue;
        }
        ServeClient(client);
        ::close(client);
    }
}

void RemoteController::ServeClient(int fd)
{
    std::string pending;
    char buffer[4096];
    const auto sendReply = [fd](const std::string& reply)
    {
        const std::string frame = reply + '\0';
        size_t sent = 0;
        while (sent < frame.size())
        {
            const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    };
    while (WaitReadable(fd))
    {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return;
        }
        pending.append(buffer, static_cast<size_t>(got));
        size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos)
        {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
            {
                line.pop_back();
            }
            if (line.size() > kMaxLineLength)
            {
                sendReply("Error: command line too long.");
                return;
            }
            const std::optional<std::string> reply = RunOnMessageThread(line);
            if (!reply.has_value() || !sendReply(*reply))
            {
                return;
            }
        }
        if (pending.size() > kMaxLineLength)
        {
            sendReply("Error: command line too long.");
            return;
        }
    }
}

std::optional<std::string> RemoteController::RunOnMessageThread(const std::string& line)
{
    const auto run = [this](const std::string& text)
    {
        try
        {
            return ExecuteCommand(text);
        }
        catch (const std::exception& error)
        {
            return std::string("Error: ") + error.what();
        }
    };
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
            RunGuardedCallback("pc_comm", "remote command",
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
