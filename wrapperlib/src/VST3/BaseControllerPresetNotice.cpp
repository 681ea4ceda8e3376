#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

namespace Quorvel::WrapperLib
{

void BaseController::NotifyPresetLoaded(uint32_t part, std::optional<std::function<void()>> /*completion*/)
{
    const SHardwarePresetState state =
        mPresetManager ? mPresetManager->GetHardwarePresetState() : SHardwarePresetState{};
    const std::vector<uint32_t>& parts = state.mPartInstrumentIds;
    if (part == 0)
    {
        OnMainPartPresetLoaded();
    }
    else if (part > parts.size())
    {
        QLOG_INFO("preset", "Cannot get instrument on slot " + std::to_string(part) + " - only " +
                                std::to_string(parts.size()) + " slots availables");
        OnPartWithoutInstrument();
    }
    else if (parts[part - 1] == 0)
    {
        OnPartWithoutInstrument();
    }
    if (!mPresetManager)
    {
        return;
    }
    if (state.mEditedPart != 0)
    {
        const uint32_t first = parts.at(0);
        const uint32_t second = parts.at(1);
        int32_t edited = state.mEditedPart;
        if (first == 0 && second != 0)
        {
            edited = 2;
        }
        else if (first != 0 && second == 0)
        {
            edited = 1;
        }
        mPresetManager->ChangeEditedPart(edited);
    }
    RequireHardwareBrowser().NotifyPresetLoaded(part);
}

void BaseController::LoadInstrumentForPart(uint32_t part)
{
    if (part < 1 || part > 3 || !mPresetManager)
    {
        return;
    }
    const SHardwarePresetState state = mPresetManager->GetHardwarePresetState();
    if (part > state.mPartInstrumentIds.size() || state.mPartInstrumentIds[part - 1] == 0)
    {
        return;
    }
    // The part's instrument is shown in the editor's view component; without an editor there is nothing to show.
}

} // namespace Quorvel::WrapperLib
