#pragma once

#include <cstdint>

namespace Quorvel::dsp::detail
{

// First half of one FIR oversampling kernel: taps 0 .. 24 x factor, the last being the centre tap. The full kernel
// (48 x factor + 1 taps) is this half followed by its mirror image without the centre.
struct SFirHalfKernel
{
    uint32_t mFactor;
    const float* mTaps;
    uint32_t mTapCount;
};

// Factors 2, 4, 6, 8, 16, 32 in that order. Constant data: usable from any static initialiser.
extern constinit const SFirHalfKernel kFirHalfKernels[6];

} // namespace Quorvel::dsp::detail
