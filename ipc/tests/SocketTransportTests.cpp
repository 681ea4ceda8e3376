// The socket transport against real peers: a real server with a raw client that writes exact bytes, and a real
// client with a raw server that answers exact bytes.

#include "ipc/src/IPCClient.h"
#include "ipc/src/IPCServer.h"
#include "ipc/src/SocketClient.h"
#include "ipc/src/SocketFrame.h"
#include "ipc/src/SocketPlace.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quorvel::IPC
{
namespace
{

using namespace std::chrono_literals;

const std::string kServerName = "Tester.control";

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A blocking raw socket connected to `path`, or -1.
int RawConnect(const std::string& path)
{
    sockaddr_un address{};
    socklen_t length = 0;
    if (!MakeSocketAddress(path, address, length))
    {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

void WriteAll(int fd, const std::string& bytes)
{
    size_t offset = 0;
    while (offset < bytes.size())
    {
        const ssize_t sent = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (sent <= 0)
        {
            return;
        }
        offset += static_cast<size_t>(sent);
    }
}

// Whether the other end closes `fd` within the limit: end of input, or a reset when it closed with our bytes unread.
bool ClosedByPeer(int fd, int limitMs = 2000)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limitMs) <= 0)
    {
        return false;
    }
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

// One whole frame's body from a blocking socket; empty on failure.
std::string ReadRawFrame(int fd)
{
    unsigned char lengthBytes[4] = {};
    if (::recv(fd, lengthBytes, 4, MSG_WAITALL) != 4)
    {
        return {};
    }
    std::string body(DecodeFrameLength(lengthBytes), '\0');
    if (!body.empty() && ::recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
    {
        return {};
    }
    return body;
}

// A raw listening socket at the place a client of kServerName looks, or -1.
int RawListener()
{
    std::string problem;
    const std::optional<std::string> path = ResolveSocketPath(kServerName, true, problem);
    sockaddr_un address{};
    socklen_t length = 0;
    if (!path.has_value() || !MakeSocketAddress(*path, address, length))
    {
        return -1;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0)
    {
        ::close(listener);
        return -1;
    }
    return listener;
}

struct SReceived
{
    std::string mSource;
    std::string mText;
    bool mReplyExpected = false;
    int64_t mId = 0;
};

class SocketTransport : public ::testing::Test
{
protected:
    std::string SocketPath() const { return mRuntime.Path() + "/Quorvel." + kServerName; }

    // Starts a server that records every message and answers "re:" + the text when a reply is expected.
    void StartServer(IPCServer& server)
    {
        server.RunServer(
            [this](std::shared_ptr<IMessageServer::Session> peer, const std::string& text, bool replyExpected)
            {
                const std::lock_guard lock(mMutex);
                mReceived.push_back({peer->GetSource(), text, replyExpected, peer->GetId()});
                mLastPeer = peer;
                if (replyExpected)
                {
                    peer->Reply("re:" + text);
                }
            });
        ASSERT_TRUE(WaitUntil([&] { return server.IsListening(); }));
    }
    std::vector<SReceived> Received()
    {
        const std::lock_guard lock(mMutex);
        return mReceived;
    }

    testsupport::TempDir mRuntime{"ipc_rt"};
    testsupport::ScopedEnv mEnv{"XDG_RUNTIME_DIR", mRuntime.Path()};
    std::mutex mMutex;
    std::vector<SReceived> mReceived;
    std::shared_ptr<IMessageServer::Session> mLastPeer;
};

TEST_F(SocketTransport, ARequestWithReplyTravelsBothWays)
{
    IPCServer server(kServerName, eTransportSocket);
    StartServer(server);
    IPCClient client("console", kServerName, eTransportSocket, {}, 2000, false, true);
    ASSERT_EQ(client.SendWithReply("help", true).mCode, IPCErrorCode::eNoError);
    EXPECT_EQ(client.SendWithReply("again", true).mCode, IPCErrorCode::eBusy);
    EXPECT_EQ(client.Send("again", true).mCode, IPCErrorCode::eBusy);
    std::string reply;
    ASSERT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eNoError);
    EXPECT_EQ(reply, "re:help");
    EXPECT_EQ(client.Send("no answer wanted", true).mCode, IPCErrorCode::eNoError);
    ASSERT_EQ(client.SendWithReply("a\n\nb\n", false).mCode, IPCErrorCode::eNoError);
    ASSERT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eNoError);
    EXPECT_EQ(reply, "re:a\n\nb");
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 3; }));
    const std::vector<SReceived> received = Received();
    EXPECT_EQ(received[0].mSource, "console");
    EXPECT_EQ(received[0].mText, "help");
    EXPECT_TRUE(received[0].mReplyExpected);
    EXPECT_EQ(received[0].mId, 1);
    EXPECT_FALSE(received[1].mReplyExpected);
    EXPECT_EQ(received[2].mText, "a\n\nb");
}

TEST_F(SocketTransport, TheClientWritesExactlyTheDocumentedFrame)
{
    const int listener = RawListener();
    ASSERT_GE(listener, 0);

    std::vector<std::string> notifications;
    std::mutex notificationMutex;
    SocketClient client("console", kServerName,
                        [&](const std::string& text)
                        {
                            const std::lock_guard lock(notificationMutex);
                            notifications.push_back(text);
                        },
                        2000, true);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(client.SendWithReply("help", false).mCode, IPCErrorCode::eNoError);
    char bytes[39] = {};
    ASSERT_EQ(::recv(peer, bytes, sizeof(bytes), MSG_WAITALL), 39);
    EXPECT_EQ(std::string(bytes, 39), std::string("\x23\x00\x00\x00", 4) + "source:console\nreply:1\nmessage:help");
    // A notification while the client waits reaches the callback; the reply frame has no "reply" line.
    WriteAll(peer, MakeFrame(BuildServerBody("srv", kNotifKey, "tick")));
    WriteAll(peer, MakeFrame(BuildServerBody("srv", kMessageKey, "answer\n")));
    std::string reply;
    ASSERT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eNoError);
    EXPECT_EQ(reply, "answer");
    // A notification between requests.
    WriteAll(peer, MakeFrame(BuildServerBody("srv", kNotifKey, "tock")));
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const std::lock_guard lock(notificationMutex);
            return notifications.size() == 2;
        }));
    EXPECT_EQ(notifications, (std::vector<std::string>{"tick", "tock"}));

    // Malformed replies: each gives eMalformedMessage.
    const std::string malformed[] = {
        MakeFrame("sorcer:srv\nmessage:x"),
        MakeFrame("source:srv\nreply:2\nmessage:x"),
        MakeFrame("source:srv\nanswer:x"),
        std::string(4, '\0'),
    };
    for (const std::string& frame : malformed)
    {
        ASSERT_EQ(client.SendWithReply("q", false).mCode, IPCErrorCode::eNoError);
        ASSERT_FALSE(ReadRawFrame(peer).empty());
        WriteAll(peer, frame);
        EXPECT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eMalformedMessage) << frame;
    }
    // An over-long length is refused unread, and the connection dropped.
    ASSERT_EQ(client.SendWithReply("q", false).mCode, IPCErrorCode::eNoError);
    ASSERT_FALSE(ReadRawFrame(peer).empty());
    WriteAll(peer, std::string("\x00\x00\x00\x7f", 4));
    EXPECT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eMalformedMessage);
    EXPECT_TRUE(ClosedByPeer(peer));

    ::close(peer);
    ::close(listener);
}

TEST_F(SocketTransport, WaitReplyAgainstASilentServerGivesNoErrorAndAnEmptyTextAfterTheTimeOut)
{
    const int listener = RawListener();
    ASSERT_GE(listener, 0);
    IPCClient client("console", kServerName, eTransportSocket, {}, 300, false, false);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.SendWithReply("help", true).mCode, IPCErrorCode::eNoError);
    std::string reply = "stale";
    EXPECT_EQ(client.WaitReply(reply).mCode, IPCErrorCode::eNoError);
    EXPECT_EQ(reply, "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ::close(listener);
}

TEST_F(SocketTransport, BadFramesCloseThePeerOnTheServerWithoutReachingTheHandler)
{
    IPCServer server(kServerName, eTransportSocket);
    server.SetMaxFrameSize(1024);
    StartServer(server);
    const std::string bad[] = {
        MakeFrame("sorcer:x\nreply:1\nmessage:help"),
        MakeFrame("source:x\nreply:yes\nmessage:help"),
        MakeFrame("source:x\nreply:1\ncommand:help"),
        std::string(4, '\0'),
        std::string("\x01\x04\x00\x00", 4), // 1025 bytes announced, above this server's bound
        std::string("\xff\xff\xff\xff", 4),
    };
    for (const std::string& frame : bad)
    {
        const int fd = RawConnect(SocketPath());
        ASSERT_GE(fd, 0);
        WriteAll(fd, frame);
        EXPECT_TRUE(ClosedByPeer(fd)) << frame;
        ::close(fd);
    }
    EXPECT_TRUE(Received().empty());
    // A good frame split into pieces is still read whole, and two frames in one write are both handled.
    const int fd = RawConnect(SocketPath());
    const std::string frame = MakeFrame(BuildClientBody("raw", "one", true));
    WriteAll(fd, frame.substr(0, 2));
    std::this_thread::sleep_for(60ms);
    WriteAll(fd, frame.substr(2, 10));
    std::this_thread::sleep_for(60ms);
    WriteAll(fd, frame.substr(12) + MakeFrame(BuildClientBody("raw", "two", true)));
    EXPECT_EQ(ReadRawFrame(fd), "source:" + kServerName + "\nmessage:re:one");
    EXPECT_EQ(ReadRawFrame(fd), "source:" + kServerName + "\nmessage:re:two");
    ::close(fd);
}

TEST_F(SocketTransport, NotificationsReachTheClientCallback)
{
    IPCServer server(kServerName, eTransportSocket);
    StartServer(server);
    std::atomic<int> count{0};
    std::string last;
    std::mutex lastMutex;
    IPCClient client("console", kServerName, eTransportSocket,
                     [&](const std::string& text)
                     {
                         const std::lock_guard lock(lastMutex);
                         last = text;
                         ++count;
                     },
                     2000, false, true);
    ASSERT_EQ(client.Send("notify me", true).mCode, IPCErrorCode::eNoError);
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }));
    std::shared_ptr<IMessageServer::Session> peer;
    {
        const std::lock_guard lock(mMutex);
        peer = mLastPeer;
    }
    server.Notify(peer, "news");
    ASSERT_TRUE(WaitUntil([&] { return count.load() == 1; }));
    const std::lock_guard lock(lastMutex);
    EXPECT_EQ(last, "news");
}

TEST_F(SocketTransport, PostedMessagesReachTheHandlerFromADummySession)
{
    IPCServer server(kServerName, eTransportSocket);
    std::shared_ptr<IMessageServer::Session> seen;
    std::atomic<bool> replied{true};
    std::atomic<int> calls{0};
    server.RunServer(
        [&](std::shared_ptr<IMessageServer::Session> peer, const std::string& text, bool replyExpected)
        {
            EXPECT_EQ(text, "local");
            EXPECT_FALSE(replyExpected);
            replied = peer->Reply("x");
            seen = peer;
            ++calls;
        });
    // A second start keeps the first handler.
    server.RunServer([](auto, const std::string&, bool) { ADD_FAILURE() << "second handler called"; });
    server.PostLocalMessage("tester", "local");
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
    server.Stop();
    EXPECT_FALSE(replied.load());
    EXPECT_EQ(seen->GetSource(), "tester");
    EXPECT_EQ(seen->GetId(), -1);
    EXPECT_FALSE(seen->IsRemote());
}

TEST_F(SocketTransport, ASecondServerOfTheSameNameWaitsForTheLockAndTakesOver)
{
    auto first = std::make_unique<IPCServer>(kServerName, eTransportSocket);
    StartServer(*first);
    IPCServer second(kServerName, eTransportSocket);
    second.RunServer([](auto, const std::string&, bool) {});
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(second.IsListening());
    EXPECT_TRUE(std::filesystem::exists(SocketPath()));
    first.reset();
    EXPECT_TRUE(WaitUntil([&] { return second.IsListening(); }));
    IPCClient client("console", kServerName, eTransportSocket, {}, 2000, false, true);
    EXPECT_EQ(client.Send("hello", true).mCode, IPCErrorCode::eNoError);
}

TEST_F(SocketTransport, PeersAreNumberedFromOneAndAClosedPlaceIsReused)
{
    IPCServer server(kServerName, eTransportSocket);
    StartServer(server);
    {
        IPCClient client("first", kServerName, eTransportSocket, {}, 2000, false, true);
        ASSERT_EQ(client.Send("one", true).mCode, IPCErrorCode::eNoError);
        ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }));
        EXPECT_EQ(server.GetSessionCount(), 1u);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 0; }));
    IPCClient client("second", kServerName, eTransportSocket, {}, 2000, false, true);
    ASSERT_EQ(client.Send("two", true).mCode, IPCErrorCode::eNoError);
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 2; }));
    EXPECT_EQ(Received()[0].mId, 1);
    EXPECT_EQ(Received()[1].mId, 2);
    EXPECT_EQ(server.GetSessionCount(), 1u);
}

TEST_F(SocketTransport, AStrangersPeerIsClosedBeforeItsFirstByte)
{
    testsupport::LogCapture log("ipc warning\n");
    IPCServer server(kServerName, eTransportSocket);
    server.SetExpectedPeerUid(::geteuid() + 1);
    StartServer(server);
    const int fd = RawConnect(SocketPath());
    ASSERT_GE(fd, 0);
    WriteAll(fd, MakeFrame(BuildClientBody("stranger", "help", true)));
    EXPECT_TRUE(ClosedByPeer(fd));
    ::close(fd);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(log.CountContaining("refused a peer of another user: pid " + std::to_string(::getpid())), 1u);
    // The client's own check: a server of another user is never trusted.
    SocketClient client("console", kServerName, {}, 500, false, ::geteuid() + 1);
    EXPECT_EQ(client.Connect().mCode, IPCErrorCode::eConnectionFailed);
}

TEST_F(SocketTransport, AtMostEightPeersLiveAtOnce)
{
    IPCServer server(kServerName, eTransportSocket);
    StartServer(server);
    std::vector<int> peers;
    for (int i = 0; i < 8; ++i)
    {
        peers.push_back(RawConnect(SocketPath()));
        ASSERT_GE(peers.back(), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 8; }));
    const int ninth = RawConnect(SocketPath());
    EXPECT_TRUE(ClosedByPeer(ninth));
    ::close(ninth);
    ::close(peers[0]);
    ASSERT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 7; }));
    const int another = RawConnect(SocketPath());
    WriteAll(another, MakeFrame(BuildClientBody("late", "hi", true)));
    EXPECT_EQ(ReadRawFrame(another), "source:" + kServerName + "\nmessage:re:hi");
    ::close(another);
    for (size_t i = 1; i < peers.size(); ++i)
    {
        ::close(peers[i]);
    }
}

TEST_F(SocketTransport, TheSocketIsPrivateToTheUser)
{
    IPCServer server(kServerName, eTransportSocket);
    StartServer(server);
    EXPECT_EQ(server.GetSocketPath(), SocketPath());
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(SocketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat((SocketPath() + ".lock").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(mRuntime.Path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    server.Stop();
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));
}

TEST_F(SocketTransport, AnythingForeignAtTheSocketOrLockPathIsLeftAloneAndLogged)
{
    testsupport::LogCapture log("ipc error\n");
    const std::string target = mRuntime.Write("target", "keep");
    const struct
    {
        std::string path;
        bool link;
    } cases[] = {
        {SocketPath(), false},
        {SocketPath(), true},
        {SocketPath() + ".lock", true},
    };
    for (const auto& c : cases)
    {
        if (c.link)
        {
            std::filesystem::create_symlink(target, c.path);
        }
        else
        {
            testsupport::WriteFile(c.path, "foreign");
        }
        IPCServer server(kServerName, eTransportSocket);
        server.RunServer([](auto, const std::string&, bool) {});
        std::this_thread::sleep_for(150ms);
        EXPECT_FALSE(server.IsListening()) << c.path;
        server.Stop();
        EXPECT_EQ(c.link, std::filesystem::is_symlink(c.path)) << c.path;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(c.path))) << c.path;
        EXPECT_EQ(testsupport::ReadFile(target), "keep");
        std::filesystem::remove(c.path);
        std::filesystem::remove(SocketPath() + ".lock");
    }
    // One line per server, not one per retry.
    EXPECT_EQ(log.CountContaining("does not listen"), 3u);
}

TEST_F(SocketTransport, APlaceThatIsNotPrivateOrTooLongGivesNoListener)
{
    // A runtime folder others may enter is not used; the fallback below /tmp is used instead when it is private.
    ::chmod(mRuntime.Path().c_str(), 0755);
    std::string problem;
    const std::optional<std::string> fallback = ResolveSocketPath("x", false, problem);
    if (fallback.has_value())
    {
        EXPECT_EQ(fallback->rfind("/tmp/Quorvel-" + std::to_string(::geteuid()) + "/", 0), 0u) << *fallback;
    }
    ::chmod(mRuntime.Path().c_str(), 0700);
    // A path that does not fit a socket address is refused, never cut.
    const std::string longName(120, 'n');
    EXPECT_FALSE(ResolveSocketPath(longName, true, problem).has_value());
    EXPECT_NE(problem.find("too long"), std::string::npos);
    IPCServer server(longName, eTransportSocket);
    server.RunServer([](auto, const std::string&, bool) {});
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(server.IsListening());
    IPCClient client("console", longName, eTransportSocket, {}, 200, false, false);
    EXPECT_EQ(client.Send("x", true).mCode, IPCErrorCode::eConnectionFailed);
}

} // namespace
} // namespace Quorvel::IPC
