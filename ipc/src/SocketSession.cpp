#include "ipc/src/SocketSession.h"

#include "ipc/src/IPCErrorCode.h"
#include "ipc/src/SocketFrame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace Quorvel::IPC
{

namespace
{

constexpr size_t kReadChunk = 1024;
// A peer that reads nothing may hold a blocking write (at server stop) this long at most.
constexpr std::chrono::milliseconds kBlockingWriteLimit{1000};
constexpr std::chrono::milliseconds kBlockingWriteRetry{5};

} // namespace

SocketSession::SocketSession(int64_t id, int socketFd, std::string serverName, IMessageServer::MessageHandler handler,
                             uint32_t maxFrameSize)
    : mId(id), mSocket(socketFd), mServerName(std::move(serverName)), mHandler(std::move(handler)),
      mMaxFrameSize(maxFrameSize)
{
    if (mSocket >= 0)
    {
        mState = eSessionIdle;
    }
}

SocketSession::~SocketSession()
{
    Close();
}

void SocketSession::Close()
{
    if (mSocket >= 0)
    {
        ::close(mSocket);
        mSocket = -1;
    }
    mState = eSessionClosed;
}

bool SocketSession::Reply(const std::string& text)
{
    if (!mReplyPending)
    {
        return false;
    }
    mReplyPending = false;
    QueueFrame(kMessageKey, text, false);
    return true;
}

void SocketSession::OnReadable()
{
    for (;;)
    {
        if (mState == eSessionIdle)
        {
            mState = eSessionReadingLength;
            mRemaining = kFrameLengthSize;
            mIncoming.clear();
        }
        if (mState == eSessionReadingLength)
        {
            while (mRemaining > 0)
            {
                const ssize_t got = ::read(mSocket, mLengthBytes + (kFrameLengthSize - mRemaining), mRemaining);
                if (got < 0 && errno == EINTR)
                {
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                {
                    if (mRemaining == kFrameLengthSize)
                    {
                        mState = eSessionIdle;
                    }
                    return;
                }
                if (got <= 0)
                {
                    Close();
                    return;
                }
                mRemaining -= static_cast<uint32_t>(got);
            }
            const uint32_t length = DecodeFrameLength(mLengthBytes);
            // An empty frame is never sent by a client; an over-long one is not read into memory at all.
            if (length == 0 || length > mMaxFrameSize)
            {
                Close();
                return;
            }
            mRemaining = length;
            mIncoming.reserve(length);
            mState = eSessionReadingBody;
        }
        if (mState != eSessionReadingBody)
        {
            return;
        }
        char buffer[kReadChunk];
        while (mRemaining > 0)
        {
            const ssize_t got = ::read(mSocket, buffer, std::min<size_t>(kReadChunk, mRemaining));
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                return;
            }
            if (got <= 0)
            {
                Close();
                return;
            }
            mIncoming.append(buffer, static_cast<size_t>(got));
            mRemaining -= static_cast<uint32_t>(got);
        }
        SFrameHeader header;
        if (!ParseFrameHeader(mIncoming, header))
        {
            Close();
            return;
        }
        mSource = header.mSource;
        mReplyPending = header.mReplyExpected;
        if (mHandler)
        {
            const std::string text = ReadMessageText(std::string_view(mIncoming).substr(header.mTextOffset));
            try
            {
                mHandler(shared_from_this(), text, mReplyPending);
            }
            catch (...)
            {
                // A failing handler costs this message its reply, never the server thread.
            }
        }
        if (mState == eSessionWriting || mState == eSessionClosed)
        {
            return;
        }
        mState = eSessionIdle;
    }
}

void SocketSession::QueueFrame(const std::string& key, const std::string& text, bool blocking)
{
    if (mState == eSessionClosed)
    {
        return;
    }
    mOutgoing = MakeFrame(BuildServerBody(mServerName, key, text));
    mOutgoingOffset = 0;
    Flush(blocking);
}

void SocketSession::ContinueWriting()
{
    Flush(false);
}

void SocketSession::Flush(bool blocking)
{
    mState = eSessionWriting;
    const auto start = std::chrono::steady_clock::now();
    while (mOutgoingOffset < mOutgoing.size())
    {
        const ssize_t sent = ::send(mSocket, mOutgoing.data() + mOutgoingOffset, mOutgoing.size() - mOutgoingOffset,
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0)
        {
            mOutgoingOffset += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
        {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (!blocking)
            {
                return;
            }
            if (std::chrono::steady_clock::now() - start > kBlockingWriteLimit)
            {
                Close();
                return;
            }
            std::this_thread::sleep_for(kBlockingWriteRetry);
            continue;
        }
        Close();
        return;
    }
    mOutgoing.clear();
    mOutgoingOffset = 0;
    mState = eSessionIdle;
}

} // namespace Quorvel::IPC
