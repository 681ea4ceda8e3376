#pragma once

// A messaging client that chooses its transport by number (eTransportXPC, eTransportSocket) and owns it.

#include "ipc/src/IMessageClient.h"

#include <memory>

namespace Quorvel::IPC
{

class IPCClient : public IMessageClient
{
public:
    IPCClient(const std::string& name, const std::string& serverName, int transport, NotificationCallback callback,
              int timeoutMs, bool privileged, bool connectNow);
    ~IPCClient() override;

    IPCErrorCode Send(const std::string& message, bool connectFirst) override;
    IPCErrorCode SendWithReply(const std::string& message, bool connectFirst) override;
    IPCErrorCode WaitReply(std::string& reply) override;
    std::pair<IPCErrorCode, bool> EnsureConnected() override;
    IPCErrorCode Connect() override;

    // The transport; null for an unknown transport number (every operation then answers eUnknownError).
    IMessageClient* GetTransport() const { return mTransport.get(); }

private:
    // eUnknownError without a transport; with connectFirst, the transport's EnsureConnected result.
    IPCErrorCode PrepareSend(bool connectFirst);

    std::unique_ptr<IMessageClient> mTransport;
};

} // namespace Quorvel::IPC
