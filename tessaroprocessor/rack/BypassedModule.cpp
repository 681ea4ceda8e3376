#include "tessaroprocessor/rack/BypassedModule.h"

#include <cstring>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeBypassedParams()
{
    std::vector<ModuleParam> params;
    params.emplace_back("BypassUselessParam");
    return params;
}

} // namespace

BypassedModule::BypassedModule(std::string name) : UnitModule(std::move(name), 3, 2, MakeBypassedParams()) {}

BypassedModule::~BypassedModule() = default;

void BypassedModule::DoInit(float, uint32_t) {}

void BypassedModule::DoReset(bool) {}

bool BypassedModule::UpdateParameters(const ModuleBlock&)
{
    return true;
}

bool BypassedModule::Process(const ModuleBlock& block)
{
    const uint32_t frames = block.mNumFrames;
    if (frames == 0 || block.mInputs == nullptr || block.mOutputs == nullptr)
    {
        return true;
    }
    for (uint32_t c = 0; c < 2; ++c)
    {
        const float* in = block.mInputs[c];
        float* out = block.mOutputs[c];
        if (in != nullptr && out != nullptr && in != out)
        {
            std::memmove(out, in, static_cast<size_t>(frames) * sizeof(float));
        }
    }
    return true;
}

} // namespace Quorvel::dsp
