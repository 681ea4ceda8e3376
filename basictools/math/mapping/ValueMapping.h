#pragma once

#include "basictools/math/mapping/IPotardMapping.h"
#include "basictools/math/mapping/PotardMappingVariant.h"

#include <cstdint>

namespace Quorvel::MappingTools
{

// One curve with its range, display precisions and two flags: converts between the normalized value (0..1, what hosts
// and sliders handle) and the mapped value (what the engine and value texts use).
//
// The built-in curves live inside the holder, so building, copying, moving and converting never allocate. A custom
// curve (index 16) is held by a pointer that the holder does not own: its owner keeps it alive as long as any holder
// refers to it; copies and moves share it.
//
// A holder is written only while its owner is built or reassigned; the conversions are read-only and may run on
// several threads at once.
class ValueMapping
{
public:
    // LinearPotardMapping over 0..1, both precisions -1, both flags cleared.
    ValueMapping() noexcept { Repoint(); }
    // Same as Init; throws as Init does.
    ValueMapping(PotardMappingType type, int32_t precision, float min, float max, float order = 0.0f,
                 float centre = 0.0f);

    // Copies: the destination gets its own copy of the source's curve (or shares its custom curve), the range, both
    // precisions and the flipped flag; absolute is read from the curve.
    ValueMapping(const ValueMapping& other) noexcept;
    ValueMapping& operator=(const ValueMapping& other) noexcept;
    // Moves: as a copy, then the source is left holding LinearPotardMapping with absolute cleared; its range,
    // precisions and flipped flag stay.
    ValueMapping(ValueMapping&& other) noexcept;
    ValueMapping& operator=(ValueMapping&& other) noexcept;
    ~ValueMapping() = default;

    // Builds the curve of `type` (0..16) from order and centre (PotardMappingUtils::MakePotardMapping), stores the
    // range, sets both precisions to `precision`, clears both flags and reads absolute from the curve. Type 0 forces
    // the range to 0..1. Throws CException "Potard Mapping not found." for a type outside 0..16 and the
    // InversePotardMapping errors for a bad inverse range; the holder is unchanged when it throws.
    void Init(PotardMappingType type, int32_t precision, float min, float max, float order, float centre);
    // Holds the custom curve by pointer (not owned), with the range taken from its GetMin and GetMax; both precisions
    // set to `precision`, both flags cleared.
    void InitCustom(const IPotardMappingCustom& custom, int32_t precision) noexcept;
    // Replaces only the curve (range, precisions and flipped flag stay) and reads absolute from it.
    void SetVariant(const PotardMappingVariant& variant) noexcept;

    // Normalized to mapped: flips when flipped, limits to 0..1, maps, and scales into min..max unless absolute.
    float NormalizedToMapped(float normalized) const noexcept;
    // Mapped to normalized: unless absolute, limits to the range and scales to 0..1 (0 when min == max); unmaps;
    // flips when flipped; limits the result to 0..1. NaN gives 0.
    float MappedToNormalized(float mapped) const noexcept;
    // NormalizedToMapped applied to `count` values in place, using the curve's block form.
    void NormalizedToMappedBlock(float* values, uint32_t count) const noexcept;

    const IPotardMapping& GetMapping() const noexcept { return *mActive; }
    const PotardMappingVariant& GetVariant() const noexcept { return mVariant; }
    // The variant's alternative index (1..16).
    uint32_t GetAlternativeIndex() const noexcept { return mVariant.GetIndex(); }

    float GetMin() const noexcept { return mMin; }
    float GetMax() const noexcept { return mMax; }
    void SetRange(float min, float max) noexcept
    {
        mMin = min;
        mMax = max;
    }

    // Number of decimals when the value is shown; -1 when not given.
    int32_t GetPrecision() const noexcept { return mPrecision; }
    void SetPrecision(int32_t precision) noexcept { mPrecision = precision; }
    // Number of decimals while fine-tuning; -1 when not given.
    int32_t GetFineTunePrecision() const noexcept { return mFineTunePrecision; }
    void SetFineTunePrecision(int32_t precision) noexcept { mFineTunePrecision = precision; }

    // True when the curve gives the final value (min and max do not scale it).
    bool IsAbsolute() const noexcept { return mAbsolute; }

    // True when the normalized value runs the other way.
    bool IsFlipped() const noexcept { return mFlipped; }
    void SetFlipped(bool flipped) noexcept { mFlipped = flipped; }
    // The engine's names for the flipped flag.
    bool IsInverted() const noexcept { return mFlipped; }
    void SetInverted(bool inverted) noexcept { mFlipped = inverted; }

private:
    // Points the active curve at the variant's curve and reads absolute from it.
    void Repoint() noexcept
    {
        mActive = mVariant.Get();
        mAbsolute = mActive->IsAbsolute();
    }
    void CopyFrom(const ValueMapping& other) noexcept;

    const IPotardMapping* mActive = nullptr;
    PotardMappingVariant mVariant;
    float mMin = 0.0f;
    float mMax = 1.0f;
    int32_t mPrecision = -1;
    int32_t mFineTunePrecision = -1;
    bool mAbsolute = false;
    bool mFlipped = false;
};

} // namespace Quorvel::MappingTools
