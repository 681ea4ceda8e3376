#pragma once

// The preset record: parameter values, text values, the preset's identity and the identities of its parts. The same
// record is a preset file, an exported preset entry, the host state, an undo step of a preset load and the preset
// manager's current preset. It is stored as a versioned text archive (PresetArchive.h).
//
// Everything here runs on the calling thread and keeps no state between calls.

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::JuceQuorvelLib
{

// Identity of a preset. Plain value type: copies and moves go member by member, the run-time-only members included.
struct PresetDataId
{
    std::string mName;
    std::string mBank;
    int32_t mInstrumentId = 0;
    std::string mSoundDesigner;
    std::string mType = "Unknown";
    // Subtype of the first classification scheme; the type upgrade moves it into the second-scheme type when the
    // stored second-scheme type turns out to be a subtype. Never stored.
    std::string mSubtype = "Custom";
    std::vector<std::string> mCharacteristics;
    bool mFactory = false;
    bool mFavorite = false;
    std::string mComment;
    uint64_t mTimeLastSave = 0;
    std::string mInstrumentVersion;
    int32_t mVariationIndex = -1;
    uint8_t mExtraByte1 = 0;
    uint8_t mExtraByte2 = 0;
    uint8_t mExtraByte3 = 0;
    int32_t mMode = 0;
    // Run-time only, never stored.
    bool mRestoredFromHostState = false;
    std::string mAuxText;
    std::array<uint8_t, 2> mAuxFlags{0, 0};
    std::vector<int32_t> mProductIds;
    std::string mExtraText;
    // Rebuilt from the keyed members below on every write, parsed into them on every read.
    std::map<std::string, std::string> mMetadata;
    int32_t mPlaylistPreset = 0;
    int32_t mHardwareVersion = -1;
    int32_t mIsInitPreset = -1;
    std::string mOriginalPackName;
    std::string mOriginalPresetName;
    bool mOriginalFactory = false;
    int32_t mInstrumentPart1 = 0;
    int32_t mInstrumentPart2 = 0;
    int32_t mInstrumentPart1VariationIdx = -1;
    int32_t mInstrumentPart2VariationIdx = -1;
    std::string mPDVersionFirst;
    std::string mPDVersionLast;
    std::string mInstVersionPart1;
    std::string mInstVersionPart2;
    std::string mArtist;
    std::string mSubtypeV2;
    std::string mTypeV2;
    std::map<std::string, std::vector<std::string>> mCharacteristicsByGroup;

    // Compares name, author, bank, artist, second-scheme type, subtype and characteristics, instrument, favourite,
    // comment, factory flag, save time, instrument version, the three extra bytes and the mode; nothing else.
    friend bool operator==(const PresetDataId& a, const PresetDataId& b);

    // Second-scheme classification of old identities (PresetTypeUpgrade.cpp).
    static void UpgradeTypeAndSubtype(PresetDataId& id);
    // Sets the type from the first reference type that lists the subtype; true when the type changed.
    static bool FixTypeFromSubtype(PresetDataId& id);
    // Keeps only characteristics that the reference table lists for the group; always true.
    static bool RemoveUnknownCharacteristics(PresetDataId& id);
};

// An additional file carried by an exported preset: where it goes (relative to the import target) and its bytes.
struct FileToImport
{
    std::filesystem::path mDestination;
    std::string mContent;
};

// An additional file of an export: source on disk, destination inside the pack and a free text.
struct FileToExport
{
    std::string mSource;
    std::string mDestination;
    std::string mExtra;
};

// Companion record of a factory preset: the user's favourite flag.
struct PresetDataFactoryModified
{
    bool mFavorite = false;
};

// Result of ReadModeMarkerFiles.
struct SModeMarkers
{
    bool mSoundDesignFilePresent = false;
    bool mSoundDesignMode = false;
    bool mValidatorMode = false;
};

// The preset record.
struct PresetData
{
    std::map<std::string, float> mValues;
    std::map<std::string, std::string> mTexts;
    PresetDataId mId;
    std::vector<PresetDataId> mPartIds;
    std::vector<std::vector<PresetDataId>> mPartIdLists;

    // Read flags of ReadPresetFile and ReadPresetId.
    static constexpr int32_t kReadCheckFileSystem = 1; // correct name and bank from the file's location
    static constexpr int32_t kReadSanitize = 2;        // upgrade after reading

    // --- Streams --------------------------------------------------------------------------------------------------
    // Reads one record as the top object of a text archive; archive and record errors propagate.
    static PresetData& LoadFromStream(PresetData& preset, std::istream& stream);
    // Writes the record as the top object of a text archive (non-finite values become 0, metadata refreshed).
    static void SaveToStream(PresetData& preset, std::ostream& stream);
    // Reads only the archive head and the identity.
    static void LoadIdFromStream(PresetDataId& id, std::istream& stream);

    // --- Files ----------------------------------------------------------------------------------------------------
    // Writes one file and reads it back to check it; true only when both succeeded and the records are equal.
    static bool WritePresetFile(const std::string& path, PresetData& preset);
    // Reads one file; never throws. flags: kReadCheckFileSystem | kReadSanitize (callers pass 3).
    static bool ReadPresetFile(const std::string& path, PresetData& preset, int32_t flags);
    // Reads only the identity of a preset file; never throws; `id` is untouched on failure.
    static bool ReadPresetId(const std::string& path, PresetDataId& id, int32_t flags);
    // Keeps the stored name and bank in step with the file's location; may rewrite the file; may throw.
    static void CheckPresetDataAgainstFileSystem(const std::string& path, PresetDataId& id);
    // Favourite flag of a factory preset from / to its companion file.
    static void ReadFactoryModifiedInfo(const std::string& path, PresetDataId& id);
    static bool WriteFactoryModifiedInfo(const std::string& path, const PresetDataId& id);
    static std::string GetFactoryModifiedInfoPath(const std::string& path);

    // Additional files of an export, appended to the preset's archive on the same stream.
    static void AddFilesToStream(std::ostream& stream, const std::vector<FileToExport>& entries);
    static bool ReadAdditionalFiles(std::istream& stream, std::vector<FileToImport>& files);
    // Writes the additional files below `targetFolder`; destinations that would leave it are refused (false).
    static bool WriteAdditionalFiles(const std::string& targetFolder, const std::vector<FileToImport>& files);

    // --- Folders ----------------------------------------------------------------------------------------------------
    static std::string GetPresetsFolder();
    // presetsRoot + "/" + product name with version of the instrument.
    static std::string GetInstrumentFolder(const std::string& presetsRoot, int32_t instrumentId);
    // instrumentFolder + "/" + ("Factory" | "User") + "/" + bank + "/" + name; empty when the bank or name is not a
    // safe single path element.
    static std::string MakePresetFilePath(const std::string& instrumentFolder, const PresetDataId& id);
    static bool IsPresetFileOnDisk(const std::string& presetsRoot, const PresetDataId& id);
    // Removes presetsRoot + "/tmp"; true when something was removed.
    static bool ClearTemporaryFolder(const std::string& presetsRoot);
    static bool ClearTemporaryFolder() { return ClearTemporaryFolder(GetPresetsFolder()); }
    static SModeMarkers ReadModeMarkerFiles();
    static std::string GetDefaultPresetPath(const std::string& name);
    // Whether a name read from a file may be used as one path element (not empty, no separator, not "." or "..",
    // no control character).
    static bool IsSafePathElement(const std::string& name);

    // --- Record operations ----------------------------------------------------------------------------------------
    static bool IsSame(const PresetData& a, const PresetData& b);
    static void FillPartIdentities(PresetData& preset);
    static bool SanitizeAfterLoad(PresetData& preset);
    // Corrections of parameters of older versions for entry 0 (the preset) or part `entry` (PresetUpgrade.cpp).
    static void UpgradeParameters(PresetData& preset, uint32_t entry);
    static void RemoveParameters(PresetData& preset, const std::vector<std::string>& floatNames,
                                 const std::vector<std::string>& textNames);
    // Writes macro names "__Macro" + n + "_Name" (entry prefix 0); only-one: just macro `macroIndex` (1..4).
    static void SetMacroNames(PresetData& preset, int32_t macroIndex, bool onlyOne,
                              const std::array<std::string, 4>& names);
};

// Metadata helpers shared by the archive.
void RefreshMetadata(PresetDataId& id);
void ParseMetadata(PresetDataId& id);
std::string FormatCharacteristics(const std::map<std::string, std::vector<std::string>>& groups);
std::map<std::string, std::vector<std::string>> ParseCharacteristics(const std::string& text);

// Last part index of a preset of instrument k (1 for 1, 7, 50, 60; 11 for 13; 9 for 26; 0 for 105; -1 otherwise).
int32_t GetLastPartIndex(int32_t instrumentId);
bool MatchesPresetAtLastPart(const PresetDataId& target, int32_t loaderInstrumentId, bool plain,
                             const std::pair<PresetDataId, int32_t>& element);
bool MatchesPresetAtFirstPart(const PresetDataId& target, int32_t loaderInstrumentId, bool plain,
                              const std::pair<PresetDataId, int32_t>& element);

// Validation report: error code to texts.
using ValidationReport = std::map<int32_t, std::vector<std::string>>;
void AddValidationError(ValidationReport& report, int32_t code, const std::string& text);
// Checks the first line of a preset file; returns the class version digit (-1 when the line is too short).
int32_t CheckPresetFileHeader(ValidationReport& report, const std::string& path);
// (major, minor) of a version text.
std::pair<int32_t, int32_t> ParseMajorMinorVersion(const std::string& text);

// Version comparisons of the parameter upgrade (first three numbers, missing ones 0).
bool IsVersionOlder(const std::string& text, const char* reference, size_t referenceLength);
bool IsVersionOlderOrEqual(const std::string& text, const char* reference);

// One-line description of an identity for logs.
std::string PresetToLogString(const PresetDataId& id);

} // namespace Quorvel::JuceQuorvelLib
