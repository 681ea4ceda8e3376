#pragma once

// The controller's macro and parameter-mapping manager. A macro is a parameter whose value drives a set of target
// parameters through mapping slots (each with a range, a bipolar amount and a breakpoint envelope); which target a
// mapping slot drives is itself stored in a parameter, so mappings travel with presets and undo like any other value.
//
// Threads: everything runs on the message thread except UpdateBaseValues, AddMappingForProcess and ApplyMacroValue,
// which the processor host calls on its parameter path. Those read an immutable snapshot of the live slot states and
// of the base values that the message thread publishes (PublishProcessSnapshot) and swaps in atomically; retired
// snapshots are freed on the message thread once the processing thread no longer reads them.

#include "basictools/PublishedSnapshot.h"
#include "basictools/math/ArithmeticExpression.h"
#include "wrapperlib/src/Macros/MappingData.h"
#include "wrapperlib/src/Macros/MappingHost.h"
#include "wrapperlib/src/Macros/MappingTypes.h"
#include "basictools/params/BaseParameter.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessHostServices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Quorvel::WrapperLib
{

class BaseController;
class InstrumentParamDescProxy;
class IMidiAssignmentManager;
class IPresetManager;

// The instrument a part slot is built for.
struct SlotInstrumentInfo
{
    int32_t instrumentId = 0;
};

// A target after its conditions were resolved.
struct ResolvedMappingEntry
{
    std::string name;
    EnvelopeSpec envelope;
};

// Position of a mapping slot within its family.
struct MappingPosition
{
    const FamilyState* family = nullptr;
    size_t index = 0;
};

// What the processing thread reads: the live slot states, the stored targets of the mapping slots and the base
// values, as they were when the snapshot was published.
struct MacroProcessSnapshot
{
    std::array<SlotMappingState, kMappingSlotCount> states;
    // Mapping-slot parameter id -> stored target value (-1 none).
    tsl::hopscotch_map<int32_t, int32_t> storedTargets;
    std::vector<BaseValue> baseValues;
    uint32_t selectedSlot = 0;
    uint32_t currentSlot = 0;
};

class ParamMappingMgr : public IParamListener
{
public:
    // Binds to the plug-in controller.
    ParamMappingMgr(BaseController* controller, IMidiAssignmentManager* midiConfig,
                    InstrumentParamDescProxy* descriptors);
    // Binds to any controller implementation (not owned).
    ParamMappingMgr(IMappingController* host, IMidiAssignmentManager* midiConfig,
                    InstrumentParamDescProxy* descriptors);
    ~ParamMappingMgr() override;
    ParamMappingMgr(const ParamMappingMgr&) = delete;
    ParamMappingMgr& operator=(const ParamMappingMgr&) = delete;

    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) override;

    // --- Life cycle -------------------------------------------------------------------------------------------------
    // Reads the mapping file and builds slot 0's pending macro list and mappables; false when the file is damaged.
    // A second call returns true and changes nothing.
    bool Init(IPresetManager* presetManager, int32_t instrumentId);
    void Release();
    // Forgets the controller (terminate).
    void Detach();
    bool IsInitialised() const { return mInitialised; }
    void SetControllerNames(std::vector<std::string> names) { mControllerNames = std::move(names); }

    // --- Mapping file -----------------------------------------------------------------------------------------------
    bool LoadConfig();
    bool LoadMappedParams(const xml_tools::Node& node, const std::string& prefix, int32_t blockIndex);

    // --- Slots ------------------------------------------------------------------------------------------------------
    bool InitializeSlot(uint32_t slot, int32_t instrumentId, const SlotInstrumentInfo& info);
    // Swaps the slot's pending and live states, rebuilds the macro id set and publishes the processing snapshot.
    void ActivatePendingSlot(uint32_t slot);
    void ResetSlot(uint32_t slot);
    void RebuildMacroIdSet();
    // Fills targetIds of the slot's live families from the stored mapping-slot values.
    void SyncTargetIdsFromSlotParams(uint32_t slot);
    uint32_t GetCurrentMappingPage(int32_t type) const;
    ResolvedMappingEntry ResolveMappingEntry(const MappingEntry& entry, int32_t instrumentId, int32_t slot);

    // --- Assign mode ------------------------------------------------------------------------------------------------
    void PublishAssignTarget(int32_t paramId);
    void SetAssignMode(bool on);
    void SetSplitPointMode(bool on);

    // --- Queries ----------------------------------------------------------------------------------------------------
    bool GetMappedTargetOfMappable(int32_t mappableId, const MacroDef& def, int32_t& out, size_t n);
    bool GetMappedTarget(int32_t mappableId, int32_t& out, size_t n);
    bool GetFirstMappedTarget(int32_t mappableId, int32_t& out);
    bool GetMappedTargetByName(const std::string& name, int32_t& out, size_t n, int32_t slot);
    bool FindMappingRecord(int32_t macroId, size_t n, int32_t& slotParamId, MappingRecord& record,
                           MappingPosition& out);
    std::vector<int32_t> GetMacrosTargeting(int32_t targetId);
    bool GetMacroNumber(int32_t paramId, int32_t& number);
    int32_t GetHardwareMappedTarget(int32_t macroIndex);
    bool FindInFirstSlotTable(int32_t paramId);
    bool FindInSecondSlotTable(int32_t paramId);
    void CollectMappingOwners(std::unordered_set<int32_t>& out) const;
    void GetDisplayName(int32_t paramId, std::string& name, std::string& prefix);
    std::string GetTargetDisplayText(int32_t paramId, bool withPrefix);
    void RefreshDisplayText(int32_t paramId);
    void ApplyLinks(int32_t changeKind, int32_t paramId);
    void DumpMappingState(int32_t paramId);

    // --- Mapping edits ----------------------------------------------------------------------------------------------
    // Assigns targetId (-1: none) to mapping `index` of the mappable; -1 as index means 0 for a single mapping.
    // Recorded in the edit history unless it is being replayed.
    void SetMappedParameterModel(uint32_t macroId, uint32_t targetId, int32_t index);
    void WriteMappingSlot(int32_t slotParamId, int32_t destSlot, int32_t targetId, FamilyState& family,
                          size_t position);
    // Straight envelope from (0, 0) to (1, 1), amount 1, range [0, 1], base and total 0.
    void ResetMappingSlotParams(const MappingRecord& record);
    // Inserts (x, y) as the second point unless it already lies on the envelope; false when it does.
    bool PlaceEnvelopePoint(const MacroEnvelope& envelope, float x, float y);
    // Keeps the target's value when mapping `index` of macro `macroIndex` (-1: the edited macro) is (re)assigned.
    void FitMappingToTarget(int32_t macroIndex, int32_t index);
    // Re-assigns the mappings of a macro whose range left [0, 1]; true when something was re-assigned.
    bool RemapParameter(uint32_t slot, uint32_t macroIndex);
    void SelectEditedMacro(int32_t macroIndex);
    // The macro selected by "Macro Edited" (0 when it is missing).
    int32_t GetEditedMacroIndex();
    // The number of macros ("Macro Edited" step count, 0 when it is missing).
    int32_t GetMacroStepCount();
    void AssignToEditedMacro(int32_t paramId);
    void AssignToAssignTarget(int32_t paramId);
    bool AssignTargetByName(const std::string& sourceName, const std::string& targetName, int32_t index,
                            int32_t indirection);

    // --- Slot loading -----------------------------------------------------------------------------------------------
    // Rebuilds the live state of mCurrentSlot (of `slot` for the call when onlyBlock is given) from its mapping-slot
    // parameters: targets, range checks, listeners, base values and widget texts.
    // Presets written by older releases are converted on the way: targets of the old per-slot numbering and targets
    // that moved onto the instruments' macro parameters. Default targets are re-applied where the flags ask.
    void LoadCurrentSlot(int32_t changeKind, bool reloadHwMappings, bool reloadMacros, bool reloadOddHwMappings,
                         uint32_t slot, std::optional<uint64_t> onlyBlock);
    // Decides from the preset being loaded which default mappings the load of `slot` re-applies. The three reload
    // flags are overwritten; anyMacroInUse is only ever set.
    void ComputeSlotLoadFlags(const JuceQuorvelLib::PresetData& preset, int32_t changedSlot, uint32_t slot,
                              bool& reloadHwMappings, bool& reloadMacros, bool& anyMacroInUse,
                              bool& reloadOddHwMappings) const;

    // --- Slot selection, macro generation and refresh ---------------------------------------------------------------
    // Selects a part for the hardware controller through the preset browser and shows it in "MapControllerTab".
    // Throws std::runtime_error when the preset manager has no browser controller.
    void ProcessHardwareSlotSelect(int32_t browserSlot, uint32_t index);
    // Fills slot 0's macros (one when `single`) from the hardware mappings of part 1 and/or 2 and names them; false
    // for a single index beyond the macros.
    bool GenerateMacro(int32_t part, size_t index, bool single);
    // Texts of the hardware selectors and macro names; `editorRebuilding` ignores macro-name changes until the call
    // with false after the rebuild.
    void RefreshAllMappings(bool editorRebuilding);
    void SetTargetBaseValue(int32_t changeKind, int32_t targetId, const ParamValue& value);
    void PublishMacroAssignment(int32_t paramId, bool flag);
    // Whether any macro of the selected slot drives a target (of the page: an internal target).
    bool HasMappingsOnAnyMacro();
    bool HasMappingsOnAnyMacroOfPage();
    // True when the id was already transferred; otherwise remembers it.
    bool AddUniqueId(int32_t id);
    void RefreshAssignWidgets(int32_t sourceId, int32_t targetId, int32_t index);
    void UpdateAssociatedMacroFlag(IAssignWidget& widget, const MacroDef& def);
    void OnMacroNameChanged(uint32_t nameParamId);

    // --- Events and assign target -----------------------------------------------------------------------------------
    struct HardwareMapping
    {
        int32_t hardwareParamId = kNoMappingId;
        int32_t firstTarget = kNoMappingId;
        int32_t secondTarget = kNoMappingId;
        int32_t run = 0;
    };
    int32_t SetAssignTarget(int32_t paramId);
    // Chooses which parts' mapping states a preset needs, loads them and selects the part shown. `afterEachSlot` is
    // called after each part was loaded.
    void SelectSlot(int32_t slot, const std::function<void()>& afterEachSlot = {});
    std::vector<HardwareMapping> CollectHardwareMappings();

    // --- Widgets ----------------------------------------------------------------------------------------------------
    void RegisterMacroPanel(IMacroPanel* panel) { mMacroPanel = panel; }
    void UnregisterMacroPanel(IMacroPanel* panel)
    {
        if (mMacroPanel == panel)
        {
            mMacroPanel = nullptr;
        }
    }
    IMacroPanel* GetMacroPanel() const { return mMacroPanel; }
    // Registers a selector for its source parameter in the live state of the source's slot (and unregisters it).
    void RegisterAssignWidget(int32_t sourceId, IAssignWidget* widget);
    void UnregisterAssignWidget(int32_t sourceId, IAssignWidget* widget);

    // --- Macro values (message thread) ------------------------------------------------------------------------------
    // Appends the records of every mapping slot, in the live states, that drives the target and has an owner.
    void AddMapping(int32_t targetId, MappingRecordSet& out) const;
    float ComputeMappingContribution(const MappingRecord& record, ParamInterface* target);
    void ApplyTargetValue(int32_t changeKind, int32_t targetId, const ParamValue& base);
    void SetMacroValue(int32_t macroId, const ParamValue& value);
    void ForwardMappedValue(int32_t changeKind, int32_t paramId, const ParamValue& value);
    void OnMappingParamChanged(int32_t changeKind, int32_t paramId, const ParamValue& value);
    void PropagateDirectMappings(const MappingRecordSet& records, int32_t targetId, const ParamValue& base,
                                 const ParamValue& newValue);
    void PublishMappingValues(const MappingRecordSet& records, int32_t targetId, const ParamValue& base,
                              const ParamValue& newValue);

    // --- Macro values (processing thread) ---------------------------------------------------------------------------
    // Publishes the current live states and base values for the processing thread and frees retired snapshots that
    // it no longer reads. Message thread.
    void PublishProcessSnapshot();
    // Appends a copy of the published base values.
    void UpdateBaseValues(std::vector<BaseValue>& out) const;
    // AddMapping over the published snapshot.
    void AddMappingForProcess(int32_t targetId, MappingRecordSet& out) const;
    // Computes every target of the macro from the published snapshot and the host's current values.
    void ApplyMacroValue(int32_t macroId, const ParamValue& value, const SlotValues& values,
                         std::vector<MappedValue>& results, std::vector<BaseValue>& baseValues,
                         MappingMessageTable& table, MacroTargetCache& cache) const;
    // Set whenever stored mapping targets or the published mapping state change; the host clears it.
    bool TakeMappingsDirty() { return mMappingsDirty.exchange(false); }
    // Number of snapshots waiting to be freed (tests).
    size_t GetRetiredSnapshotCount() const { return mProcessSnapshot.GetRetiredCount(); }

    // --- State ------------------------------------------------------------------------------------------------------
    BaseController* GetController() const { return mController; }
    IMappingController* GetHost() const { return mHost; }
    IMidiAssignmentManager* GetMidiConfig() const { return mMidiConfigManager; }
    InstrumentParamDescProxy* GetDescriptors() const { return mParameterDescriptors; }
    // The macro being edited (-1 none).
    int32_t GetCurrentMacro() const { return mCurrentMacro; }
    const std::vector<MappingFamily>& GetMappingFamilies() const { return mMappingFamilies; }
    const DefaultMacroTable& GetDefaultMacroMappings() const { return *mDefaultMacroMappings; }
    const InstrumentDataTable& GetInstrumentData() const { return *mInstrumentData; }
    const SlotMappingState& GetSlotState(uint32_t slot) const { return mSlotStates.at(slot); }
    SlotMappingState& GetSlotState(uint32_t slot) { return mSlotStates.at(slot); }
    const SlotMappingState& GetPendingSlotState(uint32_t slot) const { return mPendingSlotStates.at(slot); }
    const std::unordered_set<int32_t>& GetMacroIds() const { return mMacroIds; }
    const std::vector<BaseValue>& GetBaseValues() const { return mBaseValues; }
    bool IsMacro(int32_t id) const { return mMacroIds.count(id) != 0; }

    // Public state read and set by the controller and the editor.
    bool mAssignMode = false;
    int32_t mAssignTarget = kNoMappingId;
    uint32_t mSelectedSlot = 0;
    uint32_t mEditedPart = 0;
    uint32_t mCurrentSlot = 0;
    bool mHwSelectInProgress = false;
    bool mIgnoreSlotParams = false;
    bool mSelectingSlot = false;
    bool mInSelectSlot = false;
    bool mSlotsReady = false;
    bool mSelectLocked = false;
    bool mMappingsEdited = false;
    // Set while the controller applies a host state.
    bool mStateRestoring = false;
    std::atomic<bool> mMappingsDirty{false};
    bool mHwSplitHold = false;
    std::vector<int32_t> mHwTransferredIds;

private:
    float ReadFloat(int32_t id);
    // The stored target of a mapping slot qualified with the family's destination slot (-2: unchanged).
    int32_t QualifyStoredTarget(int32_t stored, int32_t destSlot) const;
    // The destination slot of a family for a part slot (-1 replaced by the slot).
    int32_t FamilyDestSlot(const std::string& familyName, uint32_t slot) const;
    // The stored target of a mapping-slot parameter (its first four bytes, whatever the value type); -1 when none.
    int32_t ReadStoredTarget(int32_t id);
    void WriteFloat(int32_t changeKind, int32_t id, float value);
    void WriteStoredTarget(int32_t changeKind, int32_t id, int32_t target);
    bool GetSlotIdFromParamId(int32_t id, uint32_t& slot) const;
    const MacroDef* FindMappable(int32_t id, uint32_t& slot) const;
    void StopListeningTo(int32_t id);
    void ListenTo(int32_t id);
    bool FamilyKind(const std::string& name, std::map<std::string, std::pair<int32_t, int32_t>>& cache, uint32_t slot,
                    int32_t& kind, int32_t& effectiveSlot) const;
    std::optional<int32_t> FindParamByName(uint32_t slot, const std::string& name) const;
    bool EvaluateConditionTest(const MappingCondition& condition, int32_t paramId) const;

    IMappingController* mHost = nullptr;
    std::unique_ptr<IMappingController> mOwnedHost;
    BaseController* mController = nullptr;
    IPresetManager* mPresetManager = nullptr;
    bool mInitialised = false;
    IMidiAssignmentManager* mMidiConfigManager = nullptr;
    InstrumentParamDescProxy* mParameterDescriptors = nullptr;
    std::vector<std::string> mControllerNames;
    std::vector<MappingFamily> mMappingFamilies;
    std::vector<BaseValue> mBaseValues;
    std::array<SlotMappingState, kMappingSlotCount> mSlotStates;
    std::array<SlotMappingState, kMappingSlotCount> mPendingSlotStates;
    std::unordered_set<int32_t> mMacroIds;
    std::unique_ptr<DefaultMacroTable> mDefaultMacroMappings;
    std::unique_ptr<InstrumentDataTable> mInstrumentData;
    std::vector<uint32_t> mReservedListened;
    int32_t mCurrentMacro = -1;
    IMacroPanel* mMacroPanel = nullptr;

    // The processing snapshot: the published one, the one the processing thread reads now, and the retired ones.
    mutable PublishedSnapshot<MacroProcessSnapshot> mProcessSnapshot;
};

// The value of a range or envelope text: the fallback when empty, a number without constants, else an arithmetic
// expression over the constants; a failure logs "Invalid formula TEXT" and gives -1.
float EvaluateMappingFormula(const std::string& text, const ConstantTable& constants, float fallback);

} // namespace Quorvel::WrapperLib
