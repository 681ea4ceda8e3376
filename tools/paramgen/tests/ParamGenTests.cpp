#include "tools/paramgen/ParamGen.h"

#include "wrapperlib/src/Params/ContentLoader.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;
using Quorvel::MultiThreadLoader;
using Quorvel::ParamGen::Classify;
using Quorvel::ParamGen::EPlacement;
using Quorvel::ParamGen::GenerateParameterFile;
using Quorvel::ParamGen::IsEngineReadout;
using Quorvel::ParamGen::SEngineParameter;

namespace
{

// Loads a parameter file with a full load, as the controller does, under its own instrument id.
class GeneratedFileLoad : public ::testing::Test
{
protected:
    void SetUp() override { ProcessorDescriptors::GetInstance().Clear(); }
    void TearDown() override
    {
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(mInstrument);
        ProcessorDescriptors::GetInstance().Clear();
    }
    int32_t Load(const std::string& path)
    {
        mLoader = std::make_unique<ContentLoader>(mInstrument, true, std::vector<std::string>{});
        return MultiThreadLoader::LoadOnce(*mLoader, path);
    }
    ParameterDescriptors& Set()
    {
        return InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(mInstrument);
    }

    uint32_t mInstrument = 7100;
    std::unique_ptr<ContentLoader> mLoader;
};

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
    {
        ++count;
    }
    return count;
}

} // namespace

TEST(ParamGen, ClassifiesByNamePrefix)
{
    const struct
    {
        const char* mName;
        bool mIsData;
        EPlacement mExpected;
    } cases[] = {
        {"Synth_Master_Volume", false, EPlacement::eHost},
        {"Macro3", false, EPlacement::eHost},
        {"MultiModeEngine_Octave", false, EPlacement::eHost},
        {"Filter_Cutoff", false, EPlacement::eHost},
        {"AmpEnv_Attack", false, EPlacement::eHost},
        {"FX12_ModuleType", false, EPlacement::eHost},
        {"FX1_Chorus_DryWet", false, EPlacement::eHost},
        {"FX1_Chorus_Rate", false, EPlacement::eInternal},
        {"FX_Routing", false, EPlacement::eInternal},
        {"MultiModeEngine_PlayViewVisualizer_OutputVolumeHarmonicsFeedback", false, EPlacement::eInternal},
        {"MultiModeEngine_TimbreEngine_WTPath", false, EPlacement::eInternal},
        {"Modulations_Slot1_Amount", false, EPlacement::eInternal},
        {"VST3_PitchBend", false, EPlacement::eHostMidi},
        {"Filter_Curve", true, EPlacement::eInternal},
        {"GUI Visible", false, EPlacement::eSkipped},
        {"MPE_PitchBend_15", false, EPlacement::eSkipped},
        {"MPE_GlobalBrightness", false, EPlacement::eSkipped},
        {"PolyMaxAllowedCPU", false, EPlacement::eSkipped},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Classify(c.mName, c.mIsData), c.mExpected) << c.mName;
    }
}

// Read-outs stay out of presets and states; settings whose names look alike stay in.
TEST(ParamGen, KeepsEngineReadoutsOutOfPresetsAndStates)
{
    const struct
    {
        const char* mName;
        bool mReadout;
    } cases[] = {
        {"Filter_FilterVariant_CutoffFeedback", true},
        {"FX1_EmphasisDist_PreEQGainFeedback2", true},
        {"Modulator3_VoiceModulator_Feedback4", true},
        {"Modulator1_ModFunction_Master_FeedbackNextPoint", true},
        {"Modulator2_LFO_CurrentValueLFeedback", true},
        {"Modulator5_DADSR_OutState", true},
        {"Modulator5_DADSR_OutStatePhase", true},
        {"OutputModule_PeakMeterLeft", true},
        {"FX3_TapeEcho_PeakMeter", true},
        {"PlayViewVisualizer_MidiNotePlayed", true},
        {"PressureVisualizerData", true},
        // Settings.
        {"FX1_Delay_Feedback", false},
        {"Mixer_Module1_To_Module2_Feedback", false},
        {"FX1_Chorus_Feedback", false},
        {"Filter_ComputeFeedback", false},
        {"SubProcessor_SPComputeFeedback", false},
        {"Filter_Disto_MultiDist_ConfFeedbackOn", false},
        {"Filter_EnvFollower_EnableFeedbacks", false},
        {"MultiModeEnginePeakMeter_Right_RMS_Release", false},
        {"Velocity_LastActivePointIndex", false},
        {"AmpEnv_Sustain", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsEngineReadout(c.mName), c.mReadout) << c.mName;
    }
    std::vector<SEngineParameter> parameters(2);
    parameters[0].mName = "Modulator5_DADSR_OutState";
    parameters[1].mName = "FX1_Delay_Feedback";
    parameters[1].mValue = 0.25f;
    const std::string text = GenerateParameterFile(parameters);
    EXPECT_NE(text.find("<param name=\"Modulator5_DADSR_OutState\" defaultvalnorm=\"0\" savedinstate=\"0\" "
                        "savedinpreset=\"0\"/>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<param name=\"FX1_Delay_Feedback\" defaultvalnorm=\"0.25\" optimizesave=\"1\" "
                        "optimizeload=\"1\"/>"),
              std::string::npos);
}

TEST(ParamGen, WritesEscapedNamesDefaultsDataAndTheMandatoryController)
{
    std::vector<SEngineParameter> parameters(5);
    parameters[0].mName = "Filter_A&B<\"x\">";
    parameters[0].mValue = 0.1f;
    parameters[1].mName = "AmpEnv_Sustain";
    parameters[2].mName = "Blob";
    parameters[2].mIsData = true;
    parameters[2].mDataSize = 4;
    parameters[2].mBytes = {1, 2};
    parameters[3].mName = "GUI Visible";
    parameters[4].mName = "Filter_LFO_PhaseInit";
    parameters[4].mValue = 0.3f;
    parameters[4].mIsRandom = true;
    const std::string text = GenerateParameterFile(parameters);
    EXPECT_NE(text.find("<param name=\"Filter_A&amp;B&lt;&quot;x&quot;&gt;\" defaultvalnorm=\"0.1\" optimizesave=\"1\" "
                        "optimizeload=\"1\"/>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<param name=\"Blob\" datasize=\"4\" datainittype=\"bytes\" datainitval=\"1,2,0,0\" "
                        "optimizesave=\"1\"/>"),
              std::string::npos);
    EXPECT_EQ(CountOf(text, "GUI Visible"), 0u);
    EXPECT_NE(text.find("<param name=\"Filter_LFO_PhaseInit\" optimizesave=\"1\"/>"), std::string::npos)
        << "a random value has no default";
    EXPECT_EQ(CountOf(text, "VST3_CtrlAllSoundsOff\" transmittedtoprocessor=\"0\""), 1u);
    EXPECT_NE(text.find("<param name=\"AmpEnv_Sustain\" defaultvalnorm=\"1\" optimizesave=\"1\"/>"), std::string::npos)
        << "the initial patch replaces the engine's silent value";
    // The host MIDI controllers follow the automatable host parameters.
    EXPECT_LT(text.find("AmpEnv_Sustain"), text.find("VST3_CtrlAllSoundsOff"));
    EXPECT_LT(text.find("VST3_CtrlAllSoundsOff"), text.find("<internal>"));
    EXPECT_GT(text.find("Blob"), text.find("<internal>"));
}

TEST_F(GeneratedFileLoad, CommittedFileLoadsWithTheReservedParameters)
{
    const std::string text = testsupport::ReadFile(TESSARO_PARAMETER_FILE);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(Load(TESSARO_PARAMETER_FILE), MultiThreadLoader::eLoaded);

    const size_t fileHost = CountOf(text.substr(0, text.find("<internal>")), "<param ");
    const size_t fileInternal = CountOf(text.substr(text.find("<internal>")), "<param ");
    ParameterDescriptors& set = Set();
    EXPECT_EQ(set.GetVstCount(), fileHost + 2174u);
    EXPECT_EQ(set.GetFirstMIDIHelper(), static_cast<int32_t>(fileHost + 94u));
    EXPECT_EQ(set.GetInternalCount(), fileInternal + 63u);

    const auto& processors = ProcessorDescriptors::GetInstance().GetDescriptors();
    ASSERT_EQ(processors.size(), 1u);
    EXPECT_EQ(processors[0].mLibraryPath, "./libtessaroProcessor.so");

    // Host parameters a musician automates come first, bound to the engine under their own names.
    const auto volume = set.FindName("Synth_Master_Volume");
    ASSERT_TRUE(volume);
    EXPECT_LT(*volume, static_cast<int32_t>(fileHost));
    EXPECT_EQ(set.GetDescriptor(*volume).mProcessorParamName, "Synth_Master_Volume");
    EXPECT_EQ(set.GetDescriptor(*volume).mVstFlags & 1, 1);
    EXPECT_TRUE(set.FindName("VST3_CtrlAllSoundsOff"));
    EXPECT_TRUE(set.FindName("GUI Visible")) << "added by the loader itself";
}
