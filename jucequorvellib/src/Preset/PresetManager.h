#pragma once

// The plug-in's preset manager. A load runs in two steps: step one, on the thread that runs the request (the
// loader's worker for an asynchronous request, the caller's thread otherwise), writes the preset's values into the
// parameter set the request prepares; step two, always on the JUCE message thread, brings the prepared sound live and
// makes the preset current. A load mutex serialises the two steps; a step two that is still outstanding holds back
// the next step one.

#include "jucequorvellib/src/Preset/AsyncPresetLoader.h"
#include "jucequorvellib/src/Preset/PresetControllerLink.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "jucequorvellib/src/Preset/PresetParamWrapper.h"
#include "jucequorvellib/src/Preset/PresetSaving.h"
#include "jucequorvellib/src/Preset/PresetServicesLink.h"
#include "jucequorvellib/src/Preset/UsageStatistics.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::WrapperLib
{

class PresetManager : public JuceQuorvelLib::IPresetManager
{
public:
    using PresetData = JuceQuorvelLib::PresetData;
    using PresetToLoadInfo = JuceQuorvelLib::PresetLoader::PresetToLoadInfo;

    // What step two works from: copies of the data step one filled and of the request.
    struct SStep2Task
    {
        PresetData mData;
        PresetToLoadInfo mInfo;
        int32_t mAsync = 0;
    };

    // Starts the loader's worker thread (std::system_error when it cannot be created), installs the parameter
    // wrapper and reads the mode marker files.
    explicit PresetManager(IPresetControllerLink* controller);
    ~PresetManager() override;

    // True when the preset was loaded, superseded, or its step two posted; false when it failed or its version is
    // newer than the instrument's.
    bool Load(PresetData& data, const PresetToLoadInfo& info) override;
    bool LoadPresetStep2(const SStep2Task& task);

    bool IsSettingState() const override;
    bool IsPresetLoadPending() const override;
    bool IsPresetLoading() const override;
    bool IsLoadingOrSettingState() const override { return IsPresetLoading() || IsSettingState(); }
    void SetPresetLoadPending(bool pending) override;
    void SetPresetLoading(bool loading, uint32_t part) override;
    void UpdatePresetModeParam(uint32_t part) override;
    void SetCurrentPreset(const PresetData& preset, const std::string& path, uint32_t part) override;
    // Both refuse (false, with a warning) while a preset load has begun and not been applied.
    bool ConvertToMulti() override;
    bool ConvertToSingle(int32_t part) override;

    // --- Part layout of the current preset (PresetManagerLayout.cpp) ------------------------------------------------
    // Gives the edited part's identity numbered children (copies of it) and multi mode; with `fill`, child 0's values
    // are copied onto the others. One undo step named "Convert to Multi" when no transaction is open.
    void ConvertCurrentEditedPresetFromSingleToMulti(bool fill);
    void ConvertCurrentEditedPresetFromMultiToSingle();
    // Empties one part of the current preset; false when the current preset has no name or no bank.
    bool RemoveSlotFromCurrentPreset(uint32_t part);
    // The identity the edited part shows: the part's identity in a multi-part preset, else the preset's own.
    JuceQuorvelLib::PresetDataId& GetEditedIdentity();

    // --- Saving (PresetManagerSaving.cpp) ----------------------------------------------------------------------------
    JuceQuorvelLib::SSaveAsCheck CheckSaveAs(const JuceQuorvelLib::PresetDataId& id) const
    {
        return JuceQuorvelLib::CheckSaveAs(mSoundDesignMode, id);
    }
    // Writes the part of the record as a preset file and updates the browser; the path written, or none.
    std::optional<std::string> SavePresetFileAndUpdatePresetList(const PresetData& preset, uint32_t part,
                                                                 bool skipVersionStamp, bool refresh);
    // Saves the live values of a part under the record's identity (product ids and extra texts are not saved); with
    // `makeCurrent` the saved preset becomes the current one.
    bool SavePreset(const PresetData& preset, uint32_t part, bool makeCurrent);
    // Set while an import saves many presets: their list refreshes are skipped. Each save clears it.
    void SetSuppressListRefresh(bool suppress) { mSuppressListRefresh = suppress; }
    // Folder below which new presets are saved; until it is set, the presets folder.
    void SetSaveFolder(const std::string& folder) { mSaveFolder = folder; }
    std::string GetEffectiveSaveFolder() const;

    // --- Services (PresetManagerServices.cpp) ------------------------------------------------------------------------
    static bool IsInstrument172Or431(int32_t id) { return id == 431 || id == 172; }
    static bool IsInstrument601(int32_t id) { return id == 601; }
    static bool IsInstrument570(int32_t id) { return id == 570; }
    static bool IsInstrument511(int32_t id) { return id == 511; }
    static bool IsInstrument155(int32_t id) { return id == 155; }
    void NotifyPresetEdited(uint32_t id, uint32_t part, uint32_t subIndex) override;
    void SetEditedPart(int32_t part) override;
    bool RemapParameters();
    void EndUndoTransaction();
    void SetHardwareFilterMode(float value);
    void SetHardwareFilterDisplay(float itemIndex);
    void SetMapControllerTab(float value);
    float GetMapControllerTab() const;
    void StopPreviewUrl();
    // --- Controller services (PresetManagerControllerServices.cpp): each answers neutrally without a controller ------
    bool StartPackDownload(int32_t productId, const std::string& destinationPath,
                           const std::string& contentDescription) override;
    void RequestPurchasablePacks() override;
    void SetHardwareScreenText(const std::string& text) override;
    // Reloads the slot's mappings; true whenever a controller exists.
    bool LoadMappingForSlot(uint32_t slot, std::optional<uint64_t> onlyBlock) override;
    // Applies the record as the controller's state, as a host state restore does (the caller's flag is not used).
    bool ApplyPresetDataToController(PresetData& data, bool flag) override;
    PresetData GetCurrentPresetData() override;
    // False for instrument 0; else whether the instrument's parameter file was parsed.
    bool LoadParameterFile(int32_t instrumentId) override;
    // Writes the NKS viewer file and shows its menu.
    void ExportNKSFile() override;
    void PlayPreviewUrl(const std::string& url) override;
    Undo::IUndoSystem* GetUndoSystem() override;
    IUndoSystemGetter* GetUndoSystemGetter() override;
    virtual void* GetControllerExtensionC() const { return nullptr; }
    bool IsMidiAssignModeOn() const;
    bool IsAudioProcessingFlagSet() const { return mController != nullptr && mController->IsProcessing(); }
    std::string GetProductNameOfPart(uint32_t part) const;
    // (display name, value text) of a parameter value of an instrument as saved by version `version`.
    std::pair<std::string, std::string> DescribeParameterValue(int32_t instrumentId, const std::string& name,
                                                               float value, const VersionNumber& version) const;
    std::string GetParameterDisplayName(int32_t instrumentId, const std::string& name) const;
    std::string GetParamNameFromDisplayName(const std::string& displayName) const;
    bool GetSlotExtraFloat(const std::string& name, float& value, uint32_t part) const;
    void SetSlotExtraFloat(const std::string& name, bool save, uint32_t part, float value);
    bool GetSlotExtraText(const std::string& name, std::string& text, uint32_t part) const;
    void SetSlotExtraText(const std::string& name, const std::string& text, bool save, uint32_t part);
    // No SysEx bank reader in this product: nothing is converted.
    void ConvertSysExBank(const std::string& /*path*/, std::vector<PresetData>& /*presets*/,
                          const std::string& /*bank*/)
    {
    }
    bool CanConvertSysExBank(const std::string& /*path*/, std::vector<PresetData>& /*presets*/,
                             const std::string& /*bank*/) const
    {
        return false;
    }

    // --- Preset exchange and sample files (PresetManagerExchange.cpp) ------------------------------------------------
    // One cached samples description per instrument, sorted by instrument id.
    struct SampleExportEntry
    {
        int32_t mInstrumentId = 0;
        JuceQuorvelLib::SSampleExportDescription mDescription;
    };
    // Stores imported presets as user presets of the first preset's bank: a bank that collides with a shown preset
    // gets a numbered name, a colliding preset a numbered name; the kept bank image follows the bank. The list
    // refreshes of the saves are held back and the browser adds the stored presets at the end.
    void AddPresetsToDataBase(std::vector<PresetData>& presets, bool skipVersionStamp) override;
    void CollectAdditionalFiles(PresetData& preset, std::vector<JuceQuorvelLib::FileToExport>& files,
                                bool flag) override;
    void PlaceAdditionalFiles(PresetData& preset, std::vector<JuceQuorvelLib::FileToImport>& files, bool flag) override;
    // The sample check of a preset before a pack export: each sample file the preset names must exist, be readable
    // and have an allowed name. Not thread-safe (the descriptions are cached unguarded).
    void PrepareSampleExport(JuceQuorvelLib::ValidationReport& report, const PresetData& preset);
    const std::vector<SampleExportEntry>& GetSampleExportCache() const { return mSampleExportCache; }
    bool IsListRefreshSuppressed() const { return mSuppressListRefresh; }

    // --- Usage statistics -------------------------------------------------------------------------------------------
    void RecordStatisticsEvent(const std::string& category, const std::string& event, nlohmann::json content,
                               int32_t revision) override;
    void RecordStatisticsEventNoContent(const std::string& category, const std::string& event,
                                        int32_t revision) override;
    void MergeStatistics(const nlohmann::json& patch) override;
    // Records how long the current preset was in use (nothing before the controller is initialised), then restarts
    // the timing.
    void RecordPresetUsage();
    // Merges the session record into the statistics document.
    void WriteSessionData();
    const nlohmann::json& GetStatisticsDocument() const { return mStatistics.GetDocument(); }

    bool IsSoundDesignMode() const { return mSoundDesignMode; }
    // Switches the mode and writes "sounddesignmode.txt" ("1" or "0"); file errors are ignored.
    void SetSoundDesignMode(bool on);
    bool HasSoundDesignFile() const { return mSoundDesignFileExists; }
    bool IsValidatorMode() const { return mValidatorMode; }

    // Makes a Load that waits for an outstanding step two give up.
    void SetAbortWait(bool abort) { mAbortWait.store(abort); }
    bool IsStep2Pending() const { return mStep2Pending.load(); }
    IPresetControllerLink* GetController() const { return mController; }
    std::chrono::system_clock::time_point GetCreationTime() const { return mCreationTime; }

private:
    // The instrument versions the preset was saved with are not newer (major, then minor) than the instrument's.
    bool IsPresetVersionSupported(const PresetData& data);

    // The identity changes of ConvertToMulti and ConvertToSingle (PresetManagerLayout.cpp).
    void ApplyMultiModeToCurrentIdentity();
    void ApplySingleModeToCurrentIdentity(int32_t removedPart);
    // The controller's services beyond loading, or null.
    IPresetServicesLink* Services() const { return dynamic_cast<IPresetServicesLink*>(mController); }

    IPresetControllerLink* mController = nullptr;
    JuceQuorvelLib::UsageStatistics mStatistics;
    bool mSuppressListRefresh = false;
    std::vector<SampleExportEntry> mSampleExportCache;
    std::chrono::system_clock::time_point mCreationTime;
    bool mSoundDesignFileExists = false;
    bool mSoundDesignMode = false;
    bool mValidatorMode = false;
    std::mutex mLoadMutex;
    std::atomic<bool> mStep2Running{false};
    std::atomic<bool> mStep2Pending{false};
    std::atomic<bool> mAbortWait{false};
    // Cleared by the destructor: a posted step two checks it before it touches the manager.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace Quorvel::WrapperLib
