#include "tessaroprocessor/filters/ReverbFilter.h"

#include "tessaroprocessor/filters/FilterMath.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

using filtermath::FlushTiny;

constexpr float kPi = 3.14159265358979f;
// Comb and allpass lengths in samples at 44.1 kHz, before scaling.
constexpr std::array<float, ReverbFilter::kNumCombs> kCombTunings = {1557.0f, 1617.0f, 1491.0f, 1422.0f,
                                                                     1277.0f, 1356.0f, 1188.0f, 1116.0f};
constexpr std::array<float, ReverbFilter::kNumAllpasses> kAllpassTunings = {225.0f, 526.0f, 441.0f, 341.0f};
constexpr float kRateRatioPerHz = 2.26757365e-05f; // 1 / 44100
constexpr float kSpreadSamples = 23.0f;
constexpr float kAllpassGain = 0.618034f;
// 0.125 / (1 + gA)^4: the level of the last allpass output.
constexpr float kOutputScale = 0.01823725f;
// +6.5 dB.
constexpr float kMakeupGain = 2.11348915f;
// Largest delay scale (32 / 20 Hz, with room): sizes the lines.
constexpr float kMaxScale = 2.0f;
constexpr float kScaleNumerator = 32.0f;
constexpr float kShelfK = 2.5f;
constexpr float kMinCutoff = 20.0f;
constexpr float kMaxCutoff = 20000.0f;

std::vector<ModuleParam> MakeParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(ReverbFilter::eOwnParamCount);
    params.push_back(ModuleParam::ModuleParamMapped("Cutoff", 4, false, kMinCutoff, kMaxCutoff, 8.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Resonance", 1, false, 0.15f, 0.97f, 0.0f, 0.0f));
    params.emplace_back("Damping");
    params.emplace_back("Stereo Spread");
    params.emplace_back("Comp Amount");
    params.emplace_back("FMAmount");
    ModuleParam& comp = params[ReverbFilter::eCompAmount];
    comp.mNormalized = 0.8f;
    comp.mPlain = 0.8f;
    comp.mState = ModuleParam::eStateCurrent;
    return params;
}

const float* InputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
}

float* OutputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    return block.mOutputs != nullptr && index < block.mNumOutputs ? block.mOutputs[index] : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// ResonatorChannel

void ReverbFilter::ResonatorChannel::Init(float sampleRate, float maxScale)
{
    mRateRatio = sampleRate * kRateRatioPerHz;
    const auto combSize = static_cast<uint32_t>(2000.0f * maxScale * mRateRatio) + 5;
    const auto allpassSize = static_cast<uint32_t>(1000.0f * maxScale * mRateRatio) + 5;
    for (SComb& comb : mCombs)
    {
        comb.mLine.Allocate(combSize);
        comb.mState = 0.0f;
    }
    for (SAllpass& allpass : mAllpasses)
    {
        allpass.mLine.Allocate(allpassSize);
    }
}

void ReverbFilter::ResonatorChannel::Reset() noexcept
{
    for (SComb& comb : mCombs)
    {
        comb.mLine.Clear();
        comb.mState = 0.0f;
    }
    for (SAllpass& allpass : mAllpasses)
    {
        allpass.mLine.Clear();
    }
}

void ReverbFilter::ResonatorChannel::SetDelays(float scale, float spread) noexcept
{
    const float a = scale * mRateRatio;
    const float b = spread * kSpreadSamples * mRateRatio;
    for (uint32_t i = 0; i < kNumCombs; ++i)
    {
        SComb& comb = mCombs[i];
        // The longest usable delay leaves room for the interpolation's last tap.
        const float limit = static_cast<float>(comb.mLine.GetSize()) - 3.0f;
        const float length = std::clamp(kCombTunings[i] * a + b, 2.0f, std::max(limit, 2.0f));
        const float whole = std::floor(length);
        comb.mDelay = static_cast<int32_t>(whole);
        comb.mFraction = length - whole;
    }
    for (uint32_t j = 0; j < kNumAllpasses; ++j)
    {
        SAllpass& allpass = mAllpasses[j];
        const float limit = static_cast<float>(allpass.mLine.GetSize());
        allpass.mDelay =
            static_cast<int32_t>(std::clamp(std::round(kAllpassTunings[j] * a + b), 1.0f, std::max(limit, 1.0f)));
    }
}

void ReverbFilter::ResonatorChannel::SetFeedback(float feedback, float damp) noexcept
{
    for (SComb& comb : mCombs)
    {
        comb.mFeedback = feedback;
        comb.mDamp = damp;
        comb.mUndamped = 1.0f - damp;
    }
}

float ReverbFilter::ResonatorChannel::Process(float x) noexcept
{
    float sum = 0.0f;
    for (SComb& comb : mCombs)
    {
        const float o = comb.mLine.ReadCubic(comb.mDelay, comb.mFraction);
        comb.mState = FlushTiny(comb.mState * comb.mDamp + o * comb.mUndamped);
        comb.mLine.Write(FlushTiny(x + comb.mState * comb.mFeedback));
        sum += o;
    }
    float v = sum;
    for (SAllpass& allpass : mAllpasses)
    {
        const float o = allpass.mLine.Read(allpass.mDelay);
        allpass.mLine.Write(FlushTiny(v + o * kAllpassGain));
        v = o - v;
    }
    return v * kOutputScale;
}

// ---------------------------------------------------------------------------------------------------------------------
// ReverbFilter

ReverbFilter::ReverbFilter(std::string name)
    : ModuleContainer<Waveshaper>(std::move(name), eInputCount, 2, MakeParameters(),
                                  std::make_tuple(std::string("Waveshaper")))
{
    // Without drive modulation the waveshaper runs at 0 dB of drive; input 7 raises it up to 48 dB.
    SetParameterMapping(Waveshaper::eDrive, 1, false, 0.0f, 48.0f, 0.0f, 0.0f);
    SetParameterMapping(Waveshaper::eOutGain, 1, false, -24.0f, 3.0f, 0.0f, 0.0f);
    SetParameterValue(Waveshaper::eOutGain, -7.5f);
    SetParameterNormalized(Waveshaper::eStereo, 1.0f);
    SetParameterNormalized(Waveshaper::eWet, 1.0f);
    SetParameterNormalized(Waveshaper::eAutoComp, 1.0f);
}

ReverbFilter::~ReverbFilter() = default;

void ReverbFilter::DoInit(float sampleRate, uint32_t)
{
    mSampleRate = sampleRate;
    mPiOverFs = kPi / sampleRate;
    for (ResonatorChannel& channel : mChannels)
    {
        channel.Init(sampleRate, kMaxScale);
    }
    for (SmootherLPF* smoother : {&mScaleSmoother, &mResonanceSmoother, &mDampingSmoother})
    {
        smoother->mStepSamples = 1;
        smoother->SetSampleRate(static_cast<double>(sampleRate));
    }
    mShelfS1 = {};
    mShelfS2 = {};
}

void ReverbFilter::DoReset(bool)
{
    for (ResonatorChannel& channel : mChannels)
    {
        channel.Reset();
    }
    mShelfS1 = {};
    mShelfS2 = {};
}

bool ReverbFilter::UpdateParameters(const ModuleBlock& block)
{
    const float fm = GetOwnParameter(eFMAmount).GetModulatedValue(block, eInputFMAmountMod);
    float cutoff = GetOwnParameter(eCutoff).GetModulatedValue(block, eInputCutoffMod);
    if (fm > 0.0f)
    {
        // A block without the FM source is read as an FM signal of 0.
        const float* source = InputOrNull(block, eInputFM);
        const float s = source != nullptr ? source[0] : 0.0f;
        cutoff = std::clamp(std::exp2(fm * 10.0f * s) * cutoff, kMinCutoff, kMaxCutoff);
    }
    const auto scale = static_cast<double>(kScaleNumerator / cutoff);
    const auto resonance =
        static_cast<double>(GetOwnParameter(eResonance).GetModulatedValue(block, eInputResonanceMod));
    const auto damping = static_cast<double>(GetOwnParameter(eDamping).GetModulatedValue(block, eInputDampingMod));
    if (mResetPending)
    {
        mScaleSmoother.SetValuePrecise(scale);
        mResonanceSmoother.SetValuePrecise(resonance);
        mDampingSmoother.SetValuePrecise(damping);
    }
    else
    {
        mScaleSmoother.SetTargetPrecise(scale);
        mResonanceSmoother.SetTargetPrecise(resonance);
        mDampingSmoother.SetTargetPrecise(damping);
    }
    return true;
}

void ReverbFilter::Refresh() noexcept
{
    const float scale = mScaleSmoother.Process();
    const float resonance = mResonanceSmoother.Process();
    const float damp = mDampingSmoother.Process();
    for (ResonatorChannel& channel : mChannels)
    {
        channel.SetFeedback(resonance, damp);
    }
    const float c =
        GetOwnParameter(eCompAmount).GetPlainValue() * std::sqrt(std::min(1.0f, std::max(0.0f, 8.0f - 8.0f * damp)));
    // A = (1 - res)^(c / 2): the shelf's gain at 0 Hz is A^2.
    const float a = std::exp2(-1.66096401f * c * std::log10(1.0f / (1.0f - resonance)));
    const float x = (1.6f / scale) * mPiOverFs;
    mG = filtermath::RationalTan(std::min(x, 1.5f)) / std::sqrt(a);
    mGK = mG + kShelfK;
    mA1 = 1.0f / (1.0f + mG * mGK);
    mM1 = kShelfK * a;
    mM2 = a * a;
    mChannels[0].SetDelays(scale, 0.0f);
    mChannels[1].SetDelays(scale, GetOwnParameter(eStereoSpread).GetPlainValue());
}

float ReverbFilter::Shelf(float y, float& s1, float& s2) const noexcept
{
    const float hp = (y - mGK * s1 - s2) * mA1;
    const float bp = s1 + mG * hp;
    const float lp = s2 + mG * bp;
    s1 = FlushTiny(bp + mG * hp);
    s2 = FlushTiny(lp + mG * bp);
    return hp + mM1 * bp + mM2 * lp;
}

bool ReverbFilter::Process(const ModuleBlock& block)
{
    const float* in0 = InputOrNull(block, eInputLeft);
    const float* in1 = InputOrNull(block, eInputRight);
    float* out0 = OutputOrNull(block, 0);
    float* out1 = OutputOrNull(block, 1);
    if (in0 == nullptr || out0 == nullptr || out1 == nullptr)
    {
        return true;
    }
    if (in1 == nullptr)
    {
        in1 = in0;
    }
    const bool forced = mHardResetPending || GetOwnChangedFlag(eStereoSpread) || GetOwnChangedFlag(eCompAmount);
    const uint32_t frames = block.mNumFrames;
    for (uint32_t n = 0; n < frames; ++n)
    {
        if (n == 0 || forced || !mScaleSmoother.IsSettled() || !mResonanceSmoother.IsSettled() ||
            !mDampingSmoother.IsSettled())
        {
            Refresh();
        }
        // Read both inputs before writing: the outputs may be the input buffers.
        const float left = in0[n];
        const float right = in1[n];
        out0[n] = Shelf(mChannels[0].Process(left), mShelfS1[0], mShelfS2[0]);
        out1[n] = Shelf(mChannels[1].Process(right), mShelfS1[1], mShelfS2[1]);
    }
    const uint32_t scaled = frames & ~3u;
    for (uint32_t n = 0; n < scaled; ++n)
    {
        out0[n] *= kMakeupGain;
        out1[n] *= kMakeupGain;
    }

    float* drive =
        block.mInputs != nullptr && eInputDriveMod < block.mNumInputs ? block.mInputs[eInputDriveMod] : nullptr;
    mShaperInputs = {out0, out1, nullptr, drive, nullptr};
    const ModuleBlock shaperBlock =
        block.ForChild(mShaperInputs.data(), Waveshaper::kNumInputs, block.mOutputs, block.mNumOutputs);
    RunModuleBlock(GetWaveshaper(), shaperBlock);
    return true;
}

} // namespace Quorvel::dsp
