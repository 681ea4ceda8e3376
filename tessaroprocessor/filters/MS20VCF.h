#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/sources/Oversampler.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// A two-pole filter model with asymmetric clipping of negative excursions in its signal path and a shaped,
// saturating resonance feedback. "Type" below 0.5 selects the high-pass core, at 0.5 or more the low-pass core; both
// share their state. Below 88.2 kHz the core runs at twice the sample rate between an upsampler and a downsampler
// (latency 2 samples). The cutoff is warped by a polynomial in log-frequency before the coefficients are computed
// and may be modulated exponentially at audio rate by input 5 ("FmAmount", 10 octaves per unit at full depth).
// "LimitResonance" replaces the saturating feedback path by a milder shaped one.
//
// Inputs: 0, 1 audio; 2 modulation of "Cutoff"; 3 of "Res"; 4 of "FmAmount"; 5 FM source (audio rate). Outputs 0, 1
// (1 only with "Stereo" at 0.5 or more).
//
// Blocks longer than the block size given to Init are processed up to that size; shorter ones are processed whole.
class MS20VCF : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eCutoff = 0,
        eRes,
        eFmAmount,
        eStereo,
        eType,
        eLimitResonance,
        eParamCount
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputCutoffMod,
        eInputResMod,
        eInputFmAmountMod,
        eInputFM,
        eInputCount
    };

    struct SCoefficients
    {
        float mA = 0.0f;
        float mB = 0.0f;
        float mC = 0.0f;
    };

    explicit MS20VCF(std::string name);
    ~MS20VCF() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;
    // 2 samples while oversampling, else 0.
    uint32_t GetLatency() override;

    // The cutoff after the log-frequency warp (before clamping) for a warp weight kW = 88200 / (F fs).
    static float WarpCutoff(float frequency, float warpWeight) noexcept;
    // The core's coefficients for a frequency in Hz.
    static SCoefficients ComputeCoefficients(float frequency, float warpWeight, float twoPiOverRate) noexcept;
    // The clipping of negative excursions of a state sum, the feedback shaper and the rational saturator.
    static float ClipNegative(float sum) noexcept;
    static float ShapeFeedback(float v) noexcept;
    static float Saturate(float z) noexcept;

    uint32_t GetOversamplingFactor() const noexcept { return mFactor; }
    float GetWarpWeight() const noexcept { return mWarpWeight; }
    float GetOutputGain() const noexcept { return mOutGain; }
    float GetSmoothedCutoff() const noexcept { return mCutoff; }
    float GetSmoothedResonance() const noexcept { return mRes; }
    uint32_t GetCore() const noexcept { return mCore; }

private:
    struct SChannelState
    {
        float mS1 = 0.0f;
        float mS2 = 0.0f;
        float mS3 = 0.0f;
        float mS4 = 0.0f;
    };

    // Runs a core over count samples; step(a, b, c, input, state) advances the state by one sample and returns the
    // output sample.
    template <typename Step>
    void RunCore(SChannelState& state, const float* x, float* y, uint32_t count, Step&& step) noexcept;
    void RunHighPassCore(SChannelState& state, const float* x, float* y, uint32_t count) noexcept;
    void RunLowPassCore(SChannelState& state, const float* x, float* y, uint32_t count) noexcept;

    float mSampleRate = 44100.0f;
    uint32_t mFactor = 1;
    float mRate = 44100.0f;
    float mInvRate = 1.0f / 44100.0f;
    float mTwoPiOverRate = 6.28318548f / 44100.0f;
    float mWarpWeight = 2.0f;
    uint32_t mBlockSize = 0;
    uint32_t mCoefCapacity = 0;
    uint32_t mOversampledCapacity = 0;
    uint32_t mLatency = 0;

    SmootherLPF mCutoffSmoother{0.005, 1};
    SmootherLPF mResSmoother{0.005, 1};
    SmootherLPF mFmSmoother{0.005, 1};
    float mCutoff = 20.0f;
    float mRes = 0.0f;
    float mFm = 0.0f;

    bool mStereo = false;
    uint32_t mCore = 0;
    bool mLimit = false;
    float mL1 = 1.0f;
    float mL2 = 1.0f;
    float mL3 = 0.0f;
    float mOutGain = 0.343f;

    // A, B and C per base-rate sample, then the oversampled inputs and outputs of both channels.
    platform::AlignedArray<float> mCoefBuffer;
    platform::AlignedArray<float> mOversampledBuffer;
    std::array<SChannelState, 2> mState{};
    std::array<Oversampler, 2> mOversamplers;
};

} // namespace Quorvel::dsp
