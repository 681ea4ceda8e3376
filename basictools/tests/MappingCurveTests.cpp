#include "basictools/Exception.h"
#include "basictools/math/mapping/PotardMappingUtils.h"
#include "basictools/math/mapping/PotardMappingVariant.h"
#include "basictools/math/mapping/PotardMappings.h"
#include "basictools/math/mapping/TablePotardMapping.h"

#include "basictools/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quorvel;
using namespace Quorvel::MappingTools;
using testsupport::ExpectCException;

namespace
{

struct CurveCase
{
    const char* mLabel;
    PotardMappingType mType;
    float mOrder;
    float mCentre;
};

// One curve of every built-in type with sensible shape numbers.
const CurveCase kAllCurves[] = {
    {"LinearUnit", eMappingLinearUnit, 0.0f, 0.0f},
    {"Linear", eMappingLinear, 0.0f, 0.0f},
    {"X", eMappingX, 2.5f, 0.0f},
    {"InvX", eMappingInvX, 3.0f, 0.0f},
    {"Exp", eMappingExp, 3.0f, 0.0f},
    {"ExpNegative", eMappingExp, -2.0f, 0.0f},
    {"BipolarExp", eMappingBipolarExp, 4.0f, 0.0f},
    {"BipolarX", eMappingBipolarX, 3.0f, 0.0f},
    {"BipolarVariableCenterInvPow", eMappingBipolarVariableCenterInvPow, 2.0f, 0.3f},
    {"PotA", eMappingPotA, 0.0f, 0.0f},
    {"EnveloppeTime", eMappingEnveloppeTime, 0.0f, 0.0f},
    {"MixerTime", eMappingMixerTime, 0.0f, 0.0f},
    {"VuMeter", eMappingVuMeter, 0.0f, 0.0f},
    {"Harmonic", eMappingHarmonic, 8.0f, 0.0f},
    {"Reverse", eMappingReverse, 0.0f, 0.0f},
    {"PiecewiseLinear", eMappingPiecewiseLinear, 0.6f, 0.0f},
    {"Inverse", eMappingInverse, 2.0f, 8.0f},
    {"StToFreq", eMappingStToFreq, 20.0f, 121.0f},
};

PotardMappingVariant Make(const CurveCase& curve)
{
    PotardMappingVariant variant;
    PotardMappingUtils::MakePotardMapping(variant, curve.mType, curve.mOrder, curve.mCentre);
    return variant;
}

PotardMappingVariant Make(PotardMappingType type, float order = 0.0f, float centre = 0.0f)
{
    return Make(CurveCase{"", type, order, centre});
}

std::vector<float> Grid(uint32_t steps)
{
    std::vector<float> grid;
    for (uint32_t i = 0; i <= steps; ++i)
    {
        grid.push_back(static_cast<float>(i) / static_cast<float>(steps));
    }
    return grid;
}

} // namespace

TEST(MappingCurves, RelativeCurvesRunFromZeroToOne)
{
    const CurveCase cases[] = {
        {"Linear", eMappingLinear, 0, 0},
        {"X", eMappingX, 2.5f, 0},
        {"InvX", eMappingInvX, 3.0f, 0},
        {"Exp", eMappingExp, 3.0f, 0},
        {"ExpNegative", eMappingExp, -2.0f, 0},
        {"BipolarExp", eMappingBipolarExp, 4.0f, 0},
        {"BipolarX", eMappingBipolarX, 3.0f, 0},
        {"BipolarVariableCenterInvPow", eMappingBipolarVariableCenterInvPow, 2.0f, 0.3f},
        {"PotA", eMappingPotA, 0, 0},
        {"EnveloppeTime", eMappingEnveloppeTime, 0, 0},
        {"MixerTime", eMappingMixerTime, 0, 0},
        {"VuMeter", eMappingVuMeter, 0, 0},
        {"PiecewiseLinear", eMappingPiecewiseLinear, 0.6f, 0},
    };
    for (const CurveCase& curve : cases)
    {
        SCOPED_TRACE(curve.mLabel);
        const PotardMappingVariant variant = Make(curve);
        const IPotardMapping& mapping = *variant.Get();
        EXPECT_FALSE(mapping.IsAbsolute());
        EXPECT_NEAR(mapping.Map(0.0f), 0.0f, 1e-6f);
        EXPECT_NEAR(mapping.Map(1.0f), 1.0f, 1e-6f);
    }

    // Reverse and Inverse run the other way.
    for (const CurveCase& curve :
         {CurveCase{"Reverse", eMappingReverse, 0, 0}, CurveCase{"Inverse", eMappingInverse, 2, 8}})
    {
        SCOPED_TRACE(curve.mLabel);
        const PotardMappingVariant variant = Make(curve);
        EXPECT_NEAR(variant.Get()->Map(0.0f), 1.0f, 1e-6f);
        EXPECT_NEAR(variant.Get()->Map(1.0f), 0.0f, 1e-6f);
    }
}

TEST(MappingCurves, UnmapInvertsMapOverTheWholeTravel)
{
    for (const CurveCase& curve : kAllCurves)
    {
        if (curve.mType == eMappingVuMeter)
        {
            continue; // Map is not a curve
        }
        SCOPED_TRACE(curve.mLabel);
        const PotardMappingVariant variant = Make(curve);
        const IPotardMapping& mapping = *variant.Get();
        for (float x : Grid(200))
        {
            EXPECT_NEAR(mapping.Unmap(mapping.Map(x)), x, 2e-4f) << "x = " << x;
        }
    }
}

TEST(MappingCurves, ShapeNumbersAndAbsoluteFlagPerCurve)
{
    struct Expected
    {
        CurveCase mCurve;
        uint32_t mIndex;
        float mOrder;
        float mCentre;
        bool mAbsolute;
    };
    const Expected table[] = {
        {{"LinearUnit", eMappingLinearUnit, 5, 6}, PotardMappingVariant::eLinear, 0, 0, false},
        {{"Linear", eMappingLinear, 5, 6}, PotardMappingVariant::eLinear, 0, 0, false},
        {{"X", eMappingX, 2.5f, 6}, PotardMappingVariant::ePolynomial, 2.5f, 0, false},
        {{"InvX", eMappingInvX, 3, 6}, PotardMappingVariant::eInvPolynomial, 3, 0, false},
        {{"Exp", eMappingExp, 3, 6}, PotardMappingVariant::eExponential, 3, 0, false},
        {{"BipolarExp", eMappingBipolarExp, 4, 6}, PotardMappingVariant::eBipolarExp, 4, 0, false},
        {{"BipolarX", eMappingBipolarX, 3, 6}, PotardMappingVariant::eBipolarPolynomial, 3, 0, false},
        {{"BVCIP", eMappingBipolarVariableCenterInvPow, 2, 0.3f},
         PotardMappingVariant::eBipolarVariableCenterInvPow,
         2,
         0.3f,
         false},
        {{"PotA", eMappingPotA, 5, 6}, PotardMappingVariant::eExponential, kPotAOrder, 0, false},
        {{"EnveloppeTime", eMappingEnveloppeTime, 5, 6}, PotardMappingVariant::eEnveloppeTime, 0, 0, false},
        {{"MixerTime", eMappingMixerTime, 5, 6}, PotardMappingVariant::eMixerTime, 0, 0, false},
        {{"VuMeter", eMappingVuMeter, 5, 6}, PotardMappingVariant::eVuMeter, 0, 0, false},
        {{"Harmonic", eMappingHarmonic, 8, 6}, PotardMappingVariant::eHarmonic, 8, 0, true},
        {{"Reverse", eMappingReverse, 5, 6}, PotardMappingVariant::eReverse, 0, 0, false},
        {{"PiecewiseLinear", eMappingPiecewiseLinear, 0.6f, 6}, PotardMappingVariant::ePiecewiseLinear, 0.6f, 0, false},
        {{"Inverse", eMappingInverse, 2, 8}, PotardMappingVariant::eInverse, 2, 8, false},
        {{"StToFreq", eMappingStToFreq, 20, 121}, PotardMappingVariant::eSemiToneToFreq, 20, 121, true},
    };
    for (const Expected& row : table)
    {
        SCOPED_TRACE(row.mCurve.mLabel);
        const PotardMappingVariant variant = Make(row.mCurve);
        EXPECT_EQ(variant.GetIndex(), row.mIndex);
        EXPECT_FLOAT_EQ(variant.Get()->GetOrder(), row.mOrder);
        EXPECT_FLOAT_EQ(variant.Get()->GetCenter(), row.mCentre);
        EXPECT_FLOAT_EQ(variant.Get()->GetFirstArgument(), row.mOrder);
        EXPECT_FLOAT_EQ(variant.Get()->GetSecondArgument(), row.mCentre);
        EXPECT_EQ(variant.Get()->IsAbsolute(), row.mAbsolute);
    }
}

TEST(MappingCurves, ExampleValues)
{
    struct Point
    {
        CurveCase mCurve;
        float mX;
        float mY;
    };
    const float potAHalf = (expf(kPotAOrder * 0.5f) - 1.0f) * kPotAMultiplier;
    const Point points[] = {
        {{"Reverse", eMappingReverse, 0, 0}, 0.25f, 0.75f},
        {{"X", eMappingX, 2, 0}, 0.5f, 0.25f},
        {{"X", eMappingX, 0.5f, 0}, 0.25f, 0.5f},
        {{"InvX", eMappingInvX, 2, 0}, 0.5f, 0.75f},
        {{"Exp", eMappingExp, 3, 0}, 0.5f, (expf(1.5f) - 1.0f) / (expf(3.0f) - 1.0f)},
        {{"PotA", eMappingPotA, 0, 0}, 0.5f, potAHalf},
        {{"BipolarExp", eMappingBipolarExp, 4, 0}, 0.5f, 0.5f},
        {{"BipolarExp", eMappingBipolarExp, 4, 0}, 0.75f, 0.5f + 0.5f * (expf(2.0f) - 1.0f) / (expf(4.0f) - 1.0f)},
        {{"BipolarExp", eMappingBipolarExp, 4, 0}, 0.25f, 0.5f - 0.5f * (expf(2.0f) - 1.0f) / (expf(4.0f) - 1.0f)},
        {{"BipolarX", eMappingBipolarX, 3, 0}, 0.5f, 0.5f},
        {{"BipolarX", eMappingBipolarX, 2, 0}, 0.75f, 0.625f},
        {{"BipolarX", eMappingBipolarX, 2, 0}, 0.25f, 0.375f},
        {{"BVCIP", eMappingBipolarVariableCenterInvPow, 2, 0.3f}, 0.3f, 0.3f},
        {{"BVCIP", eMappingBipolarVariableCenterInvPow, 2, 0.3f}, 0.15f, 0.075f},
        {{"BVCIP", eMappingBipolarVariableCenterInvPow, 2, 0.3f}, 0.65f, 0.825f},
        {{"Harmonic", eMappingHarmonic, 4, 0}, 0.0f, 0.25f},
        {{"Harmonic", eMappingHarmonic, 4, 0}, 0.25f, 0.4f},
        {{"Harmonic", eMappingHarmonic, 4, 0}, 0.5f, 1.0f},
        {{"Harmonic", eMappingHarmonic, 4, 0}, 0.75f, 2.5f},
        {{"Harmonic", eMappingHarmonic, 4, 0}, 1.0f, 4.0f},
        {{"PiecewiseLinear", eMappingPiecewiseLinear, 0.6f, 0}, 0.75f, 0.6f},
        {{"PiecewiseLinear", eMappingPiecewiseLinear, 0.6f, 0}, 0.375f, 0.3f},
        {{"PiecewiseLinear", eMappingPiecewiseLinear, 0.6f, 0}, 0.875f, 0.8f},
        {{"Inverse", eMappingInverse, 2, 8}, 0.5f, 0.2f},
        {{"Inverse", eMappingInverse, -8, -2}, 0.0f, 1.0f},
        {{"StToFreq", eMappingStToFreq, 20, 121}, 0.0f, 20.0f},
        {{"StToFreq", eMappingStToFreq, 20, 121}, 0.1f, 40.0f},
        {{"StToFreq", eMappingStToFreq, 20, 121}, 1.0f, 20480.0f},
    };
    for (const Point& point : points)
    {
        SCOPED_TRACE(std::string(point.mCurve.mLabel) + " at " + std::to_string(point.mX));
        const PotardMappingVariant variant = Make(point.mCurve);
        const float tolerance = 1e-5f * std::max(1.0f, fabsf(point.mY));
        EXPECT_NEAR(variant.Get()->Map(point.mX), point.mY, tolerance);
        EXPECT_NEAR(variant.Get()->Unmap(point.mY), point.mX, 1e-5f);
    }
    EXPECT_NEAR(potAHalf, 0.0984f, 1e-4f);
}

TEST(MappingCurves, ExactCentresAndPotAConstants)
{
    const PotardMappingVariant harmonic = Make(eMappingHarmonic, 8.0f);
    EXPECT_EQ(harmonic.Get()->Map(0.5f), 1.0f);
    EXPECT_EQ(harmonic.Get()->Unmap(1.0f), 0.5f);

    // The fixed PotA multiplier is 1/(e^k - 1) in single precision, and the same float as the longer literals.
    EXPECT_NEAR(kPotAMultiplier, 1.0f / (expf(kPotAOrder) - 1.0f), 1e-9f);
    EXPECT_EQ(kPotAOrder, 4.42948914f);
    EXPECT_EQ(kPotAMultiplier, 0.0120643927f);
    const PotardMappingVariant potA = Make(eMappingPotA);
    EXPECT_EQ(static_cast<const ExponentialPotardMapping*>(potA.Get())->GetMultiplier(), kPotAMultiplier);

    const PotardMappingVariant exp = Make(eMappingExp, 3.0f);
    EXPECT_EQ(static_cast<const ExponentialPotardMapping*>(exp.Get())->GetMultiplier(), 1.0f / (expf(3.0f) - 1.0f));
}

TEST(MappingCurves, EnveloppeTimeTable)
{
    // The same points written with more digits (the engine's constant list) give the same floats.
    const float longForm[21] = {
        0.0f,          0.000275075639f, 0.00105028879f, 0.00217559841f, 0.00355097651f, 0.0055015129f, 0.00807722099f,
        0.0119282799f, 0.017554827f,    0.0256820619f,  0.0378354043f,  0.0495386235f,  0.0779714435f, 0.0922503695f,
        0.150191307f,  0.197279245f,    0.298081964f,   0.379829466f,   0.533371687f,   0.685788572f,  1.0f};
    const EnveloppeTimeMapping mapping;
    for (uint32_t i = 0; i < 21; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(EnveloppeTimeMapping::kTable[i], longForm[i]);
        EXPECT_NEAR(mapping.Map(static_cast<float>(i) * 0.05f), longForm[i], 2e-7f);
        EXPECT_NEAR(mapping.Unmap(longForm[i]), static_cast<float>(i) * 0.05f, 1e-6f);
        if (i < 20)
        {
            // Half-way between two points.
            const float middle = 0.5f * (longForm[i] + longForm[i + 1]);
            EXPECT_NEAR(mapping.Map((static_cast<float>(i) + 0.5f) * 0.05f), middle, 1e-6f);
            EXPECT_NEAR(mapping.Unmap(middle), (static_cast<float>(i) + 0.5f) * 0.05f, 1e-6f);
        }
    }
    EXPECT_FLOAT_EQ(mapping.Map(0.05f), 0.00027507564f);
    EXPECT_EQ(mapping.Map(0.0f), 0.0f);
    EXPECT_EQ(mapping.Map(-1.0f), 0.0f);
    EXPECT_EQ(mapping.Map(1.0f), 1.0f);
    EXPECT_EQ(mapping.Map(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(mapping.Unmap(EnveloppeTimeMapping::kTable[7]), 0.35f);
    EXPECT_EQ(mapping.Unmap(-0.5f), 0.0f);
    EXPECT_EQ(mapping.Unmap(3.0f), 1.0f);
    EXPECT_EQ(mapping.Map(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(mapping.Unmap(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(MappingCurves, MixerTimeTable)
{
    const float longForm[10] = {0.0f,          0.00140653912f, 0.00419494137f, 0.00858729146f, 0.0192227028f,
                                0.0384207293f, 0.0917951912f,  0.28584823f,    0.552621841f,   1.0f};
    const MixerTimeMapping mapping;
    for (uint32_t i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(MixerTimeMapping::kTable[i], longForm[i]);
        EXPECT_NEAR(mapping.Map(static_cast<float>(i) / 9.0f), longForm[i], 1e-6f);
        EXPECT_NEAR(mapping.Unmap(longForm[i]), static_cast<float>(i) / 9.0f, 1e-6f);
    }
    EXPECT_NEAR(mapping.Map(1.0f / 9.0f), 0.0014065391f, 1e-8f);
    EXPECT_EQ(mapping.Map(0.0f), 0.0f);
    EXPECT_EQ(mapping.Map(-0.1f), 0.0f);
    EXPECT_EQ(mapping.Map(1.5f), 1.0f);
    EXPECT_EQ(mapping.Unmap(0.0f), 0.0f);
    EXPECT_EQ(mapping.Unmap(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(mapping.Unmap(0.55262184f), 8.0f / 9.0f);
    EXPECT_EQ(mapping.Unmap(1.0f), 1.0f);
    EXPECT_EQ(mapping.Map(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(mapping.Unmap(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(MappingCurves, VuMeterBands)
{
    const VuMeterMapping mapping;
    struct Band
    {
        float mY;
        float mPosition;
    };
    const Band bands[] = {
        {0.0f, 0.0f},                   // 0 dB
        {0.25f, 0.375f},                // 1.5 y
        {1.0f / 3.0f, 0.5f},            // -20 dB
        {0.4f, 0.1f + 1.2f * 0.4f},     // 0.1 + 1.2 y
        {0.5f, 0.7f},                   // -30 dB
        {0.6f, 0.25f + 0.9f * 0.6f},    // 0.25 + 0.9 y
        {2.0f / 3.0f, 0.85f},           // -40 dB
        {0.75f, 0.55f + 0.45f * 0.75f}, // 0.55 + 0.45 y
        {5.0f / 6.0f, 0.925f},          // -50 dB
        {0.9f, 0.8f + 0.15f * 0.9f},    // 0.8 + 0.15 y
        {1.0f, 0.95f},                  // -60 dB
        {1.1f, 0.65f + 0.3f * 1.1f},    // 0.65 + 0.3 y
        {7.0f / 6.0f, 1.0f},            // -70 dB
        {1.5f, 1.0f},
        {4.0f, 1.0f},
    };
    for (const Band& band : bands)
    {
        SCOPED_TRACE(band.mY);
        EXPECT_NEAR(mapping.Unmap(band.mY), band.mPosition, 1e-5f);
    }
    EXPECT_EQ(mapping.Unmap(0.0f), 0.0f);
    EXPECT_EQ(mapping.Unmap(2.0f), 1.0f);

    // Continuous and rising over the whole level range.
    float previous = mapping.Unmap(0.0f);
    for (float y = 0.001f; y < 1.3f; y += 0.001f)
    {
        const float position = mapping.Unmap(y);
        EXPECT_GE(position, previous - 1e-6f) << y;
        EXPECT_LT(position - previous, 0.002f) << y;
        previous = position;
    }

    EXPECT_EQ(mapping.Map(1.0f), 1.0f);
    EXPECT_EQ(mapping.Map(0.0f), 0.0f);
    EXPECT_EQ(mapping.Map(0.5f), 0.0f);
    EXPECT_EQ(mapping.Map(0.999f), 0.0f);
}

TEST(MappingCurves, HarmonicAndSemitoneAreAbsolute)
{
    const HarmonicMapping harmonic(4.0f);
    EXPECT_TRUE(harmonic.IsAbsolute());
    EXPECT_FLOAT_EQ(harmonic.Map(0.0f), 0.25f);
    EXPECT_FLOAT_EQ(harmonic.Map(1.0f), 4.0f);
    EXPECT_FLOAT_EQ(harmonic.Unmap(0.25f), 0.0f);
    EXPECT_FLOAT_EQ(harmonic.Unmap(4.0f), 1.0f);

    const SemiToneToFreqMapping semitone(20.0f, 121.0f);
    EXPECT_TRUE(semitone.IsAbsolute());
    EXPECT_FLOAT_EQ(semitone.Map(1.0f), 20480.0f);
    EXPECT_FLOAT_EQ(semitone.Map(0.5f), 640.0f);
    EXPECT_FLOAT_EQ(semitone.GetCenter(), 121.0f);
    EXPECT_FLOAT_EQ(semitone.GetOrder(), 20.0f);
    EXPECT_FLOAT_EQ(semitone.Unmap(20480.0f), 1.0f);
    EXPECT_FLOAT_EQ(semitone.Unmap(20.0f), 0.0f);
}

TEST(MappingCurves, PiecewiseLinearUnmapIsLimited)
{
    const PiecewiseLinearPotardMapping mapping(0.6f);
    EXPECT_EQ(mapping.Unmap(-0.5f), 0.0f);
    EXPECT_EQ(mapping.Unmap(2.0f), 1.0f);
    // Map itself is not limited.
    EXPECT_GT(mapping.Map(1.25f), 1.0f);
}

TEST(MappingCurves, InverseRefusesBadRanges)
{
    struct Refused
    {
        float mMin;
        float mMax;
        const char* mText;
    };
    const Refused refused[] = {
        {0.0f, 10.0f, "Inverse Mapping range should not cross 0 value"},
        {-1.0f, 1.0f, "Inverse Mapping range should not cross 0 value"},
        {-5.0f, 0.0f, "Inverse Mapping range should not cross 0 value"},
        {0.0f, 0.0f, "Inverse Mapping range should not cross 0 value"},
        {5.0f, 2.0f, "Max value must be bigger than min value"},
        {2.0f, 2.0f, "Max value must be bigger than min value"},
        {-2.0f, -5.0f, "Max value must be bigger than min value"},
    };
    for (const Refused& row : refused)
    {
        SCOPED_TRACE(std::to_string(row.mMin) + ".." + std::to_string(row.mMax));
        ExpectCException([&] { InversePotardMapping mapping(row.mMin, row.mMax); }, row.mText,
                         "InversePotardMapping.cpp");
        // Through the factory the error comes out unchanged and the variant keeps its curve.
        PotardMappingVariant variant = Make(eMappingX, 2.0f);
        ExpectCException([&] { PotardMappingUtils::MakePotardMapping(variant, eMappingInverse, row.mMin, row.mMax); },
                         row.mText, "InversePotardMapping.cpp");
        EXPECT_EQ(variant.GetIndex(), PotardMappingVariant::ePolynomial);
        EXPECT_FLOAT_EQ(variant.Get()->Map(0.5f), 0.25f);
    }
    EXPECT_NO_THROW(InversePotardMapping(-8.0f, -2.0f));
}

TEST(MappingCurves, TableInterpolatesAndInverts)
{
    std::vector<float> values = {1.0f, 2.0f, 4.0f};
    const TablePotardMapping table(std::move(values));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(table.GetSize(), 3u);
    EXPECT_TRUE(table.IsAbsolute());
    EXPECT_EQ(table.GetOrder(), 0.0f);
    EXPECT_EQ(table.GetCenter(), 0.0f);
    EXPECT_EQ(table.GetMin(), 1.0f);
    EXPECT_EQ(table.GetMax(), 4.0f);
    EXPECT_EQ(table.GetTableFirst(), 1.0f);
    EXPECT_EQ(table.GetTableLast(), 4.0f);

    struct Point
    {
        float mX;
        float mY;
    };
    for (const Point& point :
         {Point{0.0f, 1.0f}, Point{0.25f, 1.5f}, Point{0.5f, 2.0f}, Point{0.75f, 3.0f}, Point{1.0f, 4.0f}})
    {
        SCOPED_TRACE(point.mX);
        EXPECT_FLOAT_EQ(table.Map(point.mX), point.mY);
        EXPECT_FLOAT_EQ(table.Unmap(point.mY), point.mX);
    }
    EXPECT_EQ(table.Unmap(0.5f), 0.0f);
    EXPECT_EQ(table.Unmap(1.0f), 0.0f);
    EXPECT_EQ(table.Unmap(5.0f), std::numeric_limits<float>::infinity());

    // Positions outside 0..1 never read outside the table.
    EXPECT_EQ(table.Map(1.5f), 4.0f);
    EXPECT_EQ(table.Map(-3.0f), 1.0f);
    EXPECT_EQ(table.Map(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    EXPECT_EQ(table.Map(std::numeric_limits<float>::infinity()), 4.0f);

    for (float x : Grid(100))
    {
        EXPECT_NEAR(table.Unmap(table.Map(x)), x, 1e-5f);
    }
}

TEST(MappingCurves, TableOfOneValue)
{
    const TablePotardMapping table(std::vector<float>{5.0f});
    for (float x : {0.0f, 0.3f, 1.0f})
    {
        EXPECT_EQ(table.Map(x), 5.0f);
    }
    EXPECT_EQ(table.GetMin(), 5.0f);
    EXPECT_EQ(table.GetMax(), 5.0f);
    EXPECT_EQ(table.Unmap(4.0f), 0.0f);
    EXPECT_EQ(table.Unmap(5.0f), 0.0f);
}

TEST(MappingCurves, TableRefusesEmptyAndNonIncreasingLists)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Refused
    {
        std::vector<float> mValues;
        const char* mText;
    };
    const Refused refused[] = {
        {{}, "TablePotardMapping: empty table."},
        {{1.0f, 1.0f}, "TablePotardMapping: table is not striclty increasing."},
        {{1.0f, 3.0f, 2.0f}, "TablePotardMapping: table is not striclty increasing."},
        {{1.0f, nan, 2.0f}, "TablePotardMapping: table is not striclty increasing."},
        {{nan, 1.0f}, "TablePotardMapping: table is not striclty increasing."},
    };
    for (const Refused& row : refused)
    {
        std::vector<float> values = row.mValues;
        try
        {
            TablePotardMapping table(std::move(values));
            ADD_FAILURE() << "accepted, expected: " << row.mText;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), row.mText);
        }
    }
}

TEST(MappingCurves, BlockFormEqualsScalarForm)
{
    // Values inside 0..1 plus the exact ends; counts that are multiples of four and counts that are not.
    std::vector<float> input;
    for (uint32_t i = 0; i < 37; ++i)
    {
        input.push_back(static_cast<float>((i * 7) % 37) / 36.0f);
    }
    input[3] = 0.0f;
    input[9] = 1.0f;
    input[14] = 0.5f;

    const TablePotardMapping table(std::vector<float>{-3.0f, 0.5f, 2.0f, 10.0f});
    std::vector<PotardMappingVariant> variants;
    for (const CurveCase& curve : kAllCurves)
    {
        variants.push_back(Make(curve));
    }
    PotardMappingVariant custom;
    custom.SetCustom(table);
    variants.push_back(custom);

    for (const PotardMappingVariant& variant : variants)
    {
        SCOPED_TRACE(variant.GetIndex());
        const IPotardMapping& mapping = *variant.Get();
        for (uint32_t count : {0u, 1u, 3u, 4u, 16u, 37u})
        {
            SCOPED_TRACE(count);
            alignas(16) float block[40];
            std::copy(input.begin(), input.begin() + count, block);
            block[count] = 12345.0f;
            mapping.MapBlock(block, count);
            for (uint32_t i = 0; i < count; ++i)
            {
                EXPECT_EQ(block[i], mapping.Map(input[i])) << "value " << input[i];
            }
            EXPECT_EQ(block[count], 12345.0f) << "wrote past the block";

            std::copy(input.begin(), input.begin() + count, block);
            mapping.ToPlainBlock(block, count);
            for (uint32_t i = 0; i < count; ++i)
            {
                EXPECT_EQ(block[i], mapping.ToPlain(input[i]));
            }
        }
    }
}

TEST(MappingCurves, PolynomialBlockKeepsExactEnds)
{
    float zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    PolynomialPotardMapping(0.0f).MapBlock(zeros, 4);
    EXPECT_EQ(zeros[0], 0.0f);
    EXPECT_EQ(zeros[3], 0.0f);

    float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    InvPolynomialPotardMapping(0.0f).MapBlock(ones, 4);
    EXPECT_EQ(ones[0], 1.0f);
    EXPECT_EQ(ones[3], 1.0f);
}
