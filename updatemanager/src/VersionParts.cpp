#include "VersionParts.h"

#include <optional>
#include <vector>

namespace Quorvel::UpdateManager
{

namespace
{

std::optional<uint16_t> ParsePart(const std::string& piece)
{
    size_t position = 0;
    bool negative = false;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-'))
    {
        negative = piece[0] == '-';
        position = 1;
    }
    if (position == piece.size())
        return std::nullopt;
    uint32_t value = 0;
    for (; position < piece.size(); ++position)
    {
        const char c = piece[position];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<uint16_t>(negative ? (65536 - value) % 65536 : value);
}

} // namespace

uint64_t ParseVersionParts(const std::string& version)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true)
    {
        const size_t dot = version.find('.', start);
        pieces.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (pieces.size() < 2)
        return 0;
    uint64_t packed = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        uint16_t part = 0;
        if (i < pieces.size())
        {
            const std::optional<uint16_t> parsed = ParsePart(pieces[i]);
            if (!parsed)
                return 0;
            part = *parsed;
        }
        packed |= static_cast<uint64_t>(part) << (48 - 16 * i);
    }
    return packed;
}

} // namespace Quorvel::UpdateManager
