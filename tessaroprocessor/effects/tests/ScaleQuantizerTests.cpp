#include "tessaroprocessor/effects/ScaleQuantizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace
{

using Quorvel::dsp::ScaleQuantizer;
using Table = std::array<uint32_t, 12>;

Table Built(uint32_t mask)
{
    ScaleQuantizer q;
    q.Build(mask);
    Table t{};
    std::copy(std::begin(q.mEntries), std::end(q.mEntries), t.begin());
    return t;
}

TEST(ScaleQuantizer, MaskTable)
{
    struct SCase
    {
        uint32_t mMask;
        Table mEntries;
    };
    const Table identity = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Table rootOnly = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const SCase cases[] = {
        {4095, identity},
        {4094, identity},
        {1, rootOnly},
        {0, rootOnly},
        {4096, rootOnly},
        {0xFFFFFFFFu, rootOnly},
        {2, {0, 1, 1, 1, 1, 1, 1, 12, 12, 12, 12, 12}},
        {5, {0, 0, 2, 2, 2, 2, 2, 2, 12, 12, 12, 12}},
        {2741, {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11}},
        {(1u << 0) | (1u << 6), {0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 12, 12}},
        {2048, {0, 0, 0, 0, 0, 0, 11, 11, 11, 11, 11, 11}},
        {2049, {0, 0, 0, 0, 0, 0, 11, 11, 11, 11, 11, 11}},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(Built(c.mMask), c.mEntries) << "mask " << c.mMask;
    }
    // Every mask: root fixed, scale notes fixed, entries never decrease, no build mark left.
    for (uint32_t mask = 0; mask <= 4096; ++mask)
    {
        const Table t = Built(mask);
        ASSERT_EQ(t[0], 0u);
        for (uint32_t k = 1; k < 12; ++k)
        {
            ASSERT_LE(t[k - 1], t[k]) << mask;
            ASSERT_LE(t[k], 12u) << mask;
            if (mask <= 4095 && ((mask >> k) & 1u))
            {
                ASSERT_EQ(t[k], k) << mask;
            }
        }
    }
}

TEST(ScaleQuantizer, LookupAcrossOctaves)
{
    ScaleQuantizer major;
    major.Build(2741);
    const int32_t offsets[] = {-13, -6, -1, 0, 1, 6, 13, 23};
    const int32_t expected[] = {-13, -7, -1, 0, 0, 5, 12, 23};
    for (size_t k = 0; k < std::size(offsets); ++k)
    {
        EXPECT_EQ(major.QuantizeOffset(offsets[k]), expected[k]) << offsets[k];
    }
    ScaleQuantizer root;
    root.Build(1);
    EXPECT_EQ(root.QuantizeOffset(11), 0);
    EXPECT_EQ(root.QuantizeOffset(-1), -12);
    EXPECT_EQ(root.QuantizeOffset(13), 12);
    ScaleQuantizer eleven;
    eleven.Build(2048);
    EXPECT_EQ(eleven.QuantizeOffset(-7), -12);

    // The coarse-pitch form: the offset from the plain pitch is rounded half away from zero first.
    EXPECT_FLOAT_EQ(major.Quantize(7.5f, 7.0f), 7.0f);   // +0.5 -> 1 -> 0
    EXPECT_FLOAT_EQ(major.Quantize(6.5f, 7.0f), 6.0f);   // -0.5 -> -1 -> -1
    EXPECT_FLOAT_EQ(major.Quantize(13.2f, 7.0f), 12.0f); // 6 -> 5
    ScaleQuantizer zero;
    EXPECT_FLOAT_EQ(zero.Quantize(10.0f, 3.0f), 3.0f); // unbuilt: every class maps to the root
}

} // namespace
