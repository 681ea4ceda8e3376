#include "tessaroprocessor/core/standins/StandInChildren.h"

#include <algorithm>
#include <cmath>

namespace Quorvel::dsp::standins
{

namespace
{

ModuleParam Discrete(std::string name, uint32_t steps)
{
    return ModuleParam::ModuleParamDiscrete(std::move(name), steps, 0.0f, 1.0f);
}

ModuleParam Linear(std::string name, float min, float max)
{
    return ModuleParam::ModuleParamMapped(std::move(name), 1, false, min, max, 1.0f, 0.5f);
}

} // namespace

// ---- Main effects rack ----------------------------------------------------------------------------------------------

MainFXRackStandIn::MainFXRackStandIn(std::string name, std::vector<ModuleParam> extraParams)
    : StandInModule(std::move(name), 110, 2, kParameterCount + static_cast<uint32_t>(extraParams.size()),
                    "MainFXRack_Param")
{
    DeclareParameters(kParameterCount, std::move(extraParams));
}

// ---- Engines --------------------------------------------------------------------------------------------------------

MultiModeEngineStandIn::MultiModeEngineStandIn(std::string name)
    : StandInModule(std::move(name), 11, 7, kParameterCount)
{
    DeclareParameter(kBypassId, Discrete("Bypass", 2));
    DeclareParameter(kPitchEnvAmountId, Linear("PitchEnvAmount", 0.0f, 1.0f));
    DeclareParameter(kVibratoId, Linear("Vibrato", -3.0f, 3.0f));
}

TextureEngineStandIn::TextureEngineStandIn(std::string name) : StandInModule(std::move(name), 14, 2, kParameterCount)
{
    DeclareParameter(kPitchEnvAmountId, Linear("PitchEnvAmount", 0.0f, 1.0f));
}

// ---- Sub-processor --------------------------------------------------------------------------------------------------

SubProcessorRackStandIn::SubProcessorRackStandIn(std::string name, std::vector<ModuleParam> extraParams)
    : StandInModule(std::move(name), 9, 2, kParameterCount)
{
    for (uint32_t n = 1; n <= kNumSlots; ++n)
    {
        DeclareParameter(kFirstMixerOutputTrimId + n - 1,
                         ModuleParam("Mixer_Module" + std::to_string(n) + "_To_Output_TrimDB"));
        DeclareParameter(kFirstSlotOutputTrimId + n - 1, ModuleParam("FX" + std::to_string(n) + "_OutputTrimDB"));
    }
    DeclareParameter(kFxEnableId, Discrete("FX_Enable", 2));
    DeclareParameters(kFirstExtraId, std::move(extraParams));
}

PresetLoadSmootherStandIn::PresetLoadSmootherStandIn(std::string name) : StandInModule(std::move(name), 0, 0, 1)
{
    DeclareParameter(0, Discrete("State", 4));
}

SubProcessorStandIn::SubProcessorStandIn(ParameterCallback parameterCallback, DataCallback dataCallback,
                                         std::vector<ModuleParam> ownParams, std::vector<ModuleParam> rackExtraParams)
    : StandInContainer(
          "", 9, 2, std::move(ownParams), std::make_tuple(std::string("SubProcessor"), std::move(rackExtraParams)),
          std::make_tuple(std::string("SPMods")), std::make_tuple(std::string("SubProcessorPresetLoadSmoother"))),
      mParameterCallback(std::move(parameterCallback)), mDataCallback(std::move(dataCallback))
{
}

void SubProcessorStandIn::ReportParameterValue(uint32_t local, float value) const
{
    if (mParameterCallback)
    {
        mParameterCallback(local, value);
    }
}

void SubProcessorStandIn::ReportParameterData(uint32_t local, std::span<const uint8_t> data) const
{
    if (mDataCallback)
    {
        mDataCallback(local, data);
    }
}

// ---- Filter section -------------------------------------------------------------------------------------------------

WaveshaperStandIn::WaveshaperStandIn(std::string name) : StandInModule(std::move(name), 4, 2, kParameterCount)
{
    static constexpr const char* kNames[kParameterCount] = {"Drive",    "OutGain", "Wet",
                                                            "Overload", "Stereo",  "AutoComp"};
    for (uint32_t id = 0; id < kParameterCount; ++id)
    {
        DeclareParameter(id, ModuleParam(kNames[id]));
    }
}

FilterVariantStandIn::FilterVariantStandIn(std::string name) : StandInModule(std::move(name), 49, 2, kParameterCount)
{
    static constexpr const char* kOwnNames[] = {"ModuleType",
                                                "Bypass",
                                                "CopyOnBypass",
                                                "CrossfadeOnBypass",
                                                "FadeOnModuleChange",
                                                "Cutoff",
                                                "Resonance",
                                                "PitchEnvAmount",
                                                "KeyTracking",
                                                "KeyTrackNote",
                                                "KeyTrackMultiplier",
                                                "SurgeonFilter_Spread",
                                                "AllTypes",
                                                "CutoffFeedback",
                                                "ResonanceFeedback",
                                                "SurgeonFilter_SpreadFeedback",
                                                "LofiFilter_DownSampleFreqFeedback",
                                                "RageFilter_Distortion_Disto_DriveFeedback",
                                                "ReverbFilter_DampingFeedback",
                                                "MultiPeakFilter_SpreadFeedback",
                                                "LofiFilter_PreFilterFreqShiftFeedback",
                                                "LofiFilter_PostFilterFreqShiftFeedback",
                                                "ComputeFeedback"};
    static_assert(std::size(kOwnNames) == kParameterCount - kFirstOwnId);
    DeclareParameter(kFirstOwnId, Discrete(kOwnNames[0], 9));
    for (uint32_t k = 1; k < 5; ++k)
    {
        DeclareParameter(kFirstOwnId + k, Discrete(kOwnNames[k], 2));
    }
    for (uint32_t k = 5; k < std::size(kOwnNames); ++k)
    {
        DeclareParameter(kFirstOwnId + k, ModuleParam(kOwnNames[k]));
    }
}

FilterContainerStandIn::FilterContainerStandIn(std::string name, uint32_t numInputs, uint32_t numOutputs,
                                               std::vector<ModuleParam> ownParams, const float* zero)
    : StandInContainer(std::move(name), numInputs, numOutputs, std::move(ownParams)), mZero(zero)
{
}

// ---- Remap curves ---------------------------------------------------------------------------------------------------

FunctionToolStandIn::FunctionToolStandIn(std::string name) : StandInModule(std::move(name), 0, 0, kParameterCount) {}

MidiRemapCurvesStandIn::MidiRemapCurvesStandIn(std::vector<ModuleParam> switchParams)
    : StandInContainer("", 0, 0, {}, std::make_tuple(std::string("Modulation Wheel")),
                       std::make_tuple(std::string("Keyboard Tracking")), std::make_tuple(std::string("Velocity")),
                       std::make_tuple(std::string("Release Velocity")), std::make_tuple(std::string("Aftertouch")),
                       std::make_tuple(std::string("MPE Slide")))
{
    for (ModuleParam& param : switchParams)
    {
        AddParameter(std::move(param));
    }
    // The switch of the curve at child position p has the local id (child ids) + p.
    const uint32_t firstSwitch = GetNumChildParameters();
    mSlots[eSlotModulationWheel] = {&GetChild<0>(), firstSwitch + 0};
    mSlots[eSlotKeyboardTracking] = {&GetChild<1>(), firstSwitch + 1};
    mSlots[eSlotVelocity] = {&GetChild<2>(), firstSwitch + 2};
    mSlots[eSlotReleaseVelocity] = {&GetChild<3>(), firstSwitch + 3};
    mSlots[eSlotAftertouch] = {&GetChild<4>(), firstSwitch + 4};
    mSlots[eSlotMpeSlide] = {&GetChild<5>(), firstSwitch + 5};
}

// ---- Cue, output ------------------------------------------------------------------------------------------------------

SampleCueStandIn::SampleCueStandIn(SampleManagerInterface* manager)
    : StandInModule("Cue", 0, 2, kParameterCount), mManager(manager)
{
    DeclareParameter(35, ModuleParam("On"));
    DeclareParameter(36, ModuleParam("Abort"));
}

OutputModuleStandIn::OutputModuleStandIn(std::string name) : StandInModule(std::move(name), 3, 2, kParameterCount) {}

// ---- Meters ---------------------------------------------------------------------------------------------------------

MonoPeakMeterStandIn::MonoPeakMeterStandIn(std::string name) : StandInModule(std::move(name), 1, 0, kParameterCount) {}

StereoPeakMeterStandIn::StereoPeakMeterStandIn(std::string name)
    : StandInContainer(std::move(name), 2, 0, {ModuleParam("Param56")}, std::make_tuple(std::string("Meter1")),
                       std::make_tuple(std::string("Meter2")))
{
}

DigitalPPMStandIn::DigitalPPMStandIn(std::string name, uint32_t numChannels)
    : UnitModule(std::move(name), numChannels, 0, {})
{
}

bool DigitalPPMStandIn::Process(const ModuleBlock& block)
{
    const uint32_t channels = std::min<uint32_t>(block.mNumInputs, GetNumParameters());
    for (uint32_t channel = 0; channel < channels; ++channel)
    {
        const float* samples = block.mInputs != nullptr ? block.mInputs[channel] : nullptr;
        float peak = 0.0f;
        if (samples != nullptr)
        {
            for (uint32_t i = 0; i < block.mNumFrames; ++i)
            {
                const float magnitude = std::fabs(samples[i]);
                peak = magnitude > peak ? magnitude : peak;
            }
        }
        mParams[channel].SetNormalizedValue(std::clamp(peak, 0.0f, 1.0f));
    }
    return true;
}

} // namespace Quorvel::dsp::standins
