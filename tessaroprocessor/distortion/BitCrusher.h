#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Reduces sample rate and resolution: a 10 Hz DC blocker, an optional anti-aliasing low-pass (two state-variable
// sections) whose cutoff "Aliasing" opens from the reduced rate up to 44100 Hz, a sample-rate reducer (linear ramp
// towards each new sample, or sample and hold) whose period can jitter, an optional mu-law style companding around
// a uniform quantiser with a dead zone, and a dry/wet mix with an input gain that is undone on the wet signal.
//
// Inputs: 0/1 audio; modulation of "Wet" (2), "Bitdepth" (3), "Downsample" or "Frequency" (4), "Jitter" (5),
// "Aliasing" (6), "Scale" (7); 8/9 feedback return. Outputs: 0/1 audio, 2/3 feedback send (the crushed signal, only
// with "ConfFeedbackOn").
class BitCrusher : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eWet = 0,
        eBitdepth,
        eDownsample,
        eFrequency,
        eStereoBC,
        eAliasing,
        eJitter,
        eJitterRate,
        eJitterMode,
        eMode,
        eScale,
        eConfDownSample,
        eConfAliasing,
        eConfScale,
        eConfFeedbackOn,
        eInGainCompensated,
        eNumParams
    };
    static constexpr uint32_t kNumInputs = 10;
    static constexpr uint32_t kNumOutputs = 4;
    static constexpr uint32_t kWetInput = 2;
    static constexpr uint32_t kBitdepthInput = 3;
    static constexpr uint32_t kRateInput = 4;
    static constexpr uint32_t kJitterInput = 5;
    static constexpr uint32_t kAliasingInput = 6;
    static constexpr uint32_t kScaleInput = 7;
    static constexpr uint32_t kFeedbackInput = 8;

    // `seed` 0 seeds the jitter generator from the system clock.
    explicit BitCrusher(std::string name, uint32_t seed = 0);
    ~BitCrusher() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The quantiser for a resolution of `bits` (companding off).
    static float Quantize(float v, float bits) noexcept;
    // The fast companding pair for an amount s.
    static float Compress(float v, float s) noexcept;
    static float Expand(float q, float s) noexcept;

    float GetPeriod(uint32_t channel) const noexcept { return mChannels[channel].mPeriod; }
    float GetReducedRate() const noexcept { return mReducedRate; }
    uint32_t GetChannelCount() const noexcept { return mChannelCount; }

private:
    struct SChannel
    {
        float mDc = 0.0f;
        float mIc1[2] = {0.0f, 0.0f};
        float mIc2[2] = {0.0f, 0.0f};
        float mPeriod = 1.0f;
        float mInvPeriod = 1.0f;
        float mPhase = 0.0f;
        float mHeld = 0.0f;
        float mSlope = 0.0f;
    };

    float NextRandom() noexcept;
    void ComputeLowPass() noexcept;
    void ComputePeriods() noexcept;

    float mSampleRate = 44100.0f;
    float mInvSampleRate = 1.0f / 44100.0f;
    uint32_t mMaxBlock = 0;
    uint32_t mChannelCount = 0;
    float mDcB = 0.0f;
    float mDcA = 0.0f;
    float mLpA1 = 0.0f;
    float mLpA2 = 0.0f;
    float mLpA3 = 0.0f;
    SChannel mChannels[2];
    float mReducedRate = 1.0f;
    float mAliasing = 0.0f;
    uint32_t mMode = 0;
    uint32_t mRateSource = 0;
    float mJitter = 0.0f;
    float mRedrawInterval = 441.0f;
    uint32_t mSampleCounter = 0;
    float mOffset = 0.0f;
    uint32_t mJitterMode = 0;
    uint32_t mRandom = 1;
    float mThreshold = 0.0f;
    float mLevels = 0.0f;
    float mLevelOffset = 0.0f;
    float mStep = 0.0f;
    float mLastBits = -1.0f;
    float mScale = 0.1f;
    float mMinScale = 0.1f;
    bool mAntiAlias = false;
    bool mCompanding = false;
    bool mFeedback = false;
    float mInGain = 1.0f;
    float mWetGain = 1.0f;
    SmootherInterpLPF mWetSmoother{0.005};
    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mWetBuffer;
};

} // namespace Quorvel::dsp
