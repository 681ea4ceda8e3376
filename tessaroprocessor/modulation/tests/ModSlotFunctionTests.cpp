// The modulator-slot function: parameters, data blocks, one-shot end hold, envelope and loop modes, post filter.

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/modulation/ModSlotFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using Func = ModFunction<72, true>;

constexpr float kSampleRate = 4400.0f;
constexpr uint32_t kBlock = 44;

std::vector<unsigned char> MakeBlock(const std::vector<FunctionPoint>& points)
{
    std::vector<unsigned char> bytes(4 + 12 * points.size(), 0);
    const auto count = static_cast<uint32_t>(points.size());
    for (int k = 0; k < 4; ++k)
    {
        bytes[k] = static_cast<unsigned char>(count >> (8 * k));
    }
    if (!points.empty())
    {
        std::memcpy(bytes.data() + 4, points.data(), 12 * points.size());
    }
    return bytes;
}

// Rises to 1 at x = 0.25, falls to 0.5 at 0.5 and to 0 at the end.
const std::vector<FunctionPoint> kShape = {
    {0.0f, 0.0f, 0.5f}, {0.25f, 1.0f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.5f}};

class ModFunctionTest : public ::testing::Test
{
protected:
    ModFunctionTest() : mOutput(kBlock, 0.0f)
    {
        mOutputs[0] = mOutput.data();
        mBlock.mInputs = nullptr;
        mBlock.mNumInputs = 0;
        mBlock.mOutputs = mOutputs;
        mBlock.mNumOutputs = 1;
        mBlock.mNumFrames = kBlock;
    }

    // Set up as a slot does (control rate), at 1 Hz, with the shape's points.
    void SetUp() override
    {
        mFunc.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
        mFunc.SetParameterNormalized(Func::eEnvMode, 0.0f);
        const std::vector<unsigned char> data = MakeBlock(kShape);
        ASSERT_TRUE(mFunc.SetFunctionData(data.data(), data.size()));
        mFunc.Init(kSampleRate, kBlock);
        mFunc.SetParameterValue(IGenerator::eRateUnSynced, 1.0f);
    }

    void Gate(bool on) { mFunc.SetParameterNormalized(IGenerator::eGateIn, on ? 1.0f : 0.0f); }

    // Runs one block; returns the block's (control-rate) value.
    float Run()
    {
        mOutput[0] = -99.0f;
        EXPECT_TRUE(RunModuleBlock(mFunc, mBlock));
        EXPECT_FALSE(std::isnan(mOutput[0]));
        return mOutput[0];
    }

    Func mFunc;
    std::vector<float> mOutput;
    float* mOutputs[1] = {nullptr};
    ModuleBlock mBlock;
};

TEST_F(ModFunctionTest, ParameterTableAndSlotDefaults)
{
    Func func;
    EXPECT_EQ(func.GetName(), "ModFunction");
    EXPECT_EQ(func.GetNumInputs(), 2u);
    EXPECT_EQ(func.GetNumOutputs(), 1u);
    EXPECT_EQ(func.GetNumParameters(), 392u);
    struct SRow
    {
        uint32_t mId;
        const char* mName;
        float mPlain;
        float mMin;
        float mMax;
    };
    const SRow rows[] = {
        {0, "Mode", 0.5f, 0.0f, 2.0f},
        {2, "RateUnSynced", 0.025f, 0.025f, 50.0f},
        {5, "RateSyncedType", 0.0f, 0.0f, 4.0f},
        {17, "Scale", 1.0f, 0.0f, 1.0f},
        {387, "LoopOn", 0.0f, 0.0f, 1.0f},
        {388, "SustainPoint", 1.0f, 1.0f, 72.0f},
        {389, "LoopStartPoint", 1.0f, 1.0f, 72.0f},
        {390, "EnvMode", 0.0f, 0.0f, 1.0f},
        {391, "LPFSmoothTime", 1e-05f, 1e-05f, 4.0f},
    };
    for (const SRow& row : rows)
    {
        FixedParamNameBuffer<128> name;
        func.GetParameterName(row.mId, name);
        EXPECT_EQ(std::string(name.GetText()), std::string("ModFunction_") + row.mName);
        EXPECT_NEAR(func.GetParameterValue(row.mId), row.mPlain, 1e-6f) << row.mName;
        EXPECT_NEAR(func.GetParameter(row.mId).mMin, row.mMin, 1e-6f) << row.mName;
        EXPECT_NEAR(func.GetParameter(row.mId).mMax, row.mMax, 1e-6f) << row.mName;
    }
    EXPECT_EQ(func.GetParameterNormalized(Func::eConfResetToLastAfterOneIsFinished), 0.0f);
    EXPECT_EQ(func.GetRateLayout(), static_cast<uint32_t>(IGenerator::eRateLayoutSelector));
    func.SetParameterNormalized(IGenerator::eRateUnSynced, 1.0f);
    EXPECT_NEAR(func.GetParameterValue(IGenerator::eRateUnSynced), 50.0f, 1e-3f);
    // Idle until a gate arrives.
    EXPECT_TRUE(func.IsOneShotDone());
}

TEST_F(ModFunctionTest, DataBlockReplacesThePoints)
{
    const std::vector<unsigned char> empty = MakeBlock({});
    std::vector<unsigned char> shortBlock = MakeBlock({{0.5f, 0.5f, 0.5f}});
    shortBlock.pop_back();
    EXPECT_FALSE(mFunc.SetFunctionData(shortBlock.data(), shortBlock.size()));
    EXPECT_EQ(mFunc.GetPoints().size(), kShape.size());
    EXPECT_FALSE(mFunc.SetFunctionData(nullptr, 0));
    EXPECT_TRUE(mFunc.SetFunctionData(empty.data(), empty.size()));
    EXPECT_TRUE(mFunc.GetPoints().empty());
    // An empty function outputs 0 whatever runs.
    Gate(true);
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_EQ(Run(), 0.0f);
    }
}

TEST_F(ModFunctionTest, OneShotRunsOnceAndHoldsTheEnd)
{
    Gate(true);
    std::vector<float> values;
    int retriggers = 0;
    for (int b = 0; b < 150; ++b)
    {
        values.push_back(Run());
        retriggers += mFunc.IsRetriggered() ? 1 : 0;
    }
    // 0.01 cycle per block from phase 0: the points at blocks 25 and 50, the last segment's midpoint at block 75.
    EXPECT_NEAR(values[0], 0.0f, 1e-4f);
    EXPECT_NEAR(values[10], 0.4f, 1e-3f);
    EXPECT_NEAR(values[25], 1.0f, 1e-3f);
    EXPECT_NEAR(values[50], 0.5f, 1e-3f);
    EXPECT_NEAR(values[75], 0.25f, 1e-3f);
    EXPECT_TRUE(mFunc.IsOneShotDone());
    EXPECT_EQ(values.back(), 0.0f);
    EXPECT_EQ(mFunc.GetParameterValue(Func::eGateOut), 0.0f);
    EXPECT_EQ(retriggers, 1);
}

TEST_F(ModFunctionTest, LoopPlayModeRepeats)
{
    mFunc.SetParameterValue(IGenerator::eMode, 1.0f);
    Gate(true);
    std::vector<float> values;
    for (int b = 0; b < 300; ++b)
    {
        values.push_back(Run());
    }
    EXPECT_FALSE(mFunc.IsOneShotDone());
    // One cycle is 100 blocks: the second and third cycles repeat the first.
    for (int b = 0; b < 100; ++b)
    {
        EXPECT_NEAR(values[b + 100], values[b + 200], 2e-3f) << b;
    }
    EXPECT_NEAR(values[125], 1.0f, 1e-3f);
}

TEST_F(ModFunctionTest, EnvelopeModeHoldsTheSustainPointUntilRelease)
{
    mFunc.SetParameterValue(Func::eEnvMode, 1.0f);
    mFunc.SetParameterValue(Func::eSustainPoint, 3.0f);
    Gate(true);
    float value = 0.0f;
    for (int b = 0; b < 200; ++b)
    {
        value = Run();
    }
    EXPECT_TRUE(mFunc.IsEnvelopeModeActive());
    EXPECT_NEAR(value, 0.5f, 1e-4f);
    EXPECT_NEAR(mFunc.GetPlayPosition(), 0.5f, 1e-6f);
    EXPECT_EQ(mFunc.GetParameterValue(Func::eFeedbackNextPoint), 3.0f);
    EXPECT_EQ(mFunc.GetParameterValue(Func::eGateOut), 1.0f);

    Gate(false);
    std::vector<float> release;
    for (int b = 0; b < 80; ++b)
    {
        release.push_back(Run());
    }
    // From the sustain value down the last segment to 0, never rising.
    EXPECT_NEAR(release[0], 0.49f, 0.02f);
    for (size_t k = 1; k < release.size(); ++k)
    {
        EXPECT_LE(release[k], release[k - 1] + 1e-6f) << k;
    }
    EXPECT_NEAR(release[24], 0.25f, 0.03f);
    EXPECT_EQ(release.back(), 0.0f);
    EXPECT_EQ(mFunc.GetParameterValue(Func::eGateOut), 0.0f);
}

TEST_F(ModFunctionTest, EnvelopeLoopCyclesBetweenLoopStartAndSustain)
{
    struct SCase
    {
        const char* mName;
        float mLoopStart;
        bool mLoops;
    };
    const SCase cases[] = {{"loop from point 2 to 3", 2.0f, true}, {"loop start on the sustain point", 3.0f, false}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        Func func;
        func.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
        const std::vector<unsigned char> data = MakeBlock(kShape);
        ASSERT_TRUE(func.SetFunctionData(data.data(), data.size()));
        func.Init(kSampleRate, kBlock);
        func.SetParameterValue(IGenerator::eRateUnSynced, 1.0f);
        func.SetParameterValue(Func::eEnvMode, 1.0f);
        func.SetParameterValue(Func::eLoopOn, 1.0f);
        func.SetParameterValue(Func::eSustainPoint, 3.0f);
        func.SetParameterValue(Func::eLoopStartPoint, c.mLoopStart);
        func.SetParameterNormalized(IGenerator::eGateIn, 1.0f);

        mBlock.mOutputs = mOutputs;
        int retriggers = 0;
        float lowest = 2.0f;
        float highest = -1.0f;
        float maxPosition = 0.0f;
        for (int b = 0; b < 400; ++b)
        {
            ASSERT_TRUE(RunModuleBlock(func, mBlock));
            if (b >= 60)
            {
                retriggers += func.IsRetriggered() ? 1 : 0;
                lowest = std::min(lowest, mOutput[0]);
                highest = std::max(highest, mOutput[0]);
                maxPosition = std::max(maxPosition, func.GetPlayPosition());
            }
        }
        EXPECT_LE(maxPosition, 0.5f);
        EXPECT_GE(lowest, 0.5f - 1e-4f);
        if (c.mLoops)
        {
            // Passes of 0.25 cycle (25 blocks): the output swings between the two points' values and the gate rises
            // once per pass.
            EXPECT_GT(highest, 0.95f);
            EXPECT_GE(retriggers, 12);
            EXPECT_LE(retriggers, 14);
        }
        else
        {
            EXPECT_NEAR(highest, 0.5f, 1e-4f);
            EXPECT_EQ(retriggers, 0);
        }
    }
}

TEST_F(ModFunctionTest, PostFilterCoefficients)
{
    struct SCase
    {
        const char* mName;
        float mControlRate;
        float mTime;
        double mCoefficient;
    };
    const SCase cases[] = {
        {"slowest, per sample", 0.0f, 4.0f, 1.0 - std::exp(-1.0 / (0.8 * kSampleRate))},
        {"slowest, control rate", 1.0f, 4.0f, 1.0 - std::exp(-44.0 / (0.8 * kSampleRate))},
        {"fastest passes", 1.0f, 1e-05f, 1.0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        Func func;
        func.SetParameterNormalized(IGenerator::eControlRate, c.mControlRate);
        func.Init(kSampleRate, kBlock);
        func.SetParameterValue(Func::eLPFSmoothTime, c.mTime);
        ASSERT_TRUE(RunModuleBlock(func, mBlock));
        EXPECT_NEAR(func.GetPostFilterCoefficient(), c.mCoefficient, c.mCoefficient * 1e-4);
    }
}

TEST_F(ModFunctionTest, PostFilterSmoothsAndRestartsWithoutGlide)
{
    mFunc.SetParameterValue(Func::eLPFSmoothTime, 1.0f);
    Gate(true);
    EXPECT_EQ(Run(), 0.0f);
    // The ramp to the peak (1 at block 25) is delayed by the filter.
    for (int b = 1; b <= 25; ++b)
    {
        Run();
    }
    EXPECT_GT(mOutput[0], 0.3f);
    EXPECT_LT(mOutput[0], 0.9f);
    // A retrigger starts from the function's start again at once, not gliding from where the filter was.
    Gate(false);
    Run();
    Gate(true);
    EXPECT_EQ(Run(), 0.0f);
}

} // namespace
