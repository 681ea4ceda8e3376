#pragma once

#include <cstdint>
#include <string>

namespace Quorvel::UpdateManager
{

enum ProductState : int32_t
{
    StateUnknown = 0,
    StateUpToDate = 1,
    StateUpdateNeeded = 2,
    StateWaitingForOtherDownloads = 3,
    StateDownloadInProgress = 4,
    StateDownloadPaused = 5,
    StateDownloadInterrupted = 6,
    StateDownloadError = 7,
    StateInstallerAvailable = 8,
    StateInstallerStart = 9,
    StateInstallInProgress = 10,
    StateInstallComplete = 11,
    StateInstallError = 12,
    StateUninstallerStart = 13,
    StateUninstallInProgress = 14,
    StateUninstallComplete = 15,
    StateError = 16,
};

// "unknown", "up-to-date", ... "error"; "<error state unknown>" for anything else.
std::string GetStateName(int32_t state);

} // namespace Quorvel::UpdateManager
