#include "basictools/math/ArithmeticExpression.h"

#include "basictools/Features.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using Quorvel::ArithmeticExpression;
using Quorvel::ConstantTable;

namespace
{

ConstantTable MakeTable()
{
    ConstantTable table;
    table.Set("N", 4.0);
    table.Set("Osc{N}_Level", 7.0);
    table.Set("A^2", 9.0);
    table.Set("count", 11.0);
    table.Set("x", 2.0);
    return table;
}

// The message part of a CException text: everything before the "(file:line)" suffix.
std::string ErrorOf(const std::string& expression, const ConstantTable& table)
{
    try
    {
        ArithmeticExpression(expression).Evaluate(table);
    }
    catch (const Quorvel::CException& e)
    {
        const std::string text = e.what();
        return text.substr(0, text.rfind("(ArithmeticExpression"));
    }
    return "<no error>";
}

// message + the expression with a caret under column `caret`.
std::string Expected(const std::string& message, const std::string& expression, size_t caret)
{
    return message + " in expression:\n" + expression + "\n" + std::string(caret, ' ') + "^\n";
}

} // namespace

TEST(ArithmeticExpression, EvaluatesOperatorsAndPrecedence)
{
    const ConstantTable table = MakeTable();
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"2^3^2", 64},
        {"7 % 2", 1},
        {"7 \\ 2", 3},
        {"-7 \\ 2", -4},
        {"3 M 5", 5},
        {"3 m 5", 3},
        {"-2^2", 4},
        {"10 - 2 - 3", 5},
        {"1 < 2 and 2 <= 2", 1},
        {"1 lt 2", 1},
        {"1 ge 2", 0},
        {"2 > 1", 1},
        {"2 gt 2", 0},
        {"2 >= 2", 1},
        {"2 le 1", 0},
        {"2 < = 3", 1},
        {"1 == 1.0", 1},
        {"1 eq 1", 1},
        {"1 != 2", 1},
        {"1 ne 1", 0},
        {"!0", 1},
        {"!5", 0},
        {"0 or 3", 1},
        {"0 || 0", 0},
        {"1 && 2", 1},
        {"1 & & 0", 0},
        {"1 andx", 1},
        {".5", 0.5},
        {"5.", 5},
        {"1 2", 12},
        {"1 .5", 1.5},
        {"++3", 3},
        {"- -3", 3},
        {"count()", 0},
        {"count(x)", 1},
        {"count(a, b ,c)", 3},
        {"count + 1", 12},
        {"${N} * 2", 8},
        {"N*2", 8},
        {"Osc{N}_Level + 1", 8},
        {"A^2", 9},
        {"  N  ", 4},
        {"1 < 2 < 3", 1},
    };
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ(ArithmeticExpression(c.text).Evaluate(table), c.value) << c.text;
    }
    EXPECT_TRUE(std::isinf(ArithmeticExpression("1 / 0").Evaluate(table)));
    EXPECT_TRUE(std::isnan(ArithmeticExpression("1 % 0").Evaluate(table)));
}

TEST(ArithmeticExpression, ErrorsCarryTheCaretWhereReadingStopped)
{
    const ConstantTable table = MakeTable();
    const struct
    {
        const char* text;
        std::string message;
        size_t caret;
    } cases[] = {
        {"1 l 2", "Unknown operator 'l2', did you mean 'lt' or 'le' ?", 4},
        {"1 l", "Unknown operator 'l', did you mean 'lt' or 'le' ?", 3},
        {"1 g=2", "Unknown operator 'g=', did you mean 'gt' or 'ge' ?", 3},
        {"1 & 2", "Unknown operator '& ', did you mean '&&' ?", 4},
        {"1 | 2", "Unknown operator '| ', did you mean '||' ?", 4},
        {"1 ax 2", "Unknown operator 'a', did you mean 'and' ?", 3},
        {"1 = 2", "Unknown operator '= ', did you mean '==' ?", 4},
        {"1.2.3", "Unknown character or missing operator", 3},
        {"1 x", "Unknown character or missing operator", 2},
        {"", "Unexpected end", 0},
        {"1 +", "Unexpected end", 3},
        {"1 + * 2", "Missing operand", 4},
        {"(1 + 2", "Mismatched parentheses", 6},
        {"count(a", "Mismatched parentheses for count().", 7},
        {"feature(a", "Mismatched parentheses for feature().", 9},
        {"N2", "Unknown constant: N2", 0},
        {"0 and y", "Unknown constant: y", 6},
        {"1 or y", "Unknown constant: y", 5},
        {"${}", "Missing operand", 0},
        {"count (x)", "Unknown character or missing operator", 6},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ErrorOf(c.text, table), Expected(c.message, c.text, c.caret)) << c.text;
    }
}

TEST(ArithmeticExpression, FeatureReadsTheEnabledSetAndInternsTheName)
{
    FeatureSet features;
    features.insert("ExprTestOn");
    EnabledFeatures::Get().Replace(std::move(features));
    const ConstantTable table;
    EXPECT_EQ(ArithmeticExpression("feature(ExprTestOn)").Evaluate(table), 1.0);
    EXPECT_EQ(ArithmeticExpression("feature(ExprTestOff) + 2").Evaluate(table), 2.0);
    EXPECT_TRUE(Quorvel::IsInternedName("ExprTestOff"));
    EnabledFeatures::Get().Replace(FeatureSet());
}

TEST(ArithmeticExpression, OrderedMapGivesTheSameResults)
{
    const Quorvel::ConstantMap map{{"A", 2.0}, {"B", 3.0}};
    EXPECT_EQ(ArithmeticExpression("A * B + ${A}").Evaluate(map), 8.0);
    EXPECT_THROW(ArithmeticExpression("C").Evaluate(map), Quorvel::CException);
}

TEST(ArithmeticExpression, ScanConstantNameStopsAtDelimiters)
{
    EXPECT_EQ(ArithmeticExpression::ScanConstantName("Abc_1.2"), 7u);
    EXPECT_EQ(ArithmeticExpression::ScanConstantName("A-B"), 1u);
    EXPECT_EQ(ArithmeticExpression::ScanConstantName("Osc{N-1}_x y"), 10u);
    EXPECT_EQ(ArithmeticExpression::ScanConstantName("A{"), 2u);
}

TEST(ConstantTable, ParseBoolAttributeReadsConstantsOrLiterals)
{
    ConstantTable table;
    table.Set("ON", 1.0);
    EXPECT_TRUE(ConstantTable::ParseBoolAttribute("${ON}", "node", "attr", table));
    EXPECT_TRUE(ConstantTable::ParseBoolAttribute("ON", "node", "attr", table));
    EXPECT_TRUE(ConstantTable::ParseBoolAttribute("true", "node", "attr", table));
    EXPECT_FALSE(ConstantTable::ParseBoolAttribute("0", "node", "attr", table));
    table.Set("ON", 0.6);
    EXPECT_TRUE(ConstantTable::ParseBoolAttribute("ON", "node", "attr", table));
    table.Set("ON", -0.4);
    EXPECT_FALSE(ConstantTable::ParseBoolAttribute("ON", "node", "attr", table));
    table.Set("ON", 2.0);
    testsupport::ExpectCException([&] { ConstantTable::ParseBoolAttribute("ON", "node", "attr", table); },
                                  "Invalid argument for attribute attr in node node: required one of 0, false, 1, "
                                  "true instead of : 2",
                                  "XmlTools.cpp");
    EXPECT_THROW(ConstantTable::ParseBoolAttribute("yes", "node", "attr", table), Quorvel::CException);
}

TEST(ConstantTable, InsertKeepsTheFirstValueAndEraseRemoves)
{
    ConstantTable table;
    EXPECT_TRUE(table.Insert("A", 1.0));
    EXPECT_FALSE(table.Insert("A", 2.0));
    EXPECT_EQ(*table.Find("A"), 1.0);
    EXPECT_TRUE(table.Erase("A"));
    EXPECT_FALSE(table.Erase("A"));
    EXPECT_EQ(table.Find("A"), nullptr);
}
