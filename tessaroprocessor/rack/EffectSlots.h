#pragma once

// The effect slots of the two racks: the main rack's slot (eighteen effect types) and the sub-processor's slot
// (twenty). Both hold every type at once (FXVariant) and differ in the types at "ModuleType" 12 and 15 and in the two
// types the sub-processor slot adds at 19 and 20.

#include "tessaroprocessor/rack/FXVariant.h"
#include "tessaroprocessor/rack/SlotEffects.h"

#include <cstdint>
#include <string>

namespace Quorvel::engine
{

using MainFXVariantBase =
    FXVariant<dsp::Reverb, dsp::Delay, dsp::SpaceEchoLite, dsp::OctaverDelay, dsp::Chorus, dsp::Juno6Chorus,
              dsp::Flanger, dsp::Phaser, dsp::Compressor, dsp::MultibandCompressor, Processor::BitCrusherFX,
              Processor::MultiModeFilterFX, dsp::ParamEq<5>, dsp::StereoPan, Processor::EmphasisDist,
              dsp::FlangerBelLite, dsp::SuperUnison, dsp::TranceGate>;

using SubFXVariantBase =
    FXVariant<dsp::Reverb, dsp::Delay, dsp::SpaceEchoLite, dsp::OctaverDelay, dsp::Chorus, dsp::Juno6Chorus,
              dsp::Flanger, dsp::Phaser, dsp::Compressor, dsp::MultibandCompressor, Processor::BitCrusherFX,
              dsp::MultiModeFilterPresetHexaloomFX, dsp::ParamEq<5>, dsp::StereoPan,
              Processor::DistoContainer<Processor::DistoDefaultFilterModes>, dsp::FlangerBelLite,
              dsp::SuperUnison, dsp::TranceGate, Processor::EmphasisDist, Processor::MultiModeFilterFX>;

// "ModuleType" values shared by both slots (0 .. 18; 12 and 15 differ by slot).
enum ESlotEffectType : uint32_t
{
    eSlotBypassed = 0,
    eSlotReverb,
    eSlotDelay,
    eSlotSpaceEcho,
    eSlotOctaverDelay,
    eSlotChorus,
    eSlotJuno6Chorus,
    eSlotFlanger,
    eSlotPhaser,
    eSlotCompressor,
    eSlotMultibandCompressor,
    eSlotBitCrusher,
    eSlotFilter,
    eSlotParamEq,
    eSlotStereoPan,
    eSlotDistortion,
    eSlotFlangerBelLite,
    eSlotSuperUnison,
    eSlotTranceGate,
    // Sub-processor slot only.
    eSlotEmphasisDist,
    eSlotMultiModeFilterFX,
};

// A slot of the main effects rack: 813 parameter ids (796 for the effect types, then the seventeen own), 145 inputs.
class MainFXVariant : public MainFXVariantBase
{
public:
    static constexpr uint32_t kNumParameters = 813;

    explicit MainFXVariant(std::string name);
    ~MainFXVariant() override;

    // Parameter names the per-type settings did not find while the slot was built (0 when every type is complete).
    uint32_t GetSettingMisses() const noexcept { return mSettingMisses; }

private:
    uint32_t mSettingMisses = 0;
};

// A slot of the sub-processor's effects rack: 895 parameter ids (878 + 17 own), 154 inputs.
class SubFXVariant : public SubFXVariantBase
{
public:
    static constexpr uint32_t kNumParameters = 895;

    explicit SubFXVariant(std::string name);
    ~SubFXVariant() override;

    uint32_t GetSettingMisses() const noexcept { return mSettingMisses; }

private:
    uint32_t mSettingMisses = 0;
};

} // namespace Quorvel::engine
