// Saving presets from the plug-in's preset manager.

#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetCatalogue.h"
#include "jucequorvellib/src/Preset/PresetLayoutConversions.h"
#include "jucequorvellib/src/Preset/PresetManager.h"

#include <chrono>
#include <filesystem>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr const char* kCategory = "preset";

uint64_t ModificationTimeSeconds(const std::string& path)
{
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    if (error)
    {
        return 0;
    }
    const auto system = std::chrono::file_clock::to_sys(written);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}
} // namespace

std::string PresetManager::GetEffectiveSaveFolder() const
{
    // The initial "./" would put presets into the host's working folder, where no browser finds them.
    return mSaveFolder.empty() || mSaveFolder == "./" ? GetPresetsFolder() : mSaveFolder;
}

std::optional<std::string> PresetManager::SavePresetFileAndUpdatePresetList(const PresetData& preset, uint32_t part,
                                                                            bool skipVersionStamp, bool refresh)
{
    PresetData copy = preset;
    const bool soundDesign = mSoundDesignMode;
    if (part != 0 && copy.mId.mInstrumentId == JuceQuorvelLib::PresetLayout::kPresetPlayerInstrument)
    {
        JuceQuorvelLib::PresetLayout::ConvertPrismDeckSlotToPluginSingle(copy, part, false);
    }
    JuceQuorvelLib::PresetSaving::RecomputeVariationIndex(copy);
    PresetData::FillPartIdentities(copy);
    if (!skipVersionStamp)
    {
        CheckPresetParamWrapper();
        StampInstrumentVersions(*mPresetParamWrapper, copy);
    }

    auto* browser = dynamic_cast<JuceQuorvelLib::IPresetSaveBrowser*>(mPresetBrowserController.get());
    std::string path;
    if (copy.mId.mPlaylistPreset != 0)
    {
        const std::optional<std::string> entry =
            browser != nullptr ? browser->GetCurrentPlaylistEntryPath() : std::nullopt;
        if (copy.mId.mName.empty() || copy.mId.mBank.empty())
        {
            QLOG_ERROR(kCategory, "can not save a preset that has no pack nor preset name : ",
                       JuceQuorvelLib::PresetToLogString(copy.mId));
        }
        else if (!entry || entry->empty())
        {
            QLOG_ERROR(kCategory, "can not save a preset with an empty path");
        }
        else if (PresetData::WritePresetFile(*entry, copy))
        {
            path = *entry;
        }
    }
    else
    {
        const std::string folder =
            GetEffectiveSaveFolder() + "/" + JuceQuorvelLib::GetProductName(copy.mId.mInstrumentId, true);
        path = JuceQuorvelLib::PresetSaving::SaveToFile(copy, folder);
        if (!path.empty() && soundDesign != copy.mId.mFactory)
        {
            QLOG_WARNING(kCategory, "Saved preset into ", copy.mId.mFactory ? "Factory" : "User",
                         " while the sound-design mode is ", soundDesign ? "on" : "off");
        }
    }

    const bool suppressRefresh = mSuppressListRefresh;
    mSuppressListRefresh = false;
    if (path.empty())
    {
        QLOG_ERROR(kCategory, "could not save to file ", JuceQuorvelLib::PresetToLogString(copy.mId));
        return std::nullopt;
    }
    if (browser != nullptr)
    {
        browser->AddOrUpdatePreset(copy, path, ModificationTimeSeconds(path));
        if (!suppressRefresh)
        {
            browser->RefreshPresetList(refresh);
        }
    }
    return path;
}

bool PresetManager::SavePreset(const PresetData& preset, uint32_t part, bool makeCurrent)
{
    PresetData record = preset;
    record.mId.mProductIds.clear();
    record.mId.mExtraText.clear();
    for (JuceQuorvelLib::PresetDataId& partId : record.mPartIds)
    {
        partId.mProductIds.clear();
        partId.mExtraText.clear();
    }

    CheckPresetParamWrapper();
    mPresetParamWrapper->SetupForPresetSave();
    PresetData live = GetPresetForSlot(*mPresetParamWrapper, part, 0);
    live.mId = record.mId;
    if (!mSoundDesignMode)
    {
        live.mId.mArtist.clear();
    }
    live.mPartIds = record.mPartIds;
    live.mPartIdLists = record.mPartIdLists;

    const std::optional<std::string> path = SavePresetFileAndUpdatePresetList(live, part, false, makeCurrent);
    if (!path)
    {
        return false;
    }
    if (makeCurrent)
    {
        const JuceQuorvelLib::PresetDataId& current = mCurrentPreset.mId;
        const bool identityChanged = current.mName != live.mId.mName || current.mBank != live.mId.mBank ||
                                     current.mInstrumentId != live.mId.mInstrumentId;
        if (identityChanged && mController != nullptr)
        {
            mController->StorePresetStateForUndo(static_cast<int32_t>(part));
        }
        SetCurrentPreset(live, *path, part);
        if (identityChanged && mController != nullptr)
        {
            mController->PushPresetUndoableChange();
        }
    }
    return true;
}

} // namespace Quorvel::WrapperLib
