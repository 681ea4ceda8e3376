#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using Pieces = std::vector<std::string>;

using testsupport::LogCapture;

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Replacing

TEST(StlUtilsReplace, ReplacesLeftToRightWithoutRescanningTheReplacement)
{
    struct SCase
    {
        std::string text, search, replacement, expected;
        bool replaced;
    };
    const SCase cases[] = {
        {"aaaa", "aa", "a", "aa", true},  // the inserted text is not searched again
        {"xax", "a", "aa", "xaax", true}, // a replacement containing the search text does not loop
        {"a.b.c", ".", "::", "a::b::c", true}, {"abab", "ab", "", "", true},
        {"aaa", "aa", "b", "ba", true}, // no overlap
        {"abc", "x", "y", "abc", false},       {"", "x", "y", "", false},
        {"abc", "", "y", "abc", false}, // an empty search text replaces nothing
    };
    for (const SCase& c : cases)
    {
        std::string text = c.text;
        EXPECT_EQ(stlutils::ReplaceAll(text, c.search, c.replacement), c.replaced) << c.text;
        EXPECT_EQ(text, c.expected) << c.text;

        bool replaced = !c.replaced; // the flag must be overwritten either way
        EXPECT_EQ(stlutils::ReplaceAllCopy(c.text, c.search, c.replacement, replaced), c.expected) << c.text;
        EXPECT_EQ(replaced, c.replaced) << c.text;
        EXPECT_EQ(stlutils::ReplaceAllCopy(c.text, c.search, c.replacement), c.expected) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Splitting

struct SSplitCase
{
    std::string text;
    std::string separators;
    bool keepEmpty;
    size_t maxPieces;
    Pieces expected;
};

const SSplitCase kSplitCases[] = {
    // Token mode: every separator character separates, no empty pieces.
    {",a,,b,", ",", false, stlutils::kNoLimit, {"a", "b"}},
    {"a", ",", false, stlutils::kNoLimit, {"a"}},
    {"", ",", false, stlutils::kNoLimit, {}},
    {",,", ",", false, stlutils::kNoLimit, {}},
    {" \tkey \t\t value\t ", "\t ", false, stlutils::kNoLimit, {"key", "value"}},
    {"a b,c", ", ", false, stlutils::kNoLimit, {"a", "b", "c"}},
    {"abc", "", false, stlutils::kNoLimit, {"abc"}},
    {"", "", false, stlutils::kNoLimit, {}},
    {"a b c", " ", false, 1, {"a"}},
    {"a b c", " ", false, 2, {"a", "b"}},
    {"a b c", " ", false, 0, {}},
    {"bank/sample", "/", false, stlutils::kNoLimit, {"bank", "sample"}},
    // Field mode: the whole separator text separates, empty pieces count, a leading separator is skipped.
    {",a,,b,", ",", true, stlutils::kNoLimit, {"a", "", "b", ""}},
    {"a,", ",", true, stlutils::kNoLimit, {"a", ""}},
    {",a", ",", true, stlutils::kNoLimit, {"a"}},
    {",,a", ",", true, stlutils::kNoLimit, {"", "a"}},
    {",", ",", true, stlutils::kNoLimit, {""}},
    {"", ",", true, stlutils::kNoLimit, {""}},
    {"abc", ",", true, stlutils::kNoLimit, {"abc"}},
    {"a::b:c::", "::", true, stlutils::kNoLimit, {"a", "b:c", ""}},
    {"a:::b", "::", true, stlutils::kNoLimit, {"a", ":b"}}, // occurrences searched without overlap
    {"l1\nl2\n", "\n", true, stlutils::kNoLimit, {"l1", "l2", ""}},
    {"a,b,c", ",", true, 2, {"a", "b"}},
    {"a,b", ",", true, 0, {}},
};

TEST(StlUtilsSplit, StringsAndViewsFollowTheModeRules)
{
    for (const SSplitCase& c : kSplitCases)
    {
        const std::string label = "'" + c.text + "' on '" + c.separators + "' keepEmpty " +
                                  std::to_string(c.keepEmpty) + " max " + std::to_string(c.maxPieces);
        Pieces pieces;
        stlutils::Split(c.text, pieces, c.separators, c.keepEmpty, c.maxPieces);
        EXPECT_EQ(pieces, c.expected) << label;
        EXPECT_EQ(stlutils::Split(c.text, c.separators, c.keepEmpty, c.maxPieces), c.expected) << label;

        std::vector<std::string_view> views;
        stlutils::SplitToViews(c.text, views, c.separators, c.keepEmpty, c.maxPieces);
        EXPECT_EQ(Pieces(views.begin(), views.end()), c.expected) << label;
        for (const std::string_view view : views)
        {
            // Views point into the caller's text.
            EXPECT_TRUE(c.text.empty() ||
                        (view.data() >= c.text.data() && view.data() + view.size() <= c.text.data() + c.text.size()))
                << label;
        }
    }
}

TEST(StlUtilsSplit, AppendsToTheCallersVectorAndLimitsOnlyThisCall)
{
    Pieces pieces{"kept"};
    stlutils::Split("x y z", pieces, " ", false, 2);
    EXPECT_EQ(pieces, (Pieces{"kept", "x", "y"}));

    std::vector<std::string_view> views{"kept"};
    stlutils::SplitToViews("p,,q", views, ",", true, stlutils::kNoLimit);
    EXPECT_EQ(Pieces(views.begin(), views.end()), (Pieces{"kept", "p", "", "q"}));
}

TEST(StlUtilsSplit, WorksOnTextThatIsNotTerminated)
{
    const char buffer[] = {'a', ',', 'b', ',', 'c'};
    EXPECT_EQ(stlutils::Split(std::string_view(buffer, 3), ","), (Pieces{"a", "b"}));
    EXPECT_EQ(stlutils::Split(std::string_view(buffer, 4), ",", true), (Pieces{"a", "b", ""}));
}

// ---------------------------------------------------------------------------------------------------------------------
// Trim and IsFloat

TEST(StlUtilsTrim, RemovesSetCharactersAtBothEndsOnly)
{
    struct SCase
    {
        std::string text, set, expected;
    };
    const SCase cases[] = {
        {"  a b  ", std::string(stlutils::kWhiteSpace), "a b"},
        {"\t\n\v\f\r x \r\n", std::string(stlutils::kWhiteSpace), "x"},
        {"     ", std::string(stlutils::kWhiteSpace), ""},
        {"", std::string(stlutils::kWhiteSpace), ""},
        {"--a-b--", "-", "a-b"},
        {"xyzaxyz", "zyx", "a"},
        {" a ", "", " a "},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(stlutils::Trim(c.text, c.set), c.expected) << "'" << c.text << "'";
    }
    EXPECT_EQ(stlutils::Trim("\t value \n"), "value"); // white space is the default set
}

TEST(StlUtilsIsFloat, WholeTextMustBeOneNumber)
{
    const std::pair<std::string, bool> cases[] = {
        {"1.5", true}, {"-2", true},    {"1e5", true},  {".5", true},     {"0", true},  {" 1", false},  {"1 ", false},
        {"", false},   {"1.5x", false}, {"abc", false}, {"1.2.3", false}, {"-", false}, {"\t2", false}, {"2\n", false},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(stlutils::IsFloat(text), expected) << "'" << text << "'";
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Natural order

TEST(StlUtilsNaturalCompare, OrdersDigitsAsNumbersAndLettersWithoutCase)
{
    const std::string big1 = "x1" + std::string(20, '0'); // both runs beyond 64 bits
    const std::string big2 = "x2" + std::string(20, '0');
    struct SCase
    {
        std::string a, b;
        bool aFirst;
    };
    const SCase cases[] = {
        {"a2", "a10", true},
        {"a10", "a2", false},
        {"a19", "a110", true}, // runs start at the first difference: 9 against 10
        {"a2", "a21", true},
        {"a15", "a1b", true}, // digit against letter compares the bytes
        {"x01", "x1", true},  // equal numbers: the smaller digit first
        {"x1", "x01", false},
        {"ABC", "abc", false},
        {"abc", "ABC", false},
        {"abc", "abc", false},
        {"", "a", true},
        {"a", "", false},
        {"", "", false},
        {"ab", "abc", true},
        {"Abc", "ab", false},
        {"a", "B", true},
        {"B", "a", false},
        {"Osc 9", "osc 10", true},
        {"\x80", "a", true}, // bytes from 0x80 compare as negative
        {"a", "\x80", false},
        {big1, big2, true}, // both overflow: equal numbers, then the digits decide
        {big2, big1, false},
        {"x99999999999999999999", "x5", false},
        {"x5", "x99999999999999999999", true},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(stlutils::NaturalCompare(c.a, c.b), c.aFirst) << "'" << c.a << "' < '" << c.b << "'";
    }
}

TEST(StlUtilsNaturalCompare, SortsNames)
{
    std::vector<std::string> names{"Preset 10", "preset 2", "Preset 1", "Bass", "preset 02", "alpha"};
    std::sort(names.begin(), names.end(), stlutils::SNaturalLess());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bass", "Preset 1", "preset 02", "preset 2", "Preset 10"}));
}

TEST(StlUtilsNaturalCompare, LogsNumberOverflowAsError)
{
    LogCapture capture("common error\n");
    EXPECT_FALSE(stlutils::NaturalCompare("n99999999999999999999", "n5"));
    EXPECT_EQ(capture.CountContaining("Conversion from string to Long Long Int reached out of range."), 1u);
    EXPECT_EQ(capture.CountContaining("| common"), 1u);
}

// ---------------------------------------------------------------------------------------------------------------------
// Versions

TEST(StlUtilsVersion, ParsesUpToThreeNumbers)
{
    struct SCase
    {
        std::string text;
        VersionNumber expected;
    };
    const SCase cases[] = {
        {"1.2.3", {1, 2, 3}},    {"2", {2, 0, 0}},
        {"1..2", {1, 2, 0}},     {".4.", {4, 0, 0}},
        {"1.2.3.4", {1, 2, 3}},  {"", {0, 0, 0}},
        {"10.0b.7", {10, 0, 7}}, {" 3.-1.+4", {3, -1, 4}},
        {"v1.2", {0, 2, 0}},     {"1.99999999999", {1, std::numeric_limits<int32_t>::max(), 0}},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(ParseVersion(c.text), c.expected) << "'" << c.text << "' gave " << ToString(ParseVersion(c.text));
    }
    // Only the view's characters are read.
    EXPECT_EQ(ParseVersion(std::string_view("1.2.345", 5)), (VersionNumber{1, 2, 3}));
}

TEST(StlUtilsVersion, ComparesMajorThenMinorThenPatch)
{
    EXPECT_LT(ParseVersion("1.2.3"), ParseVersion("1.10.0"));
    EXPECT_LT(ParseVersion("1.99.99"), ParseVersion("2.0.0"));
    EXPECT_LT(ParseVersion("1.2.3"), ParseVersion("1.2.4"));
    EXPECT_EQ(ParseVersion("1.2"), ParseVersion("1.2.0"));
    EXPECT_EQ(ParseVersion("1.2.3.4"), ParseVersion("1.2.3.9"));
    EXPECT_GT(ParseVersion("3"), ParseVersion("2.9.9"));
    EXPECT_EQ(ToString(VersionNumber{1, 20, 3}), "1.20.3");
}

TEST(StlUtilsVersion, LogsNoticesForEmptyAndOverlongVersions)
{
    LogCapture capture("common notice\n");
    ParseVersion("1.2.3");
    EXPECT_TRUE(capture.Lines().empty());
    ParseVersion("");
    EXPECT_EQ(capture.CountContaining("] Empty version"), 1u);
    ParseVersion("1.2.3.4");
    EXPECT_EQ(capture.CountContaining("] Version provided with more than 3 numbers. Be careful, comparison is only "
                                      "performed on the 3 first numbers"),
              1u);
    EXPECT_EQ(capture.CountContaining("| notice"), 2u);
}

// ---------------------------------------------------------------------------------------------------------------------
// Byte sizes, hexadecimal bytes, numeric substitution

TEST(StlUtilsFormatByteSize, TruncatesToTheUnit)
{
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 kB"},
        {1536, "1 kB"},
        {(uint64_t{1} << 20) - 1, "1023 kB"},
        {uint64_t{1} << 20, "1 MB"},
        {uint64_t{5} << 30, "5 GB"},
        {uint64_t{1} << 40, "1 TB"},
        {uint64_t{1} << 50, "1 PB"},
        {uint64_t{1} << 60, "1 EB"},
        {std::numeric_limits<uint64_t>::max(), "15 EB"},
    };
    for (const auto& [count, expected] : cases)
    {
        EXPECT_EQ(FormatByteSize(count), expected) << count;
    }
}

TEST(StlUtilsParseHexBytes, DecodesPairs)
{
    const std::pair<std::string, std::string> cases[] = {
        {"0aFF", std::string("\x0a\xff", 2)},
        {"zz1f", std::string("\x00\x1f", 2)},
        {"abc", ""},
        {"", ""},
        {"00", std::string(1, '\0')},
        {"1z", "\x01"}, // reading stops at the first non-hexadecimal character
        {" a", "\x0a"}, // leading white space is skipped
        {"-1", std::string(1, '\0')},
        {"DeadBeef", "\xde\xad\xbe\xef"},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(ParseHexBytes(text), expected) << "'" << text << "'";
    }
}

TEST(StlUtilsSubstituteNumericValues, ReplacesNamesWithDefaultFormattedValues)
{
    const std::map<std::string, double> values{{"X", 100.0}, {"H", 0.5}, {"BIG", 1234567.0},
                                               {"PW", 3.0},  {"", 7.0},  {"NEG", -2.25}};
    const std::vector<std::string> excluded{"PW", "PH", "PXE", "PYE", "FILL"};
    EXPECT_EQ(SubstituteNumericValues("X*H+PW-BIG+NEG+X", values, excluded), "100*0.5+PW-1.23457e+06+-2.25+100");
    EXPECT_EQ(SubstituteNumericValues("", values, excluded), "");

    // Each entry works on the result of the ones before it, in the map's order.
    const std::map<std::string, double> chained{{"A", 1.0}, {"AB", 2.0}};
    EXPECT_EQ(SubstituteNumericValues("AB", chained, {}), "1B");
}

// ---------------------------------------------------------------------------------------------------------------------
// Random identifiers

TEST(StlUtilsFillRandomHexDigits, ReplacesEveryPercentByALowerCaseHexDigit)
{
    const std::string pattern = "%%%%-%%%%-%%%%-%%%%";
    const std::string id = FillRandomHexDigits(pattern);
    ASSERT_EQ(id.size(), pattern.size());
    for (size_t i = 0; i < id.size(); ++i)
    {
        if (pattern[i] == '-')
        {
            EXPECT_EQ(id[i], '-') << id;
        }
        else
        {
            EXPECT_NE(std::string_view("0123456789abcdef").find(id[i]), std::string_view::npos) << id;
        }
    }
    EXPECT_NE(FillRandomHexDigits(pattern), FillRandomHexDigits(pattern));

    EXPECT_EQ(FillRandomHexDigits(""), "");
    EXPECT_EQ(FillRandomHexDigits("no digits"), "no digits");
    const std::string odd = FillRandomHexDigits("id-%%%x");
    EXPECT_EQ(odd.substr(0, 3), "id-");
    EXPECT_EQ(odd.back(), 'x');
    EXPECT_EQ(odd.find('%'), std::string::npos);
}

TEST(StlUtilsFillRandomHexDigits, UsesTheWholeAlphabetAndRarelyRepeats)
{
    std::set<char> digits;
    std::set<std::string> ids;
    for (int i = 0; i < 2000; ++i)
    {
        const std::string id = FillRandomHexDigits("%%%%%%%%%%%%%%%%");
        digits.insert(id.begin(), id.end());
        ids.insert(id);
    }
    EXPECT_EQ(digits.size(), 16u);
    // 64 random bits per id: a repeat among 2000 ids means the bits are not random.
    EXPECT_EQ(ids.size(), 2000u);
}

TEST(StlUtilsJoin, JoinsRangesWithTheSeparatorInAllFourForms)
{
    const std::vector<std::string> xyz = {"x", "y", "z"};
    const std::set<std::string> sorted = {"b", "a"};
    const Pieces empty;
    EXPECT_EQ(stlutils::join(xyz.begin(), xyz.end(), ", "), "x, y, z");
    EXPECT_EQ(stlutils::join(xyz.begin(), xyz.end(), ""), "xyz");
    EXPECT_EQ(stlutils::join(xyz.begin(), xyz.begin() + 1, ", "), "x");
    EXPECT_EQ(stlutils::join(empty.begin(), empty.end(), ", "), "");
    EXPECT_EQ(stlutils::join(sorted.begin(), sorted.end(), "\n"), "a\nb");
    const Pieces withEmpty = {"a", "", "b"};
    EXPECT_EQ(stlutils::joinList(withEmpty.cbegin(), withEmpty.cend(), ","), "a,,b");
    EXPECT_EQ(stlutils::JoinWithSeparator(xyz.begin(), xyz.end(), ";"), "x;y;z");
    EXPECT_EQ(stlutils::JoinListWithSeparator(xyz.cbegin(), xyz.cend(), " "), "x y z");
    try
    {
        stlutils::join(xyz.end(), xyz.begin(), ",");
        ADD_FAILURE() << "a backwards range was joined";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(), "stlutils::join : end must be reachable from begin");
    }
}
