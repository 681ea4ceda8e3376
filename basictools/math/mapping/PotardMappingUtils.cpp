#include "basictools/math/mapping/PotardMappingUtils.h"

#include "basictools/Exception.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace Quorvel::MappingTools::PotardMappingUtils
{

namespace
{

// Reads a float as std::stof does, but independently of the process locale: leading white space is skipped, an
// optional sign is taken, characters after the number are ignored. False when there is no number, when it is out of
// float range or when it is not finite.
bool ReadFloat(std::string_view text, float& value)
{
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r')))
    {
        ++start;
    }
    text.remove_prefix(start);
    // from_chars takes "-" but not "+".
    if (!text.empty() && text.front() == '+')
    {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
        {
            return false;
        }
    }
    float result = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    (void)end;
    if (error != std::errc() || !std::isfinite(result))
    {
        return false;
    }
    value = result;
    return true;
}

[[noreturn]] void ThrowNotWellFormed(const std::string& tag, int line)
{
    throw CException("Not well formed mapping tag " + tag +
                         " - Expected: Type(Order,Center), where order is a float and type can be "
                         "X,InvX,Exp,BipolarExp,BipolarX",
                     QUORVEL_FILE_NAME, line);
}

} // namespace

void MakePotardMapping(PotardMappingVariant& variant, PotardMappingType type, float order, float centre)
{
    switch (type)
    {
    case eMappingLinearUnit:
    case eMappingLinear:
        variant.Reset();
        break;
    case eMappingX:
        variant.Emplace<PolynomialPotardMapping>(order);
        break;
    case eMappingInvX:
        variant.Emplace<InvPolynomialPotardMapping>(order);
        break;
    case eMappingExp:
        variant.Emplace<ExponentialPotardMapping>(order);
        break;
    case eMappingBipolarExp:
        variant.Emplace<BipolarExpPotardMapping>(order);
        break;
    case eMappingBipolarX:
        variant.Emplace<BipolarPolynomialPotardMapping>(order);
        break;
    case eMappingBipolarVariableCenterInvPow:
        variant.Emplace<BipolarVariableCenterInvPowPotardMapping>(order, centre);
        break;
    case eMappingPotA:
        variant.Emplace<ExponentialPotardMapping>(kPotAOrder, kPotAMultiplier);
        break;
    case eMappingEnveloppeTime:
        variant.Emplace<EnveloppeTimeMapping>();
        break;
    case eMappingMixerTime:
        variant.Emplace<MixerTimeMapping>();
        break;
    case eMappingVuMeter:
        variant.Emplace<VuMeterMapping>();
        break;
    case eMappingHarmonic:
        variant.Emplace<HarmonicMapping>(order);
        break;
    case eMappingReverse:
        variant.Emplace<ReversePotardMapping>();
        break;
    case eMappingPiecewiseLinear:
        variant.Emplace<PiecewiseLinearPotardMapping>(order);
        break;
    case eMappingInverse:
        variant.Emplace<InversePotardMapping>(order, centre);
        break;
    case eMappingStToFreq:
        variant.Emplace<SemiToneToFreqMapping>(order, centre);
        break;
    default:
        QUORVEL_THROW("Potard Mapping not found.");
    }
}

void MakePotardMapping(ValueMapping& mapping, PotardMappingType type, int32_t precision, float min, float max, float a1,
                       float a2)
{
    mapping.Init(type, precision, min, max, a1, a2);
}

void ParseMappingTag(const std::string& tag, float& order, float& centre)
{
    const size_t open = tag.rfind('(');
    if (open == std::string::npos)
    {
        order = 1.0f;
        centre = 0.5f;
        return;
    }
    // From just after "(" to just before the tag's last character, which is expected to be ")".
    const std::string_view whole(tag);
    const std::string_view inner = open + 1 < tag.size() ? whole.substr(open + 1, tag.size() - open - 2) : "";
    const size_t comma = inner.rfind(',');
    float readOrder = 0.0f;
    float readCentre = 0.5f;
    if (comma == std::string_view::npos)
    {
        if (!ReadFloat(inner, readOrder))
        {
            ThrowNotWellFormed(tag, __LINE__);
        }
    }
    else if (!ReadFloat(inner.substr(0, comma), readOrder) || !ReadFloat(inner.substr(comma + 1), readCentre))
    {
        ThrowNotWellFormed(tag, __LINE__);
    }
    order = readOrder;
    centre = readCentre;
}

void CreateMapping(ValueMapping& out, const std::string& tag, int32_t precision, float min, float max)
{
    const size_t open = tag.rfind('(');
    const std::string_view name = std::string_view(tag).substr(0, open);

    PotardMappingType type = -1;
    float order = 0.0f;
    float centre = 0.0f;
    if (name == "PotA")
    {
        type = eMappingPotA;
    }
    else if (name == "EnveloppeTime")
    {
        type = eMappingEnveloppeTime;
    }
    else if (name == "MixerTime")
    {
        type = eMappingMixerTime;
    }
    else if (name == "VuMeter")
    {
        type = eMappingVuMeter;
    }
    else
    {
        ParseMappingTag(tag, order, centre);
        struct Named
        {
            std::string_view mName;
            PotardMappingType mType;
        };
        static constexpr Named kNames[] = {{"linear", eMappingLinear},
                                           {"reverse", eMappingReverse},
                                           {"X", eMappingX},
                                           {"InvX", eMappingInvX},
                                           {"Exp", eMappingExp},
                                           {"BipolarExp", eMappingBipolarExp},
                                           {"BipolarX", eMappingBipolarX},
                                           {"BipolarVariableCenterInvPow", eMappingBipolarVariableCenterInvPow},
                                           {"Harmonic", eMappingHarmonic},
                                           {"PiecewiseLinear", eMappingPiecewiseLinear},
                                           {"Inverse", eMappingInverse},
                                           {"StToFreq", eMappingStToFreq}};
        for (const Named& named : kNames)
        {
            if (name == named.mName)
            {
                type = named.mType;
                break;
            }
        }
        if (type < 0)
        {
            QUORVEL_THROW("Potard Mapping not found " + tag);
        }
    }
    out.Init(type, precision, min, max, order, centre);
}

} // namespace Quorvel::MappingTools::PotardMappingUtils
