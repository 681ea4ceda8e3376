#include "Installer.h"

#include "BackgroundDownloader.h"
#include "ConfirmFile.h"
#include "VersionParts.h"

#include "basictools/Log.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>

namespace Quorvel::UpdateManager
{

namespace
{

namespace fs = std::filesystem;

// Marker in a component's name for each plug-in format bit, bit 0 first.
constexpr std::array<const char*, 6> kFormatMarkers = {"_aax.", "_nks.", "_standalone.", "_vst2.", "_vst3.", "_au."};

bool KeepsInterrupted(int32_t state)
{
    return state == StateDownloadInterrupted;
}

} // namespace

void Installer::Setup(ProductKey productKey, const std::string& url_, const std::string& checksum_,
                      const std::string& installerFile_, const std::string& uninstallerPath_, int32_t state_,
                      const std::string& installedVersion, const std::string& latestVersion)
{
    key = std::move(productKey);
    url = url_;
    checksum = checksum_;
    installerFile = installerFile_;
    uninstallerPath = uninstallerPath_;
    state = state_;
    downloadedSize = 0;
    ComputeStatus(installedVersion, latestVersion);
    initialized = true;
}

void Installer::ComputeStatus(const std::string& installedVersion, const std::string& latestVersion)
{
    QLOG_INFO("update_manager", "Installer computing status ", GetStateName(state), " localVersion:", installedVersion,
              " latestVersion:", latestVersion);
    if (state == StateInstallError)
        return;
    downloadedSize = 0;
    if (state == StateDownloadInProgress)
        return;
    const uint64_t installed = ParseVersionParts(installedVersion);
    const uint64_t latest = ParseVersionParts(latestVersion);
    if (state == StateInstallComplete)
    {
        state = StateUpToDate;
        return;
    }
    if (latest == 0)
    {
        state = StateUnknown;
        return;
    }
    if (latest <= installed)
    {
        state = StateUpToDate;
        return;
    }

    bool paused = false;
    bool complete = false;
    const std::string confirmFile = GetConfirmFilePath(installerFile);
    if (!ApplyForcePatchRules(*this))
    {
        // A failed look counts as "missing": the installer file then needs downloading, a confirm file is ignored.
        std::error_code error;
        bool present = fs::exists(fs::symlink_status(installerFile, error));
        if (error)
        {
            QLOG_WARNING("update_manager", "Failed to check file existence. (", error.message(), ")");
            present = false;
        }
        bool confirmed = false;
        if (present)
        {
            confirmed = fs::exists(fs::symlink_status(confirmFile, error));
            if (error)
            {
                QLOG_WARNING("update_manager", "Failed to check file existence. (", error.message(), ")");
                confirmed = false;
            }
        }
        if (!present)
        {
            downloadedSize = 0;
            state = StateUpdateNeeded;
        }
        else if (confirmed && (complete = CheckConfirmFile(installerFile, confirmFile)))
            state = StateInstallerAvailable;
        else
        {
            const uintmax_t size = fs::file_size(installerFile, error);
            downloadedSize = error ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(size);
            paused = true;
            if (!KeepsInterrupted(state))
                state = StateDownloadPaused;
        }
    }
    else
    {
        uint64_t total = 0;
        bool anyPresent = false;
        for (InstallerComponent& component : components)
        {
            ClassifyComponent(component);
            if (component.state != StateUpdateNeeded)
                continue;
            std::error_code error;
            const fs::file_status status = fs::symlink_status(component.localFile, error);
            if (error)
            {
                QLOG_WARNING("update_manager", "Failed to check file existence. (", error.message(), ")");
                continue;
            }
            if (!fs::exists(status))
                continue;
            anyPresent = true;
            const uintmax_t size = fs::is_regular_file(status) ? fs::file_size(component.localFile, error) : 0;
            if (error || !fs::is_regular_file(status))
            {
                QLOG_WARNING("update_manager", "Failed to check file existence. (",
                             error ? error.message() : component.localFile + " is not a regular file", ")");
                continue;
            }
            total += static_cast<uint64_t>(size);
        }
        if (!anyPresent)
        {
            downloadedSize = 0;
            state = StateUpdateNeeded;
        }
        else
        {
            downloadedSize = total;
            const bool allWaiting = std::all_of(components.begin(), components.end(),
                                                [](const InstallerComponent& c) {
                                                    return c.state == StateUpToDate ||
                                                           c.state == StateInstallerAvailable ||
                                                           c.state == StateUpdateNeeded;
                                                });
            if (allWaiting)
            {
                paused = true;
                if (!KeepsInterrupted(state))
                    state = StateDownloadPaused;
            }
            else
                state = StateUpdateNeeded;
        }
    }
    QLOG_INFO("update_manager", "Download computing status ", GetStateName(state),
              " download_has_paused:", paused ? 1 : 0, " download_has_complete:", complete ? 1 : 0);
}

void Installer::AddComponent(InstallerComponent component)
{
    ClassifyComponent(component);
    components.push_back(std::move(component));
}

void Installer::ClassifyComponent(InstallerComponent& component) const
{
    if (component.hash == component.installedHash ||
        std::find(installedHashes.begin(), installedHashes.end(), component.hash) != installedHashes.end())
    {
        component.state = StateUpToDate;
        return;
    }
    if ((pluginFormats & kAllPluginFormats) != kAllPluginFormats)
        for (size_t bit = 0; bit < kFormatMarkers.size(); ++bit)
            if ((pluginFormats & (uint64_t{1} << bit)) == 0 &&
                component.name.find(kFormatMarkers[bit]) != std::string::npos)
            {
                component.state = StateUpToDate;
                return;
            }
    component.state = (!component.url.empty() && !component.localFile.empty()) ? StateUpdateNeeded : StateUnknown;
}

bool ApplyForcePatchRules(const Installer& installer)
{
    if (installer.key.type != "soft" || installer.components.empty())
        return false;
    bool notAll = false;
    for (const InstallerComponent& component : installer.components)
        if ((component.state != StateInstallerAvailable && component.state != StateUpdateNeeded) ||
            component.hash == "unused")
        {
            notAll = true;
            break;
        }
    const auto& components = installer.components;
    if (std::any_of(components.begin(), components.end(), [](const InstallerComponent& c) { return c.url.empty(); }))
    {
        QLOG_ERROR("install", "Some of the components have empty download URL");
        return false;
    }
    if ((installer.pluginFormats & kAllPluginFormats) != kAllPluginFormats)
    {
        QLOG_INFO("install", "Force patch install when a plugin format is not selected for product ",
                  installer.key.sku);
        return true;
    }
    if (std::any_of(components.begin(), components.end(),
                    [](const InstallerComponent& c) { return c.hash == "force"; }))
    {
        if (installer.silent)
        {
            QLOG_NOTICE("install", "Force patch install in silent mode for product ", installer.key.sku);
            return true;
        }
        return false;
    }
    return notAll && installer.silent;
}

} // namespace Quorvel::UpdateManager
