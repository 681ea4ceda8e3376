#include "tessaroprocessor/core/Tessaro.h"

#include <chrono>
#include <tuple>

namespace Quorvel::dsp
{

namespace
{

// The constant the filter section reads where an input is not connected.
constexpr float kZeroInput = 0.0f;

// Mapping kinds imposed on children.
constexpr uint32_t kKindLinear = 1;
constexpr uint32_t kKindPolynomial = 2;
constexpr uint32_t kKindExponential = 4;
constexpr uint32_t kKindBipolarExponential = 5;

} // namespace

Tessaro::Tessaro()
    : MonoVoiceManager(),
      SynthBase(TessaroParameters::MakeProductParameters(),
                // 1 modulation matrix
                std::make_tuple(),
                // 2, 3 engines
                std::make_tuple(std::string("MultiModeEngine")), std::make_tuple(std::string("TextureEngine")),
                // 4 sub-processor: its two callbacks report with its local ids
                std::make_tuple(TessaroChildTypes::SubProcessor::ValueCallback(
                                    [this](uint32_t local, float value)
                                    { PostChildParameterChange(GetChildFirstId<eChildSubProcessor>(), local, value); }),
                                TessaroChildTypes::SubProcessor::DataCallback(
                                    [this](uint32_t local, std::span<const uint8_t> data)
                                    { PostChildDataPacket(GetChildFirstId<eChildSubProcessor>(), local, data); }),
                                TessaroParameters::MakeSubProcessorParameters(),
                                TessaroParameters::MakeSubProcessorRackExtraParameters()),
                // 5, 6, 7 envelopes
                std::make_tuple(std::string("PitchEnv")), std::make_tuple(std::string("FilterEnv")),
                std::make_tuple(std::string("AmpEnv")),
                // 8 filter section
                std::make_tuple(std::string("Filter"), uint32_t{27}, uint32_t{2},
                                TessaroParameters::MakeFilterContainerParameters(), &kZeroInput),
                // 9 modulator slots
                std::make_tuple(ModSlotFeedbackCallback(
                    [this](uint32_t local, float value)
                    { PostChildParameterChange(GetChildFirstId<eChildModulatorSlots>(), local, value); })),
                // 10 remap curves
                std::make_tuple(TessaroParameters::MakeRemapCurveSwitchParameters()),
                // 11 glide
                std::make_tuple(std::string("Glider")),
                // 12 vibrato
                std::make_tuple(std::string("Vibrato"), uint32_t{0}),
                // 13 sample cue
                std::make_tuple(static_cast<TessaroChildTypes::SampleCue::SampleManagerInterface*>(this)),
                // 14, 15 output stage and engine meter
                std::make_tuple(std::string("OutputModule")), std::make_tuple(std::string("MultiModeEnginePeakMeter"))),
      mStateWord(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()))
{
    for (std::vector<uint32_t>& voices : mChannelVoices)
    {
        voices.reserve(kChannelListRoom);
    }

    BuildChildrenInPlace();
    AddVoiceModulatorFeedbackParameters();
    auto& slots = GetChild<eChildModulatorSlots>();
    for (uint32_t slot = 0; slot < slots.kNumSlots; ++slot)
    {
        slots.BuildSlotTables(slot);
    }
    slots.SetModulationMatrix(&GetChild<eChildModulations>());
    ImposeProductValues();
    LinkOwnParameters();
    mUpdateFlags = kInitialUpdateFlags;
    SetVoiceCount(1);
    SetFeedbackIndexes();
    RemapPeakMeters();
}

Tessaro::~Tessaro() = default;

void Tessaro::Remap(uint32_t id, uint32_t kind, float min, float max, float curve)
{
    SetParameterMapping(id, kind, false, min, max, curve, 0.5f);
}

// The values the children built in place receive during their construction.
void Tessaro::BuildChildrenInPlace()
{
    using namespace TessaroChildParam;

    // Glide.
    const uint32_t glider = GetChildId<eChildGlider>();
    SetNormalized(glider + eGliderContinuousTuning, 1.0f);
    SetNormalized(glider + eGliderStartFromLastTarget, 0.0f);

    // Remap curves: the keyboard-tracking curve (the container's second child).
    auto& remap = GetChild<eChildMidiRemapCurves>();
    SetNormalized(GetChildId<eChildMidiRemapCurves>(remap.GetChildFirstId<1>() + kRemapCurveKeyboardTrackingLocal),
                  1.0f);

    // Filter section: its own parameters drive the waveshaper's "Drive", the variant's feedback switch and bypass;
    // the waveshaper (first child) gets the product's ranges.
    auto& filter = GetChild<eChildFilter>();
    filter.LinkParameters(eFilterDrive, {filter.GetChildFirstId<0>() + 0});
    filter.LinkParameters(eFilterComputeFeedback, {kFilterVariantComputeFeedback});
    filter.LinkParameters(eFilterFilterBypass, {kFilterVariantBypass});
    const uint32_t shaper = GetChildId<eChildFilter>(filter.GetChildFirstId<0>());
    Remap(shaper + 0, kKindLinear, 0.0f, 28.0f, 1.0f);
    Remap(shaper + 1, kKindLinear, -24.0f, 3.0f, 1.0f);
    SetPlain(shaper + 1, -6.7f);
    SetNormalized(shaper + 4, 1.0f);
    SetNormalized(shaper + 2, 1.0f);
    SetNormalized(shaper + 5, 1.0f);

    // Sub-processor rack (its first child): effects on, bus gains at 0 dB, the eighty output trims linear -24..24 dB
    // reading 0 dB.
    auto& sub = GetChild<eChildSubProcessor>();
    const uint32_t rack = GetChildId<eChildSubProcessor>(sub.GetChildFirstId<0>());
    SetPlain(rack + kSubRackFxEnable, 1.0f);
    for (uint32_t k = 0; k < kSubRackBusGainCount; ++k)
    {
        SetPlain(rack + kSubRackFirstBusGain + k, 0.0f);
    }
    const uint32_t subSlots = sub.template GetChild<0>().GetNumSlots();
    for (uint32_t k = 0; k < subSlots; ++k)
    {
        for (const uint32_t trim : {kSubRackFirstMixerOutputTrim + k, kSubRackFirstSlotOutputTrim + k})
        {
            Remap(rack + trim, kKindLinear, -24.0f, 24.0f, 1.0f);
            SetPlain(rack + trim, 0.0f);
        }
    }

    // Modulation matrix: initialised for 44.1 kHz and 44-sample blocks, remap curves bipolar exponential.
    auto& matrix = GetChild<eChildModulations>();
    matrix.Init(44100.0f, 44);
    matrix.SetRemapCurveMapping(kKindBipolarExponential, false, -20.0f, 20.0f, 6.0f, 0.5f);
}

void Tessaro::AddVoiceModulatorFeedbackParameters()
{
    for (uint32_t slot = 1; slot <= 6; ++slot)
    {
        for (uint32_t index = 1; index <= 8; ++index)
        {
            AddParameter(ModuleParam(TessaroParameters::VoiceModulatorFeedbackName(slot, index)));
        }
    }
}

// The product's values and mappings of the envelopes, the vibrato and the glide.
void Tessaro::ImposeProductValues()
{
    using namespace TessaroChildParam;

    const uint32_t filterEnv = GetChildId<eChildFilterEnv>();
    SetNormalized(filterEnv + eEnvControlRate, 0.0f);
    Remap(filterEnv + eEnvAttack, kKindPolynomial, 0.0f, 20.0f, 4.0f);
    Remap(filterEnv + eEnvDecay, kKindPolynomial, 0.005f, 20.0f, 4.0f);
    Remap(filterEnv + eEnvSustain, kKindLinear, 0.0f, 1.0f, 1.0f);
    Remap(filterEnv + eEnvRelease, kKindPolynomial, 0.005f, 20.0f, 4.0f);

    const uint32_t ampEnv = GetChildId<eChildAmpEnv>();
    SetNormalized(ampEnv + eEnvControlRate, 0.0f);
    Remap(ampEnv + eEnvAttack, kKindPolynomial, 0.0f, 20.0f, 4.0f);
    Remap(ampEnv + eEnvDecay, kKindPolynomial, 0.005f, 20.0f, 4.0f);
    Remap(ampEnv + eEnvSustain, kKindLinear, 0.0f, 1.0f, 1.0f);
    Remap(ampEnv + eEnvRelease, kKindPolynomial, 0.005f, 20.0f, 4.0f);
    Remap(ampEnv + eEnvAttackCurve, kKindBipolarExponential, -20.0f, 20.0f, 2.0f);
    Remap(ampEnv + eEnvReleaseCurve, kKindBipolarExponential, -20.0f, 20.0f, 2.0f);
    SetNormalized(ampEnv + eEnvConfSShapeAtk, 1.0f);
    SetNormalized(ampEnv + eEnvConfSShapeRls, 1.0f);
    SetNormalized(ampEnv + eEnvConfSoftRetrig, 1.0f);

    Remap(filterEnv + eEnvAttackCurve, kKindBipolarExponential, -20.0f, 20.0f, 2.0f);
    Remap(filterEnv + eEnvDecayCurve, kKindBipolarExponential, -20.0f, 20.0f, 2.0f);
    Remap(filterEnv + eEnvReleaseCurve, kKindBipolarExponential, -20.0f, 20.0f, 2.0f);

    const uint32_t pitchEnv = GetChildId<eChildPitchEnv>();
    SetNormalized(pitchEnv + eEnvControlRate, 0.0f);
    Remap(pitchEnv + eEnvAttack, kKindExponential, 0.0f, 2.0f, 4.0f);
    SetNormalized(pitchEnv + eEnvAttack, 0.0f);
    Remap(pitchEnv + eEnvDecay, kKindPolynomial, 0.001f, 0.05f, 4.0f);
    Remap(pitchEnv + eEnvSustain, kKindLinear, 0.0f, 1.0f, 1.0f);
    Remap(pitchEnv + eEnvRelease, kKindPolynomial, 0.005f, 5.0f, 4.0f);
    Remap(pitchEnv + eEnvDecayCurve, kKindLinear, -20.0f, 20.0f, 1.0f);
    Remap(pitchEnv + eEnvReleaseCurve, kKindExponential, -20.0f, 0.0f, -2.0f);
    SetNormalized(pitchEnv + eEnvADRMode, 1.0f);
    SetPlain(pitchEnv + eEnvDecayCurve, 0.0f);
    SetPlain(pitchEnv + eEnvAttack, 0.0f);

    const uint32_t vibrato = GetChildId<eChildVibrato>();
    SetNormalized(vibrato + eLfoMidiSync, 0.0f);
    SetNormalized(vibrato + eLfoControlRate, 0.0f);
    Remap(vibrato + eLfoRateUnSynced, kKindExponential, 0.01f, 20.0f, 3.0f);
    SetNormalized(vibrato + eLfoStereo, 0.0f);
    Remap(vibrato + eLfoFade, kKindExponential, 0.0f, 10.0f, 3.0f);
    SetPlain(vibrato + eLfoMode, 1.0f);
    SetNormalized(vibrato + eLfoUnipolar, 0.0f);
    SetPlain(vibrato + eLfoAmp, 1.0f);

    const uint32_t glider = GetChildId<eChildGlider>();
    SetPlain(glider + eGliderOn, 1.0f);
    Remap(glider + eGliderTime, kKindExponential, 0.0f, 10.0f, 5.0f);
    SetPlain(glider + eGliderSpeed, 0.0f);
}

// Own parameters that pass their normalized value on to child parameters.
void Tessaro::LinkOwnParameters()
{
    using namespace TessaroChildParam;
    const uint32_t filterOwnFirst = GetChild<eChildFilter>().GetNumChildParameters();
    LinkParameters(TessaroParam::eGuiVisible, {GetChildId<eChildFilter>(filterOwnFirst + eFilterComputeFeedback)});
    LinkParameters(TessaroParam::eMtsRetuningMode, {GetChildId<eChildGlider>(eGliderContinuousTuning)});
    LinkParameters(TessaroParam::ePitchEnvAmount, {GetChildId<eChildMultiModeEngine>(kMultiModeEnginePitchEnvAmount),
                                                   GetChildId<eChildFilter>(kFilterPitchEnvAmount),
                                                   GetChildId<eChildTextureEngine>(kTextureEnginePitchEnvAmount)});
    LinkParameters(TessaroParam::eEngineBypass, {GetChildId<eChildMultiModeEngine>(kMultiModeEngineBypass)});
}

// Two feedback streams per effect slot of the main rack (set by the container), then of the sub-processor's rack,
// then the filter section's pair.
void Tessaro::SetFeedbackIndexes()
{
    const uint32_t mainPairs = TessaroProcessorPolicy::kMainRackSlots;
    auto& subRack = GetChild<eChildSubProcessor>().template GetChild<0>();
    for (uint32_t k = 1; k <= subRack.GetNumSlots(); ++k)
    {
        subRack.SetSlotFeedbackIndexes(k - 1, 2 * mainPairs + 2 * k - 2, 2 * mainPairs + 2 * k - 1);
    }
    const uint32_t filterFirst = 2 * (mainPairs + subRack.GetNumSlots());
    GetChild<eChildFilter>().SetFeedbackIndexes(filterFirst, filterFirst + 1);
}

// Each mono meter of the engine peak meter shows -70..0 dB on its own parameters 24 to 27.
void Tessaro::RemapPeakMeters()
{
    using namespace TessaroChildParam;
    auto& meter = GetChild<eChildMultiModeEnginePeakMeter>();
    const uint32_t meterIds[2] = {GetChildId<eChildMultiModeEnginePeakMeter>(meter.GetChildFirstId<0>()),
                                  GetChildId<eChildMultiModeEnginePeakMeter>(meter.GetChildFirstId<1>())};
    for (const uint32_t first : meterIds)
    {
        for (uint32_t k = 0; k < kPeakMeterRemappedCount; ++k)
        {
            Remap(first + kPeakMeterFirstRemapped + k, kKindExponential, -70.0f, 0.0f, -3.151f);
        }
        SetPlain(first + kPeakMeterFirstRemapped + 3, 0.0f);
        SetNormalized(first + kPeakMeterFirstRemapped + 2, 0.0f);
    }
}

void Tessaro::PostChildParameterChange(uint32_t childFirstId, uint32_t local, float value) noexcept
{
    mOutputPackets.PostParameterChange(childFirstId + local, value);
}

void Tessaro::PostChildDataPacket(uint32_t childFirstId, uint32_t local, std::span<const uint8_t> data) noexcept
{
    mOutputPackets.PostDataPacket(childFirstId + local, data);
}

// ---- Hooks ----------------------------------------------------------------------------------------------------------

// ---- Voice manager hooks --------------------------------------------------------------------------------------------

bool Tessaro::IsVoiceFinished(uint32_t)
{
    if (mKillRequest)
    {
        return true;
    }
    auto& ampEnv = GetChild<eChildAmpEnv>();
    return ampEnv.GetParameterValue(TessaroChildParam::eEnvGateIn) < 0.5f &&
           ampEnv.GetParameterValue(TessaroChildParam::eEnvOutState) == 0.0f;
}

void Tessaro::OnKillVoice(uint32_t)
{
    mKillRequest = true;
}

ITuningClient* Tessaro::GetTuningClient()
{
    if (mTuningClientOverride != nullptr)
    {
        return mTuningClientOverride;
    }
    return GetTuningClientObject();
}

uint32_t Tessaro::GetKillingVoiceCount() const
{
    return mKillRequest ? 1 : 0;
}

// ---- Sample manager interface ---------------------------------------------------------------------------------------

const std::vector<uint8_t>& Tessaro::GetCuePath()
{
    return mSampleManager.GetRequestedPath(1);
}

void Tessaro::RequestCueSample(const std::vector<uint8_t>& path)
{
    mSampleManager.RequestSample(1, path);
}

bool Tessaro::IsBusy()
{
    return IsPresetLoading();
}

} // namespace Quorvel::dsp
