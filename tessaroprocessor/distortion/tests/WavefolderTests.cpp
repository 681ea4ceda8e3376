#include "tessaroprocessor/distortion/Wavefolder.h"

#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace disttest;

constexpr float kRate = 44100.0f;
constexpr uint32_t kBlock = 64;
using Quorvel::dsp::Wavefolder;

TEST(WavefolderLaws, FoldsAndTheirAntiderivative)
{
    EXPECT_FLOAT_EQ(Wavefolder::TriangleFold(1.5f), 0.5f);
    EXPECT_FLOAT_EQ(Wavefolder::TriangleFold(3.0f), -1.0f);
    EXPECT_FLOAT_EQ(Wavefolder::TriangleFold(-1.5f), -0.5f);
    EXPECT_FLOAT_EQ(Wavefolder::TriangleFold(0.25f), 0.25f);
    EXPECT_FLOAT_EQ(Wavefolder::SineFold(1.5f), std::sin(0.75f * static_cast<float>(kPi)));
    EXPECT_FLOAT_EQ(Wavefolder::AntiAliasedTriangleFold(1.49996f, 1.50004f), Wavefolder::TriangleFold(1.5f));
    EXPECT_FLOAT_EQ(Wavefolder::AntiAliasedTriangleFold(2000.0f, 2000.5f),
                    Wavefolder::TriangleFold(998.0f)); // both clamped to 998

    // Continuous, with the fold as derivative, across many folds on both sides.
    constexpr double h = 1e-5;
    for (double x = -40.0; x <= 40.0; x += 0.0371)
    {
        const double slope =
            (Wavefolder::TriangleFoldAntiderivative(x + h) - Wavefolder::TriangleFoldAntiderivative(x - h)) / (2 * h);
        ASSERT_NEAR(slope, Wavefolder::TriangleFold(static_cast<float>(x)), 2e-3) << x;
    }
}

class WavefolderFixture : public testing::Test
{
protected:
    WavefolderFixture() : mFolder("Wavefolder"), mRig(Wavefolder::kNumInputs, Wavefolder::kNumOutputs)
    {
        mFolder.SetParameterValue(Wavefolder::eWet, 1.0f);
    }

    void Setup(bool triangle, bool upsample, bool antiAlias, float driveDb)
    {
        mFolder.SetParameterValue(Wavefolder::eType, triangle ? 1.0f : 0.0f);
        mFolder.SetParameterNormalized(Wavefolder::eUpsmp, upsample ? 1.0f : 0.0f);
        mFolder.SetParameterNormalized(Wavefolder::eAntiAl, antiAlias ? 1.0f : 0.0f);
        mFolder.SetParameterValue(Wavefolder::eConfGainStagingIn, driveDb);
        mFolder.Init(kRate, kBlock);
    }

    Wavefolder mFolder;
    CBlockRig mRig;
};

TEST_F(WavefolderFixture, SmallSignalsPassWithTheDriveGain)
{
    struct SCase
    {
        bool mTriangle;
        float mDriveDb;
        double mGain;
    };
    const SCase cases[] = {{true, 12.0f, std::pow(10.0, 0.6)}, {false, 0.0f, kPi / 2.0}, {true, -6.0f, 0.5011872}};
    for (const SCase& c : cases)
    {
        Wavefolder folder("Wavefolder");
        folder.SetParameterValue(Wavefolder::eWet, 1.0f);
        folder.SetParameterValue(Wavefolder::eType, c.mTriangle ? 1.0f : 0.0f);
        folder.SetParameterValue(Wavefolder::eConfGainStagingIn, c.mDriveDb);
        folder.Init(kRate, kBlock);
        CBlockRig rig(Wavefolder::kNumInputs, Wavefolder::kNumOutputs);
        std::vector<float> out;
        rig.StreamMono(folder, 64, BinSine(0.001, 10, 1024), &out);
        EXPECT_NEAR(Rms(out, 2048) / (0.001 / std::sqrt(2.0)), c.mGain, 0.01 * c.mGain) << c.mDriveDb;
    }
}

TEST_F(WavefolderFixture, FoldCountGrowsWithTheLevel)
{
    // A slow sine of peak A through the triangle folder turns 2 (2 floor((A + 1) / 2) + 1) times per period.
    struct SCase
    {
        double mPeak;
        int mTurns;
    };
    for (const SCase& c : {SCase{0.9, 2}, SCase{2.9, 6}, SCase{4.9, 10}})
    {
        Wavefolder folder("Wavefolder");
        folder.SetParameterValue(Wavefolder::eWet, 1.0f);
        folder.SetParameterValue(Wavefolder::eType, 1.0f);
        folder.SetParameterNormalized(Wavefolder::eUpsmp, 0.0f);
        folder.SetParameterNormalized(Wavefolder::eAntiAl, 0.0f);
        folder.Init(kRate, kBlock);
        CBlockRig rig(Wavefolder::kNumInputs, Wavefolder::kNumOutputs);
        std::vector<float> out;
        rig.StreamMono(
            folder, 72,
            [&](uint64_t n) { return static_cast<float>(c.mPeak * std::sin(2.0 * kPi * (n + 0.5) / 2048.0)); }, &out);
        int turns = 0;
        float lastStep = 0.0f;
        for (size_t i = 2048 + 1; i < 2 * 2048 + 1; ++i)
        {
            const float step = out[i] - out[i - 1];
            if (step != 0.0f)
            {
                turns += (lastStep != 0.0f && (step > 0.0f) != (lastStep > 0.0f)) ? 1 : 0;
                lastStep = step;
            }
        }
        EXPECT_EQ(turns, c.mTurns) << c.mPeak;
    }
}

TEST_F(WavefolderFixture, AntiAliasingLowersTheAliasesOfTheTriangleFold)
{
    constexpr uint32_t kLength = 4096;
    constexpr uint32_t kBin = 473;
    auto aliased = [&](bool upsample, bool antiAlias)
    {
        Wavefolder folder("Wavefolder");
        folder.SetParameterValue(Wavefolder::eWet, 1.0f);
        folder.SetParameterValue(Wavefolder::eType, 1.0f);
        folder.SetParameterNormalized(Wavefolder::eUpsmp, upsample ? 1.0f : 0.0f);
        folder.SetParameterNormalized(Wavefolder::eAntiAl, antiAlias ? 1.0f : 0.0f);
        folder.SetParameterValue(Wavefolder::eConfGainStagingIn, 12.0f);
        folder.Init(kRate, kBlock);
        CBlockRig rig(Wavefolder::kNumInputs, Wavefolder::kNumOutputs);
        std::vector<float> out;
        rig.StreamMono(folder, 2 * kLength / kBlock, BinSine(0.5, kBin, kLength), &out);
        return AliasedEnergyRatio(out, kBin, kLength);
    };
    const double plain = aliased(false, false);
    EXPECT_LT(aliased(false, true), 0.5 * plain);
    EXPECT_LT(aliased(true, true), 0.5 * plain);
}

TEST_F(WavefolderFixture, CompensationSettlesOnTheTableValue)
{
    mFolder.SetParameterNormalized(Wavefolder::eAutoComp, 1.0f);
    Setup(false, true, true, 0.0f);
    mRig.FillInput(0, 0.1f);
    for (int b = 0; b < 4; ++b)
    {
        mRig.Run(mFolder);
    }
    EXPECT_NEAR(mFolder.GetCompensationGain(), std::pow(10.0f, -3.298322f / 20.0f), 1e-6f);
    mFolder.SetParameterValue(Wavefolder::eType, 1.0f);
    mRig.Run(mFolder);
    // The change glides linearly over one maximum-size block.
    EXPECT_NEAR(mFolder.GetCompensationGain(), 1.0f, 1e-6f);
}

TEST_F(WavefolderFixture, OverloadHoldsUntilTheNextPeriodBoundary)
{
    Setup(true, true, true, 0.0f);
    const uint32_t period = mFolder.GetOverloadHoldBlocks();
    EXPECT_EQ(period, static_cast<uint32_t>(kRate * 0.05f) / kBlock);
    mRig.FillInput(0, 2.0f);
    mRig.Run(mFolder);
    EXPECT_EQ(mFolder.GetParameterNormalized(Wavefolder::eOverload), 1.0f);
    mRig.FillInput(0, 0.0f);
    uint32_t held = 0;
    while (mFolder.GetParameterNormalized(Wavefolder::eOverload) == 1.0f && held < 1000)
    {
        mRig.Run(mFolder);
        ++held;
    }
    EXPECT_GE(held, 1u);
    EXPECT_LE(held, period + 1);
    mRig.FillInput(0, 2.0f);
    mRig.Run(mFolder);
    mFolder.Reset(true);
    EXPECT_EQ(mFolder.GetParameterNormalized(Wavefolder::eOverload), 0.0f);
}

TEST_F(WavefolderFixture, MonoAndFeedbackOffLeaveTheOtherChannelsAlone)
{
    Setup(true, false, false, 0.0f);
    mRig.FillInput(0, 0.5f);
    mRig.FillInput(Wavefolder::kFeedbackInput, 0.3f);
    for (uint32_t c : {1u, 2u, 3u})
    {
        mRig.FillOutput(c, 9.0f);
    }
    mRig.Run(mFolder);
    EXPECT_NEAR(mRig.Out(0)[kBlock - 1], 0.5f, 1e-6f);
    for (uint32_t c : {1u, 2u, 3u})
    {
        EXPECT_EQ(mRig.Out(c)[0], 9.0f) << c;
    }
    mFolder.SetParameterNormalized(Wavefolder::eConfFeedbackOn, 1.0f);
    mRig.Run(mFolder);
    EXPECT_NEAR(mRig.Out(2)[kBlock - 1], 0.8f, 1e-6f); // the return is folded in and sent
}

} // namespace
