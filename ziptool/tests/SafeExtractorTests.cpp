#include "PackageTestSupport.h"
#include "SafeExtractor.h"
#include "ZipFile.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

using namespace Quorvel::Package;
using packagetest::BuildArchive;
using packagetest::TestEntry;
using packagetest::UnixMode;

namespace
{

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

struct ExtractFixture
{
    TempDir mFolder;
    std::string mStaging = mFolder.Folder() + "staging";

    ExtractResult Run(const std::string& archive, const ExtractLimits& limits = {})
    {
        const std::string path = mFolder.Write("package.zip", archive);
        return SafeExtractor::Extract(path, mStaging, limits);
    }
};

mode_t ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SafeExtractor, UnpacksStoredDeflatedFoldersAndExecutables)
{
    ExtractFixture f;
    const std::string library(300000, 'L');
    const ExtractResult result = f.Run(BuildArchive({
        {.mName = "Tessaro.vst3/"},
        {.mName = "Tessaro.vst3/Contents/x86_64-linux/Tessaro.so",
         .mContent = library,
         .mDeflate = true,
         .mExternal = UnixMode(S_IFREG | 0755),
         .mMadeBy = packagetest::kMadeByUnix},
        {.mName = "Tessaro.vst3/Contents/Resources/notes.txt", .mContent = "stored text"},
        {.mName = "Tessaro.vst3/empty", .mContent = ""},
    }));
    ASSERT_TRUE(result.mOk) << result.mError;
    EXPECT_EQ(result.mFiles, 3u);
    EXPECT_EQ(result.mBytes, library.size() + 11);
    const std::string root = f.mStaging + "/Tessaro.vst3/";
    EXPECT_EQ(ReadFile(root + "Contents/x86_64-linux/Tessaro.so"), library);
    EXPECT_EQ(ReadFile(root + "Contents/Resources/notes.txt"), "stored text");
    EXPECT_EQ(ReadFile(root + "empty"), "");
    EXPECT_EQ(ModeOf(root + "Contents/x86_64-linux/Tessaro.so"), 0755u);
    EXPECT_EQ(ModeOf(root + "Contents/Resources/notes.txt"), 0644u);
    EXPECT_EQ(ModeOf(f.mStaging), 0700u);
}

TEST(SafeExtractor, ReadsArchivesOfTheProjectsZipWriter)
{
    ZipFile zip;
    std::istringstream a("alpha"), b("beta");
    ASSERT_TRUE(zip.AddFile("dir/a.txt", a));
    ASSERT_TRUE(zip.AddFile("b.txt", b));
    std::ostringstream out;
    zip.Write(out);
    ExtractFixture f;
    const ExtractResult result = f.Run(out.str());
    ASSERT_TRUE(result.mOk) << result.mError;
    EXPECT_EQ(ReadFile(f.mStaging + "/dir/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(f.mStaging + "/b.txt"), "beta");
}

// Every row is a package that must be refused as a whole: nothing may be left
// in the staging folder, which is removed again.
TEST(SafeExtractor, RefusesHostilePackagesWhole)
{
    const std::string zeros(8 << 20, '\0');
    ExtractLimits small;
    small.mMaxEntries = 3;
    small.mMaxTotalSize = 100;
    struct Row
    {
        const char* mName;
        std::vector<TestEntry> mEntries;
        const char* mErrorPart;
        ExtractLimits mLimits = {};
    };
    const TestEntry good{.mName = "good.txt", .mContent = "fine"};
    const std::vector<Row> rows = {
        {"parent folder", {good, {.mName = "../x", .mContent = "x"}}, "unsafe entry name"},
        {"parent inside", {good, {.mName = "a/../../x", .mContent = "x"}}, "unsafe entry name"},
        {"absolute", {good, {.mName = "/etc/x", .mContent = "x"}}, "unsafe entry name"},
        {"backslash", {good, {.mName = "..\\x", .mContent = "x"}}, "unsafe entry name"},
        {"NUL in name", {good, {.mName = std::string("a\0b", 3), .mContent = "x"}}, "unsafe entry name"},
        {"control character", {good, {.mName = "a\nb", .mContent = "x"}}, "unsafe entry name"},
        {"dot component", {good, {.mName = "./a", .mContent = "x"}}, "unsafe entry name"},
        {"empty component", {good, {.mName = "a//b", .mContent = "x"}}, "unsafe entry name"},
        {"empty name", {good, {.mName = "", .mContent = "x"}}, "unsafe entry name"},
        {"symbolic link",
         {good,
          {.mName = "link",
           .mContent = "/etc/passwd",
           .mExternal = UnixMode(S_IFLNK | 0777),
           .mMadeBy = packagetest::kMadeByUnix}},
         "link or a special file"},
        {"character device",
         {good, {.mName = "dev", .mExternal = UnixMode(S_IFCHR | 0666), .mMadeBy = packagetest::kMadeByUnix}},
         "link or a special file"},
        {"pipe", {good, {.mName = "fifo", .mExternal = UnixMode(S_IFIFO | 0644)}}, "link or a special file"},
        {"folder mode on a file name",
         {good, {.mName = "notdir", .mExternal = UnixMode(S_IFDIR | 0755)}},
         "does not match"},
        {"duplicate", {good, {.mName = "good.txt", .mContent = "second"}}, "duplicate entry"},
        {"case duplicate", {good, {.mName = "GOOD.txt", .mContent = "x"}}, "differ only in case"},
        {"case duplicate folder",
         {{.mName = "Dir/a", .mContent = "1"}, {.mName = "dir/b", .mContent = "2"}},
         "differ only in case"},
        {"file and folder",
         {{.mName = "a", .mContent = "1"}, {.mName = "a/b", .mContent = "2"}},
         "both a file and a folder"},
        {"too many entries",
         {good, {.mName = "b", .mContent = ""}, {.mName = "c", .mContent = ""}, {.mName = "d", .mContent = ""}},
         "too many entries",
         small},
        {"too large in total",
         {good, {.mName = "big", .mContent = std::string(200, 'b')}},
         "more than 100 bytes",
         small},
        {"4 GB claimed entry",
         {good, {.mName = "huge", .mContent = "x", .mDeflate = true, .mClaimedSize = 0xF0000000u}},
         "entry too large"},
        {"ZIP64 marker",
         {good, {.mName = "huge", .mContent = "x", .mDeflate = true, .mClaimedSize = 0xFFFFFFFFu}},
         "ZIP64"},
        {"extreme ratio", {good, {.mName = "bomb", .mContent = zeros, .mDeflate = true}}, "compression ratio"},
        {"unpacks beyond its claim",
         {good, {.mName = "liar", .mContent = std::string(100000, 'z'), .mDeflate = true, .mClaimedSize = 1000}},
         "more than its claimed size"},
        {"unpacks short of its claim",
         {good, {.mName = "short", .mContent = std::string(1000, 'z'), .mDeflate = true, .mClaimedSize = 2000}},
         "fewer bytes"},
        {"CRC mismatch", {good, {.mName = "crc", .mContent = "data", .mCrc32 = 1234}}, "CRC-32"},
        {"encrypted", {good, {.mName = "secret", .mContent = "x", .mFlags = 1}}, "encrypted"},
        {"unknown method", {good, {.mName = "bz", .mContent = "x", .mMethod = 12}}, "compression method"},
        {"nested too deep",
         {good,
          {.mName =
               []
           {
               std::string n;
               for (int i = 0; i < 65; ++i)
                   n += "d/";
               return n + "f";
           }(),
           .mContent = "x"}},
         "nested too deep"},
        {"local name differs",
         {good, {.mName = "safe", .mContent = "x", .mLocalName = "../x"}},
         "local header differs"},
    };
    for (const Row& row : rows)
    {
        ExtractFixture f;
        const ExtractResult result = f.Run(BuildArchive(row.mEntries), row.mLimits);
        EXPECT_FALSE(result.mOk) << row.mName;
        EXPECT_NE(result.mError.find(row.mErrorPart), std::string::npos) << row.mName << ": " << result.mError;
        EXPECT_FALSE(fs::exists(f.mStaging)) << row.mName;
        EXPECT_FALSE(fs::exists(f.mFolder.Folder() + "x")) << row.mName;
    }
}

TEST(SafeExtractor, RefusesDamagedArchives)
{
    const std::string archive = BuildArchive({{.mName = "a", .mContent = std::string(5000, 'a'), .mDeflate = true}});
    std::string badDeflate = archive;
    badDeflate[30 + 1] = '\xff'; // first bytes of the deflate stream
    badDeflate[30 + 2] = '\xff';
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"empty", ""},
        {"not a zip", std::string(100, 'n')},
        {"cut before the end record", archive.substr(0, archive.size() - 5)},
        {"cut in the middle", archive.substr(0, 40) + archive.substr(archive.size() - 22)},
        {"damaged deflate stream", badDeflate},
    };
    for (const auto& [name, bytes] : rows)
    {
        ExtractFixture f;
        const ExtractResult result = f.Run(bytes);
        EXPECT_FALSE(result.mOk) << name;
        EXPECT_FALSE(result.mError.empty()) << name;
        EXPECT_FALSE(fs::exists(f.mStaging)) << name;
    }
}

TEST(SafeExtractor, NeverWritesIntoAFolderThatAlreadyExists)
{
    const std::string archive = BuildArchive({{.mName = "a", .mContent = "new"}});
    {
        ExtractFixture f;
        const std::string kept = f.mFolder.Write("staging/a", "old");
        const ExtractResult result = f.Run(archive);
        EXPECT_FALSE(result.mOk);
        EXPECT_EQ(ReadFile(kept), "old"); // refused, and what was there is left alone
    }
    {
        // A link in the staging folder's place is not followed.
        ExtractFixture f;
        const TempDir elsewhere;
        fs::create_directory_symlink(elsewhere.Path(), f.mStaging);
        EXPECT_FALSE(f.Run(archive).mOk);
        EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
        EXPECT_TRUE(fs::is_symlink(f.mStaging));
    }
}

TEST(SafeExtractor, PackageLinkIsNotFollowed)
{
    ExtractFixture f;
    const std::string real = f.mFolder.Write("real.zip", BuildArchive({{.mName = "a", .mContent = "x"}}));
    fs::create_symlink(real, f.mFolder.Folder() + "link.zip");
    const ExtractResult result = SafeExtractor::Extract(f.mFolder.Folder() + "link.zip", f.mStaging);
    EXPECT_FALSE(result.mOk);
    EXPECT_FALSE(fs::exists(f.mStaging));
}

} // namespace

namespace
{

// Release packages are made with the usual zip tool: its extra fields, Unix
// modes and folder entries must come through.
TEST(SafeExtractor, UnpacksWhatTheZipToolMakes)
{
    if (!fs::exists("/usr/bin/zip"))
        GTEST_SKIP() << "no /usr/bin/zip";
    const TempDir source;
    source.Write("Tessaro.vst3/Contents/x86_64-linux/Tessaro.so", std::string(100000, 'S'));
    source.Write("Tessaro.vst3/Contents/Resources/a.txt", "resource");
    fs::permissions(source.Folder() + "Tessaro.vst3/Contents/x86_64-linux/Tessaro.so", fs::perms(0755));
    ExtractFixture f;
    const std::string command =
        "cd '" + source.Path() + "' && /usr/bin/zip -qr '" + f.mFolder.Folder() + "package.zip' Tessaro.vst3";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const ExtractResult result = SafeExtractor::Extract(f.mFolder.Folder() + "package.zip", f.mStaging);
    ASSERT_TRUE(result.mOk) << result.mError;
    EXPECT_EQ(result.mFiles, 2u);
    EXPECT_EQ(ReadFile(f.mStaging + "/Tessaro.vst3/Contents/Resources/a.txt"), "resource");
    EXPECT_EQ(ModeOf(f.mStaging + "/Tessaro.vst3/Contents/x86_64-linux/Tessaro.so"), 0755u);
}

} // namespace
