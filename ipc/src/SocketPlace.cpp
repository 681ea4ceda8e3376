#include "ipc/src/SocketPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>

namespace Quorvel::IPC
{

bool IsPrivateFolder(const std::string& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 07777) == 0700;
}

std::optional<std::string> ResolveSocketPath(const std::string& serverName, bool createFolder, std::string& problem)
{
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime))
    {
        folder = runtime;
    }
    else
    {
        folder = "/tmp/Quorvel-" + std::to_string(::geteuid());
        if (createFolder && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        {
            problem = "cannot create the private socket folder " + folder + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (!IsPrivateFolder(folder))
        {
            // Someone else's folder, a link or a folder others can enter: the socket would not be private there.
            problem = "socket folder " + folder + " is not a private folder of this user (mode 0700)";
            return std::nullopt;
        }
    }
    std::string path = folder + "/Quorvel." + serverName;
    sockaddr_un address{};
    socklen_t length = 0;
    if (!MakeSocketAddress(path + ".lock", address, length) || !MakeSocketAddress(path, address, length))
    {
        problem = "socket path too long for a socket address: " + path;
        return std::nullopt;
    }
    return path;
}

bool MakeSocketAddress(const std::string& path, sockaddr_un& address, socklen_t& length)
{
    address = sockaddr_un{};
    if (path.empty() || path.size() >= sizeof(address.sun_path) || path.find('\0') != std::string::npos)
    {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

int OpenLockFile(const std::string& socketPath, std::string& problem)
{
    const std::string lockPath = socketPath + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        problem = "cannot open lock file " + lockPath + ": " + std::strerror(errno) + "; left alone";
        return -1;
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
    {
        problem = "lock file " + lockPath + " is not a regular file of this user; left alone";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace Quorvel::IPC
