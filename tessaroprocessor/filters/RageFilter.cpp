#include "tessaroprocessor/filters/RageFilter.h"

#include "tessaroprocessor/distortion/SecondOrderHighPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace Quorvel::PluginCommon
{

namespace
{

using dsp::ModuleParam;

constexpr RageFilter::SResonanceRange kResonanceRanges[RageFilter::kNumPresets] = {
    {0.2f, 0.95f}, {0.2f, 0.9f}, {0.2f, 1.0f}, {0.3f, 0.9f}, {0.2f, 1.0f}};

// Loop states below this are flushed to zero so that a decaying loop never runs on denormal numbers.
constexpr float kStateFloor = 1e-20f;

[[noreturn]] void ThrowUnknownKey()
{
    throw std::out_of_range("unknown key");
}

// The "Resonance" laws of the five voicings, shared by every rage filter of the process: built on first use (the
// first construction), read-only afterwards.
const std::array<ModuleParam, RageFilter::kNumPresets>& ResonanceMappings()
{
    static const std::array<ModuleParam, RageFilter::kNumPresets> mappings = []
    {
        auto make = [](uint32_t p)
        {
            return ModuleParam::ModuleParamMapped("Resonance", 1, false, kResonanceRanges[p].mMin,
                                                  kResonanceRanges[p].mMax, 0.0f, 0.0f);
        };
        return std::array<ModuleParam, RageFilter::kNumPresets>{make(0), make(1), make(2), make(3), make(4)};
    }();
    return mappings;
}

std::vector<ModuleParam> MakeOwnParameters()
{
    std::vector<ModuleParam> params;
    params.emplace_back("Stereo");
    params.push_back(ModuleParam::ModuleParamMapped("Resonance", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("PresetDisto", RageFilter::kNumPresets, 0.0f, 1.0f));
    return params;
}

inline float Flush(float x) noexcept
{
    return std::fabs(x) < kStateFloor ? 0.0f : x;
}

// Input i of the block, or null when the block has none.
inline float* Input(const dsp::ModuleBlock& block, uint32_t i) noexcept
{
    return block.mInputs != nullptr && i < block.mNumInputs ? block.mInputs[i] : nullptr;
}

inline float* Output(const dsp::ModuleBlock& block, uint32_t i) noexcept
{
    return block.mOutputs != nullptr && i < block.mNumOutputs ? block.mOutputs[i] : nullptr;
}

} // namespace

RageFilter::SResonanceRange RageFilter::GetResonanceRange(uint32_t preset)
{
    if (preset >= kNumPresets)
    {
        ThrowUnknownKey();
    }
    return kResonanceRanges[preset];
}

float RageFilter::FastPow2(float t) noexcept
{
    int32_t i = static_cast<int32_t>(t);
    if (t < 0.0f)
    {
        i -= 1;
    }
    const float f = t - static_cast<float>(i);
    const float p = ((0.07944154f * f + 0.22741129f) * f + 0.6931472f) * f + 1.0f;
    int32_t bits = 0;
    std::memcpy(&bits, &p, sizeof(bits));
    bits += i * (1 << 23);
    float result = 0.0f;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

float RageFilter::LoopGain(uint32_t preset, float r)
{
    // The logistic curves take 2^t as 0 far below the exponent range and as infinite far above it.
    auto logistic = [](float numerator, float t)
    {
        if (t < -126.0f)
        {
            return numerator;
        }
        if (t >= 128.0f)
        {
            return 0.0f;
        }
        return numerator / (1.0f + FastPow2(t));
    };
    switch (preset)
    {
    case 0:
        return 0.11f + r * (-0.27921245f + r * (0.29884005f - 0.11599512f * r));
    case 1:
        if (r < 0.1f)
        {
            return 0.247955f;
        }
        return (
            (((((14.583333f * r - 36.554485f) * r + 30.200321f) * r - 7.0889425f) * r - 1.4868531f) * r + 0.1693176f) *
                r +
            0.2503112f);
    case 2:
        return logistic(0.5512583f, 10.412615f * r - 3.2022855f);
    case 3:
        if (r < 0.249f)
        {
            return 0.451265f;
        }
        return (((-5.787037f * r + 12.847222f) * r - 9.108796f) * r + 1.5659722f) * r + 0.45f;
    case 4:
        return logistic(0.22702187f, 8.548428f * r - 3.5946186f);
    default:
        ThrowUnknownKey();
    }
}

float RageFilter::LoopCutoff(float r) noexcept
{
    if (r < 0.25f)
    {
        return 20000.0f;
    }
    if (r > 0.57f)
    {
        return 434.156f;
    }
    return ((((-3135238.0f * r + 9998476.0f) * r - 12453419.0f) * r + 7614838.0f) * r - 2302492.8f) * r + 278285.72f;
}

float RageFilter::Saturate(float x) noexcept
{
    const float x2 = x * x;
    const float y = x * (27.0f + x2) / (27.0f + 9.0f * x2);
    return std::clamp(y, -1.0f, 1.0f);
}

RageFilter::RageFilter(std::string name)
    : Base(std::move(name), eInputCount, 2, MakeOwnParameters(), std::make_tuple(std::string("MultiModeFilter")),
           std::make_tuple(std::string("Distortion")), std::make_tuple(std::string("EnvFollower"), 0u))
{
    // Build the shared resonance laws here rather than on the audio thread.
    (void)ResonanceMappings();

    // The filter: one mode, the 24 dB/oct low-pass; its cutoff comes from the modulation input.
    dsp::MultiModeFilter& filter = GetFilter();
    filter.SetModeList({dsp::MultiModeFilter::eLowPass24});
    filter.SetParameterNormalized(dsp::MultiModeFilter::eFreq, 0.0f);
    filter.SetParameterNormalized(dsp::MultiModeFilter::eBassComp, 1.0f);

    // The envelope follower as a signal detector: gated far down, clipped to 0..1, instant attack, 0.5 s release.
    dsp::EnvFollower& env = GetEnvFollower();
    env.SetParameterNormalized(dsp::EnvFollower::eThresholdActive, 1.0f);
    env.SetParameterNormalized(dsp::EnvFollower::eConfClipOutput, 1.0f);
    env.SetParameterMapping(dsp::EnvFollower::eThreshold, 1, false, -200.0f, 0.0f, 0.0f, 0.0f);
    env.SetParameterValue(dsp::EnvFollower::eThreshold, -150.0f);
    env.SetParameterValue(dsp::EnvFollower::eFixedLinearGain, 30.0f);
    env.SetParameterMapping(dsp::EnvFollower::eAttack, 1, false, 0.0f, 5.0f, 0.0f, 0.0f);
    env.SetParameterValue(dsp::EnvFollower::eAttack, 0.0f);
    env.SetParameterValue(dsp::EnvFollower::eRelease, 0.5f);

    LinkParameters(eStereo, {kFilterFirstId + dsp::MultiModeFilter::eStereo});
    LinkParameters(ePresetDisto, {kDistortionFirstId + DistortionModule::kFirstOwnId + DistortionModule::ePreset});
}

RageFilter::~RageFilter()
{
    mWork.reset();
}

void RageFilter::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    const uint32_t blockSize = std::max(maxBlockSize, 1u);
    mCapacity = ((blockSize - 1u) & ~3u) + 4u;
    const size_t length = mCapacity;
    mWork.reset();
    // Four leading floats keep a zero in front of every buffer.
    mWork = dsp::platform::MakeAlignedArray<float>(7 * length + 4);
    std::fill(mWork.get(), mWork.get() + 7 * length + 4, 0.0f);
    float* base = mWork.get() + 4;
    mFiltered[0] = base;
    mFiltered[1] = base + length;
    mZero = base + 2 * length;
    mLoop[0] = base + 3 * length;
    mLoop[1] = base + 4 * length;
    mEnvelope = base + 5 * length;
    mGain = base + 6 * length;

    // Loop high-pass: 2 Hz, Q 0.707 (bilinear transform).
    mOmega = 6.2831855f / sampleRate;
    mOmegaPrecise = 2.0 * 3.14159265358979323846 / static_cast<double>(sampleRate);
    const double w = 2.0 * mOmegaPrecise;
    dsp::SetSecondOrderHighPass(w, mB0, mB1, mB2, mA1, mA2);

    mPiOverFs = 3.1415927f / sampleRate;
    std::fill(&mSvfState[0][0], &mSvfState[0][0] + 4, 0.0f);

    mCutoffSmoother.mStepSamples = blockSize;
    mCutoffSmoother.SetSampleRate(sampleRate);
    mLoopGainSmoother.mStepSamples = 1;
    mLoopGainSmoother.SetSampleRate(sampleRate);
    mLoopGainSmoother.SetInterpolationSteps(blockSize);
    ComputeLoopLowPass(static_cast<float>(mCutoffSmoother.GetCurrent()));
}

void RageFilter::DoReset(bool)
{
    std::fill(&mHpState[0][0], &mHpState[0][0] + 4, 0.0f);
    std::fill(&mSvfState[0][0], &mSvfState[0][0] + 4, 0.0f);
}

void RageFilter::ComputeLoopLowPass(float cutoff) noexcept
{
    // tan(v) by its [7/6] Pade approximant; v is kept below pi/2, where the approximant has its pole (this only
    // matters at sample rates below about 42 kHz, where 20 kHz would pass Nyquist).
    const float v = std::min(cutoff * mPiOverFs, 1.5f);
    const float v2 = v * v;
    const float v4 = v2 * v2;
    const float v6 = v4 * v2;
    mG = v * (v6 - 378.0f * v4 + 17325.0f * v2 - 135135.0f) / (28.0f * v6 - 3150.0f * v4 + 62370.0f * v2 - 135135.0f);
    mGK = mG + kLoopDamping;
    mSvfA1 = 1.0f / (1.0f + mG * mGK);
}

void RageFilter::ApplyPreset(const dsp::ModuleBlock& block)
{
    ModuleParam& resonance = GetOwnParameter(eResonance);
    const float kept = resonance.GetNormalizedValue();
    const float preset = GetOwnParameter(ePresetDisto).GetPlainValue();
    // The declared parameter only yields 0..4; any other value keeps the present voicing.
    if (preset >= 0.0f && preset < static_cast<float>(kNumPresets))
    {
        mCurveSelection = static_cast<uint32_t>(preset);
        resonance.CopyAssignMapping(ResonanceMappings()[mCurveSelection]);
        resonance.mMappingKind = ModuleParam::eKindCopiedMapping;
        resonance.mPlain = resonance.mMin;
        resonance.mNormalized = 0.0f;
        resonance.mState = ModuleParam::eStateCurrent;
        mParamChanged[eResonance] = 1;
        mParamsDirty = true;
        resonance.SetNormalizedValue(kept);
    }

    const float r = resonance.GetModulatedValue(block, eInputResonanceMod);
    mLoopGain = LoopGain(mCurveSelection, r);
    mLoopGainSmoother.SetValue(mLoopGain);

    // No glide from the old voicing: the filter starts over and both smoothers jump.
    GetFilter().Reset(true);

    const float cutoff = LoopCutoff(r);
    mCutoffSmoother.SetValuePrecise(static_cast<double>(cutoff));
    ComputeLoopLowPass(cutoff);
}

bool RageFilter::UpdateParameters(const dsp::ModuleBlock& block)
{
    if (IsOwnParameterChanged(ePresetDisto) || mResetPending)
    {
        ApplyPreset(block);
    }

    const float r = GetOwnParameter(eResonance).GetModulatedValue(block, eInputResonanceMod);
    if (r != mLastResonance)
    {
        mLastResonance = r;
        mLoopGain = LoopGain(mCurveSelection, r);
        GetFilter().SetParameterNormalized(dsp::MultiModeFilter::eQ, r);
        const double cutoff = static_cast<double>(LoopCutoff(r));
        if (cutoff != mCutoffSmoother.GetTarget())
        {
            mCutoffSmoother.SetTargetPrecise(cutoff);
        }
    }

    if (!mCutoffSmoother.IsSettled())
    {
        ComputeLoopLowPass(mCutoffSmoother.Process());
    }

    if (static_cast<double>(mLoopGain) != mLoopGainSmoother.GetTarget())
    {
        mLoopGainSmoother.SetTarget(mLoopGain);
    }
    if (mGain != nullptr)
    {
        mLoopGainSmoother.ProcessBlock(mGain, std::min(block.mNumFrames, mCapacity));
    }
    return true;
}

void RageFilter::RunLoop(uint32_t c, const float* input, uint32_t frames) noexcept
{
    float* x = mLoop[c];
    float s1 = mHpState[c][0];
    float s2 = mHpState[c][1];
    float ic1 = mSvfState[c][0];
    float ic2 = mSvfState[c][1];
    const float g = mG;
    const float gk = mGK;
    const float a1 = mSvfA1;
    for (uint32_t n = 0; n < frames; ++n)
    {
        const float in = Saturate(x[n]);
        // DC blocker.
        const float y = mB0 * in + s1;
        s1 = mB1 * in - mA1 * y + s2;
        s2 = mB2 * in - mA2 * y;
        // Loop low-pass.
        const float hp = a1 * (y - gk * ic1 - ic2);
        const float bp = ic1 + g * hp;
        const float lp = ic2 + g * bp;
        ic1 = bp + g * hp;
        ic2 = lp + g * bp;
        x[n] = input[n] + mGain[n] * mEnvelope[n] * lp;
    }
    mHpState[c][0] = Flush(s1);
    mHpState[c][1] = Flush(s2);
    mSvfState[c][0] = Flush(ic1);
    mSvfState[c][1] = Flush(ic2);
}

bool RageFilter::Process(const dsp::ModuleBlock& block)
{
    float* out0 = Output(block, 0);
    float* out1 = Output(block, 1);
    if (mWork == nullptr)
    {
        // Not initialised: silence.
        for (float* out : {out0, out1})
        {
            if (out != nullptr)
            {
                std::fill(out, out + block.mNumFrames, 0.0f);
            }
        }
        return true;
    }
    const uint32_t frames = std::min(block.mNumFrames, mCapacity);
    const bool stereo = GetOwnParameter(eStereo).GetNormalizedValue() > 0.5f;
    float* in0 = Input(block, eInputLeft);
    float* in1 = Input(block, eInputRight);
    if (in0 == nullptr)
    {
        in0 = mZero;
    }
    if (in1 == nullptr)
    {
        in1 = mZero;
    }

    // Envelope of the input.
    mEnvInputs = {in0, in1};
    mEnvOutputs = {mEnvelope};
    dsp::ModuleBlock envBlock = block.ForChild(mEnvInputs.data(), stereo ? 2u : 1u, mEnvOutputs.data(), 1);
    envBlock.mNumFrames = frames;
    dsp::RunModuleBlock(GetEnvFollower(), envBlock);

    // The previous output, shaped and scaled, added to the input.
    RunLoop(0, in0, frames);
    if (stereo)
    {
        RunLoop(1, in1, frames);
    }

    mFilterInputs = {mLoop[0], mLoop[1], Input(block, eInputFM),         Input(block, eInputCutoffMod),
                     nullptr,  nullptr,  Input(block, eInputFMAmountMod)};
    mFilterOutputs = {mFiltered[0], mFiltered[1]};
    dsp::ModuleBlock filterBlock = block.ForChild(mFilterInputs.data(), 7, mFilterOutputs.data(), 2);
    filterBlock.mNumFrames = frames;
    dsp::RunModuleBlock(GetFilter(), filterBlock);

    mDistortionInputs = {mFiltered[0], stereo ? mFiltered[1] : mZero, Input(block, eInputDistortionAux)};
    mOutputs = {out0, out1};
    dsp::ModuleBlock distortionBlock = block.ForChild(mDistortionInputs.data(), 3, mOutputs.data(), 2);
    distortionBlock.mNumFrames = frames;
    dsp::RunModuleBlock(GetDistortion(), distortionBlock);

    // This block's output is the next block's feedback.
    for (uint32_t c = 0; c < 2; ++c)
    {
        const float* out = mOutputs[c];
        if (out != nullptr)
        {
            std::copy(out, out + frames, mLoop[c]);
        }
        else
        {
            std::fill(mLoop[c], mLoop[c] + frames, 0.0f);
        }
    }
    // A block longer than the set-up allows: the rest stays silent.
    if (block.mNumFrames > frames)
    {
        for (float* out : {out0, out1})
        {
            if (out != nullptr)
            {
                std::fill(out + frames, out + block.mNumFrames, 0.0f);
            }
        }
    }
    return true;
}

} // namespace Quorvel::PluginCommon
