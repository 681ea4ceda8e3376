#include "tessaroprocessor/core/standins/StandInModule.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Quorvel::dsp::standins
{

uint64_t NextTraceSequence() noexcept
{
    static std::atomic<uint64_t> sequence{0};
    return sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ClearOutputs(const ModuleBlock& block) noexcept
{
    if (block.mOutputs == nullptr)
    {
        return;
    }
    for (uint32_t channel = 0; channel < block.mNumOutputs; ++channel)
    {
        if (block.mOutputs[channel] != nullptr)
        {
            std::memset(block.mOutputs[channel], 0, sizeof(float) * block.mNumFrames);
        }
    }
}

StandInModule::StandInModule(std::string name, uint32_t numInputs, uint32_t numOutputs, uint32_t paramCount,
                             std::string genericStem)
    : Module(std::move(name), numInputs, numOutputs), mParamCount(paramCount), mGenericStem(std::move(genericStem)),
      mGenericValues(paramCount, 0.0f), mChanged(paramCount, 0)
{
}

StandInModule::~StandInModule() = default;

size_t StandInModule::FindDeclaredIndex(uint32_t id) const noexcept
{
    const auto found = std::lower_bound(mDeclaredIds.begin(), mDeclaredIds.end(), id);
    if (found == mDeclaredIds.end() || *found != id)
    {
        return mDeclared.size();
    }
    return static_cast<size_t>(found - mDeclaredIds.begin());
}

ModuleParam* StandInModule::FindDeclaredParameter(uint32_t id) noexcept
{
    const size_t index = FindDeclaredIndex(id);
    return index < mDeclared.size() ? &mDeclared[index] : nullptr;
}

void StandInModule::DeclareParameter(uint32_t id, ModuleParam param)
{
    if (id >= mParamCount)
    {
        return;
    }
    if (ModuleParam* existing = FindDeclaredParameter(id))
    {
        *existing = std::move(param);
        return;
    }
    const auto place = std::lower_bound(mDeclaredIds.begin(), mDeclaredIds.end(), id);
    const auto offset = place - mDeclaredIds.begin();
    mDeclaredIds.insert(place, id);
    mDeclared.insert(mDeclared.begin() + offset, std::move(param));
}

void StandInModule::DeclareParameters(uint32_t first, std::vector<ModuleParam> params)
{
    for (size_t k = 0; k < params.size(); ++k)
    {
        DeclareParameter(first + static_cast<uint32_t>(k), std::move(params[k]));
    }
}

void StandInModule::Init(float sampleRate, uint32_t maxBlockSize)
{
    Module::Init(sampleRate, maxBlockSize);
    mDirty = true;
}

void StandInModule::Reset(bool hard)
{
    Module::Reset(hard);
    if (hard)
    {
        mDirty = true;
    }
}

void StandInModule::Finalize()
{
    mTrace.mFinalizeSequence = NextTraceSequence();
    ++mTrace.mFinalizeCount;
}

bool StandInModule::SetParameterNormalized(uint32_t id, float value)
{
    if (id >= mParamCount)
    {
        return true;
    }
    if (ModuleParam* param = FindDeclaredParameter(id))
    {
        ParameterWrites::WriteNormalized(*param, mChanged[id], mDirty, value);
        return true;
    }
    if (mChanged[id] != 0)
    {
        mDirty = true;
    }
    else if (value != mGenericValues[id])
    {
        mChanged[id] = 1;
        mDirty = true;
    }
    mGenericValues[id] = value;
    return true;
}

bool StandInModule::SetParameterValue(uint32_t id, float value)
{
    if (id >= mParamCount)
    {
        return true;
    }
    if (ModuleParam* param = FindDeclaredParameter(id))
    {
        ParameterWrites::WritePlain(*param, mChanged[id], mDirty, value);
        return true;
    }
    // A generic parameter is an identity parameter: plain and normalized are the same value.
    return SetParameterNormalized(id, value);
}

float StandInModule::GetParameterNormalized(uint32_t id)
{
    if (id >= mParamCount)
    {
        return 0.0f;
    }
    if (ModuleParam* param = FindDeclaredParameter(id))
    {
        return param->GetNormalizedValue();
    }
    return mGenericValues[id];
}

float StandInModule::GetParameterValue(uint32_t id)
{
    if (id >= mParamCount)
    {
        return 0.0f;
    }
    if (ModuleParam* param = FindDeclaredParameter(id))
    {
        return param->GetPlainValue();
    }
    return mGenericValues[id];
}

void StandInModule::GetParameterName(uint32_t id, ParamNameBuffer& name)
{
    if (id >= mParamCount)
    {
        return;
    }
    AppendModulePrefix(name, mName);
    if (const ModuleParam* param = FindDeclaredParameter(id))
    {
        name.Append(param->GetName());
        return;
    }
    name.Append(mGenericStem);
    name.Append(std::to_string(id));
}

void StandInModule::SetParameterMapping(uint32_t id, uint32_t kind, bool inverted, float min, float max, float curve1,
                                        float curve2)
{
    if (id >= mParamCount)
    {
        return;
    }
    ModuleParam* param = FindDeclaredParameter(id);
    if (param == nullptr)
    {
        ModuleParam generic(mGenericStem + std::to_string(id));
        generic.SetMapping(kind, inverted, min, max, curve1, curve2);
        DeclareParameter(id, std::move(generic));
    }
    else
    {
        param->SetMapping(kind, inverted, min, max, curve1, curve2);
    }
    mChanged[id] = 1;
    mDirty = true;
}

void StandInModule::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mTrace.mInitSequence = NextTraceSequence();
    ++mTrace.mInitCount;
    mTrace.mSampleRate = sampleRate;
    mTrace.mMaxBlockSize = maxBlockSize;
}

void StandInModule::DoReset(bool)
{
    ++mTrace.mResetCount;
}

void StandInModule::SetAllParametersChanged(bool changed)
{
    ParameterWrites::SetAllChanged(mChanged, mDirty, changed);
}

bool StandInModule::Process(const ModuleBlock& block)
{
    ClearOutputs(block);
    return true;
}

} // namespace Quorvel::dsp::standins
