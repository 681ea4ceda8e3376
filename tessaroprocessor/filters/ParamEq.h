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

// One band of the parametric equaliser: a trapezoidal state-variable filter whose low-, band- and high-pass outputs
// are mixed into one of six band types. The coefficients (R, g, h and the three output weights) are computed once per
// block and ramped linearly over the block into per-sample arrays; an unchanged band keeps its arrays from before.
class ParamEqBand
{
public:
    enum EType : int32_t
    {
        eLowPass = 0,
        eBandPass,
        eHighPass,
        eLowShelf,
        eBell,
        eHighShelf,
        eTypeCount
    };

    // The coefficients of one computation.
    struct SCoefficients
    {
        float mR = 0.0f;
        float mG = 0.0f;
        float mLP = 0.0f;
        float mBP = 0.0f;
        float mHP = 0.0f;
        float mH = 1.0f;
    };

    // Sizes the coefficient arrays for blocks of up to `blockLength` frames (the ramp length).
    void Init(uint32_t blockLength);
    // Zeroes the filter state of both channels.
    void ClearState() noexcept;
    // The next coefficient computation takes effect without a ramp.
    void RequestSnap() noexcept { mSnap = true; }

    // Step 3: coefficients from the band type, the amplitude A (10^(dB/40)), the cutoff as a fraction of the sample
    // rate and k = 1/Q; only the parts whose inputs changed are recomputed. A type change clears the state and snaps.
    void ComputeCoefficients(int32_t type, float a, float w, float k) noexcept;
    // Step 4: rewrites the per-sample arrays where the coefficients moved in this block or in the one before.
    void FillArrays() noexcept;
    // Filters `frames` samples of one or two channels (out may equal in).
    void Process(const float* in0, const float* in1, float* out0, float* out1, uint32_t frames) noexcept;

    // The coefficients every computation so far leads to, and the per-sample arrays (for tests).
    static SCoefficients Compute(int32_t type, float a, float w, float k) noexcept;
    const SCoefficients& GetCurrent() const noexcept { return mCurrent; }
    const float* GetArray(uint32_t index) const noexcept { return mArrays.get() + index * mCapacity; }
    float GetState(uint32_t channel, uint32_t which) const noexcept { return which == 0 ? mS1[channel] : mS2[channel]; }

    // Array order in the coefficient buffer.
    enum EArray : uint32_t
    {
        eArrayR = 0,
        eArrayG,
        eArrayH,
        eArrayLP,
        eArrayBP,
        eArrayHP,
        eArrayCount
    };

private:
    float* Array(uint32_t index) noexcept { return mArrays.get() + index * mCapacity; }
    void FillRamp(float* out, float previous, float current) const noexcept;
    void FillConstant(float* out, float value) const noexcept;

    // Cached inputs of the last computation; invalid until the first one.
    bool mValid = false;
    int32_t mType = eLowPass;
    float mA = 0.0f;
    float mW = 0.0f;
    float mK = 0.0f;
    float mG0 = 0.0f;

    SCoefficients mCurrent;
    SCoefficients mPrevious;
    // R, g, cLP, cBP, cHP: changed in this block / in the block before.
    std::array<bool, 5> mChanged{};
    std::array<bool, 5> mChangedBefore{};
    bool mSnap = true;

    std::array<float, 2> mS1{};
    std::array<float, 2> mS2{};

    uint32_t mBlockLength = 0;
    float mInvBlockLength = 0.0f;
    uint32_t mCapacity = 0;
    platform::AlignedArray<float> mArrays;
};

// The N-band parametric equaliser (N = 2, 3, 5): bands in series, each of a selectable type with gain, cutoff and Q,
// a global gain scale, optional smoothing of gain, cutoff and Q, and a common cutoff multiplier driven by an FM input.
//
// Inputs (2 + 3N + 3): 0, 1 audio; 2 modulation of "Scale"; 3 .. 2+N of the cutoffs; 3+N .. 2+2N of the gains;
// 3+2N .. 2+3N of the Qs; 3+3N the FM signal; 4+3N modulation of "FMAmount". Outputs: 0, 1 (1 only in stereo).
// Parameters: "Stereo", "Scale", "SmoothOn", "FMAmount", then per group and band K (from 1): "On"K, "Mode"K,
// "Gain"K, "Cutoff"K, "Q"K.
template <uint32_t N>
class ParamEq : public UnitModule
{
    static_assert(N >= 1);

public:
    static constexpr uint32_t kNumBands = N;
    static constexpr uint32_t kNumInputs = 2 + 3 * N + 3;
    static constexpr uint32_t kNumOutputs = 2;
    static constexpr uint32_t kNumParams = 4 + 5 * N;

    enum EParam : uint32_t
    {
        eStereo = 0,
        eScale,
        eSmoothOn,
        eFMAmount,
        eFirstOn
    };

    static constexpr uint32_t kScaleInput = 2;
    static constexpr uint32_t kFMInput = 3 + 3 * N;
    static constexpr uint32_t kFMAmountInput = 4 + 3 * N;

    // Parameter ids of band b (0-based).
    static constexpr uint32_t OnId(uint32_t b) noexcept { return 4 + b; }
    static constexpr uint32_t ModeId(uint32_t b) noexcept { return 4 + N + b; }
    static constexpr uint32_t GainId(uint32_t b) noexcept { return 4 + 2 * N + b; }
    static constexpr uint32_t CutoffId(uint32_t b) noexcept { return 4 + 3 * N + b; }
    static constexpr uint32_t QId(uint32_t b) noexcept { return 4 + 4 * N + b; }
    // Modulation inputs of band b.
    static constexpr uint32_t CutoffInput(uint32_t b) noexcept { return 3 + b; }
    static constexpr uint32_t GainInput(uint32_t b) noexcept { return 3 + N + b; }
    static constexpr uint32_t QInput(uint32_t b) noexcept { return 3 + 2 * N + b; }

    // Smoothing times (seconds) of A, the cutoff, k and the FM multiplier.
    static constexpr double kGainSmoothTime = 0.02;
    static constexpr double kCutoffSmoothTime = 0.02;
    static constexpr double kQSmoothTime = 0.05;
    static constexpr double kFMSmoothTime = 0.01;

    explicit ParamEq(std::string name);
    ~ParamEq() override;

    uint32_t GetLatency() override { return 0; }
    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    const ParamEqBand& GetBand(uint32_t b) const noexcept { return mBands[b]; }
    float GetFMMultiplier() const noexcept { return mFMMultiplier; }
    bool IsStereo() const noexcept { return mStereo; }
    bool IsBandActive(uint32_t b) const noexcept { return mActive[b]; }

private:
    static std::vector<ModuleParam> MakeParameters();
    float FMValue(const ModuleBlock& block) const noexcept;

    float mSampleRate = 44100.0f;
    float mInvSampleRate = 1.0f / 44100.0f;
    bool mStereo = true;
    float mScale = 0.0f;
    bool mSmoothing = false;
    std::array<ParamEqBand, N> mBands;
    std::array<int32_t, N> mTypes{};
    std::array<float, N> mWMin{};
    std::array<float, N> mWMax{};
    std::array<bool, N> mActive{};
    std::vector<SmootherLPF> mASmoothers;
    std::vector<SmootherLPF> mWSmoothers;
    std::vector<SmootherLPF> mKSmoothers;
    SmootherLPF mFMSmoother{kFMSmoothTime, 1};
    float mFMMultiplier = 1.0f;
    float mLastFMAmount = 0.0f;
};

extern template class ParamEq<2>;
extern template class ParamEq<3>;
extern template class ParamEq<5>;

} // namespace Quorvel::dsp
