#pragma once

// A messaging server that chooses its transport by number (eTransportXPC, eTransportSocket) and owns it. Nothing
// starts before RunServer; the destructor stops the transport.

#include "ipc/src/IMessageServer.h"
#include "ipc/src/IPCErrorCode.h"

#include <sys/types.h>

#include <memory>

namespace Quorvel::IPC
{

class IPCServer : public IMessageServer
{
public:
    IPCServer(const std::string& name, int transport);
    ~IPCServer() override;

    void SetThreadName(const std::string& name) override;
    void RunServer(const MessageHandler& handler) override;
    bool IsRunning() const override;
    void Stop() override;
    void Notify(const std::shared_ptr<Session>& peer, const std::string& text) override;
    bool HasPendingNotifications() const override;
    bool IsListening() const override;
    uint32_t GetSessionCount() const override;
    void PostLocalMessage(const std::string& source, const std::string& text) override;

    // Socket transport only (ignored by others), before RunServer: the largest accepted frame body, and the user
    // whose peers are served (the server's own unless told otherwise).
    void SetMaxFrameSize(uint32_t bytes);
    void SetExpectedPeerUid(uid_t uid);
    // The socket path while listening on the socket transport; empty otherwise.
    std::string GetSocketPath() const;

private:
    std::unique_ptr<IMessageServer> mTransport;
};

} // namespace Quorvel::IPC
