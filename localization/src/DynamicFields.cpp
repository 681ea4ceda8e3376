#include "DynamicFields.h"

#include "basictools/Log.h"

#include <cstdint>
#include <limits>

namespace Quorvel
{

namespace DynamicFields
{

namespace
{

constexpr char kPrefix = '{';
constexpr char kPostfix = '}';

// Reads the decimal number at the start of `digits`; false when it does not start with a digit or does not fit.
bool ReadPlaceholderNumber(std::string_view digits, uint64_t& number)
{
    number = 0;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return false;
    for (const char c : digits)
    {
        if (c < '0' || c > '9')
            break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    return true;
}

// What a caller logs when a placeholder is not closed properly.
struct SPlaceholderMessages
{
    const char* mNoPostfix;
    const char* mNestedPrefix;
};

constexpr SPlaceholderMessages kExtractMessages = {"DynamicField postfix not found.",
                                                   "DynamicField prefix found between a prefix and a postfix."};
constexpr SPlaceholderMessages kReplaceMessages = {
    "Placeholder postfix not found.", "Placeholder prefix between a placeholder prefix and a placeholder postfix."};

// Finds the postfix closing the placeholder whose prefix is at `open` and sets `close` to it. Returns nullptr, or the
// message to log when the text ends before a postfix or another prefix comes before it.
const char* FindPlaceholderClose(std::string_view text, size_t open, const SPlaceholderMessages& messages,
                                 size_t& close)
{
    close = text.find(kPostfix, open + 1);
    if (close == std::string_view::npos)
        return messages.mNoPostfix;
    const size_t nextOpen = text.find(kPrefix, open + 1);
    if (nextOpen != std::string_view::npos && nextOpen < close)
        return messages.mNestedPrefix;
    return nullptr;
}

} // namespace

std::string Extract(std::string_view text, Fields& fields)
{
    size_t open = text.find(kPrefix);
    if (open == std::string_view::npos)
        return std::string(text);

    std::string output;
    output.reserve(text.size());
    size_t copyFrom = 0;
    size_t count = 0;
    for (;;)
    {
        output.append(text.substr(copyFrom, open + 1 - copyFrom));
        size_t close = 0;
        if (const char* problem = FindPlaceholderClose(text, open, kExtractMessages, close))
        {
            QLOG_ERROR("internal", problem);
            return std::string(text);
        }
        fields.push_back(text.substr(open + 1, close - open - 1));
        ++count;
        output += std::to_string(count);

        copyFrom = close;
        open = text.find(kPrefix, close);
        if (open == std::string_view::npos)
        {
            output.append(text.substr(close));
            return output;
        }
    }
}

std::string Replace(std::string_view text, const Fields& fields)
{
    size_t open = text.find(kPrefix);
    if (open == std::string_view::npos)
        return std::string(text);

    std::string output;
    output.reserve(text.size());
    size_t copyFrom = 0;
    for (;;)
    {
        output.append(text.substr(copyFrom, open - copyFrom));
        size_t close = 0;
        if (const char* problem = FindPlaceholderClose(text, open, kReplaceMessages, close))
        {
            QLOG_ERROR("internal", problem);
            return std::string(text);
        }

        const std::string_view content = text.substr(open + 1, close - open - 1);
        uint64_t number = 0;
        if (!ReadPlaceholderNumber(content, number))
        {
            // Nothing numbered here: keep the placeholder exactly as written.
            QLOG_WARNING("internal", "Missing dynamic field.");
            output.append(text.substr(open, close + 1 - open));
        }
        else if (number >= 1 && number <= fields.size())
        {
            output.append(fields[static_cast<size_t>(number - 1)]);
        }
        else
        {
            QLOG_WARNING("internal", "Missing dynamic field.");
            output += kPrefix;
            output += std::to_string(number);
            output += kPostfix;
        }

        copyFrom = close + 1;
        if (copyFrom == text.size())
            return output;
        open = text.find(kPrefix, copyFrom);
        if (open == std::string_view::npos)
        {
            output.append(text.substr(copyFrom));
            return output;
        }
    }
}

} // namespace DynamicFields

} // namespace Quorvel
