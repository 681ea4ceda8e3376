#include "tessaroprocessor/filters/FilterEffects.h"

#include "tessaroprocessor/filters/FilterMath.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace
{

// Mixes `dry` into `out` in place: out = dry + w x (out - dry).
void MixDryWet(const Quorvel::dsp::ModuleBlock& block, const float* wet, uint32_t frames)
{
    for (uint32_t c = 0; c < 2; ++c)
    {
        float* out = block.mOutputs != nullptr && c < block.mNumOutputs ? block.mOutputs[c] : nullptr;
        const float* dry = block.mInputs != nullptr && c < block.mNumInputs ? block.mInputs[c] : nullptr;
        if (out == nullptr || dry == nullptr)
        {
            continue;
        }
        for (uint32_t i = 0; i < frames; ++i)
        {
            out[i] = dry[i] + wet[i] * (out[i] - dry[i]);
        }
    }
}

float* InputAt(const Quorvel::dsp::ModuleBlock& block, uint32_t index) noexcept
{
    return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
}

} // namespace

namespace Quorvel::Processor
{

namespace
{

std::vector<dsp::ModuleParam> MakeEffectParameters()
{
    std::vector<dsp::ModuleParam> params;
    params.push_back(dsp::ModuleParam::ModuleParamMapped("DryWet", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    return params;
}

// Effect input feeding each section input (-1: none).
constexpr std::array<int8_t, FilterContainer<1>::kNumInputs> kSectionSources{0, 1, 3, 4, 5, -1, -1, -1, 6,  8,  8, 6,
                                                                             8, 6, 4, 5, 6, 7,  5,  -1, -1, -1, 8};

} // namespace

MultiModeFilterFX::MultiModeFilterFX(std::string name)
    : Base(name, kNumInputs, 2, MakeEffectParameters(),
           std::make_tuple(name, Section::kNumInputs, uint32_t{2}, Section::MakeParameters(),
                           static_cast<const float*>(nullptr)))
{
    Section& section = GetSection();
    section.ApplyStandardConfiguration();
    section.SetParameterNormalized(Section::kFirstOwnId + Section::kOwnComputeFeedback, 1.0f);
}

MultiModeFilterFX::~MultiModeFilterFX() = default;

void MultiModeFilterFX::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mCapacity = dsp::filtermath::RoundUp4(maxBlockSize);
    mMix = dsp::platform::MakeAlignedArray<float>(mCapacity);
    mMixSmoother.SetInterpolationSteps(std::max(maxBlockSize, 1u));
    mMixSmoother.SetSampleRate(static_cast<double>(sampleRate));
    mSectionInputs.fill(nullptr);
}

bool MultiModeFilterFX::UpdateParameters(const dsp::ModuleBlock& block)
{
    const float w = GetOwnParameter(kOwnDryWet).GetModulatedValue(block, kDryWetInput);
    if (mResetPending)
    {
        mMixSmoother.SetValue(w);
    }
    else
    {
        mMixSmoother.SetTarget(w);
    }
    if (mMix != nullptr)
    {
        mMixSmoother.ProcessBlock(mMix.get(), std::min(block.mNumFrames, mCapacity));
    }
    for (size_t i = 0; i < kSectionSources.size(); ++i)
    {
        mSectionInputs[i] =
            kSectionSources[i] >= 0 ? InputAt(block, static_cast<uint32_t>(kSectionSources[i])) : nullptr;
    }
    return true;
}

bool MultiModeFilterFX::Process(const dsp::ModuleBlock& block)
{
    const dsp::ModuleBlock sub =
        block.ForChild(mSectionInputs.data(), Section::kNumInputs, block.mOutputs, block.mNumOutputs);
    dsp::RunModuleBlock(GetSection(), sub);
    if (mMix != nullptr)
    {
        MixDryWet(block, mMix.get(), std::min(block.mNumFrames, mCapacity));
    }
    return true;
}

} // namespace Quorvel::Processor

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakePresetParameters()
{
    std::vector<ModuleParam> params;
    params.push_back(ModuleParam::ModuleParamMapped("Wet", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Mode", 5, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Freq", 4, false, 20.0f, 20000.0f, 6.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Q", 4, false, 0.5f, 15.0f, 5.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Slope", 3, 12.0f, 12.0f));
    params.push_back(ModuleParam::ModuleParamMapped("CombFreq", 4, false, 20.0f, 2000.0f, 6.0f, 0.5f));
    return params;
}

} // namespace

MultiModeFilterPresetHexaloomFX::MultiModeFilterPresetHexaloomFX(std::string name)
    : Base(std::move(name), kNumInputs, 2, MakePresetParameters(), std::make_tuple(std::string("MultiModeFilter")))
{
    MultiModeFilter& filter = GetFilter();
    filter.SetModeList({1, 2, 3, 5, 6, 7, 9, 10, 11, 19, 20});
    LinkParameters(eFreq, {MultiModeFilter::eFreq});
    LinkParameters(eQ, {MultiModeFilter::eQ});
    LinkParameters(eCombFreq, {MultiModeFilter::eCombFreq});
    SetParameterNormalized(MultiModeFilter::eStereo, 1.0f);
    SetParameterNormalized(MultiModeFilter::eFMAmount, 0.0f);
}

MultiModeFilterPresetHexaloomFX::~MultiModeFilterPresetHexaloomFX() = default;

int32_t MultiModeFilterPresetHexaloomFX::ModeIdFor(float mode, float slope) noexcept
{
    const int32_t m = static_cast<int32_t>(mode);
    if (m == 3)
    {
        return MultiModeFilter::eCombFeedback;
    }
    if (m == 4)
    {
        return MultiModeFilter::eCombFeedForward;
    }
    if (m < 0 || m > 2 || !(slope == 12.0f || slope == 24.0f || slope == 36.0f))
    {
        return -1;
    }
    const int32_t s = static_cast<int32_t>(slope) / 12;
    return s + 4 * m;
}

void MultiModeFilterPresetHexaloomFX::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mCapacity = filtermath::RoundUp4(maxBlockSize);
    mWet = platform::MakeAlignedArray<float>(mCapacity);
    mWetSmoother.SetInterpolationSteps(std::max(maxBlockSize, 1u));
    mWetSmoother.SetSampleRate(static_cast<double>(sampleRate));
}

void MultiModeFilterPresetHexaloomFX::DoReset(bool)
{
    mWetSmoother.SetValue(GetOwnParameter(eWet).GetPlainValue());
}

bool MultiModeFilterPresetHexaloomFX::UpdateParameters(const ModuleBlock& block)
{
    mWetSmoother.SetTarget(GetOwnParameter(eWet).GetModulatedValue(block, 2));
    if (mWet != nullptr)
    {
        mWetSmoother.ProcessBlock(mWet.get(), std::min(block.mNumFrames, mCapacity));
    }
    if (IsOwnParameterChanged(eMode) || IsOwnParameterChanged(eSlope))
    {
        const int32_t id = ModeIdFor(GetOwnParameter(eMode).GetPlainValue(), GetOwnParameter(eSlope).GetPlainValue());
        if (id >= 0)
        {
            GetFilter().SetParameterValue(MultiModeFilter::eMode, std::max(0.0f, GetFilter().GetModePosition(id)));
        }
    }
    return true;
}

bool MultiModeFilterPresetHexaloomFX::Process(const ModuleBlock& block)
{
    mFilterInputs.fill(nullptr);
    mFilterInputs[0] = InputAt(block, 0);
    mFilterInputs[1] = InputAt(block, 1);
    mFilterInputs[3] = InputAt(block, 3);
    mFilterInputs[4] = InputAt(block, 4);
    const ModuleBlock sub = block.ForChild(mFilterInputs.data(), kNumInputs, block.mOutputs, block.mNumOutputs);
    RunModuleBlock(GetFilter(), sub);
    if (mWet != nullptr)
    {
        MixDryWet(block, mWet.get(), std::min(block.mNumFrames, mCapacity));
    }
    return true;
}

} // namespace Quorvel::dsp
