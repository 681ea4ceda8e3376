#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/oscillators/StereoEnhancer.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The unison effect of the rack slots. Each channel feeds up to eight delay taps (the voices); each voice's delay is
// swept by a slow triangle LFO of its own rate (per-voice multipliers, the right side slightly faster), so every voice
// is slightly and differently detuned. The voices of a channel are summed, band-limited (high-pass before the delay
// lines, low-pass after the sum) and scaled for the voice count; the stereo enhancer child ("MidSideMixer") works on
// the wet pair and an equal-power crossfade mixes it with the dry input.
//
// Every reset draws new random LFO phases. UpdateVoices (called when a note starts) restarts all active LFOs at
// phase 0 when "ResetLFO" is on: the next block moves every voice to the shortest delay and fades the old taps out
// over 2 ms.
//
// Inputs: 0, 1 audio; modulation of 2 "Wet", 3 "Detune", 4 the child's "MidSideMix", 5 "Rate", 6 "HPFCutoff",
// 7 "LPFCutoff". Outputs 0, 1 (may be the input buffers).
class SuperUnison : public ModuleContainer<StereoEnhancer>
{
public:
    using Base = ModuleContainer<StereoEnhancer>;

    static constexpr uint32_t kMaxVoices = 8;
    static constexpr uint32_t kFirstOwnId = 2;

    enum EOwnParam : uint32_t
    {
        eVoices = 0,
        eDetune,
        eRate,
        eWet,
        eHPFCutoff,
        eLPFCutoff,
        eResetLFO,
        eNumOwnParams
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputWetMod,
        eInputDetuneMod,
        eInputMidSideMixMod,
        eInputRateMod,
        eInputHPFMod,
        eInputLPFMod,
        eNumInputs
    };

    static constexpr float kLeftRateMultipliers[kMaxVoices] = {1.0f,    1.084f,  0.908f,  1.323f,
                                                               0.7212f, 1.5735f, 0.6065f, 1.82399f};
    static constexpr float kRightRateMultipliers[kMaxVoices] = {1.0f,     0.919f,  1.086f,  0.75837f,
                                                                1.38612f, 0.6352f, 1.6492f, 0.51203f};
    static constexpr float kRightRateFactor = 1.0404041f;
    static constexpr float kGainCompensation[kMaxVoices] = {1.0f,         0.771105409f, 0.66233778f, 0.594603539f,
                                                            0.546872735f, 0.510732293f, 0.48204571f, 0.458502024f};

    explicit SuperUnison(std::string name);
    ~SuperUnison() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // A note started: with "ResetLFO" on, the active voices restart at phase 0 in the next block.
    void UpdateVoices();

    uint32_t GetVoiceCount() const noexcept { return mVoiceCount; }
    float GetGainCompensation() const noexcept { return mGainComp; }
    // Phase advance per processed block of voice v on side 0 (left) or 1 (right).
    float GetPhaseIncrement(uint32_t side, uint32_t voice) const noexcept { return mIncrement[side][voice]; }
    float GetPhase(uint32_t side, uint32_t voice) const noexcept { return mPhase[side][voice]; }
    float GetHighPassCutoff() const noexcept { return mHighPassHz; }
    float GetLowPassCutoff() const noexcept { return mLowPassHz; }
    // The cutoff the low-pass is designed at (limited to 0.495 x the sample rate).
    float GetLowPassDesignCutoff() const noexcept;
    uint32_t GetDelayLineLength() const noexcept { return mLines[0].GetSize(); }

    struct SBiquad
    {
        static constexpr float kFlushLevel = 1e-20f;

        float mB0 = 1.0f, mB1 = 0.0f, mB2 = 0.0f, mA1 = 0.0f, mA2 = 0.0f;
        float mX1[2] = {0.0f, 0.0f}, mX2[2] = {0.0f, 0.0f}, mY1[2] = {0.0f, 0.0f}, mY2[2] = {0.0f, 0.0f};

        float Process(uint32_t c, float x) noexcept
        {
            float y = mB0 * x + mB1 * mX1[c] + mB2 * mX2[c] - mA1 * mY1[c] - mA2 * mY2[c];
            // A decaying tail is cut at a level far below hearing instead of running on through subnormal values
            // (which are slow where flush-to-zero is off).
            if (std::fabs(y) < kFlushLevel)
            {
                y = 0.0f;
            }
            mX2[c] = mX1[c];
            mX1[c] = x;
            mY2[c] = mY1[c];
            mY1[c] = y;
            return y;
        }
        void ClearStates() noexcept
        {
            for (uint32_t c = 0; c < 2; ++c)
            {
                mX1[c] = mX2[c] = mY1[c] = mY2[c] = 0.0f;
            }
        }
        void SetHighPass(float freq, float sampleRate) noexcept;
        void SetLowPass(float freq, float sampleRate) noexcept;
    };

private:
    void UpdateIncrements() noexcept;
    void DrawPhases() noexcept;

    float mSampleRate = 48000.0f;
    uint32_t mMaxBlockSize = 0;
    double mBlockSeconds = 0.0;
    uint32_t mVoiceCount = 5;
    float mLeftRate = 0.0f;
    float mRightRate = 0.0f;
    float mPreviousRate = 0.0f;
    float mPhase[2][kMaxVoices] = {};
    float mIncrement[2][kMaxVoices] = {};
    float mInitialPhase[2][kMaxVoices] = {};
    float mTriangle[2][kMaxVoices] = {};
    SmootherInterpLPF mVoiceSmoothers[2][kMaxVoices];
    SmootherLPF mDepth{0.2};
    SmootherInterpLPF mWet{0.01};
    SmootherSRL mHighPassLimiter{0.05f, 1, 1.0f};
    SmootherLPF mLowPassSmoother{0.05};
    float mHighPassHz = 0.0f;
    float mLowPassHz = 0.0f;
    DelayLineBase<float> mLines[2];
    SBiquad mHighPass;
    SBiquad mLowPass;
    float mGainComp = 1.0f;
    uint32_t mRandomState = 1;
    bool mRetrigger = false;
    bool mCrossfading = false;
    SmootherSRL mCrossfade{0.002f, 1, 1.0f};
    int32_t mOldDelayInt[2][kMaxVoices] = {};
    float mOldDelayFrac[2][kMaxVoices] = {};

    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mLaneSize = 0;
    float* mLfoBuf[2][kMaxVoices] = {};
    float* mDepthBuf = nullptr;
    float* mWetAmountBuf = nullptr;
    float* mWetBuf[2] = {nullptr, nullptr};
    float* mCrossfadeBuf = nullptr;
    // Copies of the dry input, so the outputs may be the input buffers.
    float* mDryBuf[2] = {nullptr, nullptr};
};

} // namespace Quorvel::dsp
