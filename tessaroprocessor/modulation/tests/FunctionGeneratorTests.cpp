// The breakpoint curve math, the function generator and the modulator-slot feedback forwarding.

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/modulation/CurveSegment.h"
#include "tessaroprocessor/modulation/FunctionGenerator.h"
#include "tessaroprocessor/modulation/ModSlotFeedback.h"
#include "tessaroprocessor/modulation/tests/ModulationSourceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using modsourcetest::MakeBreakpointData;
using Generator = FunctionGenerator<72, true>;

constexpr float kSampleRate = 4400.0f;
constexpr uint32_t kBlock = 44;

ModuleParam MakeTensionParam()
{
    return ModuleParam("Tension1", 1u, false, -1000.0f, 1000.0f, 1.0f, 0.5f);
}

// Runs a module block by block with one modulation-capable input pair and one output.
class Driver
{
public:
    Driver() : mInputStorage(2, std::vector<float>(kBlock + 4, 0.0f)), mOutput(kBlock, 0.0f)
    {
        for (auto& storage : mInputStorage)
        {
            mInputs.push_back(storage.data() + 4);
        }
        mOutputs[0] = mOutput.data();
    }
    ModuleBlock MakeBlock()
    {
        ModuleBlock block;
        block.mInputs = mInputs.data();
        block.mNumInputs = 2;
        block.mOutputs = mOutputs;
        block.mNumOutputs = 1;
        block.mNumFrames = kBlock;
        return block;
    }
    std::vector<float> Run(Module& module)
    {
        std::fill(mOutput.begin(), mOutput.end(), -99.0f);
        EXPECT_TRUE(RunModuleBlock(module, MakeBlock()));
        return mOutput;
    }
    void SetModulation(uint32_t input, float value)
    {
        mInputs[input][-1] = 1.0f;
        mInputs[input][0] = value;
    }

private:
    std::vector<std::vector<float>> mInputStorage;
    std::vector<float*> mInputs;
    float* mOutputs[1] = {nullptr};
    std::vector<float> mOutput;
};

// A generator set up to loop at 1 Hz with the given points, gated on.
void StartLooping(Generator& generator, const std::vector<FunctionPoint>& points, float rateHz = 1.0f)
{
    const std::vector<unsigned char> data = MakeBreakpointData(points);
    ASSERT_TRUE(generator.SetPointData(data.data(), data.size()));
    generator.Init(kSampleRate, kBlock);
    generator.SetParameterValue(IGenerator::eMode, 1.0f);
    generator.SetParameterValue(IGenerator::eRateUnSynced, rateHz);
    generator.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
}

// ---------------------------------------------------------------------------------------------------------------------
// Curve math

struct SEvalCase
{
    const char* mName;
    std::vector<FunctionPoint> mPoints;
    uint32_t mTensionMode;
    float mPosition;
    float mValue;
    float mNextPoint;
    float mPositionInSegment; // negative: not checked
};

TEST(CurveSegment, EvaluatesSegmentPointsAndMidpoints)
{
    const std::vector<FunctionPoint> ramp = {{0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 0.5f}};
    const std::vector<FunctionPoint> wrap = {{0.2f, 0.0f, 0.5f}, {0.8f, 1.0f, 0.5f}};
    const std::vector<FunctionPoint> jump = {
        {0.0f, 0.0f, 0.5f}, {0.5f, 0.2f, 0.5f}, {0.5f, 0.9f, 0.5f}, {1.0f, 1.0f, 0.5f}};
    const std::vector<FunctionPoint> fastRise = {{0.0f, 0.0f, 0.4995f}, {1.0f, 1.0f, 0.5f}};
    const std::vector<FunctionPoint> slowRise = {{0.0f, 0.0f, 0.5005f}, {1.0f, 1.0f, 0.5f}};
    const std::vector<FunctionPoint> stepAtStart = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.5f}};
    const std::vector<FunctionPoint> stepAtEnd = {{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.5f}};
    const std::vector<FunctionPoint> single = {{0.25f, 0.8f, 0.5f}};
    const std::vector<SEvalCase> cases = {
        {"ramp start", ramp, 0, 0.0f, 0.0f, 1.0f, 0.0f},
        {"ramp middle", ramp, 0, 0.5f, 0.5f, 1.0f, 0.5f},
        {"ramp quarter", ramp, 0, 0.25f, 0.25f, 1.0f, 0.25f},
        {"ramp at phase 1", ramp, 0, 1.0f, 1.0f, 2.0f, 1.0f},
        {"wrap segment before the first point", wrap, 0, 0.1f, 0.25f, 2.0f, 0.75f},
        {"wrap segment after the last point", wrap, 0, 0.9f, 0.75f, 2.0f, 0.25f},
        {"inner segment", wrap, 0, 0.5f, 0.5f, 1.0f, 0.5f},
        {"before a vertical jump", jump, 0, 0.25f, 0.1f, 1.0f, 0.5f},
        {"on a vertical jump", jump, 0, 0.5f, 0.9f, 3.0f, 0.0f},
        {"after a vertical jump", jump, 0, 0.75f, 0.95f, 3.0f, 0.5f},
        {"negative tension rises fast", fastRise, 0, 0.5f, 0.6224593f, 1.0f, 0.5f},
        {"positive tension rises slowly", slowRise, 0, 0.5f, 0.3775407f, 1.0f, 0.5f},
        {"tension -1000 jumps at the start", stepAtStart, 0, 0.1f, 1.0f, 1.0f, 0.1f},
        {"tension 1000 jumps at the end", stepAtEnd, 0, 0.9f, 0.0f, 1.0f, 0.9f},
        {"power cosine straight is the half cosine", ramp, 1, 0.25f, 0.1464466f, 1.0f, 0.25f},
        {"power cosine middle", ramp, 1, 0.5f, 0.5f, 1.0f, 0.5f},
        {"power cosine positive tension", slowRise, 1, 0.5f, 0.3026312f, 1.0f, 0.5f},
        {"power cosine negative tension", fastRise, 1, 0.5f, 0.6973688f, 1.0f, 0.5f},
        {"unknown tension mode", ramp, 2, 0.5f, 0.0f, 1.0f, 0.5f},
        {"single point", single, 0, 0.5f, 0.8f, 1.0f, 0.25f},
        {"single point before it", single, 0, 0.1f, 0.8f, 1.0f, 0.85f},
    };
    const ModuleParam tension = MakeTensionParam();
    for (const SEvalCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        const SBreakpointValue r = EvaluateBreakpoints(c.mPoints.data(), static_cast<uint32_t>(c.mPoints.size()),
                                                       c.mPosition, -1.0f, c.mTensionMode, tension);
        EXPECT_TRUE(r.mHasFeedback);
        EXPECT_NEAR(r.mValue, c.mValue, 2e-4f);
        EXPECT_EQ(r.mNextPoint, c.mNextPoint);
        EXPECT_NEAR(r.mPositionInSegment, c.mPositionInSegment, 1e-5f);
    }
}

TEST(CurveSegment, EmptyListHasNoValueAndNoFeedback)
{
    const ModuleParam tension = MakeTensionParam();
    const SBreakpointValue r = EvaluateBreakpoints(nullptr, 0, 0.5f, -1.0f, 0, tension);
    EXPECT_FALSE(r.mHasFeedback);
    EXPECT_EQ(r.mValue, 0.0f);
}

TEST(CurveSegment, StartOverrideReplacesTheSegmentStart)
{
    const std::vector<FunctionPoint> ramp = {{0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 0.5f}};
    const ModuleParam tension = MakeTensionParam();
    EXPECT_NEAR(EvaluateBreakpoints(ramp.data(), 2, 0.5f, 0.6f, 0, tension).mValue, 0.8f, 1e-6f);
}

TEST(CurveSegment, ExponentialSegmentEdges)
{
    EXPECT_EQ(InterpolateExponentialSegment(0.5f, 0.2f, 0.5f, 0.6f, 0.5f, 3.0f), 0.4f);
    EXPECT_EQ(InterpolateExponentialSegment(0.0f, 0.2f, 1.0f, 0.6f, 0.5f, 1000.0f), 0.2f);
    EXPECT_EQ(InterpolateExponentialSegment(0.0f, 0.2f, 1.0f, 0.6f, 0.5f, -1000.0f), 0.6f);
    EXPECT_NEAR(InterpolateExponentialSegment(0.0f, 0.0f, 2.0f, 1.0f, 0.5f, 0.0f), 0.25f, 1e-7f);
    // Falling segments and positions outside the segment stay between the ends.
    EXPECT_NEAR(InterpolateExponentialSegment(0.0f, 1.0f, 1.0f, 0.0f, 0.5f, -1.0f), 0.3775407f, 1e-5f);
    for (const float x : {-0.5f, 1.5f})
    {
        const float v = InterpolateExponentialSegment(0.0f, 0.2f, 1.0f, 0.6f, x, -20.0f);
        EXPECT_GE(v, 0.2f);
        EXPECT_LE(v, 0.6f);
    }
}

TEST(CurveSegment, OutputTransform)
{
    struct SCase
    {
        float mValue;
        bool mBipolar;
        float mScale;
        float mExpected;
    };
    const SCase cases[] = {
        {0.0f, true, 1.0f, -1.0f}, {0.5f, true, 1.0f, 0.0f},   {1.0f, true, 1.0f, 1.0f},   {1.0f, true, 0.5f, 0.5f},
        {0.3f, false, 1.0f, 0.3f}, {0.3f, false, -1.0f, 0.7f}, {0.0f, false, -0.5f, 0.5f}, {0.3f, false, 0.5f, 0.15f},
    };
    for (const SCase& c : cases)
    {
        EXPECT_NEAR(TransformBreakpointOutput(c.mValue, c.mBipolar, c.mScale), c.mExpected, 1e-6f)
            << c.mValue << " bipolar " << c.mBipolar << " scale " << c.mScale;
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Breakpoint data blocks

TEST(BreakpointBlock, AcceptsAndRejectsBlocks)
{
    const std::vector<FunctionPoint> one = {{0.5f, 0.25f, 0.5f}};
    const std::vector<FunctionPoint> nanX = {{std::nanf(""), 0.25f, 0.5f}};
    const std::vector<FunctionPoint> infCurve = {{0.5f, 0.25f, INFINITY}};
    std::vector<FunctionPoint> full(72);
    std::vector<FunctionPoint> tooMany(73);
    for (uint32_t k = 0; k < 73; ++k)
    {
        tooMany[k] = {static_cast<float>(k) / 73.0f, 0.5f, 0.5f};
        if (k < 72)
        {
            full[k] = tooMany[k];
        }
    }
    struct SCase
    {
        const char* mName;
        std::vector<unsigned char> mBytes;
        EBreakpointBlockResult mResult;
        size_t mCount; // point count afterwards (the list holds 2 points before each case)
    };
    std::vector<unsigned char> fifteen = MakeBreakpointData(one);
    fifteen.pop_back();
    const std::vector<SCase> cases = {
        {"count 0 in 4 bytes", MakeBreakpointData({}), EBreakpointBlockResult::eAccepted, 0},
        {"3 bytes", {0, 0, 0}, EBreakpointBlockResult::eTooShort, 2},
        {"count 1 in 15 bytes", fifteen, EBreakpointBlockResult::eTooShort, 2},
        {"count 1 in 16 bytes", MakeBreakpointData(one), EBreakpointBlockResult::eAccepted, 1},
        {"trailing bytes", MakeBreakpointData(one, 1, 7), EBreakpointBlockResult::eAccepted, 1},
        {"count above the bytes", MakeBreakpointData(one, 3), EBreakpointBlockResult::eTooShort, 2},
        {"count that overflows", MakeBreakpointData(one, 0xFFFFFFFFu), EBreakpointBlockResult::eTooShort, 2},
        {"72 points", MakeBreakpointData(full), EBreakpointBlockResult::eAccepted, 72},
        {"73 points", MakeBreakpointData(tooMany), EBreakpointBlockResult::eTooManyPoints, 2},
        {"NaN", MakeBreakpointData(nanX), EBreakpointBlockResult::eNotFinite, 2},
        {"infinity", MakeBreakpointData(infCurve), EBreakpointBlockResult::eNotFinite, 2},
    };
    const std::vector<FunctionPoint> before = {{0.0f, 0.1f, 0.5f}, {1.0f, 0.9f, 0.5f}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        std::vector<FunctionPoint> points = before;
        points.reserve(kMaxFunctionPoints);
        EXPECT_EQ(ReadBreakpointBlock(c.mBytes.data(), c.mBytes.size(), kMaxFunctionPoints, points), c.mResult);
        ASSERT_EQ(points.size(), c.mCount);
        if (c.mResult != EBreakpointBlockResult::eAccepted)
        {
            EXPECT_EQ(points[1].y, 0.9f);
        }
    }
    std::vector<FunctionPoint> points;
    EXPECT_EQ(ReadBreakpointBlock(nullptr, 16, kMaxFunctionPoints, points), EBreakpointBlockResult::eTooShort);
}

TEST(BreakpointBlock, OrdersPointsAndLimitsCoordinates)
{
    const std::vector<FunctionPoint> sent = {
        {0.75f, 0.3f, 0.1f}, {0.25f, 1.5f, 0.5f}, {0.5f, 0.2f, 0.5f}, {0.5f, 0.9f, 0.5f}, {-1.0f, -0.5f, 0.5f}};
    const std::vector<unsigned char> bytes = MakeBreakpointData(sent);
    std::vector<FunctionPoint> points;
    points.reserve(kMaxFunctionPoints);
    ASSERT_EQ(ReadBreakpointBlock(bytes.data(), bytes.size(), kMaxFunctionPoints, points),
              EBreakpointBlockResult::eAccepted);
    ASSERT_EQ(points.size(), 5u);
    const float xs[] = {0.0f, 0.25f, 0.5f, 0.5f, 0.75f};
    const float ys[] = {0.0f, 1.0f, 0.2f, 0.9f, 0.3f};
    for (uint32_t k = 0; k < 5; ++k)
    {
        EXPECT_EQ(points[k].x, xs[k]) << k;
        EXPECT_EQ(points[k].y, ys[k]) << k;
    }
    EXPECT_EQ(points[4].curve, 0.1f);
}

// ---------------------------------------------------------------------------------------------------------------------
// Function generator

TEST(FunctionGenerator, ParameterTable)
{
    Generator generator("Func");
    EXPECT_EQ(generator.GetNumParameters(), 387u);
    struct SRow
    {
        uint32_t mId;
        const char* mName;
        float mPlain;
    };
    const SRow rows[] = {
        {0, "Mode", 0.0f},
        {13, "Swing", 50.0f},
        {14, "LastActivePointIndex", 2.0f},
        {15, "RandomAmount", 0.0f},
        {16, "Bipolar", 0.0f},
        {17, "Scale", 1.0f},
        {18, "FeedbackNextPoint", 0.0f},
        {19, "FeedbackPositionInSegment", 0.0f},
        {20, "TensionMode", 0.0f},
        {21, "PointX1", 0.0f},
        {27, "PointX7", 0.0f},
        {92, "PointX72", 0.0f},
        {93, "PointY1", 0.0f},
        {164, "PointY72", 0.0f},
        {165, "Tension1", -1000.0f},
        {235, "Tension71", -1000.0f},
        {236, "RandomX1", 0.0f},
        {307, "RandomX72", 0.0f},
        {308, "RandomY1", 0.0f},
        {379, "RandomY72", 0.0f},
        {380, "CntrlSrc", 0.0f},
        {381, "OutputValue", 0.0f},
        {382, "Smooth", 1e-05f},
        {383, "Destination", 0.0f},
        {384, "Amount", -1.0f},
        {385, "GateOut", 0.0f},
        {386, "ConfResetToLastAfterOneIsFinished", 1.0f},
    };
    for (const SRow& row : rows)
    {
        FixedParamNameBuffer<128> name;
        generator.GetParameterName(row.mId, name);
        EXPECT_EQ(std::string(name.GetText()), std::string("Func_") + row.mName) << row.mId;
        EXPECT_NEAR(generator.GetParameterValue(row.mId), row.mPlain, 1e-6f) << row.mName;
    }
    // Ranges of the discrete and mapped parameters.
    EXPECT_EQ(generator.GetParameter(Generator::eLastActivePointIndex).mMax, 71.0f);
    EXPECT_EQ(generator.GetParameter(Generator::eFeedbackNextPoint).mMax, 72.0f);
    EXPECT_EQ(generator.GetParameter(Generator::eTension1 + 70).mMax, 1000.0f);
    EXPECT_EQ(generator.GetParameter(Generator::eScale).mMin, -1.0f);
    generator.SetParameterNormalized(Generator::eSmooth, 1.0f);
    EXPECT_EQ(generator.GetParameterValue(Generator::eSmooth), 1.0f);
}

TEST(FunctionGenerator, OutputFollowsTheCurveAtThePhase)
{
    struct SCase
    {
        const char* mName;
        float mBipolar;
        float mScale;
    };
    const SCase cases[] = {{"unipolar", 0.0f, 1.0f}, {"bipolar", 1.0f, 1.0f}, {"inverted", 0.0f, -1.0f}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        Generator generator("Func");
        generator.SetParameterValue(Generator::eBipolar, c.mBipolar);
        generator.SetParameterValue(Generator::eScale, c.mScale);
        StartLooping(generator, {{0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 0.5f}});
        Driver driver;
        float lastPhase = 0.0f;
        for (int b = 0; b < 150; ++b)
        {
            const std::vector<float> out = driver.Run(generator);
            for (uint32_t k = 0; k < kBlock; ++k)
            {
                const float p = generator.GetPhaseLane()[k];
                ASSERT_NEAR(out[k], TransformBreakpointOutput(p, c.mBipolar > 0.5f, c.mScale), 1e-5f)
                    << "block " << b << " frame " << k;
                ASSERT_FALSE(std::isnan(out[k]));
            }
            lastPhase = generator.GetPhaseLane()[kBlock - 1];
        }
        EXPECT_NEAR(generator.GetParameterValue(Generator::eFeedbackPositionInSegment), lastPhase, 1e-5f);
        EXPECT_EQ(generator.GetParameterValue(Generator::eFeedbackNextPoint), 1.0f);
        EXPECT_NEAR(generator.GetParameterValue(Generator::eOutputValue),
                    TransformBreakpointOutput(lastPhase, c.mBipolar > 0.5f, c.mScale), 1e-5f);
    }
}

TEST(FunctionGenerator, ScaleInputModulatesTheOutput)
{
    Generator generator("Func");
    StartLooping(generator, {{0.0f, 1.0f, 0.5f}});
    Driver driver;
    // Scale normalized 1 (plain 1) minus 0.25 of modulation: normalized 0.75, plain 0.5.
    driver.SetModulation(1, -0.25f);
    const std::vector<float> out = driver.Run(generator);
    EXPECT_NEAR(out[kBlock - 1], 0.5f, 1e-6f);
}

TEST(FunctionGenerator, SlewLimitsTheStep)
{
    struct SCase
    {
        const char* mName;
        float mControlRate;
        uint32_t mFramesPerStep;
    };
    const SCase cases[] = {{"per sample", 0.0f, 1}, {"control rate", 1.0f, kBlock}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        Generator generator("Func");
        generator.SetParameterNormalized(IGenerator::eControlRate, c.mControlRate);
        generator.SetParameterNormalized(Generator::eSmooth, 1.0f);
        // Start value 0 (no points at the reset), then a constant 1.
        StartLooping(generator, {});
        const std::vector<unsigned char> data = MakeBreakpointData({{0.0f, 1.0f, 0.5f}});
        ASSERT_TRUE(generator.SetPointData(data.data(), data.size()));
        Driver driver;
        const float step = static_cast<float>(c.mFramesPerStep) / (0.3f * kSampleRate);
        std::vector<float> firsts;
        float previous = 0.0f;
        // A full-range change takes 0.3 s: 1320 frames, 30 blocks.
        for (int b = 0; b < 32; ++b)
        {
            const std::vector<float> out = driver.Run(generator);
            const uint32_t frames = c.mControlRate > 0.5f ? 1 : kBlock;
            for (uint32_t k = 0; k < frames; ++k)
            {
                EXPECT_LE(out[k] - previous, step * 1.0001f);
                EXPECT_GE(out[k], previous);
                previous = out[k];
            }
            firsts.push_back(out[0]);
        }
        EXPECT_NEAR(generator.GetSlewStep(), step, step * 1e-5f);
        EXPECT_LT(firsts[27], 1.0f);
        EXPECT_EQ(firsts[31], 1.0f);
    }
}

TEST(FunctionGenerator, MinimumSmoothFollowsAtOnce)
{
    Generator generator("Func");
    StartLooping(generator, {});
    const std::vector<unsigned char> data = MakeBreakpointData({{0.0f, 1.0f, 0.5f}});
    ASSERT_TRUE(generator.SetPointData(data.data(), data.size()));
    Driver driver;
    EXPECT_EQ(driver.Run(generator)[0], 1.0f);
}

TEST(FunctionGenerator, GateReleaseClearsTheFeedback)
{
    Generator generator("Func");
    StartLooping(generator, {{0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 0.5f}});
    Driver driver;
    for (int b = 0; b < 10; ++b)
    {
        driver.Run(generator);
    }
    ASSERT_GT(generator.GetParameterValue(Generator::eFeedbackPositionInSegment), 0.0f);
    ASSERT_EQ(generator.GetParameterValue(Generator::eFeedbackNextPoint), 1.0f);
    generator.SetParameterNormalized(IGenerator::eGateIn, 0.0f);
    generator.UpdateParameters(driver.MakeBlock());
    EXPECT_EQ(generator.GetParameterValue(Generator::eFeedbackPositionInSegment), 0.0f);
    EXPECT_EQ(generator.GetParameterValue(Generator::eFeedbackNextPoint), 0.0f);
}

TEST(FunctionGenerator, FinishedOneShotHoldsTheLastActivePoint)
{
    struct SCase
    {
        const char* mName;
        float mLastActive;
        float mConfReset;
        float mHeld;
    };
    // Points 1 and 2 form a vertical jump at x = 0.5: holding the later one holds the earlier one's value.
    const SCase cases[] = {
        {"jump holds the earlier point", 2.0f, 1.0f, 0.2f},
        {"plain point", 3.0f, 1.0f, 1.0f},
        {"index beyond the points", 10.0f, 1.0f, 0.0f},
        {"without the hold the resting phase just before the end", 2.0f, 0.0f, 1.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        Generator generator("Func");
        generator.SetParameterValue(Generator::eLastActivePointIndex, c.mLastActive);
        generator.SetParameterNormalized(Generator::eConfResetToLastAfterOneIsFinished, c.mConfReset);
        StartLooping(generator, {{0.0f, 0.0f, 0.5f}, {0.5f, 0.2f, 0.5f}, {0.5f, 0.9f, 0.5f}, {1.0f, 1.0f, 0.5f}},
                     10.0f);
        generator.SetParameterValue(IGenerator::eMode, 0.0f);
        Driver driver;
        bool sawGate = false;
        std::vector<float> out;
        // 0.1 s per cycle: 10 blocks.
        for (int b = 0; b < 20; ++b)
        {
            out = driver.Run(generator);
            sawGate = sawGate || generator.GetParameterValue(Generator::eGateOut) > 0.5f;
        }
        EXPECT_TRUE(generator.IsOneShotDone());
        EXPECT_TRUE(sawGate);
        EXPECT_EQ(generator.GetParameterValue(Generator::eGateOut), 0.0f);
        EXPECT_NEAR(out[kBlock - 1], c.mHeld, 1e-4f);
    }
}

TEST(FunctionGenerator, SeventyTwoPointsReachTheLastFeedbackIndex)
{
    std::vector<FunctionPoint> points;
    for (uint32_t k = 0; k < 72; ++k)
    {
        points.push_back({static_cast<float>(k) / 72.0f, static_cast<float>(k % 2), 0.5f});
    }
    Generator generator("Func");
    const std::vector<unsigned char> data = MakeBreakpointData(points);
    ASSERT_TRUE(generator.SetPointData(data.data(), data.size()));
    ASSERT_EQ(generator.GetPoints().size(), 72u);
    EXPECT_NEAR(generator.Evaluate(71.5f / 72.0f), 0.5f, 1e-4f);
    EXPECT_EQ(generator.GetParameterValue(Generator::eFeedbackNextPoint), 72.0f);
    EXPECT_NEAR(generator.GetParameterValue(Generator::eFeedbackPositionInSegment), 0.5f, 1e-3f);
    EXPECT_NEAR(generator.Evaluate(10.5f / 72.0f), 0.5f, 1e-4f);
    EXPECT_EQ(generator.GetParameterValue(Generator::eFeedbackNextPoint), 11.0f);
    // A 73-point block is refused and the 72 points stay.
    points.push_back({1.0f, 0.0f, 0.5f});
    const std::vector<unsigned char> tooMany = MakeBreakpointData(points);
    EXPECT_FALSE(generator.SetPointData(tooMany.data(), tooMany.size()));
    EXPECT_EQ(generator.GetPoints().size(), 72u);
}

class CRecordingObserver : public IGeneratorObserver
{
public:
    void OnParameterChanged(uint32_t index, float value) override { mCalls.emplace_back(index, value); }
    std::vector<std::pair<uint32_t, float>> mCalls;
};

TEST(FunctionGenerator, ObserversHearTheOutputParameters)
{
    Generator generator("Func");
    CRecordingObserver observer;
    generator.AddObserver(observer);
    StartLooping(generator, {{0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 0.5f}});
    Driver driver;
    observer.mCalls.clear();
    driver.Run(generator);
    uint32_t outputValueCalls = 0;
    uint32_t gateOutCalls = 0;
    for (const auto& call : observer.mCalls)
    {
        outputValueCalls += call.first == Generator::eOutputValue ? 1 : 0;
        gateOutCalls += call.first == Generator::eGateOut ? 1 : 0;
    }
    EXPECT_GE(outputValueCalls, 1u);
    EXPECT_EQ(gateOutCalls, 0u);
    // The last OutputValue call carries the normalized value of the output (linear -1..1).
    for (auto it = observer.mCalls.rbegin(); it != observer.mCalls.rend(); ++it)
    {
        if (it->first == Generator::eOutputValue)
        {
            EXPECT_NEAR(it->second, 0.5f + 0.5f * generator.GetCurrentOutput(), 1e-6f);
            break;
        }
    }
    generator.RemoveObserver(observer);
}

// ---------------------------------------------------------------------------------------------------------------------
// Feedback forwarding

TEST(ModSlotFeedback, ForwardsWithTheSlotOffsets)
{
    std::vector<std::pair<unsigned, float>> received;
    const ModSlotFeedbackCallback manager = [&received](unsigned index, float value)
    { received.emplace_back(index, value); };
    ModSlotFeedbackCallback sequencers[kNumModSlots];
    ModSlotFeedbackCallback voiceModulators[kNumModSlots];
    ModSlotFeedbackCallback* sequencerSlots[kNumModSlots];
    ModSlotFeedbackCallback* voiceModulatorSlots[kNumModSlots];
    for (uint32_t k = 0; k < kNumModSlots; ++k)
    {
        sequencerSlots[k] = &sequencers[k];
        voiceModulatorSlots[k] = &voiceModulators[k];
    }
    InstallModSlotFeedbackForwarding(manager, sequencerSlots, voiceModulatorSlots);

    const unsigned sequencerOffsets[kNumModSlots] = {0, 565, 1130, 1695, 2260, 2825};
    const unsigned voiceOffsets[kNumModSlots] = {526, 1091, 1656, 2221, 2786, 3351};
    for (uint32_t k = 0; k < kNumModSlots; ++k)
    {
        received.clear();
        sequencers[k](7, 0.5f);
        voiceModulators[k](3, -1.0f);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0], std::make_pair(sequencerOffsets[k] + 7, 0.5f)) << "slot " << k + 1;
        EXPECT_EQ(received[1], std::make_pair(voiceOffsets[k] + 3, -1.0f)) << "slot " << k + 1;
    }
    received.clear();
    sequencers[2](5, 0.25f);
    voiceModulators[5](0, 1.0f);
    EXPECT_EQ(received[0], std::make_pair(1135u, 0.25f));
    EXPECT_EQ(received[1], std::make_pair(3351u, 1.0f));
}

TEST(ModSlotFeedback, EmptyManagerCallbackDropsTheReport)
{
    const ModSlotFeedbackCallback empty;
    const ModSlotFeedbackCallback forward = MakeVoiceModulatorFeedbackForwarder(empty, 2);
    EXPECT_NO_THROW(forward(1, 0.5f));
    const ModSlotFeedbackForwarder none(nullptr, 3);
    EXPECT_NO_THROW(none(1, 0.5f));
    EXPECT_EQ(none.GetOffset(), 3u);
}

} // namespace
