#include "tessaroprocessor/distortion/Transistor.h"

#include <tuple>

namespace Quorvel::PluginCommon
{

namespace
{

std::vector<dsp::ModuleParam> MakeTransistorParameters()
{
    std::vector<dsp::ModuleParam> params;
    params.emplace_back("Stereo");
    return params;
}

} // namespace

Transistor::Transistor(std::string name)
    : Base(std::move(name), 3, 2, MakeTransistorParameters(), std::make_tuple(std::string("SEPreamp")),
           std::make_tuple(std::string("DCBlocker")))
{
    GetDcBlocker().SetParameterValue(dsp::DCBlockerN<2>::eConfCutoff, kDcCutoff);
    GetPreamp().SetParameterValue(dsp::SEPreamp::eConfGainStagingIn, kGainStagingIn);
    GetPreamp().SetParameterValue(dsp::SEPreamp::eConfGainStagingOut, kGainStagingOut);
    LinkParameters(0, {dsp::SEPreamp::eStereo});
}

Transistor::~Transistor() = default;

bool Transistor::Process(const dsp::ModuleBlock& block)
{
    const bool stereo = GetOwnParameter(0).GetNormalizedValue() > 0.5f;
    const auto input = [&](uint32_t i) -> float*
    { return block.mInputs != nullptr && i < block.mNumInputs ? block.mInputs[i] : nullptr; };

    mPreampInputs.fill(nullptr);
    mPreampInputs[0] = input(0);
    mPreampInputs[1] = stereo ? input(1) : nullptr;
    mPreampInputs[2] = input(2);
    const dsp::ModuleBlock preamp =
        block.ForChild(mPreampInputs.data(), dsp::SEPreamp::kNumInputs, block.mOutputs, block.mNumOutputs);
    dsp::RunModuleBlock(GetPreamp(), preamp);

    const dsp::ModuleBlock blocker =
        block.ForChild(block.mOutputs, block.mNumOutputs, block.mOutputs, block.mNumOutputs);
    dsp::RunModuleBlock(GetDcBlocker(), blocker);
    return true;
}

} // namespace Quorvel::PluginCommon
