#include "BackgroundDownloader.h"

#include "LogForms.h"

#include "basictools/Log.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <boost/algorithm/string/predicate.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <streambuf>

namespace Quorvel::UpdateManager
{

namespace
{

// An output stream buffer writing at a position of an open file, so that the client's chunk step can write into a
// file opened with O_NOFOLLOW and report its write position.
class FileWriteBuffer : public std::streambuf
{
public:
    FileWriteBuffer(int fd, off_t position) : mFd(fd), mPosition(position) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        std::streamsize done = 0;
        while (done < size)
        {
            const ssize_t put = ::pwrite(mFd, data + done, static_cast<size_t>(size - done), mPosition);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            done += put;
            mPosition += put;
        }
        return done;
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override
    {
        if (direction == std::ios_base::cur)
            mPosition += offset;
        else if (direction == std::ios_base::beg)
            mPosition = offset;
        else
            return pos_type(off_type(-1));
        return mPosition;
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override
    {
        mPosition = position;
        return mPosition;
    }

private:
    int mFd;
    off_t mPosition;
};

// Downloads go only into a folder that this user alone can reach: nobody else can plant a file or a link there
// for a resume to pick up.
void RequirePrivateParent(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info
    {
    };
    const bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("the download folder " + parent + " is not private to this user");
}

int32_t ErrorStatus(int64_t size)
{
    return size < BackgroundDownloader::kResumeOverlap + 1 ? Failed : Interrupted;
}

} // namespace

int64_t GetFileSize(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<int64_t>(info.st_size);
}

std::string ComputeFileMD5(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error) || error)
        return {};
    Poco::MD5Engine md5;
    std::ifstream file(path, std::ios::binary);
    char block[8192];
    while (file)
    {
        file.read(block, sizeof block);
        if (file.gcount() <= 0)
            break;
        md5.update(block, static_cast<unsigned>(file.gcount()));
    }
    return Poco::DigestEngine::digestToHex(md5.digest());
}

BackgroundDownloader::~BackgroundDownloader()
{
    Stop();
}

void BackgroundDownloader::Stop()
{
    mRunning = false;
    if (mFuture.valid())
        mFuture.wait();
}

void BackgroundDownloader::StartDownloads(const std::vector<Data>& items)
{
    if (items.empty())
        return;
    Stop();
    mDownloads = items;
    mChecksums.assign(items.size(), "");
    mExtensions.assign(items.size(), "");
    mTotalSize = 0;
    for (const Data& item : items)
        mTotalSize += item.mExpectedSize;
    mCurrentIndex = 0;
    StartDownload(items.front(), false);
}

void BackgroundDownloader::StartDownload(const Data& item, bool single)
{
    Stop();
    if (single)
        mCurrentIndex = -1;
    Data copy = item;
    std::error_code error;
    if (std::filesystem::exists(copy.mDestination, error))
    {
        const auto size = std::filesystem::file_size(copy.mDestination, error);
        if (error)
            QLOG_ERROR("download", "Error while reading file size for", copy.mDestination, " : ", error.message());
        else
            copy.mStartingPosition = static_cast<int64_t>(size);
    }
    mStatus = Idle;
    mProgress =
        copy.mExpectedSize < 1
            ? 0.0
            : std::min(static_cast<double>(copy.mStartingPosition) / static_cast<double>(copy.mExpectedSize), 1.0);
    mRunning = true;
    if (boost::algorithm::istarts_with(copy.mUrl, "ftp"))
    {
        mFuture = std::async(std::launch::async, [] {});
        return;
    }
    mFuture = std::async(std::launch::async,
                         [this, copy, single]
                         {
                             if (single)
                                 return Download(copy);
                             while (mCurrentIndex != -1 && (mStatus == Idle || mStatus == Downloading))
                                 Download(mDownloads.at(static_cast<size_t>(mCurrentIndex.load())));
                         });
}

double BackgroundDownloader::GetTotalProgress() const
{
    const int32_t index = mCurrentIndex;
    if (index < 0 || static_cast<size_t>(index) >= mDownloads.size())
        return mProgress;
    if (mTotalSize <= 0)
        return mProgress; // nothing announced: the current file's share is all there is to show
    double done = static_cast<double>(mDownloads[static_cast<size_t>(index)].mExpectedSize) * mProgress;
    for (int32_t i = 0; i < index; ++i)
        done += static_cast<double>(mDownloads[static_cast<size_t>(i)].mExpectedSize);
    return done / static_cast<double>(mTotalSize);
}

void BackgroundDownloader::Download(const Data& item)
{
    const std::string& path = item.mDestination;
    const std::string url = HttpClient::LoggableUrl(item.mUrl);
    QLOG_NOTICE("download", "Download start ", url);
    try
    {
        RequirePrivateParent(path);
        int64_t offset = GetFileSize(path);
        QLOG_INFO("download", "Download -> ", QuotedPath{path}, NamedValue("inMsg.mExpectedSize", item.mExpectedSize),
                  NamedValue("inMsg.mExpectedChecksum", item.mExpectedChecksum),
                  NamedValue("inMsg.mStartingPosition", item.mStartingPosition), NamedValue("file_size", offset));
        mStatus = Downloading;
        const auto start = std::chrono::steady_clock::now();
        if (offset != item.mStartingPosition)
        {
            QLOG_INFO("download", "Download (restart): the file is already existing but has the wrong size");
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                throw std::runtime_error(std::string("cannot remove the old file: ") + std::strerror(errno));
            offset = 0;
        }
        else if (offset > 0)
        {
            QLOG_INFO("download", "Download (resume)");
            offset = offset < kResumeOverlap ? 0 : offset - kResumeOverlap;
        }
        mProgress =
            (item.mExpectedSize > 0 && item.mStartingPosition >= 0)
                ? std::min(static_cast<double>(item.mStartingPosition) / static_cast<double>(item.mExpectedSize), 1.0)
                : 0.0;
        mSize = offset;

        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error(std::string("cannot open the file: ") + std::strerror(errno));
        try
        {
            Transfer(item, fd, offset);
        }
        catch (...)
        {
            ::close(fd);
            throw;
        }
        ::close(fd);

        if (mStatus != Downloading)
            return;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        QLOG_NOTICE("download", "Download complete (", QuotedPath{path}, ") ", elapsed, " ms");
        bool good = true;
        if (mTotalLenght < 1)
            QLOG_ERROR("download", "Invalid expected size for ", path, " (", mTotalLenght, ")");
        else
        {
            mSize = GetFileSize(path);
            if (mSize != mTotalLenght)
            {
                QLOG_ERROR("download", "The size of ", path, " is ", mSize, " while ", mTotalLenght, " is expected");
                good = false;
            }
        }
        const int32_t index = mCurrentIndex;
        mChecksum.clear();
        if (index >= 0)
            mChecksums.at(static_cast<size_t>(index)).clear();
        if (!item.mExpectedChecksum.empty())
        {
            const std::string checksum = ComputeFileMD5(path);
            (index >= 0 ? mChecksums.at(static_cast<size_t>(index)) : mChecksum) = checksum;
            if (checksum != item.mExpectedChecksum)
            {
                QLOG_ERROR("download", "Bad checksum for ", path, NamedValue("checksum", checksum),
                           NamedValue("inMsg.mExpectedChecksum", item.mExpectedChecksum));
                good = false;
            }
        }
        else
            QLOG_WARNING("download", "No expected checksum for ", path, ". Can't verify download.");

        if (good)
        {
            if (index >= 0 && static_cast<size_t>(index) + 1 < mDownloads.size())
            {
                mStatus = Downloading;
                mCurrentIndex = index + 1;
            }
            else
            {
                mCurrentIndex = -1;
                mStatus = Done;
            }
            return;
        }
        mStatus = Failed;
        if (std::filesystem::exists(path))
        {
            QLOG_NOTICE("download", "Download failed, remove file ", QuotedPath{path});
            ::unlink(path.c_str());
        }
    }
    catch (const std::exception& error)
    {
        QLOG_ERROR("download", "Error while downloading ", url, " to ", path, " : ", error.what());
        mStatus = ErrorStatus(mSize);
    }
}

void BackgroundDownloader::Transfer(const Data& item, int fd, int64_t offset)
{
    FileWriteBuffer buffer(fd, static_cast<off_t>(offset));
    std::ostream file(&buffer);
    mHttpClient.mStartPosition = offset;
    mHttpClient.mPosition = offset;
    mHttpClient.Get(item.mUrl, {});
    mTotalLenght = mHttpClient.mStartPosition + mHttpClient.mContentLength;
    QLOG_INFO("download", "Download: setup http client", NamedValue("mTotalLenght", mTotalLenght),
              NamedValue("starting_position", offset));
    if (mHttpClient.mResponseOk)
    {
        const int32_t index = mCurrentIndex;
        (index < 0 ? mExtension : mExtensions.at(static_cast<size_t>(index))) = mHttpClient.mFileExtension;
        mProgress = mHttpClient.mReadProgress.load();
        bool readerStopped = false;
        while (mHttpClient.HasBytesToRead())
        {
            if (mHttpClient.ReadChunk(file) <= 0)
            {
                QLOG_WARNING("download", "Download probably interrupted");
                mStatus = Interrupted;
                readerStopped = true;
                break;
            }
            mProgress = mHttpClient.mReadProgress.load();
            mSize = mHttpClient.mPosition;
            if (!mRunning.exchange(true))
            {
                QLOG_WARNING("download", "Download paused (progress: ", mProgress.load(), ", size: ", mSize, ")");
                mStatus = Paused;
                readerStopped = true;
                break;
            }
        }
        if (!readerStopped && mStatus == Downloading)
        {
            if (mHttpClient.mResult == HttpClient::Interrupted)
            {
                QLOG_WARNING("download", "Download in progress, connection interrupted");
                mStatus = Interrupted;
            }
            else if (mHttpClient.mResult != HttpClient::Complete)
            {
                QLOG_WARNING("download", "Download in progress, error (size: ", mSize, ")");
                mStatus = ErrorStatus(mSize);
            }
        }
        QLOG_INFO("download", "Download done", NamedValue("mStatus", mStatus.load()),
                  NamedValue("mProgress", mProgress.load()), NamedValue("mSize", mSize));
    }
    else if (mHttpClient.mResult == HttpClient::ConnectionFailed)
    {
        QLOG_WARNING("download", "Download connection failed");
        mStatus = Interrupted;
    }
    else
    {
        QLOG_WARNING("download", "Download unknown error (size: ", mSize, ")");
        mStatus = ErrorStatus(mSize);
    }
}

} // namespace Quorvel::UpdateManager
