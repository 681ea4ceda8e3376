#include "tessaroprocessor/core/Smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

// Rounded-up count of steps a ramp of `distance` needs at `increment` per step.
uint32_t StepsFor(double distance, double increment)
{
    return static_cast<uint32_t>(std::ceil(distance / increment - 1e-6));
}

template <typename SmootherT>
std::vector<float> RunProcess(SmootherT& smoother, uint32_t n)
{
    std::vector<float> values(n);
    for (auto& v : values)
    {
        v = smoother.Process();
    }
    return values;
}

// ---------------------------------------------------------------------------------------------------------------------
// Slew-rate-limited ramp

struct SRampCase
{
    float mSampleRate;
    float mTime;
    uint32_t mStepSamples;
    float mRange;
    float mFrom;
    float mTo;
};

class SmootherSRLRamp : public ::testing::TestWithParam<SRampCase>
{
};

TEST_P(SmootherSRLRamp, ReachesTargetExactlyInTheStatedTime)
{
    const SRampCase c = GetParam();
    SmootherSRL smoother(c.mTime, c.mStepSamples, c.mRange);
    smoother.mSampleRate = c.mSampleRate;
    smoother.UpdateCoefficients();
    const double expectedIncrement =
        static_cast<double>(c.mRange) * c.mStepSamples / (static_cast<double>(c.mSampleRate) * c.mTime);
    EXPECT_FLOAT_EQ(smoother.mIncrement, static_cast<float>(expectedIncrement));

    smoother.SetValue(c.mFrom);
    smoother.SetTarget(c.mTo);
    // A distance of mRange takes mTime: distance / range x time x rate / step samples calls.
    const uint32_t expectedCalls = StepsFor(std::fabs(c.mTo - c.mFrom), smoother.mIncrement);
    const float direction = c.mTo > c.mFrom ? 1.0f : -1.0f;
    uint32_t calls = 0;
    float previous = c.mFrom;
    while (smoother.GetCurrent() != c.mTo && calls < expectedCalls + 10)
    {
        const float v = smoother.Process();
        ++calls;
        ASSERT_GE((v - previous) * direction, 0.0f) << "the ramp turned back at call " << calls;
        ASSERT_LE((v - c.mTo) * direction, 0.0f) << "the ramp overshot at call " << calls;
        ASSERT_LE(std::fabs(v - previous), smoother.mIncrement * 1.0001f);
        previous = v;
    }
    EXPECT_EQ(smoother.GetCurrent(), c.mTo);
    // Float rounding of the accumulated steps may cost one call either way.
    EXPECT_NEAR(static_cast<double>(calls), static_cast<double>(expectedCalls), 1.0);
    // Settled: further calls return the target.
    EXPECT_EQ(smoother.Process(), c.mTo);
}

INSTANTIATE_TEST_SUITE_P(Table, SmootherSRLRamp,
                         ::testing::Values(SRampCase{48000.0f, 0.05f, 1, 1.0f, 0.0f, 1.0f},
                                           SRampCase{44100.0f, 0.04f, 1, 1.0f, 1.0f, 0.0f},
                                           SRampCase{96000.0f, 0.01f, 1, 1.0f, 0.25f, 0.75f},
                                           SRampCase{44100.0f, 0.2f, 44, 1.0f, 0.0f, 1.0f},
                                           SRampCase{48000.0f, 0.04f, 48, 24.0f, -12.0f, 12.0f},
                                           SRampCase{192000.0f, 0.005f, 1, 2.0f, 1.0f, -1.0f}));

TEST(SmootherSRL, FiftyMillisecondsAt48kTakes2400Steps)
{
    SmootherSRL smoother(0.05f, 1, 1.0f);
    smoother.SetSampleRate(48000.0f);
    EXPECT_FLOAT_EQ(smoother.mIncrement, 1.0f / 2400.0f);
    smoother.SetTarget(1.0f);
    uint32_t calls = 0;
    while (smoother.Process() != 1.0f)
    {
        ++calls;
        ASSERT_LT(calls, 2500u);
    }
    ++calls;
    EXPECT_GE(calls, 2400u);
    EXPECT_LE(calls, 2401u);
}

TEST(SmootherSRL, SetTargetWithFixedTimeTakesTheTimeForAnyDistance)
{
    for (const float target : {0.1f, 3.0f, -40.0f})
    {
        SmootherSRL smoother(0.04f, 48, 1.0f);
        smoother.mSampleRate = 48000.0f;
        smoother.SetValue(0.0f);
        smoother.SetTargetWithFixedTime(target);
        // 0.04 s of 48-sample blocks at 48 kHz: 40 calls (rounding of the accumulated steps may add one).
        const auto values = RunProcess(smoother, 41);
        EXPECT_NE(values[38], target) << target;
        EXPECT_NEAR(values[39], target, std::fabs(target) * 1e-5f) << target;
        EXPECT_EQ(values[40], target) << target;
    }
}

TEST(SmootherSRL, ValueOperations)
{
    SmootherSRL smoother(0.01f);
    smoother.SetSampleRate(1000.0f);
    smoother.SetValue(0.5f);
    EXPECT_EQ(smoother.GetCurrent(), 0.5f);
    EXPECT_EQ(smoother.GetTarget(), 0.5f);
    smoother.SetCurrentAndTarget(0.2f, 0.9f);
    EXPECT_EQ(smoother.GetCurrent(), 0.2f);
    EXPECT_EQ(smoother.GetTarget(), 0.9f);
    // Used through the interface.
    Smoother<float>& base = smoother;
    base.SetTarget(0.3f);
    EXPECT_FLOAT_EQ(base.Process(), 0.3f); // 0.1 per step: the distance 0.1 lands in one step
}

struct SRampBlockCase
{
    float mCurrent;
    float mTarget;
    float mIncrement;
    std::vector<float> mExpected;
};

class SmootherSRLBlock : public ::testing::TestWithParam<SRampBlockCase>
{
};

TEST_P(SmootherSRLBlock, WritesTheRamp)
{
    const auto& c = GetParam();
    SmootherSRL smoother;
    smoother.SetCurrentAndTarget(c.mCurrent, c.mTarget);
    smoother.mIncrement = c.mIncrement;
    std::vector<float> out(c.mExpected.size(), -99.0f);
    smoother.ProcessBlock(out.data(), static_cast<uint32_t>(out.size()));
    for (size_t k = 0; k < out.size(); ++k)
    {
        EXPECT_FLOAT_EQ(out[k], c.mExpected[k]) << "sample " << k;
    }
    EXPECT_EQ(smoother.GetCurrent(), out.back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmootherSRLBlock,
    ::testing::Values(
        // Lands within the block: the last ramp value stays below the target, then the target.
        SRampBlockCase{0.0f, 0.001f, 0.0004f, {0.0004f, 0.0008f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f}},
        SRampBlockCase{1.0f, 0.5f, 0.2f, {0.8f, 0.6f, 0.5f, 0.5f}},
        // Ends short of the target.
        SRampBlockCase{0.0f, 1.0f, 0.1f, {0.1f, 0.2f, 0.3f, 0.4f}},
        SRampBlockCase{0.0f, -1.0f, 0.1f, {-0.1f, -0.2f, -0.3f, -0.4f}},
        // Exactly the block's span: the last value is the target.
        SRampBlockCase{0.0f, 0.5f, 0.125f, {0.125f, 0.25f, 0.375f, 0.5f}},
        // Settled: constant fill.
        SRampBlockCase{0.7f, 0.7f, 0.1f, {0.7f, 0.7f, 0.7f, 0.7f}}));

TEST(SmootherSRL, BlockFillMatchesStepByStep)
{
    for (const float target : {1.0f, -0.3f, 0.0021f, 0.5f})
    {
        SmootherSRL block(0.002f);
        block.SetSampleRate(44100.0f);
        block.SetValue(0.5f);
        block.SetTarget(target);
        SmootherSRL steps = block;
        for (int blockIndex = 0; blockIndex < 4; ++blockIndex)
        {
            float out[44];
            block.ProcessBlock(out, 44);
            for (float value : out)
            {
                ASSERT_NEAR(value, steps.Process(), 1e-5f) << "target " << target;
            }
        }
        EXPECT_EQ(block.GetCurrent(), target);
    }
}

TEST(SmootherSRL, EmptyBlockWritesNothing)
{
    SmootherSRL smoother;
    smoother.SetCurrentAndTarget(0.0f, 1.0f);
    smoother.mIncrement = 0.1f;
    smoother.ProcessBlock(nullptr, 0);
    EXPECT_EQ(smoother.GetCurrent(), 0.0f);
}

// ---------------------------------------------------------------------------------------------------------------------
// One-pole low-pass

struct SLowPassCase
{
    double mSampleRate;
    double mTime;
    uint32_t mStepSamples;
};

class SmootherLPFTiming : public ::testing::TestWithParam<SLowPassCase>
{
};

TEST_P(SmootherLPFTiming, CoversAllButEToTheMinusFiveInTheStatedTime)
{
    const auto c = GetParam();
    SmootherLPF smoother(c.mTime, c.mStepSamples);
    smoother.SetSampleRate(c.mSampleRate);
    const double e = std::exp(-static_cast<double>(c.mStepSamples) / (0.2 * c.mTime * c.mSampleRate));
    EXPECT_DOUBLE_EQ(smoother.mCoef, 1.0 - e);
    EXPECT_DOUBLE_EQ(smoother.mInvCoef, 1.0 / (1.0 - e));
    EXPECT_NEAR(smoother.mCoefPow4, std::pow(e, 4.0), 1e-15);

    smoother.SetValue(0.0f);
    smoother.SetTarget(1.0f);
    const uint32_t calls =
        static_cast<uint32_t>(std::lround(c.mTime * c.mSampleRate / static_cast<double>(c.mStepSamples)));
    RunProcess(smoother, calls);
    // After mTime the remaining distance is e^-5 of the step.
    EXPECT_NEAR(1.0 - smoother.GetCurrent(), std::exp(-5.0), 0.02 * std::exp(-5.0) + 1e-6);

    // It then ends exactly on the target, within a bounded number of steps.
    uint32_t more = 0;
    while (smoother.GetCurrent() != 1.0 && more < 100 * calls)
    {
        smoother.Process();
        ++more;
    }
    EXPECT_EQ(smoother.GetCurrent(), 1.0);
    EXPECT_LT(more, 10 * calls);
}

INSTANTIATE_TEST_SUITE_P(Table, SmootherLPFTiming,
                         ::testing::Values(SLowPassCase{48000.0, 0.02, 1}, SLowPassCase{44100.0, 0.01, 1},
                                           SLowPassCase{96000.0, 0.005, 1}, SLowPassCase{44100.0, 0.1, 44},
                                           SLowPassCase{192000.0, 1.0, 1}, SLowPassCase{48000.0, 0.12, 48}));

TEST(SmootherLPF, ReachesTheTargetExactlyOnceWithinTheRelativeThreshold)
{
    SmootherLPF smoother(0.02, 1);
    smoother.SetSampleRate(48000.0);
    EXPECT_DOUBLE_EQ(1.0 - smoother.mCoef, std::exp(-1.0 / 192.0));
    smoother.SetValue(0.0f);
    smoother.SetTarget(1.0f);
    double previous = 0.0;
    for (int i = 0; i < 100000 && smoother.GetCurrent() != 1.0; ++i)
    {
        smoother.Process();
        // Snaps only once the step would be below the threshold (1e-12 of the target).
        if (smoother.GetCurrent() == 1.0)
        {
            EXPECT_LT(std::fabs(1.0 - previous) * smoother.mCoef, 1e-12);
        }
        previous = smoother.GetCurrent();
    }
    EXPECT_EQ(smoother.GetCurrent(), 1.0);
}

TEST(SmootherLPF, SnapThresholdFollowsNewTargetsOnly)
{
    SmootherLPF smoother;
    EXPECT_EQ(smoother.mEpsilon, 1e-12);
    smoother.SetTarget(1000.0f);
    EXPECT_DOUBLE_EQ(smoother.mEpsilon, 1000.0 * 1e-12);
    smoother.mEpsilon = 0.5;
    smoother.SetTarget(1000.0f); // same value: nothing changes
    EXPECT_EQ(smoother.mEpsilon, 0.5);
    smoother.SetTarget(0.0f);
    EXPECT_EQ(smoother.mEpsilon, 1e-20);
    // SetValue and SetCurrentAndTarget leave it alone.
    smoother.SetValue(7.0f);
    EXPECT_EQ(smoother.mEpsilon, 1e-20);
    smoother.SetCurrentAndTarget(1.0f, 2.0f);
    EXPECT_EQ(smoother.mEpsilon, 1e-20);
    EXPECT_EQ(smoother.GetCurrent(), 1.0);
    EXPECT_EQ(smoother.GetTarget(), 2.0);
}

TEST(SmootherLPF, DoubleInterfaceStoresFloatArgumentsAsDouble)
{
    SmootherLPF smoother;
    Smoother<double>& base = smoother;
    base.SetCurrentAndTarget(0.1f, 0.7f);
    EXPECT_EQ(base.GetCurrent(), static_cast<double>(0.1f));
    EXPECT_EQ(base.GetTarget(), static_cast<double>(0.7f));
    base.SetValue(0.25f);
    EXPECT_EQ(base.GetCurrent(), 0.25);
    EXPECT_TRUE(base.IsSettled());
}

TEST(SmootherLPF, BlockFillMatchesStepByStep)
{
    for (const uint32_t n : {4u, 44u, 48u, 6u})
    {
        SmootherLPF block(0.005, 1);
        block.SetSampleRate(44100.0);
        block.SetValue(0.25f);
        block.SetTarget(-0.5f);
        SmootherLPF steps = block;
        std::vector<float> out(n);
        for (uint32_t done = 0; done < 4000; done += n)
        {
            block.ProcessBlock(out.data(), n);
            for (float value : out)
            {
                ASSERT_NEAR(value, steps.Process(), 1e-6f) << "block size " << n;
            }
        }
        // Both end on the target.
        EXPECT_EQ(block.GetCurrent(), -0.5);
        EXPECT_EQ(steps.GetCurrent(), -0.5);
        block.ProcessBlock(out.data(), n);
        for (float value : out)
        {
            EXPECT_EQ(value, -0.5f);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Interpolated one-pole

SmootherInterpLPF MakeInterp(double time, double sampleRate, uint32_t steps)
{
    SmootherInterpLPF smoother(time, 1);
    smoother.SetSampleRate(sampleRate);
    smoother.SetInterpolationSteps(steps);
    return smoother;
}

TEST(SmootherInterpLPF, InterpolatedInputReachesTheTargetOnTheLastStep)
{
    auto smoother = MakeInterp(0.01, 48000.0, 64);
    smoother.SetValue(0.0f);
    smoother.SetTarget(1.0f);
    EXPECT_EQ(smoother.mInterpIndex, 0u);
    EXPECT_DOUBLE_EQ(smoother.mInterpIncrement, 1.0 / 64.0);
    for (uint32_t call = 1; call <= 63; ++call)
    {
        smoother.Process();
        ASSERT_DOUBLE_EQ(smoother.mInterpValue, call / 64.0) << call;
    }
    smoother.Process();
    EXPECT_EQ(smoother.mInterpValue, 1.0);
    for (int call = 0; call < 10; ++call)
    {
        smoother.Process();
        EXPECT_EQ(smoother.mInterpValue, 1.0);
    }
}

struct SInterpTimingCase
{
    double mSampleRate;
    double mTime;
    uint32_t mSteps;
};

class SmootherInterpLPFTiming : public ::testing::TestWithParam<SInterpTimingCase>
{
};

TEST_P(SmootherInterpLPFTiming, SettlesAfterTheRampAndTheTimeConstant)
{
    const auto c = GetParam();
    auto smoother = MakeInterp(c.mTime, c.mSampleRate, c.mSteps);
    smoother.SetValue(-1.0f);
    smoother.SetTarget(1.0f);
    const uint32_t ramp = c.mSteps;
    const uint32_t settle = static_cast<uint32_t>(std::lround(c.mTime * c.mSampleRate));
    double previous = -1.0;
    for (uint32_t i = 0; i < ramp + settle; ++i)
    {
        const double v = smoother.Process();
        ASSERT_GE(v, previous - 1e-12) << "not monotonic at " << i;
        ASSERT_LE(v, 1.0);
        previous = v;
    }
    // The output lags the ramp by at most the whole distance; mTime later at most e^-5 of it remains.
    EXPECT_LE(1.0 - smoother.GetCurrent(), 2.0 * std::exp(-5.0) * 1.02);
    for (uint32_t i = 0; i < 100 * (ramp + settle) && smoother.GetCurrent() != 1.0; ++i)
    {
        smoother.Process();
    }
    EXPECT_EQ(smoother.GetCurrent(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, SmootherInterpLPFTiming,
                         ::testing::Values(SInterpTimingCase{44100.0, 0.01, 44}, SInterpTimingCase{48000.0, 0.1, 48},
                                           SInterpTimingCase{96000.0, 0.005, 96},
                                           SInterpTimingCase{48000.0, 0.001, 512},
                                           SInterpTimingCase{192000.0, 0.2, 1}));

TEST(SmootherInterpLPF, SetValueSnapsAndEndsTheInterpolation)
{
    auto smoother = MakeInterp(0.01, 48000.0, 48);
    smoother.SetTarget(1.0f);
    smoother.Process();
    smoother.SetValue(0.3f);
    EXPECT_EQ(smoother.GetCurrent(), static_cast<double>(0.3f));
    EXPECT_EQ(smoother.GetTarget(), static_cast<double>(0.3f));
    EXPECT_EQ(smoother.mInterpValue, static_cast<double>(0.3f));
    EXPECT_EQ(smoother.mInterpIndex, 47u);
    EXPECT_EQ(smoother.mInterpIncrement, 0.0);
    EXPECT_FLOAT_EQ(smoother.Process(), 0.3f);
}

TEST(SmootherInterpLPF, SetCurrentAndTarget)
{
    auto smoother = MakeInterp(0.01, 48000.0, 8);
    // Different values: interpolation from the current value.
    smoother.SetCurrentAndTarget(0.0f, 2.0f);
    EXPECT_EQ(smoother.GetCurrent(), 0.0);
    EXPECT_EQ(smoother.mInterpValue, 0.0);
    EXPECT_EQ(smoother.mInterpIndex, 0u);
    EXPECT_DOUBLE_EQ(smoother.mInterpIncrement, 0.25);
    EXPECT_DOUBLE_EQ(smoother.mEpsilon, 2e-12);
    // Equal values: the same as SetValue.
    smoother.SetCurrentAndTarget(0.5f, 0.5f);
    auto reference = MakeInterp(0.01, 48000.0, 8);
    reference.SetValue(0.5f);
    EXPECT_EQ(smoother.GetCurrent(), reference.GetCurrent());
    EXPECT_EQ(smoother.GetTarget(), reference.GetTarget());
    EXPECT_EQ(smoother.mInterpValue, reference.mInterpValue);
    EXPECT_EQ(smoother.mInterpIndex, reference.mInterpIndex);
    EXPECT_EQ(smoother.mInterpIncrement, reference.mInterpIncrement);
}

TEST(SmootherInterpLPF, NewTargetRestartsFromTheInterpolatedValue)
{
    auto smoother = MakeInterp(0.01, 48000.0, 10);
    smoother.SetValue(0.0f);
    smoother.SetTarget(1.0f);
    RunProcess(smoother, 5);
    EXPECT_NEAR(smoother.mInterpValue, 0.5, 1e-12);
    smoother.SetTarget(0.0f);
    EXPECT_EQ(smoother.mInterpIndex, 0u);
    EXPECT_NEAR(smoother.mInterpIncrement, -0.05, 1e-12);
    EXPECT_DOUBLE_EQ(smoother.mEpsilon, 1e-20);
}

TEST(SmootherInterpLPF, TargetBackOnTheInterpolatedValueDoesNotWander)
{
    auto smoother = MakeInterp(0.001, 48000.0, 16);
    smoother.SetValue(0.5f);
    smoother.SetTarget(1.0f);
    // Before any step the target returns to where the interpolation stands.
    smoother.SetTarget(0.5f);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_FLOAT_EQ(smoother.Process(), 0.5f) << i;
    }
}

class SmootherInterpLPFBlock : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(SmootherInterpLPFBlock, BlockFillMatchesStepByStep)
{
    // Interpolation over 44 steps; blocks of the given size (equal, shorter and longer than the interpolation).
    const uint32_t n = GetParam();
    for (const double time : {0.01, 0.0005, 0.1})
    {
        auto block = MakeInterp(time, 44100.0, 44);
        block.SetValue(0.0f);
        auto steps = block;
        std::vector<float> out(n);
        const float targets[] = {1.0f, 0.25f, 0.25f, -0.5f, 2.0f, 2.0f, 2.0f, 2.0f};
        for (float target : targets)
        {
            for (int repeat = 0; repeat < 3; ++repeat)
            {
                block.SetTarget(target);
                steps.SetTarget(target);
                block.ProcessBlock(out.data(), n);
                for (uint32_t k = 0; k < n; ++k)
                {
                    ASSERT_NEAR(out[k], steps.Process(), 1e-5f)
                        << "time " << time << " target " << target << " k " << k;
                }
                ASSERT_NEAR(block.mInterpValue, steps.mInterpValue, 1e-9);
                ASSERT_EQ(block.IsInterpolating(), steps.IsInterpolating());
            }
        }
        // Held long enough, both settle exactly on the last target.
        for (int i = 0; i < 20000 && block.GetCurrent() != 2.0; ++i)
        {
            block.ProcessBlock(out.data(), n);
        }
        EXPECT_EQ(block.GetCurrent(), 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SmootherInterpLPFBlock, ::testing::Values(44u, 4u, 16u, 64u, 128u));

TEST(SmootherInterpLPF, SettledBlockIsConstant)
{
    auto smoother = MakeInterp(0.01, 48000.0, 48);
    smoother.SetValue(0.75f);
    float out[8];
    smoother.ProcessBlock(out, 8);
    for (float v : out)
    {
        EXPECT_EQ(v, 0.75f);
    }
}

TEST(SmootherInterpLPF, UsableThroughTheInterface)
{
    std::vector<std::unique_ptr<Smoother<double>>> smoothers;
    smoothers.push_back(std::make_unique<SmootherLPF>(0.01));
    smoothers.push_back(std::make_unique<SmootherInterpLPF>(0.01));
    for (auto& s : smoothers)
    {
        static_cast<SmootherLPF&>(*s).mSampleRate = 48000.0;
        s->UpdateCoefficients();
        s->SetValue(0.0f);
        s->SetTarget(1.0f);
        float v = 0.0f;
        for (int i = 0; i < 48000; ++i)
        {
            v = s->Process();
        }
        EXPECT_EQ(v, 1.0f);
    }
}

} // namespace
