#pragma once

#include "basictools/DynamicLibrary.h"
#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/IProcessorHandler.h"
#include "processorsdk/tools/ISoundEditParameter.h"
#include "wrapperlib/src/QuorvelProcessor/Rebufferizer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quorvel::Performance
{
// The controller's timing recorder.
class IPerformanceManager
{
public:
    virtual ~IPerformanceManager() = default;
    virtual void RecordValue(const char* label, const char* unit, float value) = 0;
};
} // namespace Quorvel::Performance

namespace Quorvel::WrapperLib
{

struct ParameterDescriptor;
class PreProcessorHandler;

// The plug-in's handler of one engine processor: owns the processor, keeps the engine's description and parameter
// tables, converts parameter values, and runs host blocks through its Rebufferizer.
//
// Threads: construction, LoadPlugIn, InitProcessor, Terminate, SetUpProcessing, SetFixedBlockSize, Reset and
// destruction run while the slot is not processed; Process and the parameter operations run on the slot's audio
// thread. Log and DumpData may be called by the engine from any thread.
class ProcessorHandler : public Processor::IProcessorHandler
{
public:
    using NameTable = std::unordered_map<std::string, uint32_t>;
    // (pre-processor factory, processor factory), both owned by the caller.
    using FactoryPair = std::pair<Processor::IProcessorFactory*, Processor::IProcessorFactory*>;

    ProcessorHandler(const std::string& name, int32_t slotIndex, Processor::IProcessorFactory* factory,
                     Performance::IPerformanceManager* stats);
    ~ProcessorHandler() override;
    ProcessorHandler(const ProcessorHandler&) = delete;
    ProcessorHandler& operator=(const ProcessorHandler&) = delete;

    // The handler of a slot's engine. Without a pre-processor factory: a plain handler. With one: a
    // MultiProcessorHandler; the slot's existing pre-processor handler is attached and stays inactive, or a new one is
    // made from the pre-processor factory, becomes the slot's (replacing a previous one), is attached and activated.
    // The caller then calls InitProcessor.
    static std::unique_ptr<ProcessorHandler> CreateHandler(const std::string& name, int32_t slotIndex,
                                                           const FactoryPair& factories,
                                                           std::unique_ptr<PreProcessorHandler>& slotPreProcessor,
                                                           Performance::IPerformanceManager* stats);

    // Opens the engine library (an absolute path) and creates its factories; two nulls on any failure.
    static FactoryPair LoadPlugIn(DynamicLibrary& library, const std::string& path);

    // The initialisation shared by every handler kind: parameter tables (ids and names plus the id offset), the
    // description copy, feedback buffers and the rebufferizer. Throws CException on duplicate parameter names.
    static bool Init(ProcessorHandler& handler, Processor::IProcessor* processor, Rebufferizer& rebufferizer,
                     uint32_t idOffset, bool baseInfoOnly, Processor::ParameterInfoTable& idTable,
                     NameTable& nameTable);

    // --- Parameter value conversion ---------------------------------------------------------------------------------
    static bool ScaleParamValueToIProcessor(const ParameterDescriptor& descriptor, uint32_t engineValueCount,
                                            float* out, float value);
    static float ScaleIProcessorValueToParam(const ParameterDescriptor& descriptor, uint32_t engineValueCount,
                                             float engineValue);
    static bool ScaleParamValueForEngine(ProcessorHandler& handler, const ParameterDescriptor& descriptor,
                                         float* value);
    bool CreateParameterPacket(const ParameterDescriptor& descriptor, Processor::ParamChange& entry, float value);

    // Measures the engine's asynchronous resource loading (engines of version 7 and above).
    bool TrackAsyncLoad();

    // --- IProcessorHandler ------------------------------------------------------------------------------------------
    void Log(const char* message, int32_t level) override;
    // Writes the text (up to its first zero byte) to "<time>.dumplog" in GetDumpFolder(), never in the working
    // directory; without a user data folder nothing is written (error line).
    void DumpData(const void* data, size_t size) override;
    // The log folder engine dumps go to: GetUserDataFolder() + "Quorvel/Logs/"; empty when the user's data folder is
    // unknown.
    static std::string GetDumpFolder();
    void Reset() override;
    const Processor::ParameterInfoTable& GetParameterInfos(int32_t which) override;
    bool Process(Processor::EngineProcessData& data) override;
    bool ProcessPreProcessor(Processor::EngineProcessData& data) override;
    bool SetUpProcessing(float* sampleRate) override;
    bool SetFixedBlockSize(std::optional<uint32_t> blockSize) override;
    bool InitProcessor(bool baseInfoOnly) override;
    bool Terminate() override;
    bool SetParameterValue(const ParameterDescriptor& descriptor, float value) override;
    bool GetParameterValue(uint32_t id, float* value) override;
    bool SetParameterData(uint32_t id, const void* data, uint32_t* size) override;
    bool GetParameterData(uint32_t id, void* buffer, uint32_t* size) override;
    const Processor::Info_V6* GetInfo() override { return &mInfo; }
    bool IsPreProcessorParam(uint32_t id) override;
    bool ApplyParameterChange(const Processor::ParamChange& change) override;
    std::optional<uint32_t> FindParamIdByName(const std::string& name) override;
    void SetLinkedParamId(uint32_t id, uint32_t linkedId) override;
    bool IsPreProcessorActive() override;
    uint32_t GetPreProcessorValueCount(uint32_t id) override;
    void SetPreProcessor(PreProcessorHandler* preProcessor) override;
    void SetPreProcessorActive(bool active) override;
    void AddSendDuringTransitionParam(uint32_t id) override;
    void AddTransitionTriggerParam(uint32_t id) override;
    const Processor::LinkedParamIdTable& GetLinkedParamIds() override { return mLinkedParamIds; }

    // --- Accessors --------------------------------------------------------------------------------------------------
    const std::string& GetName() const { return mName; }
    int32_t GetSlotIndex() const { return mSlotIndex; }
    bool IsInitialized() const { return mInitialized; }
    bool HasProcessor() const { return mProcessor != nullptr; }
    Processor::IProcessor* GetProcessor() const { return mProcessor; }
    const NameTable& GetNameTable() const { return mNameTable; }
    bool HasNoValueCounts() const { return mNoValueCounts; }
    // Feedback buffers handed to the engine with the host block (kFeedbackStreamBufferSize floats each).
    float** GetFeedbackTable() { return mFeedbackTable.empty() ? nullptr : mFeedbackTable.data(); }
    Rebufferizer& GetRebufferizer() { return mRebufferizer; }
    // The delay the block path adds between input and output, in samples: the host is told this latency.
    uint32_t GetLatencySamples() const;
    // The instrument this handler's engine runs (set by the processor host; 0 when none).
    uint32_t GetInstrumentId() const { return mInstrumentId; }
    void SetInstrumentId(uint32_t instrumentId) { mInstrumentId = instrumentId; }
    // Logs what the audio thread had to drop since the last call (message thread). Returns the number of entries.
    uint64_t LogDroppedEntries();
    // The sound-edit definition of the slot's instrument, handed over by the slot (replaces the previous one).
    void SetSoundEditDefinition(std::unique_ptr<Processor::ISoundEditParameter> definition)
    {
        mSoundEditDefinition = std::move(definition);
    }
    Processor::ISoundEditParameter* GetSoundEditDefinition() const { return mSoundEditDefinition.get(); }

protected:
    std::unique_ptr<Processor::ISoundEditParameter> mSoundEditDefinition;
    Processor::IProcessor* mProcessor = nullptr;
    std::string mName;
    int32_t mSlotIndex = 0;
    Processor::ParameterInfoTable mIdTable;
    NameTable mNameTable;
    bool mNoValueCounts = true;
    bool mInitialized = false;
    Processor::Info_V6 mInfo;
    Rebufferizer mRebufferizer;
    std::vector<std::vector<float>> mFeedbackBuffers;
    std::vector<float*> mFeedbackTable;
    Processor::LinkedParamIdTable mLinkedParamIds;
    std::unordered_set<uint32_t> mTransitionTriggers;
    std::chrono::steady_clock::time_point mLoadStart;
    bool mLoading = false;
    Performance::IPerformanceManager* mStats = nullptr;
    uint32_t mInstrumentId = 0;
    // Audio-thread drops of the block routines (engine output changes beyond the list, changes with the unset id).
    std::atomic<uint64_t> mDroppedEngineOutParams{0};
    std::atomic<uint64_t> mUnsetIdChanges{0};
    std::atomic<uint64_t> mDroppedEngineMidiOut{0};

    friend struct SBlockContext;
};

} // namespace Quorvel::WrapperLib
