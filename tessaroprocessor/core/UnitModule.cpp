#include "tessaroprocessor/core/UnitModule.h"

#include "tessaroprocessor/core/ParameterWrites.h"

#include <utility>

namespace Quorvel::dsp
{

UnitModule::UnitModule(std::string name, uint32_t numInputs, uint32_t numOutputs, std::vector<ModuleParam> params)
    : Module(std::move(name), numInputs, numOutputs), mParams(std::move(params)), mParamChanged(mParams.size(), 0)
{
}

UnitModule::~UnitModule() = default;

void UnitModule::Init(float sampleRate, uint32_t maxBlockSize)
{
    Module::Init(sampleRate, maxBlockSize);
    mParamsDirty = true;
}

void UnitModule::Reset(bool hard)
{
    Module::Reset(hard);
    if (hard)
    {
        mParamsDirty = true;
    }
}

bool UnitModule::SetParameterNormalized(uint32_t id, float value)
{
    if (id < mParams.size())
    {
        ParameterWrites::WriteNormalized(mParams[id], mParamChanged[id], mParamsDirty, value);
    }
    return true;
}

float UnitModule::GetParameterNormalized(uint32_t id)
{
    return id < mParams.size() ? mParams[id].GetNormalizedValue() : 0.0f;
}

void UnitModule::GetParameterName(uint32_t id, ParamNameBuffer& name)
{
    if (id < mParams.size())
    {
        AppendModulePrefix(name, mName);
        name.Append(mParams[id].GetName());
    }
}

void UnitModule::SetAllParametersChanged(bool changed)
{
    ParameterWrites::SetAllChanged(mParamChanged, mParamsDirty, changed);
}

bool UnitModule::SetParameterValue(uint32_t id, float value)
{
    if (id < mParams.size())
    {
        ParameterWrites::WritePlain(mParams[id], mParamChanged[id], mParamsDirty, value);
    }
    return true;
}

float UnitModule::GetParameterValue(uint32_t id)
{
    return id < mParams.size() ? mParams[id].GetPlainValue() : 0.0f;
}

void UnitModule::AddParameter(ModuleParam param)
{
    mParams.push_back(std::move(param));
    mParamChanged.resize(mParams.size(), 0);
}

void UnitModule::SetParameterMapping(uint32_t id, uint32_t kind, bool inverted, float min, float max, float curve1,
                                     float curve2)
{
    if (id < mParams.size())
    {
        mParams[id].SetMapping(kind, inverted, min, max, curve1, curve2);
        mParamChanged[id] = 1;
        mParamsDirty = true;
    }
}

} // namespace Quorvel::dsp
