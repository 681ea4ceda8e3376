#pragma once

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleParam.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Base of every leaf module: owns the parameter records (a parameter's id is its index in declaration order) and one
// changed flag per parameter. Derived modules declare their parameters in their constructor and supply DoInit,
// DoReset, UpdateParameters and Process.
//
// An id at or beyond the parameter count is ignored by the setters (which still answer true), read as 0 and named
// as nothing.
class UnitModule : public Module
{
public:
    UnitModule(std::string name, uint32_t numInputs, uint32_t numOutputs, std::vector<ModuleParam> params);
    ~UnitModule() override;

    // The Module behaviour, then the dirty flag.
    void Init(float sampleRate, uint32_t maxBlockSize) override;
    // The Module behaviour; a hard reset also sets the dirty flag.
    void Reset(bool hard) override;
    bool SetParameterNormalized(uint32_t id, float value) override;
    float GetParameterNormalized(uint32_t id) override;
    // "ModuleName_ParamName", or just "ParamName" when the module's name is empty.
    void GetParameterName(uint32_t id, ParamNameBuffer& name) override;
    void SetAllParametersChanged(bool changed) override;
    bool SetParameterValue(uint32_t id, float value) override;
    uint32_t GetNumParameters() const override { return static_cast<uint32_t>(mParams.size()); }

    // The plain value of a parameter.
    float GetParameterValue(uint32_t id);
    // Appends a parameter (its id is the former count) with a cleared changed flag. For constructors only.
    void AddParameter(ModuleParam param);

    ModuleParam& GetParameter(uint32_t id) { return mParams[id]; }
    const ModuleParam& GetParameter(uint32_t id) const { return mParams[id]; }
    // Whether UpdateParameters must apply the parameter: its changed flag or a pending hard reset.
    bool IsParameterChanged(uint32_t id) const noexcept
    {
        return mHardResetPending || (id < mParamChanged.size() && mParamChanged[id] != 0);
    }
    // The parameter's own changed flag.
    bool GetChangedFlag(uint32_t id) const noexcept { return id < mParamChanged.size() && mParamChanged[id] != 0; }
    bool AreParametersDirty() const noexcept { return mParamsDirty; }

    // Re-declares a parameter as mapped (ModuleParam::SetMapping: value back to the range's low end) and marks it
    // changed. For constructors and set-up; throws for an unknown mapping kind.
    void SetParameterMapping(uint32_t id, uint32_t kind, bool inverted, float min, float max, float curve1,
                             float curve2);

protected:
    std::vector<ModuleParam> mParams;
    // True when at least one changed flag may be set.
    bool mParamsDirty = false;
    // One byte per parameter, non-zero when it changed since the last SetAllParametersChanged(false).
    std::vector<uint8_t> mParamChanged;
};

} // namespace Quorvel::dsp
