#include "tessaroprocessor/effects/DynamicsModuleInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using SmootherAR = Quorvel::dsp::DynamicsTools::SmootherAR;

struct SCoefficientCase
{
    float mMs;
    float mSampleRate;
    float mCoefficient;
    float mTolerance;
};

TEST(SmootherARCoefficients, TimeInMillisecondsToOnePoleCoefficient)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SCoefficientCase cases[] = {
        {1000.0f, 48000.0f, 2.0862e-05f, 5e-10f}, // single-precision rounding of 1 - exp(-1/48000)
        {1.0f, 48000.0f, 0.0206178f, 1e-6f},
        {0.1f, 48000.0f, 0.188064f, 1e-6f},
        {10.0f, 44100.0f, 0.00226501f, 1e-7f},
        {0.0f, 48000.0f, 1.0f, 0.0f},
        {-5.0f, 48000.0f, 1.0f, 0.0f},
        {nan, 48000.0f, 1.0f, 0.0f},
        {10.0f, 0.0f, 1.0f, 0.0f}, // the exponent is minus infinity
    };
    for (const SCoefficientCase& c : cases)
    {
        SmootherAR attack;
        attack.SetAttack(c.mMs, c.mSampleRate);
        EXPECT_NEAR(attack.mAttackCoef, c.mCoefficient, c.mTolerance) << c.mMs << " ms at " << c.mSampleRate;
        SmootherAR release;
        release.SetRelease(c.mMs, c.mSampleRate);
        EXPECT_NEAR(release.mReleaseCoef, c.mCoefficient, c.mTolerance) << c.mMs << " ms at " << c.mSampleRate;
    }
}

TEST(SmootherARCoefficients, EachSetterWritesOnlyItsCoefficient)
{
    SmootherAR smoother;
    smoother.mAttackCoef = 0.5f;
    smoother.mReleaseCoef = 0.25f;
    smoother.mState[0] = 0.3f;
    smoother.mState[1] = -0.7f;
    smoother.SetAttack(1.0f, 48000.0f);
    EXPECT_EQ(smoother.mReleaseCoef, 0.25f);
    smoother.SetRelease(2.0f, 48000.0f);
    EXPECT_NEAR(smoother.mAttackCoef, 0.0206178f, 1e-6f);
    EXPECT_EQ(smoother.mState[0], 0.3f);
    EXPECT_EQ(smoother.mState[1], -0.7f);
    // The time is one time constant: after it, 1 - 1/e of a step is covered.
    smoother.ZeroStates();
    for (int n = 0; n < 96; ++n)
    {
        smoother.Step(0, 1.0f);
    }
    smoother.SetRelease(1.0f, 48000.0f);
    EXPECT_NEAR(smoother.mState[0], 1.0f - std::exp(-2.0f), 1e-3f);
}

} // namespace
