// The breakpoint curve tool (parameters, tables, evaluation, data blocks) and the MIDI remap curves built on it.

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/modulation/FunctionTool.h"
#include "tessaroprocessor/modulation/MidiRemapCurves.h"
#include "tessaroprocessor/modulation/tests/ModulationSourceTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using modsourcetest::MakeBreakpointData;
using Tool = FunctionTool<4, true>;
using Remap = MidiRemapCurves<6, true>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kCurveGain = 0.28721693;

// A point's stored (normalized) tension for a plain tension -1000..1000.
float StoredTension(float plain)
{
    return (plain + 1000.0f) / 2000.0f;
}

void LoadPoints(Tool& tool, const std::vector<FunctionPoint>& points)
{
    const auto data = MakeBreakpointData(points);
    ASSERT_TRUE(tool.SetPointData(data.data(), data.size()));
}

std::string FullName(Module& module, uint32_t id)
{
    char text[128];
    ParamNameBuffer name(text, sizeof(text));
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

void RunBlock(Module& module)
{
    ModuleBlock block;
    block.mNumFrames = 44;
    EXPECT_TRUE(RunModuleBlock(module, block));
}

// The exponential tension segment from (x1, y1) to (x2, y2), written from its definition.
double ReferenceTension(double x1, double y1, double x2, double y2, double x, double t)
{
    double hi = y2;
    double lo = y1;
    double a = t;
    double xp = x;
    if (t > 0.0)
    {
        hi = y1;
        lo = y2;
        a = -t;
        xp = x2 + x1 - x;
    }
    return lo + std::expm1(a * (xp - x1) / (x2 - x1)) * (hi - lo) / std::expm1(a);
}

// The S-curve of tension mode 1 at relative position u, written from its rational form.
double ReferenceSCurve(double u, double t)
{
    const double w = t >= 0.0 ? std::pow(u, kCurveGain * (std::exp(0.0015 * t) * 1000.0 - 1000.0) + 1.0)
                              : std::pow(1.0 - u, kCurveGain * (std::exp(-0.0015 * t) * 1000.0 - 1000.0) + 1.0);
    const double z = (kPi * w) * (kPi * w);
    const double d = ((127.0 * z + 16632.0) * z + 1154160.0) * z + 39251520.0;
    const double n = t >= 0.0 ? 0.5 * z * ((14615.0 * z - 1075032.0) * z + 18471600.0) - 19625760.0
                              : 0.5 * z * ((-14615.0 * z + 1075032.0) * z - 18471600.0) + 19625760.0;
    return std::clamp(n / d + 0.5, 0.0, 1.0);
}

// ---- Parameters -----------------------------------------------------------------------------------------------------

struct SParamRow
{
    uint32_t mIndex;
    const char* mName;
    float mMin;
    float mMax;
    float mInitialPlain;
    float mInitialNormalized;
};

TEST(FunctionTool, DeclaresItsParameterTable)
{
    static const SParamRow kRows[] = {
        {0, "LastActivePointIndex", 0.0f, 3.0f, 2.0f, 2.0f / 3.0f},
        {1, "RandomAmount", 0.0f, 1.0f, 0.0f, 0.0f},
        {2, "Bipolar", 0.0f, 1.0f, 0.0f, 0.0f},
        {3, "Scale", -1.0f, 1.0f, 1.0f, 1.0f},
        {4, "FeedbackNextPoint", 0.0f, 4.0f, 0.0f, 0.0f},
        {5, "FeedbackPositionInSegment", 0.0f, 1.0f, 0.0f, 0.0f},
        {6, "TensionMode", 0.0f, 1.0f, 0.0f, 0.0f},
        {7, "PointX1", 0.0f, 1.0f, 0.0f, 0.0f},
        {10, "PointX4", 0.0f, 1.0f, 0.0f, 0.0f},
        {11, "PointY1", 0.0f, 1.0f, 0.0f, 0.0f},
        {14, "PointY4", 0.0f, 1.0f, 0.0f, 0.0f},
        {15, "Tension1", -1000.0f, 1000.0f, -1000.0f, 0.0f},
        {16, "Tension2", -1000.0f, 1000.0f, -1000.0f, 0.0f},
        {17, "Tension3", -1000.0f, 1000.0f, -1000.0f, 0.0f},
        {18, "RandomX1", 0.0f, 1.0f, 0.0f, 0.0f},
        {21, "RandomX4", 0.0f, 1.0f, 0.0f, 0.0f},
        {22, "RandomY1", 0.0f, 1.0f, 0.0f, 0.0f},
        {25, "RandomY4", 0.0f, 1.0f, 0.0f, 0.0f},
    };
    Tool tool("Velocity");
    ASSERT_EQ(tool.GetNumParameters(), 26u);
    EXPECT_EQ(tool.GetNumInputs(), 0u);
    EXPECT_EQ(tool.GetNumOutputs(), 0u);
    for (const SParamRow& row : kRows)
    {
        SCOPED_TRACE(row.mName);
        ModuleParam& param = tool.GetParameter(row.mIndex);
        EXPECT_EQ(param.GetName(), row.mName);
        EXPECT_EQ(FullName(tool, row.mIndex), std::string("Velocity_") + row.mName);
        EXPECT_NEAR(param.NormalizedToPlain(0.0f), row.mMin, 1e-4f);
        EXPECT_NEAR(param.NormalizedToPlain(1.0f), row.mMax, 1e-4f);
        EXPECT_NEAR(tool.GetParameterValue(row.mIndex), row.mInitialPlain, 1e-4f);
        EXPECT_NEAR(tool.GetParameterNormalized(row.mIndex), row.mInitialNormalized, 1e-6f);
    }
    // Discrete parameters step by whole numbers.
    EXPECT_NEAR(tool.GetParameter(Tool::eLastActivePointIndex).NormalizedToPlain(0.4f), 1.0f, 1e-6f);
    EXPECT_NEAR(tool.GetParameter(Tool::eFeedbackNextPoint).NormalizedToPlain(0.5f), 2.0f, 1e-6f);
    EXPECT_FLOAT_EQ(tool.GetScale(), 1.0f);
    EXPECT_TRUE(tool.GetPoints().empty());
}

// ---- Evaluation -----------------------------------------------------------------------------------------------------

struct SEvalRow
{
    const char* mWhat;
    std::vector<FunctionPoint> mPoints;
    float mTensionMode;
    bool mBipolar;
    float mScale;
    float mX;
    double mExpected;
};

TEST(FunctionTool, EvaluatesCurvesAtTheirPoints)
{
    const float straight = StoredTension(0.0f);
    const std::vector<FunctionPoint> line = {{0.0f, 0.0f, straight}, {1.0f, 1.0f, straight}};
    const std::vector<FunctionPoint> bent = {{0.0f, 0.0f, StoredTension(5.0f)}, {1.0f, 1.0f, straight}};
    const std::vector<FunctionPoint> bentDown = {{0.0f, 0.2f, StoredTension(-3.0f)}, {1.0f, 0.8f, straight}};
    const std::vector<FunctionPoint> sHard = {{0.0f, 0.0f, StoredTension(500.0f)}, {1.0f, 1.0f, straight}};
    const std::vector<FunctionPoint> sSoft = {{0.0f, 0.0f, StoredTension(-500.0f)}, {1.0f, 1.0f, straight}};
    const std::vector<FunctionPoint> step = {{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, straight}};
    const std::vector<FunctionPoint> jump = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, straight}};
    const std::vector<FunctionPoint> three = {{0.0f, 0.0f, straight}, {0.5f, 1.0f, straight}, {1.0f, 0.0f, straight}};
    const std::vector<FunctionPoint> late = {{0.2f, 0.2f, straight}, {1.0f, 1.0f, straight}};
    const std::vector<FunctionPoint> single = {{0.3f, 0.7f, straight}};

    const double tensionMid = ReferenceTension(0.0, 0.0, 1.0, 1.0, 0.5, 5.0);
    const double tensionDown = ReferenceTension(0.0, 0.2, 1.0, 0.8, 0.25, -3.0);
    const SEvalRow rows[] = {
        {"straight at 0", line, 0.0f, false, 1.0f, 0.0f, 0.0},
        {"straight at 0.25", line, 0.0f, false, 1.0f, 0.25f, 0.25},
        {"straight at 0.5", line, 0.0f, false, 1.0f, 0.5f, 0.5},
        {"straight at 0.75", line, 0.0f, false, 1.0f, 0.75f, 0.75},
        {"straight at 1", line, 0.0f, false, 1.0f, 1.0f, 1.0},
        {"bipolar at 0", line, 0.0f, true, 1.0f, 0.0f, -1.0},
        {"bipolar at 0.5", line, 0.0f, true, 1.0f, 0.5f, 0.0},
        {"bipolar at 1", line, 0.0f, true, 1.0f, 1.0f, 1.0},
        {"bipolar scaled", line, 0.0f, true, 0.5f, 0.75f, 0.25},
        {"negative scale inverts", line, 0.0f, false, -1.0f, 0.25f, 0.75},
        {"half negative scale", line, 0.0f, false, -0.5f, 0.0f, 0.5},
        {"scale 0.5", line, 0.0f, false, 0.5f, 1.0f, 0.5},
        {"exponential positive", bent, 0.0f, false, 1.0f, 0.5f, tensionMid},
        {"exponential negative", bentDown, 0.0f, false, 1.0f, 0.25f, tensionDown},
        {"tension 1000 holds the start", step, 0.0f, false, 1.0f, 0.6f, 0.0},
        {"tension -1000 jumps to the end", jump, 0.0f, false, 1.0f, 0.4f, 1.0},
        {"S-curve quarter", line, 1.0f, false, 1.0f, 0.25f, 0.5 - 0.5 * std::cos(kPi * 0.25)},
        {"S-curve middle", line, 1.0f, false, 1.0f, 0.5f, 0.5},
        {"S-curve three quarters", line, 1.0f, false, 1.0f, 0.75f, 0.5 - 0.5 * std::cos(kPi * 0.75)},
        {"S-curve ends", line, 1.0f, false, 1.0f, 1.0f, 1.0},
        {"S-curve tension 500", sHard, 1.0f, false, 1.0f, 0.6f, ReferenceSCurve(0.6, 500.0)},
        {"S-curve tension -500", sSoft, 1.0f, false, 1.0f, 0.3f, ReferenceSCurve(0.3, -500.0)},
        {"three points rising", three, 0.0f, false, 1.0f, 0.25f, 0.5},
        {"three points falling", three, 0.0f, false, 1.0f, 0.75f, 0.5},
        {"below the first point wraps", late, 0.0f, false, 1.0f, 0.1f, 0.6},
        {"below 0 on a curve from 0", line, 0.0f, false, 1.0f, -0.5f, 1.0},
        {"above 1", line, 0.0f, false, 1.0f, 1.5f, 1.0},
        {"single point", single, 0.0f, false, 1.0f, 0.9f, 0.7},
        {"single point below", single, 1.0f, false, 1.0f, -2.0f, 0.7},
    };
    for (const SEvalRow& row : rows)
    {
        SCOPED_TRACE(row.mWhat);
        Tool tool("Velocity");
        LoadPoints(tool, row.mPoints);
        tool.SetParameterValue(Tool::eTensionMode, row.mTensionMode);
        tool.SetParameterValue(Tool::eBipolar, row.mBipolar ? 1.0f : 0.0f);
        tool.SetParameterValue(Tool::eScale, row.mScale);
        tool.Init(44100.0f, 44);
        RunBlock(tool);
        EXPECT_FLOAT_EQ(tool.GetScale(), row.mScale);
        const float y = tool.EvaluateCurve(row.mX);
        EXPECT_TRUE(std::isfinite(y));
        EXPECT_NEAR(y, row.mExpected, 2e-4);
    }
}

TEST(FunctionTool, MidpointOfTheSCurveIsTheMeanOfItsEnds)
{
    Tool tool("Aftertouch");
    LoadPoints(tool, {{0.0f, 0.2f, StoredTension(0.0f)}, {1.0f, 0.6f, StoredTension(0.0f)}});
    tool.SetParameterValue(Tool::eTensionMode, 1.0f);
    EXPECT_NEAR(tool.EvaluateCurve(0.5f), 0.4f, 1e-5f);
}

TEST(FunctionTool, UnknownTensionModeGivesZero)
{
    Tool tool("Velocity");
    LoadPoints(tool, {{0.0f, 0.5f, 0.5f}, {1.0f, 1.0f, 0.5f}});
    tool.GetParameter(Tool::eTensionMode).SetPlainValue(3.0f);
    EXPECT_EQ(tool.EvaluateCurve(0.5f), 0.0f);
}

struct SFeedbackRow
{
    const char* mWhat;
    std::vector<FunctionPoint> mPoints;
    float mX;
    float mNextPoint;
    float mPosition;
};

TEST(FunctionTool, ReportsNextPointAndPositionInSegment)
{
    const float s = StoredTension(0.0f);
    const SFeedbackRow rows[] = {
        {"first segment", {{0.0f, 0.0f, s}, {1.0f, 1.0f, s}}, 0.25f, 1.0f, 0.25f},
        {"second segment", {{0.0f, 0.0f, s}, {0.5f, 1.0f, s}, {1.0f, 0.0f, s}}, 0.75f, 2.0f, 0.5f},
        {"wrapping segment", {{0.2f, 0.2f, s}, {1.0f, 1.0f, s}}, 0.1f, 2.0f, 0.5f},
        {"zero-width wrap", {{0.0f, 0.0f, s}, {1.0f, 1.0f, s}}, 1.0f, 2.0f, 1.0f},
        {"single point", {{0.3f, 0.7f, s}}, 0.55f, 1.0f, 0.25f},
        {"single point, input before it", {{0.3f, 0.7f, s}}, 0.1f, 1.0f, 0.8f},
    };
    for (const SFeedbackRow& row : rows)
    {
        SCOPED_TRACE(row.mWhat);
        Tool tool("Velocity");
        LoadPoints(tool, row.mPoints);
        tool.EvaluateCurve(row.mX);
        EXPECT_FLOAT_EQ(tool.GetParameterValue(Tool::eFeedbackNextPoint), row.mNextPoint);
        EXPECT_NEAR(tool.GetParameterValue(Tool::eFeedbackPositionInSegment), row.mPosition, 1e-5f);
    }
}

TEST(FunctionTool, EmptyCurveGivesZeroAndWritesNoFeedback)
{
    Tool tool("Velocity");
    tool.SetParameterValue(Tool::eBipolar, 1.0f);
    tool.SetParameterValue(Tool::eScale, -1.0f);
    tool.SetParameterValue(Tool::eFeedbackNextPoint, 3.0f);
    tool.SetParameterValue(Tool::eFeedbackPositionInSegment, 0.4f);
    RunBlock(tool);
    for (float x : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f})
    {
        EXPECT_EQ(tool.EvaluateCurve(x), 0.0f) << x;
    }
    EXPECT_FLOAT_EQ(tool.GetParameterValue(Tool::eFeedbackNextPoint), 3.0f);
    EXPECT_FLOAT_EQ(tool.GetParameterValue(Tool::eFeedbackPositionInSegment), 0.4f);
}

// ---- Data blocks ----------------------------------------------------------------------------------------------------

TEST(FunctionTool, DataBlocksAreBoundedAndRejectedBlocksKeepThePoints)
{
    const float s = StoredTension(0.0f);
    const std::vector<FunctionPoint> line = {{0.0f, 0.0f, s}, {1.0f, 1.0f, s}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct SRow
    {
        const char* mWhat;
        std::vector<unsigned char> mData;
    };
    std::vector<unsigned char> threeIn30 = MakeBreakpointData({{0, 0, s}, {0.5f, 1, s}, {1, 0, s}}, 3);
    threeIn30.resize(30);
    std::vector<unsigned char> hugeCount = MakeBreakpointData({}, 0xFFFFFFFFu, 12);
    std::vector<FunctionPoint> tooMany(73, FunctionPoint{0.5f, 0.5f, s});
    const SRow rejected[] = {
        {"fewer than 4 bytes", {1, 0, 0}},
        {"3 points announced in 30 bytes", threeIn30},
        {"count that overflows the size", hugeCount},
        {"more points than the list holds", MakeBreakpointData(tooMany)},
        {"NaN coordinate", MakeBreakpointData({{0.0f, nan, s}})},
        {"infinite tension", MakeBreakpointData({{0.0f, 0.5f, inf}})},
    };
    for (const SRow& row : rejected)
    {
        SCOPED_TRACE(row.mWhat);
        Tool tool("Velocity");
        LoadPoints(tool, line);
        EXPECT_FALSE(tool.SetPointData(row.mData.data(), row.mData.size()));
        ASSERT_EQ(tool.GetPoints().size(), 2u);
        EXPECT_NEAR(tool.EvaluateCurve(0.25f), 0.25f, 1e-6f);
    }

    Tool tool("Velocity");
    EXPECT_FALSE(tool.SetPointData(nullptr, 16));
    LoadPoints(tool, line);
    // Out-of-range coordinates are held to 0..1; bytes after the last point are ignored.
    const auto loud = MakeBreakpointData({{-0.5f, 2.0f, s}, {1.5f, -1.0f, s}}, 2, 7);
    EXPECT_TRUE(tool.SetPointData(loud.data(), loud.size()));
    ASSERT_EQ(tool.GetPoints().size(), 2u);
    EXPECT_EQ(tool.GetPoints()[0].x, 0.0f);
    EXPECT_EQ(tool.GetPoints()[0].y, 1.0f);
    EXPECT_EQ(tool.GetPoints()[1].x, 1.0f);
    EXPECT_EQ(tool.GetPoints()[1].y, 0.0f);
    // A count of 0 in 4 bytes empties the curve.
    const auto empty = MakeBreakpointData({}, 0);
    EXPECT_TRUE(tool.SetPointData(empty.data(), empty.size()));
    EXPECT_TRUE(tool.GetPoints().empty());
    EXPECT_EQ(tool.EvaluateCurve(0.5f), 0.0f);
}

TEST(FunctionTool, DataAndEvaluationDoNotAllocate)
{
    Tool tool("Velocity");
    std::vector<FunctionPoint> many(72, FunctionPoint{0.5f, 0.5f, 0.5f});
    for (uint32_t k = 0; k < many.size(); ++k)
    {
        many[k].x = static_cast<float>(k) / 71.0f;
    }
    const auto big = MakeBreakpointData(many);
    const auto small = MakeBreakpointData({{0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 0.5f}});
    tool.Init(44100.0f, 44);
    enginetest::CAllocationCounter counter;
    EXPECT_TRUE(tool.SetPointData(small.data(), small.size()));
    EXPECT_TRUE(tool.SetPointData(big.data(), big.size()));
    tool.SetParameterValue(Tool::ePointX1 + 1, 0.3f);
    RunBlock(tool);
    volatile float sink = tool.EvaluateCurve(0.37f);
    (void)sink;
    EXPECT_EQ(counter.Count(), 0u);
}

// ---- Point and segment tables ---------------------------------------------------------------------------------------

TEST(FunctionTool, ParameterUpdateKeepsThePointTableNonDecreasingAndPinsTheLastPoint)
{
    Tool tool("Velocity");
    tool.SetParameterValue(Tool::eLastActivePointIndex, 3.0f);
    tool.SetParameterValue(Tool::ePointX1 + 0, 0.4f); // never moves point 0 away from x = 0
    tool.SetParameterValue(Tool::ePointX1 + 1, 0.6f);
    tool.SetParameterValue(Tool::ePointX1 + 2, 0.5f); // below "PointX2"
    tool.SetParameterValue(Tool::ePointX1 + 3, 0.7f);
    for (uint32_t k = 0; k < 4; ++k)
    {
        tool.SetParameterValue(Tool::ePointY1 + k, 0.1f * static_cast<float>(k + 1));
    }
    tool.SetParameterValue(Tool::eTension1 + 1, 250.0f);
    RunBlock(tool);

    const auto& points = tool.GetPointTable();
    const auto& segments = tool.GetSegmentTable();
    EXPECT_EQ(tool.GetLastActiveIndex(), 3u);
    EXPECT_EQ(points[0].mX, 0.0f);
    EXPECT_FLOAT_EQ(points[1].mX, 0.6f);
    EXPECT_FLOAT_EQ(points[2].mX, 0.6f);
    EXPECT_EQ(points[3].mX, 1.0f);
    EXPECT_FLOAT_EQ(points[3].mY, 0.4f);
    // Widths and heights come from the parameters' own x values.
    EXPECT_NEAR(segments[0].mWidth, 0.2f, 1e-6f);
    EXPECT_NEAR(segments[1].mWidth, -0.1f, 1e-6f);
    EXPECT_NEAR(segments[2].mWidth, 0.2f, 1e-6f);
    EXPECT_NEAR(segments[0].mInverseWidth, 5.0f, 1e-4f);
    EXPECT_NEAR(segments[0].mSlope, 0.5f, 1e-4f);
    EXPECT_NEAR(segments[1].mSlope, -1.0f, 1e-4f);
    EXPECT_NEAR(segments[1].mTension, 250.0f, 1e-3f);
    EXPECT_NEAR(segments[0].mTension, -1000.0f, 1e-3f);

    // A change of height alone keeps the inverse width.
    tool.SetParameterValue(Tool::ePointY1 + 1, 0.5f);
    RunBlock(tool);
    EXPECT_NEAR(segments[0].mSlope, 2.0f, 1e-4f);
    EXPECT_NEAR(segments[0].mInverseWidth, 5.0f, 1e-4f);

    // A zero-width segment has inverse width 0 and slope 0.
    tool.SetParameterValue(Tool::ePointX1 + 2, 0.6f);
    RunBlock(tool);
    EXPECT_EQ(segments[1].mInverseWidth, 0.0f);
    EXPECT_EQ(segments[1].mSlope, 0.0f);
}

TEST(FunctionTool, DefaultTablesUseThreePoints)
{
    Tool tool("Velocity");
    tool.SetParameterValue(Tool::ePointY1 + 2, 0.9f);
    tool.SetParameterValue(Tool::ePointY1 + 3, 0.2f);
    RunBlock(tool);
    EXPECT_EQ(tool.GetLastActiveIndex(), 2u);
    EXPECT_EQ(tool.GetPointTable()[2].mX, 1.0f);
    EXPECT_FLOAT_EQ(tool.GetPointTable()[2].mY, 0.9f);
    EXPECT_EQ(tool.GetSegmentTable()[0].mInverseWidth, 0.0f);
    EXPECT_EQ(tool.GetSegmentTable()[0].mSlope, 0.0f);
}

TEST(FunctionTool, ScaleFollowsItsParameterOnlyThroughTheUpdate)
{
    Tool tool("Velocity");
    LoadPoints(tool, {{0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 0.5f}});
    tool.SetParameterNormalized(Tool::eScale, 0.0f);
    EXPECT_FLOAT_EQ(tool.GetScale(), 1.0f);
    RunBlock(tool);
    EXPECT_FLOAT_EQ(tool.GetScale(), -1.0f);
    EXPECT_NEAR(tool.EvaluateCurve(0.2f), 0.8f, 1e-6f);
}

// ---- MIDI remap curves ----------------------------------------------------------------------------------------------

TEST(MidiRemapCurves, DeclaresSixCurvesAndTheirSwitches)
{
    Remap remap;
    ASSERT_EQ(remap.GetNumParameters(), 162u);
    EXPECT_EQ(Remap::kParameterCount, 162u);
    EXPECT_EQ(remap.GetNumInputs(), 0u);
    EXPECT_EQ(remap.GetNumOutputs(), 0u);
    const std::pair<uint32_t, const char*> names[] = {
        {0, "Modulation Wheel_LastActivePointIndex"},
        {26, "Keyboard Tracking_LastActivePointIndex"},
        {54, "Velocity_Bipolar"},
        {103, "Release Velocity_RandomY4"},
        {104, "Aftertouch_LastActivePointIndex"},
        {155, "MPE Slide_RandomY4"},
        {156, "Modulation Wheel_Off/On"},
        {157, "Keyboard Tracking_Off/On"},
        {158, "Velocity_Off/On"},
        {159, "Release Velocity_Off/On"},
        {160, "Aftertouch_Off/On"},
        {161, "MPE Slide_Off/On"},
    };
    for (const auto& [id, name] : names)
    {
        EXPECT_EQ(FullName(remap, id), name) << id;
    }
    EXPECT_EQ(FullName(remap, 162), "");
    for (uint32_t id = 156; id < 162; ++id)
    {
        EXPECT_EQ(remap.GetParameterNormalized(id), 0.0f) << id;
    }
    // Only the keyboard curve is bipolar.
    EXPECT_EQ(remap.GetParameterNormalized(26 + Tool::eBipolar), 1.0f);
    EXPECT_EQ(remap.GetParameterNormalized(52 + Tool::eBipolar), 0.0f);
}

TEST(MidiRemapCurves, RemapSourcesAddressCurvesAndSwitchesInTheirOwnOrder)
{
    Remap remap;
    const std::tuple<uint32_t, const char*, uint32_t> rows[] = {
        {Remap::eSlotModulationWheel, "Modulation Wheel", 156},
        {Remap::eSlotVelocity, "Velocity", 158},
        {Remap::eSlotReleaseVelocity, "Release Velocity", 159},
        {Remap::eSlotKeyboardTracking, "Keyboard Tracking", 157},
        {Remap::eSlotAftertouch, "Aftertouch", 160},
        {Remap::eSlotMpeSlide, "MPE Slide", 161},
    };
    for (const auto& [source, name, switchId] : rows)
    {
        SCOPED_TRACE(name);
        ASSERT_NE(remap.GetCurve(source), nullptr);
        EXPECT_EQ(remap.GetCurve(source)->GetName(), name);
        EXPECT_EQ(remap.GetSwitchId(source), switchId);
        EXPECT_EQ(remap.GetCurveSlot(source).mCurve, remap.GetCurve(source));
        EXPECT_EQ(remap.GetCurveSlot(source).mSwitchId, switchId);
    }
    EXPECT_EQ(remap.GetCurve(6), nullptr);
}

TEST(MidiRemapCurves, SwitchOffGivesZeroAndSwitchOnTheCurve)
{
    Remap remap;
    remap.Init(44100.0f, 44);
    // A falling curve, so that the identity and the curve differ.
    const auto data = MakeBreakpointData({{0.0f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.5f}});
    ASSERT_TRUE(remap.SetCurveData(2, data.data(), data.size())); // "Velocity_RemapFunction_Data"

    const float input = Remap::GetVelocityInput(127.0f);
    EXPECT_FLOAT_EQ(input, 1.0f);
    EXPECT_FALSE(remap.IsSourceEnabled(Remap::eSlotVelocity));
    EXPECT_EQ(remap.EvaluateCurve(Remap::eSlotVelocity, input), 0.0f);
    EXPECT_EQ(remap.EvaluateCurve(Remap::eSlotVelocity, 0.25f), 0.0f);

    // Switching the modulation wheel (id 156) does not switch velocity on.
    remap.SetParameterNormalized(156, 1.0f);
    EXPECT_EQ(remap.EvaluateCurve(Remap::eSlotVelocity, 0.25f), 0.0f);

    remap.SetParameterNormalized(158, 1.0f);
    EXPECT_TRUE(remap.IsSourceEnabled(Remap::eSlotVelocity));
    EXPECT_NEAR(remap.EvaluateCurve(Remap::eSlotVelocity, input), 0.0f, 1e-6f);
    EXPECT_NEAR(remap.EvaluateCurve(Remap::eSlotVelocity, 0.25f), 0.75f, 1e-6f);

    // Exactly 0.5 is off.
    remap.SetParameterNormalized(158, 0.5f);
    EXPECT_EQ(remap.EvaluateCurve(Remap::eSlotVelocity, 0.25f), 0.0f);
    // The modulation wheel's curve is empty: switched on, it gives 0.
    EXPECT_EQ(remap.EvaluateCurve(Remap::eSlotModulationWheel, 0.7f), 0.0f);
    // A source without a curve passes the value through.
    EXPECT_EQ(remap.EvaluateCurve(6, 0.7f), 0.7f);
}

TEST(MidiRemapCurves, DataIndexPutsMpeSlideBeforeAftertouch)
{
    Remap remap;
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0, Remap::eSlotModulationWheel}, {1, Remap::eSlotKeyboardTracking}, {2, Remap::eSlotVelocity},
        {3, Remap::eSlotReleaseVelocity}, {4, Remap::eSlotMpeSlide},         {5, Remap::eSlotAftertouch},
    };
    for (const auto& [dataIndex, source] : rows)
    {
        SCOPED_TRACE(dataIndex);
        const float y = 0.1f * static_cast<float>(dataIndex + 1);
        const auto data = MakeBreakpointData({{0.5f, y, 0.5f}});
        ASSERT_TRUE(remap.SetCurveData(dataIndex, data.data(), data.size()));
        ASSERT_EQ(remap.GetCurve(source)->GetPoints().size(), 1u);
        EXPECT_FLOAT_EQ(remap.GetCurve(source)->GetPoints()[0].y, y);
    }
    const auto data = MakeBreakpointData({{0.5f, 0.5f, 0.5f}});
    EXPECT_FALSE(remap.SetCurveData(6, data.data(), data.size()));
    std::vector<unsigned char> shortData = data;
    shortData.resize(10);
    EXPECT_FALSE(remap.SetCurveData(2, shortData.data(), shortData.size()));
    EXPECT_FLOAT_EQ(remap.GetCurve(Remap::eSlotVelocity)->GetPoints()[0].y, 0.3f);
}

TEST(MidiRemapCurves, KeyboardInputMapsNotesAroundTheCenter)
{
    Remap remap;
    const std::pair<float, float> rows[] = {{60.0f, 0.5f},  {0.0f, 0.0f},   {120.0f, 1.0f},
                                            {127.0f, 1.0f}, {90.0f, 0.75f}, {30.0f, 0.25f}};
    for (const auto& [note, expected] : rows)
    {
        EXPECT_NEAR(remap.GetKeyboardInput(note), expected, 1e-6f) << note;
    }
    EXPECT_FLOAT_EQ(remap.mKeyCenter, 60.0f);
    EXPECT_FLOAT_EQ(remap.mKeyScale, 0.016666668f);
}

TEST(MidiRemapCurves, ProcessRunsEveryCurve)
{
    Remap remap;
    remap.Init(44100.0f, 44);
    RunBlock(remap);
    const auto data = MakeBreakpointData({{0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 0.5f}});
    ASSERT_TRUE(remap.SetCurveData(3, data.data(), data.size()));
    remap.SetParameterValue(78 + Tool::eScale, -1.0f); // "Release Velocity_Scale"
    remap.SetParameterNormalized(159, 1.0f);
    Tool* release = remap.GetCurve(Remap::eSlotReleaseVelocity);
    EXPECT_TRUE(release->AreParametersDirty());
    RunBlock(remap);
    EXPECT_FALSE(release->AreParametersDirty());
    EXPECT_FLOAT_EQ(release->GetScale(), -1.0f);
    EXPECT_NEAR(remap.EvaluateCurve(Remap::eSlotReleaseVelocity, 0.3f), 0.7f, 1e-6f);
}

TEST(MidiRemapCurves, AcceptsOnlyItsOwnSwitchList)
{
    std::vector<ModuleParam> switches;
    for (const char* name :
         {"Modulation Wheel", "Keyboard Tracking", "Velocity", "Release Velocity", "Aftertouch", "MPE Slide"})
    {
        switches.emplace_back(std::string(name) + "_Off/On");
    }
    Remap given(switches);
    EXPECT_EQ(given.GetNumParameters(), 162u);
    EXPECT_EQ(FullName(given, 160), "Aftertouch_Off/On");

    std::vector<ModuleParam> wrong = switches;
    wrong.pop_back();
    EXPECT_THROW(Remap{wrong}, std::invalid_argument);
    std::swap(switches[4], switches[5]);
    EXPECT_THROW(Remap{switches}, std::invalid_argument);
}

} // namespace
