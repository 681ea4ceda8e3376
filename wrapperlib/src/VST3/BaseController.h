#pragma once

#include "wrapperlib/src/Macros/ParamMappingMgr.h"
#include "wrapperlib/src/Midi/MidiServices.h"
#include "wrapperlib/src/Midi/ProcessMidiAssignments.h"
#include "wrapperlib/src/Params/ContentLoader.h"
#include "wrapperlib/src/Params/IParamDescriber.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorsMixer.h"
#include "basictools/CallbackGuard.h"
#include "wrapperlib/src/VST3/ControllerParamAccess.h"
#include "wrapperlib/src/VST3/ControllerServices.h"
#include "wrapperlib/src/VST3/ControllerState.h"
#include "wrapperlib/src/VST3/ControllerUnits.h"
#include "wrapperlib/src/VST3/HostEditQueue.h"
#include "wrapperlib/src/VST3/InstrumentSlot.h"
#include "wrapperlib/src/VST3/JuceGuiLayer.h"
#include "wrapperlib/src/VST3/NksPages.h"
#include "wrapperlib/src/VST3/PurchasableContent.h"
#include "wrapperlib/src/Remote/RemoteController.h"
#include "wrapperlib/src/VST3/ControllerPeripherals.h"
#include "wrapperlib/src/VST3/StandaloneHostLink.h"
#include "wrapperlib/src/VST3/SingleComponentEffect.h"
#include "wrapperlib/src/VST3/TailEstimate.h"

#include <juce_events/juce_events.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <array>
#include <atomic>
#include <bitset>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvel::WrapperLib
{

class BaseControllerMessageListener;
class HostEditWake;

// The product's instrument id and product index.
constexpr uint32_t kProductInstrumentId = 106;
constexpr const char* kProductDisplayName = "Tessaro";
// Slots the descriptor view is sized for.
constexpr int32_t kDescriptorSlotCount = 3;
// Parts (instrument slots) of the controller.
constexpr uint32_t kPartCount = 2;
constexpr uint32_t kNoParamId = 0xFFFFFFFFu;

// Constructed first and destroyed last: keeps the JUCE GUI layer (and the plug-in's own message thread, see
// JuceGuiLayer.h) alive while any controller exists. It also holds the message manager lock from its construction
// until the controller's constructor ends, and from the start of the destruction to its own destructor, so that no
// message callback runs beside a controller being built or torn down on the host's thread.
class BaseControllerInitFirst
{
protected:
    BaseControllerInitFirst();
    ~BaseControllerInitFirst();
    BaseControllerInitFirst(const BaseControllerInitFirst&) = delete;
    BaseControllerInitFirst& operator=(const BaseControllerInitFirst&) = delete;
    // Takes the lock for the rest of the destruction (nothing when it is held already).
    void HoldMessageThreadUntilDestroyed();
    // Ends the lock taken for the construction.
    void EndConstructionLock() { mHostCallLock.reset(); }

private:
    std::unique_ptr<ScopedHostCallLock> mHostCallLock;
};

// The engine switch record beside each instrument slot (the instrument the slot plays and the busy flag of a switch).
struct SlotEngineState
{
    uint32_t mInstrumentId = 0;
    std::atomic<bool> mBusy{false};
    // The slot needs a new engine (set by the preset loading, consumed by the swap and the part exchange).
    bool mEngineChangeRequested = false;
    // The slot's mapping records are to be exchanged after a part exchange.
    bool mMappingExchangePending = false;
    // 0 idle, 1 swap requested by the message side, 2 fading out, 3 faded out (the old engine may be released).
    std::atomic<int32_t> mSwapState{0};
    // 1 a new engine is pending, 2 taken over by the audio thread, 3 finished (the message side may release it).
    std::atomic<int32_t> mEngineState{0};
    uint32_t mPreviousEngineId = 0;
    uint32_t mCurrentEngineId = 0;
    uint32_t mNextEngineId = 0;
};

class ISlotsHolder
{
public:
    virtual ~ISlotsHolder() = default;
    // The slot and its engine state for a slot number and a part; null slot when there is none.
    virtual std::pair<ISlot*, SlotEngineState*> GetSlot(uint32_t slotNumber, uint32_t part) = 0;
};

// The record through which a parameter is looked up inside a slot.
struct SlotData
{
    ISlot* mSlot = nullptr;
    SlotEngineState* mSlotInfo = nullptr;
    const InstrumentParamDescProxy* mDescriptors = nullptr;
    int32_t mSlotId = 0;
    uint32_t mPart = 0;
};

// The parameter tables of the slots and the controller's descriptor view.
class IParametersModifier
{
public:
    IParametersModifier() : mDescriptorView(kDescriptorSlotCount, kProductInstrumentId) {}
    virtual ~IParametersModifier() = default;

    virtual std::optional<float> GetSlotParamFloat(uint32_t id, const SlotData& slotData) const = 0;
    // The part slot exchange after a preset load (see BaseController::SwapParameterBlock).
    virtual void SwapParameterBlock(uint32_t slot, int32_t exchange) = 0;
    const InstrumentParamDescProxy& GetDescriptorView() const { return mDescriptorView; }

    // The values a slot's engine receives after the slot's own parameters whenever a processor is bound to the slot:
    // (slot-qualified parameter id, normalized value) pairs in the order they were set; a later value of the same id
    // replaces the earlier one. Message thread.
    const std::vector<std::pair<uint32_t, float>>& GetSlotBindingValues(uint32_t slot) const
    {
        static const std::vector<std::pair<uint32_t, float>> kNone;
        return slot < mSlotBindingValues.size() ? mSlotBindingValues[slot] : kNone;
    }
    void SetSlotBindingValue(uint32_t slot, uint32_t id, float value)
    {
        if (slot >= mSlotBindingValues.size())
        {
            return;
        }
        for (auto& [listed, listedValue] : mSlotBindingValues[slot])
        {
            if (listed == id)
            {
                listedValue = value;
                return;
            }
        }
        mSlotBindingValues[slot].emplace_back(id, value);
    }
    void ClearSlotBindingValues(uint32_t slot)
    {
        if (slot < mSlotBindingValues.size())
        {
            mSlotBindingValues[slot].clear();
        }
    }

protected:
    bool mModifierInitialized = false;
    InstrumentParamDescProxy mDescriptorView;
    std::array<std::vector<std::pair<uint32_t, float>>, kDescriptorSlotCount> mSlotBindingValues;
};

// The controller as the user interface and the libraries see it.
class IBaseController
{
public:
    virtual ~IBaseController() = default;
    virtual void LoadResources(const std::string& name) = 0;
    virtual bool IsParamOptimizeSaveByName(const std::string& name, float* defaultValue,
                                           uint32_t instrumentId) const = 0;
    virtual bool IsParamSavedInStateByName(const std::string& name, float* defaultValue,
                                           uint32_t instrumentId) const = 0;
    virtual bool IsParamSavedInPresetByName(const std::string& name, float* defaultValue,
                                            uint32_t instrumentId) const = 0;
    virtual bool IsParamResetOnLoadByName(const std::string& name, uint32_t instrumentId) const = 0;
    virtual bool GetMemberFlag() const = 0;
    virtual bool TakeProcessingFlag() = 0;
};

// The one object a host creates for the instrument: the VST3 component, audio processor and edit controller, the
// MIDI assignment manager, the parameter manager of the user interface, and the owner of every plug-in service.
class BaseController : public BaseControllerInitFirst,
                       public SingleComponentEffect,
                       public Steinberg::Vst::IMidiMapping,
                       public IBaseController,
                       public IParamManager,
                       public IMidiAssignmentManager,
                       public IParamListener,
                       public IParametersModifier,
                       public StandaloneHostNotifier,
                       public IStandaloneHostListener,
                       public IPresetManager::IListener,
                       public IUndoSystemGetter,
                       public ISlotsHolder,
                       public IParamDescriber,
                       public Undo::IParameterEditTarget,
                       public nks::INKS1Plugin,
                       public nks::INKSMetadataPlugin
{
public:
    BaseController();
    ~BaseController() override;
    BaseController(const BaseController&) = delete;
    BaseController& operator=(const BaseController&) = delete;

    // --- FUnknown ---------------------------------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return SingleComponentEffect::addRef(); }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return SingleComponentEffect::release(); }

    // --- IPluginBase, IComponent and IAudioProcessor (the processing side) -------------------------------------------
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) SMTG_OVERRIDE;
    // What the slot mixer reads from the host's process context: tempo, transport state and the project time in
    // beats (the project time in samples always comes). No time signature, chord, cycle or system time.
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE;
    // The longest tail after the last note: kInfiniteTail while a main rack slot runs a reverb or an echo with
    // feedback, else the amplitude envelope's release plus the echoes' and the short effects' tails (see TailEstimate).
    // Read from a cache that the message thread refreshes; any thread may ask.
    Steinberg::uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE;
    // Marks the output channels whose block is all exact zeros in their bus's silence flags (and clears the others).
    static void MarkSilentOutputs(Steinberg::Vst::ProcessData& data);

    // --- Tail length (BaseControllerTail.cpp) -----------------------------------------------------------------------
    // Resolves the tail's parameters in slot 0's instrument, listens to them and computes the tail once.
    void BindTailEstimate();
    // Recomputes the cached tail from the current values and the sample rate (message thread).
    void RefreshTailSamples();
    // A watched parameter changed: recomputes at once on the message thread, else once on the message thread later.
    void ScheduleTailRefresh();

    // Builds the processor host (engine libraries, data manager, mixer) and declares the buses. False when the
    // engine libraries could not be set up.
    bool InitProcessing();
    virtual std::unique_ptr<ProcessDataManager> CreateProcessDataManager();
    // Deactivation and the end of processing: the next block starts without any note, pedal or bend held before.
    void SilenceOnNextBlock();
    // Binds every part that plays an instrument to its processor.
    bool RebindPartsToProcessors(uint32_t part);
    // The output safety limiter: samples up to +8 dBFS pass, louder ones bend towards +12 dBFS.
    static float LimitSample(float x);
    static void LimitChannel(float* samples, int32_t count);
    // False under the VST2, AU, standalone and AAX wrappers (named by the entry, or by the host context's name).
    bool IsDirectVst3Host() const;
    // The host type code of a host kind: 1 Live, 2 Logic, 3 FruityLoops, 4 Cubase, 5 Sonar, 6 Studio One, 7 ProTools,
    // 8 Main Stage, 9 Garage Band, 10 Reaper, 11 DigitalPerformer, 0 any other.
    static int32_t GetHostTypeCode(int32_t hostKind);
    int32_t GetHostTypeCode() const { return mHostTypeCode; }
    // Creates the preset manager and the state handler (the product controller does; the shared one has none).
    virtual void CreatePresetServices() {}
    // Loads the default ("init") preset of a bank into the default preset record through the state handler; false
    // (record unchanged) without a state handler or when no default preset is found.
    bool InitDefaultPreset(const std::string& bank);
    const JuceQuorvelLib::PresetData& GetDefaultPreset() const { return mDefaultPreset; }
    ProcessorsManager* GetProcessorsManager() const { return mProcessorsManager.get(); }
    ProcessDataManager* GetProcessDataManager() const { return mProcessDataManager.get(); }
    ProcessorsMixer* GetProcessorsMixer() const { return mProcessorsMixer.get(); }
    SlotSwitchState& GetSlotSwitchState() { return mSwitchState; }
    bool IsSampleRateSupported() const { return mSampleRateSupported; }
    // The reserved "MultiCore" switch: a side slot renders on the "Slot B" worker while it is on.
    void SetMultiCore(bool on) { mMultiCore = on; }
    bool IsMultiCore() const { return mMultiCore.load(); }

    // --- Engine swap, slot handshake and engine values (BaseControllerEngineSwap.cpp) -----------------------------
    // Requests the engine engineIds[k] for every slot k whose record for `part` asks for an engine change. With the
    // audio thread running it waits up to 500 ms for the switch at a block boundary ("Timeout before end of engine
    // swap" after that), then releases finished swaps; before the first block the engines are exchanged at once.
    // True when a slot was requested.
    bool SwapSoundEngine(const uint32_t engineIds[3], uint32_t part);
    bool SwapSoundEngineForSlot(uint32_t slot, uint32_t engineId, uint32_t part);
    // Requests a fade of the slot's engine and waits (at most about 100 ms) until the audio thread has taken it.
    void WaitForSlotProcessorIdle(uint32_t slot);
    // Hands every engine left in the incoming table back to the engine cache.
    void ReleaseSlotProcessors();
    // Locks (message-side lock word, retried every 1 ms) or unlocks a slot; slot 0 stands for all slots. Unlocking
    // slot 0 also refreshes the "MultiCore" switch.
    void SetSlotProcessingLocked(bool lock, uint32_t slot);
    bool IsSmoothTransitionEnabled() const;
    // Releases the outgoing engine of every finished swap; true while a slot is still busy.
    bool ReleaseFinishedEngineSwaps();
    // Audio thread, once per block before the mixer: takes pending engines over (immediately or as a fade).
    void ApplyPendingEngineSwaps();
    // Audio thread: installs the pending engine of one slot. The running engine moves to the outgoing table when the
    // outgoing lock word is held by the audio side already or can be taken at once (then the slot is marked switched
    // and OnSlotSwitched runs); the prepared engine always moves from the incoming table to the current one.
    void ApplyPendingEngineSwap(uint32_t slot);
    // Audio thread, after the mixer: advances the running fades by `frames` samples.
    void AdvanceEngineSwapFades(int32_t frames);
    // Message thread, every 20 ms: applies the engine values read back since the last call to the parameters.
    void RefreshEngineValues();
    // Binds the instrument's "stream" data parameters in a slot: each receives the address of the slot's display
    // queue its stream number selects (a number beyond the queues binds nothing). Two parameters with the same number
    // throw CException; a parameter the instrument does not hold is logged and ends the binding. An instrument
    // without descriptors throws std::out_of_range. (BaseControllerStreams.cpp)
    void BindEngineStreams(uint32_t instrumentId, uint32_t slot);
    // Gives the instrument's stream parameters in a slot a null queue address again.
    void UnbindEngineStreams(uint32_t instrumentId, uint32_t slot);
    // The (slot, instrument id) pairs whose streams are bound: slot 0 when it plays an instrument, then every further
    // slot of the current processor table below the part count that plays one.
    std::vector<std::pair<uint32_t, uint32_t>> GetStreamBindingSlots() const;
    bool IsGuiVisible(uint32_t slot) const { return slot < mGuiVisible.size() && mGuiVisible[slot]; }
    void SetGuiVisibleFlag(uint32_t slot, bool visible)
    {
        if (slot < mGuiVisible.size())
        {
            mGuiVisible[slot] = visible;
        }
    }
    void SetEngineRefreshSuspended(bool suspended) { mEngineRefreshSuspended = suspended; }
    void SetSwapWaitEnabled(bool enabled) { mSwapWaitEnabled = enabled; }
    // Hooks: an engine is about to be requested for a slot; a slot's engines were switched (both empty here).
    virtual void PrepareEngineForSlot(uint32_t /*slot*/, SlotEngineState& /*record*/) {}
    virtual void OnSlotSwitched(uint32_t /*slot*/) {}

    // --- IEditController --------------------------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API openAboutBox(Steinberg::TBool onlyCheck) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    // Any thread: the host parameters' records from the table fixed at initialisation (the SDK container's index
    // lookup counts references, which is not safe beside the message thread).
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) SMTG_OVERRIDE;

    // --- IMidiMapping -----------------------------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) SMTG_OVERRIDE;

    // --- MIDI learn and MIDI controller assignments (BaseControllerMidiAssign.cpp) --------------------------------
    // The VST3 MIDI mapping: MPE and fixed controller parameters of slot 0's instrument first, then the MIDI helper
    // parameter of the control (first helper + channel x 130 + control). kResultTrue with the id when assigned.
    Steinberg::tresult MapMidiControllerToParam(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                Steinberg::Vst::CtrlNumber control, Steinberg::Vst::ParamID& id);
    bool IsPitchBendControl(int32_t control) const override;
    bool IsAftertouchControl(int32_t control) const override;
    bool IsNoControl(int32_t channel, int32_t control) const override;
    bool IsMidiLearnActive() const override { return mMidiLearn.load(); }
    // Switches MIDI learn through the reserved "MIDI Assign" parameter (nothing without it).
    void SetMidiLearnActive(bool on) override;
    // Selects the parameter for MIDI learn (-1: none) through "CurrentParamIdSelectedForMidiCCAssignment", then
    // tells the MIDI configuration listeners.
    void SetSelectedParameterId(int32_t paramId, bool flag) override;
    void ClearSelectedParameter() { SetSelectedParameterId(-1, false); }
    // Ids of the reserved "MIDI Assign" and "ParamIdMidiAssignmentChanged" parameters (-1 when absent).
    int32_t GetMidiLearnParamId() const override;
    int32_t GetAssignmentRecordParamId() const override;
    // The name of a parameter's descriptor (slots 0 and 1; the default descriptor beyond).
    std::string GetParamNameForMidi(int32_t paramId) const override;
    void DeleteMidiConfig(const std::string& name, bool factory) override;
    bool UnassignControl(int32_t control, int32_t channel, int32_t kind, bool fallback) override;
    bool SetControlRange(int32_t control, int32_t channel, bool fallback, float minimum, float maximum) override;
    bool IsControlAssigned(int32_t control, int32_t channel, int32_t kind, bool fallback) override;
    // Assigns (control -1: unassigns) like the manager, then sends the assignment record (SMidiAssignmentRecord) to
    // "ParamIdMidiAssignmentChanged" and, with `notify`, asks the host to reread the MIDI mapping.
    bool SetMIDICCAssigned(int32_t paramId, int32_t control, int32_t channel, bool fallback, bool notify) override;
    // The parameter assigned to a control in the current or fallback configuration; kNoParamId when none.
    uint32_t GetAssignedParameterId(int32_t control, int32_t channel, bool fallback) const;
    // A click on a parameter's widget: selects it for MIDI learn, or with `clear` removes its assignments;
    // `fromToggle` switches MIDI learn on (off with `clear`) first.
    void SetLastSelectedParameterId(int32_t paramId, bool clear, bool fromToggle);

    // --- IBaseController --------------------------------------------------------------------------------------------
    void LoadResources(const std::string& name) override;
    bool IsParamOptimizeSaveByName(const std::string& name, float* defaultValue, uint32_t instrumentId) const override;
    bool IsParamSavedInStateByName(const std::string& name, float* defaultValue, uint32_t instrumentId) const override;
    bool IsParamSavedInPresetByName(const std::string& name, float* defaultValue, uint32_t instrumentId) const override;
    bool IsParamResetOnLoadByName(const std::string& name, uint32_t instrumentId) const override;
    bool GetMemberFlag() const override { return mMemberFlag; }
    // Reads the processing flag and clears it in one exchange.
    bool TakeProcessingFlag() override { return mProcessing.exchange(false); }

    // --- IParamManager ----------------------------------------------------------------------------------------------
    void UnregisterController(int32_t paramId, IParamListener* listener) override;

    // --- IParamListener ---------------------------------------------------------------------------------------------
    // A change of a parameter the controller listens to: the NKS key colours follow it.
    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) override;

    // --- IStandaloneHostListener ------------------------------------------------------------------------------------
    // A message of the standalone application (see OnStandaloneHostMessage); a tempo record shorter than a float
    // and a byte is dropped.
    void OnHostNotification(int32_t code, const void* data, size_t size) override;

    // --- nks::INKS1Plugin and nks::INKSMetadataPlugin (BaseControllerServices.cpp) --------------------------------
    intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 selector, intptr_t value, void* data) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API writeMetadata(Steinberg::IBStream* stream) SMTG_OVERRIDE;
    // Attaches the listener and replays the stored data to it.
    void AttachListener(IStandaloneHostListener* listener) override;

    // --- IUndoSystemGetter ------------------------------------------------------------------------------------------
    UndoSystem& GetUndoSystem() override { return mUndoSystem; }
    const UndoSystem& GetUndoSystem() const override { return mUndoSystem; }
    bool HasUndoSystem() const override { return true; }

    // --- ISlotsHolder -----------------------------------------------------------------------------------------------
    std::pair<ISlot*, SlotEngineState*> GetSlot(uint32_t slotNumber, uint32_t part) override;

    // --- IParamDescriber --------------------------------------------------------------------------------------------
    // The descriptor of a slot-qualified id, without logging (the audio thread asks): slot = (id without bit 31) /
    // 1000000; a slot above the part count gives the controller's default descriptor, any other the descriptor of the
    // local id (bit 31 kept) in the instrument of the first slot's record.
    const ParameterDescriptor& DescribeParamForQueue(uint32_t id) const override;
    std::string FloatToString(int32_t precision, float value) const override;

    // --- Parameter access -------------------------------------------------------------------------------------------
    // The part the calling thread addresses: the preset loader's thread sets its own (ScopedPartIndex), others use 0.
    static uint32_t GetPartIndex();
    uint32_t GetPartCount() const { return 1; }
    SlotData MakeSlotData(uint32_t slotNumber, uint32_t part);
    // Throws std::out_of_range "ParamInterface <id> not found" (after logging) when there is no such parameter.
    BaseParameter& GetBaseParameter(uint32_t id);
    BaseParameter* FindBaseParameter(uint32_t id);
    VstParam* FindVstParam(uint32_t id);
    struct SDataView
    {
        const void* mBytes = nullptr;
        uint32_t mSize = 0;
    };
    std::optional<SDataView> FindParamValue(uint32_t id);
    float GetParamFloatValue(uint32_t id);
    std::optional<float> GetSlotParamFloat(uint32_t id, const SlotData& slotData) const override;
    // The descriptor of an id (the view's default descriptor, logged, for a slot out of range).
    const ParameterDescriptor& GetParamDescriptor(uint32_t id) const;
    ParameterDescriptor& GetMutableParamDescriptor(uint32_t id);

    void SetParamTitle(uint32_t id, const std::string& title);
    void SetParamDefaultNormalized(uint32_t id, float value);
    void SetParamValueMapping(uint32_t id, const ValueMapping& mapping);
    void SetParamUnits(uint32_t id, const std::string& units);

    bool SaveSlotPreferences(uint32_t slot, std::optional<uint32_t> id);
    bool UpdateMPESettings(uint32_t id);
    // The controller's side of a value an instrument slot applies.
    void ForwardParamValue(uint32_t id, const ParameterDescriptor& descriptor, float value);
    void ForwardParamData(uint32_t id, uint32_t size, const void* data, const ParameterDescriptor& descriptor);

    // The wrapper kinds an entry point gives the controller before initialize (SetWrapperName): a direct VST3 host,
    // the VST2 entry, the AU wrapper, the standalone application and the AAX wrapper. The wrapper-specific branches
    // compare against them.
    static constexpr const char* kWrapperVst3 = "VST3";
    static constexpr const char* kWrapperVst2 = "VST2 Wrapper";
    static constexpr const char* kWrapperAu = "VST3-AU Wrapper";
    static constexpr const char* kWrapperStandalone = "Standalone Quorvel";
    static constexpr const char* kWrapperAax = "Quorvel AAX Wrapper";
    bool IsAAX() const { return mWrapperName == kWrapperAax; }
    void SetWrapperName(const std::string& name) { mWrapperName = name; }
    bool IsBusyWithPresetOrState();
    int32_t GetPresetManagerCounter() const { return mPresetManager ? mPresetManager->GetStoredInteger() : 0; }

    // --- Services ---------------------------------------------------------------------------------------------------
    // A new UI builder for a slot's editor (the product overrides it). Null until the UI library provides one.
    virtual std::unique_ptr<UI::UIBuilder> CreateUIBuilder(uint32_t processorSlot, uint32_t instrumentId,
                                                           juce::Component* root, double x, double y);
    // The processor handler that receives slot values before initialisation (slot 0 of the current table); null
    // until the processor host exists.
    virtual Processor::IProcessorHandler* GetFirstProcessorHandler();
    // Adds (or replaces) the sound store's sample folder of the manager's instrument, then registers the manager with
    // the editor's missing-sample popup.
    virtual void RegisterSampleFolders(SamplesManager* manager);
    virtual void* GetControllerHook() { return nullptr; }
    virtual void OnResolutionChanged(double /*first*/, intptr_t /*answer*/) {}
    static constexpr bool HasAudioPreview() { return false; }

    IMidiAssignmentManager& GetMidiConfigManager() { return *this; }
    ParamMappingMgr& GetMacroMappingManager() { return *mParamMappingMgr; }
    PerformanceManagerImpl* GetPerformanceManager() const { return mPerformanceManager.get(); }
    ParamListenerRegistry* GetListenerRegistry() const { return mListenerRegistry.get(); }
    NKSHostNotifier& GetNKSHostNotifier() { return mNKSHostNotifier; }
    MainSlot& GetMainSlot(uint32_t part) { return part == 0 ? mMainSlot0 : mMainSlot1; }
    Steinberg::Vst::ParameterContainer& GetSecondContainer() { return mSecondContainer; }
    bool IsInitialized() const { return mInitialized; }
    int32_t GetHostType() const { return mHostType; }
    const std::string& GetWrapperName() const { return mWrapperName; }
    const std::string& GetModuleName() const { return mModuleName; }
    const std::string& GetParameterXmlPath() const { return mParameterXmlPath; }
    const std::string& GetControllersPrefMidiPath() const { return mControllersPrefMidiPath; }
    const std::string& GetAccessibilityStatePath() const { return mAccessibilityStatePath; }
    bool IsFirstConstructed() const { return mFirstConstructed; }
    int32_t GetMidiChannelSetting() const { return mMidiChannel; }
    bool IsMpeEnabled() const { return mMpeEnabled; }
    int32_t GetMpeGlobalChannel() const { return mMpeGlobalChannel; }
    int32_t GetMpeSlideCC() const { return mMpeSlideCC; }
    int32_t GetMpeNoteChannelCount() const { return mMpeNoteChannelCount; }
    Steinberg::IPlugView* GetPlugView() const { return mPlugView; }
    void SetPlugView(Steinberg::IPlugView* view) { mPlugView = view; }
    // Process-wide count of constructed controllers.
    static int32_t GetConstructedCount();

    // --- Initialisation helpers, slot answers and undo gating (BaseControllerInitSupport.cpp) -----------------------
    // The controller name kept when no MIDI device is connected: a generic model ("Generic 9 Knobs", "Generic 9 Knobs
    // + 9 Faders", "Generic MIDI Controller") stays, any other name becomes "Generic MIDI Controller".
    static std::string GetDefaultMidiControllerName(const std::string& storedName);
    // A resolver from a parameter name to its slot-qualified id (slot * 1000000 + index, bit 31 kept for an internal
    // parameter) in the instrument the slot plays when the resolver is made; 0xFFFFFFFF for an unknown name and for a
    // slot without instrument.
    std::function<uint32_t(const std::string&)> GetFunParamNameToId(uint32_t slot);
    // The stored text preference `key` of a slot of the current part; false (value untouched) when absent.
    bool GetSlotPreference(const std::string& key, std::string& value, uint32_t slot);
    // The MIDI assignments at start-up: the plug-in preference files (factory, then the user's), then, when the
    // product names a controllers file, that file and the user's controllers file as fallback configurations (names
    // resolved in part 0), and the "MIDI Controller" choice: no MIDI device is detected here, so a stored generic
    // model stays and any other becomes "Generic MIDI Controller"; the model is selected when the parameter lists it.
    void LoadMidiAssignments();
    // Logs "assert fail  => <message>\nat file : <file>:<line>\n" (category "internal", error), then runs the
    // logger's assertion check of "internal" with the message, which throws std::logic_error when that category
    // admits the level "except".
    static void LogAssertFailure(const std::string& message, int line, const char* file);
    // The saved accessibility switch: 0 when the state file cannot be read, else 0x100 | (first line is "1").
    uint16_t ReadAccessibilityState() const;
    // The end of initialisation, when the instrument has "EnableAccessibility": without a saved switch the parameter's
    // value is saved (SaveAccessibilityState); with one, the process-wide switch and the parameter take it.
    void ApplySavedAccessibilityState();
    // The unsupported-sample-rate notice (posted by setupProcessing): nothing while the rate is supported; else the
    // editor's message popup (when there is one) names the supported range, and the host is asked to restart the
    // component with the latency-changed flag.
    void NotifySamplerateUnsupported();
    static constexpr const char* kSampleRateNoticeTitle = "Unsupported sample rate";
    // The wrapper name of the standalone application.
    static constexpr const char* kStandaloneWrapperName = "Standalone Quorvel";
    // The stage of a preset load's last preset-loaded task.
    static constexpr int32_t kLastPresetLoadStage = 4;
    // False for a slot not below the part count; else whether its record of the current part plays an instrument.
    bool IsSlotInUse(uint32_t slot);
    // Undo listeners (a null listener and a second insertion are ignored; removing an absent one changes nothing).
    void AddUndoListener(UndoSystem::Listener* listener);
    void RemoveUndoListener(UndoSystem::Listener* listener) { mUndoSystem.RemoveListener(listener); }
    // The controller's undo switch: while it is off no parameter change is recorded. Switching it off with
    // `clearWhenOff` also empties the history.
    void SetUndoActive(bool active, bool clearWhenOff);
    bool IsUndoActive() const { return mUndoActive; }

    // --- JUCE GUI layer and the live controllers (BaseControllerGui.cpp) ------------------------------------------
    // initialize's GUI step: with no live controller, logs "JUCE INITIALIZE GUI" and makes the look-and-feel JUCE's
    // default; otherwise logs how many run already. Then the controller joins the list of live controllers (once:
    // a repeated call adds no second entry).
    void AttachToJuceGui();
    // Takes the controller off the list of live controllers; the last one to leave destroys the shared look-and-feel
    // and image cache (JUCE itself stays until the last controller is destroyed).
    void ShutdownJuceGui();
    static int32_t GetLiveControllerCount();
    static bool IsLiveController(const BaseController* controller);
    // Drops the editor view: released until its reference count reaches 0, then forgotten.
    void ReleasePlugView();

    // --- Parameter access by id, index and reserved name (ControllerParamAccess.cpp) -------------------------------
    // Registers the listener for the id in bank 0 (nothing for id -1 or a second registration of the id) and returns
    // the next registration number, which becomes the listener's change origin.
    int32_t RegisterController(uint32_t id, IParamListener* listener, int32_t context = 0);
    void ChangeRegisteredController(IParamListener* listener, uint32_t oldId, uint32_t newId);
    // Removes one registration without looking the parameter up.
    static void UnlistenParam(uint32_t id, IParamListener* listener);
    // Both throw std::out_of_range "ParamInterface <id> not found" (after logging) when there is no such parameter;
    // the second also registers a non-null listener for the id in the current bank.
    ParamInterface& GetParamInterfaceByIndex(uint32_t id);
    ParamInterface& GetParamInterface(uint32_t id, IParamListener* listener);
    bool GetParamDisplayInfo(uint32_t id, bool& isList, uint64_t& itemCount, std::string& name);
    // The bank lookups use: the preset loader's bank on its thread during a load, else 0.
    uint32_t GetCurrentBank() const { return GetPartIndex(); }

    // Fills a slot's rows of the three reserved id tables of a bank from the slot instrument's parameter names.
    void InitPartParamIdCache(uint32_t slot, uint32_t bank);
    std::optional<uint32_t> GetWellKnownParamId(uint32_t index, uint32_t slot) const;
    std::optional<uint32_t> GetReservedVstParamId(uint32_t index, uint32_t slot) const;
    std::optional<uint32_t> GetReservedInternalParamId(uint32_t index, uint32_t slot) const;
    bool HasReservedInternalParam(uint32_t index, uint32_t slot) const;
    bool HasReservedVstParam(uint32_t index, uint32_t slot) const;
    // Null when the slot's instrument has no such parameter.
    ParamInterface* GetWellKnownParamInterface(uint32_t index, uint32_t slot);
    BaseParameter* GetWellKnownBaseParameter(uint32_t index, uint32_t slot);
    // These throw std::out_of_range "ParamInterface for reserved internal|vst <name> not found" when absent.
    ParamInterface& GetReservedInternalParamInterface(uint32_t index, uint32_t slot);
    BaseParameter& GetReservedInternalBaseParameter(uint32_t index, uint32_t slot);
    ParamInterface& GetReservedVstParamInterface(uint32_t index, uint32_t slot);
    BaseParameter& GetReservedVstBaseParameter(uint32_t index, uint32_t slot);
    // Register or remove the listener for a reserved parameter; false when the slot's instrument has none.
    bool ListenReservedInternalParam(uint32_t index, uint32_t slot, IParamListener* listener);
    bool UnlistenReservedInternalParam(uint32_t index, uint32_t slot, IParamListener* listener);
    bool ListenWellKnownParam(uint32_t index, uint32_t slot, IParamListener* listener);
    bool UnlistenWellKnownParam(uint32_t index, uint32_t slot, IParamListener* listener);

    // Sets a parameter of the current bank on behalf of a change origin (2: the controller's own changes), tells its
    // listeners and forwards the value to the engine side; called off the message thread it posts the change there.
    void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value);
    // Writes one preset value into a parameter of the given bank: bank 0 is live (listeners told, engine forwarded),
    // the other bank is being prepared (stored quietly). Modes 1 and 4 are passed by the preset wrapper.
    void ApplyPresetParamValue(uint32_t bank, uint32_t id, const ParamValue& value, int32_t mode);
    // Sets "MIDI Controller" of slot 0 to 0 when the instrument has it.
    void ResetMidiControllerSelection();
    // The live values of the whole instrument as a preset (a default record without a preset manager).
    JuceQuorvelLib::PresetData GetLivePresetData();
    void SetPresetManager(std::unique_ptr<IPresetManager> manager) { mPresetManager = std::move(manager); }
    IPresetManager* GetPresetManager() const { return mPresetManager.get(); }
    // Running sum of the fractional encoder steps of the controllers that accumulate them.
    float& GetEncoderAccumulator() { return mEncoderAccumulator; }

    // --- Units, parameter change path, message listener (BaseControllerUnits.cpp, BaseControllerParamChange.cpp,
    // MessageListener.cpp) -----------------------------------------------------------------------------------------
    // Host units: the root, the 16 per-channel program units with their program lists (when the instrument has
    // "VST_ProgramChange_0"), then one unit per parameter group and per sub-group of a group with several.
    void DeclareUnitsAndProgramLists();
    void ReleaseUnitsAndProgramLists();
    std::vector<SParamGroup> CollectParameterGroups();
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 busIndex, Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) SMTG_OVERRIDE;
    // Fills (instrument id 0: clears) the table of the MIDI controller parameters by name.
    void InitMidiControllerParamTable(uint32_t instrumentId);
    const MidiControllerParamTable& GetMidiControllerParamTable() const { return mMidiControllerParams; }
    // Registers the controller as listener of the reserved parameters of slot 0.
    void RegisterReservedParamListeners();
    const std::map<uint32_t, BaseParameter*>& GetListenedReservedParams() const { return mListenedReservedParams; }

    // The message-thread body of a parameter change by id (posted when called from another thread): false for a slot
    // out of range or a missing parameter, else the result of ApplyParamChange.
    bool ApplyParamChangeById(int32_t kind, uint32_t id, ParamValue& value);
    // One change of a parameter, by change kind: undo record, checks, preset-modified notice, write and listeners,
    // forwarding to the host (performEdit) or the engine. False when refused and for kind 6.
    bool ApplyParamChange(int32_t kind, uint32_t id, ParamValue& value, BaseParameter* parameter, uint32_t slot);
    void RecordParamChangeForUndo(int32_t kind, uint32_t id, const ParamValue& newValue, bool force);
    // Whether a change of `id` from `kind` goes into the undo history: never with the undo switch off, while the
    // history replays or does not record, or while a host state is applied; only for parameters saved in presets
    // (or sample paths) not excluded from the history; kind 3 unless ignored from the processor, kinds 12 and above
    // unless ignored from the user interface, kinds 5, 9 and 10 always, other kinds never.
    bool ShouldRecordUndo(int32_t kind, uint32_t id) const;
    void BeginEdit(int32_t kind, uint32_t id);
    void EndEdit(int32_t kind, uint32_t id);
    bool ProcessInternalParamData(uint32_t id, const ParamValue& value);
    int32_t GetParamIdAutomation() const { return mParamIdAutomation; }
    int32_t GetEditedParamId() const { return mEditedParamId; }
    int32_t GetPerformingParamId() const { return mPerformingParamId; }
    const std::set<uint32_t>& GetOpenEditIds() const { return mOpenEditIds; }
    void SetTerminating(bool terminating) { mTerminating = terminating; }
    void SetEditorBuildInProgress(bool building) { mEditorBuildInProgress = building; }
    void SetSelectingMappingSlot(bool selecting) { mSelectingMappingSlot = selecting; }
    // Whether the JUCE message manager exists and the calling thread is not its thread.
    static bool IsOffMessageThread();

    // The listener that runs posted tasks and the controller timers on the message thread (created on first use).
    BaseControllerMessageListener& GetMessageListener();
    void DetachMessageListener();
    // Posts a controller task (types 2 to 5); runs it at once on the message thread.
    void PostControllerMessage(int32_t type, int32_t arg, float value);
    bool SetParamValueFromAnyThread(int32_t kind, uint32_t id, ParamValue& value);
    void RunControllerTask(int32_t type, int32_t kind, uint32_t paramId, ParamValue& value);
    // A timer tick; false stops the timer.
    bool RunControllerTimer(int timerId);
    void StartControllerTimer(int timerId, int milliseconds);
    void StopControllerTimer(int timerId);
    bool IsPresetNoticePending(uint32_t part) const { return part < kPartCount && mPresetNoticePending[part]; }

    // The undo record of a change (a parameter change in the edit history), then hooks, empty here: a recorded change, the
    // preset-modified notice, the controller tasks of types 2 to 5 and the timers 1 to 3.
    virtual void AddParamUndoRecord(uint32_t id, const ParamValue& oldValue, const ParamValue& newValue);
    // --- Undo::IParameterEditTarget: an undo or redo step sets the value as the controller's own edit ----------
    void ApplyOwnChange(int32_t paramId, const ParamValue& value) override;
    std::string DescribeChange(int32_t paramId, const ParamValue& oldValue, const ParamValue& newValue) override;
    virtual void OnParamChangeRecorded(int32_t /*kind*/, uint32_t /*id*/, const ParamValue& /*value*/) {}
    virtual void OnPresetModifiedNotice(uint32_t /*id*/, uint32_t /*slot*/, int32_t /*singleId*/) {}
    // Type 2 applies the stored host state (ApplyHostState), 3 sends the loaded parts' values for the stage `arg`
    // (the last stage also ends the load), 4 shows the sample-rate notice, 5 loads the mono/stereo default preset of
    // `value`; overrides call this first.
    virtual void OnControllerTask(int32_t type, int32_t arg, const ParamValue& value);
    // Timers 2 (editor focus) and 3 (part button held); false stops the timer.
    virtual bool OnControllerTimer(int timerId);
    // The mono/stereo default preset: 1.0 "Mono", 0.5 "MonoToStereo", 0.0 "Stereo" (that one only in Bitwig), each
    // falling back to the next bank ("Stereo", then "Factory") when it has no default preset. Nothing while a host
    // state is applied; any other value is refused with a warning.
    void LoadMonoStereoDefaultPreset(const ParamValue& value);
    // The editor's view component that timer 2 gives the keyboard focus (none without editor).
    virtual juce::Component* GetEditorViewComponent() const { return nullptr; }

    // --- Host parameter events and MIDI controller assignment (BaseControllerMidi.cpp) ----------------------------
    // A host edit. Off the message thread (automation, audio or worker threads of the host) it never waits: the
    // value shows at once through getParamNormalized and the edit itself is queued for the message thread
    // (QueueHostEdit). On the message thread, or when it can act as it, earlier queued edits are applied first, then
    // this one (ApplyHostEdit).
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) SMTG_OVERRIDE;
    // The host edit itself, on the message thread: helper events, program changes, ordinary values.
    Steinberg::tresult ApplyHostEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);
    // Any thread, lock-free: checks and publishes the value and leaves the edit for the message thread.
    Steinberg::tresult QueueHostEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);
    // The message thread, or a host call holding its lock: applies every queued host edit in arrival order. Host
    // calls that read or replace the parameters (states, activation, terminate) call it first, so a queued edit
    // never lands after a state the host restored later.
    void ApplyPendingHostEdits();
    // Host edits applied before the first block reach the engine once it is active (the host may have set them on
    // the controller only); the ids wait here until then.
    void SendHostEditsBeforeProcessing();
    // Any thread: the host parameter of `id` from the table made at initialisation (null outside it).
    VstParam* FindHostParam(uint32_t id) const { return id < mHostParams.size() ? mHostParams[id] : nullptr; }
    // True when the id is one of the 16 program change parameters and the event was used.
    bool HandleProgramChange(uint32_t id, int32_t midiChannelSetting, float value);
    // The VST3 MIDI mapping answer (same as MapMidiControllerToParam): kResultTrue with the parameter id,
    // kResultFalse when not assigned.
    Steinberg::tresult ResolveMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                       Steinberg::Vst::CtrlNumber control,
                                                       Steinberg::Vst::ParamID& id);
    // A program change on `channel` selects entry `index` of the current playlist through the browser controller
    // (throws std::runtime_error "The preset Browser Controller hasn't been created yet" without one).
    virtual void OnProgramChangeSelect(int32_t channel, int32_t index);
    // An event of a MIDI helper parameter (channel 0..15, control 0..129): bank selects pick a playlist or a song,
    // RPN/NRPN controllers go through the decoder, the others through MIDI learn and the assignments. 0 when handled
    // or dropped, 1 when refused.
    virtual Steinberg::tresult OnMidiHelperEvent(uint32_t id, int32_t channel, int32_t control, double value);
    // Looks a complete RPN/NRPN message up in the current configuration's tables; true with the parameter and its
    // normalized value when it is assigned and its value is acceptable.
    bool ResolveRpnMessage(uint32_t& paramId, Steinberg::Vst::ParamValue& value, const RpnMessage& message);
    // The parameter selected for MIDI learn (kNoParamId for none or without the selection parameter).
    uint32_t GetMidiLearnSelectedParamId();
    // MIDI learn of one incoming control: assigns it to the selected parameter while learn is on.
    void LearnControl(uint32_t control, uint32_t channel);
    // Tell the MIDI configuration listeners, then the MIDI output manager.
    void NotifyMidiAssignmentsReset();
    void NotifyMidiControlRange(int32_t control, int32_t channel, bool fallback, bool flag, float minimum,
                                float maximum);
    // Marks the part's preset-loaded notice as pending (part 0: every part), then NotifyPresetLoaded.
    void RequestPresetLoadedNotice(uint32_t part, int32_t stage,
                                   std::optional<std::function<void()>> callback = std::nullopt);
    // The hardware output manager's preset-modified mark follows the preset manager's modified flag; the second one
    // only sets it (once).
    void RefreshHardwareModifiedIndicator();
    void MarkHardwareModified();
    // Preset manager events: a loaded preset refreshes the hardware modified indicator, a changed current preset
    // marks it modified.
    void OnPresetManagerEvent(int32_t kind) override;
    static constexpr int32_t kPresetEventCurrentChanged = 0;
    static constexpr int32_t kPresetEventLoaded = 1;
    // Whether `id` is one of the current part's MIDI controller parameters of a row (0 pitch bend, 6 mod wheel...),
    // the part-wide one or a per-channel one.
    bool IsMidiHelperParam(uint32_t id, uint32_t row) const;
    // The editor shows a parameter that an assigned control moved (nothing without an editor).
    virtual void ShowMovedParameterInfo(uint32_t /*paramId*/) {}
    // The parameter an RPN/NRPN message is assigned to in the current configuration.
    std::optional<uint32_t> FindRpnAssignment(const RpnMessage& message);
    // A controller event that is neither a bank select nor RPN/NRPN: MIDI learn, then the assignment of the control
    // with its range, relative mode and takeover mode.
    Steinberg::tresult ApplyAssignedControl(uint32_t helperId, int32_t channel, int32_t control, float value);

    // --- Host state save and restore (BaseControllerState.cpp) ------------------------------------------------------
    // The component's getState and setState (the instrument's whole state): 0 on success, 1 after a caught error or
    // a stream that did not take every byte; setState only reads and stores, the record is applied later on the
    // message thread (ApplyHostState). The stream is read forward only, so a stream that cannot seek works too.
    Steinberg::tresult WriteComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult ReadComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    // 0 read, 1 failed (`out` unchanged), 2 null or empty stream.
    int32_t readState(Steinberg::IBStream* stream, JuceQuorvelLib::PresetData& out);
    // The same for the bytes of a state already read (2 when empty).
    int32_t ReadStateBytes(const std::string& bytes, JuceQuorvelLib::PresetData& out);
    // Applies a record as the current state; answers the preset manager's load result (0 without one).
    int32_t SetStateFromPresetData(JuceQuorvelLib::PresetData& data, bool fromHostState);
    // False (logged) when the stream did not take every byte.
    bool WriteStateToStream(Steinberg::IBStream* stream, const JuceQuorvelLib::PresetData& data);
    void DumpStateRecord(const JuceQuorvelLib::PresetData& data, const std::string& fileName);
    void SelectMidiControllerByName(std::string name);
    // The message-thread half of setState: applies the stored host state, then selects the saved hardware controller
    // model and the MIDI configuration (the state's own, else the one in use again).
    void ApplyHostState();
    void SetStateHandler(std::unique_ptr<IControllerStateHandler> handler) { mStateHandler = std::move(handler); }
    IControllerStateHandler* GetStateHandler() const { return mStateHandler.get(); }
    const JuceQuorvelLib::PresetData& GetStateRecord() const { return mStateRecord; }
    bool IsStateReceived() const { return mStateReceived; }
    bool IsStateRestoreInProgress() const { return mStateRestoreInProgress; }
    // Called after setState stored a state (empty here).
    virtual void OnStateRead() {}

    // --- Reserved parameter id caches (BaseControllerState.cpp) ----------------------------------------------------
    // Exchanges entry `entry` (0 to 2) of the reserved id tables between the two caches when `swap` is true.
    void SwapParameterBlock(uint32_t entry, bool swap);
    const ReservedParamIdTables& GetReservedIdCache(uint32_t cache) const { return mReservedIds[cache & 1]; }

    // --- Part slot exchange after a preset load (BaseControllerSlotExchange.cpp) -----------------------------------
    // Copies what a preset does not carry from main slot 0 into main slot 1 before an exchange: the unsaved values,
    // and the state-only ones unless a host state is being restored; a send-if-modified parameter of main slot 1
    // loses its modified mark when main slot 0's is unmodified and holds the same value. Nothing when main slot 1
    // plays no instrument or another one.
    void CopyKeptParamsToSecondSlot(uint32_t slot);
    // With `exchange` set, main slot 0 and main slot 1 exchange their parameters, listeners, reserved id cache entry
    // and record fields (instrument, engine change and mapping exchange requests). With or without it, a requested
    // engine change of main slot 0's record is completed (the prepared engine becomes current, the display-value
    // queues follow it) and a pending mapping exchange is carried out; both requests are consumed.
    void SwapParameterBlock(uint32_t slot, int32_t exchange) override;
    // Binds the stream parameters again after the display-value queues followed a new engine; a failure is logged
    // and leaves the streams unbound.
    void BindSlotStreamsAfterExchange(uint32_t instrumentId, uint32_t slot);
    // Slot 0: main slot 0 and main slot 1 exchange their internal parameters and the contents of their host parameter
    // containers (the containers stay with their slots, so the host's container then holds main slot 1's
    // parameters). Any other slot: nothing.
    void ExchangeSlotParameters(uint32_t slot);
    // Sets the "SlotActive1" parameter of a further slot (slot 1 is "SlotActive1" itself) to 1 when `instrumentId`
    // is not 0, else 0.
    void SetSlotActive(uint32_t slot, uint32_t instrumentId);
    // Hooks of the exchange: the two banks of a part hold different instruments, so the part's instrument is swapped;
    // a further slot was activated (both empty here).
    virtual void OnPartInstrumentSwapped(uint32_t /*part*/) {}
    virtual void OnSlotActivated(uint32_t /*slot*/) {}

    // --- Parameter list exports, NKS pages and key colours (BaseControllerNks.cpp) ----------------------------------
    // Writes the parameter-names file of the part's instrument (an empty path: on the desktop, named after the
    // product with its version). False for a part out of range, an unknown instrument or a file that cannot be written.
    bool WriteParamNamesFile(const std::string& path, uint32_t part);
    // Writes the NKS viewer file on the desktop and fills the menu with the same structure (empty when the file
    // cannot be written); ShowNks2Viewer also shows the menu.
    void WriteNks2Viewer(juce::PopupMenu& menu);
    void ShowNks2Viewer();
    NksPerformanceList BuildNksPerformanceList();
    NksGroupList BuildNksGroups();
    // kResultOk after the metadata block was written; kResultFalse for a null stream or a refused metadata.
    Steinberg::tresult WriteNksMetadata(Steinberg::IBStream* stream);
    // Sends the key colours that follow from a change of `id` (kNoParamId: all) to the NKS host.
    void UpdateNksKeyColors(uint32_t id);
    // The control-change assignments (control + 130 * channel -> host parameter index) of the MIDI configuration of a
    // controller model; no assignment by default.
    virtual std::map<int32_t, int32_t> FindMidiConfigAssignments(const std::string& /*model*/, bool /*flag*/) const
    {
        return {};
    }
    // Recolours all keys once, 500 ms after it is started.
    class NKSColorUpdaterTimer : public juce::Timer
    {
    public:
        explicit NKSColorUpdaterTimer(BaseController& controller) : mController(controller) {}
        void timerCallback() override
        {
            stopTimer();
            RunGuardedCallback("nks", "NKSColorUpdaterTimer::timerCallback",
                               [this] { mController.UpdateNksKeyColors(kNoParamId); });
        }

    private:
        BaseController& mController;
    };
    // Replaces the colour timer by a new one started with 500 ms.
    void StartNksColorUpdaterTimer();
    NKSColorUpdaterTimer* GetNksColorUpdaterTimer() const { return mNksColorUpdaterTimer.get(); }

    // --- Standalone host link (BaseControllerStandalone.cpp) --------------------------------------------------------
    // Attaches the standalone application's listener (null detaches), delivers the stored messages, then sends the
    // MIDI device settings and the supported sample-rate range.
    void SetListener(IStandaloneHostListener* listener);
    // A message from the standalone application (codes 0 to 4; text payloads NUL-terminated).
    void OnStandaloneHostMessage(uint32_t code, const void* data);
    // Sets "Mono", "MonoInput" and "MonoOutput"; false when the instrument has none of them.
    bool SetMonoInputOutput(bool monoInput, bool monoOutput);
    // Hands every message of the link to OnStandaloneHostMessage until the link closes.
    void ServeStandaloneLink(StandaloneHostLink& link);
    void SetStandaloneMidiServices(IStandaloneMidiServices* services) { mStandaloneMidi = services; }
    // Hooks of the standalone messages 2 (a new remote command console replaces the previous one) and 4 (keyboard
    // focus to the first-start message); nothing here.
    virtual void CreateRemoteConsole();

    // --- Controller services (BaseControllerServices.cpp) -----------------------------------------------------------
    // A new remote command console on the channel "Tessaro.control".
    virtual std::unique_ptr<RemoteController> CreateRemoteController();
    RemoteController* GetRemoteController() const { return mRemoteController.get(); }
    // Appends a task for the editor's message loop; RunGuiTasks runs and removes the queued tasks in order (message
    // thread only).
    void PostGuiTask(std::function<void()> task);
    size_t RunGuiTasks();
    size_t GetGuiTaskCount() const { return mGuiTasks.size(); }
    void SetPeripherals(IControllerPeripherals* peripherals) { mPeripherals = peripherals; }
    // Forwards a browser mode; mode 2 sets "MIDI Controller Lock" to 1, modes 0 and 1 to 0. Throws
    // std::runtime_error "The preset Browser Controller hasn't been created yet" when a preset manager exists
    // without browser controller (so do OnMidiControllerChanged and SignalHiddenPresetBrowser).
    void SetPresetBrowserMode(uint32_t mode);
    // The hardware controller changed: remembered in slot 0's GUI text preference "HardwareControllerName", the
    // hardware browse state ends, the hardware display and the browser learn the name.
    void OnMidiControllerChanged(const std::string& controllerName);
    // Emits the browser view's signal while the view exists and is not showing.
    void SignalHiddenPresetBrowser();
    // Queues the task that shows the missing-files popup of the browser view.
    void DisplayMissingFilePopup();
    // The popup shown when a MIDI port cannot be opened ("Retry" tries the port again).
    void ShowMidiPortFailurePopup(const std::string& portName);
    // The sample description of an instrument: the first slot's for the product's own, else the slot playing it,
    // else the instrument's data file. False when none gives one.
    bool GetSampleDescription(uint32_t instrumentId, SSampleDescription& out) const;
    // Converts the preset first when `convert`, then writes its sample references into `output`; nothing is written
    // for an instrument without sample description.
    void PrepareToSendToHardware(JuceQuorvelLib::PresetData& preset, std::string& output, bool convert);
    void SetSoundStoreAvailable(bool available) { mSoundStoreAvailable = available; }
    // The browser of the services; throws std::runtime_error when it does not exist.
    IServicesPresetBrowser* RequireServicesBrowser() const;
    // The preset the browser shows selected (empty without browser or selected preset), named in the undo record of
    // a preset load.
    std::string GetBrowserSelectedPresetName() const;
    virtual void FocusFirstStartMessage() {}

    // --- Purchasable content and pack downloads (BaseControllerStore.cpp) -------------------------------------------
    void SetSoftwareCenterConnection(std::shared_ptr<ISoftwareCenterConnection> connection)
    {
        mSoftwareCenter = std::move(connection);
    }
    // Asks the software center for the purchasable content; the answer replaces the stored list, then the store
    // refresh and the completion (may be empty) run on the message thread. Returns at once.
    void UpdatePurchasableContentAsync(std::function<void()> completion);
    // Asks the software center to download a pack; false for product id 0, an unsafe destination or without a
    // connection, else the software center's answer.
    bool StartPresetPackDownload(int32_t productId, const std::string& destinationPath,
                                 const std::string& contentDescription);
    std::vector<SPurchasableContent> GetPurchasableContent() const;
    // The sound store refresh from the purchasable content list; nothing here.
    virtual void UpdatePurchasablePacks(bool /*reload*/, bool /*notify*/) {}

    // --- Hardware-controller services (BaseControllerHardware.cpp) -------------------------------------------------
    void SetOutputMidiManager(std::unique_ptr<OutputMidiManager> manager);
    void SetOutputHWManager(std::unique_ptr<OutputHWManager> manager) { mOutputHWManager = std::move(manager); }
    OutputMidiManager* GetOutputMidiManager() const { return mOutputMidiManager.get(); }
    OutputHWManager* GetOutputHWManager() const { return mOutputHWManager.get(); }
    // The name of the connected hardware controller (empty without an output MIDI manager).
    std::string GetHardwareControllerName() const;
    virtual void ShowHardwareDisplayText(const std::string& text);
    // Toggles "SlotTransfer<part>_<name of the changed parameter>" once per changed parameter; true when it did.
    bool ToggleSlotTransferParam(uint32_t part, const BaseParameter& changed, float& outValue, bool& outFlag);
    void UpdatePartTransposeDisplay(int32_t part, int32_t delta, bool transpose);
    void StepPartMidiChannel(int32_t part, int32_t step);
    void StepPartNoteRange(int32_t step);
    void ApplyHardwareBrowseFilter(uint64_t step, bool flag);
    void SetHardwareBrowsingActive(bool on);
    void ShowBrowsingPresetsMessage(uint64_t step);
    void LoadPresetFromHardware(bool pressed);
    // Timer 1's task: loads the browser's current selection (unless the hardware output manager takes it); with
    // `stop` the timer stops. Nothing without a preset manager; std::runtime_error "The preset Browser Controller
    // hasn't been created yet" when it has no browser. A busy browser is waited for (at most about 2 s) unless its
    // state is 5.
    void BrowsePresetFromHardware(bool stop);
    void ShowCurrentPresetOnHardware();
    void SelectNextPartFromHardware();
    // Announces a text to the screen reader (when accessibility is on).
    virtual void Announce(const std::string& text);
    // Makes a part (0 live, 1, 2) the one the controller keyboard controls.
    virtual void SelectControlledPart(uint32_t part) { mControlledPart = part; }
    uint32_t GetControlledPart() const { return mControlledPart; }
    // Set before every value change that comes from a keyboard step.
    bool IsHardwareEdit() const { return mHardwareEdit.load(); }
    void ClearHardwareEdit() { mHardwareEdit.store(false); }
    // Set by the message listener's timer 1 when a browse push is held long.
    void SetHardwareLongPress(bool on) { mHardwareLongPress = on; }
    // Set by the message listener's timer 3 when the part button is held long.
    void SetPartButtonLongPress(bool on) { mPartButtonLongPress = on; }
    bool IsHardwareLongPress() const { return mHardwareLongPress; }
    bool IsPartButtonLongPress() const { return mPartButtonLongPress; }
    // The preset browser's hardware face; throws std::runtime_error "The preset Browser Controller hasn't been
    // created yet" when the preset manager has none (call only with a preset manager).
    IHardwarePresetBrowser& RequireHardwareBrowser() const;

    // --- Parameter-change reactions and hardware commands (BaseControllerReactions.cpp) ------------------------------
    // The reactions to a change of the reserved and well-known parameters, the hardware commands, and last the NKS
    // key colours. Meant to be the body of OnParamChanged.
    void HandleParamChange(uint32_t id, const ParamValue& value, int32_t source);
    bool IsHardwareChangeIgnored(int32_t source) const;
    virtual void ReleaseMidiController();
    void OpenControllerPortForName(const std::string& name);
    // The lock state of the controller port (2 locked): told to the browser and mirrored into "MIDI Controller Lock".
    void OnMidiControllerLockState(int32_t state);
    bool IsMidiLearnOn() const { return mMidiLearn.load(); }
    int32_t GetMidiTakeOverMode() const { return mMidiTakeOverMode; }
    bool IsMultiCoreOn() const { return mMultiCore; }
    bool IsLatencyFlagSet() const { return mLatencyFlag; }
    bool IsActiveFilterPresetHeld() const { return mActiveFilterPresetHeld; }
    bool IsActiveFilterCategoryHeld() const { return mActiveFilterCategoryHeld; }
    // The pressed-key set of the remote command console (absent without a console).
    void SetPressedKeySet(std::shared_ptr<std::bitset<128>> keys) { mPressedKeys = std::move(keys); }
    // Hooks of the reactions whose services live elsewhere; empty here.
    virtual void SaveAccessibilityState(bool /*on*/) {}
    virtual void ApplyGuiSizeName(const std::string& /*name*/) {}
    virtual void ApplyFrameLimit(int32_t /*frames*/) {}
    virtual void ApplyBrowserPresetName() {}
    virtual void TryOpenMidiPort(const std::string& /*name*/) {}
    virtual void SetFallbackMidiConfigName(const std::string& /*name*/) {}
    virtual void SelectMidiControllerModel(const std::string& /*name*/) {}
    virtual bool IsMidiConfigModelUnlocked() const { return false; }
    virtual void PlayAudioPreview(bool /*play*/) {}
    virtual bool HasAudioPreviewStreamer() const { return false; }
    // Whether the controller core lets the keyboard control a part (1 or 2).
    virtual bool IsPartControlledByKeyboard(int32_t /*part*/) const { return false; }
    // Tells the host about a restart flag through the component handler (when one is set).
    void RestartHost(int32_t flags);

    // --- Preset-loaded notification and part instruments (BaseControllerPresetNotice.cpp) ---------------------------
    void NotifyPresetLoaded(uint32_t part, std::optional<std::function<void()>> completion = std::nullopt);
    // Sends a part's parameters to its engine again around a preset load, by load stage. A part other than 0 raises
    // its "PresetLoading" parameter for the time of it (not while a host state is restored). The part's notice-pending
    // mark is cleared. For a part below the part count that plays an instrument: the internal parameters (at stage 4
    // only those saved in presets, or, while an initialised controller restores a host state, those saved in the
    // state), then the callback, then the host parameters (at stage 4 only those saved in presets). Parameters that
    // are not sent to the engine are skipped.
    void SetPresetLoadingState(uint32_t part, int32_t stage,
                               const std::optional<std::function<void()>>& callback = std::nullopt);
    // One parameter value on its way to the engine during SetPresetLoadingState (nothing without a processor host).
    virtual void ResendParamToEngine(uint32_t id, const ParamValue& value);
    void LoadInstrumentForPart(uint32_t part);
    virtual void OnMainPartPresetLoaded() {}
    virtual void OnPartWithoutInstrument() {}
    virtual void OnSoundEditBindings(uint32_t /*slot*/, const void* /*description*/,
                                     const std::unordered_map<uint32_t, int32_t>& /*bindings*/, bool /*fromEngine*/)
    {
    }

    // --- Operations the preset manager reaches (BaseControllerPresetOps.cpp) -----------------------------------------
    // The GUI-loading error text of a slot's UI builder in the current bank; empty when the slot has no UI builder.
    std::string GetGuiLoadingError(uint32_t slot);
    // Reloads the current slot's mappings (reason 2, no default-mapping reloads) for the slot and block given.
    void ReloadCurrentSlotMappings(uint32_t slot, std::optional<uint64_t> onlyBlock);
    // Makes sure the instrument's parameter file (its product name + ".xml" among the resources) was parsed:
    // {parsed, path}. A missing or unparsable file is reported in the result, never thrown.
    std::pair<bool, std::string> LoadParameterFile(int32_t instrumentId);
    // The audio preview streamer; none here (the product's preview is switched off).
    virtual class UrlAudioStreamer* GetAudioPreviewStreamer() { return nullptr; }

    // Switches the calling thread to a part while it lives (the preset loader's thread).
    class ScopedPartIndex
    {
    public:
        explicit ScopedPartIndex(uint32_t part);
        ~ScopedPartIndex();
        ScopedPartIndex(const ScopedPartIndex&) = delete;
        ScopedPartIndex& operator=(const ScopedPartIndex&) = delete;

    private:
        uint32_t mPrevious;
    };

protected:
    friend class ControllerProcessClient;
    BaseParameter* FindParameterInSlot(uint32_t id, const SlotData& slotData);
    // The descriptor that stands in for ids out of range.
    ParameterDescriptor& GetDefaultDescriptorOfView() const { return mDefaultDescriptor; }
    bool IsPresetLoadingFlag() const { return mPresetManager && mPresetManager->IsPresetLoading(); }
    std::optional<uint32_t> FindReservedParam(const char* name) const;

    // Members, in construction order.
    std::unique_ptr<PerformanceManagerImpl> mPerformanceManager;
    std::unique_ptr<ParamListenerRegistry> mListenerRegistry;
    std::string mParameterXmlPath;
    std::string mControllersPrefMidiPath;
    std::string mAccessibilityStatePath;
    uint32_t mTaskParamId0 = kNoParamId;
    uint32_t mTaskParamId1 = kNoParamId;
    uint32_t mHostEditParamId = kNoParamId;
    Steinberg::IPlugView* mPlugView = nullptr;
    int32_t mControllerRegistrationCounter = 14;
    Steinberg::Vst::ParameterContainer mSecondContainer;
    MainSlot mMainSlot0;
    MainSlot mMainSlot1;
    std::array<SlotEngineState, kPartCount> mSlotStates;
    std::unique_ptr<IPresetManager> mPresetManager;
    std::unique_ptr<OutputMidiManager> mOutputMidiManager;
    std::unique_ptr<OutputHWManager> mOutputHWManager;
    std::unique_ptr<ParamMappingMgr> mParamMappingMgr;
    std::unique_ptr<ContentLoader> mContentLoader;
    bool mMpeEnabled = false;
    int32_t mMpeGlobalChannel = 0;
    int32_t mMpeSlideCC = 74;
    int32_t mMpeNoteChannelCount = 15;
    int32_t mMidiChannel = 0;
    std::mutex mLockA;
    std::map<uint32_t, float> mLockedMap;
    std::mutex mLockB;
    std::vector<std::pair<uint32_t, float>> mLockedRecords;
    std::vector<uint32_t> mPendingIds;
    MidiRPN mMidiRPN;
    Steinberg::IPtr<Steinberg::FUnknown> mHostInterface;
    NKSHostNotifier mNKSHostNotifier;
    std::string mHostName;
    std::deque<std::pair<uint32_t, float>> mHostQueue;
    UndoSystem mUndoSystem;
    bool mMemberFlag = true;
    bool mInitialized = false;
    bool mProcessingInitDone = false;
    bool mInProcessBlock = false;
    int32_t mStateRestoreCount = 0;
    bool mStateRestoreInProgress = false;
    bool mEngineActive = false;
    std::atomic<bool> mProcessing{false};
    std::atomic<bool> mMidiLearn{false};
    bool mSampleRateSupported = true;
    float mMinSampleRate = 44100.0f;
    float mMaxSampleRate = 384000.0f;
    int32_t mHostType = 0;
    int32_t mHostTypeCode = 0;
    JuceQuorvelLib::PresetData mDefaultPreset;
    std::string mWrapperName;
    std::string mModuleName;
    bool mFirstConstructed = false;
    // The processor host (destroyed in the order mixer, data manager, manager).
    std::unique_ptr<ProcessorsManager> mProcessorsManager;
    std::unique_ptr<ProcessDataManager> mProcessDataManager;
    std::unique_ptr<ProcessorsMixer> mProcessorsMixer;
    std::unique_ptr<IProcessDataClient> mProcessDataClient;
    // The MIDI assignments as the processing side reads them (refreshed on the message thread).
    std::unique_ptr<ProcessMidiAssignments> mProcessMidiAssignments;
    SlotSwitchState mSwitchState;
    std::vector<float> mInputCopies[2];
    float* mInputCopyPointers[2] = {nullptr, nullptr};
    std::atomic<bool> mAnySlotLoading{false};
    std::optional<uint32_t> mPanicParamId;
    std::atomic<bool> mMultiCore{false};
    bool mSwapWaitEnabled = true;
    bool mEngineRefreshSuspended = false;
    std::array<bool, 3> mGuiVisible{};
    // Cleared by the destructor: a task posted to the message thread checks it before it touches the controller.
    std::shared_ptr<std::atomic<bool>> mAlive;
    mutable ParameterDescriptor mDefaultDescriptor;
    // Reserved parameter ids per bank and slot (-1: the slot's instrument has none).
    ReservedParamIdTables mReservedIds[2];
    float mEncoderAccumulator = 0.0f;

    // --- Units, parameter change path, message listener ---------------------------------------------------------
    void AssignParamToUnit(int32_t index, int32_t unitId);
    void ListenReservedRange(std::optional<uint32_t> first, uint32_t count, bool mapped);
    void ForwardParamChange(uint32_t id, const ParamValue& value, const ParameterDescriptor& descriptor, int32_t kind,
                            const BaseParameter& parameter);
    int32_t GetHostEditParamId(const ParameterDescriptor& descriptor, uint32_t id);
    void ReleaseKeyboardNotes();
    bool OnEngineSwapTimer();
    MidiControllerParamTable mMidiControllerParams{};
    std::map<uint32_t, BaseParameter*> mListenedReservedParams;
    int32_t mParamIdAutomation = -1;
    int32_t mEditedParamId = -1;
    int32_t mPerformingParamId = -1;
    std::set<uint32_t> mSkipOnceUndoIds;
    std::set<uint32_t> mOpenEditIds;
    bool mOpenEditStarted = false;
    bool mTerminating = false;
    bool mEditorBuildInProgress = false;
    bool mSelectingMappingSlot = false;
    std::array<std::atomic<bool>, kPartCount> mPresetNoticePending{};
    std::once_flag mMessageListenerOnce;
    // Host edits from threads other than the message thread, sized for the first slot's host parameters at
    // initialisation.
    HostEditQueue mHostEdits;
    // The first slot's host parameters by id, fixed at initialisation: host threads look parameters up here (the SDK
    // container's index lookup counts references, which is not safe beside the message thread).
    std::vector<VstParam*> mHostParams;
    std::unique_ptr<HostEditWake> mHostEditWake;
    bool mApplyingHostEdits = false;
    std::set<uint32_t> mHostEditsBeforeProcessing;
    bool mHostActive = false;
    // --- Host state save and restore ---------------------------------------------------------------------------
    std::unique_ptr<IControllerStateHandler> mStateHandler;
    JuceQuorvelLib::PresetData mStateRecord;
    JuceQuorvelLib::PresetData mComponentStateRecord;
    bool mStateReceived = false;
    int32_t mSetStateCount = 0;
    std::unique_ptr<NKSColorUpdaterTimer> mNksColorUpdaterTimer;
    IStandaloneMidiServices* mStandaloneMidi = nullptr;
    std::shared_ptr<ISoftwareCenterConnection> mSoftwareCenter;
    std::shared_ptr<SPurchasableContentStore> mPurchasableContent = std::make_shared<SPurchasableContentStore>();
    // --- Hardware-controller services and reactions ------------------------------------------------------------
    std::atomic<bool> mHardwareEdit{false};
    bool mHardwareLongPress = false;
    uint32_t mControlledPart = 0;
    std::set<uint32_t> mSlotTransferIds;
    int32_t mMidiTakeOverMode = 0;
    bool mLatencyFlag = false;
    bool mActiveFilterPresetHeld = false;
    bool mActiveFilterCategoryHeld = false;
    std::shared_ptr<std::bitset<128>> mPressedKeys;
    bool mPartButtonLongPress = false;
    std::deque<std::function<void()>> mGuiTasks;
    std::unique_ptr<RemoteController> mRemoteController;
    IControllerPeripherals* mPeripherals = nullptr;
    bool mSoundStoreAvailable = false;
    bool mUndoActive = true;
    // --- Tail length -----------------------------------------------------------------------------------------------
    TailEstimate mTailEstimate;
    std::atomic<uint32_t> mTailSamples{0};
    std::atomic<bool> mTailRefreshPosted{false};
    std::unique_ptr<IParamListener> mTailWatch;
    // Last member: destroyed first, so no task or timer reaches a controller being destroyed.
    std::shared_ptr<BaseControllerMessageListener> mMessageListener;
};

} // namespace Quorvel::WrapperLib
