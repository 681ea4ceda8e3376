#include "PackageInstall.h"
#include "PackageTestSupport.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace
{

namespace fs = std::filesystem;
using namespace Quorvel::UpdateManager;
using packagetest::BuildArchive;
using packagetest::TestEntry;
using testsupport::ReadFile;
using testsupport::TempDir;

struct InstallFixture
{
    TempDir mHome;
    packagetest::KeyPair mKey = packagetest::MakeKeyPair();
    Quorvel::Package::PackageVerifier mVerifier{{mKey.mPublicPem}};
    std::string mTarget = mHome.Folder() + ".vst3/Tessaro.vst3";

    InstallFixture() { mHome.Write(".vst3/Tessaro.vst3/Contents/x86_64-linux/Tessaro.so", "old library"); }

    // Writes the package and signs it for Tessaro 1.2.3.
    PackageInstallRequest Package(const std::vector<TestEntry>& entries) const
    {
        PackageInstallRequest request{.mPackage = mHome.Write(".cache/Tessaro-1.2.3.zip", BuildArchive(entries)),
                                      .mSku = "Tessaro",
                                      .mVersion = "1.2.3",
                                      .mSha256 = {},
                                      .mSignature = {},
                                      .mTarget = mTarget};
        uint64_t size = 0;
        std::string error;
        Quorvel::Package::ComputeFileSha256(request.mPackage, request.mSha256, size, error);
        Quorvel::Package::SignText(mKey.mPrivatePem,
                                   Quorvel::Package::SignedText("Tessaro", "1.2.3", size, request.mSha256),
                                   request.mSignature, error);
        return request;
    }

    bool OnlyTheBundleBesideIt() const
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mHome.Folder() + ".vst3"))
            ++count;
        return count == 1;
    }
};

const TestEntry kNewLibrary{
    .mName = "Tessaro.vst3/Contents/x86_64-linux/Tessaro.so", .mContent = "new library", .mDeflate = true};

TEST(PackageInstall, AGoodPackageReplacesTheBundle)
{
    InstallFixture f;
    const PackageInstallResult result =
        InstallPackage(f.Package({{.mName = "Tessaro.vst3/"}, kNewLibrary}), f.mVerifier);
    ASSERT_TRUE(result.mOk) << result.mError;
    EXPECT_EQ(ReadFile(f.mTarget + "/Contents/x86_64-linux/Tessaro.so"), "new library");
    EXPECT_TRUE(f.OnlyTheBundleBesideIt());

    // A first install, with nothing in place yet.
    fs::remove_all(f.mTarget);
    ASSERT_TRUE(InstallPackage(f.Package({kNewLibrary}), f.mVerifier).mOk);
    EXPECT_EQ(ReadFile(f.mTarget + "/Contents/x86_64-linux/Tessaro.so"), "new library");
}

// Every row must leave the installed bundle as it was, and nothing beside it.
TEST(PackageInstall, RefusedPackagesLeaveThePreviousBundle)
{
    struct Row
    {
        const char* mName;
        std::vector<TestEntry> mEntries;
        std::function<void(PackageInstallRequest&)> mChange;
    };
    const std::vector<Row> rows = {
        {"bad signature", {kNewLibrary}, [](PackageInstallRequest& r) { r.mVersion = "1.2.4"; }},
        {"no signature", {kNewLibrary}, [](PackageInstallRequest& r) { r.mSignature.clear(); }},
        {"cut download",
         {kNewLibrary},
         [](PackageInstallRequest& r) { fs::resize_file(r.mPackage, fs::file_size(r.mPackage) - 10); }},
        {"parent folder entry", {kNewLibrary, {.mName = "../x", .mContent = "x"}}, nullptr},
        {"absolute entry", {kNewLibrary, {.mName = "/etc/x", .mContent = "x"}}, nullptr},
        {"link entry",
         {kNewLibrary,
          {.mName = "Tessaro.vst3/link",
           .mContent = "/etc/passwd",
           .mExternal = packagetest::UnixMode(S_IFLNK | 0777),
           .mMadeBy = packagetest::kMadeByUnix}},
         nullptr},
        {"4 GB claimed entry",
         {{.mName = "Tessaro.vst3/huge", .mContent = "x", .mDeflate = true, .mClaimedSize = 0xF0000000u}},
         nullptr},
        {"something beside the bundle", {kNewLibrary, {.mName = "other.txt", .mContent = "x"}}, nullptr},
        {"another bundle", {{.mName = "Other.vst3/a", .mContent = "x"}}, nullptr},
    };
    for (const Row& row : rows)
    {
        InstallFixture f;
        PackageInstallRequest request = f.Package(row.mEntries);
        if (row.mChange)
            row.mChange(request);
        const PackageInstallResult result = InstallPackage(request, f.mVerifier);
        EXPECT_FALSE(result.mOk) << row.mName;
        EXPECT_FALSE(result.mError.empty()) << row.mName;
        EXPECT_EQ(ReadFile(f.mTarget + "/Contents/x86_64-linux/Tessaro.so"), "old library") << row.mName;
        EXPECT_TRUE(f.OnlyTheBundleBesideIt()) << row.mName;
        EXPECT_FALSE(fs::exists(f.mHome.Folder() + "x")) << row.mName;
    }
}

TEST(PackageInstall, TheNextStartRemovesWhatAnInterruptedInstallLeft)
{
    InstallFixture f;
    f.mHome.Write(".vst3/.Tessaro.vst3.staging-abc123/unpacked/Tessaro.vst3/half", "partial");
    f.mHome.Write(".vst3/Other.vst3/keep", "other product");
    RepairInterruptedInstall(f.mTarget);
    EXPECT_FALSE(fs::exists(f.mHome.Folder() + ".vst3/.Tessaro.vst3.staging-abc123"));
    EXPECT_EQ(ReadFile(f.mTarget + "/Contents/x86_64-linux/Tessaro.so"), "old library");
    EXPECT_EQ(ReadFile(f.mHome.Folder() + ".vst3/Other.vst3/keep"), "other product");
}

} // namespace
