#include "tessaroprocessor/core/SynthProcessor.h"

namespace Quorvel::dsp::SynthProcessorDetail
{

namespace
{

ModuleParam Discrete(const char* name, uint32_t steps)
{
    return ModuleParam::ModuleParamDiscrete(name, steps, 0.0f, 1.0f);
}

} // namespace

std::vector<ModuleParam> MakeGenericParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(kGenericParamCount);
    params.push_back(ModuleParam::ModuleParamMapped("VST3_PitchBend", 1, false, -1.0f, 1.0f, 1.0f, 0.5f));
    params.emplace_back("VST3_CtrlModWheel");
    params.emplace_back("VST3_CtrlSustainOnOff");
    params.emplace_back("VST3_CtrlAllNotesOff");
    params.emplace_back("VST3_AfterTouch");
    params.push_back(Discrete("Panic", 2));
    params.push_back(Discrete("PresetLoading", 2));
    params.emplace_back("GUI Visible");
    params.push_back(ModuleParam::ModuleParamMapped("Synth_Master_Volume", 4, false, -60.0f, 0.0f, -3.0f, 0.5f));
    params.push_back(Discrete("MPE_Enabled", 2));
    params.push_back(ModuleParam::ModuleParamMapped("MPE_PitchRange", 1, false, 2.0f, 96.0f, 1.0f, 0.5f));
    params.push_back(Discrete("MPE_SlideMode", 3));
    params.emplace_back("MPE_GlobalBrightness");
    params.push_back(Discrete("MTS_HasMaster", 2));
    params.push_back(Discrete("MTS_Retuning_Mode", 2));
    params.emplace_back("VU_LevelLeft");
    params.emplace_back("VU_LevelRight");
    return params;
}

} // namespace Quorvel::dsp::SynthProcessorDetail
