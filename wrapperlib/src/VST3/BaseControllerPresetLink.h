#pragma once

// Binds the preset code to the plug-in's controller. Values of an asynchronous load are prepared here, off the
// controller's live parameters, and written into them when step two commits the prepared set; the prepared set runs
// the instrument of the live set.
//
// The link also serves the preset manager's requests beyond loading (undo, macro remapping, reserved parameters,
// descriptors, part preferences) from the controller, and keeps the preset state a load stores for undo until the
// load pushes it as one undoable change.

#include "jucequorvellib/src/Preset/PresetControllerLink.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "jucequorvellib/src/Preset/PresetServicesLink.h"
#include "wrapperlib/src/VST3/UndoHistory.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace Quorvel::WrapperLib
{

class BaseController;
class BaseParameter;

class BaseControllerPresetLink : public IPresetControllerLink, public IPresetServicesLink
{
public:
    explicit BaseControllerPresetLink(BaseController& controller) : mController(controller) {}

    uint32_t GetPartCount() const override;
    uint32_t GetPartInstrumentId(uint32_t part, uint32_t slotSet) const override;
    std::optional<ParamValue> GetParamValue(uint32_t id, uint32_t slotSet) const override;
    void ApplyPresetParamValue(uint32_t slotSet, uint32_t id, const ParamValue& value, int32_t mode) override;
    void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value) override;
    std::optional<uint32_t> GetWellKnownParamId(uint32_t index, uint32_t part) const override;
    std::shared_ptr<void> EnterSlotSet(uint32_t /*slotSet*/) override { return nullptr; }

    bool IsLoadPending() const override { return mLoadPending.load(); }
    void SetLoadPending(bool pending) override { mLoadPending.store(pending); }
    bool IsLoading() const override { return mLoading.load(); }
    void SetLoading(bool loading) override { mLoading.store(loading); }
    bool IsRestoringState() const override { return mRestoringState.load(); }
    void SetRestoringState(bool restoring) { mRestoringState.store(restoring); }

    void ReconcilePreparedSlot(uint32_t part) override;
    void CommitPreparedSlot(uint32_t part, uint32_t slotSet) override;
    // Keeps the unsaved and state-only values in the second slot (exchange 1 only), then the controller's
    // SwapParameterBlock, which also consumes the engine change request that SwapSoundEngine answered.
    void ExchangePartSlots(uint32_t part, int32_t exchange) override;
    // Keeps the audio thread away from the part's engines (every slot's for part 0) while a load brings its values
    // live; a second unlock does nothing.
    void LockSlotProcessing(bool lock, uint32_t part) override;
    // The loaded values reach the engines: every part's (or the one part's) processor is bound again and receives
    // the slot's current values (slot set 0 only).
    bool RebindPartsToProcessors(uint32_t part, uint32_t slotSet) override;

    // --- Engine swaps of a load
    // Engines are always switched through the controller, which itself exchanges them at once while the audio thread
    // is idle (or without processor host) and hands them to the audio thread otherwise.
    bool IsProcessing() const override { return true; }
    bool SwapsSoundEngines() const override { return true; }
    // Part 0 switches to `instrumentId` (with `part1`/`part2` for the further processor slots). A part whose record
    // already runs the instrument keeps its engine. With a processor host the new engine is placed in the incoming
    // table first; when it cannot be created the current engine stays.
    void SwapSoundEngine(uint32_t instrumentId, uint32_t part1, uint32_t part2, uint32_t slotSet) override;
    void SwapSoundEngineForSlot(uint32_t part, uint32_t instrumentId, uint32_t slotSet) override;

    // --- Preset loads for undo
    // Remembers the current preset as the before state, the preset the browser shows selected and the undo system's
    // recording switch, then switches recording off. Nothing while replaying, with the undo switch off, before
    // initialisation, while a host state is applied, or when a state is already stored.
    void StorePresetStateForUndo(int32_t part) override;
    // Records the stored before state and the current preset as one undoable change, named by the browser's selection
    // before and after the load, and restores the recording switch. Before initialisation or while a host state is
    // applied the history is cleared instead.
    void PushPresetUndoableChange() override;
    // The controller's undo switch; switching it off with `clear` empties the history.
    void SetUndoFeatureOn(bool on, bool clear);
    bool HasStoredUndoState() const { return mUndoStateStored; }

    // --- IPresetServicesLink
    // The controller the services forward to (BaseControllerPresetServices.cpp).
    BaseController* GetBaseController() const { return &mController; }
    bool StartPresetPackDownload(int32_t productId, const std::string& destinationPath,
                                 const std::string& contentDescription) override;
    void UpdatePurchasablePacks(bool reload, bool notify) override;
    void ShowNks2Viewer() override;
    void ReloadCurrentSlotMappings(uint32_t slot, std::optional<uint64_t> onlyBlock) override;
    bool ApplyStateFromPresetData(JuceQuorvelLib::PresetData& data) override;
    bool LoadParameterFile(int32_t instrumentId) override;
    void SetHardwareScreenText(const std::string& text) override;
    void PlayPreviewUrl(const std::string& url) override;
    IUndoSystemGetter* GetUndoSystemGetter() override;
    JuceQuorvelLib::PresetData GetControllerLivePresetData() override;
    Undo::UndoSystem* GetUndoSystem() override;
    bool IsUndoFeatureOn() const override { return mUndoFeatureOn; }
    bool GetRememberedUndoRecording() const override { return mRememberedRecording; }
    void ClearStoredUndoState() override;
    bool RemapParameter(uint32_t part, uint32_t macroIndex) override;
    void SetMappingEditedPart(int32_t part) override;
    bool IsMappingAssignModeOn() const override;
    void SwitchMappingAssignModeOff() override;
    // "MIDI Assign" of part 0 at 0.5 or more.
    bool IsMidiLearnOn() const override;
    std::optional<uint32_t> GetReservedInternalParamId(uint32_t index, uint32_t part) const override;
    const ParameterDescriptor* DescribeParam(uint32_t id) const override;
    float GetParamFloatValue(uint32_t id) const override;
    std::optional<float> GetPartPreferenceFloat(uint32_t part, const std::string& name) const override;
    void SetPartPreferenceFloat(uint32_t part, const std::string& name, float value) override;
    std::optional<std::string> GetPartPreferenceText(uint32_t part, const std::string& name) const override;
    void SetPartPreferenceText(uint32_t part, const std::string& name, const std::string& text) override;
    void SavePartPreferences(uint32_t part) override;
    bool IsControllerInitialised() const override;

private:
    // A parameter of the live set, or null.
    BaseParameter* FindLive(uint32_t id) const;
    // Flags the part's engine record for a change to `instrumentId` and prepares the incoming engines of `slots`;
    // false when nothing is to be switched.
    bool RequestEngineChange(uint32_t part, uint32_t instrumentId, const std::vector<uint32_t>& slots);

    BaseController& mController;
    // Whether this link holds the slot locks of `mLockedPart`.
    bool mSlotsLocked = false;
    uint32_t mLockedPart = 0;
    bool mUndoFeatureOn = true;
    // The stored before state of a load (see StorePresetStateForUndo).
    bool mUndoStateStored = false;
    bool mRememberedRecording = true;
    int32_t mStoredUndoPart = 0;
    bool mStoredModified = false;
    // The preset the browser showed selected before the load.
    std::string mStoredBrowseName;
    JuceQuorvelLib::PresetData mStoredPreset;
    std::atomic<bool> mLoadPending{false};
    std::atomic<bool> mLoading{false};
    std::atomic<bool> mRestoringState{false};
    mutable std::mutex mPreparedMutex;
    // The values an asynchronous load prepared, in the order they were applied.
    std::vector<std::pair<uint32_t, ParamValue>> mPrepared;
};

} // namespace Quorvel::WrapperLib
