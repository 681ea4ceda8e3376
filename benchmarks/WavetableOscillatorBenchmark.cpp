// Cost of the wavetable oscillator per output sample, with one and with eight unison copies, on the built-in table at
// 48 kHz in engine blocks of 48 frames. Run: build/benchmarks/tessaro_wavetable_benchmark
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/oscillators/WTOsc.h"
#include "tessaroprocessor/oscillators/WavetableLoader.h"
#include "tessaroprocessor/sources/Unison.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace
{

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 48;

void WavetableOscillator(benchmark::State& state)
{
    using Quorvel::dsp::Unison;
    using Quorvel::dsp::WTOsc;

    Quorvel::dsp::WavetableLoader loader;
    loader.LoadFile();
    std::vector<const float*> frames;
    for (const Quorvel::dsp::WavetableFrame& frame : loader.frames)
        frames.push_back(frame.Level(0));

    auto osc = std::make_unique<WTOsc>("WTOsc");
    osc->SetWavetable(frames.data(), static_cast<uint32_t>(frames.size()));
    osc->SetParameterValue(WTOsc::eParamMainVolume, -6.0f);
    osc->SetParameterValue(Unison::eOn, state.range(0) > 1 ? 1.0f : 0.0f);
    osc->SetParameterValue(Unison::eVoices, static_cast<float>(state.range(0)));
    osc->SetParameterValue(Unison::eDetune, 0.3f);
    osc->Init(kRate, kBlock);

    std::array<std::vector<float>, 3> out;
    for (auto& channel : out)
        channel.assign(kBlock, 0.0f);
    float* outputs[3] = {out[0].data(), out[1].data(), out[2].data()};
    Quorvel::dsp::ModuleBlock block;
    block.mOutputs = outputs;
    block.mNumOutputs = 3;
    block.mNumFrames = kBlock;

    for (auto _ : state)
    {
        Quorvel::dsp::RunModuleBlock(*osc, block);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    // Time per output sample (printed with its unit).
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(WavetableOscillator)->Arg(1)->Arg(8);

BENCHMARK_MAIN();
