#pragma once

#include <compare>
#include <iterator>
#include <stdexcept>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Free functions on byte strings. None of them keeps state.
namespace stlutils
{

// "No limit" for the maxPieces argument of Split and SplitToViews.
inline constexpr size_t kNoLimit = static_cast<size_t>(-1);

// The six ASCII white-space characters: blank, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Replaces every occurrence of `search` in `text`, left to right and without overlap; the inserted replacement is
// never searched again ("aaaa" with "aa" -> "a" gives "aa"). Returns whether anything was replaced. An empty search
// text replaces nothing.
bool ReplaceAll(std::string& text, std::string_view search, std::string_view replacement);

// The same on a copy; `replaced` tells whether anything was replaced.
std::string ReplaceAllCopy(std::string text, std::string_view search, std::string_view replacement, bool& replaced);
std::string ReplaceAllCopy(std::string text, std::string_view search, std::string_view replacement);

// Appends the pieces of `text` to `pieces` (which is not cleared), at most `maxPieces` of them; once that many were
// appended the rest of the text is ignored.
//  - keepEmpty false (token mode): every character of `separators` separates; the pieces are the non-empty runs of
//    other characters, so leading, trailing and repeated separators give nothing. An empty text gives no piece, an
//    empty separator set gives the whole text as one piece.
//  - keepEmpty true (field mode): the whole `separators` text is one separator. A separator at the very start is
//    skipped, then the text is cut at every occurrence; empty pieces count, and the text after the last separator is
//    the last piece. An empty text gives one empty piece. An empty separator gives the whole text as one piece.
void Split(std::string_view text, std::vector<std::string>& pieces, std::string_view separators, bool keepEmpty = false,
           size_t maxPieces = kNoLimit);
// The same, returning a fresh vector.
std::vector<std::string> Split(std::string_view text, std::string_view separators, bool keepEmpty = false,
                               size_t maxPieces = kNoLimit);

// As Split, appending views into `text` (which must outlive them).
void SplitToViews(std::string_view text, std::vector<std::string_view>& pieces, std::string_view separators,
                  bool keepEmpty = false, size_t maxPieces = kNoLimit);
std::vector<std::string_view> SplitToViews(std::string_view text, std::string_view separators, bool keepEmpty = false,
                                           size_t maxPieces = kNoLimit);

// The elements of [first, last) with `separator` between them (not after the last); the empty text for an empty
// range. An empty element still gets its separators ("a", "", "b" with "," give "a,,b"). The result is allocated
// once. Throws std::invalid_argument when `last` lies before `first` (checked for random-access ranges, before any
// element is read).
template <class Iterator>
std::string join(Iterator first, Iterator last, const std::string& separator)
{
    if (first == last)
    {
        return {};
    }
    if constexpr (std::random_access_iterator<Iterator>)
    {
        if (last - first < 1)
        {
            throw std::invalid_argument("stlutils::join : end must be reachable from begin");
        }
    }
    size_t count = 0;
    size_t length = 0;
    for (Iterator it = first; it != last; ++it)
    {
        ++count;
        length += it->size();
    }
    std::string text;
    text.reserve(length + (count - 1) * separator.size());
    text.append(*first);
    for (Iterator it = std::next(first); it != last; ++it)
    {
        text.append(separator).append(*it);
    }
    return text;
}

// The same for a range of const elements.
template <class ConstIterator>
std::string joinList(ConstIterator first, ConstIterator last, const std::string& separator)
{
    return join(first, last, separator);
}

template <class Iterator>
std::string JoinWithSeparator(Iterator first, Iterator last, const char* separator)
{
    return join(first, last, std::string(separator));
}

template <class ConstIterator>
std::string JoinListWithSeparator(ConstIterator first, ConstIterator last, const char* separator)
{
    return joinList(first, last, std::string(separator));
}

// The text without its leading and trailing characters that belong to `set`.
std::string Trim(std::string_view text, std::string_view set = kWhiteSpace);

// True when the whole text reads as one float (no leading or trailing blanks allowed; "" is false).
bool IsFloat(std::string_view text);

// Strict "a sorts before b" for names: letters compared without regard to case, runs of digits compared as numbers
// ("a2" < "a10"); for equal numbers the text with the smaller digit at the difference comes first ("x01" < "x1").
bool NaturalCompare(std::string_view a, std::string_view b);

// Functor form of NaturalCompare for sorted containers and std::sort.
struct SNaturalLess
{
    bool operator()(std::string_view a, std::string_view b) const { return NaturalCompare(a, b); }
};

} // namespace stlutils

// Three-part version number; versions compare major first, then minor, then patch.
struct VersionNumber
{
    int32_t mMajor = 0;
    int32_t mMinor = 0;
    int32_t mPatch = 0;

    friend auto operator<=>(const VersionNumber&, const VersionNumber&) = default;
    friend bool operator==(const VersionNumber&, const VersionNumber&) = default;
};

// Reads "major.minor.patch": the text is split at "." (empty pieces dropped), the first three pieces are read like
// atoi and missing ones stay 0. An empty text and a text of more than three pieces log a notice in "common".
VersionNumber ParseVersion(std::string_view text);

// "major.minor.patch".
std::string ToString(const VersionNumber& version);

// Replaces every "%" of the pattern by a random lower-case hexadecimal digit; other characters stay. The digits come
// straight from the system's random source. Callers use "%%%%-%%%%-%%%%-%%%%".
std::string FillRandomHexDigits(std::string pattern);

// "1023 B", "1 kB", "1 MB" ... "15 EB": the count shifted down to its unit, truncated.
std::string FormatByteSize(uint64_t byteCount);

// Decodes pairs of hexadecimal digits into bytes ("0aFF" -> 0x0A 0xFF). An odd length gives the empty result; a pair
// that does not start with a hexadecimal digit gives 0, a pair whose second character is not one gives its first.
std::string ParseHexBytes(std::string_view hexText);

// Replaces every occurrence of `name` in `text` by `value` written with the stream's default formatting (six
// significant digits).
void SubstituteNumericValue(std::string& text, std::string_view name, double value);

// Substitutes each named value of `values` (any range of name/value pairs, in its own iteration order) into a copy
// of `text`, skipping empty names and those in `excludedNames`. Each substitution works on the result of the ones
// before it.
template <typename NameValueMap>
std::string SubstituteNumericValues(std::string text, const NameValueMap& values,
                                    const std::vector<std::string>& excludedNames)
{
    for (const auto& [name, value] : values)
    {
        const std::string_view nameView(name);
        if (nameView.empty())
        {
            continue;
        }
        bool excluded = false;
        for (const std::string& excludedName : excludedNames)
        {
            if (excludedName == nameView)
            {
                excluded = true;
                break;
            }
        }
        if (!excluded)
        {
            SubstituteNumericValue(text, nameView, static_cast<double>(value));
        }
    }
    return text;
}
