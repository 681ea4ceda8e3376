#pragma once

// Where a socket server of a given name lives, and the checks that keep that place private to the user: the socket
// and its lock file lie in a folder only the user can enter, so no other user can plant, replace or reach them.

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>

namespace Quorvel::IPC
{

// "$XDG_RUNTIME_DIR/Quorvel.<name>" when that variable names an absolute folder of ours with mode 0700, else
// "/tmp/Quorvel-<uid>/Quorvel.<name>" in a private folder, made with mode 0700 when `createFolder` and it is missing.
// Empty, with the reason in `problem`, when neither place is private or the path would not fit a socket address.
std::optional<std::string> ResolveSocketPath(const std::string& serverName, bool createFolder, std::string& problem);

// Whether `path` is a folder (not a link) owned by the user with mode 0700.
bool IsPrivateFolder(const std::string& path);

// Fills a socket address with the whole path; false (nothing cut) when it does not fit.
bool MakeSocketAddress(const std::string& path, sockaddr_un& address, socklen_t& length);

// Opens "<socket>.lock" without following a link and checks that it is our own regular file; -1 (the reason in `problem`) when
// anything else lies there or it cannot be opened.
int OpenLockFile(const std::string& socketPath, std::string& problem);

} // namespace Quorvel::IPC
