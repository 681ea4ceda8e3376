#include "tessaroprocessor/effects/SuperUnison.h"

#include "tessaroprocessor/core/XorShift.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
constexpr float kInvQ = 1.4142135f;
constexpr float kMaxDepthMs = 30.0f;
constexpr float kMinRate = 0.0f;
constexpr float kMaxRate = 2.0f;

std::vector<ModuleParam> MakeOwnParams()
{
    std::vector<ModuleParam> params;
    params.reserve(SuperUnison::eNumOwnParams);
    params.push_back(ModuleParam::ModuleParamDiscrete("Voices", 8, 1.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Detune", kLinear, false, 2.0f, 30.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Rate", kExponential, false, 0.0f, 1.0f, 2.15f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Wet", kLinear, false, 0.0f, 1.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("HPFCutoff", kExponential, false, 10.0f, 2000.0f, 3.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("LPFCutoff", kExponential, false, 250.0f, 20000.0f, 3.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamDiscrete("ResetLFO", 2, 0.0f, 1.0f));
    return params;
}

} // namespace

void SuperUnison::SBiquad::SetHighPass(float freq, float sampleRate) noexcept
{
    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    const double alpha = std::sin(w) * 0.5 * kInvQ;
    const double cosw = std::cos(w);
    const double a0 = 1.0 + alpha;
    mB0 = static_cast<float>((1.0 + cosw) / 2.0 / a0);
    mB1 = static_cast<float>(-(1.0 + cosw) / a0);
    mB2 = mB0;
    mA1 = static_cast<float>(-2.0 * cosw / a0);
    mA2 = static_cast<float>((1.0 - alpha) / a0);
}

void SuperUnison::SBiquad::SetLowPass(float freq, float sampleRate) noexcept
{
    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    const double alpha = std::sin(w) * 0.5 * kInvQ;
    const double cosw = std::cos(w);
    const double a0 = 1.0 + alpha;
    mB0 = static_cast<float>((1.0 - cosw) / 2.0 / a0);
    mB1 = static_cast<float>((1.0 - cosw) / a0);
    mB2 = mB0;
    mA1 = static_cast<float>(-2.0 * cosw / a0);
    mA2 = static_cast<float>((1.0 - alpha) / a0);
}

SuperUnison::SuperUnison(std::string name)
    : Base(std::move(name), eNumInputs, 2, MakeOwnParams(), std::make_tuple(std::string("MidSideMixer")))
{
    auto setOwn = [this](uint32_t own, float plain) { SetParameterValue(kFirstOwnId + own, plain); };
    setOwn(eWet, 0.5f);
    setOwn(eVoices, 5.0f);
    setOwn(eDetune, 10.0f);
    setOwn(eRate, 0.6f);
    setOwn(eHPFCutoff, 250.0f);
    setOwn(eLPFCutoff, 20000.0f);
    mHighPassHz = 250.0f;
    mLowPassHz = 20000.0f;

    const auto ticks = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    mRandomState = static_cast<uint32_t>(ticks);
    if (mRandomState == 0)
    {
        mRandomState = 0x9E3779B9u;
    }
}

SuperUnison::~SuperUnison() = default;

float SuperUnison::GetLowPassDesignCutoff() const noexcept
{
    return std::min(mLowPassHz, 0.495f * mSampleRate);
}

void SuperUnison::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mMaxBlockSize = maxBlockSize;
    mBlockSeconds = static_cast<double>(maxBlockSize) / sampleRate;

    mLaneSize = std::max<uint32_t>((maxBlockSize + 3u) & ~3u, 4u);
    mScratch.assign(static_cast<size_t>(23) * mLaneSize, 0.0f);
    float* p = mScratch.data();
    for (auto& side : mLfoBuf)
    {
        for (float*& lane : side)
        {
            lane = p;
            p += mLaneSize;
        }
    }
    for (float** lane :
         {&mDepthBuf, &mWetAmountBuf, &mWetBuf[0], &mWetBuf[1], &mCrossfadeBuf, &mDryBuf[0], &mDryBuf[1]})
    {
        *lane = p;
        p += mLaneSize;
    }

    const uint32_t blockStep = maxBlockSize > 0 ? maxBlockSize : 1u;
    for (auto& side : mVoiceSmoothers)
    {
        for (SmootherInterpLPF& smoother : side)
        {
            smoother.mTime = 0.01;
            smoother.mStepSamples = 1;
            smoother.SetInterpolationSteps(maxBlockSize);
            smoother.SetSampleRate(sampleRate);
        }
    }
    mWet.mStepSamples = 1;
    mWet.SetInterpolationSteps(maxBlockSize);
    mWet.SetSampleRate(sampleRate);
    mDepth.mStepSamples = 1;
    mDepth.SetSampleRate(sampleRate);
    mHighPassLimiter.mStepSamples = blockStep;
    mHighPassLimiter.SetSampleRate(sampleRate);
    mLowPassSmoother.mStepSamples = blockStep;
    mLowPassSmoother.SetSampleRate(sampleRate);
    mCrossfade.mStepSamples = 1;
    mCrossfade.SetSampleRate(sampleRate);

    const auto length = static_cast<uint32_t>(std::ceil(kMaxDepthMs * 0.001 * sampleRate)) + 5u;
    for (DelayLineBase<float>& line : mLines)
    {
        line.Allocate(length);
    }
    mHighPass.SetHighPass(mHighPassHz, sampleRate);
    mLowPass.SetLowPass(GetLowPassDesignCutoff(), sampleRate);
}

void SuperUnison::DrawPhases() noexcept
{
    for (auto& side : mInitialPhase)
    {
        for (float& phase : side)
        {
            phase = static_cast<float>(static_cast<double>(XorShift32(mRandomState)) * (1.0 / 4294967296.0));
        }
    }
}

void SuperUnison::DoReset(bool /*hard*/)
{
    DrawPhases();
    for (uint32_t s = 0; s < 2; ++s)
    {
        for (uint32_t v = 0; v < kMaxVoices; ++v)
        {
            mPhase[s][v] = mInitialPhase[s][v];
        }
    }
    for (DelayLineBase<float>& line : mLines)
    {
        line.Clear();
    }
    mHighPass.ClearStates();
    mLowPass.ClearStates();
    mCrossfading = false;
}

void SuperUnison::UpdateIncrements() noexcept
{
    for (uint32_t v = 0; v < kMaxVoices; ++v)
    {
        const bool active = v < mVoiceCount;
        mIncrement[0][v] =
            active ? static_cast<float>(std::clamp(kLeftRateMultipliers[v] * mLeftRate, kMinRate, kMaxRate) *
                                        mBlockSeconds)
                   : 0.0f;
        mIncrement[1][v] =
            active ? static_cast<float>(std::clamp(kRightRateMultipliers[v] * mRightRate, kMinRate, kMaxRate) *
                                        mBlockSeconds)
                   : 0.0f;
    }
}

bool SuperUnison::UpdateParameters(const ModuleBlock& block)
{
    const bool reset = mResetPending;
    auto own = [this](uint32_t index) -> ModuleParam& { return mParams[index]; };

    if (IsOwnParameterChanged(eVoices))
    {
        mVoiceCount = std::clamp<uint32_t>(static_cast<uint32_t>(own(eVoices).GetPlainValue()), 1u, kMaxVoices);
        UpdateIncrements();
        mGainComp = kGainCompensation[mVoiceCount - 1];
    }
    const float rate = own(eRate).GetModulatedValue(block, eInputRateMod);
    if (rate != mPreviousRate)
    {
        mPreviousRate = rate;
        mLeftRate = rate;
        mRightRate = rate * kRightRateFactor;
        UpdateIncrements();
    }

    auto normalizedTarget = [&](uint32_t index, uint32_t input)
    {
        float v = own(index).GetNormalizedValue();
        if (const float* mod = GetModulationInput(block, input))
        {
            v += mod[0];
        }
        return std::clamp(v, 0.0f, 1.0f);
    };
    const float lowTarget = normalizedTarget(eLPFCutoff, eInputLPFMod);
    const float highTarget = normalizedTarget(eHPFCutoff, eInputHPFMod);
    if (reset)
    {
        mLowPassSmoother.SetValuePrecise(lowTarget);
        mHighPassLimiter.SetValue(highTarget);
    }
    else
    {
        mLowPassSmoother.SetTargetPrecise(lowTarget);
        mHighPassLimiter.SetTarget(highTarget);
    }

    const float highHz = own(eHPFCutoff).NormalizedToPlain(mHighPassLimiter.Process());
    if (highHz != mHighPassHz || reset)
    {
        mHighPassHz = highHz;
        mHighPass.SetHighPass(mHighPassHz, mSampleRate);
    }
    const float lowHz = own(eLPFCutoff).NormalizedToPlain(mLowPassSmoother.Process());
    if (lowHz != mLowPassHz || reset)
    {
        mLowPassHz = lowHz;
        mLowPass.SetLowPass(GetLowPassDesignCutoff(), mSampleRate);
    }

    const float depth = own(eDetune).GetModulatedValue(block, eInputDetuneMod) * 0.001f * mSampleRate;
    const float wet = own(eWet).GetModulatedValue(block, eInputWetMod);
    if (reset)
    {
        mDepth.SetValuePrecise(depth);
        mWet.SetValue(wet);
    }
    else
    {
        mDepth.SetTargetPrecise(depth);
        mWet.SetTarget(wet);
    }
    if (mDepthBuf != nullptr)
    {
        const uint32_t n = std::min(block.mNumFrames, mLaneSize);
        mWet.ProcessBlock(mWetAmountBuf, n);
        mDepth.ProcessBlock(mDepthBuf, n);
    }
    return true;
}

void SuperUnison::UpdateVoices()
{
    if (mParams[eResetLFO].GetNormalizedValue() > 0.5f)
    {
        mVoiceCount = std::clamp<uint32_t>(static_cast<uint32_t>(mParams[eVoices].GetPlainValue()), 1u, kMaxVoices);
        for (uint32_t v = 0; v < mVoiceCount; ++v)
        {
            mPhase[0][v] = 0.0f;
            mPhase[1][v] = 0.0f;
        }
        mRetrigger = true;
    }
}

bool SuperUnison::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mLaneSize);
    if (n == 0 || mScratch.empty() || block.mNumInputs < 2 || block.mNumOutputs < 2 || block.mInputs == nullptr ||
        block.mOutputs == nullptr || block.mInputs[0] == nullptr || block.mInputs[1] == nullptr ||
        block.mOutputs[0] == nullptr || block.mOutputs[1] == nullptr)
    {
        return true;
    }
    const uint32_t voices = mVoiceCount;

    // 1-2. Clear the wet sums; one LFO step per block.
    std::fill(mWetBuf[0], mWetBuf[0] + n, 0.0f);
    std::fill(mWetBuf[1], mWetBuf[1] + n, 0.0f);
    for (uint32_t s = 0; s < 2; ++s)
    {
        for (uint32_t v = 0; v < voices; ++v)
        {
            float& p = mPhase[s][v];
            if (p > 1.0f)
            {
                p -= 1.0f;
            }
            mTriangle[s][v] = p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
            p += mIncrement[s][v];
        }
    }

    // 3. A reset or a restart jumps the voices to the new values; a restart fades the old taps out.
    if (mRetrigger)
    {
        const float depth0 = mDepthBuf[0];
        for (uint32_t s = 0; s < 2; ++s)
        {
            for (uint32_t v = 0; v < voices; ++v)
            {
                const float d = std::max(depth0 * static_cast<float>(mVoiceSmoothers[s][v].mCurrent), 1.0f);
                const float whole = std::floor(d);
                mOldDelayInt[s][v] = static_cast<int32_t>(whole);
                mOldDelayFrac[s][v] = d - whole;
            }
        }
        mCrossfade.SetValue(0.0f);
        mCrossfade.SetTarget(1.0f);
        mCrossfading = true;
    }
    if (mResetPending || mRetrigger)
    {
        for (uint32_t s = 0; s < 2; ++s)
        {
            for (uint32_t v = 0; v < voices; ++v)
            {
                mVoiceSmoothers[s][v].SetValue(mTriangle[s][v]);
            }
        }
    }
    mRetrigger = false;

    // 4-5. Per-sample crossfade and LFO values.
    if (mCrossfading)
    {
        mCrossfade.ProcessBlock(mCrossfadeBuf, n);
    }
    for (uint32_t s = 0; s < 2; ++s)
    {
        for (uint32_t v = 0; v < voices; ++v)
        {
            mVoiceSmoothers[s][v].SetTarget(mTriangle[s][v]);
            mVoiceSmoothers[s][v].ProcessBlock(mLfoBuf[s][v], n);
        }
    }

    // 6-7. Voices per channel.
    for (uint32_t s = 0; s < 2; ++s)
    {
        const float* in = block.mInputs[s];
        std::copy(in, in + n, mDryBuf[s]);
        DelayLineBase<float>& line = mLines[s];
        float* wet = mWetBuf[s];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float h = mHighPass.Process(s, mDryBuf[s][i]);
            float sum = 0.0f;
            for (uint32_t v = 0; v < voices; ++v)
            {
                const float d = std::max(mDepthBuf[i] * mLfoBuf[s][v][i], 1.0f);
                const float whole = std::floor(d);
                const auto k = static_cast<int32_t>(whole);
                const float f = d - whole;
                const float dk = line.Read(k);
                float tap = dk + (line.Read(k + 1) - dk) * f;
                if (mCrossfading)
                {
                    const int32_t ko = mOldDelayInt[s][v];
                    const float ok = line.Read(ko);
                    const float old = ok + (line.Read(ko + 1) - ok) * mOldDelayFrac[s][v];
                    tap = old + (tap - old) * mCrossfadeBuf[i];
                }
                sum += tap;
            }
            line.Write(h);
            wet[i] = mLowPass.Process(s, sum) * mGainComp;
        }
    }

    // 8. The fade ends once the ramp has arrived.
    if (mCrossfading && mCrossfade.mCurrent >= 1.0f)
    {
        mCrossfading = false;
    }

    // 9. The stereo enhancer on the wet pair, into the outputs.
    float* childInputs[3] = {mWetBuf[0], mWetBuf[1],
                             block.mNumInputs >= 5 ? block.mInputs[eInputMidSideMixMod] : nullptr};
    float* childOutputs[2] = {block.mOutputs[0], block.mOutputs[1]};
    RunModuleBlock(GetChild<0>(), block.ForChild(childInputs, 3, childOutputs, 2));

    // 10. Equal-power mix with the dry input.
    constexpr float kHalfPi = static_cast<float>(std::numbers::pi / 2.0);
    for (uint32_t s = 0; s < 2; ++s)
    {
        float* out = block.mOutputs[s];
        const float* dry = mDryBuf[s];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float w = mWetAmountBuf[i] * kHalfPi;
            out[i] = dry[i] * std::cos(w) + out[i] * std::sin(w);
        }
    }
    return true;
}

} // namespace Quorvel::dsp
