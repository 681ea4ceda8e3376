#include "tessaroprocessor/distortion/MainDistVariant.h"

#include <tuple>
#include <vector>

namespace Quorvel::Processor
{

MainDistVariant::MainDistVariant(std::string name)
    : MainDistVariantBase(std::move(name), std::make_tuple(std::string("MultiDist")),
                          std::make_tuple(std::string("Wavefolder")))
{
    std::vector<dsp::ModuleParam> params;
    params.push_back(dsp::ModuleParam::ModuleParamMapped("Drive", 1, false, 0.0f, 48.0f, 0.0f, 0.0f));
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("AutoGain", 2, 0.0f, 1.0f));
    AddParameters(std::move(params));

    dsp::MultiDist& multi = GetMultiDist();
    multi.SetAlgorithmTable({16, 3, 1, 2, 5, 10, 12, 6, 8, 14, 13, 7});
    multi.SetParameterMapping(dsp::MultiDist::eDrive, 1, false, 0.0f, 48.0f, 0.0f, 0.0f);
    multi.SetParameterNormalized(dsp::MultiDist::eStereo, 1.0f);
    multi.SetParameterNormalized(dsp::MultiDist::eConfFeedbackOn, 0.0f);
    multi.SetParameterNormalized(dsp::MultiDist::eConfAntiAl, 1.0f);
    multi.SetParameterNormalized(dsp::MultiDist::eConfUpsamp, 0.0f);

    dsp::Wavefolder& folder = GetWavefolder();
    folder.SetParameterMapping(dsp::Wavefolder::eDrive, 1, false, 0.0f, 48.0f, 0.0f, 0.0f);
    folder.SetParameterNormalized(dsp::Wavefolder::eStereo, 1.0f);
    folder.SetParameterMapping(dsp::Wavefolder::eOutputGain, 1, false, -24.0f, 3.0f, 0.0f, 0.0f);
    folder.SetParameterValue(dsp::Wavefolder::eOutputGain, -10.0f);
    folder.SetParameterNormalized(dsp::Wavefolder::eWet, 1.0f);
    folder.SetParameterNormalized(dsp::Wavefolder::eUpsmp, 0.0f);
    folder.SetParameterNormalized(dsp::Wavefolder::eAntiAl, 0.0f);
    folder.SetParameterNormalized(dsp::Wavefolder::eConfFeedbackOn, 0.0f);

    LinkParameters(eOwnDrive, {dsp::MultiDist::eDrive, kWavefolderFirstId + dsp::Wavefolder::eDrive});
    LinkParameters(eOwnAutoGain, {dsp::MultiDist::eAutoComp, kWavefolderFirstId + dsp::Wavefolder::eAutoComp});
}

MainDistVariant::~MainDistVariant() = default;

} // namespace Quorvel::Processor
