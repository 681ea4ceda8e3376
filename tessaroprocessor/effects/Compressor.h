#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/DynamicsModuleInterface.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The engine's stereo feed-forward compressor. Per sample it measures the level of the signal (or of the side chain
// on inputs 6 and 7), optionally pre-smooths it (child smoother 0), converts it to dB, runs a gain computer with
// threshold, ratio (or infinite ratio) and soft knee, smooths the reduction with attack and release (child smoother
// 1), can cap the reduction, can look ahead (the audio is delayed and the gain ramps in ahead of peaks), links the
// channels or treats them apart, and mixes dry and wet with an input gain, an output gain and an automatic makeup.
// The reduction is published as "OutGainReduction" (about 60 dB reads 1).
//
// Inputs: 0, 1 audio; 2 "Wet", 3 "Release", 4 "Threshold", 5 "Ratio", 8 "Attack" modulation; 6, 7 side chain.
// Outputs 0, 1: the compressed audio (the module writes the finished signal; "ConfOnlyComputeGain" stays on).
class Compressor : public DynamicsModuleInterface<DynamicsTools::SmootherAR, DynamicsTools::SmootherAR>
{
public:
    enum EParam : uint32_t
    {
        eConfOnlyComputeGain = 0,
        eWet,
        eInGainCompensated,
        eInputGain,
        eOutputGain,
        eAttack,
        eRelease,
        eThreshold,
        eRatio,
        eRatioInfinite,
        eKneeWidth,
        eMakeup,
        eStereoMode,
        eOutGainReduction,
        eLevelMeasureSmoothAR,
        eLevelMeasureAtMs,
        eLevelMeasureReMs,
        eLookaheadEnable,
        eLookaheadTimeMs,
        eConfStereo,
        eSideChain,
        eGRLimitEnable,
        eGRLimit,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputWetMod,
        eInputReleaseMod,
        eInputThresholdMod,
        eInputRatioMod,
        eInputSideChainLeft,
        eInputSideChainRight,
        eInputAttackMod,
        eNumInputs
    };

    explicit Compressor(std::string name);
    ~Compressor() override;

    uint32_t GetLatency() override { return mLatency; }

    void DoInitDynamics(float sampleRate, uint32_t maxBlockSize) override;
    void DoResetDynamics(bool hard) override;
    bool UpdateDynamicsParameters(const ModuleBlock& block) override;
    void ComputeGain(const ModuleBlock& block) override;

    // Gain computer in dB (0 or negative) for a level L, threshold T, slope m = 1/ratio - 1 and knee width W (0:
    // hard knee).
    static float GainComputerDb(float levelDb, float thresholdDb, float slope, float kneeWidthDb) noexcept;
    // Meter reading of a reduction of r dB, limited to 0..1.
    static float MeterValue(float reductionDb) noexcept;

    float GetMakeupGain() const noexcept { return mMakeupGain; }
    uint32_t GetLookaheadLineLength() const noexcept { return mAudioDelay[0].GetSize(); }

private:
    void ClearLookaheadLines() noexcept;
    // Writes x into the channel's look-ahead line and returns the sample `latency` samples older (x itself for 0).
    float DelayedInput(uint32_t channel, float x, uint32_t latency) noexcept;

    float mSampleRate = 44100.0f;
    DelayLineBase<float> mAudioDelay[2];
    DelayLineBase<float> mGainDelay[2];
    uint32_t mLatency = 0;
    float mInputGain = 1.0f;
    float mOutputGain = 1.0f;
    bool mLinked = false;
    uint32_t mNumDetectors = 2;
    float mKneeWidth = 0.0f;
    bool mHardKnee = true;
    float mMakeupGain = 1.0f;
    bool mMakeup = false;
    bool mLevelSmoothing = false;
    bool mRatioInfinite = false;
    SmootherLPF mInputGainSmoother{static_cast<double>(0.05f)};
    SmootherLPF mOutputGainSmoother{static_cast<double>(0.05f)};
    SmootherLPF mRatioSmoother{static_cast<double>(0.05f)};
    SmootherLPF mThresholdSmoother{static_cast<double>(0.05f)};
    SmootherInterpLPF mWetSmoother{0.01};
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    bool mStereo = true;
    bool mSideChain = false;
    bool mGRLimitOn = false;
    float mGRLimitDb = -140.0f;
};

} // namespace Quorvel::dsp
