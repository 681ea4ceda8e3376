#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/BucketBrigadeLine.h"
#include "tessaroprocessor/effects/LfoContainer.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Bucket-brigade ensemble chorus. Per channel the input is DC-blocked, band-limited (fourth-order low-pass at
// 9.5 kHz, one-pole at 7234 Hz), given hiss and an optional soft distortion, clocked into a line of N analog stages
// whose clock period the LFO child sweeps, read back band-limited, filtered again (DC blocker, fifth-order low-pass
// at 10 kHz, one-pole at 4 kHz) and mixed with the dry signal.
//
// "ModeSelector" 0-2 are fixed settings (triangle at 0.41 or 0.75 Hz with the channels in opposite directions over
// about 1.1 to 5.5 ms, or a fast 8 Hz sine on both channels over 3.0 to 3.5 ms); 3 is manual: "RateHz" (or a
// tempo-synced "RateSync"), "DepthMs" around 3.29 ms and "ManLFOPhase" between the channels.
//
// LFO ids 0-24, own ids 25-36. Inputs: 0, 1 audio; 2 "WetMix", 3 "DepthMs", 5 "ManLFOPhase" modulation; 4 the LFO
// rate. Outputs 0, 1 (a single output gets the average of both wet channels).
class Juno6Chorus : public LfoContainer
{
public:
    enum EOwnParam : uint32_t
    {
        eModeSelector = kFirstOwnId,
        eWetMix,
        eRateHz,
        eMidiSync,
        eRateSync,
        eDepthMs,
        eManLFOPhase,
        eNoiseGaindB,
        eWetMixKnobOn,
        eDistA,
        eDistB,
        eOutputGainLin,
        eNumParams
    };
    enum EInput : uint32_t
    {
        eInputWetMixMod = 2,
        eInputDepthMod,
        eInputRateMod,
        eInputPhaseMod,
        eNumInputs
    };

    // The level a silent stage holds, below the reconstruction offset.
    static constexpr float kRestOffset = 6.960326f;

    Juno6Chorus(bool randomPhase, uint32_t stages);
    ~Juno6Chorus() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The 28 synced rates the constructor installs (whole notes).
    static std::vector<float> MakeSyncedRates();

    int32_t GetMode() const noexcept { return mMode; }
    float GetLfoRate() const noexcept { return mLfoRate; }
    float GetMinStagePeriod() const noexcept { return mMinStagePeriod; }
    float GetStagePeriodRange() const noexcept { return mStagePeriodRange; }
    float GetNoiseGain() const noexcept { return mNoiseGain; }
    uint32_t GetStageCount() const noexcept { return mStageCount; }

private:
    // Transposed direct-form-II low-pass of order M (numerator b0..bM, denominator 1, a1..aM).
    template <uint32_t M>
    struct SLowPass
    {
        float mB[M + 1] = {};
        float mA[M + 1] = {};
        float mState[2][M] = {};

        float Process(uint32_t c, float x) noexcept
        {
            float* s = mState[c];
            const float y = mB[0] * x + s[0];
            for (uint32_t k = 1; k < M; ++k)
            {
                s[k - 1] = s[k] + mB[k] * x - mA[k] * y;
            }
            s[M - 1] = mB[M] * x - mA[M] * y;
            return y;
        }
    };
    struct SFirstOrder
    {
        float mB0 = 1.0f, mB1 = 0.0f, mA1 = 0.0f;
        float mState[2] = {0.0f, 0.0f};
        float Process(uint32_t c, float x) noexcept
        {
            const float y = mB0 * x + mState[c];
            mState[c] = mB1 * x - mA1 * y;
            return y;
        }
    };
    struct SBandPass
    {
        float mB0 = 0.0f, mB1 = 0.0f, mB2 = 0.0f, mA1 = 0.0f, mA2 = 0.0f;
        float mS1 = 0.0f, mS2 = 0.0f;
        float Process(float x) noexcept
        {
            const float y = mB0 * x + mS1;
            mS1 = mB1 * x + mS2 - mA1 * y;
            mS2 = mB2 * x - mA2 * y;
            return y;
        }
    };

    template <uint32_t M>
    static void DesignLowPass(SLowPass<M>& filter, double gain, const double (&a)[M + 1], double k);
    void DesignFixedFilters();
    void FlushStates() noexcept;
    float* Scratch(uint32_t index) noexcept { return mScratch.data() + static_cast<size_t>(index) * mScratchStride; }

    SFirstOrder mInputDcBlocker;
    SLowPass<4> mInputLowPass;
    SFirstOrder mInputSmoothing;
    SLowPass<5> mOutputLowPass;
    SFirstOrder mOutputDcBlocker;
    SFirstOrder mOutputSmoothing;
    float mSampleRate = 44100.0f;
    float mLfoRate = 0.5f;
    int32_t mMode = 0;
    float mOutputGain = 1.0f;
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mScratchStride = 0;
    uint32_t mMaxBlockSize = 0;
    float mMinStagePeriod = 0.0f;
    float mStagePeriodRange = 0.0f;
    uint32_t mStageCount = 1;
    BucketBrigadeLine mLines[2];
    uint32_t mNoiseState = 1;
    float mNoiseScale = 0.0f;
    float mNoiseGain = 0.0f;
    SBandPass mNoiseBandPass[2];
    SmootherInterpLPF mWetMixSmoother{0.01};
    float mDistA = 0.0f;
    float mDistB = 0.0f;
    bool mDistortionOn = false;
    bool mDepthInputWasActive = true;
    bool mPhaseInputWasActive = true;
    // The wet and dry gain buffers hold the current mix position.
    bool mGainsValid = false;
};

} // namespace Quorvel::dsp
