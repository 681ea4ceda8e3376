#pragma once

// What every benchmark of the instrument checks before it times: that the sound it renders is audible (peak above
// -40 dBFS) and finite; and the time counters they all report.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace benchtest
{

// -40 dBFS: quieter than this, a benchmark would time an engine that makes no sound worth the name.
inline constexpr float kAudiblePeak = 0.01f;

// The largest magnitude seen; infinity once a sample was not finite.
struct SPeak
{
    float mPeak = 0.0f;

    void Add(float peak) { mPeak = std::isfinite(peak) ? std::max(mPeak, peak) : INFINITY; }
    void Add(const float* samples, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            Add(std::fabs(samples[i]));
        }
    }
    bool IsAudible() const { return std::isfinite(mPeak) && mPeak > kAudiblePeak; }
    double Decibels() const { return mPeak > 0.0f ? 20.0 * std::log10(mPeak) : -999.0; }
    std::string Complaint() const
    {
        return std::isfinite(mPeak) ? "output not audible: peak " + std::to_string(Decibels()) + " dBFS"
                                    : std::string("output not finite");
    }
};

// "realtime_%": the time per iteration as a share of the audio it renders (`frames` at `rate`) on one core;
// "us_per_64": that time per 64 samples in microseconds.
inline void SetTimeCounters(benchmark::State& state, double frames, double rate)
{
    state.counters["realtime_%"] = benchmark::Counter(
        frames / (rate * 100.0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["us_per_64"] = benchmark::Counter(
        frames / (64.0 * 1e6), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace benchtest
