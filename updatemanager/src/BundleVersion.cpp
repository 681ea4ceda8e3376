#include "BundleVersion.h"

#include "basictools/StlUtils.h"

#include <optional>
#include <vector>

namespace Quorvel::UpdateManager
{

namespace
{

// As std::stoul with base 10: leading blanks skipped, digits up to the first other character; none, or a number
// too large, fails.
std::optional<unsigned long> ReadNumber(const std::string& piece)
{
    try
    {
        return std::stoul(piece, nullptr, 10);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

} // namespace

std::string ReadBundleVersion(const PlistDocument& document)
{
    std::string version = document.GetString("CFBundleVersion", "");
    if (version.empty())
        version = document.GetString("CFBundleShortVersionString", "");
    std::vector<std::string> pieces;
    stlutils::Split(version, pieces, ".", true);
    if (pieces.size() < 3)
        return {};
    std::string result;
    for (size_t i = 0; i < 3; ++i)
    {
        const std::optional<unsigned long> number = ReadNumber(pieces[i]);
        if (!number)
            return {};
        result += (i == 0 ? "" : ".") + std::to_string(*number);
    }
    if (pieces.size() >= 4)
        if (const std::optional<unsigned long> fourth = ReadNumber(pieces[3]))
            result += "." + std::to_string(*fourth);
    return result;
}

} // namespace Quorvel::UpdateManager
