#include "tessaroprocessor/core/TableInterpolation.h"

#include "basictools/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quorvel::dsp
{
namespace
{

namespace fs = std::filesystem;

// Reference: linear interpolation by a plain search over the breakpoints, with the input clamped to the range.
float ReferenceLinear(const std::vector<float>& x, const std::vector<float>& y, float v)
{
    v = std::clamp(v, x.front(), x.back());
    size_t k = 0;
    while (k + 2 < x.size() && v > x[k + 1])
    {
        ++k;
    }
    const double t = (static_cast<double>(v) - x[k]) / (static_cast<double>(x[k + 1]) - x[k]);
    return static_cast<float>(y[k] + (static_cast<double>(y[k + 1]) - y[k]) * t);
}

// Three regions with steps 1, 2 and 5.
const std::vector<float> kBreakpoints = {0, 1, 2, 3, 4, 6, 8, 10, 15, 20};
const std::vector<float> kBoundaries = {0, 4, 10, 20};
const std::vector<float> kValues = {5, -1, 2, 7, 3, 0, 10, -4, 6, 9};

LinInterp1D<float> MakeThreeRegionTable()
{
    return LinInterp1D<float>(kBreakpoints.data(), static_cast<uint32_t>(kBreakpoints.size()), kValues.data(),
                              kBoundaries.data(), static_cast<uint32_t>(kBoundaries.size()));
}

// ---------------------------------------------------------------------------------------------------------------------
// One axis

TEST(TableInterpolation, OneAxisBuildsItsRegions)
{
    const LinInterp1D<float> table = MakeThreeRegionTable();
    const InterpAxis& axis = table.GetAxis();
    EXPECT_EQ(axis.GetBreakpointCount(), 10u);
    EXPECT_EQ(axis.GetBoundaryCount(), 4u);
    ASSERT_EQ(axis.GetSegments().size(), 3u);
    EXPECT_EQ(axis.GetSegmentStarts(), std::vector<uint32_t>({0, 4, 7}));
    const uint32_t counts[] = {5, 4, 3};
    const float invSteps[] = {1.0f, 0.5f, 0.2f};
    const float offsets[] = {0.0f, -4.0f, -10.0f};
    for (int r = 0; r < 3; ++r)
    {
        const InterpSegment& segment = axis.GetSegments()[r];
        EXPECT_EQ(segment.mPointCount, counts[r]) << r;
        EXPECT_FLOAT_EQ(segment.mInvStep, invSteps[r]) << r;
        EXPECT_EQ(segment.mOffset, offsets[r]) << r;
        EXPECT_EQ(segment.mFirst, axis.GetBreakpoints().data() + axis.GetSegmentStarts()[r]) << r;
    }
}

TEST(TableInterpolation, OneAxisGivesTheValuesAtTheNodes)
{
    const LinInterp1D<float> table = MakeThreeRegionTable();
    for (size_t k = 0; k < kBreakpoints.size(); ++k)
    {
        // Interior boundaries (4 and 10) fall on the lower region's last cell with weight 1.
        EXPECT_FLOAT_EQ(table.Evaluate(kBreakpoints[k]), kValues[k]) << kBreakpoints[k];
    }
}

TEST(TableInterpolation, OneAxisInterpolatesBetweenNodesAndClampsOutside)
{
    const LinInterp1D<float> table = MakeThreeRegionTable();
    EXPECT_FLOAT_EQ(table.Evaluate(0.5f), 2.0f);
    EXPECT_FLOAT_EQ(table.Evaluate(5.0f), 1.5f);  // halfway between 4 (3) and 6 (0)
    EXPECT_FLOAT_EQ(table.Evaluate(12.5f), 1.0f); // halfway between 10 (-4) and 15 (6)
    EXPECT_FLOAT_EQ(table.Evaluate(19.0f), 8.4f);
    for (int i = 0; i <= 2000; ++i)
    {
        const float x = -1.0f + 22.0f * static_cast<float>(i) / 2000.0f;
        EXPECT_NEAR(table.Evaluate(x), ReferenceLinear(kBreakpoints, kValues, x), 1e-5f) << x;
    }
    // Outside the range the end values hold; NaN reads as the first breakpoint.
    EXPECT_EQ(table.Evaluate(-100.0f), 5.0f);
    EXPECT_EQ(table.Evaluate(1e30f), 9.0f);
    EXPECT_EQ(table.Evaluate(std::numeric_limits<float>::infinity()), 9.0f);
    EXPECT_EQ(table.Evaluate(-std::numeric_limits<float>::infinity()), 5.0f);
    EXPECT_EQ(table.Evaluate(std::numeric_limits<float>::quiet_NaN()), 5.0f);
}

TEST(TableInterpolation, OneRegionWithInexactSpacingHitsEveryNode)
{
    // 0, 0.1, ..., 1 are not exact in float: the floor can land one cell off at a node.
    std::vector<float> x;
    std::vector<float> y;
    for (int i = 0; i <= 10; ++i)
    {
        x.push_back(static_cast<float>(i) / 10.0f);
        y.push_back(static_cast<float>(i * i));
    }
    const float boundaries[] = {0.0f, 1.0f};
    const LinInterp1D<float> table(x.data(), 11, y.data(), boundaries, 2);
    EXPECT_EQ(table.GetAxis().GetSegments().size(), 1u);
    for (int i = 0; i <= 10; ++i)
    {
        EXPECT_NEAR(table.Evaluate(x[i]), y[i], 1e-4f) << i;
        EXPECT_NEAR(table.Evaluate(std::nextafter(x[i], 2.0f)), ReferenceLinear(x, y, std::nextafter(x[i], 2.0f)),
                    1e-3f)
            << i;
    }
}

TEST(TableInterpolation, NearlyEvenSpacingStillFindsTheRightCell)
{
    // Node 2 sits slightly off the even grid: just below it the floor points at the cell above, whose slope differs.
    const float x[] = {0.0f, 1.0f, 2.0005f, 3.0f};
    const float y[] = {0.0f, 0.0f, 0.0f, 1000.0f};
    const float boundaries[] = {0.0f, 3.0f};
    const LinInterp1D<float> table(x, 4, y, boundaries, 2);
    EXPECT_EQ(table.Evaluate(2.0002f), 0.0f);
    EXPECT_NEAR(table.Evaluate(2.5f), 1000.0f * (2.5f - 2.0005f) / (3.0f - 2.0005f), 1e-3f);
}

TEST(TableInterpolation, EmptyTableEvaluatesToZero)
{
    const LinInterp1D<float> one;
    const LinInterp2D<float> two;
    EXPECT_TRUE(one.IsEmpty());
    EXPECT_TRUE(two.IsEmpty());
    EXPECT_EQ(one.Evaluate(0.5f), 0.0f);
    EXPECT_EQ(two.Evaluate(0.5f, 0.5f), 0.0f);
}

TEST(TableInterpolation, MalformedGridsAreRejected)
{
    struct Case
    {
        const char* name;
        std::vector<float> breakpoints;
        std::vector<float> boundaries;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"one breakpoint", {1}, {1, 1}},
        {"one boundary", {0, 1, 2}, {0}},
        {"not increasing", {0, 2, 1, 3}, {0, 3}},
        {"repeated breakpoint", {0, 1, 1, 2}, {0, 2}},
        {"NaN breakpoint", {0, nan, 2}, {0, 2}},
        {"first boundary is not the first breakpoint", {0, 1, 2}, {1, 2}},
        {"last boundary is not the last breakpoint", {0, 1, 2}, {0, 1}},
        {"boundary between breakpoints", {0, 1, 2, 3}, {0, 1.5f, 3}},
        {"boundaries not increasing", {0, 1, 2, 3}, {0, 2, 2, 3}},
        {"uneven region", {0, 1, 2, 4}, {0, 4}},
    };
    for (const Case& c : cases)
    {
        const std::vector<float> values(c.breakpoints.size(), 1.0f);
        EXPECT_THROW(LinInterp1D<float>(c.breakpoints.data(), static_cast<uint32_t>(c.breakpoints.size()),
                                        values.data(), c.boundaries.data(), static_cast<uint32_t>(c.boundaries.size())),
                     CException)
            << c.name;
    }
    const float bp[] = {0, 1};
    EXPECT_THROW(LinInterp1D<float>(bp, 2, nullptr, bp, 2), CException);
}

// ---------------------------------------------------------------------------------------------------------------------
// Two axes

// f is bilinear, so bilinear interpolation reproduces it exactly anywhere inside the grid.
float Bilinear(float x, float y)
{
    return 3.0f + 0.002f * x - 5.0f * y + 0.001f * x * y;
}

struct STwoAxisGrid
{
    std::vector<float> axis0;
    std::vector<float> axis1;
    std::vector<float> boundaries0;
    std::vector<float> boundaries1;
    std::vector<float> values;

    LinInterp2D<float> Build() const
    {
        return LinInterp2D<float>(
            axis0.data(), axis1.data(), {static_cast<uint32_t>(axis0.size()), static_cast<uint32_t>(axis1.size())},
            values.data(), {static_cast<uint32_t>(boundaries0.size()), static_cast<uint32_t>(boundaries1.size())},
            boundaries0.data(), boundaries1.data());
    }
};

// Cutoff-like axis 20..20000 Hz (11 points, one region) and a spread-like axis 0..1 split into two regions.
STwoAxisGrid MakeGrid()
{
    STwoAxisGrid grid;
    for (int i = 0; i <= 10; ++i)
    {
        grid.axis0.push_back(20.0f + 1998.0f * static_cast<float>(i));
    }
    grid.axis1 = {0.0f, 0.25f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
    grid.boundaries0 = {20.0f, 20000.0f};
    grid.boundaries1 = {0.0f, 0.5f, 1.0f};
    for (float x : grid.axis0)
    {
        for (float y : grid.axis1)
        {
            grid.values.push_back(Bilinear(x, y));
        }
    }
    return grid;
}

TEST(TableInterpolation, TwoAxesInterpolateRowMajorValues)
{
    const STwoAxisGrid grid = MakeGrid();
    const LinInterp2D<float> table = grid.Build();
    // Nodes give their own values (element i * N1 + j).
    for (size_t i = 0; i < grid.axis0.size(); ++i)
    {
        for (size_t j = 0; j < grid.axis1.size(); ++j)
        {
            EXPECT_NEAR(table.Evaluate(grid.axis0[i], grid.axis1[j]), grid.values[i * grid.axis1.size() + j], 1e-4f);
        }
    }
    // Between nodes the bilinear function is reproduced.
    for (int i = 0; i <= 40; ++i)
    {
        for (int j = 0; j <= 40; ++j)
        {
            const float x = 20.0f + (20000.0f - 20.0f) * static_cast<float>(i) / 40.0f;
            const float y = static_cast<float>(j) / 40.0f;
            EXPECT_NEAR(table.Evaluate(x, y), Bilinear(x, y), 1e-3f) << x << ", " << y;
        }
    }
    // Each axis is clamped on its own.
    EXPECT_NEAR(table.Evaluate(0.0f, 0.3f), Bilinear(20.0f, 0.3f), 1e-4f);
    EXPECT_NEAR(table.Evaluate(1e6f, -2.0f), Bilinear(20000.0f, 0.0f), 1e-4f);
    EXPECT_NEAR(table.Evaluate(5000.0f, 7.0f), Bilinear(5000.0f, 1.0f), 1e-3f);
    EXPECT_NEAR(table.Evaluate(std::numeric_limits<float>::quiet_NaN(), 1.0f), Bilinear(20.0f, 1.0f), 1e-4f);
}

TEST(TableInterpolation, TwoAxesOfElevenPointsInOneRegion)
{
    // A width-table-like grid: the first row rises then holds, the last row is all zero.
    std::vector<float> cutoff;
    std::vector<float> spread;
    for (int i = 0; i <= 10; ++i)
    {
        cutoff.push_back(20.0f + 1998.0f * static_cast<float>(i));
        spread.push_back(static_cast<float>(i) / 10.0f);
    }
    const float firstRow[] = {0, 0.25f, 0.5f, 0.6f, 0.7f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f};
    std::vector<float> values(121, 0.0f);
    std::copy(std::begin(firstRow), std::end(firstRow), values.begin());
    const float b0[] = {20.0f, 20000.0f};
    const float b1[] = {0.0f, 1.0f};
    const LinInterp2D<float> table(cutoff.data(), spread.data(), {11, 11}, values.data(), {2, 2}, b0, b1);
    EXPECT_FLOAT_EQ(table.Evaluate(20.0f, 1.0f), 0.8f);
    EXPECT_FLOAT_EQ(table.Evaluate(20.0f, 0.15f), 0.375f);
    EXPECT_FLOAT_EQ(table.Evaluate(1019.0f, 0.2f), 0.25f);
    for (float s : spread)
    {
        EXPECT_EQ(table.Evaluate(20000.0f, s), 0.0f);
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Table files

class TableFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        mFolder = fs::temp_directory_path() / ("tessaro-tables-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
    }
    void TearDown() override { fs::remove_all(mFolder); }

    std::string PathOf(const std::string& name) const { return (mFolder / name).string(); }

    // Writes the words as little-endian floats, then `extraBytes` raw bytes.
    std::string WriteWords(const std::string& name, const std::vector<float>& words, size_t extraBytes = 0) const
    {
        std::vector<unsigned char> bytes;
        for (float word : words)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, &word, 4);
            for (int b = 0; b < 4; ++b)
            {
                bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
            }
        }
        bytes.insert(bytes.end(), extraBytes, 0x41);
        const std::string path = PathOf(name);
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path mFolder;
};

TEST_F(TableFileTest, ReadsTheLittleEndianLayout)
{
    // Counts are floats truncated toward zero: 3.7 breakpoints are 3.
    const std::string path = WriteWords("one.tbl", {3.7f, 2.0f, 0.0f, 1.0f, 2.0f, 0.0f, 2.0f, 10.0f, 20.0f, 40.0f});
    {
        // The exact bytes of the first word (3.7f = 0x406CCCCD), least significant first.
        std::ifstream file(path, std::ios::binary);
        unsigned char head[4] = {};
        file.read(reinterpret_cast<char*>(head), 4);
        EXPECT_EQ(head[0], 0xCD);
        EXPECT_EQ(head[3], 0x40);
    }
    LinInterp1D<float> table;
    ASSERT_TRUE(table.Load(path));
    EXPECT_EQ(table.GetAxis().GetBreakpointCount(), 3u);
    EXPECT_FLOAT_EQ(table.Evaluate(0.5f), 15.0f);
    EXPECT_FLOAT_EQ(table.Evaluate(1.5f), 30.0f);

    // Two axes: N0, N1, M0, M1, axis 0 breakpoints and boundaries, axis 1 breakpoints and boundaries, values.
    const std::string path2 =
        WriteWords("two.tbl", {2, 3, 2, 2, 0, 10, 0, 10, 0, 1, 2, 0, 2, /*row 0*/ 1, 2, 3, /*row 1*/ 11, 12, 13});
    LinInterp2D<float> table2;
    ASSERT_TRUE(table2.Load(path2));
    EXPECT_FLOAT_EQ(table2.Evaluate(0.0f, 2.0f), 3.0f);
    EXPECT_FLOAT_EQ(table2.Evaluate(10.0f, 1.0f), 12.0f);
    EXPECT_FLOAT_EQ(table2.Evaluate(5.0f, 0.5f), 6.5f);
}

TEST_F(TableFileTest, RoundTripEvaluatesLikeTheTableInMemory)
{
    const LinInterp1D<float> one = MakeThreeRegionTable();
    WriteInterpTableFile(PathOf("one.tbl"), one);
    LinInterp1D<float> oneLoaded;
    ASSERT_TRUE(oneLoaded.Load(PathOf("one.tbl")));
    EXPECT_EQ(oneLoaded.GetValues(), one.GetValues());
    EXPECT_EQ(fs::file_size(PathOf("one.tbl")), 4u * (2 + 10 + 4 + 10));

    const STwoAxisGrid grid = MakeGrid();
    const LinInterp2D<float> two = grid.Build();
    WriteInterpTableFile(PathOf("two.tbl"), two);
    LinInterp2D<float> twoLoaded;
    ASSERT_TRUE(twoLoaded.Load(PathOf("two.tbl")));

    for (int i = 0; i <= 500; ++i)
    {
        const float u = -0.1f + 1.2f * static_cast<float>(i) / 500.0f;
        EXPECT_EQ(oneLoaded.Evaluate(u * 20.0f), one.Evaluate(u * 20.0f));
        EXPECT_EQ(twoLoaded.Evaluate(u * 20000.0f, 1.0f - u), two.Evaluate(u * 20000.0f, 1.0f - u));
    }
}

TEST_F(TableFileTest, MissingFileReturnsFalseAndLeavesTheTable)
{
    LinInterp1D<float> empty;
    EXPECT_FALSE(empty.Load(PathOf("absent.tbl")));
    EXPECT_TRUE(empty.IsEmpty());

    LinInterp2D<float> empty2;
    EXPECT_FALSE(empty2.Load(PathOf("absent.tbl")));
    EXPECT_TRUE(empty2.IsEmpty());
}

TEST_F(TableFileTest, LoadingReplacesAHeldTable)
{
    LinInterp1D<float> table = MakeThreeRegionTable();
    ASSERT_TRUE(table.Load(WriteWords("small.tbl", {2, 2, 0, 1, 0, 1, 100, 200})));
    EXPECT_EQ(table.GetAxis().GetBreakpointCount(), 2u);
    EXPECT_EQ(table.GetAxis().GetSegments().size(), 1u);
    EXPECT_FLOAT_EQ(table.Evaluate(0.25f), 125.0f);
    EXPECT_FLOAT_EQ(table.Evaluate(5.0f), 200.0f);
}

TEST_F(TableFileTest, BadOneAxisFilesAreRejectedAndLeaveTheTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<float> words;
        size_t extraBytes;
    };
    const Case cases[] = {
        {"empty file", {}, 0},
        {"half a header", {3}, 0},
        {"size not a multiple of 4", {3, 2, 0, 1, 2, 0, 2, 10, 20, 30}, 1},
        {"three trailing bytes", {3, 2, 0, 1, 2, 0, 2, 10, 20, 30}, 3},
        {"breakpoints cut short", {3, 2, 0, 1}, 0},
        {"count beyond the file", {1e9f, 2, 0, 1}, 0},
        {"negative count", {-3, 2, 0, 1, 2, 0, 2, 10, 20, 30}, 0},
        {"NaN count", {nan, 2, 0, 1, 2, 0, 2, 10, 20, 30}, 0},
        {"too few values", {3, 2, 0, 1, 2, 0, 2, 10, 20}, 0},
        {"too many values", {3, 2, 0, 1, 2, 0, 2, 10, 20, 30, 40}, 0},
        {"NaN value", {3, 2, 0, 1, 2, 0, 2, 10, nan, 30}, 0},
        {"infinite breakpoint", {3, 2, 0, 1, inf, 0, inf, 10, 20, 30}, 0},
        {"one boundary", {3, 1, 0, 1, 2, 0, 10, 20, 30}, 0},
        {"boundary not a breakpoint", {3, 3, 0, 1, 2, 0, 1.5f, 2, 10, 20, 30}, 0},
        {"uneven region", {3, 2, 0, 1, 3, 0, 3, 10, 20, 30}, 0},
        {"decreasing breakpoints", {3, 2, 2, 1, 0, 2, 0, 10, 20, 30}, 0},
        {"one breakpoint", {1, 2, 0, 0, 0, 10}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LinInterp1D<float> table = MakeThreeRegionTable();
        const std::string path = WriteWords("bad.tbl", c.words, c.extraBytes);
        EXPECT_THROW(table.Load(path), CException);
        EXPECT_EQ(table.GetAxis().GetBreakpointCount(), 10u);
        EXPECT_FLOAT_EQ(table.Evaluate(5.0f), 1.5f);
    }
}

TEST_F(TableFileTest, BadTwoAxisFilesAreRejected)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<float> words;
    };
    const Case cases[] = {
        {"header cut short", {2, 3, 2}},
        {"axis 1 cut short", {2, 3, 2, 2, 0, 10, 0, 10, 0, 1}},
        {"values missing", {2, 3, 2, 2, 0, 10, 0, 10, 0, 1, 2, 0, 2, 1, 2, 3, 11, 12}},
        {"values beyond the grid", {2, 3, 2, 2, 0, 10, 0, 10, 0, 1, 2, 0, 2, 1, 2, 3, 11, 12, 13, 14}},
        {"NaN value", {2, 3, 2, 2, 0, 10, 0, 10, 0, 1, 2, 0, 2, 1, 2, 3, 11, nan, 13}},
        {"axis 1 boundary off the grid", {2, 3, 2, 2, 0, 10, 0, 10, 0, 1, 2, 0, 3, 1, 2, 3, 11, 12, 13}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LinInterp2D<float> table;
        EXPECT_THROW(table.Load(WriteWords("bad2.tbl", c.words)), CException);
        EXPECT_TRUE(table.IsEmpty());
    }
}

TEST_F(TableFileTest, AFolderIsNotATableFile)
{
    LinInterp1D<float> table;
    EXPECT_THROW(table.Load(mFolder.string()), CException);
    EXPECT_TRUE(table.IsEmpty());
}

} // namespace
} // namespace Quorvel::dsp
