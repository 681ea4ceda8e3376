#include "ConfirmFile.h"
#include "Installer.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace
{

namespace fs = std::filesystem;
using namespace Quorvel::UpdateManager;
using testsupport::LogCapture;
using testsupport::TempDir;

InstallerComponent Component(const std::string& name, const std::string& hash, const std::string& installedHash = "",
                             const std::string& url = "https://server/c.zip", const std::string& localFile = "/x/c.zip")
{
    InstallerComponent component;
    component.url = url;
    component.localFile = localFile;
    component.installedHash = installedHash;
    component.hash = hash;
    component.name = name;
    return component;
}

TEST(InstallerStatus, StateFollowsVersionsAndWhatIsOnDisk)
{
    enum class Disk
    {
        Nothing,
        Partial,
        Confirmed,
        StaleConfirm,
    };
    struct Row
    {
        const char* mName;
        int32_t mBefore;
        const char* mInstalled;
        const char* mLatest;
        Disk mDisk;
        int32_t mAfter;
        uint64_t mDownloadedSize;
    };
    const std::vector<Row> rows = {
        {"same version", StateUnknown, "1.0.0", "1.0.0", Disk::Confirmed, StateUpToDate, 0},
        {"install error stays", StateInstallError, "1.0", "2.0", Disk::Partial, StateInstallError, 77},
        {"download in progress stays", StateDownloadInProgress, "1.0", "2.0", Disk::Partial, StateDownloadInProgress,
         0},
        {"install complete becomes up to date", StateInstallComplete, "1.0", "2.0", Disk::Nothing, StateUpToDate, 0},
        {"no latest version", StateUpToDate, "1.0", "", Disk::Nothing, StateUnknown, 0},
        {"latest older", StateUnknown, "1.10", "1.9", Disk::Nothing, StateUpToDate, 0},
        {"newer, nothing downloaded", StateUnknown, "1.0", "1.1", Disk::Nothing, StateUpdateNeeded, 0},
        {"newer, confirmed download", StateUnknown, "1.0", "1.1", Disk::Confirmed, StateInstallerAvailable, 0},
        {"newer, partial download", StateUnknown, "1.0", "1.1", Disk::Partial, StateDownloadPaused, 5},
        {"interrupted stays interrupted", StateDownloadInterrupted, "1.0", "1.1", Disk::Partial,
         StateDownloadInterrupted, 5},
        {"stale confirm file", StateUnknown, "not_installed", "1.1", Disk::StaleConfirm, StateDownloadPaused, 5},
    };
    for (const Row& row : rows)
    {
        const TempDir folder;
        const std::string file = folder.Folder() + "Tessaro-1.1.zip";
        if (row.mDisk != Disk::Nothing)
            folder.Write("Tessaro-1.1.zip", "12345");
        if (row.mDisk == Disk::Confirmed)
            WriteConfirmFile(file, "", "");
        if (row.mDisk == Disk::StaleConfirm)
            folder.Write("Tessaro-1.1.zip.confirm", R"({"size": "4"})");
        Installer installer;
        installer.key = {"Tessaro", "soft"};
        installer.installerFile = file;
        installer.state = row.mBefore;
        installer.downloadedSize = 77;
        installer.ComputeStatus(row.mInstalled, row.mLatest);
        EXPECT_EQ(installer.state, row.mAfter) << row.mName;
        EXPECT_EQ(installer.downloadedSize, row.mDownloadedSize) << row.mName;
        if (row.mDisk == Disk::StaleConfirm)
        {
            EXPECT_FALSE(fs::exists(file + ".confirm")) << row.mName;
        }
    }
}

TEST(InstallerStatus, SetupInitialisesAndLogsBothLines)
{
    const TempDir folder;
    const std::string file = folder.Write("Tessaro-1.1.zip", "12345");
    WriteConfirmFile(file, "", "");
    const LogCapture log("update_manager debug\n");
    Installer installer;
    installer.Setup({"Tessaro", "soft"}, "https://server/Tessaro-1.1.zip", "md5", file, "", StateUnknown, "1.0", "1.1");
    EXPECT_TRUE(installer.initialized);
    EXPECT_EQ(installer.state, StateInstallerAvailable);
    EXPECT_NE(log.Text().find("Installer computing status unknown localVersion:1.0 latestVersion:1.1"),
              std::string::npos);
    EXPECT_NE(log.Text().find("Download computing status installer available download_has_paused:0 "
                              "download_has_complete:1"),
              std::string::npos);
}

TEST(InstallerStatus, PatchInstallCountsComponentFiles)
{
    const TempDir folder;
    Installer installer;
    installer.key = {"Tessaro", "soft"};
    installer.pluginFormats = 1 << 4; // VST3 only: a patch install
    installer.AddComponent(Component("Tessaro_vst3.zip", "b2", "b1", "https://s/a.zip", folder.Write("a.zip", "123")));
    installer.AddComponent(Component("Tessaro_vst2.zip", "c2", "c1", "https://s/b.zip", folder.Folder() + "b.zip"));
    installer.state = StateUnknown;
    installer.ComputeStatus("1.0", "1.1");
    EXPECT_EQ(installer.components[0].state, StateUpdateNeeded);
    EXPECT_EQ(installer.components[1].state, StateUpToDate); // VST2 not selected
    EXPECT_EQ(installer.state, StateDownloadPaused);
    EXPECT_EQ(installer.downloadedSize, 3u);

    fs::remove(folder.Folder() + "a.zip");
    installer.ComputeStatus("1.0", "1.1");
    EXPECT_EQ(installer.state, StateUpdateNeeded);
    EXPECT_EQ(installer.downloadedSize, 0u);
}

TEST(InstallerStatus, ComponentClassification)
{
    struct Row
    {
        const char* mName;
        InstallerComponent mComponent;
        uint64_t mFormats;
        int32_t mState;
    };
    const std::vector<Row> rows = {
        {"unselected format", Component("Synth_vst2.pkg", "h2", "h1"), kAllPluginFormats & ~(1u << 3), StateUpToDate},
        {"selected format", Component("Synth_vst2.pkg", "h2", "h1"), kAllPluginFormats, StateUpdateNeeded},
        {"installed build", Component("Synth_vst2.pkg", "h1", "h1"), 0, StateUpToDate},
        {"installed in this run", Component("Synth.pkg", "shared", "h1"), kAllPluginFormats, StateUpToDate},
        {"no download", Component("Synth.pkg", "h2", "h1", ""), kAllPluginFormats, StateUnknown},
        {"marker case counts", Component("Synth_VST2.pkg", "h2", "h1"), 0, StateUpdateNeeded},
    };
    for (const Row& row : rows)
    {
        Installer installer;
        installer.pluginFormats = row.mFormats;
        installer.installedHashes = {"shared"};
        InstallerComponent component = row.mComponent;
        installer.ClassifyComponent(component);
        EXPECT_EQ(component.state, row.mState) << row.mName;
    }
}

TEST(InstallerStatus, ForcePatchRules)
{
    struct Row
    {
        const char* mName;
        std::function<void(Installer&)> mArrange;
        bool mPatch;
    };
    const std::vector<Row> rows = {
        {"all formats, nothing special", [](Installer&) {}, false},
        {"firmware is never a patch",
         [](Installer& i)
         {
             i.key.type = "firmware";
             i.pluginFormats = 0;
         },
         false},
        {"no components", [](Installer& i) { i.components.clear(); }, false},
        {"a component without URL",
         [](Installer& i)
         {
             i.components[1].url.clear();
             i.pluginFormats = 0;
         },
         false},
        {"a format not selected", [](Installer& i) { i.pluginFormats = 1; }, true},
        {"force, silent",
         [](Installer& i)
         {
             i.components[1].hash = "force";
             i.silent = true;
         },
         true},
        {"force, not silent", [](Installer& i) { i.components[1].hash = "force"; }, false},
        {"silent, every component needed", [](Installer& i) { i.silent = true; }, false},
        {"silent, one unused",
         [](Installer& i)
         {
             i.silent = true;
             i.components[0].hash = "unused";
         },
         true},
        {"silent, one up to date",
         [](Installer& i)
         {
             i.silent = true;
             i.components[0].state = StateUpToDate;
         },
         true},
        {"not silent, one unused", [](Installer& i) { i.components[0].hash = "unused"; }, false},
    };
    for (const Row& row : rows)
    {
        Installer installer;
        installer.key = {"Tessaro", "soft"};
        installer.pluginFormats = kAllPluginFormats;
        installer.components = {Component("a.zip", "a2", "a1"), Component("b.zip", "b2", "b1")};
        for (InstallerComponent& component : installer.components)
            component.state = StateUpdateNeeded;
        row.mArrange(installer);
        EXPECT_EQ(ApplyForcePatchRules(installer), row.mPatch) << row.mName;
    }
}

} // namespace
