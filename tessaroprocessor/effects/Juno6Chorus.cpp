#include "tessaroprocessor/effects/Juno6Chorus.h"

#include "tessaroprocessor/core/XorShift.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr float kHalfPi = static_cast<float>(std::numbers::pi * 0.5);
// dB to a base-2 exponent.
constexpr float kDbToLog2 = 0.16609640419483185f;

std::vector<ModuleParam> MakeEnsembleParams()
{
    auto mapped = [](const char* name, uint32_t kind, float min, float max, float curve)
    { return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f); };
    std::vector<ModuleParam> params;
    params.push_back(ModuleParam::ModuleParamDiscrete("ModeSelector", 4, 0.0f, 1.0f));
    params.push_back(mapped("WetMix", 1, 0.0f, 1.0f, 1.0f));
    params.push_back(mapped("RateHz", 4, 0.05f, 15.0f, 4.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("MidiSync", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("RateSync", 28, 0.0f, 1.0f));
    params.push_back(mapped("DepthMs", 4, 0.0f, 10.0f, 3.0f));
    params.push_back(mapped("ManLFOPhase", 4, 0.0f, 180.0f, 2.2f));
    params.push_back(mapped("NoiseGaindB", 1, -60.0f, 60.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("WetMixKnobOn", 2, 0.0f, 1.0f));
    params.emplace_back("DistA");
    params.emplace_back("DistB");
    params.push_back(mapped("OutputGainLin", 1, 1.0f, 10.0f, 1.0f));
    return params;
}

// Binomial expansion of (1 - x)^p (1 + x)^q into `out` (p + q + 1 coefficients of x^0, x^1, ...).
template <uint32_t M>
void ExpandBilinearTerm(uint32_t p, double (&out)[M + 1])
{
    double poly[M + 1] = {1.0};
    uint32_t degree = 0;
    auto multiply = [&](double sign)
    {
        for (uint32_t k = degree + 1; k > 0; --k)
        {
            poly[k] += sign * poly[k - 1];
        }
        ++degree;
    };
    for (uint32_t k = 0; k < p; ++k)
    {
        multiply(-1.0);
    }
    for (uint32_t k = p; k < M; ++k)
    {
        multiply(1.0);
    }
    std::copy(std::begin(poly), std::end(poly), std::begin(out));
}

struct SModeSettings
{
    float mWaveform;
    float mRate;
    float mSpread;
    double mFastTicks;
    double mSlowTicks;
};

constexpr SModeSettings kModes[3] = {
    {1.0f, 0.4089600145816803f, 180.0f, 119030.0, 23227.0},
    {1.0f, 0.7472699880599976f, 180.0f, 119030.0, 23227.0},
    {0.0f, 8.015999794006348f, 0.0f, 42446.0, 36846.0},
};

} // namespace

std::vector<float> Juno6Chorus::MakeSyncedRates()
{
    std::vector<float> rates;
    for (float v = 8.0f; v >= 0.03125f; v *= 0.5f)
    {
        rates.push_back(v);
        rates.push_back(v * 0.75f);
        rates.push_back(v * 2.0f / 3.0f);
    }
    rates.push_back(1.0f / 64.0f);
    return rates;
}

Juno6Chorus::Juno6Chorus(bool randomPhase, uint32_t stages)
    : LfoContainer("Juno6Chorus", eNumInputs, 2, MakeEnsembleParams()), mStageCount(std::max(stages, 1u))
{
    mNoiseState = IGenerator::MakeRandomState(0);
    LFO& lfo = GetLfo();
    lfo.SetParameterMapping(LFO::eRateUnSynced, 1, false, 0.0f, 100.0f, 1.0f, 0.5f);
    lfo.SetParameterValue(LFO::eStereoSpread, 180.0f);
    lfo.SetParameterValue(LFO::eWaveform, 1.0f);
    lfo.SetParameterValue(LFO::eRateUnSynced, 0.5f);
    lfo.SetParameterValue(LFO::eStereo, 1.0f);
    float phase = 0.0f;
    if (randomPhase)
    {
        phase = static_cast<float>(XorShift32(mNoiseState) >> 8) * (360.0f / 16777216.0f);
    }
    lfo.SetParameterValue(LFO::ePhaseInit, phase);
    lfo.SetSyncedRates(MakeSyncedRates(), {});
    SetParameterNormalized(eMidiSync, 0.0f);

    SetParameterValue(eWetMix, 1.0f);
    SetParameterValue(eNoiseGaindB, -60.0f);
    SetParameterValue(eRateHz, 0.4038f);
    SetParameterValue(eDepthMs, 4.435f);
    SetParameterValue(eOutputGainLin, 1.0f);
    SetParameterNormalized(eWetMixKnobOn, 0.0f);
    for (BucketBrigadeLine& line : mLines)
    {
        line.Allocate(mStageCount);
    }
}

Juno6Chorus::~Juno6Chorus() = default;

template <uint32_t M>
void Juno6Chorus::DesignLowPass(SLowPass<M>& filter, double gain, const double (&a)[M + 1], double k)
{
    double numerator[M + 1];
    ExpandBilinearTerm<M>(0, numerator);
    double denominator[M + 1] = {};
    double kPower = 1.0;
    for (uint32_t order = 0; order <= M; ++order)
    {
        double term[M + 1];
        ExpandBilinearTerm<M>(order, term);
        for (uint32_t j = 0; j <= M; ++j)
        {
            denominator[j] += a[order] * kPower * term[j];
        }
        kPower *= k;
    }
    const double norm = 1.0 / denominator[0];
    for (uint32_t j = 0; j <= M; ++j)
    {
        filter.mB[j] = static_cast<float>(gain * numerator[j] * norm);
        filter.mA[j] = static_cast<float>(denominator[j] * norm);
    }
    for (auto& channel : filter.mState)
    {
        std::fill(std::begin(channel), std::end(channel), 0.0f);
    }
}

void Juno6Chorus::DesignFixedFilters()
{
    const double fs = mSampleRate;
    auto highPass = [&](SFirstOrder& f, double c)
    {
        const double w = c * fs;
        const auto g = static_cast<float>(1.0 / (w + 1.0));
        f.mB0 = static_cast<float>(w * g);
        f.mB1 = static_cast<float>(-w * g);
        f.mA1 = static_cast<float>((1.0 - w) * g);
        f.mState[0] = f.mState[1] = 0.0f;
    };
    auto onePole = [&](SFirstOrder& f, double k)
    {
        const double a = 1.0 / std::tan(k / fs);
        f.mB0 = static_cast<float>(1.0 / (1.0 + a));
        f.mB1 = f.mB0;
        f.mA1 = static_cast<float>((1.0 - a) / (1.0 + a));
        f.mState[0] = f.mState[1] = 0.0f;
    };
    highPass(mInputDcBlocker, 0.022259430959820747);
    highPass(mOutputDcBlocker, 0.04390481114387512);
    onePole(mInputSmoothing, 22726.28125);
    onePole(mOutputSmoothing, 12566.37109375);
    const double a4[5] = {1.0, 4.309848713808456e-05, 8.699535371444339e-10, 1.053822803240835e-14,
                          5.875199526718142e-20};
    DesignLowPass<4>(mInputLowPass, 0.9992352916103167, a4, 59690.26207923889 / std::tan(29845.131039619446 / fs));
    const double a5[6] = {1.0,
                          5.029699235399508e-05,
                          1.192873811356072e-09,
                          1.624648773043822e-14,
                          1.306339604984537e-19,
                          3.189219180616161e-25};
    DesignLowPass<5>(mOutputLowPass, 0.8862673237310055, a5, 62831.854820251465 / std::tan(31415.927410125732 / fs));

    const double w = 67858.40625 / fs;
    const double alpha = std::sin(w) * 0.3225806653499603;
    const double g = 1.0 / (1.0 + alpha);
    for (SBandPass& bp : mNoiseBandPass)
    {
        bp.mB0 = static_cast<float>(alpha * g);
        bp.mB1 = 0.0f;
        bp.mB2 = static_cast<float>(-alpha * g);
        bp.mA1 = static_cast<float>(-2.0 * std::cos(w) * g);
        bp.mA2 = static_cast<float>((1.0 - alpha) * g);
        bp.mS1 = bp.mS2 = 0.0f;
    }
}

void Juno6Chorus::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mMaxBlockSize = maxBlockSize;
    mScratchStride = std::max(4u, (maxBlockSize + 3u) & ~3u);
    mScratch.assign(static_cast<size_t>(6) * mScratchStride, 0.0f);
    DesignFixedFilters();
    mNoiseScale = std::sqrt(sampleRate) * 3.80952383238764e-06f;
    mWetMixSmoother.SetSampleRate(sampleRate);
    mWetMixSmoother.SetInterpolationSteps(maxBlockSize);
}

void Juno6Chorus::DoReset(bool /*hard*/)
{
    DesignFixedFilters();
    const float rest = GetOwnParameter(eDistA - kFirstOwnId).GetPlainValue() - kRestOffset;
    for (BucketBrigadeLine& line : mLines)
    {
        line.Fill(rest);
    }
    for (SBandPass& bp : mNoiseBandPass)
    {
        bp.mS1 = bp.mS2 = 0.0f;
    }
    mDepthInputWasActive = true;
    mGainsValid = false;
}

bool Juno6Chorus::UpdateParameters(const ModuleBlock& block)
{
    auto own = [&](uint32_t id) -> ModuleParam& { return GetOwnParameter(id - kFirstOwnId); };
    auto changed = [&](uint32_t id) { return IsOwnParameterChanged(id - kFirstOwnId); };
    const bool depthActive = GetModulationInput(block, eInputDepthMod) != nullptr;
    const bool phaseActive = GetModulationInput(block, eInputPhaseMod) != nullptr;
    const bool modulationNow = depthActive || mDepthInputWasActive || phaseActive || mPhaseInputWasActive;
    LFO& lfo = GetLfo();

    if (changed(eModeSelector) || changed(eRateHz) || changed(eDepthMs) || changed(eManLFOPhase) ||
        changed(eMidiSync) || changed(eRateSync) || modulationNow)
    {
        mMode = std::clamp(static_cast<int32_t>(own(eModeSelector).GetPlainValue()), 0, 3);
        const double stages = static_cast<double>(mStageCount);
        if (mMode < 3)
        {
            const SModeSettings& settings = kModes[mMode];
            lfo.SetParameterNormalized(LFO::eMidiSync, 0.0f);
            lfo.SetParameterValue(LFO::eWaveform, settings.mWaveform);
            lfo.SetParameterValue(LFO::eStereoSpread, settings.mSpread);
            mLfoRate = settings.mRate;
            lfo.SetParameterValue(LFO::eRateUnSynced, mLfoRate);
            const double f = stages * 0.0078125;
            mMinStagePeriod = static_cast<float>(1.0 / (f * settings.mFastTicks));
            mStagePeriodRange = static_cast<float>(1.0 / (f * settings.mSlowTicks) - 1.0 / (f * settings.mFastTicks));
        }
        else
        {
            lfo.SetParameterValue(LFO::eStereoSpread, own(eManLFOPhase).GetModulatedValue(block, eInputPhaseMod));
            lfo.SetParameterValue(LFO::eWaveform, 1.0f);
            if (changed(eModeSelector) || changed(eRateHz) || changed(eMidiSync) || changed(eRateSync))
            {
                const bool sync = own(eMidiSync).GetNormalizedValue() >= 0.5f;
                if (!sync)
                {
                    mLfoRate = own(eRateHz).GetPlainValue();
                }
                SetLfoRate(lfo, sync, own(eRateSync).GetPlainValue(), mLfoRate);
            }
            if (changed(eModeSelector) || changed(eDepthMs) || depthActive || mDepthInputWasActive)
            {
                const float d = own(eDepthMs).GetModulatedValue(block, eInputDepthMod) * 0.5f;
                const float e = std::min(std::max(d - 3.1930935f, 0.0f), 100.0f);
                const float lo = std::min(std::max(3.2930934f - d + e, 0.1f), 100.0f);
                const float hi = std::min(std::max(d + 3.2930934f + e, 0.1f), 100.0f);
                mMinStagePeriod = lo * 0.001f / static_cast<float>(mStageCount);
                mStagePeriodRange = hi * 0.001f / static_cast<float>(mStageCount) - mMinStagePeriod;
            }
        }
    }
    mDepthInputWasActive = depthActive;
    mPhaseInputWasActive = phaseActive;

    if (changed(eNoiseGaindB))
    {
        ModuleParam& noise = own(eNoiseGaindB);
        mNoiseGain = noise.GetNormalizedValue() > 0.0f ? std::exp2(noise.GetPlainValue() * kDbToLog2) : 0.0f;
    }
    if (changed(eOutputGainLin))
    {
        mOutputGain = own(eOutputGainLin).GetPlainValue();
    }
    if (changed(eDistA) || changed(eDistB))
    {
        mDistA = own(eDistA).GetPlainValue();
        mDistB = own(eDistB).GetPlainValue();
        mDistortionOn = std::fabs(mDistA) > 1e-6f || std::fabs(mDistB) > 1e-6f;
    }
    return true;
}

void Juno6Chorus::FlushStates() noexcept
{
    auto flush = [](float& s)
    {
        if (std::fabs(s) < 1e-15f)
        {
            s = 0.0f;
        }
    };
    for (uint32_t c = 0; c < 2; ++c)
    {
        flush(mInputDcBlocker.mState[c]);
        flush(mInputSmoothing.mState[c]);
        flush(mOutputDcBlocker.mState[c]);
        flush(mOutputSmoothing.mState[c]);
        for (float& s : mInputLowPass.mState[c])
        {
            flush(s);
        }
        for (float& s : mOutputLowPass.mState[c])
        {
            flush(s);
        }
        flush(mNoiseBandPass[c].mS1);
        flush(mNoiseBandPass[c].mS2);
    }
}

bool Juno6Chorus::Process(const ModuleBlock& block)
{
    if (block.mNumInputs == 0 || block.mInputs == nullptr || block.mInputs[0] == nullptr || block.mNumOutputs == 0 ||
        block.mOutputs == nullptr || block.mOutputs[0] == nullptr)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mScratchStride);
    float* lfoOut[2] = {Scratch(0), Scratch(1)};
    float* wet[2] = {Scratch(2), Scratch(3)};
    float* wetGain = Scratch(4);
    float* dryGain = Scratch(5);

    const float* rateInput = GetModulationInput(block, eInputRateMod);
    float* lfoInputs[3] = {const_cast<float*>(rateInput), nullptr, nullptr};
    RunModuleBlock(GetLfo(), block.ForChild(lfoInputs, 3, lfoOut, 2));

    ModuleParam& wetMix = GetOwnParameter(eWetMix - kFirstOwnId);
    const bool knobOn = GetOwnParameter(eWetMixKnobOn - kFirstOwnId).GetNormalizedValue() > 0.5f;
    if (mResetPending)
    {
        mWetMixSmoother.SetValue(wetMix.GetModulatedValue(block, eInputWetMixMod));
    }
    if (knobOn)
    {
        const float target = wetMix.GetModulatedValue(block, eInputWetMixMod);
        if (static_cast<double>(target) != mWetMixSmoother.mCurrent || mResetPending || !mGainsValid)
        {
            mWetMixSmoother.SetTarget(target);
            mWetMixSmoother.ProcessBlock(wetGain, std::min(mMaxBlockSize, mScratchStride));
            for (uint32_t i = 0; i < n; ++i)
            {
                const float w = wetGain[i];
                wetGain[i] = std::sin(w * kHalfPi);
                dryGain[i] = std::cos(w * kHalfPi);
            }
            mGainsValid = true;
        }
    }
    else
    {
        // Turning the knob on later must not mix with gains that were never computed.
        mGainsValid = false;
    }

    const float* inputs[2] = {block.mInputs[0], block.mNumInputs > 1 && block.mInputs[1] != nullptr ? block.mInputs[1]
                                                                                                    : block.mInputs[0]};
    const float amp = mNoiseGain * mNoiseScale;
    const float fs = mSampleRate;
    for (uint32_t c = 0; c < 2; ++c)
    {
        const float* x = inputs[c];
        const float* lfo = lfoOut[c];
        BucketBrigadeLine& line = mLines[c];
        const float noiseSweep = 50.0f * lfo[0] + 50.0f;
        for (uint32_t i = 0; i < n; ++i)
        {
            float y = mInputSmoothing.Process(c, mInputLowPass.Process(c, mInputDcBlocker.Process(c, x[i])));
            const uint32_t s1 = XorShift32(mNoiseState);
            const uint32_t s2 = XorShift32(mNoiseState);
            const float w1 = static_cast<float>(s1) * 4.656612873077393e-10f - 1.0f;
            const float w2 = static_cast<float>(s2) * 4.656612873077393e-10f - 1.0f;
            const float nb = mNoiseBandPass[c].Process(w2 * amp);
            if (mDistortionOn)
            {
                y = mDistA + y - mDistA * y * y - mDistB * y * y * y;
            }
            const float period = mMinStagePeriod + mStagePeriodRange * 0.5f * (lfo[i] + 1.0f);
            const float ticks = 1.0f / (period * fs);
            const float q = 1.0f / ticks;
            const float in = w1 * amp - kRestOffset + nb * noiseSweep + y;
            line.Clock(in, ticks, q);
            const float out = 1.15f * (line.Reconstruct(q) + kRestOffset - mDistA);
            wet[c][i] = mOutputSmoothing.Process(c, mOutputLowPass.Process(c, mOutputDcBlocker.Process(c, out)));
        }
    }
    FlushStates();

    const bool hasRight = block.mNumOutputs > 1 && block.mOutputs[1] != nullptr;
    if (!hasRight)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            wet[0][i] = (wet[0][i] + wet[1][i]) * 0.5f;
        }
    }
    for (uint32_t c = 0; c < (hasRight ? 2u : 1u); ++c)
    {
        const float* x = inputs[c];
        float* out = block.mOutputs[c];
        if (knobOn)
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] = (wet[c][i] * wetGain[i] + x[i] * dryGain[i]) * mOutputGain;
            }
        }
        else
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] = (wet[c][i] + x[i]) * 0.70795f * mOutputGain;
            }
        }
    }
    return true;
}

} // namespace Quorvel::dsp
