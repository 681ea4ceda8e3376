#include "tessaroprocessor/sources/OutputModule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr float kMappingArg1 = 1.0f;
constexpr float kMappingArg2 = 0.5f;
// Distortion curves of the output stage, in the order "DistType" lists them.
constexpr uint32_t kAlgoMode1 = 16;
constexpr uint32_t kAlgoDefault = 1;
constexpr uint32_t kAlgoExtra = 2;

std::vector<ModuleParam> MakeOwnParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(OutputModule::eNumOwnParams);
    params.emplace_back("Bypass");
    params.emplace_back("Mode", 3u, 0.0f, 1.0f);
    params.emplace_back("InputGain", kLinear, false, -24.0f, 24.0f, kMappingArg1, kMappingArg2);
    params.emplace_back("PeakMeterLeft", kLinear, false, -24.0f, 24.0f, kMappingArg1, kMappingArg2);
    params.emplace_back("PeakMeterRight", kLinear, false, -24.0f, 24.0f, kMappingArg1, kMappingArg2);
    params.emplace_back("GainReduction", kLinear, false, 0.0f, OutputModule::kMaxGainReduction, kMappingArg1,
                        kMappingArg2);
    params.emplace_back("GainReductionHold", kLinear, false, -100.0f, 0.0f, kMappingArg1, kMappingArg2);
    return params;
}

inline float DbToGain(float db) noexcept
{
    return std::pow(10.0f, db / 20.0f);
}

} // namespace

OutputModule::OutputModule(std::string name)
    : Base(std::move(name), 3, 2, MakeOwnParameters(), std::make_tuple(std::string("MultiDist")),
           std::make_tuple(std::string("Compressor")), std::make_tuple(std::string()))
{
    MultiDist& dist = GetMultiDist();
    dist.SetAlgorithmTable({kAlgoMode1, kAlgoDefault, kAlgoExtra});
    UpdateChildOffsets();
    dist.SetParameterValue(MultiDist::eDistType, dist.GetAlgorithmPosition(kAlgoDefault));
    dist.SetParameterValue(MultiDist::eDrive, 0.0f);
    dist.SetParameterValue(MultiDist::eStereo, 1.0f);
    dist.SetParameterValue(MultiDist::eAutoComp, 0.0f);
    dist.SetParameterValue(MultiDist::eConfGainStagingOut, -6.0f);
    dist.SetParameterNormalized(MultiDist::eConfAntiAl, 1.0f);
    dist.SetParameterNormalized(MultiDist::eConfUpsamp, 0.0f);
    SetParameterMapping(kMultiDistFirstId + MultiDist::eOutputGain, kLinear, false, -24.0f, 24.0f, kMappingArg1,
                        kMappingArg2);

    Compressor& comp = GetCompressor();
    comp.SetParameterValue(Compressor::eWet, 1.0f);
    comp.SetParameterValue(Compressor::eRatioInfinite, 1.0f);
    SetParameterMapping(kCompressorFirstId + Compressor::eThreshold, kLinear, false, -60.0f, 20.0f, kMappingArg1,
                        kMappingArg2);
    comp.SetParameterValue(Compressor::eThreshold, 18.0f);
    comp.SetParameterValue(Compressor::eOutputGain, 0.0f);

    SetParameterNormalized(kFirstOwnId + eBypass, 0.0f);
    SetParameterValue(kFirstOwnId + eInputGain, 0.0f);
    GetOwnParameter(ePeakMeterLeft).SetPlainValue(-24.0f);
    GetOwnParameter(ePeakMeterRight).SetPlainValue(-24.0f);
    GetOwnParameter(eGainReductionHold).SetPlainValue(-100.0f);

    StereoPeakMeter& meter = GetMeter();
    for (const uint32_t first : {0u, StereoPeakMeter::kMeterParameterCount})
    {
        for (const uint32_t id : {MonoPeakMeter<1>::kOutputPeakId, MonoPeakMeter<1>::kOutputPeakHoldId,
                                  MonoPeakMeter<1>::kOutputRmsId, MonoPeakMeter<1>::kOffsetId})
        {
            meter.SetParameterMapping(first + id, kLinear, false, -24.0f, 24.0f, kMappingArg1, kMappingArg2);
        }
        meter.SetParameterValue(first + MonoPeakMeter<1>::kOffsetId, 0.0f);
        meter.SetParameterNormalized(first + MonoPeakMeter<1>::kOutputRmsId, 0.0f);
    }
    meter.SetRmsEnabled(false);
}

OutputModule::~OutputModule() = default;

void OutputModule::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mBufferLength = (maxBlockSize + 3u) & ~3u;
    mWork = platform::MakeAlignedArray<float>(static_cast<size_t>(mBufferLength) * 6);
    float* base = mWork.get();
    mGained[0] = base;
    mGained[1] = base + mBufferLength;
    mGainRamp = base + 2 * static_cast<size_t>(mBufferLength);
    mWet[0] = base + 3 * static_cast<size_t>(mBufferLength);
    mWet[1] = base + 4 * static_cast<size_t>(mBufferLength);
    mCrossfadeRamp = base + 5 * static_cast<size_t>(mBufferLength);
    for (SmootherInterpLPF* smoother : {&mInputGainSmoother, &mCrossfadeSmoother})
    {
        smoother->SetSampleRate(sampleRate);
        smoother->SetInterpolationSteps(maxBlockSize);
    }
    mHoldLength = maxBlockSize > 0 ? static_cast<uint32_t>(sampleRate / static_cast<float>(maxBlockSize)) : 0;
}

void OutputModule::DoReset(bool /*hard*/)
{
    mHeldReduction = std::numeric_limits<float>::lowest();
    mHoldCounter = mHoldLength;
}

float OutputModule::InputGainTarget(const ModuleBlock& block)
{
    if (mBypassed)
    {
        return 1.0f;
    }
    return DbToGain(GetOwnParameter(eInputGain).GetModulatedValue(block, kInputGainModulation));
}

bool OutputModule::UpdateParameters(const ModuleBlock& block)
{
    if (mResetPending)
    {
        mInputGainSmoother.SetValue(InputGainTarget(block));
        mCrossfadeSmoother.SetValue(mBypassed ? 0.0f : 1.0f);
    }
    if (!IsOwnParameterChanged(eBypass) && !IsOwnParameterChanged(eMode))
    {
        return true;
    }
    mMode = static_cast<int32_t>(GetOwnParameter(eMode).GetPlainValue());
    mBypassed = mMode == 0 || GetOwnParameter(eBypass).GetPlainValue() > 0.5f;
    if (mMode == 1 || mMode == 2)
    {
        PresetChildren(mMode);
    }
    return true;
}

void OutputModule::PresetChildren(int32_t mode)
{
    const bool first = mode == 1;
    Compressor& comp = GetCompressor();
    comp.SetParameterValue(Compressor::eThreshold, first ? 0.0f : 6.0f);
    comp.SetParameterValue(Compressor::eRatio, first ? 8.0f : 5.0f);
    comp.SetParameterNormalized(Compressor::eRatioInfinite, 0.0f);
    comp.SetParameterValue(Compressor::eKneeWidth, 20.0f);
    comp.SetParameterValue(Compressor::eAttack, first ? 5.0f : 40.0f);
    comp.SetParameterValue(Compressor::eRelease, 40.0f);
    comp.SetParameterValue(Compressor::eOutputGain, first ? -5.0f : -6.0f);
    comp.SetParameterNormalized(Compressor::eMakeup, 0.0f);

    MultiDist& dist = GetMultiDist();
    dist.SetParameterValue(MultiDist::eDistType, dist.GetAlgorithmPosition(first ? kAlgoMode1 : kAlgoDefault));
    dist.SetParameterValue(MultiDist::eDrive, 0.0f);
    dist.SetParameterNormalized(MultiDist::eAutoComp, 0.0f);
    dist.SetParameterValue(MultiDist::eOutputGain, 5.5f);
}

bool OutputModule::Process(const ModuleBlock& block)
{
    if (!mWork || block.mInputs == nullptr || block.mNumInputs < 2 || block.mOutputs == nullptr ||
        block.mNumOutputs < 2 || block.mInputs[0] == nullptr || block.mInputs[1] == nullptr)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    const float* in[2] = {block.mInputs[0], block.mInputs[1]};
    float* out[2] = {block.mOutputs[0], block.mOutputs[1]};

    // 1-2: input gain.
    const float gain = InputGainTarget(block);
    if (static_cast<double>(gain) != mInputGainSmoother.GetTarget())
    {
        mInputGainSmoother.SetTarget(gain);
    }
    mInputGainSmoother.ProcessBlock(mGainRamp, n);
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            mGained[c][i] = in[c][i] * mGainRamp[i];
        }
    }

    // 3-4: meters on the gained input.
    StereoPeakMeter& meter = GetMeter();
    RunModuleBlock(meter, block.ForChild(mGained, 2, nullptr, 0));
    GetOwnParameter(ePeakMeterLeft).SetNormalizedValue(meter.GetParameterNormalized(MonoPeakMeter<1>::kOutputPeakId));
    GetOwnParameter(ePeakMeterRight)
        .SetNormalizedValue(
            meter.GetParameterNormalized(StereoPeakMeter::kMeterParameterCount + MonoPeakMeter<1>::kOutputPeakId));

    // 5-6: crossfade target; a finished fade-out passes the gained input.
    const float wetTarget = mBypassed ? 0.0f : 1.0f;
    if (static_cast<double>(wetTarget) != mCrossfadeSmoother.GetTarget())
    {
        mCrossfadeSmoother.SetTarget(wetTarget);
    }
    if (mBypassed && mCrossfadeSmoother.GetCurrent() == 0.0)
    {
        std::copy(mGained[0], mGained[0] + n, out[0]);
        std::copy(mGained[1], mGained[1] + n, out[1]);
        SetParameterValue(kFirstOwnId + eGainReduction, 0.0f);
        SetParameterValue(kFirstOwnId + eGainReductionHold, 0.0f);
        return true;
    }

    // 7-9: compressor in place, then the distortion into the outputs.
    mCrossfadeSmoother.ProcessBlock(mCrossfadeRamp, n);
    std::copy(mGained[0], mGained[0] + n, mWet[0]);
    std::copy(mGained[1], mGained[1] + n, mWet[1]);
    mCompressorInputs[0] = mWet[0];
    mCompressorInputs[1] = mWet[1];
    RunModuleBlock(GetCompressor(), block.ForChild(mCompressorInputs, Compressor::eNumInputs, mWet, 2));
    RunModuleBlock(GetMultiDist(), block.ForChild(mWet, 2, block.mOutputs, 2));

    // 10-11: gain reduction and its hold.
    const float reduction = kMaxGainReduction * GetCompressor().GetParameterValue(Compressor::eOutGainReduction);
    SetParameterValue(kFirstOwnId + eGainReduction, std::clamp(reduction, 0.0f, kMaxGainReduction));
    float shown = reduction;
    if (reduction >= mHeldReduction)
    {
        mHeldReduction = reduction;
        mHoldCounter = 0;
    }
    else if (mHoldCounter < mHoldLength)
    {
        ++mHoldCounter;
        shown = mHeldReduction;
    }
    else
    {
        mHeldReduction = reduction;
        mHoldCounter = 0;
    }
    SetParameterValue(kFirstOwnId + eGainReductionHold, std::clamp(-shown, -100.0f, 0.0f));

    // 12: crossfade against the gained input.
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            out[c][i] = mGained[c][i] + (out[c][i] - mGained[c][i]) * mCrossfadeRamp[i];
        }
    }
    return true;
}

} // namespace Quorvel::dsp
