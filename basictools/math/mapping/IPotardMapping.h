#pragma once

#include <cstdint>

namespace Quorvel::MappingTools
{

// A potard mapping is the curve between a control's position (0..1) and the value it stands for. A relative curve
// gives a value in 0..1 that the owning ValueMapping scales to its range; an absolute curve gives the final value.
//
// The virtual operations keep this slot order, which the plug-in and the engine share:
//   0/1 destructors, 2 Map, 3 Unmap, 4 GetOrder, 5 GetCenter, 6 MapBlock, 7 IsAbsolute.
// Curves are immutable once built: every operation may run on any thread at once and none allocates or locks.
class IPotardMapping
{
public:
    virtual ~IPotardMapping() = default;

    // Position to value.
    virtual float Map(float x) const = 0;
    // Value to position.
    virtual float Unmap(float y) const = 0;
    // First shape parameter (0 for curves without one).
    virtual float GetOrder() const { return 0.0f; }
    // Second shape parameter (0 for curves without one).
    virtual float GetCenter() const { return 0.0f; }
    // Applies Map to `count` values in place. Every count is handled; the values need no particular alignment.
    virtual void MapBlock(float* values, uint32_t count) const
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            values[i] = Map(values[i]);
        }
    }
    // True when Map gives the final value, which the holder must not scale into its range.
    virtual bool IsAbsolute() const { return false; }

    // The engine's names for the same operations.
    float ToPlain(float x) const { return Map(x); }
    float ToNormalized(float y) const { return Unmap(y); }
    void ToPlainBlock(float* values, uint32_t count) const { MapBlock(values, count); }
    float GetFirstArgument() const { return GetOrder(); }
    float GetSecondArgument() const { return GetCenter(); }

protected:
    IPotardMapping() = default;
    IPotardMapping(const IPotardMapping&) = default;
    IPotardMapping& operator=(const IPotardMapping&) = default;
};

// Base of curves defined by data (tables). A ValueMapping holds such a curve by a pointer it does not own; the
// curve's owner keeps it alive as long as any holder refers to it.
// Slots 8 and 9 follow the slots of IPotardMapping.
class IPotardMappingCustom : public IPotardMapping
{
public:
    // Smallest value the curve can give.
    virtual float GetMin() const = 0;
    // Largest value the curve can give.
    virtual float GetMax() const = 0;

    // The engine's names for the same operations.
    float GetTableFirst() const { return GetMin(); }
    float GetTableLast() const { return GetMax(); }
};

} // namespace Quorvel::MappingTools
