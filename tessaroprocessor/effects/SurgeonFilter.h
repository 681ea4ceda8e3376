#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// A very steep filter for the voice filter: two chains of ten identical second-order Butterworth sections, one
// low-pass and one high-pass (each chain is 30 dB down at its cutoff and falls 120 dB per octave). Mode 0 runs the
// low-pass alone, 1 the high-pass alone, 2 both in parallel (band-reject: edges a ratio r above and below the centre),
// 3 both in series (band-pass: edges r below and above). r = 2^(W / 50), W being "Width" (band-reject) or "WidthBP"
// (band-pass) in fiftieths of an octave. A mode change fades the output out over 100 ms, switches, and fades it back
// in.
//
// Parameters: 0 "Freq" (20..20000 Hz, exponential: the cutoff curve of the voice filter), 1 "Mode" (0..3),
// 2 "Width", 3 "WidthBP" (declared 0..1; the owner re-ranges them to 5..50 and 70..200), 4 "Stereo" (normalized
// above 0.5), 5 "FMAmount" (0..1).
// Inputs: 0, 1 audio; 2 modulates "Freq", 3 the width in use, 4 "FMAmount"; 5 is the frequency-modulation source
// (first sample, ten octaves per unit of "FMAmount"; a missing input counts as none). Outputs 0, 1; in mono only
// output 0 is written (the mode fade still scales both).
//
// Audio thread only; UpdateParameters and Process never allocate.
class SurgeonFilter : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eFreq = 0,
        eMode,
        eWidth,
        eWidthBP,
        eStereo,
        eFmAmount,
        eNumParams
    };
    enum EMode : uint32_t
    {
        eLowPass = 0,
        eHighPass,
        eBandReject,
        eBandPass
    };
    enum EFadeState : uint32_t
    {
        eFadeIdle = 0,
        eFadeOut,
        eFadeIn
    };

    static constexpr uint32_t kNumSections = 10;
    static constexpr uint32_t kFmSourceInput = 5;

    explicit SurgeonFilter(std::string name = "SurgeonFilter");
    ~SurgeonFilter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Clears the input and section memories; the next update recomputes the coefficients.
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    uint32_t GetMode() const noexcept { return mMode; }
    EFadeState GetFadeState() const noexcept { return mFadeState; }
    float GetLowPassCutoff() const noexcept { return mLowPassCutoff; }
    float GetHighPassCutoff() const noexcept { return mHighPassCutoff; }
    float GetRatio() const noexcept { return mRatio; }

    struct SCoefficients
    {
        float mB0 = 0.0f;
        float mB1 = 0.0f;
        float mB2 = 0.0f;
        float mA1 = 0.0f;
        float mA2 = 0.0f;
    };
    // Second-order Butterworth sections by the bilinear transform.
    static SCoefficients LowPassCoefficients(double cutoff, double sampleRate) noexcept;
    static SCoefficients HighPassCoefficients(double cutoff, double sampleRate) noexcept;

private:
    struct SSection
    {
        float mY1[2] = {0.0f, 0.0f};
        float mY2[2] = {0.0f, 0.0f};
    };
    struct SChain
    {
        SSection mSections[kNumSections];
    };

    double ComputeFrequency(const ModuleBlock& block);
    void SelectMode();
    void UpdateBandEdges() noexcept;
    void ClearStates() noexcept;
    // One sample of one lane through a chain: x, x1, x2 in; returns the last section's y and leaves its previous
    // y[n-1] and y[n-2] (before the shift) in lastY1 and lastY2.
    static float RunChain(SChain& chain, const SCoefficients& c, uint32_t lane, float x, float x1, float x2,
                          float& lastY1, float& lastY2) noexcept;
    float ProcessSample(uint32_t lane, float x) noexcept;

    bool mStereo = false;
    float mSampleRate = 44100.0f;
    double mFrequency = 1000.0;
    uint32_t mMode = eLowPass;
    bool mRunLowPass = true;
    bool mRunHighPass = false;
    bool mBandPass = false;
    bool mRecomputePending = true;
    float mFreqMin = 20.0f;
    float mFreqMax = 20000.0f;
    float mWidth = 0.0f;
    float mRatio = 1.0f;
    float mX1[2] = {0.0f, 0.0f};
    float mX2[2] = {0.0f, 0.0f};
    SChain mLowPass;
    SChain mHighPass;
    float mLowPassCutoff = 30.0f;
    float mHighPassCutoff = 10000.0f;
    SCoefficients mLowPassCoef;
    SCoefficients mHighPassCoef;
    EFadeState mFadeState = eFadeIdle;
    SmootherSRL mFade{0.1f, 1, 1.0f};
    SmootherLPF mFrequencySmoother{0.005, 1};
    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mFadeBuffer;
};

} // namespace Quorvel::dsp
