#pragma once

// The preset side of the instrument's host state: archive text of the state record and the application of a record
// through the preset manager. The controller owns one (BaseController::SetStateHandler) once its preset manager
// exists.

#include "jucequorvellib/src/Preset/DefaultPreset.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "wrapperlib/src/VST3/ControllerState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Quorvel::WrapperLib
{

class BaseController;

class ControllerStateHandler : public IControllerStateHandler
{
public:
    explicit ControllerStateHandler(BaseController& controller) : mController(controller) {}

    bool HasPresetManager() const override { return FindManager() != nullptr; }
    void BuildStateRecord(JuceQuorvelLib::PresetData& record, bool standalone) override;
    std::string SaveArchive(const JuceQuorvelLib::PresetData& record) override;
    void LoadArchive(const std::string& text, JuceQuorvelLib::PresetData& record) override;
    void SanitizeAfterLoad(JuceQuorvelLib::PresetData& record) override;
    int32_t ApplyStateRecord(JuceQuorvelLib::PresetData& data, bool fromHostState, bool initialized) override;
    bool LoadDefaultPreset(const std::string& bank, const std::string& productName,
                           JuceQuorvelLib::PresetData& record) override
    {
        return JuceQuorvelLib::LoadDefaultPreset(bank, productName, record);
    }

    // The preset browser's side of the state (list mode, playlist entry, stage view) and the MIDI configuration.
    // Neutral here: no playlist and no stage view. Without a browser view the list mode of a restored state is
    // remembered as it came, so that it travels on into the next state instead of being lost. The MIDI configuration
    // is the controller's own: its current configuration is written, a restored one becomes current (a document the
    // manager refuses changes nothing).
    virtual int32_t GetBrowseListMode() const { return mBrowseListMode; }
    virtual void SetBrowseListMode(int32_t mode) { mBrowseListMode = mode; }
    virtual std::string GetPlaylistEntryId() const { return {}; }
    // Selects the playlist entry with that id; true when an entry was found and selected.
    virtual bool SelectPlaylistEntry(const std::string& /*entryId*/) { return false; }
    virtual void SetStageView(bool /*shown*/) {}
    virtual void SetRestoredFromState(bool /*restored*/) {}
    virtual std::optional<std::string> GetCurrentMidiConfigXml() const;
    void RestoreMidiConfig(const std::string& xml) override;
    void ReapplyCurrentMidiConfigName() override;
    // The standalone application keeps its MIDI configuration itself unless it has unsaved changes.
    virtual bool HasPendingMidiConfigChanges() const;

protected:
    JuceQuorvelLib::IPresetManager* FindManager() const;
    // Throws CException when there is no preset manager.
    JuceQuorvelLib::IPresetManager& GetManager() const;

    BaseController& mController;
    int32_t mBrowseListMode = 0;
};

} // namespace Quorvel::WrapperLib
