#pragma once

#include "processorsdk/tools/IProcessorHandler.h"
#include "processorsdk/tools/ProcessorRecords.h"
#include "basictools/params/ParamValue.h"
#include "wrapperlib/src/QuorvelProcessor/FeedbackStream.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessHostServices.h"
#include "wrapperlib/src/QuorvelProcessor/SpscRing.h"

#include <juce_events/juce_events.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Quorvel::WrapperLib
{

struct ParameterDescriptor;

// What the process data manager needs of the plug-in's controller and processor host. The defaults describe a
// controller without the optional services.
class IProcessDataClient
{
public:
    virtual ~IProcessDataClient() = default;
    // A value that came from the engine (origin 3) for a slot-qualified parameter id. Message thread.
    virtual void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value) = 0;
    // End of a timer tick.
    virtual void ApplyEngineValueUpdates() {}
    // The host is processing (values from the user interface go through the rings).
    virtual bool IsProcessing() const = 0;
    // The instrument a part runs now (0: none).
    virtual uint32_t GetSlotInstrumentId(uint32_t slot) const = 0;
    // The descriptor of a slot-qualified id; one with an empty name when there is none.
    virtual const ParameterDescriptor& DescribeParamForQueue(uint32_t id, const void* data) = 0;
    // The handler of a slot, or null.
    virtual Processor::IProcessorHandler* GetProcessorHandler(uint32_t slot) = 0;

    // Number of instrument parts of the controller.
    virtual uint32_t GetSlotCount() const { return 3; }
    // Slot-qualified ids of reserved parameters of a part ("MIDI Channel" is internal index 5; the first keyboard-note
    // parameter is host index 0).
    virtual std::optional<uint32_t> GetReservedInternalParamId(uint32_t, uint32_t) const { return std::nullopt; }
    virtual std::optional<uint32_t> GetReservedVstParamId(uint32_t, uint32_t) const { return std::nullopt; }
    // Current value of a slot-qualified host parameter.
    virtual float GetParamFloatValue(uint32_t) const { return 0.0f; }
    // The controller's parameter-block value of a slot-qualified id when it is a float. Any thread, no allocation.
    virtual std::optional<float> GetParamBlockFloat(uint32_t) const { return std::nullopt; }
    // "MIDI Assign" is on (controller changes are being learnt, not applied).
    virtual bool IsMidiAssignActive() const { return false; }
    // The controller holds a processor host whose engine is set.
    virtual bool IsProcessorHostReady() const { return false; }
    // The processor instance id a slot runs (-1: none or slot out of range).
    virtual int32_t GetProcessorInstanceId(uint32_t) const { return -1; }
    virtual IOutputMidiManager* GetOutputMidiManager() { return nullptr; }
    virtual IMidiConfigManager* GetMidiConfigManager() { return nullptr; }
    virtual IParamMappingManager* GetParamMappingMgr() { return nullptr; }
};

// The lock-free crossing between the host's audio thread, the message thread and the engine, per slot (0..3): the
// host's audio buses, parameter changes and MIDI into each slot's engine block record, values and data the user
// interface pushes, engine data packets, values, feedback and MIDI going back, consumed data blocks.
//
// Audio-thread rule: nothing on the block path allocates, locks or writes an error line. Errors and overflows of the
// block path are posted to a per-slot report ring and written by the timer on the message thread.
class ProcessDataManager : private juce::Timer
{
public:
    static constexpr uint32_t kSlotCount = 4;
    static constexpr uint32_t kTimerSlots = 3;
    static constexpr uint32_t kMaxMessagesPerTick = 514;
    static constexpr uint32_t kMaxReleasesPerTick = 4098;
    static constexpr uint32_t kMaxDataPacketsPerBlock = 256;
    static constexpr uint32_t kMidiHelperCount = 2080;
    // Channel-mode controllers the engine acts on: All Sound Off, Reset All Controllers, All Notes Off.
    static constexpr uint8_t kControlAllSoundOff = 120;
    static constexpr uint8_t kControlResetAllControllers = 121;
    static constexpr uint8_t kControlAllNotesOff = 123;
    // The instrument whose name table holds the all-notes-off and all-sounds-off parameters.
    static constexpr uint32_t kCtrlParamsInstrumentId = 106;
    // Switch states of a slot (owned by the mixer).
    static constexpr uint32_t kSwitchArmed = 1;
    static constexpr uint32_t kSwitchHolding = 2;
    static constexpr uint32_t kSwitchReleaseOnly = 4;

    struct SUiValue
    {
        uint32_t mInstrumentId = 0;
        uint32_t mId = 0;
        float mValue = 0.0f;
    };
    struct SCrossSlotValue
    {
        uint32_t mId = 0;
        float mValue = 0.0f;
        int32_t mSampleOffset = 0;
    };
    struct SMessage
    {
        uint32_t mId = 0;
        bool mInArena = false;
        uint64_t mSize = 0;
        uint8_t* mData = nullptr;
    };
    // A problem met on the block path, written to the log by the timer.
    enum EReport : uint16_t
    {
        eReportNotSetUp,
        eReportWrongInstrument,
        eReportOutOfRangeParam,
        eReportUnknownParam,
        eReportNotConnected,
        eReportUnreadableEvent,
        eReportMappableOverflow,
        eReportParamListOverflow,
        eReportCreatePacketFailed,
        eReportMidiPorts,
        eReportMidiInOverflow,
        eReportDataPacketOverflow,
        eReportEngineParamNotFound,
        eReportParamOutputFull,
        eReportTooManyFeedback,
        eReportWrongInstrumentId,
    };
    struct SReport
    {
        EReport mKind = eReportNotSetUp;
        uint32_t mValue = 0;
        uint32_t mValue2 = 0;
        const ParameterDescriptor* mDescriptor = nullptr;
    };
    struct SQueues
    {
        SpscRing<Processor::DataChange, 4096> mMessageInputQueue[kSlotCount];
        SpscRing<SUiValue, 16384> mParamInputQueue[kSlotCount];
        SpscRing<SCrossSlotValue, 1792> mCrossSlotParamQueue[kSlotCount];
        SpscRing<Processor::MidiPacket, 1024> mUiMidiQueue[kSlotCount];
        SpscRing<Processor::MidiPacket, 1024> mPendingMidiQueue[kSlotCount];
        SpscRing<SMessage, 512> mMessageOutputQueue[kSlotCount];
        MessageArena mArena[kSlotCount];
        SpscRing<Processor::ParamChange, 4096> mParamOutputQueue[kSlotCount];
        SpscRing<Processor::DataChange, 4096> mDataToFreeQueue[kSlotCount];
        SpscRing<SReport, 256> mReports[kSlotCount];
    };
    struct SNoteState
    {
        int32_t mId = -1;
        int32_t mSampleOffset = 0;
        float mValue = 0.0f;
        uint8_t mChannel = 0;
    };
    // Where a slot's MIDI to the host comes from: 0 the block's MIDI input, 1 the engine's MIDI output, 2 nothing.
    struct SMidiToHost
    {
        uint32_t mSource = 1;
        std::optional<uint8_t> mChannel;
    };

    // runTimer false leaves the 20 ms timer off (the caller runs timerCallback itself).
    explicit ProcessDataManager(bool runTimer = true);
    ~ProcessDataManager() override;
    ProcessDataManager(const ProcessDataManager&) = delete;
    ProcessDataManager& operator=(const ProcessDataManager&) = delete;

    // --- Binding (message thread, while nothing is processed) --------------------------------------------------------
    void SetUp(IProcessDataClient* client);
    bool IsSetUp() const { return mIsSetUp.load(std::memory_order_relaxed); }
    // Refreshes a part after the controller bound it to its processor: current values, reserved ids.
    void RebindSlot(uint32_t slot);
    // Resizes the slot's display rings (new places hold no ring until their rate is set).
    void ResizeFeedbackStreams(uint32_t slot, uint32_t count);
    std::vector<std::unique_ptr<FeedbackStream>>& GetFeedbackStreams(uint32_t slot) { return mFeedbackStreams[slot]; }

    // --- Message thread
    // ----------------------------------------------------------------------------------------------- A value or data
    // block of a slot-qualified parameter on its way to the engine.
    bool PushParamDataToProcessorFromUIThread(uint32_t id, const void* data, uint64_t size);

    // --- Audio thread: block set-up
    // ------------------------------------------------------------------------------------ Fills the slot's block
    // record: audio, then (with parameters) the rings' values and the host's changes.
    bool SetUpQuorvelProcessData(Steinberg::Vst::ProcessData& data, Processor::EngineProcessData& pd, uint32_t slot,
                                 Processor::IProcessorHandler* handler, bool withParams);
    void SetUpAudio(Steinberg::Vst::ProcessData& data, Processor::EngineProcessData& pd,
                    Processor::IProcessorHandler* handler);
    // Data changes, user-interface values, values from other slots and the host's changes (may be null) into the block
    // record. False when a host change named an unknown parameter or one that cannot be forwarded.
    bool SetUpParams(Steinberg::Vst::IParameterChanges* changes, Processor::EngineProcessData& pd, uint32_t slot,
                     Processor::IProcessorHandler* handler);
    // Routes one parameter change: into this block, to another slot's ring, or back to the message thread.
    void AddParameterPacketOnOutputQueue(Processor::EngineProcessData& pd, uint32_t id, int32_t offset, uint32_t slot,
                                         Processor::IProcessorHandler* handler, float value);
    // Keeps the current values of mapped parameters up to date.
    void PropagateMappedValue(uint32_t id, float value);
    static SMappingCacheEntry& GetOrCreateMappingCacheEntry(MappingCache& cache, uint32_t id);
    // A change meant for another slot.
    bool PushCrossSlotValue(uint32_t slot, const SCrossSlotValue& value);
    // MIDI held back during a slot switch, the editor's keyboard notes, then the host's events of the block.
    void SetUpMidi(Steinberg::Vst::ProcessData& data, Processor::EngineProcessData& pd, uint32_t slot,
                   Processor::IProcessorHandler* handler, uint32_t* switchState);
    // Any thread, while the host does not process (deactivation): the next block of every slot starts with All Sound
    // Off and Reset All Controllers, so that no note held or sustained before sounds on.
    void RequestSilenceOnNextBlock();
    // True when a note on was taken.
    bool DispatchMidiEvent(uint32_t slot, Processor::IProcessorHandler* handler, Processor::EngineProcessData& pd,
                           const Processor::MidiPacket& event, uint32_t* switchState, bool mayHoldBack, uint8_t flag);

    // --- Audio thread: block tear-down
    // --------------------------------------------------------------------------------- Engine data packets and values
    // to the message thread, consumed data blocks to be released, feedback to the display rings, MIDI to the host (data
    // may be null), keyboard note states.
    bool TearDownQuorvelProcessData(Processor::EngineProcessData& pd, Steinberg::Vst::ProcessData* data, uint32_t slot,
                                    Processor::IProcessorHandler* handler, bool full);

    // --- MIDI to the host --------------------------------------------------------------------------------------------
    void SetMidiToHostEnabled(bool enabled) { mMidiToHostEnabled = enabled; }
    // 0 or 3: none; 1: slot 0 only, from its MIDI input; 2: every slot, by its source.
    void SetMidiToHostMode(uint32_t mode) { mMidiToHostMode = mode; }
    void SetMidiToHostChannel(std::optional<uint8_t> channel) { mMidiToHostChannel = channel; }
    void SetSlotMidiToHost(uint32_t slot, const SMidiToHost& route) { mSlotMidiToHost[slot % kSlotCount] = route; }

    // --- Message thread: delivery
    // -------------------------------------------------------------------------------------- Every 20 ms: releases
    // consumed data, delivers engine messages and values, writes the block path's reports.
    void timerCallback() override;
    // One tick of the timer (the engine's messages and values to the controller, buffers to free).
    void RunTimerTick();
    // Writes the block path's reports of every slot to the log.
    void FlushAudioReports();
    // While the slot is not processed.
    void ReleaseSlotQueues(uint32_t slot, bool withMidi);
    static void ReleaseMessage(MessageArena& arena, SMessage& entry);

    SQueues& GetQueues() { return *mQueues; }
    // Packets and values dropped by the audio thread since the last call (full rings, full arena, full lists).
    uint64_t TakeDroppedCount(uint32_t slot);
    const SlotValues& GetSlotValues() const { return mSlotValues; }
    std::optional<uint32_t> GetMidiChannelParamId() const { return mMidiChannelParamId; }
    std::optional<uint32_t> GetSlotKeyboardNoteParamId(uint32_t slot) const { return mSlotKeyboardNoteParamId[slot]; }
    uint32_t GetHeldNoteCount(uint32_t slot) const { return static_cast<uint32_t>(mHeldNoteCount[slot]); }
    bool IsNoteHeld(uint32_t slot, uint8_t note) const { return mHeldNotes[slot][note & 0x7f]; }

protected:
    // Between the queued MIDI and the host's events of a block.
    virtual void OnBeforeHostMidi(uint32_t slot, Processor::IProcessorHandler* handler,
                                  Steinberg::Vst::ProcessData& data, Processor::EngineProcessData& pd,
                                  uint32_t* switchState);
    // Before MIDI goes to the host.
    virtual void OnBeforeMidiToHost(uint32_t slot, Processor::EngineProcessData& pd, Steinberg::Vst::ProcessData& data);
    // Asked for every MIDI event that is not a note on or off; false keeps it from the engine.
    virtual bool FilterMidiEvent(uint32_t slot, Processor::IProcessorHandler* handler, Processor::EngineProcessData& pd,
                                 uint32_t word, int32_t offset, uint8_t flag);

private:
    void Report(uint32_t slot, EReport kind, const ParameterDescriptor* descriptor = nullptr, uint32_t value = 0,
                uint32_t value2 = 0);
    // The instrument of a handler (its own, else the one the controller reports for the slot).
    uint32_t InstrumentOf(Processor::IProcessorHandler* handler, uint32_t slot) const;
    // The descriptor of a slot-qualified id in an instrument; the fallback descriptor when there is none.
    const ParameterDescriptor& DescriptorOf(uint32_t instrumentId, uint32_t id) const;
    float* CurrentValue(uint32_t id);
    void PropagateMappedValue(uint32_t id, float value, int depth);
    bool AppendPacket(Processor::EngineProcessData& pd, uint32_t slot, const ParameterDescriptor& descriptor,
                      Processor::IProcessorHandler* handler, float value, int32_t offset, EReport overflowReport);
    void ApplyHostQueue(Steinberg::Vst::IParamValueQueue& queue, Processor::EngineProcessData& pd, uint32_t slot,
                        Processor::IProcessorHandler* handler, int32_t firstHelper, bool assignMode, bool& result);
    // The instrument's "VST3_CtrlAllSoundsOff" and "VST3_CtrlAllNotesOff" parameters.
    void FindChannelModeParamIds();
    // The channel-mode controller (All Sound Off, Reset All Controllers, All Notes Off) a host change of `id`
    // carries, with its channel: the instrument's own controller parameters or the MIDI controller helpers.
    std::optional<uint8_t> FindChannelModeControl(uint32_t id, int32_t firstHelper, uint8_t& channel) const;
    // Puts a channel-mode controller into the engine's MIDI input; the ones that end notes also forget the held
    // notes of the slot.
    void AppendChannelModeMessage(Processor::EngineProcessData& pd, uint32_t slot, uint8_t control, uint8_t channel,
                                  int32_t offset);
    // The places reserved in a block's change list for the targets of one macro source's host changes.
    struct SMacroBlock
    {
        bool mReserved = false;
        uint32_t mStart = 0;
        uint32_t mCount = 0;
        uint32_t mEntries = 0;
    };
    void ApplyMacro(Processor::EngineProcessData& pd, uint32_t slot, IParamMappingManager& mapping,
                    const ParameterDescriptor& descriptor, uint32_t target, int32_t points, int32_t k, int32_t offset,
                    float value, SMacroBlock& macro);
    void UpdateNoteStates(const Processor::MidiPacket* list, uint32_t count, uint32_t slot, uint32_t instrumentId);
    void SendMidiToHost(Processor::EngineProcessData& pd, Steinberg::Vst::ProcessData& data, uint32_t slot);

    std::atomic<bool> mIsSetUp{false};
    IProcessDataClient* mClient = nullptr;
    std::unique_ptr<SQueues> mQueues;
    std::atomic<bool> mParamOutputOverflow[kSlotCount] = {};
    std::vector<SParamIdValue> mBaseValues;
    std::vector<SParamIdValue> mChangedTargets;
    MappingCache mMappingCache;
    MappingValues mMappingValues;
    SlotValues mSlotValues;
    std::optional<uint32_t> mAllSoundsOffParamId;
    std::optional<uint32_t> mAllNotesOffParamId;
    std::optional<uint32_t> mKeyboardNoteParamId;
    std::optional<uint32_t> mSlotKeyboardNoteParamId[kSlotCount];
    std::optional<uint32_t> mMidiChannelParamId;
    bool mMidiToHostEnabled = true;
    uint32_t mMidiToHostMode = 2;
    std::optional<uint8_t> mMidiToHostChannel;
    SMidiToHost mSlotMidiToHost[kSlotCount];
    bool mPolyPressureParamFound = false;
    uint32_t mPolyPressureParamId = 0;
    IOutputMidiManager* mOutputMidiManager = nullptr;
    // Per slot: slots may be torn down on different threads.
    SNoteState mNoteStates[kSlotCount][128];
    std::atomic<bool> mSilenceRequested[kSlotCount] = {};
    std::bitset<128> mHeldNotes[kSlotCount];
    int32_t mHeldNoteCount[kSlotCount] = {};
    std::array<std::vector<std::unique_ptr<FeedbackStream>>, kSlotCount> mFeedbackStreams;
    std::atomic<uint64_t> mDropped[kSlotCount] = {};
};

} // namespace Quorvel::WrapperLib
