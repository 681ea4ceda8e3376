// The error codes, the frame body format and the facades' rules that need no peer.

#include "ipc/src/IPCClient.h"
#include "ipc/src/IPCServer.h"
#include "ipc/src/SocketFrame.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Quorvel::IPC
{
namespace
{

TEST(IPCErrorCodes, TextsFollowTheCodeTableAndSuccessReadsEmpty)
{
    const struct
    {
        int32_t code;
        std::string detail;
        std::string expected;
    } cases[] = {
        {IPCErrorCode::eNoError, "", ""},
        {IPCErrorCode::eNoError, "kept", "kept"},
        {IPCErrorCode::eUnknownError, "", "Unknown error."},
        {IPCErrorCode::eConnectionFailed, "", "Connection to server process failed. "},
        {IPCErrorCode::eReplyTimeout, "", "Timeout while waiting for a reply."},
        {IPCErrorCode::eBusy, "", "Another operation is in progress."},
        {IPCErrorCode::eNoPendingReply, "", "Tried to receive a reply but no message was sent."},
        {IPCErrorCode::eMalformedMessage, " (x)", "The received message is malformed. (x)"},
        {9, "detail alone", "detail alone"},
        {-1, "", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IPCErrorCode(c.code, c.detail).ToString(), c.expected) << c.code;
    }
    EXPECT_STREQ(FixedErrorText(IPCErrorCode::eNoError), "No error.");
    EXPECT_EQ(kIPCNoError.mCode, 0);
    EXPECT_TRUE(kIPCNoError.mMessage.empty());
    EXPECT_EQ(kPipePrefix, R"(\\.\pipe\Quorvel.)");
}

TEST(SocketFrames, AClientRequestForHelpIsThe39ByteFrame)
{
    const std::string frame = MakeFrame(BuildClientBody("console", "help", true));
    EXPECT_EQ(frame, std::string("\x23\x00\x00\x00", 4) + "source:console\nreply:1\nmessage:help");
    EXPECT_EQ(frame.size(), 39u);
    EXPECT_EQ(BuildServerBody("Tessaro.control", kNotifKey, "x"), "source:Tessaro.control\nnotif:x");
    EXPECT_EQ(DecodeFrameLength(reinterpret_cast<const unsigned char*>("\x01\x02\x00\x00")), 0x0201u);
}

TEST(SocketFrames, BodiesParseOrAreMalformedAsTheTableSays)
{
    const struct
    {
        std::string body;
        bool valid;
        std::string source;
        bool reply;
        bool notification;
        std::string text;
    } cases[] = {
        {"source:console\nreply:1\nmessage:help", true, "console", true, false, "help"},
        {"source:console\nreply:0\nmessage:help", true, "console", false, false, "help"},
        {"source:srv\nmessage:answer", true, "srv", false, false, "answer"},
        {"source:srv\nnotif:ping", true, "srv", false, true, "ping"},
        {"source=x\nmessage:t", true, "x", false, false, "t"},         // the seventh byte is not examined
        {"source:\nmessage:t", true, "", false, false, "t"},           // an empty source still has 7 bytes
        {"source\nmessage:t", false, "", false, false, ""},            // first line too short
        {"sorcer:x\nmessage:t", false, "", false, false, ""},          // bad first line
        {"source:x\nreply:2\nmessage:t", false, "", false, false, ""}, // reply neither 0 nor 1
        {"source:x\nreply:10\nmessage:t", false, "", false, false, ""},
        {"source:x\nreply:\nmessage:t", false, "", false, false, ""},
        {"source:x\nreply:1\ntext:t", false, "", false, false, ""}, // unknown key
        {"source:x\nreply:1\n", false, "", false, false, ""},
        {"", false, "", false, false, ""},
    };
    for (const auto& c : cases)
    {
        SFrameHeader header;
        ASSERT_EQ(ParseFrameHeader(c.body, header), c.valid) << c.body;
        if (!c.valid)
        {
            continue;
        }
        EXPECT_EQ(header.mSource, c.source) << c.body;
        EXPECT_EQ(header.mReplyExpected, c.reply) << c.body;
        EXPECT_EQ(header.mIsNotification, c.notification) << c.body;
        EXPECT_EQ(ReadMessageText(std::string_view(c.body).substr(header.mTextOffset)), c.text) << c.body;
    }
}

TEST(SocketFrames, InnerEmptyLinesSurviveLeadingOnesAndOneFinalNewlineGo)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\n\nb", "a\n\nb"}, {"\n\na\nb", "a\nb"}, {"a\n", "a"},   {"a\n\n", "a\n"},
        {"", ""},             {"\n", ""},           {"a\n\n\nb\n", "a\n\n\nb"},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(ReadMessageText(text), expected) << text;
    }
}

class IPCFacades : public ::testing::Test
{
protected:
    testsupport::TempDir mRuntime{"ipc_rt"};
    testsupport::ScopedEnv mEnv{"XDG_RUNTIME_DIR", mRuntime.Path()};
};

TEST_F(IPCFacades, ClientRulesWithoutAServer)
{
    IPCClient client("tester", "Nobody.control", eTransportSocket, {}, 200, false, false);
    std::string reply = "untouched";
    const IPCErrorCode none = client.WaitReply(reply);
    EXPECT_EQ(none.mCode, IPCErrorCode::eNoPendingReply);
    EXPECT_EQ(none.ToString(), "Tried to receive a reply but no message was sent.");
    EXPECT_EQ(client.Send("hello", true).mCode, IPCErrorCode::eConnectionFailed);
    EXPECT_EQ(client.SendWithReply("hello", true).mCode, IPCErrorCode::eConnectionFailed);
    EXPECT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eNoPendingReply);
}

TEST_F(IPCFacades, XpcTransportIsAStandInThatNeverConnectsNorListens)
{
    testsupport::LogCapture log("ipc debug\n");
    IPCClient client("tester", "Helper", eTransportXPC, {}, 100, true, true);
    std::string reply;
    EXPECT_EQ(client.Send("x", true).mCode, IPCErrorCode::eConnectionFailed);
    EXPECT_EQ(client.Send("x", false).mCode, IPCErrorCode::eConnectionFailed);
    EXPECT_EQ(client.Connect().mCode, IPCErrorCode::eConnectionFailed);
    EXPECT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eConnectionFailed);
    IPCServer server("Helper", eTransportXPC);
    server.RunServer([](auto, const std::string&, bool) {});
    EXPECT_FALSE(server.IsListening());
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(log.CountContaining("XPC transport does not exist"), 2u);
}

TEST_F(IPCFacades, AnUnknownTransportAnswersUnknownError)
{
    IPCClient client("tester", "x", 7, {}, 100, false, true);
    std::string reply;
    EXPECT_EQ(client.Send("x", true).mCode, IPCErrorCode::eUnknownError);
    EXPECT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eUnknownError);
    IPCServer server("x", 7);
    server.RunServer([](auto, const std::string&, bool) {});
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.GetSessionCount(), 0u);
}

} // namespace
} // namespace Quorvel::IPC
