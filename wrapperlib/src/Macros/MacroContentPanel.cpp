// The macro content panel's model: the edited macro's destinations with their bindings, selection with Shift and
// Command, deletion by key or menu, the add-destination button that switches assign mode, and the macro area.

#include "wrapperlib/src/Macros/MacroContentPanel.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Quorvel::WrapperLib
{

namespace
{

// The edited macro: "Macro Edited" read as int(value x steps), clamped; none when the parameter is missing.
std::optional<size_t> EditedMacroIndex(IMappingController& host)
{
    const std::optional<uint32_t> id = host.FindReservedParamId(ReservedMappingParams::eMacroEdited);
    ParamInterface* param = id ? host.FindParam(*id) : nullptr;
    if (param == nullptr)
    {
        return std::nullopt;
    }
    const auto steps = static_cast<int64_t>(param->GetItemCount());
    if (steps < 1)
    {
        return 0;
    }
    const auto index = static_cast<int64_t>(param->GetValue().GetFloat() * static_cast<float>(steps));
    return static_cast<size_t>(std::clamp<int64_t>(index, 0, steps - 1));
}

bool HoldsTarget(IMappingController& host, int32_t slotParamId)
{
    ParamInterface* param = host.FindParam(static_cast<uint32_t>(slotParamId));
    if (param == nullptr || param->GetValue().GetSize() < sizeof(int32_t))
    {
        return false;
    }
    int32_t target = kNoMappingId;
    std::memcpy(&target, param->GetValue().GetBytes(), sizeof(target));
    return target != kNoMappingId;
}

} // namespace

MacroContentPanel::MacroContentPanel(ParamMappingMgr& manager, IMacroPanelView& view)
    : mMappingMgr(manager), mView(view)
{
    mMappingMgr.RegisterMacroPanel(this);
}

MacroContentPanel::~MacroContentPanel()
{
    mMappingMgr.UnregisterMacroPanel(this);
}

const FamilyState* MacroContentPanel::FindEditedFamily(uint32_t slot) const
{
    IMappingController* host = mMappingMgr.GetHost();
    if (host == nullptr || slot >= kMappingSlotCount)
    {
        return nullptr;
    }
    const std::optional<size_t> edited = EditedMacroIndex(*host);
    return edited ? mMappingMgr.GetSlotState(slot).FindMacroFamily(*edited) : nullptr;
}

void MacroContentPanel::InitWithContext()
{
    mSelectedContainer = -1;
    const FamilyState* family = FindEditedFamily(0);
    if (family == nullptr)
    {
        return;
    }
    if (mView.GetContainerCount() < family->slotParamIds.size())
    {
        QUORVEL_THROW("Error in MacroContentPanel mButton");
    }
    RefreshMacroButtons();
    mInitialised = true;
}

void MacroContentPanel::PublishNoAssignment()
{
    mMappingMgr.PublishAssignTarget(kNoMappingId);
    mMappingMgr.PublishMacroAssignment(kNoMappingId, false);
}

void MacroContentPanel::QuitAssignMode()
{
    if (mView.IsAddDestinationOn())
    {
        mView.SetAddDestinationOn(false);
    }
    mMappingMgr.SetAssignMode(false);
    PublishNoAssignment();
}

void MacroContentPanel::OnShowingChanged(bool showing)
{
    if (showing)
    {
        Refresh();
    }
    else
    {
        QuitAssignMode();
    }
}

void MacroContentPanel::OnAddDestinationClicked()
{
    if (mMappingMgr.mAssignMode)
    {
        if (mView.IsAddDestinationOn())
        {
            mView.SetAddDestinationOn(false);
        }
        mMappingMgr.SetAssignMode(false);
    }
    else
    {
        const uint32_t part = mMappingMgr.mSelectedSlot;
        if (IMappingController* host = mMappingMgr.GetHost())
        {
            host->ShowEditedPart(part);
        }
        mView.EmitOpenEditViewPanel(static_cast<int32_t>(part));
        mMappingMgr.SetAssignMode(true);
    }
    PublishNoAssignment();
    Refresh();
}

void MacroContentPanel::DeleteMapping(const FamilyState& family, size_t index)
{
    if (index >= family.ownerMacroIds.size())
    {
        return;
    }
    mDeleting = true;
    mMappingMgr.PublishAssignTarget(kNoMappingId);
    mMappingMgr.SetMappedParameterModel(static_cast<uint32_t>(family.ownerMacroIds[index]),
                                        static_cast<uint32_t>(kNoMappingId), static_cast<int32_t>(index));
    if (IMappingController* host = mMappingMgr.GetHost())
    {
        host->SetPresetModified(-1, 0, -1.0f);
    }
    mDeleting = false;
}

void MacroContentPanel::OnDestinationClicked(size_t index, bool shift, bool command, bool popup)
{
    const FamilyState* found = FindEditedFamily(mMappingMgr.mSelectedSlot);
    if (found == nullptr)
    {
        return;
    }
    const FamilyState family = *found;
    const size_t count = mView.GetContainerCount();
    const size_t k = std::min(family.ownerMacroIds.size(), count);
    if (popup)
    {
        if (index >= k || !mView.AskDelete(index))
        {
            return;
        }
        QLOG_INFO("gui", "Right-Click - Delete Mapping ", index + 1);
        if (mView.IsContainerOn(index))
        {
            for (size_t j = 0; j < k; ++j)
            {
                if (mView.IsContainerOn(j))
                {
                    DeleteMapping(family, j);
                }
            }
        }
        else
        {
            DeleteMapping(family, index);
        }
        Refresh();
        return;
    }
    if (index >= count)
    {
        return;
    }

    std::vector<bool> before(count);
    for (size_t j = 0; j < count; ++j)
    {
        before[j] = mView.IsContainerOn(j);
    }
    std::vector<size_t> selected;
    for (size_t j = 0; j < count; ++j)
    {
        if (j == index)
        {
            if (shift)
            {
                mView.SetContainerOn(j, true);
            }
            if (!shift && !before[j])
            {
                mMappingMgr.PublishAssignTarget(kNoMappingId);
            }
            else
            {
                mView.GrabKeyboardFocus();
                int32_t target = kNoMappingId;
                if (j >= family.ownerMacroIds.size() ||
                    !mMappingMgr.GetMappedTarget(family.ownerMacroIds[j], target, j))
                {
                    target = kNoMappingId;
                }
                mMappingMgr.PublishAssignTarget(target);
            }
        }
        else if (before[j] && !shift && !command)
        {
            mView.SetContainerOn(j, false);
        }
        if (mView.IsContainerOn(j))
        {
            selected.push_back(j);
        }
    }
    if (selected.size() == 1)
    {
        mSelectedContainer = static_cast<int32_t>(selected.front());
        return;
    }
    if (selected.size() < 2)
    {
        return;
    }
    const bool anchorSelected =
        std::find(selected.begin(), selected.end(), static_cast<size_t>(mSelectedContainer)) != selected.end() &&
        mSelectedContainer >= 0;
    if ((shift || command) && !anchorSelected)
    {
        mSelectedContainer = static_cast<int32_t>(index);
    }
    if (shift)
    {
        const auto anchor = static_cast<size_t>(mSelectedContainer);
        const size_t lo = std::min(anchor, index);
        const size_t hi = std::max(anchor, index);
        for (size_t j = std::min(selected.front(), lo); j < count; ++j)
        {
            mView.SetContainerOn(j, j >= lo && j <= hi);
        }
    }
}

bool MacroContentPanel::KeyPressed(int32_t key, bool command)
{
    const FamilyState* found = FindEditedFamily(mMappingMgr.mSelectedSlot);
    if (found == nullptr)
    {
        return false;
    }
    const FamilyState family = *found;
    const size_t k = std::min(family.ownerMacroIds.size(), mView.GetContainerCount());
    if (key == 'A' || key == 'a')
    {
        if (!command)
        {
            return false;
        }
        const bool on = !(k > 0 && mView.IsContainerOn(0));
        for (size_t j = 0; j < k; ++j)
        {
            mView.SetContainerOn(j, on);
        }
        return true;
    }
    if (key == kBackspaceKey || key == kForwardDeleteKey)
    {
        for (size_t j = 0; j < k; ++j)
        {
            if (mView.IsContainerOn(j))
            {
                DeleteMapping(family, j);
            }
        }
        Refresh();
        return true;
    }
    return false;
}

void MacroContentPanel::OnCurveEditorMouseDown(size_t index)
{
    IMappingController* host = mMappingMgr.GetHost();
    const int32_t id = index < mView.GetContainerCount() ? mView.GetMinKnobParamId(index) : kNoMappingId;
    if (host != nullptr && id != kNoMappingId)
    {
        host->BeginEdit(MappingChangeKind::eMacroPanel, static_cast<uint32_t>(id));
    }
}

void MacroContentPanel::OnCurveEditorMouseUp(size_t index)
{
    IMappingController* host = mMappingMgr.GetHost();
    const int32_t id = index < mView.GetContainerCount() ? mView.GetMinKnobParamId(index) : kNoMappingId;
    if (host != nullptr && id != kNoMappingId)
    {
        host->EndEdit(MappingChangeKind::eMacroPanel, static_cast<uint32_t>(id));
    }
}

void MacroContentPanel::Refresh()
{
    IMappingController* host = mMappingMgr.GetHost();
    if (!mInitialised || mDeleting || host == nullptr)
    {
        return;
    }
    mSelectedContainer = -1;
    bool partPrefix = false;
    if (const JuceQuorvelLib::PresetData* preset = host->GetCurrentPreset())
    {
        const JuceQuorvelLib::PresetDataId& id = preset->mId;
        partPrefix = id.mMode == 1 && (id.mInstrumentId == 60 || id.mInstrumentId == 1) && id.mInstrumentPart1 != 0 &&
                     id.mInstrumentPart2 != 0;
    }
    mMappingMgr.PublishMacroAssignment(kNoMappingId, false);
    const uint32_t slot = mMappingMgr.mSelectedSlot;
    if (slot >= kMappingSlotCount)
    {
        return;
    }
    const FamilyState* found = FindEditedFamily(slot);
    if (found == nullptr)
    {
        mView.HideContainers();
        return;
    }
    int32_t assignTarget = kNoMappingId;
    if (const auto id = host->FindReservedParamId(ReservedMappingParams::eCurrentMapAssignTargetParamId))
    {
        if (ParamInterface* param = host->FindParam(*id))
        {
            const float value = param->GetValue().GetFloat();
            assignTarget = value == -1.0f ? kNoMappingId : static_cast<int32_t>(static_cast<int64_t>(value));
        }
    }
    const size_t k = std::min(found->ownerMacroIds.size(), mView.GetContainerCount());
    if (k > 0)
    {
        mMappingMgr.SetAssignTarget(found->ownerMacroIds[0]);
        found = FindEditedFamily(slot);
        if (found == nullptr)
        {
            return;
        }
    }
    const FamilyState family = *found;
    bool anyText = false;
    for (size_t j = 0; j < k && j < family.ownerMacroIds.size(); ++j)
    {
        auto at = [j](const std::vector<int32_t>& list) { return j < list.size() ? list[j] : kNoMappingId; };
        const MacroEnvelope& envelope = family.envelopes.at(j);
        std::vector<int32_t> envelopeIds;
        for (size_t p = 0; p < envelope.pointXParamIds.size(); ++p)
        {
            envelopeIds.push_back(envelope.pointXParamIds[p]);
            envelopeIds.push_back(p < envelope.pointYParamIds.size() ? envelope.pointYParamIds[p] : kNoMappingId);
        }
        envelopeIds.push_back(envelope.indexParamId);
        mView.BindDestination(j, at(family.minValueParamIds), at(family.maxValueParamIds), family.ownerMacroIds[j],
                              envelopeIds);

        int32_t target = kNoMappingId;
        if (!mMappingMgr.GetMappedTarget(family.ownerMacroIds[j], target, j))
        {
            target = kNoMappingId;
        }
        std::string text = target != kNoMappingId ? mMappingMgr.GetTargetDisplayText(target, false) : std::string();
        if (target >= kMappingIdStride && target < 3 * kMappingIdStride)
        {
            const ParameterDescriptor& descriptor = host->DescribeParam(static_cast<uint32_t>(target));
            if ((descriptor.mMappingRoles & MappingRoles::eMappable) != 0 && descriptor.mNbMapping > 1)
            {
                const SlotMappingState& part = mMappingMgr.GetSlotState(MappingSlotOf(target));
                const auto it = std::find(part.macroIds.begin(), part.macroIds.end(), target);
                const auto position = static_cast<size_t>(it - part.macroIds.begin());
                if (it != part.macroIds.end() && position < part.macroNames.size() &&
                    !part.macroNames[position].empty())
                {
                    text = part.macroNames[position];
                }
            }
        }
        if (target >= kMappingIdStride && partPrefix)
        {
            text = "P" + std::to_string(target / kMappingIdStride) + " " + text;
        }
        const bool visible = !text.empty();
        anyText = anyText || visible;
        mView.SetContainerText(j, text, visible);
        mView.SetContainerOn(j, visible && assignTarget != kNoMappingId && assignTarget == target);
        if (target != kNoMappingId)
        {
            mMappingMgr.PublishMacroAssignment(target, true);
        }
    }

    const SlotMappingState& state = mMappingMgr.GetSlotState(slot);
    const size_t macros =
        std::min({mView.GetMacroWidgetCount(), state.macroIds.size(), state.macroNameParamIds.size()});
    for (size_t i = 0; i < macros; ++i)
    {
        mView.BindMacro(i, state.macroIds[i], state.macroNameParamIds[i]);
    }
    const std::optional<size_t> edited = EditedMacroIndex(*host);
    if (edited && *edited < mView.GetMacroWidgetCount())
    {
        mView.EnableMacroTools(*edited, anyText);
    }
}

void MacroContentPanel::OnAssignmentDone()
{
    if (mView.IsAddDestinationOn())
    {
        mView.SetAddDestinationOn(false);
    }
    RefreshMacroButtons();
}

void MacroContentPanel::RefreshMacroButtons()
{
    IMappingController* host = mMappingMgr.GetHost();
    const uint32_t slot = mMappingMgr.mSelectedSlot;
    if (host == nullptr || slot >= kMappingSlotCount)
    {
        return;
    }
    bool midiAssign = false;
    if (const auto id = host->FindReservedInternalParamId(ReservedInternalMappingParams::eMidiAssign))
    {
        if (ParamInterface* param = host->FindParam(*id))
        {
            midiAssign = param->GetValue().GetFloat() > 0.0f;
        }
    }
    const SlotMappingState& state = mMappingMgr.GetSlotState(slot);
    for (size_t i = 0; i < mView.GetMacroWidgetCount(); ++i)
    {
        bool mapped = false;
        if (const FamilyState* family = i < state.macroIds.size() ? state.FindMacroFamily(i) : nullptr)
        {
            mapped = std::any_of(family->slotParamIds.begin(), family->slotParamIds.end(),
                                 [host](int32_t id) { return HoldsTarget(*host, id); });
        }
        mView.EnableMacroTools(i, mapped || midiAssign);
    }
    if (mView.IsShowing())
    {
        Refresh();
    }
}

} // namespace Quorvel::WrapperLib
