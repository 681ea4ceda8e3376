#include "ipc/src/SocketServer.h"

#include "basictools/Log.h"
#include "basictools/PerfLogger.h"
#include "ipc/src/IPCErrorCode.h"
#include "ipc/src/PeerCredentials.h"
#include "ipc/src/SocketPlace.h"
#include "ipc/src/SocketSession.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace Quorvel::IPC
{

namespace
{

constexpr int kLoopWaitMs = 50;
constexpr int kListenBacklog = 3;

} // namespace

SocketServer::SocketServer(const std::string& name) : IMessageServer(name), mExpectedPeerUid(::geteuid())
{
    mPeers.reserve(kMaxPeers);
}

SocketServer::~SocketServer()
{
    Stop();
}

void SocketServer::SetThreadName(const std::string& name)
{
    if (!IsRunning())
    {
        mThreadName = name;
    }
}

bool SocketServer::IsRunning() const
{
    return mThread.joinable() && !mStop.load();
}

void SocketServer::RunServer(const MessageHandler& handler)
{
    if (IsRunning())
    {
        return;
    }
    if (mThread.joinable())
    {
        mThread.join();
    }
    mRunning = false;
    {
        const std::lock_guard lock(mPeerMutex);
        mPeers.clear();
    }
    mNextSessionId = 0;
    mStop = false;
    mHandler = handler;
    mThread = std::thread([this] { ServerThread(); });
    while (!mRunning.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SocketServer::Stop()
{
    mStop = true;
    if (mThread.joinable())
    {
        mThread.join();
    }
    mRunning = false;
}

void SocketServer::Notify(const std::shared_ptr<Session>& peer, const std::string& text)
{
    if (!IsRunning() || !peer)
    {
        return;
    }
    const std::lock_guard lock(mNotificationMutex);
    mNotifications.emplace_back(peer, text);
}

bool SocketServer::HasPendingNotifications() const
{
    const std::lock_guard lock(mNotificationMutex);
    return !mNotifications.empty();
}

uint32_t SocketServer::GetSessionCount() const
{
    const std::lock_guard lock(mPeerMutex);
    uint32_t count = 0;
    for (const auto& peer : mPeers)
    {
        count += peer && peer->GetState() != SocketSession::eSessionClosed ? 1 : 0;
    }
    return count;
}

void SocketServer::PostLocalMessage(const std::string& source, const std::string& text)
{
    if (!IsRunning())
    {
        return;
    }
    const std::lock_guard lock(mPostedMutex);
    mPosted.emplace_back(source, text);
}

std::string SocketServer::GetSocketPath() const
{
    const std::lock_guard lock(mPathMutex);
    return mListenSocket.load() >= 0 ? mSocketPath : std::string();
}

void SocketServer::ReportPlaceProblem(const std::string& problem)
{
    // The listener is retried every loop: one line per new problem, not one every 50 ms.
    if (problem != mLastPlaceProblem)
    {
        mLastPlaceProblem = problem;
        QLOG_ERROR(kLogCategory, "server ", mName, " does not listen: ", problem);
    }
}

void SocketServer::OpenListener()
{
    std::string problem;
    const std::optional<std::string> path = ResolveSocketPath(mName, true, problem);
    if (!path.has_value())
    {
        ReportPlaceProblem(problem);
        return;
    }
    const int lockFile = OpenLockFile(*path, problem);
    if (lockFile < 0)
    {
        ReportPlaceProblem(problem);
        return;
    }
    if (::flock(lockFile, LOCK_EX | LOCK_NB) != 0)
    {
        // Another server of this name listens; this one takes over once it has gone.
        ::close(lockFile);
        return;
    }
    struct stat status
    {
    };
    if (::lstat(path->c_str(), &status) == 0)
    {
        // Holding the lock, a socket of ours at the path is a stale one; anything else is not ours to remove.
        if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid())
        {
            ReportPlaceProblem(*path + " exists and is not a socket of this user; left alone");
            ::close(lockFile);
            return;
        }
        ::unlink(path->c_str());
    }
    sockaddr_un address{};
    socklen_t length = 0;
    MakeSocketAddress(*path, address, length);
    const int listenSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
    {
        ::close(lockFile);
        return;
    }
    if (::bind(listenSocket, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    {
        ReportPlaceProblem("cannot bind " + *path + ": " + std::strerror(errno));
        ::close(listenSocket);
        ::close(lockFile);
        return;
    }
    if (::chmod(path->c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(listenSocket, kListenBacklog) != 0)
    {
        ReportPlaceProblem("cannot listen on " + *path + ": " + std::strerror(errno));
        ::close(listenSocket);
        ::unlink(path->c_str());
        ::close(lockFile);
        return;
    }
    mLastPlaceProblem.clear();
    mLockFile = lockFile;
    {
        const std::lock_guard lock(mPathMutex);
        mSocketPath = *path;
    }
    mListenSocket = listenSocket;
}

void SocketServer::CloseListener()
{
    const int listenSocket = mListenSocket.exchange(-1);
    if (listenSocket >= 0)
    {
        ::close(listenSocket);
    }
    if (mLockFile >= 0)
    {
        ::unlink(mSocketPath.c_str());
        ::close(mLockFile);
        mLockFile = -1;
    }
}

void SocketServer::AcceptPeer()
{
    const int socketFd = ::accept4(mListenSocket.load(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socketFd < 0)
    {
        return;
    }
    const std::optional<SPeerCredentials> credentials = GetPeerCredentials(socketFd);
    if (!credentials.has_value() || credentials->mUid != mExpectedPeerUid)
    {
        QLOG_WARNING(kLogCategory, "server ", mName, " refused a peer of another user: pid ",
                     credentials ? credentials->mPid : -1, " uid ",
                     credentials ? static_cast<int64_t>(credentials->mUid) : -1);
        ::close(socketFd);
        return;
    }
    const std::lock_guard lock(mPeerMutex);
    size_t place = mPeers.size();
    size_t live = 0;
    for (size_t i = 0; i < mPeers.size(); ++i)
    {
        if (mPeers[i] && mPeers[i]->GetState() != SocketSession::eSessionClosed)
        {
            ++live;
        }
        else if (place == mPeers.size())
        {
            place = i;
        }
    }
    if (live >= kMaxPeers)
    {
        ::close(socketFd);
        return;
    }
    auto session = std::make_shared<SocketSession>(++mNextSessionId, socketFd, mName, mHandler, mMaxFrameSize);
    if (place == mPeers.size())
    {
        mPeers.push_back(std::move(session));
    }
    else
    {
        mPeers[place] = std::move(session);
    }
}

void SocketServer::DeliverNotifications(bool blocking)
{
    const std::lock_guard notificationLock(mNotificationMutex);
    for (auto it = mNotifications.begin(); it != mNotifications.end();)
    {
        const std::shared_ptr<Session> peer = it->first.lock();
        auto* socketPeer = dynamic_cast<SocketSession*>(peer.get());
        if (socketPeer == nullptr || !socketPeer->IsRemote())
        {
            it = mNotifications.erase(it);
            continue;
        }
        const std::lock_guard peerLock(mPeerMutex);
        bool found = false;
        for (const auto& candidate : mPeers)
        {
            found = found || candidate.get() == socketPeer;
        }
        const SocketSession::State state = socketPeer->GetState();
        if (!found || state == SocketSession::eSessionClosed)
        {
            it = mNotifications.erase(it);
        }
        else if (state == SocketSession::eSessionIdle)
        {
            socketPeer->QueueFrame(kNotifKey, it->second, blocking);
            it = mNotifications.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void SocketServer::DeliverPostedMessages()
{
    const std::lock_guard lock(mPostedMutex);
    for (const auto& [source, text] : mPosted)
    {
        if (mHandler)
        {
            try
            {
                mHandler(std::make_shared<DummySession>(source), text, false);
            }
            catch (...)
            {
                // As for peers' messages: the server thread survives a failing handler.
            }
        }
    }
    mPosted.clear();
}

void SocketServer::ServerThread()
{
    SetCurrentThreadName(mThreadName.empty() ? std::string_view("SocketServer") : std::string_view(mThreadName));
    mLastPlaceProblem.clear();
    OpenListener();
    mRunning = true;
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<SocketSession>> polled;
    while (!mStop.load())
    {
        if (mListenSocket.load() < 0)
        {
            OpenListener();
        }
        DeliverNotifications(false);
        DeliverPostedMessages();
        if (mListenSocket.load() < 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLoopWaitMs));
            continue;
        }
        fds.clear();
        polled.clear();
        fds.push_back({mListenSocket.load(), POLLIN, 0});
        {
            const std::lock_guard lock(mPeerMutex);
            for (const auto& peer : mPeers)
            {
                const SocketSession::State state = peer ? peer->GetState() : SocketSession::eSessionClosed;
                if (state == SocketSession::eSessionClosed)
                {
                    continue;
                }
                fds.push_back({peer->GetSocket(), static_cast<short>(state == SocketSession::eSessionWriting ? POLLOUT
                                                                                                           : POLLIN),
                               0});
                polled.push_back(peer);
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), kLoopWaitMs);
        if (ready <= 0)
        {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0)
        {
            AcceptPeer();
        }
        const std::lock_guard lock(mPeerMutex);
        for (size_t i = 0; i < polled.size(); ++i)
        {
            const short events = fds[i + 1].revents;
            SocketSession& peer = *polled[i];
            if (events == 0 || peer.GetState() == SocketSession::eSessionClosed)
            {
                continue;
            }
            if (peer.GetState() == SocketSession::eSessionWriting)
            {
                peer.ContinueWriting();
            }
            else
            {
                peer.OnReadable();
            }
        }
    }
    DeliverNotifications(true);
    {
        const std::lock_guard lock(mPeerMutex);
        mPeers.clear();
    }
    CloseListener();
}

} // namespace Quorvel::IPC
