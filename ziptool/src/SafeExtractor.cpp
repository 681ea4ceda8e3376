#include "SafeExtractor.h"

#include "basictools/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace Quorvel::Package
{
namespace
{

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint32_t kDosDirectory = 0x10;
constexpr size_t kChunk = 1 << 16;

// Any reason to refuse the package; caught in Extract.
struct Refusal : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1) : mFd(fd) {}
    ~UniqueFd()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    UniqueFd(UniqueFd&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        std::swap(mFd, other.mFd);
        return *this;
    }
    int Get() const { return mFd; }
    int Release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

uint16_t U16(const std::string& bytes, size_t offset)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                 (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

uint32_t U32(const std::string& bytes, size_t offset)
{
    return static_cast<uint32_t>(U16(bytes, offset)) | (static_cast<uint32_t>(U16(bytes, offset + 2)) << 16);
}

std::string ReadAt(int fd, uint64_t fileSize, uint64_t offset, uint64_t length, const char* what)
{
    if (offset > fileSize || length > fileSize - offset)
        throw Refusal(std::string("the archive ends inside ") + what);
    std::string bytes(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw Refusal(std::string("cannot read ") + what);
        done += static_cast<size_t>(got);
    }
    return bytes;
}

void WriteAll(int fd, const char* data, size_t size, const std::string& name)
{
    while (size > 0)
    {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw Refusal("cannot write " + name + ": " + std::strerror(errno));
        data += put;
        size -= static_cast<size_t>(put);
    }
}

struct Entry
{
    std::string mName; // without the trailing "/" of a folder entry
    bool mIsFolder = false;
    bool mExecutable = false;
    uint16_t mMethod = 0;
    uint32_t mCrc32 = 0;
    uint64_t mCompressedSize = 0;
    uint64_t mSize = 0;
    uint64_t mLocalOffset = 0;
    uint64_t mDataOffset = 0;
};

std::vector<std::string> Components(const std::string& name)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads and checks the central directory; nothing is written yet.
std::vector<Entry> ReadDirectory(int fd, uint64_t fileSize, const ExtractLimits& limits)
{
    if (fileSize < kEndSize)
        throw Refusal("not a zip archive");
    if (fileSize > 0xFFFFFFFFull)
        throw Refusal("the archive is larger than 4 GiB");
    const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndSize + 0xFFFF);
    const std::string tail = ReadAt(fd, fileSize, fileSize - tailSize, tailSize, "the end record");
    // The end record is the last one whose comment reaches exactly to the end of the file.
    size_t endAt = std::string::npos;
    for (size_t i = tail.size() - kEndSize + 1; i-- > 0;)
    {
        if (U32(tail, i) == kEndSignature && i + kEndSize + U16(tail, i + 20) == tail.size())
        {
            endAt = i;
            break;
        }
    }
    if (endAt == std::string::npos)
        throw Refusal("no end record: not a zip archive");
    const uint64_t endOffset = fileSize - tailSize + endAt;
    const uint16_t disk = U16(tail, endAt + 4);
    const uint16_t directoryDisk = U16(tail, endAt + 6);
    const uint16_t entriesHere = U16(tail, endAt + 8);
    const uint16_t entryCount = U16(tail, endAt + 10);
    const uint32_t directorySize = U32(tail, endAt + 12);
    const uint32_t directoryOffset = U32(tail, endAt + 16);
    if (entryCount == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
        throw Refusal("ZIP64 archives are not accepted");
    if (disk != 0 || directoryDisk != 0 || entriesHere != entryCount)
        throw Refusal("multi-disk archives are not accepted");
    if (entryCount > limits.mMaxEntries)
        throw Refusal("too many entries: " + std::to_string(entryCount));
    if (static_cast<uint64_t>(directoryOffset) + directorySize > endOffset)
        throw Refusal("the central directory lies outside the archive");
    const std::string directory = ReadAt(fd, fileSize, directoryOffset, directorySize, "the central directory");

    std::vector<Entry> entries;
    std::set<std::string> names;
    std::map<std::string, std::string> spellings; // lowercase path -> the spelling seen first
    std::set<std::string> files;
    std::set<std::string> impliedFolders;
    uint64_t total = 0;
    size_t position = 0;
    for (uint32_t index = 0; index < entryCount; ++index)
    {
        if (position + kCentralSize > directory.size() || U32(directory, position) != kCentralSignature)
            throw Refusal("damaged central directory");
        const uint16_t madeBy = U16(directory, position + 4);
        const uint16_t flags = U16(directory, position + 8);
        const uint16_t method = U16(directory, position + 10);
        const uint32_t crc = U32(directory, position + 16);
        const uint32_t compressedSize = U32(directory, position + 20);
        const uint32_t size = U32(directory, position + 24);
        const uint16_t nameLength = U16(directory, position + 28);
        const uint16_t extraLength = U16(directory, position + 30);
        const uint16_t commentLength = U16(directory, position + 32);
        const uint16_t diskStart = U16(directory, position + 34);
        const uint32_t external = U32(directory, position + 38);
        const uint32_t localOffset = U32(directory, position + 42);
        const size_t recordSize = kCentralSize + nameLength + extraLength + commentLength;
        if (position + recordSize > directory.size())
            throw Refusal("damaged central directory");
        std::string rawName = directory.substr(position + kCentralSize, nameLength);
        position += recordSize;

        if (compressedSize == 0xFFFFFFFF || size == 0xFFFFFFFF || localOffset == 0xFFFFFFFF)
            throw Refusal("ZIP64 entries are not accepted: " + rawName);
        if (diskStart != 0)
            throw Refusal("multi-disk archives are not accepted");
        if ((flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0)
            throw Refusal("encrypted entry: " + rawName);
        if (method != kMethodStored && method != kMethodDeflated)
            throw Refusal("unsupported compression method " + std::to_string(method) + ": " + rawName);

        Entry entry;
        entry.mIsFolder = !rawName.empty() && rawName.back() == '/';
        entry.mName = entry.mIsFolder ? rawName.substr(0, rawName.size() - 1) : rawName;
        if (!SafeExtractor::IsAcceptedEntryName(entry.mName))
            throw Refusal("unsafe entry name: \"" + rawName + "\"");

        // The high half of the external attributes holds a Unix mode when the
        // archive was made there; anything but a plain file or folder (links,
        // devices, pipes, sockets) is refused, whoever made the archive.
        const uint32_t mode = external >> 16;
        const uint32_t kind = mode & S_IFMT;
        if (kind != 0 && kind != S_IFREG && kind != S_IFDIR)
            throw Refusal("entry is a link or a special file: " + rawName);
        const bool dosFolder = (madeBy >> 8) == 0 && (external & kDosDirectory) != 0;
        if ((kind == S_IFDIR || dosFolder) != entry.mIsFolder && (kind != 0 || dosFolder))
            throw Refusal("entry kind does not match its name: " + rawName);
        entry.mExecutable = (mode & 0111) != 0;

        if (entry.mIsFolder && size != 0)
            throw Refusal("folder entry with content: " + rawName);
        if (method == kMethodStored && compressedSize != size)
            throw Refusal("stored entry with two sizes: " + rawName);
        if (size > limits.mMaxEntrySize)
            throw Refusal("entry too large: " + rawName + " claims " + std::to_string(size) + " bytes");
        total += size;
        if (total > limits.mMaxTotalSize)
            throw Refusal("the package unpacks to more than " + std::to_string(limits.mMaxTotalSize) + " bytes");
        if (size > limits.mRatioFloor && size / std::max<uint64_t>(compressedSize, 1) >= limits.mMaxRatio)
            throw Refusal("extreme compression ratio: " + rawName);

        if (!names.insert(entry.mName).second)
            throw Refusal("duplicate entry: " + rawName);
        const std::vector<std::string> parts = Components(entry.mName);
        if (parts.size() > limits.mMaxDepth)
            throw Refusal("entry nested too deep: " + rawName.substr(0, 200));
        std::string path;
        for (size_t i = 0; i < parts.size(); ++i)
        {
            path += (i == 0 ? "" : "/") + parts[i];
            const auto [it, added] = spellings.emplace(Lower(path), path);
            if (!added && it->second != path)
                throw Refusal("entries differ only in case: " + it->second + " and " + path);
            if (i + 1 < parts.size())
                impliedFolders.insert(path);
        }
        if (!entry.mIsFolder)
            files.insert(entry.mName);

        entry.mMethod = method;
        entry.mCrc32 = crc;
        entry.mCompressedSize = compressedSize;
        entry.mSize = size;
        entry.mLocalOffset = localOffset;
        entries.push_back(std::move(entry));
    }
    if (position != directory.size())
        throw Refusal("damaged central directory");
    for (const std::string& folder : impliedFolders)
        if (files.count(folder) != 0)
            throw Refusal("entry is both a file and a folder: " + folder);

    // Local headers: same name and method as the directory says, data before
    // the central directory, and no two entries sharing bytes.
    for (Entry& entry : entries)
    {
        const std::string local = ReadAt(fd, fileSize, entry.mLocalOffset, kLocalSize, "a local header");
        if (U32(local, 0) != kLocalSignature)
            throw Refusal("damaged local header: " + entry.mName);
        const uint16_t nameLength = U16(local, 26);
        const uint16_t extraLength = U16(local, 28);
        const std::string localName =
            ReadAt(fd, fileSize, entry.mLocalOffset + kLocalSize, nameLength, "a local header");
        if (localName != entry.mName + (entry.mIsFolder ? "/" : "") || U16(local, 8) != entry.mMethod ||
            (U16(local, 6) & (kFlagEncrypted | kFlagStrongEncryption)) != 0)
            throw Refusal("local header differs from the central directory: " + entry.mName);
        entry.mDataOffset = entry.mLocalOffset + kLocalSize + nameLength + extraLength;
        if (entry.mDataOffset + entry.mCompressedSize > directoryOffset)
            throw Refusal("entry data runs into the central directory: " + entry.mName);
    }
    std::vector<const Entry*> byOffset;
    for (const Entry& entry : entries)
        byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const Entry* a, const Entry* b) { return a->mLocalOffset < b->mLocalOffset; });
    for (size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i - 1]->mDataOffset + byOffset[i - 1]->mCompressedSize > byOffset[i]->mLocalOffset)
            throw Refusal("entries overlap: " + byOffset[i - 1]->mName + " and " + byOffset[i]->mName);
    return entries;
}

UniqueFd OpenFolder(int parent, const std::string& name, std::set<std::string>& created, const std::string& path)
{
    if (::mkdirat(parent, name.c_str(), 0755) == 0)
        created.insert(path);
    else if (errno != EEXIST)
        throw Refusal("cannot create folder " + path + ": " + std::strerror(errno));
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0)
        throw Refusal("cannot open folder " + path + ": " + std::strerror(errno));
    return folder;
}

void WriteEntry(int archive, uint64_t fileSize, const Entry& entry, int out)
{
    uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    uint64_t written = 0;
    std::string input;
    if (entry.mMethod == kMethodStored)
    {
        for (uint64_t done = 0; done < entry.mSize;)
        {
            const uint64_t length = std::min<uint64_t>(kChunk, entry.mSize - done);
            input = ReadAt(archive, fileSize, entry.mDataOffset + done, length, "entry data");
            crc = static_cast<uint32_t>(
                crc32(crc, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
            WriteAll(out, input.data(), input.size(), entry.mName);
            done += length;
        }
        written = entry.mSize;
    }
    else
    {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw Refusal("cannot start decompression");
        struct InflateEnd
        {
            z_stream* mStream;
            ~InflateEnd() { inflateEnd(mStream); }
        } ender{&stream};
        std::vector<char> output(kChunk);
        uint64_t consumed = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END)
        {
            if (stream.avail_in == 0)
            {
                if (consumed == entry.mCompressedSize)
                    throw Refusal("compressed data of " + entry.mName + " ends early");
                const uint64_t length = std::min<uint64_t>(kChunk, entry.mCompressedSize - consumed);
                input = ReadAt(archive, fileSize, entry.mDataOffset + consumed, length, "entry data");
                consumed += length;
                stream.next_in = reinterpret_cast<Bytef*>(input.data());
                stream.avail_in = static_cast<uInt>(input.size());
            }
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                throw Refusal("damaged compressed data in " + entry.mName);
            const size_t produced = output.size() - stream.avail_out;
            // Stop at the claimed size: a bomb that lies about its size never gets further.
            if (written + produced > entry.mSize)
                throw Refusal(entry.mName + " unpacks to more than its claimed size");
            crc = static_cast<uint32_t>(
                crc32(crc, reinterpret_cast<const Bytef*>(output.data()), static_cast<uInt>(produced)));
            WriteAll(out, output.data(), produced, entry.mName);
            written += produced;
        }
    }
    if (written != entry.mSize)
        throw Refusal(entry.mName + " unpacks to fewer bytes than claimed");
    if (crc != entry.mCrc32)
        throw Refusal("CRC-32 mismatch in " + entry.mName);
}

void Unpack(int archive, uint64_t fileSize, const std::vector<Entry>& entries, int staging, ExtractResult& result)
{
    std::set<std::string> created;
    for (const Entry& entry : entries)
    {
        const std::vector<std::string> parts = Components(entry.mName);
        const size_t folderParts = entry.mIsFolder ? parts.size() : parts.size() - 1;
        UniqueFd parent(::dup(staging));
        std::string path;
        for (size_t i = 0; i < folderParts; ++i)
        {
            path += (i == 0 ? "" : "/") + parts[i];
            parent = OpenFolder(parent.Get(), parts[i], created, path);
        }
        if (entry.mIsFolder)
            continue;
        const mode_t mode = entry.mExecutable ? 0755 : 0644;
        UniqueFd out(
            ::openat(parent.Get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.Get() < 0)
            throw Refusal("cannot create " + entry.mName + ": " + std::strerror(errno));
        WriteEntry(archive, fileSize, entry, out.Get());
        if (::fchmod(out.Get(), mode) != 0 || ::fsync(out.Get()) != 0)
            throw Refusal("cannot finish " + entry.mName + ": " + std::strerror(errno));
        ++result.mFiles;
        result.mBytes += entry.mSize;
    }
    result.mFolders = static_cast<uint32_t>(created.size());
}

} // namespace

bool SafeExtractor::IsAcceptedEntryName(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
            return false;
    for (const std::string& part : Components(name))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

ExtractResult SafeExtractor::Extract(const std::string& archivePath, const std::string& stagingFolder,
                                     const ExtractLimits& limits)
{
    ExtractResult result;
    bool stagingMade = false;
    try
    {
        UniqueFd archive(::open(archivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info
        {
        };
        if (archive.Get() < 0 || ::fstat(archive.Get(), &info) != 0 || !S_ISREG(info.st_mode))
            throw Refusal("cannot open the package " + archivePath);
        const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
        const std::vector<Entry> entries = ReadDirectory(archive.Get(), fileSize, limits);

        if (::mkdir(stagingFolder.c_str(), 0700) != 0)
            throw Refusal("cannot create the staging folder " + stagingFolder + ": " + std::strerror(errno));
        stagingMade = true;
        UniqueFd staging(::open(stagingFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (staging.Get() < 0)
            throw Refusal("cannot open the staging folder " + stagingFolder);
        Unpack(archive.Get(), fileSize, entries, staging.Get(), result);
        if (::fsync(staging.Get()) != 0)
            throw Refusal("cannot flush the staging folder " + stagingFolder);
        result.mOk = true;
        QLOG_INFO("common", " Unpacked ", result.mFiles, " files (", result.mBytes, " bytes) of ", archivePath);
    }
    catch (const std::exception& refusal)
    {
        result = ExtractResult{};
        result.mError = refusal.what();
        QLOG_ERROR("common", " Package refused: ", archivePath, ": ", result.mError);
        if (stagingMade)
        {
            // Only what this call made lives there; remove_all does not follow links.
            std::error_code ignored;
            std::filesystem::remove_all(stagingFolder, ignored);
        }
    }
    return result;
}

} // namespace Quorvel::Package
