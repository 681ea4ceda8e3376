#include "ipc/src/IPCServer.h"

#include "ipc/src/SocketServer.h"
#include "ipc/src/XPCTransport.h"

namespace Quorvel::IPC
{

IPCServer::IPCServer(const std::string& name, int transport) : IMessageServer(name)
{
    if (transport == eTransportSocket)
    {
        mTransport = std::make_unique<SocketServer>(name);
    }
    else if (transport == eTransportXPC)
    {
        mTransport = std::make_unique<XPCServer>(name);
    }
}

IPCServer::~IPCServer()
{
    if (mTransport)
    {
        mTransport->Stop();
    }
}

void IPCServer::SetThreadName(const std::string& name)
{
    if (mTransport)
    {
        mTransport->SetThreadName(name);
    }
}

void IPCServer::RunServer(const MessageHandler& handler)
{
    if (mTransport)
    {
        mTransport->RunServer(handler);
    }
}

bool IPCServer::IsRunning() const
{
    return mTransport && mTransport->IsRunning();
}

void IPCServer::Stop()
{
    if (mTransport)
    {
        mTransport->Stop();
    }
}

void IPCServer::Notify(const std::shared_ptr<Session>& peer, const std::string& text)
{
    if (mTransport)
    {
        mTransport->Notify(peer, text);
    }
}

bool IPCServer::HasPendingNotifications() const
{
    return mTransport && mTransport->HasPendingNotifications();
}

bool IPCServer::IsListening() const
{
    return mTransport && mTransport->IsListening();
}

uint32_t IPCServer::GetSessionCount() const
{
    return mTransport ? mTransport->GetSessionCount() : 0;
}

void IPCServer::PostLocalMessage(const std::string& source, const std::string& text)
{
    if (mTransport)
    {
        mTransport->PostLocalMessage(source, text);
    }
}

void IPCServer::SetMaxFrameSize(uint32_t bytes)
{
    if (auto* socketServer = dynamic_cast<SocketServer*>(mTransport.get()))
    {
        socketServer->SetMaxFrameSize(bytes);
    }
}

void IPCServer::SetExpectedPeerUid(uid_t uid)
{
    if (auto* socketServer = dynamic_cast<SocketServer*>(mTransport.get()))
    {
        socketServer->SetExpectedPeerUid(uid);
    }
}

std::string IPCServer::GetSocketPath() const
{
    const auto* socketServer = dynamic_cast<const SocketServer*>(mTransport.get());
    return socketServer != nullptr ? socketServer->GetSocketPath() : std::string();
}

} // namespace Quorvel::IPC
