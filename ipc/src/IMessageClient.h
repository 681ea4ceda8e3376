#pragma once

#include "ipc/src/IPCErrorCode.h"

#include <functional>
#include <string>
#include <utility>

namespace Quorvel::IPC
{

// Called on a thread of the transport with the text of each notification the server sends.
using NotificationCallback = std::function<void(const std::string&)>;

// A client of one named server. One calling thread at a time; at most one reply outstanding: while it is, Send and
// SendWithReply answer eBusy and send nothing.
class IMessageClient
{
public:
    IMessageClient(std::string name, std::string serverName)
        : mName(std::move(name)), mServerName(std::move(serverName))
    {
    }
    virtual ~IMessageClient() = default;
    IMessageClient(const IMessageClient&) = delete;
    IMessageClient& operator=(const IMessageClient&) = delete;

    virtual void SetName(const std::string& name) { mName = name; }
    virtual IPCErrorCode Send(const std::string& message, bool connectFirst) = 0;
    // The result tells about sending only; WaitReply collects the reply.
    virtual IPCErrorCode SendWithReply(const std::string& message, bool connectFirst) = 0;
    virtual IPCErrorCode WaitReply(std::string& reply) = 0;
    // Connects when not connected; the flag tells whether an attempt was made.
    virtual std::pair<IPCErrorCode, bool> EnsureConnected() = 0;
    virtual IPCErrorCode Connect() = 0;

    const std::string& GetName() const { return mName; }
    const std::string& GetServerName() const { return mServerName; }

protected:
    std::string mName;
    std::string mServerName;
};

} // namespace Quorvel::IPC
