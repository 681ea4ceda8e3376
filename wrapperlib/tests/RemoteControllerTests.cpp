// The remote command console: the command-line parser and its error replies, parameter commands against a controller,
// and the socket channel (one line per request, NUL-terminated replies, a path that is not ours left alone).
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/RemoteController.h"
#include "wrapperlib/src/VST3/StandaloneHostLink.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kConsoleInstrument = 7245;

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

    testsupport::TempDir mData{"tessaro_console"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    testsupport::ScopedEnv mRuntime{"XDG_RUNTIME_DIR", mData.Path()};
    std::unique_ptr<ConsoleController> mController;
};

// Sends the request and reads one NUL-terminated reply.
std::string Ask(int fd, const std::string& request)
{
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    {
        return "<send failed>";
    }
    std::string reply;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1)
    {
        if (c == '\0')
        {
            return reply;
        }
        reply += c;
    }
    return "<closed>";
}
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

TEST(RemoteConsoleParser, ErrorRepliesWithoutController)
{
    testsupport::TempDir data{"tessaro_console_parser"};
    testsupport::ScopedEnv runtime{"XDG_RUNTIME_DIR", data.Path()};
    RemoteController console(nullptr, "ParserTest.control");
    const std::pair<const char*, const char*> rows[] = {
        {"", "Error: empty command"},
        {"get Cutoff", "Error: no access to controller."},
        {"   ", "Error: no access to controller."},
        {"get \\x", "Error: can't parse command: unknown escape sequence"},
        {"get \\", "Error: can't parse command: cannot end with escape"},
        {"get --complete", "Error: internal autocompletion error."},
        {"get --complete abc", "Error: internal autocompletion error."},
        {"get --complete -1", "Error: internal autocompletion error."},
        {"get --complete 9", "Error: internal autocompletion error."},
        {"get Cut --complete 1", ""},
        {"se --complete 0", "set\nset1\nset2"},
        {"--complete 0", "get\nget1\nget2\nhelp\nlogs\nnoteplayed\nset\nset1\nset2"},
    };
    for (const auto& [line, reply] : rows)
    {
        EXPECT_EQ(console.ExecuteCommand(line), reply) << line;
    }
    EXPECT_THROW(console.GetCommand("nope"), std::out_of_range);
    EXPECT_EQ(console.GetCommand("get").mUsage, "get param [param ...] :");
}

TEST(RemoteConsoleParser, CompletesFromCandidatesIgnoringCase)
{
    const std::vector<std::string> candidates = {"Cutoff", "cutoff env", "Resonance", "C"};
    EXPECT_EQ(CompleteFromCandidates("cut", candidates, false), "Cutoff\ncutoff env");
    EXPECT_EQ(CompleteFromCandidates("", candidates, false), "Cutoff\ncutoff env\nResonance\nC");
    EXPECT_EQ(CompleteFromCandidates("zz", candidates, false), "");
    EXPECT_EQ(CompleteFromCandidates("zz", candidates, true), "Cutoff\ncutoff env\nResonance\nC");
}

TEST_F(RemoteConsole, ParameterCommandsSetAndReadValues)
{
    RemoteController console(mController.get(), "ParamTest.control");
    EXPECT_EQ(console.ExecuteCommand("set Cutoff 0.25n \"Master Volume\" 0.5n"), "");
    EXPECT_FLOAT_EQ(Value(0), 0.25f);
    EXPECT_FLOAT_EQ(Value(1), 0.5f);
    EXPECT_EQ(console.ExecuteCommand("set Cutoff 7n"), ""); // clamped to the normalized range
    EXPECT_FLOAT_EQ(Value(0), 1.0f);
    EXPECT_EQ(console.ExecuteCommand("get Cutoff \"Master Volume\""),
              "Cutoff: 1.00 (1.0000)\nMaster Volume: 0.50 (0.5000)\n");

    EXPECT_EQ(console.ExecuteCommand("set Cutoff abc"), "Error: invalid value 'abc' for parameter 'Cutoff'.\n");
    EXPECT_EQ(console.ExecuteCommand("set Cutoff nan"), "Error: invalid value 'nan' for parameter 'Cutoff'.\n");
    EXPECT_EQ(console.ExecuteCommand("set Nope 1"), "Error: parameter 'Nope' not found.\n");
    EXPECT_EQ(console.ExecuteCommand("set1 Cutoff 1"), "Error: parameter 'Cutoff' not found.\n"); // no Part 1 here
    EXPECT_EQ(console.ExecuteCommand("set Cutoff"), "Error: usage: set param value [param value ...] :");
    EXPECT_EQ(console.ExecuteCommand("frobnicate"),
              "Error: command 'frobnicate' not found. Type 'help' for a list of commands.");
    EXPECT_EQ(console.ExecuteCommand("logs remote_test notalevel"), "Error: unknown log level 'notalevel'.");
    EXPECT_EQ(console.ExecuteCommand("get Cut --complete 1"), "Cutoff");
    EXPECT_FLOAT_EQ(Value(0), 1.0f);
}

TEST_F(RemoteConsole, ServesRequestsOverTheSocket)
{
    mController->CreateRemoteConsole();
    RemoteController* console = mController->GetRemoteController();
    ASSERT_NE(console, nullptr);
    ASSERT_TRUE(console->IsServing());
    EXPECT_EQ(console->GetSocketPathInUse(), mData.Path() + "/Quorvel.Tessaro.control");
    EXPECT_EQ(std::filesystem::status(console->GetSocketPathInUse()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::vector<std::string> replies;
    std::atomic<bool> done{false};
    std::thread client(
        [&]
        {
            const int fd = StandaloneHostLink::ConnectTo(console->GetSocketPathInUse());
            if (fd >= 0)
            {
                replies.push_back(Ask(fd, "set Cutoff 0.75n\n"));
                replies.push_back(Ask(fd, "get Cutoff\r\n"));
                replies.push_back(Ask(fd, "get \\q\n"));
                replies.push_back(Ask(fd, std::string(RemoteController::kMaxLineLength + 10, 'x') + "\n"));
                char c = 0;
                replies.push_back(::recv(fd, &c, 1, 0) == 0 ? "<closed>" : "<open>");
                ::close(fd);
            }
            done = true;
        });
    while (!done)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    client.join();
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[0], "");
    EXPECT_EQ(replies[1], "Cutoff: 0.75 (0.7500)\n");
    EXPECT_EQ(replies[2], "Error: can't parse command: unknown escape sequence");
    EXPECT_EQ(replies[3], "Error: command line too long.");
    EXPECT_EQ(replies[4], "<closed>");
    EXPECT_FLOAT_EQ(Value(0), 0.75f);

    // A second console replaces the first on the same channel.
    const std::string path = console->GetSocketPathInUse();
    mController->CreateRemoteConsole();
    ASSERT_TRUE(mController->GetRemoteController()->IsServing());
    const int fd = StandaloneHostLink::ConnectTo(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
}

TEST_F(RemoteConsole, LeavesAPathThatIsNotItsSocketAlone)
{
    const std::string path = RemoteController::GetSocketPath("Squat.control");
    {
        std::ofstream file(path);
        file << "keep";
    }
    RemoteController console(mController.get(), "Squat.control");
    EXPECT_FALSE(console.IsServing());
    EXPECT_EQ(testsupport::ReadFile(path), "keep");
    // Commands still run in process.
    EXPECT_EQ(console.ExecuteCommand("get Cutoff"), "Cutoff: 0.00 (0.0000)\n");
}
