#include "PackageInstall.h"

#include "SafeExtractor.h"

#include "basictools/Log.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace Quorvel::UpdateManager
{

namespace fs = std::filesystem;

namespace
{

std::string StagingPrefix(const fs::path& target)
{
    return "." + target.filename().string() + ".staging-";
}

// Puts `bundle` at `target` and the old target at `bundle`: in one step where the file system can, so that there is
// no moment without an installed bundle; otherwise in two renames, the first undone when the second fails.
bool ExchangePaths(const std::string& bundle, const std::string& target)
{
    if (::renameat2(AT_FDCWD, bundle.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    const std::string aside = bundle + ".old";
    if (::rename(target.c_str(), aside.c_str()) != 0)
        return false;
    if (::rename(bundle.c_str(), target.c_str()) != 0)
    {
        const int saved = errno;
        ::rename(aside.c_str(), target.c_str());
        errno = saved;
        return false;
    }
    return true;
}

} // namespace

void RepairInterruptedInstall(const std::string& target)
{
    const fs::path targetPath(target);
    const std::string prefix = StagingPrefix(targetPath);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(targetPath.parent_path(), error))
    {
        if (entry.path().filename().string().rfind(prefix, 0) != 0)
            continue;
        QLOG_NOTICE("install", " Removing the staging folder of an interrupted install: ", entry.path().string());
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

PackageInstallResult InstallPackage(const PackageInstallRequest& request, const Package::PackageVerifier& verifier)
{
    PackageInstallResult result;
    std::string error;
    const Package::VerifyResult verified =
        verifier.Verify(request.mPackage, request.mSku, request.mVersion, request.mSha256, request.mSignature, error);
    if (verified != Package::VerifyResult::Verified)
    {
        result.mError = std::string("package not verified (") + Package::ToString(verified) + "): " + error;
        QLOG_ERROR("install", " ", result.mError);
        return result;
    }

    const fs::path target(request.mTarget);
    std::error_code fsError;
    fs::create_directories(target.parent_path(), fsError);
    RepairInterruptedInstall(request.mTarget);
    std::string staging = (target.parent_path() / (StagingPrefix(target) + "XXXXXX")).string();
    if (::mkdtemp(staging.data()) == nullptr)
    {
        result.mError = "cannot create a staging folder beside " + request.mTarget + ": " + std::strerror(errno);
        QLOG_ERROR("install", " ", result.mError);
        return result;
    }
    const auto cleanUp = [&] { fs::remove_all(staging, fsError); };

    const Package::ExtractResult extracted = Package::SafeExtractor::Extract(request.mPackage, staging + "/unpacked");
    if (!extracted.mOk)
    {
        cleanUp();
        result.mError = "package refused: " + extracted.mError;
        QLOG_ERROR("install", " ", result.mError);
        return result;
    }
    // Exactly the bundle, nothing beside it: a package cannot place anything else.
    const fs::path bundle = fs::path(staging) / "unpacked" / target.filename();
    size_t topLevel = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(staging) / "unpacked", fsError))
        ++topLevel;
    if (topLevel != 1 || !fs::is_directory(fs::symlink_status(bundle)))
    {
        cleanUp();
        result.mError = "the package does not hold " + target.filename().string() + " as its only folder";
        QLOG_ERROR("install", " ", result.mError);
        return result;
    }

    const bool replacing = fs::exists(fs::symlink_status(target));
    const bool moved = replacing ? ExchangePaths(bundle.string(), request.mTarget)
                                 : ::rename(bundle.c_str(), request.mTarget.c_str()) == 0;
    if (!moved)
    {
        result.mError = "cannot move the new bundle into place: " + std::string(std::strerror(errno));
        cleanUp();
        QLOG_ERROR("install", " ", result.mError);
        return result;
    }
    cleanUp(); // after an exchange the staging folder holds the old bundle
    QLOG_NOTICE("install", " Installed ", request.mSku, " ", request.mVersion, " into ", request.mTarget);
    result.mOk = true;
    return result;
}

} // namespace Quorvel::UpdateManager
