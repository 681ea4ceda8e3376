#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/DynamicsModuleInterface.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// One band of the multiband compressor: a stereo dynamics stage with two thresholds. Above "ThresholdAbove" it
// compresses downward by "RatioAbove"; below "ThresholdBelow" it lifts quiet material ("RatioBelow" above 1, upward
// compression) or pushes it further down ("RatioBelow" below 1, expansion). Both bends share one soft knee. The
// detector follows the input-gained signal (peak or RMS, linked or per channel); the gain change is smoothed in dB by
// attack and release times that "Time" scales; "Amount" blends ratios and gains toward neutral. The key inputs feed a
// presence gate that keeps upward gain off silence (RMS detection only). A floor polynomial of the below slope keeps
// material far under the threshold from being lifted further.
//
// ComputeGain writes the per-sample gain into the outputs; the dynamics frame then multiplies it with the inputs
// (with "ConfOnlyComputeGain" on the outputs keep the gain).
//
// Inputs: 0, 1 audio (no right channel: mono); 2, 3 key; 4 modulation of "OutputGain". Outputs 0, 1.
class CompressorUpDown
    : public DynamicsModuleInterface<DynamicsTools::SmootherFixed, DynamicsTools::SmootherFixed,
                                     DynamicsTools::SmootherAR, DynamicsTools::SmootherAR, DynamicsTools::SmootherAR>
{
public:
    using Base =
        DynamicsModuleInterface<DynamicsTools::SmootherFixed, DynamicsTools::SmootherFixed, DynamicsTools::SmootherAR,
                                DynamicsTools::SmootherAR, DynamicsTools::SmootherAR>;

    enum EParam : uint32_t
    {
        eConfOnlyComputeGain = 0,
        eInputGain,
        eOutputGain,
        eAttackGR,
        eReleaseGR,
        eEnvFollowerAttack,
        eEnvFollowerRelease,
        eThresholdBelow,
        eThresholdAbove,
        eRatioBelow,
        eRatioAbove,
        eKneeWidth,
        eStereoMode,
        eRMS,
        eAmount,
        eTime,
        eOutInputLevelL,
        eOutInputLevelR,
        eOutOutputLevelL,
        eOutOutputLevelR,
        eLinkedInputGains,
        eAttack,
        eRelease,
        eBelowEnabled,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputKeyLeft,
        eInputKeyRight,
        eInputOutputGainMod,
        eNumInputs
    };

    // Indices of the followers in the frame's smoother tuple.
    enum ESmoother : uint32_t
    {
        eLevelMeter = 0,
        eKeyPower,
        eEnvelope,
        ePresence,
        eGainFollower
    };

    explicit CompressorUpDown(std::string name);
    ~CompressorUpDown() override;

    void DoInitDynamics(float sampleRate, uint32_t maxBlockSize) override;
    void DoResetDynamics(bool hard) override;
    bool UpdateDynamicsParameters(const ModuleBlock& block) override;
    void ComputeGain(const ModuleBlock& block) override;

    // Floor polynomial F(s) = A s^2 + B s + C + "ThresholdBelow" over the below slope s (zero after construction).
    void SetFloorCoefficients(float c, float b, float a) noexcept
    {
        mFloorC = c;
        mFloorB = b;
        mFloorA = a;
    }
    float GetFloorC() const noexcept { return mFloorC; }
    float GetFloorB() const noexcept { return mFloorB; }
    float GetFloorA() const noexcept { return mFloorA; }

    // The static gain change in dB at level L for thresholds, slopes (1 = neutral) and knee width W (0: hard knee),
    // before the presence weight: returns the below part and the above part.
    static float BelowGainDb(float levelDb, float thresholdDb, float slope, float kneeWidthDb) noexcept;
    static float AboveGainDb(float levelDb, float thresholdDb, float slope, float kneeWidthDb) noexcept;
    // Follower coefficient of a time in milliseconds.
    static float TimeCoefficient(float ms, float sampleRate) noexcept;
    // The fast approximations the gain stages use: 2^v (rounded bit pattern) and log2(x).
    static float FastPow2Rounded(float v) noexcept;
    static float FastLog2(float x) noexcept;
    // Level in dB: 6.0206003 x log2(level + 1e-10).
    static float LevelDb(float level) noexcept { return 6.0206003f * FastLog2(level + 1e-10f); }

    uint32_t GetChannelCount() const noexcept { return mNumChannels; }
    const SmootherLPF& GetInputGainSmoother() const noexcept { return mInputGain; }
    const SmootherLPF& GetOutputGainSmoother() const noexcept { return mOutputGain; }

private:
    void UpdateTimes(bool attackGR, bool releaseGR, bool envAttack, bool envRelease) noexcept;
    float OutputGainDb(const ModuleBlock& block) noexcept;

    float mSampleRate = 48000.0f;
    uint32_t mMaxBlockSize = 0;
    float mFloorC = 0.0f;
    float mFloorB = 0.0f;
    float mFloorA = 0.0f;
    bool mLinked = false;
    bool mRms = true;
    float mKneeWidth = 20.0f;
    bool mKneeIsZero = false;
    float mBelowEnabled = 0.0f;
    bool mLinkedInputGains = false;

    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mLaneSize = 0;
    float* mAmountBuf = nullptr;
    float* mBelowSlopeBuf = nullptr;
    float* mLevelBuf = nullptr;
    float* mFloorBuf = nullptr;
    float* mKeyBuf = nullptr;
    float* mGainDbBuf = nullptr;
    float* mOutGainBuf = nullptr;
    float* mAudioBuf[2] = {nullptr, nullptr};
    float* mKeyAudioBuf[2] = {nullptr, nullptr};

    SmootherLPF mInputGain{static_cast<double>(0.05f)};
    SmootherLPF mOutputGain{static_cast<double>(0.05f)};
    SmootherLPF mRatioBelow{static_cast<double>(0.05f)};
    SmootherLPF mRatioAbove{static_cast<double>(0.05f)};
    SmootherLPF mThresholdBelow{static_cast<double>(0.05f)};
    SmootherLPF mThresholdAbove{static_cast<double>(0.05f)};
    SmootherInterpLPF mAmount{static_cast<double>(0.05f)};
};

} // namespace Quorvel::dsp
