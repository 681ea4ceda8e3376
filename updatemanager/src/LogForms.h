#pragma once

#include <ostream>
#include <string>

// The two value forms of the updater's log lines, for CLog::LogValues: a named value on a line of its own
// ("\n[LOG] ## name = value") and a path in its quoted form (between double quotes, with every double quote and
// "&" inside preceded by "&").
namespace Quorvel::UpdateManager
{

template <typename T>
struct Named
{
    const char* mName;
    const T& mValue;
};

template <typename T>
Named<T> NamedValue(const char* name, const T& value)
{
    return Named<T>{name, value};
}

template <typename T>
std::ostream& operator<<(std::ostream& stream, const Named<T>& named)
{
    return stream << "\n[LOG] ## " << named.mName << " = " << named.mValue;
}

struct QuotedPath
{
    const std::string& mPath;
};

inline std::ostream& operator<<(std::ostream& stream, const QuotedPath& quoted)
{
    stream << '"';
    for (const char c : quoted.mPath)
    {
        if (c == '"' || c == '&')
            stream << '&';
        stream << c;
    }
    return stream << '"';
}

} // namespace Quorvel::UpdateManager
