#pragma once

#include "processorsdk/tools/IProcessorHandler.h"
#include "processorsdk/tools/ProcessorRecords.h"
#include "wrapperlib/src/Params/ParamValue.h"
#include "wrapperlib/src/QuorvelProcessor/SpscRing.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Quorvel::WrapperLib
{

struct ParameterDescriptor;

// What the process data manager needs of the plug-in's controller and processor host.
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
    virtual uint32_t GetSlotInstrumentId(uint32_t slot) const = 0;
    // The descriptor of a slot-qualified id; one with an empty name when there is none.
    virtual const ParameterDescriptor& DescribeParamForQueue(uint32_t id, const void* data) = 0;
    // The handler of a slot, or null.
    virtual Processor::IProcessorHandler* GetProcessorHandler(uint32_t slot) = 0;
};

// The lock-free crossing between the host's audio thread, the message thread and the engine, per slot (0..3):
// values and data the user interface pushes, engine data packets and values going back, consumed data blocks.
class ProcessDataManager : private juce::Timer
{
public:
    static constexpr uint32_t kSlotCount = 4;
    static constexpr uint32_t kTimerSlots = 3;
    static constexpr uint32_t kMaxMessagesPerTick = 514;
    static constexpr uint32_t kMaxReleasesPerTick = 4098;
    static constexpr uint32_t kMaxDataPacketsPerBlock = 256;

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
    };

    // runTimer false leaves the 20 ms timer off (the caller runs timerCallback itself).
    explicit ProcessDataManager(bool runTimer = true);
    ~ProcessDataManager() override;
    ProcessDataManager(const ProcessDataManager&) = delete;
    ProcessDataManager& operator=(const ProcessDataManager&) = delete;

    void SetUp(IProcessDataClient* client);
    bool IsSetUp() const { return mIsSetUp.load(std::memory_order_relaxed); }

    // Message thread: a value or data block of a slot-qualified parameter on its way to the engine.
    bool PushParamDataToProcessorFromUIThread(uint32_t id, const void* data, uint64_t size);

    // Audio thread: the rings' values and data into the block record (data changes, user-interface values, values
    // sent from another slot).
    bool SetUpParams(Processor::EngineProcessData& pd, uint32_t slot, Processor::IProcessorHandler* handler);
    // Audio thread: a change meant for another slot.
    bool PushCrossSlotValue(uint32_t slot, const SCrossSlotValue& value);

    // Audio thread, after the handler processed the block: engine data packets and values to the message thread,
    // consumed data blocks to be released.
    bool TearDownQuorvelProcessData(Processor::EngineProcessData& pd, uint32_t slot, uint32_t instrumentId,
                                    Processor::IProcessorHandler* handler, bool full);

    // Message thread (every 20 ms): releases consumed data, delivers engine messages and values.
    void timerCallback() override;
    // Message thread, while the slot is not processed.
    void ReleaseSlotQueues(uint32_t slot, bool withMidi);
    static void ReleaseMessage(MessageArena& arena, SMessage& entry);

    SQueues& GetQueues() { return *mQueues; }
    // Packets and values dropped by the audio thread since the last call (full rings, full arena, full lists).
    uint64_t TakeDroppedCount(uint32_t slot);

private:
    std::atomic<bool> mIsSetUp{false};
    IProcessDataClient* mClient = nullptr;
    std::unique_ptr<SQueues> mQueues;
    std::atomic<bool> mParamOutputOverflow[kSlotCount] = {};
    std::atomic<uint64_t> mDropped[kSlotCount] = {};
};

} // namespace Quorvel::WrapperLib
