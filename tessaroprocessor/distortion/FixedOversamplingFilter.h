#pragma once

#include <cstdint>

namespace Quorvel::dsp
{

// The fixed 2x oversampling path of the simple waveshaping modules (Waveshaper, Wavefolder): a fourth-order
// Chebyshev type I low-pass (1 dB ripple, edge at 20000/44100 of the oversampled Nyquist frequency, unity gain at
// DC), used once as interpolator and once as decimator, independent of the sample rate. Both run in transposed
// direct form II, in polyphase form: the interpolator is fed (2x, 0) per input sample and yields two oversampled
// values a and b; the decimator is fed the two shaped values and only its first output is kept.
//
// H(z) = 0.043332368 (1 + 4 z^-1 + 6 z^-2 + 4 z^-3 + z^-4)
//        / (1 - 1.151526 z^-1 + 1.3424125 z^-2 - 0.762187 z^-3 + 0.26461843 z^-4)
struct SFixedOversamplingState
{
    // Numerator coefficients, and their doubled form for the zero-stuffed interpolator input.
    static constexpr float kB0 = 0.043332368f;
    static constexpr float kB1 = 0.17332947f;
    static constexpr float kB2 = 0.2599942f;
    static constexpr float kB0x2 = 0.086664736f;
    static constexpr float kB1x2 = 0.34665895f;
    static constexpr float kB2x2 = 0.5199884f;
    // Denominator coefficients (signs as they enter the recursions).
    static constexpr float kA1 = 1.151526f;
    static constexpr float kA2 = 1.3424125f;
    static constexpr float kA3 = 0.762187f;
    static constexpr float kA4 = 0.26461843f;

    // The last oversampled value (the second of the previous pair), the shaping law's memory.
    float mPrevious = 0.0f;
    float mS1 = 0.0f;
    float mS2 = 0.0f;
    float mS3 = 0.0f;
    float mS4 = 0.0f;
    float mD1 = 0.0f;
    float mD2 = 0.0f;
    float mD3 = 0.0f;
    float mD4 = 0.0f;

    void Clear() noexcept { *this = SFixedOversamplingState(); }

    // Interpolates one input sample into the oversampled pair (a, b) without updating the states.
    void Interpolate(float x, float& a, float& b) const noexcept
    {
        a = mS1 + kB0x2 * x;
        b = mS2 + kB1x2 * x + kA1 * a;
    }

    // Runs one input sample through the path: interpolation, law(previous, a) and law(a, b), decimation. Returns
    // the decimated output and leaves the oversampled pair in a and b.
    template <typename Law>
    float Process(float x, Law&& law, float& a, float& b) noexcept
    {
        Interpolate(x, a, b);
        const float y1 = law(mPrevious, a);
        const float y2 = law(a, b);
        const float out = mD1 + kB0 * y1;
        const float o2 = mD2 + kB1 * y1 + kA1 * out + kB0 * y2;

        const float s1 = mS3 + kB2x2 * x - kA2 * a + kA1 * b;
        const float s2 = mS4 + kB1x2 * x + kA3 * a - kA2 * b;
        mS3 = kB0x2 * x - kA4 * a + kA3 * b;
        mS4 = -kA4 * b;
        mS1 = s1;
        mS2 = s2;
        mPrevious = b;

        const float d1 = mD3 + kB2 * y1 - kA2 * out + kB1 * y2 + kA1 * o2;
        const float d2 = mD4 + kB1 * y1 + kA3 * out + kB2 * y2 - kA2 * o2;
        mD3 = kB0 * y1 - kA4 * out + kB1 * y2 + kA3 * o2;
        mD4 = kB0 * y2 - kA4 * o2;
        mD1 = d1;
        mD2 = d2;
        return out;
    }

    // Flushes states too small to matter, so that a decaying tail never turns denormal.
    void FlushDenormals() noexcept
    {
        constexpr float kFloor = 1e-20f;
        float* states[] = {&mPrevious, &mS1, &mS2, &mS3, &mS4, &mD1, &mD2, &mD3, &mD4};
        for (float* s : states)
        {
            if (*s<kFloor&& * s> - kFloor)
            {
                *s = 0.0f;
            }
        }
    }
};

// Rounds a block size up to a multiple of four (at least four).
inline uint32_t RoundUpToFour(uint32_t n) noexcept
{
    return n == 0 ? 4u : ((n + 3u) / 4u) * 4u;
}

} // namespace Quorvel::dsp
