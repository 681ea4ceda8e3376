#include "tessaroprocessor/distortion/MultiDist.h"

#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace disttest;

constexpr float kRate = 44100.0f;
constexpr uint32_t kBlock = 64;
using Quorvel::dsp::MultiDist;
namespace curves = Quorvel::dsp::distcurves;

TEST(MultiDistCurves, TransferShapeAtTellingInputs)
{
    struct SCase
    {
        uint32_t mAlgo;
        float mX;
        float mY;
    };
    const SCase cases[] = {
        {0, 1.0f, 0.905347f},     {0, -1.0f, -0.905347f},   {1, 0.1f, 0.2f},    {1, 0.5f, 0.916667f},
        {1, -1.0f, -1.0f},        {2, 0.25f, 0.5f},         {2, -0.7f, -1.0f},  {3, 1.0f, 1.0f},
        {3, -2.0f, -1.0f},        {4, -2.0f, -0.5821325f},  {4, -0.25f, -1.0f}, {4, 0.03f, 0.1625794f},
        {4, 0.718663f, 1.0f},     {4, 2.0f, 0.9052924f},    {5, -1.0f, -1.0f},  {5, -0.0625f, -0.25f},
        {5, 0.3f, 0.4f},          {5, 0.375f, 0.5f},        {5, 0.7f, 1.0f},    {6, 0.05625f, 0.09375f},
        {6, -0.1125f, -0.1875f},  {6, 2.0f, 1.0f},          {7, 0.25f, 1.0f},   {7, 0.125f, 0.5f},
        {7, 0.5f, 0.0f},          {7, -0.25f, -1.0f},       {7, 10.25f, 1.0f},  {8, 0.5f, 0.5f},
        {8, 0.01f, 0.0f},         {8, -0.5f, -0.5f},        {8, 0.99f, 1.0f},   {9, 0.125f, 0.25f},
        {9, 0.25f, 0.0f},         {9, -0.125f, -0.25f},     {9, 1.5f, 1.0f},    {10, 0.06552262f, 0.29668674f},
        {10, 0.6f, 1.0f},         {11, 0.15f, 0.25f},       {11, 0.3f, 0.475f}, {11, -0.6f, -1.0f},
        {12, 0.1f, 0.2f},         {12, 0.2f, 0.35f},        {12, 0.3f, 0.45f},  {12, 2.0f, 1.0f},
        {13, 0.25f, 1.0f},        {13, -0.25f, -1.0f},      {13, 0.125f, 0.5f}, {13, 1.0f, -1.0f},
        {14, 0.25f, 1.0f},        {14, 0.125f, 0.7071068f}, {14, 0.9f, -1.0f},  {14, -0.9f, 1.0f},
        {15, 0.2f, 0.8f},         {15, 0.3f, -0.8f},        {15, 10.2f, 0.8f},  {16, 1.0f, 0.9878111f},
        {16, -1.0f, -0.9878111f}, {16, 0.0f, 0.0f},
    };
    for (const SCase& c : cases)
    {
        EXPECT_NEAR(curves::Curve(c.mAlgo, c.mX), c.mY, 2e-4f) << "curve " << c.mAlgo << " at " << c.mX;
    }
}

// Every antiderivative must be continuous and have the curve as its derivative, or the anti-aliased output is wrong.
TEST(MultiDistCurves, AntiderivativesAreContinuousAndDifferentiateToTheCurve)
{
    constexpr double h = 1e-4;
    for (uint32_t algo = 0; algo < Quorvel::dsp::eDistAlgo_Count; ++algo)
    {
        for (double x = -2.0; x <= 2.0; x += 0.00731)
        {
            const float lo = static_cast<float>(x - h);
            const float hi = static_cast<float>(x + h);
            const double span = static_cast<double>(hi) - static_cast<double>(lo);
            const double slope = (curves::Antiderivative(algo, hi) - curves::Antiderivative(algo, lo)) / span;
            const float fLo = curves::Curve(algo, lo);
            const float fHi = curves::Curve(algo, hi);
            ASSERT_LE(std::fabs(slope), 1.2 * std::max(std::fabs(fLo), std::fabs(fHi)) + 1e-3)
                << "curve " << algo << " jumps at " << x;
            if (std::fabs(fHi - fLo) < 0.01f)
            {
                ASSERT_NEAR(slope, curves::Curve(algo, static_cast<float>(x)), 2e-3) << "curve " << algo << " at " << x;
            }
        }
    }
}

TEST(MultiDistCompensation, TablesHoldTheMeasuredPointsAndFollowThem)
{
    struct SAnchor
    {
        uint32_t mAlgo;
        float mDriveDb;
        float mDb;
    };
    const SAnchor anchors[] = {
        {0, -60.0f, 48.14f}, {0, 63.0f, -17.12f}, {2, 0.0f, -5.63f},    {4, 30.0f, -13.15f}, {7, -6.0f, -8.34f},
        {8, -30.0f, 14.11f}, {12, 6.0f, -9.20f},  {15, 63.0f, -13.65f}, {16, -60.0f, 54.0f}, {16, -30.0f, 24.0f},
        {16, 0.0f, -4.70f},  {10, 6.0f, -11.79f}, {3, -6.0f, -4.07f},
    };
    for (const SAnchor& a : anchors)
    {
        EXPECT_NEAR(MultiDist::CompensationDb(a.mAlgo, a.mDriveDb), a.mDb, 1e-4f) << a.mAlgo << " @ " << a.mDriveDb;
    }
    // Between measured points the table moves monotonically: curve 8 stays within 14.11..14.61 up to -30 dB.
    const MultiDist::CompensationTable& quantize = MultiDist::GetCompensationTable(8);
    for (uint32_t i = 0; i <= 10; ++i)
    {
        EXPECT_GE(quantize[i], 14.11f - 1e-4f);
        EXPECT_LE(quantize[i], 14.61f + 1e-4f);
    }
    // Curve 16 falls by about 3 dB per 3 dB step at low drive.
    const MultiDist::CompensationTable& erf = MultiDist::GetCompensationTable(16);
    for (uint32_t i = 0; i < 10; ++i)
    {
        EXPECT_NEAR(erf[i] - erf[i + 1], 3.0f, 0.1f);
    }
    // Linear between entries, clamped outside the tables.
    EXPECT_NEAR(MultiDist::CompensationDb(16, -58.5f), 0.5f * (erf[0] + erf[1]), 1e-4f);
    EXPECT_EQ(MultiDist::CompensationDb(16, 80.0f), erf[41]);
    EXPECT_EQ(MultiDist::CompensationDb(16, -90.0f), erf[0]);
}

class MultiDistFixture : public testing::Test
{
protected:
    MultiDistFixture() : mDist("Dist"), mRig(MultiDist::kNumInputs, MultiDist::kNumOutputs) {}

    void Configure(uint32_t algo, float driveDb, bool antiAlias, bool upsample, bool autoComp = false)
    {
        mDist.SetAlgorithmTable({algo});
        mDist.SetParameterValue(MultiDist::eDrive, driveDb);
        mDist.SetParameterNormalized(MultiDist::eConfAntiAl, antiAlias ? 1.0f : 0.0f);
        mDist.SetParameterNormalized(MultiDist::eConfUpsamp, upsample ? 1.0f : 0.0f);
        mDist.SetParameterNormalized(MultiDist::eAutoComp, autoComp ? 1.0f : 0.0f);
        mDist.Init(kRate, kBlock);
    }

    MultiDist mDist;
    CBlockRig mRig;
};

TEST_F(MultiDistFixture, AlgorithmTableRedescribesTheTypeControl)
{
    mDist.SetAlgorithmTable({16, 1, 2});
    EXPECT_EQ(mDist.GetAlgorithmPosition(2), 2.0f);
    EXPECT_EQ(mDist.GetAlgorithmPosition(16), 0.0f);
    EXPECT_EQ(mDist.GetAlgorithmPosition(3), -1.0f);
    mDist.SetParameterValue(MultiDist::eDistType, mDist.GetAlgorithmPosition(2));
    mDist.Init(kRate, kBlock);
    mRig.Run(mDist);
    EXPECT_EQ(mDist.GetCurrentAlgorithm(), 2u);
    mDist.SetParameterNormalized(MultiDist::eDistType, 0.0f);
    mRig.Run(mDist);
    EXPECT_EQ(mDist.GetCurrentAlgorithm(), 16u);

    mDist.SetAlgorithmTable({1});
    mDist.SetParameterNormalized(MultiDist::eDistType, 1.0f);
    EXPECT_EQ(mDist.GetParameterValue(MultiDist::eDistType), 0.0f);
    mRig.Run(mDist);
    EXPECT_EQ(mDist.GetCurrentAlgorithm(), 1u);
}

TEST_F(MultiDistFixture, ConstantInputUnderAntiAliasingGivesTheCurve)
{
    struct SCase
    {
        uint32_t mAlgo;
        float mX;
    };
    const SCase cases[] = {{3, -2.0f}, {3, 2.0f}, {4, 0.3f}, {7, -0.3f}, {8, 0.4f}, {14, 0.1f}, {16, 0.7f}};
    for (const SCase& c : cases)
    {
        MultiDist dist("Dist");
        dist.SetAlgorithmTable({c.mAlgo});
        dist.SetParameterNormalized(MultiDist::eConfAntiAl, 1.0f);
        dist.SetParameterNormalized(MultiDist::eConfUpsamp, 0.0f);
        dist.SetParameterNormalized(MultiDist::eAutoComp, 0.0f);
        dist.Init(kRate, kBlock);
        mRig.FillInput(0, c.mX);
        mRig.Run(dist);
        mRig.Run(dist);
        EXPECT_EQ(mRig.Out(0)[kBlock - 1], curves::Curve(c.mAlgo, c.mX)) << "curve " << c.mAlgo;
    }
}

TEST_F(MultiDistFixture, WithoutOversamplingTheOutputIsTheShapedDrivenSignalTimesTheGains)
{
    Configure(2, 6.0f, false, false);
    mDist.SetParameterValue(MultiDist::eOutputGain, -6.0f);
    mDist.Reset(true);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        mRig.In(0)[i] = 0.4f * std::sin(0.2f * static_cast<float>(i));
    }
    mRig.Run(mDist);
    const float drive = std::pow(10.0f, 6.0f / 20.0f);
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_NEAR(mRig.Out(0)[i], curves::Curve(2, mRig.In(0)[i] * drive) * gain, 1e-5f) << i;
    }
}

TEST_F(MultiDistFixture, AntiAliasingAndOversamplingLowerTheAliases)
{
    constexpr uint32_t kLength = 4096;
    constexpr uint32_t kBin = 473; // about 5.1 kHz
    auto aliased = [&](bool antiAlias, bool upsample)
    {
        MultiDist dist("Dist");
        dist.SetAlgorithmTable({2});
        dist.SetParameterValue(MultiDist::eDrive, 24.0f);
        dist.SetParameterNormalized(MultiDist::eConfAntiAl, antiAlias ? 1.0f : 0.0f);
        dist.SetParameterNormalized(MultiDist::eConfUpsamp, upsample ? 1.0f : 0.0f);
        dist.Init(kRate, kBlock);
        CBlockRig rig(MultiDist::kNumInputs, MultiDist::kNumOutputs);
        std::vector<float> out;
        rig.StreamMono(dist, (2 * kLength) / kBlock, BinSine(0.8, kBin, kLength), &out);
        return AliasedEnergyRatio(out, kBin, kLength);
    };
    const double plain = aliased(false, false);
    const double antiAliased = aliased(true, false);
    const double oversampled = aliased(false, true);
    const double both = aliased(true, true);
    EXPECT_GT(plain, 1e-3);
    EXPECT_LT(antiAliased, 0.5 * plain);
    EXPECT_LT(oversampled, 0.5 * plain);
    EXPECT_LT(both, antiAliased);
}

TEST_F(MultiDistFixture, LoudnessCompensationKeepsTheLevel)
{
    // A sine at the level the compensation is made for (about -16 dB RMS) keeps its level within 2.5 dB from a
    // clean gain to full saturation.
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, -15.85 / 20.0);
    for (uint32_t algo : {1u, 2u, 3u, 16u})
    {
        for (float drive : {-30.0f, 0.0f, 30.0f})
        {
            MultiDist dist("Dist");
            dist.SetAlgorithmTable({algo});
            dist.SetParameterValue(MultiDist::eConfGainStagingIn, drive);
            dist.Init(kRate, kBlock);
            CBlockRig rig(MultiDist::kNumInputs, MultiDist::kNumOutputs);
            std::vector<float> out;
            rig.StreamMono(dist, 64, BinSine(amplitude, 37, 4096), &out);
            const double change = ToDb(Rms(out, 1024)) - ToDb(amplitude / std::sqrt(2.0));
            EXPECT_LT(std::fabs(change), 2.5) << "curve " << algo << " at " << drive << " dB";
        }
    }
}

TEST_F(MultiDistFixture, CompensationRampsToTheTargetAtTheLastSample)
{
    Configure(16, 0.0f, false, false, true);
    mRig.FillInput(0, 0.01f);
    mRig.Run(mDist);
    const float atZero = std::pow(10.0f, -4.70f / 20.0f);
    EXPECT_NEAR(mDist.GetCompensationGain(), atZero, 1e-5f);
    mDist.SetParameterValue(MultiDist::eConfGainStagingIn, 6.0f);
    mRig.Run(mDist);
    const float target =
        std::pow(10.0f, MultiDist::CompensationDb(16, mDist.GetParameterValue(MultiDist::eDrive) + 6.0f) / 20.0f);
    // The drive glides, so the block's last drive value sets the target.
    EXPECT_LT(mDist.GetCompensationGain(), atZero);
    EXPECT_GE(mDist.GetCompensationGain(), target - 1e-5f);
}

TEST_F(MultiDistFixture, MonoAndFeedbackChannels)
{
    Configure(2, 0.0f, false, false);
    mDist.SetParameterNormalized(MultiDist::eStereo, 0.0f);
    mDist.SetParameterNormalized(MultiDist::eConfFeedbackOn, 1.0f);
    mDist.SetParameterValue(MultiDist::eOutputGain, -24.0f);
    mRig.FillInput(0, 0.1f);
    mRig.FillInput(MultiDist::kFeedbackInput, 0.1f);
    mRig.FillOutput(1, 5.0f);
    mRig.FillOutput(3, 5.0f);
    mRig.Run(mDist);
    // The return is added to the driven signal; the send carries the shaped signal before the output gain.
    EXPECT_NEAR(mRig.Out(2)[kBlock - 1], 0.4f, 1e-5f);
    EXPECT_NEAR(mRig.Out(0)[kBlock - 1], 0.4f * std::pow(10.0f, -24.0f / 20.0f), 1e-5f);
    EXPECT_EQ(mRig.Out(1)[0], 5.0f);
    EXPECT_EQ(mRig.Out(3)[0], 5.0f);
}

} // namespace
