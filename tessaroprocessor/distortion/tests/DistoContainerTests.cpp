// The distortion effect: sixteen distortion types over four alternatives, filter routing, dark filter, gain
// compensation and the dry/wet mix.

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/distortion/DistoContainer.h"
#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace disttest;
using Quorvel::Processor::DistoContainer;
using Quorvel::Processor::DistoDefaultFilterModes;
using Quorvel::Processor::DistoVariant;
using Effect = DistoContainer<DistoDefaultFilterModes>;

constexpr uint32_t kDryWet = 56;
constexpr uint32_t kType = 57;
constexpr uint32_t kRouting = 58;
constexpr uint32_t kFilterOn = 59;
constexpr uint32_t kFilterType = 60;
constexpr uint32_t kFilterSlope = 61;
constexpr uint32_t kDarkOn = 62;
constexpr uint32_t kInGain = 63;
constexpr uint32_t kDrive = 41;
constexpr uint32_t kAutoGain = 42;

class DistoEffectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mEffect = std::make_unique<Effect>();
        mEffect->Init(44100.0f, 64);
    }

    // Runs `blocks` blocks of a 430.7 Hz sine (40 periods in 4096 samples) on both channels; returns output 0.
    std::vector<float> Run(uint32_t blocks, double amplitude = 0.5)
    {
        std::vector<float> out;
        mRig.Stream(*mEffect, blocks, Sine(amplitude, 40.0 * 44100.0 / 4096.0, 44100.0),
                    Sine(amplitude, 40.0 * 44100.0 / 4096.0, 44100.0), &out);
        return out;
    }

    std::unique_ptr<Effect> mEffect;
    CBlockRig mRig{8, 2, 64};
};

TEST_F(DistoEffectTest, ParameterIdsNamesAndDefaults)
{
    Effect& e = *mEffect;
    EXPECT_EQ(e.GetNumParameters(), 64u);
    EXPECT_EQ(e.GetNumInputs(), 8u);
    struct SCase
    {
        uint32_t mId;
        const char* mName;
        float mPlain;
    };
    const SCase cases[] = {
        {0, "Distortion_Waveshaper_Drive", 0.0f},
        {1, "Distortion_Waveshaper_OutGain", -24.0f},
        {6, "Distortion_TS808_DryWet", 1.0f},
        {11, "Distortion_TS808_InGainCompensated", -10.0f},
        {13, "Distortion_Wavefolder_Type", 0.0f},
        {15, "Distortion_Wavefolder_Drive", 0.0f},
        {25, "Distortion_MultiDist_Stereo", 1.0f},
        {27, "Distortion_MultiDist_Drive", 0.0f},
        {35, "Distortion_ModuleType", 0.0f},
        {40, "Distortion_InternalDistoType", 0.0f},
        {41, "Distortion_Drive", 0.0f},
        {43, "Distortion_OutputGain", -24.0f},
        {44, "Distortion_Filter_Stereo", 1.0f},
        {45, "Distortion_Filter_Mode", 0.0f},
        {56, "Distortion_DryWet", 0.0f},
        {57, "Distortion_Type", 0.0f},
        {58, "Distortion_Filter_Routing", 0.0f},
        {62, "Distortion_Filter_DarkOn", 0.0f},
        {63, "Distortion___InGainCompensated", 0.0f},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(ParamName(e, c.mId), c.mName) << c.mId;
        EXPECT_FLOAT_EQ(e.GetParameterValue(c.mId), c.mPlain) << c.mId;
    }
    {
        testsupport::LogCapture log("audio_engine error\n");
        EXPECT_EQ(ParamName(e, 64), "");
        EXPECT_EQ(log.CountContaining("paramId 64 out of bounds. Accessing 9 additional parameters but only 8"), 1u);
    }
    // Links: "Drive" reaches every alternative, "Type" the variant's type.
    e.SetParameterNormalized(kDrive, 0.5f);
    for (uint32_t id : {15u, 0u, 7u, 27u})
    {
        EXPECT_FLOAT_EQ(e.GetParameterNormalized(id), 0.5f) << id;
    }
    EXPECT_FLOAT_EQ(e.GetParameterValue(0), 24.0f);
    e.SetParameterValue(kType, 7.0f);
    EXPECT_FLOAT_EQ(e.GetParameterValue(DistoVariant::kInternalDistoTypeId), 7.0f);
    e.SetParameterNormalized(43, 1.0f);
    for (uint32_t id : {1u, 16u, 9u, 28u})
    {
        EXPECT_FLOAT_EQ(e.GetParameterNormalized(id), 1.0f) << id;
    }
}

TEST_F(DistoEffectTest, InitialStatePassesTheInputExactly)
{
    std::vector<float> out = Run(10);
    for (uint32_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ(mRig.Out(0)[i], mRig.In(0)[i]);
        EXPECT_EQ(mRig.Out(1)[i], mRig.In(1)[i]);
    }
    EXPECT_EQ(mEffect->GetVariant().GetRunningAlternative(), uint32_t(DistoVariant::eAltTS808));
}

TEST_F(DistoEffectTest, TypeTableSelectsAlternativeAlgorithmAndSmoothingTime)
{
    struct SCase
    {
        uint32_t mType;
        uint32_t mAlternative;
        float mDistType;
        double mTime;
    };
    std::vector<SCase> cases = {{0, 1, -1, 0.05},  {1, 3, 0, 0.005},  {2, 3, 1, 0.005}, {3, 0, -1, 0.002},
                                {4, 3, 2, 0.005},  {7, 3, 5, 0.005},  {8, 3, 6, 0.005}, {9, 2, -1, 0.05},
                                {10, 3, 7, 0.005}, {15, 3, 12, 0.005}};
    for (const SCase& c : cases)
    {
        mEffect->SetParameterValue(kType, float(c.mType));
        Run(1);
        EXPECT_EQ(mEffect->GetVariant().GetRunningAlternative(), c.mAlternative) << c.mType;
        EXPECT_DOUBLE_EQ(mEffect->GetMixSmoother().mTime, c.mTime) << c.mType;
        if (c.mDistType >= 0.0f)
        {
            EXPECT_FLOAT_EQ(mEffect->GetParameterValue(26), c.mDistType) << c.mType;
        }
    }
    // A plain value past the table is clamped to its last entry.
    mEffect->SetParameterValue(DistoVariant::kInternalDistoTypeId, 99.0f);
    Run(1);
    EXPECT_EQ(mEffect->GetVariant().GetRunningAlternative(), 3u);
    EXPECT_FLOAT_EQ(mEffect->GetParameterValue(26), 12.0f);
}

TEST_F(DistoEffectTest, EveryTypeDistortsMoreWithMoreDriveAndStaysClean)
{
    mEffect->SetParameterNormalized(kDryWet, 1.0f);
    mEffect->SetParameterNormalized(43, 0.9f);
    for (uint32_t type = 0; type < 16; ++type)
    {
        mEffect->SetParameterValue(kType, float(type));
        double thd[2] = {0.0, 0.0};
        for (uint32_t k = 0; k < 2; ++k)
        {
            mEffect->SetParameterNormalized(kDrive, k == 0 ? 0.0f : 0.6f);
            mEffect->Reset(true);
            const std::vector<float> out = Run(160, 0.05);
            ASSERT_TRUE(AllClean(out)) << type;
            EXPECT_GT(Rms(out, out.size() - 4096), 1e-4) << type;
            thd[k] = Thd(out, 40, 4096);
        }
        // Type 11 quantizes: its steps are coarse against a quiet signal, so drive lowers its distortion.
        if (type != 11)
        {
            EXPECT_GT(thd[1], thd[0]) << "type " << type;
        }
        EXPECT_GT(thd[1], 0.02) << "type " << type;
    }
}

TEST_F(DistoEffectTest, OverdriveAutoGainTrimsTwelveDecibels)
{
    mEffect->SetParameterNormalized(kDryWet, 1.0f);
    mEffect->SetParameterNormalized(kDrive, 0.5f);
    mEffect->SetParameterNormalized(43, 0.9f);
    // The overdrive's level smoother is slow (0.25 s).
    std::vector<float> plain = Run(640);
    mEffect->SetParameterNormalized(kAutoGain, 1.0f);
    std::vector<float> trimmed = Run(64);
    EXPECT_NEAR(Rms(trimmed, trimmed.size() - 4096) / Rms(plain, plain.size() - 4096), 0.251189, 0.01);
}

TEST_F(DistoEffectTest, FilterModeRoutingAndDarkFilter)
{
    mEffect->SetParameterValue(kFilterType, 2.0f);
    mEffect->SetParameterValue(kFilterSlope, 1.0f);
    Run(1);
    EXPECT_FLOAT_EQ(mEffect->GetParameterValue(45), 7.0f);
    EXPECT_EQ(Effect::FilterModeId(1, 2), 7);

    // A high-pass at the top of the range after the distortion removes nearly everything; before it the
    // distortion's harmonics of the (removed) input are gone as well.
    mEffect->SetParameterNormalized(kDryWet, 1.0f);
    mEffect->SetParameterNormalized(43, 0.9f);
    mEffect->SetParameterValue(kFilterType, 1.0f);
    mEffect->SetParameterNormalized(46, 1.0f);
    mEffect->SetParameterNormalized(kFilterOn, 1.0f);
    mEffect->SetParameterValue(kRouting, 1.0f);
    Run(1);
    EXPECT_TRUE(mEffect->IsFilterOn());
    EXPECT_FALSE(mEffect->IsFilterFirst());
    std::vector<float> after = Run(80);
    mEffect->SetParameterValue(kRouting, 0.0f);
    std::vector<float> before = Run(80);
    EXPECT_TRUE(mEffect->IsFilterFirst());
    mEffect->SetParameterNormalized(kFilterOn, 0.0f);
    std::vector<float> open = Run(80);
    EXPECT_LT(Rms(after, after.size() - 4096), 0.2 * Rms(open, open.size() - 4096));
    EXPECT_LT(Rms(before, before.size() - 4096), 0.2 * Rms(open, open.size() - 4096));

    Effect dark;
    dark.Init(48000.0f, 64);
    const auto c = dark.GetDarkCoefficients();
    // w = pi / 4 at 48 kHz.
    const double cw = std::cos(kPi / 4.0);
    const double alpha = std::sin(kPi / 4.0) / 2.0;
    EXPECT_NEAR(c[1], (1.0 - cw) / (1.0 + alpha), 1e-6);
    EXPECT_NEAR(c[0], c[1] / 2.0, 1e-7);
    EXPECT_NEAR(c[3], -2.0 * cw / (1.0 + alpha), 1e-6);
    EXPECT_NEAR(c[4], (1.0 - alpha) / (1.0 + alpha), 1e-6);
}

TEST_F(DistoEffectTest, GainCompensationAndMixLaw)
{
    // Dry only: the input gain is undone exactly enough that the input passes.
    mEffect->SetParameterValue(kInGain, 12.0f);
    Run(4);
    EXPECT_NEAR(mEffect->GetInputGain(), 3.981072f, 1e-5f);
    for (uint32_t i = 0; i < 64; ++i)
    {
        EXPECT_NEAR(mRig.Out(0)[i], mRig.In(0)[i], 1e-6f);
    }
    // Half wet: half the input plus half the distorted (gained, then lowered) signal.
    mEffect->SetParameterNormalized(kDryWet, 1.0f);
    mEffect->SetParameterNormalized(kDrive, 0.4f);
    mEffect->SetParameterNormalized(43, 0.9f);
    // 64 blocks are 40 periods of the test sine, so both runs end on the same phase.
    Run(640);
    const std::vector<float> wet = Run(64);
    mEffect->SetParameterNormalized(kDryWet, 0.5f);
    const std::vector<float> half = Run(64);
    for (size_t i = half.size() - 64; i < half.size(); ++i)
    {
        const float x = mRig.In(0)[i - (half.size() - 64)];
        EXPECT_NEAR(half[i], 0.5f * x + 0.5f * wet[i], 2e-3f) << i;
    }
    // Modulation input 2 adds to "DryWet" (clamped): 0.5 + 0.3.
    mRig.Modulate(2, 0.3f);
    Run(1);
    EXPECT_NEAR(mEffect->GetMixSmoother().GetTarget(), 0.8, 1e-6);
    mRig.Modulate(2, 0.9f);
    Run(1);
    EXPECT_DOUBLE_EQ(mEffect->GetMixSmoother().GetTarget(), 1.0);
}

TEST_F(DistoEffectTest, BlocksDoNotAllocate)
{
    mEffect->SetParameterNormalized(kDryWet, 1.0f);
    mEffect->SetParameterNormalized(kFilterOn, 1.0f);
    mEffect->SetParameterNormalized(kDarkOn, 1.0f);
    Run(4);
    enginetest::CAllocationCounter counter;
    for (uint32_t type = 0; type < 16; ++type)
    {
        mEffect->SetParameterValue(kType, float(type));
        mRig.Run(*mEffect);
        mRig.Run(*mEffect);
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
