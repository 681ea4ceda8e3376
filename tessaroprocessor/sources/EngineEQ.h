#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The tone-shaping stage at the output of a sound engine: a stereo two-pole low-pass followed by a stereo two-pole
// high-pass (12 dB per octave each, Butterworth damping). Both cutoffs are set in semitones above a key-tracked base
// frequency (the note frequency of "KeyTrackNote" times "KeyTrackMultiplier"), so the filters keep their place
// relative to the played note, and the pitch envelope sweeps both cutoffs sample by sample by up to six octaves
// either way ("PitchEnvAmount" x envelope, 64^(amount x envelope)). With both filters on the stage is a band-pass.
//
// "LPFCutoff" at its maximum (normalized 1) switches the low-pass off, "HPFCutoff" at its minimum (normalized 0)
// switches the high-pass off. Switching a filter on or off outside a reset fades the output to silence over 10 ms,
// switches the filter with cleared state at the next block boundary and fades back in over 10 ms; after Init or a
// Reset the next update switches at once (a switch whose fade was under way when the reset came included).
//
// Ports: input 0 and 1 the left and right signal, input 2 the pitch envelope (one value per sample, nominally
// -1..1), input 3 the modulation of "PitchEnvAmount" (one value per block, marker before it); output 0 and 1 the
// filtered signal. Outputs may be the input buffers themselves.
//
// The owners (the multimode engine and the texture engine) name it "EQ" and write "KeyTrackNote" and
// "KeyTrackMultiplier" by plain value every block.
class EngineEQ : public UnitModule
{
public:
    // Parameter ids, in declaration order. All linear, none inverted; each starts at its minimum.
    enum EParam : uint32_t
    {
        eHPFCutoff = 0,      // 0..96 semitones above the base; on while normalized > 0
        eLPFCutoff,          // 0..96 semitones above the base; on while normalized < 1
        eKeyTrackNote,       // 0..120, MIDI note (69 = 440 Hz); the fractional part is dropped
        eKeyTrackMultiplier, // 1/64..64, factor on the note frequency
        ePitchEnvAmount,     // 0..1, depth of the pitch-envelope sweep; modulated by input 3
        eNumEngineEQParams
    };

    // Channel indexes of the block record.
    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputPitchEnvelope,
        eInputPitchEnvAmountModulation,
        eNumEngineEQInputs
    };
    static constexpr uint32_t kNumOutputs = 2;

    // The cutoffs after the envelope are held to this range (Hz).
    static constexpr float kMinCutoff = 2.0f;
    static constexpr float kMaxCutoff = 20000.0f;
    // Duration of the fade out and of the fade in around a switch (seconds for the full range 0..1).
    static constexpr float kFadeTime = 0.01f;
    // Filter damping k = sqrt(2): Q = 1/sqrt(2).
    static constexpr float kDamping = 1.41421356f;

    explicit EngineEQ(std::string name = "EQ");
    ~EngineEQ() override;

    // Sizes the work buffer (three areas of the block size rounded up to a multiple of 4: low-pass cutoff,
    // high-pass cutoff and fade gain per sample), stores pi / sample rate in both filters with cleared states and
    // gives the fade the sample rate.
    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Clears the states of both filters; on/off flags, pending switches and the fade stay as they are.
    void DoReset(bool hard) override;
    // Applies changed parameters, the envelope depth of the block and a due switch, and fills the block's fade
    // gain; always true.
    bool UpdateParameters(const ModuleBlock& block) override;
    // Filters one block; always true.
    bool Process(const ModuleBlock& block) override;

    // State, for the owner's displays and for tests.
    bool IsLowPassOn() const noexcept { return mLowPassOn; }
    bool IsHighPassOn() const noexcept { return mHighPassOn; }
    bool IsSwitchPending() const noexcept { return mSwitchPending; }
    // Note frequency of "KeyTrackNote" (Hz).
    float GetTrackedFrequency() const noexcept { return mTrackedFrequency; }
    // Multiplier x note frequency x 2^(cutoff / 12), before the envelope and the clamp (Hz).
    float GetLowPassBaseCutoff() const noexcept { return mLowPassBase; }
    float GetHighPassBaseCutoff() const noexcept { return mHighPassBase; }
    // The modulated "PitchEnvAmount" of the current block.
    float GetEnvelopeAmount() const noexcept { return mEnvelopeAmount; }
    // The switch fade's gain (1 in steady state, 0 at the bottom of a switch).
    float GetFadeGain() const noexcept { return mFade.GetCurrent(); }

private:
    // One stereo two-pole state-variable section in trapezoidal form.
    struct SFilterSection
    {
        void Clear() noexcept
        {
            mS1[0] = mS1[1] = 0.0f;
            mS2[0] = mS2[1] = 0.0f;
        }
        // Runs one frame of both channels through the section at the given cutoff (Hz) and replaces them by the
        // high-pass or the low-pass result.
        void Step(float cutoff, float& left, float& right, bool highPassOutput) noexcept;

        // pi / sample rate.
        float mCoefScale = 0.0f;
        float mS1[2] = {0.0f, 0.0f};
        float mS2[2] = {0.0f, 0.0f};
        // Coefficients of the last sample: g = tan(pi fc / sr), h = 1 / (1 + g (g + k)), g + k.
        float mG = 0.0f;
        float mH = 0.0f;
        float mGK = 0.0f;
    };

    // Sets the on flag of each filter with a pending switch from its parameter and clears that filter's state.
    void CompleteSwitch() noexcept;
    // Processes frames [0, n) of the given channels; the gain area holds the fade for these frames.
    void ProcessFrames(const float* in0, const float* in1, const float* envelope, float* out0, float* out1,
                       uint32_t n) noexcept;
    void ComputeCutoffs(const float* envelope, uint32_t n) noexcept;

    float mTrackedFrequency = 0.0f;
    float mMultiplier = 0.0f;
    float mLowPassRatio = 1.0f;
    float mHighPassRatio = 1.0f;
    float mEnvelopeAmount = 0.0f;
    float mLowPassBase = 0.0f;
    float mHighPassBase = 0.0f;
    bool mLowPassOn = false;
    bool mHighPassOn = false;
    bool mSwitchPending = false;
    bool mLowPassSwitchPending = false;
    bool mHighPassSwitchPending = false;
    uint32_t mMaxBlockSize = 0;
    // Frames per area of the work buffer (the block size rounded up to a multiple of 4).
    uint32_t mAreaLength = 0;
    // Highest cutoff the sample rate allows: kMaxCutoff, lowered for rates below the engine's range so that the
    // tangent argument stays below 1.425.
    float mCutoffLimit = kMaxCutoff;

    SFilterSection mLowPass;
    SFilterSection mHighPass;
    // Output fade around switches; 0 until the first update after Init.
    SmootherSRL mFade{kFadeTime, 1, 1.0f};

    platform::AlignedArray<float> mBuffer;
    float* mLowPassCutoff = nullptr;
    float* mHighPassCutoff = nullptr;
    float* mGain = nullptr;
};

} // namespace Quorvel::dsp
