#include "PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Quorvel::UpdateManager
{

bool MakePrivateFolder(const std::string& root, const std::string& relative, std::string& error)
{
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
    {
        error = "cannot open " + root + ": " + std::strerror(errno);
        return false;
    }
    std::istringstream parts(relative);
    std::string part;
    std::string path = root;
    bool ok = true;
    while (ok && std::getline(parts, part, '/'))
    {
        if (part.empty())
            continue;
        path += "/" + part;
        if (part == "." || part == ".." || (::mkdirat(folder, part.c_str(), 0700) != 0 && errno != EEXIST))
        {
            error = "cannot create " + path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        // O_NOFOLLOW: a link planted in the folder's place is refused, not followed.
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
        {
            error = path + " is not a folder (or is a link): " + std::strerror(errno);
            ok = false;
            break;
        }
        ::close(folder);
        folder = next;
    }
    if (ok)
    {
        struct stat info
        {
        };
        if (::fstat(folder, &info) != 0 || info.st_uid != ::geteuid())
        {
            error = path + " belongs to another user";
            ok = false;
        }
        else if ((info.st_mode & 077) != 0 && ::fchmod(folder, 0700) != 0)
        {
            error = path + " is open to other users and cannot be closed: " + std::strerror(errno);
            ok = false;
        }
    }
    ::close(folder);
    return ok;
}

std::string GetPrivateCacheFolder(std::string& error)
{
    std::string root;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        root = cache;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    {
        root = std::string(home) + "/.cache";
    }
    else
    {
        error = "neither XDG_CACHE_HOME nor HOME names a folder";
        return {};
    }
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
    {
        error = "cannot create " + root + ": " + std::strerror(errno);
        return {};
    }
    if (!MakePrivateFolder(root, "Quorvel/updater", error))
        return {};
    return root + "/Quorvel/updater/";
}

} // namespace Quorvel::UpdateManager
