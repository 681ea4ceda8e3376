// Moving presets in and out of single parts: the writers of the presets folder's "tmp" folder, the load of a preset
// into one child of the edited part, and the parameter questions the manager forwards to its parameter wrapper.

#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetLayoutConversions.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "jucequorvellib/src/Preset/PresetSaving.h"
#include "jucequorvellib/src/Preset/IUndoSystem.h"

#include <filesystem>
#include <system_error>

namespace Quorvel::JuceQuorvelLib
{

namespace
{
constexpr const char* kCategory = "preset";
constexpr const char* kTemporaryFolderName = "tmp";

// Writes the record to the temporary folder (+ "/" + bank when `withBank`) + "/" + name. Names that would leave that
// folder are refused before they become a path.
bool WriteTemporaryPreset(const std::string& temporaryFolder, PresetData& preset, bool withBank, std::string& path)
{
    std::string folder = temporaryFolder;
    const bool safe = PresetData::IsSafePathElement(preset.mId.mName) &&
                      (!withBank || PresetData::IsSafePathElement(preset.mId.mBank));
    if (withBank)
    {
        folder += "/" + preset.mId.mBank;
    }
    path = folder + "/" + preset.mId.mName;
    if (!safe)
    {
        QLOG_ERROR(kCategory, "Cannot write a temporary preset of bank ", preset.mId.mBank, " named ",
                   preset.mId.mName);
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return PresetData::WritePresetFile(path, preset);
}

// A part of a preset-player preset becomes a single preset of that part; anything else stays as it is.
bool ExtractPartAsSingle(PresetData& preset, uint32_t part, bool keepTexts)
{
    if (part == 0 || preset.mId.mInstrumentId != PresetLayout::kPresetPlayerInstrument)
    {
        return true;
    }
    return PresetLayout::ConvertPrismDeckSlotToPluginSingle(preset, part, keepTexts);
}
} // namespace

std::string IPresetManager::GetTemporaryFolder() const
{
    std::string presetsFolder = GetPresetsFolder();
    if (!std::filesystem::path(presetsFolder).is_absolute())
    {
        presetsFolder = PresetData::GetPresetsFolder();
    }
    return presetsFolder + "/" + kTemporaryFolderName;
}

bool IPresetManager::WritePartPresetToTemporaryFile(std::string& path, uint32_t part)
{
    PresetData preset = GetLivePresetDataForPart(part);
    if (!ExtractPartAsSingle(preset, part, false))
    {
        path.clear();
        return false;
    }
    return WriteTemporaryPreset(GetTemporaryFolder(), preset, false, path);
}

bool IPresetManager::WriteFilePartToTemporaryFile(std::string& path, uint32_t part, const std::string& sourcePath,
                                                  bool keepTexts)
{
    PresetData preset;
    if (!PresetData::ReadPresetFile(sourcePath, preset, PresetData::kReadCheckFileSystem | PresetData::kReadSanitize) ||
        !ExtractPartAsSingle(preset, part, keepTexts))
    {
        path.clear();
        return false;
    }
    return WriteTemporaryPreset(GetTemporaryFolder(), preset, true, path);
}

bool IPresetManager::WritePresetToTemporaryFile(std::string& path, const PresetData& preset)
{
    PresetData copy = preset;
    return WriteTemporaryPreset(GetTemporaryFolder(), copy, true, path);
}

void IPresetManager::LoadPresetOnPart(const PresetDataId& id, int32_t sourceChild, uint32_t destinationChild)
{
    const int32_t edited = mEditedPart;
    const auto part = static_cast<uint32_t>(edited);
    WrapperLib::Undo::IUndoSystem* undo = GetUndoSystem();
    bool beganTransaction = false;
    if (undo != nullptr && !undo->IsTransactionOpen())
    {
        undo->BeginTransaction("Single " + std::to_string(destinationChild + 1) + " Load : " + id.mName, true);
        beganTransaction = true;
    }
    SetPresetLoading(true, part);
    // The loading state and a transaction begun here end on every way out, a missing wrapper included.
    struct SFinish
    {
        IPresetManager& mManager;
        WrapperLib::Undo::IUndoSystem* mUndo;
        uint32_t mPart;
        ~SFinish()
        {
            mManager.SetPresetLoading(false, mPart);
            if (mUndo != nullptr)
            {
                mUndo->EndTransaction(false);
            }
        }
    } finish{*this, beganTransaction ? undo : nullptr, part};

    CheckPresetParamWrapper();
    IPresetParamWrapper& wrapper = *mPresetParamWrapper;
    wrapper.SetupForPartApply();
    std::optional<PresetData> read = PresetSaving::LoadPresetFromBrowser(*this, id);
    if (!read)
    {
        return;
    }
    PresetData& record = *read;
    PresetLayout::ConvertPresetChildXToChildY(record, sourceChild < 0 ? 0 : sourceChild,
                                              static_cast<int32_t>(destinationChild));
    PresetLayout::ConvertPresetToPrismDeckSlot(record, part, 2);
    PresetLayout::ApplyRecordToIds(
        *this, wrapper, record,
        PresetLayout::GetChildParameterIds(wrapper, static_cast<int32_t>(destinationChild), part, 0), part, 0);

    std::vector<PresetDataId>* children = &mCurrentPreset.mPartIds;
    if (IsMultiPartKind(mCurrentPreset.mId.mInstrumentId) && edited >= 1 && part <= mCurrentPreset.mPartIds.size())
    {
        // A part without its list (the lists are kept as long as the part identities) has no child to name.
        children = part <= mCurrentPreset.mPartIdLists.size() ? &mCurrentPreset.mPartIdLists[part - 1] : nullptr;
    }
    if (children != nullptr && destinationChild < children->size())
    {
        (*children)[destinationChild] = id;
    }
}

std::string IPresetManager::GetParameterName(uint32_t id)
{
    return mPresetParamWrapper ? mPresetParamWrapper->GetParamName(id) : std::string();
}

std::string IPresetManager::GetParameterGroupName(uint32_t id)
{
    return mPresetParamWrapper ? mPresetParamWrapper->GetParamDisplayName(id) : std::string();
}

std::vector<uint32_t> IPresetManager::GetPartParameterIds(uint32_t part, uint32_t slotSet)
{
    return mPresetParamWrapper ? mPresetParamWrapper->GetParamIds(part, slotSet) : std::vector<uint32_t>();
}

std::vector<uint32_t> IPresetManager::GetPartParameterIdsForCollect(uint32_t part)
{
    if (!mPresetParamWrapper)
    {
        return {};
    }
    mPresetParamWrapper->SetupForPresetSave();
    return mPresetParamWrapper->GetParamIds(part, 0);
}

} // namespace Quorvel::JuceQuorvelLib
