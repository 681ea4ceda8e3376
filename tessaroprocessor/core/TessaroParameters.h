#pragma once

// The synthesizer's own parameters (their own indexes; the global id is the first own id plus the index), the
// parameter lists it gives the children it builds, and the children's local ids it addresses.

#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/SynthProcessor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

namespace TessaroParam
{

// Own indexes, in declaration order. 0-16 are the container's generic parameters, 17-64 the per-channel MPE
// parameters (SynthProcessorDetail).
enum EOwnIndex : uint32_t
{
    eVst3PitchBend = SynthProcessorDetail::eVst3PitchBend,
    eVst3CtrlModWheel = SynthProcessorDetail::eVst3CtrlModWheel,
    eVst3CtrlSustainOnOff = SynthProcessorDetail::eVst3CtrlSustainOnOff,
    eVst3CtrlAllNotesOff = SynthProcessorDetail::eVst3CtrlAllNotesOff,
    eVst3AfterTouch = SynthProcessorDetail::eVst3AfterTouch,
    ePanic = SynthProcessorDetail::ePanic,
    ePresetLoading = SynthProcessorDetail::ePresetLoading,
    eGuiVisible = SynthProcessorDetail::eGuiVisible,
    eSynthMasterVolume = SynthProcessorDetail::eSynthMasterVolume,
    eMpeEnabled = SynthProcessorDetail::eMpeEnabled,
    eMpePitchRange = SynthProcessorDetail::eMpePitchRange,
    eMpeSlideMode = SynthProcessorDetail::eMpeSlideMode,
    eMpeGlobalBrightness = SynthProcessorDetail::eMpeGlobalBrightness,
    eMtsHasMaster = SynthProcessorDetail::eMtsHasMaster,
    eMtsRetuningMode = SynthProcessorDetail::eMtsRetuningMode,
    eVuLevelLeft = SynthProcessorDetail::eVuLevelLeft,
    eVuLevelRight = SynthProcessorDetail::eVuLevelRight,

    // "MPE_PitchBend_<c>", "MPE_Aftertouch_<c>", "MPE_Brightness_<c>", c = 0..15.
    eMpePitchBendFirst = SynthProcessorDetail::kMpePitchBendFirst,
    eMpeAftertouchFirst = SynthProcessorDetail::kMpeAftertouchFirst,
    eMpeBrightnessFirst = SynthProcessorDetail::kMpeBrightnessFirst,

    // "FX<n>_TranceGate_GateSequencer_Steps", then "..._Ties", n = 1..12.
    eMainTranceGateStepsFirst = SynthProcessorDetail::kMpeParamEnd,
    eMainTranceGateTiesFirst = eMainTranceGateStepsFirst + 12,

    // The product list.
    eMacro1 = eMainTranceGateTiesFirst + 12,
    eMacro2,
    eMacro3,
    eMacro4,
    eMacro1OffOn,
    eMacro2OffOn,
    eMacro3OffOn,
    eMacro4OffOn,
    ePitchEnvelopeOffOn,
    eAmpEnvelopeOffOn,
    eModEnvelopeOffOn,
    eModulatorFunctionDataFirst, // "Modulator<s>_ModFunction_Data", s = 1..6
    eModulationWheelRemapData = eModulatorFunctionDataFirst + 6,
    eKeyboardTrackingRemapData,
    eVelocityRemapData,
    eReleaseVelocityRemapData,
    eMpeSlideRemapData,
    eAftertouchRemapData,
    ePolyMaxAllowedCpu,
    eFeedbackChunk,
    eFloatFeedbacks,
    eDestAssigned,
    eReeseFrequencyFeedback,
    eFxBusProcessingOrder,
    eSubProcessorFxBusProcessingOrder,
    ePolyphony,
    ePitchBendRange,
    eMasterTune,
    ePhaseInitialPosition,
    ePhaseRandomisation,
    eOutputVolumeMultiModeEngine,
    eSubVolume,
    eInvertPolarity,
    ePitchEnvAmount,
    eEngineBypass,
    eVibratoEnginePitchOnOff,
    eVibratoFilterOnOff,
    eVibratoAmplitudeOnOff,
    eVibratoAmount,
    eVibratoModwheelAmount,
    eVibratoAftertouchAmount,
    eCleanSubRouting,
    eCleanSubVolume,
    eTextureEngineSamplePath,
    eCueSamplePath,
    eTextureEngineNoisePlayheadPosition,
    eMorphEditorAmpData,
    eMorphEditorPhaseData,
    eGliderLegatoOnOff,
    eGliderCurve,
    eVelocityAmount,
    eFxRackGuiOpened,
    eSpRackGuiOpened,
    eEnginesGuiOpened,
    ePlayViewVisualizerMidiNotePlayed,
    ePlayViewVisualizerEnginePitch,
    ePlayViewVisualizerSubVolumeFeedback,
    ePlayViewVisualizerOutputVolumeMultiModeEngineFeedback,
    eMultiModeEnginePeakMeterLeft,
    eMultiModeEnginePeakMeterRight,
    // "SubProcessor_FX<n>_TranceGate_GateSequencer_Steps", then "..._Ties", n = 1..40.
    eSubTranceGateStepsFirst,
    eSubTranceGateTiesFirst = eSubTranceGateStepsFirst + 40,
    ePressureVisualizerData = eSubTranceGateTiesFirst + 40,

    // "Modulator<s>_VoiceModulator_Feedback<k>", s = 1..6 outer, k = 1..8 inner.
    eVoiceModulatorFeedbackFirst,
    kOwnParamCount = eVoiceModulatorFeedbackFirst + 48
};

static_assert(eMainTranceGateStepsFirst == 65 && eMacro1 == 89 && eMultiModeEnginePeakMeterRight == 153);
static_assert(eSubTranceGateStepsFirst == 154 && ePressureVisualizerData == 234);
static_assert(eVoiceModulatorFeedbackFirst == 235 && kOwnParamCount == 283);

// Number of entries of the product list (own indexes 89-234).
inline constexpr uint32_t kProductParamCount = eVoiceModulatorFeedbackFirst - eMacro1;

} // namespace TessaroParam

// Local ids of the children's parameters the synthesizer addresses.
namespace TessaroChildParam
{

// Glider (its parameter list is built here).
enum EGlider : uint32_t
{
    eGliderOn = 0,
    eGliderTime,
    eGliderSpeed,
    eGliderQuantize,
    eGliderContinuousTuning,
    eGliderStartFromLastTarget,
    kGliderParamCount
};

// Own parameters of the filter section (indexes in its own list, built here).
enum EFilterOwn : uint32_t
{
    eFilterDrive = 0,
    eFilterSplitBypass0,
    eFilterSplitBypass1,
    eFilterSplitBypass2,
    eFilterComputeFeedback,
    eFilterFilterBypass,
    kFilterOwnParamCount
};

// Filter-section local ids: the filter variant's "Bypass", "PitchEnvAmount" and "ComputeFeedback".
inline constexpr uint32_t kFilterVariantBypass = 192;
inline constexpr uint32_t kFilterPitchEnvAmount = 198;
inline constexpr uint32_t kFilterVariantComputeFeedback = 213;

inline constexpr uint32_t kMultiModeEngineBypass = 123;
inline constexpr uint32_t kMultiModeEnginePitchEnvAmount = 129;
inline constexpr uint32_t kMultiModeEngineVibrato = 133;
inline constexpr uint32_t kTextureEnginePitchEnvAmount = 130;

// Own indexes of the sub-processor (its list is built here).
enum ESubProcessorOwn : uint32_t
{
    eSubAmount = 0,
    eSubDrive,
    eSubFreq,
    eSubWidth,
    eSubColor,
    eSubBrightness,
    eSubSpace,
    eSubComputeFeedback,
    eSubDestAssigned,
    eSubDestFeedbacks,
    kSubProcessorOwnParamCount
};

// Rack-local ids of the sub-processor's effects rack.
inline constexpr uint32_t kSubRackFirstMixerOutputTrim = 37561;
inline constexpr uint32_t kSubRackFxEnable = 37642;
inline constexpr uint32_t kSubRackFirstSlotOutputTrim = 37644;
inline constexpr uint32_t kSubRackFirstBusGain = 37685;
inline constexpr uint32_t kSubRackBusGainCount = 5;

// Envelope locals ("PitchEnv", "FilterEnv", "AmpEnv").
enum EEnvelope : uint32_t
{
    eEnvAttack = 0,
    eEnvAttackCurve,
    eEnvDecay,
    eEnvDecayCurve,
    eEnvSustain,
    eEnvRelease,
    eEnvReleaseCurve,
    eEnvReleaseLink,
    eEnvADRMode,
    eEnvHardRetrig,
    eEnvGateIn,
    eEnvControlRate,
    eEnvOutState,
    eEnvOutStatePhase,
    eEnvConfSShapeAtk,
    eEnvConfSShapeRls,
    eEnvConfSoftRetrig,
};

// Vibrato LFO locals.
enum ELfo : uint32_t
{
    eLfoMode = 0,
    eLfoMidiSync = 1,
    eLfoRateUnSynced = 2,
    eLfoControlRate = 11,
    eLfoAmp = 15,
    eLfoFade = 18,
    eLfoStereo = 19,
    eLfoUnipolar = 22,
};

// Local parameter of the "Keyboard Tracking" remap curve set to 1.
inline constexpr uint32_t kRemapCurveKeyboardTrackingLocal = 2;
// Own parameters 24 to 27 of each mono meter of the engine peak meter.
inline constexpr uint32_t kPeakMeterFirstRemapped = 24;
inline constexpr uint32_t kPeakMeterRemappedCount = 4;

} // namespace TessaroChildParam

namespace TessaroParameters
{

// The 146 entries of the product list (own indexes 89-234).
std::vector<ModuleParam> MakeProductParameters();
// "<prefix><n>_TranceGate_GateSequencer_Steps" for n = 1..count, then the same with "_Ties".
std::vector<ModuleParam> MakeTranceGateDataParameters(const std::string& prefix, uint32_t count);
// "Modulator<slot>_VoiceModulator_Feedback<index>".
std::string VoiceModulatorFeedbackName(uint32_t slot, uint32_t index);

// Parameter lists of the children the synthesizer builds in place.
std::vector<ModuleParam> MakeGliderParameters();
std::vector<ModuleParam> MakeFilterContainerParameters();
std::vector<ModuleParam> MakeSubProcessorParameters();
// "Routing", then the five bus gains.
std::vector<ModuleParam> MakeSubProcessorRackExtraParameters();
// "<source>_Off/On" for "Modulation Wheel", "Keyboard Tracking", "Velocity", "Release Velocity", "Aftertouch",
// "MPE Slide".
std::vector<ModuleParam> MakeRemapCurveSwitchParameters();

} // namespace TessaroParameters

} // namespace Quorvel::dsp
