#include "ipc/src/PeerCredentials.h"

#include <sys/socket.h>

namespace Quorvel::IPC
{

std::optional<SPeerCredentials> GetPeerCredentials(int socketFd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (socketFd < 0 || ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials))
    {
        return std::nullopt;
    }
    return SPeerCredentials{credentials.pid, credentials.uid};
}

bool IsPeerUser(int socketFd, uid_t expectedUid)
{
    const std::optional<SPeerCredentials> credentials = GetPeerCredentials(socketFd);
    return credentials.has_value() && credentials->mUid == expectedUid;
}

} // namespace Quorvel::IPC
