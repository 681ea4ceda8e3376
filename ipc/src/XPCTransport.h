#pragma once

// The XPC transport (mach services) does not exist on Linux. These stand-ins keep transport 0 of the facades
// meaningful: every client operation fails with eConnectionFailed and the server never listens. Each logs one line
// when made, so a caller that picked transport 0 by mistake is easy to find.

#include "ipc/src/IMessageClient.h"
#include "ipc/src/IMessageServer.h"

namespace Quorvel::IPC
{

class XPCClient : public IMessageClient
{
public:
    XPCClient(const std::string& name, const std::string& serverName, NotificationCallback callback,
              uint32_t timeoutMs, bool privileged, bool connectNow);

    IPCErrorCode Send(const std::string& message, bool connectFirst) override;
    IPCErrorCode SendWithReply(const std::string& message, bool connectFirst) override;
    IPCErrorCode WaitReply(std::string& reply) override;
    std::pair<IPCErrorCode, bool> EnsureConnected() override;
    IPCErrorCode Connect() override;
};

class XPCServer : public IMessageServer
{
public:
    explicit XPCServer(const std::string& name);

    void RunServer(const MessageHandler& handler) override;
    bool IsRunning() const override { return false; }
    void Stop() override {}
    void Notify(const std::shared_ptr<Session>& /*peer*/, const std::string& /*text*/) override {}
    bool HasPendingNotifications() const override { return false; }
    bool IsListening() const override { return false; }
    uint32_t GetSessionCount() const override { return 0; }
    void PostLocalMessage(const std::string& /*source*/, const std::string& /*text*/) override {}
};

} // namespace Quorvel::IPC
