#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Quorvel::IPC
{

// A server of one name. Its handler runs on the server's own thread, one message at a time.
class IMessageServer
{
public:
    // One connected peer (or, for DummySession, a locally posted message).
    class Session
    {
    public:
        virtual ~Session() = default;
        // Answers the message being handled; false when this peer has no reply to give.
        virtual bool Reply(const std::string& text) = 0;
        virtual bool IsRemote() const = 0;
        // The source name the peer gave in its last message.
        virtual std::string GetSource() const = 0;
        virtual int64_t GetId() const = 0;
    };

    // The peer of a message posted with PostLocalMessage: it cannot be answered.
    class DummySession : public Session
    {
    public:
        explicit DummySession(std::string source) : mSource(std::move(source)) {}
        bool Reply(const std::string& /*text*/) override { return false; }
        bool IsRemote() const override { return false; }
        std::string GetSource() const override { return mSource; }
        int64_t GetId() const override { return -1; }

    private:
        std::string mSource;
    };

    using MessageHandler =
        std::function<void(std::shared_ptr<Session> peer, const std::string& message, bool replyExpected)>;

    explicit IMessageServer(std::string name) : mName(std::move(name)) {}
    virtual ~IMessageServer() = default;
    IMessageServer(const IMessageServer&) = delete;
    IMessageServer& operator=(const IMessageServer&) = delete;

    virtual void SetThreadName(const std::string& /*name*/) {}
    // Starts the server thread with this handler and returns once it runs; a running server keeps its handler.
    virtual void RunServer(const MessageHandler& handler) = 0;
    virtual bool IsRunning() const = 0;
    virtual void Stop() = 0;
    // Queues a notification to that peer and returns at once; any thread.
    virtual void Notify(const std::shared_ptr<Session>& peer, const std::string& text) = 0;
    virtual bool HasPendingNotifications() const = 0;
    virtual bool IsListening() const = 0;
    virtual uint32_t GetSessionCount() const = 0;
    // Hands the message to the handler on the server thread, from a DummySession of that source, no reply expected.
    virtual void PostLocalMessage(const std::string& source, const std::string& text) = 0;

    const std::string& GetName() const { return mName; }

protected:
    std::string mName;
};

} // namespace Quorvel::IPC
