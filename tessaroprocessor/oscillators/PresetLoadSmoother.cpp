#include "tessaroprocessor/oscillators/PresetLoadSmoother.h"

#include <algorithm>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.emplace_back("State", 4u, 0.0f, 1.0f);
    return params;
}

} // namespace

PresetLoadSmoother::PresetLoadSmoother(std::string name, ReportFunction report)
    : UnitModule(std::move(name), 0, 0, MakeParams()), mReport(std::move(report))
{
    mFade.SetValue(0.0f);
}

PresetLoadSmoother::~PresetLoadSmoother() = default;

void PresetLoadSmoother::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mFade.SetSampleRate(sampleRate);
    mCapacity = (maxBlockSize + 3u) & ~3u;
    mRamp.assign(mCapacity, 0.0f);
    mRampPointer = mRamp.data();
}

void PresetLoadSmoother::SetStateAndReport(uint32_t state)
{
    SetParameterValue(eParamState, static_cast<float>(state));
    if (mReport)
    {
        mReport(eParamState, static_cast<float>(state) / 3.0f);
    }
}

void PresetLoadSmoother::DoReset(bool /*hard*/)
{
    mFade.SetValue(1.0f);
    if (GetState() != eStateIdle)
    {
        SetStateAndReport(eStateIdle);
    }
}

bool PresetLoadSmoother::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (!IsParameterChanged(eParamState))
    {
        return true;
    }
    switch (GetState())
    {
    case eStateFadeOut:
        mFade.SetTarget(0.0f);
        break;
    case eStateFadeIn:
        mFade.SetTarget(1.0f);
        if (mFadeInNotice)
        {
            mFadeInNotice();
        }
        break;
    default:
        break;
    }
    return true;
}

bool PresetLoadSmoother::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mCapacity);
    if (n > 0)
    {
        mFade.ProcessBlock(mRamp.data(), n);
    }
    if (!mFade.IsSettled())
    {
        return true;
    }
    switch (GetState())
    {
    case eStateFadeOut:
        SetStateAndReport(eStateSilent);
        break;
    case eStateFadeIn:
        SetStateAndReport(eStateIdle);
        break;
    default:
        break;
    }
    return true;
}

} // namespace Quorvel::dsp
