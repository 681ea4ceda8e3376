#pragma once

#include <cstdint>
#include <string>

// Unpacks a downloaded ZIP package into a fresh staging folder, refusing the
// whole package when any entry could write outside that folder, make anything
// but plain files and folders, or blow up beyond the limits. Every entry is
// checked before the first byte is written; a failure during writing removes
// the staging folder again, so the caller either gets the complete tree or
// nothing.
//
// Read: one-disk archives, entries stored (0) or deflated (8), data
// descriptors allowed (sizes come from the central directory). Refused:
// encryption, ZIP64, other methods, overlapping entries, a local header whose
// name differs from the central one, a CRC-32 or size that does not match.
namespace Quorvel::Package
{

struct ExtractLimits
{
    uint32_t mMaxEntries = 20000;
    uint32_t mMaxDepth = 64;             // path components of one entry
    uint64_t mMaxTotalSize = 2ull << 30; // uncompressed bytes of all entries
    uint64_t mMaxEntrySize = 1ull << 30;
    // An entry larger than mRatioFloor bytes may be at most mMaxRatio times its
    // compressed size.
    uint32_t mMaxRatio = 200;
    uint64_t mRatioFloor = 1ull << 20;
};

struct ExtractResult
{
    bool mOk = false;
    std::string mError; // why the package was refused; empty on success
    uint32_t mFiles = 0;
    uint32_t mFolders = 0;
    uint64_t mBytes = 0;
};

class SafeExtractor
{
public:
    // Creates `stagingFolder` (its parent must exist; the folder itself must
    // not) with mode 0700 and unpacks `archivePath` into it. Files get mode
    // 0644, or 0755 when the archive marks them executable; folders 0755.
    static ExtractResult Extract(const std::string& archivePath, const std::string& stagingFolder,
                                 const ExtractLimits& limits = {});

    // True when `name` may be an entry of a package: relative, no "..", "." or
    // empty component, no backslash, NUL or other control character.
    static bool IsAcceptedEntryName(const std::string& name);
};

} // namespace Quorvel::Package
