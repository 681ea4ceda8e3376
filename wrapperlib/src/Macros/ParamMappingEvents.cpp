// How the mapping manager reacts to parameter changes (assign mode, MIDI assign, the part tab, the hardware part
// buttons, the edited macro, mapping-slot parameters and mapped targets) and how it selects and loads the parts a
// preset uses.

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "wrapperlib/src/VST3/UndoHistory.h"

#include <algorithm>
#include <cmath>

namespace Quorvel::WrapperLib
{

namespace
{

// The part a value of "MapControllerTab" names.
uint32_t DecodeTab(float value)
{
    const auto part = static_cast<int64_t>(std::floor(value * 3.0f));
    return static_cast<uint32_t>(std::clamp<int64_t>(part, 0, kMappingSlotCount - 1));
}

bool PassesBaseValue(int32_t changeKind)
{
    switch (changeKind)
    {
    case 0:
    case 3:
    case 5:
    case 10:
    case 11:
        return true;
    default:
        return changeKind >= MappingChangeKind::eMacroPanel;
    }
}

} // namespace

void ParamMappingMgr::OnParamChanged(uint32_t paramId, const ParamValue& value, int32_t changeKind)
{
    if (mHost == nullptr || changeKind == 6 || changeKind == MappingChangeKind::eBookkeeping)
    {
        return;
    }
    auto is = [paramId](const std::optional<uint32_t>& id) { return id && *id == paramId; };
    // A data value logs the float-read error and counts as 0.
    auto floatValue = [&value] { return value.GetFloat(); };

    if (is(mHost->FindReservedInternalParamId(ReservedInternalMappingParams::eMidiControllerName)))
    {
        if (changeKind != 4 && !mIgnoreSlotParams)
        {
            SelectSlot(0);
        }
        return;
    }
    if (is(mHost->FindReservedParamId(ReservedMappingParams::eMapAssignModeOn)))
    {
        const bool on = floatValue() > 0.0f;
        if (on)
        {
            mHost->LeaveMidiAssign();
            SetAssignTarget(kNoMappingId);
        }
        mAssignMode = on;
        if (mSelectedSlot < kMappingSlotCount)
        {
            SlotMappingState& state = mSlotStates[mSelectedSlot];
            for (const HardwareMapping& mapping : CollectHardwareMappings())
            {
                const auto widgets = state.assignWidgets.find(mapping.hardwareParamId);
                if (widgets == state.assignWidgets.end())
                {
                    continue;
                }
                for (IAssignWidget* widget : widgets->second)
                {
                    widget->ShowParamDefined(mAssignMode || widget->IsParamDefined());
                }
            }
        }
        return;
    }
    const bool macroEdited = is(mHost->FindReservedParamId(ReservedMappingParams::eMacroEdited));
    if (macroEdited && changeKind >= MappingChangeKind::eMacroPanel)
    {
        PublishAssignTarget(kNoMappingId);
        if (mMacroPanel != nullptr)
        {
            mMacroPanel->Refresh();
        }
    }
    else if (is(mHost->FindReservedInternalParamId(ReservedInternalMappingParams::eMidiAssign)))
    {
        if (floatValue() > 0.0f)
        {
            SetAssignMode(false);
        }
        if (mMacroPanel != nullptr)
        {
            mMacroPanel->RefreshMacroButtons();
        }
        return;
    }

    const std::optional<uint32_t> tab = mHost->FindReservedParamId(ReservedMappingParams::eMapControllerTab);
    if (!macroEdited && is(tab))
    {
        if (changeKind == 4 || mIgnoreSlotParams)
        {
            return;
        }
        const float v = floatValue();
        if (changeKind == 5)
        {
            SetSplitPointMode(v > 0.5f);
            mSlotStates[0].hwButtonHeld = v > 0.5f;
            return;
        }
        const uint32_t part = DecodeTab(v);
        if (part == mSelectedSlot)
        {
            return;
        }
        mSelectedSlot = part;
        mCurrentSlot = part;
        if (mInitialised && !mHost->IsPresetBeingApplied())
        {
            LoadCurrentSlot(MappingChangeKind::eMapping, false, false, false, part, std::nullopt);
        }
        if (mMacroPanel != nullptr)
        {
            mMacroPanel->Refresh();
        }
        SetAssignMode(false);
        mHost->RefreshHardwareOutput();
        return;
    }

    const std::optional<uint32_t> firstButton =
        mHost->FindReservedParamId(ReservedMappingParams::eControllerTabSelect1);
    if (!macroEdited && tab && firstButton && paramId >= *firstButton && paramId < *firstButton + 3 && !value.IsData())
    {
        const uint32_t button = paramId - *firstButton;
        const float v = value.GetFloat();
        if (mAssignMode)
        {
            QLOG_NOTICE("gui", "Cannot process hw event to select slot : mapping in progress");
        }
        else if (v == 1.0f)
        {
            mSlotStates[button].hwButtonHeld = true;
            SetSplitPointMode(true);
            if (mSlotStates[1].hwButtonHeld && mSlotStates[2].hwButtonHeld)
            {
                mHwSplitHold = true;
            }
        }
        else if (v == 0.0f)
        {
            if (!mSlotStates[button].hwButtonHeld)
            {
                return;
            }
            mSlotStates[button].hwButtonHeld = false;
            SetSplitPointMode(false);
            mHwTransferredIds.clear();
            if (mHwSplitHold)
            {
                mHwSplitHold = std::any_of(mSlotStates.begin(), mSlotStates.end(),
                                           [](const SlotMappingState& state) { return state.hwButtonHeld; });
            }
            else
            {
                ProcessHardwareSlotSelect(static_cast<int32_t>(mSelectedSlot), button);
            }
        }
        mHost->WriteParam(MappingChangeKind::eMapping, *tab, ParamValue(ReadFloat(static_cast<int32_t>(*tab))));
        return;
    }

    // Any other parameter: a mapped target's base value, or a mapping slot's stored target.
    const auto id = static_cast<int32_t>(paramId);
    if (!value.IsData())
    {
        const Undo::UndoSystem* undo = mHost->GetUndoSystem();
        if (PassesBaseValue(changeKind) || (undo != nullptr && undo->IsReplaying()))
        {
            SetTargetBaseValue(changeKind, id, value);
        }
    }
    bool targetsChanged = false;
    for (SlotMappingState& live : mSlotStates)
    {
        const auto source = live.sources.find(id);
        if (source == live.sources.end() || source->second.slot >= kMappingSlotCount)
        {
            continue;
        }
        const SourceInfo info = source->second;
        FamilyState& family = mSlotStates[info.slot].families[info.familyName];
        if (info.index >= family.targetIds.size())
        {
            QLOG_ERROR("parameters", "ParamMappingMgr - Mapping idx from paramlistener > mappings param ids size");
            continue;
        }
        int32_t target = ReadStoredTarget(id);
        if (target != kNoMappingId && info.familySlot != kDestSlotAny)
        {
            target = static_cast<int32_t>(static_cast<uint32_t>(target) + static_cast<uint32_t>(info.familySlot) *
                                                                              static_cast<uint32_t>(kMappingIdStride));
        }
        family.targetIds[info.index] = target;
        targetsChanged = true;
    }
    if (targetsChanged)
    {
        mMappingsDirty.exchange(true);
        PublishProcessSnapshot();
    }
}

void ParamMappingMgr::SelectSlot(int32_t slot, const std::function<void()>& afterEachSlot)
{
    if (!mSlotsReady || mSelectLocked || mHost == nullptr)
    {
        return;
    }
    mInSelectSlot = true;
    mSelectingSlot = true;
    struct ClearFlags
    {
        ParamMappingMgr& manager;
        ~ClearFlags()
        {
            manager.mSelectingSlot = false;
            manager.mInSelectSlot = false;
        }
    } clearFlags{*this};

    const JuceQuorvelLib::PresetData* current = mHost->GetCurrentPreset();
    const JuceQuorvelLib::PresetData none;
    const JuceQuorvelLib::PresetData& preset = current != nullptr ? *current : none;
    const JuceQuorvelLib::PresetDataId& identity = preset.mId;
    const bool requestedEmpty = slot > 0 && static_cast<size_t>(slot - 1) < preset.mPartIds.size() &&
                                preset.mPartIds[static_cast<size_t>(slot - 1)].mInstrumentId == 0;

    std::vector<uint32_t> parts;
    if (identity.mInstrumentId == 1 || identity.mInstrumentId == 60)
    {
        const bool bothInUse = identity.mMode == 1 && identity.mInstrumentPart1 != 0 && identity.mInstrumentPart2 != 0;
        if (slot != 0 || bothInUse)
        {
            if (slot == 2 && requestedEmpty)
            {
                mSelectedSlot = 1;
                parts = {1};
            }
            else if (slot == 1 && requestedEmpty)
            {
                mSelectedSlot = 2;
                parts = {2};
            }
            else
            {
                parts = {1, 2, 0};
                if (bothInUse)
                {
                    mSelectedSlot = 0;
                }
            }
        }
        else
        {
            mSelectedSlot = identity.mInstrumentPart1 == 0 ? 2 : 1;
            parts = {mSelectedSlot};
        }
    }
    else
    {
        mSelectedSlot = 0;
        parts = {0};
    }

    bool anyMacroInUse = false;
    for (const uint32_t part : parts)
    {
        mCurrentSlot = part;
        bool reloadHw = false;
        bool reloadMacros = false;
        bool reloadOdd = false;
        ComputeSlotLoadFlags(preset, slot, part, reloadHw, reloadMacros, anyMacroInUse, reloadOdd);
        LoadCurrentSlot(4, reloadHw, reloadMacros, reloadOdd, part, std::nullopt);
        if (afterEachSlot)
        {
            afterEachSlot();
        }
    }

    bool generated = false;
    if (slot != 0 && !requestedEmpty)
    {
        GenerateMacro(slot, 0, false);
        generated = true;
    }
    const std::optional<uint32_t> tab = mHost->FindReservedParamId(ReservedMappingParams::eMapControllerTab);
    bool tabChanged = false;
    if (tab && identity.mRestoredFromHostState)
    {
        const uint32_t part = DecodeTab(ReadFloat(static_cast<int32_t>(*tab)));
        tabChanged = part != mSelectedSlot;
        mSelectedSlot = part;
    }
    mCurrentSlot = mSelectedSlot;
    if (parts.size() > 1 && (generated || tabChanged))
    {
        LoadCurrentSlot(4, false, false, false, 0, std::nullopt);
    }
    else if (!requestedEmpty)
    {
        mSelectedSlot = parts.back();
        mCurrentSlot = parts.back();
    }
    if (tab && !mHwSelectInProgress)
    {
        mHost->WriteParam(MappingChangeKind::eBookkeeping, *tab,
                          ParamValue(static_cast<float>(mSelectedSlot) * 0.33333334f));
    }
    mMappingsEdited = anyMacroInUse;
    if (mMacroPanel != nullptr)
    {
        mMacroPanel->RefreshMacroButtons();
    }
}

} // namespace Quorvel::WrapperLib
