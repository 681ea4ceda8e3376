#include "basictools/ModulePath.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace
{

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

std::string WithTrailingSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// $HOME without trailing slashes; false when HOME is unset or empty.
bool GetHome(std::string& home)
{
    const char* value = std::getenv("HOME");
    if (value == nullptr || value[0] == '\0')
        return false;
    home = WithoutTrailingSlashes(value);
    return true;
}

// A folder of the XDG user directories ("XDG_DESKTOP_DIR"...): the environment
// variable of that name when it holds an absolute path, else the entry of
// user-dirs.dirs in $XDG_CONFIG_HOME (default ~/.config); empty when neither
// gives one. The result ends in "/".
std::string GetXdgUserDir(const std::string& key)
{
    if (const char* value = std::getenv(key.c_str()); value != nullptr && value[0] == '/')
        return WithTrailingSlash(value);

    std::string home;
    const bool hasHome = GetHome(home);
    std::string configHome;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/')
        configHome = WithoutTrailingSlashes(value);
    else if (hasHome)
        configHome = home + "/.config";
    else
        return std::string();

    // Lines look like: XDG_DESKTOP_DIR="$HOME/Desktop"
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    std::string result;
    while (std::getline(file, line))
    {
        size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line.compare(pos, key.size(), key) != 0)
            continue;
        pos = line.find_first_not_of(" \t", pos + key.size());
        if (pos == std::string::npos || line[pos] != '=')
            continue;
        pos = line.find_first_not_of(" \t", pos + 1);
        if (pos == std::string::npos)
            continue;
        std::string value;
        if (line[pos] == '"')
        {
            const size_t end = line.find('"', pos + 1);
            value = line.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        }
        else
        {
            value = line.substr(pos, line.find_first_of(" \t", pos) - pos);
        }
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
        {
            if (!hasHome)
                continue;
            value = home + value.substr(5);
        }
        if (!IsAbsolute(value))
            continue;
        result = value; // a later line for the same key wins
    }
    return result.empty() ? result : WithTrailingSlash(result);
}

} // namespace

std::string MakeDyLibFileName(const std::string& libName)
{
    return "lib" + libName + kDyLibExtension;
}

std::string CollapseSlashDotSlash(std::string path)
{
    size_t pos = 0;
    while ((pos = path.find("/./", pos)) != std::string::npos)
    {
        path.replace(pos, 3, "/");
        pos += 1; // go on behind the inserted slash
    }
    return path;
}

std::string GetDyLibFullPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetDyLibFullPath), &info) == 0 || info.dli_fname == nullptr)
    {
        std::fputs("dladdr failed\n", stderr);
        return std::string();
    }

    std::string path;
    const std::string reported = info.dli_fname;
    if (IsAbsolute(reported))
    {
        path = reported; // symbolic links are kept
    }
    else if (reported.empty() || reported == program_invocation_name)
    {
        // The loader names the main program by its argv[0], which may be
        // relative to a folder the process has left, or found through PATH.
        path = GetHostFullPath();
    }
    else
    {
        std::unique_ptr<char, decltype(&std::free)> resolved(realpath(reported.c_str(), nullptr), &std::free);
        path = resolved ? std::string(resolved.get()) : reported;
    }
    return CollapseSlashDotSlash(path);
}

std::string GetHostFullPath()
{
    constexpr size_t kBufferSize = 8192;
    char buffer[kBufferSize];
    const ssize_t length = readlink("/proc/self/exe", buffer, kBufferSize);
    if (length <= 0 || static_cast<size_t>(length) >= kBufferSize)
    {
        std::fputs("GetHostFullPath failed\n", stderr);
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(length));
}

std::string GetParentFolder(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\'))
        --end;
    const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (end == 0 || slash == std::string::npos)
        return std::string();
    return path.substr(0, slash);
}

std::string GetFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace
{
// Position of the last "." when no "/" follows it, else npos.
size_t ExtensionDot(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return dot;
    const size_t slash = path.rfind('/');
    return (slash != std::string::npos && slash > dot) ? std::string::npos : dot;
}
} // namespace

std::string RemoveExtension(const std::string& path)
{
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string GetExtension(const std::string& path)
{
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string RemoveLibPrefix(const std::string& name)
{
    return name.rfind("lib", 0) == 0 ? name.substr(3) : name;
}

std::string GetProgramDataRoot()
{
    if (const char* value = std::getenv("TESSARO_DATA_ROOT"); value != nullptr && value[0] == '/')
    {
        std::string root = WithoutTrailingSlashes(value);
        if (!root.empty())
            return root;
    }
    return "/usr/share";
}

std::string GetUserDataFolder()
{
    if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && value[0] == '/')
        return WithTrailingSlash(value);
    std::string home;
    if (!GetHome(home))
        return std::string();
    return home + "/.local/share/";
}

bool GetSpecialFolderPath(int index, std::string& path)
{
    std::string text;
    switch (index)
    {
    case 0:
        path = GetProgramDataRoot() + "/";
        return true;
    case 1:
    case 2:
        path.clear();
        return true;
    case 3:
        text = GetXdgUserDir("XDG_DESKTOP_DIR");
        if (text.empty())
            text = "~/Desktop/";
        break;
    case 4:
        text = GetXdgUserDir("XDG_DOWNLOAD_DIR");
        if (text.empty())
            text = "~/Downloads/";
        break;
    case 5:
        text = "~/";
        break;
    case 6:
        text = "/";
        break;
    case 7:
        text = GetXdgUserDir("XDG_DOCUMENTS_DIR");
        if (text.empty())
            text = "~/Documents/";
        break;
    default:
        return false;
    }
    std::string home;
    if (!text.empty() && text[0] == '~' && GetHome(home))
        text = home + text.substr(1);
    path = text;
    return true;
}

std::string GetUserExportFolder()
{
    for (const int index : {3, 7})
    {
        std::string folder;
        std::error_code error;
        if (GetSpecialFolderPath(index, folder) && !folder.empty() && folder[0] == '/' &&
            std::filesystem::is_directory(folder, error))
        {
            return folder.back() == '/' ? folder : folder + "/";
        }
    }
    return GetUserDataFolder();
}
