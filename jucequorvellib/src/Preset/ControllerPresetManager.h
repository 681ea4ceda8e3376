#pragma once

// The preset manager's link to the controller, seen from the controller's side: what the controller asks of the
// preset manager it created. Declared here, next to the manager that implements it, so that the controller reaches
// the preset code through it.

#include "jucequorvellib/src/Preset/PresetData.h"
#include "jucequorvellib/src/PresetBrowser/HardwareBrowser.h"

#include <cstdint>
#include <string>

namespace Quorvel::WrapperLib
{

// The preset manager as the controller sees it (created by initialize). The preset library's manager base
// (Preset/PresetManagerBase.h) implements it.
class IPresetManager
{
public:
    class IListener
    {
    public:
        virtual ~IListener() = default;
        virtual void OnPresetManagerEvent(int32_t /*kind*/) {}
    };
    virtual ~IPresetManager() = default;
    virtual bool IsPresetLoading() const = 0;
    // Enters or leaves the loading state of a part (0: the whole instrument).
    virtual void SetPresetLoading(bool /*loading*/, uint32_t /*part*/) {}
    virtual int32_t GetStoredInteger() const = 0;
    // The live values of the whole instrument on top of the current preset.
    virtual JuceQuorvelLib::PresetData GetLivePresetData() = 0;

    // --- What the hardware commands and the preset-loaded notification use (neutral defaults) -----------------------
    // The preset browser controller's hardware face; null when the browser has not been created yet.
    virtual IHardwarePresetBrowser* GetHardwareBrowser() const { return nullptr; }
    virtual SHardwarePresetState GetHardwarePresetState() const { return {}; }
    // Makes a part the edited part (0 none).
    virtual void ChangeEditedPart(int32_t /*part*/) {}
    // A usage statistics event (empty content: none).
    virtual void RecordUsageEvent(const std::string& /*category*/, const std::string& /*event*/,
                                  const std::string& /*content*/, int32_t /*revision*/)
    {
    }
    virtual void SetHardwareBrowseValue(int32_t /*value*/) {}
    virtual void ResetHardwareActiveFilterCategory() {}
};

} // namespace Quorvel::WrapperLib
