// The synthesizer's composition: parameter id layout, own parameter table, links, child dispatch, construction
// values, set-up and finalize order, callbacks and the resource worker.

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/Tessaro.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

constexpr uint32_t kFirstOwnId = 108407;

// What the tests read of one child, whatever its type.
struct SChildView
{
    uint32_t mFirstId = 0;
    Module* mModule = nullptr;
};

template <typename Child>
SChildView ViewChild(uint32_t firstId, Child& child)
{
    SChildView view;
    view.mFirstId = firstId;
    view.mModule = &child;
    return view;
}

template <size_t... I>
std::array<SChildView, sizeof...(I)> ViewChildren(Tessaro& synth, std::index_sequence<I...>)
{
    return {ViewChild(synth.GetChildFirstId<I>(), synth.GetChild<I>())...};
}

std::array<SChildView, kTessaroChildCount> ViewChildren(Tessaro& synth)
{
    return ViewChildren(synth, std::make_index_sequence<kTessaroChildCount>{});
}

std::string NameOf(Module& module, uint32_t id)
{
    FixedParamNameBuffer<512> name;
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

// The plain value a fresh parameter with this mapping gives for a normalized value.
float ReferencePlain(uint32_t kind, float min, float max, float curve, float normalized)
{
    ModuleParam reference("reference", kind, false, min, max, curve, 0.5f);
    return reference.NormalizedToPlain(normalized);
}

class TessaroSynth : public ::testing::Test
{
protected:
    void SetUp() override { mSynth = std::make_unique<Tessaro>(); }

    Tessaro& Synth() { return *mSynth; }
    float Normalized(uint32_t id) { return mSynth->GetParameterNormalized(id); }
    float Plain(uint32_t id) { return mSynth->GetParameterPlainValue(id); }

    std::unique_ptr<Tessaro> mSynth;
};

// ---- Id layout
// --------------------------------------------------------------------------------------------------------

TEST_F(TessaroSynth, ChildrenTakeConsecutiveIdBlocksInTemplateOrder)
{
    struct SRow
    {
        uint32_t mFirst;
        uint32_t mCount;
    };
    const SRow expected[kTessaroChildCount] = {{0, 9976},      {9976, 36575},  {46551, 135},  {46686, 136},
                                               {46822, 57546}, {104368, 14},   {104382, 14},  {104396, 17},
                                               {104413, 220},  {104633, 3390}, {108023, 162}, {108185, 6},
                                               {108191, 25},   {108216, 37},   {108253, 97},  {108350, 57}};
    const auto children = ViewChildren(Synth());
    for (size_t k = 0; k < kTessaroChildCount; ++k)
    {
        SCOPED_TRACE("child " + std::to_string(k));
        EXPECT_EQ(children[k].mFirstId, expected[k].mFirst);
        EXPECT_EQ(children[k].mModule->GetNumParameters(), expected[k].mCount);
    }
}

TEST_F(TessaroSynth, OwnIdsFollowTheChildrenThenTheToolTipPair)
{
    EXPECT_EQ(Synth().GetNumChildParameters(), kFirstOwnId);
    EXPECT_EQ(Synth().GetOwnParameterId(0), kFirstOwnId);
    EXPECT_EQ(Synth().GetNumOwnParameters(), 283u);
    EXPECT_EQ(Synth().GetNumOwnParameters(), TessaroParam::kOwnParamCount);
    EXPECT_EQ(Synth().GetNumParameters(), 108690u);
    EXPECT_EQ(Synth().GetEngineParameterCount(), 108692u);
    EXPECT_EQ(Synth().GetLinkTableSize(), 283u);

    // Nothing of the synthesizer answers to the tool-tip pair.
    for (const uint32_t id : {108690u, 108691u})
    {
        EXPECT_TRUE(NameOf(Synth(), id).empty());
        Synth().SetParameterNormalized(id, 0.7f);
        EXPECT_EQ(Normalized(id), 0.0f);
    }
    EXPECT_EQ(NameOf(Synth(), 108406), NameOf(Synth().GetChild<eChildMultiModeEnginePeakMeter>(), 56));
    EXPECT_EQ(NameOf(Synth(), 108407), "VST3_PitchBend");
}

// ---- Own parameter table
// -----------------------------------------------------------------------------------------------

enum class EKind
{
    ePlain,
    eDiscrete,
    eLinear,
    eExponential,
};

struct SOwnRow
{
    uint32_t mId;
    std::string mName;
    EKind mKind;
    float mMin;
    float mMax;
    // Plain and normalized values after construction.
    float mInitial;
    float mInitialNormalized = 0.0f;
    // Discrete step count, or the exponential curve.
    float mShape = 0.0f;
};

SOwnRow PlainRow(uint32_t id, std::string name)
{
    return {id, std::move(name), EKind::ePlain, 0.0f, 1.0f, 0.0f};
}
SOwnRow DiscreteRow(uint32_t id, std::string name, uint32_t steps, float first = 0.0f)
{
    return {id, std::move(name), EKind::eDiscrete, first, first + float(steps - 1), first, 0.0f, float(steps)};
}
SOwnRow LinearRow(uint32_t id, std::string name, float min, float max)
{
    return {id, std::move(name), EKind::eLinear, min, max, min};
}
SOwnRow VolumeRow(uint32_t id, std::string name)
{
    return {id, std::move(name), EKind::eExponential, -70.0f, 0.0f, -70.0f, 0.0f, -3.151f};
}

// The whole own table, in id order.
std::vector<SOwnRow> ExpectedOwnTable()
{
    std::vector<SOwnRow> rows;
    rows.push_back(LinearRow(108407, "VST3_PitchBend", -1.0f, 1.0f));
    rows.push_back(PlainRow(108408, "VST3_CtrlModWheel"));
    rows.push_back(PlainRow(108409, "VST3_CtrlSustainOnOff"));
    rows.push_back(PlainRow(108410, "VST3_CtrlAllNotesOff"));
    rows.push_back(PlainRow(108411, "VST3_AfterTouch"));
    rows.push_back(DiscreteRow(108412, "Panic", 2));
    rows.push_back(DiscreteRow(108413, "PresetLoading", 2));
    rows.push_back(PlainRow(108414, "GUI Visible"));
    rows.push_back({108415, "Synth_Master_Volume", EKind::eExponential, -60.0f, 0.0f, 0.0f, 1.0f, -3.0f});
    rows.push_back(DiscreteRow(108416, "MPE_Enabled", 2));
    rows.push_back(LinearRow(108417, "MPE_PitchRange", 2.0f, 96.0f));
    rows.push_back(DiscreteRow(108418, "MPE_SlideMode", 3));
    rows.push_back(PlainRow(108419, "MPE_GlobalBrightness"));
    rows.push_back(DiscreteRow(108420, "MTS_HasMaster", 2));
    rows.push_back(DiscreteRow(108421, "MTS_Retuning_Mode", 2));
    rows.push_back(PlainRow(108422, "VU_LevelLeft"));
    rows.push_back(PlainRow(108423, "VU_LevelRight"));
    for (uint32_t i = 0; i < 16; ++i)
    {
        rows.push_back({108424 + i, "MPE_PitchBend_" + std::to_string(i), EKind::eLinear, -1.0f, 1.0f, 0.0f, 0.5f});
    }
    for (uint32_t i = 0; i < 16; ++i)
    {
        rows.push_back(PlainRow(108440 + i, "MPE_Aftertouch_" + std::to_string(i)));
    }
    for (uint32_t i = 0; i < 16; ++i)
    {
        rows.push_back(PlainRow(108456 + i, "MPE_Brightness_" + std::to_string(i)));
    }
    for (uint32_t n = 1; n <= 12; ++n)
    {
        rows.push_back(PlainRow(108471 + n, "FX" + std::to_string(n) + "_TranceGate_GateSequencer_Steps"));
    }
    for (uint32_t n = 1; n <= 12; ++n)
    {
        rows.push_back(PlainRow(108483 + n, "FX" + std::to_string(n) + "_TranceGate_GateSequencer_Ties"));
    }
    for (uint32_t k = 1; k <= 4; ++k)
    {
        rows.push_back(PlainRow(108495 + k, "Macro" + std::to_string(k)));
    }
    for (uint32_t k = 1; k <= 4; ++k)
    {
        rows.push_back(DiscreteRow(108499 + k, "Macro" + std::to_string(k) + "_Off/On", 2));
    }
    rows.push_back(DiscreteRow(108504, "Pitch Envelope_Off/On", 2));
    rows.push_back(DiscreteRow(108505, "Amp Envelope_Off/On", 2));
    rows.push_back(DiscreteRow(108506, "Mod Envelope_Off/On", 2));
    for (uint32_t s = 1; s <= 6; ++s)
    {
        rows.push_back(PlainRow(108506 + s, "Modulator" + std::to_string(s) + "_ModFunction_Data"));
    }
    rows.push_back(PlainRow(108513, "Modulation Wheel_RemapFunction_Data"));
    rows.push_back(PlainRow(108514, "Keyboard Tracking_RemapFunction_Data"));
    rows.push_back(PlainRow(108515, "Velocity_RemapFunction_Data"));
    rows.push_back(PlainRow(108516, "Release Velocity_RemapFunction_Data"));
    rows.push_back(PlainRow(108517, "MPE Slide_RemapFunction_Data"));
    rows.push_back(PlainRow(108518, "Aftertouch_RemapFunction_Data"));
    rows.push_back(LinearRow(108519, "PolyMaxAllowedCPU", 0.0f, 100.0f));
    rows.push_back(PlainRow(108520, "Feedback_Chunk"));
    rows.push_back(PlainRow(108521, "FloatFeedbacks"));
    rows.push_back(PlainRow(108522, "DestAssigned"));
    rows.push_back(PlainRow(108523, "ReeseFrequencyFeedback"));
    rows.push_back(PlainRow(108524, "FXBusProcessingOrder"));
    rows.push_back(PlainRow(108525, "SubProcessor_FXBusProcessingOrder"));
    rows.push_back(DiscreteRow(108526, "Polyphony", 2));
    rows.push_back(DiscreteRow(108527, "PitchBendRange", 24, 1.0f));
    rows.push_back(LinearRow(108528, "Master Tune", 0.9090909f, 1.0909091f));
    rows.push_back(PlainRow(108529, "PhaseInitialPosition"));
    rows.push_back(PlainRow(108530, "PhaseRandomisation"));
    rows.push_back(VolumeRow(108531, "OutputVolumeMultiModeEngine"));
    rows.push_back(VolumeRow(108532, "SubVolume"));
    rows.push_back(PlainRow(108533, "InvertPolarity"));
    rows.push_back(PlainRow(108534, "PitchEnvAmount"));
    rows.push_back(DiscreteRow(108535, "EngineBypass", 2));
    rows.push_back(DiscreteRow(108536, "Vibrato_Engine Pitch On/Off", 2));
    rows.push_back(DiscreteRow(108537, "Vibrato_Filter On/Off", 2));
    rows.push_back(DiscreteRow(108538, "Vibrato_Amplitude On/Off", 2));
    rows.push_back(LinearRow(108539, "Vibrato_Amount", 0.0f, 1.0f / 3.0f));
    rows.push_back(LinearRow(108540, "Vibrato_Modwheel Amount", 0.0f, 1.0f / 3.0f));
    rows.push_back(LinearRow(108541, "Vibrato_Aftertouch Amount", 0.0f, 1.0f / 3.0f));
    rows.push_back(DiscreteRow(108542, "CleanSubRouting", 4));
    rows.push_back(LinearRow(108543, "CleanSubVolume", -12.0f, 12.0f));
    rows.push_back(PlainRow(108544, "TextureEngineSamplePath"));
    rows.push_back(PlainRow(108545, "Cue_SamplePath"));
    rows.push_back(PlainRow(108546, "TextureEngine_NoisePlayheadPosition"));
    rows.push_back(PlainRow(108547, "MorphEditor_AmpData"));
    rows.push_back(PlainRow(108548, "MorphEditor_PhaseData"));
    rows.push_back(DiscreteRow(108549, "Glider_LegatoOnOff", 2));
    rows.push_back(LinearRow(108550, "Glider_Curve", -1.0f, 1.0f));
    rows.push_back(PlainRow(108551, "VelocityAmount"));
    rows.push_back(DiscreteRow(108552, "FXRackGUIOpened", 2));
    rows.push_back(DiscreteRow(108553, "SPRackGUIOpened", 2));
    rows.push_back(DiscreteRow(108554, "EnginesGUIOpened", 2));
    rows.push_back(PlainRow(108555, "PlayViewVisualizer_MidiNotePlayed"));
    rows.push_back(PlainRow(108556, "PlayViewVisualizer_EnginePitch"));
    rows.push_back(VolumeRow(108557, "PlayViewVisualizer_SubVolumeFeedback"));
    rows.push_back(VolumeRow(108558, "PlayViewVisualizer_OutputVolumeMultiModeEngineFeedback"));
    rows.push_back(VolumeRow(108559, "MultiModeEnginePeakMeterLeft"));
    rows.push_back(VolumeRow(108560, "MultiModeEnginePeakMeterRight"));
    for (uint32_t n = 1; n <= 40; ++n)
    {
        rows.push_back(PlainRow(108560 + n, "SubProcessor_FX" + std::to_string(n) + "_TranceGate_GateSequencer_Steps"));
    }
    for (uint32_t n = 1; n <= 40; ++n)
    {
        rows.push_back(PlainRow(108600 + n, "SubProcessor_FX" + std::to_string(n) + "_TranceGate_GateSequencer_Ties"));
    }
    rows.push_back(PlainRow(108641, "PressureVisualizerData"));
    for (uint32_t s = 1; s <= 6; ++s)
    {
        for (uint32_t k = 1; k <= 8; ++k)
        {
            rows.push_back(PlainRow(108641 + (s - 1) * 8 + k,
                                    "Modulator" + std::to_string(s) + "_VoiceModulator_Feedback" + std::to_string(k)));
        }
    }
    return rows;
}

TEST_F(TessaroSynth, OwnParameterTableIsCompleteAndExact)
{
    const std::vector<SOwnRow> rows = ExpectedOwnTable();
    ASSERT_EQ(rows.size(), 283u);
    for (size_t index = 0; index < rows.size(); ++index)
    {
        const SOwnRow& row = rows[index];
        SCOPED_TRACE(row.mName);
        ASSERT_EQ(row.mId, kFirstOwnId + index) << "the expected table itself runs without gaps";
        ModuleParam& param = Synth().GetOwnParameter(static_cast<uint32_t>(index));
        EXPECT_EQ(param.GetName(), row.mName);
        EXPECT_EQ(NameOf(Synth(), row.mId), row.mName);
        EXPECT_FALSE(param.IsInverted());
        EXPECT_FLOAT_EQ(param.mMin, row.mMin);
        EXPECT_FLOAT_EQ(param.mMax, row.mMax);
        EXPECT_FLOAT_EQ(param.GetPlainValue(), row.mInitial);
        EXPECT_FLOAT_EQ(param.GetNormalizedValue(), row.mInitialNormalized);
        switch (row.mKind)
        {
        case EKind::ePlain:
            EXPECT_EQ(param.mMappingKind, 0u);
            break;
        case EKind::eDiscrete:
            EXPECT_EQ(param.mMappingKind, 18u);
            EXPECT_EQ(param.mStepCount, row.mShape);
            EXPECT_EQ(param.mStep, 1.0f);
            break;
        case EKind::eLinear:
            EXPECT_EQ(param.mMappingKind, 1u);
            EXPECT_FLOAT_EQ(param.NormalizedToPlain(0.25f), row.mMin + 0.25f * (row.mMax - row.mMin));
            break;
        case EKind::eExponential:
            EXPECT_EQ(param.mMappingKind, 4u);
            EXPECT_FLOAT_EQ(param.NormalizedToPlain(0.3f), ReferencePlain(4, row.mMin, row.mMax, row.mShape, 0.3f));
            EXPECT_NE(param.NormalizedToPlain(0.3f), row.mMin + 0.3f * (row.mMax - row.mMin));
            break;
        }
    }
}

TEST_F(TessaroSynth, OwnIndexNamesMatchTheTable)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {TessaroParam::eSynthMasterVolume, "Synth_Master_Volume"},
        {TessaroParam::eMpePitchBendFirst, "MPE_PitchBend_0"},
        {TessaroParam::eMpeAftertouchFirst, "MPE_Aftertouch_0"},
        {TessaroParam::eMainTranceGateTiesFirst, "FX1_TranceGate_GateSequencer_Ties"},
        {TessaroParam::eMacro1, "Macro1"},
        {TessaroParam::eAftertouchRemapData, "Aftertouch_RemapFunction_Data"},
        {TessaroParam::ePolyphony, "Polyphony"},
        {TessaroParam::eCleanSubVolume, "CleanSubVolume"},
        {TessaroParam::eMultiModeEnginePeakMeterRight, "MultiModeEnginePeakMeterRight"},
        {TessaroParam::eSubTranceGateStepsFirst, "SubProcessor_FX1_TranceGate_GateSequencer_Steps"},
        {TessaroParam::ePressureVisualizerData, "PressureVisualizerData"},
        {TessaroParam::eVoiceModulatorFeedbackFirst, "Modulator1_VoiceModulator_Feedback1"},
        {TessaroParam::kOwnParamCount - 1, "Modulator6_VoiceModulator_Feedback8"},
    };
    for (const auto& [index, name] : cases)
    {
        EXPECT_EQ(Synth().GetOwnParameter(index).GetName(), name);
    }
}

// ---- Links
// -----------------------------------------------------------------------------------------------------------

TEST_F(TessaroSynth, OwnParameterLinksHoldTheChildIds)
{
    const std::pair<uint32_t, std::vector<uint32_t>> cases[] = {
        {TessaroParam::eGuiVisible, {104631}},
        {TessaroParam::eMtsRetuningMode, {108189}},
        {TessaroParam::ePitchEnvAmount, {46680, 104611, 46816}},
        {TessaroParam::eEngineBypass, {46674}},
    };
    size_t linked = 0;
    for (uint32_t own = 0; own < Synth().GetNumOwnParameters(); ++own)
    {
        linked += Synth().GetParameterLinks(own).empty() ? 0 : 1;
    }
    EXPECT_EQ(linked, std::size(cases));
    for (const auto& [own, ids] : cases)
    {
        const auto links = Synth().GetParameterLinks(own);
        EXPECT_EQ(std::vector<uint32_t>(links.begin(), links.end()), ids) << own;
    }
}

TEST_F(TessaroSynth, LinkedChildParametersReceiveTheNormalizedValue)
{
    struct SCase
    {
        uint32_t mOwnId;
        bool mPlainWrite;
        float mValue;
        std::vector<uint32_t> mChildIds;
        float mExpectedNormalized;
        std::string mFirstChildName;
    };
    const SCase cases[] = {
        {108534, false, 0.25f, {46680, 104611, 46816}, 0.25f, "MultiModeEngine_PitchEnvAmount"},
        {108535, true, 1.0f, {46674}, 1.0f, "MultiModeEngine_Bypass"},
        {108414, false, 0.8f, {104631}, 0.8f, "Filter_ComputeFeedback"},
        {108421, true, 1.0f, {108189}, 1.0f, "Glider_Continuous_Tuning"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mFirstChildName);
        EXPECT_EQ(NameOf(Synth(), c.mChildIds.front()), c.mFirstChildName);
        for (const uint32_t id : c.mChildIds)
        {
            Synth().SetParameterNormalized(id, 0.5f);
        }
        if (c.mPlainWrite)
        {
            Synth().SetParameterValue(c.mOwnId, c.mValue);
        }
        else
        {
            Synth().SetParameterNormalized(c.mOwnId, c.mValue);
        }
        for (const uint32_t id : c.mChildIds)
        {
            EXPECT_FLOAT_EQ(Normalized(id), c.mExpectedNormalized) << id;
        }
    }
    EXPECT_EQ(NameOf(Synth(), 104611), "Filter_FilterVariant_PitchEnvAmount");
    EXPECT_EQ(NameOf(Synth(), 46816), "TextureEngine_PitchEnvAmount");
}

TEST_F(TessaroSynth, FilterSectionForwardsItsOwnParameters)
{
    // Own "Drive", "ComputeFeedback" and "FilterBypass" drive the waveshaper's "Drive", the variant's feedback
    // switch and the variant's bypass.
    const std::tuple<uint32_t, const char*, uint32_t, const char*> cases[] = {
        {104627, "Filter_Drive", 104413, "Filter_Waveshaper_Drive"},
        {104631, "Filter_ComputeFeedback", 104626, "Filter_FilterVariant_ComputeFeedback"},
        {104632, "Filter_FilterBypass", 104605, "Filter_FilterVariant_Bypass"},
    };
    for (const auto& [own, ownName, target, targetName] : cases)
    {
        EXPECT_EQ(NameOf(Synth(), own), ownName);
        EXPECT_EQ(NameOf(Synth(), target), targetName);
        Synth().SetParameterNormalized(own, 0.6f);
        EXPECT_FLOAT_EQ(Normalized(target), 0.6f) << targetName;
    }
}

// ---- Child dispatch
// --------------------------------------------------------------------------------------------------

TEST_F(TessaroSynth, ValuesAndNamesReachTheOwningChildAtEveryBoundary)
{
    const auto children = ViewChildren(Synth());
    for (size_t k = 0; k < kTessaroChildCount; ++k)
    {
        Module& child = *children[k].mModule;
        const uint32_t last = child.GetNumParameters() - 1;
        for (const uint32_t local : {0u, last})
        {
            const uint32_t id = children[k].mFirstId + local;
            SCOPED_TRACE("child " + std::to_string(k) + " local " + std::to_string(local));
            // The container's name is empty: the name is exactly the child's.
            EXPECT_EQ(NameOf(Synth(), id), NameOf(child, local));
            EXPECT_FALSE(NameOf(Synth(), id).empty());
            Synth().SetParameterNormalized(id, 0.75f);
            EXPECT_EQ(child.GetParameterNormalized(local), 0.75f);
            EXPECT_EQ(Normalized(id), 0.75f);
            float read = -1.0f;
            EXPECT_TRUE(Synth().GetChildParameterNormalized(id, read));
            EXPECT_EQ(read, 0.75f);
        }
    }
    // A write at the end of one block leaves the start of the next alone.
    Synth().SetParameterNormalized(9976, 0.5f);
    Synth().SetParameterNormalized(9975, 0.25f);
    EXPECT_EQ(Normalized(9976), 0.5f);
    EXPECT_EQ(Synth().GetChild<eChildMainFXRack>().GetParameterNormalized(9975), 0.25f);
}

TEST_F(TessaroSynth, NamedParametersAtKnownIds)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {9976, "Modulations_Dst1_Src1_Amount"},
        {46550, "Modulations_Dst275_Src19_MaxRange"},
        {46674, "MultiModeEngine_Bypass"},
        {46684, "MultiModeEngine_Vibrato"},
        {104358, "Amount"},
        {104365, "SPComputeFeedback"},
        {104367, "SPDestFeedbacks"},
        {104368, "PitchEnv_Attack"},
        {104395, "FilterEnv_OutStatePhase"},
        {104412, "AmpEnv_ConfSoftRetrig"},
        {104632, "Filter_FilterBypass"},
        {108179, "Modulation Wheel_Off/On"},
        {108184, "MPE Slide_Off/On"},
        {108185, "Glider_On"},
        {108190, "Glider_StartFromLastTarget"},
        {108191, "Vibrato_Mode"},
        {108215, "Vibrato_CurrentValueLFeedback"},
        {108251, "Cue_On"},
        {108252, "Cue_Abort"},
    };
    for (const auto& [id, name] : cases)
    {
        EXPECT_EQ(NameOf(Synth(), id), name) << id;
    }
    EXPECT_EQ(NameOf(Synth(), 46551), NameOf(Synth().GetChild<eChildMultiModeEngine>(), 0));
}

TEST_F(TessaroSynth, EveryNameIsUniqueAndNotEmpty)
{
    std::unordered_set<std::string> names;
    names.reserve(Synth().GetNumParameters());
    FixedParamNameBuffer<512> name;
    size_t truncated = 0;
    for (uint32_t id = 0; id < Synth().GetNumParameters(); ++id)
    {
        name.Clear();
        Synth().GetParameterName(id, name);
        ASSERT_GT(name.GetLength(), 0u) << id;
        truncated += name.IsTruncated() ? 1 : 0;
        names.emplace(name.GetView());
    }
    EXPECT_EQ(truncated, 0u);
    EXPECT_EQ(names.size(), size_t{Synth().GetNumParameters()});
}

TEST_F(TessaroSynth, IdsNobodyOwnsAreIgnored)
{
    float value = 0.125f;
    EXPECT_FALSE(Synth().GetChildParameterNormalized(108500, value));
    EXPECT_EQ(value, 0.125f);
    EXPECT_FALSE(Synth().SetChildParameterNormalized(108500, 0.9f));
    EXPECT_FALSE(Synth().SetChildParameterValue(108500, 0.9f));
    EXPECT_FALSE(Synth().GetChildParameterValue(108407, value));
    EXPECT_EQ(value, 0.125f);
    FixedParamNameBuffer<64> name;
    EXPECT_FALSE(Synth().GetChildParameterName(108407, name));
    EXPECT_EQ(name.GetLength(), 0u);
    EXPECT_EQ(Plain(200000), 0.0f);
}

TEST_F(TessaroSynth, PlainValuesRouteToTheChildAndTheMatrixGroups)
{
    auto& matrix = Synth().GetChild<eChildModulations>();
    constexpr uint32_t kMatrix = 9976;
    constexpr uint32_t kCells = 5225;

    // Group 0 amount, group 1 switch, group 2 side chain, group 3 side-chain amount, groups 5/6 the window.
    Synth().SetParameterValue(kMatrix + 19 * 3 + 2, -0.5f);
    EXPECT_EQ(matrix.GetAmount(19 * 3 + 2), -0.5f);
    Synth().SetParameterValue(kMatrix + kCells + 7, 0.4f);
    EXPECT_FALSE(matrix.IsActivated(7));
    Synth().SetParameterValue(kMatrix + 2 * kCells + 7, 19.7f);
    EXPECT_EQ(matrix.GetSideChainSource(7), 18u);
    EXPECT_EQ(Plain(kMatrix + 2 * kCells + 7), 19.0f);
    Synth().SetParameterValue(kMatrix + 2 * kCells + 7, std::nanf(""));
    EXPECT_EQ(matrix.GetSideChainSource(7), 19u) << "a NaN selects no side chain";
    Synth().SetParameterValue(kMatrix + 3 * kCells + 7, 0.3f);
    EXPECT_EQ(matrix.GetSideChainAmount(7), 0.3f);
    Synth().SetParameterValue(kMatrix + 5 * kCells + 7, 0.25f);
    Synth().SetParameterValue(kMatrix + 6 * kCells + 7, 0.75f);
    EXPECT_EQ(matrix.GetRemapRecord(7).mMin, 0.25f);
    EXPECT_EQ(matrix.GetRemapRecord(7).mMax, 0.75f);
    EXPECT_FLOAT_EQ(matrix.GetRemapRecord(7).mInvWidth, 2.0f);

    // Group 4, the remap curve: destination of cell 19 x 40 + 5 is 40.
    const uint32_t cell = 19 * 40 + 5;
    const uint32_t curveId = kMatrix + 4 * kCells + cell;
    matrix.ClearPendingDestinations();
    Synth().SetParameterValue(curveId, 2.0f);
    EXPECT_EQ(matrix.GetRemapRecord(cell).mCurve, 2.0f);
    EXPECT_NEAR(matrix.GetRemapRecord(cell).mCoefficient, 1.0f / (std::exp(2.0f) - 1.0f), 1e-3f);
    EXPECT_EQ(matrix.GetRemapRecord(cell).mCoefficient, 1.0f / (FastExp(2.0f) - 1.0f));
    EXPECT_TRUE(matrix.IsDestinationPending(40));
    EXPECT_FALSE(matrix.IsDestinationPending(41));

    matrix.ClearPendingDestinations();
    Synth().SetParameterValue(curveId, 2.0f);
    EXPECT_FALSE(matrix.IsDestinationPending(40)) << "the same value twice changes nothing";

    const float coefficient = matrix.GetRemapRecord(cell).mCoefficient;
    Synth().SetParameterValue(curveId, 0.0005f);
    EXPECT_EQ(matrix.GetRemapRecord(cell).mCurve, 0.0f);
    EXPECT_EQ(matrix.GetRemapRecord(cell).mCoefficient, coefficient) << "no coefficient for a zeroed curve";
    EXPECT_TRUE(matrix.IsDestinationPending(40));

    // A leaf child takes the plain value through its mapping.
    Synth().SetParameterValue(104382 + TessaroChildParam::eEnvSustain, 0.25f);
    EXPECT_FLOAT_EQ(Normalized(104382 + TessaroChildParam::eEnvSustain), 0.25f);
    EXPECT_FLOAT_EQ(Plain(104382 + TessaroChildParam::eEnvSustain), 0.25f);
}

// ---- Construction values
// ---------------------------------------------------------------------------------------------

TEST_F(TessaroSynth, ProductMappingsAndValuesOnTheChildren)
{
    // Global id, mapping kind and its curve argument, range, and the values after construction (NaN: not checked).
    struct SRow
    {
        const char* mName;
        uint32_t mId;
        uint32_t mKind;
        float mCurve;
        float mMin;
        float mMax;
        float mPlain;
        float mNormalized;
    };
    const float any = std::nanf("");
    const SRow rows[] = {
        {"FilterEnv_Attack", 104382, 2, 4.0f, 0.0f, 20.0f, 0.0f, 0.0f},
        {"FilterEnv_Decay", 104384, 2, 4.0f, 0.005f, 20.0f, 0.005f, 0.0f},
        {"FilterEnv_Sustain", 104386, 1, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {"FilterEnv_Release", 104387, 2, 4.0f, 0.005f, 20.0f, 0.005f, 0.0f},
        {"FilterEnv_AttackCurve", 104383, 5, 2.0f, -20.0f, 20.0f, -20.0f, 0.0f},
        {"FilterEnv_DecayCurve", 104385, 5, 2.0f, -20.0f, 20.0f, -20.0f, 0.0f},
        {"FilterEnv_ReleaseCurve", 104388, 5, 2.0f, -20.0f, 20.0f, -20.0f, 0.0f},
        {"AmpEnv_Attack", 104396, 2, 4.0f, 0.0f, 20.0f, 0.0f, 0.0f},
        {"AmpEnv_Decay", 104398, 2, 4.0f, 0.005f, 20.0f, 0.005f, 0.0f},
        {"AmpEnv_Sustain", 104400, 1, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {"AmpEnv_Release", 104401, 2, 4.0f, 0.005f, 20.0f, 0.005f, 0.0f},
        {"AmpEnv_AttackCurve", 104397, 5, 2.0f, -20.0f, 20.0f, -20.0f, 0.0f},
        {"AmpEnv_ReleaseCurve", 104402, 5, 2.0f, -20.0f, 20.0f, -20.0f, 0.0f},
        {"PitchEnv_Attack", 104368, 4, 4.0f, 0.0f, 2.0f, 0.0f, 0.0f},
        {"PitchEnv_Decay", 104370, 2, 4.0f, 0.001f, 0.05f, 0.001f, 0.0f},
        {"PitchEnv_Sustain", 104372, 1, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {"PitchEnv_Release", 104373, 2, 4.0f, 0.005f, 5.0f, 0.005f, 0.0f},
        {"PitchEnv_DecayCurve", 104371, 1, 1.0f, -20.0f, 20.0f, 0.0f, 0.5f},
        {"PitchEnv_ReleaseCurve", 104374, 4, -2.0f, -20.0f, 0.0f, -20.0f, 0.0f},
        {"Vibrato_RateUnSynced", 108193, 4, 3.0f, 0.01f, 20.0f, 0.01f, 0.0f},
        {"Vibrato_Fade", 108209, 4, 3.0f, 0.0f, 10.0f, 0.0f, 0.0f},
        {"Glider_Time", 108186, 4, 5.0f, 0.0f, 10.0f, 0.0f, 0.0f},
        {"Filter_Waveshaper_Drive", 104413, 1, 1.0f, 0.0f, 28.0f, 0.0f, 0.0f},
        {"Filter_Waveshaper_OutGain", 104414, 1, 1.0f, -24.0f, 3.0f, -6.7f, any},
        {"MultiModeEnginePeakMeter_Left_Output Peak", 108374, 4, -3.151f, -70.0f, 0.0f, -70.0f, 0.0f},
        {"MultiModeEnginePeakMeter_Left_Output Peak Hold", 108375, 4, -3.151f, -70.0f, 0.0f, -70.0f, 0.0f},
        {"MultiModeEnginePeakMeter_Left_Output RMS", 108376, 4, -3.151f, -70.0f, 0.0f, any, 0.0f},
        {"MultiModeEnginePeakMeter_Left_Offset", 108377, 4, -3.151f, -70.0f, 0.0f, 0.0f, any},
        {"MultiModeEnginePeakMeter_Right_Output Peak", 108402, 4, -3.151f, -70.0f, 0.0f, -70.0f, 0.0f},
        {"MultiModeEnginePeakMeter_Right_Offset", 108405, 4, -3.151f, -70.0f, 0.0f, 0.0f, any},
        {"SubProcessor_Mixer_Module1_To_Output_TrimDB", 46822 + 37561, 1, 1.0f, -24.0f, 24.0f, 0.0f, 0.5f},
        {"SubProcessor_Mixer_Module40_To_Output_TrimDB", 46822 + 37600, 1, 1.0f, -24.0f, 24.0f, 0.0f, 0.5f},
        {"SubProcessor_FX1_OutputTrimDB", 46822 + 37644, 1, 1.0f, -24.0f, 24.0f, 0.0f, 0.5f},
        {"SubProcessor_FX40_OutputTrimDB", 46822 + 37683, 1, 1.0f, -24.0f, 24.0f, 0.0f, 0.5f},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mName);
        EXPECT_EQ(NameOf(Synth(), row.mId), row.mName);
        if (!std::isnan(row.mPlain))
        {
            EXPECT_NEAR(Plain(row.mId), row.mPlain, 1e-5f);
        }
        if (!std::isnan(row.mNormalized))
        {
            EXPECT_NEAR(Normalized(row.mId), row.mNormalized, 1e-6f);
        }
        // The mapping: its ends and an inner point against a fresh parameter of that kind.
        for (const float x : {0.0f, 0.3f, 1.0f})
        {
            Synth().SetParameterNormalized(row.mId, x);
            EXPECT_NEAR(Plain(row.mId), ReferencePlain(row.mKind, row.mMin, row.mMax, row.mCurve, x),
                        1e-5f * std::max(1.0f, std::fabs(row.mMax - row.mMin)))
                << x;
        }
    }
}

TEST_F(TessaroSynth, ProductValuesOnTheChildren)
{
    const std::tuple<const char*, uint32_t, float> plainValues[] = {
        {"PitchEnv_Attack", 104368, 0.0f},
        {"Vibrato_Mode", 108191, 1.0f},
        {"Vibrato_Amp", 108206, 1.0f},
        {"Glider_On", 108185, 1.0f},
        {"Glider_Speed", 108187, 0.0f},
        {"SubProcessor_FX_Enable", 46822 + 37642, 1.0f},
        {"SubProcessor_BusPreGainDB", 46822 + 37685, 0.0f},
        {"SubProcessor_BusPostGainDB", 46822 + 37689, 0.0f},
    };
    for (const auto& [name, id, value] : plainValues)
    {
        EXPECT_EQ(NameOf(Synth(), id), name);
        EXPECT_FLOAT_EQ(Plain(id), value) << name;
    }
    const std::tuple<const char*, uint32_t, float> normalizedValues[] = {
        {"FilterEnv_ControlRate", 104393, 0.0f},
        {"AmpEnv_ControlRate", 104407, 0.0f},
        {"AmpEnv_ConfSShapeAtk", 104410, 1.0f},
        {"AmpEnv_ConfSShapeRls", 104411, 1.0f},
        {"AmpEnv_ConfSoftRetrig", 104412, 1.0f},
        {"PitchEnv_ADRMode", 104376, 1.0f},
        {"Vibrato_MidiSync", 108192, 0.0f},
        {"Vibrato_Stereo", 108210, 0.0f},
        {"Vibrato_Unipolar", 108213, 0.0f},
        {"Glider_Continuous_Tuning", 108189, 1.0f},
        {"Glider_StartFromLastTarget", 108190, 0.0f},
        {"Filter_Waveshaper_Wet", 104415, 1.0f},
        {"Filter_Waveshaper_Stereo", 104417, 1.0f},
        {"Filter_Waveshaper_AutoComp", 104418, 1.0f},
        {"Keyboard Tracking_Bipolar", 108023 + 26 + 2, 1.0f},
    };
    for (const auto& [name, id, value] : normalizedValues)
    {
        EXPECT_EQ(NameOf(Synth(), id), name);
        EXPECT_FLOAT_EQ(Normalized(id), value) << name;
    }
    // The rack's routing and bus gains as declared for the sub-processor.
    EXPECT_EQ(NameOf(Synth(), 46822 + 37684), "SubProcessor_Routing");
    Synth().SetParameterNormalized(46822 + 37684, 1.0f);
    EXPECT_EQ(Plain(46822 + 37684), 2.0f);
    Synth().SetParameterNormalized(46822 + 37686, 1.0f);
    EXPECT_EQ(Plain(46822 + 37686), 24.0f);
    Synth().SetParameterNormalized(46822 + 37686, 0.0f);
    EXPECT_EQ(Plain(46822 + 37686), -80.0f);
}

TEST_F(TessaroSynth, ConstructionState)
{
    Tessaro& synth = Synth();
    EXPECT_EQ(synth.GetName(), "");
    EXPECT_EQ(synth.GetNumInputs(), 0u);
    EXPECT_EQ(synth.GetNumOutputs(), 2u);
    EXPECT_EQ(synth.GetUpdateFlags(), 0x1E08u);
    EXPECT_EQ(synth.GetBlockSize(), 44u);
    EXPECT_EQ(synth.GetVoiceCount(), 1u);
    EXPECT_EQ((std::array<float, 5>{0.0f, 0.0f, 0.0f, 1.23456f, 0.0f}), synth.mFilterVibratoInput);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(synth.mFilterVibratoInput.data()) % 16, 0u);
    EXPECT_EQ(synth.mEngineGainSmoother.mTime, 0.01);
    EXPECT_EQ(synth.mSubGainSmoother.mTime, 0.01);
    EXPECT_EQ(synth.mCleanSubGainSmoother.mTime, 0.01);
    EXPECT_EQ(synth.mVibratoDepthSmoother.mTime, 0.1);
    EXPECT_EQ(synth.mEngineGainSmoother.mEpsilon, 1e-12);
    for (uint32_t channel = 0; channel < 16; ++channel)
    {
        EXPECT_GE(synth.mChannelVoices[channel].capacity(), 32u);
        EXPECT_GE(synth.mMpeChannelVoices[channel].capacity(), 32u);
        EXPECT_EQ(synth.mChannelPressureSmoothers[channel].mIndex, channel);
        EXPECT_EQ(synth.mChannelBrightnessSmoothers[channel].mIndex, channel);
        EXPECT_EQ(synth.mChannelPitchBendSmoothers[channel].mTime, 0.04f);
    }
    EXPECT_EQ(synth.mAftertouchSmoother.mTime, 0.04f);
    EXPECT_EQ(synth.mPitchBendSmoother.mTime, 0.04f);

    // The output queues start empty; the microtuning client plays equal temperament and filters nothing.
    EXPECT_EQ(synth.GetOutputPackets().GetParameterChangeCount(), 0u);
    EXPECT_EQ(synth.GetOutputPackets().GetDataPacketCount(), 0u);
    ASSERT_NE(synth.GetTuningClient(), nullptr);
    EXPECT_FALSE(synth.GetTuningClient()->ShouldFilterNote(60, 0));
    EXPECT_EQ(synth.GetTuningClientObject()->GetScaleName(), "12-TET");
    EXPECT_DOUBLE_EQ(synth.GetTuningClientObject()->GetLocalTuningTable()[69], 440.0);

    // The modulation matrix is initialised for 44.1 kHz and 44-sample blocks, its curves bipolar exponential; the
    // slots know it and have their tables built in slot order.
    auto& matrix = synth.GetChild<eChildModulations>();
    EXPECT_NE(matrix.GetDestinationValues(), nullptr);
    EXPECT_EQ(matrix.GetValuesPerSlot(), 1u);
    EXPECT_EQ(matrix.GetRemapCurveKind(), 5u);
    EXPECT_EQ(matrix.GetRemapCurveMapping().GetMin(), -20.0f);
    EXPECT_EQ(matrix.GetRemapCurveMapping().GetMax(), 20.0f);
    auto& slots = synth.GetChild<eChildModulatorSlots>();
    EXPECT_EQ(slots.GetModulationMatrix(), &matrix);
    for (uint32_t slot = 0; slot < 6; ++slot)
    {
        EXPECT_EQ(slots.GetSlotTablesBuildOrder(slot), slot + 1);
    }
    EXPECT_EQ(slots.mFirstSlotSource, 13u);
    EXPECT_EQ(slots.mFirstSlotDestination, 161u);
    EXPECT_EQ(synth.GetChild<eChildSampleCue>().GetSampleManager(),
              static_cast<TessaroChildTypes::SampleCue::SampleManagerInterface*>(&synth));
    EXPECT_EQ(*synth.GetChild<eChildFilter>().GetZeroInput(), 0.0f);
}

TEST_F(TessaroSynth, RemapCurveSlotsKnowTheirCurveAndSwitch)
{
    using Remap = TessaroChildTypes::MidiRemapCurves;
    auto& remap = Synth().GetChild<eChildMidiRemapCurves>();
    const std::tuple<uint32_t, const char*, uint32_t> slots[] = {
        {Remap::eSlotModulationWheel, "Modulation Wheel", 156},
        {Remap::eSlotVelocity, "Velocity", 158},
        {Remap::eSlotReleaseVelocity, "Release Velocity", 159},
        {Remap::eSlotKeyboardTracking, "Keyboard Tracking", 157},
        {Remap::eSlotAftertouch, "Aftertouch", 160},
        {Remap::eSlotMpeSlide, "MPE Slide", 161}};
    for (const auto& [slot, name, switchId] : slots)
    {
        const auto& curveSlot = remap.GetCurveSlot(slot);
        ASSERT_NE(curveSlot.mCurve, nullptr);
        EXPECT_EQ(curveSlot.mCurve->GetName(), name);
        EXPECT_EQ(curveSlot.mSwitchId, switchId);
        EXPECT_EQ(NameOf(remap, switchId), std::string(name) + "_Off/On");
    }
    EXPECT_EQ(remap.mKeyCenter, 60.0f);
    EXPECT_FLOAT_EQ(remap.mKeyScale, 1.0f / 60.0f);
}

TEST_F(TessaroSynth, FeedbackIndexPairsNumberTheSlotsThenTheFilter)
{
    auto& mainRack = Synth().GetChild<eChildMainFXRack>();
    auto& subRack = Synth().GetChild<eChildSubProcessor>().GetRack();
    using Pair = Quorvel::engine::SSlotFeedbackIndexPair;
    EXPECT_EQ(mainRack.GetSlotFeedbackIndexes(0), (Pair{0, 1}));
    EXPECT_EQ(mainRack.GetSlotFeedbackIndexes(11), (Pair{22, 23}));
    EXPECT_EQ(subRack.GetSlotFeedbackIndexes(0), (Pair{24, 25}));
    EXPECT_EQ(subRack.GetSlotFeedbackIndexes(39), (Pair{102, 103}));
    EXPECT_EQ(Synth().GetChild<eChildFilter>().GetFeedbackIndexes().mFirst, 104u);
    EXPECT_EQ(Synth().GetChild<eChildFilter>().GetFeedbackIndexes().mSecond, 105u);
    // 106 distinct indexes 0..105.
    std::vector<uint32_t> all;
    for (uint32_t slot = 0; slot < 12; ++slot)
    {
        all.push_back(mainRack.GetSlotFeedbackIndexes(slot).mFirst);
        all.push_back(mainRack.GetSlotFeedbackIndexes(slot).mSecond);
    }
    for (uint32_t slot = 0; slot < 40; ++slot)
    {
        all.push_back(subRack.GetSlotFeedbackIndexes(slot).mFirst);
        all.push_back(subRack.GetSlotFeedbackIndexes(slot).mSecond);
    }
    for (uint32_t k = 0; k < all.size(); ++k)
    {
        EXPECT_EQ(all[k], k);
    }
}

// ---- Callbacks
// -------------------------------------------------------------------------------------------------------

TEST_F(TessaroSynth, ChildrenReportWithGlobalIds)
{
    auto& packets = Synth().GetOutputPackets();
    Synth().GetChild<eChildSubProcessor>().ReportParameterValue(5, 0.25f);
    Synth().GetChild<eChildModulatorSlots>().ReportParameterValue(0, 0.5f);
    const uint8_t bytes[3] = {1, 2, 3};
    Synth().GetChild<eChildSubProcessor>().ReportParameterData(57544, bytes);

    const auto changes = packets.GetParameterChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].mId, 46827u);
    EXPECT_EQ(changes[0].mSampleOffset, 0);
    EXPECT_EQ(changes[0].mValue, 0.25f);
    EXPECT_EQ(changes[1].mId, 104633u);
    EXPECT_EQ(changes[1].mValue, 0.5f);
    const auto data = packets.GetDataPackets();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].mId, 104366u);
    EXPECT_EQ(data[0].mSize, 3u);
    EXPECT_EQ(data[0].mData, bytes) << "the bytes are not copied";

    // While a preset loads nothing is queued.
    Synth().SetPresetLoading(true);
    EXPECT_TRUE(Synth().IsBusy());
    Synth().GetChild<eChildSubProcessor>().ReportParameterValue(1, 1.0f);
    Synth().GetChild<eChildSubProcessor>().ReportParameterData(1, bytes);
    EXPECT_EQ(packets.GetParameterChangeCount(), 2u);
    EXPECT_EQ(packets.GetDataPacketCount(), 1u);
    Synth().SetPresetLoading(false);
    EXPECT_FALSE(Synth().IsBusy());
}

TEST_F(TessaroSynth, CueRequestsGoToSampleSlotOne)
{
    const std::vector<uint8_t> path{'/', 'a', '.', 'w', 'a', 'v'};
    EXPECT_TRUE(Synth().GetCuePath().empty());
    Synth().RequestCueSample(path);
    EXPECT_EQ(Synth().GetCuePath(), path);
    EXPECT_TRUE(Synth().GetSampleManager().GetRequestedPath(0).empty());
    EXPECT_EQ(Synth().GetSampleManager().GetRequestMask(), 2u);
}

// ---- Voice hooks
// -----------------------------------------------------------------------------------------------------

TEST_F(TessaroSynth, VoiceFinishesWhenTheAmpEnvelopeIsIdleOrAKillIsRequested)
{
    constexpr uint32_t kGateIn = 104396 + TessaroChildParam::eEnvGateIn;
    constexpr uint32_t kOutState = 104396 + TessaroChildParam::eEnvOutState;
    EXPECT_TRUE(Synth().IsVoiceFinished(0));
    Synth().SetParameterValue(kGateIn, 1.0f);
    EXPECT_FALSE(Synth().IsVoiceFinished(0));
    Synth().SetParameterValue(kGateIn, 0.0f);
    Synth().SetParameterValue(kOutState, 1.0f);
    EXPECT_FALSE(Synth().IsVoiceFinished(0));

    Synth().OnKillVoice(0);
    EXPECT_TRUE(Synth().IsKillRequested());
    EXPECT_TRUE(Synth().IsVoiceFinished(0));
    EXPECT_EQ(Synth().GetKillingVoiceCount(), 1u);
    Synth().OnVoiceFreed(0);
    EXPECT_EQ(Synth().GetKillingVoiceCount(), 0u);
    EXPECT_FALSE(Synth().IsVoiceFinished(0));
}

// ---- Set-up, finalize and the resource worker
// ------------------------------------------------------------------------

TEST_F(TessaroSynth, InitSetsUpEveryChildAndTheSynth)
{
    Synth().Init(48000.0f, 64);
    const auto all = ViewChildren(Synth());
    for (const SChildView& child : all)
    {
        EXPECT_TRUE(child.mModule->IsResetPending());
        EXPECT_TRUE(child.mModule->IsHardResetPending()) << "every parameter counts as changed";
    }
    EXPECT_TRUE(Synth().IsResetPending());
    EXPECT_TRUE(Synth().IsHardResetPending());
    EXPECT_TRUE(Synth().AreParametersDirty());
    EXPECT_EQ(Synth().GetSampleRate(), 48000.0f);
    EXPECT_EQ(Synth().GetOutputMeter().GetNumParameters(), 2u);
}

TEST_F(TessaroSynth, FinalizeJoinsTheResourceWorker)
{
    auto& resources = Synth().GetSampleManager().GetResourceManager();
    EXPECT_TRUE(resources.IsWorkerJoinable());
    Synth().Finalize();
    EXPECT_TRUE(resources.IsStopRequested());
    EXPECT_FALSE(resources.IsWorkerJoinable());
    EXPECT_FALSE(resources.IsWorkerRunning());
    // A second request only sets the flag.
    Synth().JoinResourceWorker();
    EXPECT_FALSE(resources.IsWorkerJoinable());
}

TEST_F(TessaroSynth, ResourceWorkerRunsUnderItsNameFromConstruction)
{
    auto& resources = Synth().GetSampleManager().GetResourceManager();
    EXPECT_EQ(resources.GetPeriod(), std::chrono::milliseconds(10));
    // Wait (boundedly) for the first pass; this is not a timing check.
    for (int i = 0; i < 5000 && resources.GetPassCount() == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(resources.GetPassCount(), 0u);
    EXPECT_TRUE(resources.IsWorkerRunning());
    const pid_t tid = resources.GetWorkerThreadId();
    ASSERT_NE(tid, 0);
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "Resource worker");

    // Jobs queued for the worker run on it.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(resources.GetWorkerQueue().Enqueue([&ran](bool discard) { ran.store(!discard); }));
    Synth().ProcessPendingEvents();
    for (int i = 0; i < 5000 && !ran.load(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ran.load());

    Synth().JoinResourceWorker();
    EXPECT_FALSE(resources.IsWorkerRunning());
}

TEST(TessaroLifetime, DestroyingWithoutFinalizeStopsTheWorker)
{
    // Under the sanitizers a thread left running or a leaked list would be reported here.
    for (int i = 0; i < 2; ++i)
    {
        auto synth = std::make_unique<Tessaro>();
        EXPECT_TRUE(synth->GetSampleManager().GetResourceManager().IsWorkerJoinable());
        synth.reset();
    }
}

TEST(TessaroLifetime, DestroyingWithoutAnOpenSampleFileLogsNothing)
{
    {
        testsupport::LogCapture log("audio_engine error\n");
        {
            auto synth = std::make_unique<Tessaro>();
            synth->Init(48000.0f, 64);
            synth->Finalize();
        }
        EXPECT_TRUE(log.Lines().empty());
    }
    ::CSingleton<::CLog>::Destroy();
}

TEST(TessaroLifetime, ProcessorNamespaceNamesTheSynth)
{
    static_assert(std::is_same_v<Quorvel::Processor::Tessaro, Tessaro>);
    static_assert(std::is_base_of_v<MonoVoiceManager, Tessaro>);
    static_assert(std::is_base_of_v<IAftertouchAndMPEManager<1>, Tessaro>);
    SUCCEED();
}

} // namespace
