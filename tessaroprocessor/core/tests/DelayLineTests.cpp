#include "tessaroprocessor/core/DelayLineBase.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

// A minimal four-lane float vector with the operations the delay line needs.
struct alignas(16) SVec4
{
    float mLane[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    friend SVec4 operator+(const SVec4& a, const SVec4& b)
    {
        SVec4 r;
        for (int i = 0; i < 4; ++i)
        {
            r.mLane[i] = a.mLane[i] + b.mLane[i];
        }
        return r;
    }
    friend SVec4 operator-(const SVec4& a, const SVec4& b)
    {
        SVec4 r;
        for (int i = 0; i < 4; ++i)
        {
            r.mLane[i] = a.mLane[i] - b.mLane[i];
        }
        return r;
    }
    friend SVec4 operator*(const SVec4& a, float k)
    {
        SVec4 r;
        for (int i = 0; i < 4; ++i)
        {
            r.mLane[i] = a.mLane[i] * k;
        }
        return r;
    }
};

// A deterministic, irregular test signal.
float Signal(int i)
{
    return std::sin(0.37f * static_cast<float>(i)) + 0.25f * std::cos(1.91f * static_cast<float>(i)) +
           0.01f * static_cast<float>(i % 7);
}

// Reference forms of the two interpolations, written independently of the line (taps named by their age: ym1 is the
// newest of the four, y2 the oldest).
double CatmullRom(double ym1, double y0, double y1, double y2, double t)
{
    return y0 + t * (0.5 * (y1 - ym1) +
                     t * ((ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2) + t * (1.5 * (y0 - y1) + 0.5 * (y2 - ym1))));
}

double Quintic(double ym1, double y0, double y1, double y2, double f)
{
    const double c1 = 0.5 * (y1 - ym1);
    const double c2 = 0.5 * (y1 + ym1) - y0;
    const double c3 = 4.5 * (y1 - y0) - 1.5 * (y2 - ym1);
    const double c4 = 2.5 * (y2 - ym1) - 7.5 * (y1 - y0);
    const double c5 = 3.0 * (y1 - y0) + ym1 - y2;
    return ((((c5 * f + c4) * f + c3) * f + c2) * f + c1) * f + y0;
}

// A line of `size` with `count` samples of the test signal written into it.
DelayLineBase<float> Filled(uint32_t size, int count)
{
    DelayLineBase<float> line;
    line.Allocate(size);
    for (int i = 0; i < count; ++i)
    {
        line.Write(Signal(i));
    }
    return line;
}

TEST(DelayLine, AllocateStartsEmpty)
{
    DelayLineBase<float> line;
    EXPECT_EQ(line.GetSize(), 0u);
    EXPECT_EQ(line.Read(1), 0.0f); // nothing allocated: the empty value, no access
    line.Write(1.0f);              // ignored
    line.Allocate(16);
    EXPECT_TRUE(line.mAllocated);
    EXPECT_EQ(line.GetSize(), 16u);
    EXPECT_EQ(line.mData, line.mStorage.data());
    EXPECT_EQ(line.GetWritePosition(), 0u);
    EXPECT_EQ(line.mUnwrittenBegin, 0);
    EXPECT_EQ(line.mUnwrittenEnd, 16);
    for (int d = 1; d <= 16; ++d)
    {
        EXPECT_EQ(line.Read(d), 0.0f);
    }
}

TEST(DelayLine, IntegerReadsAcrossWrapAround)
{
    constexpr uint32_t kSize = 13;
    // Several fills, each past the ring's end at least once.
    for (const int written : {13, 14, 20, 26, 40, 100})
    {
        const auto line = Filled(kSize, written);
        EXPECT_EQ(line.GetWritePosition(), static_cast<uint32_t>(written) % kSize);
        EXPECT_TRUE(line.IsFullyWritten());
        // Delay 1 is the newest sample; delay N the oldest still stored.
        for (int d = 1; d <= static_cast<int>(kSize); ++d)
        {
            EXPECT_EQ(line.Read(d), Signal(written - d)) << "written " << written << " delay " << d;
        }
    }
}

class DelayLineAfterClear : public ::testing::TestWithParam<int>
{
};

TEST_P(DelayLineAfterClear, OnlySamplesWrittenSinceTheClearAreRead)
{
    constexpr uint32_t kSize = 32;
    const int written = GetParam();
    auto line = Filled(kSize, 75); // stale contents everywhere
    line.Clear();
    EXPECT_FALSE(line.mAllocated);
    EXPECT_EQ(line.GetWritePosition(), 0u);
    for (int i = 0; i < written; ++i)
    {
        line.Write(100.0f + static_cast<float>(i));
    }
    for (int d = 1; d <= static_cast<int>(kSize); ++d)
    {
        const float expected = d <= written ? 100.0f + static_cast<float>(written - d) : 0.0f;
        EXPECT_EQ(line.Read(d), expected) << "delay " << d;
    }
    EXPECT_EQ(line.IsFullyWritten(), written >= static_cast<int>(kSize));
}

INSTANTIATE_TEST_SUITE_P(WrittenCounts, DelayLineAfterClear, ::testing::Values(0, 1, 5, 31, 32, 33, 70));

TEST(DelayLine, ClearKeepsTheStorage)
{
    auto line = Filled(8, 8);
    const std::vector<float> before(line.mStorage.begin(), line.mStorage.end());
    line.Clear();
    EXPECT_EQ(std::vector<float>(line.mStorage.begin(), line.mStorage.end()), before);
    EXPECT_EQ(line.mEmptyValue, 0.0f);
}

TEST(DelayLine, EmptyValueStandsForUnwrittenPositions)
{
    auto line = Filled(8, 0);
    line.mEmptyValue = -3.0f;
    line.Write(1.0f);
    EXPECT_EQ(line.Read(1), 1.0f);
    EXPECT_EQ(line.Read(2), -3.0f);
}

struct SFractionCase
{
    int mDelay;
    float mFraction;
};

class DelayLineFractional : public ::testing::TestWithParam<SFractionCase>
{
};

TEST_P(DelayLineFractional, InterpolatesTheFourTaps)
{
    const auto c = GetParam();
    constexpr uint32_t kSize = 24;
    const auto line = Filled(kSize, 61);
    const double ym1 = line.Read(c.mDelay - 1);
    const double y0 = line.Read(c.mDelay);
    const double y1 = line.Read(c.mDelay + 1);
    const double y2 = line.Read(c.mDelay + 2);
    EXPECT_NEAR(line.ReadCubic(c.mDelay, c.mFraction), CatmullRom(ym1, y0, y1, y2, c.mFraction), 2e-6);
    EXPECT_NEAR(line.ReadQuintic(c.mDelay, c.mFraction), Quintic(ym1, y0, y1, y2, c.mFraction), 2e-6);
}

INSTANTIATE_TEST_SUITE_P(Positions, DelayLineFractional,
                         ::testing::Values(SFractionCase{2, 0.5f}, SFractionCase{2, 0.1f}, SFractionCase{5, 0.25f},
                                           SFractionCase{11, 0.9f}, SFractionCase{21, 0.75f},
                                           SFractionCase{22, 0.33f})); // 22 = N - 2, the longest delay

TEST(DelayLine, FractionZeroAndOneHitTheSamples)
{
    const auto line = Filled(20, 47);
    for (int d = 2; d <= 18; ++d)
    {
        EXPECT_EQ(line.ReadCubic(d, 0.0f), line.Read(d)) << d;
        EXPECT_EQ(line.ReadQuintic(d, 0.0f), line.Read(d)) << d;
        EXPECT_NEAR(line.ReadCubic(d, 1.0f), line.Read(d + 1), 1e-5f) << d;
        EXPECT_NEAR(line.ReadQuintic(d, 1.0f), line.Read(d + 1), 1e-5f) << d;
    }
}

TEST(DelayLine, ConstantsAndRampsAreReproduced)
{
    DelayLineBase<double> constant;
    constant.Allocate(16);
    DelayLineBase<double> ramp;
    ramp.Allocate(16);
    constexpr int kWritten = 40;
    for (int i = 0; i < kWritten; ++i)
    {
        constant.Write(0.625);
        ramp.Write(0.5 * i - 3.0);
    }
    for (int d = 2; d <= 14; ++d)
    {
        for (const double t : {0.0, 0.125, 0.5, 0.8, 0.999})
        {
            EXPECT_NEAR(constant.ReadCubic(d, t), 0.625, 1e-12);
            EXPECT_NEAR(constant.ReadQuintic(d, t), 0.625, 1e-12);
            // The sample at delay d + t of the ramp.
            const double expected = 0.5 * (kWritten - d - t) - 3.0;
            EXPECT_NEAR(ramp.ReadCubic(d, t), expected, 1e-12) << d << " " << t;
            EXPECT_NEAR(ramp.ReadQuintic(d, t), expected, 1e-12) << d << " " << t;
        }
    }
}

TEST(DelayLine, QuinticJoinsWithContinuousSlope)
{
    // The one-sided derivatives at the join between two intervals agree (numerically).
    const auto line = Filled(32, 90);
    const float h = 1e-3f;
    for (int d = 3; d <= 28; ++d)
    {
        // End of interval d - 1 (t -> 1) and start of interval d (t = 0) are the same point.
        const float left = (line.ReadQuintic(d - 1, 1.0f) - line.ReadQuintic(d - 1, 1.0f - h)) / h;
        const float right = (line.ReadQuintic(d, h) - line.ReadQuintic(d, 0.0f)) / h;
        EXPECT_NEAR(left, right, 0.02f) << d;
    }
}

TEST(DelayLine, FourLaneLineReadsLaneByLane)
{
    DelayLineBase<SVec4> lanes;
    lanes.Allocate(16);
    std::vector<DelayLineBase<float>> singles(4);
    for (auto& single : singles)
    {
        single.Allocate(16);
    }
    for (int i = 0; i < 27; ++i)
    {
        SVec4 v;
        for (int lane = 0; lane < 4; ++lane)
        {
            v.mLane[lane] = Signal(i * 3 + lane * 11);
            singles[lane].Write(v.mLane[lane]);
        }
        lanes.Write(v);
    }
    for (int d = 2; d <= 14; ++d)
    {
        const SVec4 cubic = lanes.ReadCubic(d, 0.3f);
        const SVec4 quintic = lanes.ReadQuintic(d, 0.6f);
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_FLOAT_EQ(cubic.mLane[lane], singles[lane].ReadCubic(d, 0.3f));
            EXPECT_FLOAT_EQ(quintic.mLane[lane], singles[lane].ReadQuintic(d, 0.6f));
        }
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lanes.mData) % 16, 0u);
}

TEST(DelayLine, CopyReadsItsOwnStorage)
{
    auto line = Filled(8, 5);
    DelayLineBase<float> copy = line;
    EXPECT_EQ(copy.mData, copy.mStorage.data());
    line.Write(42.0f);
    EXPECT_EQ(copy.Read(1), Signal(4));
    copy = line;
    EXPECT_EQ(copy.Read(1), 42.0f);
    EXPECT_EQ(copy.mData, copy.mStorage.data());
}

namespace
{
// Pages of [data, data + bytes) the kernel has backed with memory.
size_t ResidentPages(const void* data, size_t bytes)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + bytes;
    std::vector<unsigned char> residency((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, residency.data()) != 0)
    {
        ADD_FAILURE() << "mincore failed";
        return 0;
    }
    size_t count = 0;
    for (const unsigned char r : residency)
    {
        count += (r & 1u);
    }
    return count;
}
} // namespace

// A long line of an effect that never runs must not cost memory: after allocation, a reset and reads, none of its
// pages is resident; writing commits only the pages written; a copy reads the same samples.
TEST(DelayLine, LongLineCommitsOnlyWhatIsWritten)
{
    constexpr uint32_t kSize = 4u << 20; // 16 MB of floats, 4096 pages
    DelayLineBase<float> line;
    line.Allocate(kSize);
    ASSERT_TRUE(line.mStorage.IsMapped());
    line.Clear();
    EXPECT_EQ(line.Read(1), 0.0f);
    EXPECT_EQ(line.ReadCubic(kSize / 2, 0.5f), 0.0f);
    EXPECT_EQ(ResidentPages(line.mData, kSize * sizeof(float)), 0u);

    for (int i = 0; i < 3000; ++i)
    {
        line.Write(Signal(i));
    }
    EXPECT_LE(ResidentPages(line.mData, kSize * sizeof(float)), 4u);
    EXPECT_EQ(line.Read(1), Signal(2999));
    EXPECT_EQ(line.Read(3000), Signal(0));
    EXPECT_EQ(line.Read(3001), 0.0f);

    DelayLineBase<float> copy = line;
    EXPECT_NE(copy.mData, line.mData);
    EXPECT_EQ(copy.Read(1), Signal(2999));
    EXPECT_EQ(copy.Read(3000), Signal(0));

    // Small lines come from the heap and are zero as well.
    DelayLineBase<double> shortLine;
    shortLine.Allocate(64);
    EXPECT_FALSE(shortLine.mStorage.IsMapped());
    for (const double v : shortLine.mStorage)
    {
        EXPECT_EQ(v, 0.0);
    }
}

TEST(DelayLine, OutOfRangeDelaysStayInsideTheRing)
{
    // Delays outside 1..N are reduced into the ring: they never read outside the storage.
    const auto line = Filled(10, 25);
    EXPECT_EQ(line.Read(0), line.Read(10));
    EXPECT_EQ(line.Read(11), line.Read(1));
    EXPECT_EQ(line.Read(-3), line.Read(7));
    EXPECT_TRUE(std::isfinite(line.ReadQuintic(1000, 0.5f)));
}

} // namespace
