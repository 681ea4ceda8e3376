#include "tessaroprocessor/effects/MultibandSplitter.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeSplitterParams()
{
    std::vector<ModuleParam> params;
    params.push_back(ModuleParam::ModuleParamMapped("LowMidCrossover", 1, false, 30.0f, 3000.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("MidHighCrossover", 1, false, 300.0f, 15000.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamDiscrete("LowOnOff", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("HighOnOff", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    return params;
}

} // namespace

MultibandSplitter::MultibandSplitter(std::string name) : UnitModule(std::move(name), 2, 6, MakeSplitterParams())
{
    SetParameterNormalized(eStereo, 1.0f);
}

MultibandSplitter::~MultibandSplitter() = default;

void MultibandSplitter::DoInit(float sampleRate, uint32_t /*maxBlockSize*/)
{
    mSampleRate = sampleRate;
}

void MultibandSplitter::DoReset(bool /*hard*/)
{
    for (SBiquad& filter : mFilters)
    {
        filter.ClearStates();
    }
}

void MultibandSplitter::DesignCrossover(float freq, float sampleRate, SBiquad& lowPass, SBiquad& highPass) noexcept
{
    const double w = 6.2831854820251465 * freq;
    const double k = w / std::tan(w / (2.0 * sampleRate));
    const double sqrt2wk = static_cast<double>(freq) * 8.88576602935791 * k;
    const double n = 1.0 / (k * k + w * w + sqrt2wk);
    const auto a1 = static_cast<float>(2.0 * (w * w - k * k) * n);
    const auto a2 = static_cast<float>((k * k + w * w - sqrt2wk) * n);
    const double lp = w * w * n;
    lowPass.mB0 = static_cast<float>(lp);
    lowPass.mB1 = static_cast<float>(2.0 * lp);
    lowPass.mB2 = static_cast<float>(lp);
    const double hp = k * k * n;
    highPass.mB0 = static_cast<float>(hp);
    highPass.mB1 = static_cast<float>(-2.0 * hp);
    highPass.mB2 = static_cast<float>(hp);
    lowPass.mA1 = highPass.mA1 = a1;
    lowPass.mA2 = highPass.mA2 = a2;
}

void MultibandSplitter::SetCrossover(uint32_t first, float freq) noexcept
{
    SBiquad& lowA = mFilters[first];
    SBiquad& lowB = mFilters[first + 1];
    SBiquad& highA = mFilters[first + 2];
    SBiquad& highB = mFilters[first + 3];
    DesignCrossover(freq, mSampleRate, lowA, highA);
    // Section B repeats section A: coefficients only, the states stay.
    lowB.mB0 = lowA.mB0, lowB.mB1 = lowA.mB1, lowB.mB2 = lowA.mB2, lowB.mA1 = lowA.mA1, lowB.mA2 = lowA.mA2;
    highB.mB0 = highA.mB0, highB.mB1 = highA.mB1, highB.mB2 = highA.mB2, highB.mA1 = highA.mA1;
    highB.mA2 = highA.mA2;
}

bool MultibandSplitter::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (IsParameterChanged(eStereo))
    {
        mNumChannels = GetParameterValue(eStereo) > 0.5f ? 2u : 1u;
    }
    if (IsParameterChanged(eLowOnOff))
    {
        mLowOn = GetParameterValue(eLowOnOff) > 0.5f;
        for (uint32_t f = eLowMidLowPassA; f <= eLowMidHighPassB; ++f)
        {
            mFilters[f].ClearStates();
        }
    }
    if (IsParameterChanged(eHighOnOff))
    {
        mHighOn = GetParameterValue(eHighOnOff) > 0.5f;
        for (uint32_t f = eMidHighLowPassA; f <= eMidHighHighPassB; ++f)
        {
            mFilters[f].ClearStates();
        }
    }
    if (IsParameterChanged(eLowMidCrossover))
    {
        SetCrossover(eLowMidLowPassA, GetParameterValue(eLowMidCrossover));
    }
    if (IsParameterChanged(eMidHighCrossover))
    {
        SetCrossover(eMidHighLowPassA, GetParameterValue(eMidHighCrossover));
    }
    return true;
}

bool MultibandSplitter::Process(const ModuleBlock& block)
{
    const uint32_t n = block.mNumFrames;
    const uint32_t channels = std::min(mNumChannels, block.mNumInputs);
    if (block.mNumOutputs < 4 + channels)
    {
        // An owner that does not take all three bands gets nothing (no output of the band layout is missing here
        // in the engine).
        return true;
    }
    for (uint32_t c = 0; c < channels; ++c)
    {
        const float* x = block.mInputs[c];
        float* low = block.mOutputs[c];
        float* mid = block.mOutputs[2 + c];
        float* high = block.mOutputs[4 + c];
        if (x == nullptr || low == nullptr || mid == nullptr || high == nullptr)
        {
            continue;
        }
        std::fill(low, low + n, 0.0f);
        std::fill(high, high + n, 0.0f);
        if (mLowOn)
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                low[i] = mFilters[eLowMidLowPassB].Process(c, mFilters[eLowMidLowPassA].Process(c, x[i]));
                mid[i] = mFilters[eLowMidHighPassB].Process(c, mFilters[eLowMidHighPassA].Process(c, x[i]));
            }
        }
        else
        {
            std::copy(x, x + n, mid);
        }
        if (mHighOn)
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                high[i] = mFilters[eMidHighHighPassB].Process(c, mFilters[eMidHighHighPassA].Process(c, x[i]));
                mid[i] = mFilters[eMidHighLowPassB].Process(c, mFilters[eMidHighLowPassA].Process(c, mid[i]));
            }
        }
    }
    return true;
}

} // namespace Quorvel::dsp
