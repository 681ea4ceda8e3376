// Part selection requested by the hardware controller, generation of the default macros of a multi-part preset from
// the parts' hardware mappings, and the refresh of every selector text around an editor rebuild.

#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Log.h"

#include <array>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

void ParamMappingMgr::ProcessHardwareSlotSelect(int32_t browserSlot, uint32_t index)
{
    if (mHost == nullptr)
    {
        return;
    }
    const std::optional<uint32_t> tab = mHost->FindReservedParamId(ReservedMappingParams::eMapControllerTab);
    if (!tab)
    {
        return;
    }
    mHwSelectInProgress = true;
    const BrowserPartSelection result = mHost->SelectBrowserPart(browserSlot, index);
    mHwSelectInProgress = false;
    if (result == BrowserPartSelection::eNoBrowser)
    {
        throw std::runtime_error("The preset Browser Controller hasn't been created yet");
    }
    if (result != BrowserPartSelection::eSelected)
    {
        return;
    }
    QLOG_INFO("gui", "Process hw event to select slot - idx = ", index);
    mHost->WriteParam(MappingChangeKind::eMapping, *tab, ParamValue(static_cast<float>(index) * 0.5f));
}

bool ParamMappingMgr::GenerateMacro(int32_t part, size_t index, bool single)
{
    const uint32_t selectedSlot = mSelectedSlot;
    const uint32_t currentSlot = mCurrentSlot;
    mSelectedSlot = 0;
    mCurrentSlot = 0;
    auto restore = [&]
    {
        mSelectedSlot = selectedSlot;
        mCurrentSlot = currentSlot;
    };
    const size_t count = mSlotStates[0].macroIds.size();
    size_t first = 0;
    size_t end = count;
    if (single)
    {
        if (index >= count)
        {
            QLOG_ERROR("common", "Trying to generate macro at ", index);
            restore();
            return false;
        }
        first = index;
        end = index + 1;
    }
    static const std::array<const char*, 4> kNames = {"Brightness", "Timbre", "Time", "Movement"};
    for (size_t k = first; k < end; ++k)
    {
        SelectEditedMacro(static_cast<int32_t>(k));
        const std::string name = k < kNames.size() ? kNames[k] : "Macro " + std::to_string(k + 1);
        bool empty = true;
        if (const FamilyState* family = mSlotStates[0].FindMacroFamily(k))
        {
            for (const int32_t id : family->slotParamIds)
            {
                empty = empty && ReadStoredTarget(id) == kNoMappingId;
            }
        }
        if (empty || part == 1)
        {
            mCurrentSlot = 1;
            const int32_t target = GetHardwareMappedTarget(static_cast<int32_t>(k));
            mCurrentSlot = 0;
            AssignToEditedMacro(target);
            if (k < mSlotStates[0].macroNameParamIds.size() && mSlotStates[0].macroNameParamIds[k] != kNoMappingId &&
                mHost != nullptr)
            {
                mHost->WriteParam(MappingChangeKind::eMapping,
                                  static_cast<uint32_t>(mSlotStates[0].macroNameParamIds[k]),
                                  ParamValue(name.data(), name.size()));
            }
        }
        if (part == 2 || empty)
        {
            mCurrentSlot = 2;
            const int32_t target = GetHardwareMappedTarget(static_cast<int32_t>(k));
            mCurrentSlot = 0;
            AssignToEditedMacro(target);
        }
    }
    restore();
    return true;
}

void ParamMappingMgr::RefreshAllMappings(bool editorRebuilding)
{
    mIgnoreSlotParams = editorRebuilding;
    for (const HardwareMapping& mapping : CollectHardwareMappings())
    {
        RefreshAssignWidgets(mapping.hardwareParamId, mapping.firstTarget, mapping.run);
    }
    if (mSelectedSlot >= kMappingSlotCount)
    {
        return;
    }
    const std::vector<int32_t> names = mSlotStates[mSelectedSlot].macroNameParamIds;
    for (const int32_t id : names)
    {
        if (id != kNoMappingId)
        {
            OnMacroNameChanged(static_cast<uint32_t>(id));
        }
    }
}

} // namespace Quorvel::WrapperLib
