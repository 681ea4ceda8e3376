#pragma once

// The remote command console of one instrument: one-line text commands from a program of the same user on the same
// machine, served on a Unix-domain stream socket named after the channel ("Tessaro.control"). A request is one line
// ended by a line feed; every reply is the reply text followed by one NUL byte. A peer that runs as another user is
// disconnected before a byte is read. Commands run on the JUCE message thread; nothing is ever passed to a shell.

#include <atomic>
#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Quorvel::WrapperLib
{

class BaseController;

// The candidates that begin with `prefix` (letter case ignored), one per line in candidate order; without a match all
// candidates when `showAllWhenNoMatch`, else the empty text.
std::string CompleteFromCandidates(std::string_view prefix, const std::vector<std::string>& candidates,
                                   bool showAllWhenNoMatch);

class RemoteController
{
public:
    using Tokens = std::vector<std::string>;
    using CommandFunction = std::function<std::string(const Tokens&)>;
    using CompletionFunction = std::function<std::string(const Tokens&, unsigned long)>;

    struct CommandInfo
    {
        std::string mUsage;
        std::string mDescription;
        std::string mHelp;
        CommandFunction mHandler;
        CompletionFunction mCompleter;
    };

    // Longest accepted request line, line feed excluded; a longer one is answered with an error and the peer dropped.
    static constexpr size_t kMaxLineLength = 65536;

    // Registers the commands and starts serving on the socket of `serverName` (a failure to listen is logged; the
    // console then still executes commands given to ExecuteCommand).
    RemoteController(BaseController* controller, std::string_view serverName);
    virtual ~RemoteController();
    RemoteController(const RemoteController&) = delete;
    RemoteController& operator=(const RemoteController&) = delete;

    // Parses and runs one command line on the calling thread (the message thread) and returns the reply.
    std::string ExecuteCommand(std::string_view line);
    // Throws std::out_of_range "Command <name> not found." for an unknown word.
    const CommandInfo& GetCommand(std::string_view name) const;
    std::string CompleteCommandName(std::string_view prefix) const;
    std::vector<std::string> GetCommandNames() const;

    // Splits a line into words: blanks separate, double quotes group, backslash escapes \n, \\ and \". Throws
    // std::runtime_error "unknown escape sequence" or "cannot end with escape".
    static Tokens Tokenize(std::string_view line);
    // "$XDG_RUNTIME_DIR/Quorvel.<name>" when the runtime folder is set, else "/tmp/Quorvel.<name>.<uid>".
    static std::string GetSocketPath(std::string_view serverName);

    bool IsServing() const { return mListenFd >= 0; }
    const std::string& GetSocketPathInUse() const { return mSocketPath; }
    // Bit n set while the engine reports MIDI note n as playing.
    std::bitset<128>& GetPlayingNotes() { return mPlayingNotes; }

private:
    void RegisterCommands();
    bool StartServer(const std::string& path);
    void StopServer();
    void ServeLoop();
    void ServeClient(int fd);
    bool WaitReadable(int fd);
    // Runs one request on the message thread (at once when there is no other) and returns the reply; empty when the
    // console stops first.
    std::optional<std::string> RunOnMessageThread(const std::string& line);

    std::string Help(const Tokens& words);
    std::string SetParams(const Tokens& words);
    std::string GetParams(const Tokens& words);
    std::string Logs(const Tokens& words);
    std::string NotePlayed(const Tokens& words);
    std::string CompleteParamName(const Tokens& words, unsigned long index);
    // The parameter id of a name in the part addressed by the command word's last character ('1', '2' or none).
    std::optional<uint32_t> FindParamId(const std::string& commandWord, const std::string& name) const;

    std::map<std::string, CommandInfo> mCommands;
    BaseController* mController = nullptr;
    std::bitset<128> mPlayingNotes;
    std::string mSocketPath;
    int mListenFd = -1;
    int mStopPipe[2] = {-1, -1};
    std::atomic<bool> mStopping{false};
    std::thread mServerThread;
    // Shared with the jobs posted to the message thread, which may outlive a stopping console.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace Quorvel::WrapperLib
