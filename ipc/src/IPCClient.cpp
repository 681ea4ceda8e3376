#include "ipc/src/IPCClient.h"

#include "ipc/src/SocketClient.h"
#include "ipc/src/XPCTransport.h"

#include <algorithm>

namespace Quorvel::IPC
{

IPCClient::IPCClient(const std::string& name, const std::string& serverName, int transport,
                     NotificationCallback callback, int timeoutMs, bool privileged, bool connectNow)
    : IMessageClient(name, serverName)
{
    const auto timeout = static_cast<uint32_t>(std::max(timeoutMs, 0));
    if (transport == eTransportXPC)
    {
        mTransport = std::make_unique<XPCClient>(name, serverName, std::move(callback), timeout, privileged, connectNow);
    }
    else if (transport == eTransportSocket)
    {
        mTransport = std::make_unique<SocketClient>(name, serverName, std::move(callback), timeout, connectNow);
    }
    if (connectNow && mTransport)
    {
        // A first attempt in the transport's constructor may have failed: one more try.
        mTransport->EnsureConnected();
    }
}

IPCClient::~IPCClient() = default;

IPCErrorCode IPCClient::PrepareSend(bool connectFirst)
{
    if (!mTransport)
    {
        return IPCErrorCode(IPCErrorCode::eUnknownError);
    }
    return connectFirst ? mTransport->EnsureConnected().first : kIPCNoError;
}

IPCErrorCode IPCClient::Send(const std::string& message, bool connectFirst)
{
    const IPCErrorCode ready = PrepareSend(connectFirst);
    return ready.IsError() ? ready : mTransport->Send(message, false);
}

IPCErrorCode IPCClient::SendWithReply(const std::string& message, bool connectFirst)
{
    const IPCErrorCode ready = PrepareSend(connectFirst);
    return ready.IsError() ? ready : mTransport->SendWithReply(message, false);
}

IPCErrorCode IPCClient::WaitReply(std::string& reply)
{
    return mTransport ? mTransport->WaitReply(reply) : IPCErrorCode(IPCErrorCode::eUnknownError);
}

std::pair<IPCErrorCode, bool> IPCClient::EnsureConnected()
{
    return mTransport ? mTransport->EnsureConnected() : std::pair{IPCErrorCode(IPCErrorCode::eUnknownError), false};
}

IPCErrorCode IPCClient::Connect()
{
    return mTransport ? mTransport->Connect() : IPCErrorCode(IPCErrorCode::eUnknownError);
}

} // namespace Quorvel::IPC
