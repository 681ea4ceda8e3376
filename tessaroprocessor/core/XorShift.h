#pragma once

#include <cstdint>

namespace Quorvel::dsp
{

// Marsaglia's 32-bit xorshift (13, 17, 5): advances `state` and returns it, the new state being also the draw. A zero
// state stays zero, so seeds must not be zero.
inline uint32_t XorShift32(uint32_t& state) noexcept
{
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

} // namespace Quorvel::dsp
