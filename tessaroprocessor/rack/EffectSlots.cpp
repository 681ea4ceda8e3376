#include "tessaroprocessor/rack/EffectSlots.h"

#include <array>
#include <tuple>

namespace Quorvel::engine
{

namespace
{

// Common set-up of both slots: the dry/wet links, the per-type settings, the rate-type targets, the send-capable
// types and the modulation routes. `kinds[t]` is the route kind of "ModuleType" t.
template <typename Slot, size_t N>
void SetUpSlot(Slot& slot, const std::array<uint32_t, N>& mixIds, const std::array<uint32_t, N + 1>& kinds)
{
    slot.LinkParameters(Slot::eDryWetInternal, std::span<const uint32_t>(mixIds.data(), mixIds.size()));

    using Mode = typename Slot::ERateTypeMode;
    constexpr uint32_t kNone = Slot::kNone;
    constexpr uint32_t kLfoSync = dsp::IGenerator::eMidiSync;
    constexpr uint32_t kLfoType = dsp::IGenerator::eRateSyncedType;
    slot.SetRateTypeTarget(0, {eSlotStereoPan, kLfoSync, kLfoType, Mode::eSwitchAndType});
    slot.SetRateTypeTarget(1, {eSlotOctaverDelay, 43, 44, Mode::eSwitchAndType});
    slot.SetRateTypeTarget(2, {eSlotJuno6Chorus, 28, kLfoType, Mode::eSwitchAndType});
    slot.SetRateTypeTarget(3, {eSlotDelay, 8, 9, Mode::eSwitchAndType});
    slot.SetRateTypeTarget(4, {eSlotPhaser, kLfoSync, kLfoType, Mode::eSwitchAndType});
    slot.SetRateTypeTarget(5, {eSlotFlangerBelLite, 29, kLfoType, Mode::eSwitchAndType});
    slot.SetRateTypeTarget(6, {eSlotFlanger, 9, 10, Mode::eSwitchAndType});
    slot.SetRateTypeTarget(7, {eSlotTranceGate, kNone, kLfoType, Mode::eTypeOnlyPlusOne});

    slot.SetSendCapableTypes({eSlotReverb, eSlotDelay, eSlotSpaceEcho, eSlotOctaverDelay});
    for (uint32_t t = 0; t < kinds.size(); ++t)
    {
        InstallSlotRoutes(slot, t, kinds[t]);
    }
}

// The per-type settings of every alternative (in "ModuleType" order); the names they did not find.
struct SApplySettings
{
    uint32_t mMisses = 0;
    template <typename Alternative>
    void operator()(Alternative& alternative)
    {
        mMisses += SlotSettings::Apply(alternative);
    }
};

} // namespace

MainFXVariant::MainFXVariant(std::string name)
    : MainFXVariantBase(std::move(name), std::make_tuple(std::string("Reverb")), std::make_tuple(std::string("Delay")),
                        std::make_tuple(std::string("TapeEcho")), std::make_tuple(std::string("OctaverDelay")),
                        std::make_tuple(std::string("Chorus")), std::make_tuple(true, 512u),
                        std::make_tuple(std::string("Flanger")), std::make_tuple(),
                        std::make_tuple(std::string("Compressor")), std::make_tuple(std::string("MultibandCompressor")),
                        std::make_tuple(std::string("BitCrusher")), std::make_tuple(std::string("MultiModeFilterFX")),
                        std::make_tuple(std::string("ParamEq")), std::make_tuple(std::string("StereoPan")),
                        std::make_tuple(std::string("EmphasisDist")), std::make_tuple(std::string("FlangerBelLite")),
                        std::make_tuple(std::string("SuperUnison")), std::make_tuple(std::string("TranceGate")))
{
    static constexpr std::array<uint32_t, 18> kMixIds{16,  21,  36,  80,  93,  135, 146, 189, 197,
                                                      303, 351, 569, 571, 629, 702, 751, 765, 786};
    // Route kinds: the filter effect and the emphasis distortion take the rows of their sub-processor positions.
    static constexpr std::array<uint32_t, 19> kKinds{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 13, 14, 19, 16, 17, 18};
    SetUpSlot(*this, kMixIds, kKinds);
    SApplySettings settings;
    ForEachChild(settings);
    mSettingMisses = settings.mMisses;
}

MainFXVariant::~MainFXVariant() = default;

SubFXVariant::SubFXVariant(std::string name)
    : SubFXVariantBase(std::move(name), std::make_tuple(std::string("Reverb")), std::make_tuple(std::string("Delay")),
                       std::make_tuple(std::string("TapeEcho")), std::make_tuple(std::string("OctaverDelay")),
                       std::make_tuple(std::string("Chorus")), std::make_tuple(true, 512u),
                       std::make_tuple(std::string("Flanger")), std::make_tuple(),
                       std::make_tuple(std::string("Compressor")), std::make_tuple(std::string("MultibandCompressor")),
                       std::make_tuple(std::string("BitCrusher")), std::make_tuple(std::string("MultiModeFilter")),
                       std::make_tuple(std::string("ParamEq")), std::make_tuple(std::string("StereoPan")),
                       std::make_tuple(std::string("Distortion")), std::make_tuple(std::string("FlangerBelLite")),
                       std::make_tuple(std::string("SuperUnison")), std::make_tuple(std::string("TranceGate")),
                       std::make_tuple(std::string("EmphasisDist")), std::make_tuple(std::string("MultiModeFilterFX")))
{
    static constexpr std::array<uint32_t, 20> kMixIds{16,  21,  36,  80,  93,  135, 146, 189, 197, 303,
                                                      351, 364, 371, 429, 491, 524, 538, 559, 636, 877};
    static constexpr std::array<uint32_t, 21> kKinds{0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    SetUpSlot(*this, kMixIds, kKinds);
    SApplySettings settings;
    ForEachChild(settings);
    mSettingMisses = settings.mMisses;
}

SubFXVariant::~SubFXVariant() = default;

} // namespace Quorvel::engine
