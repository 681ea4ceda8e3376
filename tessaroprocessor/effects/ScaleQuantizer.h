#pragma once

#include <cstdint>

namespace Quorvel::dsp
{

// Snaps whole semitone offsets to the notes of a scale given as a 12-bit mask (bit k: the note k semitones above the
// root belongs to the scale; the root always does). Entry k is where pitch class k lands, in semitones above the
// same root (0..12, 12 being the next octave's root): the nearest scale note, the lower one on a tie. The root alone
// (masks 0, 1 and every value above 4095) maps every class to 0.
//
// Zero-filled at construction (every class maps to 0 until the first Build). Build and Quantize never allocate.
struct ScaleQuantizer
{
    static constexpr uint32_t kNumClasses = 12;
    static constexpr uint32_t kMaxMask = 4095;

    // Rewrites all 12 entries from the mask.
    void Build(uint32_t mask) noexcept;

    // The quantized form of a whole-semitone offset n (negative included): 12 x floor(n / 12) + entry[n mod 12].
    int32_t QuantizeOffset(int32_t n) const noexcept;

    // The pitch quantizer of the wavetable oscillator: the modulated part of a coarse pitch (modulated minus plain,
    // rounded to the nearest semitone with halves away from zero) snapped to the scale, plus the plain pitch again.
    float Quantize(float modulated, float plain) const noexcept;

    uint32_t mEntries[kNumClasses] = {};
};

} // namespace Quorvel::dsp
