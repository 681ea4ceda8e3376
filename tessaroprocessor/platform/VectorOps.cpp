#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdlib>

namespace Quorvel::dsp::platform
{

void* AlignedAllocBytes(size_t bytes) noexcept
{
    if (bytes == 0 || bytes > std::numeric_limits<size_t>::max() - (kVectorAlignment - 1))
        return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t rounded = (bytes + kVectorAlignment - 1) & ~(kVectorAlignment - 1);
    return std::aligned_alloc(kVectorAlignment, rounded);
}

void AlignedFree(void* memory) noexcept
{
    std::free(memory);
}

void VectorMultiplyComplex(float* inOut, const float* factors, size_t complexCount) noexcept
{
    for (size_t k = 0; k < complexCount; ++k)
    {
        const float re = inOut[2 * k];
        const float im = inOut[2 * k + 1];
        const float fre = factors[2 * k];
        const float fim = factors[2 * k + 1];
        inOut[2 * k] = re * fre - im * fim;
        inOut[2 * k + 1] = re * fim + im * fre;
    }
}

} // namespace Quorvel::dsp::platform
