#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

namespace smootherRemapFunction
{

// Ramp shape (e^(c x p) - 1) / (e^c - 1) of curvature c over the ramp position p in 0..1: c > 0 starts slowly and
// speeds up, c < 0 starts fast and slows down, |c| below 0.000001 is a straight line. Shape(0) = 0, Shape(1) = 1.
struct ExponentialCurve
{
    static double Shape(double phase, double curve) noexcept;
};

} // namespace smootherRemapFunction

// A ramp from a start value to a target along the shape TRemap::Shape(phase, mCurve). Each Process call advances the
// phase by mIncrement; mTime seconds cover mRange units of distance (mRange below 0.000001: the whole ramp takes mTime
// whatever its distance). Retargeting while a ramp runs bends the running ramp: it keeps its phase and continues from
// the present value toward the new target.
//
// The phase and its increment are kept in double precision so that a ramp of N steps ends after exactly N steps.
template <typename TRemap>
class SmootherCustomCurve : public Smoother<float>
{
public:
    // Distances and ranges below this count as zero.
    static constexpr float kEpsilon = 0.000001f;

    SmootherCustomCurve() = default;

    // One step; returns the new current value.
    float Process() override;
    void SetTarget(float target) override;
    // Jumps: start, target and current become the value; the ramp is idle.
    void SetValue(float value) override;
    // A fresh ramp from `current` to `target`.
    void SetCurrentAndTarget(float current, float target) override;
    // mIncrement = mStepSamples / (mTime x mSampleRate), scaled by mRange / |mDistance| when both are at least
    // kEpsilon; 0 without a sample rate or a time.
    void UpdateCoefficients() override;

    bool IsRamping() const noexcept { return mPhase < 1.0; }

    // Seconds per mRange of distance.
    float mTime = 1e-12f;
    // Samples per Process call.
    uint32_t mStepSamples = 1;
    float mSampleRate = 0.0f;
    // Where the running ramp started and how far it goes.
    float mStart = 0.0f;
    float mDistance = 0.0f;
    // Ramp position 0..1; 1 = idle.
    double mPhase = 1.0;
    // Phase step per Process call.
    double mIncrement = 0.0;
    // Distance covered in mTime.
    float mRange = 1.0f;
    // Curvature of the ramp.
    float mCurve = 0.0f;
};

// Portamento: moves the pitch (in semitones) of each glide channel from the previous note to the new one over "Time"
// seconds on a curved ramp, or at a constant rate of 12 semitones per "Time" seconds when "Speed" is on. The ramp
// advances one step per block. "Quantize" reports whole semitones on the way, rounded toward where the glide came
// from. The synthesizer drives it in this order:
//   - per block before the render, SetCurve with 7 x its "Glider_Curve";
//   - at a voice start, StartGlide with the new note, its MIDI channel and its (micro-tuned) target pitch;
//   - while a note sounds, RetuneTarget with the note's current tuning when "Continuous_Tuning" is on;
//   - RunModuleBlock with input 0 = the modulation of "Time";
//   - GetGlideNote for the pitch of the voice.
template <uint32_t NumChannels, typename TSmoother>
class Glider : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eOn = 0,              // identity 0..1, plain 1: glide when above 0.5 (normalized)
        eTime,                // exponential (curvature 5) 0..10 s, plain 0
        eSpeed,               // identity 0..1, plain 0: non-zero = constant rate (Time per 12 semitones)
        eQuantize,            // identity 0..1, 0: semitone steps when above 0.5
        eContinuousTuning,    // discrete 0/1, normalized 1
        eStartFromLastTarget, // discrete 0/1, normalized 0
        eNumGliderParams
    };

    struct SNoteInfo
    {
        int8_t mNote = 0;
        uint8_t mChannel = 0;
    };

    static constexpr uint32_t kNumInputs = 1;
    static constexpr uint32_t kNumOutputs = 0;
    // Distance covered in "Time" when "Speed" is on.
    static constexpr float kSpeedRange = 12.0f;
    static constexpr float kMinTime = 1e-12f;
    static constexpr float kNoGlide = -1.0f;

    explicit Glider(std::string name = "Glider");
    ~Glider() override;

    // The six parameters in their final form and with their default values.
    static std::vector<ModuleParam> MakeParameters();

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Forgets the last glide position and channel; the smoothers keep their state.
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The curvature of every ramp.
    void SetCurve(float curve) noexcept;
    // Starts the glide of `channel` toward `targetPitch` for a new note: from the last published glide position (or,
    // with "StartFromLastTarget", from the previous target), or no glide at all for the first note after a reset.
    // With `legatoOnly` set, a note that is not `legato` jumps to its pitch. A non-finite pitch or an unknown channel
    // is ignored.
    void StartGlide(uint32_t channel, uint8_t note, uint8_t midiChannel, float targetPitch, bool legatoOnly,
                    bool legato) noexcept;
    // Moves the target of a sounding note (continuous microtuning); a running glide bends toward it.
    void RetuneTarget(uint32_t channel, float targetPitch) noexcept;
    // The pitch the voice of `channel` plays: the target when "On" is off, else the glide position (whole semitones
    // with "Quantize").
    float GetGlideNote(uint32_t channel) noexcept;
    bool IsContinuousTuning() const noexcept { return mContinuousTuning; }

    // Glide position published after each processed block; kNoGlide after a reset.
    std::array<float, NumChannels> mLastGlide;
    std::array<TSmoother, NumChannels> mSmoothers;
    uint32_t mSmootherCount = NumChannels;
    // The note each channel's target was made from.
    std::array<SNoteInfo, NumChannels> mNoteInfo{};
    bool mContinuousTuning = true;
    int32_t mGlideMode = 0;
    // Channel of the latest glide start.
    uint32_t mLastChannel = 0;
    bool mHasLastChannel = false;

private:
    float QuantizedPosition(const TSmoother& smoother) noexcept;
};

extern template class SmootherCustomCurve<smootherRemapFunction::ExponentialCurve>;
extern template class Glider<1, SmootherCustomCurve<smootherRemapFunction::ExponentialCurve>>;

// The synthesizer's glide.
using SynthGlider = Glider<1, SmootherCustomCurve<smootherRemapFunction::ExponentialCurve>>;

} // namespace Quorvel::dsp
