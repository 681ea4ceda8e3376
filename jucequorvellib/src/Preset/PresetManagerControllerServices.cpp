// Requests the plug-in's preset manager hands to the controller's services unchanged: the pack store, the hardware
// screen, the mapping reload, state application, parameter files, the NKS viewer, the audio preview and the undo
// system. Without a controller each answers neutrally.

#include "jucequorvellib/src/Preset/PresetManager.h"

namespace Quorvel::WrapperLib
{

bool PresetManager::StartPackDownload(int32_t productId, const std::string& destinationPath,
                                      const std::string& contentDescription)
{
    IPresetServicesLink* services = Services();
    return services != nullptr && services->StartPresetPackDownload(productId, destinationPath, contentDescription);
}

void PresetManager::RequestPurchasablePacks()
{
    if (IPresetServicesLink* services = Services(); services != nullptr)
    {
        services->UpdatePurchasablePacks(true, false);
    }
}

void PresetManager::SetHardwareScreenText(const std::string& text)
{
    if (IPresetServicesLink* services = Services(); services != nullptr)
    {
        services->SetHardwareScreenText(text);
    }
}

bool PresetManager::LoadMappingForSlot(uint32_t slot, std::optional<uint64_t> onlyBlock)
{
    IPresetServicesLink* services = Services();
    if (services == nullptr)
    {
        return false;
    }
    services->ReloadCurrentSlotMappings(slot, onlyBlock);
    return true;
}

bool PresetManager::ApplyPresetDataToController(PresetData& data, bool /*flag*/)
{
    IPresetServicesLink* services = Services();
    return services != nullptr && services->ApplyStateFromPresetData(data);
}

PresetManager::PresetData PresetManager::GetCurrentPresetData()
{
    IPresetServicesLink* services = Services();
    return services != nullptr ? services->GetControllerLivePresetData() : PresetData{};
}

bool PresetManager::LoadParameterFile(int32_t instrumentId)
{
    IPresetServicesLink* services = Services();
    return instrumentId != 0 && services != nullptr && services->LoadParameterFile(instrumentId);
}

void PresetManager::ExportNKSFile()
{
    if (IPresetServicesLink* services = Services(); services != nullptr)
    {
        services->ShowNks2Viewer();
    }
}

void PresetManager::PlayPreviewUrl(const std::string& url)
{
    if (IPresetServicesLink* services = Services(); services != nullptr)
    {
        services->PlayPreviewUrl(url);
    }
}

Undo::IUndoSystem* PresetManager::GetUndoSystem()
{
    IPresetServicesLink* services = Services();
    return services != nullptr ? services->GetUndoSystem() : nullptr;
}

IUndoSystemGetter* PresetManager::GetUndoSystemGetter()
{
    IPresetServicesLink* services = Services();
    return services != nullptr ? services->GetUndoSystemGetter() : nullptr;
}

} // namespace Quorvel::WrapperLib
