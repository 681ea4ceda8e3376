#pragma once

#include "basictools/params/ParameterDescriptors.h"

#include <cstdint>
#include <string>

namespace Quorvel::WrapperLib
{

// What the displays that follow one parameter need of the controller: the descriptor of a parameter and the number
// text of the user interface. The controller implements it.
class IParamDescriber
{
public:
    virtual ~IParamDescriber() = default;

    // The descriptor of a slot-qualified parameter id; a descriptor with an empty name when there is none.
    virtual const ParameterDescriptor& DescribeParamForQueue(uint32_t id) const = 0;
    // The value printed with `precision` decimals (a negative precision picks them from the magnitude), as every
    // value text of the user interface is printed.
    virtual std::string FloatToString(int32_t precision, float value) const = 0;
};

} // namespace Quorvel::WrapperLib
