#include "basictools/StlUtils.h"

#include "basictools/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sstream>
#include <sys/random.h>
#include <system_error>
#include <unistd.h>

namespace stlutils
{

bool ReplaceAll(std::string& text, std::string_view search, std::string_view replacement)
{
    if (search.empty())
    {
        return false;
    }
    bool replaced = false;
    size_t position = text.find(search);
    while (position != std::string::npos)
    {
        text.replace(position, search.size(), replacement);
        replaced = true;
        position = text.find(search, position + replacement.size());
    }
    return replaced;
}

std::string ReplaceAllCopy(std::string text, std::string_view search, std::string_view replacement, bool& replaced)
{
    replaced = ReplaceAll(text, search, replacement);
    return text;
}

std::string ReplaceAllCopy(std::string text, std::string_view search, std::string_view replacement)
{
    ReplaceAll(text, search, replacement);
    return text;
}

namespace
{

template <typename Piece>
void SplitInto(std::string_view text, std::vector<Piece>& pieces, std::string_view separators, bool keepEmpty,
               size_t maxPieces)
{
    size_t appended = 0;
    auto append = [&](std::string_view piece)
    {
        pieces.emplace_back(piece);
        ++appended;
    };
    if (maxPieces == 0)
    {
        return;
    }
    if (!keepEmpty)
    {
        if (text.empty())
        {
            return;
        }
        if (separators.empty())
        {
            append(text);
            return;
        }
        size_t position = 0;
        while (appended < maxPieces)
        {
            const size_t start = text.find_first_not_of(separators, position);
            if (start == std::string_view::npos)
            {
                break;
            }
            const size_t end = text.find_first_of(separators, start);
            append(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos)
            {
                break;
            }
            position = end;
        }
        return;
    }

    // Field mode: the whole separator text is one separator.
    if (separators.empty())
    {
        append(text);
        return;
    }
    size_t position = text.starts_with(separators) ? separators.size() : 0;
    while (appended < maxPieces)
    {
        const size_t next = text.find(separators, position);
        if (next == std::string_view::npos)
        {
            append(text.substr(position));
            break;
        }
        append(text.substr(position, next - position));
        position = next + separators.size();
    }
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the run of ASCII digits of `text` starting at `start`; a run too large for 64 bits is logged and counts as
// the largest 64-bit value.
int64_t ReadDigitRun(std::string_view text, size_t start)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    bool overflow = false;
    for (size_t i = start; i < text.size() && IsAsciiDigit(text[i]); ++i)
    {
        const int digit = text[i] - '0';
        if (!overflow && value > (kMax - digit) / 10)
        {
            overflow = true;
        }
        if (!overflow)
        {
            value = value * 10 + digit;
        }
    }
    if (overflow)
    {
        QLOG_ERROR("common", "Conversion from string to Long Long Int reached out of range.");
        return kMax;
    }
    return value;
}

signed char LowerSigned(char c)
{
    return static_cast<signed char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

void Split(std::string_view text, std::vector<std::string>& pieces, std::string_view separators, bool keepEmpty,
           size_t maxPieces)
{
    SplitInto(text, pieces, separators, keepEmpty, maxPieces);
}

std::vector<std::string> Split(std::string_view text, std::string_view separators, bool keepEmpty, size_t maxPieces)
{
    std::vector<std::string> pieces;
    SplitInto(text, pieces, separators, keepEmpty, maxPieces);
    return pieces;
}

void SplitToViews(std::string_view text, std::vector<std::string_view>& pieces, std::string_view separators,
                  bool keepEmpty, size_t maxPieces)
{
    SplitInto(text, pieces, separators, keepEmpty, maxPieces);
}

std::vector<std::string_view> SplitToViews(std::string_view text, std::string_view separators, bool keepEmpty,
                                           size_t maxPieces)
{
    std::vector<std::string_view> pieces;
    SplitInto(text, pieces, separators, keepEmpty, maxPieces);
    return pieces;
}

std::string Trim(std::string_view text, std::string_view set)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
    {
        return {};
    }
    const size_t last = text.find_last_not_of(set);
    return std::string(text.substr(first, last - first + 1));
}

bool IsFloat(std::string_view text)
{
    std::istringstream stream{std::string(text)};
    float value = 0.0f;
    stream >> std::noskipws >> value;
    return stream.eof() && !stream.fail();
}

bool NaturalCompare(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty())
    {
        return a.size() < b.size();
    }
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < common && LowerSigned(a[i]) == LowerSigned(b[i]))
    {
        ++i;
    }
    if (i == common)
    {
        return a.size() < b.size();
    }
    if (IsAsciiDigit(a[i]) && IsAsciiDigit(b[i]))
    {
        const int64_t numberA = ReadDigitRun(a, i);
        const int64_t numberB = ReadDigitRun(b, i);
        if (numberA == numberB)
        {
            return a[i] < b[i];
        }
        return numberA < numberB;
    }
    return LowerSigned(a[i]) < LowerSigned(b[i]);
}

} // namespace stlutils

namespace
{

// Reads a number the way atoi does (leading white space, optional sign, decimal digits), within the view; a value
// beyond 32 bits saturates.
int32_t AtoiView(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && stlutils::kWhiteSpace.find(text[i]) != std::string_view::npos)
    {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative)
    {
        return static_cast<int32_t>(-value);
    }
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// Fills the buffer from the system's random source: getrandom, or /dev/urandom where that call is missing.
void FillFromSystemRandom(unsigned char* buffer, size_t size)
{
    size_t filled = 0;
    while (filled < size)
    {
        const ssize_t got = getrandom(buffer + filled, size - filled, 0);
        if (got > 0)
        {
            filled += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0 && errno != ENOSYS)
        {
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        break;
    }
    if (filled == size)
    {
        return;
    }

    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        throw std::system_error(errno, std::generic_category(), "/dev/urandom");
    }
    while (filled < size)
    {
        const ssize_t got = read(fd, buffer + filled, size - filled);
        if (got > 0)
        {
            filled += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        const int error = got < 0 ? errno : EIO;
        close(fd);
        throw std::system_error(error, std::generic_category(), "/dev/urandom");
    }
    close(fd);
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

VersionNumber ParseVersion(std::string_view text)
{
    VersionNumber version;
    if (text.empty())
    {
        QLOG_NOTICE("common", "Empty version");
        return version;
    }
    std::vector<std::string_view> pieces;
    stlutils::SplitToViews(text, pieces, ".", false, stlutils::kNoLimit);
    if (pieces.size() > 3)
    {
        QLOG_NOTICE("common", "Version provided with more than 3 numbers. Be careful, comparison is only performed on "
                              "the 3 first numbers");
    }
    int32_t* const fields[] = {&version.mMajor, &version.mMinor, &version.mPatch};
    for (size_t i = 0; i < pieces.size() && i < 3; ++i)
    {
        *fields[i] = AtoiView(pieces[i]);
    }
    return version;
}

std::string ToString(const VersionNumber& version)
{
    return std::to_string(version.mMajor) + '.' + std::to_string(version.mMinor) + '.' + std::to_string(version.mPatch);
}

std::string FillRandomHexDigits(std::string pattern)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    size_t digitCount = 0;
    for (const char c : pattern)
    {
        digitCount += c == '%' ? 1 : 0;
    }
    if (digitCount == 0)
    {
        return pattern;
    }
    // Each random byte gives two digits, so every digit carries four bits of the system's entropy.
    std::vector<unsigned char> bytes((digitCount + 1) / 2);
    FillFromSystemRandom(bytes.data(), bytes.size());
    size_t nibble = 0;
    for (char& c : pattern)
    {
        if (c == '%')
        {
            const unsigned char byte = bytes[nibble / 2];
            c = kDigits[(nibble % 2 == 0) ? (byte >> 4) : (byte & 0x0F)];
            ++nibble;
        }
    }
    return pattern;
}

std::string FormatByteSize(uint64_t byteCount)
{
    static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    unsigned unit = 0;
    while (unit < 6 && byteCount >= (uint64_t{1} << (10 * (unit + 1))))
    {
        ++unit;
    }
    return std::to_string(byteCount >> (10 * unit)) + ' ' + kUnits[unit];
}

std::string ParseHexBytes(std::string_view hexText)
{
    std::string bytes;
    if (hexText.size() % 2 != 0)
    {
        return bytes;
    }
    bytes.reserve(hexText.size() / 2);
    for (size_t i = 0; i < hexText.size(); i += 2)
    {
        // A pair reads like a hexadecimal stream extraction: leading white space skipped, stops at the first
        // character that is not a hexadecimal digit, 0 when none is read.
        std::string_view pair = hexText.substr(i, 2);
        while (!pair.empty() && stlutils::kWhiteSpace.find(pair.front()) != std::string_view::npos)
        {
            pair.remove_prefix(1);
        }
        unsigned value = 0;
        for (const char c : pair)
        {
            const int digit = HexDigitValue(c);
            if (digit < 0)
            {
                break;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes.push_back(static_cast<char>(value & 0xFF));
    }
    return bytes;
}

void SubstituteNumericValue(std::string& text, std::string_view name, double value)
{
    std::ostringstream stream;
    stream << value;
    stlutils::ReplaceAll(text, name, stream.str());
}
