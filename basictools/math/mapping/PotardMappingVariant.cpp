#include "basictools/math/mapping/PotardMappingVariant.h"

namespace Quorvel::MappingTools
{

namespace
{

template <class T>
constexpr bool FitsInline()
{
    return sizeof(T) <= PotardMappingVariant::kStorageSize && alignof(T) <= 8 &&
           std::is_nothrow_copy_constructible_v<T>;
}

static_assert(FitsInline<LinearPotardMapping>() && FitsInline<ReversePotardMapping>() &&
              FitsInline<PolynomialPotardMapping>() && FitsInline<InvPolynomialPotardMapping>() &&
              FitsInline<ExponentialPotardMapping>() && FitsInline<BipolarExpPotardMapping>() &&
              FitsInline<BipolarPolynomialPotardMapping>() && FitsInline<BipolarVariableCenterInvPowPotardMapping>() &&
              FitsInline<EnveloppeTimeMapping>() && FitsInline<MixerTimeMapping>() && FitsInline<VuMeterMapping>() &&
              FitsInline<HarmonicMapping>() && FitsInline<PiecewiseLinearPotardMapping>() &&
              FitsInline<InversePotardMapping>() && FitsInline<SemiToneToFreqMapping>() &&
              FitsInline<const IPotardMappingCustom*>());

template <class T>
void CopyInto(unsigned char* destination, const unsigned char* source) noexcept
{
    new (destination) T(*std::launder(reinterpret_cast<const T*>(source)));
}

} // namespace

void PotardMappingVariant::Destroy() noexcept
{
    // The custom pointer is only forgotten; the built-in curves are ended in place.
    if (mIndex != eCustom)
    {
        std::launder(reinterpret_cast<IPotardMapping*>(mStorage))->~IPotardMapping();
    }
}

void PotardMappingVariant::Transfer(PotardMappingVariant& destination, const PotardMappingVariant& source) noexcept
{
    if (&destination == &source)
    {
        return;
    }
    destination.Destroy();
    unsigned char* to = destination.mStorage;
    const unsigned char* from = source.mStorage;
    switch (source.mIndex)
    {
    case eReverse:
        CopyInto<ReversePotardMapping>(to, from);
        break;
    case ePolynomial:
        CopyInto<PolynomialPotardMapping>(to, from);
        break;
    case eInvPolynomial:
        CopyInto<InvPolynomialPotardMapping>(to, from);
        break;
    case eExponential:
        CopyInto<ExponentialPotardMapping>(to, from);
        break;
    case eBipolarExp:
        CopyInto<BipolarExpPotardMapping>(to, from);
        break;
    case eBipolarPolynomial:
        CopyInto<BipolarPolynomialPotardMapping>(to, from);
        break;
    case eBipolarVariableCenterInvPow:
        CopyInto<BipolarVariableCenterInvPowPotardMapping>(to, from);
        break;
    case eEnveloppeTime:
        CopyInto<EnveloppeTimeMapping>(to, from);
        break;
    case eMixerTime:
        CopyInto<MixerTimeMapping>(to, from);
        break;
    case eVuMeter:
        CopyInto<VuMeterMapping>(to, from);
        break;
    case eHarmonic:
        CopyInto<HarmonicMapping>(to, from);
        break;
    case ePiecewiseLinear:
        CopyInto<PiecewiseLinearPotardMapping>(to, from);
        break;
    case eInverse:
        CopyInto<InversePotardMapping>(to, from);
        break;
    case eSemiToneToFreq:
        CopyInto<SemiToneToFreqMapping>(to, from);
        break;
    case eCustom:
        CopyInto<const IPotardMappingCustom*>(to, from);
        break;
    case eLinear:
    default:
        new (to) LinearPotardMapping();
        destination.mIndex = eLinear;
        return;
    }
    destination.mIndex = source.mIndex;
}

} // namespace Quorvel::MappingTools
