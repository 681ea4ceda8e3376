// The controller services of the preset manager: each forwards to the controller the link names, and answers
// neutrally without one.

#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"

#include "wrapperlib/src/Midi/MidiServices.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/UrlAudioStreamer.h"

namespace Quorvel::WrapperLib
{

bool BaseControllerPresetLink::StartPresetPackDownload(int32_t productId, const std::string& destinationPath,
                                                  const std::string& contentDescription)
{
    BaseController* controller = GetBaseController();
    return controller != nullptr && controller->StartPresetPackDownload(productId, destinationPath, contentDescription);
}

void BaseControllerPresetLink::UpdatePurchasablePacks(bool reload, bool notify)
{
    if (BaseController* controller = GetBaseController(); controller != nullptr)
    {
        controller->UpdatePurchasablePacks(reload, notify);
    }
}

void BaseControllerPresetLink::ShowNks2Viewer()
{
    if (BaseController* controller = GetBaseController(); controller != nullptr)
    {
        controller->ShowNks2Viewer();
    }
}

void BaseControllerPresetLink::ReloadCurrentSlotMappings(uint32_t slot, std::optional<uint64_t> onlyBlock)
{
    if (BaseController* controller = GetBaseController(); controller != nullptr)
    {
        controller->ReloadCurrentSlotMappings(slot, onlyBlock);
    }
}

bool BaseControllerPresetLink::ApplyStateFromPresetData(JuceQuorvelLib::PresetData& data)
{
    BaseController* controller = GetBaseController();
    return controller != nullptr && controller->SetStateFromPresetData(data, true) != 0;
}

bool BaseControllerPresetLink::LoadParameterFile(int32_t instrumentId)
{
    BaseController* controller = GetBaseController();
    return controller != nullptr && controller->LoadParameterFile(instrumentId).first;
}

void BaseControllerPresetLink::SetHardwareScreenText(const std::string& text)
{
    BaseController* controller = GetBaseController();
    if (OutputHWManager* hardware = controller != nullptr ? controller->GetOutputHWManager() : nullptr)
    {
        hardware->SetScreenText(text, true);
    }
}

void BaseControllerPresetLink::PlayPreviewUrl(const std::string& url)
{
    BaseController* controller = GetBaseController();
    if (UrlAudioStreamer* streamer = controller != nullptr ? controller->GetAudioPreviewStreamer() : nullptr)
    {
        streamer->PlayUrl(juce::String::fromUTF8(url.c_str()));
    }
}

IUndoSystemGetter* BaseControllerPresetLink::GetUndoSystemGetter()
{
    return GetBaseController();
}

JuceQuorvelLib::PresetData BaseControllerPresetLink::GetControllerLivePresetData()
{
    BaseController* controller = GetBaseController();
    return controller != nullptr ? controller->GetLivePresetData() : JuceQuorvelLib::PresetData{};
}

} // namespace Quorvel::WrapperLib
