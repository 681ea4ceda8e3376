#pragma once

// Preset archives (zip) for exchanging presets: export writes one entry per preset (its archive followed by its
// additional files) and one entry for the bank image; import reads such an archive back into preset records and
// writes the additional files. Names read from an archive are checked before they become paths; a damaged archive is
// reported and leaves every file on disk as it was.

#include "Preset/PresetData.h"

#include <functional>
#include <string>
#include <vector>

namespace Quorvel::JuceQuorvelLib::PresetExchange
{

inline constexpr size_t kMaxBankNameLength = 24;
// Name of the bank image an import keeps until its presets are stored.
inline constexpr const char* kTemporaryBankImageName = "__Bank_Image";

struct SExportResult
{
    bool mSuccess = false;
    std::string mMessage;
};

// Called per imported preset with its additional files before they are written; may change each file's destination
// (an absolute path, or one relative to the import folder).
using ImportFilesCallback = std::function<void(PresetData&, std::vector<FileToImport>&)>;
// Called per exported preset with an empty list to fill with the files that travel with it.
using ExportFilesCallback = std::function<void(PresetData&, std::vector<FileToExport>&)>;

// Folders an import or export works with: where bank images live and where relative additional files go.
struct SFolders
{
    std::string mPacksImageFolder;
    std::string mImportFolder;
};

// Reads the archive at `archivePath`, appends the imported presets to `presets` and the identities of presets whose
// additional files could not be written to `failed`. False when something went wrong (each failure is logged; the
// other entries are still imported), also for a path that is not a regular file or an archive that cannot be read.
bool Import(const std::string& archivePath, std::vector<PresetData>& presets, std::vector<PresetDataId>& failed,
            const ImportFilesCallback& callback, const SFolders& folders);

// Writes the presets (changed in place: factory presets become user presets) into a new archive at `archivePath`.
// The archive replaces an existing file only once it is complete; a failed export leaves the path as it was.
SExportResult Export(const std::string& archivePath, std::vector<PresetData>& presets,
                     const ExportFilesCallback& callback, const SFolders& folders);

// Removes a final "_" + decimal digits ("Bank_12" -> "Bank"); anything else is returned unchanged.
std::string StripNumericSuffix(const std::string& text);

// Moves the bank image kept by an import to bank + ".png" in the packs image folder (replacing it). False, with an
// error line, when the move fails or the bank is not a safe file name; true when there was nothing to move.
bool KeepImportedBankImage(const std::string& packsImageFolder, const std::string& bank);


} // namespace Quorvel::JuceQuorvelLib::PresetExchange
