#include "ipc/src/SocketClient.h"

#include "basictools/Log.h"
#include "basictools/PerfLogger.h"
#include "ipc/src/PeerCredentials.h"
#include "ipc/src/SocketPlace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Quorvel::IPC
{

namespace
{

constexpr int kWaitSliceMs = 50;
constexpr auto kNoSocketPause = std::chrono::milliseconds(10);
constexpr size_t kReadChunk = 1024;

bool WouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

} // namespace

SocketClient::SocketClient(const std::string& name, const std::string& serverName, NotificationCallback callback,
                           uint32_t timeoutMs, bool connectNow, uid_t expectedServerUid)
    : IMessageClient(name, serverName), mTimeoutMs(timeoutMs), mCallback(std::move(callback)),
      mExpectedServerUid(expectedServerUid)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0)
    {
        mWakeRead = ends[0];
        mWakeWrite = ends[1];
    }
    mReader = std::thread([this] { ReaderThread(); });
    if (connectNow)
    {
        EnsureConnected();
    }
}

SocketClient::~SocketClient()
{
    mStop = true;
    WakeReader();
    // The reader finishes a request it serves (bounded by the time-out) and fails one still waiting.
    if (mReader.joinable())
    {
        mReader.join();
    }
    CloseSocket();
    for (int* end : {&mWakeRead, &mWakeWrite})
    {
        if (*end >= 0)
        {
            ::close(*end);
            *end = -1;
        }
    }
}

void SocketClient::WakeReader()
{
    if (mWakeWrite >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(mWakeWrite, &byte, 1);
    }
}

void SocketClient::CloseSocket()
{
    mClosing = true;
    WakeReader();
    const std::lock_guard lock(mSocketMutex);
    const int socketFd = mSocket.exchange(-1);
    if (socketFd >= 0)
    {
        ::close(socketFd);
    }
    mClosing = false;
}

IPCErrorCode SocketClient::ConnectSteps()
{
    if (mSocket.load() >= 0)
    {
        CloseSocket();
    }
    std::string problem;
    const std::optional<std::string> path = ResolveSocketPath(mServerName, false, problem);
    sockaddr_un address{};
    socklen_t length = 0;
    if (!path.has_value() || !MakeSocketAddress(*path, address, length))
    {
        return IPCErrorCode(IPCErrorCode::eConnectionFailed);
    }
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
    {
        return IPCErrorCode(IPCErrorCode::eConnectionFailed);
    }
    if (::connect(socketFd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    {
        ::close(socketFd);
        return IPCErrorCode(IPCErrorCode::eConnectionFailed);
    }
    const std::optional<SPeerCredentials> credentials = GetPeerCredentials(socketFd);
    if (!credentials.has_value() || credentials->mUid != mExpectedServerUid)
    {
        // A socket planted by someone else in our place: never send it a byte.
        QLOG_WARNING(kLogCategory, "client ", mName, " refused server ", mServerName, " of another user: pid ",
                     credentials ? credentials->mPid : -1, " uid ",
                     credentials ? static_cast<int64_t>(credentials->mUid) : -1);
        ::close(socketFd);
        return IPCErrorCode(IPCErrorCode::eConnectionFailed);
    }
    mSocket = socketFd;
    return kIPCNoError;
}

std::pair<IPCErrorCode, bool> SocketClient::EnsureConnected()
{
    const std::lock_guard lock(mRequestMutex);
    const int socketFd = mSocket.load();
    if (socketFd >= 0)
    {
        char byte = 0;
        const ssize_t got = ::recv(socketFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0 || (got < 0 && WouldBlock()))
        {
            return {kIPCNoError, false};
        }
    }
    return {ConnectSteps(), true};
}

IPCErrorCode SocketClient::Connect()
{
    const std::lock_guard lock(mRequestMutex);
    return ConnectSteps();
}

void SocketClient::PostRequest(const std::string& message, bool wantReply)
{
    mPromise = std::promise<IPCErrorCode>();
    mFuture = mPromise.get_future();
    mRequestSource = mName;
    mRequestText = message;
    mWantReply = wantReply;
    mRequestPending = true;
    WakeReader();
}

IPCErrorCode SocketClient::PrepareRequest(bool connectFirst)
{
    if (mFuture.valid())
    {
        return IPCErrorCode(IPCErrorCode::eBusy);
    }
    return connectFirst ? EnsureConnected().first : kIPCNoError;
}

IPCErrorCode SocketClient::Send(const std::string& message, bool connectFirst)
{
    const IPCErrorCode ready = PrepareRequest(connectFirst);
    if (ready.IsError())
    {
        return ready;
    }
    PostRequest(message, false);
    return mFuture.get();
}

IPCErrorCode SocketClient::SendWithReply(const std::string& message, bool connectFirst)
{
    const IPCErrorCode ready = PrepareRequest(connectFirst);
    if (ready.IsError())
    {
        return ready;
    }
    PostRequest(message, true);
    return kIPCNoError;
}

IPCErrorCode SocketClient::WaitReply(std::string& reply)
{
    if (!mFuture.valid())
    {
        return IPCErrorCode(IPCErrorCode::eNoPendingReply);
    }
    const IPCErrorCode result = mFuture.get();
    reply = mReplyText;
    return result;
}

bool SocketClient::TimedOut(Clock::time_point start) const
{
    return Clock::now() - start > std::chrono::milliseconds(mTimeoutMs);
}

bool SocketClient::WaitFor(short events, int timeoutMs)
{
    pollfd fd{mSocket.load(), events, 0};
    if (fd.fd < 0)
    {
        return false;
    }
    const int ready = ::poll(&fd, 1, timeoutMs);
    return ready > 0 || (ready < 0 && errno == EINTR);
}

IPCErrorCode SocketClient::WriteFrame(const std::string& source, const std::string& text, bool replyExpected)
{
    const std::string frame = MakeFrame(BuildClientBody(source, text, replyExpected));
    const Clock::time_point start = Clock::now();
    size_t offset = 0;
    while (offset < frame.size())
    {
        const ssize_t sent =
            ::send(mSocket.load(), frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            offset += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
        {
            continue;
        }
        if (sent < 0 && WouldBlock())
        {
            if (TimedOut(start))
            {
                CloseSocket();
                return IPCErrorCode(IPCErrorCode::eReplyTimeout);
            }
            WaitFor(POLLOUT, kWaitSliceMs);
            continue;
        }
        CloseSocket();
        return IPCErrorCode(IPCErrorCode::eConnectionFailed);
    }
    return kIPCNoError;
}

IPCErrorCode SocketClient::ReadExactly(char* data, size_t size, Clock::time_point start, bool mayFindNothing,
                                       bool& nothingYet)
{
    nothingYet = false;
    size_t offset = 0;
    while (offset < size)
    {
        const ssize_t got = ::recv(mSocket.load(), data + offset, std::min(size - offset, kReadChunk), MSG_DONTWAIT);
        if (got > 0)
        {
            offset += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0 && WouldBlock())
        {
            if (offset == 0 && mayFindNothing)
            {
                nothingYet = true;
                return kIPCNoError;
            }
            if (TimedOut(start))
            {
                CloseSocket();
                return IPCErrorCode(IPCErrorCode::eReplyTimeout);
            }
            WaitFor(POLLIN, kWaitSliceMs);
            continue;
        }
        CloseSocket();
        return IPCErrorCode(IPCErrorCode::eConnectionFailed);
    }
    return kIPCNoError;
}

IPCErrorCode SocketClient::ReadFrame(std::string& text, bool& gotFrame, bool& isNotification)
{
    gotFrame = false;
    isNotification = false;
    const Clock::time_point start = Clock::now();
    unsigned char lengthBytes[kFrameLengthSize] = {};
    bool nothingYet = false;
    IPCErrorCode result =
        ReadExactly(reinterpret_cast<char*>(lengthBytes), sizeof(lengthBytes), start, true, nothingYet);
    if (result.IsError() || nothingYet)
    {
        return result;
    }
    const uint32_t length = DecodeFrameLength(lengthBytes);
    if (length == 0)
    {
        // Never written by a server; the stream stays in step, so the socket stays open.
        return IPCErrorCode(IPCErrorCode::eMalformedMessage);
    }
    if (length > mMaxFrameSize.load())
    {
        // The body is not read into memory; the stream is out of step from here, so the socket goes.
        CloseSocket();
        return IPCErrorCode(IPCErrorCode::eMalformedMessage);
    }
    std::string body(length, '\0');
    result = ReadExactly(body.data(), body.size(), start, false, nothingYet);
    if (result.IsError())
    {
        return result;
    }
    SFrameHeader header;
    if (!ParseFrameHeader(body, header))
    {
        return IPCErrorCode(IPCErrorCode::eMalformedMessage);
    }
    gotFrame = true;
    isNotification = header.mIsNotification;
    text = ReadMessageText(std::string_view(body).substr(header.mTextOffset));
    return kIPCNoError;
}

IPCErrorCode SocketClient::ServeRequest()
{
    if (!mWantReply)
    {
        return WriteFrame(mRequestSource, mRequestText, false);
    }
    mReplyText.clear();
    const IPCErrorCode written = WriteFrame(mRequestSource, mRequestText, true);
    if (written.IsError())
    {
        return written;
    }
    const Clock::time_point start = Clock::now();
    for (;;)
    {
        std::string text;
        bool gotFrame = false;
        bool isNotification = false;
        const IPCErrorCode read = ReadFrame(text, gotFrame, isNotification);
        if (read.IsError())
        {
            return read;
        }
        if (gotFrame && !isNotification)
        {
            mReplyText = std::move(text);
            return kIPCNoError;
        }
        if (gotFrame)
        {
            if (mCallback)
            {
                mCallback(text);
            }
            continue;
        }
        // A server that never answers is not a failure: the reply stays empty.
        if (TimedOut(start))
        {
            return kIPCNoError;
        }
        WaitFor(POLLIN, kWaitSliceMs);
    }
}

void SocketClient::ReaderThread()
{
    SetCurrentThreadName("SocketClient");
    while (!mStop.load())
    {
        if (mClosing.load())
        {
            std::this_thread::sleep_for(kNoSocketPause);
            continue;
        }
        {
            std::unique_lock lock(mRequestMutex);
            if (mSocket.load() < 0)
            {
                // A request without a connection fails at once instead of waiting for one that may never come.
                if (mRequestPending.exchange(false))
                {
                    mPromise.set_value(IPCErrorCode(IPCErrorCode::eConnectionFailed));
                }
                lock.unlock();
                std::this_thread::sleep_for(kNoSocketPause);
                continue;
            }
            if (mRequestPending.exchange(false))
            {
                mPromise.set_value(ServeRequest());
            }
            for (;;)
            {
                std::string text;
                bool gotFrame = false;
                bool isNotification = false;
                if (mSocket.load() < 0 || ReadFrame(text, gotFrame, isNotification).IsError() || !gotFrame)
                {
                    break;
                }
                if (isNotification && mCallback)
                {
                    mCallback(text);
                }
            }
        }
        if (mRequestPending.load())
        {
            continue;
        }
        const std::lock_guard socketLock(mSocketMutex);
        pollfd fds[2] = {{mSocket.load(), POLLIN, 0}, {mWakeRead, POLLIN, 0}};
        ::poll(fds, 2, kWaitSliceMs);
        char drain[8];
        while (mWakeRead >= 0 && ::read(mWakeRead, drain, sizeof(drain)) == static_cast<ssize_t>(sizeof(drain)))
        {
        }
    }
    if (mRequestPending.exchange(false))
    {
        mPromise.set_value(IPCErrorCode(IPCErrorCode::eBusy));
    }
}

} // namespace Quorvel::IPC
