// Importing and exporting preset archives through the preset manager, and the sample files that travel with them.

#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/Singleton.h"
#include "jucequorvellib/src/Preset/PresetCatalogue.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/src/Preset/PresetSampleFiles.h"

#include <algorithm>
#include <filesystem>

namespace Quorvel::JuceQuorvelLib
{

PresetExchange::SFolders IPresetManager::GetExchangeFolders() const
{
    if (mExchangeFolders)
    {
        return *mExchangeFolders;
    }
    PresetExchange::SFolders folders;
    try
    {
        folders.mPacksImageFolder = CSingleton<Resources>::GetInstance()->GetPacksImagesFolder();
    }
    catch (const std::exception& e)
    {
        // Without a shared folder bank images are neither exported nor kept.
        QLOG_DEBUG("preset", "No packs image folder: ", e.what());
    }
    folders.mImportFolder = GetPresetsFolder();
    return folders;
}

bool IPresetManager::Import(const std::string& archivePath, std::vector<PresetData>& presets,
                            std::vector<PresetDataId>& failed)
{
    const auto place = [this](PresetData& preset, std::vector<FileToImport>& files)
    { PlaceAdditionalFiles(preset, files, false); };
    return PresetExchange::Import(archivePath, presets, failed, place, GetExchangeFolders());
}

PresetExchange::SExportResult IPresetManager::Export(const std::string& archivePath, std::vector<PresetData> presets)
{
    if (mPresetParamWrapper)
    {
        mPresetParamWrapper->SetupForPresetSave();
        const PresetDataId& current = mCurrentPreset.mId;
        for (PresetData& preset : presets)
        {
            if (preset.mId.mName == current.mName && preset.mId.mBank == current.mBank)
            {
                // Unsaved changes of the current preset travel too.
                PresetData live = GetPresetForSlot(*mPresetParamWrapper, 0, 0);
                live.mId = current;
                preset = std::move(live);
            }
        }
    }
    const auto collect = [this](PresetData& preset, std::vector<FileToExport>& files)
    { CollectAdditionalFiles(preset, files, false); };
    return PresetExchange::Export(archivePath, presets, collect, GetExchangeFolders());
}

} // namespace Quorvel::JuceQuorvelLib

namespace Quorvel::WrapperLib
{

namespace
{
constexpr const char* kCategory = "preset";

// Restores the list-refresh switch when the import's saves end, also when one throws.
class CRefreshSuppression
{
public:
    CRefreshSuppression(PresetManager& manager, bool previous) : mManager(manager), mPrevious(previous) {}
    ~CRefreshSuppression() { mManager.SetSuppressListRefresh(mPrevious); }
    CRefreshSuppression(const CRefreshSuppression&) = delete;
    CRefreshSuppression& operator=(const CRefreshSuppression&) = delete;

private:
    PresetManager& mManager;
    bool mPrevious;
};
} // namespace

void PresetManager::AddPresetsToDataBase(std::vector<PresetData>& presets, bool skipVersionStamp)
{
    using JuceQuorvelLib::PresetExchange::StripNumericSuffix;
    if (presets.empty())
    {
        return;
    }
    std::string bank = presets.front().mId.mBank;
    for (PresetData& preset : presets)
    {
        preset.mId.mBank = bank;
    }

    auto* browser = dynamic_cast<JuceQuorvelLib::IPresetSaveBrowser*>(mPresetBrowserController.get());
    const bool collides = browser != nullptr && std::any_of(presets.begin(), presets.end(),
                                                            [browser](const PresetData& preset)
                                                            { return browser->IsPresetShown(preset.mId, false); });
    if (collides)
    {
        const std::string base = StripNumericSuffix(bank);
        for (int32_t n = 1; browser->HasPack(bank); ++n)
        {
            const std::string suffix = "_" + std::to_string(n);
            const size_t room = JuceQuorvelLib::PresetExchange::kMaxBankNameLength - suffix.size();
            bank = base.substr(0, room) + suffix;
        }
    }
    JuceQuorvelLib::PresetExchange::KeepImportedBankImage(GetExchangeFolders().mPacksImageFolder, bank);

    std::vector<std::pair<JuceQuorvelLib::PresetDataId, std::string>> stored;
    {
        const CRefreshSuppression restore(*this, mSuppressListRefresh);
        for (PresetData& preset : presets)
        {
            JuceQuorvelLib::PresetDataId& id = preset.mId;
            id.mBank = bank;
            if (browser != nullptr && browser->IsPresetShown(id, true))
            {
                const std::string base = StripNumericSuffix(id.mName);
                for (int32_t n = 1; browser->HasPresetNamed(id); ++n)
                {
                    id.mName = base + "_" + std::to_string(n);
                }
            }
            id.mFactory = false;
            SetSuppressListRefresh(true);
            const std::optional<std::string> path =
                SavePresetFileAndUpdatePresetList(preset, 0, skipVersionStamp, false);
            if (!path)
            {
                QLOG_ERROR(kCategory, "Import : could not save to file ", JuceQuorvelLib::PresetToLogString(id));
                continue;
            }
            stored.emplace_back(id, *path);
        }
    }
    if (browser != nullptr)
    {
        browser->AddPresetsToDataBase(stored);
    }
}

void PresetManager::CollectAdditionalFiles(PresetData& preset, std::vector<JuceQuorvelLib::FileToExport>& files,
                                           bool flag)
{
    if (IPresetServicesLink* services = Services())
    {
        services->CollectPresetSampleFiles(preset, files, flag);
    }
}

void PresetManager::PlaceAdditionalFiles(PresetData& preset, std::vector<JuceQuorvelLib::FileToImport>& files,
                                         bool flag)
{
    if (IPresetServicesLink* services = Services())
    {
        services->PlacePresetSampleFiles(preset, files, flag);
    }
}

void PresetManager::PrepareSampleExport(JuceQuorvelLib::ValidationReport& report, const PresetData& preset)
{
    namespace fs = std::filesystem;
    const int32_t instrumentId = preset.mId.mInstrumentId;
    IPresetServicesLink* services = Services();
    if (services == nullptr || !JuceQuorvelLib::UsesSamples(instrumentId))
    {
        return;
    }
    const auto byId = [](const SampleExportEntry& entry, int32_t id) { return entry.mInstrumentId < id; };
    auto entry = std::lower_bound(mSampleExportCache.begin(), mSampleExportCache.end(), instrumentId, byId);
    if (entry == mSampleExportCache.end() || entry->mInstrumentId != instrumentId)
    {
        std::optional<JuceQuorvelLib::SSampleExportDescription> description =
            services->GetSampleExportDescription(instrumentId);
        if (!description)
        {
            QLOG_ERROR(kCategory, "Could not create SampleExportHelper for ",
                       JuceQuorvelLib::GetProductName(instrumentId, false));
            return;
        }
        entry = mSampleExportCache.insert(entry, SampleExportEntry{instrumentId, std::move(*description)});
    }
    const JuceQuorvelLib::SSampleExportDescription& description = entry->mDescription;
    for (const std::string& name : description.mSampleParamNames)
    {
        const auto text = preset.mTexts.find(name);
        if (text == preset.mTexts.end())
        {
            continue;
        }
        const std::optional<std::string> stored = JuceQuorvelLib::PresetSampleFiles::DecodeSamplePath(text->second);
        if (!stored || stored->empty())
        {
            continue;
        }
        const fs::path path = fs::path(description.mUserSamplesFolder) / *stored;
        const std::string fileName = path.filename().string();
        if (!fileName.empty())
        {
            JuceQuorvelLib::PresetSampleFiles::CheckSampleFile(report, preset, path.string(), fileName);
        }
    }
}

} // namespace Quorvel::WrapperLib
