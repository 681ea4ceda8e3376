#include "basictools/Exception.h"
#include "basictools/math/mapping/PotardMappings.h"

namespace Quorvel::MappingTools
{

InversePotardMapping::InversePotardMapping(float min, float max)
    : mMin(min), mInvMax(1.0f / max), mMax(max), mInvMin(1.0f / min)
{
    const bool bothAbove = min > 0.0f && max > 0.0f;
    const bool bothBelow = min < 0.0f && max < 0.0f;
    if (!bothAbove && !bothBelow)
    {
        QUORVEL_THROW("Inverse Mapping range should not cross 0 value");
    }
    if (!(max > min))
    {
        QUORVEL_THROW("Max value must be bigger than min value");
    }
}

} // namespace Quorvel::MappingTools
