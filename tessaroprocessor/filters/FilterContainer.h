#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/Waveshaper.h"
#include "tessaroprocessor/filters/FilterVariant.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::Processor
{

// The two feedback channels a filter container writes (all bits set: unset).
struct SFilterTapIndexes
{
    static constexpr uint32_t kUnset = 0xFFFFFFFFu;

    uint32_t mFirst = kUnset;
    uint32_t mSecond = kUnset;

    friend bool operator==(const SFilterTapIndexes&, const SFilterTapIndexes&) = default;
    // Converts to any record of two indexes with the same member names.
    template <typename TPair>
    operator TPair() const requires requires(TPair p)
    {
        p.mFirst;
        p.mSecond;
    }
    {
        return TPair{mFirst, mSecond};
    }
};

// The filter section: a drive stage (the waveshaper, engaged with a 50 ms crossfade while its drive is non-zero or
// modulated, followed by a drive-dependent level compensation) and the filter variant, both at 24 dB below the signal
// level and scaled back afterwards, with two feedback taps (the attenuated input and the filter result, mono).
//
// N is the number of stereo sources: with N = 3 each pair goes through the filter section or straight to the outputs
// ("SplitBypass0".."SplitBypass2"); with N = 1 the one pair is filtered.
//
// Inputs (2N + 21): 0 .. 2N-1 the pairs; 2N modulation of "Drive" (also the waveshaper's drive modulation);
// 2N+1 .. 2N+16 the filter variant's inputs 2-17; 2N+17 .. 2N+19 unused; 2N+20 the variant's input 18. Outputs 0, 1.
// Parameter ids: the waveshaper's 0-5, the filter variant's 6-213, then the own ones (given by the owner):
// "Drive", ["SplitBypass0".."SplitBypass2",] "ComputeFeedback", "FilterBypass".
template <uint32_t N>
class FilterContainer : public dsp::ModuleContainer<dsp::Waveshaper, FilterVariant>
{
    static_assert(N == 1 || N == 3);

public:
    using Base = dsp::ModuleContainer<dsp::Waveshaper, FilterVariant>;

    static constexpr uint32_t kNumInputs = 2 * N + 21;
    static constexpr uint32_t kNumOutputs = 2;
    static constexpr uint32_t kFirstOwnId = dsp::Waveshaper::eNumParams + FilterVariant::kNumParams;
    // Own parameter indices.
    static constexpr uint32_t kOwnDrive = 0;
    static constexpr uint32_t kOwnFirstSplit = 1;
    static constexpr uint32_t kOwnComputeFeedback = N == 3 ? 4 : 1;
    static constexpr uint32_t kOwnFilterBypass = kOwnComputeFeedback + 1;
    static constexpr uint32_t kNumOwnParams = kOwnFilterBypass + 1;
    // Filter variant parameters reached through the own links, as container ids.
    static constexpr uint32_t kVariantFirstId = dsp::Waveshaper::eNumParams;
    static constexpr uint32_t kVariantBypassId =
        kVariantFirstId + FilterVariant::kNumAlternativeParams + FilterVariant::eBypass;
    static constexpr uint32_t kVariantComputeFeedbackId =
        kVariantFirstId + FilterVariant::OwnId(FilterVariant::eComputeFeedback);

    static constexpr float kInputAttenuation = 0.0630957f;
    static constexpr float kOutputGain = 15.848932f;
    static constexpr float kEngageTime = 0.05f;
    static constexpr double kDriveSmoothTime = 0.002;
    // The level compensation of the drive stage at drive 0, 0.1, .., 1.0 (and 1.1 for the interpolation).
    static constexpr std::array<float, 12> kDriveGain{1.0f,        0.891251f,   0.7943282f, 0.7079458f,
                                                      0.63095737f, 0.56234133f, 0.5411695f, 0.5207948f,
                                                      0.5f,        0.5f,        0.5f,       0.5f};

    // The own parameters of this size of container, with their names and laws.
    static std::vector<dsp::ModuleParam> MakeParameters();
    // The compensation gain at smoothed drive d (0..1).
    static float DriveGain(float d) noexcept;

    // `zero` is an optional always-zero sample the owner may read back.
    FilterContainer(std::string name, uint32_t numInputs, uint32_t numOutputs, std::vector<dsp::ModuleParam> ownParams,
                    const float* zero = nullptr);
    ~FilterContainer() override;

    // The configuration every owner applies after construction: the waveshaper's drive (0..28) and output gain
    // (-24..3 dB, at -6.7 dB) ranges, stereo, fully wet and compensated; the own "Drive", "ComputeFeedback" and
    // "FilterBypass" linked to the waveshaper's "Drive", the variant's "ComputeFeedback" and its "Bypass".
    void ApplyStandardConfiguration();

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool) override {}
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    void SetFeedbackIndexes(uint32_t first, uint32_t second) noexcept { mTaps = {first, second}; }
    SFilterTapIndexes GetFeedbackIndexes() const noexcept { return mTaps; }
    const float* GetZeroInput() const noexcept { return mZero; }

    dsp::Waveshaper& GetWaveshaper() noexcept { return GetChild<0>(); }
    FilterVariant& GetFilterVariant() noexcept { return GetChild<1>(); }
    const dsp::SmootherSRL& GetEngageRamp() const noexcept { return mEngage; }
    // The compensation gain of the last block's first frame.
    float GetDriveGain() const noexcept { return mScratch != nullptr ? Buffer(eGain)[0] : 1.0f; }
    bool IsBypassed() const noexcept { return mBypass; }

private:
    enum EBuffer : uint32_t
    {
        eY0 = 0,
        eY1,
        eZ0,
        eZ1,
        eW0,
        eW1,
        eX0,
        eX1,
        eRamp,
        eDrive,
        eGain,
        eBufferCount
    };

    float* Buffer(EBuffer b) const noexcept { return mScratch.get() + static_cast<size_t>(b) * mCapacity; }
    static float* In(const dsp::ModuleBlock& block, uint32_t index) noexcept
    {
        return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
    }

    const float* mZero;
    dsp::SmootherSRL mEngage{kEngageTime, 1, 1.0f};
    dsp::SmootherInterpLPF mDriveSmoother{kDriveSmoothTime, 1};
    bool mBypass = false;
    std::array<bool, N> mSplit{};
    SFilterTapIndexes mTaps;
    uint32_t mCapacity = 0;
    dsp::platform::AlignedArray<float> mScratch;
    std::array<float*, dsp::Waveshaper::kNumInputs> mShaperInputs{};
    std::array<float*, 2> mShaperOutputs{};
    std::array<float*, FilterVariant::kNumInputs> mVariantInputs{};
    std::array<float*, 2> mVariantOutputs{};
};

extern template class FilterContainer<1>;
extern template class FilterContainer<3>;

} // namespace Quorvel::Processor
