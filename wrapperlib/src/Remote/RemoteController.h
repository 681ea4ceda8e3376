#pragma once

// The remote command console of one instrument: one-line text commands from a program of the same user on the same
// machine, one text reply each. It serves through the messaging library's socket server under the name
// "<product>.control" (frames of the messaging library; peers of other users are refused there). Commands run on the
// JUCE message thread; nothing from a command line ever reaches a shell.

#include "ipc/src/IPCErrorCode.h"
#include "ipc/src/IPCServer.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quorvel::WrapperLib
{

class BaseController;

// The candidates that begin with `prefix` (letter case ignored), one per line in candidate order; without a match all
// candidates when `showAllWhenNoMatch`, else the empty text.
std::string CompleteFromCandidates(std::string_view prefix, const std::vector<std::string>& candidates,
                                   bool showAllWhenNoMatch);

// A decimal byte argument of a MIDI command: std::stoi's errors pass through; a value outside 0..min(maximum, 127)
// throws std::out_of_range "must be between 0 and <max>.".
uint8_t ParseByte(const std::string& word, uint8_t maximum);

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

    // Longest command frame a peer may send; a longer one closes that peer unread.
    static constexpr uint32_t kMaxCommandFrameSize = 64 * 1024;

    // Registers the commands and starts serving on the socket of `serverName`. A console that cannot listen still
    // executes commands given to ExecuteCommand.
    RemoteController(BaseController* controller, std::string_view serverName);
    virtual ~RemoteController();
    RemoteController(const RemoteController&) = delete;
    RemoteController& operator=(const RemoteController&) = delete;

    // Parses and runs one command line on the calling thread (the message thread) and returns the reply. Exceptions
    // of a command pass through; the message-thread job turns them into "Error: " replies.
    std::string ExecuteCommand(std::string_view line);
    // Throws std::out_of_range "Command <name> not found." for an unknown word.
    const CommandInfo& GetCommand(std::string_view name) const;
    std::string CompleteCommandName(std::string_view prefix) const;

    // Splits a line into words: blanks separate, double quotes group, backslash escapes \n, \\ and \". Throws
    // std::runtime_error "unknown escape sequence" or "cannot end with escape".
    static Tokens Tokenize(std::string_view line);

    bool IsServing() const { return mServer.IsListening(); }
    // The socket path while serving; empty otherwise.
    std::string GetSocketPathInUse() const { return mServer.GetSocketPath(); }
    // Bit n set while the engine reports MIDI note n as playing.
    std::bitset<128>& GetPlayingNotes() { return mPlayingNotes; }

private:
    // Case-insensitive order of parameter names; equal names are all kept.
    struct SNoCaseLess
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    void RegisterCommands();
    // The server thread's handler: runs the command on the message thread and answers the peer.
    void OnMessage(const std::shared_ptr<IPC::IMessageServer::Session>& peer, const std::string& message,
                   bool replyExpected);
    // Runs one command on the message thread (at once when the caller holds the message manager) and returns its
    // reply; empty when the console stops first (the waiting job is then abandoned).
    std::optional<std::string> RunOnMessageThread(const std::string& line);
    // ExecuteCommand with its exceptions turned into replies and the "qrc" log lines.
    std::string RunConsoleJob(const std::string& line);

    // Parameters (set, get).
    std::string RunSet(const Tokens& words);
    std::string RunGet(const Tokens& words);
    std::string CompleteSet(const Tokens& words, unsigned long index);
    std::string CompleteGet(const Tokens& words, unsigned long index);
    std::string CompleteParamName(uint32_t slot, const std::string& prefix);
    std::optional<uint32_t> ResolveParamId(uint32_t slot, const std::string& name) const;
    // The id of a command's parameter word; empty, with the error line appended to `reply`, for an empty word or
    // value or a name that does not resolve.
    std::optional<uint32_t> ResolveArgument(uint32_t slot, const std::string& name, bool hasValue,
                                            std::string& reply) const;
    uint32_t GetInstrumentId() const;

    // MIDI into the standalone application (cc, note, midi).
    std::string RunCc(const Tokens& words);
    std::string RunNote(const Tokens& words);
    std::string RunMidi(const Tokens& words);
    std::string CompleteCc(const Tokens& words, unsigned long index);
    std::string CompleteNote(const Tokens& words, unsigned long index);
    std::string SendMidiBytes(const std::vector<uint8_t>& bytes);

    // Help, diagnostics, editor simulation and devices.
    std::string RunHelp(const Tokens& words);
    std::string CompleteHelp(const Tokens& words, unsigned long index);
    std::string RunLogs(const Tokens& words);
    std::string RunNotePlayed(const Tokens& words);
    std::string RunPerf(const Tokens& words);
    std::string RunDebugRepaint(const Tokens& words);
    std::string CompleteDebugRepaint(const Tokens& words, unsigned long index);
    std::string RunMouse(const Tokens& words);
    std::string RunClick(const Tokens& words);
    std::string RunSignal(const Tokens& words);
    std::string RunSetAudioOutput(const Tokens& words);
    std::string RunSetMidiInput(const Tokens& words);
    // Preset, bank and macro commands: they answer that the preset browser does not exist yet.
    std::string RunPresetCommand(const Tokens& words);

    std::map<std::string, CommandInfo> mCommands;
    BaseController* mController = nullptr;
    IPC::IPCServer mServer;
    std::multiset<std::string, SNoCaseLess> mParamNames[3];
    std::unordered_map<std::string, int> mNoteNames;
    std::bitset<128> mPlayingNotes;
    // Set first when the console stops: the server thread gives up waiting for the message thread.
    std::atomic<bool> mStopping{false};
    // Shared with the jobs posted to the message thread, which may outlive a stopping console.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace Quorvel::WrapperLib
