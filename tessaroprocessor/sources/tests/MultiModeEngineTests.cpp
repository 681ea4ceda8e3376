#include "tessaroprocessor/sources/MultiModeEngine.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/sources/tests/SignalMeasure.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"
#include "tessaroprocessor/testsupport/BlockRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using enginetest::ParamName;
using sourcestest::BlockChannels;

using Engine = MultiModeEngine;
constexpr uint32_t Own(Engine::EParam p)
{
    return Engine::kFirstOwnId + p;
}
constexpr uint32_t Timbre(uint32_t local)
{
    return Engine::kTimbreFirstId + local;
}
constexpr uint32_t TimbreOwn(TimbreEngine::EParam p)
{
    return Timbre(TimbreEngine::kFirstOwnId + p);
}
constexpr uint32_t Eq(uint32_t local)
{
    return Engine::kEqFirstId + local;
}

// A harmonic editor block of one state with one harmonic (number h, value v).
std::vector<uint8_t> OneHarmonicState(int32_t h, float v)
{
    std::vector<uint8_t> bytes(8 + 16 * 8, 0);
    const int32_t states = 1;
    std::memcpy(bytes.data() + 4, &states, 4);
    for (size_t e = 0; e < 16; ++e)
    {
        const int32_t index = e == 0 ? h - 1 : -1;
        std::memcpy(bytes.data() + 8 + 8 * e, &index, 4);
        std::memcpy(bytes.data() + 12 + 8 * e, &v, 4);
    }
    return bytes;
}

// An engine at 48 kHz playing `frequency` Hz: untransposed, harmonics at 0 dB, the equaliser open.
struct EngineFixture
{
    static constexpr float kRate = 48000.0f;
    static constexpr uint32_t kBlock = 64;

    explicit EngineFixture(float frequency = 220.0f) : channels(Engine::kNumInputs, Engine::kNumOutputs, kBlock)
    {
        engine.SetParameterValue(Own(Engine::eOctave), 0.0f);
        engine.SetParameterValue(Own(Engine::eCoarse), 0.0f);
        engine.SetParameterValue(Own(Engine::eFine), 0.0f);
        engine.SetParameterValue(Own(Engine::eVibrato), 0.0f);
        engine.SetParameterValue(Own(Engine::eOutputVolumeHarmonics), 0.0f);
        engine.SetParameterValue(TimbreOwn(TimbreEngine::eUnisonVoices), 1.0f);
        engine.SetParameterNormalized(Eq(EngineEQ::eLPFCutoff), 1.0f);
        engine.SetParameterValue(Engine::kSubFirstId + SubEngine::eFreq, frequency);
        for (uint32_t osc : {0u, TimbreEngine::kOscParams})
            engine.SetParameterValue(Timbre(osc + WTOsc::eParamFreq), frequency);
        engine.Init(kRate, kBlock);
    }

    // Runs `blocks` blocks and returns the collected outputs.
    std::vector<std::vector<float>> Run(uint32_t blocks)
    {
        std::vector<std::vector<float>> out(Engine::kNumOutputs);
        for (uint32_t b = 0; b < blocks; ++b)
        {
            RunModuleBlock(engine, channels.Block());
            for (uint32_t c = 0; c < Engine::kNumOutputs; ++c)
                out[c].insert(out[c].end(), channels.Output(c), channels.Output(c) + kBlock);
        }
        return out;
    }

    Engine engine;
    BlockChannels channels;
};

TEST(MultiModeEngineLayout, IdsNamesAndChildSetUp)
{
    Engine engine;
    EXPECT_EQ(engine.GetNumParameters(), Engine::kParameterCount);
    EXPECT_EQ(ParamName(engine, 3), "MultiModeEngine_SubEngine_Coarse");
    EXPECT_EQ(ParamName(engine, Engine::kWavetablePathId), "MultiModeEngine_TimbreEngine_WTPath");
    EXPECT_EQ(ParamName(engine, Eq(EngineEQ::eKeyTrackMultiplier)), "MultiModeEngine_EQ_KeyTrackMultiplier");
    const char* own[] = {"Bypass",         "Octave",
                         "Coarse",         "Fine",
                         "Detune",         "Width",
                         "PitchEnvAmount", "Morph",
                         "Mode",           "OutputVolumeHarmonics",
                         "Vibrato",        "PlayViewVisualizer_OutputVolumeHarmonicsFeedback"};
    for (uint32_t i = 0; i < Engine::eNumParams; ++i)
        EXPECT_EQ(ParamName(engine, Engine::kFirstOwnId + i), std::string("MultiModeEngine_") + own[i]);

    // The children's coarse tuning spans -37..37; their fine tuning carries the vibrato over -3..3.
    engine.SetParameterValue(Own(Engine::eVibrato), 2.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(SubEngine::eFine), 2.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(TimbreOwn(TimbreEngine::eFine)), 2.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(Own(Engine::eFine)), -1.0f);
    engine.SetParameterNormalized(SubEngine::eCoarse, 1.0f);
    engine.SetParameterNormalized(TimbreOwn(TimbreEngine::eCoarse), 1.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(SubEngine::eCoarse), 37.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(TimbreOwn(TimbreEngine::eCoarse)), 37.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(SubEngine::eFundamentalVolume), 0.0f);
}

TEST(MultiModeEngineLayout, MacroControlsReachBothChildren)
{
    struct SLink
    {
        Engine::EParam own;
        std::vector<uint32_t> targets;
    };
    const SLink links[] = {
        {Engine::eOctave, {SubEngine::eOctave, TimbreOwn(TimbreEngine::eOctave)}},
        {Engine::eVibrato, {SubEngine::eFine, TimbreOwn(TimbreEngine::eFine)}},
        {Engine::eDetune, {SubEngine::eDetune, TimbreOwn(TimbreEngine::eUnisonDetune)}},
        {Engine::eWidth, {SubEngine::eWidth, TimbreOwn(TimbreEngine::eWidth)}},
        {Engine::eMorph, {SubEngine::eMorph, TimbreOwn(TimbreEngine::ePosition)}},
        {Engine::ePitchEnvAmount,
         {SubEngine::ePitchEnvAmount, TimbreOwn(TimbreEngine::ePitchModAmount), Eq(EngineEQ::ePitchEnvAmount)}},
        {Engine::eOutputVolumeHarmonics, {SubEngine::eHarmonicsVolume, TimbreOwn(TimbreEngine::eOutputVolume)}},
    };
    Engine engine;
    for (const SLink& link : links)
    {
        engine.SetParameterNormalized(Own(link.own), 0.75f);
        for (uint32_t target : link.targets)
            EXPECT_FLOAT_EQ(engine.GetParameterNormalized(target), 0.75f) << link.own << " -> " << target;
    }
    // Octave 0.75 is +1 in both children.
    EXPECT_FLOAT_EQ(engine.GetParameterValue(SubEngine::eOctave), 1.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(TimbreOwn(TimbreEngine::eOctave)), 1.0f);
    // Morph moves the wavetable oscillators' frame through the timbre engine's own link.
    EXPECT_FLOAT_EQ(engine.GetParameterNormalized(Timbre(WTOsc::eParamFrameIndex)), 0.75f);
}

TEST(MultiModeEngineUpdate, TranspositionCoarseAndFeedback)
{
    EngineFixture f;
    f.engine.SetParameterValue(Own(Engine::eOctave), 1.0f);
    f.engine.SetParameterValue(Own(Engine::eCoarse), 5.0f);
    f.engine.SetParameterValue(Own(Engine::eFine), 0.5f);
    f.engine.SetParameterNormalized(Own(Engine::eOutputVolumeHarmonics), 0.8f);
    f.Run(1);
    EXPECT_FLOAT_EQ(f.engine.GetTransposition(), 17.5f);
    EXPECT_FLOAT_EQ(f.engine.GetParameterValue(Eq(EngineEQ::eKeyTrackMultiplier)), std::exp2(17.5f / 12.0f));
    EXPECT_FLOAT_EQ(f.engine.GetParameterValue(SubEngine::eCoarse), 5.5f);
    EXPECT_FLOAT_EQ(f.engine.GetParameterValue(TimbreOwn(TimbreEngine::eCoarse)), 5.5f);
    EXPECT_FLOAT_EQ(f.engine.GetParameterNormalized(Own(Engine::eOutputVolumeHarmonicsFeedback)), 0.8f);

    f.channels.Modulate(Engine::eInOutputVolumeHarmonics, 0.3f);
    f.Run(1);
    EXPECT_FLOAT_EQ(f.engine.GetParameterNormalized(Own(Engine::eOutputVolumeHarmonicsFeedback)), 1.0f);
}

TEST(MultiModeEngineSignal, ModeChoosesTheHarmonicSource)
{
    constexpr float kFrequency = 220.0f;
    EngineFixture f(kFrequency);
    const std::vector<uint8_t> amplitude = OneHarmonicState(3, 1.0f);
    const std::vector<uint8_t> phase = OneHarmonicState(3, 0.0f);
    ASSERT_TRUE(f.engine.SetMorphEditorData(amplitude, true));
    ASSERT_TRUE(f.engine.SetMorphEditorData(phase, false));

    // Mode 0: the sub engine's partials (the third harmonic); the fundamental on outputs 0-3.
    auto out = f.Run(200);
    const size_t from = out[4].size() / 2;
    EXPECT_FLOAT_EQ(f.engine.GetParameterValue(SubEngine::eConfFundamentalOnly), 0.0f);
    EXPECT_NEAR(sourcestest::Cents(sourcestest::ZeroCrossingFrequency(out[4], f.kRate, from), 3 * kFrequency), 0.0,
                3.0);
    for (uint32_t c : {0u, 2u})
        EXPECT_NEAR(sourcestest::Cents(sourcestest::ZeroCrossingFrequency(out[c], f.kRate, from), kFrequency), 0.0,
                    3.0);
    EXPECT_EQ(out[0], out[2]);
    EXPECT_EQ(out[4], out[6]);

    // Mode 1: the wavetable oscillators; the sub engine plays its fundamental only.
    f.engine.SetParameterValue(Own(Engine::eMode), 1.0f);
    out = f.Run(200);
    EXPECT_FLOAT_EQ(f.engine.GetParameterValue(SubEngine::eConfFundamentalOnly), 1.0f);
    EXPECT_NEAR(sourcestest::Cents(sourcestest::ZeroCrossingFrequency(out[4], f.kRate, from), kFrequency), 0.0, 3.0);
    EXPECT_GT(sourcestest::Rms(out[4], from), 0.1);
    for (const auto& channel : out)
        EXPECT_TRUE(sourcestest::AllFiniteAndNormal(channel));

    // Mode 1 with the timbre engine bypassed: silent harmonics, the fundamental stays.
    f.engine.SetParameterNormalized(TimbreOwn(TimbreEngine::eBypass), 1.0f);
    out = f.Run(200);
    EXPECT_LT(sourcestest::Peak(out[4], from), 1e-6f);
    EXPECT_GT(sourcestest::Rms(out[2], from), 0.1);
}

TEST(MultiModeEngineSignal, BypassFadesOverFiftyMillisecondsAndResetJumps)
{
    EngineFixture f;
    f.engine.SetParameterValue(Own(Engine::eMode), 1.0f);
    f.Run(20);
    f.engine.SetParameterValue(Own(Engine::eBypass), 1.0f);
    // 50 ms at 48 kHz is 2400 samples, 37.5 blocks: still fading after 36 blocks, silent from block 38.
    auto out = f.Run(36);
    EXPECT_GT(f.engine.GetEngineGain(), 0.0f);
    out = f.Run(2);
    EXPECT_EQ(f.engine.GetEngineGain(), 0.0f);
    out = f.Run(10);
    for (uint32_t c = 2; c < 6; ++c)
        EXPECT_EQ(sourcestest::Peak(out[c]), 0.0f) << c;
    EXPECT_GT(sourcestest::Rms(out[0]), 0.1);
    EXPECT_EQ(f.engine.GetParameterValue(SubEngine::eConfFundamentalOnly), 1.0f);

    // A reset while bypassed keeps the gain at 0; switching back fades in; a reset then jumps to 1.
    f.engine.Reset(true);
    EXPECT_EQ(f.engine.GetEngineGain(), 0.0f);
    f.engine.SetParameterValue(Own(Engine::eBypass), 0.0f);
    f.Run(1);
    EXPECT_GT(f.engine.GetEngineGain(), 0.0f);
    EXPECT_LT(f.engine.GetEngineGain(), 0.1f);
    f.engine.Reset(false);
    EXPECT_EQ(f.engine.GetEngineGain(), 1.0f);
}

TEST(MultiModeEngineHooks, StartPhasesAndWavetablePathReachTheChildren)
{
    Engine engine;
    engine.SetStartPhases(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FLOAT_EQ(engine.GetSubEngine().GetStartPhase(), 0.1f);
    EXPECT_FLOAT_EQ(engine.GetTimbreEngine().GetStartPhase(0), 0.2f);
    EXPECT_FLOAT_EQ(engine.GetTimbreEngine().GetStartPhase(1), 0.3f);
    EXPECT_FLOAT_EQ(engine.GetTimbreEngine().GetRandomPhaseRange(), 0.4f);

    const std::string path = "/nonexistent/table.wav";
    EXPECT_TRUE(engine.SetWavetablePath({reinterpret_cast<const uint8_t*>(path.data()), path.size()}));
    EXPECT_EQ(engine.GetTimbreEngine().GetSlot(0).GetRequestedPath(), path);
    EXPECT_EQ(engine.GetTimbreEngine().GetSlot(1).GetRequestedPath(), path);
    EXPECT_TRUE(engine.IsWavetableLoading());
}

TEST(MultiModeEngineRealTime, NoAllocationPerBlock)
{
    EngineFixture f;
    f.engine.SetParameterValue(Own(Engine::eMode), 1.0f);
    f.Run(4);
    enginetest::CAllocationCounter counter;
    for (int b = 0; b < 60; ++b)
    {
        if (b == 20)
            f.engine.SetParameterValue(Own(Engine::eMode), 0.0f);
        if (b == 40)
            f.engine.SetParameterValue(Own(Engine::eBypass), 1.0f);
        RunModuleBlock(f.engine, f.channels.Block());
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
