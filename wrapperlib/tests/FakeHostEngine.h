#pragma once

// A small in-process engine for the processor host's tests: named parameters with stored values, records of the
// values and data it was given, and a factory that counts what it created.

#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/IProcessorFactory.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hosttest
{

using namespace Quorvel::Processor;

class FakeEngine final : public IProcessor_V9
{
public:
    FakeEngine(std::unique_ptr<Info_V6> info, std::vector<std::string> names)
        : IProcessor_V9(std::move(info)), mNames(std::move(names)), mValues(mNames.size(), 0.0f)
    {
    }

    bool SetUpProcessing(float*) override { return true; }
    bool GetParameterValue(uint32_t id, float* value) override
    {
        if (id >= mValues.size())
            return false;
        *value = mValues[id];
        return true;
    }
    bool SetParameterValue(uint32_t id, float value) override
    {
        if (id >= mValues.size())
            return false;
        mValues[id] = value;
        mSetCalls.emplace_back(id, value);
        return true;
    }
    bool GetParameterData(uint32_t, void*, uint32_t*) override { return false; }
    bool SetParameterData(uint32_t id, const void* data, uint32_t size) override
    {
        const auto* bytes = static_cast<const char*>(data);
        mDataCalls.emplace_back(id, std::string(bytes, bytes + size));
        return id < mValues.size();
    }
    bool GetParameterName(uint32_t, ParameterInfo*) override { return false; }
    bool GetParameterIdAndName(uint32_t index, uint32_t* id, ParameterInfo* info) override
    {
        if (index >= mNames.size())
            return false;
        *id = index;
        std::snprintf(info->mName, sizeof(info->mName), "%s", mNames[index].c_str());
        return true;
    }
    uint32_t GetNumParameters() override { return static_cast<uint32_t>(mNames.size()); }
    bool AddMidiEvent(const MidiPacket*) override { return true; }
    bool ClearEvents() override { return true; }
    bool GetOutputParameterChanges(const ParamChange**, int32_t*) override { return false; }
    bool GetOutputDataPackets(const DataPacket**, int32_t*) override { return false; }
    bool GetOutputMidiEvents(const MidiPacket**, int32_t*) override { return false; }
    uint32_t GetBlockSize(float) override { return 44; }
    bool Process_V6(EngineProcessData*) override { return false; }
    bool IsLoading() override { return false; }
    void ProcessPendingEvents() override {}
    bool Process_V8(EngineProcessData* data) override
    {
        for (uint32_t c = 0; c < data->mNumOutputs; ++c)
            for (uint32_t i = 0; i < data->mNumFrames; ++i)
                data->mOutputs[c][i] = 0.0f;
        ++mBlocks;
        return true;
    }
    bool Reserved39() override { return false; }

    std::vector<std::string> mNames;
    std::vector<float> mValues;
    std::vector<std::pair<uint32_t, float>> mSetCalls;
    std::vector<std::pair<uint32_t, std::string>> mDataCalls;
    int mBlocks = 0;
};

class FakeEngineFactory final : public IProcessorFactory
{
public:
    explicit FakeEngineFactory(std::vector<std::string> names) : mNames(std::move(names)) {}
    uint32_t GetInterfaceVersion() override { return 9; }
    IProcessor* CreateProcessor() override
    {
        auto info = std::make_unique<Info_V6>();
        info->mOutputNumber = 2;
        info->mFeedbackStreamNumber = 1;
        info->mBlockSize = 44;
        info->mVersion = 9;
        info->mHasMidiOutput = 1;
        info->mMinSampleRate = 22050.0f;
        info->mMaxSampleRate = 192000.0f;
        mLast = new FakeEngine(std::move(info), mNames);
        ++mCreated;
        return mLast;
    }

    std::vector<std::string> mNames;
    FakeEngine* mLast = nullptr;
    int mCreated = 0;
};

} // namespace hosttest
