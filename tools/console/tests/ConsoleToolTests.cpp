// tessaro-console as a user runs it: against a server of the messaging library, and with none.

#include "ipc/src/IPCServer.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{

// Runs the tool with `arguments` and returns its exit status and standard output.
std::pair<int, std::string> RunConsole(const std::string& arguments)
{
    const std::string command = std::string(TESSARO_CONSOLE_PATH) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        return {-1, ""};
    }
    std::string output;
    char buffer[256];
    while (const size_t got = std::fread(buffer, 1, sizeof(buffer), pipe))
    {
        output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ConsoleTool, PrintsTheReplyAndFailsWithoutAServer)
{
    testsupport::TempDir runtime{"console_tool"};
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.Path()};
    EXPECT_EQ(RunConsole("--timeout 500 help").first, 1);
    EXPECT_EQ(RunConsole("").first, 2);

    Quorvel::IPC::IPCServer server("Tessaro.control", Quorvel::IPC::eTransportSocket);
    std::string received;
    server.RunServer(
        [&](std::shared_ptr<Quorvel::IPC::IMessageServer::Session> peer, const std::string& text, bool replyExpected)
        {
            received = text + "|" + peer->GetSource() + "|" + (replyExpected ? "1" : "0");
            peer->Reply("[LOG] Category midi updated to debug\n");
        });
    const auto [status, output] = RunConsole("logs midi debug");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "[LOG] Category midi updated to debug\n");
    server.Stop();
    EXPECT_EQ(received, "logs midi debug|console|1");
}

} // namespace
