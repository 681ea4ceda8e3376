// Part-layout operations of the plug-in's preset manager on its current preset.

#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetLayoutConversions.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/src/Preset/IUndoSystem.h"

namespace Quorvel::WrapperLib
{

namespace
{
constexpr const char* kCategory = "preset";
} // namespace

JuceQuorvelLib::PresetDataId& PresetManager::GetEditedIdentity()
{
    const int32_t edited = mEditedPart;
    if (JuceQuorvelLib::IsMultiPartKind(mCurrentPreset.mId.mInstrumentId) && edited >= 1 &&
        static_cast<size_t>(edited) <= mCurrentPreset.mPartIds.size())
    {
        return mCurrentPreset.mPartIds[static_cast<size_t>(edited) - 1];
    }
    return mCurrentPreset.mId;
}

void PresetManager::ApplyMultiModeToCurrentIdentity()
{
    JuceQuorvelLib::PresetDataId& id = mCurrentPreset.mId;
    QLOG_NOTICE(kCategory, "Convert Single On Slot 1 To Multi ", JuceQuorvelLib::PresetToLogString(id));
    RecordStatisticsEventNoContent("Multi", "Convert To Multi", 1);
    id.mMode = 1;
    id.mAuxFlags[0] = 1;
    if ((id.mInstrumentId == 60 || id.mInstrumentId == 1) && id.mInstrumentPart1 != 0 && id.mInstrumentPart2 != 0 &&
        id.mAuxFlags[1] == 0)
    {
        id.mAuxFlags[1] = 1;
    }
}

void PresetManager::ApplySingleModeToCurrentIdentity(int32_t removedPart)
{
    QLOG_NOTICE(kCategory, "Turn Multi to Single By removing slot ", removedPart);
    mCurrentPreset.mId.mMode = 0;
    if (mCurrentPreset.mPartIds.size() == 2)
    {
        mCurrentPreset.mId.mName = mCurrentPreset.mPartIds[removedPart == 2 ? 0 : 1].mName;
    }
}

void PresetManager::ConvertCurrentEditedPresetFromSingleToMulti(bool fill)
{
    const auto editedPart = static_cast<uint32_t>(std::max(mEditedPart, 0));
    const bool partOfMulti = &GetEditedIdentity() != &mCurrentPreset.mId;
    QLOG_ERROR(kCategory, "Convert Single To Multi ", JuceQuorvelLib::PresetToLogString(GetEditedIdentity()));
    if (GetEditedIdentity().mMode == 1)
    {
        return;
    }
    Undo::IUndoSystem* undo = nullptr;
    if (IPresetServicesLink* services = Services(); services != nullptr)
    {
        undo = services->GetUndoSystem();
    }
    bool beganTransaction = false;
    if (undo != nullptr && !undo->IsTransactionOpen())
    {
        if (mController != nullptr)
        {
            mController->StorePresetStateForUndo(0);
        }
        undo->BeginTransaction("Convert to Multi", true);
        beganTransaction = true;
    }

    const int32_t count = JuceQuorvelLib::PresetLayout::GetChildCount(GetEditedIdentity().mInstrumentId);
    const JuceQuorvelLib::PresetDataId edited = GetEditedIdentity();
    // A multi-part preset without the edited part's child list ends here (std::out_of_range).
    std::vector<JuceQuorvelLib::PresetDataId>& children =
        partOfMulti ? mCurrentPreset.mPartIdLists.at(editedPart - 1) : mCurrentPreset.mPartIds;
    children.assign(static_cast<size_t>(count), edited);
    if (mCurrentPreset.mPartIdLists.size() != mCurrentPreset.mPartIds.size())
    {
        mCurrentPreset.mPartIdLists.assign(mCurrentPreset.mPartIds.size(), {});
    }
    GetEditedIdentity().mMode = 1;

    if (fill && count > 1)
    {
        CheckPresetParamWrapper();
        mPresetParamWrapper->SetupForPartApply();
        for (int32_t child = 1; child < count; ++child)
        {
            SetPresetLoading(true, editedPart);
            CheckPresetParamWrapper();
            mPresetParamWrapper->SetupForPartApply();
            JuceQuorvelLib::PresetLayout::ConvertSlot(*this, *mPresetParamWrapper, GetEditedIdentity(), 0, child,
                                                      editedPart, 0);
            SetPresetLoading(false, editedPart);
        }
    }
    UpdatePresetModeParam(editedPart);
    PostListenerMessage(kMessagePresetLoaded);
    if (beganTransaction)
    {
        EndUndoTransaction();
        undo->EndTransaction(true);
    }
}

void PresetManager::ConvertCurrentEditedPresetFromMultiToSingle()
{
    QLOG_ERROR(kCategory, "Convert Multi To Single ", JuceQuorvelLib::PresetToLogString(GetEditedIdentity()));
    GetEditedIdentity().mMode = 0;
    UpdatePresetModeParam(static_cast<uint32_t>(std::max(mEditedPart, 0)));
    PostListenerMessage(kMessagePresetLoaded);
}

bool PresetManager::RemoveSlotFromCurrentPreset(uint32_t part)
{
    if (mCurrentPreset.mId.mName.empty() || mCurrentPreset.mId.mBank.empty())
    {
        return false;
    }
    return JuceQuorvelLib::PresetLayout::RemoveSlot(mCurrentPreset, part);
}

} // namespace Quorvel::WrapperLib
