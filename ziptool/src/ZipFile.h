#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// A small in-memory ZIP archive of named byte strings. Entries are added from
// streams, the whole archive is written to an output stream, and an archive is
// read back from an input stream into the same model.
//
// Only a fixed subset of the format is handled: one disk, entries stored (no
// compression, no encryption), no data descriptors, no ZIP64, 32-bit sizes and
// offsets, at most 65535 entries. All multi-byte fields are little-endian.
// Anything outside that subset, and any damaged or truncated archive, makes
// Read throw a Quorvel::CException; nothing is read past the archive's end.
class ZipFile
{
public:
    // The fields of a central directory header.
    struct DirectoryRecord
    {
        uint16_t mVersionMadeBy = 0;
        uint16_t mVersionNeeded = 0;
        uint16_t mFlags = 0;
        uint16_t mCompressionMethod = 0;
        uint16_t mModTime = 0;
        uint16_t mModDate = 0;
        uint32_t mCrc32 = 0;
        uint32_t mCompressedSize = 0;
        uint32_t mUncompressedSize = 0;
        uint16_t mDiskNumberStart = 0;
        uint16_t mInternalAttributes = 0;
        uint32_t mExternalAttributes = 0;
        uint32_t mLocalHeaderOffset = 0;
        std::string mFileName;
        std::string mExtraField;
        std::string mFileComment;

        bool operator==(const DirectoryRecord&) const = default;
    };

    // Fixed sizes of the format's headers, name and variable fields excluded.
    static constexpr size_t kLocalHeaderSize = 30;
    static constexpr size_t kCentralHeaderSize = 46;
    static constexpr size_t kEndRecordSize = 22;
    static constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
    static constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
    static constexpr uint32_t kEndRecordSignature = 0x06054b50;
    static constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull; // sizes and offsets are 32-bit
    static constexpr size_t kMaxEntryCount = 0xFFFF;           // entry counts are 16-bit

    ZipFile() = default;

    // Adds the whole content of `stream` (read from its start) under `name`.
    // Returns false, leaving the archive unchanged, when the name is already
    // held, the stream cannot be measured or read, or the entry would not fit
    // the format (name longer than 65535 bytes, 65535 entries already, or an
    // archive reaching 4 GiB).
    bool AddFile(const std::string& name, std::istream& stream);

    // Writes the archive: local headers with contents, central directory, end
    // record. Offsets count from the first byte written. Throws CException
    // (after logging it) when the stream fails or the archive cannot be
    // represented.
    void Write(std::ostream& stream) const;

    // Reads an archive from the start of `stream` and adds its entries. A
    // stream that does not start with a local header only logs a warning. Any
    // format error throws CException (after logging it) and leaves the archive
    // unchanged. An entry whose name is already held keeps the content held.
    void Read(std::istream& stream);

    // Reading refuses archives with entry names that IsSafeEntryName rejects
    // (on by default).
    void SetRejectUnsafeNames(bool reject) { mRejectUnsafeNames = reject; }
    bool GetRejectUnsafeNames() const { return mRejectUnsafeNames; }

    // Entry name -> content, sorted by name.
    const std::map<std::string, std::string>& GetDataMap() const { return mDataMap; }
    // Central directory records in the order of adding or reading.
    const std::vector<DirectoryRecord>& GetDirectoryEntries() const { return mDirectoryEntries; }
    // Content of an entry, or null when there is none of that name.
    const std::string* FindData(const std::string& name) const;

    // True when `name` can be used as a relative path below an extraction
    // folder: not empty, no NUL byte, not absolute ("/...", "\\...", "C:..."),
    // and no ".." component (either slash separates components).
    static bool IsSafeEntryName(std::string_view name);

    // The ZIP CRC-32 (reflected polynomial 0x04C11DB7, initial value and final
    // complement 0xFFFFFFFF).
    static uint32_t ComputeCrc32(std::string_view bytes);

    // MS-DOS time and date of a broken-down local time; years before 1980 give
    // 1 January 1980, years after 2107 give 31 December 2107.
    static uint16_t DosTime(const std::tm& time);
    static uint16_t DosDate(const std::tm& time);

private:
    std::map<std::string, std::string> mDataMap;
    std::vector<DirectoryRecord> mDirectoryEntries;
    bool mRejectUnsafeNames = true;
};

std::ostream& operator<<(std::ostream& stream, const ZipFile& archive);
std::istream& operator>>(std::istream& stream, ZipFile& archive);
