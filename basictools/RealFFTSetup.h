#pragma once

#include <cstddef>
#include <cstdint>

struct fftwf_plan_s;

// A real-input FFT of one fixed power-of-two length, with the buffers it needs.
//
// The length is 2^order, order = the integer part of log2(size): a size that is
// not a power of two gives the next lower power of two (1000 gives 512).
//
// Spectra use the packed "CCS" layout of N/2 + 1 complex bins, N + 2 floats:
//   re0, im0, re1, im1, ..., re(N/2), im(N/2)
// where im0 (DC) and im(N/2) (Nyquist) are always 0 on output and ignored on
// input. The forward transform is unscaled (a DC signal of value 1 gives
// re0 = N); the inverse transform is scaled by 1/N, so that a forward then
// inverse transform gives back the signal.
//
// Init is safe to call from any thread. One set-up runs one transform at a
// time: transforms go through the set-up's own work buffers, so threads that
// transform concurrently each need their own set-up.
class RealFFTSetup
{
public:
    // The largest order accepted: 2^27 points.
    static constexpr int kMaxOrder = 27;

    RealFFTSetup() = default;
    // Sets the size and runs Init.
    explicit RealFFTSetup(uint64_t size);
    ~RealFFTSetup();

    RealFFTSetup(RealFFTSetup&& other) noexcept;
    RealFFTSetup& operator=(RealFFTSetup&& other) noexcept;
    RealFFTSetup(const RealFFTSetup&) = delete;
    RealFFTSetup& operator=(const RealFFTSetup&) = delete;

    // The size the next Init uses.
    void SetSize(uint64_t size) { mSize = size; }
    uint64_t GetSize() const { return mSize; }

    // (Re)builds the transform for the current size and replaces the buffers.
    // Throws Quorvel::CException, keeping the previous transform, when the
    // order is outside 1..kMaxOrder (a size below 2 or of 2^28 and more) or
    // the transform cannot be planned.
    void Init();

    bool IsInitialised() const { return mForwardPlan != nullptr; }
    // Order and length of the transform built by the last Init (0 before).
    int GetOrder() const { return mOrder; }
    size_t GetLength() const { return mLength; }
    // Floats of a packed spectrum: GetLength() + 2.
    size_t GetSpectrumSize() const { return mLength + 2; }

    // Forward transform of GetLength() real samples into a packed spectrum of
    // GetSpectrumSize() floats, unscaled. The buffers may overlap.
    void Forward(const float* input, float* spectrum);
    // In place: `data` holds GetSpectrumSize() floats, the signal in its first
    // GetLength() ones.
    void ForwardInPlace(float* data) { Forward(data, data); }

    // Inverse transform of a packed spectrum into GetLength() real samples,
    // scaled by 1/GetLength(). The buffers may overlap.
    void Inverse(const float* spectrum, float* output);
    // In place: `data` holds GetSpectrumSize() floats; the signal is left in
    // its first GetLength() ones.
    void InverseInPlace(float* data) { Inverse(data, data); }

    // The order Init uses for `size`: integer part of log2(size), -1 for 0.
    // Orders outside 1..kMaxOrder are refused by Init.
    static int OrderOfSize(uint64_t size);

private:
    void Release() noexcept;
    void CheckInitialised() const;

    uint64_t mSize = 0;
    int mOrder = 0;
    size_t mLength = 0;
    fftwf_plan_s* mForwardPlan = nullptr;
    fftwf_plan_s* mInversePlan = nullptr;
    float* mRealBuffer = nullptr;    // GetLength() floats, aligned for the plans
    float* mComplexBuffer = nullptr; // GetSpectrumSize() floats, aligned for the plans
};
