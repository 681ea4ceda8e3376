#include "basictools/math/ArithmeticExpression.h"

#include "basictools/Exception.h"
#include "basictools/Features.h"

#include <tsl/hopscotch_set.h>

#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace Quorvel
{

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Characters that end a constant name ("{" and "$" are handled apart: they jump to the next "}").
bool IsNameDelimiter(char c)
{
    switch (c)
    {
    case ' ':
    case '!':
    case '%':
    case '&':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '/':
    case '<':
    case '=':
    case '>':
    case '\\':
    case '|':
        return true;
    default:
        return false;
    }
}

const double* LookupTable(const void* table, std::string_view name)
{
    return static_cast<const ConstantTable*>(table)->Find(name);
}

const double* LookupMap(const void* table, std::string_view name)
{
    const auto& map = *static_cast<const ConstantMap*>(table);
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

struct SInternedNames
{
    std::shared_mutex mLock;
    tsl::hopscotch_set<std::string, ConstantTable::SHash, std::equal_to<>> mNames;
};

SInternedNames& GetInternedNames()
{
    static SInternedNames names;
    return names;
}

} // namespace

void InternName(std::string_view name)
{
    SInternedNames& names = GetInternedNames();
    {
        std::shared_lock lock(names.mLock);
        if (names.mNames.find(name) != names.mNames.end())
        {
            return;
        }
    }
    std::unique_lock lock(names.mLock);
    names.mNames.emplace(std::string(name));
}

bool IsInternedName(std::string_view name)
{
    SInternedNames& names = GetInternedNames();
    std::shared_lock lock(names.mLock);
    return names.mNames.find(name) != names.mNames.end();
}

bool ConstantTable::ParseBoolAttribute(std::string_view value, std::string_view nodeName,
                                       std::string_view attributeName, const ConstantTable& table)
{
    std::string_view key = value;
    if (key.size() >= 3 && key.substr(0, 2) == "${" && key.back() == '}')
    {
        key = key.substr(2, key.size() - 3);
    }
    if (const double* constant = table.Find(key))
    {
        const std::string text = std::to_string(std::llround(*constant));
        return xml_tools::ParseBool(text, nodeName, attributeName);
    }
    return xml_tools::ParseBool(value, nodeName, attributeName);
}

double ArithmeticExpression::Evaluate(const ConstantTable& constants)
{
    return Run(&constants, &LookupTable);
}

double ArithmeticExpression::Evaluate(const ConstantMap& constants)
{
    return Run(&constants, &LookupMap);
}

std::string ArithmeticExpression::FormatError(std::string_view message) const
{
    std::string text(message);
    text += " in expression:\n";
    text += mText;
    text += "\n";
    text.append(mCursor, ' ');
    text += "^\n";
    return text;
}

size_t ArithmeticExpression::ScanConstantName(std::string_view text)
{
    size_t position = 0;
    while (position < text.size())
    {
        const char c = text[position];
        if (c == '{' || c == '$')
        {
            const size_t close = text.find('}', position + 1);
            position = close == std::string_view::npos ? position + 1 : close;
            continue;
        }
        if (IsNameDelimiter(c))
        {
            break;
        }
        ++position;
    }
    return std::min(position, text.size());
}

double ArithmeticExpression::Run(const void* table, Lookup lookup)
{
    mTable = table;
    mLookup = lookup;
    mCursor = 0;
    const double value = ParseOr();
    SkipBlanks();
    if (!AtEnd())
    {
        Fail("Unknown character or missing operator", __LINE__);
    }
    return value;
}

void ArithmeticExpression::Fail(std::string_view message, int line) const
{
    throw CException(FormatError(message), QUORVEL_FILE_NAME, line);
}

void ArithmeticExpression::SkipBlanks()
{
    while (mCursor < mText.size() && mText[mCursor] == ' ')
    {
        ++mCursor;
    }
}

void ArithmeticExpression::ParseOperator(std::string_view expected)
{
    const size_t start = mCursor;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        if (i > 0)
        {
            SkipBlanks();
        }
        if (AtEnd() || mText[mCursor] != expected[i])
        {
            const std::string read(mText.substr(start, mCursor - start));
            Fail("Unknown operator '" + read + "', did you mean '" + std::string(expected) + "' ?", __LINE__);
        }
        ++mCursor;
    }
}

double ArithmeticExpression::ParseOr()
{
    double value = ParseAnd();
    for (;;)
    {
        SkipBlanks();
        const char c = Peek();
        if (c == '|')
        {
            ParseOperator("||");
        }
        else if (c == 'o')
        {
            ParseOperator("or");
        }
        else
        {
            return value;
        }
        const double right = ParseAnd();
        value = (value != 0.0 || right != 0.0) ? 1.0 : 0.0;
    }
}

double ArithmeticExpression::ParseAnd()
{
    double value = ParseEquality();
    for (;;)
    {
        SkipBlanks();
        const char c = Peek();
        if (c == '&')
        {
            ParseOperator("&&");
        }
        else if (c == 'a')
        {
            ParseOperator("and");
        }
        else
        {
            return value;
        }
        const double right = ParseEquality();
        value = (value != 0.0 && right != 0.0) ? 1.0 : 0.0;
    }
}

double ArithmeticExpression::ParseEquality()
{
    double value = ParseComparison();
    for (;;)
    {
        SkipBlanks();
        bool equal = true;
        switch (Peek())
        {
        case '=':
            ParseOperator("==");
            break;
        case 'e':
            ParseOperator("eq");
            break;
        case '!':
            ParseOperator("!=");
            equal = false;
            break;
        case 'n':
            ParseOperator("ne");
            equal = false;
            break;
        default:
            return value;
        }
        const double right = ParseComparison();
        value = ((value == right) == equal) ? 1.0 : 0.0;
    }
}

double ArithmeticExpression::ParseComparison()
{
    double value = ParseSum();
    for (;;)
    {
        SkipBlanks();
        const char c = Peek();
        bool less = false;
        bool orEqual = false;
        if (c == '<' || c == '>')
        {
            less = c == '<';
            ++mCursor;
            SkipBlanks();
            if (Peek() == '=')
            {
                orEqual = true;
                ++mCursor;
            }
        }
        else if (c == 'l' || c == 'g')
        {
            less = c == 'l';
            ++mCursor;
            SkipBlanks();
            const char next = Peek();
            if (next == 't' || next == 'e')
            {
                orEqual = next == 'e';
                ++mCursor;
            }
            else
            {
                std::string read(1, c);
                if (!AtEnd())
                {
                    read += next;
                }
                Fail("Unknown operator '" + read + "', did you mean " + (less ? "'lt' or 'le'" : "'gt' or 'ge'") + " ?",
                     __LINE__);
            }
        }
        else
        {
            return value;
        }
        const double right = ParseSum();
        bool result = false;
        if (less)
        {
            result = orEqual ? value <= right : value < right;
        }
        else
        {
            result = orEqual ? value >= right : value > right;
        }
        value = result ? 1.0 : 0.0;
    }
}

double ArithmeticExpression::ParseSum()
{
    double value = ParseProduct();
    for (;;)
    {
        SkipBlanks();
        const char c = Peek();
        if (c != '+' && c != '-')
        {
            return value;
        }
        ++mCursor;
        const double right = ParseProduct();
        value = c == '+' ? value + right : value - right;
    }
}

double ArithmeticExpression::ParseProduct()
{
    double value = ParsePrimary();
    for (;;)
    {
        SkipBlanks();
        const char c = Peek();
        switch (c)
        {
        case '*':
        case '/':
        case '%':
        case '\\':
        case '^':
        case 'M':
        case 'm':
            break;
        default:
            return value;
        }
        ++mCursor;
        const double right = ParsePrimary();
        switch (c)
        {
        case '*':
            value *= right;
            break;
        case '/':
            value /= right;
            break;
        case '%':
            value = std::fmod(value, right);
            break;
        case '\\':
            value = std::floor(value / right);
            break;
        case '^':
            value = std::pow(value, right);
            break;
        case 'M':
            value = std::max(value, right);
            break;
        default:
            value = std::min(value, right);
            break;
        }
    }
}

double ArithmeticExpression::ParsePrimary()
{
    for (;;)
    {
        SkipBlanks();
        if (Peek() != '+')
        {
            break;
        }
        ++mCursor;
    }
    if (AtEnd())
    {
        Fail("Unexpected end", __LINE__);
    }
    const char c = mText[mCursor];
    if (c == '!')
    {
        ++mCursor;
        return ParsePrimary() == 0.0 ? 1.0 : 0.0;
    }
    if (c == '-')
    {
        ++mCursor;
        return -ParsePrimary();
    }
    if (c == '(')
    {
        ++mCursor;
        const double value = ParseOr();
        SkipBlanks();
        if (Peek() != ')')
        {
            Fail("Mismatched parentheses", __LINE__);
        }
        ++mCursor;
        return value;
    }
    if (IsDigit(c) || c == '.')
    {
        return ParseNumber();
    }
    const size_t paren = mText.find('(', mCursor);
    if (paren != std::string_view::npos)
    {
        const std::string_view name = mText.substr(mCursor, paren - mCursor);
        if (name == "count" || name == "feature")
        {
            return ParseFunction(name);
        }
    }
    return ParseConstant();
}

double ArithmeticExpression::ParseNumber()
{
    double value = 0.0;
    while (IsDigit(Peek()))
    {
        value = value * 10.0 + (Peek() - '0');
        ++mCursor;
        SkipBlanks();
    }
    if (Peek() == '.')
    {
        ++mCursor;
        SkipBlanks();
        double factor = 0.1;
        while (IsDigit(Peek()))
        {
            value += (Peek() - '0') * factor;
            factor *= 0.1;
            ++mCursor;
            SkipBlanks();
        }
    }
    return value;
}

double ArithmeticExpression::ParseFunction(std::string_view name)
{
    const size_t argumentStart = mCursor + name.size() + 1;
    const size_t close = mText.find(')', argumentStart);
    if (close == std::string_view::npos)
    {
        mCursor = mText.size();
        Fail("Mismatched parentheses for " + std::string(name) + "().", __LINE__);
    }
    const std::string_view argument = mText.substr(argumentStart, close - argumentStart);
    mCursor = close + 1;
    if (name == "count")
    {
        if (argument.empty())
        {
            return 0.0;
        }
        return static_cast<double>(std::count(argument.begin(), argument.end(), ',') + 1);
    }
    InternName(argument);
    return IsFeatureEnabled(argument) ? 1.0 : 0.0;
}

double ArithmeticExpression::ParseConstant()
{
    SkipBlanks();
    const std::string_view rest = mText.substr(mCursor);
    std::string_view name;
    size_t consumed = 0;
    if (rest.size() >= 2 && rest[0] == '$' && rest[1] == '{')
    {
        const size_t close = rest.find('}', 2);
        if (close == std::string_view::npos)
        {
            name = rest.substr(2);
            consumed = rest.size();
        }
        else
        {
            name = rest.substr(2, close - 2);
            consumed = close + 1;
        }
    }
    else
    {
        consumed = ScanConstantName(rest);
        name = rest.substr(0, consumed);
    }
    if (name.empty())
    {
        Fail("Missing operand", __LINE__);
    }
    const double* value = mLookup(mTable, name);
    if (value == nullptr)
    {
        Fail("Unknown constant: " + std::string(name), __LINE__);
    }
    mCursor += consumed;
    return *value;
}

} // namespace Quorvel

namespace xml_tools
{

SAttributeCursor GetAttributeString(const Node* node, std::string_view name)
{
    SAttributeCursor cursor;
    cursor.mName = std::string(name);
    cursor.mAttribute = FindAttribute(node, name);
    return cursor;
}

} // namespace xml_tools
