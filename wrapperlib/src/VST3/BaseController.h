#pragma once

#include "wrapperlib/src/Macros/ParamMappingMgr.h"
#include "wrapperlib/src/Midi/MidiServices.h"
#include "wrapperlib/src/Params/ContentLoader.h"
#include "wrapperlib/src/Params/IParamDescriber.h"
#include "wrapperlib/src/Params/ParameterDescriptors.h"
#include "wrapperlib/src/VST3/ControllerServices.h"
#include "wrapperlib/src/VST3/InstrumentSlot.h"
#include "wrapperlib/src/VST3/SingleComponentEffect.h"

#include <juce_events/juce_events.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// The product's instrument id and product index.
constexpr uint32_t kProductInstrumentId = 106;
// Slots the descriptor view is sized for.
constexpr int32_t kDescriptorSlotCount = 3;
// Parts (instrument slots) of the controller.
constexpr uint32_t kPartCount = 2;
constexpr uint32_t kNoParamId = 0xFFFFFFFFu;

// Constructed first and destroyed last: keeps the JUCE GUI layer alive while any controller exists (JUCE counts its
// GUI initialisations process-wide).
class BaseControllerInitFirst
{
protected:
    BaseControllerInitFirst() = default;

private:
    juce::ScopedJuceInitialiser_GUI mJuceGui;
};

// The engine switch record beside each instrument slot (the instrument the slot plays and the busy flag of a switch).
struct SlotEngineState
{
    uint32_t mInstrumentId = 0;
    std::atomic<bool> mBusy{false};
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
    const InstrumentParamDescProxy& GetDescriptorView() const { return mDescriptorView; }

protected:
    bool mModifierInitialized = false;
    InstrumentParamDescProxy mDescriptorView;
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
                       public IParamDescriber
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

    // --- IEditController --------------------------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API openAboutBox(Steinberg::TBool onlyCheck) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;

    // --- IMidiMapping -----------------------------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) SMTG_OVERRIDE;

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
    void OnParamChanged(uint32_t /*id*/, const ParamValue& /*value*/, int32_t /*source*/) override {}

    // --- IStandaloneHostListener ------------------------------------------------------------------------------------
    void OnHostNotification(int32_t /*code*/, const void* /*data*/, size_t /*size*/) override {}
    // Attaches the listener and replays the stored data to it.
    void AttachListener(IStandaloneHostListener* listener) override;

    // --- IUndoSystemGetter ------------------------------------------------------------------------------------------
    UndoSystem& GetUndoSystem() override { return mUndoSystem; }
    const UndoSystem& GetUndoSystem() const override { return mUndoSystem; }
    bool HasUndoSystem() const override { return true; }

    // --- ISlotsHolder -----------------------------------------------------------------------------------------------
    std::pair<ISlot*, SlotEngineState*> GetSlot(uint32_t slotNumber, uint32_t part) override;

    // --- IParamDescriber --------------------------------------------------------------------------------------------
    const ParameterDescriptor& DescribeParamForQueue(uint32_t id) const override { return GetParamDescriptor(id); }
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

    bool IsAAX() const { return mWrapperName == "Quorvel AAX Wrapper"; }
    bool IsBusyWithPresetOrState();
    int32_t GetPresetManagerCounter() const { return mPresetManager ? mPresetManager->GetStoredInteger() : 0; }

    // --- Services ---------------------------------------------------------------------------------------------------
    // A new UI builder for a slot's editor (the product overrides it). Null until the UI library provides one.
    virtual std::unique_ptr<UI::UIBuilder> CreateUIBuilder(uint32_t processorSlot, uint32_t instrumentId,
                                                           juce::Component* root, double x, double y);
    // The processor handler that receives slot values before initialisation; null until the processor host exists.
    virtual Processor::IProcessorHandler* GetFirstProcessorHandler() { return nullptr; }
    virtual void RegisterSampleFolders(SamplesManager* /*manager*/) {}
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
    std::string mWrapperName;
    std::string mModuleName;
    bool mFirstConstructed = false;
    // Cleared by the destructor: a task posted to the message thread checks it before it touches the controller.
    std::shared_ptr<std::atomic<bool>> mAlive;
    mutable ParameterDescriptor mDefaultDescriptor;
};

} // namespace Quorvel::WrapperLib
