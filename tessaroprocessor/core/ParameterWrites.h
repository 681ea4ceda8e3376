#pragma once

#include "tessaroprocessor/core/ModuleParam.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The bookkeeping shared by the modules that own parameters (UnitModule and ModuleContainer): writes that keep a
// per-parameter changed flag and the module's dirty flag.
namespace Quorvel::dsp::ParameterWrites
{

// Stores a normalized value as the newer face. A changed flag already set stays set (and the module is dirty);
// otherwise it is set, with the dirty flag, when the value differs from the current normalized value.
inline void WriteNormalized(ModuleParam& param, uint8_t& changed, bool& dirty, float value) noexcept
{
    if (changed != 0)
    {
        dirty = true;
    }
    else if (value != param.GetNormalizedValue())
    {
        changed = 1;
        dirty = true;
    }
    param.SetNormalizedValue(value);
}

// The same with a plain value, compared with the current plain value (converted from a newer normalized value
// without storing it).
inline void WritePlain(ModuleParam& param, uint8_t& changed, bool& dirty, float value) noexcept
{
    if (changed != 0)
    {
        dirty = true;
    }
    else
    {
        const float current = param.mState == ModuleParam::eStateNormalizedNewer
                                  ? param.NormalizedToPlain(param.mNormalized)
                                  : param.mPlain;
        if (value != current)
        {
            changed = 1;
            dirty = true;
        }
    }
    param.SetPlainValue(value);
}

// Every changed flag takes `changed` when the module is dirty or `changed` is true; then the dirty flag takes it.
// Clearing a module that is not dirty costs nothing.
inline void SetAllChanged(std::vector<uint8_t>& flags, bool& dirty, bool changed) noexcept
{
    if (dirty || changed)
    {
        std::fill(flags.begin(), flags.end(), static_cast<uint8_t>(changed ? 1 : 0));
    }
    dirty = changed;
}

} // namespace Quorvel::dsp::ParameterWrites
