#include "tessaroprocessor/core/IndexPatterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace Quorvel::dsp
{
namespace
{

using Indexes = std::vector<uint16_t>;

Indexes Generate(int32_t key, uint16_t count)
{
    Indexes indexes;
    IndexPatternGenerators.at(key)(count, indexes);
    return indexes;
}

bool IsPermutation(const Indexes& indexes, uint16_t count)
{
    Indexes sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    Indexes up(count);
    std::iota(up.begin(), up.end(), uint16_t{0});
    return sorted == up;
}

TEST(IndexPatterns, TableHoldsKeysZeroToEighteen)
{
    EXPECT_EQ(IndexPatternGenerators.size(), 19u);
    for (int32_t key = 0; key <= 18; ++key)
    {
        EXPECT_EQ(IndexPatternGenerators.count(key), 1u) << key;
    }
    EXPECT_EQ(IndexPatternGenerators.count(-1), 0u);
    EXPECT_EQ(IndexPatternGenerators.count(19), 0u);
    EXPECT_EQ(IndexPatternGenerators.max_load_factor(), 1.0f);
}

TEST(IndexPatterns, PatternsForFixedCounts)
{
    struct Case
    {
        int32_t key;
        uint16_t count;
        Indexes expected;
    };
    const Case cases[] = {
        // N = 4
        {15, 4, {0, 1, 2, 3}},
        {16, 4, {3, 2, 1, 0}},
        {0, 4, {0, 3, 1, 3, 2, 3}},
        {2, 4, {3, 0, 3, 1, 3, 2}},
        {1, 4, {0, 1, 0, 2, 0, 3}},
        {3, 4, {0, 2, 1, 3}},
        {4, 4, {0, 3, 1, 2}},
        {5, 4, {0, 1, 2, 1, 2, 3}},
        {6, 4, {0, 2, 1, 2, 1, 3, 2, 3}},
        {7, 4, {0, 0, 2, 0, 0, 1, 0, 0, 3, 0, 0, 2}},
        {8, 4, {0, 1, 2, 0, 1, 3}},
        {9, 4, {0, 1, 2, 0, 2, 3}},
        {10, 4, {0, 2, 1, 0, 3, 2}},
        {11, 4, {3, 1, 2, 3, 0, 2, 3, 1}},
        {12, 4, {0, 1, 3, 2, 1, 3}},
        {13, 4, {0, 0, 3, 0, 1, 0, 1, 2}},
        {14, 4, {0, 1, 2, 1, 0, 2, 1, 3}},
        // Further counts
        {0, 3, {0, 2, 1, 2}},
        {4, 5, {0, 4, 1, 3, 2}},
        {3, 5, {0, 2, 1, 3, 2, 4}},
        {12, 5, {0, 1, 4, 3, 2, 4}},
        {11, 5, {3, 1, 2, 3, 0, 2, 3, 1, 4, 2, 3, 4, 1, 3, 4, 2}},
        {3, 3, {0, 2, 1}},
        {11, 3, {1, 2, 0, 2, 1}},
        {12, 3, {0, 1, 2, 1, 0, 2}},
        {13, 3, {0, 0, 2, 0, 1, 0, 1, 2}},
        {14, 3, {0, 1, 2, 1, 0, 2, 1, 2}},
        // N = 2
        {0, 2, {0, 1}},
        {2, 2, {1, 0}},
        {1, 2, {0, 1}},
        {4, 2, {0, 1}},
        {7, 2, {0, 0, 1}},
        {13, 2, {0, 0, 1, 0, 1, 0, 1, 1}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Generate(c.key, c.count), c.expected) << "key " << c.key << " count " << c.count;
    }
    for (int32_t key : {3, 5, 6, 8, 9, 10, 11, 12, 14})
    {
        EXPECT_EQ(Generate(key, 2), Indexes({0, 1})) << key;
    }
}

TEST(IndexPatterns, CountsZeroAndOne)
{
    for (int32_t key = 0; key <= 18; ++key)
    {
        EXPECT_TRUE(Generate(key, 0).empty()) << key;
        EXPECT_EQ(Generate(key, 1), Indexes({0})) << key;
    }
}

TEST(IndexPatterns, LengthsAndRangesForLargerCounts)
{
    auto expectedLength = [](int32_t key, size_t n) -> size_t
    {
        switch (key)
        {
        case 0:
        case 1:
        case 2:
            return 2 * (n - 1);
        case 3:
            return 2 * (n - 2);
        case 5:
        case 8:
        case 9:
        case 10:
            return 3 * (n - 2);
        case 6:
            return 4 * (n - 2);
        case 7:
            return 6 * (n - 2);
        case 11:
        case 13:
        case 14:
            return 8 * (n - 3);
        case 12:
            return 6 * (n - 4);
        default:
            return n; // 4, 15, 16, 17, 18
        }
    };
    for (uint16_t n = 5; n <= 40; ++n)
    {
        for (int32_t key = 0; key <= 18; ++key)
        {
            const Indexes indexes = Generate(key, n);
            EXPECT_EQ(indexes.size(), expectedLength(key, n)) << "key " << key << " count " << n;
            EXPECT_TRUE(std::all_of(indexes.begin(), indexes.end(), [n](uint16_t i) { return i < n; }))
                << "key " << key << " count " << n;
        }
        EXPECT_TRUE(IsPermutation(Generate(4, n), n)) << n;
    }
}

TEST(IndexPatterns, ShuffleIsAPermutationDrivenByItsSeed)
{
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu, 0x80000000u})
    {
        for (uint16_t n : {2, 3, 7, 64, 1000})
        {
            Indexes shuffled;
            GenerateShuffledIndexPattern(n, shuffled, seed);
            EXPECT_TRUE(IsPermutation(shuffled, n)) << seed << " " << n;
            Indexes again;
            GenerateShuffledIndexPattern(n, again, seed);
            EXPECT_EQ(shuffled, again);
        }
    }
    Indexes a;
    Indexes b;
    GenerateShuffledIndexPattern(64, a, 1u);
    GenerateShuffledIndexPattern(64, b, 2u);
    EXPECT_NE(a, b);

    // xorshift32 from seed 1 gives 270369 first: for N = 2, j = round(1 x 2^-32 x 270369) = 0, so the two swap.
    Indexes two;
    GenerateShuffledIndexPattern(2, two, 1u);
    EXPECT_EQ(two, Indexes({1, 0}));

    for (int32_t key : {17, 18})
    {
        EXPECT_TRUE(IsPermutation(Generate(key, 100), 100)) << key;
    }
}

} // namespace
} // namespace Quorvel::dsp
