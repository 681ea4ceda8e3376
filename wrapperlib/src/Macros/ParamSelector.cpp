// The parameter selector's model: registration with the mapping manager, the click behaviour (macro shortcut, leaving
// assign mode, the popup menu of the family's targets, "-" and "Assign") and the drop-down arrow's geometry.

#include "wrapperlib/src/Macros/ParamSelector.h"

#include "basictools/Log.h"
#include "wrapperlib/src/Macros/ParamMappingMgr.h"
#include "basictools/params/ParameterDescriptors.h"

namespace Quorvel::WrapperLib
{

namespace
{

constexpr int32_t kCurrentParamIdSelectedForMidiCC = 3;

void LogUnknownSource(const std::string& name)
{
    QLOG_ERROR("parameters", "ParamMappingMgr::RecordParamSelector : No ParamId found for parameter: ", name);
}

} // namespace

ParamSelector::ParamSelector(ParamMappingMgr& manager, const SAttributes& attributes, IParamSelectorView* view)
    : mMappingMgr(manager), mAttributes(attributes), mView(view != nullptr ? view : &mNoView)
{
    const std::optional<int32_t> id = FindSourceId();
    if (!id)
    {
        LogUnknownSource(mAttributes.mParamName);
        return;
    }
    const SlotMappingState& state = mMappingMgr.GetSlotState(0);
    if (state.assignWidgets.count(*id) != 0)
    {
        mMappingMgr.RegisterAssignWidget(*id, this);
        mRegisteredId = id;
    }
}

ParamSelector::~ParamSelector()
{
    if (!FindSourceId())
    {
        LogUnknownSource(mAttributes.mParamName);
    }
    if (mRegisteredId)
    {
        mMappingMgr.UnregisterAssignWidget(*mRegisteredId, this);
    }
}

std::optional<int32_t> ParamSelector::FindSourceId() const
{
    const int32_t instrument = mMappingMgr.GetSlotState(0).instrumentId;
    if (instrument < 0)
    {
        return std::nullopt;
    }
    return ParameterDescriptors::FindParamIdByName(static_cast<uint32_t>(instrument), mAttributes.mParamName);
}

void ParamSelector::SetAssignText(const std::string& text)
{
    mText = text;
    mView->Repaint();
}

void ParamSelector::SetParamDefined(bool defined)
{
    mParamDefined = defined;
    mView->EmitSignal("SetParamDefined", defined ? 1 : 0);
}

void ParamSelector::ShowParamDefined(bool defined)
{
    mView->EmitSignal("SetParamDefined", defined ? 1 : 0);
}

void ParamSelector::SetAssociatedMacroDefined(bool defined)
{
    mView->EmitSignal("SetAssociatedMacroDefined", defined ? 1 : 0);
}

void ParamSelector::SetNbDiscretizationSteps(int32_t steps)
{
    mView->EmitSignal("SetNbDiscretizationSteps", steps);
}

void ParamSelector::SetBipolar(int32_t bipolar)
{
    mView->EmitSignal("SetBipolar", bipolar);
}

void ParamSelector::EnableClick(int32_t enabled)
{
    mView->AcceptClicks();
    mView->EmitSignal("EnableClick", enabled);
}

void ParamSelector::UpdateAfterChildrenLoading()
{
    mClickEnabled = !mView->IgnoresClicks();
}

void ParamSelector::Reset()
{
    QLOG_NOTICE("gui", "[param selector] reset");
    SetAssignText("-");
    mMappingMgr.AssignTargetByName(mAttributes.mParamName, "-", mAttributes.mMappingIndex, mAttributes.mIndirection);
}

std::optional<std::vector<SelectorCandidate>> ParamSelector::BuildCandidates()
{
    const std::nullopt_t out = std::nullopt;
    IMappingController* host = mMappingMgr.GetHost();
    const std::optional<int32_t> source = FindSourceId();
    if (host == nullptr || mMappingMgr.mCurrentSlot >= kMappingSlotCount || !source)
    {
        return out;
    }
    const uint32_t slot = MappingSlotOf(*source);
    if (slot >= kMappingSlotCount)
    {
        return out;
    }
    const auto def = mMappingMgr.GetSlotState(slot).mappables.find(*source);
    if (def == mMappingMgr.GetSlotState(slot).mappables.end() || def->second.family == nullptr)
    {
        return out;
    }
    const MacroDef macroDef = def->second;
    const MappingFamily& family = *macroDef.family;
    const uint32_t page = mMappingMgr.GetCurrentMappingPage(family.type);
    if (page >= family.pages.size())
    {
        return out;
    }
    std::vector<SelectorCandidate> candidates;
    std::vector<MappingEntry> entries = family.pages[page];
    const FamilyState& familyState = mMappingMgr.GetSlotState(mMappingMgr.mCurrentSlot).families[family.name];
    for (const std::string& name : familyState.unknownTargetNames)
    {
        MappingEntry entry;
        entry.name = name;
        entries.push_back(entry);
    }
    for (const MappingEntry& entry : entries)
    {
        if (!entry.selectable || entry.name == "-")
        {
            continue;
        }
        const int32_t entrySlot = macroDef.slot < 0 ? static_cast<int32_t>(mMappingMgr.mCurrentSlot) : macroDef.slot;
        const int32_t targetSlot = family.destSlot < 0 ? entrySlot : family.destSlot;
        if (targetSlot < 0 || targetSlot >= static_cast<int32_t>(kMappingSlotCount))
        {
            continue;
        }
        const int32_t instrument = mMappingMgr.GetSlotState(static_cast<uint32_t>(targetSlot)).instrumentId;
        const std::optional<int32_t> local =
            instrument < 0 ? std::nullopt
                           : ParameterDescriptors::FindParamIdByName(static_cast<uint32_t>(instrument), entry.name);
        if (!local)
        {
            continue;
        }
        const auto target =
            static_cast<int32_t>(static_cast<uint32_t>(*local) + static_cast<uint32_t>(targetSlot) * kMappingIdStride);
        std::string text = mAttributes.mShowPrefix ? family.slotPrefixes[static_cast<size_t>(targetSlot)] : "";
        text += mMappingMgr.GetTargetDisplayText(target, mAttributes.mShowPrefix);
        if (text.empty())
        {
            continue;
        }
        const ParameterDescriptor& descriptor = host->DescribeParam(static_cast<uint32_t>(target));
        int32_t group = 0;
        if ((descriptor.mMappingRoles & MappingRoles::eMappable) != 0)
        {
            int32_t number = 0;
            if (mMappingMgr.GetMacroNumber(target, number))
            {
                continue;
            }
            group = descriptor.mMappedSlot;
        }
        candidates.push_back({group, entry.name, text});
    }
    return candidates;
}

SelectorMenu ParamSelector::BuildMenu(const std::vector<SelectorCandidate>& candidates) const
{
    static const char* const kTitles[] = {"Main", "Part 1", "Part 2"};
    std::vector<SelectorMenuItem> groups[3];
    int32_t id = 0;
    for (const SelectorCandidate& candidate : candidates)
    {
        ++id;
        if (candidate.group < 0 || candidate.group > 2)
        {
            QLOG_ERROR("gui", "Slot id = ", candidate.group, ", should never happened");
            continue;
        }
        groups[candidate.group].push_back({id, candidate.text, candidate.text == mText});
    }
    SelectorMenu menu;
    const uint32_t selected = mMappingMgr.mSelectedSlot;
    menu.subMenus.push_back({kTitles[0], groups[0]});
    if (selected == 0 || selected == 1)
    {
        menu.subMenus.push_back({kTitles[1], groups[1]});
    }
    if (selected == 0 || selected == 2)
    {
        menu.subMenus.push_back({kTitles[2], groups[2]});
    }
    menu.noneTicked = mText == "-";
    menu.hasAssign = !((selected == 1 || selected == 2) && groups[selected].empty());
    return menu;
}

void ParamSelector::Click()
{
    if (!mView->IsEnabledInTree())
    {
        return;
    }
    IMappingController* host = mMappingMgr.GetHost();
    if (host == nullptr)
    {
        return;
    }
    const std::string shown = mText;
    const std::optional<int32_t> source = FindSourceId();
    IMacroPanel* panel = mMappingMgr.GetMacroPanel();

    // A selector of a macro without a mapping slot opens the macro panel on that macro.
    int32_t macroNumber = 0;
    if (mAttributes.mMappingIndex < 0 && source && mMappingMgr.GetMacroNumber(*source, macroNumber))
    {
        mMappingMgr.SetAssignMode(false);
        if (panel != nullptr)
        {
            panel->OpenEditViewPanel(static_cast<int32_t>(mMappingMgr.mSelectedSlot));
            panel->OpenMacroPanel();
        }
        mMappingMgr.SelectEditedMacro(macroNumber - 1);
        return;
    }

    // A click leaves assign mode.
    if (const auto assignMode = host->FindReservedParamId(ReservedMappingParams::eMapAssignModeOn))
    {
        ParamInterface* param = host->FindParam(*assignMode);
        if (param != nullptr && param->GetValue().GetFloat() > 0.0f)
        {
            const int32_t target = mMappingMgr.mAssignTarget;
            if (target != kNoMappingId && host->DescribeParam(static_cast<uint32_t>(target)).mNbMapping < 2 &&
                !mMappingMgr.FindInFirstSlotTable(target))
            {
                mMappingMgr.SetAssignMode(false);
                return;
            }
            if (panel != nullptr)
            {
                panel->CloseMacroPanel();
            }
            mMappingMgr.SetAssignMode(false);
        }
    }
    if (!mAttributes.mShowPopup)
    {
        QLOG_NOTICE("gui", "[param selector] do not show popup");
        return;
    }

    const std::optional<std::vector<SelectorCandidate>> offered = BuildCandidates();
    if (!offered)
    {
        return;
    }
    const std::vector<SelectorCandidate>& candidates = *offered;
    const int32_t result = mView->ShowMenu(BuildMenu(candidates));
    if (result == SelectorMenu::kNoneId)
    {
        Reset();
        return;
    }
    if (result == SelectorMenu::kAssignId)
    {
        const uint32_t selected = mMappingMgr.mSelectedSlot;
        if (shown.empty() && selected == 0)
        {
            mMappingMgr.AssignTargetByName(mAttributes.mParamName, "Empty", mAttributes.mMappingIndex,
                                           mAttributes.mIndirection);
            SetAssignText("");
        }
        host->ShowEditedPart(selected);
        if (panel != nullptr)
        {
            panel->OpenEditViewPanel(static_cast<int32_t>(selected));
        }
        mMappingMgr.PublishMacroAssignment(kNoMappingId, false);
        int32_t chosen = kNoMappingId;
        if (source)
        {
            mMappingMgr.SetAssignMode(true);
            chosen = mMappingMgr.SetAssignTarget(*source);
            int32_t mapped = kNoMappingId;
            if (mMappingMgr.FindInFirstSlotTable(*source))
            {
                mMappingMgr.mAssignTarget = kNoMappingId;
                chosen = kNoMappingId;
            }
            else if (mMappingMgr.FindInSecondSlotTable(*source) && mMappingMgr.GetMappedTarget(*source, mapped, 0) &&
                     mapped != kNoMappingId)
            {
                mMappingMgr.mAssignTarget = *source;
                chosen = mapped;
                mMappingMgr.PublishAssignTarget(mapped);
            }
        }
        if (chosen != kNoMappingId)
        {
            if (const auto midi = host->FindReservedInternalParamId(kCurrentParamIdSelectedForMidiCC))
            {
                host->WriteParam(MappingChangeKind::eMapping, *midi,
                                 ParamValue(static_cast<float>(static_cast<uint32_t>(chosen))));
            }
        }
        return;
    }
    if (result > 0 && static_cast<size_t>(result) <= candidates.size())
    {
        const SelectorCandidate& candidate = candidates[static_cast<size_t>(result - 1)];
        SetAssignText(candidate.text);
        if (!mMappingMgr.AssignTargetByName(mAttributes.mParamName, candidate.entryName, mAttributes.mMappingIndex,
                                            mAttributes.mIndirection))
        {
            Reset();
        }
        QLOG_NOTICE("gui", "[param selector] update text to  ", mText);
    }
}

ParamSelector::SArrow ParamSelector::ComputeArrow(uint32_t colour, int32_t width, int32_t height)
{
    SArrow arrow;
    if ((colour >> 24) == 0)
    {
        return arrow;
    }
    arrow.visible = true;
    arrow.textAreaWidth = 0.9f * static_cast<float>(width);
    const auto a = static_cast<int32_t>(static_cast<double>(width) * 0.08000001907348633);
    const auto b = static_cast<int32_t>(static_cast<double>(width) * 0.020000004768371583);
    const int32_t y0 = height / 2 - height / 12;
    arrow.points = {{width - b / 2 - 2 * (a / 2), y0}, {width - b / 2, y0}, {width - b / 2 - a / 2, y0 + height / 6}};
    return arrow;
}

} // namespace Quorvel::WrapperLib
