// The engine's parameter id map as the plug-in sees it: every id the engine's layout pins to a parameter (block
// boundaries of the synth's children, of a main and a sub-processor effect slot, of the texture engine, the racks'
// mixer and own parameters, the synth's own parameters) answers GetParameterIdAndName with that id and that name.

#include "tessaroprocessor/tests/EngineHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{

using enginetest::CEngineHarness;
using enginetest::kEngineParameterCount;
using Quorvel::Processor::ParameterInfo;

struct SAnchor
{
    uint32_t mId;
    std::string mName;
};

// Ids with their names, grouped by the block they pin.
const std::vector<SAnchor>& FixedAnchors()
{
    static const std::vector<SAnchor> kAnchors = {
        // Main effects rack: slot 1's block, slots 2, 3 and 12, the mixer and the rack's own parameters.
        {0, "FX1_BypassUselessParam"},
        {19, "FX1_Delay_DelayTimeMs"},
        {46, "FX1_OctaverDelay_PitchShiftDelay1_Stereo"},
        {62, "FX1_OctaverDelay_PitchShiftDelay2_Stereo"},
        {109, "FX1_Juno6Chorus_LFO_Mode"},
        {146, "FX1_Flanger_Chorus_DryWet"},
        {164, "FX1_Phaser_LFO_Mode"},
        {219, "FX1_MultibandCompressor_MultibandSplitter_LowMidCrossover"},
        {350, "FX1_BitCrusher_FilterChainRouting"},
        {351, "FX1_BitCrusher_DryWet"},
        {569, "FX1_MultiModeFilterFX_DryWet"},
        {599, "FX1_StereoPan_LFO_Mode"},
        {624, "FX1_StereoPan_MultibandSplitter_LowMidCrossover"},
        {702, "FX1_EmphasisDist_DryWet"},
        {726, "FX1_FlangerBelLite_LFO_Mode"},
        {760, "FX1_SuperUnison_MidSideMixer_MidSideMix"},
        {769, "FX1_TranceGate_TranceGatePhaseGenerator_Mode"},
        {796, "FX1_ModuleType"},
        {812, "FX1_Dry_Wet_Internal"},
        {813, "FX2_BypassUselessParam"},
        {1645, "FX3_Delay_DelayTimeMs"},
        {9755, "FX12_Dry_Wet_Internal"},
        {9780, "Mixer_DryLevel"},
        {9973, "FX_Routing"},
        {9974, "FX_Enable"},
        {9975, "__FX_InGainCompensated"},
        // Modulation matrix: first cell of each group's first and last destinations.
        {9976, "Modulations_Dst1_Src1_Amount"},
        {9976 + 5225, "Modulations_Dst1_Src1_Activated"},
        {9976 + 2 * 5225, "Modulations_Dst1_Src1_SideChain"},
        {46550, "Modulations_Dst275_Src19_MaxRange"},
        // Multimode engine: sub engine, both wavetable oscillators, the timbre engine, the EQ, its own list.
        {46551, "MultiModeEngine_SubEngine_Bypass"},
        {46567, "MultiModeEngine_TimbreEngine_WTOsc1_Unison_Mode"},
        {46612, "MultiModeEngine_TimbreEngine_WTOsc2_Unison_Mode"},
        {46674, "MultiModeEngine_Bypass"},
        {46680, "MultiModeEngine_PitchEnvAmount"},
        // Texture engine: the sample player, enhancer, corroder and its own list, EQ, both distortion stages.
        {46686, "TextureEngine_Noise_Start"},
        {46721, "TextureEngine_StereoEnhancer_MidSideMix"},
        {46723, "TextureEngine_Corroder_PhaseGenL_on"},
        {46769, "TextureEngine_Corroder_Effect Type"},
        {46780, "TextureEngine_EQ_HPFCutoff"},
        {46785, "TextureEngine_DistortionSub_Stereo"},
        {46795, "TextureEngine_DistortionNoise_Stereo"},
        {46805, "TextureEngine_Bypass"},
        {46816, "TextureEngine_PitchEnvAmount"},
        // Sub-processor: slot 1's extra alternatives, slot 2, slot 40, the rack, its matrix, smoother and own list.
        {46822, "SubProcessor_FX1_BypassUselessParam"},
        {46822 + 352, "SubProcessor_FX1_MultiModeFilter_MultiModeFilter_Stereo"},
        {46822 + 435, "SubProcessor_FX1_Distortion_Waveshaper_Drive"},
        {46822 + 470, "SubProcessor_FX1_Distortion_ModuleType"},
        {46822 + 491, "SubProcessor_FX1_Distortion_DryWet"},
        {46822 + 569, "SubProcessor_FX1_EmphasisDist_PreEQ_ParamEq_Stereo"},
        {46822 + 877, "SubProcessor_FX1_MultiModeFilterFX_DryWet"},
        {46822 + 878, "SubProcessor_FX1_ModuleType"},
        {47736, "SubProcessor_FX2_Delay_DelayTimeMs"},
        {82621, "SubProcessor_FX40_Dry_Wet_Internal"},
        {46822 + 35880, "SubProcessor_Mixer_DryLevel"},
        {46822 + 35881, "SubProcessor_Mixer_Module1_To_Module1_Feedback"},
        {46822 + 35882, "SubProcessor_Mixer_Module1_To_Module2_Feedforward"},
        {46822 + 37519, "SubProcessor_Mixer_Module40_To_Module40_Feedback"},
        {46822 + 37520, "SubProcessor_Mixer_Module40_To_Output"},
        {46822 + 37521, "SubProcessor_Mixer_InputTrimDB1"},
        {46822 + 37561, "SubProcessor_Mixer_Module1_To_Output_TrimDB"},
        {46822 + 37640, "SubProcessor_Mixer_InternalTrimDB40"},
        {46822 + 37641, "SubProcessor_FX_Routing"},
        {46822 + 37642, "SubProcessor_FX_Enable"},
        {46822 + 37643, "SubProcessor___FX_InGainCompensated"},
        {46822 + 37644, "SubProcessor_FX1_OutputTrimDB"},
        {46822 + 37683, "SubProcessor_FX40_OutputTrimDB"},
        {46822 + 37684, "SubProcessor_Routing"},
        {46822 + 37685, "SubProcessor_BusPreGainDB"},
        {46822 + 37689, "SubProcessor_BusPostGainDB"},
        {84512, "SPMods_Dst1_Src1_Amount"},
        {104356, "SPMods_Dst405_Src7_MaxRange"},
        {104357, "SubProcessorPresetLoadSmoother_State"},
        {104358, "Amount"},
        {104364, "Space"},
        {104365, "SPComputeFeedback"},
        {104367, "SPDestFeedbacks"},
        // Envelopes, the voice filter and its links' targets.
        {104368, "PitchEnv_Attack"},
        {104382, "FilterEnv_Attack"},
        {104396, "AmpEnv_Attack"},
        {104412, "AmpEnv_ConfSoftRetrig"},
        {104413, "Filter_Waveshaper_Drive"},
        {104611, "Filter_FilterVariant_PitchEnvAmount"},
        {104627, "Filter_Drive"},
        {104628, "Filter_SplitBypass0"},
        {104630, "Filter_SplitBypass2"},
        {104631, "Filter_ComputeFeedback"},
        {104632, "Filter_FilterBypass"},
        // Modulator slots, remap curves, glider, vibrato, cue, output module, engine peak meter.
        {104633, "Modulator1_Sequencer_Mode"},
        {104633 + 565, "Modulator2_Sequencer_Mode"},
        {108022, "Modulator6_DADSR_ResetSource"},
        {108179, "Modulation Wheel_Off/On"},
        {108180, "Keyboard Tracking_Off/On"},
        {108184, "MPE Slide_Off/On"},
        {108185, "Glider_On"},
        {108186, "Glider_Time"},
        {108187, "Glider_Speed"},
        {108188, "Glider_Quantize"},
        {108189, "Glider_Continuous_Tuning"},
        {108190, "Glider_StartFromLastTarget"},
        {108191, "Vibrato_Mode"},
        {108216, "Cue_Start"},
        {108253, "OutputModule_MultiDist_Stereo"},
        {108263, "OutputModule_Compressor_ConfOnlyComputeGain"},
        {108286, "OutputModule_Left_Peak_Attack"},
        {108343, "OutputModule_Bypass"},
        {108350, "MultiModeEnginePeakMeter_Left_Peak_Attack"},
        {108406, "MultiModeEnginePeakMeter_Offset"},
        // The tool-tip pair after the synth's own parameters.
        {108690, "ToolTipUpdate"},
        {108691, "ToolTipText"},
    };
    return kAnchors;
}

// The synth's own parameters listed one by one.
const std::vector<SAnchor>& OwnParameterAnchors()
{
    static const std::vector<SAnchor> kAnchors = {
        {108407, "VST3_PitchBend"},
        {108408, "VST3_CtrlModWheel"},
        {108409, "VST3_CtrlSustainOnOff"},
        {108410, "VST3_CtrlAllNotesOff"},
        {108411, "VST3_AfterTouch"},
        {108412, "Panic"},
        {108413, "PresetLoading"},
        {108414, "GUI Visible"},
        {108415, "Synth_Master_Volume"},
        {108416, "MPE_Enabled"},
        {108417, "MPE_PitchRange"},
        {108418, "MPE_SlideMode"},
        {108419, "MPE_GlobalBrightness"},
        {108420, "MTS_HasMaster"},
        {108421, "MTS_Retuning_Mode"},
        {108422, "VU_LevelLeft"},
        {108423, "VU_LevelRight"},
        {108496, "Macro1"},
        {108499, "Macro4"},
        {108500, "Macro1_Off/On"},
        {108503, "Macro4_Off/On"},
        {108504, "Pitch Envelope_Off/On"},
        {108505, "Amp Envelope_Off/On"},
        {108506, "Mod Envelope_Off/On"},
        {108513, "Modulation Wheel_RemapFunction_Data"},
        {108514, "Keyboard Tracking_RemapFunction_Data"},
        {108515, "Velocity_RemapFunction_Data"},
        {108516, "Release Velocity_RemapFunction_Data"},
        {108517, "MPE Slide_RemapFunction_Data"},
        {108518, "Aftertouch_RemapFunction_Data"},
        {108519, "PolyMaxAllowedCPU"},
        {108520, "Feedback_Chunk"},
        {108521, "FloatFeedbacks"},
        {108522, "DestAssigned"},
        {108523, "ReeseFrequencyFeedback"},
        {108524, "FXBusProcessingOrder"},
        {108525, "SubProcessor_FXBusProcessingOrder"},
        {108526, "Polyphony"},
        {108527, "PitchBendRange"},
        {108528, "Master Tune"},
        {108529, "PhaseInitialPosition"},
        {108530, "PhaseRandomisation"},
        {108531, "OutputVolumeMultiModeEngine"},
        {108532, "SubVolume"},
        {108533, "InvertPolarity"},
        {108534, "PitchEnvAmount"},
        {108535, "EngineBypass"},
        {108536, "Vibrato_Engine Pitch On/Off"},
        {108537, "Vibrato_Filter On/Off"},
        {108538, "Vibrato_Amplitude On/Off"},
        {108539, "Vibrato_Amount"},
        {108540, "Vibrato_Modwheel Amount"},
        {108541, "Vibrato_Aftertouch Amount"},
        {108542, "CleanSubRouting"},
        {108543, "CleanSubVolume"},
        {108544, "TextureEngineSamplePath"},
        {108545, "Cue_SamplePath"},
        {108546, "TextureEngine_NoisePlayheadPosition"},
        {108547, "MorphEditor_AmpData"},
        {108548, "MorphEditor_PhaseData"},
        {108549, "Glider_LegatoOnOff"},
        {108550, "Glider_Curve"},
        {108551, "VelocityAmount"},
        {108552, "FXRackGUIOpened"},
        {108553, "SPRackGUIOpened"},
        {108554, "EnginesGUIOpened"},
        {108555, "PlayViewVisualizer_MidiNotePlayed"},
        {108556, "PlayViewVisualizer_EnginePitch"},
        {108557, "PlayViewVisualizer_SubVolumeFeedback"},
        {108558, "PlayViewVisualizer_OutputVolumeMultiModeEngineFeedback"},
        {108559, "MultiModeEnginePeakMeterLeft"},
        {108560, "MultiModeEnginePeakMeterRight"},
        {108641, "PressureVisualizerData"},
    };
    return kAnchors;
}

// The ids whose names follow a counting rule: per-channel MPE values, trance-gate data of both racks, the macros,
// the modulator data and voice-modulator feedback values, and the main rack's mixer rows.
std::vector<SAnchor> RuleAnchors()
{
    std::vector<SAnchor> anchors;
    auto add = [&anchors](uint32_t id, std::string name) { anchors.push_back({id, std::move(name)}); };
    for (uint32_t i = 0; i < 16; ++i)
    {
        add(108424 + i, "MPE_PitchBend_" + std::to_string(i));
        add(108440 + i, "MPE_Aftertouch_" + std::to_string(i));
        add(108456 + i, "MPE_Brightness_" + std::to_string(i));
    }
    for (uint32_t n = 1; n <= 12; ++n)
    {
        add(108472 + n - 1, "FX" + std::to_string(n) + "_TranceGate_GateSequencer_Steps");
        add(108484 + n - 1, "FX" + std::to_string(n) + "_TranceGate_GateSequencer_Ties");
    }
    for (uint32_t n = 1; n <= 40; ++n)
    {
        add(108561 + n - 1, "SubProcessor_FX" + std::to_string(n) + "_TranceGate_GateSequencer_Steps");
        add(108601 + n - 1, "SubProcessor_FX" + std::to_string(n) + "_TranceGate_GateSequencer_Ties");
    }
    for (uint32_t s = 1; s <= 6; ++s)
    {
        add(108507 + s - 1, "Modulator" + std::to_string(s) + "_ModFunction_Data");
        for (uint32_t k = 1; k <= 8; ++k)
        {
            add(108642 + 8 * (s - 1) + k - 1,
                "Modulator" + std::to_string(s) + "_VoiceModulator_Feedback" + std::to_string(k));
        }
    }
    for (uint32_t i = 1; i <= 12; ++i)
    {
        const std::string module = "Mixer_Module" + std::to_string(i);
        add(9756 + i - 1, "Mixer_OffOn" + std::to_string(i));
        add(9768 + i - 1, "Mixer_InputLevel" + std::to_string(i));
        for (uint32_t j = 1; j <= 12; ++j)
        {
            add(9781 + 13 * (i - 1) + j - 1,
                module + "_To_Module" + std::to_string(j) + (i < j ? "_Feedforward" : "_Feedback"));
        }
        add(9781 + 13 * (i - 1) + 12, module + "_To_Output");
        add(9937 + i - 1, "Mixer_InputTrimDB" + std::to_string(i));
        add(9949 + i - 1, module + "_To_Output_TrimDB");
        add(9961 + i - 1, "Mixer_InternalTrimDB" + std::to_string(i));
    }
    return anchors;
}

class IdMapAnchors : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { sEngine = new CEngineHarness(TESSARO_ENGINE_LIBRARY_PATH, 48000.0f); }
    static void TearDownTestSuite()
    {
        delete sEngine;
        sEngine = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(sEngine->IsReady()) << sEngine->Error(); }

    // The name the engine gives the parameter at `index` through GetParameterIdAndName, with the id it reports.
    static std::pair<uint32_t, std::string> At(uint32_t index)
    {
        uint32_t id = Quorvel::Processor::kInvalidParameterId;
        ParameterInfo info;
        if (!sEngine->Processor().GetParameterIdAndName(index, &id, &info))
        {
            return {id, "<no answer>"};
        }
        return {id, info.mName};
    }

    static void ExpectAnchors(const std::vector<SAnchor>& anchors)
    {
        for (const SAnchor& anchor : anchors)
        {
            const auto [id, name] = At(anchor.mId);
            EXPECT_EQ(id, anchor.mId);
            EXPECT_EQ(name, anchor.mName) << "id " << anchor.mId;
        }
    }

    static CEngineHarness* sEngine;
};

CEngineHarness* IdMapAnchors::sEngine = nullptr;

TEST_F(IdMapAnchors, BlockBoundariesResolveToTheirParameters)
{
    ExpectAnchors(FixedAnchors());
}

TEST_F(IdMapAnchors, ArraysOfIdenticalChildrenRepeatTheirBlockPerElement)
{
    // Six modulator slots of 565 ids and six remap curves of 26, in their declaration order.
    const char* const kCurves[] = {"Modulation Wheel", "Keyboard Tracking", "Velocity",
                                   "Release Velocity", "Aftertouch",        "MPE Slide"};
    for (uint32_t element = 0; element < 6; ++element)
    {
        const std::string slot = "Modulator" + std::to_string(element + 1) + "_";
        for (const uint32_t id : {104633 + 565 * element, 104633 + 565 * element + 564})
        {
            EXPECT_EQ(At(id).second.rfind(slot, 0), 0u) << "id " << id << ": " << At(id).second;
        }
        const std::string curve = std::string(kCurves[element]) + "_";
        for (const uint32_t id : {108023 + 26 * element, 108023 + 26 * element + 25})
        {
            EXPECT_EQ(At(id).second.rfind(curve, 0), 0u) << "id " << id << ": " << At(id).second;
        }
    }
}

TEST_F(IdMapAnchors, TheSynthsOwnParametersResolveToTheirNames)
{
    ExpectAnchors(OwnParameterAnchors());
    ExpectAnchors(RuleAnchors());
}

TEST_F(IdMapAnchors, EveryIdHasOneUniqueNameAndTheCountIsExact)
{
    auto& processor = sEngine->Processor();
    EXPECT_EQ(processor.GetNumParameters(), kEngineParameterCount);
    ASSERT_NE(processor.GetInfo(), nullptr);
    EXPECT_EQ(processor.GetInfo()->mParameterNumber, kEngineParameterCount);

    std::unordered_set<std::string> names;
    names.reserve(kEngineParameterCount);
    for (uint32_t index = 0; index < kEngineParameterCount; ++index)
    {
        const auto [id, name] = At(index);
        ASSERT_EQ(id, index);
        ASSERT_FALSE(name.empty()) << "id " << index;
        EXPECT_TRUE(names.insert(name).second) << "id " << index << " repeats the name " << name;
    }
    // Nothing past the tool-tip pair.
    uint32_t id = 0;
    ParameterInfo info;
    EXPECT_FALSE(processor.GetParameterIdAndName(kEngineParameterCount, &id, &info));
}

} // namespace
