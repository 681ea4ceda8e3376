#include "InstallRecords.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace Quorvel::UpdateManager;
using testsupport::ScopedCwd;
using testsupport::TempDir;

ComponentInfo Server(const std::string& kind, const std::string& hash)
{
    ComponentInfo component;
    component.name = "Tessaro_vst3.zip";
    component.permalink = "https://server/files/Tessaro_" + kind + ".zip";
    component.checksum = "md5";
    component.hash = hash;
    component.version = "1.1";
    component.kind = kind;
    return component;
}

TEST(InstallRecords, BesidePreferencesFirstThenShared)
{
    const TempDir prefs;
    const TempDir shared;
    prefs.Write("Install/vst3.info", "anything\r\nbuild-7\r\nmore\n");
    shared.Write("Install/vst3.info", "x\nshared-build\n");
    shared.Write("Install/data.info", "x\nshared-data\n");
    shared.Write("Install/oneline.info", "only one line\n");
    ProductInfo product;
    product.description.prefsPath = prefs.Folder() + "Tessaro.prefs";
    product.installer.pluginFormats = kAllPluginFormats;
    product.components = {Server("vst3", "build-7"), Server("data", "new"),     Server("oneline", "h"),
                          Server("missing", "h"),    Server("vst3", "build-8"), Server("../../etc/passwd", "h")};
    ReadInstallRecords(product, "/cache/Quorvel/updater", shared.Path());
    const std::vector<InstallerComponent>& components = product.installer.components;
    ASSERT_EQ(components.size(), 6u);
    EXPECT_EQ(components[0].installedHash, "build-7"); // carriage return removed, beside the preferences wins
    EXPECT_FALSE(components[0].inSharedFolder);
    EXPECT_EQ(components[0].state, StateUpToDate);
    EXPECT_EQ(components[0].localFile, "/cache/Quorvel/updater/Tessaro_vst3.zip");
    EXPECT_EQ(components[1].installedHash, "shared-data");
    EXPECT_TRUE(components[1].inSharedFolder);
    EXPECT_EQ(components[1].state, StateUpdateNeeded);
    EXPECT_EQ(components[2].installedHash, "");
    EXPECT_EQ(components[3].installedHash, "");
    EXPECT_FALSE(components[3].inSharedFolder);
    EXPECT_EQ(components[4].installedHash, "build-7"); // same kind, same record
    EXPECT_EQ(components[5].installedHash, "");        // a kind that is no file name is never looked up

    product.components.clear();
    ReadInstallRecords(product, "/cache", shared.Path());
    EXPECT_TRUE(product.installer.components.empty());
}

TEST(InstallRecords, EmptyPreferencesPathLooksInTheCurrentFolder)
{
    const TempDir folder;
    folder.Write("Install/vst3.info", "x\nhere\n");
    const ScopedCwd cwd(folder.Path());
    ProductInfo product;
    product.components = {Server("vst3", "h")};
    ReadInstallRecords(product, "/cache", "/nonexistent");
    EXPECT_EQ(product.installer.components.at(0).installedHash, "here");
}

TEST(InstallRecords, DownloadFilePaths)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"https://server/files/Setup_1.2.zip", "/cache/Setup_1.2.zip"},
        {"https://server/files/", "/cache/download"},
        {"Setup.zip", "/cache/Setup.zip"},
        {"https://server/get?file=a.zip", "/cache/get?file=a.zip"},
        {"https://server/files/..", "/cache/download"},
        {"https://server/.", "/cache/download"},
    };
    for (const auto& [url, path] : rows)
        EXPECT_EQ(DownloadFilePath("/cache", url), path) << url;
    EXPECT_EQ(DownloadFilePath("/cache/", "a.zip"), "/cache/a.zip");
}

} // namespace
