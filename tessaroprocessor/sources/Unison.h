#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// One chord shape of the unison's chord mode: the intervals in semitones, in the order the copies take them.
struct SUnisonChord
{
    uint32_t mCount;
    std::array<float, 4> mIntervals;
};

// The 12 chord shapes, indexed by "Chord": octaves, fifths, minor triad, minor seventh, minor add 9, major triad,
// dominant seventh, major seventh, major add 9, sixth add 9, sus2, sus4.
inline constexpr std::array<SUnisonChord, 12> UnisonChords{{
    {1, {0.0f, 0.0f, 0.0f, 0.0f}},
    {2, {0.0f, 7.0f, 0.0f, 0.0f}},
    {3, {0.0f, 3.0f, 7.0f, 0.0f}},
    {4, {0.0f, 10.0f, 3.0f, 7.0f}},
    {4, {0.0f, 14.0f, 3.0f, 7.0f}},
    {3, {0.0f, 4.0f, 7.0f, 0.0f}},
    {4, {0.0f, 10.0f, 4.0f, 7.0f}},
    {4, {0.0f, 11.0f, 4.0f, 7.0f}},
    {4, {0.0f, 14.0f, 4.0f, 7.0f}},
    {4, {0.0f, 14.0f, 9.0f, 4.0f}},
    {3, {0.0f, 2.0f, 7.0f, 0.0f}},
    {3, {0.0f, 5.0f, 7.0f, 0.0f}},
}};

// Plans the unison copies of a wavetable oscillator; it renders nothing. Each block it decides how many copies sound
// (c), the frequency ratio and start phase of each, and per frame each copy's left and right gain; the owner renders
// copies 0..c-1 from these results.
//
// Modes ("Mode"): 0 spread (copies detuned evenly over +-0.06 x "Detune" semitones and panned across the field), 1
// chord (copies play the intervals of one of 12 chords, stacked by octaves), 2 stack (seven copies with fixed detune
// proportions, a centre copy balanced against six side copies by "Mix", random start phases). A fractional "Voices"
// fades the newest copy; gains and pans glide over 200 ms for a full move, the stereo width through an interpolating
// low-pass. Each frame's gains are normalised per channel: every gain is divided by the square root of that channel's
// sum of gains, so equal copies give 1/sqrt(c) each.
//
// Inputs (modulation, one value per block): 0 "Voices", 1 "Detune", 2 "Stereo", 3 "Chord", 4 "Mix". No outputs.
// Parameter values are limited to their ranges when read, whatever was stored.
class Unison : public UnitModule
{
public:
    static constexpr uint32_t kMaxVoices = 8;

    enum EParam : uint32_t
    {
        eMode = 0,     // discrete 0 spread, 1 chord, 2 stack
        eVoices,       // 1..M, fractional
        eDetune,       // 0..1 (the timbre engine re-maps it to 0..10)
        eStereo,       // stereo width 0..1
        eChord,        // discrete 0..11
        eMix,          // centre-to-sides balance of the stack mode
        eOn,           // on above 0.5
        ePhaseControl, // scale of the spread mode's start phases, read at reset
        eNumParams
    };

    // Pan positions (0 left, 0.5 centre, 1 right) of copy i when K copies sound, by row K (rows 1..9; row 9 repeats
    // row 8 for the interpolation at 8 copies; row 0 is unused).
    static const std::array<std::array<float, kMaxVoices>, 10> kPanTable;
    // Start phase pattern in cycles, by copy number modulo 8.
    static constexpr std::array<float, 8> kPhasePattern{0.0f,      0.25f,     0.375f, 0.472222f,
                                                        0.055555f, 0.483333f, 0.05f,  0.988888f};
    // Detune proportions of the stack mode's copies 1..6.
    static constexpr std::array<float, 6> kStackFactors{0.105f, 0.063f, 0.021f, -0.0223125f, -0.0669375f, -0.1115625f};

    // `maxVoices` (M) is 1..8; anything else throws CException. A seed of 0 seeds the stack mode's random phases from
    // the system clock.
    Unison(std::string name, uint32_t maxVoices, uint32_t seed = 0);
    ~Unison() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Results of the last Process.
    uint32_t GetMaxVoices() const noexcept { return mMaxVoices; }
    uint32_t GetVoiceCount() const noexcept { return mVoiceCount; }
    uint32_t GetNewVoices() const noexcept { return mNewVoices; }
    const float* GetRatios() const noexcept { return mRatios.data(); }
    const float* GetStartPhases() const noexcept { return mStartPhases.data(); }
    // Per-frame gains of copy `voice` (< M); null before DoInit.
    const float* GetLeftGains(uint32_t voice) const noexcept { return mLeft[voice]; }
    const float* GetRightGains(uint32_t voice) const noexcept { return mRight[voice]; }
    // The smoothed stereo amount per frame.
    const float* GetStereoAmounts() const noexcept { return mStereoChannel; }
    bool IsStereo() const noexcept { return mStereo; }

    // Gain target of a copy for a voice value, and its pan target (the pan table interpolated by the fraction).
    static float GainTarget(float voiceValue, uint32_t voice) noexcept;
    static float PanTarget(float voiceValue, uint32_t voice) noexcept;
    // Marsaglia's 32-bit xorshift (13, 17, 5): the next state, which is also the draw.
    static uint32_t NextRandom(uint32_t& state) noexcept;

private:
    void ComputeStartPhases();
    float VoiceValue(const ModuleBlock& block);
    float StereoAmount(const ModuleBlock& block);
    void ComputeRatios(const ModuleBlock& block, float newestGain);

    uint32_t mMaxVoices;
    int32_t mMode = 0;
    bool mOn = true;
    float mPhaseControl = 1.0f;
    float mLastVoiceValue = 0.0f;
    uint32_t mPreviousCount = 1;
    uint32_t mVoiceCount = 1;
    uint32_t mNewVoices = 0;
    bool mStereo = false;
    float mLastStereoAmount = -1.0f;
    uint32_t mSeed;
    std::array<float, kMaxVoices> mRatios{};
    std::array<float, kMaxVoices> mStartPhases{};
    std::array<SmootherSRL, kMaxVoices> mGainSmoothers;
    std::array<SmootherSRL, kMaxVoices> mPanSmoothers;
    SmootherInterpLPF mStereoSmoother{0.2};
    uint32_t mChannelSize = 0;
    std::vector<float, platform::AlignedAllocator<float>> mWorkBuffer;
    float* mStereoChannel = nullptr;
    std::array<float*, kMaxVoices> mLeft{};
    std::array<float*, kMaxVoices> mRight{};
};

} // namespace Quorvel::dsp
