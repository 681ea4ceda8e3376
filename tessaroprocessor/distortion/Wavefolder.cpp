#include "tessaroprocessor/distortion/Wavefolder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr float kAntiAliasThreshold = 0.0001f;
constexpr float kAntiAliasLimit = 998.0f;
constexpr double kSmoothingTime = 0.005;

// Compensation in dB for a summed drive of -60 + 3 i dB (i = 0..41).
constexpr std::array<float, 42> kSineCompensation = {
    53.75399f,  51.71443f,  49.24967f,  46.880257f, 44.0501f,   41.055565f, 38.05557f,  35.055573f, 32.055584f,
    29.061117f, 26.07219f,  23.072338f, 20.072693f, 17.073534f, 14.075528f, 11.080253f, 8.096968f,  5.123456f,
    2.191466f,  -0.651196f, -3.298322f, -5.524099f, -7.005865f, -8.069799f, -8.726571f, -8.899051f, -8.893007f,
    -8.682241f, -8.287504f, -7.784388f, -7.237547f, -6.624962f, -5.970093f, -5.274723f, -4.608511f, -3.942327f,
    -3.273043f, -2.589215f, -1.880698f, -1.149163f, -0.408865f, -0.408865f};
constexpr std::array<float, 42> kTriangleCompensation = {
    54.09378f,  54.09378f,  52.44221f,  50.021572f, 47.687492f, 44.96165f,  41.972496f, 38.977962f, 35.977962f,
    32.977962f, 29.983469f, 26.988976f, 23.994478f, 20.994478f, 17.994478f, 14.994478f, 11.994478f, 9.0f,
    6.0f,       3.0f,       0.0f,       -2.907606f, -4.768297f, -6.044392f, -6.917093f, -7.156478f, -7.167767f,
    -6.937239f, -6.561754f, -6.057872f, -5.479785f, -4.869221f, -4.224886f, -3.524777f, -2.841913f, -2.182495f,
    -1.511259f, -0.829122f, -0.119285f, 0.611195f,  1.351924f,  1.351924f};

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(Wavefolder::eNumParams);
    for (const char* name : {"Type", "Wet", "Drive", "OutputGain", "Overload"})
    {
        params.emplace_back(name);
    }
    params.emplace_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    for (const char* name : {"Upsmp", "AntiAl", "AutoComp", "eConfFeedbackOn"})
    {
        params.emplace_back(name);
    }
    params.emplace_back("ConfGainStagingIn", kLinearMapping, false, -60.0f, 60.0f, 1.0f, 0.5f);
    params.emplace_back("ConfGainStagingOut", kLinearMapping, false, -60.0f, 60.0f, 1.0f, 0.5f);
    return params;
}

float DbToGain(float db) noexcept
{
    return std::pow(10.0f, db / 20.0f);
}

void RetargetIfChanged(SmootherLPF& smoother, float target) noexcept
{
    if (static_cast<double>(target) != smoother.mTarget)
    {
        smoother.SetTarget(target);
    }
}

bool HasChannel(float** channels, uint32_t count, uint32_t index) noexcept
{
    return channels != nullptr && index < count && channels[index] != nullptr;
}

} // namespace

Wavefolder::Wavefolder(std::string name) : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams())
{
    mWetSmoother.mTime = kSmoothingTime;
    mDriveSmoother.mTime = kSmoothingTime;
    mOutGainSmoother.mTime = kSmoothingTime;
    SetParameterNormalized(eUpsmp, 1.0f);
    SetParameterNormalized(eAntiAl, 1.0f);
    SetParameterNormalized(eAutoComp, 0.0f);
    SetParameterNormalized(eConfFeedbackOn, 0.0f);
    SetParameterValue(eConfGainStagingIn, 0.0f);
    SetParameterValue(eConfGainStagingOut, 0.0f);
}

Wavefolder::~Wavefolder() = default;

float Wavefolder::TriangleFold(float v) noexcept
{
    const float k = std::floor(v * 0.5f + 0.5f);
    const auto parity = static_cast<int32_t>(k) & 1;
    return parity == 0 ? v - 2.0f * k : 2.0f * k - v;
}

float Wavefolder::SineFold(float v) noexcept
{
    return std::sin(1.5707964f * v);
}

double Wavefolder::TriangleFoldAntiderivative(double x) noexcept
{
    const double k = std::floor(x * 0.5 + 0.5);
    const double j = std::fabs(k);
    const bool even = (static_cast<int64_t>(k) & 1) == 0;
    // The offsets keep the antiderivative continuous at every fold: 2 j^2 for even and 1 - 2 j^2 for odd segments.
    const double offset = even ? 2.0 * j * j : 1.0 - 2.0 * j * j;
    return even ? (x * 0.5 - 2.0 * k) * x + offset : (2.0 * k - x * 0.5) * x + offset;
}

float Wavefolder::AntiAliasedTriangleFold(float p, float v) noexcept
{
    p = std::clamp(p, -kAntiAliasLimit, kAntiAliasLimit);
    v = std::clamp(v, -kAntiAliasLimit, kAntiAliasLimit);
    if (std::fabs(v - p) <= kAntiAliasThreshold)
    {
        return TriangleFold(0.5f * (p + v));
    }
    const double dp = p;
    const double dv = v;
    return static_cast<float>((TriangleFoldAntiderivative(dv) - TriangleFoldAntiderivative(dp)) / (dv - dp));
}

float Wavefolder::CompensationGain(bool sine, float driveDb) noexcept
{
    const std::array<float, 42>& table = sine ? kSineCompensation : kTriangleCompensation;
    const float x = std::clamp(driveDb * 0.33333334f + 20.0f, 0.0f, 41.0f);
    const uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(x), 40u);
    const float value = table[i] + (x - static_cast<float>(i)) * (table[i + 1] - table[i]);
    return DbToGain(value);
}

void Wavefolder::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mMaxBlock = std::max(maxBlockSize, 1u);
    mBufferLength = RoundUpToFour(mMaxBlock);
    mScratch = platform::MakeAlignedArray<float>(7u * mBufferLength);
    float* p = mScratch.get();
    for (float** view : {&mDrive, &mWet, &mRoot, &mInvRoot, &mOutGain, &mComp, &mFolderIn})
    {
        *view = p;
        p += mBufferLength;
    }
    mWetSmoother.SetSampleRate(sampleRate);
    mWetSmoother.SetInterpolationSteps(mMaxBlock);
    mDriveSmoother.SetSampleRate(sampleRate);
    mDriveSmoother.SetInterpolationSteps(mMaxBlock);
    mOutGainSmoother.SetSampleRate(sampleRate);
    mHoldPeriod = static_cast<uint32_t>(sampleRate * 0.05f) / mMaxBlock;
    mInvMaxBlock = 1.0f / static_cast<float>(mMaxBlock);
}

void Wavefolder::DoReset(bool /*hard*/)
{
    mOverload = false;
    mHoldCounter = 0;
    mChannels[0].Clear();
    mChannels[1].Clear();
    SetParameterNormalized(eOverload, 0.0f);
}

bool Wavefolder::UpdateParameters(const ModuleBlock& block)
{
    if (mResetPending)
    {
        const float drive = GetParameter(eDrive).GetModulatedValue(block, kDriveInput) +
                            GetParameter(eConfGainStagingIn).GetPlainValue();
        mDriveSmoother.SetValue(drive);
        mWetSmoother.SetValue(GetParameter(eWet).GetModulatedValue(block, kWetInput));
        mOutGainSmoother.SetValue(DbToGain(GetParameter(eConfGainStagingOut).GetPlainValue() +
                                           GetParameter(eOutputGain).GetModulatedValue(block, kOutputGainInput)));
        mCompGain = CompensationGain(GetParameter(eType).GetPlainValue() < 0.5f, drive);
    }
    if (IsParameterChanged(eType))
    {
        mSine = GetParameter(eType).GetPlainValue() < 0.5f;
    }
    if (IsParameterChanged(eStereo))
    {
        mChannelCount = std::min(static_cast<uint32_t>(GetParameter(eStereo).GetPlainValue()) + 1u, 2u);
        mChannels[0].Clear();
        mChannels[1].Clear();
    }
    if (IsParameterChanged(eUpsmp))
    {
        mUpsample = GetParameter(eUpsmp).GetPlainValue() >= 0.5f;
    }
    if (IsParameterChanged(eAntiAl))
    {
        mAntiAlias = GetParameter(eAntiAl).GetPlainValue() >= 0.5f;
    }
    if (IsParameterChanged(eAutoComp))
    {
        mAutoComp = GetParameter(eAutoComp).GetNormalizedValue() > 0.5f;
    }
    if (IsParameterChanged(eConfFeedbackOn))
    {
        mFeedback = GetParameter(eConfFeedbackOn).GetNormalizedValue() > 0.5f;
    }
    if (IsParameterChanged(eConfGainStagingIn))
    {
        mGainStagingIn = GetParameter(eConfGainStagingIn).GetPlainValue();
    }
    if (IsParameterChanged(eConfGainStagingOut))
    {
        mGainStagingOut = GetParameter(eConfGainStagingOut).GetPlainValue();
    }
    if (!mScratch)
    {
        return true;
    }

    RetargetIfChanged(mDriveSmoother, GetParameter(eDrive).GetModulatedValue(block, kDriveInput) + mGainStagingIn);
    mDriveSmoother.ProcessBlock(mDrive, mMaxBlock);
    RetargetIfChanged(mOutGainSmoother,
                      DbToGain(GetParameter(eOutputGain).GetModulatedValue(block, kOutputGainInput) + mGainStagingOut));
    mOutGainSmoother.ProcessBlock(mOutGain, mMaxBlock);
    RetargetIfChanged(mWetSmoother, GetParameter(eWet).GetModulatedValue(block, kWetInput));
    mWetSmoother.ProcessBlock(mWet, mMaxBlock);
    return true;
}

template <typename Law>
void Wavefolder::FoldChannel(uint32_t ch, const ModuleBlock& block, uint32_t n, Law&& law) noexcept
{
    const float* in = block.mInputs[ch];
    float* out = block.mOutputs[ch];
    float* send = mFeedback && HasChannel(block.mOutputs, block.mNumOutputs, ch + 2) ? block.mOutputs[ch + 2] : nullptr;
    SFixedOversamplingState& state = mChannels[ch];
    bool overload = mOverload;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float u = mFolderIn[i];
        float y;
        if (mUpsample)
        {
            float a = 0.0f;
            float b = 0.0f;
            y = state.Process(u, law, a, b);
            overload = overload || std::fabs(a) > 1.0f || std::fabs(b) > 1.0f;
        }
        else
        {
            y = law(state.mPrevious, u);
            state.mPrevious = u;
            overload = overload || std::fabs(u) > 1.0f;
        }
        if (send != nullptr)
        {
            send[i] = y;
        }
        const float wet = mWet[i];
        out[i] = wet * mOutGain[i] * mInvRoot[i] * mComp[i] * y + (1.0f - wet) * in[i];
    }
    state.FlushDenormals();
    mOverload = overload;
}

bool Wavefolder::Process(const ModuleBlock& block)
{
    if (mHoldCounter == mHoldPeriod)
    {
        mOverload = false;
        mHoldCounter = 0;
    }
    else
    {
        ++mHoldCounter;
    }
    if (!mScratch)
    {
        SetParameterNormalized(eOverload, mOverload ? 1.0f : 0.0f);
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);

    if (mAutoComp)
    {
        if (n > 0)
        {
            const float target = CompensationGain(mSine, mDrive[n - 1]);
            const float step = (target - mCompGain) * mInvMaxBlock;
            for (uint32_t i = 0; i < n; ++i)
            {
                mComp[i] = mCompGain + static_cast<float>(i + 1) * step;
            }
            mCompGain = mComp[n - 1];
        }
    }
    else
    {
        std::fill(mComp, mComp + n, 1.0f);
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        const float g = DbToGain(mDrive[i]);
        mDrive[i] = g;
        const float r = g > 0.0f ? std::sqrt(std::sqrt(g)) : 0.0f;
        mRoot[i] = r;
        mInvRoot[i] = r > 0.0f ? 1.0f / r : 0.0f;
    }

    const uint32_t channels = std::min({mChannelCount, block.mNumInputs, block.mNumOutputs});
    for (uint32_t ch = 0; ch < channels; ++ch)
    {
        if (!HasChannel(block.mInputs, block.mNumInputs, ch) || !HasChannel(block.mOutputs, block.mNumOutputs, ch))
        {
            continue;
        }
        const float* in = block.mInputs[ch];
        const bool feedback = mFeedback && HasChannel(block.mInputs, block.mNumInputs, ch + kFeedbackInput);
        for (uint32_t i = 0; i < n; ++i)
        {
            mFolderIn[i] = mDrive[i] * in[i] * mRoot[i] + (feedback ? block.mInputs[ch + kFeedbackInput][i] : 0.0f);
        }
        if (mSine)
        {
            FoldChannel(ch, block, n, [](float, float q) { return SineFold(q); });
        }
        else if (mAntiAlias)
        {
            FoldChannel(ch, block, n, AntiAliasedTriangleFold);
        }
        else
        {
            FoldChannel(ch, block, n, [](float, float q) { return TriangleFold(q); });
        }
    }
    SetParameterNormalized(eOverload, mOverload ? 1.0f : 0.0f);
    return true;
}

} // namespace Quorvel::dsp
