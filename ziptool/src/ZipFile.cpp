#include "ZipFile.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"

#include <array>
#include <set>

// Logs `message` as an error of category "common" and throws it.
#define ZIP_FAIL(message)                                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        const std::string zipFailText = (message);                                                                     \
        QLOG_ERROR("common", zipFailText);                                                                             \
        QUORVEL_THROW(zipFailText);                                                                                    \
    } while (0)

namespace
{

const std::array<uint32_t, 256>& Crc32Table()
{
    static const std::array<uint32_t, 256> table = []
    {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void PutU16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutU32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Read-only view of a whole archive; every access is checked against its size.
class CArchiveBytes
{
public:
    explicit CArchiveBytes(const std::string& bytes) : mBytes(bytes) {}

    uint64_t Size() const { return mBytes.size(); }

    void Require(uint64_t offset, uint64_t length, const char* what) const
    {
        if (offset > mBytes.size() || length > mBytes.size() - offset)
            ZIP_FAIL(std::string("incorrect file format, the zip file ends inside ") + what + ": " +
                     std::to_string(length) + " bytes needed at offset " + std::to_string(offset) +
                     ", the archive has " + std::to_string(mBytes.size()) + " bytes");
    }

    uint16_t U16(uint64_t offset, const char* what) const
    {
        Require(offset, 2, what);
        return static_cast<uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
    }

    uint32_t U32(uint64_t offset, const char* what) const
    {
        Require(offset, 4, what);
        return Byte(offset) | (Byte(offset + 1) << 8) | (Byte(offset + 2) << 16) | (Byte(offset + 3) << 24);
    }

    std::string Bytes(uint64_t offset, uint64_t length, const char* what) const
    {
        Require(offset, length, what);
        return mBytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    }

private:
    uint32_t Byte(uint64_t offset) const { return static_cast<unsigned char>(mBytes[static_cast<size_t>(offset)]); }

    const std::string& mBytes;
};

// The whole stream from its first byte (from the current position when it
// cannot seek), refused when it reaches 4 GiB.
std::string ReadWholeStream(std::istream& stream)
{
    std::string bytes;
    std::streambuf* buffer = stream.rdbuf();
    if (buffer == nullptr)
        return bytes;
    const std::streampos end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    const std::streampos start = buffer->pubseekpos(0, std::ios_base::in);
    if (end != std::streampos(-1) && start != std::streampos(-1))
    {
        const std::streamoff size = end - start;
        if (size > 0 && static_cast<uint64_t>(size) > ZipFile::kMaxArchiveSize)
            ZIP_FAIL("zip archives of 4 GiB or more are not supported, this one has " + std::to_string(size) +
                     " bytes");
        if (size > 0)
            bytes.reserve(static_cast<size_t>(size));
    }
    std::array<char, 65536> chunk;
    for (;;)
    {
        const std::streamsize got = buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (got <= 0)
            break;
        if (bytes.size() + static_cast<uint64_t>(got) > ZipFile::kMaxArchiveSize)
            ZIP_FAIL(std::string("zip archives of 4 GiB or more are not supported"));
        bytes.append(chunk.data(), static_cast<size_t>(got));
    }
    return bytes;
}

// The fields a local header and a central directory header share, in the same order: version needed to extract up to
// the uncompressed size, then the file name length.
void PutSharedHeaderFields(std::string& out, const ZipFile::DirectoryRecord& record)
{
    PutU16(out, record.mVersionNeeded);
    PutU16(out, record.mFlags);
    PutU16(out, record.mCompressionMethod);
    PutU16(out, record.mModTime);
    PutU16(out, record.mModDate);
    PutU32(out, record.mCrc32);
    PutU32(out, record.mCompressedSize);
    PutU32(out, record.mUncompressedSize);
    PutU16(out, static_cast<uint16_t>(record.mFileName.size()));
}

// Reads the fields PutSharedHeaderFields writes, starting at `offset`, into `record`; returns the file name length.
uint16_t ReadSharedHeaderFields(const CArchiveBytes& archive, uint64_t offset, const char* what,
                                ZipFile::DirectoryRecord& record)
{
    record.mVersionNeeded = archive.U16(offset, what);
    record.mFlags = archive.U16(offset + 2, what);
    record.mCompressionMethod = archive.U16(offset + 4, what);
    record.mModTime = archive.U16(offset + 6, what);
    record.mModDate = archive.U16(offset + 8, what);
    record.mCrc32 = archive.U32(offset + 10, what);
    record.mCompressedSize = archive.U32(offset + 14, what);
    record.mUncompressedSize = archive.U32(offset + 18, what);
    return archive.U16(offset + 22, what);
}

std::string MismatchMessage(const ZipFile::DirectoryRecord& local, const ZipFile::DirectoryRecord& record)
{
    std::string text = "incorrect local header always " + std::to_string(local.mVersionNeeded) + "[" +
                       std::to_string(record.mVersionNeeded) + "]\n";
    text += std::string(284, ' ');
    text += "crc32, compressedsize, uncompressed, compressmethod, filename \n";
    auto line = [&text](const std::string& a, const std::string& b) { text += a + "[" + b + "]\n"; };
    line(std::to_string(local.mCrc32), std::to_string(record.mCrc32));
    line(std::to_string(local.mCompressedSize), std::to_string(record.mCompressedSize));
    line(std::to_string(local.mUncompressedSize), std::to_string(record.mUncompressedSize));
    line(std::to_string(local.mCompressionMethod), std::to_string(record.mCompressionMethod));
    line(local.mFileName, record.mFileName);
    return text;
}

} // namespace

uint32_t ZipFile::ComputeCrc32(std::string_view bytes)
{
    const std::array<uint32_t, 256>& table = Crc32Table();
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint16_t ZipFile::DosTime(const std::tm& time)
{
    return static_cast<uint16_t>(time.tm_hour * 2048 + time.tm_min * 32 + time.tm_sec / 2);
}

uint16_t ZipFile::DosDate(const std::tm& time)
{
    const int year = time.tm_year + 1900;
    if (year < 1980)
        return static_cast<uint16_t>(1 * 32 + 1);
    if (year > 2107)
        return static_cast<uint16_t>(127 * 512 + 12 * 32 + 31);
    return static_cast<uint16_t>((year - 1980) * 512 + (time.tm_mon + 1) * 32 + time.tm_mday);
}

bool ZipFile::IsSafeEntryName(std::string_view name)
{
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return false;
    if (name.front() == '/' || name.front() == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false; // a drive letter
    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

const std::string* ZipFile::FindData(const std::string& name) const
{
    const auto it = mDataMap.find(name);
    return it == mDataMap.end() ? nullptr : &it->second;
}

bool ZipFile::AddFile(const std::string& name, std::istream& stream)
{
    if (mDataMap.count(name) != 0)
    {
        QLOG_WARNING("common", "This file " + name + " is already in the ZipFile");
        return false;
    }
    if (name.size() > 0xFFFF)
    {
        QLOG_ERROR("common", "The file name " + name.substr(0, 64) + "... is too long for a zip entry");
        return false;
    }
    if (mDirectoryEntries.size() >= kMaxEntryCount)
    {
        QLOG_ERROR("common", "The ZipFile already holds the most entries it can, " + name + " is not added");
        return false;
    }

    stream.clear();
    stream.seekg(0, std::ios_base::end);
    const std::streamoff end = stream.tellg();
    stream.seekg(0, std::ios_base::beg);
    if (!stream || end < 0)
    {
        QLOG_ERROR("common", "The content of " + name + " cannot be measured, it is not added to the ZipFile");
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(end);

    // The new entry's local header goes after all the entries already held.
    uint64_t offset = 0;
    for (const DirectoryRecord& record : mDirectoryEntries)
        offset += kLocalHeaderSize + record.mFileName.size() + record.mCompressedSize;
    if (size > kMaxArchiveSize || offset + kLocalHeaderSize + name.size() + size > kMaxArchiveSize)
    {
        QLOG_ERROR("common", "The file " + name + " of " + std::to_string(size) +
                                 " bytes would make the zip archive reach 4 GiB, it is not added");
        return false;
    }

    std::string content(static_cast<size_t>(size), '\0');
    if (size > 0)
        stream.read(content.data(), static_cast<std::streamsize>(size));
    if (!stream || static_cast<uint64_t>(stream.gcount()) != size)
    {
        QLOG_ERROR("common", "The content of " + name + " could not be read, it is not added to the ZipFile");
        return false;
    }

    DirectoryRecord record;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
    {
        record.mModTime = DosTime(local);
        record.mModDate = DosDate(local);
    }
    record.mCrc32 = ComputeCrc32(content);
    record.mCompressedSize = static_cast<uint32_t>(size);
    record.mUncompressedSize = static_cast<uint32_t>(size);
    record.mLocalHeaderOffset = static_cast<uint32_t>(offset);
    record.mFileName = name;

    mDirectoryEntries.reserve(mDirectoryEntries.size() + 1);
    mDataMap.emplace(name, std::move(content));
    mDirectoryEntries.push_back(std::move(record));
    return true;
}

void ZipFile::Write(std::ostream& stream) const
{
    // Everything is checked before the first byte is written.
    if (mDirectoryEntries.size() > kMaxEntryCount)
        ZIP_FAIL("A zip archive holds at most 65535 entries, this one has " + std::to_string(mDirectoryEntries.size()));
    uint64_t total = kEndRecordSize;
    for (const DirectoryRecord& record : mDirectoryEntries)
    {
        const std::string* content = FindData(record.mFileName);
        if (content == nullptr)
            ZIP_FAIL(std::string("ZipFile is corrupted, a directory entry does not exist in datas"));
        if (content->size() != record.mCompressedSize || record.mFileName.size() > 0xFFFF ||
            record.mExtraField.size() > 0xFFFF || record.mFileComment.size() > 0xFFFF)
            ZIP_FAIL("ZipFile is corrupted, the directory entry of " + record.mFileName + " does not match its data");
        total += kLocalHeaderSize + kCentralHeaderSize + 2 * record.mFileName.size() + content->size() +
                 record.mExtraField.size() + record.mFileComment.size();
    }
    if (total > kMaxArchiveSize)
        ZIP_FAIL("zip archives of 4 GiB or more are not supported, this one would have " + std::to_string(total) +
                 " bytes");

    // Offsets are those of this layout, whatever the records held when read.
    std::vector<uint32_t> offsets;
    offsets.reserve(mDirectoryEntries.size());
    uint64_t position = 0;
    std::string header;
    for (const DirectoryRecord& record : mDirectoryEntries)
    {
        const std::string& content = *FindData(record.mFileName);
        offsets.push_back(static_cast<uint32_t>(position));
        header.clear();
        PutU32(header, kLocalHeaderSignature);
        PutSharedHeaderFields(header, record);
        PutU16(header, 0);
        header += record.mFileName;
        stream.write(header.data(), static_cast<std::streamsize>(header.size()));
        stream.write(content.data(), static_cast<std::streamsize>(content.size()));
        position += header.size() + content.size();
    }
    const uint64_t directoryStart = position;

    for (size_t i = 0; i < mDirectoryEntries.size(); ++i)
    {
        const DirectoryRecord& record = mDirectoryEntries[i];
        header.clear();
        PutU32(header, kCentralHeaderSignature);
        PutU16(header, record.mVersionMadeBy);
        PutSharedHeaderFields(header, record);
        PutU16(header, static_cast<uint16_t>(record.mExtraField.size()));
        PutU16(header, static_cast<uint16_t>(record.mFileComment.size()));
        PutU16(header, record.mDiskNumberStart);
        PutU16(header, record.mInternalAttributes);
        PutU32(header, record.mExternalAttributes);
        PutU32(header, offsets[i]);
        header += record.mFileName;
        header += record.mExtraField;
        header += record.mFileComment;
        stream.write(header.data(), static_cast<std::streamsize>(header.size()));
        position += header.size();
    }

    header.clear();
    PutU32(header, kEndRecordSignature);
    PutU16(header, 0);
    PutU16(header, 0);
    PutU16(header, static_cast<uint16_t>(mDirectoryEntries.size()));
    PutU16(header, static_cast<uint16_t>(mDirectoryEntries.size()));
    PutU32(header, static_cast<uint32_t>(position - directoryStart));
    PutU32(header, static_cast<uint32_t>(directoryStart));
    PutU16(header, 0);
    stream.write(header.data(), static_cast<std::streamsize>(header.size()));

    if (!stream)
        ZIP_FAIL(std::string("the zip archive could not be written to its stream"));
}

void ZipFile::Read(std::istream& stream)
{
    const std::string bytes = ReadWholeStream(stream);
    const CArchiveBytes archive(bytes);

    if (archive.Size() < 4 || archive.U32(0, "") != kLocalHeaderSignature)
    {
        QLOG_WARNING("common", "there is no data in this zip, or it is corrupted");
        return;
    }

    // Scan the local entries; their positions are the only valid targets of
    // the directory's offsets, which keeps entries from overlapping.
    std::set<uint64_t> localStarts;
    uint64_t position = 0;
    uint32_t signature = kLocalHeaderSignature;
    while (signature == kLocalHeaderSignature)
    {
        archive.Require(position, kLocalHeaderSize, "a local header");
        localStarts.insert(position);
        const uint32_t compressedSize = archive.U32(position + 18, "a local header");
        const uint16_t nameLength = archive.U16(position + 26, "a local header");
        const uint16_t extraLength = archive.U16(position + 28, "a local header");
        position += kLocalHeaderSize + nameLength + extraLength + compressedSize;
        signature = archive.U32(position, "the signature after a local entry");
    }
    const uint64_t directoryStart = position;

    while (signature == kCentralHeaderSignature)
    {
        archive.Require(position, kCentralHeaderSize, "a central directory header");
        const uint16_t nameLength = archive.U16(position + 28, "a central directory header");
        const uint16_t extraLength = archive.U16(position + 30, "a central directory header");
        const uint16_t commentLength = archive.U16(position + 32, "a central directory header");
        position += kCentralHeaderSize + nameLength + extraLength + commentLength;
        signature = archive.U32(position, "the signature after a central directory header");
    }

    if (signature != kEndRecordSignature)
        ZIP_FAIL("incorrect file format, signature of end dir central in zip file is " + std::to_string(signature));
    archive.Require(position, kEndRecordSize, "the end of central directory record");
    const uint16_t diskNumber = archive.U16(position + 4, "");
    const uint16_t directoryDisk = archive.U16(position + 6, "");
    if (diskNumber != 0 || directoryDisk != 0)
        ZIP_FAIL("We dont support more than one disk, this disk id is " + std::to_string(diskNumber) +
                 "the central dir records start on disk " + std::to_string(directoryDisk));
    const uint16_t recordCount = archive.U16(position + 8, "");
    const uint16_t totalRecordCount = archive.U16(position + 10, "");
    if (recordCount != totalRecordCount)
        ZIP_FAIL(std::string("We dont support more than one disk, this disk id is "));
    const uint32_t directoryOffset = archive.U32(position + 16, "");
    if (directoryOffset != directoryStart)
        QLOG_ERROR("common", "the position of the central directory computed by parsing the file and the one using "
                             "the end central dir are different");

    std::vector<DirectoryRecord> records;
    records.reserve(recordCount);
    position = directoryStart;
    for (uint32_t i = 0; i < recordCount; ++i)
    {
        const char* what = "a central directory header";
        const uint32_t headerSignature = archive.U32(position, what);
        if (headerSignature != kCentralHeaderSignature)
            ZIP_FAIL("incorrect file format, signature of dir central in zip file is " +
                     std::to_string(headerSignature));
        archive.Require(position, kCentralHeaderSize, what);
        DirectoryRecord record;
        record.mVersionMadeBy = archive.U16(position + 4, what);
        const uint16_t nameLength = ReadSharedHeaderFields(archive, position + 6, what, record);
        const uint16_t extraLength = archive.U16(position + 30, what);
        const uint16_t commentLength = archive.U16(position + 32, what);
        record.mDiskNumberStart = archive.U16(position + 34, what);
        record.mInternalAttributes = archive.U16(position + 36, what);
        record.mExternalAttributes = archive.U32(position + 38, what);
        record.mLocalHeaderOffset = archive.U32(position + 42, what);
        position += kCentralHeaderSize;
        record.mFileName = archive.Bytes(position, nameLength, what);
        position += nameLength;
        record.mExtraField = archive.Bytes(position, extraLength, what);
        position += extraLength;
        record.mFileComment = archive.Bytes(position, commentLength, what);
        position += commentLength;
        if (mRejectUnsafeNames && !IsSafeEntryName(record.mFileName))
            ZIP_FAIL("unsafe entry name in zip file: " + record.mFileName);
        records.push_back(std::move(record));
    }

    std::vector<std::string> contents;
    contents.reserve(records.size());
    for (const DirectoryRecord& record : records)
    {
        const char* what = "a local header";
        position = record.mLocalHeaderOffset;
        const uint32_t headerSignature = archive.U32(position, what);
        if (headerSignature != kLocalHeaderSignature)
            ZIP_FAIL("incorrect file format, signature of local header in zip file is " +
                     std::to_string(headerSignature));
        if (localStarts.erase(position) == 0)
            ZIP_FAIL("incorrect file format, the local header at offset " + std::to_string(position) + " of " +
                     record.mFileName + " is not the start of an unused local entry");
        archive.Require(position, kLocalHeaderSize, what);
        DirectoryRecord local;
        const uint16_t nameLength = ReadSharedHeaderFields(archive, position + 4, what, local);
        const uint16_t extraLength = archive.U16(position + 28, what);
        position += kLocalHeaderSize;
        local.mFileName = archive.Bytes(position, nameLength, what);
        position += nameLength + extraLength;
        if (local.mCrc32 != record.mCrc32 || local.mCompressedSize != record.mCompressedSize ||
            local.mUncompressedSize != record.mUncompressedSize ||
            local.mCompressionMethod != record.mCompressionMethod || local.mFileName != record.mFileName)
            ZIP_FAIL(MismatchMessage(local, record));
        if ((record.mFlags & 1u) != 0)
            ZIP_FAIL("encrypted zip entries are not supported: " + record.mFileName);
        if (record.mCompressionMethod != 0)
            ZIP_FAIL("unsupported compression method " + std::to_string(record.mCompressionMethod) +
                     " in zip file for " + record.mFileName);
        if (record.mCompressedSize != record.mUncompressedSize)
            ZIP_FAIL("incorrect file format, the stored entry " + record.mFileName + " has " +
                     std::to_string(record.mCompressedSize) + " bytes but an uncompressed size of " +
                     std::to_string(record.mUncompressedSize));
        std::string content = archive.Bytes(position, record.mCompressedSize, "the content of an entry");
        const uint32_t crc = ComputeCrc32(content);
        if (crc != record.mCrc32)
            ZIP_FAIL("incorrect CRC-32 of " + record.mFileName + " in zip file: computed " + std::to_string(crc) +
                     ", stored " + std::to_string(record.mCrc32));
        contents.push_back(std::move(content));
    }

    // Everything was read and checked: the archive takes the new entries.
    mDirectoryEntries.reserve(mDirectoryEntries.size() + records.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        if (mDataMap.count(records[i].mFileName) != 0)
        {
            QLOG_WARNING("common", "This file " + records[i].mFileName + " is already in the ZipFile");
            continue;
        }
        mDataMap.emplace(records[i].mFileName, std::move(contents[i]));
        mDirectoryEntries.push_back(std::move(records[i]));
    }
}

std::ostream& operator<<(std::ostream& stream, const ZipFile& archive)
{
    archive.Write(stream);
    return stream;
}

std::istream& operator>>(std::istream& stream, ZipFile& archive)
{
    archive.Read(stream);
    return stream;
}
