#include "tessaroprocessor/sources/TimbreEngine.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/platform/SndFileBinding.h"
#include "tessaroprocessor/sources/tests/SignalMeasure.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"
#include "tessaroprocessor/testsupport/BlockRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using enginetest::ParamName;
using sourcestest::BlockChannels;

constexpr uint32_t kOsc2 = TimbreEngine::kOscParams;
constexpr uint32_t Own(TimbreEngine::EParam p)
{
    return TimbreEngine::kFirstOwnId + p;
}

std::span<const uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A mono float WAV file of `cycles` sine cycles of 2048 samples each, harmonic c + 1 in cycle c.
void WriteWavetable(const std::string& path, int cycles)
{
    static platform::SndFileLibrary library;
    ASSERT_TRUE(library.IsLoaded());
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = library.sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(static_cast<size_t>(cycles) * kWavetableCycleLength);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double h = static_cast<double>(i / kWavetableCycleLength + 1);
        samples[i] = static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * h * i / kWavetableCycleLength));
    }
    EXPECT_EQ(library.sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    EXPECT_EQ(library.sf_close(file), 0);
}

// Calls UpdateWavetables as the render does, once per simulated block, until nothing is pending (at most ~10 s).
// Every call is checked for allocations.
bool RunHandOffUntilIdle(TimbreEngine& engine, size_t& allocations)
{
    for (int i = 0; i < 2000; ++i)
    {
        {
            enginetest::CAllocationCounter counter;
            engine.UpdateWavetables();
            allocations += counter.Count();
        }
        if (!engine.IsWavetableLoading())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// An engine at 48 kHz with both oscillators at `frequency` Hz, unison off (1 voice), full volume.
struct TimbreFixture
{
    static constexpr float kRate = 48000.0f;
    static constexpr uint32_t kBlock = 64;

    explicit TimbreFixture(float frequency = 440.0f) : channels(TimbreEngine::kNumInputs, 2, kBlock)
    {
        engine.SetParameterValue(Own(TimbreEngine::eUnisonVoices), 1.0f);
        engine.SetParameterValue(Own(TimbreEngine::eOutputVolume), 0.0f);
        engine.SetParameterValue(Own(TimbreEngine::eCoarse), 0.0f);
        engine.SetParameterValue(Own(TimbreEngine::eFine), 0.0f);
        for (uint32_t first : {0u, kOsc2})
            engine.SetParameterValue(first + WTOsc::eParamFreq, frequency);
        engine.Init(kRate, kBlock);
    }

    // Runs `blocks` blocks by the child protocol and returns left and right.
    std::pair<std::vector<float>, std::vector<float>> Run(uint32_t blocks)
    {
        std::pair<std::vector<float>, std::vector<float>> out;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            RunModuleBlock(engine, channels.Block());
            out.first.insert(out.first.end(), channels.Output(0), channels.Output(0) + kBlock);
            out.second.insert(out.second.end(), channels.Output(1), channels.Output(1) + kBlock);
        }
        return out;
    }

    TimbreEngine engine;
    BlockChannels channels;
};

TEST(TimbreEngineLayout, IdsNamesLinksAndOscillatorSetUp)
{
    TimbreEngine engine;
    EXPECT_EQ(engine.GetNumParameters(), 102u);
    EXPECT_EQ(ParamName(engine, Unison::eVoices), "TimbreEngine_WTOsc1_Unison_Voices");
    EXPECT_EQ(ParamName(engine, kOsc2 + WTOsc::eParamMainVolume), "TimbreEngine_WTOsc2_MainVolume");
    const char* own[] = {"Bypass",       "WTPath",     "Position", "Octave",       "Coarse",       "Fine",
                         "OutputVolume", "StereoMode", "Width",    "UnisonVoices", "UnisonDetune", "PitchModAmount"};
    for (uint32_t i = 0; i < TimbreEngine::eNumParams; ++i)
        EXPECT_EQ(ParamName(engine, TimbreEngine::kFirstOwnId + i), std::string("TimbreEngine_") + own[i]);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(Own(TimbreEngine::eStereoMode)), 1.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(Own(TimbreEngine::eUnisonVoices)), 2.0f);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(Own(TimbreEngine::eOctave)), 0.0f);

    // Links carry normalized values; each target's own range decides its plain value.
    struct SLink
    {
        TimbreEngine::EParam own;
        uint32_t target;
    };
    for (const SLink& link :
         {SLink{TimbreEngine::ePosition, WTOsc::eParamFrameIndex}, SLink{TimbreEngine::eUnisonVoices, Unison::eVoices},
          SLink{TimbreEngine::eUnisonDetune, Unison::eDetune},
          SLink{TimbreEngine::ePitchModAmount, WTOsc::eParamPitchARModAmount}})
    {
        engine.SetParameterNormalized(Own(link.own), 0.625f);
        EXPECT_FLOAT_EQ(engine.GetParameterNormalized(link.target), 0.625f) << link.own;
        EXPECT_FLOAT_EQ(engine.GetParameterNormalized(kOsc2 + link.target), 0.625f) << link.own;
    }
    engine.SetParameterNormalized(Own(TimbreEngine::eUnisonVoices), 1.0f);
    EXPECT_FLOAT_EQ(engine.GetChild<1>().GetUnison().GetParameterValue(Unison::eVoices), 8.0f);

    // Oscillator set-up: dB volumes, 0 dB main level, unison detune over 0..10, unity frequency factor.
    for (uint32_t first : {0u, kOsc2})
    {
        WTOsc& osc = engine.GetOscillator(first == 0 ? 0 : 1);
        EXPECT_FLOAT_EQ(osc.GetOwnParameter(WTOsc::eParamMainVolume - WTOsc::kFirstOwnId).mMin, -70.0f);
        EXPECT_FLOAT_EQ(osc.GetOwnParameter(WTOsc::eParamModOscVolume - WTOsc::kFirstOwnId).mMin, -70.0f);
        EXPECT_FLOAT_EQ(engine.GetParameterValue(first + WTOsc::eParamMainVolume), 0.0f);
        EXPECT_FLOAT_EQ(engine.GetParameterValue(first + WTOsc::eParamFreqCoeff), 1.0f);
        EXPECT_FLOAT_EQ(engine.GetParameterValue(first + WTOsc::eParamKeyTrack), 1.0f);
        EXPECT_FLOAT_EQ(osc.GetUnison().GetParameter(Unison::eDetune).mMax, 10.0f);
        EXPECT_FLOAT_EQ(engine.GetParameterNormalized(first + Unison::ePhaseControl), 0.4f);
    }
}

TEST(TimbreEngineCurves, PhaseTransformCurvesAreUnwrappedTables)
{
    struct SPoint
    {
        uint32_t curve;
        uint32_t index;
        float value;
    };
    // Known points of the six shapes (cycles).
    const SPoint points[] = {{0, 1024, 0.5f},
                             {0, 2048, 1.0f},
                             {1, 960, 0.25f * (1.0f - std::exp(-70.0f * 960.0f / 2048.0f))},
                             {1, 1000, 0.25f + 40.0f / 256.0f},
                             {1, 2048, 1.0f},
                             {2, 128, 0.5f},
                             {2, 2048, 1.0f},
                             {3, 64, 0.5f},
                             {3, 1024, 0.0f},
                             {3, 2048, 1.0f},
                             {4, 2048, 1.0f},
                             {5, 512, 4.0f},
                             {5, 1024, 6.0f},
                             {5, 2048, 8.0f}};
    std::vector<float> curve(WTOsc::kCurvePoints);
    for (const SPoint& p : points)
    {
        TimbreEngine::MakePhaseTransformCurve(p.curve, curve.data());
        EXPECT_NEAR(curve[p.index], p.value, 1e-5f) << "curve " << p.curve << " point " << p.index;
    }
    TimbreEngine engine;
    for (uint32_t c = 0; c < WTOsc::kNumPhaseTransformCurves; ++c)
    {
        TimbreEngine::MakePhaseTransformCurve(c, curve.data());
        EXPECT_EQ(curve[0], 0.0f);
        for (uint32_t n = 1; n < WTOsc::kCurvePoints; ++n)
            ASSERT_LE(std::fabs(curve[n] - curve[n - 1]), 0.5f) << "curve " << c << " point " << n;
        for (uint32_t k = 0; k < 2; ++k)
            EXPECT_EQ(std::memcmp(engine.GetOscillator(k).mPhaseTransformCurves[c].data(), curve.data(),
                                  curve.size() * sizeof(float)),
                      0);
    }
}

TEST(TimbreEngineSignal, PlaysTheNoteOctaveAndLevels)
{
    TimbreFixture f(440.0f);
    auto [left, right] = f.Run(200);
    EXPECT_NEAR(sourcestest::Cents(sourcestest::ZeroCrossingFrequency(left, f.kRate, 2000), 440.0), 0.0, 3.0);
    EXPECT_GT(sourcestest::Rms(left, 2000), 0.1);
    EXPECT_TRUE(sourcestest::AllFiniteAndNormal(left));
    EXPECT_TRUE(sourcestest::AllFiniteAndNormal(right));

    // "Octave" +1 doubles the frequency through both oscillators' frequency factor.
    f.engine.SetParameterValue(Own(TimbreEngine::eOctave), 1.0f);
    left = f.Run(200).first;
    EXPECT_NEAR(sourcestest::Cents(sourcestest::ZeroCrossingFrequency(left, f.kRate, 2000), 880.0), 0.0, 3.0);
    EXPECT_FLOAT_EQ(f.engine.GetParameterValue(WTOsc::eParamFreqCoeff), 2.0f);
    EXPECT_FLOAT_EQ(f.engine.GetParameterValue(kOsc2 + WTOsc::eParamFreqCoeff), 2.0f);

    // -70 dB is silence (gain target exactly 0), as is bypass.
    f.engine.SetParameterValue(Own(TimbreEngine::eOutputVolume), -70.0f);
    left = f.Run(400).first;
    EXPECT_EQ(sourcestest::Peak(left, left.size() - 1000), 0.0f);
    f.engine.SetParameterValue(Own(TimbreEngine::eOutputVolume), 0.0f);
    f.engine.SetParameterValue(Own(TimbreEngine::eBypass), 1.0f);
    std::tie(left, right) = f.Run(2);
    EXPECT_EQ(sourcestest::Peak(left), 0.0f);
    EXPECT_EQ(sourcestest::Peak(right), 0.0f);
}

TEST(TimbreEngineSignal, StereoModesAndWidth)
{
    // Mode 1, width 0: both channels carry only the second oscillator.
    {
        TimbreFixture f;
        f.engine.SetParameterNormalized(WTOsc::eParamMainVolume, 0.0f); // first oscillator silent
        auto [left, right] = f.Run(50);
        EXPECT_GT(sourcestest::Rms(left, 1000), 0.1);
        EXPECT_EQ(left, right);
        f.engine.SetParameterNormalized(WTOsc::eParamMainVolume, 1.0f);
        f.engine.SetParameterNormalized(kOsc2 + WTOsc::eParamMainVolume, 0.0f);
        left = f.Run(400).first;
        EXPECT_LT(sourcestest::Peak(left, left.size() - 1000), 1e-3f);
    }
    // Mode 0, width 0: identical channels, half the sum.
    {
        TimbreFixture f;
        f.engine.SetParameterValue(Own(TimbreEngine::eStereoMode), 0.0f);
        auto [left, right] = f.Run(50);
        EXPECT_EQ(left, right);
        EXPECT_GT(sourcestest::Rms(left, 1000), 0.1);
    }
    // Width detunes the oscillators symmetrically and moves the right channel to the first oscillator (mode 1).
    {
        TimbreFixture f;
        f.engine.SetParameterValue(Own(TimbreEngine::eFine), 0.5f);
        f.engine.SetParameterValue(Own(TimbreEngine::eWidth), 0.3f);
        f.engine.SetParameterNormalized(kOsc2 + WTOsc::eParamMainVolume, 0.0f);
        auto [left, right] = f.Run(600);
        EXPECT_FLOAT_EQ(f.engine.GetParameterValue(WTOsc::eParamFine), 0.8f);
        EXPECT_FLOAT_EQ(f.engine.GetParameterValue(kOsc2 + WTOsc::eParamFine), 0.2f);
        EXPECT_LT(sourcestest::Peak(left, left.size() - 1000), 1e-3f);
        const double expected = 440.0 * std::exp2(0.8 / 12.0);
        EXPECT_NEAR(
            sourcestest::Cents(sourcestest::ZeroCrossingFrequency(right, f.kRate, right.size() - 8000), expected), 0.0,
            3.0);
    }
}

TEST(TimbreEngineStart, StartPhasesAndRandomRangeAtReset)
{
    TimbreFixture f;
    f.engine.SetStartPhases(0.25f, 0.75f, 0.0f);
    f.engine.Reset(false);
    f.Run(1);
    EXPECT_FLOAT_EQ(f.engine.GetParameterNormalized(WTOsc::eParamPhase), 0.25f);
    EXPECT_FLOAT_EQ(f.engine.GetParameterNormalized(kOsc2 + WTOsc::eParamPhase), 0.75f);
    EXPECT_FLOAT_EQ(f.engine.GetParameterValue(WTOsc::eParamSync), 0.0f);

    f.engine.SetStartPhases(0.0f, 0.0f, 0.4f);
    f.engine.Reset(false);
    f.Run(1);
    for (uint32_t first : {0u, kOsc2})
    {
        EXPECT_FLOAT_EQ(f.engine.GetParameterValue(first + WTOsc::eParamSync), 3.0f);
        EXPECT_FLOAT_EQ(f.engine.GetParameterNormalized(first + WTOsc::eParamRandomPhaseRange), 0.4f);
    }
}

TEST(TimbreEngineWavetables, PathsLoadOnTheLoaderThreadsAndSwapWithoutAllocation)
{
    testsupport::TempDir dir;
    const std::string two = dir.Path() + "/two.wav";
    const std::string three = dir.Path() + "/three.wav";
    WriteWavetable(two, 2);
    WriteWavetable(three, 3);

    TimbreFixture f;
    EXPECT_EQ(f.engine.GetSlot(0).GetFrameCount(), kWavetableDefaultFrames);
    size_t allocations = 0;

    // A file: both oscillators get it; the table given back is freed on the loader thread.
    ASSERT_TRUE(f.engine.SetWavetablePath(Bytes(two)));
    EXPECT_TRUE(f.engine.IsWavetableLoading());
    ASSERT_TRUE(RunHandOffUntilIdle(f.engine, allocations));
    EXPECT_EQ(f.engine.GetSlot(0).GetFrameCount(), 2u);
    EXPECT_EQ(f.engine.GetSlot(1).GetFrameCount(), 2u);
    auto [left, right] = f.Run(100);
    EXPECT_GT(sourcestest::Rms(left, 2000), 0.1);
    EXPECT_TRUE(sourcestest::AllFiniteAndNormal(left));

    // Two requests before the next block: only the latest is loaded. A request while a load is in flight waits.
    ASSERT_TRUE(f.engine.SetWavetablePath(Bytes(std::string(dir.Path() + "/missing.wav"))));
    ASSERT_TRUE(f.engine.SetWavetablePath(Bytes(three)));
    EXPECT_EQ(f.engine.GetSlot(0).GetRequestedPath(), three);
    f.engine.UpdateWavetables();
    EXPECT_TRUE(f.engine.GetSlot(0).IsInFlight());
    ASSERT_TRUE(f.engine.SetWavetablePath(Bytes(two)));
    f.engine.UpdateWavetables();
    ASSERT_TRUE(RunHandOffUntilIdle(f.engine, allocations));
    EXPECT_EQ(f.engine.GetSlot(1).GetFrameCount(), 2u);

    // The same path again is no request; an empty path or an unreadable file gives the built-in table.
    ASSERT_TRUE(f.engine.SetWavetablePath(Bytes(two)));
    EXPECT_FALSE(f.engine.IsWavetableLoading());
    ASSERT_TRUE(f.engine.SetWavetablePath({}));
    ASSERT_TRUE(RunHandOffUntilIdle(f.engine, allocations));
    EXPECT_EQ(f.engine.GetSlot(0).GetFrameCount(), kWavetableDefaultFrames);
    ASSERT_TRUE(f.engine.SetWavetablePath(Bytes(std::string(dir.Path() + "/missing.wav"))));
    ASSERT_TRUE(RunHandOffUntilIdle(f.engine, allocations));
    EXPECT_EQ(f.engine.GetSlot(1).GetFrameCount(), kWavetableDefaultFrames);

    // Longer than 256 bytes: refused, nothing changes.
    EXPECT_FALSE(f.engine.SetWavetablePath(Bytes(std::string(257, 'a'))));
    EXPECT_FALSE(f.engine.IsWavetableLoading());

    EXPECT_EQ(allocations, 0u);
    // The replaced tables are released by the loader threads.
    for (int i = 0; i < 2000 &&
                    !(f.engine.GetSlot(0).GetLoader().frames.empty() && f.engine.GetSlot(1).GetLoader().frames.empty());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(f.engine.GetSlot(0).GetLoader().frames.empty());
    EXPECT_TRUE(f.engine.GetSlot(1).GetLoader().frames.empty());
}

TEST(TimbreEngineRealTime, NoAllocationPerBlock)
{
    TimbreFixture f;
    f.engine.SetParameterValue(Own(TimbreEngine::eUnisonVoices), 8.0f);
    f.engine.SetParameterValue(Own(TimbreEngine::eWidth), 0.2f);
    f.Run(4);
    enginetest::CAllocationCounter counter;
    for (int b = 0; b < 50; ++b)
    {
        f.engine.SetParameterNormalized(Own(TimbreEngine::ePosition), 0.02f * b);
        f.engine.UpdateWavetables();
        RunModuleBlock(f.engine, f.channels.Block());
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
