// Engine time per block at 48 kHz, through the processor interface like the host drives it, for the default sound
// with one held note and for the heaviest settings: unison 8 on both wavetable oscillators, both filters in, every
// main rack slot holding an effect. "realtime_%" is the share of one core the engine needs to keep up.

#include "tessaroprocessor/tests/EngineHarness.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <regex>
#include <string>

namespace
{

constexpr float kRate = 48000.0f;
// Settle time before measuring (the note's attack, the smoothers, the effects' first buffers).
constexpr int kWarmUpBlocks = 200;

// Sets every parameter whose name matches `pattern` to `value(name)`; the number set.
template <typename Value>
int SetMatching(enginetest::CEngineHarness& engine, const char* pattern, Value value)
{
    const std::regex expression(pattern);
    int count = 0;
    for (const auto& [name, id] : engine.Ids())
    {
        std::smatch match;
        if (std::regex_match(name, match, expression) && engine.Processor().SetParameterValue(id, value(match)))
        {
            ++count;
        }
    }
    return count;
}

// The heaviest settings the parameters allow; the number of parameters set.
int SetHeaviest(enginetest::CEngineHarness& engine)
{
    const auto full = [](const std::smatch&) { return 1.0f; };
    const auto off = [](const std::smatch&) { return 0.0f; };
    int count = 0;
    // Unison at its most voices on both wavetable oscillators.
    count += SetMatching(engine, ".*WTOsc[12]_Unison_?Voices", full);
    // Both filters in: neither the filter section nor its second path bypassed.
    count += SetMatching(engine, "Filter_(FilterBypass|SplitBypass[0-9]*)", off);
    // Every main rack slot holds an effect: each slot a different one of the effect types, switched on, mixed in.
    count += SetMatching(engine, "FX([0-9]+)_ModuleType",
                         [](const std::smatch& match)
                         {
                             const int slot = std::stoi(match[1].str());
                             return static_cast<float>(1 + (slot - 1) % 17) / 18.0f;
                         });
    count += SetMatching(engine, "FX[0-9]*_Enable", full);
    count += SetMatching(engine, "Mixer_InputLevel[0-9]+", full);
    return count;
}

void RenderHeldNote(benchmark::State& state, bool heaviest)
{
    enginetest::CEngineHarness engine(TESSARO_ENGINE_LIBRARY_PATH, kRate);
    if (!engine.IsReady())
    {
        state.SkipWithError(engine.Error().c_str());
        return;
    }
    const int set = heaviest ? SetHeaviest(engine) : 0;
    engine.Note(0x90, 60, 100);
    for (int block = 0; block < kWarmUpBlocks; ++block)
    {
        engine.Block();
    }
    for (auto _ : state)
    {
        engine.Block();
        benchmark::DoNotOptimize(engine.Output(0).data());
    }
    const double frames = engine.Frames();
    // Seconds of engine time per second of audio, in percent: time * rate * 100 / (iterations * frames).
    state.counters["realtime_%"] = benchmark::Counter(
        frames / (kRate * 100.0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Engine time per 64 samples, in microseconds.
    state.counters["us_per_64"] = benchmark::Counter(
        frames / (64.0 * 1e6), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["frames_per_block"] = frames;
    state.counters["parameters_set"] = set;
    state.counters["peak"] = engine.OutputPeak();
}

void DefaultSoundOneNote(benchmark::State& state)
{
    RenderHeldNote(state, false);
}

void HeaviestSettingsOneNote(benchmark::State& state)
{
    RenderHeldNote(state, true);
}

BENCHMARK(DefaultSoundOneNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(HeaviestSettingsOneNote)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
