#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Quorvel::dsp
{

// A cutoff moved by the first sample s of an FM source input: cutoff * 2^(10 * amount * s), bounded to
// [lowest, highest]. Unchanged when the amount is not positive or the source input is absent.
inline double FmShiftedCutoff(const ModuleBlock& block, uint32_t sourceInput, double cutoff, float amount, float lowest,
                              float highest) noexcept
{
    if (amount > 0.0f && sourceInput < block.mNumInputs && block.mInputs != nullptr &&
        block.mInputs[sourceInput] != nullptr)
    {
        const double s = block.mInputs[sourceInput][0];
        return std::clamp(std::exp2(10.0 * static_cast<double>(amount) * s) * cutoff, static_cast<double>(lowest),
                          static_cast<double>(highest));
    }
    return cutoff;
}

} // namespace Quorvel::dsp
