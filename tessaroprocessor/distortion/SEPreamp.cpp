#include "tessaroprocessor/distortion/SEPreamp.h"

#include "tessaroprocessor/distortion/FixedOversamplingFilter.h"
#include "tessaroprocessor/distortion/MonotoneCubic.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr float kDbToNeper = 0.115129254758358f;
constexpr float kStateFloor = 1e-20f;

// The measured saturation curve: flat at -0.3239226 up to about -0.982, close to unit slope (with an offset of
// -0.001006) between about -0.25 and +0.3, a maximum of 0.3061575 at 0.363, a shallow dip and 0.3060385 at 1. The
// table follows these points with the monotone cubic interpolation of MonotoneCubic.h, which keeps the flat
// stretches flat and the extremum at its measured place.
constexpr monotonecubic::SAnchors<16> kSaturationAnchors = {
    {-1.004004, -0.982, -0.5, -0.4, -0.3, -0.2, -0.1, 0.0, 0.1, 0.2, 0.3, 0.363, 0.4, 0.5, 1.0, 1.004004},
    {-0.3239226, -0.3239226, -0.323130, -0.322421, -0.302196, -0.203606, -0.102083, -0.001006, 0.098861, 0.196686,
     0.296072, 0.3061575, 0.305946, 0.306020, 0.3060385, 0.3060385},
};

constexpr std::array<float, SEPreamp::kTableSize> kSaturationTable =
    monotonecubic::Sample<SEPreamp::kTableSize>(kSaturationAnchors, -1.004004, 1.0 / 499.5);

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(SEPreamp::eNumParams);
    params.emplace_back("Gain", kLinearMapping, false, 0.0f, 60.0f, 1.0f, 0.5f);
    params.emplace_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    params.emplace_back(ModuleParam::ModuleParamDiscrete("ConfAutoComp", 2, 0.0f, 1.0f));
    params.emplace_back(ModuleParam::ModuleParamDiscrete("ConfFeedbackOn", 2, 0.0f, 1.0f));
    params.emplace_back("ConfGainStagingIn", kLinearMapping, false, -60.0f, 60.0f, 1.0f, 0.5f);
    params.emplace_back("ConfGainStagingOut", kLinearMapping, false, -60.0f, 60.0f, 1.0f, 0.5f);
    return params;
}

bool HasChannel(float** channels, uint32_t count, uint32_t index) noexcept
{
    return channels != nullptr && index < count && channels[index] != nullptr;
}

} // namespace

const std::array<float, SEPreamp::kTableSize>& SEPreamp::GetSaturationTable() noexcept
{
    return kSaturationTable;
}

float SEPreamp::Saturate(float x) noexcept
{
    const float v = std::clamp(x, -1.0f, 1.0f) * 499.5f + 501.5f;
    const auto j = std::min<uint32_t>(static_cast<uint32_t>(v), kTableSize - 2);
    return kSaturationTable[j] + (kSaturationTable[j + 1] - kSaturationTable[j]) * (v - static_cast<float>(j));
}

float SEPreamp::CompensationGain(float g) noexcept
{
    return std::exp2((0.12677127f - 0.10899302f * g) / (1.0f + 0.032491691f * g + 0.00086249004f * g * g));
}

SEPreamp::SEPreamp(std::string name) : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams())
{
    SetParameterValue(eConfGainStagingIn, 0.0f);
    SetParameterValue(eConfGainStagingOut, 0.0f);
}

SEPreamp::~SEPreamp() = default;

void SEPreamp::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    // Kept below Nyquist at low sample rates, where 10.5 kHz would lie at or above it.
    const double w = std::min(65973.4453125 / static_cast<double>(sampleRate), 0.95 * 3.141592653589793);
    const double alpha = 0.71428573 * std::sin(w);
    const double cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    mB0 = static_cast<float>((1.0 - cw) / (2.0 * a0));
    mB2 = mB0;
    mB1 = static_cast<float>((1.0 - cw) / a0);
    mA1 = static_cast<float>(-2.0 * cw / a0);
    mA2 = static_cast<float>((1.0 - alpha) / a0);

    const uint32_t maxBlock = std::max(maxBlockSize, 1u);
    mBufferLength = RoundUpToFour(maxBlock);
    mWork = platform::MakeAlignedArray<float>(4u * mBufferLength);
    mGainView = mWork.get();
    mRampView = mGainView + mBufferLength;
    mDrivenView[0] = mRampView + mBufferLength;
    mDrivenView[1] = mDrivenView[0] + mBufferLength;
    mGainSmoother.SetSampleRate(sampleRate);
    mGainSmoother.SetInterpolationSteps(maxBlock);
    mInvMaxBlock = 1.0f / static_cast<float>(maxBlock);
}

void SEPreamp::DoReset(bool /*hard*/)
{
    mLowPass[0] = SLowPassState();
    mLowPass[1] = SLowPassState();
    mAutoComp = GetParameter(eConfAutoComp).GetPlainValue() > 0.5f;
}

bool SEPreamp::UpdateParameters(const ModuleBlock& block)
{
    if (mParamsDirty || mHardResetPending)
    {
        if (mResetPending)
        {
            mGainSmoother.SetValue(GetParameter(eGain).GetModulatedValue(block, kGainInput) +
                                   GetParameter(eConfGainStagingIn).GetPlainValue());
        }
        if (IsParameterChanged(eStereo))
        {
            mChannelCount = 1u + (GetParameter(eStereo).GetPlainValue() > 0.5f ? 1u : 0u);
        }
        if (IsParameterChanged(eConfAutoComp))
        {
            mAutoComp = GetParameter(eConfAutoComp).GetPlainValue() > 0.5f;
        }
        if (IsParameterChanged(eConfFeedbackOn))
        {
            mFeedback = GetParameter(eConfFeedbackOn).GetPlainValue() > 0.5f;
        }
        if (IsParameterChanged(eConfGainStagingIn))
        {
            mGainStagingIn = GetParameter(eConfGainStagingIn).GetPlainValue();
        }
        if (IsParameterChanged(eConfGainStagingOut))
        {
            mOutputGain = std::pow(10.0f, GetParameter(eConfGainStagingOut).GetPlainValue() / 20.0f);
        }
    }
    const float target = GetParameter(eGain).GetModulatedValue(block, kGainInput) + mGainStagingIn;
    if (static_cast<double>(target) != mGainSmoother.mTarget)
    {
        mGainSmoother.SetTarget(target);
    }
    return true;
}

bool SEPreamp::Process(const ModuleBlock& block)
{
    if (!mWork)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    mGainSmoother.ProcessBlock(mGainView, n);

    const uint32_t channels = std::min({mChannelCount, block.mNumInputs, block.mNumOutputs});
    for (uint32_t c = 0; c < channels; ++c)
    {
        if (!HasChannel(block.mInputs, block.mNumInputs, c) || !HasChannel(block.mOutputs, block.mNumOutputs, c))
        {
            continue;
        }
        const float* in = block.mInputs[c];
        float* driven = mDrivenView[c];
        for (uint32_t i = 0; i < n; ++i)
        {
            driven[i] = in[i] * std::exp(kDbToNeper * mGainView[i]);
        }
        if (mFeedback && HasChannel(block.mInputs, block.mNumInputs, c + kFeedbackInput))
        {
            const float* ret = block.mInputs[c + kFeedbackInput];
            for (uint32_t i = 0; i < n; ++i)
            {
                driven[i] += ret[i];
            }
        }
        float* out = block.mOutputs[c];
        SLowPassState& lp = mLowPass[c];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float s = Saturate(mInputScale * driven[i]);
            const float y = mB0 * s + mB1 * lp.mX1 + mB2 * lp.mX2 - mA1 * lp.mY1 - mA2 * lp.mY2;
            lp.mX2 = lp.mX1;
            lp.mX1 = s;
            lp.mY2 = lp.mY1;
            lp.mY1 = y;
            out[i] = y;
        }
        if (std::fabs(lp.mY1) < kStateFloor)
        {
            lp.mY1 = 0.0f;
        }
        if (std::fabs(lp.mY2) < kStateFloor)
        {
            lp.mY2 = 0.0f;
        }
        if (mFeedback && HasChannel(block.mOutputs, block.mNumOutputs, c + 2))
        {
            std::copy(out, out + n, block.mOutputs[c + 2]);
        }
    }

    if (mAutoComp && n > 0)
    {
        const float target = CompensationGain(mGainView[n - 1]);
        const float step = (target - mCompGain) * mInvMaxBlock;
        for (uint32_t i = 0; i < n; ++i)
        {
            mRampView[i] = mCompGain + static_cast<float>(i + 1) * step;
        }
        mCompGain = mRampView[n - 1];
    }
    for (uint32_t c = 0; c < channels; ++c)
    {
        float* out = block.mOutputs[c];
        if (out == nullptr || block.mInputs[c] == nullptr)
        {
            continue;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] *= mAutoComp ? mOutputGain * mRampView[i] : mOutputGain;
        }
    }
    return true;
}

} // namespace Quorvel::dsp
