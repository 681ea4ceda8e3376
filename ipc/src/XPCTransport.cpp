#include "ipc/src/XPCTransport.h"

#include "basictools/Log.h"

namespace Quorvel::IPC
{

XPCClient::XPCClient(const std::string& name, const std::string& serverName, NotificationCallback /*callback*/,
                     uint32_t /*timeoutMs*/, bool /*privileged*/, bool /*connectNow*/)
    : IMessageClient(name, serverName)
{
    QLOG_WARNING(kLogCategory, "XPC transport does not exist on this system; client ", name, " cannot reach ",
                 kMachServicePrefix, serverName);
}

IPCErrorCode XPCClient::Send(const std::string& /*message*/, bool /*connectFirst*/)
{
    return IPCErrorCode(IPCErrorCode::eConnectionFailed);
}

IPCErrorCode XPCClient::SendWithReply(const std::string& /*message*/, bool /*connectFirst*/)
{
    return IPCErrorCode(IPCErrorCode::eConnectionFailed);
}

IPCErrorCode XPCClient::WaitReply(std::string& reply)
{
    reply.clear();
    return IPCErrorCode(IPCErrorCode::eConnectionFailed);
}

std::pair<IPCErrorCode, bool> XPCClient::EnsureConnected()
{
    return {IPCErrorCode(IPCErrorCode::eConnectionFailed), true};
}

IPCErrorCode XPCClient::Connect()
{
    return IPCErrorCode(IPCErrorCode::eConnectionFailed);
}

XPCServer::XPCServer(const std::string& name) : IMessageServer(name)
{
    QLOG_WARNING(kLogCategory, "XPC transport does not exist on this system; server ", kMachServicePrefix, name,
                 " never listens");
}

void XPCServer::RunServer(const MessageHandler& /*handler*/) {}

} // namespace Quorvel::IPC
