#pragma once

#include "processorsdk/tools/ProcessorInfo.h"
#include "processorsdk/tools/ProcessorRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace Quorvel::WrapperLib
{
class ParameterDescriptor;
class PreProcessorHandler;
} // namespace Quorvel::WrapperLib

namespace Quorvel::Processor
{

// What the host keeps of the engine's description of one parameter (ParameterInfo without its name: the host holds
// the names in its own name table, and a 256-byte name per entry made the table of the instrument's 108,000
// parameters weigh 33 MB per instance).
struct ParameterSummary
{
    ParameterSummary() = default;
    explicit ParameterSummary(const ParameterInfo& info)
        : mDataSize(info.mDataSize), mMinValue(info.mMinValue), mMaxValue(info.mMaxValue),
          mValueCount(info.mValueCount), mKind(info.mKind), mHasName(info.mName[0] != '\0')
    {
    }

    uint64_t mDataSize = 0;
    float mMinValue = 0.0f;
    float mMaxValue = 1.0f;
    uint32_t mValueCount = 0;
    uint32_t mKind = ParameterInfo::eParameterKindValue;
    // The engine gave the parameter a name (an unnamed entry is no parameter the host may send).
    bool mHasName = false;
};

// Engine parameter id (plus the handler's id offset) -> the engine's description of the parameter.
using ParameterInfoTable = std::unordered_map<uint32_t, ParameterSummary>;
// Parameter id -> linked parameter id.
using LinkedParamIdTable = std::unordered_map<uint32_t, uint32_t>;

// The plug-in's handler of one engine processor. The engine receives it through IProcessor::Initialize and calls back
// only slots 0 and 1 (from any of its threads); the other operations are the plug-in's own interface to its handlers.
//
// Virtual slots, in order:
//   0 Log                      1 DumpData                  2, 3 destructor (complete, deleting)
//   4 Reset                    5 GetParameterInfos         6 Process
//   7 ProcessPreProcessor      8 SetUpProcessing           9 SetFixedBlockSize
//  10 InitProcessor           11 Terminate                12 SetParameterValue
//  13 GetParameterValue       14 SetParameterData         15 GetParameterData
//  16 GetInfo                 17 IsPreProcessorParam      18 ApplyParameterChange
//  19 FindParamIdByName       20 SetLinkedParamId         21 IsPreProcessorActive
//  22 GetPreProcessorValueCount 23 SetPreProcessor        24 SetPreProcessorActive
//  25 AddSendDuringTransitionParam 26 AddTransitionTriggerParam 27 GetLinkedParamIds
class IProcessorHandler
{
public:
    // Levels of Log: 1 warning, 2 error, anything else a notice.
    enum LogLevel : int32_t
    {
        eLogNotice = 0,
        eLogWarning = 1,
        eLogError = 2,
    };

    // --- Called by the engine -----------------------------------------------------------------------------------
    // One log line of the engine (NUL-terminated text).
    virtual void Log(const char* message, int32_t level) = 0;
    // Engine data to keep for diagnosis: its bytes up to the first zero byte, at most size bytes.
    virtual void DumpData(const void* data, size_t size) = 0;

    virtual ~IProcessorHandler() = default;

    // --- The plug-in's own operations ---------------------------------------------------------------------------
    virtual void Reset() = 0;
    virtual const ParameterInfoTable& GetParameterInfos(int32_t which) = 0;
    virtual bool Process(EngineProcessData& data) = 0;
    virtual bool ProcessPreProcessor(EngineProcessData& data) = 0;
    virtual bool SetUpProcessing(float* sampleRate) = 0;
    virtual bool SetFixedBlockSize(std::optional<uint32_t> blockSize) = 0;
    virtual bool InitProcessor(bool baseInfoOnly) = 0;
    virtual bool Terminate() = 0;
    virtual bool SetParameterValue(const WrapperLib::ParameterDescriptor& descriptor, float value) = 0;
    virtual bool GetParameterValue(uint32_t id, float* value) = 0;
    virtual bool SetParameterData(uint32_t id, const void* data, uint32_t* size) = 0;
    virtual bool GetParameterData(uint32_t id, void* buffer, uint32_t* size) = 0;
    // The handler's copy of the engine's description.
    virtual const Info_V6* GetInfo() = 0;
    virtual bool IsPreProcessorParam(uint32_t id) = 0;
    // Passes the change to the engine; true when its id triggers a transition.
    virtual bool ApplyParameterChange(const ParamChange& change) = 0;
    virtual std::optional<uint32_t> FindParamIdByName(const std::string& name) = 0;
    virtual void SetLinkedParamId(uint32_t id, uint32_t linkedId) = 0;
    virtual bool IsPreProcessorActive() = 0;
    virtual uint32_t GetPreProcessorValueCount(uint32_t id) = 0;
    virtual void SetPreProcessor(WrapperLib::PreProcessorHandler* preProcessor) = 0;
    virtual void SetPreProcessorActive(bool active) = 0;
    virtual void AddSendDuringTransitionParam(uint32_t id) = 0;
    virtual void AddTransitionTriggerParam(uint32_t id) = 0;
    virtual const LinkedParamIdTable& GetLinkedParamIds() = 0;
};

static_assert(sizeof(IProcessorHandler) == sizeof(void*));

} // namespace Quorvel::Processor
