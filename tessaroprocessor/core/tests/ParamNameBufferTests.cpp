#include "tessaroprocessor/core/ParamNameBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Quorvel::dsp::FixedParamNameBuffer;
using Quorvel::dsp::ParamNameBuffer;

TEST(ParamNameBuffer, AppendsWhatFitsAndCountsEverything)
{
    struct SCase
    {
        size_t mCapacity;
        std::vector<std::string> mParts;
        std::string mText;
        size_t mRequested;
    };
    const std::vector<SCase> cases = {
        {16, {"Filter", "_", "Cutoff"}, "Filter_Cutoff", 13},
        {14, {"Filter", "_", "Cutoff"}, "Filter_Cutoff", 13},
        {13, {"Filter", "_", "Cutoff"}, "Filter_Cutof", 13},
        {7, {"Filter", "_", "Cutoff"}, "Filter", 13},
        {8, {"Filter", "_", "Cutoff"}, "Filter_", 13},
        {1, {"Filter", "_"}, "", 7},
        {16, {"", ""}, "", 0},
    };
    for (const SCase& c : cases)
    {
        std::vector<char> storage(c.mCapacity + 1, 'x');
        ParamNameBuffer name(storage.data(), c.mCapacity);
        for (const std::string& part : c.mParts)
        {
            name.Append(part);
        }
        EXPECT_STREQ(name.GetText(), c.mText.c_str()) << c.mCapacity;
        EXPECT_EQ(name.GetLength(), c.mText.size());
        EXPECT_EQ(name.GetRequestedLength(), c.mRequested);
        EXPECT_EQ(name.IsTruncated(), c.mRequested > c.mText.size());
        // Nothing is written past the capacity.
        EXPECT_EQ(storage[c.mCapacity], 'x');
    }
}

TEST(ParamNameBuffer, ZeroCapacityOnlyCounts)
{
    char untouched = 'x';
    ParamNameBuffer name(&untouched, 0);
    name.Append("Gain");
    EXPECT_EQ(untouched, 'x');
    EXPECT_STREQ(name.GetText(), "");
    EXPECT_EQ(name.GetRequestedLength(), 4u);

    ParamNameBuffer none(nullptr, 32);
    none.Append("Gain");
    EXPECT_STREQ(none.GetText(), "");
    EXPECT_EQ(none.GetRequestedLength(), 4u);
}

TEST(ParamNameBuffer, Clear)
{
    FixedParamNameBuffer<8> name;
    name.Append("Resonance");
    name.Clear();
    EXPECT_STREQ(name.GetText(), "");
    EXPECT_EQ(name.GetRequestedLength(), 0u);
    name.Append("Q");
    EXPECT_STREQ(name.GetText(), "Q");
}

} // namespace
