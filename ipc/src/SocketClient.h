#pragma once

// The socket transport's client: the caller posts one request at a time; a reader thread writes it, waits for its
// reply and passes notifications to the callback. It trusts a server only when that server runs as the user.

#include "ipc/src/IMessageClient.h"
#include "ipc/src/SocketFrame.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace Quorvel::IPC
{

class SocketClient : public IMessageClient
{
public:
    SocketClient(const std::string& name, const std::string& serverName, NotificationCallback callback,
                 uint32_t timeoutMs, bool connectNow, uid_t expectedServerUid = ::geteuid());
    ~SocketClient() override;

    IPCErrorCode Send(const std::string& message, bool connectFirst) override;
    IPCErrorCode SendWithReply(const std::string& message, bool connectFirst) override;
    IPCErrorCode WaitReply(std::string& reply) override;
    std::pair<IPCErrorCode, bool> EnsureConnected() override;
    IPCErrorCode Connect() override;

    // Largest frame body accepted from the server; a longer announced length drops the connection unread.
    void SetMaxFrameSize(uint32_t bytes) { mMaxFrameSize = bytes; }

private:
    using Clock = std::chrono::steady_clock;

    // eBusy while a reply is outstanding; with connectFirst, the result of EnsureConnected.
    IPCErrorCode PrepareRequest(bool connectFirst);
    void PostRequest(const std::string& message, bool wantReply);
    IPCErrorCode ConnectSteps();
    void CloseSocket();
    void WakeReader();
    void ReaderThread();
    IPCErrorCode ServeRequest();
    IPCErrorCode WriteFrame(const std::string& source, const std::string& text, bool replyExpected);
    // A complete frame into `text`, or `gotFrame` false when none is waiting.
    IPCErrorCode ReadFrame(std::string& text, bool& gotFrame, bool& isNotification);
    // Reads exactly `size` bytes; `nothingYet` reports a first read that found nothing at all.
    IPCErrorCode ReadExactly(char* data, size_t size, Clock::time_point start, bool mayFindNothing, bool& nothingYet);
    bool WaitFor(short events, int timeoutMs);
    bool TimedOut(Clock::time_point start) const;

    std::atomic<int> mSocket{-1};
    int mWakeRead = -1;
    int mWakeWrite = -1;
    const uint32_t mTimeoutMs;
    NotificationCallback mCallback;
    const uid_t mExpectedServerUid;
    std::atomic<uint32_t> mMaxFrameSize{kDefaultMaxFrameSize};

    // The request slot: written by the caller before mRequestPending is set, read by the reader thread after.
    std::string mRequestSource;
    std::string mRequestText;
    bool mWantReply = false;
    std::atomic<bool> mRequestPending{false};
    std::string mReplyText;

    std::atomic<bool> mStop{false};
    std::atomic<bool> mClosing{false};
    std::promise<IPCErrorCode> mPromise;
    std::future<IPCErrorCode> mFuture;
    std::mutex mRequestMutex;
    std::mutex mSocketMutex;
    std::thread mReader;
};

} // namespace Quorvel::IPC
