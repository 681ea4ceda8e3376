#include "tessaroprocessor/effects/ScaleQuantizer.h"

#include <cmath>

namespace Quorvel::dsp
{

namespace
{

// Mark of a pitch class outside the scale while a build runs.
constexpr uint32_t kAbsent = 13;

} // namespace

void ScaleQuantizer::Build(uint32_t mask) noexcept
{
    if (mask == 0 || mask > kMaxMask)
    {
        mask = 1;
    }
    uint32_t* e = mEntries;
    e[0] = 0;
    for (uint32_t k = 1; k < kNumClasses; ++k)
    {
        e[k] = (mask >> k) & 1u ? k : kAbsent;
    }
    // Each absent class takes the nearest class of the scale. A filled entry never holds its own index, so "entry j
    // holds j" keeps meaning "j belongs to the scale" while the fill runs in place.
    for (uint32_t k = 1; k < kNumClasses; ++k)
    {
        if (e[k] == k)
        {
            continue;
        }
        uint32_t up = 1;
        while (e[(k + up) % kNumClasses] != (k + up) % kNumClasses)
        {
            ++up;
        }
        uint32_t down = 1;
        while (e[k - down] != k - down)
        {
            ++down;
        }
        e[k] = down <= up ? k - down : (k + up) % kNumClasses;
    }
    // Classes that went up to the root land on the next octave's root.
    for (uint32_t k = 1; k < kNumClasses; ++k)
    {
        if (e[k] < e[k - 1])
        {
            e[k] += 12;
        }
    }
}

int32_t ScaleQuantizer::QuantizeOffset(int32_t n) const noexcept
{
    int32_t octave = n / 12;
    int32_t pitchClass = n % 12;
    if (pitchClass < 0)
    {
        pitchClass += 12;
        --octave;
    }
    return 12 * octave + static_cast<int32_t>(mEntries[pitchClass]);
}

float ScaleQuantizer::Quantize(float modulated, float plain) const noexcept
{
    const float offset = std::round(modulated - plain);
    // Offsets beyond any pitch range are left unquantized rather than overflowing the integer conversion.
    if (!(std::fabs(offset) < 1.0e6f))
    {
        return modulated;
    }
    return static_cast<float>(QuantizeOffset(static_cast<int32_t>(offset))) + plain;
}

} // namespace Quorvel::dsp
