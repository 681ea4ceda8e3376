#include "tessaroprocessor/effects/Compressor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
// log2(10) / 20: dB to a base-2 exponent.
constexpr float kDbToLog2 = 0.16609640419483185f;
// 20 / ln(10): natural logarithm to dB.
constexpr float kLnToDb = 8.68588924407959f;
// Levels below this read as the floor.
constexpr float kLevelFloor = 1e-7f;
constexpr float kFloorDb = -140.0f;
// Share of the 0 dBFS reduction the automatic makeup restores.
constexpr float kMakeupShare = 0.7071099877357483f;

inline float DbToGain(float db) noexcept
{
    return std::exp2(db * kDbToLog2);
}

ModuleParam Mapped(const char* name, uint32_t kind, float min, float max, float curve)
{
    return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f);
}

ModuleParam Switch(const char* name)
{
    return ModuleParam::ModuleParamDiscrete(name, 2, 0.0f, 1.0f);
}

std::vector<ModuleParam> MakeCompressorParams()
{
    std::vector<ModuleParam> params;
    params.reserve(Compressor::eNumParams - 1);
    params.emplace_back("Wet");
    params.push_back(Mapped("InGainCompensated", kLinear, -36.0f, 36.0f, 1.0f));
    params.push_back(Mapped("InputGain", kLinear, -18.0f, 18.0f, 1.0f));
    params.push_back(Mapped("OutputGain", kLinear, -36.0f, 36.0f, 1.0f));
    params.push_back(Mapped("Attack", kExponential, 0.01f, 1000.0f, 10.0f));
    params.push_back(Mapped("Release", kExponential, 1.0f, 2000.0f, 3.0f));
    params.push_back(Mapped("Threshold", kLinear, -80.0f, 0.0f, 1.0f));
    params.push_back(Mapped("Ratio", kExponential, 1.0f, 100.0f, 9.0f));
    params.push_back(Switch("RatioInfinite"));
    params.push_back(Mapped("KneeWidth", kLinear, 0.0f, 20.0f, 1.0f));
    params.push_back(Switch("Makeup"));
    params.push_back(Switch("StereoMode"));
    params.emplace_back("OutGainReduction");
    params.push_back(Switch("LevelMeasureSmoothAR"));
    params.push_back(Mapped("LevelMeasureAtMs", kLinear, 0.01f, 1000.0f, 1.0f));
    params.push_back(Mapped("LevelMeasureReMs", kLinear, 0.01f, 1000.0f, 1.0f));
    params.push_back(Switch("LookaheadEnable"));
    params.push_back(Mapped("LookaheadTimeMs", kExponential, 0.01f, 10.0f, 3.0f));
    params.push_back(Switch("ConfStereo"));
    params.push_back(Switch("SideChain"));
    params.push_back(Switch("GRLimitEnable"));
    params.push_back(Mapped("GRLimit", kLinear, -140.0f, 0.0f, 1.0f));
    return params;
}

} // namespace

Compressor::Compressor(std::string name)
    : DynamicsModuleInterface<DynamicsTools::SmootherAR, DynamicsTools::SmootherAR>(std::move(name), eNumInputs, 2)
{
    mNumChannels = 2;
    AddParameters(MakeCompressorParams());

    SetParameterValue(eConfOnlyComputeGain, 1.0f);
    SetParameterValue(eInGainCompensated, 0.0f);
    SetParameterValue(eInputGain, 0.0f);
    SetParameterValue(eRatioInfinite, 0.0f);
    SetParameterValue(eKneeWidth, 0.0f);
    SetParameterValue(eStereoMode, 0.0f);
    SetParameterValue(eLevelMeasureSmoothAR, 0.0f);
    SetParameterValue(eLevelMeasureAtMs, 0.1f);
    SetParameterValue(eLevelMeasureReMs, 1.0f);
    SetParameterValue(eLookaheadEnable, 0.0f);
    SetParameterValue(eConfStereo, 1.0f);
    SetParameterValue(eSideChain, 0.0f);
    SetParameterValue(eGRLimitEnable, 0.0f);
    SetParameterValue(eGRLimit, -140.0f);

    ConnectParameter(eLevelMeasureAtMs, GetSmoother<0>(), &SmootherAR::SetAttackMs, mSampleRate);
    ConnectParameter(eLevelMeasureReMs, GetSmoother<0>(), &SmootherAR::SetReleaseMs, mSampleRate);
}

Compressor::~Compressor() = default;

void Compressor::DoInitDynamics(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    const uint32_t rounded = (maxBlockSize + 3u) & ~3u;
    mScratch.assign(rounded > 0 ? rounded : 4u, 0.0f);

    mWetSmoother.mSampleRate = sampleRate;
    mWetSmoother.mStepSamples = 1;
    mWetSmoother.UpdateCoefficients();
    mWetSmoother.SetInterpolationSteps(maxBlockSize);

    for (SmootherLPF* smoother : {&mInputGainSmoother, &mOutputGainSmoother, &mRatioSmoother, &mThresholdSmoother})
    {
        smoother->mSampleRate = sampleRate;
        smoother->mStepSamples = maxBlockSize > 0 ? maxBlockSize : 1u;
        smoother->UpdateCoefficients();
    }

    const auto length = static_cast<uint32_t>(static_cast<double>(sampleRate) * 0.010000000707805157) + 5u;
    for (uint32_t c = 0; c < 2; ++c)
    {
        mAudioDelay[c].Allocate(length);
        mGainDelay[c].Allocate(length);
    }
}

void Compressor::ClearLookaheadLines() noexcept
{
    for (uint32_t c = 0; c < 2; ++c)
    {
        mAudioDelay[c].Clear();
        mGainDelay[c].Clear();
    }
}

void Compressor::DoResetDynamics(bool /*hard*/)
{
    const float compensation = mParams[eInGainCompensated].GetPlainValue();
    mInputGainSmoother.SetValuePrecise(DbToGain(mParams[eInputGain].GetPlainValue() + compensation));
    mOutputGainSmoother.SetValuePrecise(DbToGain(mParams[eOutputGain].GetPlainValue() - compensation));
    mRatioSmoother.SetValue(mParams[eRatio].GetPlainValue());
    mThresholdSmoother.SetValue(mParams[eThreshold].GetPlainValue());
    mWetSmoother.SetValue(mParams[eWet].GetPlainValue());
    mInputGain = static_cast<float>(mInputGainSmoother.mCurrent);
    mOutputGain = static_cast<float>(mOutputGainSmoother.mCurrent);
    ClearLookaheadLines();
}

bool Compressor::UpdateDynamicsParameters(const ModuleBlock& /*block*/)
{
    if (IsOwnParameterChanged(eConfStereo))
    {
        mStereo = mParams[eConfStereo].GetPlainValue() > 0.5f;
    }
    if (IsOwnParameterChanged(eStereoMode))
    {
        mLinked = mParams[eStereoMode].GetNormalizedValue() >= 0.5f;
        mNumDetectors = mLinked ? 1u : 2u;
    }
    if (IsOwnParameterChanged(eKneeWidth))
    {
        mKneeWidth = mParams[eKneeWidth].GetPlainValue();
        mHardKnee = mKneeWidth == 0.0f;
    }
    if (IsOwnParameterChanged(eRatioInfinite))
    {
        mRatioInfinite = mParams[eRatioInfinite].GetNormalizedValue() >= 0.5f;
    }
    if (IsOwnParameterChanged(eMakeup))
    {
        mMakeup = mParams[eMakeup].GetNormalizedValue() >= 0.5f;
    }
    const bool enableChanged = IsOwnParameterChanged(eLookaheadEnable);
    if (enableChanged || IsOwnParameterChanged(eLookaheadTimeMs))
    {
        if (mParams[eLookaheadEnable].GetNormalizedValue() > 0.5f)
        {
            if (!mResetPending && enableChanged)
            {
                ClearLookaheadLines();
            }
            const double samples = static_cast<double>(mParams[eLookaheadTimeMs].GetPlainValue()) * 0.001 * mSampleRate;
            // The parameter range keeps this within the line; the limit guards a re-ranged parameter.
            const uint32_t limit = mAudioDelay[0].GetSize() > 5 ? mAudioDelay[0].GetSize() - 5 : 0;
            mLatency = std::min(static_cast<uint32_t>(std::max(samples, 0.0)), limit);
        }
        else
        {
            mLatency = 0;
        }
    }
    const bool compensationChanged = IsOwnParameterChanged(eInGainCompensated);
    if (compensationChanged || IsOwnParameterChanged(eInputGain))
    {
        mInputGainSmoother.SetTargetPrecise(
            DbToGain(mParams[eInputGain].GetPlainValue() + mParams[eInGainCompensated].GetPlainValue()));
    }
    if (compensationChanged || IsOwnParameterChanged(eOutputGain))
    {
        mOutputGainSmoother.SetTargetPrecise(
            DbToGain(mParams[eOutputGain].GetPlainValue() - mParams[eInGainCompensated].GetPlainValue()));
    }
    mInputGain = mInputGainSmoother.Process();
    mOutputGain = mOutputGainSmoother.Process();

    if (IsOwnParameterChanged(eLevelMeasureSmoothAR))
    {
        mLevelSmoothing = mParams[eLevelMeasureSmoothAR].GetNormalizedValue() > 0.5f;
    }
    if (IsOwnParameterChanged(eSideChain))
    {
        mSideChain = mParams[eSideChain].GetNormalizedValue() > 0.5f;
    }
    if (IsOwnParameterChanged(eGRLimitEnable))
    {
        mGRLimitOn = mParams[eGRLimitEnable].GetPlainValue() > 0.5f;
    }
    if (IsOwnParameterChanged(eGRLimit))
    {
        mGRLimitDb = mParams[eGRLimit].GetPlainValue();
    }
    return true;
}

float Compressor::GainComputerDb(float levelDb, float thresholdDb, float slope, float kneeWidthDb) noexcept
{
    if (kneeWidthDb == 0.0f)
    {
        return levelDb > thresholdDb ? (levelDb - thresholdDb) * slope : 0.0f;
    }
    const float e = levelDb - thresholdDb;
    if (std::fabs(2.0f * e) <= kneeWidthDb)
    {
        const float k = e + 0.5f * kneeWidthDb;
        return k * k * slope / (2.0f * kneeWidthDb);
    }
    return 2.0f * e > kneeWidthDb ? e * slope : 0.0f;
}

float Compressor::MeterValue(float r) noexcept
{
    const float meter =
        static_cast<float>(((3.4649999633984407e-06 * r - 0.0005109999910928309) * r + 0.034860000014305115) * r);
    return std::clamp(meter, 0.0f, 1.0f);
}

void Compressor::ComputeGain(const ModuleBlock& block)
{
    const uint32_t n = block.mNumFrames;
    auto input = [&](uint32_t index) -> const float*
    { return index < block.mNumInputs && block.mInputs != nullptr ? block.mInputs[index] : nullptr; };
    auto output = [&](uint32_t index) -> float*
    { return index < block.mNumOutputs && block.mOutputs != nullptr ? block.mOutputs[index] : nullptr; };

    const float* in0 = input(eInputLeft);
    const float* in1 = input(eInputRight);
    float* out0 = output(0);
    float* out1 = output(1);
    const bool mono = !mStereo || in1 == nullptr;
    const float* sc0 = mSideChain ? input(eInputSideChainLeft) : nullptr;
    const float* sc1 = (sc0 != nullptr && !mono && block.mNumInputs >= 8) ? input(eInputSideChainRight) : nullptr;

    // Wet, threshold, ratio and the reduction smoother's times, under this block's modulation.
    const float wet = mParams[eWet].GetModulatedValue(block, eInputWetMod);
    mWetSmoother.SetTarget(wet);
    mThresholdSmoother.SetTarget(mParams[eThreshold].GetModulatedValue(block, eInputThresholdMod));
    mRatioSmoother.SetTarget(mParams[eRatio].GetModulatedValue(block, eInputRatioMod));
    SmootherAR& reduction = GetSmoother<1>();
    reduction.SetAttackMs(mParams[eAttack].GetModulatedValue(block, eInputAttackMod), mSampleRate);
    reduction.SetReleaseMs(mParams[eRelease].GetModulatedValue(block, eInputReleaseMod), mSampleRate);
    SmootherAR& level = GetSmoother<0>();

    const uint32_t frames = std::min<uint32_t>(n, static_cast<uint32_t>(mScratch.size()));
    mWetSmoother.ProcessBlock(mScratch.data(), frames);

    const float ratio = mRatioSmoother.Process();
    const float threshold = mThresholdSmoother.Process();
    const float s = mRatioInfinite ? 0.0f : 1.0f / ratio;
    const float slope = s - 1.0f;

    if (mMakeup)
    {
        const float w = mKneeWidth;
        float x;
        if (std::fabs(threshold) >= 0.5f * w)
        {
            x = kMakeupShare * (1.0f - s) * -threshold;
        }
        else
        {
            const float k = 0.5f * w - threshold;
            x = kMakeupShare * (1.0f - s) * k * k / (2.0f * w);
        }
        mMakeupGain = DbToGain(x);
    }

    const uint32_t detectors = mono ? 1u : mNumDetectors;
    const bool linkedOutput = mLinked || mono;
    const uint32_t latency = mLatency;
    const float postGain = mInputGain * mOutputGain * (mMakeup ? mMakeupGain : 1.0f);

    if (in0 != nullptr)
    {
        for (uint32_t c = 0; c < detectors; ++c)
        {
            const float* inC = c == 0 ? in0 : in1;
            float* outC = c == 0 ? out0 : out1;
            DelayLineBase<float>& gainLine = mGainDelay[c];
            for (uint32_t i = 0; i < frames; ++i)
            {
                const float x0 = in0[i] * mInputGain;
                const float x1 = mono ? 0.0f : in1[i] * mInputGain;
                float d;
                if (sc1 != nullptr)
                {
                    d = std::max(std::fabs(sc0[i]), std::fabs(sc1[i])) * mInputGain;
                }
                else if (sc0 != nullptr)
                {
                    d = std::fabs(sc0[i] * mInputGain);
                }
                else if (!mLinked || mono)
                {
                    d = std::fabs(c == 0 ? x0 : x1);
                }
                else
                {
                    d = std::max(std::fabs(x0), std::fabs(x1));
                }
                if (mLevelSmoothing)
                {
                    d = level.Step(c, d);
                }
                const float levelDb = d >= kLevelFloor ? std::log(d) * kLnToDb : kFloorDb;
                const float computed = GainComputerDb(levelDb, threshold, slope, mHardKnee ? 0.0f : mKneeWidth);
                float g = -reduction.Step(c, -computed);
                if (mGRLimitOn)
                {
                    g = std::max(g, mGRLimitDb);
                }
                const float gLin = DbToGain(g);

                float applied = gLin;
                if (latency > 0)
                {
                    gainLine.Write(gLin);
                    const float delayed = gainLine.Read(static_cast<int32_t>(latency) + 1);
                    if (latency >= 2 && gainLine.Read(2) > gLin)
                    {
                        const float invD = 1.0f / static_cast<float>(latency);
                        for (uint32_t j = 1; j < latency; ++j)
                        {
                            const float v = delayed + (1.0f - static_cast<float>(j) * invD) * (gLin - delayed);
                            const int32_t back = static_cast<int32_t>(j) + 1;
                            if (v < gainLine.Read(back))
                            {
                                gainLine.mData[gainLine.PositionOf(back)] = v;
                            }
                            else
                            {
                                break;
                            }
                        }
                    }
                    applied = delayed;
                }

                const float w = mScratch[i];
                const float factor = (1.0f - w) + w * applied * postGain;
                if (linkedOutput)
                {
                    const float dry0 = DelayedInput(0, in0[i], latency);
                    if (out0 != nullptr)
                    {
                        out0[i] = dry0 * factor;
                    }
                    if (!mono)
                    {
                        const float dry1 = DelayedInput(1, in1[i], latency);
                        if (out1 != nullptr)
                        {
                            out1[i] = dry1 * factor;
                        }
                    }
                }
                else
                {
                    const float dry = DelayedInput(c, inC[i], latency);
                    if (outC != nullptr)
                    {
                        outC[i] = dry * factor;
                    }
                }
            }
        }
    }

    float reductionDb = 0.0f;
    for (uint32_t c = 0; c < detectors; ++c)
    {
        reductionDb = std::max(reductionDb, reduction.mState[c]);
    }
    SetParameterValue(eOutGainReduction, MeterValue(reductionDb));
}

float Compressor::DelayedInput(uint32_t channel, float x, uint32_t latency) noexcept
{
    if (latency == 0)
    {
        return x;
    }
    DelayLineBase<float>& line = mAudioDelay[channel];
    line.Write(x);
    return line.Read(static_cast<int32_t>(latency) + 1);
}

} // namespace Quorvel::dsp
