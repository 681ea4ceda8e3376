#pragma once

// What the preset manager's services use of the controller beyond loading: the undo system, the macro mapping
// manager, the part instruments shown for editing, reserved parameters and part preferences. A controller link that
// offers these implements this interface next to IPresetControllerLink; every operation has a neutral default, so a
// controller without one of the services answers as if the service were absent.

#include "jucequorvellib/src/Preset/IUndoSystem.h"
#include "jucequorvellib/src/Preset/PresetSampleFiles.h"
#include "basictools/params/ParameterDescriptors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

class IPresetServicesLink
{
public:
    virtual ~IPresetServicesLink() = default;

    // --- The controller itself -------------------------------------------------------------------------------------
    // Without a controller behind the link these answer neutrally (false, nothing, a default record); the
    // controller's link (wrapperlib's BaseControllerPresetLink) forwards them to the controller.
    // Pack store: a download of a product's preset pack into a folder; false when refused or impossible.
    virtual bool StartPresetPackDownload(int32_t /*productId*/, const std::string& /*destinationPath*/,
                                         const std::string& /*contentDescription*/)
    {
        return false;
    }
    virtual void UpdatePurchasablePacks(bool /*reload*/, bool /*notify*/) {}
    // Writes the "_NKS2.txt" viewer file and shows the viewer menu.
    virtual void ShowNks2Viewer() {}
    // Reloads the mappings of the current slot (reason 2, no default-mapping reloads).
    virtual void ReloadCurrentSlotMappings(uint32_t /*slot*/, std::optional<uint64_t> /*onlyBlock*/) {}
    // Applies a record as the controller's state (as a host state restore does); true when it was applied.
    virtual bool ApplyStateFromPresetData(JuceQuorvelLib::PresetData& /*data*/) { return false; }
    // Makes sure the parameter file of an instrument was parsed; true when it was.
    virtual bool LoadParameterFile(int32_t /*instrumentId*/) { return false; }
    // Shows a text on the hardware controller's screen (remembered as its current text).
    virtual void SetHardwareScreenText(const std::string& /*text*/) {}
    // Plays an audio preview from a URL when the controller has a preview streamer.
    virtual void PlayPreviewUrl(const std::string& /*url*/) {}
    virtual IUndoSystemGetter* GetUndoSystemGetter() { return nullptr; }
    // The live values of the whole instrument as the controller's preset manager collects them.
    virtual JuceQuorvelLib::PresetData GetControllerLivePresetData() { return {}; }

    // --- Undo
    // ---------------------------------------------------------------------------------------------------------
    virtual Undo::IUndoSystem* GetUndoSystem() { return nullptr; }
    virtual bool IsUndoFeatureOn() const { return false; }
    // The recording switch remembered by the last stored preset state for undo.
    virtual bool GetRememberedUndoRecording() const { return true; }
    // Forgets the stored preset state (part number 0, stored flag cleared) without recording anything.
    virtual void ClearStoredUndoState() {}

    // --- Macro mapping manager
    // ----------------------------------------------------------------------------------------
    virtual bool RemapParameter(uint32_t /*part*/, uint32_t /*macroIndex*/) { return false; }
    virtual void SetMappingEditedPart(int32_t /*part*/) {}
    virtual bool IsMappingAssignModeOn() const { return false; }
    // Sets "MapAssignModeOn" to 0 and refreshes the macro panel.
    virtual void SwitchMappingAssignModeOff() {}
    virtual bool IsMidiLearnOn() const { return false; }

    // --- Parts and parameters
    // ----------------------------------------------------------------------------------------- Shows the part's
    // instrument in the editor.
    virtual void LoadInstrumentForPart(uint32_t /*part*/) {}
    // Reserved internal parameter id of a part (index 11 "Hardware TactraMk2 Filter Mode", 12 "... Filter Display").
    virtual std::optional<uint32_t> GetReservedInternalParamId(uint32_t /*index*/, uint32_t /*part*/) const
    {
        return std::nullopt;
    }
    // The descriptor of a part-qualified id; null when none.
    virtual const ParameterDescriptor* DescribeParam(uint32_t /*id*/) const { return nullptr; }
    // The float value of a parameter of the current part; 0 when none.
    virtual float GetParamFloatValue(uint32_t /*id*/) const { return 0.0f; }

    // --- Part preferences ("gui" floats and "guiStr" texts) ----------------------------------------------------------
    virtual std::optional<float> GetPartPreferenceFloat(uint32_t /*part*/, const std::string& /*name*/) const
    {
        return std::nullopt;
    }
    virtual void SetPartPreferenceFloat(uint32_t /*part*/, const std::string& /*name*/, float /*value*/) {}
    virtual std::optional<std::string> GetPartPreferenceText(uint32_t /*part*/, const std::string& /*name*/) const
    {
        return std::nullopt;
    }
    virtual void SetPartPreferenceText(uint32_t /*part*/, const std::string& /*name*/, const std::string& /*text*/) {}
    // Stores the part's preference-file parameters and writes its preference file.
    virtual void SavePartPreferences(uint32_t /*part*/) {}

    // --- Sample files of travelling presets -------------------------------------------------------------------------
    // How the sample files of an instrument's presets travel; none when the instrument has no samples description.
    virtual std::optional<JuceQuorvelLib::SSampleExportDescription> GetSampleExportDescription(int32_t /*instrumentId*/)
    {
        return std::nullopt;
    }
    // Export: appends the sample files the preset names and rewrites its references to their place in the archive.
    virtual void CollectPresetSampleFiles(JuceQuorvelLib::PresetData& preset,
                                          std::vector<JuceQuorvelLib::FileToExport>& files, bool inApp)
    {
        if (const auto description = GetSampleExportDescription(preset.mId.mInstrumentId))
        {
            JuceQuorvelLib::PresetSampleFiles::CollectExportFiles(preset, files, *description, inApp);
        }
    }
    // Import: sets where each carried sample file of the preset is written (or drops files already there).
    virtual void PlacePresetSampleFiles(JuceQuorvelLib::PresetData& preset,
                                        std::vector<JuceQuorvelLib::FileToImport>& files, bool /*flag*/)
    {
        if (const auto description = GetSampleExportDescription(preset.mId.mInstrumentId))
        {
            JuceQuorvelLib::PresetSampleFiles::PlaceImportedFiles(preset, files, *description);
        }
    }

    // --- Controller lifecycle
    // Whether the controller has been initialised and not yet terminated.
    virtual bool IsControllerInitialised() const { return true; }
};

} // namespace Quorvel::WrapperLib
