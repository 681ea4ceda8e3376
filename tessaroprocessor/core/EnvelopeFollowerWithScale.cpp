#include "tessaroprocessor/core/EnvelopeFollowerWithScale.h"

#include <algorithm>
#include <utility>

namespace Quorvel::dsp
{

namespace
{
constexpr uint32_t kLinearMapping = 1;
constexpr uint32_t kExponentialMapping = 4;
} // namespace

EnvFollowerWithScale::EnvFollowerWithScale(std::string name, uint32_t feedbackIndex)
    : EnvFollower(std::move(name), feedbackIndex)
{
    mNumInputs = 4;
    AddParameter(ModuleParam("Scale"));

    SetParameterMapping(eThreshold, kExponentialMapping, false, -50.0f, 0.0f, -3.0f, 0.5f);
    SetParameterValue(eRmsWindowDurationMs, 0.0f);
    SetParameterValue(eFixedLinearGain, 1.0f);
    SetParameterValue(eConfClipOutput, 0.0f);

    SetParameterMapping(eAttack, kExponentialMapping, false, 0.0f, 1.0f, 4.0f, 0.5f);
    SetParameterMapping(eRelease, kExponentialMapping, false, 0.005f, 10.0f, 5.0f, 0.5f);
    SetParameterMapping(eGain, kLinearMapping, false, 0.0f, 24.0f, 0.0f, 0.0f);

    SetParameterValue(eGain, 0.0f);
    SetParameterValue(eThresholdActive, 1.0f);
    SetParameterValue(eEnableFeedbacks, 0.0f);
    SetParameterValue(eConfCntrlRateOutput, 1.0f);
    SetParameterValue(eConfClipOutput, 1.0f);

    SetParameterValue(eScale, 1.0f);
}

EnvFollowerWithScale::~EnvFollowerWithScale() = default;

bool EnvFollowerWithScale::Process(const ModuleBlock& block)
{
    mRetriggered = false;

    // The modulation of "Scale" is not part of the followed signal.
    ModuleBlock followerBlock = block;
    followerBlock.mNumInputs = std::min(block.mNumInputs, kScaleModulationInput);
    EnvFollower::Process(followerBlock);

    if (block.mNumFrames == 0 || mScratch == nullptr)
    {
        return true;
    }
    const float scale = mParams[eScale].GetModulatedValue(block, kScaleModulationInput);
    const float product = FirstDeliveredValue(block) * scale;
    if (float* out0 = OutputChannel(block))
    {
        out0[0] = product;
    }
    const bool above = product > kRetriggerLevel;
    if (above && !mAboveHalf)
    {
        mRetriggered = true;
    }
    mAboveHalf = above;
    return true;
}

} // namespace Quorvel::dsp
