#include "jucequorvellib/src/Preset/PresetListBrowser.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace Quorvel::JuceQuorvelLib
{

namespace
{
constexpr const char* kDatabaseFileName = "db.db3";
constexpr const char* kTemporaryFolderName = "tmp";

bool SameShownPreset(const PresetDataId& a, const PresetDataId& b, bool compareFactory)
{
    return a.mName == b.mName && a.mInstrumentId == b.mInstrumentId && a.mBank == b.mBank &&
           (!compareFactory || a.mFactory == b.mFactory);
}
} // namespace

PresetListBrowser::PresetListBrowser(std::string presetsFolder) : mPresetsFolder(std::move(presetsFolder))
{
    Scan();
}

std::string PresetListBrowser::GetDatabasePath() const
{
    return mPresetsFolder + "/" + kDatabaseFileName;
}

void PresetListBrowser::AddOrUpdatePreset(const PresetData& preset, const std::string& path, uint64_t /*saveTime*/)
{
    const auto found =
        std::find_if(mEntries.begin(), mEntries.end(), [&path](const SEntry& entry) { return entry.mPath == path; });
    if (found != mEntries.end())
    {
        found->mId = preset.mId;
        return;
    }
    mEntries.push_back({preset.mId, path});
}

void PresetListBrowser::AddPresetsToDataBase(const std::vector<std::pair<PresetDataId, std::string>>& stored)
{
    for (const auto& [id, path] : stored)
    {
        const auto found = std::find_if(mEntries.begin(), mEntries.end(),
                                        [&path](const SEntry& entry) { return entry.mPath == path; });
        if (found != mEntries.end())
        {
            found->mId = id;
        }
        else
        {
            mEntries.push_back({id, path});
        }
    }
    std::sort(mEntries.begin(), mEntries.end(), [](const SEntry& a, const SEntry& b) { return a.mPath < b.mPath; });
    ++mRefreshCount;
}

void PresetListBrowser::RefreshPresetList(bool /*makeCurrent*/)
{
    ++mRefreshCount;
    Scan();
}

void PresetListBrowser::Scan()
{
    namespace fs = std::filesystem;
    std::vector<SEntry> entries;
    std::error_code error;
    fs::recursive_directory_iterator it(mPresetsFolder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
    {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        std::error_code typeError;
        if (it->is_directory(typeError))
        {
            if (it.depth() == 0 && name == kTemporaryFolderName)
            {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file(typeError) || name.empty() || name[0] == '.' || name == kDatabaseFileName)
        {
            continue;
        }
        PresetDataId id;
        if (PresetData::ReadPresetId(path.string(), id, PresetData::kReadCheckFileSystem))
        {
            entries.push_back({std::move(id), path.string()});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const SEntry& a, const SEntry& b) { return a.mPath < b.mPath; });
    mEntries = std::move(entries);
}

const PresetListBrowser::SEntry* PresetListBrowser::Find(const PresetDataId& id, bool compareFactory) const
{
    const auto found =
        std::find_if(mEntries.begin(), mEntries.end(),
                     [&](const SEntry& entry) { return SameShownPreset(entry.mId, id, compareFactory); });
    return found != mEntries.end() ? &*found : nullptr;
}

std::string PresetListBrowser::FindPresetFilePath(const PresetDataId& id)
{
    const SEntry* entry = Find(id, true);
    return entry != nullptr ? entry->mPath : std::string();
}

bool PresetListBrowser::IsPresetShown(const PresetDataId& id, bool compareFactory)
{
    return Find(id, compareFactory) != nullptr;
}

bool PresetListBrowser::HasPack(const std::string& bank)
{
    return std::any_of(mEntries.begin(), mEntries.end(),
                       [&bank](const SEntry& entry) { return entry.mId.mBank == bank; });
}

bool PresetListBrowser::HasPresetNamed(const PresetDataId& id)
{
    return std::any_of(mEntries.begin(), mEntries.end(),
                       [&id](const SEntry& entry)
                       { return entry.mId.mName == id.mName && entry.mId.mInstrumentId == id.mInstrumentId; });
}

} // namespace Quorvel::JuceQuorvelLib
