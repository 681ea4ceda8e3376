// The dual distortion variant: multi-algorithm distortion or wave folder under one drive.

#include "tessaroprocessor/distortion/MainDistVariant.h"
#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace disttest;
using Quorvel::Processor::MainDistVariant;

TEST(MainDistVariant, IdsNamesLinksAndConfiguration)
{
    MainDistVariant v;
    EXPECT_EQ(v.GetNumParameters(), 29u);
    EXPECT_EQ(v.GetNumInputs(), 11u);
    struct SCase
    {
        uint32_t mId;
        const char* mName;
        float mPlain;
    };
    const SCase cases[] = {{0, "Disto_MultiDist_Stereo", 1.0f},
                           {1, "Disto_MultiDist_DistType", 0.0f},
                           {2, "Disto_MultiDist_Drive", 0.0f},
                           {8, "Disto_MultiDist_ConfAntiAl", 1.0f},
                           {10, "Disto_Wavefolder_Type", 0.0f},
                           {11, "Disto_Wavefolder_Wet", 1.0f},
                           {13, "Disto_Wavefolder_OutputGain", -10.0f},
                           {15, "Disto_Wavefolder_Stereo", 1.0f},
                           {16, "Disto_Wavefolder_Upsmp", 0.0f},
                           {22, "Disto_ModuleType", 0.0f},
                           {27, "Disto_Drive", 0.0f},
                           {28, "Disto_AutoGain", 0.0f}};
    for (const SCase& c : cases)
    {
        EXPECT_EQ(ParamName(v, c.mId), c.mName) << c.mId;
        EXPECT_FLOAT_EQ(v.GetParameterValue(c.mId), c.mPlain) << c.mId;
    }
    // Twelve positions, position 0 is algorithm 16.
    EXPECT_EQ(v.GetMultiDist().GetAlgorithmTable().size(), 12u);
    EXPECT_EQ(v.GetMultiDist().GetAlgorithmPosition(16), 0.0f);
    EXPECT_EQ(v.GetMultiDist().GetAlgorithmPosition(7), 11.0f);
    EXPECT_EQ(v.GetMultiDist().GetAlgorithmPosition(0), -1.0f);
    v.SetParameterNormalized(1, 1.0f);
    EXPECT_FLOAT_EQ(v.GetParameterValue(1), 11.0f);

    v.SetParameterNormalized(MainDistVariant::kDriveId, 0.25f);
    EXPECT_FLOAT_EQ(v.GetParameterValue(2), 12.0f);
    EXPECT_FLOAT_EQ(v.GetParameterValue(12), 12.0f);
    v.SetParameterNormalized(MainDistVariant::kAutoGainId, 1.0f);
    EXPECT_FLOAT_EQ(v.GetParameterNormalized(4), 1.0f);
    EXPECT_FLOAT_EQ(v.GetParameterNormalized(18), 1.0f);
    v.SetParameterNormalized(29, 1.0f);
    EXPECT_EQ(v.GetParameterNormalized(29), 0.0f);
    EXPECT_EQ(v.GetFirstDriveProfile().GetMax(), 48.0f);
    EXPECT_EQ(v.GetSecondDriveProfile().GetMin(), 0.0f);
}

TEST(MainDistVariant, RefusesTenInputsAndSwitchesWithoutClicks)
{
    MainDistVariant v;
    v.SetParameterNormalized(MainDistVariant::kDriveId, 0.4f);
    v.SetParameterNormalized(MainDistVariant::kModuleTypeId + 4, 1.0f);
    v.Init(48000.0f, 48);
    {
        CBlockRig ten(10, 2, 48);
        ten.Fill(ten.Out(0), 3.0f);
        EXPECT_FALSE(v.Process(ten.mBlock));
        EXPECT_EQ(ten.Out(0)[5], 3.0f);
    }
    CBlockRig rig(11, 2, 48);
    std::vector<float> out;
    rig.Stream(v, 50, Sine(0.3, 500.0, 48000.0), Sine(0.3, 500.0, 48000.0), &out);
    const std::vector<float> steady(out.begin() + 960, out.end());
    v.SetParameterValue(MainDistVariant::kModuleTypeId, 1.0f);
    const size_t start = out.size();
    rig.Stream(v, 100, Sine(0.3, 500.0, 48000.0), Sine(0.3, 500.0, 48000.0), &out);
    EXPECT_EQ(v.GetRunningAlternative(), 1u);
    EXPECT_TRUE(AllClean(out));
    EXPECT_GT(Rms(out, out.size() - 960), 0.01);
    // Fade-out and fade-in are ramps: no step beyond the signals' own.
    const std::vector<float> after(out.end() - 960, out.end());
    EXPECT_LE(MaxStep(out, start), std::max(MaxStep(steady), MaxStep(after)) * 1.01);
}

} // namespace
