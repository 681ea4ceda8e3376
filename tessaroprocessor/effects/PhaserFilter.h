#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>

namespace Quorvel::dsp
{

// Level correction of the first-order all-pass phasers against their feedback: 101 linear gains indexed by
// 100 x feedback (+0.5 dB at no feedback down to -10.83 dB at 0.99; the last entry repeats the one before).
inline constexpr std::array<float, 101> kPhaserLevelCorrection = {
    1.05925f, 1.05844f, 1.05763f, 1.05682f, 1.05601f, 1.0552f,  1.05439f, 1.05358f, 1.05277f, 1.05196f, 1.05115f,
    1.05035f, 1.04954f, 1.04874f, 1.04793f, 1.04713f, 1.04633f, 1.04552f, 1.04472f, 1.04392f, 1.04312f, 1.04232f,
    1.04152f, 1.04072f, 1.03992f, 1.03912f, 1.03648f, 1.03384f, 1.03121f, 1.02858f, 1.02597f, 1.02336f, 1.02075f,
    1.01815f, 1.01556f, 1.01298f, 1.0104f,  1.00783f, 1.00526f, 1.00271f, 1.00015f, 0.99761f, 0.99507f, 0.99254f,
    0.99001f, 0.98749f, 0.98498f, 0.98247f, 0.97997f, 0.97748f, 0.97499f, 0.96924f, 0.96353f, 0.95786f, 0.95221f,
    0.9466f,  0.94102f, 0.93548f, 0.92997f, 0.92449f, 0.91904f, 0.91271f, 0.90643f, 0.90019f, 0.89399f, 0.88784f,
    0.88173f, 0.87566f, 0.86963f, 0.86364f, 0.8577f,  0.84853f, 0.83946f, 0.83049f, 0.82161f, 0.81283f, 0.80291f,
    0.79311f, 0.78343f, 0.77387f, 0.76442f, 0.75278f, 0.74131f, 0.72778f, 0.71231f, 0.69716f, 0.68444f, 0.67194f,
    0.65564f, 0.63582f, 0.6166f,  0.59452f, 0.57324f, 0.54639f, 0.52079f, 0.49166f, 0.45709f, 0.41687f, 0.36308f,
    0.2873f,  0.2873f};

// The correction gain at a feedback amount (0..0.99, clamped to the table), linearly interpolated between entries.
inline float PhaserLevelCorrection(float feedback) noexcept
{
    float t = 100.0f * feedback;
    t = t < 0.0f ? 0.0f : (t > 100.0f ? 100.0f : t);
    int32_t i = static_cast<int32_t>(t);
    if (i > 99)
    {
        i = 99;
    }
    const float lo = kPhaserLevelCorrection[static_cast<size_t>(i)];
    const float hi = kPhaserLevelCorrection[static_cast<size_t>(i) + 1];
    return lo + (hi - lo) * (t - static_cast<float>(i));
}

// Coefficient of a first-order all-pass section by the bilinear transform without prewarping.
inline float PhaserAllpassCoefficient(double twoSampleRate, double frequency) noexcept
{
    const double w = 2.0 * 3.14159265358979323846 * frequency;
    return static_cast<float>((twoSampleRate - w) / (twoSampleRate + w));
}

// A static phaser for the voice filter: 2 to 12 first-order all-pass sections in a feedback loop, summed with the
// chain input so that the phase shift turns into notches, then scaled by half the feedback-dependent level
// correction. The voice's modulation moves the notches through "Freq" (and an optional exponential frequency
// modulation), not an internal oscillator.
//
// Parameters: 0 "Freq" (20..20000 Hz, exponential, 5000 Hz), 1 "Feedback" (0..0.99), 2 "NPoles" (2..12 in steps of
// 2), 3 "Stereo" (normalized above 0.5: stereo), 4 "FMAmount" (0..1).
// Inputs: 0, 1 audio; 2 modulates "Freq", 3 "Feedback", 4 "FMAmount"; 5 is the frequency-modulation source (its first
// sample, ten octaves per unit of "FMAmount"; a missing input counts as no modulation). Outputs 0, 1; in mono only
// input 0 is read and only output 0 written.
//
// Audio thread only; UpdateParameters and Process never allocate.
class PhaserFilter : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eFreq = 0,
        eFeedback,
        eNumPoles,
        eStereo,
        eFmAmount,
        eNumParams
    };

    static constexpr uint32_t kMaxPoles = 12;
    static constexpr uint32_t kFmSourceInput = 5;

    PhaserFilter();
    ~PhaserFilter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Clears the chain states; the smoothers jump on the next update.
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    uint32_t GetNumPoles() const noexcept { return mNumPoles; }
    bool IsStereo() const noexcept { return mStereo; }
    float GetCoefficient() const noexcept { return mCoef; }
    double GetSmoothedCutoff() const noexcept { return mCutoffSmoother.GetCurrent(); }

private:
    // Modulated "Freq" with the exponential frequency modulation applied.
    double ComputeFrequency(const ModuleBlock& block);
    void ClearStates() noexcept;

    bool mStereo = false;
    uint32_t mNumPoles = 2;
    double mTwoSampleRate = 88200.0;
    float mCoef = 0.0f;
    float mFreqMin = 20.0f;
    float mFreqMax = 20000.0f;
    // Per lane (0 left or mono, 1 right): the previous chain input and each section's previous output.
    float mInputMemory[2] = {0.0f, 0.0f};
    float mSectionMemory[kMaxPoles][2] = {};
    SmootherLPF mCutoffSmoother{0.005, 1};
    SmootherInterpLPF mFeedbackSmoother{0.01, 1};
    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mScratch;
    float* mCorrection = nullptr;
    float* mFeedback = nullptr;
};

} // namespace Quorvel::dsp
