#include "tessaroprocessor/distortion/Corroder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kNumWorkBuffers = 20;
constexpr float kDbLog2 = 0.166096404f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

std::vector<ModuleParam> MakeCorroderParameters()
{
    std::vector<ModuleParam> params;
    params.push_back(ModuleParam::ModuleParamDiscrete("Effect Type", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Modulator Waveform", 4, 0.0f, 1.0f));
    params.emplace_back("Modulator Noise Mix");
    params.push_back(ModuleParam::ModuleParamMapped("Modulator Gain", 1, false, -24.0f, 24.0f, 0.0f, 0.0f));
    params.emplace_back("Amount");
    params.push_back(ModuleParam::ModuleParamMapped("Frequency", 4, false, 300.0f, 18000.0f, 5.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Band Width", 4, false, 0.1f, 6.0f, 4.0f, 0.0f));
    params.emplace_back("Stereo Spread");
    params.push_back(ModuleParam::ModuleParamMapped("Ring Mod Bend", 13, false, -3.0f, 3.0f, 0.0f, 0.0f));
    params.emplace_back("FMAmount");
    params.push_back(ModuleParam::ModuleParamMapped("ConfStereoRange", 1, false, 0.01f, 0.2f, 0.0f, 0.0f));
    return params;
}

float ChannelSample(const ModuleBlock& block, uint32_t index) noexcept
{
    const float* channel = block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
    return channel != nullptr ? channel[0] : 0.0f;
}

} // namespace

Corroder::Corroder(std::string name)
    : Base(std::move(name), eNumInputs, 2, MakeCorroderParameters(), std::make_tuple(std::string("PhaseGenL")),
           std::make_tuple(std::string("PhaseGenR")), std::make_tuple(std::string("SawGenL")),
           std::make_tuple(std::string("SawGenR")), std::make_tuple(std::string("SquareGenL")),
           std::make_tuple(std::string("SquareGenR")), std::make_tuple(std::string("PostFilterL")),
           std::make_tuple(std::string("PostFilterR")), std::make_tuple(std::string("Waveshaper")))
{
    SetNoiseState(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));

    GetChild<4>().SetParameterValue(PolyBlepSquareBase<true>::eParamPulseWidth, 0.5f);
    GetChild<5>().SetParameterValue(PolyBlepSquareBase<true>::eParamPulseWidth, 0.5f);
    GetChild<6>().SetParameterNormalized(PolyBlepPostFilter::eParamOn, 1.0f);
    GetChild<7>().SetParameterNormalized(PolyBlepPostFilter::eParamOn, 1.0f);
    Waveshaper& shaper = GetChild<8>();
    shaper.SetParameterMapping(Waveshaper::eDrive, 1, false, 0.0f, 48.0f, 0.0f, 0.0f);
    shaper.SetParameterMapping(Waveshaper::eOutGain, 1, false, -24.0f, 3.0f, 0.0f, 0.0f);
    shaper.SetParameterValue(Waveshaper::eOutGain, -7.0f);
    shaper.SetParameterNormalized(Waveshaper::eStereo, 1.0f);
    shaper.SetParameterNormalized(Waveshaper::eWet, 1.0f);
    shaper.SetParameterNormalized(Waveshaper::eAutoComp, 1.0f);

    SetParameterValue(kFirstOwnId + eConfStereoRange, 0.2f);
    SetParameterNormalized(kFirstOwnId + eFMAmount, 0.0f);
}

Corroder::~Corroder() = default;

uint32_t Corroder::GetLatency()
{
    return static_cast<uint32_t>(0.005f * mSampleRate);
}

float Corroder::GetPhaseGenFrequency(uint32_t side) noexcept
{
    return side == 0 ? GetChild<0>().GetParameterValue(PolyBlepPhaseGenBase<true>::eParamFrequency)
                     : GetChild<1>().GetParameterValue(PolyBlepPhaseGenBase<true>::eParamFrequency);
}

void Corroder::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    const auto delaySize = static_cast<uint32_t>(std::ceil(0.01 * static_cast<double>(sampleRate))) + 6u;
    for (DelayLineBase<float>& line : mDelay)
    {
        line.Allocate(delaySize);
    }
    mPiOverFs = std::numbers::pi_v<float> / sampleRate;
    mS1 = {};
    mS2 = {};

    const uint32_t block = std::max(maxBlockSize, 1u);
    mCapacity = (block + 3u) & ~3u;
    mWork.reset();
    mWork = platform::MakeAlignedArray<float>(kNumWorkBuffers * static_cast<size_t>(mCapacity));
    float* next = mWork.get();
    auto take = [&]()
    {
        float* buffer = next;
        next += mCapacity;
        return buffer;
    };
    for (auto& side : mPhase)
    {
        for (float*& buffer : side)
        {
            buffer = take();
        }
    }
    for (uint32_t s = 0; s < 2; ++s)
    {
        mOsc[s] = take();
        mMod[s] = take();
        mShaperIn[s] = take();
        mEffect[s] = take();
    }
    mRamp = take();
    mAmountValues = take();

    mAmountSmoother.mStepSamples = 1;
    mAmountSmoother.SetSampleRate(sampleRate);
    for (SmootherLPF* smoother :
         {&mNoiseMixSmoother, &mSpreadSmoother, &mBandWidthSmoother, &mGainSmoother, &mFrequencySmoother})
    {
        smoother->mStepSamples = block;
        smoother->SetSampleRate(sampleRate);
    }
    mSwitchSmoother.mStepSamples = 1;
    mSwitchSmoother.SetInterpolationSteps(block);
    mSwitchSmoother.SetSampleRate(sampleRate);

    mFreqMin = GetOwnParameter(eFrequency).mMin;
    mFreqMax = GetOwnParameter(eFrequency).mMax;
}

void Corroder::DoReset(bool)
{
    for (DelayLineBase<float>& line : mDelay)
    {
        line.Clear();
    }
    mS1 = {};
    mS2 = {};
}

void Corroder::SetWaveform(uint32_t wf)
{
    const float oscillators = wf != eWaveExternal ? 1.0f : 0.0f;
    const float saws = wf == eWaveSaw ? 1.0f : 0.0f;
    const float squares = wf == eWaveSquare ? 1.0f : 0.0f;
    GetChild<0>().SetParameterValue(PolyBlepPhaseGenBase<true>::eParamOn, oscillators);
    GetChild<1>().SetParameterValue(PolyBlepPhaseGenBase<true>::eParamOn, oscillators);
    GetChild<2>().SetParameterValue(PolyBlepSawBase<true>::eParamOn, saws);
    GetChild<3>().SetParameterValue(PolyBlepSawBase<true>::eParamOn, saws);
    GetChild<4>().SetParameterValue(PolyBlepSquareBase<true>::eParamOn, squares);
    GetChild<5>().SetParameterValue(PolyBlepSquareBase<true>::eParamOn, squares);
}

void Corroder::BlockRateValue(SmootherLPF& smoother, float target, float& value) noexcept
{
    if (mResetPending)
    {
        smoother.SetValue(target);
        value = target;
    }
    else
    {
        smoother.SetTarget(target);
        value = smoother.Process();
    }
}

bool Corroder::UpdateParameters(const ModuleBlock& block)
{
    const float amount = GetOwnParameter(eAmount).GetModulatedValue(block, eInAmount);
    float shaperOn = 0.0f;
    if (GetModulationInput(block, eInDrive) != nullptr)
    {
        shaperOn = 1.0f;
    }
    else if (GetChild<8>().GetParameterValue(Waveshaper::eDrive) != 0.0f)
    {
        shaperOn = 1.0f;
    }
    if (mResetPending)
    {
        mAmountSmoother.SetValue(amount);
        mSwitchSmoother.SetValue(shaperOn);
    }
    else
    {
        mAmountSmoother.SetTarget(amount);
        if (static_cast<float>(mSwitchSmoother.GetTarget()) != shaperOn)
        {
            mSwitchSmoother.SetTarget(shaperOn);
        }
    }
    if (mAmountValues != nullptr)
    {
        mAmountSmoother.ProcessBlock(mAmountValues, std::min(block.mNumFrames, mCapacity));
    }

    if (IsOwnParameterChanged(eConfStereoRange))
    {
        mStereoRange = GetOwnParameter(eConfStereoRange).GetPlainValue();
    }
    if (IsOwnParameterChanged(eEffectType))
    {
        mEffectType = static_cast<uint32_t>(std::max(GetOwnParameter(eEffectType).GetPlainValue(), 0.0f));
    }
    if (IsOwnParameterChanged(eModulatorWaveform))
    {
        mWaveform = static_cast<uint32_t>(std::max(GetOwnParameter(eModulatorWaveform).GetPlainValue(), 0.0f));
        SetWaveform(mWaveform);
    }

    BlockRateValue(mNoiseMixSmoother, GetOwnParameter(eNoiseMix).GetModulatedValue(block, eInNoiseMix), mNoiseMix);
    BlockRateValue(mGainSmoother,
                   std::exp2(kDbLog2 * GetOwnParameter(eModulatorGain).GetModulatedValue(block, eInModulatorGain)),
                   mGain);
    BlockRateValue(mSpreadSmoother, GetOwnParameter(eStereoSpread).GetModulatedValue(block, eInStereoSpread), mSpread);
    BlockRateValue(mBandWidthSmoother, GetOwnParameter(eBandWidth).GetModulatedValue(block, eInBandWidth), mBandWidth);

    float frequency = GetOwnParameter(eFrequency).GetModulatedValue(block, eInFrequency);
    const float fm = GetOwnParameter(eFMAmount).GetModulatedValue(block, eInFMAmount);
    if (fm > 0.0f)
    {
        const float source = ChannelSample(block, eInFMSource);
        frequency = std::clamp(std::exp2(fm * 10.0f * source) * frequency, mFreqMin, mFreqMax);
    }
    BlockRateValue(mFrequencySmoother, frequency, mFrequency);

    GetChild<0>().SetParameterValue(PolyBlepPhaseGenBase<true>::eParamFrequency,
                                    mFrequency * (1.0f + mSpread * mStereoRange));
    GetChild<1>().SetParameterValue(PolyBlepPhaseGenBase<true>::eParamFrequency,
                                    mFrequency * (1.0f - mSpread * mStereoRange));

    // Band-pass: tan(pi f / fs) by a rational approximation, damping k = band width.
    const float xw = mFrequency * mPiOverFs;
    const float x2 = xw * xw;
    const float x4 = x2 * x2;
    const float x6 = x4 * x2;
    mG = xw * (x6 - 378.0f * x4 + 17325.0f * x2 - 135135.0f) / (28.0f * x6 - 3150.0f * x4 + 62370.0f * x2 - 135135.0f);
    mGK = mG + mBandWidth;
    mA1 = 1.0f / (1.0f + mG * mGK);
    mBpGain = 0.15f * mBandWidth / std::sqrt(mFrequency / 6000.0f);

    if (IsOwnParameterChanged(eRingModBend))
    {
        mBendExponent = std::exp(GetOwnParameter(eRingModBend).GetPlainValue());
    }
    return true;
}

float Corroder::NextNoise() noexcept
{
    uint32_t v = mNoise;
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    mNoise = v;
    return static_cast<float>(v) * 2.32830644e-10f;
}

bool Corroder::Process(const ModuleBlock& block)
{
    const uint32_t frames = block.mNumFrames;
    mOutputs = {block.mOutputs != nullptr && block.mNumOutputs > 0 ? block.mOutputs[0] : nullptr,
                block.mOutputs != nullptr && block.mNumOutputs > 1 ? block.mOutputs[1] : nullptr};
    const float* in[2] = {block.mInputs != nullptr && block.mNumInputs > 0 ? block.mInputs[0] : nullptr,
                          block.mInputs != nullptr && block.mNumInputs > 1 ? block.mInputs[1] : nullptr};
    if (in[1] == nullptr)
    {
        in[1] = in[0];
    }
    if (in[0] == nullptr || mWork == nullptr || frames > mCapacity)
    {
        for (float* out : mOutputs)
        {
            if (out != nullptr)
            {
                std::fill(out, out + frames, 0.0f);
            }
        }
        return true;
    }

    const bool shaperActive =
        !mSwitchSmoother.IsSettled() || mSwitchSmoother.IsInterpolating() || mSwitchSmoother.GetCurrent() != 0.0;

    // Modulator.
    const float kT = mEffectType == 0 ? 0.03f : 0.25f;
    if (mWaveform != eWaveExternal)
    {
        for (uint32_t s = 0; s < 2; ++s)
        {
            Module& generator = s == 0 ? static_cast<Module&>(GetChild<0>()) : static_cast<Module&>(GetChild<1>());
            RunModuleBlock(generator, block.ForChild(mPhaseGenInputs.data(), 4, mPhase[s].data(), 5));
        }
    }
    for (uint32_t s = 0; s < 2; ++s)
    {
        float* m = mMod[s];
        switch (mWaveform)
        {
        case eWaveExternal:
        {
            const uint32_t index = s == 0 ? eInExternalL : eInExternalR;
            const float* ext = block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
            for (uint32_t n = 0; n < frames; ++n)
            {
                m[n] = ext != nullptr ? std::clamp(2.0f * ext[n], -1.0f, 1.0f) : 0.0f;
            }
            break;
        }
        case eWaveSine:
            for (uint32_t n = 0; n < frames; ++n)
            {
                m[n] = kT * std::sin(kTwoPi * mPhase[s][0][n]);
            }
            break;
        case eWaveSaw:
        case eWaveSquare:
        {
            Module& osc = mWaveform == eWaveSaw
                              ? (s == 0 ? static_cast<Module&>(GetChild<2>()) : static_cast<Module&>(GetChild<3>()))
                              : (s == 0 ? static_cast<Module&>(GetChild<4>()) : static_cast<Module&>(GetChild<5>()));
            mOscOutput[0] = mOsc[s];
            std::fill(mOsc[s], mOsc[s] + frames, 0.0f);
            RunModuleBlock(osc, block.ForChild(mPhase[s].data(), 5, mOscOutput.data(), 1));
            Module& post = s == 0 ? static_cast<Module&>(GetChild<6>()) : static_cast<Module&>(GetChild<7>());
            RunModuleBlock(post, block.ForChild(mOscOutput.data(), 1, mOscOutput.data(), 1));
            for (uint32_t n = 0; n < frames; ++n)
            {
                m[n] = kT * mOsc[s][n];
            }
            break;
        }
        default:
            std::fill(m, m + frames, 0.0f);
            break;
        }
    }

    // Noise blend and band-pass.
    for (uint32_t n = 0; n < frames; ++n)
    {
        const float u1 = NextNoise();
        const float u2 = NextNoise();
        const float c = 0.707106769f * (u1 + u2);
        const float noise[2] = {c + mSpread * (u1 - c), c + mSpread * (u2 - c)};
        for (uint32_t s = 0; s < 2; ++s)
        {
            const float gm = mGain * mMod[s][n];
            const float x = mBpGain * (gm + mNoiseMix * (noise[s] - gm));
            const float t = mA1 * mG * (x - mGK * mS1[s] - mS2[s]);
            const float bp = mS1[s] + t;
            mS1[s] = bp + t;
            mS2[s] += 2.0f * mG * bp;
            mMod[s][n] = bp;
        }
    }

    // The effect.
    const float* amount = mAmountValues;
    for (uint32_t s = 0; s < 2; ++s)
    {
        const float* x = in[s];
        const float* m = mMod[s];
        float* y = mEffect[s];
        if (mEffectType == 0)
        {
            DelayLineBase<float>& line = mDelay[s];
            const float centre = mSampleRate * 0.005f;
            for (uint32_t n = 0; n < frames; ++n)
            {
                const float d = 1.0f + centre * (1.0f + std::clamp(2.0f * amount[n] * m[n], -1.0f, 1.0f));
                const auto i = static_cast<int32_t>(d);
                const float t = d - static_cast<float>(i);
                const float y0 = line.Read(i);
                const float y1 = line.Read(i + 1);
                y[n] = y0 + (y1 - y0) * t;
                line.Write(x[n]);
            }
        }
        else
        {
            for (uint32_t n = 0; n < frames; ++n)
            {
                const float q = std::clamp(amount[n] * m[n], -1.0f, 1.0f);
                const float magnitude = std::pow(std::min(std::fabs(x[n]), 1.0f), mBendExponent);
                const float sign = x[n] > 0.0f ? 1.0f : (x[n] < 0.0f ? -1.0f : 0.0f);
                y[n] = sign * magnitude * q + x[n];
            }
        }
    }

    if (!shaperActive)
    {
        for (uint32_t s = 0; s < 2; ++s)
        {
            if (mOutputs[s] != nullptr)
            {
                std::copy(mEffect[s], mEffect[s] + frames, mOutputs[s]);
            }
        }
        return true;
    }

    for (uint32_t s = 0; s < 2; ++s)
    {
        for (uint32_t n = 0; n < frames; ++n)
        {
            mShaperIn[s][n] = mEffect[s][n] * kWaveshaperMakeup;
        }
    }
    mShaperInputs = {mShaperIn[0], mShaperIn[1], nullptr,
                     block.mInputs != nullptr && block.mNumInputs > eInDrive ? block.mInputs[eInDrive] : nullptr,
                     nullptr};
    const bool shaped = RunModuleBlock(GetChild<8>(), block.ForChild(mShaperInputs.data(), 5, mOutputs.data(), 2));
    mSwitchSmoother.ProcessBlock(mRamp, frames);
    for (uint32_t s = 0; s < 2; ++s)
    {
        float* out = mOutputs[s];
        if (out == nullptr)
        {
            continue;
        }
        if (!shaped)
        {
            std::copy(mEffect[s], mEffect[s] + frames, out);
            continue;
        }
        for (uint32_t n = 0; n < frames; ++n)
        {
            const float w = amount[n] * mRamp[n];
            out[n] = out[n] * w + mEffect[s][n] * (1.0f - w);
        }
    }
    return true;
}

} // namespace Quorvel::dsp
