#pragma once

#include <cstdint>
#include <string>

namespace Quorvel::UpdateManager
{

// A version of two to four dot-separated 16-bit parts packed for comparison: part 1 in bits 48-63, part 2 in
// 32-47, part 3 in 16-31, part 4 in 0-15 (missing parts count 0, pieces after the fourth are ignored). 0 when the
// text is no such version. A leading "+" is allowed, a leading "-" negates modulo 65536.
uint64_t ParseVersionParts(const std::string& version);

} // namespace Quorvel::UpdateManager
