#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/effects/EchoBiquad.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The echo effect of the effects racks: a stereo delay of up to 4 s, set in milliseconds or as a note value synced
// to the host tempo (straight, triplet or dotted), plus a fine offset and an optional vibrato input. The echo is fed
// back through a high-pass and a low-pass (Butterworth, direct form I).
//
// Stereo mode: each channel has its own line and feedback loop; the right line is longer by "StereoWidth" (up to
// 20 percent of the delay). Ping-pong mode: the mono sum enters the left line, the filtered left echo is written
// into the right line and the right echo is fed back into the left one; "StereoWidthPP" blends the two echoes from
// mono (0) to fully alternating (1).
//
// Dry and wet cross-fade so that both are at unity at "Wet" 0.5. A new delay time glides with a 40 ms time constant
// (the echoes bend in pitch while it moves); the lines are never cleared by a parameter change.
//
// Inputs: 0, 1 audio (a missing right input counts as silence); modulation of 2 "Wet", 3 the delay time (the synced
// index when tempo sync is on), 4 "Feedback", 5 "HPFreq", 6 "LPFreq", 7 the stereo width of the active mode,
// 8 "DelayFineMs"; 9 a vibrato signal whose first sample times "VibratoMaxAmount" ms is added to the delay. Outputs
// 0, 1 (only the left one is written when the right one is absent).
class Delay : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eDelayTimeMs = 0,
        eFeedback,
        eWet,
        eHPFreq,
        eLPFreq,
        eStereoWidth,
        eStereoWidthPP,
        eStereoMode,
        eMidiSync,
        eRateSyncedType,
        eDelayTimeSynced,
        eDelayFineMs,
        eVibratoMaxAmount,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInputWetMod = 2,
        eInputTimeMod,
        eInputFeedbackMod,
        eInputHPFreqMod,
        eInputLPFreqMod,
        eInputWidthMod,
        eInputFineMod,
        eInputVibrato,
        eNumInputs
    };

    explicit Delay(std::string name);
    ~Delay() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Synced delay time in seconds for the table entry at `index` at the stored tempo and sync type. Times beyond
    // 4 s fall back to the longest table entry (with the same type) that stays below 4 s.
    float GetSyncedTime(float index) const noexcept;

    int32_t GetMinDelay() const noexcept { return mMinDelay; }
    int32_t GetMaxDelay() const noexcept { return mMaxDelay; }
    // The smoothed delay in samples (end of the last block) and its target.
    double GetCurrentDelay() const noexcept { return mDelaySmoother.GetCurrent(); }
    double GetDelayTarget() const noexcept { return mDelaySmoother.GetTarget(); }
    bool IsPingPong() const noexcept { return mPingPong; }

private:
    enum EScratch : uint32_t
    {
        eScratchWet = 0,
        eScratchDry,
        eScratchDelay,
        eScratchWidth,
        eScratchPingPong,
        eNumScratch
    };

    float* Scratch(uint32_t index) noexcept { return mScratch.data() + static_cast<size_t>(index) * mScratchStride; }
    float SamplesOfTimeParameter(const ModuleBlock* block) noexcept;

    float mMaxStereoWidth = 0.2f;
    SEchoBiquad<2> mLowPass;
    SEchoBiquad<2> mHighPass;
    DelayLineBase<float> mLineL;
    DelayLineBase<float> mLineR;
    std::vector<float> mSyncedTimes;
    float mSampleRate = 44100.0f;
    float mInvSampleRate = 1.0f / 44100.0f;
    float mSamplesPerMs = 44.1f;
    float mFeedbackGain = 0.0f;
    float mHighPassFreq = 0.0f;
    float mLowPassFreq = 0.0f;
    float mTempo = 100.0f;
    float mVibratoMaxMs = 100.0f;
    int32_t mMaxDelay = 0;
    int32_t mMaxDelayR = 0;
    int32_t mMinDelay = 2;
    bool mPingPong = false;
    bool mMidiSync = true;
    int32_t mSyncType = 0;
    SmootherInterpLPF mPingPongWidthSmoother{0.002};
    SmootherInterpLPF mWetSmoother{0.002};
    SmootherSRL mLowPassSmoother{0.004f};
    SmootherSRL mHighPassSmoother{0.004f};
    SmootherLPF mDelaySmoother{0.2};
    SmootherLPF mWidthSmoother{0.2};
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mScratchStride = 0;
    uint32_t mBlockSize = 0;
};

} // namespace Quorvel::dsp
