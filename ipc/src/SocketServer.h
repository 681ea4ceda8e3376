#pragma once

// The socket transport's server: one thread listens on the private socket of its name, serves every peer with poll
// and calls the handler. Only peers of the expected user (the server's own by default) are served; at most
// kMaxPeers at a time.

#include "ipc/src/IMessageServer.h"
#include "ipc/src/SocketFrame.h"

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Quorvel::IPC
{

class SocketSession;

class SocketServer : public IMessageServer
{
public:
    static constexpr size_t kMaxPeers = 8;

    explicit SocketServer(const std::string& name);
    ~SocketServer() override;

    void SetThreadName(const std::string& name) override;
    void RunServer(const MessageHandler& handler) override;
    bool IsRunning() const override;
    void Stop() override;
    void Notify(const std::shared_ptr<Session>& peer, const std::string& text) override;
    bool HasPendingNotifications() const override;
    bool IsListening() const override { return mListenSocket.load() >= 0; }
    uint32_t GetSessionCount() const override;
    void PostLocalMessage(const std::string& source, const std::string& text) override;

    // Both take effect at the next RunServer.
    void SetMaxFrameSize(uint32_t bytes) { mMaxFrameSize = bytes; }
    void SetExpectedPeerUid(uid_t uid) { mExpectedPeerUid = uid; }
    // The socket path while listening; empty otherwise.
    std::string GetSocketPath() const;

private:
    void ServerThread();
    void OpenListener();
    void CloseListener();
    void AcceptPeer();
    void DeliverNotifications(bool blocking);
    void DeliverPostedMessages();
    void ReportPlaceProblem(const std::string& problem);

    std::string mThreadName;
    std::atomic<int> mListenSocket{-1};
    int mLockFile = -1;
    std::string mSocketPath;
    mutable std::mutex mPathMutex;
    MessageHandler mHandler;
    uint32_t mMaxFrameSize = kDefaultMaxFrameSize;
    uid_t mExpectedPeerUid;
    std::string mLastPlaceProblem;

    std::vector<std::shared_ptr<SocketSession>> mPeers;
    mutable std::mutex mPeerMutex;
    std::list<std::pair<std::weak_ptr<Session>, std::string>> mNotifications;
    mutable std::mutex mNotificationMutex;
    std::deque<std::pair<std::string, std::string>> mPosted;
    std::mutex mPostedMutex;

    int64_t mNextSessionId = 0;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mRunning{false};
    std::thread mThread;
};

} // namespace Quorvel::IPC
