#pragma once

// What the controller's small services (browser mode, hardware controller change, popups) reach of the editor, the
// preset browser and the hardware display. The product wires a concrete implementation; every operation of the
// controller that needs a missing piece does nothing or, where the browser is required, throws.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::JuceQuorvelLib
{
struct PresetData;
} // namespace Quorvel::JuceQuorvelLib

namespace Quorvel::WrapperLib
{

// The preset browser controller, as these services use it.
class IServicesPresetBrowser
{
public:
    virtual ~IServicesPresetBrowser() = default;
    virtual void SetMode(uint32_t mode) = 0;
    // Ends hardware browsing: the browse state's selection becomes none (-1), the browser refreshes and the state is
    // dropped. False when there was no browse state.
    virtual bool DropHardwareBrowseState() = 0;
    virtual void SetHardwareControllerName(const std::string& name) = 0;
    virtual bool HasView() const = 0;
    virtual bool IsViewShowing() const = 0;
    // Emits the view's refresh signal.
    virtual void SignalView() = 0;
    // Shows "Some files are missing\nSoftware can be used but you might miss some content.".
    virtual void DisplayMissingFilePopup() = 0;
    // MIDI selections: a playlist, a song of the current playlist, an entry of the current playlist (neutral here).
    virtual void SelectPlaylistByIndex(int32_t /*index*/) {}
    virtual void SelectSongByIndex(int32_t /*index*/) {}
    virtual int32_t GetPlaylistCount() const { return 0; }
    virtual void SelectPresetByIndex(int32_t /*index*/) {}
    // The name of the result list's selected entry when it is a preset row; empty otherwise.
    virtual std::string GetSelectedPresetName() const { return {}; }
};

// The editor's message popup.
class IServicesMessagePopup
{
public:
    virtual ~IServicesMessagePopup() = default;
    virtual void SetKind(int32_t kind) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetMessage(const std::string& message) = 0;
    virtual void FitToMessageText() = 0;
    virtual void SetButton(int32_t index, const std::string& text, std::function<void()> onClick, bool visible,
                           bool closeOnClick) = 0;
    virtual void Show() = 0;
};

class SamplesManager;

// The sample description of an instrument: five lists of parameter names, a text and a number.
struct SSampleDescription
{
    std::array<std::vector<std::string>, 5> mLists;
    std::string mText;
    int32_t mNumber = 0;
};

class IControllerPeripherals
{
public:
    virtual ~IControllerPeripherals() = default;
    // Null while the browser controller has not been created.
    virtual IServicesPresetBrowser* FindPresetBrowser() = 0;
    // The "MessagePopup" component of the first slot's editor; null without editor or popup.
    virtual IServicesMessagePopup* FindMessagePopup() = 0;
    // The MIDI output manager's current port and its port-failure text.
    virtual std::string GetCurrentMidiPortName() const = 0;
    virtual std::string FormatMidiPortFailure() const = 0;
    // The hardware display rebuilds its controller-screen browser for a controller; false when it did not.
    virtual bool BuildSysexBrowser(const std::string& controllerName) = 0;
    virtual void RedrawHardwareDisplay() = 0;

    // --- Samples (neutral defaults: no samples service) ------------------------------------------------------------
    virtual std::optional<SSampleDescription> DescribeSamples(const SamplesManager& /*manager*/) const
    {
        return std::nullopt;
    }
    // The description from an instrument's data file, when no slot plays the instrument.
    virtual std::optional<SSampleDescription> LoadInstrumentSampleDescription(uint32_t /*instrumentId*/) const
    {
        return std::nullopt;
    }
    // Writes the description's sample references for the preset into `output` (the hardware export).
    virtual void WriteSampleReferences(const SSampleDescription& /*description*/,
                                       const JuceQuorvelLib::PresetData& /*preset*/, std::string& /*output*/)
    {
    }
    // Converts part 0 of a preset to its own instrument before it goes to hardware.
    virtual void ConvertPresetForHardware(JuceQuorvelLib::PresetData& /*preset*/) {}
    // The sound store's sample root folder; empty without sound store.
    virtual std::string GetSoundStoreSampleRoot() const { return {}; }
    virtual int32_t GetStoreFolderIndex(const SamplesManager& /*manager*/) const { return -1; }
    // Adds a folder and answers its index; replaces the folder at an index.
    virtual int32_t AddStoreFolder(SamplesManager& /*manager*/, const std::string& /*folder*/) { return -1; }
    virtual void ReplaceStoreFolder(SamplesManager& /*manager*/, int32_t /*index*/, const std::string& /*folder*/) {}
    virtual int32_t GetSamplesInstrumentIndex(const SamplesManager& /*manager*/) const { return 0; }
    // Hands the manager to the first slot's missing-sample popup; false without editor.
    virtual bool RegisterMissingSamplePopup(SamplesManager& /*manager*/) { return false; }
};

} // namespace Quorvel::WrapperLib
