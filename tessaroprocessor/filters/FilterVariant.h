#pragma once

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/ModuleVariant.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/PhaserFilter.h"
#include "tessaroprocessor/effects/Ripple.h"
#include "tessaroprocessor/effects/SurgeonFilter.h"
#include "tessaroprocessor/filters/LofiFilter.h"
#include "tessaroprocessor/filters/MS20VCF.h"
#include "tessaroprocessor/filters/MultiModeFilter.h"
#include "tessaroprocessor/filters/MultiPeakFilter.h"
#include "tessaroprocessor/filters/RageFilter.h"
#include "tessaroprocessor/filters/ReverbFilter.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::Processor
{

using FilterVariantBase =
    engine::ModuleVariant<2, 2, dsp::MultiModeFilter, dsp::Ripple, dsp::ReverbFilter, dsp::MultiPeakFilter,
                          dsp::PhaserFilter, engine::IOSubset<dsp::LofiFilter, 8, 2>, PluginCommon::RageFilter,
                          dsp::SurgeonFilter, dsp::MS20VCF>;

// The selectable filter of the voice filter and of the filter effect: nine filter types, one of which runs per block.
// On top of the variant's selection, bypass and fades it offers one 41-position type selector ("AllTypes": a filter
// type plus its sub-mode, changed under a 100 ms fade-out/fade-in), a cutoff and a resonance shared by all types (by
// parameter links), key tracking of the cutoff, gain staging around the two overdriven types and read-back
// parameters that report the effective (modulated) values of the main controls.
//
// Inputs (19): 0, 1 audio; 2 cutoff modulation; 3 resonance modulation; 4 "PitchEnvAmount" modulation; 5 the pitch
// envelope (per sample); 6 second cutoff modulation; 7, 8, 9 to the ripple filter; 10 damping modulation and 11 to the
// resonator; 12 spread modulation of the multi-peak filter; 13-16 the lo-fi filter's modulations; 17 spread modulation
// of the surgeon filter; 18 drive modulation of the rage filter. Outputs: 0, 1.
//
// Parameter ids: the alternatives' 185, then "ModuleType" .. "FadeOnModuleChange" (185-189), then the own ones below
// (190-207).
class FilterVariant : public FilterVariantBase
{
public:
    using Base = FilterVariantBase;

    enum EAlternative : uint32_t
    {
        eMultiModeFilter = 0,
        eRipple,
        eReverbFilter,
        eMultiPeakFilter,
        ePhaserFilter,
        eLofiFilter,
        eRageFilter,
        eSurgeonFilter,
        eMS20VCF,
        eAlternativeCount
    };

    // Own parameter indices (after the five of the variant).
    enum EOwnParam : uint32_t
    {
        eCutoff = eVariantParamCount,
        eResonance,
        ePitchEnvAmount,
        eKeyTracking,
        eKeyTrackNote,
        eKeyTrackMultiplier,
        eSurgeonSpread,
        eAllTypes,
        eCutoffFeedback,
        eResonanceFeedback,
        eSurgeonSpreadFeedback,
        eLofiDownSampleFreqFeedback,
        eRageDriveFeedback,
        eReverbDampingFeedback,
        eMultiPeakSpreadFeedback,
        eLofiPreFilterFreqShiftFeedback,
        eLofiPostFilterFreqShiftFeedback,
        eComputeFeedback,
        eOwnParamCount
    };

    static constexpr uint32_t kNumInputs = 19;
    static constexpr uint32_t kNumVariantInputs = 49;
    static constexpr uint32_t kNumAlternativeParams = 185;
    static constexpr uint32_t kNumParams = kNumAlternativeParams + eOwnParamCount;
    static constexpr uint32_t kAllTypesCount = 41;
    // Ids of alternatives' parameters that this variant writes or reads.
    static constexpr uint32_t kMultiModeModeId = 1;
    static constexpr uint32_t kRippleAmountId = 18;
    static constexpr uint32_t kReverbDampingId = 33;
    static constexpr uint32_t kMultiPeakModeId = 37;
    static constexpr uint32_t kMultiPeakSpreadId = 40;
    static constexpr uint32_t kLofiDownSampleFreqId = 53;
    static constexpr uint32_t kLofiPreFilterFreqShiftId = 56;
    static constexpr uint32_t kLofiPostFilterFreqShiftId = 58;
    static constexpr uint32_t kRageStereoId = 170;
    static constexpr uint32_t kRagePresetDistoId = 172;
    // "Drive" of the distortion variant inside the rage filter's distortion module.
    static constexpr uint32_t kRageDriveId = 126;
    static constexpr uint32_t kSurgeonModeId = 174;
    static constexpr uint32_t kMS20TypeId = 183;

    // Seconds of the "AllTypes" fade-out and fade-in.
    static constexpr float kTypeFadeTime = 0.1f;

    explicit FilterVariant(std::string name);
    ~FilterVariant() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    // Selects the filter type and sub-mode of "AllTypes" position `position` (plain values through SetParameterValue);
    // positions outside 0..40 change nothing. The fade target becomes 1.
    void ApplyFilterType(float position);
    // Writes the read-back parameters (only while "ComputeFeedback" is on).
    void UpdateFeedbackParameters(const dsp::ModuleBlock& block);

    // The container id of own parameter `p`.
    static constexpr uint32_t OwnId(EOwnParam p) noexcept { return kNumAlternativeParams + p; }

    const dsp::SmootherSRL& GetTypeFader() const noexcept { return mTypeFader; }
    // The key-track signal and the cutoff offset handed to the filters (value areas).
    const float* GetKeyTrackBuffer() const noexcept { return mKeyTrack.get() + kValueOffset; }
    float GetCutoffOffset() const noexcept { return mCutoffOffset.get()[kValueOffset]; }
    // The variant's input table of the current block.
    const std::array<float*, kNumVariantInputs>& GetVariantInputs() const noexcept { return mVariantInputs; }

private:
    // Modulation buffers carry their connection marker just before the values.
    static constexpr uint32_t kValueOffset = 4;
    static constexpr float kBufferMarker = 1.41421354f;

    void Configure();
    void FillVariantInputs(const dsp::ModuleBlock& block) noexcept;
    static const float* Input(const dsp::ModuleBlock& block, uint32_t index) noexcept
    {
        return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
    }
    // The block's value of a modulation input (0 when it is not connected).
    static float ModulationValue(const dsp::ModuleBlock& block, uint32_t index) noexcept;

    dsp::SmootherSRL mTypeFader{kTypeFadeTime, 1, 1.0f};
    float mPendingType = 0.0f;
    float mKeyTrackOn = 0.0f;
    float mKeyTrackNote = 0.0f;
    float mKeyTrackMultiplier = 0.0f;

    uint32_t mCapacity = 0;
    // Audio copy left, audio copy right, fade ramp.
    dsp::platform::AlignedArray<float> mScratch;
    dsp::platform::AlignedArray<float> mKeyTrack;
    dsp::platform::AlignedArray<float> mCutoffOffset;
    std::array<float*, kNumVariantInputs> mVariantInputs{};
};

} // namespace Quorvel::Processor
