#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/EnvelopeFollower.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/effects/EchoBiquad.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// One-pole glide in double precision used for the tape speed: it snaps onto its target once the remaining distance
// is smaller than the first step it took toward that target (never below 1e-6).
class SpaceEchoSmootherLPFDouble
{
public:
    void UpdateCoefficients() noexcept;
    void SetTarget(double value) noexcept;
    double Process() noexcept;
    void Jump(double value) noexcept
    {
        mTarget = value;
        mCurrent = value;
    }

    double mTarget = 0.0;
    double mCurrent = 0.0;
    double mTime = 1.0;
    uint32_t mSteps = 1;
    double mSampleRate = 44100.0;
    double mCoef = 0.0;
    double mThreshold = 1e-6;
};

// The tape echo of the effects racks. The input is gained, filtered (high-pass, low-pass), pre-emphasised and
// recorded on a pair of tape lines; the playback is read at a delay that glides toward the set time (slowly up, faster
// down) and wavers with two banks of harmonic speed oscillations whose rates follow the delay, plus a slow random
// drift. The read signal passes a saturating playback stage, de-emphasis, tape low-passes whose cutoffs fall as the
// delay grows, a 100 Hz high-pass, a moving-sum stage standing for the spread of the playback head, and a coupling
// high-pass; "Intensity" feeds the playback back onto the tape.
//
// Stereo mode runs two tapes (the right one longer by 1 + 0.2 x "StereoWidth"); ping-pong mode records the mono
// sum on the left tape and the left playback on the right one, "StereoWidthPP" blending mono and alternating echoes.
// "ConfInGainCompensated" drives the tape harder without changing the small-signal level; "PeakMeter" is set to 1
// while the record level's envelope exceeds 0.4.
//
// Inputs: 0, 1 audio (a missing right input is replaced by the left one); modulation of 2 "DryWet", 3 the delay time
// (the synced index in a synced time mode), 4 "DelayTimeFine", 5 "Intensity", 6 "InputVolume", 7 the width of the
// active mode, 8 "HPFreq", 9 "LPFreq". Outputs 0 and 1, both required.
class SpaceEchoLite : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eInputVolume = 0,
        eDelayTime,
        eDelayTimeFine,
        eIntensity,
        eDryWet,
        eDelayTimeType,
        eDelayTimeSynced,
        eDelayType,
        eStereoWidth,
        eStereoWidthPP,
        eLPFreq,
        eHPFreq,
        ePeakMeter,
        eConfInGainCompensated,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInputDryWetMod = 2,
        eInputTimeMod,
        eInputFineMod,
        eInputIntensityMod,
        eInputVolumeMod,
        eInputWidthMod,
        eInputHPFreqMod,
        eInputLPFreqMod,
        eNumInputs
    };

    static constexpr uint32_t kBankASize = 11;
    static constexpr uint32_t kBankBSize = 9;
    static constexpr uint32_t kToneTableSize = 104;

    explicit SpaceEchoLite(std::string name);
    ~SpaceEchoLite() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Tape tone table t (0: low-pass cutoff, 1: its Q, 2: second low-pass cutoff, 3: its Q) at a delay in ms.
    static float ToneTable(uint32_t table, float ms) noexcept;
    // The speed-oscillator sine approximation (any argument within -pi..3 pi).
    static float FastSine(float x) noexcept;

    // Current (glided) delays in samples.
    float GetCurrentDelay(uint32_t lane) const noexcept { return lane == 0 ? mCurDelayL : mCurDelayR; }
    // Delay targets of the last block in samples.
    float GetDelayTarget(uint32_t lane) const noexcept { return mLastTarget[lane & 1]; }

private:
    enum EScratch : uint32_t
    {
        eScratchSpeed = 0,
        eScratchPingPong,
        eScratchWet,
        eScratchDry,
        eScratchInputGain,
        eScratchRecordLevel,
        eScratchEnvelope,
        eScratchGainedL,
        eScratchGainedR,
        eNumScratch
    };

    float* Scratch(uint32_t index) noexcept { return mScratch.data() + static_cast<size_t>(index) * mScratchStride; }
    void ComputeDelayTargets(const ModuleBlock& block, float width, float& left, float& right) noexcept;
    float SpeedModulationStep() noexcept;
    void SetRecordHighPass(float freq) noexcept;
    void SetRecordLowPass(float freq) noexcept;
    void SetTapeTone(uint32_t lane, float ms) noexcept;

    float mTimeRise = 10.0f;
    float mTimeFall = 5.0f;
    float mTimeSlow = 0.1f;
    float mTimeMix = 0.2f;
    float mTimeWidth = 0.01f;
    DelayLineBase<float> mTapeLine[2];
    DelayLineBase<float> mSpeedLine[2];
    DelayLineBase<float> mBoxLine[2];
    float mBoxSum[2] = {0.0f, 0.0f};
    float mCurDelayL = 0.0f;
    float mCurDelayR = 0.0f;
    float mLastTarget[2] = {0.0f, 0.0f};
    SpaceEchoSmootherLPFDouble mRiseSmoother[2];
    SpaceEchoSmootherLPFDouble mFallSmoother[2];
    SmootherInterpLPF mFeedbackSmoother{0.1};
    SmootherInterpLPF mWidthSmoother{0.01};
    SmootherInterpLPF mPingPongWidthSmoother{0.1};
    SmootherInterpLPF mInputGainSmoother{0.1};
    SmootherInterpLPF mDryWetSmoother{0.2};
    SmootherSRL mLowPassSmoother{0.004f};
    SmootherSRL mHighPassSmoother{0.004f};
    float mHighPassFreq = -1.0f;
    float mLowPassFreq = -1.0f;
    float mInGain = 10.0f;
    float mOutGain = 0.1f;
    SEchoBiquad<2> mRecordHighPass;
    SEchoBiquad<2> mRecordLowPass;
    SEchoBiquad<2> mPreEmphasis;
    SEchoBiquad<2> mDeEmphasis;
    // The tape low-passes follow each lane's own delay, so each lane keeps its own coefficients.
    SEchoBiquad<1> mTapeLowPass[5][2];
    SEchoBiquad<1> mTapeLowPass2[2];
    SEchoBiquad<2> mPlaybackHighPass;
    float mCouplingB = 0.0f;
    float mCouplingA = 0.0f;
    float mCouplingX1[2] = {0.0f, 0.0f};
    float mCouplingY1[2] = {0.0f, 0.0f};
    SEchoBiquad<1> mNoiseLowPass;
    float mBankAPhases[kBankASize] = {};
    float mBankAAmps[kBankASize] = {};
    float mBankBPhases[kBankBSize] = {};
    float mBankBAmps[kBankBSize] = {};
    float mBankARate = 0.0f;
    float mBankBRate = 0.0f;
    float mSpeedModLast = 0.0f;
    uint32_t mRandomState = 1;
    EnvFollower mEnvFollower{"EnvFollower", 0};
    std::vector<float> mSyncedTimes;
    int32_t mDelayType = 0;
    int32_t mTimeType = 0;
    float mTempo = 100.0f;
    float mSampleRate = 44100.0f;
    float mInvSampleRate = 1.0f / 44100.0f;
    float mSamplesPerMs = 44.1f;
    float mRateScale = 0.91875f;
    float mMaxTapeDelay = 0.0f;
    float mMinHeadDelay = 0.0f;
    float mMaxHeadDelay = 0.0f;
    float mHeadScale = 0.0f;
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mScratchStride = 0;
    uint32_t mBlockSize = 0;
};

} // namespace Quorvel::dsp
