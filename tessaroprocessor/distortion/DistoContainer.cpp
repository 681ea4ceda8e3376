#include "tessaroprocessor/distortion/DistoContainer.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Quorvel::Processor
{

namespace
{

float* Channel(float* const* table, uint32_t count, uint32_t index) noexcept
{
    return table != nullptr && index < count ? table[index] : nullptr;
}

} // namespace

// ---- DistoVariant --------------------------------------------------------------------------------------------------

DistoVariant::STypeEntry DistoVariant::GetTypeEntry(int64_t type) noexcept
{
    const int32_t t = static_cast<int32_t>(std::clamp<int64_t>(type, 0, kNumTypes - 1));
    if (t == 0)
    {
        return {eAltTS808, -1};
    }
    if (t == 3)
    {
        return {eAltWaveshaper, -1};
    }
    if (t == 9)
    {
        return {eAltWavefolder, -1};
    }
    if (t < 3)
    {
        return {eAltMultiDist, t - 1};
    }
    return {eAltMultiDist, t < 9 ? t - 2 : t - 3};
}

DistoVariant::DistoVariant(std::string name, bool linkOutputGain)
    : DistoVariantBase(std::move(name), std::make_tuple(std::string("Waveshaper")),
                       std::make_tuple(std::string("TS808")), std::make_tuple(std::string("Wavefolder")),
                       std::make_tuple(std::string("MultiDist")))
{
    std::vector<dsp::ModuleParam> params;
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("InternalDistoType", kNumTypes, 0.0f, 1.0f));
    params.emplace_back("Drive");
    params.emplace_back("AutoGain");
    params.push_back(dsp::ModuleParam::ModuleParamMapped("OutputGain", 1, false, -24.0f, 3.0f, 0.0f, 0.0f));
    AddParameters(std::move(params));

    dsp::TubeScreamer808& overdrive = GetTS808();
    overdrive.SetParameterValue(dsp::TubeScreamer808::eInGainCompensated, -10.0f);
    overdrive.SetParameterNormalized(dsp::TubeScreamer808::eDryWet, 1.0f);

    dsp::Waveshaper& shaper = GetWaveshaper();
    shaper.SetParameterMapping(dsp::Waveshaper::eDrive, 1, false, 0.0f, 48.0f, 0.0f, 0.0f);
    shaper.SetParameterMapping(dsp::Waveshaper::eOutGain, 1, false, -24.0f, 3.0f, 0.0f, 0.0f);
    shaper.SetParameterNormalized(dsp::Waveshaper::eStereo, 1.0f);
    shaper.SetParameterNormalized(dsp::Waveshaper::eWet, 1.0f);

    dsp::Wavefolder& folder = GetWavefolder();
    folder.SetParameterMapping(dsp::Wavefolder::eDrive, 1, false, 0.0f, 48.0f, 0.0f, 0.0f);
    folder.SetParameterMapping(dsp::Wavefolder::eOutputGain, 1, false, -24.0f, 3.0f, 0.0f, 0.0f);
    folder.SetParameterNormalized(dsp::Wavefolder::eStereo, 1.0f);
    folder.SetParameterNormalized(dsp::Wavefolder::eWet, 1.0f);

    dsp::MultiDist& multi = GetMultiDist();
    multi.SetParameterNormalized(dsp::MultiDist::eStereo, 1.0f);
    multi.SetParameterMapping(dsp::MultiDist::eDrive, 1, false, 0.0f, 48.0f, 0.0f, 0.0f);
    multi.SetAlgorithmTable({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});

    LinkParameters(eOwnDrive,
                   {kWavefolderFirstId + dsp::Wavefolder::eDrive, kWaveshaperFirstId + dsp::Waveshaper::eDrive,
                    kTS808FirstId + dsp::TubeScreamer808::eDrive, kMultiDistFirstId + dsp::MultiDist::eDrive});
    LinkParameters(eOwnAutoGain,
                   {kWaveshaperFirstId + dsp::Waveshaper::eAutoComp, kWavefolderFirstId + dsp::Wavefolder::eAutoComp,
                    kMultiDistFirstId + dsp::MultiDist::eAutoComp});
    if (linkOutputGain)
    {
        LinkParameters(eOwnOutputGain,
                       {kWaveshaperFirstId + dsp::Waveshaper::eOutGain,
                        kWavefolderFirstId + dsp::Wavefolder::eOutputGain, kTS808FirstId + dsp::TubeScreamer808::eLevel,
                        kMultiDistFirstId + dsp::MultiDist::eOutputGain});
    }
}

DistoVariant::~DistoVariant() = default;

void DistoVariant::ApplyType()
{
    const float value = GetOwnParameter(eOwnInternalDistoType).GetPlainValue();
    const int64_t type = std::isfinite(value) ? static_cast<int64_t>(std::clamp(value, -1.0f, 64.0f)) : 0;
    const STypeEntry entry = GetTypeEntry(type);
    SetParameterValue(GetVariantParameterId(eModuleType), static_cast<float>(entry.mAlternative));
    if (entry.mDistType >= 0)
    {
        GetMultiDist().SetParameterValue(dsp::MultiDist::eDistType, static_cast<float>(entry.mDistType));
    }
    mInputTable.fill(nullptr);
}

dsp::ModuleBlock DistoVariant::BuildInputTable(const dsp::ModuleBlock& block)
{
    const auto input = [&](uint32_t i) { return Channel(block.mInputs, block.mNumInputs, i); };
    // Entries an alternative does not take stay empty, so no pointer from an earlier block is handed on.
    mInputTable.fill(nullptr);
    mInputTable[0] = input(0);
    mInputTable[1] = input(1);
    ApplySelectionRule();
    switch (GetRunningAlternative())
    {
    case eAltWaveshaper:
        mInputTable[2] = input(2);
        mInputTable[3] = input(3);
        mInputTable[4] = input(5);
        break;
    case eAltTS808:
        mInputTable[2] = input(2);
        mInputTable[3] = input(3);
        mInputTable[4] = input(4);
        mInputTable[5] = input(5);
        break;
    case eAltWavefolder:
        mInputTable[2] = input(2);
        mInputTable[3] = input(3);
        mInputTable[6] = input(5);
        break;
    case eAltMultiDist:
        mInputTable[2] = input(3);
        mInputTable[5] = input(5);
        break;
    default:
        break;
    }
    return block.ForChild(mInputTable.data(), 8, block.mOutputs, block.mNumOutputs);
}

bool DistoVariant::UpdateParameters(const dsp::ModuleBlock& block)
{
    if (IsOwnParameterChanged(eOwnInternalDistoType))
    {
        ApplyType();
    }
    const dsp::ModuleBlock sub = BuildInputTable(block);
    DistoVariantBase::UpdateParameters(sub);
    return true;
}

bool DistoVariant::Process(const dsp::ModuleBlock& block)
{
    const dsp::ModuleBlock sub = BuildInputTable(block);
    const bool answer = DistoVariantBase::Process(sub);
    ApplySelectionRule();
    if (GetRunningAlternative() == eAltTS808 && GetOwnParameter(eOwnAutoGain).GetNormalizedValue() > 0.5f &&
        block.mNumFrames >= 4)
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            if (float* out = Channel(block.mOutputs, block.mNumOutputs, c))
            {
                for (uint32_t i = 0; i < block.mNumFrames; ++i)
                {
                    out[i] *= kOverdriveTrim;
                }
            }
        }
    }
    return answer;
}

// ---- the effect ----------------------------------------------------------------------------------------------------

namespace DistoContainerDetail
{

namespace
{

std::vector<dsp::ModuleParam> MakeEffectParameters()
{
    std::vector<dsp::ModuleParam> params;
    params.emplace_back("DryWet");
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Type", DistoVariant::kNumTypes, 0.0f, 1.0f));
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Filter_Routing", 2, 0.0f, 1.0f));
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Filter_OnOff", 2, 0.0f, 1.0f));
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Filter_Type", 3, 0.0f, 1.0f));
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Filter_Slope", 3, 0.0f, 1.0f));
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Filter_DarkOn", 2, 0.0f, 1.0f));
    params.push_back(dsp::ModuleParam::ModuleParamMapped("__InGainCompensated", 1, false, -40.0f, 40.0f, 0.0f, 0.0f));
    return params;
}

} // namespace

CDistoEffectCore::CDistoEffectCore(std::string name, const std::vector<int32_t>& filterModes)
    : Base(std::move(name), 8, 2, MakeEffectParameters(), std::make_tuple(std::string(), true),
           std::make_tuple(std::string("Filter")))
{
    LinkParameters(eType, {DistoVariant::kInternalDistoTypeId});
    SetParameterNormalized(kFirstOwnId + eFilterDarkOn, 0.0f);
    SetParameterValue(kFirstOwnId + eInGainCompensated, 0.0f);
    dsp::MultiModeFilter& filter = GetFilter();
    filter.SetParameterNormalized(dsp::MultiModeFilter::eStereo, 1.0f);
    filter.SetParameterNormalized(dsp::MultiModeFilter::eFMAmount, 0.0f);
    filter.SetModeList(filterModes);
}

CDistoEffectCore::~CDistoEffectCore() = default;

int32_t CDistoEffectCore::FilterModeId(int32_t type, int32_t slope) noexcept
{
    static constexpr int32_t kModes[3][3] = {{1, 2, 3}, {5, 6, 7}, {9, 10, 11}};
    return kModes[std::clamp(type, 0, 2)][std::clamp(slope, 0, 2)];
}

void CDistoEffectCore::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mMaxBlock = std::max<uint32_t>(maxBlockSize, 1);
    mBufferLength = (mMaxBlock + 3u) & ~3u;
    mBuffer = dsp::platform::MakeAlignedArray<float>(5 * static_cast<size_t>(mBufferLength));
    float* base = mBuffer.get();
    mWork[0] = base;
    mWork[1] = base + mBufferLength;
    mMix = base + 2 * static_cast<size_t>(mBufferLength);
    mGained[0] = base + 3 * static_cast<size_t>(mBufferLength);
    mGained[1] = base + 4 * static_cast<size_t>(mBufferLength);

    const double w = 37699.113 / static_cast<double>(sampleRate);
    const double s = std::sin(w);
    const double c = std::cos(w);
    const double alpha = s / 2.0;
    const double b1 = (1.0 - c) / (1.0 + alpha);
    mDarkB1 = static_cast<float>(b1);
    mDarkB0 = static_cast<float>(b1 / 2.0);
    mDarkB2 = mDarkB0;
    mDarkA1 = static_cast<float>(-2.0 * c / (1.0 + alpha));
    mDarkA2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));

    mMixSmoother.SetSampleRate(static_cast<double>(sampleRate));
    mMixSmoother.SetInterpolationSteps(mMaxBlock);
}

void CDistoEffectCore::DoReset(bool)
{
    for (auto& state : mDarkState)
    {
        state[0] = 0.0f;
        state[1] = 0.0f;
    }
    mMixSmoother.SetValue(GetOwnParameter(eDryWet).GetPlainValue());
}

void CDistoEffectCore::SetFilterMode()
{
    const auto type = static_cast<int32_t>(GetOwnParameter(eFilterType).GetPlainValue());
    const auto slope = static_cast<int32_t>(GetOwnParameter(eFilterSlope).GetPlainValue());
    const float position = GetFilter().GetModePosition(FilterModeId(type, slope));
    GetFilter().SetParameterValue(dsp::MultiModeFilter::eMode, position < 0.0f ? 0.0f : position);
}

bool CDistoEffectCore::UpdateParameters(const dsp::ModuleBlock&)
{
    if (IsOwnParameterChanged(eFilterOnOff))
    {
        mFilterOn = GetOwnParameter(eFilterOnOff).GetNormalizedValue() >= 0.5f;
    }
    if (IsOwnParameterChanged(eFilterRouting))
    {
        mFilterFirst = static_cast<int32_t>(GetOwnParameter(eFilterRouting).GetPlainValue()) == 0;
    }
    if (IsOwnParameterChanged(eFilterType) || IsOwnParameterChanged(eFilterSlope))
    {
        SetFilterMode();
    }
    if (IsOwnParameterChanged(eType))
    {
        const auto t = static_cast<int32_t>(GetOwnParameter(eType).GetPlainValue());
        mMixSmoother.mTime = (t == 0 || t == 9) ? 0.05 : (t == 3 ? 0.002 : 0.005);
        mMixSmoother.UpdateCoefficients();
    }
    if (IsOwnParameterChanged(eFilterDarkOn))
    {
        mDarkOn = GetOwnParameter(eFilterDarkOn).GetNormalizedValue() > 0.5f;
        if (mDarkOn)
        {
            for (auto& state : mDarkState)
            {
                state[0] = 0.0f;
                state[1] = 0.0f;
            }
        }
    }
    if (IsOwnParameterChanged(eInGainCompensated))
    {
        const float g = GetOwnParameter(eInGainCompensated).GetPlainValue();
        mInGain = std::exp2(g * 0.166096404f);
        mOutGain = 1.0f / mInGain;
    }
    return true;
}

void CDistoEffectCore::RunDark(float* x, uint32_t channel, uint32_t n) noexcept
{
    float s1 = mDarkState[channel][0];
    float s2 = mDarkState[channel][1];
    for (uint32_t i = 0; i < n; ++i)
    {
        const float in = x[i];
        const float y = mDarkB0 * in + s1;
        s1 = mDarkB1 * in - mDarkA1 * y + s2;
        s2 = mDarkB2 * in - mDarkA2 * y;
        x[i] = y;
    }
    // Flushes a decayed state to zero instead of letting it run through the subnormal range.
    mDarkState[channel][0] = std::fabs(s1) < 1e-30f ? 0.0f : s1;
    mDarkState[channel][1] = std::fabs(s2) < 1e-30f ? 0.0f : s2;
}

bool CDistoEffectCore::Process(const dsp::ModuleBlock& block)
{
    if (mBuffer == nullptr)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    const auto input = [&](uint32_t i) { return Channel(block.mInputs, block.mNumInputs, i); };

    mMixSmoother.SetTarget(GetOwnParameter(eDryWet).GetModulatedValue(block, 2));
    mMixSmoother.ProcessBlock(mMix, n);

    for (uint32_t c = 0; c < 2; ++c)
    {
        if (const float* x = input(c))
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                mGained[c][i] = x[i] * mInGain;
            }
        }
        else
        {
            dsp::platform::VectorZero(mGained[c], n);
        }
    }

    const uint32_t mainOutputs = std::min(block.mNumOutputs, 2u);
    mWorkOutputs = {mWork[0], mWork[1]};
    auto runFilter = [&](float* left, float* right, float** outputs, uint32_t numOutputs)
    {
        mFilterInputs.fill(nullptr);
        mFilterInputs[dsp::MultiModeFilter::eInputLeft] = left;
        mFilterInputs[dsp::MultiModeFilter::eInputRight] = right;
        mFilterInputs[dsp::MultiModeFilter::eInputFreqMod] = input(6);
        mFilterInputs[dsp::MultiModeFilter::eInputQMod] = input(7);
        dsp::RunModuleBlock(
            GetFilter(), block.ForChild(mFilterInputs.data(), dsp::MultiModeFilter::eInputCount, outputs, numOutputs));
    };
    auto runVariant = [&](float* left, float* right, float** outputs, uint32_t numOutputs)
    {
        mVariantInputs = {left, right, nullptr, input(3), input(4), input(5), input(6), input(7)};
        dsp::RunModuleBlock(GetVariant(), block.ForChild(mVariantInputs.data(), 8, outputs, numOutputs));
    };

    if (mFilterOn && mFilterFirst)
    {
        runFilter(mGained[0], mGained[1], mWorkOutputs.data(), 2);
        runVariant(mWork[0], mWork[1], block.mOutputs, block.mNumOutputs);
    }
    else if (mFilterOn)
    {
        runVariant(mGained[0], mGained[1], mWorkOutputs.data(), 2);
        runFilter(mWork[0], mWork[1], block.mOutputs, block.mNumOutputs);
    }
    else
    {
        runVariant(mGained[0], mGained[1], block.mOutputs, mainOutputs);
    }

    for (uint32_t c = 0; c < 2; ++c)
    {
        float* y = Channel(block.mOutputs, block.mNumOutputs, c);
        if (y == nullptr)
        {
            continue;
        }
        if (mDarkOn)
        {
            RunDark(y, c, n);
        }
        const float* dry = mGained[c];
        for (uint32_t i = 0; i < n; ++i)
        {
            y[i] = ((y[i] - dry[i]) * mMix[i] + dry[i]) * mOutGain;
        }
    }
    return true;
}

} // namespace DistoContainerDetail

} // namespace Quorvel::Processor
