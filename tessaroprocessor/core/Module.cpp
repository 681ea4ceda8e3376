#include "tessaroprocessor/core/Module.h"

#include <utility>

namespace Quorvel::dsp
{

Module::Module(std::string name, uint32_t numInputs, uint32_t numOutputs)
    : mName(std::move(name)), mNumInputs(numInputs), mNumOutputs(numOutputs)
{
}

Module::~Module() = default;

void Module::Init(float sampleRate, uint32_t maxBlockSize)
{
    DoInit(sampleRate, maxBlockSize);
    DoReset(true);
    mResetPending = true;
    mHardResetPending = true;
}

void Module::Finalize() {}

void Module::Reset(bool hard)
{
    DoReset(hard);
    mResetPending = true;
    if (hard)
    {
        mHardResetPending = true;
    }
}

uint32_t Module::GetLatency()
{
    return 0;
}

void Module::SetAllParametersChanged(bool) {}

} // namespace Quorvel::dsp
