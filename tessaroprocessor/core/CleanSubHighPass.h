#pragma once

#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>

namespace Quorvel::dsp
{

// The clean-sub stage of the synthesizer: the stereo signal at the chosen point of the chain is high-passed by a
// cascade of four 2-pole Butterworth sections (topology-preserving state-variable filters, high-pass output), all
// tuned to one cutoff that follows the played note, and the clean sub pair, scaled by its per-sample gain (and by the
// amplitude envelope when the stage runs after it), is added back. So the lowest band of the sound is the sub alone.
//
// Life cycle: Prepare (off the audio thread: sizes the work buffers, sets the frequency factor, clears the states);
// then on the audio thread, per block, SetCutoff (in sounding blocks; idle blocks keep the last coefficients) and
// Process where the routing asks for it. The filter states persist from block to block; Reset clears them.
// Process and SetCutoff never allocate, lock, throw or log.
class CleanSubHighPass
{
public:
    static constexpr uint32_t kSectionCount = 4;
    // The damping of each section (close to sqrt(2): a Butterworth pair of poles).
    static constexpr float kDamping = 1.4142071f;
    // Range of the cutoff in Hertz.
    static constexpr float kMinCutoff = 2.0f;
    static constexpr float kMaxCutoff = 20000.0f;
    // The cutoff sits this factor above the reference frequency of the played note.
    static constexpr float kCutoffNoteRatio = 1.4f;
    // The prewarped argument pi x cutoff / sample rate is kept below this, where the tangent approximation holds and
    // the filter stays stable (pi x 20000 / 44100 is just below it; lower sample rates get a cutoff below Nyquist).
    static constexpr float kMaxTanArgument = 1.425f;

    // The signals the mix adds back. Each pointer covers the block's frames; the engine passes 16-byte aligned
    // buffers. A null sub channel or gain adds nothing; a null amplitude adds nothing when the stage runs after the
    // envelope.
    struct SMixInputs
    {
        const float* mSubLeft = nullptr;
        const float* mSubRight = nullptr;
        // The per-sample clean-sub gain (the smoothed "CleanSubVolume").
        const float* mGain = nullptr;
        // The amplitude envelope's output, read only after the envelope.
        const float* mAmplitude = nullptr;
    };

    // One 2-pole section: the frequency factor (pi / sample rate), the gain factor, the coefficients g, b = k + g and
    // h = 1 / ((g + k) g + 1), and the states (s1, s2) of the two channels.
    struct SSection
    {
        float mFrequencyFactor = 0.0f;
        float mGainFactor = 1.0f;
        float mG = 0.0f;
        float mB = kDamping;
        float mH = 1.0f;
        std::array<float, 2> mS1{};
        std::array<float, 2> mS2{};
    };

    CleanSubHighPass() = default;
    CleanSubHighPass(const CleanSubHighPass&) = delete;
    CleanSubHighPass& operator=(const CleanSubHighPass&) = delete;

    // Sets every section's frequency factor to pi / sampleRate, clears the states and sizes the two work buffers for
    // maxFrames frames (at least 4). The coefficients are those of the cutoff last set, recomputed for the new rate.
    // Allocates: call it at set-up, not on the audio thread. Throws std::bad_alloc when storage is short.
    void Prepare(double sampleRate, uint32_t maxFrames);
    // Clears the filter states of every section and channel.
    void Reset() noexcept;

    // The cutoff for a played note: 2^(transposition / 12) x 1.4 x noteFrequency x 2^(pitchEnvAmount x 6 x
    // pitchEnvelope), clamped to 2 .. 20000 Hz. transposition: the engine's transposition in semitones;
    // noteFrequency: the reference frequency of the played note; pitchEnvAmount: the plain value of the filter's
    // pitch-envelope amount with its modulation; pitchEnvelope: the pitch envelope's first sample of the block.
    // A result that is not a number gives the lowest cutoff.
    static float ComputeCutoff(float transposition, float noteFrequency, float pitchEnvAmount,
                               float pitchEnvelope) noexcept;
    // The [7/6] Pade approximant of tan(w), accurate to about 1e-8 relative up to kMaxTanArgument.
    static float ApproximateTan(float w) noexcept;

    // Tunes all four sections to cutoffHz (same frequency for each): w = cutoff x frequency factor (limited to
    // kMaxTanArgument), g = gain factor x tan(w), b = k + g, h = 1 / ((g + k) g + 1). A cutoff that is not a
    // number is ignored (the sections keep their coefficients).
    void SetCutoff(float cutoffHz) noexcept;
    float GetCutoff() const noexcept { return mCutoff; }

    // Filters left and right in place and adds the clean sub:
    //   after-envelope false: out = gain x sub + hp
    //   after-envelope true:  out = amplitude x sub x gain + hp
    // Blocks longer than the prepared length are processed in pieces; 0 frames does nothing. Before Prepare the
    // buffers are left untouched.
    void Process(float* left, float* right, uint32_t frames, const SMixInputs& mix, bool afterEnvelope) noexcept;

    const std::array<SSection, kSectionCount>& GetSections() const noexcept { return mSections; }
    uint32_t GetMaxFrames() const noexcept { return mMaxFrames; }

private:
    void ProcessPiece(float* left, float* right, uint32_t frames, const SMixInputs& mix, bool afterEnvelope) noexcept;
    void UpdateCoefficients() noexcept;

    std::array<SSection, kSectionCount> mSections{};
    float mCutoff = kMinCutoff;
    uint32_t mMaxFrames = 0;
    platform::AlignedArray<float> mWorkLeft;
    platform::AlignedArray<float> mWorkRight;
};

} // namespace Quorvel::dsp
