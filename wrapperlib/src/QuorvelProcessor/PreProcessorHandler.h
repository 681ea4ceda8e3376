#pragma once

#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quorvel::WrapperLib
{

// The handler of a slot's pre-processor: a second engine processor of the same instrument whose parameter ids follow
// the main processor's ids in the slot's id space (its own ids plus the id base).
class PreProcessorHandler : public ProcessorHandler
{
public:
    using ProcessorHandler::ProcessorHandler;

    // Set before InitProcessor to the main processor's parameter count.
    void SetIdBase(uint32_t base) { mIdBase = base; }
    uint32_t GetIdBase() const { return mIdBase; }
    // The "PresetLoading" parameter (slot id space), raised while held-back values are flushed.
    std::optional<uint32_t> GetPresetLoadingId() const { return mPresetLoadingId; }

    bool InitProcessor(bool baseInfoOnly) override;
    bool ProcessPreProcessor(Processor::EngineProcessData& data) override;
    bool SetParameterValue(const ParameterDescriptor& descriptor, float value) override;
    bool GetParameterValue(uint32_t id, float* value) override;
    bool SetParameterData(uint32_t id, const void* data, uint32_t* size) override;
    bool GetParameterData(uint32_t id, void* buffer, uint32_t* size) override;
    bool IsPreProcessorParam(uint32_t id) override;
    bool ApplyParameterChange(const Processor::ParamChange& change) override;
    std::optional<uint32_t> FindParamIdByName(const std::string& name) override;
    uint32_t GetPreProcessorValueCount(uint32_t id) override;

private:
    // Ids below the base belong to the main processor.
    bool Owns(uint32_t id) const { return mProcessor != nullptr && id >= mIdBase; }

    uint32_t mIdBase = 0;
    std::optional<uint32_t> mPresetLoadingId;
};

// Drives a main processor and the slot's pre-processor as one handler: each parameter goes to its engine, and the
// pre-processor's parameters are held back while it is not active (during a transition) and flushed when it becomes
// active. The pre-processor handler belongs to the processor host and outlives this handler.
class MultiProcessorHandler : public ProcessorHandler
{
public:
    MultiProcessorHandler(const std::string& name, int32_t slotIndex, Processor::IProcessorFactory* factory,
                          Performance::IPerformanceManager* stats);

    void Reset() override;
    const Processor::ParameterInfoTable& GetParameterInfos(int32_t which) override;
    bool ProcessPreProcessor(Processor::EngineProcessData& data) override;
    bool SetUpProcessing(float* sampleRate) override;
    bool SetFixedBlockSize(std::optional<uint32_t> blockSize) override;
    bool InitProcessor(bool baseInfoOnly) override;
    bool Terminate() override;
    bool SetParameterValue(const ParameterDescriptor& descriptor, float value) override;
    bool GetParameterValue(uint32_t id, float* value) override;
    bool SetParameterData(uint32_t id, const void* data, uint32_t* size) override;
    bool GetParameterData(uint32_t id, void* buffer, uint32_t* size) override;
    bool IsPreProcessorParam(uint32_t id) override;
    bool ApplyParameterChange(const Processor::ParamChange& change) override;
    std::optional<uint32_t> FindParamIdByName(const std::string& name) override;
    void SetLinkedParamId(uint32_t id, uint32_t linkedId) override;
    bool IsPreProcessorActive() override { return mPreProcessorActive; }
    uint32_t GetPreProcessorValueCount(uint32_t id) override;
    void SetPreProcessor(PreProcessorHandler* preProcessor) override { mPreProcessor = preProcessor; }
    void SetPreProcessorActive(bool active) override;
    void AddSendDuringTransitionParam(uint32_t id) override { mSendDuringTransition.insert(id); }
    void AddTransitionTriggerParam(uint32_t id) override;
    const Processor::LinkedParamIdTable& GetLinkedParamIds() override;

    PreProcessorHandler* GetPreProcessor() const { return mPreProcessor; }
    size_t GetPendingValueCount() const { return mPendingValues.size(); }
    size_t GetPendingDataCount() const { return mPendingData.size(); }

private:
    uint32_t MainCount() const { return static_cast<uint32_t>(mIdTable.size()); }
    bool ActivePreProcessor() const { return mPreProcessorActive && mPreProcessor != nullptr; }

    PreProcessorHandler* mPreProcessor = nullptr;
    std::unordered_map<uint32_t, float> mPendingValues;
    // Held-back data blocks keep their own copy: the caller's block is released after its block.
    std::unordered_map<uint32_t, std::vector<uint8_t>> mPendingData;
    bool mPreProcessorActive = false;
    Processor::ParameterInfoTable mEmptyTable;
    std::unordered_set<uint32_t> mSendDuringTransition;
};

} // namespace Quorvel::WrapperLib
