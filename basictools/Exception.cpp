#include "basictools/Exception.h"

#include <cstring>

namespace Quorvel
{

const char* PastLastOf(const char* text, const char* set, size_t setLength) noexcept
{
    if (text == nullptr || set == nullptr || setLength == 0)
        return text;
    for (const char* p = text + std::strlen(text); p != text; --p)
    {
        if (std::memchr(set, p[-1], setLength) != nullptr)
            return p;
    }
    return text;
}

CException::CException(const std::string& message, const char* file, int line)
    : mText(message + "(" + (file ? file : "") + ":" + std::to_string(line) + ")")
{
}

const char* CException::what() const noexcept
{
    return mText.c_str();
}

} // namespace Quorvel
