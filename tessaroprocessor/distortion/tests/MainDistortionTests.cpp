// The transistor stage and the three-way distortion variant of the distortion module.

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/distortion/MainDistoVariant.h"
#include "tessaroprocessor/distortion/Transistor.h"
#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace
{

using namespace disttest;
using Quorvel::PluginCommon::DriveProfile;
using Quorvel::PluginCommon::MainDistoVariant;
using Quorvel::PluginCommon::Transistor;

// ---- DC blocker and transistor --------------------------------------------------------------------------------------

TEST(DCBlocker, CoefficientsFollowTheCutoffAndAChangeClearsTheState)
{
    DCBlockerN<2> blocker("DCBlocker");
    blocker.SetParameterValue(0, 2.0f);
    blocker.Init(44100.0f, 64);
    // K = 2 fs / (2 pi fc) = 7018.59.
    EXPECT_NEAR(blocker.GetB0(), 0.999858f, 1e-6f);
    EXPECT_FLOAT_EQ(blocker.GetB1(), -blocker.GetB0());
    EXPECT_NEAR(blocker.GetA1(), -0.999715f, 1e-6f);

    CBlockRig rig(2, 2, 64);
    rig.Fill(rig.In(0), 1.0f);
    rig.Fill(rig.In(1), -1.0f);
    std::vector<float> left;
    std::vector<float> right;
    rig.Stream(blocker, 56, Constant(1.0f), Constant(-1.0f), &left, &right);
    // Time constant 1 / (2 pi 2 Hz) = 79.6 ms = 3509 samples.
    EXPECT_NEAR(left[3509], std::exp(-1.0f), 0.01f);
    EXPECT_NEAR(right[3509], -std::exp(-1.0f), 0.01f);

    blocker.SetParameterValue(0, 20.0f);
    rig.Fill(rig.In(0), 0.5f);
    rig.Run(blocker);
    // K = 701.86 at 20 Hz; the cleared state makes the first output b0 x.
    const double k = 2.0 * 44100.0 / (2.0 * kPi * 20.0);
    EXPECT_NEAR(k, 701.86, 0.02);
    EXPECT_NEAR(blocker.GetB0(), k / (k + 1.0), 1e-6);
    EXPECT_FLOAT_EQ(rig.Out(0)[0], blocker.GetB0() * 0.5f);

    rig.Fill(rig.In(0), 10.0f);
    rig.Run(blocker);
    blocker.Reset(false);
    rig.Fill(rig.In(0), 0.25f);
    rig.Run(blocker);
    EXPECT_FLOAT_EQ(rig.Out(0)[0], blocker.GetB0() * 0.25f);
}

TEST(Transistor, ParametersAndConfiguration)
{
    Transistor transistor;
    EXPECT_EQ(transistor.GetNumParameters(), 8u);
    EXPECT_EQ(transistor.GetNumInputs(), 3u);
    EXPECT_EQ(transistor.GetNumOutputs(), 2u);
    const char* names[] = {"Transistor_SEPreamp_Gain",
                           "Transistor_SEPreamp_Stereo",
                           "Transistor_SEPreamp_ConfAutoComp",
                           "Transistor_SEPreamp_ConfFeedbackOn",
                           "Transistor_SEPreamp_ConfGainStagingIn",
                           "Transistor_SEPreamp_ConfGainStagingOut",
                           "Transistor_DCBlocker_ConfCutoff",
                           "Transistor_Stereo"};
    for (uint32_t id = 0; id < 8; ++id)
    {
        EXPECT_EQ(ParamName(transistor, id), names[id]);
    }
    EXPECT_FLOAT_EQ(transistor.GetParameterValue(4), -6.0f);
    EXPECT_FLOAT_EQ(transistor.GetParameterValue(5), 2.08f);
    EXPECT_FLOAT_EQ(transistor.GetParameterValue(6), 2.0f);
    transistor.SetParameterNormalized(7, 1.0f);
    EXPECT_FLOAT_EQ(transistor.GetParameterNormalized(1), 1.0f);
}

TEST(Transistor, RemovesThePreampOffsetAndMonoLeavesChannelOneToTheBlocker)
{
    Transistor transistor;
    transistor.SetParameterNormalized(7, 1.0f);
    transistor.SetParameterValue(0, 30.0f);
    transistor.Init(44100.0f, 64);
    CBlockRig rig(3, 2, 64);
    rig.Drop(2);
    std::vector<float> left;
    std::vector<float> right;
    rig.Stream(transistor, 2000, Sine(0.5, 441.0, 44100.0), Sine(0.5, 441.0, 44100.0), &left, &right);
    EXPECT_TRUE(AllClean(left));
    EXPECT_GT(Rms(left, left.size() - 4410), 0.05);
    // The asymmetric curve adds an offset; after a few time constants of the blocker it is gone.
    EXPECT_NEAR(Mean(left, left.size() - 44100), 0.0, 2e-3);
    EXPECT_NEAR(Mean(right, right.size() - 44100), 0.0, 2e-3);

    // Mono: channel 1 is not driven, so a silent preset output 1 stays (blocked) silence.
    transistor.SetParameterNormalized(7, 0.0f);
    rig.Fill(rig.Out(1), 0.0f);
    transistor.Reset(true);
    rig.Run(transistor);
    for (uint32_t i = 0; i < rig.mFrames; ++i)
    {
        EXPECT_EQ(rig.Out(1)[i], 0.0f);
    }
}

// ---- main distortion variant ---------------------------------------------------------------------------------------

class MainDistoVariantTest : public ::testing::Test
{
protected:
    void SetUp() override { mVariant = std::make_unique<MainDistoVariant>(); }

    std::unique_ptr<MainDistoVariant> mVariant;
};

TEST_F(MainDistoVariantTest, IdsNamesLinksAndConfiguration)
{
    MainDistoVariant& v = *mVariant;
    EXPECT_EQ(v.GetNumParameters(), 29u);
    EXPECT_EQ(v.GetNumInputs(), 10u);
    EXPECT_EQ(v.GetNumOutputs(), 2u);
    struct SName
    {
        uint32_t mId;
        const char* mName;
    };
    for (const SName& n :
         {SName{0, "Disto_MultiDist_Stereo"}, SName{2, "Disto_MultiDist_Drive"},
          SName{10, "Disto_Transistor_SEPreamp_Gain"}, SName{16, "Disto_Transistor_DCBlocker_ConfCutoff"},
          SName{17, "Disto_Transistor_Stereo"}, SName{18, "Disto_TapeDistortion_Stereo"}, SName{22, "Disto_ModuleType"},
          SName{26, "Disto_FadeOnModuleChange"}, SName{27, "Disto_Drive"}, SName{28, "Disto_Stereo"}})
    {
        EXPECT_EQ(ParamName(v, n.mId), n.mName) << n.mId;
    }
    {
        testsupport::LogCapture log("audio_engine error\n");
        EXPECT_EQ(ParamName(v, 29), "");
        EXPECT_EQ(log.CountContaining("paramId 29 out of bounds. Accessing 8 additional parameters but only 7"), 1u);
    }

    // "DistType" has two positions: algorithms 3 and 4.
    EXPECT_FLOAT_EQ(v.GetParameterValue(1), 0.0f);
    v.SetParameterNormalized(1, 1.0f);
    EXPECT_FLOAT_EQ(v.GetParameterValue(1), 1.0f);
    EXPECT_EQ(v.GetMultiDist().GetAlgorithmPosition(3), 0.0f);
    EXPECT_EQ(v.GetMultiDist().GetAlgorithmPosition(4), 1.0f);
    EXPECT_EQ(v.GetMultiDist().GetAlgorithmPosition(5), -1.0f);
    EXPECT_FLOAT_EQ(v.GetParameterNormalized(8), 1.0f); // ConfAntiAl
    EXPECT_FLOAT_EQ(v.GetParameterNormalized(9), 0.0f); // ConfUpsamp

    v.SetParameterNormalized(MainDistoVariant::kDriveId, 0.5f);
    for (uint32_t id : {2u, 10u, 19u})
    {
        EXPECT_FLOAT_EQ(v.GetParameterNormalized(id), 0.5f) << id;
    }
    EXPECT_FLOAT_EQ(v.GetParameterValue(10), 30.0f); // preamp gain 0..60 dB
    v.SetParameterNormalized(MainDistoVariant::kStereoId, 1.0f);
    for (uint32_t id : {0u, 17u, 18u, 11u})
    {
        EXPECT_FLOAT_EQ(v.GetParameterNormalized(id), 1.0f) << id;
    }
    const DriveProfile& profile = v.GetDriveProfile();
    EXPECT_EQ(profile.GetMin(), -12.0f);
    EXPECT_EQ(profile.GetMax(), 48.0f);
    EXPECT_EQ(profile.mGainStagingIn, 0.0f);
    EXPECT_EQ(profile.mGainStagingOut, 0.0f);
}

TEST_F(MainDistoVariantTest, RefusesNineInputsAndFeedsEachAlternativeItsOwnInputs)
{
    MainDistoVariant& v = *mVariant;
    v.SetParameterNormalized(MainDistoVariant::kStereoId, 1.0f);
    v.Init(48000.0f, 64);
    {
        CBlockRig nine(9, 2, 64);
        nine.Fill(nine.In(0), 0.3f);
        nine.Fill(nine.Out(0), 7.0f);
        EXPECT_TRUE(v.UpdateParameters(nine.mBlock));
        EXPECT_FALSE(v.Process(nine.mBlock));
        EXPECT_EQ(nine.Out(0)[0], 7.0f);
    }
    // The transistor: its gain modulation is variant input 6; inputs 2-5 and 7-9 are other alternatives'.
    v.SetParameterValue(MainDistoVariant::kModuleTypeId, 1.0f);
    auto level = [&](uint32_t modulated)
    {
        v.Reset(true);
        CBlockRig rig(10, 2, 64);
        if (modulated < 10)
        {
            rig.Modulate(modulated, 1.0f);
        }
        std::vector<float> out;
        rig.Stream(v, 40, Sine(0.05, 750.0, 48000.0), Sine(0.05, 750.0, 48000.0), &out);
        return Rms(out, out.size() - 960);
    };
    const double plain = level(10);
    EXPECT_GT(plain, 0.0);
    EXPECT_GT(level(6), plain * 2.0);
    for (uint32_t other : {2u, 3u, 5u, 7u, 9u})
    {
        EXPECT_NEAR(level(other), plain, plain * 1e-4) << other;
    }
}

TEST_F(MainDistoVariantTest, FadedSwitchRunsTwelveHundredSamplesOutThenTheResetTapeIn)
{
    MainDistoVariant& v = *mVariant;
    v.SetParameterNormalized(MainDistoVariant::kDriveId, 0.5f);
    v.Init(48000.0f, 48);
    CBlockRig rig(10, 2, 48);
    std::vector<float> out;
    rig.Stream(v, 20, Sine(0.4, 1000.0, 48000.0), Sine(0.4, 1000.0, 48000.0), &out);
    v.SetParameterValue(MainDistoVariant::kModuleTypeId + 4, 1.0f);
    v.SetParameterValue(MainDistoVariant::kModuleTypeId, 2.0f);
    const size_t start = out.size();
    for (uint32_t b = 0; b < 60; ++b)
    {
        rig.Stream(v, 1, Sine(0.4, 1000.0, 48000.0), Sine(0.4, 1000.0, 48000.0), &out);
        EXPECT_EQ(v.GetRunningAlternative(), b < 24 ? 0u : 2u) << b;
    }
    // 1200 samples fading to 0, then the tape fading in over the next 1200.
    EXPECT_NEAR(out[start + 1199], 0.0f, 1e-6f);
    EXPECT_NEAR(out[start + 1200], 0.0f, 2e-3f);
    EXPECT_GT(Rms(out, start + 2400, start + 2400 + 96), 0.002);
    EXPECT_TRUE(AllClean(out));
    // A linear fade: no step larger than the running distortion's own steps before the switch.
    const std::vector<float> before(out.begin() + 480, out.begin() + static_cast<long>(start));
    EXPECT_LE(MaxStep(out, start), MaxStep(before) * 1.01);
}

} // namespace
