#pragma once

#include "PackageSignature.h"

#include <string>

// Puts a verified package's bundle in place without ever leaving a broken install: the package is verified, then
// unpacked whole into a staging folder beside the target, and only then exchanged with the installed bundle in one
// atomic rename. Whatever fails before the exchange leaves the installed bundle untouched; a crash leaves at most a
// staging folder, which the next start removes.
namespace Quorvel::UpdateManager
{

struct PackageInstallRequest
{
    std::string mPackage; // the downloaded ".zip"
    std::string mSku;
    std::string mVersion;
    std::string mSha256; // as the server published them
    std::string mSignature;
    std::string mTarget; // the bundle folder to replace, for instance ~/.vst3/Tessaro.vst3
};

struct PackageInstallResult
{
    bool mOk = false;
    std::string mError;
};

// The package must hold the bundle as its one top-level folder, named like the target's last component.
PackageInstallResult InstallPackage(const PackageInstallRequest& request, const Package::PackageVerifier& verifier);

// Removes staging folders that an interrupted install left beside `target`.
void RepairInterruptedInstall(const std::string& target);

} // namespace Quorvel::UpdateManager
