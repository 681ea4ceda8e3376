#pragma once

#include "tessaroprocessor/core/ConstantTables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{

// One stage of the half-band cascade: doubles or halves the sample rate once with a polyphase half-band FIR filter.
// One phase of the filter holds only the centre tap (a gain and a delay), the other is a short FIR whose
// coefficients are stored in groups of four, each group newest-last: coefficient 4j + l multiplies the input
// 4j + 3 - l samples back (so coefficient 3 meets the current input and coefficient 4 the one seven samples back).
//
// Each half keeps its own history so blocks can follow each other without seams. Call Configure before use; it
// sizes the histories for the largest block the stage will be given.
struct HalfBandStage
{
    // Upsampling half.
    std::vector<float> mUpCoefs;   // odd phase, a multiple of 4 long, possibly empty
    float mUpCentreGain = 1.0f;    // c
    uint32_t mUpCentreDelay = 0;   // D, in input samples, at most mUpHistoryLength
    uint32_t mUpHistoryLength = 0; // N
    std::vector<float> mUpHistory; // N + the largest input block

    // Downsampling half.
    uint32_t mDownHistoryLength = 0; // N'
    std::vector<float> mDownHistory; // N' + twice the largest output block
    std::vector<float> mDownCoefs;   // odd phase, natural order, a multiple of 4 long, possibly empty
    uint32_t mDownCentreDelay = 0;   // D', in input samples, at most mDownHistoryLength
    float mDownCentreGain = 1.0f;    // c'

    uint32_t mMaxBlock = 0; // largest n either half accepts

    // Sets both halves and sizes the histories (zeroed) for blocks of at most maxBlock low-rate samples. History
    // lengths shorter than the coefficients or the centre delays need are raised to what they need.
    void Configure(std::vector<float> upCoefs, float upCentreGain, uint32_t upCentreDelay, std::vector<float> downCoefs,
                   float downCentreGain, uint32_t downCentreDelay, uint32_t maxBlock);

    // Reads n samples and writes 2n. `output` may be `input` (in-place upsampling). n is at most mMaxBlock.
    void Upsample(const float* input, float* output, uint32_t n) noexcept;
    // Reads 2n samples and writes n. `output` may be `input`. n is at most mMaxBlock.
    void Downsample(const float* input, float* output, uint32_t n) noexcept;
    // Zeroes both histories.
    void Reset() noexcept;
};

// Raises one audio channel to an integer multiple of the base sample rate and brings it back, so that a nonlinear
// or resonant stage can run at the higher rate without audible aliasing. One object serves one channel in both
// directions (each direction has its own filter state). Three filter kinds:
//
// - IIR (mode 0): a cascade of second-order sections (1 + b1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2) from an
//   IIRDesign, run at the oversampled rate in transposed direct form II. Interpolation inserts zeros and scales by
//   factor x g, decimation scales by g and keeps the filtered first sample of every group of factor samples.
// - FIR (mode 1): the linear-phase kernel of the factor, polyphase (only the non-zero inputs are multiplied when
//   interpolating, only the kept outputs are computed when decimating).
// - Half-band (mode 2): a cascade of one HalfBandStage per factor of two (factors 2, 4, 8, 16, 32).
//
// A factor is limited to 32. In the IIR and half-band kinds a factor without a filter gives a silent oversampler
// (zeros out, latency 0); in the half-band kind factor 1 passes the signal through. In the FIR kind a factor without
// a kernel uses the one-tap unit kernel: zero insertion without filtering and plain decimation, so the round trip
// returns the input unchanged (latency 0) but nothing suppresses images or aliases.
//
// A value type: owners build a new one and assign it over the old one when the rate or the factor changes. Upsample,
// Downsample and Reset never allocate; blocks of any length may be passed and give the same result as one long block.
// Input and output of Upsample and Downsample never overlap.
class Oversampler
{
public:
    enum EMode : uint32_t
    {
        eModeIir = 0,
        eModeFir = 1,
        eModeHalfBand = 2,
    };

    static constexpr uint32_t kMaxFactor = 32;

    // One IIR section: its coefficients, then the interpolator's and the decimator's state pairs.
    struct SSection
    {
        float mB1 = 0.0f;
        float mA1 = 0.0f;
        float mA2 = 0.0f;
        float mUpS1 = 0.0f;
        float mUpS2 = 0.0f;
        float mDownS1 = 0.0f;
        float mDownS2 = 0.0f;
    };

    // Factor 1 with the silent design: zeros out.
    Oversampler();
    // The steep IIR design of the factor (limited to 32), the silent design when the factor has none.
    explicit Oversampler(uint32_t factor);
    // The caller's design (copied), the factor used unchanged (a factor above 32 is limited to 32).
    Oversampler(uint32_t factor, const IIRDesign& design);
    // The filter kind by mode; the IIR mode takes the steep design of the factor. An unknown mode gives the IIR one.
    Oversampler(uint32_t factor, EMode mode);

    // Replaces everything by an IIR oversampler for the factor and design (states cleared).
    void Rebuild(uint32_t factor, const IIRDesign& design);

    // input: n base-rate samples; output: n x factor samples.
    void Upsample(const float* input, float* output, uint32_t n) noexcept;
    // input: n x factor samples; output: n base-rate samples.
    void Downsample(const float* input, float* output, uint32_t n) noexcept;
    // Clears every filter state: silence in gives exact zeros out from the first sample on.
    void Reset() noexcept;

    uint32_t GetFactor() const noexcept { return mFactor; }
    EMode GetMode() const noexcept { return mMode; }
    // Delay of the whole up-and-down path at low frequencies, in base-rate samples.
    uint32_t GetLatency() const noexcept { return mLatency; }
    // The design gain g and the interpolation gain factor x g (IIR mode).
    float GetGain() const noexcept { return mGain; }
    float GetUpGain() const noexcept { return mUpGain; }
    const std::vector<SSection>& GetSections() const noexcept { return mSections; }
    size_t GetNumHalfBandStages() const noexcept { return mStages.size(); }

    // Base-rate samples handled per inner pass of the FIR and half-band kinds (longer blocks are cut into passes).
    static constexpr uint32_t kChunk = 64;
    // IIR states below this magnitude are flushed to 0 every kFlushInterval oversampled samples, so that a decaying
    // tail never reaches denormal numbers.
    static constexpr float kStateFloor = 1e-15f;
    static constexpr uint32_t kFlushInterval = 256;

private:
    void BuildIir(uint32_t factor, const IIRDesign& design);
    void BuildFir(uint32_t factor);
    void BuildHalfBand(uint32_t factor);

    void UpsampleIir(const float* input, float* output, uint32_t n) noexcept;
    void DownsampleIir(const float* input, float* output, uint32_t n) noexcept;
    void UpsampleFir(const float* input, float* output, uint32_t n) noexcept;
    void DownsampleFir(const float* input, float* output, uint32_t n) noexcept;
    void UpsampleHalfBand(const float* input, float* output, uint32_t n) noexcept;
    void DownsampleHalfBand(const float* input, float* output, uint32_t n) noexcept;

    uint32_t mFactor = 1;
    EMode mMode = eModeIir;
    uint32_t mLatency = 0;
    // Nothing but zeros comes out (a factor without a filter).
    bool mSilent = true;
    float mGain = 0.0f;
    float mUpGain = 0.0f;

    // IIR.
    std::vector<SSection> mSections;
    uint32_t mUpFlushCount = 0;
    uint32_t mDownFlushCount = 0;

    // FIR: the kernel (L taps) split by phase for interpolation (phase p holds taps p, p + F, ..., times the
    // interpolation gain), the kernel reversed for decimation, and the two histories (newest last).
    std::vector<std::vector<float>> mFirPhases;
    std::vector<float> mFirReversed;
    std::vector<float> mFirUpHistory;   // longest phase - 1 + kChunk base samples
    std::vector<float> mFirDownHistory; // L - 1 + kChunk x factor oversampled samples
    uint32_t mFirUpKeep = 0;
    uint32_t mFirDownKeep = 0;

    // Half-band: stages from the base rate upwards, and a work area for decimation.
    std::vector<HalfBandStage> mStages;
    std::vector<float> mWork;
};

// Constructs `oversampler` anew: the factor (limited to 32) with mode 0 (IIR, steep design), 1 (FIR kernel) or 2
// (half-band cascade). The last argument is reserved and ignored.
void CreateOversampler(Oversampler& oversampler, uint32_t factor, uint32_t mode, uint32_t reserved);

// The half-band prototype of a cascade stage: stage 0 raises the base rate, later stages the rates above it.
// Returns the M odd-phase taps g of the symmetric low-pass prototype h of 2M + 1 taps (M a multiple of 4):
// g[m] = h[2m + 1], the centre tap h[M] is 0.5 and every other even tap is 0; the odd taps sum to 0.5, so both
// phases have unity gain at DC.
std::vector<float> HalfBandOddTaps(uint32_t stageIndex);

} // namespace Quorvel::dsp
