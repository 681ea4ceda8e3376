#include "tessaroprocessor/oscillators/PolyBlepPostFilter.h"
#include "tessaroprocessor/oscillators/tests/SignalAnalysis.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

using namespace Quorvel::dsp;
using namespace osctest;

namespace
{

constexpr uint32_t kBlock = 48;

// Filters `frames` samples of `signal` block by block (in place when asked).
std::vector<float> Filter(PolyBlepPostFilter& filter, const std::function<float(size_t)>& signal, size_t frames,
                          size_t start = 0, bool inPlace = false)
{
    std::vector<float> result;
    std::vector<float> in(kBlock), out(kBlock);
    for (size_t done = 0; done < frames; done += kBlock)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
            in[i] = signal(start + done + i);
        float* inputs[1] = {in.data()};
        float* outputs[1] = {inPlace ? in.data() : out.data()};
        ModuleBlock block;
        block.mInputs = inputs;
        block.mNumInputs = 1;
        block.mOutputs = outputs;
        block.mNumOutputs = 1;
        block.mNumFrames = kBlock;
        RunModuleBlock(filter, block);
        result.insert(result.end(), outputs[0], outputs[0] + kBlock);
    }
    return result;
}

struct SOnFilter : PolyBlepPostFilter
{
    explicit SOnFilter(float on = 1.0f) : PolyBlepPostFilter("PolyBlepPostFilter")
    {
        SetParameterValue(eParamOn, on);
        Init(48000.0f, kBlock);
    }
};

} // namespace

TEST(PolyBlepPostFilter, ImpulseStepAndNyquistResponses)
{
    const auto& c = PolyBlepPostFilter::kTaps;
    EXPECT_NEAR(c[0] + 2.0f * (c[1] + c[2] + c[3] + c[4]), 1.0f, 1e-6f);

    SOnFilter impulseFilter;
    const std::vector<float> impulse = Filter(
        impulseFilter, [](size_t i) { return i == 0 ? 1.0f : 0.0f; }, kBlock);
    const float taps[9] = {c[4], c[3], c[2], c[1], c[0], c[1], c[2], c[3], c[4]};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(impulse[i], taps[i]) << i;
    for (size_t i = 9; i < impulse.size(); ++i)
        EXPECT_EQ(impulse[i], 0.0f) << i;

    SOnFilter stepFilter;
    const std::vector<float> step = Filter(
        stepFilter, [](size_t) { return 1.0f; }, 2 * kBlock);
    float partial = 0.0f;
    for (size_t i = 0; i < 8; ++i)
    {
        partial += taps[i];
        EXPECT_NEAR(step[i], partial, 1e-6f) << i;
    }
    for (size_t i = 8; i < step.size(); ++i)
        ASSERT_NEAR(step[i], 1.0f, 1e-6f) << i;

    SOnFilter nyquistFilter;
    const std::vector<float> nyquist = Filter(
        nyquistFilter, [](size_t i) { return i % 2 ? -1.0f : 1.0f; }, kBlock);
    for (size_t i = 8; i < nyquist.size(); ++i)
        ASSERT_NEAR(std::fabs(nyquist[i]), 4.541f, 1e-3f) << i;
}

TEST(PolyBlepPostFilter, LiftsTheTopOctaveWithLinearPhase)
{
    // Gain against frequency as a fraction of the sample rate.
    const std::pair<double, double> response[] = {{0.05, 1.011}, {0.10, 1.061}, {0.15, 1.182},
                                                  {0.20, 1.398}, {0.25, 1.731}, {0.30, 2.224},
                                                  {0.35, 2.895}, {0.40, 3.658}, {0.45, 4.292}};
    for (const auto& [f, gain] : response)
    {
        SCOPED_TRACE(f);
        SOnFilter filter;
        auto tone = [f](size_t i) { return 0.2f * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * i)); };
        const std::vector<float> out = Filter(filter, tone, 4800);
        // Linear phase: the output is the input delayed by 4 samples and scaled.
        double err = 0.0;
        for (size_t i = 100; i < out.size(); ++i)
            err = std::max(err, std::fabs(out[i] - gain * tone(i - 4)));
        EXPECT_LT(err, 0.2 * 0.001 * gain * 4.0);
        EXPECT_TRUE(AllNormalOrZero(out));
    }
}

TEST(PolyBlepPostFilter, SwitchPassesTheInputAndSwitchOnClearsTheHistory)
{
    auto ramp = [](size_t i) { return 0.001f * static_cast<float>(i) - 0.7f; };
    for (const auto& [on, filtered] : {std::pair{0.49f, false}, std::pair{0.5f, true}, std::pair{0.0f, false}})
    {
        SCOPED_TRACE(on);
        SOnFilter filter(on);
        const std::vector<float> out = Filter(filter, ramp, kBlock);
        // A ramp is passed by the filter with its 4-sample delay (the taps are symmetric and sum to 1).
        EXPECT_NEAR(out[20], filtered ? ramp(16) : ramp(20), 1e-5f);
        EXPECT_EQ(filter.IsOn(), filtered);
    }

    // Off, then on: the first outputs after the switch see zeros as earlier inputs; no allocation per block.
    SOnFilter filter(0.0f);
    Filter(filter, ramp, 2 * kBlock);
    filter.SetParameterValue(PolyBlepPostFilter::eParamOn, 1.0f);
    std::vector<float> out;
    {
        enginetest::CAllocationCounter counter;
        filter.UpdateParameters(ModuleBlock{});
        EXPECT_EQ(counter.Count(), 0u);
    }
    out = Filter(
        filter, [](size_t i) { return i == 2 * kBlock ? 1.0f : 0.0f; }, kBlock, 2 * kBlock, true);
    EXPECT_EQ(out[0], PolyBlepPostFilter::kTaps[4]);
    EXPECT_EQ(out[4], PolyBlepPostFilter::kTaps[0]);
    EXPECT_EQ(out[10], 0.0f);
}
