#pragma once

// The one check of who is at the other end of a local socket, used by every socket of the plug-in that accepts or
// trusts a peer (messaging server and client, the standalone application's link).

#include <sys/types.h>

#include <optional>

namespace Quorvel::IPC
{

struct SPeerCredentials
{
    pid_t mPid = 0;
    uid_t mUid = 0;
};

// The credentials of a connected Unix-domain socket's peer (SO_PEERCRED); empty when they cannot be read.
std::optional<SPeerCredentials> GetPeerCredentials(int socketFd);

// Whether the socket's peer runs as `expectedUid`; false when that cannot be told.
bool IsPeerUser(int socketFd, uid_t expectedUid);

} // namespace Quorvel::IPC
