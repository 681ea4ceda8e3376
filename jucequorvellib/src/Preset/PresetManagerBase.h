#pragma once

// The preset manager base: the current preset with its path, its edited part and its modified flag, the listeners
// that hear of preset changes on the message thread, and the owned loader, parameter wrapper and preset browser
// controller. Operations that need the instrument are virtual with neutral answers; the plug-in's PresetManager
// overrides them.

#include "jucequorvellib/src/Preset/PresetData.h"
#include "jucequorvellib/src/Preset/PresetExchange.h"
#include "jucequorvellib/src/Preset/ControllerPresetManager.h"
#include "jucequorvellib/src/Preset/IUndoSystem.h"

#include <nlohmann/json.hpp>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Quorvel::JuceQuorvelLib
{

class IPresetManager;

// Moves values between a preset and the live parameters of the instrument's parts.
class IPresetParamWrapper
{
public:
    virtual ~IPresetParamWrapper() = default;
    virtual void ClearParamFilter() = 0;
    virtual void SetupForStateRestore() = 0;
    virtual void SetupForPresetLoad() = 0;
    virtual void SetupForPresetSave() = 0;
    virtual void SetupForPartApply() = 0;
    virtual void SetupForMidiAssignable() = 0;
    virtual void StripUnfilteredValues(PresetData& preset, uint32_t part, uint32_t slotSet) = 0;
    virtual void UpgradeParamValue(PresetData& preset, uint32_t id, uint32_t slotSet) = 0;
    virtual int32_t RunVersionConverter(PresetData& preset, uint32_t part, uint32_t slotSet) = 0;
    virtual void ApplyParamValue(PresetData& preset, uint32_t id, uint32_t slotSet) = 0;
    virtual void StoreParamValue(PresetData& preset, uint32_t id, uint32_t slotSet) = 0;
    virtual std::string GetParamDisplayName(uint32_t id) = 0;
    virtual std::string GetParamName(uint32_t id) = 0;
    virtual int32_t GetParamSingleId(uint32_t id) = 0;
    virtual std::vector<uint32_t> GetParamIds(uint32_t part, uint32_t slotSet) = 0;
    virtual bool ApplyPresetToPart(PresetData& preset, uint32_t part, uint32_t slotSet) = 0;
    virtual std::string GetInstrumentVersion(int32_t instrumentId) = 0;
};

// What the preset manager uses of the preset browser controller (which owns the browser's database and toolbar).
class IPresetBrowserController
{
public:
    virtual ~IPresetBrowserController() = default;
    // The database file the browser controller was created with; the presets folder is its parent.
    virtual std::string GetDatabasePath() const = 0;
    // The preset toolbar's load result: 0 ends the loading indication, 1 "The preset can't be found.", 2 the
    // toolbar's failure text. Does nothing without a toolbar.
    virtual void ShowLoadResult(int32_t /*code*/) {}
    // A preset became current after a load.
    virtual void OnCurrentPresetLoaded(const PresetData& /*preset*/) {}
    // A load finished; `partLoad` when it addressed a part of a multi-part preset.
    virtual void OnPresetLoadDone(bool /*partLoad*/) {}
};

// Reads preset files and applies them to the instrument through the manager and its parameter wrapper.
class PresetLoader
{
public:
    // One load request; copied by value everywhere.
    struct PresetToLoadInfo
    {
        std::string mPath;
        // 0: the whole instrument; 1 and 2: the parts of a multi-part preset.
        uint32_t mSlot = 0;
        int32_t mInstrumentId = 0;
        // Read flags of PresetData::ReadPresetFile: by default the name and bank follow the file's place and the
        // parameters of older versions are upgraded.
        int32_t mReadMode = PresetData::kReadCheckFileSystem | PresetData::kReadSanitize;
        // After the load, mark the current preset modified and notify the listeners.
        bool mMarkModified = false;
        // Nonzero: asynchronous; the value also names the controller's parameter set the request prepares.
        int32_t mAsync = 0;
        // Nonzero: the request prepared the second slot of its part, which step two exchanges with the live one.
        int32_t mExchange = 0;
    };

    // Result codes of a load.
    static constexpr int32_t kLoadApplied = 0;
    static constexpr int32_t kLoadFailed = 1;
    static constexpr int32_t kLoadSuperseded = 2;

    explicit PresetLoader(IPresetManager* manager) : mPresetManager(manager) {}
    virtual ~PresetLoader() = default;
    PresetLoader(const PresetLoader&) = delete;
    PresetLoader& operator=(const PresetLoader&) = delete;

    // Loads a request on the calling thread: reads the file, then applies it through the manager.
    virtual void Load(const PresetToLoadInfo& info);
    // Step one of a load: applies the record's values to the request's part; returns a result code.
    virtual int32_t LoadPresetData(PresetData& data, const PresetToLoadInfo& info, IPresetParamWrapper& wrapper);
    virtual void Stop() {}
    virtual bool IsLoading() const { return false; }
    // A stop or a synchronous load asked the loader to drop what it is doing.
    virtual bool IsCancelRequested() const { return false; }

    // Makes the request current, sets the loading flag and reads the file into `data`; 0, or 1 when the file could
    // not be read (the loading flag is then cleared). `synchronous` is 1 for a load on the caller's thread.
    int32_t InitPresetToLoad(const PresetToLoadInfo& info, PresetData& data, int32_t synchronous);
    // Checks that the preset has a name and a bank, remembers the path of a whole-instrument load and hands the
    // record to the manager's Load. Clears the loading flag; after a synchronous load that asked for it, marks the
    // current preset modified and tells the listeners and the browser controller.
    bool ApplyPreset(const PresetToLoadInfo& info, PresetData& data);
    // Applies a record to a part with the wrapper set up for a state restore or a preset load.
    bool LoadPreset(PresetData& data, uint32_t part, IPresetParamWrapper& wrapper, bool stateRestore, int32_t slotSet);

    PresetToLoadInfo GetCurrentRequest() const;
    bool IsLoadingFlagSet() const { return mLoadingFlag.load(); }
    void ClearLoadingFlag() { mLoadingFlag.store(false); }
    std::string GetLastLoadedPath() const;
    IPresetManager* GetPresetManager() const { return mPresetManager; }

protected:
    IPresetManager* mPresetManager = nullptr;

private:
    mutable std::shared_mutex mRequestMutex;
    PresetToLoadInfo mCurrentRequest;
    std::string mLastLoadedPath;
    std::atomic<bool> mLoadingFlag{false};
};

// Delivers the manager's listener notifications on the JUCE message thread.
class IPresetManagerMessageListener : public juce::MessageListener
{
public:
    // 0: current preset changed, 1: preset loaded, 2: preset manager changed.
    class Message : public juce::Message
    {
    public:
        explicit Message(int32_t kind) : mKind(kind) {}
        int32_t mKind;
    };

    explicit IPresetManagerMessageListener(IPresetManager& manager) : mManager(manager) {}
    void handleMessage(const juce::Message& message) override;

private:
    void DeliverMessage(const juce::Message& message);
    IPresetManager& mManager;
};

class IPresetManager : public WrapperLib::IPresetManager
{
public:
    // Notifications of preset changes, always on the message thread. Register and unregister on the message thread,
    // never from inside a notification.
    class IListener
    {
    public:
        virtual ~IListener() = default;
        virtual void OnPresetManagerChanged() = 0;
        virtual void OnPresetLoaded() = 0;
        virtual void OnPresetChangeDone() {}
        virtual void OnCurrentPresetChanged(const PresetDataId& /*id*/, int32_t /*part*/, int32_t /*subIndex*/) {}
    };

    // Listener message kinds.
    static constexpr int32_t kMessageCurrentPresetChanged = 0;
    static constexpr int32_t kMessagePresetLoaded = 1;
    static constexpr int32_t kMessageManagerChanged = 2;

    // Takes the loader over; a plain PresetLoader bound to this manager without one.
    explicit IPresetManager(std::unique_ptr<PresetLoader> loader = nullptr);
    ~IPresetManager() override;
    IPresetManager(const IPresetManager&) = delete;
    IPresetManager& operator=(const IPresetManager&) = delete;

    // --- Loading state (neutral here; the plug-in's manager answers the controller's flags) -------------------------
    virtual bool IsSettingState() const { return false; }
    virtual bool IsPresetLoadPending() const { return false; }
    bool IsPresetLoading() const override { return false; }
    virtual bool IsLoadingOrSettingState() const { return false; }
    virtual void SetPresetLoadPending(bool /*pending*/) {}
    void SetPresetLoading(bool /*loading*/, uint32_t /*part*/) override {}
    virtual void UpdatePresetModeParam(uint32_t /*part*/) {}
    int32_t GetStoredInteger() const override { return 0; }

    // --- Loads
    // -------------------------------------------------------------------------------------------------------- Hands
    // the request to the loader.
    virtual void LoadPreset(const PresetLoader::PresetToLoadInfo& info);
    // Applies the record through the loader, then makes it current.
    virtual bool Load(PresetData& data, const PresetLoader::PresetToLoadInfo& info);
    virtual void SetCurrentPreset(const PresetData& preset, const std::string& path, uint32_t part);
    virtual void SetCurrentPresetFavorite(bool favorite) { mCurrentPreset.mId.mFavorite = favorite; }
    virtual void ClearCurrentPresetComment() { mCurrentPreset.mId.mComment.clear(); }
    virtual void NotifyPresetEdited(uint32_t id, uint32_t part, uint32_t subIndex);
    // Part-layout conversions of the current preset.
    virtual bool ConvertToMulti();
    virtual bool ConvertToSingle(int32_t part);
    virtual void SetEditedPart(int32_t part) { mEditedPart = part; }
    virtual PresetData GetLivePresetDataForPart(uint32_t part);
    PresetData GetLivePresetData() override { return GetLivePresetDataForPart(0); }
    // Writes the live preset to the presets folder's "tmp" folder; false when the write or its check failed.
    virtual bool WriteCurrentPresetToTemporaryFile(std::string& path);
    // The "tmp" folder below the presets folder. A presets folder that is not an absolute path (a browser database
    // without folder) is replaced by the presets root, so temporary files never land in the working folder.
    std::string GetTemporaryFolder() const;
    // The other writers of the "tmp" folder; `path` receives the file path. False when the source cannot be read or
    // converted, when the preset's name or bank would leave the folder, or when the write or its check fails.
    // One part of the live preset as a single preset, written to "tmp/<name>".
    virtual bool WritePartPresetToTemporaryFile(std::string& path, uint32_t part);
    // One part of a preset file as a single preset, written to "tmp/<bank>/<name>".
    virtual bool WriteFilePartToTemporaryFile(std::string& path, uint32_t part, const std::string& sourcePath,
                                              bool keepTexts);
    // A given record, written to "tmp/<bank>/<name>".
    virtual bool WritePresetToTemporaryFile(std::string& path, const PresetData& preset);
    // Loads the preset the browser knows by `id` into one numbered child of the edited part: its child
    // `sourceChild` (-1: child 0) becomes child `destinationChild`. One undo step unless a transaction is open.
    void LoadPresetOnPart(const PresetDataId& id, int32_t sourceChild, uint32_t destinationChild);

    // --- Controller services (neutral here; the plug-in's manager routes them to the controller) ---------------------
    virtual bool StartPackDownload(int32_t /*productId*/, const std::string& /*destinationPath*/,
                                   const std::string& /*contentDescription*/)
    {
        return false;
    }
    virtual void RequestPurchasablePacks() {}
    virtual void SetHardwareScreenText(const std::string& /*text*/) {}
    virtual bool LoadMappingForSlot(uint32_t /*slot*/, std::optional<uint64_t> /*onlyBlock*/) { return true; }
    virtual bool ApplyPresetDataToController(PresetData& /*data*/, bool /*flag*/) { return true; }
    // The live values of the whole instrument as the controller sees them.
    virtual PresetData GetCurrentPresetData() { return {}; }
    virtual bool LoadParameterFile(int32_t /*instrumentId*/) { return false; }
    virtual bool GetControllerExtensionA() const { return false; }
    virtual void ExportNKSFile() {}
    virtual void* GetControllerExtensionB() const { return nullptr; }
    virtual void PlayPreviewUrl(const std::string& /*url*/) {}
    virtual WrapperLib::Undo::IUndoSystem* GetUndoSystem() { return nullptr; }
    virtual WrapperLib::IUndoSystemGetter* GetUndoSystemGetter() { return nullptr; }

    // --- Parameter questions, answered by the parameter wrapper (empty without one) --------------------------------
    virtual std::string GetParameterName(uint32_t id);
    // The wrapper's other text of a parameter: its display name.
    virtual std::string GetParameterGroupName(uint32_t id);
    virtual std::vector<uint32_t> GetPartParameterIds(uint32_t part, uint32_t slotSet);
    // The ids of a part's parameters that a preset save collects (the wrapper is set up for saving first).
    virtual std::vector<uint32_t> GetPartParameterIdsForCollect(uint32_t part);

    // --- Preset exchange (PresetManagerExchange.cpp) -----------------------------------------------------------------
    // Reads a preset archive: its presets are appended to `presets` (stored only by AddPresetsToDataBase), the
    // identities of presets whose carried files could not be written to `failed`. Each preset's carried files are
    // placed by PlaceAdditionalFiles first. False when something went wrong (logged); the other entries still count.
    bool Import(const std::string& archivePath, std::vector<PresetData>& presets, std::vector<PresetDataId>& failed);
    // Writes the presets into a new archive; a preset with the current preset's name and bank carries the live values
    // of part 0. Each preset's sample files are collected by CollectAdditionalFiles.
    PresetExchange::SExportResult Export(const std::string& archivePath, std::vector<PresetData> presets);
    // Stores imported presets as user presets of one bank (nothing here; the plug-in's manager stores them).
    virtual void AddPresetsToDataBase(std::vector<PresetData>& /*presets*/, bool /*skipVersionStamp*/) {}
    // The export and import hooks of a preset's additional files (nothing here).
    virtual void CollectAdditionalFiles(PresetData& /*preset*/, std::vector<FileToExport>& /*files*/, bool /*flag*/) {}
    virtual void PlaceAdditionalFiles(PresetData& /*preset*/, std::vector<FileToImport>& /*files*/, bool /*flag*/) {}
    // Where bank images are kept and where carried files that no sample parameter claims are written: by default
    // the packs image folder of the shared folder and the presets folder.
    PresetExchange::SFolders GetExchangeFolders() const;
    void SetExchangeFolders(const PresetExchange::SFolders& folders) { mExchangeFolders = folders; }

    // --- Usage statistics (recorded by the plug-in's manager; nothing here)
    virtual void RecordStatisticsEvent(const std::string& /*category*/, const std::string& /*event*/,
                                       nlohmann::json /*content*/, int32_t /*revision*/)
    {
    }
    virtual void RecordStatisticsEventNoContent(const std::string& /*category*/, const std::string& /*event*/,
                                                int32_t /*revision*/)
    {
    }
    virtual void MergeStatistics(const nlohmann::json& /*patch*/) {}

    // --- Notifications
    // ------------------------------------------------------------------------------------------------ On the message
    // thread the listeners have been called when it returns; elsewhere the message is posted.
    void PostListenerMessage(int32_t kind);
    // Calls OnPresetLoaded of every listener on the calling thread.
    void NotifyListenersPresetLoaded();
    void NotifyCurrentPresetChanged(int32_t part);
    void AddListener(IListener* listener) { mListeners.insert(listener); }
    void RemoveListener(IListener* listener) { mListeners.erase(listener); }
    const std::set<IListener*>& GetListeners() const { return mListeners; }

    // --- Current preset ---------------------------------------------------------------------------------------------
    void SetCurrentPresetId(const PresetDataId& id, uint32_t kind);
    void StampInstrumentVersions(IPresetParamWrapper& wrapper, PresetData& preset);
    // The current preset with the live values of the part's parameters that pass the wrapper's filter.
    PresetData GetPresetForSlot(IPresetParamWrapper& wrapper, uint32_t part, uint32_t slotSet);
    const PresetData& GetCurrentPreset() const { return mCurrentPreset; }
    const std::string& GetCurrentPresetPath() const { return mCurrentPresetPath; }
    bool IsCurrentPresetModified() const { return mCurrentPresetModified; }
    void SetCurrentPresetModified(bool modified) { mCurrentPresetModified = modified; }
    uint32_t GetCurrentPart() const { return mCurrentPart; }
    int32_t GetEditedPart() const { return mEditedPart; }
    const PresetDataId& GetChangedIdentity() const { return mChangedIdentity; }
    int32_t GetChangedPart() const { return mChangedPart; }
    int32_t GetChangedSubIndex() const { return mChangedSubIndex; }
    void SetChangedPart(int32_t part, int32_t subIndex)
    {
        mChangedPart = part;
        mChangedSubIndex = subIndex;
    }

    // --- Owned objects ----------------------------------------------------------------------------------------------
    std::string GetPresetsFolder() const;
    // Throws std::runtime_error "The preset Browser Controller hasn't been created yet" without one.
    IPresetBrowserController& GetPresetBrowserController() const;
    IPresetBrowserController* FindPresetBrowserController() const { return mPresetBrowserController.get(); }
    void SetPresetBrowserController(std::unique_ptr<IPresetBrowserController> controller)
    {
        mPresetBrowserController = std::move(controller);
    }
    // Throws CException "You need to define a mPresetParamWrapper to use this function " without a wrapper.
    void CheckPresetParamWrapper() const;
    IPresetParamWrapper* GetPresetParamWrapper() const { return mPresetParamWrapper.get(); }
    void SetPresetParamWrapper(std::unique_ptr<IPresetParamWrapper> wrapper)
    {
        mPresetParamWrapper = std::move(wrapper);
    }
    PresetLoader& GetPresetLoader() const { return *mPresetLoader; }
    const std::string& GetSaveFolder() const { return mSaveFolder; }
    const std::string& GetResourcesFolder() const { return mResourcesFolder; }

protected:
    friend class IPresetManagerMessageListener;

    std::set<IListener*> mListeners;
    IPresetManagerMessageListener mMessageListener;
    std::string mSaveFolder = "./";
    std::unique_ptr<IPresetBrowserController> mPresetBrowserController;
    std::unique_ptr<PresetLoader> mPresetLoader;
    PresetData mCurrentPreset;
    bool mCurrentPresetModified = false;
    std::string mCurrentPresetPath;
    uint32_t mCurrentPart = 0;
    int32_t mEditedPart = 0;
    std::unique_ptr<IPresetParamWrapper> mPresetParamWrapper;
    PresetDataId mChangedIdentity;
    int32_t mChangedPart = 0;
    int32_t mChangedSubIndex = -1;
    std::string mResourcesFolder;
    std::optional<PresetExchange::SFolders> mExchangeFolders;
};

// Whether an instrument id is one of the multi-part preset kinds (1, 50, 60).
inline bool IsMultiPartKind(int32_t instrumentId)
{
    return instrumentId == 1 || instrumentId == 50 || instrumentId == 60;
}

} // namespace Quorvel::JuceQuorvelLib
