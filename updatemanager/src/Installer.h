#pragma once

#include "ProductKey.h"
#include "ProductState.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::UpdateManager
{

// One component of a product as far as installing it is concerned.
struct InstallerComponent
{
    std::string url;
    std::string checksum;
    std::string localFile;
    int32_t state = StateUnknown;
    std::string installedHash;
    std::string hash;
    bool inSharedFolder = false;
    std::string kind;
    std::string name;
    std::string version;
};

// A product's install state and paths. The install thread works on it while the message thread reads it: `busy`
// and `state` are atomic, and the install thread writes errorText and progress before it stores the new state and
// clears busy.
class Installer
{
public:
    Installer() = default;
    Installer(const Installer& other) { *this = other; }
    Installer& operator=(const Installer& other)
    {
        if (this == &other)
            return *this;
        initialized = other.initialized;
        key = other.key;
        url = other.url;
        checksum = other.checksum;
        installerFile = other.installerFile;
        uninstallerPath = other.uninstallerPath;
        downloadedSize = other.downloadedSize;
        state = other.state.load();
        errorText = other.errorText;
        silent = other.silent;
        pluginFormats = other.pluginFormats;
        busy = other.busy.load();
        arguments = other.arguments;
        home = other.home;
        progress = other.progress;
        components = other.components;
        selectedComponent = other.selectedComponent;
        installedHashes = other.installedHashes;
        return *this;
    }
    virtual ~Installer() = default;

    // Sets the installer up for its product and computes its state.
    void Setup(ProductKey productKey, const std::string& url, const std::string& checksum,
               const std::string& installerFile, const std::string& uninstallerPath, int32_t state,
               const std::string& installedVersion, const std::string& latestVersion);
    // Derives `state` and `downloadedSize` from the two versions and what of the download is on disk.
    void ComputeStatus(const std::string& installedVersion, const std::string& latestVersion);
    // Classifies the component and appends it.
    void AddComponent(InstallerComponent component);
    // Up to date (installed build, installed in this run, or a plug-in format not selected), update needed (has a
    // download), or unknown.
    void ClassifyComponent(InstallerComponent& component) const;

    bool initialized = false;
    ProductKey key;
    std::string url;
    std::string checksum;
    std::string installerFile;
    std::string uninstallerPath;
    uint64_t downloadedSize = 0;
    std::atomic<int32_t> state{StateError};
    std::string errorText;
    bool silent = false;
    uint64_t pluginFormats = 0; // bit 0 AAX, 1 NKS, 2 standalone, 3 VST2, 4 VST3, 5 AU
    std::atomic<bool> busy{false};
    std::string arguments;
    std::string home;
    double progress = -1.0;
    std::vector<InstallerComponent> components;
    std::string selectedComponent;
    std::vector<std::string> installedHashes;
};

// Whether the install is done component by component (a patch) rather than with the whole installer file.
bool ApplyForcePatchRules(const Installer& installer);

// All six plug-in format bits of `pluginFormats`.
inline constexpr uint64_t kAllPluginFormats = 0x3F;

} // namespace Quorvel::UpdateManager
