#include "wrapperlib/src/QuorvelProcessor/PreProcessorHandler.h"

#include "basictools/Log.h"
#include "basictools/params/ParameterDescriptors.h"

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

// --- Creation -------------------------------------------------------------------------------------------------------

std::unique_ptr<ProcessorHandler>
ProcessorHandler::CreateHandler(const std::string& name, int32_t slotIndex, const FactoryPair& factories,
                                std::unique_ptr<PreProcessorHandler>& slotPreProcessor,
                                Performance::IPerformanceManager* stats)
{
    if (factories.first == nullptr)
    {
        return std::make_unique<ProcessorHandler>(name, slotIndex, factories.second, stats);
    }
    auto handler = std::make_unique<MultiProcessorHandler>(name, slotIndex, factories.second, stats);
    if (slotPreProcessor != nullptr)
    {
        handler->SetPreProcessor(slotPreProcessor.get());
        return handler;
    }
    slotPreProcessor = std::make_unique<PreProcessorHandler>(name, slotIndex, factories.first, stats);
    handler->SetPreProcessor(slotPreProcessor.get());
    handler->SetPreProcessorActive(true);
    return handler;
}

// --- PreProcessorHandler --------------------------------------------------------------------------------------------

bool PreProcessorHandler::InitProcessor(bool baseInfoOnly)
{
    if (mProcessor == nullptr)
    {
        return false;
    }
    const bool result = Init(*this, mProcessor, mRebufferizer, mIdBase, baseInfoOnly, mIdTable, mNameTable);
    const auto found = mNameTable.find("PresetLoading");
    mPresetLoadingId = found != mNameTable.end() ? std::optional<uint32_t>(found->second) : std::nullopt;
    return result;
}

bool PreProcessorHandler::ProcessPreProcessor(EngineProcessData& data)
{
    return ProcessorHandler::Process(data);
}

bool PreProcessorHandler::SetParameterValue(const ParameterDescriptor& descriptor, float value)
{
    auto id = static_cast<uint32_t>(descriptor.mProcessorParamId);
    if (descriptor.mProcessorParamId < 0 || id < mIdBase)
    {
        if (!descriptor.mHasPreProcessorParamId || descriptor.mPreProcessorParamId < 0)
        {
            return false;
        }
        id = static_cast<uint32_t>(descriptor.mPreProcessorParamId);
    }
    return Owns(id) && mProcessor->SetParameterValue(id - mIdBase, value);
}

bool PreProcessorHandler::GetParameterValue(uint32_t id, float* value)
{
    return Owns(id) && mProcessor->GetParameterValue(id - mIdBase, value);
}

bool PreProcessorHandler::SetParameterData(uint32_t id, const void* data, uint32_t* size)
{
    return Owns(id) && size != nullptr && mProcessor->SetParameterData(id - mIdBase, data, *size);
}

bool PreProcessorHandler::GetParameterData(uint32_t id, void* buffer, uint32_t* size)
{
    return Owns(id) && mProcessor->GetParameterData(id - mIdBase, buffer, size);
}

bool PreProcessorHandler::IsPreProcessorParam(uint32_t id)
{
    return id >= mIdBase;
}

bool PreProcessorHandler::ApplyParameterChange(const ParamChange& change)
{
    if (Owns(change.mId))
    {
        mProcessor->SetParameterValue(change.mId - mIdBase, change.mValue);
    }
    return mTransitionTriggers.count(change.mId) != 0;
}

std::optional<uint32_t> PreProcessorHandler::FindParamIdByName(const std::string& name)
{
    const auto found = mNameTable.find(name);
    return found != mNameTable.end() ? std::optional<uint32_t>(found->second) : std::nullopt;
}

uint32_t PreProcessorHandler::GetPreProcessorValueCount(uint32_t id)
{
    if (mNoValueCounts)
    {
        return 0;
    }
    const auto found = mIdTable.find(id);
    return found != mIdTable.end() ? found->second.mValueCount : 0;
}

// --- MultiProcessorHandler ------------------------------------------------------------------------------------------

MultiProcessorHandler::MultiProcessorHandler(const std::string& name, int32_t slotIndex, IProcessorFactory* factory,
                                             Performance::IPerformanceManager* stats)
    : ProcessorHandler(name, slotIndex, factory, stats)
{
}

void MultiProcessorHandler::Reset()
{
    ProcessorHandler::Reset();
    if (ActivePreProcessor())
    {
        mPreProcessor->Reset();
    }
}

const ParameterInfoTable& MultiProcessorHandler::GetParameterInfos(int32_t which)
{
    if (which == 1)
    {
        return mPreProcessor != nullptr ? mPreProcessor->GetParameterInfos(1) : mEmptyTable;
    }
    return mIdTable;
}

bool MultiProcessorHandler::ProcessPreProcessor(EngineProcessData& data)
{
    return ActivePreProcessor() && mPreProcessor->ProcessorHandler::Process(data);
}

bool MultiProcessorHandler::SetUpProcessing(float* sampleRate)
{
    if (ActivePreProcessor())
    {
        mPreProcessor->SetUpProcessing(sampleRate);
    }
    return ProcessorHandler::SetUpProcessing(sampleRate);
}

bool MultiProcessorHandler::SetFixedBlockSize(std::optional<uint32_t> blockSize)
{
    if (ActivePreProcessor())
    {
        mPreProcessor->SetFixedBlockSize(blockSize);
    }
    return ProcessorHandler::SetFixedBlockSize(blockSize);
}

bool MultiProcessorHandler::InitProcessor(bool baseInfoOnly)
{
    bool result = ProcessorHandler::InitProcessor(baseInfoOnly);
    if (ActivePreProcessor())
    {
        mPreProcessor->SetIdBase(MainCount());
        result = mPreProcessor->InitProcessor(baseInfoOnly) && result;
    }
    if (mPreProcessor != nullptr)
    {
        const size_t count = mPreProcessor->GetParameterInfos(0).size();
        mPendingValues.reserve(count);
        mPendingData.reserve(count);
    }
    return result;
}

bool MultiProcessorHandler::Terminate()
{
    if (!ProcessorHandler::Terminate())
    {
        return false;
    }
    return ActivePreProcessor() ? mPreProcessor->Terminate() : true;
}

bool MultiProcessorHandler::SetParameterValue(const ParameterDescriptor& descriptor, float value)
{
    bool result = true;
    if (descriptor.mEngineTarget != eEnginePreProcessor)
    {
        if (mInitialized && mProcessor != nullptr)
        {
            result = mProcessor->SetParameterValue(static_cast<uint32_t>(descriptor.mProcessorParamId), value);
            if (descriptor.mEngineTarget != eEngineShared)
            {
                return result;
            }
        }
        else
        {
            if (descriptor.mEngineTarget != eEngineShared)
            {
                return false;
            }
            result = false;
        }
    }
    const auto key = static_cast<uint32_t>(descriptor.mHasPreProcessorParamId ? descriptor.mPreProcessorParamId
                                                                              : descriptor.mProcessorParamId);
    if (!mPreProcessorActive)
    {
        if (mPreProcessor == nullptr || !descriptor.mSendToPreProDuringTransition)
        {
            mPendingValues[key] = value;
            return result;
        }
        mPendingValues.erase(key);
    }
    if (mPreProcessor == nullptr)
    {
        return false;
    }
    const bool sent = mPreProcessor->SetParameterValue(descriptor, value);
    return result && sent;
}

bool MultiProcessorHandler::GetParameterValue(uint32_t id, float* value)
{
    if (id < MainCount())
    {
        return mInitialized && mProcessor != nullptr && mProcessor->GetParameterValue(id, value);
    }
    return mPreProcessor != nullptr && mPreProcessor->GetParameterValue(id, value);
}

bool MultiProcessorHandler::GetParameterData(uint32_t id, void* buffer, uint32_t* size)
{
    if (id < MainCount())
    {
        return mInitialized && mProcessor != nullptr && mProcessor->GetParameterData(id, buffer, size);
    }
    return mPreProcessor != nullptr && mPreProcessor->GetParameterData(id, buffer, size);
}

bool MultiProcessorHandler::SetParameterData(uint32_t id, const void* data, uint32_t* size)
{
    if (id < MainCount())
    {
        return mInitialized && mProcessor != nullptr && size != nullptr &&
               mProcessor->SetParameterData(id, data, *size);
    }
    if (ActivePreProcessor())
    {
        return mPreProcessor->SetParameterData(id, data, size);
    }
    if (mPreProcessor != nullptr && mSendDuringTransition.count(id) != 0)
    {
        mPendingData.erase(id);
        return mPreProcessor->SetParameterData(id, data, size);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t count = size != nullptr && bytes != nullptr ? *size : 0;
    mPendingData[id].assign(bytes, bytes + count);
    return true;
}

bool MultiProcessorHandler::IsPreProcessorParam(uint32_t id)
{
    return id >= MainCount();
}

bool MultiProcessorHandler::ApplyParameterChange(const ParamChange& change)
{
    if (change.mId < MainCount())
    {
        return ProcessorHandler::ApplyParameterChange(change);
    }
    if (ActivePreProcessor())
    {
        return mPreProcessor->ApplyParameterChange(change);
    }
    if (mPreProcessor != nullptr && mSendDuringTransition.count(change.mId) != 0)
    {
        mPendingValues.erase(change.mId);
        return mPreProcessor->ApplyParameterChange(change);
    }
    mPendingValues[change.mId] = change.mValue;
    return false;
}

std::optional<uint32_t> MultiProcessorHandler::FindParamIdByName(const std::string& name)
{
    return ActivePreProcessor() ? mPreProcessor->FindParamIdByName(name) : std::nullopt;
}

void MultiProcessorHandler::SetLinkedParamId(uint32_t id, uint32_t linkedId)
{
    if (ActivePreProcessor())
    {
        mPreProcessor->SetLinkedParamId(id, linkedId);
        return;
    }
    ProcessorHandler::SetLinkedParamId(id, linkedId);
}

uint32_t MultiProcessorHandler::GetPreProcessorValueCount(uint32_t id)
{
    return mPreProcessor != nullptr ? mPreProcessor->GetPreProcessorValueCount(id) : 0;
}

void MultiProcessorHandler::SetPreProcessorActive(bool active)
{
    if (!active)
    {
        mPreProcessorActive = false;
        return;
    }
    mPreProcessorActive = mPreProcessor != nullptr;
    if (!mPreProcessorActive)
    {
        return;
    }
    IProcessor* processor = mPreProcessor->GetProcessor();
    const uint32_t base = mPreProcessor->GetIdBase();
    const std::optional<uint32_t> loading = mPreProcessor->GetPresetLoadingId();
    const bool raise = processor != nullptr && loading && *loading >= base;
    if (raise)
    {
        processor->SetParameterValue(*loading - base, 1.0f);
    }
    if (processor != nullptr)
    {
        for (const auto& [id, value] : mPendingValues)
        {
            if (id >= base)
            {
                processor->SetParameterValue(id - base, value);
            }
        }
        for (const auto& [id, bytes] : mPendingData)
        {
            if (id >= base)
            {
                processor->SetParameterData(id - base, bytes.data(), static_cast<uint32_t>(bytes.size()));
            }
        }
    }
    mPendingValues.clear();
    mPendingData.clear();
    if (raise)
    {
        processor->SetParameterValue(*loading - base, 0.0f);
    }
}

void MultiProcessorHandler::AddTransitionTriggerParam(uint32_t id)
{
    if (id < MainCount())
    {
        ProcessorHandler::AddTransitionTriggerParam(id);
    }
    else if (mPreProcessor != nullptr)
    {
        mPreProcessor->AddTransitionTriggerParam(id);
    }
}

const LinkedParamIdTable& MultiProcessorHandler::GetLinkedParamIds()
{
    return ActivePreProcessor() ? mPreProcessor->GetLinkedParamIds() : ProcessorHandler::GetLinkedParamIds();
}

} // namespace Quorvel::WrapperLib
