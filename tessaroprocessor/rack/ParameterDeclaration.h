#pragma once

#include "tessaroprocessor/core/ModuleParam.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Helpers with which module constructors append parameters to the list they hand their base. Each appends one new
// record at the end of the list (the list grows its storage as a vector does).
namespace Quorvel::dsp::ParameterDeclaration
{

// The plain linear parameter over 0..1.
inline void AppendLinear(std::vector<ModuleParam>& params, std::string name)
{
    params.emplace_back(std::move(name));
}

// A stepped parameter with the values 0, 1, ..., steps - 1.
inline void AppendDiscrete(std::vector<ModuleParam>& params, std::string name, uint32_t steps)
{
    params.push_back(ModuleParam::ModuleParamDiscrete(std::move(name), steps, 0.0f, 1.0f));
}

// A mapped parameter of mapping kind `kind` over min..max with the curvature as first curve argument and 0.5 as the
// second, not inverted. Throws CException for an unknown kind.
inline void AppendMapped(std::vector<ModuleParam>& params, std::string name, uint32_t kind, float min, float max,
                         float curvature)
{
    params.push_back(ModuleParam::ModuleParamMapped(std::move(name), kind, false, min, max, curvature, 0.5f));
}

} // namespace Quorvel::dsp::ParameterDeclaration
