#pragma once

#include "basictools/math/mapping/IPotardMapping.h"
#include "basictools/math/mapping/PotardMappings.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Quorvel::MappingTools
{

// The numeric mapping types of ValueMapping::Init and PotardMappingUtils::MakePotardMapping. Valid types are 0..16;
// the tag name by which PotardMappingUtils::CreateMapping selects each type is given beside it.
using PotardMappingType = int32_t;
enum : PotardMappingType
{
    eMappingLinearUnit = 0,                  // linear; Init forces the range to 0..1
    eMappingLinear = 1,                      // "linear"
    eMappingX = 2,                           // "X": power = order
    eMappingInvX = 3,                        // "InvX": power = order
    eMappingExp = 4,                         // "Exp": k = order
    eMappingBipolarExp = 5,                  // "BipolarExp": k = order
    eMappingBipolarX = 6,                    // "BipolarX": power = order
    eMappingBipolarVariableCenterInvPow = 7, // "BipolarVariableCenterInvPow": power = order, c = centre
    eMappingPotA = 8,                        // "PotA": exponential with fixed constants
    eMappingEnveloppeTime = 9,               // "EnveloppeTime"
    eMappingMixerTime = 10,                  // "MixerTime"
    eMappingVuMeter = 11,                    // "VuMeter"
    eMappingHarmonic = 12,                   // "Harmonic": H = order
    eMappingReverse = 13,                    // "reverse"
    eMappingPiecewiseLinear = 14,            // "PiecewiseLinear": knee = order
    eMappingInverse = 15,                    // "Inverse": min = order, max = centre
    eMappingStToFreq = 16,                   // "StToFreq": F0 = order, centre = span + 1
    eMappingTypeCount = 17
};

// Inline storage for any one built-in curve, or a pointer to a custom curve that it does not own. It always holds a
// curve: a default variant holds a LinearPotardMapping. Building, copying and replacing never allocate.
class PotardMappingVariant
{
public:
    // Alternative indexes (numbered differently from the mapping types).
    enum Alternative : uint32_t
    {
        eLinear = 1,
        eReverse = 2,
        ePolynomial = 3,
        eInvPolynomial = 4,
        eExponential = 5,
        eBipolarExp = 6,
        eBipolarPolynomial = 7,
        eBipolarVariableCenterInvPow = 8,
        eEnveloppeTime = 9,
        eMixerTime = 10,
        eVuMeter = 11,
        eHarmonic = 12,
        ePiecewiseLinear = 13,
        eInverse = 14,
        eSemiToneToFreq = 15,
        eCustom = 16
    };

    // The inline alternative index of a built-in curve class.
    template <class T>
    static constexpr uint32_t IndexOf();

    PotardMappingVariant() noexcept { new (mStorage) LinearPotardMapping(); }
    PotardMappingVariant(const PotardMappingVariant& other) noexcept : PotardMappingVariant()
    {
        Transfer(*this, other);
    }
    PotardMappingVariant& operator=(const PotardMappingVariant& other) noexcept
    {
        if (this != &other)
        {
            Transfer(*this, other);
        }
        return *this;
    }
    ~PotardMappingVariant() { Destroy(); }

    uint32_t GetIndex() const noexcept { return mIndex; }

    // The held curve; never null.
    const IPotardMapping* Get() const noexcept
    {
        if (mIndex == eCustom)
        {
            return *std::launder(reinterpret_cast<const IPotardMappingCustom* const*>(mStorage));
        }
        return std::launder(reinterpret_cast<const IPotardMapping*>(mStorage));
    }

    // The held custom curve, or null when the variant holds a built-in curve.
    const IPotardMappingCustom* GetCustom() const noexcept
    {
        return mIndex == eCustom ? *std::launder(reinterpret_cast<const IPotardMappingCustom* const*>(mStorage))
                                 : nullptr;
    }

    // Replaces the held curve by a built-in curve T built from `args`. When T's constructor throws, the variant keeps
    // its previous curve.
    template <class T, class... Args>
    const T& Emplace(Args&&... args)
    {
        constexpr uint32_t index = IndexOf<T>();
        const T built(std::forward<Args>(args)...);
        Destroy();
        new (mStorage) T(built);
        mIndex = index;
        return *std::launder(reinterpret_cast<const T*>(mStorage));
    }

    // Holds `custom` by pointer; the caller keeps it alive as long as this variant and its copies refer to it.
    void SetCustom(const IPotardMappingCustom& custom) noexcept
    {
        Destroy();
        const IPotardMappingCustom* pointer = &custom;
        new (mStorage) const IPotardMappingCustom*(pointer);
        mIndex = eCustom;
    }

    // Back to the default LinearPotardMapping.
    void Reset() noexcept
    {
        Destroy();
        new (mStorage) LinearPotardMapping();
        mIndex = eLinear;
    }

    // Ends the destination's alternative and gives it a copy of the source's (its fields, or for a custom curve its
    // pointer), with the source's index.
    static void Transfer(PotardMappingVariant& destination, const PotardMappingVariant& source) noexcept;

    static constexpr std::size_t kStorageSize = 32;

private:
    // Ends the held alternative and leaves the storage without a curve.
    void Destroy() noexcept;

    uint32_t mIndex = eLinear;
    alignas(8) unsigned char mStorage[kStorageSize];
};

template <class T>
constexpr uint32_t PotardMappingVariant::IndexOf()
{
    if constexpr (std::is_same_v<T, LinearPotardMapping>)
        return eLinear;
    else if constexpr (std::is_same_v<T, ReversePotardMapping>)
        return eReverse;
    else if constexpr (std::is_same_v<T, PolynomialPotardMapping>)
        return ePolynomial;
    else if constexpr (std::is_same_v<T, InvPolynomialPotardMapping>)
        return eInvPolynomial;
    else if constexpr (std::is_same_v<T, ExponentialPotardMapping>)
        return eExponential;
    else if constexpr (std::is_same_v<T, BipolarExpPotardMapping>)
        return eBipolarExp;
    else if constexpr (std::is_same_v<T, BipolarPolynomialPotardMapping>)
        return eBipolarPolynomial;
    else if constexpr (std::is_same_v<T, BipolarVariableCenterInvPowPotardMapping>)
        return eBipolarVariableCenterInvPow;
    else if constexpr (std::is_same_v<T, EnveloppeTimeMapping>)
        return eEnveloppeTime;
    else if constexpr (std::is_same_v<T, MixerTimeMapping>)
        return eMixerTime;
    else if constexpr (std::is_same_v<T, VuMeterMapping>)
        return eVuMeter;
    else if constexpr (std::is_same_v<T, HarmonicMapping>)
        return eHarmonic;
    else if constexpr (std::is_same_v<T, PiecewiseLinearPotardMapping>)
        return ePiecewiseLinear;
    else if constexpr (std::is_same_v<T, InversePotardMapping>)
        return eInverse;
    else if constexpr (std::is_same_v<T, SemiToneToFreqMapping>)
        return eSemiToneToFreq;
    else
        static_assert(sizeof(T) == 0, "not a built-in potard mapping");
}

} // namespace Quorvel::MappingTools
