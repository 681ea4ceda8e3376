#pragma once

#include "ipc/src/IMessageServer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Quorvel::IPC
{

// One connected peer of a SocketServer. Everything but GetSource, GetId and IsRemote runs on the server thread.
class SocketSession : public IMessageServer::Session, public std::enable_shared_from_this<SocketSession>
{
public:
    enum State : int
    {
        eSessionIdle = 0,
        eSessionReadingBody = 1,
        eSessionReadingLength = 2,
        eSessionWriting = 3,
        eSessionClosed = 4,
    };

    // Takes over an accepted, non-blocking socket whose peer was already checked.
    SocketSession(int64_t id, int socketFd, std::string serverName, IMessageServer::MessageHandler handler,
                  uint32_t maxFrameSize);
    ~SocketSession() override;
    SocketSession(const SocketSession&) = delete;
    SocketSession& operator=(const SocketSession&) = delete;

    bool Reply(const std::string& text) override;
    bool IsRemote() const override { return true; }
    std::string GetSource() const override { return mSource; }
    int64_t GetId() const override { return mId; }

    State GetState() const { return mState.load(); }
    int GetSocket() const { return mSocket; }
    // Reads what has arrived, frame by frame, and hands each complete message to the handler.
    void OnReadable();
    // Writes more of an outgoing frame that did not fit at once.
    void ContinueWriting();
    // Queues a frame with `key` and `text`; blocking waits (bounded) while the peer's buffer is full.
    void QueueFrame(const std::string& key, const std::string& text, bool blocking);
    void Close();

private:
    void Flush(bool blocking);

    const int64_t mId;
    int mSocket = -1;
    std::atomic<State> mState{eSessionClosed};
    const std::string mServerName;
    std::string mSource;
    IMessageServer::MessageHandler mHandler;
    const uint32_t mMaxFrameSize;
    bool mReplyPending = false;
    uint32_t mRemaining = 0;
    unsigned char mLengthBytes[4] = {};
    std::string mIncoming;
    std::string mOutgoing;
    size_t mOutgoingOffset = 0;
};

} // namespace Quorvel::IPC
