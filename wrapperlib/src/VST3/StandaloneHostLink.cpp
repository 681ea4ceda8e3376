#include "wrapperlib/src/VST3/StandaloneHostLink.h"

#include "basictools/Log.h"
#include "ipc/src/PeerCredentials.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Quorvel::WrapperLib
{

StandaloneHostLink::StandaloneHostLink(int socketFd, uid_t expectedUid) : mFd(socketFd)
{
    if (mFd >= 0 && !IPC::IsPeerUser(mFd, expectedUid))
    {
        QLOG_ERROR("standalone", "Standalone link refused: the peer runs as another user");
        Close();
    }
}

StandaloneHostLink::StandaloneHostLink(int socketFd) : StandaloneHostLink(socketFd, ::getuid()) {}

StandaloneHostLink::~StandaloneHostLink()
{
    Close();
}

void StandaloneHostLink::Close()
{
    const int fd = mFd.exchange(-1);
    if (fd >= 0)
    {
        ::close(fd);
    }
}

int StandaloneHostLink::ConnectTo(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
    {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string StandaloneHostLink::GetDefaultSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
    {
        return std::string(runtime) + "/Tessaro.standalone";
    }
    return "/tmp/Tessaro.standalone." + std::to_string(::getuid());
}

void StandaloneHostLink::OnHostNotification(int32_t code, const void* data, size_t size)
{
    if (code == 11)
    {
        return;
    }
    if (data != nullptr && size == 0 && (code == 1 || code == 2 || code == 5 || code == 6))
    {
        size = std::strlen(static_cast<const char*>(data)) + 1;
    }
    Send(code, data, size);
}

bool StandaloneHostLink::Send(int32_t code, const void* data, size_t size)
{
    if (size > kMaxPayloadSize || (data == nullptr && size > 0))
    {
        return false;
    }
    const std::lock_guard lock(mSendMutex);
    if (mFd < 0)
    {
        return false;
    }
    uint8_t header[8];
    const auto length = static_cast<uint32_t>(size);
    std::memcpy(header, &code, 4);
    std::memcpy(header + 4, &length, 4);
    if (!WriteAll(header, sizeof(header)) || !WriteAll(data, size))
    {
        Close();
        return false;
    }
    return true;
}

std::optional<StandaloneHostLink::SMessage> StandaloneHostLink::Receive()
{
    if (mFd < 0)
    {
        return std::nullopt;
    }
    uint8_t header[8];
    SMessage message;
    uint32_t length = 0;
    if (!ReadAll(header, sizeof(header)))
    {
        Close();
        return std::nullopt;
    }
    std::memcpy(&message.mCode, header, 4);
    std::memcpy(&length, header + 4, 4);
    if (length > kMaxPayloadSize)
    {
        QLOG_ERROR("standalone", "Standalone link closed: a message of ", length, " bytes");
        Close();
        return std::nullopt;
    }
    message.mSize = length;
    message.mData.assign(length + 1u, 0);
    if (!ReadAll(message.mData.data(), length))
    {
        Close();
        return std::nullopt;
    }
    return message;
}

bool StandaloneHostLink::WriteAll(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t written = ::send(mFd, bytes, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool StandaloneHostLink::ReadAll(void* data, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t got = ::recv(mFd, bytes, size, 0);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace Quorvel::WrapperLib
