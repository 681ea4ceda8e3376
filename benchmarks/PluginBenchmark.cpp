// The whole plug-in as a host runs it: the built bundle opened, one instance created with the instrument's own
// parameter file (its initial sound), set up at 48 kHz and processed block by block through VST3 `process` with host
// blocks of 64, 512 and 2048 frames: the rebufferizer, the parameter exchange and the feedback rings are in the time.
// Cases: one held note (A3, velocity 100); idle (the note ended and its tail died away); one held note with an
// automation lane of 100 changes of one parameter in every host block. Every case checks that the note it plays is
// audible (peak above -40 dBFS, finite) and fails otherwise. "realtime_%" is the share of one core; "us_per_64" the
// time per 64 samples.

#include "benchmarks/BenchmarkAudibility.h"
#include "tessaro/tests/BundlePlayer.h"

#include <benchmark/benchmark.h>

namespace
{

using bundletest::CBundlePlayer;

constexpr double kRate = 48000.0;
constexpr int16_t kNoteA3 = 57;
// Half a second of warm-up: the first blocks fill the rebufferizer and the smoothers settle.
constexpr double kWarmUpSeconds = 0.5;

enum class EPluginCase
{
    eHeldNote,
    eIdle,
    eAutomation,
};

// The instance with the instrument's initial sound, a held note played into it and checked; false (the benchmark
// failed) when anything on the way did not work.
bool StartNote(benchmark::State& state, CBundlePlayer& player)
{
    if (!player.Ready())
    {
        state.SkipWithError(player.Error().c_str());
        return false;
    }
    player.Note(true, kNoteA3, 100);
    benchtest::SPeak peak;
    const int blocks = static_cast<int>(kWarmUpSeconds * kRate) / player.BlockFrames() + 1;
    for (int block = 0; block < blocks; ++block)
    {
        player.Process();
        peak.Add(player.Peak());
    }
    if (!peak.IsAudible())
    {
        state.SkipWithError(peak.Complaint().c_str());
        return false;
    }
    state.counters["peak_dBFS"] = peak.Decibels();
    return true;
}

// Releases the note and waits, up to 20 s, for a whole second below -120 dBFS; false (the benchmark failed) when the
// tail does not end.
bool EndNote(benchmark::State& state, CBundlePlayer& player)
{
    player.Note(false, kNoteA3, 0);
    const int second = static_cast<int>(kRate) / player.BlockFrames();
    int quiet = 0;
    for (int block = 0; block < 20 * second && quiet < second; ++block)
    {
        player.Process();
        quiet = player.Peak() < 1e-6f ? quiet + 1 : 0;
    }
    if (quiet < second)
    {
        state.SkipWithError("the released note's tail did not die away within 20 s");
        return false;
    }
    return true;
}

void RunPlugin(benchmark::State& state, EPluginCase which)
{
    const bundletest::SInstrumentDataRoot dataRoot(TESSARO_PARAMETER_FILE);
    CBundlePlayer player(kRate, static_cast<int32_t>(state.range(0)));
    if (!StartNote(state, player))
    {
        return;
    }
    if (which == EPluginCase::eIdle && !EndNote(state, player))
    {
        return;
    }
    if (which == EPluginCase::eAutomation)
    {
        // The engine's harmonics volume: a host-exposed parameter the sound follows.
        const int64_t id = player.FindParameter("MultiModeEngine_OutputVolumeHarmonics");
        if (id < 0)
        {
            state.SkipWithError("no host parameter MultiModeEngine_OutputVolumeHarmonics");
            return;
        }
        player.Automate(static_cast<Steinberg::Vst::ParamID>(id), 100, 0.7, 1.0);
    }
    for (auto _ : state)
    {
        player.Process();
        benchmark::DoNotOptimize(player.Left());
    }
    benchtest::SetTimeCounters(state, static_cast<double>(state.range(0)), kRate);
    state.counters["frames_per_block"] = static_cast<double>(state.range(0));
}

void PluginHeldNote(benchmark::State& state)
{
    RunPlugin(state, EPluginCase::eHeldNote);
}

void PluginIdle(benchmark::State& state)
{
    RunPlugin(state, EPluginCase::eIdle);
}

void PluginAutomation100PerBlock(benchmark::State& state)
{
    RunPlugin(state, EPluginCase::eAutomation);
}

BENCHMARK(PluginHeldNote)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(PluginIdle)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(PluginAutomation100PerBlock)->Arg(512)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
