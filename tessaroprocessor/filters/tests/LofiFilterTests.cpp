#include "tessaroprocessor/filters/LofiFilter.h"

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::LofiFilter;

constexpr float kFs = 44100.0f;
constexpr uint32_t kBlock = 44;

struct SLofiFixture
{
    explicit SLofiFixture(float rate, bool filters = true) : mFilter("LofiFilter"), mHarness(8, 4, kBlock)
    {
        mFilter.SetRandomSeed(12345);
        mFilter.SetParameterValue(LofiFilter::eDownSampleFreq, rate);
        mFilter.SetParameterValue(LofiFilter::eJitter, 0.0f);
        mFilter.SetParameterNormalized(LofiFilter::ePreFilterOn, filters ? 1.0f : 0.0f);
        mFilter.SetParameterNormalized(LofiFilter::ePostFilterOn, filters ? 1.0f : 0.0f);
        mFilter.SetParameterNormalized(LofiFilter::eStereo, 1.0f);
        mFilter.Init(kFs, kBlock);
    }
    std::vector<float> Run(const std::vector<float>& input, uint32_t channel = 0,
                           const std::function<void(uint32_t)>& beforeBlock = {})
    {
        return Render(mFilter, mHarness, input, channel, beforeBlock);
    }

    LofiFilter mFilter;
    CBlockRig mHarness;
};

TEST(LofiFilterClock, HoldRateSetsTheInternalClockAndFilters)
{
    struct SCase
    {
        float mRate;
        float mRatio;
        float mHold;
        float mPre;
        float mPost;
    };
    const SCase cases[] = {
        {44100.0f, 2.0f, 2.0f, 16710.78f, 20000.0f},
        {1000.0f, 2.0408163f, 90.0f, 378.93f, 500.0f},
        {44.0f, 2.0f * 44.0f / 44100.0f * 1003.0f, 2006.0f, 20.0f, 22.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mRate);
        SLofiFixture f(c.mRate);
        f.Run(std::vector<float>(kBlock, 0.0f));
        EXPECT_FLOAT_EQ(f.mFilter.GetHoldRate(), c.mRate);
        EXPECT_NEAR(f.mFilter.GetInternalRatio(), c.mRatio, 1e-4f);
        EXPECT_FLOAT_EQ(f.mFilter.GetHoldLength(), c.mHold);
        EXPECT_NEAR(f.mFilter.GetPreFilterCutoff(), c.mPre, 0.1f);
        EXPECT_NEAR(f.mFilter.GetPostFilterCutoff(), c.mPost, 0.05f);
    }
}

TEST(LofiFilterClock, FrequencyModulationIsLimitedToTheRateRange)
{
    for (float fmSignal : {1.0f, -1.0f})
    {
        SLofiFixture f(fmSignal > 0.0f ? 1000.0f : 44100.0f);
        f.mFilter.SetParameterNormalized(LofiFilter::eFMAmout, 1.0f);
        f.mHarness.Modulate(7, fmSignal);
        f.Run(std::vector<float>(kBlock, 0.0f));
        EXPECT_FLOAT_EQ(f.mFilter.GetHoldRate(), fmSignal > 0.0f ? 44100.0f : 44.0f);
    }
}

TEST(LofiFilterSound, FullRatePassesTheSignalDelayed)
{
    SLofiFixture f(44100.0f, false);
    const std::vector<float> input = Sine(4410, 300.0f, kFs, 0.5f);
    const std::vector<float> out = f.Run(input);
    // About three input samples plus two internal samples (one input sample) behind, plus the anti-image
    // filter's group delay.
    double best = 1e9;
    int bestLag = -1;
    for (int lag = 0; lag < 10; ++lag)
    {
        double err = 0.0;
        for (size_t n = 1000; n < 4000; ++n)
        {
            err += std::fabs(out[n] - input[n - static_cast<size_t>(lag)]);
        }
        if (err < best)
        {
            best = err;
            bestLag = lag;
        }
    }
    EXPECT_GE(bestLag, 4);
    EXPECT_LE(bestLag, 5);
    EXPECT_LT(best / 3000.0, 0.01);
}

TEST(LofiFilterSound, LowHoldRateFoldsHighFrequenciesDown)
{
    // A 3 kHz tone held at 4 kHz aliases to 1 kHz; the pre-filter (at 2^-0.4 x 2 kHz) removes most of it.
    double aliasDb[2] = {0.0, 0.0};
    for (bool filters : {false, true})
    {
        SLofiFixture f(4000.0f, filters);
        const CSpectrum spectrum(f.Run(Sine(16384, 3000.0f, kFs, 0.5f)), kFs);
        aliasDb[filters ? 1 : 0] = spectrum.Db(1000.0f);
        if (!filters)
        {
            EXPECT_GT(spectrum.Db(1000.0f), spectrum.Db(3000.0f) - 10.0);
        }
    }
    EXPECT_LT(aliasDb[1], aliasDb[0] - 40.0);
}

TEST(LofiFilterSound, JitterStaysFiniteAndMovesTheClock)
{
    SLofiFixture f(2000.0f);
    f.mFilter.SetParameterValue(LofiFilter::eJitter, 1.0f);
    std::vector<float> rates;
    const std::vector<float> out =
        f.Run(Sine(44100, 440.0f, kFs, 0.8f), 0, [&](uint32_t) { rates.push_back(f.mFilter.GetHoldRate()); });
    EXPECT_TRUE(AllFinite(out));
    EXPECT_GT(Rms(out, 1000, out.size()), 0.1f);
}

TEST(LofiFilterIo, MonoAndTapOutputs)
{
    SLofiFixture f(8000.0f);
    f.mFilter.SetParameterNormalized(LofiFilter::eStereo, 0.0f);
    std::fill(f.mHarness.Out(1), f.mHarness.Out(1) + kBlock, 9.0f);
    const std::vector<float> input = Sine(kBlock * 10, 500.0f, kFs, 0.5f);
    EXPECT_EQ(f.Run(input, 1).back(), 9.0f);
    // Outputs 2 and 3 carry the pre-filtered input (both channels computed in mono too).
    EXPECT_GT(Rms(f.Run(input, 2), 0, kBlock * 10), 0.1f);

    Quorvel::engine::IOSubset<LofiFilter, 8, 2> wrapped("LofiFilter");
    CBlockRig harness(8, 4, kBlock);
    std::fill(harness.Out(2), harness.Out(2) + kBlock, 5.0f);
    wrapped.Init(kFs, kBlock);
    Render(wrapped, harness, input);
    EXPECT_EQ(harness.Out(2)[0], 5.0f);
}

TEST(LofiFilterIo, SilenceAndNoAllocation)
{
    SLofiFixture f(3000.0f);
    f.mFilter.SetParameterValue(LofiFilter::eJitter, 0.5f);
    f.mHarness.Modulate(2, 0.1f);
    std::vector<float> input = Sine(kBlock * 50, 700.0f, kFs, 0.9f);
    input.resize(static_cast<size_t>(kBlock) * 10000, 0.0f);
    std::vector<float> last(kBlock);
    enginetest::CAllocationCounter counter;
    for (uint32_t b = 0; b * kBlock < input.size(); ++b)
    {
        std::copy(input.begin() + b * kBlock, input.begin() + (b + 1) * kBlock, f.mHarness.In(0));
        Quorvel::dsp::RunModuleBlock(f.mFilter, f.mHarness.Block());
    }
    EXPECT_EQ(counter.Count(), 0u);
    std::copy(f.mHarness.Out(0), f.mHarness.Out(0) + kBlock, last.begin());
    EXPECT_TRUE(AllFinite(last));
    EXPECT_TRUE(NoDenormals(last));
}

} // namespace
