// Controller operations the preset manager and the editor reach by name: the GUI-loading error of a slot, the reload
// of the current slot's mappings and the parse of an instrument's parameter file.

#include "basictools/Log.h"
#include "basictools/MultiThreadLoader.h"
#include "basictools/Resources.h"
#include "wrapperlib/src/Macros/MappingData.h"
#include "wrapperlib/src/Params/ContentLoader.h"
#include "wrapperlib/src/VST3/BaseController.h"

namespace Quorvel::WrapperLib
{

namespace
{
// Mapping reload reason of a slot reload asked for by the preset side.
constexpr int32_t kSlotReloadReason = 2;
} // namespace

std::string BaseController::GetGuiLoadingError(uint32_t slot)
{
    const auto [slotObject, state] = GetSlot(slot, GetCurrentBank());
    return slotObject != nullptr ? slotObject->GetUIBuilderText() : std::string();
}

void BaseController::ReloadCurrentSlotMappings(uint32_t slot, std::optional<uint64_t> onlyBlock)
{
    if (mParamMappingMgr != nullptr)
    {
        mParamMappingMgr->LoadCurrentSlot(kSlotReloadReason, false, false, false, slot, onlyBlock);
    }
}

std::pair<bool, std::string> BaseController::LoadParameterFile(int32_t instrumentId)
{
    const std::string productName = GetMappingProductCatalogue().GetProductName(instrumentId, false);
    std::string path;
    if (productName.empty() || !Resources::GetInstance()->FindFile(productName + ".xml", path, false, true))
    {
        return {false, path};
    }
    if (MultiThreadLoader::IsLoaded(path) == MultiThreadLoader::eLoaded)
    {
        return {true, path};
    }
    ContentLoader loader(static_cast<uint32_t>(instrumentId), false, {});
    if (MultiThreadLoader::LoadOnce(loader, path) != MultiThreadLoader::eLoaded)
    {
        CLog::GetInstance()->LogValues("param", CLog::eError, "The parameter file '", path,
                                       "' has not been parsed correctly");
        return {false, path};
    }
    return {true, path};
}

} // namespace Quorvel::WrapperLib
