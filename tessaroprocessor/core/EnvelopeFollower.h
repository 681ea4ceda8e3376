#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Follows the level of one or two audio channels and produces a control envelope: peak or windowed-RMS detection
// after an input gain in dB (modulatable), a gate below a threshold, a fixed linear factor, a one-pole with separate
// attack and release times, optional clipping to 0..1, one value per sample or one per block, and two optional
// feedback streams (the gained input and the envelope) for displays.
//
// Ports: input 0 and 1 the signal (input 1 used in stereo mode; input 0 stands in when it is absent), input 2 the
// modulation of "Gain"; side-chain 0 and 1 replace the inputs when "Source" is 1; output 0 the envelope; feedback
// streams at the feedback index and the one after it.
//
// Used by the output meters, the filter with distortion in its loop, the tape echo and, with a scale and retrigger,
// by the modulator slots (EnvFollowerWithScale).
class EnvFollower : public UnitModule
{
public:
    // Parameter ids, in declaration order.
    enum EParam : uint32_t
    {
        eAttack = 0,          // attack time in seconds
        eRelease,             // release time in seconds
        eRmsWindowDurationMs, // RMS window in ms; shorter than 2 samples selects peak detection
        eFixedLinearGain,     // linear factor applied to the detected level
        eGain,                // input gain in dB, modulated by input 2
        eStereoInput,         // on: detect on the mean of the two channels' magnitudes
        eThreshold,           // gate threshold in dB
        eThresholdActive,     // on (normalized > 0.5): gate active, provided "Threshold" is above its minimum
        eSource,              // plain value exactly 1: follow the side-chain buffers
        eConfClipOutput,      // normalized > 0.5: clip the envelope to 0..1
        eEnableFeedbacks,     // normalized > 0.5: write the two feedback streams
        eConfCntrlRateOutput, // normalized > 0.5: one output value per block
        eNumEnvFollowerParams
    };

    // Input carrying the modulation of "Gain".
    static constexpr uint32_t kGainModulationInput = 2;
    // The envelope is flushed to 0 below this level, the RMS sum below kRmsFloor.
    static constexpr float kEnvelopeFloor = 1e-6f;
    static constexpr double kRmsFloor = 1e-10;

    EnvFollower(std::string name, uint32_t feedbackIndex);
    ~EnvFollower() override;

    // Sizes the scratch areas (block size rounded up to a multiple of 4) and the RMS ring (the longest window the
    // "RMSWindowDurationMs" range allows, plus 10 samples); the gain smoother takes the sample rate.
    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Envelope 0 and an empty RMS history, in constant time.
    void DoReset(bool hard) override;
    // Recomputes the derived values of the changed parameters; always true.
    bool UpdateParameters(const ModuleBlock& block) override;
    // Renders one block; always true. Blocks longer than the maximum block size given to Init are cut to it.
    bool Process(const ModuleBlock& block) override;

    // The last envelope value (the state of the attack/release one-pole).
    float GetEnvelope() const noexcept { return mEnvelope; }
    float GetAttackCoef() const noexcept { return mAttackCoef; }
    float GetReleaseCoef() const noexcept { return mReleaseCoef; }
    bool IsRmsMode() const noexcept { return mRmsMode; }
    uint32_t GetRmsLength() const noexcept { return mRmsLength; }
    bool IsThresholdActive() const noexcept { return mThresholdActive; }
    bool IsControlRateOutput() const noexcept { return mControlRateOutput; }
    const SmootherLPF& GetGainSmoother() const noexcept { return mGainSmoother; }

protected:
    // Output channel 0 of the block, or null when the block has none.
    static float* OutputChannel(const ModuleBlock& block) noexcept;
    // The first value the last Process delivered (output 0's first sample, or the control-rate area's when the
    // block had no output).
    float FirstDeliveredValue(const ModuleBlock& block) const noexcept;

    float mSampleRate = 1.0f;
    float mFixedLinearGain = 1.0f;
    bool mStereo = false;
    bool mControlRateOutput = false;
    // State of the attack/release one-pole, the last envelope value.
    float mEnvelope = 0.0f;
    bool mThresholdActive = false;
    // 10^(Threshold / 20).
    float mThresholdLinear = 0.0f;
    // Ring of weighted squares (v^2 / N); its unwritten region stands for the samples before the last reset.
    DelayLineBase<double> mRmsLine;
    // Running sum of the ring's active window.
    double mRmsSum = 0.0;
    double mRmsInvLength = 1.0;
    // N, the RMS window in samples.
    uint32_t mRmsLength = 1;
    // N >= 2.
    bool mRmsMode = false;
    float mReleaseCoef = 1.0f;
    float mAttackCoef = 1.0f;
    // Work areas of R floats each: per-sample gain, gained channel 0, gained channel 1, control-rate envelope, and
    // a silent area standing in for an absent input.
    platform::AlignedArray<float> mScratch;
    uint32_t mAreaLength = 0;
    float* mGainArea = nullptr;
    float* mGained0 = nullptr;
    float* mGained1 = nullptr;
    float* mControlArea = nullptr;
    float* mSilence = nullptr;
    // Smooths the linear input gain.
    SmootherLPF mGainSmoother{0.01, 1};
    // First of the two feedback streams.
    uint32_t mFeedbackIndex;
};

} // namespace Quorvel::dsp
