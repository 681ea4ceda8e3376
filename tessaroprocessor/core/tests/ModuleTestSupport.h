#pragma once

// Small modules and buffers shared by the module-framework tests.

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/UnitModule.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace moduletest
{

using namespace Quorvel::dsp;

// A channel buffer whose float before the first sample is the modulation marker, 16-byte aligned like the engine's.
template <uint32_t N>
struct SModChannel
{
    explicit SModChannel(float marker, float value = 0.0f)
    {
        mStorage[3] = marker;
        for (uint32_t k = 0; k < N; ++k)
        {
            mStorage[4 + k] = value;
        }
    }
    float* Data() { return &mStorage[4]; }

    alignas(16) float mStorage[4 + N] = {};
};

// Call log shared by the modules of one test.
using CallLog = std::vector<std::string>;

// What a test module keeps of its hooks: the log it writes them to and the sizes Init gave it.
struct SHookRecorder
{
    void Record(const std::string& entry)
    {
        if (mLog != nullptr)
        {
            mLog->push_back(entry);
        }
    }
    // Keeps Init's sizes and records "DoInit <name>".
    void RecordInit(const std::string& name, float sampleRate, uint32_t maxBlockSize)
    {
        mSampleRate = sampleRate;
        mMaxBlockSize = maxBlockSize;
        Record("DoInit " + name);
    }

    CallLog* mLog = nullptr;
    float mSampleRate = 0.0f;
    uint32_t mMaxBlockSize = 0;
};

// A leaf module with `count` identity parameters named "P0", "P1", ...; records its hooks in the log and can refuse
// its update.
class CTestLeaf : public UnitModule, public SHookRecorder
{
public:
    static std::vector<ModuleParam> MakeParams(uint32_t count)
    {
        std::vector<ModuleParam> params;
        for (uint32_t i = 0; i < count; ++i)
        {
            params.emplace_back("P" + std::to_string(i));
        }
        return params;
    }

    CTestLeaf(std::string name, uint32_t count, CallLog* log = nullptr, uint32_t numInputs = 2, uint32_t numOutputs = 2)
        : UnitModule(std::move(name), numInputs, numOutputs, MakeParams(count)), SHookRecorder{log}
    {
    }
    CTestLeaf(std::string name, std::vector<ModuleParam> params) : UnitModule(std::move(name), 2, 2, std::move(params))
    {
    }

    void DoInit(float sampleRate, uint32_t maxBlockSize) override { RecordInit(mName, sampleRate, maxBlockSize); }
    void DoReset(bool hard) override { Record(std::string(hard ? "HardReset " : "SoftReset ") + mName); }
    bool UpdateParameters(const ModuleBlock&) override
    {
        ++mUpdates;
        return mAcceptUpdate;
    }
    bool Process(const ModuleBlock&) override
    {
        ++mProcessed;
        return true;
    }
    void Finalize() override { Record("Finalize " + mName); }
    bool SetParameterNormalized(uint32_t id, float value) override
    {
        if (mRecordWrites)
        {
            Record("Set " + mName + ":" + std::to_string(id));
        }
        return UnitModule::SetParameterNormalized(id, value);
    }

    bool mAcceptUpdate = true;
    bool mRecordWrites = false;
    int mUpdates = 0;
    int mProcessed = 0;
};

// A leaf with a fixed count, built from its name only (for containers of many identical children).
template <uint32_t Count>
class CFixedLeaf : public CTestLeaf
{
public:
    explicit CFixedLeaf(std::string name = "", CallLog* log = nullptr) : CTestLeaf(std::move(name), Count, log) {}
};

// A concrete container: records its hooks like CTestLeaf.
template <typename... Children>
class CTestContainer : public ModuleContainer<Children...>, public SHookRecorder
{
public:
    using Base = ModuleContainer<Children...>;
    using Base::Base;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override { RecordInit(this->mName, sampleRate, maxBlockSize); }
    void DoReset(bool hard) override { Record(std::string(hard ? "HardReset " : "SoftReset ") + this->mName); }
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock&) override { return true; }
    void OnFinalize() override { Record("OnFinalize " + this->mName); }
};

} // namespace moduletest
