#pragma once

#include "basictools/Singleton.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvel
{

// The process-wide resource finder (one per module: each deliverable links its
// own copy). Data files (GUI layouts, images, dictionaries, the log
// configuration, the engine library...) are looked up through an ordered list of
// folders derived once from the module's location, preceded by the resources
// folder and any folders added by AddNewResourcesPath. The first folder in which
// the file exists wins. Steps are logged in the category "description".
//
// Search order of FindFile: the resources folder, then the folders added by
// AddNewResourcesPath (newest first), then, with Up(k) = the module path's k-th
// parent folder:
//    1. Up(1)/                       2. Up(1)/resources/
//    3. Up(4)/ (holder of a bundle)  4. Up(4)/resources/
//    5. Up(2)/Resources/             6. Up(2)/Resources/resources/
//    7. Up(6)/data/resources/        8. the working directory (the name alone)
//    9. Up(3)/data/resources/       10. <program data>/Quorvel/<product>/
//   11. <program data>/Quorvel/<product>//resources/
// Entries whose Up(k) does not exist (a module path too short to have that many
// parents) are left out instead of landing at "/".
//
// Safety: shared libraries (".so", ".dylib", "*.so.N") and the log
// configuration ("log.conf") are code or code-like configuration and are never
// taken from the working directory. For such names every folder that is not
// absolute (the working-directory entry, a relative resources folder or added
// folder, the empty base) is resolved against the module's folder instead, and
// a name that starts with "~" (a literal folder named "~" below the working
// directory) is refused. Other data files are searched exactly as listed above.
// FindDyLibFolder likewise looks beside the module instead of in "./".
//
// Machine-wide data: the program-data folder is GetProgramDataRoot() (see
// ModulePath.h): "/usr/share", or TESSARO_DATA_ROOT when set.
class Resources : public CSingleton<Resources>
{
public:
    // Takes the module path from GetDyLibFullPath.
    Resources();
    // Takes the given module path (tests; tools that act for another module).
    explicit Resources(const std::string& modulePath);
    virtual ~Resources();

    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    // Looks `name` up in the search order. A name starting with "/" or "~" is a
    // path of its own and is only tested for existence. On success `path` holds
    // the found folder followed by the name (for a path of its own, the name);
    // on failure `path` is left as it was, except that it is emptied for a path
    // of its own. Never throws. A missing file is logged at warning when
    // `warnIfMissing`, else at info; `quiet` logs nothing.
    bool FindFile(const std::string& name, std::string& path, bool warnIfMissing = true, bool quiet = false);

    // Puts `folder` (a "/" is appended when missing) at the front of the search
    // list, removing an earlier equal entry, and makes it the resources folder.
    // An empty folder changes nothing.
    void AddNewResourcesPath(const std::string& folder);

    // Sets the resources folder ("/" appended when missing); the list is left
    // alone.
    void SetResourcesFolder(const std::string& folder);
    // A copy of the resources folder; when it is empty, logs "Resources Folder
    // not yet defined" (error) first.
    std::string GetResourcesFolder() const;

    // Root of the tree that holds the module, without trailing separator: the
    // parent of a "data" folder that holds it, else two levels above the
    // module's folder (counted from the folder that holds a bundle when the
    // module lies in "Contents/MacOS" or "Contents/<arch>-linux").
    std::string GetBinaryRootFolder() const;

    // The maker's Shared folder, ending in "/": <binary root>/data/Shared/ or
    // <program data>/Quorvel/Shared/, the first that exists. Throws
    // std::runtime_error "ERROR : unable to find Shared folder".
    std::string GetSharedFolder() const;
    // GetSharedFolder() + "/images/kd8_images/packs". Throws like it.
    std::string GetPacksImagesFolder() const;

    // Folder (no trailing separator) that holds baseName + kDyLibExtension, the
    // first of: <resources>../Shared (or <binary root>/data/Shared without a
    // resources folder), the module's own folder, <binary root>/Shared,
    // <binary root>/../../Shared, <resources>../../Shared,
    // <program data>/Quorvel/Shared. Throws std::runtime_error
    // "ERROR : unable to find " + baseName + " folder".
    std::string FindDyLibFolder(const std::string& baseName) const;
    // FindDyLibFolder(baseName) + "/" + baseName + kDyLibExtension.
    std::string GetDyLibPath(const std::string& baseName) const;

    // folder = the parent folder of `path`; when that folder is named "data",
    // folder = its parent instead and the result is true.
    static bool GetDataParentFolder(const std::string& path, std::string& folder);

    // Whether the running module is the UI library's / the wrapper library's
    // test runner (kUiLibraryTestRunnerName / kWrapperLibTestRunnerName, with or
    // without a leading "lib").
    static bool IsUiLibraryTestRunner();
    static bool IsWrapperLibTestRunner();
    // Whether the file name of `modulePath` without extension is `programName`
    // or "lib" + `programName` (exact, case-sensitive).
    static bool IsModuleNamed(const std::string& modulePath, const std::string& programName);
    static constexpr const char* kUiLibraryTestRunnerName = "jucequorvellib_tests";
    static constexpr const char* kWrapperLibTestRunnerName = "wrapperlib_tests";

    // Builds the search list once (thread-safe); always true.
    bool InitFolders();

    // Searches `name` in `baseFolder`, then in `folders` in order; on success
    // `folder` is the folder where it was found (empty for a path of its own).
    bool SearchFileInFolders(const std::string& name, std::string& folder, bool warnIfMissing,
                             const std::string& baseFolder, const std::vector<std::string>& folders,
                             bool quiet = false) const;
    // The same without a base folder attempt.
    bool SearchFileInFolders(const std::string& name, std::string& folder, bool warnIfMissing,
                             const std::vector<std::string>& folders, bool quiet = false) const;

    // Names that must never come from the working directory: shared libraries
    // and the log configuration.
    static bool IsCodeOrConfigFile(const std::string& name);

    // The program-data folder fixed at construction, without trailing separator.
    const std::string& GetProgramDataPath() const { return mProgramDataPath; }
    const std::string& GetProgramDataFolder() const { return mProgramDataPath; }
    // The module's file name without extension ("Prism Deck 3" reads "Prism Deck 4").
    const std::string& GetProductName() const { return mProductName; }
    const std::string& GetModulePath() const { return mModulePath; }
    // A copy of the search list (built first when needed).
    std::vector<std::string> GetFolders();

private:
    // For code and configuration names: `folder` itself when absolute, else
    // resolved against the module's folder; empty when that is unknown.
    std::string ResolveAgainstModuleFolder(const std::string& folder) const;
    bool Search(const std::string& name, std::string& folder, bool warnIfMissing, const std::string* baseFolder,
                const std::vector<std::string>& folders, bool quiet) const;

    std::string mProgramDataPath;
    std::string mProductName;
    std::vector<std::string> mFolders;
    std::string mResourcesFolder;
    mutable std::mutex mMutex;
    std::atomic<bool> mFoldersInitialised{false};
    std::string mModulePath;
};

} // namespace Quorvel
