#include "tessaroprocessor/distortion/Waveshaper.h"

#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace disttest;

constexpr float kRate = 44100.0f;
constexpr uint32_t kBlock = 64;
using Quorvel::dsp::Waveshaper;

class WaveshaperFixture : public testing::Test
{
protected:
    WaveshaperFixture() : mShaper("Shaper"), mRig(Waveshaper::kNumInputs, Waveshaper::kNumOutputs)
    {
        mShaper.SetParameterValue(Waveshaper::eWet, 1.0f);
        mShaper.Init(kRate, kBlock);
    }

    // Steady output for a constant input.
    float Settle(float input, uint32_t blocks = 20)
    {
        mRig.FillInput(0, input);
        for (uint32_t b = 0; b < blocks; ++b)
        {
            mRig.Run(mShaper);
        }
        return mRig.Out(0)[kBlock - 1];
    }

    Waveshaper mShaper;
    CBlockRig mRig;
};

TEST(WaveshaperCurve, CurveAndAntiAliasedStep)
{
    struct SCase
    {
        float mP;
        float mQ;
        float mExpected;
    };
    const SCase cases[] = {
        {0.5f, 0.5f, 0.6875f},  // midpoint form: f(0.5)
        {0.0f, 0.0f, 0.0f},     // silence
        {2.0f, 2.00005f, 1.0f}, // close values beyond 1: sign(q)
        {-3.0f, -3.0f, -1.0f},  //
        {0.0f, 1.0f, 0.625f},   // (F(1) - F(0)) / 1
        {-1.0f, 1.0f, 0.0f},    // symmetric span
        {1.0f, 3.0f, 1.0f},     // both in the flat part
    };
    for (const SCase& c : cases)
    {
        EXPECT_NEAR(Waveshaper::AntiAliasedStep(c.mP, c.mQ), c.mExpected, 1e-5f) << c.mP << " -> " << c.mQ;
    }
    EXPECT_FLOAT_EQ(Waveshaper::Curve(0.5f), 0.6875f);
    EXPECT_FLOAT_EQ(Waveshaper::CurveAntiderivative(1.0f), 0.625f);
    EXPECT_FLOAT_EQ(Waveshaper::CurveAntiderivative(1.0001f), 0.6251f);
}

TEST(WaveshaperCurve, CompensationFollowsDrive)
{
    EXPECT_NEAR(Waveshaper::CompensationDb(1.0f), -2.939394f, 1e-5f);
    EXPECT_NEAR(Waveshaper::CompensationDb(std::pow(10.0f, 12.0f / 20.0f)), -9.17f, 0.01f);
    EXPECT_NEAR(Waveshaper::CompensationDb(std::pow(10.0f, 24.0f / 20.0f)), -12.36f, 0.01f);
}

TEST_F(WaveshaperFixture, ConstantInputsSettleOnTheCurve)
{
    EXPECT_NEAR(Settle(0.5f), 0.6875f, 1e-4f);
    EXPECT_NEAR(Settle(3.0f), 1.0f, 1e-4f);
    EXPECT_NEAR(Settle(-1.5f), -1.0f, 1e-4f);
    EXPECT_NEAR(Settle(0.0f, 200), 0.0f, 1e-6f);
}

TEST_F(WaveshaperFixture, SmallSignalsGetTheCurveSlope)
{
    std::vector<float> in;
    std::vector<float> out;
    mRig.StreamMono(mShaper, 40, BinSine(0.001, 20, 1024), &out);
    mRig.mPosition = 0;
    for (uint64_t n = 0; n < out.size(); ++n)
    {
        in.push_back(BinSine(0.001, 20, 1024)(n));
    }
    EXPECT_NEAR(Rms(out, 1024) / Rms(in, 1024), 1.5, 0.01);
}

TEST_F(WaveshaperFixture, WetZeroPassesTheInputUnchanged)
{
    mShaper.SetParameterValue(Waveshaper::eWet, 0.0f);
    mShaper.SetParameterValue(Waveshaper::eDrive, 1.0f);
    mShaper.Reset(true);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        mRig.In(0)[i] = 0.9f * std::sin(0.3f * static_cast<float>(i));
    }
    mRig.Run(mShaper);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(mRig.Out(0)[i], mRig.In(0)[i]);
    }
}

TEST_F(WaveshaperFixture, AutoCompensationAttenuatesTheShapedSignal)
{
    const float plain = Settle(0.5f);
    mShaper.SetParameterNormalized(Waveshaper::eAutoComp, 1.0f);
    const float compensated = Settle(0.5f);
    EXPECT_NEAR(compensated / plain, std::pow(10.0f, -2.939394f / 20.0f), 1e-4f);
}

TEST_F(WaveshaperFixture, OverloadFollowsTheEnvelopeAndClearsOnReset)
{
    Settle(0.1f, 10);
    EXPECT_EQ(mShaper.GetParameterNormalized(Waveshaper::eOverload), 0.0f);
    Settle(0.5f, 30); // about 44 ms: the 20 ms envelope is well above 0.25
    EXPECT_EQ(mShaper.GetParameterNormalized(Waveshaper::eOverload), 1.0f);
    Settle(0.0f, 60);
    EXPECT_EQ(mShaper.GetParameterNormalized(Waveshaper::eOverload), 0.0f);
    Settle(0.5f, 30);
    mShaper.Reset(true);
    EXPECT_EQ(mShaper.GetParameterNormalized(Waveshaper::eOverload), 0.0f);
}

TEST_F(WaveshaperFixture, MonoLeavesTheRightOutputAloneAndStereoProcessesIt)
{
    mRig.FillInput(1, 0.5f);
    mRig.FillOutput(1, 7.0f);
    Settle(0.5f, 2);
    EXPECT_EQ(mRig.Out(1)[0], 7.0f);
    mShaper.SetParameterNormalized(Waveshaper::eStereo, 1.0f);
    Settle(0.5f, 20);
    EXPECT_EQ(mShaper.GetChannelCount(), 2u);
    EXPECT_NEAR(mRig.Out(1)[kBlock - 1], 0.6875f, 1e-4f);
}

TEST_F(WaveshaperFixture, DriveModulationIsClampedToTheNormalizedRange)
{
    mRig.Modulate(Waveshaper::kDriveInput, 5.0f); // clamped to 1: 1 dB of drive
    const float out = Settle(0.1f, 40);
    const float x = 0.1f * std::pow(10.0f, 1.0f / 20.0f);
    EXPECT_NEAR(out, Waveshaper::Curve(x), 1e-4f);
}

} // namespace
