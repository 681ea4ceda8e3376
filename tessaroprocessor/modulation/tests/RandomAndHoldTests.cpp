#include "tessaroprocessor/modulation/RandomAndHold.h"
#include "tessaroprocessor/modulation/tests/RateGeneratorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{
namespace
{

using testing::GeneratorDriver;
using testing::ParameterName;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

std::vector<float> RunGenerator(RandomAndHold& generator, GeneratorDriver& driver, int blocks,
                                std::vector<int>* retriggeredBlocks = nullptr)
{
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        driver.RunBlock(generator);
        out.insert(out.end(), driver.Output(0), driver.Output(0) + kBlock);
        if (retriggeredBlocks != nullptr && generator.IsRetriggered())
        {
            retriggeredBlocks->push_back(b);
        }
    }
    return out;
}

TEST(RandomAndHold, DeclaresItsParameters)
{
    RandomAndHold generator("RandomAndHold", 1);
    ASSERT_EQ(generator.GetNumParameters(), 20u);
    EXPECT_EQ(generator.GetNumInputs(), 5u);
    EXPECT_EQ(generator.GetNumOutputs(), 1u);
    struct SRow
    {
        uint32_t mId;
        const char* mName;
        float mMin;
        float mMax;
        float mPlain;
    };
    const SRow rows[] = {{14, "Scale", 0, 1, 1},      {15, "Smooth", 0, 1, 0},   {16, "Unipolar", 0, 1, 0},
                         {17, "Jitter", 0, 0.99f, 0}, {18, "Distance", 0, 2, 1}, {19, "GateOut", 0, 1, 0}};
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mName);
        EXPECT_EQ(ParameterName(generator, row.mId), std::string("RandomAndHold_") + row.mName);
        EXPECT_FLOAT_EQ(generator.GetParameter(row.mId).mMin, row.mMin);
        EXPECT_FLOAT_EQ(generator.GetParameter(row.mId).mMax, row.mMax);
        EXPECT_FLOAT_EQ(generator.GetParameterValue(row.mId), row.mPlain);
    }
    EXPECT_FLOAT_EQ(generator.GetParameter(RandomAndHold::eUnipolar).mStepCount, 2.0f);

    // "Distance" follows the shared table: knob positions 0, 0.1, ..., 1.
    const float distances[] = {0.0f, 0.02f, 0.08f, 0.16f, 0.4f, 1.0f, 1.08f, 1.12f, 1.16f, 1.28f, 2.0f};
    for (int k = 0; k <= 10; ++k)
    {
        generator.SetParameterNormalized(RandomAndHold::eDistance, static_cast<float>(k) * 0.1f);
        EXPECT_NEAR(generator.GetParameterValue(RandomAndHold::eDistance), distances[k], 1e-5) << k;
    }

    // The free rate is exponential over 0..50 Hz with curvature 4, set to 1 Hz.
    EXPECT_FLOAT_EQ(generator.GetParameterValue(IGenerator::eRateUnSynced), 1.0f);
    EXPECT_NEAR(generator.GetParameter(IGenerator::eRateUnSynced).NormalizedToPlain(0.5f),
                50.0 * (std::exp(2.0) - 1.0) / (std::exp(4.0) - 1.0), 1e-3);
    EXPECT_FLOAT_EQ(generator.GetParameterValue(IGenerator::eMode), 1.0f);
    EXPECT_FLOAT_EQ(generator.GetParameterValue(IGenerator::eRateSynced), 6.0f);
}

TEST(RandomAndHold, TargetRespectsTheDistance)
{
    struct SRow
    {
        float mCurrent;
        float mDistance;
        float mLow;
        float mHigh;
    };
    const SRow rows[] = {{0.3f, 0.0f, 0.3f, 0.3f},  {0.05f, 0.1f, 0.0f, 0.15f}, {0.5f, 1.0f, 0.0f, 1.0f},
                         {0.5f, 1.5f, 1.0f, 1.0f},  {0.8f, 1.5f, 0.0f, 0.3f},   {0.2f, 1.5f, 0.7f, 1.0f},
                         {0.75f, 2.0f, 0.0f, 0.0f}, {0.25f, 2.0f, 1.0f, 1.0f}};
    for (const SRow& row : rows)
    {
        for (int k = 0; k < 100; ++k)
        {
            const float u = static_cast<float>(k) / 100.0f;
            const float target = RandomAndHold::PickTarget(row.mCurrent, row.mDistance, u);
            ASSERT_GE(target, row.mLow - 1e-6f) << row.mCurrent << " " << row.mDistance << " " << u;
            ASSERT_LE(target, row.mHigh + 1e-6f) << row.mCurrent << " " << row.mDistance << " " << u;
        }
    }
    // A minimum jump with both sides open uses both.
    EXPECT_LT(RandomAndHold::PickTarget(0.5f, 1.2f, 0.1f), 0.3f);
    EXPECT_GT(RandomAndHold::PickTarget(0.5f, 1.2f, 0.9f), 0.7f);
}

TEST(RandomAndHold, RaisedCosineMatchesTheCosine)
{
    for (int k = 0; k <= 100; ++k)
    {
        const float p = static_cast<float>(k) / 100.0f;
        EXPECT_NEAR(RandomAndHold::RaisedCosine(p), (1.0 - std::cos(M_PI * p)) / 2.0, 5e-5) << p;
    }
}

TEST(RandomAndHold, HoldsEachValueForACycle)
{
    RandomAndHold generator("R", 42);
    generator.SetParameterValue(IGenerator::eRateUnSynced, 10.0f); // 4800 samples
    generator.SetParameterNormalized(RandomAndHold::eUnipolar, 1.0f);
    generator.Init(kRate, kBlock);
    GeneratorDriver driver(5, 1, kBlock, kRate);
    std::vector<int> retriggered;
    const std::vector<float> out = RunGenerator(generator, driver, 1500, &retriggered);
    std::vector<size_t> changes;
    for (size_t i = 1; i < out.size(); ++i)
    {
        if (out[i] != out[i - 1])
        {
            changes.push_back(i);
        }
    }
    ASSERT_GE(changes.size(), 15u);
    for (const size_t i : changes)
    {
        EXPECT_EQ(i % 4800, 0u) << i;
    }
    for (const float v : out)
    {
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
    // The retriggered flag marks exactly the blocks of the picks.
    ASSERT_EQ(retriggered.size(), 20u);
    for (size_t k = 0; k < retriggered.size(); ++k)
    {
        EXPECT_EQ(retriggered[k], static_cast<int>(k * 4800 / kBlock));
    }
}

TEST(RandomAndHold, DistanceLimitsAndForcesJumps)
{
    struct SCase
    {
        float mDistance;
        float mMaxJump;
        float mMinJump;
    };
    const SCase cases[] = {{0.0f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.0f}, {0.4f, 0.4f, 0.0f}, {1.2f, 1.0f, 0.2f}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mDistance);
        RandomAndHold generator("R", 7);
        generator.SetParameterValue(IGenerator::eRateUnSynced, 50.0f); // 960 samples
        generator.SetParameterNormalized(RandomAndHold::eUnipolar, 1.0f);
        generator.SetParameterValue(RandomAndHold::eDistance, c.mDistance);
        generator.Init(kRate, kBlock);
        GeneratorDriver driver(5, 1, kBlock, kRate);
        const std::vector<float> out = RunGenerator(generator, driver, 3000);
        // From the second cycle on (the first pick starts from the reset value 0).
        for (size_t i = 2 * 960; i < out.size(); i += 960)
        {
            const float jump = std::fabs(out[i] - out[i - 1]);
            ASSERT_LE(jump, c.mMaxJump + 1e-6f) << i;
            ASSERT_GE(jump, c.mMinJump - 1e-6f) << i;
        }
    }
}

TEST(RandomAndHold, GlidesForSmoothCyclesExceptAfterARestart)
{
    RandomAndHold generator("R", 3);
    generator.SetParameterValue(IGenerator::eRateUnSynced, 5.0f); // 9600 samples
    generator.SetParameterNormalized(RandomAndHold::eUnipolar, 1.0f);
    generator.SetParameterValue(RandomAndHold::eSmooth, 0.5f);
    generator.Init(kRate, kBlock);
    GeneratorDriver driver(5, 1, kBlock, kRate);
    const std::vector<float> out = RunGenerator(generator, driver, 600);
    // The first value after the restart is taken at once.
    for (size_t i = 1; i < 9600; ++i)
    {
        ASSERT_EQ(out[i], out[0]) << i;
    }
    // Later picks glide monotonically over half a cycle, then hold.
    for (size_t cycle = 1; cycle < 4; ++cycle)
    {
        const size_t start = cycle * 9600;
        const float from = out[start - 1];
        const float to = out[start + 4800];
        const float direction = to > from ? 1.0f : -1.0f;
        for (size_t i = start; i < start + 4800; ++i)
        {
            ASSERT_GE((out[i] - out[i - 1]) * direction, -1e-6f) << i;
        }
        EXPECT_NE(out[start + 4798], to);
        for (size_t i = start + 4801; i < start + 9600; ++i)
        {
            ASSERT_EQ(out[i], to) << i;
        }
        // Half-way through the glide the raised cosine is half-way.
        EXPECT_NEAR(out[start + 2399], (from + to) * 0.5f, std::fabs(to - from) * 2e-3f + 1e-6f);
    }

    // A gate restarts the cycle and the new value is again taken without a glide.
    generator.SetParameterNormalized(IGenerator::eGateIn, 0.0f);
    driver.RunBlock(generator);
    generator.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
    const float before = driver.Output(0)[kBlock - 1];
    driver.RunBlock(generator);
    EXPECT_TRUE(generator.IsRetriggered());
    EXPECT_EQ(driver.Output(0)[0], driver.Output(0)[kBlock - 1]);
    EXPECT_NE(driver.Output(0)[0], before);
}

TEST(RandomAndHold, BipolarScaleAndGateOut)
{
    RandomAndHold generator("R", 11);
    generator.SetParameterValue(IGenerator::eRateUnSynced, 20.0f); // 2400 samples
    generator.SetParameterNormalized(RandomAndHold::eScale, 0.5f);
    generator.Init(kRate, kBlock);
    GeneratorDriver driver(5, 1, kBlock, kRate);
    float lo = 1.0f;
    float hi = -1.0f;
    std::vector<float> gate;
    for (int b = 0; b < 2000; ++b)
    {
        driver.RunBlock(generator);
        lo = std::min(lo, driver.Output(0)[0]);
        hi = std::max(hi, driver.Output(0)[0]);
        gate.push_back(generator.GetParameterNormalized(RandomAndHold::eGateOut));
    }
    EXPECT_GE(lo, -0.5f);
    EXPECT_LE(hi, 0.5f);
    EXPECT_LT(lo, -0.3f);
    EXPECT_GT(hi, 0.3f);
    // 2400 samples per cycle = 37.5 blocks: the gate is on for the first half of each.
    EXPECT_EQ(gate[0], 1.0f);
    EXPECT_EQ(gate[18], 1.0f);
    EXPECT_EQ(gate[19], 0.0f);
    EXPECT_EQ(gate[37], 0.0f);
    EXPECT_EQ(gate[38], 1.0f);
}

TEST(RandomAndHold, JitterDelaysPicksWithinACycle)
{
    RandomAndHold generator("R", 5);
    generator.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
    generator.SetParameterValue(IGenerator::eRateUnSynced, 2.0f); // 375 blocks of 64
    generator.SetParameterValue(RandomAndHold::eJitter, 0.9f);
    generator.Init(kRate, kBlock);
    GeneratorDriver driver(5, 1, kBlock, kRate);
    std::vector<int> picks;
    RunGenerator(generator, driver, 375 * 12, &picks);
    ASSERT_EQ(picks.size(), 12u);
    EXPECT_EQ(picks[0], 0);
    int delayed = 0;
    for (size_t k = 1; k < picks.size(); ++k)
    {
        const int offset = picks[k] - static_cast<int>(k) * 375;
        EXPECT_GE(offset, 0) << k;
        EXPECT_LT(offset, 375) << k;
        delayed += offset > 1 ? 1 : 0;
    }
    EXPECT_GE(delayed, 5);
}

TEST(RandomAndHold, RandomParameterSweepsStayFinite)
{
    RandomAndHold generator("R", 77);
    generator.SetRateLayout(IGenerator::eRateLayoutSelector);
    generator.Init(44100.0f, kBlock);
    GeneratorDriver driver(5, 1, kBlock, 44100.0f);
    uint32_t state = 999;
    auto next = [&state]() { return static_cast<float>(IGenerator::NextRandom(state)) * 2.3283064e-10f; };
    for (int b = 0; b < 4000; ++b)
    {
        if (b % 40 == 0)
        {
            for (uint32_t id = 0; id < RandomAndHold::eGateOut; ++id)
            {
                generator.SetParameterNormalized(id, next());
            }
            driver.mPlaying = next() > 0.5f;
            for (uint32_t input = 0; input < 5; ++input)
            {
                driver.SetModulation(input, 2.0f * next() - 1.0f);
            }
        }
        driver.RunBlock(generator);
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            ASSERT_TRUE(std::isfinite(driver.Output(0)[i])) << b;
            ASSERT_LE(std::fabs(driver.Output(0)[i]), 1.0f + 1e-5f) << b;
        }
    }
}

} // namespace
} // namespace Quorvel::dsp
