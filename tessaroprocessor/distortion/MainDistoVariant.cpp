#include "tessaroprocessor/distortion/MainDistoVariant.h"

#include <tuple>
#include <vector>

namespace Quorvel::PluginCommon
{

MainDistoVariant::MainDistoVariant(std::string name)
    : MainDistoVariantBase(std::move(name), std::make_tuple(std::string("MultiDist")),
                           std::make_tuple(std::string("Transistor")), std::make_tuple(std::string("TapeDistortion")))
{
    std::vector<dsp::ModuleParam> params;
    params.emplace_back("Drive");
    params.emplace_back("Stereo");
    AddParameters(std::move(params));

    dsp::MultiDist& multi = GetMultiDist();
    multi.SetAlgorithmTable({3u, 4u});
    multi.SetParameterNormalized(dsp::MultiDist::eConfFeedbackOn, 0.0f);
    multi.SetParameterNormalized(dsp::MultiDist::eConfAntiAl, 1.0f);
    multi.SetParameterNormalized(dsp::MultiDist::eConfUpsamp, 0.0f);
    GetTape().SetParameterNormalized(dsp::TapeDistortion::eConfFeedbackOn, 0.0f);

    LinkParameters(eOwnDrive, {kMultiDistFirstId + dsp::MultiDist::eDrive, kTransistorFirstId + dsp::SEPreamp::eGain,
                               kTapeFirstId + dsp::TapeDistortion::eDrive});
    LinkParameters(eOwnStereo, {kMultiDistFirstId + dsp::MultiDist::eStereo, kTransistorFirstId + Transistor::kStereoId,
                                kTapeFirstId + dsp::TapeDistortion::eStereo});
}

MainDistoVariant::~MainDistoVariant() = default;

void MainDistoVariant::SelectDistortion(int32_t k)
{
    const uint32_t moduleTypeId = GetVariantParameterId(eModuleType);
    switch (k)
    {
    case 0:
    case 1:
    {
        dsp::MultiDist& multi = GetMultiDist();
        mDriveProfile.ApplyMapping(multi, dsp::MultiDist::eDrive);
        multi.SetParameterNormalized(dsp::MultiDist::eDrive, GetOwnParameter(eOwnDrive).GetNormalizedValue());
        multi.SetParameterValue(dsp::MultiDist::eConfGainStagingIn, mDriveProfile.mGainStagingIn);
        multi.SetParameterValue(dsp::MultiDist::eConfGainStagingOut, mDriveProfile.mGainStagingOut);
        SetParameterValue(moduleTypeId, 0.0f);
        const float position = multi.GetAlgorithmPosition(k == 0 ? 3u : 4u);
        multi.SetParameterValue(dsp::MultiDist::eDistType, position < 0.0f ? 0.0f : position);
        break;
    }
    case 2:
        SetParameterValue(moduleTypeId, static_cast<float>(eAltTransistor));
        break;
    case 3:
        SetParameterValue(moduleTypeId, static_cast<float>(eAltTape));
        break;
    default:
        break;
    }
}

} // namespace Quorvel::PluginCommon
