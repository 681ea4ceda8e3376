#pragma once

// Stand-in modules for the children of the synthesizer whose real implementation is not in the engine yet.
//
// A stand-in has the real module's name, channel counts and parameter count, so every global parameter id of the
// synthesizer lands where it will land with the real module, and it declares the parameters the synthesizer itself
// addresses (by local index, with their names and mappings); every other parameter is a plain 0..1 value with a
// generic name. Stand-ins produce silence. The real module replaces its stand-in in SynthChildren.h.

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/ParameterWrites.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::dsp::standins
{

// A process-wide increasing count; stand-ins stamp their set-up and finalize calls with it so that the order in
// which a container drives its children can be observed.
uint64_t NextTraceSequence() noexcept;

// What a stand-in records of the calls it received.
struct STrace
{
    // Stamps of the last DoInit and of the last Finalize (a container: its OnFinalize); 0 before the first.
    uint64_t mInitSequence = 0;
    uint64_t mFinalizeSequence = 0;
    uint32_t mInitCount = 0;
    uint32_t mResetCount = 0;
    uint32_t mFinalizeCount = 0;
    float mSampleRate = 0.0f;
    uint32_t mMaxBlockSize = 0;
};

// Writes silence to the block's outputs.
void ClearOutputs(const ModuleBlock& block) noexcept;

// A leaf stand-in of a fixed parameter count. Declared parameters are full ModuleParam records; the generic ones are
// identity parameters (plain value = normalized value) kept as bare floats, named `genericStem` followed by the
// local index in decimal.
class StandInModule : public Module
{
public:
    StandInModule(std::string name, uint32_t numInputs, uint32_t numOutputs, uint32_t paramCount,
                  std::string genericStem = "Param");
    ~StandInModule() override;

    // Replaces the generic parameter `id` (below the count) by `param`. For constructors.
    void DeclareParameter(uint32_t id, ModuleParam param);
    // Declares params[k] at id first + k.
    void DeclareParameters(uint32_t first, std::vector<ModuleParam> params);

    void Init(float sampleRate, uint32_t maxBlockSize) override;
    void Reset(bool hard) override;
    void Finalize() override;
    bool SetParameterNormalized(uint32_t id, float value) override;
    float GetParameterNormalized(uint32_t id) override;
    void GetParameterName(uint32_t id, ParamNameBuffer& name) override;
    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    void SetAllParametersChanged(bool changed) override;
    bool Process(const ModuleBlock& block) override;
    bool SetParameterValue(uint32_t id, float value) override;
    uint32_t GetNumParameters() const override { return mParamCount; }

    // The plain value; 0 for an id at or past the count.
    float GetParameterValue(uint32_t id);
    // Re-declares the parameter as mapped (ModuleParam::SetMapping) and marks it changed; a generic parameter
    // becomes a declared one with its generic name. Ignores ids past the count; throws for an unknown kind.
    void SetParameterMapping(uint32_t id, uint32_t kind, bool inverted, float min, float max, float curve1,
                             float curve2);

    // The declared record at `id`, null for a generic parameter.
    ModuleParam* FindDeclaredParameter(uint32_t id) noexcept;
    bool IsParameterChanged(uint32_t id) const noexcept { return mHardResetPending || GetChangedFlag(id); }
    bool GetChangedFlag(uint32_t id) const noexcept { return id < mChanged.size() && mChanged[id] != 0; }
    bool AreParametersDirty() const noexcept { return mDirty; }
    const STrace& GetTrace() const noexcept { return mTrace; }

protected:
    STrace mTrace;

private:
    size_t FindDeclaredIndex(uint32_t id) const noexcept;

    uint32_t mParamCount;
    std::string mGenericStem;
    // By id: the value of a generic parameter (unused for declared ones).
    std::vector<float> mGenericValues;
    std::vector<uint8_t> mChanged;
    // Declared records, ascending by id.
    std::vector<uint32_t> mDeclaredIds;
    std::vector<ModuleParam> mDeclared;
    bool mDirty = false;
};

// A stand-in built on the real container: the children and own parameters of ModuleContainer, silent processing
// and a trace.
template <typename... Children>
class StandInContainer : public ModuleContainer<Children...>
{
public:
    using Base = ModuleContainer<Children...>;
    using Base::Base;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mTrace.mInitSequence = NextTraceSequence();
        ++mTrace.mInitCount;
        mTrace.mSampleRate = sampleRate;
        mTrace.mMaxBlockSize = maxBlockSize;
    }
    void DoReset(bool) override { ++mTrace.mResetCount; }
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock& block) override
    {
        ClearOutputs(block);
        return true;
    }
    void OnFinalize() override
    {
        mTrace.mFinalizeSequence = NextTraceSequence();
        ++mTrace.mFinalizeCount;
    }

    const STrace& GetTrace() const noexcept { return mTrace; }

protected:
    STrace mTrace;
};

} // namespace Quorvel::dsp::standins
