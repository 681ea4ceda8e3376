#include "wrapperlib/src/VST3/ControllerStateHandler.h"

#include "basictools/Exception.h"
#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"
#include "jucequorvellib/src/Preset/PresetArchive.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <sstream>

namespace Quorvel::WrapperLib
{

using JuceQuorvelLib::PresetData;

JuceQuorvelLib::IPresetManager* ControllerStateHandler::FindManager() const
{
    return dynamic_cast<JuceQuorvelLib::IPresetManager*>(mController.GetPresetManager());
}

JuceQuorvelLib::IPresetManager& ControllerStateHandler::GetManager() const
{
    JuceQuorvelLib::IPresetManager* manager = FindManager();
    if (manager == nullptr)
    {
        QUORVEL_THROW("No preset manager");
    }
    return *manager;
}

void ControllerStateHandler::BuildStateRecord(PresetData& record, bool standalone)
{
    JuceQuorvelLib::IPresetManager& manager = GetManager();
    manager.CheckPresetParamWrapper();
    JuceQuorvelLib::IPresetParamWrapper& wrapper = *manager.GetPresetParamWrapper();
    // Only the parameters saved in the state; the filter stays set after the call.
    wrapper.SetupForStateRestore();
    record = manager.GetPresetForSlot(wrapper, 0, 0);

    const PresetData& current = manager.GetCurrentPreset();
    record.mId = current.mId;
    if (record.mId.mName.empty() || record.mId.mBank.empty())
    {
        record.mId.mBank = "STATE";
        record.mId.mName = "STATE";
    }
    record.mPartIds = current.mPartIds;
    record.mPartIdLists = current.mPartIdLists;
    record.mTexts[kStateReservedModified] = manager.IsCurrentPresetModified() ? "1" : "0";

    manager.GetPresetBrowserController();
    if (GetBrowseListMode() == 1 && record.mId.mFavorite)
    {
        record.mTexts[kStateReservedLiked] = "1";
    }
    if (const std::string entryId = GetPlaylistEntryId(); !entryId.empty())
    {
        record.mTexts[kStateReservedPlaylistUuid] = entryId;
    }
    const std::optional<std::string> midiConfig =
        (!standalone || HasPendingMidiConfigChanges()) ? GetCurrentMidiConfigXml() : std::nullopt;
    if (midiConfig)
    {
        record.mTexts[kStateReservedMidiConfig] = *midiConfig;
    }
    else
    {
        PresetData::RemoveParameters(record, {}, {kStateReservedMidiConfig});
    }
}

std::string ControllerStateHandler::SaveArchive(const PresetData& record)
{
    PresetData copy = record;
    std::ostringstream stream;
    PresetData::SaveToStream(copy, stream);
    return stream.str();
}

void ControllerStateHandler::LoadArchive(const std::string& text, PresetData& record)
{
    std::istringstream stream(text);
    PresetData::LoadFromStream(record, stream);
}

void ControllerStateHandler::SanitizeAfterLoad(PresetData& record)
{
    PresetData::SanitizeAfterLoad(record);
}

std::optional<std::string> ControllerStateHandler::GetCurrentMidiConfigXml() const
{
    return static_cast<const MidiConfigManager&>(mController).GetCurrentMidiConfigXml();
}

void ControllerStateHandler::RestoreMidiConfig(const std::string& xml)
{
    static_cast<MidiConfigManager&>(mController).LoadMidiConfigFile(xml);
}

void ControllerStateHandler::ReapplyCurrentMidiConfigName()
{
    auto& configs = static_cast<MidiConfigManager&>(mController);
    const std::string name = configs.GetCurrentMidiConfigName();
    if (!name.empty())
    {
        configs.SetCurrentMidiConfigName(name);
    }
}

bool ControllerStateHandler::HasPendingMidiConfigChanges() const
{
    return static_cast<const MidiConfigManager&>(mController).GetMidiConfig(false).mPendingChanges;
}

int32_t ControllerStateHandler::ApplyStateRecord(PresetData& data, bool fromHostState, bool initialized)
{
    JuceQuorvelLib::IPresetManager& manager = GetManager();
    manager.GetPresetBrowserController();

    bool restored = false;
    if (data.mTexts.erase(kStateReservedLiked) > 0)
    {
        SetBrowseListMode(1);
        restored = true;
    }
    if (const auto entry = data.mTexts.find(kStateReservedPlaylistUuid); entry != data.mTexts.end())
    {
        restored = SelectPlaylistEntry(entry->second) || restored;
        data.mTexts.erase(entry);
    }
    if (const auto entry = data.mTexts.find(kStateReservedStageView); entry != data.mTexts.end())
    {
        SetStageView(entry->second == "1");
        data.mTexts.erase(entry);
        restored = true;
    }
    SetRestoredFromState(restored);

    bool modified = false;
    if (const auto entry = data.mTexts.find(kStateReservedModified);
        fromHostState && initialized && entry != data.mTexts.end() && entry->second == "1")
    {
        data.mTexts.erase(entry);
        modified = true;
    }

    // A pending preset load is dropped: the state replaces whatever it would have loaded.
    manager.SetPresetLoadPending(false);

    // The loader applies the values with its state-restore filter while the link reports a restore.
    BaseControllerPresetLink* link = nullptr;
    if (auto* pluginManager = dynamic_cast<PresetManager*>(&manager); pluginManager != nullptr)
    {
        link = dynamic_cast<BaseControllerPresetLink*>(pluginManager->GetController());
    }
    if (link != nullptr)
    {
        link->SetRestoringState(true);
    }
    bool loaded = false;
    try
    {
        loaded = manager.Load(data, JuceQuorvelLib::PresetLoader::PresetToLoadInfo{});
    }
    catch (...)
    {
        if (link != nullptr)
        {
            link->SetRestoringState(false);
        }
        throw;
    }
    if (link != nullptr)
    {
        link->SetRestoringState(false);
    }

    if (modified)
    {
        manager.SetCurrentPresetModified(true);
        if (!manager.GetListeners().empty())
        {
            manager.PostListenerMessage(JuceQuorvelLib::IPresetManager::kMessageCurrentPresetChanged);
        }
    }
    return loaded ? 0 : 1;
}

} // namespace Quorvel::WrapperLib
