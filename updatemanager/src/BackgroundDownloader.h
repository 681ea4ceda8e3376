#pragma once

#include "HttpClient.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace Quorvel::UpdateManager
{

enum DownloadStatus : int32_t
{
    Idle = 0,
    Downloading = 1,
    Interrupted = 2, // incomplete and resumable
    Paused = 3,
    Done = 4,   // complete, size and MD5 checked
    Failed = 5, // a check failed (file deleted), or an error with at most 32768 bytes on disk
};

// Size of a regular file; 0 when it does not exist, is no regular file or cannot be examined.
int64_t GetFileSize(const std::string& path);
// MD5 of a file as 32 lowercase hex digits; empty when the path does not exist.
std::string ComputeFileMD5(const std::string& path);

// Downloads a product's files on a task of its own, resuming what an earlier attempt left, and checks each file
// against the announced size and the expected MD5. Files are written only into a private folder (owned by this
// user, closed to others: the updater's cache folder), opened without following links. The MD5 comes from the
// same server as the file: it catches damage, not tampering; packages are verified by signature before use.
class BackgroundDownloader
{
public:
    struct Data
    {
        std::string mUrl = {};
        std::string mDestination = {};
        std::string mExpectedChecksum = {};
        int64_t mExpectedSize = 0;
        int64_t mStartingPosition = 0;
        std::string mHash = {};
    };

    // A resume asks again for this many bytes already on disk; errors with at most this many on disk fail.
    static constexpr int64_t kResumeOverlap = 32768;

    BackgroundDownloader() = default;
    ~BackgroundDownloader();
    BackgroundDownloader(const BackgroundDownloader&) = delete;
    BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

    void StartDownload(const Data& item, bool single);
    void StartDownloads(const std::vector<Data>& items);
    void Stop();
    double GetTotalProgress() const;

    std::future<void> mFuture;
    std::atomic<bool> mRunning{false};
    std::atomic<double> mProgress{0.0};
    std::atomic<int32_t> mStatus{Idle};
    HttpClient mHttpClient;
    int64_t mSize = 0;
    int64_t mTotalLenght = 0;
    std::string mChecksum;
    std::vector<std::string> mChecksums;
    std::string mExtension;
    std::vector<std::string> mExtensions;
    std::vector<Data> mDownloads;
    std::atomic<int32_t> mCurrentIndex{-1};
    int64_t mTotalSize = 0;

private:
    void Download(const Data& item);
    void Transfer(const Data& item, int fd, int64_t offset);
};

} // namespace Quorvel::UpdateManager
