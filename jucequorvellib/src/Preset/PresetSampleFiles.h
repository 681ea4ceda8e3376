#pragma once

// The sample files a preset refers to, when presets travel: an export collects the files its sample parameters name
// (and rewrites the stored references to the place the files get inside the archive), an import chooses where each
// carried file is written below the user samples folder (and rewrites the references to it). A sample parameter's
// value is the byte record of an audio sample: the path in a 256-byte zero-terminated field, then the path length and
// two integers (state, folder index), each 32-bit little-endian.

#include "jucequorvellib/src/Preset/PresetData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::JuceQuorvelLib
{

// Whether presets of an instrument can carry sample files (this instrument, 106, is one of them).
bool UsesSamples(int32_t instrumentId);

// How the sample files of one instrument's presets travel.
struct SSampleExportDescription
{
    // Names of the sample parameters, in the instrument's order.
    std::vector<std::string> mSampleParamNames;
    // Export sub-folder of each sample parameter at the same position (empty text or missing: none).
    std::vector<std::string> mExportSubfolders;
    // Extensions (with their dot) and folder texts whose samples stay behind.
    std::vector<std::string> mIgnoreExportExtensions;
    std::vector<std::string> mIgnoreExportFolders;
    // The instrument's user samples folder: relative references are read from it and imported files go below it.
    std::string mUserSamplesFolder;
    bool mFullInAppExport = false;
};

namespace PresetSampleFiles
{

// Validation codes of the sample check.
inline constexpr int32_t kValidationSampleMissing = 60;
inline constexpr int32_t kValidationSampleUnreadable = 61;
inline constexpr int32_t kValidationSampleBadName = 62;

// The record bytes for a path (cut to 255 characters), state 0 and folder index 0.
std::string EncodeSamplePath(const std::string& path);
// The stored path of a record; none when the bytes are too short to be a record.
std::optional<std::string> DecodeSamplePath(const std::string& bytes);

// "Kick/k.wav" with 2 gives "Kick/k_2.wav"; a name without extension just gets the suffix.
std::string MakeNumberedFileName(const std::string& path, int32_t number);

// Whether a sample file name uses only letters, digits, space and "-_.,()[]+&'" and is not "." or "..".
bool IsAllowedSampleFileName(const std::string& fileName);

// Export: appends one entry per sample to carry (source: the file on disk; destination: its path inside the archive,
// "User/<sub-folder>/<bank>/<file name>", or the reference itself for factory content) and rewrites the preset's
// references to the destinations. `inApp`: the pack export of the sound-design mode.
void CollectExportFiles(PresetData& preset, std::vector<FileToExport>& files,
                        const SSampleExportDescription& description, bool inApp);

// Import: for each carried file that a sample parameter of the preset names, sets its destination to the absolute
// path where it is written below the user samples folder, or removes it from the list when an identical file is
// already there; a different file of the same name gets a numbered name. References are rewritten to match. Files
// no sample parameter names are left as they are; names that would leave the samples folder are refused (removed).
void PlaceImportedFiles(PresetData& preset, std::vector<FileToImport>& files,
                        const SSampleExportDescription& description);

// The sample-file rule of the preset validation: reports a missing file, an unreadable file and a file name outside
// the allowed set. True when nothing was reported.
bool CheckSampleFile(ValidationReport& report, const PresetData& preset, const std::string& path,
                     const std::string& fileName);

} // namespace PresetSampleFiles

} // namespace Quorvel::JuceQuorvelLib
