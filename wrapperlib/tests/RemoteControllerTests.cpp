// The remote command console: the command-line parser and its error replies, the command table, parameter, MIDI and
// diagnostic commands against a controller, and the console's socket (frames of the messaging library) with its
// hand-off to the message thread, which a stopping console abandons.
#include "basictools/tests/TestSupport.h"
#include "ipc/src/IPCClient.h"
#include "wrapperlib/src/Remote/RemoteController.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/tests/RecordingHostListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace Quorvel::WrapperLib;
using Quorvel::IPC::IPCClient;
using Quorvel::IPC::IPCErrorCode;

namespace
{
constexpr uint32_t kConsoleInstrument = 7245;
const std::string kChannel = std::string(kProductDisplayName) + ".control";

class ConsoleController : public BaseController
{
public:
    ConsoleController()
    {
        mSlotStates[0].mInstrumentId = kConsoleInstrument;
        GetMainSlot(0).SetInstrument(kConsoleInstrument);
        InitPartParamIdCache(0, 0);
        mInitialized = true;
    }
};

class RemoteConsole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kConsoleInstrument);
        if (set.GetVstCount() == 0)
        {
            for (const char* name : {"Cutoff", "Master Volume"})
            {
                ParameterDescriptor descriptor;
                descriptor.mName = name;
                descriptor.mDefaultValue = ParamValue(0.0f);
                set.AddVstDescriptor(descriptor);
            }
        }
        mController = std::make_unique<ConsoleController>();
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }

    // Sends one command from another thread, pumping the message thread until the reply has come.
    std::pair<IPCErrorCode, std::string> Ask(const std::string& command, int timeoutMs = 3000)
    {
        auto answer = std::async(std::launch::async,
                                 [&]
                                 {
                                     IPCClient client("console", kChannel, Quorvel::IPC::eTransportSocket, {},
                                                      timeoutMs, false, true);
                                     std::string reply;
                                     IPCErrorCode result = client.SendWithReply(command, true);
                                     if (!result.IsError())
                                     {
                                         result = client.WaitReply(reply);
                                     }
                                     return std::pair{result, reply};
                                 });
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        return answer.get();
    }

    testsupport::TempDir mData{"tessaro_console"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    testsupport::ScopedEnv mRuntime{"XDG_RUNTIME_DIR", mData.Path()};
    std::unique_ptr<ConsoleController> mController;
};
} // namespace

TEST(RemoteConsoleParser, SplitsWordsLikeAnEscapedList)
{
    using Tokens = RemoteController::Tokens;
    EXPECT_EQ(RemoteController::Tokenize("set \"Master Volume\" -6"), (Tokens{"set", "Master Volume", "-6"}));
    EXPECT_EQ(RemoteController::Tokenize("a  b "), (Tokens{"a", "", "b", ""}));
    EXPECT_EQ(RemoteController::Tokenize("a\\\"b \\\\ x\\ny"), (Tokens{"a\"b", "\\", "x\ny"}));
    EXPECT_EQ(RemoteController::Tokenize("\"open quote runs on"), (Tokens{"open quote runs on"}));
    EXPECT_TRUE(RemoteController::Tokenize("").empty());
    EXPECT_THROW(RemoteController::Tokenize("a\\q"), std::runtime_error);
    EXPECT_THROW(RemoteController::Tokenize("a\\"), std::runtime_error);
}

TEST(RemoteConsoleParser, CompletesFromCandidatesIgnoringCase)
{
    const std::vector<std::string> candidates = {"Cutoff", "cutoff env", "Resonance", "C"};
    EXPECT_EQ(CompleteFromCandidates("cut", candidates, false), "Cutoff\ncutoff env");
    EXPECT_EQ(CompleteFromCandidates("", candidates, false), "Cutoff\ncutoff env\nResonance\nC");
    EXPECT_EQ(CompleteFromCandidates("zz", candidates, false), "");
    EXPECT_EQ(CompleteFromCandidates("zz", candidates, true), "Cutoff\ncutoff env\nResonance\nC");
}

TEST_F(RemoteConsole, ParserAndDispatchRepliesFollowTheTable)
{
    RemoteController console(mController.get(), "ParserTest.control");
    RemoteController detached(nullptr, "Detached.control");
    const std::string all38 =
        "cc\nclick\ndebug_repaint\ndeletebank\nexport\nget\nget1\nget2\nget_preset\nget_preset1\nget_preset2\nhelp\n"
        "import\nis_loading_preset\nlist\nlist_presets\nload\nload1\nload2\nlogs\nmidi\nmouse\nnext\nnote\nnoteplayed\n"
        "perf\nprev\nsave\nsaveas\nsaveto\nset\nset1\nset2\nset_audio_output\nset_midi_input\nshow_macro\nsignal\n"
        "smooth_preset_transition";
    const struct
    {
        RemoteController* console;
        const char* line;
        std::string reply;
    } rows[] = {
        {&console, "", "Error: empty command"},
        {&console, "get \\x", "Error: can't parse command: unknown escape sequence"},
        {&console, "get \\", "Error: can't parse command: cannot end with escape"},
        {&console, "--complete 0", all38},
        {&console, "s --complete 0",
         "save\nsaveas\nsaveto\nset\nset1\nset2\nset_audio_output\nset_midi_input\nshow_macro\nsignal\n"
         "smooth_preset_transition"},
        {&console, "he --complete 0", "help"},
        {&console, "zz --complete 0", ""},
        {&console, "set --complete 3", "Error: internal autocompletion error."},
        {&console, "set --complete", "Error: internal autocompletion error."},
        {&console, "set --complete x", "Error: internal autocompletion error."},
        {&console, "set --complete -1", "Error: internal autocompletion error."},
        {&console, "set --complete 2", "Error: internal autocompletion error"}, // reaches the completer of set
        {&console, "help sa --complete 1", "save\nsaveas\nsaveto"},
        {&console, "foo --complete 1", ""},
        {&console, "HELP", "Error: command 'HELP' not found. Type 'help' for a list of commands."},
        {&console, "   ", "Error: command '' not found. Type 'help' for a list of commands."},
        {&console, "\thelp", "Error: command '\thelp' not found. Type 'help' for a list of commands."},
        {&console, "next", "Error: The preset Browser Controller hasn't been created yet"},
        {&detached, "get Cutoff", "Error: no access to controller."},
        {&detached, "get Cut --complete 1", ""},
    };
    for (const auto& row : rows)
    {
        std::string reply;
        try
        {
            reply = row.console->ExecuteCommand(row.line);
        }
        catch (const std::exception& error)
        {
            // What the message-thread job answers for a command that throws.
            reply = std::string("Error: ") + error.what();
        }
        EXPECT_EQ(reply, row.reply) << row.line;
    }
    EXPECT_THROW(console.GetCommand("nope"), std::out_of_range);
    EXPECT_EQ(console.GetCommand("get").mUsage, "get param [param ...] :");
    EXPECT_NE(console.GetCommand("set1").mHelp.find("Ex: set1 Cutoff 0.5n\n"), std::string::npos);
}

TEST_F(RemoteConsole, ParameterCommandsSetAndReadValues)
{
    RemoteController console(mController.get(), "ParamTest.control");
    EXPECT_EQ(console.ExecuteCommand("set Cutoff 0.25n \"Master Volume\" 0.5n"),
              "\"Cutoff\" -> 0.250000n\n\"Master Volume\" -> 0.500000n\n");
    EXPECT_FLOAT_EQ(Value(0), 0.25f);
    EXPECT_FLOAT_EQ(Value(1), 0.5f);
    EXPECT_EQ(console.ExecuteCommand("set Cutoff 1"), "\"Cutoff\" -> 1.000000 (1.000000n)\n");
    EXPECT_FLOAT_EQ(Value(0), 1.0f);
    EXPECT_EQ(console.ExecuteCommand("get Cutoff \"Master Volume\" Nope"),
              "Cutoff: 1.000000(1.000000)\nMaster Volume: 0.500000(0.500000)\nError: invalid parameter name: Nope\n");
    const std::pair<const char*, std::string> rows[] = {
        {"set Cutoff 1.5n", "Error: bad normalized value for param Cutoff: 1.5n\n"},
        {"set Cutoff -0.1n", "Error: bad normalized value for param Cutoff: -0.1n\n"},
        {"set Cutoff nann", "Error: bad normalized value for param Cutoff: nann\n"},
        {"set Cutoff abc", "Error: incorrect value for param Cutoff: abc\n"},
        {"set Cutoff 2", "Error: bad mapped value for param Cutoff: 2.\nShould be between 0.000000 and 1.000000.\n"},
        {"set Nope 1", "Error: invalid parameter name: Nope\n"},
        {"set1 Cutoff 1", "Error: invalid parameter name: Cutoff\n"}, // this controller has no part 1
        {"set \"\" 1", "Error: empty argument.\n"},
        {"set Cutoff", "Error: incorrect number of arguments in command 'set'.\nusage: set param value [param value ...] :"},
        {"set Cutoff 0.5 Reso",
         "Error: incorrect number of arguments in command 'set'.\nusage: set param value [param value ...] :"},
        {"get", "Error: incorrect number of arguments in command 'get'.\nusage: get param [param ...] :"},
        {"get \"\"", "Error: empty argument.\n"},
        {"set Cutoff --complete 2", "Range:0.000000...1.000000\nCurrent:1.000000"},
    };
    for (const auto& [line, reply] : rows)
    {
        EXPECT_EQ(console.ExecuteCommand(line), reply) << line;
    }
    EXPECT_FLOAT_EQ(Value(0), 1.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(console.ExecuteCommand("get zzzz --complete 1"), "");
    EXPECT_EQ(console.ExecuteCommand("get cut --complete 1"), "Cutoff");
    EXPECT_EQ(console.ExecuteCommand("set --complete 1"), "Cutoff\nMaster Volume");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating param names set.");
}

TEST_F(RemoteConsole, MidiCommandsReachOnlyTheStandaloneApplication)
{
    RemoteController console(mController.get(), "MidiTest.control");
    for (const char* line : {"cc 0 74 64", "note on 0 C3 100", "midi 903c40"})
    {
        EXPECT_EQ(console.ExecuteCommand(line), "Error: midi commands only available in standalone.") << line;
    }
    wrappertest::RecordingHostListener listener;
    mController->AttachListener(&listener);
    using Bytes = std::vector<std::vector<uint8_t>>;
    const struct
    {
        const char* line;
        std::string reply;
        Bytes sent;
    } rows[] = {
        {"cc 0 74 64", "", {{0xB0, 0x4A, 0x40}}},
        {"cc 1 74 64 71 0", "", {{0xB1, 0x4A, 0x40}, {0xB1, 0x47, 0x00}}},
        {"cc 0 64", "Error: incorrect number of arguments in command 'cc'.\nusage:\ncc channel number value [number value ...] :", {}},
        {"cc 16 64 127", "Error: bad channel: must be between 0 and 15.", {}},
        {"cc -1 64 127", "Error: bad channel: must be between 0 and 15.", {}},
        {"cc 0 128 0", "Error: bad cc/value: must be between 0 and 127.", {}},
        {"note on 0 C3 100", "", {{0x90, 0x3C, 0x64}}},
        {"note off 0 C3 0 E3 0", "", {{0x80, 0x3C, 0x00}, {0x80, 0x40, 0x00}}},
        {"note on 0 C-2 1", "", {{0x90, 0x00, 0x01}}},
        {"note on 0 G8 1", "", {{0x90, 0x7F, 0x01}}},
        {"note off 3 all", "", {{0xB3, 0x7B, 0x00}}},
        {"note on 3 all", "Error: can't use 'all' for note on. Only note off.", {}},
        {"note up 0 C3 100", "Error: expected 'on' or 'off' after 'note'", {}},
        {"midi 90 3C 40", "", {{0x90, 0x3C, 0x40}}},
        {"midi f0 7e 7f 06 01 f7 f8", "", {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0xF8}}},
        {"midi", "Error: empty midi message.", {}},
        {"midi 9G", "Error: bad midi message: 9g", {}},
        {"midi 903", "Error: bad midi message size (should be even): 903", {}},
        {"midi 3c 40", "Error: bad midi message : should start with a status byte", {}},
        {"midi f0 01 02", "Error: Unfinished SysEx: missing F7.", {}},
        {"midi 90 3c 40 b0 07", "Error: bad midi message: length does not match status byte.", {{0x90, 0x3C, 0x40}}},
        {"cc 1 --complete 1", "1\n10\n11\n12\n13\n14\n15", {}},
        {"note o --complete 1", "on\noff", {}},
    };
    for (const auto& row : rows)
    {
        listener.mNotifications.clear();
        EXPECT_EQ(console.ExecuteCommand(row.line), row.reply) << row.line;
        Bytes sent;
        for (const auto& [code, bytes] : listener.mNotifications)
        {
            EXPECT_EQ(code, 3) << row.line;
            sent.push_back(bytes);
        }
        EXPECT_EQ(sent, row.sent) << row.line;
    }
    EXPECT_EQ(console.ExecuteCommand("cc x 1 2"), "Error: bad channel: stoi");
    listener.mNotifications.clear();
    EXPECT_EQ(console.ExecuteCommand("set_audio_output BuiltIn"), "Audio port change notification sended\n");
    EXPECT_EQ(console.ExecuteCommand("set_midi_input Keys"), "Midi in port change notification sended\n");
    ASSERT_EQ(listener.mNotifications.size(), 2u);
    EXPECT_EQ(listener.mNotifications[0].first, 15);
    EXPECT_EQ(listener.mNotifications[1].first, 1);
    mController->AttachListener(nullptr);
    EXPECT_NE(console.ExecuteCommand("set_audio_output BuiltIn").rfind("Error: ", 0), std::string::npos);
}

TEST_F(RemoteConsole, HelpLogsAndNotePlayed)
{
    RemoteController console(mController.get(), "HelpTest.control");
    const std::string help = console.ExecuteCommand("help");
    EXPECT_EQ(help.rfind("Available commands: (type 'help <command>' for more info)\n    cc channel number value "
                         "[number value ...] :\n        send one or more MIDI CCs on a channel.\n    click ",
                         0),
              0u)
        << help;
    EXPECT_EQ(console.ExecuteCommand("help next"), "next :\n    load the next preset in the main slot.\n");
    EXPECT_EQ(console.ExecuteCommand("help nope"),
              "Error: command 'nope' not found. Type 'help' for a list of commands.");
    EXPECT_EQ(console.ExecuteCommand("logs remote_test_category debug"),
              "[LOG] Category remote_test_category updated to debug\n");
    EXPECT_EQ(console.ExecuteCommand("logs x"), "Error: incorrect number of arguments in command 'logs'\n");
    EXPECT_EQ(console.ExecuteCommand("noteplayed"), "[]");
    console.GetPlayingNotes().set(60).set(64).set(67);
    EXPECT_EQ(console.ExecuteCommand("noteplayed"), "[60,64,67]");
    EXPECT_EQ(console.ExecuteCommand("noteplayed x"),
              "Error: incorrect number of arguments in command 'note played'\n");
    EXPECT_EQ(console.ExecuteCommand("perf start"), "Error: no access to perf manager.");
}

TEST_F(RemoteConsole, ServesRequestsOverTheSocket)
{
    mController->CreateRemoteConsole();
    RemoteController* console = mController->GetRemoteController();
    ASSERT_NE(console, nullptr);
    ASSERT_TRUE(console->IsServing());
    EXPECT_EQ(console->GetSocketPathInUse(), mData.Path() + "/Quorvel." + kChannel);
    EXPECT_EQ(std::filesystem::status(console->GetSocketPathInUse()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A frame's text loses one final line feed on the way.
    EXPECT_EQ(Ask("set Cutoff 0.75n").second, "\"Cutoff\" -> 0.750000n");
    EXPECT_EQ(Ask("get Cutoff \"Master Volume\"").second, "Cutoff: 0.750000(0.750000)\nMaster Volume: 0.000000(0.000000)");
    EXPECT_EQ(Ask("get \\q").second, "Error: can't parse command: unknown escape sequence");
    EXPECT_EQ(Ask("load Saw").second, "Error: The preset Browser Controller hasn't been created yet");
    EXPECT_FLOAT_EQ(Value(0), 0.75f);

    // A command frame above the console's bound closes that peer unread; the next peer is served.
    const auto tooLong = Ask(std::string(RemoteController::kMaxCommandFrameSize, 'x'), 500);
    EXPECT_TRUE(tooLong.first.IsError() || tooLong.second.empty());
    EXPECT_EQ(Ask("noteplayed").second, "[]");

    // A second console replaces the first on the same channel.
    mController->CreateRemoteConsole();
    ASSERT_TRUE(mController->GetRemoteController()->IsServing());
    EXPECT_EQ(Ask("get Cutoff").second, "Cutoff: 0.750000(0.750000)");
}

// The server thread waits for the message thread, which is busy replacing or destroying the console: the stop
// abandons the waiting command instead of waiting for it.
TEST_F(RemoteConsole, ConcurrentReplacingOrDestroyingWhileACommandWaits)
{
    for (const bool destroyController : {false, true})
    {
        SetUp();
        mController->CreateRemoteConsole();
        ASSERT_TRUE(mController->GetRemoteController()->IsServing());
        std::atomic<bool> sent{false};
        auto waiting = std::async(std::launch::async,
                                  [&]
                                  {
                                      IPCClient client("console", kChannel, Quorvel::IPC::eTransportSocket, {}, 2000,
                                                       false, true);
                                      std::string reply;
                                      IPCErrorCode result = client.SendWithReply("set Cutoff 0.5n", true);
                                      sent = true;
                                      if (!result.IsError())
                                      {
                                          result = client.WaitReply(reply);
                                      }
                                      return reply;
                                  });
        // The command is handed over but the message thread does not run it yet.
        while (!sent)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        if (destroyController)
        {
            mController.reset();
        }
        else
        {
            mController->CreateRemoteConsole();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(waiting.get(), "");
        // The abandoned job finds its console gone and does nothing.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        if (!destroyController)
        {
            EXPECT_FLOAT_EQ(Value(0), 0.0f);
            EXPECT_EQ(Ask("get Cutoff").second, "Cutoff: 0.000000(0.000000)");
        }
    }
}
