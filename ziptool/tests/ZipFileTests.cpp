#include "ZipFile.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <streambuf>

using Quorvel::CException;

namespace
{

using testsupport::LogCapture;

// The logger lines of the zip code, from level debug.
const std::string kLogConfig = "common debug\n";

uint32_t GetU32(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + static_cast<size_t>(i)));
    return value;
}

uint16_t GetU16(const std::string& bytes, size_t offset)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                 (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

void SetU32(std::string& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void SetU16(std::string& bytes, size_t offset, uint16_t value)
{
    bytes.at(offset) = static_cast<char>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

bool Add(ZipFile& zip, const std::string& name, const std::string& content)
{
    std::istringstream stream(content);
    return zip.AddFile(name, stream);
}

std::string WriteToString(const ZipFile& zip)
{
    std::ostringstream stream;
    stream << zip;
    return stream.str();
}

ZipFile ReadFromString(const std::string& bytes)
{
    ZipFile zip;
    std::istringstream stream(bytes);
    stream >> zip;
    return zip;
}

// The message of the CException that reading `bytes` throws; empty when none is thrown.
std::string ReadError(const std::string& bytes, ZipFile& zip)
{
    std::istringstream stream(bytes);
    try
    {
        zip.Read(stream);
    }
    catch (const CException& e)
    {
        return e.what();
    }
    return std::string();
}

std::string ReadError(const std::string& bytes)
{
    ZipFile zip;
    return ReadError(bytes, zip);
}

// Entries "a" (10 bytes) and "bb" (20 bytes): local headers at 0 and 41, central directory at 93 (records of 47
// and 48 bytes), end record at 188.
const std::string kContentA = "0123456789";
const std::string kContentB = std::string("binary\0\xff\x01 content!!", 20);

std::string TwoEntryArchive()
{
    ZipFile zip;
    EXPECT_TRUE(Add(zip, "a", kContentA));
    EXPECT_TRUE(Add(zip, "bb", kContentB));
    return WriteToString(zip);
}

// A stream buffer that claims a size without holding the bytes.
class HugeStreamBuffer : public std::streambuf
{
public:
    explicit HugeStreamBuffer(std::streamoff size) : mSize(size) {}

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        if (dir == std::ios_base::end)
            mPosition = mSize + offset;
        else if (dir == std::ios_base::beg)
            mPosition = offset;
        else
            mPosition += offset;
        return pos_type(mPosition);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override
    {
        mPosition = position;
        return position;
    }
    int_type underflow() override { return traits_type::eof(); }

private:
    std::streamoff mSize;
    std::streamoff mPosition = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Writing

TEST(ZipFileWrite, TwoEntriesHaveTheExactLayout)
{
    const std::string bytes = TwoEntryArchive();
    ASSERT_EQ(bytes.size(), 210u);

    // Local headers, each followed by its name and content.
    EXPECT_EQ(GetU32(bytes, 0), ZipFile::kLocalHeaderSignature);
    EXPECT_EQ(GetU32(bytes, 14), ZipFile::ComputeCrc32(kContentA));
    EXPECT_EQ(GetU32(bytes, 18), 10u);
    EXPECT_EQ(GetU32(bytes, 22), 10u);
    EXPECT_EQ(GetU16(bytes, 26), 1u);
    EXPECT_EQ(GetU16(bytes, 28), 0u);
    EXPECT_EQ(bytes.substr(30, 11), "a" + kContentA);
    EXPECT_EQ(GetU32(bytes, 41), ZipFile::kLocalHeaderSignature);
    EXPECT_EQ(GetU32(bytes, 41 + 18), 20u);
    EXPECT_EQ(GetU16(bytes, 41 + 26), 2u);
    EXPECT_EQ(bytes.substr(71, 22), "bb" + kContentB);

    // Central directory records with the local header offsets.
    EXPECT_EQ(GetU32(bytes, 93), ZipFile::kCentralHeaderSignature);
    EXPECT_EQ(GetU32(bytes, 93 + 16), ZipFile::ComputeCrc32(kContentA));
    EXPECT_EQ(GetU16(bytes, 93 + 28), 1u);
    EXPECT_EQ(GetU32(bytes, 93 + 42), 0u);
    EXPECT_EQ(bytes.substr(93 + 46, 1), "a");
    EXPECT_EQ(GetU32(bytes, 140), ZipFile::kCentralHeaderSignature);
    EXPECT_EQ(GetU32(bytes, 140 + 24), 20u);
    EXPECT_EQ(GetU32(bytes, 140 + 42), 41u);
    EXPECT_EQ(bytes.substr(140 + 46, 2), "bb");

    // End record: no disks, two records, 95 bytes of directory at 93, no comment.
    EXPECT_EQ(GetU32(bytes, 188), ZipFile::kEndRecordSignature);
    EXPECT_EQ(GetU16(bytes, 192), 0u);
    EXPECT_EQ(GetU16(bytes, 194), 0u);
    EXPECT_EQ(GetU16(bytes, 196), 2u);
    EXPECT_EQ(GetU16(bytes, 198), 2u);
    EXPECT_EQ(GetU32(bytes, 200), 95u);
    EXPECT_EQ(GetU32(bytes, 204), 93u);
    EXPECT_EQ(GetU16(bytes, 208), 0u);
}

TEST(ZipFileWrite, RecordsOfAddedFiles)
{
    ZipFile zip;
    ASSERT_TRUE(Add(zip, "a", kContentA));
    ASSERT_TRUE(Add(zip, "bb", kContentB));
    ASSERT_TRUE(Add(zip, "empty", ""));
    const std::vector<ZipFile::DirectoryRecord>& records = zip.GetDirectoryEntries();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].mLocalHeaderOffset, 0u);
    EXPECT_EQ(records[1].mLocalHeaderOffset, 41u);
    EXPECT_EQ(records[2].mLocalHeaderOffset, 93u);
    EXPECT_EQ(records[1].mCrc32, ZipFile::ComputeCrc32(kContentB));
    EXPECT_EQ(records[1].mCompressedSize, 20u);
    EXPECT_EQ(records[1].mUncompressedSize, 20u);
    EXPECT_EQ(records[2].mCrc32, 0u);
    EXPECT_EQ(records[0].mCompressionMethod, 0u);
    EXPECT_EQ(records[0].mFlags, 0u);
    EXPECT_EQ(zip.GetDataMap().at("bb"), kContentB);
}

TEST(ZipFileWrite, EmptyArchiveIsTheEndRecordAlone)
{
    const std::string bytes = WriteToString(ZipFile());
    EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));

    LogCapture log(kLogConfig);
    const ZipFile back = ReadFromString(bytes);
    EXPECT_TRUE(back.GetDataMap().empty());
    EXPECT_TRUE(back.GetDirectoryEntries().empty());
    EXPECT_NE(log.Text().find("there is no data in this zip, or it is corrupted"), std::string::npos) << log.Text();
}

TEST(ZipFileWrite, OffsetsCountFromTheArchiveStartWhateverTheStreamPosition)
{
    ZipFile zip;
    ASSERT_TRUE(Add(zip, "a", kContentA));
    ASSERT_TRUE(Add(zip, "bb", kContentB));
    std::ostringstream stream;
    stream << "PREFIX";
    stream << zip;
    const std::string archive = stream.str().substr(6);
    EXPECT_EQ(archive, TwoEntryArchive());
}

TEST(ZipFileWrite, FailingStreamThrows)
{
    ZipFile zip;
    ASSERT_TRUE(Add(zip, "a", kContentA));
    std::ostringstream stream;
    stream.setstate(std::ios_base::badbit);
    EXPECT_THROW(zip.Write(stream), CException);
}

// ---------------------------------------------------------------------------------------------------------------
// Adding

TEST(ZipFileAdd, DuplicateNameIsRefusedAndLogged)
{
    ZipFile zip;
    ASSERT_TRUE(Add(zip, "a", kContentA));
    LogCapture log(kLogConfig);
    EXPECT_FALSE(Add(zip, "a", "other"));
    EXPECT_EQ(zip.GetDataMap().at("a"), kContentA);
    EXPECT_EQ(zip.GetDirectoryEntries().size(), 1u);
    EXPECT_NE(log.Text().find("This file a is already in the ZipFile"), std::string::npos) << log.Text();
}

TEST(ZipFileAdd, ContentIsReadFromTheStreamStart)
{
    ZipFile zip;
    std::istringstream stream("whole content");
    std::string skipped;
    stream >> skipped;
    ASSERT_TRUE(zip.AddFile("x", stream));
    EXPECT_EQ(zip.GetDataMap().at("x"), "whole content");
}

TEST(ZipFileAdd, ContentOf4GiBOrMoreIsRefused)
{
    for (const std::streamoff size : {std::streamoff(0x100000000LL), std::streamoff(0xFFFFFFF0LL)})
    {
        HugeStreamBuffer buffer(size);
        std::istream stream(&buffer);
        ZipFile zip;
        EXPECT_FALSE(zip.AddFile("huge", stream)) << size;
        EXPECT_TRUE(zip.GetDataMap().empty());
        EXPECT_TRUE(zip.GetDirectoryEntries().empty());
    }
}

TEST(ZipFileAdd, ShortStreamIsRefused)
{
    // Claims 100 bytes and delivers none.
    HugeStreamBuffer buffer(100);
    std::istream stream(&buffer);
    ZipFile zip;
    EXPECT_FALSE(zip.AddFile("short", stream));
    EXPECT_TRUE(zip.GetDataMap().empty());
}

TEST(ZipFileAdd, DosTimeAndDate)
{
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 3;
    time.tm_hour = 14;
    time.tm_min = 37;
    time.tm_sec = 59;
    EXPECT_EQ(ZipFile::DosTime(time), 29885u);
    EXPECT_EQ(ZipFile::DosDate(time), 22627u);
    time.tm_year = 1970 - 1900;
    EXPECT_EQ(ZipFile::DosDate(time), 33u); // clamped to 1 January 1980
}

TEST(ZipFileAdd, Crc32KnownValues)
{
    EXPECT_EQ(ZipFile::ComputeCrc32(""), 0u);
    EXPECT_EQ(ZipFile::ComputeCrc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(ZipFile::ComputeCrc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

TEST(ZipFileRead, RoundTripKeepsNamesContentsAndRecords)
{
    ZipFile zip;
    ASSERT_TRUE(Add(zip, "Product/User/Bank/Preset", std::string(5000, 'p') + std::string(3, '\0')));
    ASSERT_TRUE(Add(zip, "bank.png", kContentB));
    ASSERT_TRUE(Add(zip, "empty", ""));
    const std::string bytes = WriteToString(zip);

    const ZipFile back = ReadFromString(bytes);
    EXPECT_EQ(back.GetDataMap(), zip.GetDataMap());
    EXPECT_EQ(back.GetDirectoryEntries(), zip.GetDirectoryEntries());
    EXPECT_EQ(WriteToString(back), bytes);
}

TEST(ZipFileRead, ForeignLayoutIsRewrittenWithItsOwnOffsets)
{
    // Entry "a" carries a 4-byte extra field in its local header, as other tools write; the central record keeps
    // the offset of that layout, and writing the archive again must give offsets of the new layout.
    std::string bytes = TwoEntryArchive();
    std::string foreign = bytes.substr(0, 28);
    foreign += std::string("\x04\x00", 2) + "a" + "XTRA" + kContentA;
    foreign += bytes.substr(41, 93 - 41);
    std::string central = bytes.substr(93, 95);
    SetU32(central, 47 + 42, 45); // "bb" moved by the 4 extra bytes
    foreign += central;
    std::string end = bytes.substr(188);
    SetU32(end, 16, 97);
    foreign += end;

    ZipFile zip = ReadFromString(foreign);
    EXPECT_EQ(zip.GetDataMap().at("a"), kContentA);
    EXPECT_EQ(zip.GetDataMap().at("bb"), kContentB);
    EXPECT_EQ(zip.GetDirectoryEntries()[1].mLocalHeaderOffset, 45u);
    const std::string rewritten = WriteToString(zip);
    EXPECT_EQ(GetU32(rewritten, 140 + 42), 41u);
    const ZipFile again = ReadFromString(rewritten);
    EXPECT_EQ(again.GetDataMap(), zip.GetDataMap());
}

TEST(ZipFileRead, AppendsToHeldEntriesAndKeepsHeldContent)
{
    ZipFile zip;
    ASSERT_TRUE(Add(zip, "a", "held"));
    ASSERT_TRUE(Add(zip, "c", "other"));
    std::istringstream stream(TwoEntryArchive());
    zip.Read(stream);
    EXPECT_EQ(zip.GetDataMap().at("a"), "held");
    EXPECT_EQ(zip.GetDataMap().at("bb"), kContentB);
    ASSERT_EQ(zip.GetDirectoryEntries().size(), 3u);
    EXPECT_EQ(zip.GetDirectoryEntries()[2].mFileName, "bb");

    // The merged archive stays consistent.
    const ZipFile back = ReadFromString(WriteToString(zip));
    EXPECT_EQ(back.GetDataMap(), zip.GetDataMap());
}

TEST(ZipFileRead, CorruptedCrcIsRejected)
{
    const std::string good = TwoEntryArchive();

    // Local header disagrees with the directory.
    std::string localOnly = good;
    SetU32(localOnly, 41 + 14, GetU32(good, 41 + 14) ^ 1u);
    const std::string mismatch = ReadError(localOnly);
    EXPECT_EQ(mismatch.rfind("incorrect local header always 0[0]\n" + std::string(284, ' ') +
                                 "crc32, compressedsize, uncompressed, compressmethod, filename \n" +
                                 std::to_string(GetU32(localOnly, 41 + 14)) + "[" +
                                 std::to_string(GetU32(good, 41 + 14)) + "]\n20[20]\n20[20]\n0[0]\nbb[bb]\n",
                             0),
              0u)
        << mismatch;

    // Both headers agree, the content does not.
    std::string both = good;
    SetU32(both, 41 + 14, 0x12345678u);
    SetU32(both, 140 + 16, 0x12345678u);
    EXPECT_NE(ReadError(both).find("incorrect CRC-32 of bb in zip file"), std::string::npos);

    std::string content = good;
    content[80] ^= 0x20;
    ZipFile zip;
    ASSERT_TRUE(Add(zip, "kept", "x"));
    EXPECT_NE(ReadError(content, zip).find("incorrect CRC-32 of bb"), std::string::npos);
    // A failed read leaves the archive as it was.
    EXPECT_EQ(zip.GetDataMap().size(), 1u);
    EXPECT_EQ(zip.GetDirectoryEntries().size(), 1u);
}

TEST(ZipFileRead, EveryTruncationIsRejected)
{
    const std::string good = TwoEntryArchive();
    for (size_t length = 0; length < good.size(); ++length)
    {
        ZipFile zip;
        const std::string error = ReadError(good.substr(0, length), zip);
        if (length < 4)
            EXPECT_TRUE(error.empty()) << length; // no local header: only a warning
        else
            EXPECT_FALSE(error.empty()) << length;
        EXPECT_TRUE(zip.GetDataMap().empty()) << length;
        EXPECT_TRUE(zip.GetDirectoryEntries().empty()) << length;
    }
}

TEST(ZipFileRead, EveryCorruptedByteIsRejectedOrHarmless)
{
    // A read either throws or yields exactly the original entries: contents are checked by their CRC-32, and
    // names and sizes must agree between the two headers.
    const std::string good = TwoEntryArchive();
    const std::map<std::string, std::string> original = ReadFromString(good).GetDataMap();
    for (size_t position = 0; position < good.size(); ++position)
    {
        std::string bytes = good;
        bytes[position] = static_cast<char>(bytes[position] ^ 0xFF);
        ZipFile zip;
        if (ReadError(bytes, zip).empty() && !zip.GetDataMap().empty())
        {
            EXPECT_EQ(zip.GetDataMap(), original) << position;
        }
    }
}

TEST(ZipFileRead, TruncationMessages)
{
    const std::string good = TwoEntryArchive();
    struct SCase
    {
        size_t length;
        std::string expected;
    };
    const std::vector<SCase> cases = {
        {20, "the zip file ends inside a local header"},                    // inside the first header
        {60, "the zip file ends inside a local header"},                    // inside the second header
        {80, "the zip file ends inside the signature after a local entry"}, // inside the second content
        {120, "the zip file ends inside a central directory header"},       // inside the directory
        {93, "the zip file ends inside the signature after a local entry"},
        {200, "the zip file ends inside the end of central directory record"},
    };
    for (const SCase& c : cases)
    {
        const std::string error = ReadError(good.substr(0, c.length));
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.length << ": " << error;
    }
}

TEST(ZipFileRead, FormatErrors)
{
    const std::string good = TwoEntryArchive();
    struct SCase
    {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
        std::string expected;
        size_t alsoOffset = 0; // a second field set to the same value
    };
    const std::vector<SCase> cases = {
        {"end signature", 188, 0x06064b50u, 4, "incorrect file format, signature of end dir central in zip file is "},
        {"disk number", 192, 1, 2,
         "We dont support more than one disk, this disk id is 1the central dir records start on disk 0"},
        {"directory disk", 194, 3, 2,
         "We dont support more than one disk, this disk id is 0the central dir records start on disk 3"},
        {"record counts differ", 196, 1, 2, "We dont support more than one disk, this disk id is ("},
        {"more records than present", 196, 3, 2, "incorrect file format, signature of dir central in zip file is ",
         198},
        {"offset into content", 140 + 42, 45, 4, "signature of local header in zip file is "},
        {"offset used twice", 140 + 42, 0, 4, "is not the start of an unused local entry"},
        {"offset past the end", 140 + 42, 0xFFFFFFF0u, 4, "the zip file ends inside a local header"},
        {"name mismatch", 41 + 30, 'c', 1, "incorrect local header always"},
        {"local size beyond the archive", 41 + 18, 0x7FFFFFFFu, 4, "the zip file ends inside"},
    };
    for (const SCase& c : cases)
    {
        std::string bytes = good;
        if (c.width == 4)
            SetU32(bytes, c.offset, c.value);
        else if (c.width == 2)
            SetU16(bytes, c.offset, static_cast<uint16_t>(c.value));
        else
            bytes.at(c.offset) = static_cast<char>(c.value);
        if (c.alsoOffset != 0)
            SetU16(bytes, c.alsoOffset, static_cast<uint16_t>(c.value));
        const std::string error = ReadError(bytes);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    }
}

TEST(ZipFileRead, UnsupportedEntriesAreRejected)
{
    const std::string good = TwoEntryArchive();
    // Both headers of "bb" changed the same way, so only the entry's kind is wrong.
    struct SCase
    {
        const char* what;
        size_t localOffset;
        size_t centralOffset;
        uint16_t value;
        std::string expected;
    };
    const std::vector<SCase> cases = {
        {"deflated", 41 + 8, 140 + 10, 8, "unsupported compression method 8 in zip file for bb"},
        {"encrypted", 41 + 6, 140 + 8, 1, "encrypted zip entries are not supported: bb"},
    };
    for (const SCase& c : cases)
    {
        std::string bytes = good;
        SetU16(bytes, c.localOffset, c.value);
        SetU16(bytes, c.centralOffset, c.value);
        const std::string error = ReadError(bytes);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    }

    std::string sizes = good;
    SetU32(sizes, 41 + 22, 99);
    SetU32(sizes, 140 + 24, 99);
    EXPECT_NE(ReadError(sizes).find("has 20 bytes but an uncompressed size of 99"), std::string::npos);
}

TEST(ZipFileRead, DirectoryOffsetDisagreementIsToleratedAndLogged)
{
    std::string bytes = TwoEntryArchive();
    SetU32(bytes, 204, 7);
    LogCapture log(kLogConfig);
    const ZipFile zip = ReadFromString(bytes);
    EXPECT_EQ(zip.GetDataMap().size(), 2u);
    EXPECT_NE(log.Text().find("the position of the central directory computed by parsing the file and the one using "
                              "the end central dir are different"),
              std::string::npos);
}

TEST(ZipFileRead, ArchiveOf4GiBOrMoreIsRefused)
{
    HugeStreamBuffer buffer(std::streamoff(0x100000000LL));
    std::istream stream(&buffer);
    ZipFile zip;
    try
    {
        zip.Read(stream);
        FAIL() << "no exception";
    }
    catch (const CException& e)
    {
        EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Entry names

TEST(ZipFileNames, SafeEntryNames)
{
    struct SCase
    {
        std::string name;
        bool safe;
    };
    const std::vector<SCase> cases = {
        {"preset", true},        {"Product/User/Bank/Preset name", true},
        {"a..b/c..", true},      {"./a", true},
        {"...", true},           {"", false},
        {"/etc/passwd", false},  {"\\server\\share", false},
        {"C:/Windows", false},   {"c:evil", false},
        {"..", false},           {"../evil", false},
        {"a/../../evil", false}, {"a/..", false},
        {"a\\..\\evil", false},  {std::string("a\0b", 3), false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ZipFile::IsSafeEntryName(c.name), c.safe) << c.name;
}

TEST(ZipFileNames, ReaderRejectsUnsafeNamesUnlessAllowed)
{
    ZipFile source;
    ASSERT_TRUE(Add(source, "fine", "1"));
    ASSERT_TRUE(Add(source, "../evil", "2"));
    const std::string bytes = WriteToString(source);

    ZipFile strict;
    EXPECT_TRUE(strict.GetRejectUnsafeNames());
    EXPECT_NE(ReadError(bytes, strict).find("unsafe entry name in zip file: ../evil"), std::string::npos);
    EXPECT_TRUE(strict.GetDataMap().empty());

    ZipFile lenient;
    lenient.SetRejectUnsafeNames(false);
    EXPECT_TRUE(ReadError(bytes, lenient).empty());
    EXPECT_EQ(lenient.GetDataMap().at("../evil"), "2");
}
