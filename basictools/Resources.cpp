#include "basictools/Resources.h"

#include "basictools/Log.h"
#include "basictools/ModulePath.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace Quorvel
{

namespace
{

constexpr const char* kCategory = "description";

bool Exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

std::string WithoutTrailingSeparators(std::string path)
{
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

std::string Up(std::string path, int count)
{
    for (int i = 0; i < count; ++i)
        path = GetParentFolder(path);
    return path;
}

// A module inside a bundle lies in "Contents/MacOS" (macOS) or in
// "Contents/<arch>-linux" (Linux plug-in bundles).
bool IsBundleBinaryFolder(const std::string& folder)
{
    const std::string macFolder = "Contents/MacOS";
    if (folder.size() > macFolder.size() &&
        folder.compare(folder.size() - macFolder.size(), std::string::npos, macFolder) == 0)
        return true;
    const std::string name = GetFileName(folder);
    const std::string linuxSuffix = "-linux";
    return name.size() > linuxSuffix.size() &&
           name.compare(name.size() - linuxSuffix.size(), std::string::npos, linuxSuffix) == 0 &&
           GetFileName(GetParentFolder(folder)) == "Contents";
}

} // namespace

Resources::Resources() : Resources(GetDyLibFullPath()) {}

Resources::Resources(const std::string& modulePath) : mModulePath(modulePath)
{
    if (GetSpecialFolderPath(0, mProgramDataPath))
        QLOG_INFO(kCategory, "[CONF] ProgramData Path : ", mProgramDataPath);
    else
        QLOG_ERROR(kCategory, "[CONF] ProgramData not found - Path : ", mProgramDataPath);
    mProgramDataPath = WithoutTrailingSeparators(mProgramDataPath);

    QLOG_NOTICE(kCategory, "[CONF] GetDyLibFullPath filename:", mModulePath);
    if (!mModulePath.empty())
    {
        mProductName = RemoveExtension(GetFileName(mModulePath));
        if (mProductName == "Prism Deck 3")
            mProductName = "Prism Deck 4";
        QLOG_NOTICE(kCategory, "[CONF] productname:", mProductName);
    }
    else
    {
        QLOG_NOTICE(kCategory, "[CONF] DyLibFullPath not found - Path : ", mModulePath);
    }
}

Resources::~Resources() = default;

bool Resources::InitFolders()
{
    if (mFoldersInitialised.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFoldersInitialised.load(std::memory_order_relaxed))
        return true;

    // Folders climbed from the module path exist only when the path is long
    // enough: a missing parent would put the entry at "/" (or make it relative).
    const std::string up1 = Up(mModulePath, 1);
    const std::string up2 = Up(mModulePath, 2);
    const std::string up3 = Up(mModulePath, 3);
    const std::string up4 = Up(mModulePath, 4);
    const std::string up6 = Up(mModulePath, 6);

    if (IsAbsolute(up1))
    {
        const std::string binaryFolder = up1 + "/";
        QLOG_NOTICE(kCategory, "[CONF] Get Current Binary Folder absolute path:", binaryFolder);
        mFolders.push_back(binaryFolder);
        mFolders.push_back(binaryFolder + "resources" + "/");
    }
    if (IsAbsolute(up4))
    {
        const std::string bundleHolder = up4 + "/";
        QLOG_NOTICE(kCategory, "[CONF] Get Current Bundle absolute path:", bundleHolder);
        mFolders.push_back(bundleHolder);
        mFolders.push_back(bundleHolder + "resources" + "/");
    }
    if (IsAbsolute(up2))
    {
        const std::string bundleResources = up2 + "/" + "Resources" + "/";
        QLOG_NOTICE(kCategory, "[CONF] Get Current Bundle Resources path:", bundleResources);
        mFolders.push_back(bundleResources);
        mFolders.push_back(bundleResources + "resources" + "/");
    }
    if (IsAbsolute(up6))
    {
        const std::string workingCopy = up6 + "/" + "data" + "/" + "resources" + "/";
        QLOG_NOTICE(kCategory, "[CONF] Get Working copy resources folder:", workingCopy);
        mFolders.push_back(workingCopy);
    }
    mFolders.push_back(std::string()); // the working directory
    if (IsAbsolute(up3))
    {
        const std::string workingCopy = up3 + "/" + "data" + "/" + "resources" + "/";
        QLOG_NOTICE(kCategory, "[CONF] Get Working copy resources folder:", workingCopy);
        mFolders.push_back(workingCopy);
    }
    const std::string productFolder = mProgramDataPath + "/" + "Quorvel" + "/" + mProductName + "/";
    QLOG_NOTICE(kCategory, "[CONF] Get Program Data Product Absolute path:", productFolder);
    mFolders.push_back(productFolder);
    mFolders.push_back(productFolder + "/" + "resources" + "/");

    mFoldersInitialised.store(true, std::memory_order_release);
    return true;
}

std::vector<std::string> Resources::GetFolders()
{
    InitFolders();
    std::lock_guard<std::mutex> lock(mMutex);
    return mFolders;
}

bool Resources::IsCodeOrConfigFile(const std::string& name)
{
    const std::string fileName = GetFileName(name);
    if (fileName == "log.conf")
        return true;
    const std::string extension = GetExtension(fileName);
    return extension == ".so" || extension == ".dylib" || fileName.find(".so.") != std::string::npos;
}

std::string Resources::ResolveAgainstModuleFolder(const std::string& folder) const
{
    if (IsAbsolute(folder))
        return folder;
    const std::string moduleFolder = GetParentFolder(mModulePath);
    if (!IsAbsolute(moduleFolder))
        return std::string();
    return moduleFolder + "/" + folder;
}

bool Resources::Search(const std::string& name, std::string& folder, bool warnIfMissing, const std::string* baseFolder,
                       const std::vector<std::string>& folders, bool quiet) const
{
    const bool isCode = IsCodeOrConfigFile(name);
    const int32_t missingLevel = warnIfMissing ? CLog::eWarning : CLog::eInfo;

    if (!name.empty() && (name[0] == '~' || name[0] == '/'))
    {
        folder.clear();
        // "~" is not expanded: such a name lies below the working directory.
        const bool found = !(isCode && name[0] == '~') && Exists(name);
        if (!found && !quiet)
            QLOG(kCategory, missingLevel, "[CONF] File not found: ", name);
        return found;
    }

    // Where a folder of the list really points for this name; nothing when a
    // code or configuration file would come from the working directory.
    auto place = [&](const std::string& candidate) -> std::optional<std::string>
    {
        if (!isCode || IsAbsolute(candidate))
            return candidate;
        std::string resolved = ResolveAgainstModuleFolder(candidate);
        if (resolved.empty())
            return std::nullopt;
        return resolved;
    };

    if (baseFolder != nullptr)
    {
        if (const std::optional<std::string> base = place(*baseFolder))
        {
            const std::string path = *base + name;
            if (Exists(path))
            {
                folder = *base;
                if (!quiet)
                    QLOG_INFO(kCategory, "[CONF] File found on ", path);
                return true;
            }
        }
    }

    std::string tried;
    for (const std::string& candidate : folders)
    {
        const std::optional<std::string> placed = place(candidate);
        if (!placed)
            continue;
        const std::string path = *placed + name;
        if (Exists(path))
        {
            folder = *placed;
            if (!quiet)
                QLOG_INFO(kCategory, "[CONF] File found on ", path);
            return true;
        }
        tried += path;
        tried += '\n';
    }
    if (!quiet)
        QLOG(kCategory, missingLevel, "[CONF] File not found on ", tried);
    return false;
}

bool Resources::SearchFileInFolders(const std::string& name, std::string& folder, bool warnIfMissing,
                                    const std::string& baseFolder, const std::vector<std::string>& folders,
                                    bool quiet) const
{
    return Search(name, folder, warnIfMissing, &baseFolder, folders, quiet);
}

bool Resources::SearchFileInFolders(const std::string& name, std::string& folder, bool warnIfMissing,
                                    const std::vector<std::string>& folders, bool quiet) const
{
    return Search(name, folder, warnIfMissing, nullptr, folders, quiet);
}

bool Resources::FindFile(const std::string& name, std::string& path, bool warnIfMissing, bool quiet)
{
    InitFolders();
    std::vector<std::string> folders;
    std::string base;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        folders = mFolders;
        base = mResourcesFolder;
    }
    const bool found = Search(name, path, warnIfMissing, &base, folders, quiet);
    if (found)
        path += name;
    return found;
}

void Resources::AddNewResourcesPath(const std::string& folder)
{
    QLOG_INFO(kCategory, "AddNewResourcesPath : ", folder);
    InitFolders();
    if (folder.empty())
        return;
    std::string entry = folder;
    if (entry.back() != '/')
        entry += '/';

    std::lock_guard<std::mutex> lock(mMutex);
    const auto existing = std::find(mFolders.begin(), mFolders.end(), entry);
    if (existing != mFolders.end())
        mFolders.erase(existing);
    mFolders.insert(mFolders.begin(), entry);
    mResourcesFolder = entry;
}

void Resources::SetResourcesFolder(const std::string& folder)
{
    std::string entry = folder;
    if (!entry.empty() && entry.back() != '/')
        entry += '/';
    std::lock_guard<std::mutex> lock(mMutex);
    mResourcesFolder = std::move(entry);
}

std::string Resources::GetResourcesFolder() const
{
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        folder = mResourcesFolder;
    }
    if (folder.empty())
        QLOG_ERROR(kCategory, "Resources Folder not yet defined");
    return folder;
}

std::string Resources::GetBinaryRootFolder() const
{
    std::string folder = GetParentFolder(mModulePath);
    if (IsBundleBinaryFolder(folder))
        folder = Up(folder, 3);
    folder = WithoutTrailingSeparators(folder);
    if (GetFileName(folder) == "data")
        return GetParentFolder(folder);
    return Up(folder, 2);
}

std::string Resources::GetSharedFolder() const
{
    const std::string root = GetBinaryRootFolder();
    if (IsAbsolute(root))
    {
        const std::string besideData = root + "/" + "data" + "/" + "Shared" + "/";
        if (Exists(besideData))
            return besideData;
    }
    const std::string programData = mProgramDataPath + "/" + "Quorvel" + "/" + "Shared" + "/";
    if (Exists(programData))
        return programData;
    throw std::runtime_error("ERROR : unable to find Shared folder");
}

std::string Resources::GetPacksImagesFolder() const
{
    return GetSharedFolder() + "/images/kd8_images/packs";
}

std::string Resources::FindDyLibFolder(const std::string& baseName) const
{
    const std::string file = baseName + kDyLibExtension;
    const std::string root = GetBinaryRootFolder();
    const bool rootUsable = IsAbsolute(root);
    const std::string moduleFolder = GetParentFolder(mModulePath);

    // Candidates in search order; those that would be relative to the working
    // directory or land at "/" are left out.
    std::vector<std::string> candidates;
    const std::string resourcesForShared = GetResourcesFolder();
    if (!resourcesForShared.empty())
    {
        const std::string resolved = ResolveAgainstModuleFolder(resourcesForShared);
        if (!resolved.empty())
            candidates.push_back(resolved + "../Shared/" + file);
    }
    else if (rootUsable)
    {
        candidates.push_back(root + "/data/Shared/" + file);
    }
    if (IsAbsolute(moduleFolder))
        candidates.push_back(moduleFolder + "/" + file);
    if (rootUsable)
    {
        candidates.push_back(root + "/Shared/" + file);
        candidates.push_back(root + "/../../Shared/" + file);
    }
    const std::string resourcesForUpperShared = GetResourcesFolder();
    if (!resourcesForUpperShared.empty())
    {
        const std::string resolved = ResolveAgainstModuleFolder(resourcesForUpperShared);
        if (!resolved.empty())
            candidates.push_back(resolved + "../../Shared/" + file);
    }
    candidates.push_back(mProgramDataPath + "/Quorvel/Shared/" + file);

    for (const std::string& candidate : candidates)
    {
        if (Exists(candidate))
            return GetParentFolder(candidate);
    }
    throw std::runtime_error("ERROR : unable to find " + baseName + " folder");
}

std::string Resources::GetDyLibPath(const std::string& baseName) const
{
    return FindDyLibFolder(baseName) + "/" + baseName + kDyLibExtension;
}

bool Resources::GetDataParentFolder(const std::string& path, std::string& folder)
{
    const std::string parent = GetParentFolder(path);
    if (GetFileName(WithoutTrailingSeparators(parent)) == "data")
    {
        folder = GetParentFolder(parent);
        return true;
    }
    folder = parent;
    return false;
}

bool Resources::IsModuleNamed(const std::string& modulePath, const std::string& programName)
{
    const std::string name = RemoveExtension(GetFileName(modulePath));
    return name == programName || name == "lib" + programName;
}

bool Resources::IsUiLibraryTestRunner()
{
    return IsModuleNamed(GetDyLibFullPath(), kUiLibraryTestRunnerName);
}

bool Resources::IsWrapperLibTestRunner()
{
    return IsModuleNamed(GetDyLibFullPath(), kWrapperLibTestRunnerName);
}

} // namespace Quorvel
