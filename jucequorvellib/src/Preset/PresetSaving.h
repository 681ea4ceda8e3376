#pragma once

// Saving presets: the checks an identity must pass before the save popup saves it under a new name, writing a record
// into the presets folder (names and banks are checked before they become path elements; the file is replaced only
// once the new content is complete), the browser services a save updates, and the version check of a preset against
// the installed instruments.

#include "jucequorvellib/src/Preset/PresetData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::JuceQuorvelLib
{

class IPresetManager;
class IPresetParamWrapper;

// Result of the save-as check: texts are empty when the identity may be saved.
struct SSaveAsCheck
{
    bool mAccepted = true;
    std::string mTitle;
    std::string mMessage;
};

// Validity codes of a bank or preset name.
enum ENameValidity : int32_t
{
    eNameValid = 0,
    eNameEmpty = 1,
    eNameSpaceAtEnds = 2,
    eNameDotAtEnds = 3,
    eNameReserved = 4,
    eNameExists = 5,
};

// 0 valid, 1 empty, 4 reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case), 2 space at either end,
// 3 dot at either end; tested in that order.
int32_t CheckNameValidity(const std::string& name);
// The message the save popup shows for a validity code and a kind word ("bank", "preset"); empty for code 0.
std::string GetNameValidityMessage(const std::string& kind, int32_t code);

// The first failing save-as rule, or an accepted result. Outside the sound-design mode the bank "factory" (any case)
// is reserved.
SSaveAsCheck CheckSaveAs(bool soundDesignMode, const PresetDataId& id);

// What a save asks of the preset browser controller. A browser controller that offers it implements this interface
// next to IPresetBrowserController; without it a save only writes the file.
class IPresetSaveBrowser
{
public:
    virtual ~IPresetSaveBrowser() = default;
    // Adds or updates the saved preset in the database; `saveTime` is the file's modification time in seconds.
    virtual void AddOrUpdatePreset(const PresetData& preset, const std::string& path, uint64_t saveTime) = 0;
    // Refreshes the filter panels and rebuilds the list.
    virtual void RefreshPresetList(bool makeCurrent) = 0;
    // The file of a preset shown in the browser (name, instrument, bank and factory flag); empty when none.
    virtual std::string FindPresetFilePath(const PresetDataId& id) = 0;
    // The file of the current entry of the current playlist; none when no entry is current or it holds no preset.
    virtual std::optional<std::string> GetCurrentPlaylistEntryPath() { return std::nullopt; }
    // Whether a preset of the identity's name, instrument and bank is shown; the factory flag is compared only with
    // `compareFactory`.
    virtual bool IsPresetShown(const PresetDataId& /*id*/, bool /*compareFactory*/) { return false; }
    // Whether a pack (bank) of that name exists.
    virtual bool HasPack(const std::string& /*bank*/) { return false; }
    // Whether a preset of the identity's name and instrument exists in any bank.
    virtual bool HasPresetNamed(const PresetDataId& /*id*/) { return false; }
    // An import stored these presets (identity, file): they join the database and the filter panels refresh once.
    virtual void AddPresetsToDataBase(const std::vector<std::pair<PresetDataId, std::string>>& /*stored*/)
    {
        RefreshPresetList(false);
    }
};

namespace PresetSaving
{

// Writes the record to folder/("Factory" | "User")/bank/name and reports the path written; empty (logged) when the
// name or bank is empty or not a single safe path element, or when the write failed. An existing file is replaced
// only by complete new content.
std::string SaveToFile(PresetData& preset, const std::string& folder);

// Recomputes the variation index from the instrument's variation parameter, starting from 0.
void RecomputeVariationIndex(PresetData& preset);

// Whether the installed instruments (versions from the wrapper) are not older than the versions the record needs.
bool IsPresetVersionSupported(IPresetParamWrapper& wrapper, const PresetData& preset, int32_t instrumentId);

// The record of a preset the browser shows; none without a browser, without a file or when the file cannot be read.
std::optional<PresetData> LoadPresetFromBrowser(IPresetManager& manager, const PresetDataId& id);

} // namespace PresetSaving

} // namespace Quorvel::JuceQuorvelLib
