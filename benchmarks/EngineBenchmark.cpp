// Engine time per block at 48 kHz, through the processor interface like the host drives it. Every case starts from
// the instrument's initial sound (the defaults of its parameter file, as the plug-in loads them at start), checks that
// what it times is audible (peak above -40 dBFS, every sample finite) and fails otherwise:
//   - one held note (A3, velocity 100) of the initial sound;
//   - idle: the initial sound after a note has ended and its tail died away;
//   - the heaviest settings: unison 8 on both wavetable oscillators, both filters in, every main rack slot holding an
//     effect, one held note;
//   - a legato phrase with glide, its pitch and timbre moved by the modulation wheel through the matrix.
// "realtime_%" is the share of one core the engine needs to keep up; "us_per_64" the engine time per 64 samples.
// TESSARO_ENGINE_LIBRARY, when set, names another build of the engine library to time (to compare build flags).

#include "benchmarks/BenchmarkAudibility.h"
#include "tessaroprocessor/tests/EngineHarness.h"
#include "tessaroprocessor/tests/EngineSettings.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{

constexpr float kRate = 48000.0f;
// Settle time before measuring (the note's attack, the smoothers, the effects' first buffers).
constexpr int kWarmUpBlocks = 200;
constexpr uint8_t kNoteA3 = 57;

const char* EngineLibrary()
{
    const char* other = std::getenv("TESSARO_ENGINE_LIBRARY");
    return other != nullptr && *other != '\0' ? other : TESSARO_ENGINE_LIBRARY_PATH;
}

// The engine at the initial sound; false (the benchmark failed) when the library or the parameter file is missing.
bool LoadInitialSound(benchmark::State& state, enginetest::CEngineHarness& engine)
{
    if (!engine.IsReady())
    {
        state.SkipWithError(engine.Error().c_str());
        return false;
    }
    if (engine.ApplyParameterFile(TESSARO_PARAMETER_FILE) < 1000)
    {
        state.SkipWithError("the instrument's parameter file " TESSARO_PARAMETER_FILE " did not load");
        return false;
    }
    return true;
}

// Renders `blocks` blocks and tells whether any of them was audible (and all were finite).
bool RenderAudible(enginetest::CEngineHarness& engine, int blocks, benchtest::SPeak& peak)
{
    for (int block = 0; block < blocks; ++block)
    {
        engine.Block();
        peak.Add(engine.OutputPeak());
    }
    return peak.IsAudible();
}

void SetCounters(benchmark::State& state, const enginetest::CEngineHarness& engine, const benchtest::SPeak& peak,
                 int set)
{
    benchtest::SetTimeCounters(state, engine.Frames(), kRate);
    state.counters["frames_per_block"] = engine.Frames();
    state.counters["parameters_set"] = set;
    state.counters["peak_dBFS"] = peak.Decibels();
}

void RenderHeldNote(benchmark::State& state, bool heaviest)
{
    enginetest::CEngineHarness engine(EngineLibrary(), kRate);
    if (!LoadInitialSound(state, engine))
    {
        return;
    }
    const int set = heaviest ? enginetest::ApplySettings(engine, enginetest::HeaviestSettings()) : 0;
    engine.Note(0x90, kNoteA3, 100);
    benchtest::SPeak peak;
    if (!RenderAudible(engine, kWarmUpBlocks, peak))
    {
        state.SkipWithError(peak.Complaint().c_str());
        return;
    }
    for (auto _ : state)
    {
        engine.Block();
        benchmark::DoNotOptimize(engine.Output(0).data());
    }
    SetCounters(state, engine, peak, set);
}

void DefaultSoundOneNote(benchmark::State& state)
{
    RenderHeldNote(state, false);
}

void HeaviestSettingsOneNote(benchmark::State& state)
{
    RenderHeldNote(state, true);
}

// No note and no tail: what an instance costs while the track is silent.
void DefaultSoundIdle(benchmark::State& state)
{
    enginetest::CEngineHarness engine(EngineLibrary(), kRate);
    if (!LoadInitialSound(state, engine))
    {
        return;
    }
    engine.Note(0x90, kNoteA3, 100);
    benchtest::SPeak peak;
    if (!RenderAudible(engine, kWarmUpBlocks, peak))
    {
        state.SkipWithError(peak.Complaint().c_str());
        return;
    }
    engine.Note(0x80, kNoteA3, 0);
    // The release and whatever tail the effects leave: up to 20 s, until a whole second stays below -120 dBFS.
    const int second = static_cast<int>(kRate) / static_cast<int>(engine.Frames());
    int quiet = 0;
    for (int block = 0; block < 20 * second && quiet < second; ++block)
    {
        engine.Block();
        quiet = engine.OutputPeak() < 1e-6f ? quiet + 1 : 0;
    }
    if (quiet < second)
    {
        state.SkipWithError("the released note's tail did not die away within 20 s");
        return;
    }
    for (auto _ : state)
    {
        engine.Block();
        benchmark::DoNotOptimize(engine.Output(0).data());
    }
    SetCounters(state, engine, peak, 0);
}

// A legato phrase of overlapping notes a tenth of a second apart, gliding, with the modulation wheel sweeping.
void LegatoPhraseGlideModulation(benchmark::State& state)
{
    enginetest::CEngineHarness engine(EngineLibrary(), kRate);
    if (!LoadInitialSound(state, engine))
    {
        return;
    }
    const int set = enginetest::ApplySettings(engine, enginetest::LegatoGlideModulationSettings());
    static constexpr std::array<uint8_t, 8> kPhrase = {57, 60, 64, 67, 69, 67, 64, 60};
    const int stepBlocks = static_cast<int>(kRate) / 10 / static_cast<int>(engine.Frames());
    int block = 0;
    // One block of the phrase: at each step the next note starts before the previous one ends; the wheel moves
    // every block.
    const auto play = [&]()
    {
        std::array<Quorvel::Processor::MidiPacket, 3> events{};
        size_t count = 0;
        const int step = block / stepBlocks;
        const auto wheel = static_cast<uint8_t>(64.0 + 63.0 * std::sin(block * 0.01));
        events[count++] = Quorvel::Processor::MakeMidiPacket(0xB0, 1, wheel);
        if (block % stepBlocks == 0)
        {
            events[count++] = Quorvel::Processor::MakeMidiPacket(0x90, kPhrase[step % kPhrase.size()], 100);
            if (step > 0)
            {
                events[count++] = Quorvel::Processor::MakeMidiPacket(0x80, kPhrase[(step - 1) % kPhrase.size()], 0);
            }
        }
        ++block;
        return engine.Block(events.data(), count);
    };
    benchtest::SPeak peak;
    for (int i = 0; i < kWarmUpBlocks; ++i)
    {
        play();
        peak.Add(engine.OutputPeak());
    }
    if (!peak.IsAudible())
    {
        state.SkipWithError(peak.Complaint().c_str());
        return;
    }
    for (auto _ : state)
    {
        play();
        benchmark::DoNotOptimize(engine.Output(0).data());
    }
    SetCounters(state, engine, peak, set);
}

BENCHMARK(DefaultSoundOneNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(DefaultSoundIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(HeaviestSettingsOneNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(LegatoPhraseGlideModulation)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
