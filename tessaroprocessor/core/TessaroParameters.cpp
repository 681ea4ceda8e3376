#include "tessaroprocessor/core/TessaroParameters.h"

#include "tessaroprocessor/core/SynthChildren.h"

namespace Quorvel::dsp
{

namespace
{

ModuleParam Plain(std::string name)
{
    return ModuleParam(std::move(name));
}

ModuleParam Discrete(std::string name, uint32_t steps, float first = 0.0f)
{
    return ModuleParam::ModuleParamDiscrete(std::move(name), steps, first, 1.0f);
}

ModuleParam Linear(std::string name, float min, float max)
{
    return ModuleParam::ModuleParamMapped(std::move(name), 1, false, min, max, 1.0f, 0.5f);
}

ModuleParam Exponential(std::string name, float min, float max, float curve)
{
    return ModuleParam::ModuleParamMapped(std::move(name), 4, false, min, max, curve, 0.5f);
}

// The volume scale of the engine outputs and their displays.
ModuleParam Volume(std::string name)
{
    return Exponential(std::move(name), -70.0f, 0.0f, -3.151f);
}

} // namespace

std::vector<ModuleParam> TessaroProcessorPolicy::MakeMainRackDataParameters()
{
    return TessaroParameters::MakeTranceGateDataParameters("FX", kMainRackSlots);
}

namespace TessaroParameters
{

std::vector<ModuleParam> MakeTranceGateDataParameters(const std::string& prefix, uint32_t count)
{
    std::vector<ModuleParam> params;
    params.reserve(2 * count);
    for (uint32_t n = 1; n <= count; ++n)
    {
        params.push_back(Plain(prefix + std::to_string(n) + "_TranceGate_GateSequencer_Steps"));
    }
    for (uint32_t n = 1; n <= count; ++n)
    {
        params.push_back(Plain(prefix + std::to_string(n) + "_TranceGate_GateSequencer_Ties"));
    }
    return params;
}

std::string VoiceModulatorFeedbackName(uint32_t slot, uint32_t index)
{
    return "Modulator" + std::to_string(slot) + "_VoiceModulator_Feedback" + std::to_string(index);
}

std::vector<ModuleParam> MakeProductParameters()
{
    std::vector<ModuleParam> params;
    // Room for the fixed entries first; the trance-gate data grows the list.
    params.reserve(65);
    for (uint32_t k = 1; k <= 4; ++k)
    {
        params.push_back(Plain("Macro" + std::to_string(k)));
    }
    for (uint32_t k = 1; k <= 4; ++k)
    {
        params.push_back(Discrete("Macro" + std::to_string(k) + "_Off/On", 2));
    }
    params.push_back(Discrete("Pitch Envelope_Off/On", 2));
    params.push_back(Discrete("Amp Envelope_Off/On", 2));
    params.push_back(Discrete("Mod Envelope_Off/On", 2));
    for (uint32_t s = 1; s <= 6; ++s)
    {
        params.push_back(Plain("Modulator" + std::to_string(s) + "_ModFunction_Data"));
    }
    for (const char* source :
         {"Modulation Wheel", "Keyboard Tracking", "Velocity", "Release Velocity", "MPE Slide", "Aftertouch"})
    {
        params.push_back(Plain(std::string(source) + "_RemapFunction_Data"));
    }
    params.push_back(Linear("PolyMaxAllowedCPU", 0.0f, 100.0f));
    for (const char* name : {"Feedback_Chunk", "FloatFeedbacks", "DestAssigned", "ReeseFrequencyFeedback",
                             "FXBusProcessingOrder", "SubProcessor_FXBusProcessingOrder"})
    {
        params.push_back(Plain(name));
    }
    params.push_back(Discrete("Polyphony", 2));
    params.push_back(Discrete("PitchBendRange", 24, 1.0f));
    params.push_back(Linear("Master Tune", 10.0f / 11.0f, 12.0f / 11.0f));
    params.push_back(Plain("PhaseInitialPosition"));
    params.push_back(Plain("PhaseRandomisation"));
    params.push_back(Volume("OutputVolumeMultiModeEngine"));
    params.push_back(Volume("SubVolume"));
    params.push_back(Plain("InvertPolarity"));
    params.push_back(Plain("PitchEnvAmount"));
    params.push_back(Discrete("EngineBypass", 2));
    params.push_back(Discrete("Vibrato_Engine Pitch On/Off", 2));
    params.push_back(Discrete("Vibrato_Filter On/Off", 2));
    params.push_back(Discrete("Vibrato_Amplitude On/Off", 2));
    params.push_back(Linear("Vibrato_Amount", 0.0f, 1.0f / 3.0f));
    params.push_back(Linear("Vibrato_Modwheel Amount", 0.0f, 1.0f / 3.0f));
    params.push_back(Linear("Vibrato_Aftertouch Amount", 0.0f, 1.0f / 3.0f));
    params.push_back(Discrete("CleanSubRouting", 4));
    params.push_back(Linear("CleanSubVolume", -12.0f, 12.0f));
    for (const char* name : {"TextureEngineSamplePath", "Cue_SamplePath", "TextureEngine_NoisePlayheadPosition",
                             "MorphEditor_AmpData", "MorphEditor_PhaseData"})
    {
        params.push_back(Plain(name));
    }
    params.push_back(Discrete("Glider_LegatoOnOff", 2));
    params.push_back(Linear("Glider_Curve", -1.0f, 1.0f));
    params.push_back(Plain("VelocityAmount"));
    params.push_back(Discrete("FXRackGUIOpened", 2));
    params.push_back(Discrete("SPRackGUIOpened", 2));
    params.push_back(Discrete("EnginesGUIOpened", 2));
    params.push_back(Plain("PlayViewVisualizer_MidiNotePlayed"));
    params.push_back(Plain("PlayViewVisualizer_EnginePitch"));
    params.push_back(Volume("PlayViewVisualizer_SubVolumeFeedback"));
    params.push_back(Volume("PlayViewVisualizer_OutputVolumeMultiModeEngineFeedback"));
    params.push_back(Volume("MultiModeEnginePeakMeterLeft"));
    params.push_back(Volume("MultiModeEnginePeakMeterRight"));

    std::vector<ModuleParam> subRack = MakeTranceGateDataParameters("SubProcessor_FX", 40);
    for (ModuleParam& param : subRack)
    {
        params.push_back(std::move(param));
    }
    params.push_back(Plain("PressureVisualizerData"));
    return params;
}

std::vector<ModuleParam> MakeGliderParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(TessaroChildParam::kGliderParamCount);
    params.push_back(Plain("On"));
    params.push_back(Plain("Time"));
    params.push_back(Plain("Speed"));
    params.push_back(Plain("Quantize"));
    params.push_back(Discrete("Continuous_Tuning", 2));
    params.push_back(Discrete("StartFromLastTarget", 2));
    return params;
}

std::vector<ModuleParam> MakeFilterContainerParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(TessaroChildParam::kFilterOwnParamCount);
    params.push_back(Plain("Drive"));
    for (uint32_t n = 0; n < 3; ++n)
    {
        params.push_back(Discrete("SplitBypass" + std::to_string(n), 2));
    }
    params.push_back(Plain("ComputeFeedback"));
    params.push_back(Discrete("FilterBypass", 2));
    return params;
}

std::vector<ModuleParam> MakeSubProcessorParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(TessaroChildParam::kSubProcessorOwnParamCount);
    for (const char* name : {"Amount", "Drive", "Freq", "Width", "Color", "Brightness", "Space", "SPComputeFeedback",
                             "SPDestAssigned", "SPDestFeedbacks"})
    {
        params.push_back(Plain(name));
    }
    return params;
}

std::vector<ModuleParam> MakeSubProcessorRackExtraParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(86);
    params.push_back(Discrete("Routing", 3));
    for (const char* name :
         {"BusPreGainDB", "BusParallelAGainDB", "BusParallelBGainDB", "BusParallelCGainDB", "BusPostGainDB"})
    {
        params.push_back(Linear(name, -80.0f, 24.0f));
    }
    return params;
}

std::vector<ModuleParam> MakeRemapCurveSwitchParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(6);
    for (const char* source :
         {"Modulation Wheel", "Keyboard Tracking", "Velocity", "Release Velocity", "Aftertouch", "MPE Slide"})
    {
        params.push_back(Plain(std::string(source) + "_Off/On"));
    }
    return params;
}

} // namespace TessaroParameters

} // namespace Quorvel::dsp
