#pragma once

// The expression language of numeric and boolean attributes: arithmetic, comparisons and logic over numbers, named
// constants and the functions count(...) and feature(...). Values are doubles; booleans are 1 and 0, and any value
// other than 0 counts as true.
//
// Precedence, lowest first (every binary operator is left-associative):
//   or      "||"  "or"
//   and     "&&"  "and"
//   equal   "=="  "eq"  "!="  "ne"
//   compare "<"  "lt"  "<="  "le"  ">"  "gt"  ">="  "ge"
//   sum     "+"  "-"
//   product "*"  "/"  "%" (fmod)  "\" (floored quotient)  "^" (pow)  "M" (max)  "m" (min)
//   unary   "+" (ignored)  "-"  "!"
//   primary "(" expr ")", a number, count(...), feature(...), a constant name or ${name}
// Both sides of "and" and "or" are always evaluated. Only the space character is a blank.

#include "basictools/XmlTools.h"

#include <tsl/hopscotch_map.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Quorvel
{

// Named numeric constants (exact, case-sensitive names). Lookups take a view and do not allocate.
class ConstantTable
{
public:
    struct SHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
    };
    using Map = tsl::hopscotch_map<std::string, double, SHash, std::equal_to<>>;

    // The value of a constant, or null.
    const double* Find(std::string_view name) const
    {
        const auto it = mValues.find(name);
        return it == mValues.end() ? nullptr : &it->second;
    }
    bool Contains(std::string_view name) const { return mValues.find(name) != mValues.end(); }
    // Adds the constant; false (and nothing changes) when the name exists.
    bool Insert(std::string_view name, double value) { return mValues.emplace(std::string(name), value).second; }
    // Adds or replaces.
    void Set(std::string_view name, double value) { mValues.insert_or_assign(std::string(name), value); }
    bool Erase(std::string_view name)
    {
        const auto it = mValues.find(name);
        if (it == mValues.end())
        {
            return false;
        }
        mValues.erase(it);
        return true;
    }
    void Clear() { mValues.clear(); }
    size_t Size() const { return mValues.size(); }
    bool Empty() const { return mValues.empty(); }
    const Map& GetMap() const { return mValues; }

    // A boolean attribute that may name a constant: the key is the text inside "${...}" or the whole text. A key
    // held by the table gives its value rounded to the nearest integer (halves away from zero), read by
    // xml_tools::ParseBool as decimal text (so only 0 and 1 pass); otherwise the text itself is read by
    // xml_tools::ParseBool. Throws ParseBool's CException.
    static bool ParseBoolAttribute(std::string_view value, std::string_view nodeName, std::string_view attributeName,
                                   const ConstantTable& table);

private:
    Map mValues;
};

// An ordered constant container with the same lookup behaviour (used by the parameter actions).
using ConstantMap = std::map<std::string, double, std::less<>>;

// One evaluation of one expression text. The text is viewed, not copied: it must outlive the object.
class ArithmeticExpression
{
public:
    explicit ArithmeticExpression(std::string_view text) : mText(text) {}

    // Evaluates the whole text. Every error throws CException with one of these messages followed by the
    // FormatError block: "Unknown character or missing operator", "Unexpected end", "Mismatched parentheses",
    // "Mismatched parentheses for count().", "Missing operand", "Unknown constant: NAME",
    // "Unknown operator 'READ', did you mean 'OP' ?", "Unknown operator 'lX', did you mean 'lt' or 'le' ?".
    double Evaluate(const ConstantTable& constants);
    double Evaluate(const ConstantMap& constants);

    // message + " in expression:\n" + text + "\n" + cursor blanks + "^\n".
    std::string FormatError(std::string_view message) const;

    // Length of the constant name that a constant operand would read at the start of `text` (no "${" form): the run
    // up to the first of the delimiters blank ! $ % & ( ) * + - / < = > \ { |, where "{" and "$" jump to the next
    // "}" instead of ending the run.
    static size_t ScanConstantName(std::string_view text);

    // Convenience: evaluates `text` against `constants`.
    static double Eval(std::string_view text, const ConstantTable& constants)
    {
        return ArithmeticExpression(text).Evaluate(constants);
    }

private:
    using Lookup = const double* (*)(const void* table, std::string_view name);

    double Run(const void* table, Lookup lookup);
    double ParseOr();
    double ParseAnd();
    double ParseEquality();
    double ParseComparison();
    double ParseSum();
    double ParseProduct();
    double ParsePrimary();
    double ParseNumber();
    double ParseFunction(std::string_view name);
    double ParseConstant();
    void ParseOperator(std::string_view expected);
    void SkipBlanks();
    char Peek() const { return mCursor < mText.size() ? mText[mCursor] : '\0'; }
    bool AtEnd() const { return mCursor >= mText.size(); }
    [[noreturn]] void Fail(std::string_view message, int line) const;

    std::string_view mText;
    size_t mCursor = 0;
    const void* mTable = nullptr;
    Lookup mLookup = nullptr;
};

// Adds a name to the process-wide set of interned names (never removed).
void InternName(std::string_view name);
// Whether the name was interned.
bool IsInternedName(std::string_view name);

} // namespace Quorvel

namespace xml_tools
{
// An attribute found by name, with a copy of the name asked for.
struct SAttributeCursor
{
    Attribute* mAttribute = nullptr;
    std::string mName;

    explicit operator bool() const { return mAttribute != nullptr; }
    std::string_view Value() const { return ValueOf(mAttribute); }
};

// The node's first attribute whose name equals `name` byte for byte (the first attribute of all for an empty name).
SAttributeCursor GetAttributeString(const Node* node, std::string_view name);
} // namespace xml_tools
