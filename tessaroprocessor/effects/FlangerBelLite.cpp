#include "tessaroprocessor/effects/FlangerBelLite.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
// Input low-pass: a critically damped pair near 22.6 kHz, pre-warped at 12 kHz.
constexpr double kInputLowPassW = 20119711744.0;
constexpr double kInputLowPassDamping = 283687.9375;
constexpr double kWarp12kNumerator = 75398.22578430176;
constexpr double kWarp12kArgument = 37699.11289215088;
constexpr double kWarp14kNumerator = 87964.59674835205;
constexpr double kWarp14kArgument = 43982.298374176025;
// One-pole time constants k = 1 / (pi fc).
constexpr double kOutputDcBlockerK = 0.04390481114387512;     // 7.25 Hz
constexpr double kWetDcBlockerK = 0.6366197466850281;         // 0.5 Hz
constexpr double kFeedbackHighPass1K = 0.0008376575424335897; // 380 Hz
constexpr double kFeedbackHighPass2K = 0.028937261551618576;  // 11 Hz
constexpr double kFeedbackLowPassK = 4.188287857687101e-05;   // 7600 Hz
// Rest states of the DC blockers for a silent line.
constexpr float kOutputDcBlockerRest = -0.12f;
constexpr float kWetDcBlockerRest = 8.9e-6f;
constexpr float kFlushThreshold = 1e-15f;

std::vector<ModuleParam> MakeFlangerParams()
{
    auto mapped = [](const char* name, uint32_t kind, float min, float max, float curve)
    { return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f); };
    std::vector<ModuleParam> params;
    params.reserve(FlangerBelLite::eNumParams - FlangerBelLite::kFirstOwnId);
    params.push_back(mapped("MixWet", kExponential, 0.0f, 1.0f, -1.87f));
    params.push_back(mapped("Regen", kExponential, 0.0f, 1.0f, 2.0f));
    params.push_back(mapped("AutoRateUnSync", kExponential, 0.016835f, 5.0f, 6.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete(
        "AutoRateSync", static_cast<uint32_t>(FlangerBelLite::MakeSyncedRates().size()), 0.0f, 1.0f));
    params.emplace_back("AutoSync");
    params.push_back(mapped("AutoDepth", kLinear, 0.0f, FlangerBelLite::kMaxControlVoltage, 1.0f));
    params.push_back(mapped("ManualRange", kLinear, 0.0f, 5.264f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("ReverseMod", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Stereo Input Mix", 2, 0.0f, 1.0f));
    return params;
}

} // namespace

std::vector<float> FlangerBelLite::MakeSyncedRates()
{
    std::vector<float> rates;
    rates.reserve(28);
    for (float v = 8.0f; v >= 0.03125f; v *= 0.5f)
    {
        rates.push_back(v);
        rates.push_back(v * 0.75f);
        rates.push_back(v * 2.0f / 3.0f);
    }
    rates.push_back(1.0f / 64.0f);
    return rates;
}

FlangerBelLite::FlangerBelLite(std::string name) : LfoContainer(std::move(name), eNumInputs, 2, MakeFlangerParams())
{
    LFO& lfo = GetLfo();
    lfo.SetParameterMapping(LFO::eRateUnSynced, kLinear, false, 0.0f, 10.0f, 1.0f, 0.5f);
    lfo.SetParameterValue(LFO::eStereoSpread, 0.0f);
    lfo.SetParameterValue(LFO::eWaveform, 1.0f);
    lfo.SetParameterValue(LFO::eRateUnSynced, mFreeRate);
    lfo.SetParameterValue(LFO::eStereo, 1.0f);
    lfo.SetSyncedRates(MakeSyncedRates(), {});
    for (BucketBrigadeLine& line : mLines)
    {
        line.Allocate(kStages);
        line.Fill(kRestLevel);
    }
}

FlangerBelLite::~FlangerBelLite() = default;

float FlangerBelLite::ClockRate(float controlVoltage) noexcept
{
    const float u = 0.47320858f * std::clamp(controlVoltage, -0.625f, 8.0f) - 1.5199747f;
    const float u2 = u * u;
    const float p = std::clamp(u * (27.0f + u2) / (27.0f + 9.0f * u2), -1.0f, 1.0f);
    return 0.5f * std::exp(12.49773f + 1.822222f * p);
}

void FlangerBelLite::DesignHighPass(SOnePole& filter, double k, double fs) noexcept
{
    const double x = k * fs;
    const double g = 1.0 / static_cast<double>(static_cast<float>(x + 1.0));
    filter.mB0 = static_cast<float>(x * g);
    filter.mB1 = static_cast<float>(-x * g);
    filter.mA1 = static_cast<float>((1.0 - x) * g);
}

void FlangerBelLite::DesignLowPass(SOnePole& filter, double k, double fs) noexcept
{
    const double x = k * fs;
    const double g = 1.0 / static_cast<double>(static_cast<float>(x + 1.0));
    filter.mB0 = static_cast<float>(g);
    filter.mB1 = static_cast<float>(g);
    filter.mA1 = static_cast<float>((1.0 - x) * g);
}

void FlangerBelLite::DesignThirdOrder(SFilter<3>& filter, double g, double c1, double c2, double c3, double k) noexcept
{
    const double k2 = k * k;
    const double k3 = k2 * k;
    const double d = 1.0 + c1 * k + c2 * k2 + c3 * k3;
    filter.mB[0] = filter.mB[3] = static_cast<float>(g / d);
    filter.mB[1] = filter.mB[2] = static_cast<float>(3.0 * g / d);
    filter.mA[0] = 1.0f;
    filter.mA[1] = static_cast<float>((3.0 + c1 * k - c2 * k2 - 3.0 * c3 * k3) / d);
    filter.mA[2] = static_cast<float>((3.0 - c1 * k - c2 * k2 + 3.0 * c3 * k3) / d);
    filter.mA[3] = static_cast<float>((1.0 - c1 * k + c2 * k2 - c3 * k3) / d);
}

void FlangerBelLite::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mMaxBlockSize = maxBlockSize;
    mScratchStride = std::max(4u, (maxBlockSize + 3u) & ~3u);
    mScratch.assign(static_cast<size_t>(eNumScratch) * mScratchStride, 0.0f);

    const double fs = sampleRate;
    const double k12 = kWarp12kNumerator / std::tan(kWarp12kArgument / fs);
    const double k14 = kWarp14kNumerator / std::tan(kWarp14kArgument / fs);
    {
        const double k2 = k12 * k12;
        const double d = k2 + kInputLowPassDamping * k12 + kInputLowPassW;
        const double b0 = kInputLowPassW / d;
        mInputLowPass.mB[0] = static_cast<float>(b0);
        mInputLowPass.mB[1] = static_cast<float>(2.0 * b0);
        mInputLowPass.mB[2] = static_cast<float>(b0);
        mInputLowPass.mA[0] = 1.0f;
        mInputLowPass.mA[1] = static_cast<float>((2.0 * kInputLowPassW - 2.0 * k2) / d);
        mInputLowPass.mA[2] = static_cast<float>((k2 - kInputLowPassDamping * k12 + kInputLowPassW) / d);
    }
    DesignThirdOrder(mReconstruction1, -1.000431052565412, 9.462594457946725e-06, 9.471978209345218e-11,
                     2.818488562251638e-16, k14);
    DesignThirdOrder(mReconstruction2, -1.000269465427823, 2.147780311111264e-05, 2.866020602968163e-10,
                     1.349645547014801e-15, k12);
    DesignHighPass(mOutputDcBlocker, kOutputDcBlockerK, fs);
    DesignHighPass(mWetDcBlocker, kWetDcBlockerK, fs);
    DesignHighPass(mFeedbackHighPass1, kFeedbackHighPass1K, fs);
    DesignHighPass(mFeedbackHighPass2, kFeedbackHighPass2K, fs);
    DesignLowPass(mFeedbackLowPass, kFeedbackLowPassK, fs);

    for (SmootherSRL* smoother : {&mCvSmoothers[0], &mCvSmoothers[1], &mInputMixSmoother})
    {
        smoother->mStepSamples = 1;
        smoother->SetSampleRate(sampleRate);
    }
    mWetSmoother.mStepSamples = 1;
    mWetSmoother.SetSampleRate(sampleRate);
    mWetSmoother.SetInterpolationSteps(maxBlockSize);
    mGainsSettled = false;
}

void FlangerBelLite::DoReset(bool)
{
    for (uint32_t c = 0; c < 2; ++c)
    {
        mLines[c].Fill(kRestLevel);
        mFeedback[c] = 0.0f;
        mOutputDcBlocker.mState[c] = kOutputDcBlockerRest;
        mWetDcBlocker.mState[c] = kWetDcBlockerRest;
        mFeedbackHighPass1.mState[c] = 0.0f;
        mFeedbackHighPass2.mState[c] = 0.0f;
        mFeedbackLowPass.mState[c] = 0.0f;
    }
    mInputLowPass.Clear();
    mReconstruction1.Clear();
    mReconstruction2.Clear();
    mInputMixSmoother.SetValue(Own(eStereoInputMix).GetPlainValue());
    mWetSmoother.SetValue(Own(eMixWet).GetPlainValue());
    mGainsSettled = false;
}

bool FlangerBelLite::UpdateParameters(const ModuleBlock& block)
{
    if (OwnChanged(eAutoRateUnSync) || OwnChanged(eAutoRateSync) || OwnChanged(eAutoSync))
    {
        const bool sync = Own(eAutoSync).GetNormalizedValue() >= 0.5f;
        if (!sync)
        {
            mFreeRate = Own(eAutoRateUnSync).GetPlainValue();
        }
        SetLfoRate(GetLfo(), sync, Own(eAutoRateSync).GetPlainValue(), mFreeRate);
    }
    mDepth = Own(eAutoDepth).GetModulatedValue(block, eInputDepthMod);
    mManual = Own(eManualRange).GetModulatedValue(block, eInputManualMod);

    mWetSmoother.SetTarget(Own(eMixWet).GetModulatedValue(block, eInputMixWetMod));
    // The gain curves are rendered while the mix moves; once it rests they hold the settled gain. A block whose curve
    // still moved is followed by one more rendering, so that a finished glide is never replayed.
    if (mResetPending || !mWetSmoother.IsSettled() || !mGainsSettled)
    {
        const uint32_t n = std::min(block.mNumFrames, mScratchStride);
        float* wet = Scratch(eWetGain);
        float* dry = Scratch(eDryGain);
        const bool moving = !mWetSmoother.IsSettled();
        mWetSmoother.ProcessBlock(wet, n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const float rest = 1.0f - wet[i] * wet[i];
            dry[i] = rest >= 1.1754944e-38f ? std::sqrt(rest) : 0.0f;
        }
        mGainsSettled = !moving;
    }
    mRegen = Own(eRegen).GetModulatedValue(block, eInputRegenMod);
    if (OwnChanged(eStereoInputMix))
    {
        mInputMixSmoother.SetTarget(Own(eStereoInputMix).GetPlainValue());
    }
    return true;
}

void FlangerBelLite::FlushStates() noexcept
{
    auto flush = [](float& s)
    {
        if (std::fabs(s) < kFlushThreshold)
        {
            s = 0.0f;
        }
    };
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (SOnePole* filter :
             {&mOutputDcBlocker, &mWetDcBlocker, &mFeedbackHighPass1, &mFeedbackHighPass2, &mFeedbackLowPass})
        {
            flush(filter->mState[c]);
        }
        for (float& s : mInputLowPass.mState[c])
        {
            flush(s);
        }
        for (float& s : mReconstruction1.mState[c])
        {
            flush(s);
        }
        for (float& s : mReconstruction2.mState[c])
        {
            flush(s);
        }
        flush(mFeedback[c]);
    }
}

bool FlangerBelLite::Process(const ModuleBlock& block)
{
    if (block.mNumInputs < 2 || block.mNumOutputs < 2 || block.mInputs == nullptr || block.mOutputs == nullptr ||
        block.mInputs[0] == nullptr || block.mInputs[1] == nullptr || block.mOutputs[0] == nullptr ||
        block.mOutputs[1] == nullptr || mScratchStride == 0)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mScratchStride);
    const float* in0 = block.mInputs[0];
    const float* in1 = block.mInputs[1];
    float* mixed[2] = {Scratch(eMixedL), Scratch(eMixedR)};

    // 1. Input mix: each channel, or both the mono sum, faded over 10 ms on a change.
    if (mInputMixSmoother.IsSettled())
    {
        const bool mono = Own(eStereoInputMix).GetPlainValue() > 0.0f;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float sum = 0.5f * (in0[i] + in1[i]);
            mixed[0][i] = mono ? sum : in0[i];
            mixed[1][i] = mono ? sum : in1[i];
        }
    }
    else
    {
        float* m = Scratch(eInputMix);
        mInputMixSmoother.ProcessBlock(m, n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const float sum = 0.5f * (in0[i] + in1[i]);
            mixed[0][i] = (1.0f - m[i]) * in0[i] + m[i] * sum;
            mixed[1][i] = (1.0f - m[i]) * in1[i] + m[i] * sum;
        }
    }

    // 2. Dry copies and the band-limited line inputs.
    float* dry[2] = {Scratch(eDryL), Scratch(eDryR)};
    float* lineIn[2] = {Scratch(eLineInL), Scratch(eLineInR)};
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const float x = 1.07f * mixed[c][i];
            dry[c][i] = x;
            lineIn[c][i] = mInputLowPass.Process(c, x);
        }
    }

    // 3. The LFO, one value per sample and channel.
    float* lfo[2] = {Scratch(eLfoL), Scratch(eLfoR)};
    float* lfoInputs[2] = {const_cast<float*>(GetModulationInput(block, eInputLfoRate)), nullptr};
    ModuleBlock lfoBlock = block.ForChild(lfoInputs, 2, lfo, 2);
    lfoBlock.mNumFrames = n;
    RunModuleBlock(GetLfo(), lfoBlock);

    // 4.-7. Control voltages, slew-limited, optionally mirrored, and the stage clocks.
    float* cv[2] = {Scratch(eCvL), Scratch(eCvR)};
    float* clock[2] = {Scratch(eClockL), Scratch(eClockR)};
    const float base = kMaxControlVoltage - mManual;
    const float halfDepth = 0.5f * mDepth;
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            cv[c][i] = base - (lfo[c][i] + 1.0f) * halfDepth;
        }
        SmootherSRL& slew = mCvSmoothers[c];
        if (mResetPending)
        {
            slew.SetValue(cv[c][0]);
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            slew.SetTarget(cv[c][i]);
            cv[c][i] = slew.Process();
        }
    }
    if (Own(eReverseMod).GetNormalizedValue() > 0.5f)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            cv[1][i] = kMaxControlVoltage - cv[0][i];
        }
    }
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            clock[c][i] = ClockRate(cv[c][i]);
        }
    }

    // 8. The stage lines, their read-out, the reconstruction filters and the feedback chain.
    float* wet[2] = {Scratch(eWetL), Scratch(eWetR)};
    const float invRate = 1.0f / mSampleRate;
    for (uint32_t c = 0; c < 2; ++c)
    {
        BucketBrigadeLine& line = mLines[c];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float clk = clock[c][i];
            const float r = clk * invRate;
            const float q = 1.0f / r;
            const float t = std::clamp(24505.58f / clk - 0.03076599f, 0.0f, 1.0f);
            const float in = -0.56234133f * lineIn[c][i] + (0.85f + 0.22f * t) * 1.1809168f * mRegen * mFeedback[c];
            const float v = 0.63f * in * (1.0f - 0.0756f * in) + kRestLevel;
            line.Clock(v, r, q);
            float y = std::clamp(line.Reconstruct(q) + kReadOffset, -2.3f, 1.8f);
            y = 2.465f * mOutputDcBlocker.Process(c, y);
            y = mReconstruction2.Process(c, mReconstruction1.Process(c, y));
            const float z = mWetDcBlocker.Process(c, y);
            wet[c][i] = 0.6896551f * z;
            mFeedback[c] =
                0.52723f * mFeedbackLowPass.Process(c, mFeedbackHighPass2.Process(c, mFeedbackHighPass1.Process(c, z)));
        }
    }
    FlushStates();

    // 9. Equal-power mix.
    const float* wetGain = Scratch(eWetGain);
    const float* dryGain = Scratch(eDryGain);
    for (uint32_t c = 0; c < 2; ++c)
    {
        float* out = block.mOutputs[c];
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] = std::clamp(-1.4579438f * (0.869f * wet[c][i] * wetGain[i] - 0.64f * dry[c][i] * dryGain[i]),
                                -10.0f, 10.0f);
        }
    }
    return true;
}

} // namespace Quorvel::dsp
