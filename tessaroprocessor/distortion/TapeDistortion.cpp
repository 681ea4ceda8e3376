#include "tessaroprocessor/distortion/TapeDistortion.h"

#include "tessaroprocessor/distortion/FixedOversamplingFilter.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr float kDbToNeper = 0.115129255f;
constexpr float kStateFloor = 1e-20f;

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(TapeDistortion::eNumParams);
    params.emplace_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    params.emplace_back("Drive", kLinearMapping, false, -30.0f, 30.0f, 1.0f, 0.5f);
    params.emplace_back("OutputGain", kLinearMapping, false, -30.0f, 30.0f, 1.0f, 0.5f);
    params.emplace_back(ModuleParam::ModuleParamDiscrete("ConfFeedbackOn", 2, 0.0f, 1.0f));
    return params;
}

bool HasChannel(float** channels, uint32_t count, uint32_t index) noexcept
{
    return channels != nullptr && index < count && channels[index] != nullptr;
}

} // namespace

void TapeDistortion::SShelf::Design(double sampleRate, double a) noexcept
{
    // Kept below Nyquist at low sample rates, where 6 kHz would lie at or above it.
    const double w = std::min(37699.11328125 / sampleRate, 0.95 * 3.141592653589793);
    const double alpha = 1.25 * std::sin(w);
    const double cw = std::cos(w);
    const double sa = 2.0 * std::sqrt(a) * alpha;
    const double a0 = (a + 1.0) - (a - 1.0) * cw + sa;
    mB0 = static_cast<float>(a * ((a + 1.0) + (a - 1.0) * cw + sa) / a0);
    mB1 = static_cast<float>(-2.0 * a * ((a - 1.0) + (a + 1.0) * cw) / a0);
    mB2 = static_cast<float>(a * ((a + 1.0) + (a - 1.0) * cw - sa) / a0);
    mA1 = static_cast<float>(2.0 * ((a - 1.0) - (a + 1.0) * cw) / a0);
    mA2 = static_cast<float>(((a + 1.0) - (a - 1.0) * cw - sa) / a0);
}

void TapeDistortion::SShelf::Run(uint32_t channel, float* x, uint32_t n) noexcept
{
    float s1 = mState[channel][0];
    float s2 = mState[channel][1];
    for (uint32_t i = 0; i < n; ++i)
    {
        const float in = x[i];
        const float y = mB0 * in + s1;
        s1 = mB1 * in + s2 - mA1 * y;
        s2 = mB2 * in - mA2 * y;
        x[i] = y;
    }
    mState[channel][0] = std::fabs(s1) < kStateFloor ? 0.0f : s1;
    mState[channel][1] = std::fabs(s2) < kStateFloor ? 0.0f : s2;
}

void TapeDistortion::SShelf::Clear() noexcept
{
    mState[0][0] = mState[0][1] = mState[1][0] = mState[1][1] = 0.0f;
}

float TapeDistortion::Saturate(float x) noexcept
{
    const float a = std::fabs(x);
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    if (a <= 1.0f)
    {
        return x * (1.0f - 0.13519187f * a - 0.10321397f * a * a);
    }
    if (a <= 2.0f)
    {
        return (1.2838478f - 0.5605742f * a + 0.08575832f * a * a) * x - 0.04743774f * s;
    }
    return (x - 1.5091578f * s) / (a - 1.4908422f);
}

float TapeDistortion::CompensationGain(float g) noexcept
{
    return std::exp2(0.16609640419483185f * g * (0.0001716667f * g * g + 0.007720238f * g - 0.9129881f) + 0.038993124f);
}

TapeDistortion::TapeDistortion(std::string name) : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams())
{
    SetParameterNormalized(eStereo, 1.0f);
    SetParameterValue(eDrive, 0.0f);
    SetParameterValue(eOutputGain, 0.0f);
    SetParameterNormalized(eConfFeedbackOn, 0.0f);
}

TapeDistortion::~TapeDistortion() = default;

void TapeDistortion::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    const uint32_t maxBlock = std::max(maxBlockSize, 1u);
    mBufferLength = RoundUpToFour(maxBlock);
    mWork = platform::MakeAlignedArray<float>(3u * mBufferLength);
    mDriveView = mWork.get();
    mOutGainView = mDriveView + mBufferLength;
    mRampView = mOutGainView + mBufferLength;
    mInvMaxBlock = 1.0f / static_cast<float>(maxBlock);
    mPreEmphasis.Design(sampleRate, 1.9952624);
    mDeEmphasis.Design(sampleRate, 0.5011872);
    for (SmootherInterpLPF* s : {&mDriveSmoother, &mOutGainSmoother})
    {
        s->SetSampleRate(sampleRate);
        s->SetInterpolationSteps(maxBlock);
    }
}

void TapeDistortion::DoReset(bool /*hard*/)
{
    mPreEmphasis.Clear();
    mDeEmphasis.Clear();
}

bool TapeDistortion::UpdateParameters(const ModuleBlock& block)
{
    const float drive = GetParameter(eDrive).GetModulatedValue(block, kDriveInput);
    if (mResetPending)
    {
        mDriveSmoother.SetValue(drive);
        mCompGain = CompensationGain(drive);
        mOutGainSmoother.SetValue(std::pow(10.0f, GetParameter(eOutputGain).GetPlainValue() / 20.0f));
    }
    if (IsParameterChanged(eStereo))
    {
        mChannelCount = GetParameter(eStereo).GetNormalizedValue() < 0.5f ? 1u : 2u;
        mPreEmphasis.Clear();
        mDeEmphasis.Clear();
    }
    if (static_cast<double>(drive) != mDriveSmoother.mTarget)
    {
        mDriveSmoother.SetTarget(drive);
    }
    if (IsParameterChanged(eOutputGain))
    {
        const float gain = std::pow(10.0f, GetParameter(eOutputGain).GetPlainValue() / 20.0f);
        if (static_cast<double>(gain) != mOutGainSmoother.mTarget)
        {
            mOutGainSmoother.SetTarget(gain);
        }
    }
    if (IsParameterChanged(eConfFeedbackOn))
    {
        mFeedback = GetParameter(eConfFeedbackOn).GetPlainValue() > 0.5f;
    }
    return true;
}

bool TapeDistortion::Process(const ModuleBlock& block)
{
    if (!mWork)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    mDriveSmoother.ProcessBlock(mDriveView, n);
    const uint32_t channels = std::min({mChannelCount, block.mNumInputs, block.mNumOutputs});
    for (uint32_t c = 0; c < channels; ++c)
    {
        if (!HasChannel(block.mInputs, block.mNumInputs, c) || !HasChannel(block.mOutputs, block.mNumOutputs, c))
        {
            continue;
        }
        const float* in = block.mInputs[c];
        float* out = block.mOutputs[c];
        const float* ret = mFeedback && HasChannel(block.mInputs, block.mNumInputs, c + kFeedbackInput)
                               ? block.mInputs[c + kFeedbackInput]
                               : nullptr;
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] = in[i] * std::exp(kDbToNeper * mDriveView[i]) + (ret != nullptr ? ret[i] : 0.0f);
        }
        mPreEmphasis.Run(c, out, n);
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] = Saturate(out[i]);
        }
        mDeEmphasis.Run(c, out, n);
        if (mFeedback && HasChannel(block.mOutputs, block.mNumOutputs, c + 2))
        {
            std::copy(out, out + n, block.mOutputs[c + 2]);
        }
    }
    if (n > 0)
    {
        const float target = CompensationGain(mDriveView[n - 1]);
        const float step = (target - mCompGain) * mInvMaxBlock;
        for (uint32_t i = 0; i < n; ++i)
        {
            mRampView[i] = mCompGain + static_cast<float>(i + 1) * step;
        }
        mCompGain = mRampView[n - 1];
    }
    mOutGainSmoother.ProcessBlock(mOutGainView, n);
    for (uint32_t c = 0; c < channels; ++c)
    {
        float* out = block.mOutputs[c];
        if (out == nullptr || block.mInputs[c] == nullptr)
        {
            continue;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] *= mOutGainView[i] * mRampView[i];
        }
    }
    return true;
}

} // namespace Quorvel::dsp
