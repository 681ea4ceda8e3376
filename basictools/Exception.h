#pragma once

#include <exception>
#include <string>

namespace Quorvel
{

// Returns the position just past the last character of `text` that is one of
// the `setLength` characters of `set`, or `text` itself when none is found (or
// the set is empty). With "/" it gives a file's base name, with ":" the last
// component of a qualified function name.
const char* PastLastOf(const char* text, const char* set, size_t setLength) noexcept;

// The library's one exception type: a message with the source file and line
// that raised it. what() reads "message(file:line)".
class CException : public std::exception
{
public:
    CException(const std::string& message, const char* file, int line);
    ~CException() override = default;

    const char* what() const noexcept override;

private:
    std::string mText;
};

} // namespace Quorvel

// Base name of the current source file, for exception texts and log prefixes.
#define QUORVEL_FILE_NAME (::Quorvel::PastLastOf(__FILE__, "/", 1))
// Last component of the current function's name.
#define QUORVEL_FUNCTION_NAME (::Quorvel::PastLastOf(__func__, ":", 1))

// Throws a CException carrying the current file's base name and line.
#define QUORVEL_THROW(message) throw ::Quorvel::CException((message), QUORVEL_FILE_NAME, __LINE__)
