#include "tessaroprocessor/effects/MultibandCompressor.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
constexpr float kDbToLog2 = 0.1660964f;
constexpr float kDbPercentToLog2 = 0.001660964f;

ModuleParam Switch(const char* name)
{
    return ModuleParam::ModuleParamDiscrete(name, 2, 0.0f, 1.0f);
}

ModuleParam Mapped(const char* name, uint32_t kind, float min, float max, float curve)
{
    return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f);
}

std::vector<ModuleParam> MakeOwnParams()
{
    std::vector<ModuleParam> params;
    params.reserve(MultibandCompressor::eNumOwnParams);
    params.push_back(Switch("LowOnOff"));
    params.push_back(Switch("HighOnOff"));
    params.push_back(Switch("RMS"));
    params.push_back(Mapped("KneeWidth", kLinear, 0.0f, 30.0f, 1.0f));
    params.push_back(Switch("StereoLinked"));
    params.push_back(Mapped("Output", kLinear, -24.0f, 24.0f, 1.0f));
    params.push_back(Mapped("Time", kExponential, 10.0f, 1000.0f, 4.6f));
    params.push_back(Mapped("Amount", kLinear, 0.0f, 100.0f, 1.0f));
    params.push_back(Switch("Stereo"));
    params.push_back(Mapped("Attack", kExponential, 0.2f, 50.0f, 8.23f));
    params.push_back(Mapped("Release", kExponential, 0.1f, 20.0f, 6.1f));
    params.push_back(Mapped("Input", kLinear, -24.0f, 24.0f, 1.0f));
    params.push_back(Switch("Mode"));
    params.push_back(Mapped("ConfInGainCompensated", kLinear, -36.0f, 36.0f, 1.0f));
    return params;
}

} // namespace

MultibandCompressor::MultibandCompressor(std::string name)
    : Base(std::move(name), eNumInputs, 2, MakeOwnParams(), std::make_tuple(std::string("MultibandSplitter")),
           std::make_tuple(std::string("CompressorLow")), std::make_tuple(std::string("CompressorMid")),
           std::make_tuple(std::string("CompressorHigh")))
{
    auto setOwn = [this](uint32_t own, float plain) { SetParameterValue(kFirstOwnId + own, plain); };
    setOwn(eKneeWidth, 20.0f);
    setOwn(eOutput, 0.0f);
    setOwn(eTime, 100.0f);
    setOwn(eAmount, 100.0f);
    SetParameterNormalized(kFirstOwnId + eStereo, 1.0f);
    SetParameterNormalized(kFirstOwnId + eStereoLinked, 0.0f);

    static constexpr float kEnvAttack[3] = {50.0f, 22.0f, 14.0f};
    static constexpr float kEnvRelease[3] = {280.0f, 280.0f, 130.0f};
    for (uint32_t b = 0; b < 3; ++b)
    {
        CompressorUpDown& band = GetBand(b);
        band.SetParameterValue(CompressorUpDown::eInputGain, 0.0f);
        band.SetParameterValue(CompressorUpDown::eEnvFollowerAttack, kEnvAttack[b]);
        band.SetParameterValue(CompressorUpDown::eEnvFollowerRelease, kEnvRelease[b]);
        band.SetFloorCoefficients(-36.2f, -29.1f, -76.2f);
    }
    GetSplitter().SetParameterNormalized(MultibandSplitter::eStereo, 1.0f);
    setOwn(eConfInGainCompensated, 0.0f);
}

MultibandCompressor::~MultibandCompressor() = default;

CompressorUpDown& MultibandCompressor::GetBand(uint32_t band) noexcept
{
    switch (band)
    {
    case 0:
        return GetChild<1>();
    case 1:
        return GetChild<2>();
    default:
        return GetChild<3>();
    }
}

void MultibandCompressor::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mLaneSize = std::max<uint32_t>((maxBlockSize + 3u) & ~3u, 4u);
    mScratch.assign(static_cast<size_t>(16) * mLaneSize, 0.0f);
    float* p = mScratch.data();
    for (float*& lane : mSplit)
    {
        lane = p;
        p += mLaneSize;
    }
    for (float*& lane : mBandOut)
    {
        lane = p;
        p += mLaneSize;
    }
    mOutGainBuf = p;
    p += mLaneSize;
    mInGainBuf = p;
    p += mLaneSize;
    mGained[0] = p;
    p += mLaneSize;
    mGained[1] = p;

    for (SmootherInterpLPF* smoother : {&mOutputGain, &mInputGain})
    {
        smoother->mStepSamples = 1;
        smoother->SetInterpolationSteps(maxBlockSize);
        smoother->SetSampleRate(sampleRate);
    }
}

void MultibandCompressor::DoReset(bool /*hard*/) {}

void MultibandCompressor::ForEachBand(uint32_t localId, float value, bool normalized)
{
    for (uint32_t b = 0; b < 3; ++b)
    {
        if (normalized)
        {
            GetBand(b).SetParameterNormalized(localId, value);
        }
        else
        {
            GetBand(b).SetParameterValue(localId, value);
        }
    }
}

bool MultibandCompressor::UpdateParameters(const ModuleBlock& block)
{
    auto changed = [&](uint32_t own) { return IsOwnParameterChanged(own); };
    auto plain = [&](uint32_t own) { return mParams[own].GetPlainValue(); };
    auto modulated = [&](uint32_t own, uint32_t input) { return mParams[own].GetModulatedValue(block, input); };

    if (mResetPending)
    {
        mOutputGain.SetValue(std::exp2(modulated(eOutput, eInputOutputMod) * kDbToLog2));
        mInputGain.SetValue(std::exp2(modulated(eInput, eInputInputMod) * kDbToLog2));
    }
    if (changed(eMode))
    {
        ForEachBand(CompressorUpDown::eBelowEnabled, static_cast<int32_t>(plain(eMode)) == 0 ? 1.0f : 0.0f, true);
    }
    if (changed(eStereo))
    {
        const float value = plain(eStereo);
        mStereo = value > 0.5f;
        mNumChannels = mStereo ? 2u : 1u;
        GetSplitter().SetParameterValue(MultibandSplitter::eStereo, value);
    }
    if (changed(eStereoLinked))
    {
        ForEachBand(CompressorUpDown::eStereoMode, mParams[eStereoLinked].GetNormalizedValue(), true);
    }
    if (changed(eRMS))
    {
        ForEachBand(CompressorUpDown::eRMS, mParams[eRMS].GetNormalizedValue(), true);
    }
    if (changed(eKneeWidth))
    {
        ForEachBand(CompressorUpDown::eKneeWidth, plain(eKneeWidth), false);
    }
    if (changed(eTime))
    {
        ForEachBand(CompressorUpDown::eTime, plain(eTime), false);
    }
    if (changed(eLowOnOff))
    {
        const float value = plain(eLowOnOff);
        mLowOn = value > 0.5f;
        GetSplitter().SetParameterValue(MultibandSplitter::eLowOnOff, value);
        GetBand(0).Reset(false);
    }
    if (changed(eHighOnOff))
    {
        const float value = plain(eHighOnOff);
        mHighOn = value > 0.5f;
        GetSplitter().SetParameterValue(MultibandSplitter::eHighOnOff, value);
        GetBand(2).Reset(false);
    }
    if (changed(eConfInGainCompensated))
    {
        mInCompensation = std::exp2(plain(eConfInGainCompensated) * kDbToLog2);
        mInvInCompensation = 1.0f / mInCompensation;
    }

    const float amount = modulated(eAmount, eInputAmountMod);
    ForEachBand(CompressorUpDown::eAmount, amount, false);

    const uint32_t n = std::min(block.mNumFrames, mLaneSize);
    mOutputGain.SetTarget(std::exp2(modulated(eOutput, eInputOutputMod) * amount * kDbPercentToLog2));
    mInputGain.SetTarget(std::exp2(modulated(eInput, eInputInputMod) * amount * kDbPercentToLog2));
    if (mOutGainBuf != nullptr)
    {
        mOutputGain.ProcessBlock(mOutGainBuf, n);
        mInputGain.ProcessBlock(mInGainBuf, n);
    }

    ForEachBand(CompressorUpDown::eAttack, modulated(eAttack, eInputAttackMod), false);
    ForEachBand(CompressorUpDown::eRelease, modulated(eRelease, eInputReleaseMod), false);
    return true;
}

bool MultibandCompressor::RunBand(uint32_t band, const ModuleBlock& block, float* bandLeft, float* bandRight,
                                  float* outLeft, float* outRight)
{
    float* inputs[CompressorUpDown::eNumInputs] = {bandLeft, mStereo ? bandRight : nullptr, mGained[0],
                                                   mStereo ? mGained[1] : nullptr, nullptr};
    const uint32_t modInput = eInputLowOutputGainMod + band;
    if (GetModulationInput(block, modInput) != nullptr)
    {
        inputs[CompressorUpDown::eInputOutputGainMod] = block.mInputs[modInput];
    }
    float* outputs[2] = {outLeft, outRight};
    const ModuleBlock child = block.ForChild(inputs, CompressorUpDown::eNumInputs, outputs, 2);
    return RunModuleBlock(GetBand(band), child);
}

bool MultibandCompressor::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mLaneSize);
    if (n == 0 || mScratch.empty() || block.mInputs == nullptr || block.mOutputs == nullptr)
    {
        return true;
    }
    const uint32_t channels = std::min({mNumChannels, block.mNumInputs, block.mNumOutputs});
    for (uint32_t c = 0; c < channels; ++c)
    {
        const float* in = block.mInputs[c];
        float* gained = mGained[c];
        if (in == nullptr)
        {
            std::fill(gained, gained + n, 0.0f);
            continue;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            gained[i] = in[i] * mInGainBuf[i] * mInCompensation;
        }
    }

    float* splitIn[2] = {mGained[0], mGained[1]};
    const ModuleBlock splitBlock = block.ForChild(splitIn, 2, mSplit, 6);
    RunModuleBlock(GetSplitter(), splitBlock);

    const bool on[3] = {mLowOn, true, mHighOn};
    for (uint32_t b = 0; b < 3; ++b)
    {
        float* outL = mBandOut[2 * b];
        float* outR = mBandOut[2 * b + 1];
        if (on[b])
        {
            RunBand(b, block, mSplit[2 * b], mSplit[2 * b + 1], outL, outR);
        }
        else
        {
            for (uint32_t c = 0; c < mNumChannels; ++c)
            {
                std::fill(mBandOut[2 * b + c], mBandOut[2 * b + c] + n, 0.0f);
            }
        }
    }

    for (uint32_t c = 0; c < channels; ++c)
    {
        float* out = block.mOutputs[c];
        if (out == nullptr)
        {
            continue;
        }
        const float* low = mBandOut[c];
        const float* mid = mBandOut[2 + c];
        const float* high = mBandOut[4 + c];
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] = (mid[i] + low[i] + high[i]) * mOutGainBuf[i] * mInvInCompensation;
        }
    }
    return true;
}

} // namespace Quorvel::dsp
