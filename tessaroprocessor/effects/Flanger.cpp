#include "tessaroprocessor/effects/Flanger.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeFlangerParams()
{
    std::vector<ModuleParam> params;
    params.emplace_back("MinDelay");
    params.emplace_back("DepthFlanger");
    return params;
}

} // namespace

Flanger::Flanger(std::string name)
    : SingleChildContainer<Chorus>(std::move(name), eNumInputs, 2, MakeFlangerParams(),
                                   std::make_tuple(std::string("Chorus")))
{
    SetParameterMapping(Chorus::eDelay, 1, false, 0.0f, 30.0f, 1.0f, 0.5f);
    SetParameterMapping(Chorus::eDepth, 1, false, 0.0f, 10.0f, 1.0f, 0.5f);
    SetParameterDiscrete(Chorus::eVoices, 8, 1.0f, 1.0f);
    SetParameterMapping(Chorus::eDryWet, 1, false, 0.0f, 1.0f, 1.0f, 0.5f);
    SetParameterMapping(Chorus::eFeedback, 1, false, -1.0f, 1.0f, 1.0f, 0.5f);
    SetParameterNormalized(Chorus::eLPFOn, 1.0f);
    SetParameterNormalized(Chorus::eHPFOn, 1.0f);
    SetParameterValue(Chorus::eVoices, 1.0f);
}

Flanger::~Flanger() = default;

void Flanger::DoInit(float /*sampleRate*/, uint32_t /*maxBlockSize*/) {}

void Flanger::DoReset(bool /*hard*/) {}

bool Flanger::UpdateParameters(const ModuleBlock& block)
{
    const float width = GetOwnParameter(eDepthFlanger - kFirstOwnId).GetModulatedValue(block, eInputDepthFlangerMod);
    const float minimum = GetOwnParameter(eMinDelay - kFirstOwnId).GetModulatedValue(block, eInputMinDelayMod);
    Chorus& chorus = GetChorus();
    chorus.SetParameterValue(Chorus::eDepth, width);
    chorus.SetParameterValue(Chorus::eDelay, minimum + width);
    return true;
}

bool Flanger::Process(const ModuleBlock& block)
{
    // The chorus never sees the flanger's own modulation inputs.
    ModuleBlock child = block;
    child.mNumInputs = std::min<uint32_t>(block.mNumInputs, Chorus::eNumInputs);
    RunModuleBlock(GetChorus(), child);
    return true;
}

} // namespace Quorvel::dsp
