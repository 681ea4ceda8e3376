#include "tessaroprocessor/subprocessor/SubProcessorDestinations.h"

#include "tessaroprocessor/subprocessor/SubProcessorClass.h"

#include <array>

namespace Quorvel::Processor
{

namespace
{

constexpr int16_t kNone = -1;

// One destination: the effect id read, or, with a switch, `mOn` when the switch's normalized value is at least 0.5
// and `mOff` otherwise.
struct SDestination
{
    int16_t mId = kNone;
    int16_t mSwitch = kNone;
    int16_t mOn = kNone;

    static constexpr SDestination Id(int16_t id) { return {id, kNone, kNone}; }
    static constexpr SDestination Switch(int16_t sw, int16_t on, int16_t off) { return {off, sw, on}; }
};

using SRow = std::array<SDestination, kSubSlotDestinationsPerSlot>;

constexpr SRow Ids(std::initializer_list<int16_t> ids)
{
    SRow row{};
    size_t p = 0;
    for (const int16_t id : ids)
    {
        row[p++] = SDestination::Id(id);
    }
    return row;
}

template <typename Effect>
float Normalized(Effect& effect, int32_t id)
{
    return id < 0 ? 0.0f : effect.GetParameterNormalized(static_cast<uint32_t>(id));
}

template <typename Effect>
int32_t PlainInt(Effect& effect, uint32_t id)
{
    return static_cast<int32_t>(effect.GetParameterValue(id));
}

template <typename Effect>
void ReadRow(Effect& effect, const SRow& row, uint32_t p, float& result)
{
    const SDestination& d = row[p];
    int32_t id = d.mId;
    if (d.mSwitch >= 0)
    {
        id = Normalized(effect, d.mSwitch) >= 0.5f ? d.mOn : d.mId;
    }
    if (id >= 0)
    {
        result = Normalized(effect, id);
    }
}

constexpr SRow kReverb = Ids({3, 10, 6, 0, 14, 13, 17});
constexpr SRow kDelay = {SDestination::Switch(8, 10, 0),
                         SDestination::Id(1),
                         SDestination::Switch(7, 6, 5),
                         SDestination::Id(3),
                         SDestination::Id(4),
                         SDestination::Id(11)};
constexpr SRow kSpaceEcho = {SDestination::Id(kNone), SDestination::Id(3), SDestination::Switch(7, 9, 8),
                             SDestination::Id(0), SDestination::Id(2)};
constexpr SRow kOctaver = {SDestination::Switch(43, 36, 35),
                           SDestination::Id(37),
                           SDestination::Id(38),
                           SDestination::Id(45),
                           SDestination::Id(41),
                           SDestination::Id(42),
                           SDestination::Id(40),
                           SDestination::Id(46)};
constexpr SRow kChorus = {SDestination::Id(4), SDestination::Switch(9, 11, 3)};
constexpr SRow kJuno = Ids({30});
constexpr SRow kFlanger = {SDestination::Switch(9, 11, 3), SDestination::Id(4)};
// Phaser and auto-pan: their LFO comes first ("MidiSync" 1, "RateSynced" 3, "RateUnSynced" 2).
constexpr SRow kPhaser = {SDestination::Switch(1, 3, 2), SDestination::Id(28), SDestination::Id(26)};
constexpr SRow kCompressor = Ids({8, 6, 7});
// Release, attack, input, output, then the "OutputGain" of the low, mid and high compressors.
constexpr SRow kMultiband = Ids({87, 86, 88, 82, 5 + 4, 29 + 4, 53 + 4});
constexpr SRow kBitCrusher = Ids({1, 2, 6, 10, 16 + 2, 28 + 2});
constexpr SRow kParamEq = Ids({19, 20, 21, 22, 23});
constexpr SRow kStereoPan = {SDestination::Switch(1, 3, 2), SDestination::Id(33), SDestination::Id(32)};
// "Drive" of the distortion variant, "Tone" and "Level" of its "TS808" unit, "Freq" and "Q" of its filter.
constexpr SRow kDisto = Ids({41, 6 + 2, 6 + 3, 44 + 2, 44 + 4});
constexpr SRow kFlangerBelLite = Ids({31});
constexpr SRow kSuperUnison = Ids({4, 3, 0, 6, 7});
constexpr SRow kEmphasis = Ids({19 + 27, 71, 69, 79, 80, 82, 84});

// Ids inside the multimode filter effect: the filter variant starts at 6.
constexpr uint32_t kVariant = 6;
constexpr uint32_t kFilterDrive = 214;
constexpr uint32_t kVariantType = kVariant + 185;
constexpr uint32_t kVariantCutoff = kVariant + 190;
constexpr uint32_t kVariantResonance = kVariant + 191;
constexpr uint32_t kRipple = kVariant + 12;
constexpr uint32_t kReverbFilter = kVariant + 25;
constexpr uint32_t kMultiPeak = kVariant + 37;
constexpr uint32_t kLofi = kVariant + 53;
constexpr uint32_t kRage = kVariant + 61;
constexpr uint32_t kSurgeon = kVariant + 173;

} // namespace

float ReadReverbDestinationBase(dsp::Reverb& effect, uint32_t p)
{
    float result = 0.0f;
    if (p < kSubSlotDestinationsPerSlot)
    {
        ReadRow(effect, kReverb, p, result);
    }
    return result;
}

float ReadFilterFXDestinationBase(MultiModeFilterFX& effect, uint32_t p)
{
    const int32_t t = PlainInt(effect, kVariantType);
    auto n = [&](uint32_t id) { return effect.GetParameterNormalized(id); };
    switch (p)
    {
    case 0:
        return n(kFilterDrive);
    case 1:
        return t == 5 ? n(kLofi + 0) : n(kVariantCutoff);
    case 2:
        if (t == 5)
        {
            return n(kLofi + 1);
        }
        if (t == 7)
        {
            return PlainInt(effect, kSurgeon + 1) == 3 ? n(kSurgeon + 3) : n(kSurgeon + 2);
        }
        return n(kVariantResonance);
    case 3:
        switch (t)
        {
        case 1:
            return n(kRipple + 9);
        case 2:
            return n(kReverbFilter + 8);
        case 3:
            return n(kMultiPeak + 3);
        case 5:
            return n(kLofi + 3);
        default:
            return 0.0f;
        }
    case 4:
        return t == 5 ? n(kLofi + 5) : 0.0f;
    case 5:
        switch (t)
        {
        case 1:
            return PlainInt(effect, kRipple + 12) != 0 ? n(kRipple + 10) : n(kRipple + 0);
        case 2:
            return n(kReverbFilter + 0);
        case 6:
            return n(kRage + 65);
        default:
            return 0.0f;
        }
    default:
        return 0.0f;
    }
}

void ReadSlotDestinationBase(engine::SubFXVariant& slot, uint32_t p, float& result)
{
    using namespace engine;
    if (p >= kSubSlotDestinationsPerSlot)
    {
        return;
    }
    switch (slot.ResolveAlternative())
    {
    case eSlotReverb:
        result = ReadReverbDestinationBase(slot.GetChild<eSlotReverb>(), p);
        break;
    case eSlotDelay:
        ReadRow(slot.GetChild<eSlotDelay>(), kDelay, p, result);
        break;
    case eSlotSpaceEcho:
    {
        auto& effect = slot.GetChild<eSlotSpaceEcho>();
        if (p == 0)
        {
            result = effect.GetParameterNormalized(effect.GetParameterNormalized(5) != 0.0f ? 6 : 1);
        }
        else
        {
            ReadRow(effect, kSpaceEcho, p, result);
        }
        break;
    }
    case eSlotOctaverDelay:
        ReadRow(slot.GetChild<eSlotOctaverDelay>(), kOctaver, p, result);
        break;
    case eSlotChorus:
        ReadRow(slot.GetChild<eSlotChorus>(), kChorus, p, result);
        break;
    case eSlotJuno6Chorus:
        ReadRow(slot.GetChild<eSlotJuno6Chorus>(), kJuno, p, result);
        break;
    case eSlotFlanger:
        ReadRow(slot.GetChild<eSlotFlanger>(), kFlanger, p, result);
        break;
    case eSlotPhaser:
        ReadRow(slot.GetChild<eSlotPhaser>(), kPhaser, p, result);
        break;
    case eSlotCompressor:
        ReadRow(slot.GetChild<eSlotCompressor>(), kCompressor, p, result);
        break;
    case eSlotMultibandCompressor:
        ReadRow(slot.GetChild<eSlotMultibandCompressor>(), kMultiband, p, result);
        break;
    case eSlotBitCrusher:
        ReadRow(slot.GetChild<eSlotBitCrusher>(), kBitCrusher, p, result);
        break;
    case eSlotFilter:
    {
        auto& effect = slot.GetChild<eSlotFilter>();
        if (p == 0)
        {
            result = effect.GetParameterNormalized(PlainInt(effect, 13) >= 3 ? 17 : 14);
        }
        else if (p == 1)
        {
            result = effect.GetParameterNormalized(15);
        }
        break;
    }
    case eSlotParamEq:
        ReadRow(slot.GetChild<eSlotParamEq>(), kParamEq, p, result);
        break;
    case eSlotStereoPan:
        ReadRow(slot.GetChild<eSlotStereoPan>(), kStereoPan, p, result);
        break;
    case eSlotDistortion:
        ReadRow(slot.GetChild<eSlotDistortion>(), kDisto, p, result);
        break;
    case eSlotFlangerBelLite:
        ReadRow(slot.GetChild<eSlotFlangerBelLite>(), kFlangerBelLite, p, result);
        break;
    case eSlotSuperUnison:
        ReadRow(slot.GetChild<eSlotSuperUnison>(), kSuperUnison, p, result);
        break;
    case eSlotTranceGate:
    {
        auto& gate = slot.GetChild<eSlotTranceGate>();
        if (p == 0)
        {
            result = gate.GetParameterNormalized(19);
        }
        else if (p == 1)
        {
            result = gate.GetParameterNormalized(24);
        }
        else if (p == 2)
        {
            result = gate.GetPhaseGenerator().GetActiveRateNormalized();
        }
        break;
    }
    case eSlotEmphasisDist:
        ReadRow(slot.GetChild<eSlotEmphasisDist>(), kEmphasis, p, result);
        break;
    case eSlotMultiModeFilterFX:
        result = ReadFilterFXDestinationBase(slot.GetChild<eSlotMultiModeFilterFX>(), p);
        break;
    default:
        break;
    }
}

float ReadDestinationBase(SubProcessorClass& rack, uint32_t d)
{
    if (d < kSubFirstSlotDestination)
    {
        engine::SubFXVariant& slot = rack.GetSlot(d);
        const bool send = slot.IsRoutingSend() && slot.IsSendCapable(slot.ResolveAlternative());
        return slot.GetOwnParameter(send ? engine::SubFXVariant::eSendLevel : engine::SubFXVariant::eDryWet)
            .GetNormalizedValue();
    }
    if (d < kSubFirstTrimDestination)
    {
        const uint32_t s = (d - kSubFirstSlotDestination) / kSubSlotDestinationsPerSlot;
        float result = 0.0f;
        ReadSlotDestinationBase(rack.GetSlot(s), (d - kSubFirstSlotDestination) % kSubSlotDestinationsPerSlot, result);
        return result;
    }
    if (d < kSubFirstBusGainDestination)
    {
        return rack.GetOwnParameter(SubProcessorClass::SlotOutputTrimIndex(d - kSubFirstTrimDestination))
            .GetNormalizedValue();
    }
    return 0.0f;
}

bool SetMatrixParameterValue(dsp::SPModulations& matrix, uint32_t id, float value)
{
    return matrix.SetParameterValue(id, value);
}

} // namespace Quorvel::Processor
