#include "InstallRecords.h"

#include "basictools/ModulePath.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace Quorvel::UpdateManager
{

namespace
{

namespace fs = std::filesystem;

// A kind comes from the server and becomes a file name: letters, digits, ".", "_" and "-" only, never "." or "..".
bool IsSafeKind(const std::string& kind)
{
    return !kind.empty() && kind != "." && kind != ".." &&
           std::all_of(kind.begin(), kind.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-'; });
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool Exists(const std::string& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

std::string GetSharedInstallRoot()
{
    const std::string data = GetUserDataFolder();
    return data.empty() ? std::string() : data + "Quorvel/Shared";
}

std::string DownloadFilePath(const std::string& downloadFolder, const std::string& url)
{
    const size_t slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        name = "download";
    return JoinPath(downloadFolder, name);
}

void ReadInstallRecords(ProductInfo& product, const std::string& downloadFolder, const std::string& sharedRoot)
{
    Installer& installer = product.installer;
    installer.components.clear();
    const std::string prefsFolder =
        product.description.prefsPath.empty() ? "" : fs::path(product.description.prefsPath).parent_path().string();
    for (const ComponentInfo& server : product.components)
    {
        std::string installedHash;
        bool inSharedFolder = false;
        if (IsSafeKind(server.kind))
        {
            const std::string record = "Install/" + server.kind + ".info";
            std::string path = JoinPath(prefsFolder, record);
            if (!Exists(path))
            {
                path = JoinPath(sharedRoot, record);
                inSharedFolder = Exists(path);
            }
            std::ifstream file(path);
            std::string firstLine;
            if (file && std::getline(file, firstLine))
                std::getline(file, installedHash);
            installedHash.erase(std::remove(installedHash.begin(), installedHash.end(), '\r'), installedHash.end());
        }
        InstallerComponent component;
        component.url = server.permalink;
        component.checksum = server.checksum;
        component.localFile = DownloadFilePath(downloadFolder, server.permalink);
        component.state = StateUnknown;
        component.installedHash = installedHash;
        component.hash = server.hash;
        component.inSharedFolder = inSharedFolder;
        component.kind = server.kind;
        component.name = server.name;
        component.version = server.version;
        installer.AddComponent(std::move(component));
    }
}

} // namespace Quorvel::UpdateManager
