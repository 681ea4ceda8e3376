#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/filters/FilterContainer.h"
#include "tessaroprocessor/filters/MultiModeFilter.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::Processor
{

// The filter effect of the effects racks: the whole filter section (FilterContainer<1>, under the effect's own name)
// followed by a dry/wet mix, output = dry + "DryWet" x (filtered - dry).
//
// Inputs (9): 0, 1 audio; 2 modulation of "DryWet"; 3 of the section's "Drive"; 4-8 modulation sources spread over
// the filter variant's inputs. Parameter ids: the section's 0-216, then "DryWet" (217).
class MultiModeFilterFX : public dsp::ModuleContainer<FilterContainer<1>>
{
public:
    using Base = dsp::ModuleContainer<FilterContainer<1>>;
    using Section = FilterContainer<1>;

    static constexpr uint32_t kNumInputs = 9;
    static constexpr uint32_t kOwnDryWet = 0;
    static constexpr uint32_t kDryWetInput = 2;
    static constexpr double kMixTime = 0.01;

    explicit MultiModeFilterFX(std::string name);
    ~MultiModeFilterFX() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool) override {}
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    Section& GetSection() noexcept { return GetChild<0>(); }
    // The section input that effect input `index` feeds (for the input table), or nothing.
    const std::array<float*, Section::kNumInputs>& GetSectionInputs() const noexcept { return mSectionInputs; }

private:
    dsp::SmootherInterpLPF mMixSmoother{kMixTime, 1};
    uint32_t mCapacity = 0;
    dsp::platform::AlignedArray<float> mMix;
    std::array<float*, Section::kNumInputs> mSectionInputs{};
};

} // namespace Quorvel::Processor

namespace Quorvel::dsp
{

// A compact filter effect: one stereo multimode filter offering low-, high- and band-pass at 12, 24 or 36 dB/oct
// ("Mode" 0-2 with "Slope") and the two combs ("Mode" 3, 4), with a wet/dry mix.
//
// Inputs (5): 0, 1 audio; 2 modulation of "Wet"; 3 of the filter's "Freq" and "CombFreq"; 4 of its "Q". Parameter
// ids: the filter's 0-11, then "Wet", "Mode", "Freq", "Q", "Slope", "CombFreq" (12-17).
class MultiModeFilterPresetHexaloomFX : public ModuleContainer<MultiModeFilter>
{
public:
    using Base = ModuleContainer<MultiModeFilter>;

    enum EOwnParam : uint32_t
    {
        eWet = 0,
        eMode,
        eFreq,
        eQ,
        eSlope,
        eCombFreq,
        eOwnParamCount
    };

    static constexpr uint32_t kNumInputs = 5;
    static constexpr double kMixTime = 0.01;

    explicit MultiModeFilterPresetHexaloomFX(std::string name);
    ~MultiModeFilterPresetHexaloomFX() override;

    // The filter mode id of a "Mode" and "Slope" pair, -1 when the slope is not one of 12, 24, 36 for the types
    // that use it.
    static int32_t ModeIdFor(float mode, float slope) noexcept;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    MultiModeFilter& GetFilter() noexcept { return GetChild<0>(); }

private:
    SmootherInterpLPF mWetSmoother{kMixTime, 1};
    uint32_t mCapacity = 0;
    platform::AlignedArray<float> mWet;
    std::array<float*, MultiModeFilter::eInputCount> mFilterInputs{};
};

} // namespace Quorvel::dsp
