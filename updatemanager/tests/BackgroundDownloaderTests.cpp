#include "BackgroundDownloader.h"
#include "TestServer.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace
{

namespace fs = std::filesystem;
using namespace Quorvel::UpdateManager;
using Quorvel::TestServer::Options;
using Quorvel::TestServer::TestServer;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;

struct DownloadFixture
{
    TempDir mRoot;
    TempDir mCache; // mkdtemp makes it 0700: a private folder
    std::string mContent;
    std::string mMd5;
    std::unique_ptr<TestServer> mServer;
    BackgroundDownloader mDownloader;

    DownloadFixture()
    {
        for (int i = 0; i < 150000; ++i)
            mContent.push_back(static_cast<char>(i * 13 % 253));
        mRoot.Write("Tessaro-1.2.3.zip", mContent);
        mMd5 = ComputeFileMD5(mRoot.Folder() + "Tessaro-1.2.3.zip");
        mServer = std::make_unique<TestServer>(Options{.mRoot = mRoot.Path()});
    }

    BackgroundDownloader::Data Item(const std::string& name = "package.zip") const
    {
        return {.mUrl = mServer->GetBaseUrl() + "/Tessaro-1.2.3.zip",
                .mDestination = mCache.Folder() + name,
                .mExpectedChecksum = mMd5,
                .mExpectedSize = static_cast<int64_t>(mContent.size())};
    }

    int32_t Run(const BackgroundDownloader::Data& item)
    {
        mDownloader.StartDownload(item, true);
        mDownloader.mFuture.wait();
        return mDownloader.mStatus;
    }
};

TEST(BackgroundDownloader, DownloadsAndChecksAWholeFile)
{
    DownloadFixture f;
    EXPECT_EQ(f.Run(f.Item()), Done);
    EXPECT_TRUE(ReadFile(f.Item().mDestination) == f.mContent);
    EXPECT_EQ(f.mDownloader.mChecksum, f.mMd5);
    EXPECT_EQ(f.mDownloader.mExtension, ".zip");
    EXPECT_DOUBLE_EQ(f.mDownloader.mProgress, 1.0);
    EXPECT_EQ(f.mServer->GetRequests(), std::vector<std::string>{"GET /Tessaro-1.2.3.zip -"});
    struct stat info
    {
    };
    ::stat(f.Item().mDestination.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A cut after more than 32768 bytes leaves a resumable file; the next start asks again for its last 32768 bytes.
TEST(BackgroundDownloader, CutDownloadIsInterruptedAndResumes)
{
    DownloadFixture f;
    f.mServer->CutAfter(50000);
    EXPECT_EQ(f.Run(f.Item()), Interrupted);
    EXPECT_EQ(GetFileSize(f.Item().mDestination), 50000);

    const LogCapture log("download debug\n");
    EXPECT_EQ(f.Run(f.Item()), Done);
    EXPECT_TRUE(ReadFile(f.Item().mDestination) == f.mContent);
    EXPECT_EQ(f.mServer->GetRequests().back(), "GET /Tessaro-1.2.3.zip bytes=17232-");
    EXPECT_NE(log.Text().find("Download (resume)"), std::string::npos);
}

TEST(BackgroundDownloader, OutcomesOfBadDownloads)
{
    struct Row
    {
        const char* mName;
        std::function<void(DownloadFixture&, BackgroundDownloader::Data&)> mArrange;
        int32_t mStatus;
        bool mFileKept;
        const char* mLogPart;
    };
    const std::vector<Row> rows = {
        {"wrong MD5", [](auto&, auto& item) { item.mExpectedChecksum = std::string(32, '0'); }, Failed, false,
         "Bad checksum for "},
        {"MD5 in capitals",
         [](auto&, auto& item)
         {
             std::transform(item.mExpectedChecksum.begin(), item.mExpectedChecksum.end(),
                            item.mExpectedChecksum.begin(), ::toupper);
         },
         Failed, false, "Bad checksum for "},
        // The MD5 travels with the file: a changed byte with a matching MD5 passes here, the signature stops it.
        {"changed byte, wrong MD5", [](DownloadFixture& f, auto&) { f.mServer->ChangeByte(100); }, Failed, false,
         "Bad checksum for "},
        {"no MD5 given", [](auto&, auto& item) { item.mExpectedChecksum.clear(); }, Done, true,
         "Can't verify download."},
        {"short cut", [](DownloadFixture& f, auto&) { f.mServer->CutAfter(1000); }, Interrupted, true,
         "connection interrupted"},
        {"missing on the server", [](auto&, auto& item) { item.mUrl += ".missing"; }, Failed, true,
         "Download unknown error"},
        {"no server", [](auto&, auto& item) { item.mUrl = "http://127.0.0.1:1/x.zip"; }, Interrupted, true,
         "Download connection failed"},
        {"plain http beyond this machine", [](auto&, auto& item) { item.mUrl = "http://192.0.2.1/x.zip"; }, Interrupted,
         true, "Download connection failed"},
        {"ftp", [](auto&, auto& item) { item.mUrl = "FTP://127.0.0.1/x.zip"; }, Idle, false, ""},
        {"folder open to others",
         [](DownloadFixture& f, auto& item)
         {
             fs::create_directory(f.mCache.Folder() + "open");
             fs::permissions(f.mCache.Folder() + "open", fs::perms(0755));
             item.mDestination = f.mCache.Folder() + "open/package.zip";
         },
         Failed, false, "is not private to this user"},
        {"destination is a link",
         [](DownloadFixture& f, auto& item) { fs::create_symlink(f.mRoot.Folder() + "victim", item.mDestination); },
         Failed, false, "cannot open the file"},
    };
    for (const Row& row : rows)
    {
        DownloadFixture f;
        BackgroundDownloader::Data item = f.Item();
        row.mArrange(f, item);
        const LogCapture log("download debug\n");
        EXPECT_EQ(f.Run(item), row.mStatus) << row.mName;
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(item.mDestination)), row.mFileKept) << row.mName;
        EXPECT_NE(log.Text().find(row.mLogPart), std::string::npos) << row.mName;
        EXPECT_FALSE(fs::exists(f.mRoot.Folder() + "victim")) << row.mName;
    }
}

TEST(BackgroundDownloader, WorksThroughAListAndStopsAtAFailedItem)
{
    DownloadFixture f;
    std::vector<BackgroundDownloader::Data> items = {f.Item("a.zip"), f.Item("b.zip"), f.Item("c.zip")};
    f.mDownloader.StartDownloads(items);
    f.mDownloader.mFuture.wait();
    EXPECT_EQ(f.mDownloader.mStatus, Done);
    EXPECT_EQ(f.mDownloader.mCurrentIndex, -1);
    EXPECT_EQ(f.mDownloader.mChecksums, std::vector<std::string>(3, f.mMd5));
    EXPECT_EQ(f.mDownloader.mTotalSize, 3 * 150000);

    DownloadFixture g;
    items = {g.Item("a.zip"), g.Item("b.zip"), g.Item("c.zip")};
    items[1].mExpectedChecksum = std::string(32, 'f');
    g.mDownloader.StartDownloads(items);
    g.mDownloader.mFuture.wait();
    EXPECT_EQ(g.mDownloader.mStatus, Failed);
    EXPECT_EQ(g.mDownloader.mCurrentIndex, 1);
    EXPECT_FALSE(fs::exists(items[2].mDestination));
    EXPECT_DOUBLE_EQ(g.mDownloader.GetTotalProgress(), (150000.0 + 150000.0) / 450000.0);
}

TEST(BackgroundDownloader, FileHelpers)
{
    const TempDir folder;
    EXPECT_EQ(ComputeFileMD5(folder.Folder() + "missing"), "");
    EXPECT_EQ(ComputeFileMD5(folder.Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ComputeFileMD5(folder.Write("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(GetFileSize(folder.Folder() + "missing"), 0);
    EXPECT_EQ(GetFileSize(folder.Path()), 0);
    EXPECT_EQ(GetFileSize(folder.Folder() + "abc"), 3);
}

} // namespace
