#pragma once

#include "basictools/DynamicLibrary.h"
#include "basictools/params/ParamValue.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/Params/ProcessorDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/PreProcessorHandler.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvel::WrapperLib
{

class IParametersModifier;
class ISlot;
struct SlotData;
struct SlotEngineState;

// The product index of this product's own instrument.
inline constexpr int32_t kOwnProductIndex = 106;

// One entry of a slot table, of the engine cache and of the collector's list. Moved, never copied: a moved-from entry
// is empty (no handler, processor id -1, needs binding, rate 0, no block-size setting).
struct ProcessorSlot
{
    ProcessorSlot() = default;
    ProcessorSlot(ProcessorSlot&& other) noexcept { *this = std::move(other); }
    ProcessorSlot& operator=(ProcessorSlot&& other) noexcept;
    ProcessorSlot(const ProcessorSlot&) = delete;
    ProcessorSlot& operator=(const ProcessorSlot&) = delete;

    // Deletes the handler; id -1 and needs binding. The rate and the block-size setting stay.
    void Reset();
    // Reset, then rate 0 and no block-size setting.
    void ResetAll();

    std::unique_ptr<ProcessorHandler> handler;
    int32_t processorId = -1;
    bool needsBinding = true;
    float sampleRate = 0.0f;
    std::optional<uint32_t> fixedBlockSize;
};

// An engine value read back for display or for the parameter model.
struct FeedbackEntry
{
    // The instrument's parameter index (internal parameters with bit 31 set).
    uint32_t paramIndex = 0;
    uint32_t engineId = 0;
    ParamValue value;
    uint32_t counterpartId = 0;
};

struct FeedbackRecord
{
    // Read on every feedback period.
    std::vector<FeedbackEntry> always;
    // Read only while the slot's values are displayed.
    std::vector<FeedbackEntry> displayOnly;
    int32_t processorId = -1;
};

// What a binding addresses: the part's slot object (may be null: values then come from the descriptors), the
// instrument it plays and the processor slot index.
struct SlotBindingContext
{
    ISlot* slot = nullptr;
    SlotEngineState* slotInfo = nullptr;
    uint32_t instrumentId = 0;
    uint32_t slotIndex = 0;
    uint32_t part = 0;
};

// The processor host: engine libraries and their factories, the slot tables the mixer runs, the engine instance cache
// with its collector thread, the slot lock words and the engine values read back.
//
// Lock words (current and outgoing tables, one per slot): 0 free, 1 held by the audio thread, 2 held by the message
// thread. The message thread raises the requested flag and takes the word 0 -> 2 retrying every 1 ms; the audio thread
// takes it 0 -> 1 only while the requested flag is clear and never waits.
class ProcessorsManager
{
public:
    static constexpr uint32_t kMaxSlots = 3;
    static constexpr uint32_t kSlotIdStride = 1000000;
    static constexpr uint32_t kInternalBit = 0x80000000u;
    static constexpr uint32_t kNoCapacityLimit = 0xFFFFFFFFu;

    struct SCacheLimits
    {
        uint32_t minCount = 0;
        uint32_t maxCount = 0;
    };
    using CacheLimits = std::unordered_map<int32_t, SCacheLimits>;
    using FactoryPair = ProcessorHandler::FactoryPair;
    // Called once before and once after a binding sends the values.
    using BindingNotification = std::function<void()>;

    // Ready processors by processor id (oldest first within an id) and their age order, plus the collector thread
    // "ProcessorGC" that deletes released processors away from the audio and message threads.
    class ProcessorCache
    {
    public:
        using Table = std::multimap<int32_t, ProcessorSlot>;
        using Node = Table::iterator;

        class ProcessorGC
        {
        public:
            ProcessorGC();
            ~ProcessorGC();
            ProcessorGC(const ProcessorGC&) = delete;
            ProcessorGC& operator=(const ProcessorGC&) = delete;

            // Starts (or restarts) the thread. Throws std::system_error "thread constructor failed".
            void Start(const char* threadName);
            // Stops and joins the thread; it deletes what is pending first.
            void Stop();
            void Enqueue(ProcessorSlot entry);
            // One pass: deletes every pending handler, the last first.
            void Execute();
            size_t PendingCount();
            // Number of handlers deleted so far.
            uint64_t DeletedCount() const { return mDeleted.load(); }
            bool IsCollectorThread() const { return std::this_thread::get_id() == mThread.get_id(); }

        private:
            void Run(std::string name);

            std::thread mThread;
            std::atomic<bool> mStop{false};
            std::mutex mWorkerMutex;
            std::condition_variable mWake;
            bool mWakeFlag = false;
            std::mutex mPendingMutex;
            std::vector<ProcessorSlot> mPending;
            std::atomic<uint64_t> mDeleted{0};
        };

        ProcessorCache();
        ~ProcessorCache();

        void StartGC(const char* threadName) { mGC.Start(threadName); }
        void Add(ProcessorSlot entry);
        // Hands the node's processor to the collector, unlinks the node; returns the next node of the table.
        Node Remove(Node node);
        // Deletes every cached processor on the calling thread.
        void Clear();
        size_t Size() const { return mTable.size(); }
        size_t Count(int32_t id) const { return mTable.count(id); }
        const Table& GetTable() const { return mTable; }
        Table& GetTable() { return mTable; }
        std::vector<Node>& GetAgeOrder() { return mAgeOrder; }
        ProcessorGC& GetGC() { return mGC; }

    private:
        ProcessorGC mGC;
        Table mTable;
        std::vector<Node> mAgeOrder;
    };

    ProcessorsManager();
    ~ProcessorsManager();
    ProcessorsManager(const ProcessorsManager&) = delete;
    ProcessorsManager& operator=(const ProcessorsManager&) = delete;

    // --- Set-up (message thread) ---------------------------------------------------------------------------------
    bool Init(IParametersModifier* modifier, Performance::IPerformanceManager* performanceManager);
    bool LoadPlugInsFactories();
    bool CreateProcessorInSlot(ProcessorSlot& entry, int32_t processorId, int32_t productIndex, bool legacyInfo);
    bool SetUpProcessorSlot(ProcessorSlot& entry);
    bool PutProcessorInstanceInSlot(ProcessorSlot& entry, int32_t processorId, int32_t productIndex);
    bool CreateParameterPacket(uint32_t slotIndex, const ParameterDescriptor& descriptor,
                               Processor::ParamChange& packet, float value);
    uint32_t CountInstances(int32_t processorId) const;
    // Stores the rate and block size and sets up every entry of the three tables, then resets their buffers.
    void SetUpProcessing(float sampleRate, std::optional<uint32_t> blockSize);
    // The current handler of a slot; null ("invalid processor slot id") when the slot does not exist.
    ProcessorHandler* GetSlotHandler(uint32_t slotIndex);
    // Moves the slot's outgoing processor back to the cache or to the collector (message thread, under the lock).
    void ReleaseOutgoingProcessor(uint32_t slotIndex);

    // Message-thread side of the lock protocol.
    static void AcquireAsMessageThread(std::atomic<uint32_t>& word, std::atomic<bool>& requested);
    // The message thread takes the lock word of a slot of the current table (flags it as requested, waits for the
    // audio thread to leave it, clears the request); ReleaseSlotLock gives it back. Slots past the table: nothing.
    void AcquireSlotLock(uint32_t slot);
    void ReleaseSlotLock(uint32_t slot);
    // Audio-thread side: 0 -> 1 when not requested; never waits.
    static bool TryAcquireAsAudioThread(std::atomic<uint32_t>& word, std::atomic<bool>& requested);

    // --- Engine cache ----------------------------------------------------------------------------------------------
    void InitEngineCache();
    bool AddToCacheOrDestroy(ProcessorSlot entry);
    bool EvictOneCachedProcessor();
    void SetCacheConfiguration(CacheLimits limits, uint32_t capacity);

    // --- Binding ---------------------------------------------------------------------------------------------------
    bool BindSlotProcessor(ProcessorSlot& entry, uint32_t transferSelector, const SlotBindingContext& context,
                           const BindingNotification* notification = nullptr);
    bool BindSlotParameters(ProcessorSlot& entry, const SlotBindingContext& context);
    bool InitBindingParamId(ProcessorSlot& entry, uint32_t paramId, uint32_t slotIndex, int32_t descriptorIndex,
                            const ParameterDescriptor& descriptor, ParameterDescriptors& descriptors,
                            const SlotBindingContext& context);
    bool ReportUnboundParameter(ParameterDescriptors& descriptors, int32_t descriptorIndex,
                                const ParameterDescriptor& descriptor, ProcessorHandler& handler);

    // --- Engine values ---------------------------------------------------------------------------------------------
    struct SFeedbackReadContext
    {
        bool preProcessorOnly = false;
        ProcessorSlot* entry = nullptr;
    };
    static void ReadFeedbackEntry(const SFeedbackReadContext& context, FeedbackEntry& entry);
    // Audio thread: reads a slot's values into the front buffer; false when the slot is busy, empty or missing.
    bool ReadSlotFeedback(uint32_t slotIndex);
    std::vector<FeedbackRecord>& SwapFeedbackBuffers();
    // Whether a slot's display-only values are wanted (its editor is visible).
    void SetDisplayValuesWanted(uint32_t slotIndex, bool wanted);

    // --- State -----------------------------------------------------------------------------------------------------
    std::vector<ProcessorSlot>& GetCurrentSlots() { return mCurrentSlots; }
    std::vector<ProcessorSlot>& GetOutgoingSlots() { return mOutgoingSlots; }
    std::vector<ProcessorSlot>& GetIncomingSlots() { return mIncomingSlots; }
    uint32_t GetSlotCount() const { return static_cast<uint32_t>(mCurrentSlots.size()); }
    std::atomic<uint32_t>& CurrentLock(uint32_t slot) { return mCurrentSlotLocks[slot]; }
    std::atomic<bool>& CurrentRequested(uint32_t slot) { return mCurrentSlotRequested[slot]; }
    std::atomic<uint32_t>& OutgoingLock(uint32_t slot) { return mOutgoingSlotLocks[slot]; }
    std::atomic<bool>& OutgoingRequested(uint32_t slot) { return mOutgoingSlotRequested[slot]; }
    bool AreFactoriesLoaded() const { return mFactoriesLoaded; }
    const std::map<int32_t, FactoryPair>& GetFactories() const { return mProcessorFactories; }
    ProcessorCache& GetCache() { return mProcessorCache; }
    const CacheLimits& GetCacheLimits() const { return mCacheLimits; }
    uint32_t GetCacheCapacity() const { return mCacheCapacity; }
    float GetSampleRate() const { return mSampleRate; }
    std::optional<uint32_t> GetFixedBlockSize() const { return mFixedBlockSize; }
    uint32_t GetTransitionKind() const { return mTransitionKind; }
    void SetTransitionKind(uint32_t kind) { mTransitionKind = kind; }
    bool GetWaitForAsyncLoad() const { return mWaitForAsyncLoad; }
    void SetWaitForAsyncLoad(bool wait) { mWaitForAsyncLoad = wait; }
    PreProcessorHandler* GetPreProcessorHandler() const { return mPreProcessorHandler.get(); }
    std::vector<FeedbackRecord>& GetFeedbackFront() { return mFeedbackFront; }
    std::vector<FeedbackRecord>& GetFeedbackBack() { return mFeedbackBack; }
    IParametersModifier* GetParametersModifier() const { return mParametersModifier; }

    // The descriptor of a processor id; the shared default descriptor ("parameter not found") when out of range.
    static const ProcessorDescriptor& GetProcessorDescriptor(int32_t processorId);

private:
    bool SendFloatAtBinding(ProcessorSlot& entry, uint32_t paramId, const ParameterDescriptor& descriptor,
                            const SlotBindingContext& context);
    bool SendDataAtBinding(ProcessorSlot& entry, uint32_t paramId, const ParameterDescriptor& descriptor,
                           const SlotBindingContext& context);
    void RebuildFeedbackLists(ProcessorSlot& entry, const SlotBindingContext& context);
    void RunWarmUpBlock(ProcessorHandler& handler);
    uint32_t CountHandlers() const;
    uint32_t CountActive(int32_t processorId) const;
    SCacheLimits& LimitsOf(int32_t processorId);

    IParametersModifier* mParametersModifier = nullptr;
    Performance::IPerformanceManager* mPerformanceManager = nullptr;
    float mSampleRate = 44100.0f;
    std::optional<uint32_t> mFixedBlockSize;
    bool mFactoriesLoaded = false;
    uint32_t mTransitionKind = 0;
    bool mWaitForAsyncLoad = false;
    std::vector<std::unique_ptr<DynamicLibrary>> mLibraries;
    std::map<int32_t, FactoryPair> mProcessorFactories;
    std::unique_ptr<PreProcessorHandler> mPreProcessorHandler;
    std::mutex mPreProcessorMutex;
    std::vector<ProcessorSlot> mCurrentSlots;
    std::vector<ProcessorSlot> mOutgoingSlots;
    std::vector<ProcessorSlot> mIncomingSlots;
    CacheLimits mCacheLimits;
    uint32_t mCacheCapacity = 0;
    ProcessorCache mProcessorCache;
    std::atomic<uint32_t> mFeedbackStates[kMaxSlots] = {};
    std::atomic<bool> mFeedbackReady{false};
    std::vector<FeedbackRecord> mFeedbackFront;
    std::vector<FeedbackRecord> mFeedbackBack;
    std::atomic<bool> mDisplayValuesWanted[kMaxSlots] = {};
    std::atomic<uint32_t> mCurrentSlotLocks[kMaxSlots] = {};
    std::atomic<bool> mCurrentSlotRequested[kMaxSlots] = {};
    std::atomic<uint32_t> mOutgoingSlotLocks[kMaxSlots] = {};
    std::atomic<bool> mOutgoingSlotRequested[kMaxSlots] = {};
    std::vector<std::vector<float>> mWarmUpBuffers[3];
    std::vector<float*> mWarmUpPointers[3];
};

} // namespace Quorvel::WrapperLib
