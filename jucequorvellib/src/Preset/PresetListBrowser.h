#pragma once

// The smallest preset browser a save needs: the list of the preset files found below the presets folder, each with
// the identity read from its file. Saves add or update their entry; a refresh reads the folder again.

#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "jucequorvellib/src/Preset/PresetSaving.h"

#include <string>
#include <utility>
#include <vector>

namespace Quorvel::JuceQuorvelLib
{

class PresetListBrowser : public IPresetBrowserController, public IPresetSaveBrowser
{
public:
    struct SEntry
    {
        PresetDataId mId;
        std::string mPath;
    };

    // Reads the list of `presetsFolder` at once.
    explicit PresetListBrowser(std::string presetsFolder);

    // The database file the presets folder is named by: presets folder + "/db.db3".
    std::string GetDatabasePath() const override;

    void AddOrUpdatePreset(const PresetData& preset, const std::string& path, uint64_t saveTime) override;
    void RefreshPresetList(bool makeCurrent) override;
    std::string FindPresetFilePath(const PresetDataId& id) override;
    bool IsPresetShown(const PresetDataId& id, bool compareFactory) override;
    bool HasPack(const std::string& bank) override;
    bool HasPresetNamed(const PresetDataId& id) override;
    // Adds (or updates) the stored presets' entries without reading the folder again; counts as one refresh.
    void AddPresetsToDataBase(const std::vector<std::pair<PresetDataId, std::string>>& stored) override;

    const std::vector<SEntry>& GetEntries() const { return mEntries; }
    int32_t GetRefreshCount() const { return mRefreshCount; }

private:
    // Reads every preset file below the presets folder (the temporary folder "tmp" excluded); unreadable files are
    // left out.
    void Scan();
    const SEntry* Find(const PresetDataId& id, bool compareFactory) const;

    std::string mPresetsFolder;
    std::vector<SEntry> mEntries;
    int32_t mRefreshCount = 0;
};

} // namespace Quorvel::JuceQuorvelLib
