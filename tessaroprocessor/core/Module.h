#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Quorvel::dsp
{

// Base of every signal-processing unit of the engine: a name, the largest channel counts it accepts in a block, a set
// of parameters addressed by id, and the operations through which its owner sets it up, resets it, reaches its
// parameters and runs it once per block (RunModuleBlock).
//
// Everything runs on the audio thread; UpdateParameters and Process never allocate, lock, throw or log. A module is
// never copied or moved: its owner holds it by value.
class Module
{
public:
    Module(std::string name, uint32_t numInputs, uint32_t numOutputs);
    virtual ~Module();

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&&) = delete;
    Module& operator=(Module&&) = delete;

    // DoInit, then DoReset(true), then both reset flags. Called once the audio set-up is known and again after every
    // change of it.
    virtual void Init(float sampleRate, uint32_t maxBlockSize);
    // Called before destruction; does nothing here.
    virtual void Finalize();
    // DoReset(hard) and the reset flag; a hard reset also raises the hard-reset flag.
    virtual void Reset(bool hard);
    virtual bool SetParameterNormalized(uint32_t id, float value) = 0;
    virtual float GetParameterNormalized(uint32_t id) = 0;
    // Appends the parameter's full name ("Module_Parameter") to `name`.
    virtual void GetParameterName(uint32_t id, ParamNameBuffer& name) = 0;
    // Latency in samples; 0 here.
    virtual uint32_t GetLatency();
    // Allocates buffers and computes rate-dependent constants.
    virtual void DoInit(float sampleRate, uint32_t maxBlockSize) = 0;
    // Clears the signal state.
    virtual void DoReset(bool hard) = 0;
    // Reads changed parameters and recomputes coefficients; false skips Process for this block.
    virtual bool UpdateParameters(const ModuleBlock& block) = 0;
    // With true every parameter counts as changed in the next UpdateParameters; with false the changed flags are
    // cleared. Does nothing here.
    virtual void SetAllParametersChanged(bool changed);
    // Processes one block; implementations return true.
    virtual bool Process(const ModuleBlock& block) = 0;
    // Writes a plain value.
    virtual bool SetParameterValue(uint32_t id, float value) = 0;
    // Number of parameter ids the module owns (its own and, for a container, those of all its children).
    virtual uint32_t GetNumParameters() const = 0;

    const std::string& GetName() const noexcept { return mName; }
    uint32_t GetNumInputs() const noexcept { return mNumInputs; }
    uint32_t GetNumOutputs() const noexcept { return mNumOutputs; }
    bool IsResetPending() const noexcept { return mResetPending; }
    bool IsHardResetPending() const noexcept { return mHardResetPending; }

    // The driver's step after a processed block.
    void ClearResetFlags() noexcept
    {
        mResetPending = false;
        mHardResetPending = false;
    }

protected:
    std::string mName;
    uint32_t mNumInputs;
    uint32_t mNumOutputs;
    // Set by construction, Init and every Reset; cleared after each processed block.
    bool mResetPending = true;
    // Set by Init and a hard Reset; cleared with mResetPending. While it is set, UpdateParameters jumps to new
    // values (snaps smoothers and coefficients) instead of gliding to them.
    bool mHardResetPending = false;
};

// Runs a module for one block, the way every owner drives its modules: UpdateParameters; only when that returns true
// and the block's input and output counts fit the module's declared counts, Process, then both reset flags cleared
// and SetAllParametersChanged(false). A module that is not run keeps its changed and reset flags for the next block.
// Returns whether Process ran.
inline bool RunModuleBlock(Module& module, const ModuleBlock& block)
{
    if (!module.UpdateParameters(block))
    {
        return false;
    }
    if (block.mNumInputs > module.GetNumInputs() || block.mNumOutputs > module.GetNumOutputs())
    {
        return false;
    }
    module.Process(block);
    module.ClearResetFlags();
    module.SetAllParametersChanged(false);
    return true;
}

} // namespace Quorvel::dsp
