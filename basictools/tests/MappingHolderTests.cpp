#include "basictools/Exception.h"
#include "basictools/math/mapping/PotardMappingUtils.h"
#include "basictools/math/mapping/TablePotardMapping.h"
#include "basictools/math/mapping/ValueMapping.h"

#include "basictools/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace Quorvel;
using namespace Quorvel::MappingTools;
using testsupport::ExpectCException;

namespace
{

const std::string kNotWellFormedTail =
    " - Expected: Type(Order,Center), where order is a float and type can be X,InvX,Exp,BipolarExp,BipolarX";

// True when the holder's active curve lies inside the holder itself (a built-in curve held inline).
bool HeldInline(const ValueMapping& mapping)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(&mapping);
    const auto* curve = reinterpret_cast<const unsigned char*>(&mapping.GetMapping());
    return curve >= begin && curve < begin + sizeof(ValueMapping);
}

ValueMapping MakeHolder(PotardMappingType type, float min, float max, float order = 0.0f, float centre = 0.0f)
{
    ValueMapping mapping;
    mapping.Init(type, 3, min, max, order, centre);
    return mapping;
}

void ExpectSameHolder(const ValueMapping& actual, const ValueMapping& expected)
{
    EXPECT_EQ(actual.GetAlternativeIndex(), expected.GetAlternativeIndex());
    EXPECT_EQ(actual.GetMapping().GetOrder(), expected.GetMapping().GetOrder());
    EXPECT_EQ(actual.GetMapping().GetCenter(), expected.GetMapping().GetCenter());
    EXPECT_EQ(actual.GetMin(), expected.GetMin());
    EXPECT_EQ(actual.GetMax(), expected.GetMax());
    EXPECT_EQ(actual.GetPrecision(), expected.GetPrecision());
    EXPECT_EQ(actual.GetFineTunePrecision(), expected.GetFineTunePrecision());
    EXPECT_EQ(actual.IsAbsolute(), expected.IsAbsolute());
    EXPECT_EQ(actual.IsFlipped(), expected.IsFlipped());
    for (float n : {0.0f, 0.2f, 0.5f, 0.9f, 1.0f})
    {
        EXPECT_EQ(actual.NormalizedToMapped(n), expected.NormalizedToMapped(n)) << n;
    }
}

} // namespace

static_assert(std::is_nothrow_move_constructible_v<ValueMapping>);
static_assert(std::is_nothrow_move_assignable_v<ValueMapping>);
static_assert(std::is_nothrow_copy_constructible_v<ValueMapping>);

TEST(MappingHolder, DefaultHolderIsLinearOverUnitRange)
{
    const ValueMapping mapping;
    EXPECT_EQ(mapping.GetAlternativeIndex(), PotardMappingVariant::eLinear);
    EXPECT_EQ(mapping.GetMin(), 0.0f);
    EXPECT_EQ(mapping.GetMax(), 1.0f);
    EXPECT_EQ(mapping.GetPrecision(), -1);
    EXPECT_EQ(mapping.GetFineTunePrecision(), -1);
    EXPECT_FALSE(mapping.IsAbsolute());
    EXPECT_FALSE(mapping.IsFlipped());
    EXPECT_TRUE(HeldInline(mapping));
    EXPECT_EQ(mapping.NormalizedToMapped(0.3f), 0.3f);
}

TEST(MappingHolder, FactoryKindTable)
{
    struct Kind
    {
        PotardMappingType mType;
        uint32_t mIndex;
        bool mAbsolute;
    };
    const Kind kinds[] = {
        {0, PotardMappingVariant::eLinear, false},
        {1, PotardMappingVariant::eLinear, false},
        {2, PotardMappingVariant::ePolynomial, false},
        {3, PotardMappingVariant::eInvPolynomial, false},
        {4, PotardMappingVariant::eExponential, false},
        {5, PotardMappingVariant::eBipolarExp, false},
        {6, PotardMappingVariant::eBipolarPolynomial, false},
        {7, PotardMappingVariant::eBipolarVariableCenterInvPow, false},
        {8, PotardMappingVariant::eExponential, false},
        {9, PotardMappingVariant::eEnveloppeTime, false},
        {10, PotardMappingVariant::eMixerTime, false},
        {11, PotardMappingVariant::eVuMeter, false},
        {12, PotardMappingVariant::eHarmonic, true},
        {13, PotardMappingVariant::eReverse, false},
        {14, PotardMappingVariant::ePiecewiseLinear, false},
        {15, PotardMappingVariant::eInverse, false},
        {16, PotardMappingVariant::eSemiToneToFreq, true},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.mType);
        ValueMapping mapping;
        mapping.SetFlipped(true);
        // Arguments that every curve accepts: 2 and 0.5 (Inverse needs min < max of one sign).
        const float a2 = kind.mType == eMappingInverse ? 4.0f : 0.5f;
        PotardMappingUtils::MakePotardMapping(mapping, kind.mType, -1, 5.0f, 7.0f, 2.0f, a2);
        EXPECT_EQ(mapping.GetAlternativeIndex(), kind.mIndex);
        EXPECT_EQ(mapping.IsAbsolute(), kind.mAbsolute);
        EXPECT_EQ(mapping.GetMapping().IsAbsolute(), kind.mAbsolute);
        EXPECT_FALSE(mapping.IsFlipped());
        EXPECT_EQ(mapping.GetPrecision(), -1);
        EXPECT_EQ(mapping.GetFineTunePrecision(), -1);
        EXPECT_TRUE(HeldInline(mapping));
        EXPECT_EQ(mapping.GetMin(), kind.mType == 0 ? 0.0f : 5.0f);
        EXPECT_EQ(mapping.GetMax(), kind.mType == 0 ? 1.0f : 7.0f);
    }
}

TEST(MappingHolder, UnknownKindIsRefusedAndLeavesTheHolder)
{
    for (PotardMappingType type : {17, 18, -1, 1000})
    {
        SCOPED_TRACE(type);
        ValueMapping mapping = MakeHolder(eMappingX, 10.0f, 20.0f, 2.0f);
        ExpectCException([&] { PotardMappingUtils::MakePotardMapping(mapping, type, -1, 0.0f, 1.0f, 0.0f, 0.0f); },
                         "Potard Mapping not found.", "PotardMappingUtils.cpp");
        ExpectCException([&] { mapping.Init(type, 2, 0.0f, 1.0f, 0.0f, 0.0f); }, "Potard Mapping not found.",
                         "PotardMappingUtils.cpp");
        PotardMappingVariant variant;
        ExpectCException([&] { PotardMappingUtils::MakePotardMapping(variant, type, 0.0f, 0.0f); },
                         "Potard Mapping not found.", "PotardMappingUtils.cpp");
        EXPECT_EQ(variant.GetIndex(), PotardMappingVariant::eLinear);

        // The holder is as it was.
        EXPECT_EQ(mapping.GetAlternativeIndex(), PotardMappingVariant::ePolynomial);
        EXPECT_EQ(mapping.GetMin(), 10.0f);
        EXPECT_EQ(mapping.GetPrecision(), 3);
        EXPECT_FLOAT_EQ(mapping.NormalizedToMapped(0.5f), 12.5f);
    }
    // The engine passes kinds as unsigned numbers.
    const uint32_t unsignedKind = 0xFFFFFFFFu;
    ValueMapping mapping;
    ExpectCException([&] { PotardMappingUtils::MakePotardMapping(mapping, unsignedKind, -1, 0.0f, 1.0f, 0.0f, 0.0f); },
                     "Potard Mapping not found.", "PotardMappingUtils.cpp");
}

TEST(MappingHolder, InitSetsRangeAndPrecisions)
{
    ValueMapping unit;
    unit.Init(0, 2, 5.0f, 7.0f, 0.0f, 0.0f);
    EXPECT_EQ(unit.GetMin(), 0.0f);
    EXPECT_EQ(unit.GetMax(), 1.0f);
    EXPECT_EQ(unit.GetPrecision(), 2);
    EXPECT_EQ(unit.GetFineTunePrecision(), 2);

    const ValueMapping linear(1, 2, 5.0f, 7.0f);
    EXPECT_EQ(linear.GetMin(), 5.0f);
    EXPECT_EQ(linear.GetMax(), 7.0f);
    EXPECT_FLOAT_EQ(linear.NormalizedToMapped(0.5f), 6.0f);
}

TEST(MappingHolder, ConversionExamples)
{
    struct Conversion
    {
        const char* mLabel;
        ValueMapping mMapping;
        bool mFlipped;
        float mNormalized;
        float mMapped;
    };
    const Conversion conversions[] = {
        {"flipped linear", MakeHolder(eMappingLinear, 0.0f, 10.0f), true, 0.25f, 7.5f},
        {"linear", MakeHolder(eMappingLinear, 0.0f, 10.0f), false, 0.25f, 2.5f},
        {"descending range", MakeHolder(eMappingLinear, 10.0f, 0.0f), false, 0.25f, 7.5f},
        {"exp", MakeHolder(eMappingExp, 20.0f, 20000.0f, 3.0f), false, 1.0f, 20000.0f},
        {"exp bottom", MakeHolder(eMappingExp, 20.0f, 20000.0f, 3.0f), false, 0.0f, 20.0f},
        {"X", MakeHolder(eMappingX, -1.0f, 1.0f, 2.0f), false, 0.5f, -0.5f},
        {"reverse", MakeHolder(eMappingReverse, 0.0f, 100.0f), false, 0.2f, 80.0f},
        {"semitone", MakeHolder(eMappingStToFreq, 0.0f, 1.0f, 20.0f, 121.0f), false, 1.0f, 20480.0f},
        {"semitone middle", MakeHolder(eMappingStToFreq, 5.0f, 6.0f, 20.0f, 121.0f), false, 0.5f, 640.0f},
        {"harmonic", MakeHolder(eMappingHarmonic, 100.0f, 200.0f, 4.0f), false, 0.0f, 0.25f},
        {"inverse", MakeHolder(eMappingInverse, 0.0f, 10.0f, 2.0f, 8.0f), false, 0.5f, 2.0f},
    };
    for (const Conversion& conversion : conversions)
    {
        SCOPED_TRACE(conversion.mLabel);
        ValueMapping mapping = conversion.mMapping;
        mapping.SetFlipped(conversion.mFlipped);
        const float tolerance = 1e-5f * std::max(1.0f, fabsf(conversion.mMapped));
        EXPECT_NEAR(mapping.NormalizedToMapped(conversion.mNormalized), conversion.mMapped, tolerance);
        EXPECT_NEAR(mapping.MappedToNormalized(conversion.mMapped), conversion.mNormalized, 1e-5f);
    }
}

TEST(MappingHolder, ValuesOutsideTheRangeAreLimited)
{
    ValueMapping linear = MakeHolder(eMappingLinear, 0.0f, 10.0f);
    EXPECT_EQ(linear.MappedToNormalized(-5.0f), 0.0f);
    EXPECT_EQ(linear.MappedToNormalized(50.0f), 1.0f);
    EXPECT_EQ(linear.NormalizedToMapped(-0.5f), 0.0f);
    EXPECT_EQ(linear.NormalizedToMapped(1.5f), 10.0f);
    EXPECT_EQ(linear.MappedToNormalized(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(linear.NormalizedToMapped(std::numeric_limits<float>::quiet_NaN()), 0.0f);

    // A descending range limits between the smaller and the larger end.
    const ValueMapping descending = MakeHolder(eMappingLinear, 10.0f, 0.0f);
    EXPECT_EQ(descending.MappedToNormalized(50.0f), 0.0f);
    EXPECT_EQ(descending.MappedToNormalized(-5.0f), 1.0f);

    // An empty range gives the curve's Unmap(0).
    EXPECT_EQ(MakeHolder(eMappingLinear, 3.0f, 3.0f).MappedToNormalized(3.0f), 0.0f);
    EXPECT_EQ(MakeHolder(eMappingReverse, 3.0f, 3.0f).MappedToNormalized(7.0f), 1.0f);

    // Curves whose Unmap leaves 0..1 are limited by the holder.
    const ValueMapping harmonic = MakeHolder(eMappingHarmonic, 0.0f, 1.0f, 4.0f);
    EXPECT_EQ(harmonic.MappedToNormalized(100.0f), 1.0f);
    EXPECT_EQ(harmonic.MappedToNormalized(0.01f), 0.0f);
    EXPECT_EQ(harmonic.MappedToNormalized(0.0f), 0.0f);
    const ValueMapping semitone = MakeHolder(eMappingStToFreq, 0.0f, 1.0f, 20.0f, 121.0f);
    EXPECT_EQ(semitone.MappedToNormalized(-3.0f), 0.0f);
    EXPECT_EQ(semitone.MappedToNormalized(1e9f), 1.0f);
}

TEST(MappingHolder, TableHolderSharesTheCurve)
{
    const TablePotardMapping table(std::vector<float>{1.0f, 2.0f, 4.0f});
    ValueMapping mapping;
    mapping.SetFlipped(true);
    mapping.InitCustom(table, 2);
    EXPECT_EQ(mapping.GetAlternativeIndex(), PotardMappingVariant::eCustom);
    EXPECT_EQ(&mapping.GetMapping(), &table);
    EXPECT_EQ(mapping.GetVariant().GetCustom(), &table);
    EXPECT_TRUE(mapping.IsAbsolute());
    EXPECT_FALSE(mapping.IsFlipped());
    EXPECT_EQ(mapping.GetMin(), 1.0f);
    EXPECT_EQ(mapping.GetMax(), 4.0f);
    EXPECT_EQ(mapping.GetPrecision(), 2);

    EXPECT_FLOAT_EQ(mapping.NormalizedToMapped(0.75f), 3.0f);
    EXPECT_FLOAT_EQ(mapping.MappedToNormalized(3.0f), 0.75f);
    EXPECT_EQ(mapping.MappedToNormalized(100.0f), 1.0f);
    EXPECT_EQ(mapping.MappedToNormalized(0.0f), 0.0f);

    const ValueMapping copy = mapping;
    EXPECT_EQ(&copy.GetMapping(), &table);
    ValueMapping moved = std::move(mapping);
    EXPECT_EQ(&moved.GetMapping(), &table);
    EXPECT_EQ(mapping.GetAlternativeIndex(), PotardMappingVariant::eLinear);
    EXPECT_TRUE(HeldInline(mapping));
    EXPECT_FALSE(mapping.IsAbsolute());
}

TEST(MappingHolder, CopiesOwnTheirCurve)
{
    ValueMapping source = MakeHolder(eMappingInverse, -3.0f, 9.0f, 2.0f, 8.0f);
    source.SetFlipped(true);
    source.SetFineTunePrecision(5);

    const ValueMapping copy(source);
    EXPECT_TRUE(HeldInline(copy));
    EXPECT_NE(&copy.GetMapping(), &source.GetMapping());
    ExpectSameHolder(copy, source);

    // Assignment over a holder of another kind (absolute, other range).
    ValueMapping assigned = MakeHolder(eMappingStToFreq, 1.0f, 2.0f, 20.0f, 121.0f);
    assigned = source;
    EXPECT_TRUE(HeldInline(assigned));
    ExpectSameHolder(assigned, source);

    // Assigning a holder to itself changes nothing.
    ValueMapping& alias = assigned;
    assigned = alias;
    ExpectSameHolder(assigned, source);
    assigned = std::move(alias);
    ExpectSameHolder(assigned, source);

    // The source is unchanged by copying.
    EXPECT_EQ(source.GetAlternativeIndex(), PotardMappingVariant::eInverse);
}

TEST(MappingHolder, MovedFromHolderIsLinearAndStillConverts)
{
    ValueMapping source = MakeHolder(eMappingHarmonic, 2.0f, 12.0f, 4.0f);
    source.SetFlipped(true);
    const ValueMapping reference = source;

    ValueMapping target(std::move(source));
    ExpectSameHolder(target, reference);
    EXPECT_TRUE(HeldInline(target));

    EXPECT_EQ(source.GetAlternativeIndex(), PotardMappingVariant::eLinear);
    EXPECT_TRUE(HeldInline(source));
    EXPECT_FALSE(source.IsAbsolute());
    EXPECT_TRUE(source.IsFlipped());
    EXPECT_EQ(source.GetMin(), 2.0f);
    EXPECT_EQ(source.GetMax(), 12.0f);
    EXPECT_EQ(source.GetPrecision(), 3);
    // Linear over its old range (flipped).
    EXPECT_FLOAT_EQ(source.NormalizedToMapped(0.25f), 9.5f);
    EXPECT_FLOAT_EQ(source.MappedToNormalized(9.5f), 0.25f);

    // Move assignment resets the source the same way.
    ValueMapping other = MakeHolder(eMappingExp, 0.0f, 1.0f, 3.0f);
    ValueMapping assigned;
    assigned = std::move(other);
    EXPECT_EQ(assigned.GetAlternativeIndex(), PotardMappingVariant::eExponential);
    EXPECT_EQ(other.GetAlternativeIndex(), PotardMappingVariant::eLinear);
    EXPECT_EQ(&other.GetMapping(), other.GetVariant().Get());
}

TEST(MappingHolder, MovedTwiceKeepsEverything)
{
    ValueMapping original = MakeHolder(eMappingBipolarVariableCenterInvPow, -4.0f, 6.0f, 2.5f, 0.3f);
    original.SetInverted(true);
    original.SetPrecision(1);
    original.SetFineTunePrecision(4);
    const ValueMapping reference = original;

    // Moves through a growing list, as parameter lists do when they reallocate.
    std::vector<ValueMapping> list;
    list.push_back(std::move(original));
    for (int i = 0; i < 40; ++i)
    {
        list.emplace_back();
    }
    ValueMapping twice(std::move(list.front()));
    ExpectSameHolder(twice, reference);
    EXPECT_TRUE(twice.IsInverted());
    EXPECT_EQ(twice.GetMapping().GetOrder(), 2.5f);
    EXPECT_EQ(twice.GetMapping().GetCenter(), 0.3f);
    EXPECT_TRUE(HeldInline(twice));
}

TEST(MappingHolder, BlockConversionEqualsScalarConversion)
{
    const TablePotardMapping table(std::vector<float>{-1.0f, 0.0f, 3.0f});
    std::vector<ValueMapping> holders;
    for (PotardMappingType type = 0; type < eMappingTypeCount; ++type)
    {
        const float order = type == eMappingInverse ? 2.0f : (type == eMappingStToFreq ? 30.0f : 2.0f);
        const float centre = type == eMappingInverse ? 8.0f : (type == eMappingStToFreq ? 25.0f : 0.4f);
        holders.push_back(MakeHolder(type, -10.0f, 30.0f, order, centre));
    }
    ValueMapping custom;
    custom.InitCustom(table, 1);
    holders.push_back(custom);

    const float input[8] = {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f, -0.5f, 1.5f};
    for (bool flipped : {false, true})
    {
        for (ValueMapping& mapping : holders)
        {
            SCOPED_TRACE(mapping.GetAlternativeIndex());
            mapping.SetFlipped(flipped);
            float block[8];
            std::memcpy(block, input, sizeof(block));
            mapping.NormalizedToMappedBlock(block, 8);
            for (uint32_t i = 0; i < 8; ++i)
            {
                EXPECT_EQ(block[i], mapping.NormalizedToMapped(input[i])) << input[i];
            }
        }
    }
}

TEST(MappingTags, TagsSelectTypeAndNumbers)
{
    struct Tag
    {
        const char* mTag;
        uint32_t mIndex;
        float mOrder;
        float mCentre;
    };
    const Tag tags[] = {
        {"linear", PotardMappingVariant::eLinear, 0.0f, 0.0f},
        {"linear(3)", PotardMappingVariant::eLinear, 0.0f, 0.0f},
        {"reverse", PotardMappingVariant::eReverse, 0.0f, 0.0f},
        {"X(2)", PotardMappingVariant::ePolynomial, 2.0f, 0.0f},
        {"InvX(0.5)", PotardMappingVariant::eInvPolynomial, 0.5f, 0.0f},
        {"Exp(3,0.5)", PotardMappingVariant::eExponential, 3.0f, 0.0f},
        {"Exp(3)", PotardMappingVariant::eExponential, 3.0f, 0.0f},
        {"Exp", PotardMappingVariant::eExponential, 1.0f, 0.0f},
        {"Exp( 2.5)", PotardMappingVariant::eExponential, 2.5f, 0.0f},
        {"Exp(2.5abc)", PotardMappingVariant::eExponential, 2.5f, 0.0f},
        {"Exp(+1.5)", PotardMappingVariant::eExponential, 1.5f, 0.0f},
        {"Exp(-2)", PotardMappingVariant::eExponential, -2.0f, 0.0f},
        {"Exp(2.5", PotardMappingVariant::eExponential, 2.0f, 0.0f},
        {"BipolarExp(4)", PotardMappingVariant::eBipolarExp, 4.0f, 0.0f},
        {"BipolarX(3)", PotardMappingVariant::eBipolarPolynomial, 3.0f, 0.0f},
        {"BipolarVariableCenterInvPow(2,0.3)", PotardMappingVariant::eBipolarVariableCenterInvPow, 2.0f, 0.3f},
        {"BipolarVariableCenterInvPow(2)", PotardMappingVariant::eBipolarVariableCenterInvPow, 2.0f, 0.5f},
        {"Harmonic(8)", PotardMappingVariant::eHarmonic, 8.0f, 0.0f},
        {"PiecewiseLinear(0.6)", PotardMappingVariant::ePiecewiseLinear, 0.6f, 0.0f},
        {"Inverse(2,8)", PotardMappingVariant::eInverse, 2.0f, 8.0f},
        {"Inverse(1, 2, 8)", PotardMappingVariant::eInverse, 1.0f, 8.0f},
        {"StToFreq(20,121)", PotardMappingVariant::eSemiToneToFreq, 20.0f, 121.0f},
        {"PotA", PotardMappingVariant::eExponential, kPotAOrder, 0.0f},
        {"PotA(anything at all", PotardMappingVariant::eExponential, kPotAOrder, 0.0f},
        {"EnveloppeTime(x)", PotardMappingVariant::eEnveloppeTime, 0.0f, 0.0f},
        {"MixerTime", PotardMappingVariant::eMixerTime, 0.0f, 0.0f},
        {"VuMeter()", PotardMappingVariant::eVuMeter, 0.0f, 0.0f},
    };
    for (const Tag& tag : tags)
    {
        SCOPED_TRACE(tag.mTag);
        ValueMapping mapping;
        mapping.SetFlipped(true);
        ASSERT_NO_THROW(PotardMappingUtils::CreateMapping(mapping, tag.mTag, 2, 20.0f, 20000.0f));
        EXPECT_EQ(mapping.GetAlternativeIndex(), tag.mIndex);
        EXPECT_FLOAT_EQ(mapping.GetMapping().GetOrder(), tag.mOrder);
        EXPECT_FLOAT_EQ(mapping.GetMapping().GetCenter(), tag.mCentre);
        EXPECT_EQ(mapping.GetMin(), 20.0f);
        EXPECT_EQ(mapping.GetMax(), 20000.0f);
        EXPECT_EQ(mapping.GetPrecision(), 2);
        EXPECT_EQ(mapping.GetFineTunePrecision(), 2);
        EXPECT_FALSE(mapping.IsFlipped());
        EXPECT_EQ(mapping.IsAbsolute(), mapping.GetMapping().IsAbsolute());
    }

    ValueMapping exp;
    PotardMappingUtils::CreateMapping(exp, "Exp(3,0.5)", 2, 20.0f, 20000.0f);
    EXPECT_FLOAT_EQ(exp.NormalizedToMapped(1.0f), 20000.0f);
    EXPECT_FLOAT_EQ(exp.NormalizedToMapped(0.0f), 20.0f);
}

TEST(MappingTags, ParseMappingTagReadsOrderAndCentre)
{
    struct Parsed
    {
        const char* mTag;
        float mOrder;
        float mCentre;
    };
    for (const Parsed& row :
         {Parsed{"Exp", 1.0f, 0.5f}, Parsed{"Exp(3)", 3.0f, 0.5f}, Parsed{"Exp(3,0.25)", 3.0f, 0.25f},
          Parsed{"X(\t4 ,  .5)", 4.0f, 0.5f}, Parsed{"Inverse(1,2,8)", 1.0f, 8.0f}, Parsed{"a(b)(7)", 7.0f, 0.5f},
          Parsed{"Exp(1e3]", 1000.0f, 0.5f}})
    {
        SCOPED_TRACE(row.mTag);
        float order = -99.0f;
        float centre = -99.0f;
        PotardMappingUtils::ParseMappingTag(row.mTag, order, centre);
        EXPECT_FLOAT_EQ(order, row.mOrder);
        EXPECT_FLOAT_EQ(centre, row.mCentre);
    }
}

TEST(MappingTags, MalformedTagsAreRefused)
{
    const char* notWellFormed[] = {
        "Exp(abc)", "Exp()",    "Exp(2,)",  "Exp(,2)",   "Exp(",          "Exp(2",
        "X(,)",     "(",        "()",       "Exp(1e50)", "Exp(-1e50)",    "Exp(inf)",
        "Exp(nan)", "Exp(+-2)", "Exp(--2)", "Foo(abc)",  "BipolarX(2,x)", "Harmonic( )",
    };
    for (const char* tag : notWellFormed)
    {
        SCOPED_TRACE(tag);
        ValueMapping mapping = MakeHolder(eMappingX, 1.0f, 2.0f, 2.0f);
        ExpectCException([&] { PotardMappingUtils::CreateMapping(mapping, tag, 0, 0.0f, 1.0f); },
                         std::string("Not well formed mapping tag ") + tag + kNotWellFormedTail,
                         "PotardMappingUtils.cpp");
        EXPECT_EQ(mapping.GetAlternativeIndex(), PotardMappingVariant::ePolynomial);
        EXPECT_EQ(mapping.GetMin(), 1.0f);
        EXPECT_EQ(mapping.GetPrecision(), 3);
    }

    const char* notFound[] = {"exp(2)", "", "Foo", "Exp (2)", "LINEAR", "potA", "Exp)(2)"};
    for (const char* tag : notFound)
    {
        SCOPED_TRACE(tag);
        ValueMapping mapping = MakeHolder(eMappingX, 1.0f, 2.0f, 2.0f);
        ExpectCException([&] { PotardMappingUtils::CreateMapping(mapping, tag, 0, 0.0f, 1.0f); },
                         std::string("Potard Mapping not found ") + tag, "PotardMappingUtils.cpp");
        EXPECT_EQ(mapping.GetAlternativeIndex(), PotardMappingVariant::ePolynomial);
    }

    // The inverse curve's own errors come out unchanged.
    ValueMapping mapping;
    ExpectCException([&] { PotardMappingUtils::CreateMapping(mapping, "Inverse(0,10)", 0, 0.0f, 1.0f); },
                     "Inverse Mapping range should not cross 0 value", "InversePotardMapping.cpp");
    ExpectCException([&] { PotardMappingUtils::CreateMapping(mapping, "Inverse(5,2)", 0, 0.0f, 1.0f); },
                     "Max value must be bigger than min value", "InversePotardMapping.cpp");
    ExpectCException([&] { PotardMappingUtils::CreateMapping(mapping, "Inverse", 0, 0.0f, 1.0f); },
                     "Max value must be bigger than min value", "InversePotardMapping.cpp");
    EXPECT_EQ(mapping.GetAlternativeIndex(), PotardMappingVariant::eLinear);
}

// The console's "set" and the sliders turn a plain value into a knob position through MappedToNormalized.
TEST(MappingHolder, PlainValuesBecomePositionsClampedToTheRange)
{
    ValueMapping cutoff = MakeHolder(eMappingLinear, 20.0f, 20000.0f);
    const std::pair<float, float> cases[] = {{20000.0f, 1.0f}, {30000.0f, 1.0f}, {20.0f, 0.0f},
                                             {-5.0f, 0.0f},    {10010.0f, 0.5f}};
    for (const auto& [plain, position] : cases)
    {
        EXPECT_FLOAT_EQ(cutoff.MappedToNormalized(plain), position) << plain;
        cutoff.SetFlipped(true);
        EXPECT_FLOAT_EQ(cutoff.MappedToNormalized(plain), 1.0f - position) << plain;
        cutoff.SetFlipped(false);
    }
    // A descending range clamps into [hi, lo] and still measures from lo.
    const ValueMapping descending = MakeHolder(eMappingLinear, 100.0f, 0.0f);
    EXPECT_FLOAT_EQ(descending.MappedToNormalized(25.0f), 0.75f);
}
