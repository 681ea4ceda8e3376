#include "basictools/math/mapping/ValueMapping.h"

#include "basictools/math/mapping/PotardMappingUtils.h"

#include <algorithm>

namespace Quorvel::MappingTools
{

namespace
{

// Limits to 0..1, first to at most 1, then to at least 0; NaN gives 0.
inline float LimitUnit(float value)
{
    value = value > 1.0f ? 1.0f : value;
    return value >= 0.0f ? value : 0.0f;
}

} // namespace

ValueMapping::ValueMapping(PotardMappingType type, int32_t precision, float min, float max, float order, float centre)
{
    Repoint();
    Init(type, precision, min, max, order, centre);
}

ValueMapping::ValueMapping(const ValueMapping& other) noexcept
{
    CopyFrom(other);
}

ValueMapping& ValueMapping::operator=(const ValueMapping& other) noexcept
{
    if (this != &other)
    {
        CopyFrom(other);
    }
    return *this;
}

ValueMapping::ValueMapping(ValueMapping&& other) noexcept
{
    CopyFrom(other);
    other.mVariant.Reset();
    other.Repoint();
}

ValueMapping& ValueMapping::operator=(ValueMapping&& other) noexcept
{
    if (this != &other)
    {
        CopyFrom(other);
        other.mVariant.Reset();
        other.Repoint();
    }
    return *this;
}

void ValueMapping::CopyFrom(const ValueMapping& other) noexcept
{
    PotardMappingVariant::Transfer(mVariant, other.mVariant);
    Repoint();
    mMin = other.mMin;
    mMax = other.mMax;
    mPrecision = other.mPrecision;
    mFineTunePrecision = other.mFineTunePrecision;
    mFlipped = other.mFlipped;
}

void ValueMapping::Init(PotardMappingType type, int32_t precision, float min, float max, float order, float centre)
{
    // Built aside first, so that a refused type or range leaves this holder as it was.
    PotardMappingVariant built;
    PotardMappingUtils::MakePotardMapping(built, type, order, centre);
    PotardMappingVariant::Transfer(mVariant, built);
    Repoint();
    mMin = min;
    mMax = max;
    mPrecision = precision;
    mFineTunePrecision = precision;
    mFlipped = false;
    if (type == eMappingLinearUnit)
    {
        mMin = 0.0f;
        mMax = 1.0f;
    }
}

void ValueMapping::InitCustom(const IPotardMappingCustom& custom, int32_t precision) noexcept
{
    mVariant.SetCustom(custom);
    Repoint();
    mMin = custom.GetMin();
    mMax = custom.GetMax();
    mPrecision = precision;
    mFineTunePrecision = precision;
    mFlipped = false;
}

void ValueMapping::SetVariant(const PotardMappingVariant& variant) noexcept
{
    PotardMappingVariant::Transfer(mVariant, variant);
    Repoint();
}

float ValueMapping::NormalizedToMapped(float normalized) const noexcept
{
    float n = mFlipped ? 1.0f - normalized : normalized;
    n = LimitUnit(n);
    const float v = mActive->Map(n);
    return mAbsolute ? v : mMin + (mMax - mMin) * v;
}

float ValueMapping::MappedToNormalized(float mapped) const noexcept
{
    float u = mapped;
    if (!mAbsolute)
    {
        const float span = mMax - mMin;
        if (span == 0.0f)
        {
            u = 0.0f;
        }
        else
        {
            const float low = std::min(mMin, mMax);
            const float high = std::max(mMin, mMax);
            const float v = mapped < low ? low : (mapped > high ? high : mapped);
            u = (v - mMin) / span;
        }
    }
    float n = mActive->Unmap(u);
    if (mFlipped)
    {
        n = 1.0f - n;
    }
    return LimitUnit(n);
}

void ValueMapping::NormalizedToMappedBlock(float* values, uint32_t count) const noexcept
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const float n = mFlipped ? 1.0f - values[i] : values[i];
        values[i] = LimitUnit(n);
    }
    mActive->MapBlock(values, count);
    if (!mAbsolute)
    {
        const float span = mMax - mMin;
        for (uint32_t i = 0; i < count; ++i)
        {
            values[i] = mMin + span * values[i];
        }
    }
}

} // namespace Quorvel::MappingTools
