#include "tessaroprocessor/core/ConstantTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace Quorvel::dsp
{
namespace
{

// A static object of another translation unit, built during static initialisation from a table: the table must
// already be complete at that point.
const std::vector<float> gCopyTakenAtStaticInit = SyncedRateValues;
const size_t gLightMapSizeAtStaticInit = LightIIRDesigns.size();

constexpr double kPi = std::numbers::pi;

// Response of a design at a frequency given as a fraction of the base Nyquist frequency.
double IirResponseDb(const IIRDesign& design, uint32_t factor, double baseNyquistFraction)
{
    const std::complex<double> z1 = std::polar(1.0, -kPi * baseNyquistFraction / factor);
    std::complex<double> h = design.mGain;
    for (uint32_t s = 0; s < design.mSectionCount; ++s)
    {
        const double b1 = design.mNumerators[s];
        const double a1 = design.mDenominators[2 * s];
        const double a2 = design.mDenominators[2 * s + 1];
        h *= (1.0 + b1 * z1 + z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
    }
    return 20.0 * std::log10(std::abs(h));
}

double IirDcGain(const IIRDesign& design)
{
    double gain = design.mGain;
    for (uint32_t s = 0; s < design.mSectionCount; ++s)
    {
        gain *= (2.0 + design.mNumerators[s]) / (1.0 + design.mDenominators[2 * s] + design.mDenominators[2 * s + 1]);
    }
    return gain;
}

// Magnitude of a symmetric kernel at a frequency given as a fraction of the base Nyquist frequency.
double FirResponseDb(const FirKernel& kernel, uint32_t factor, double baseNyquistFraction)
{
    const size_t centre = kernel.size() / 2;
    const double omega = kPi * baseNyquistFraction / factor;
    double amplitude = kernel[centre];
    for (size_t n = 1; n <= centre; ++n)
    {
        amplitude += 2.0 * kernel[centre - n] * std::cos(omega * static_cast<double>(n));
    }
    return 20.0 * std::log10(std::abs(amplitude));
}

// Extremes of a response over [from, to] (fractions of the base Nyquist frequency) sampled at `points` points.
template <typename Response>
std::pair<double, double> ResponseRange(Response response, double from, double to, int points)
{
    double low = 1e9;
    double high = -1e9;
    for (int i = 0; i <= points; ++i)
    {
        const double db = response(from + (to - from) * i / points);
        low = std::min(low, db);
        high = std::max(high, db);
    }
    return {low, high};
}

// Where a response falling through [from, to] crosses a level, by bisection.
template <typename Response>
double FrequencyAtLevel(Response response, double levelDb, double from, double to)
{
    for (int i = 0; i < 60; ++i)
    {
        const double middle = 0.5 * (from + to);
        (response(middle) > levelDb ? from : to) = middle;
    }
    return 0.5 * (from + to);
}

// ---------------------------------------------------------------------------------------------------------------------
// Lists and scalars

TEST(ConstantTables, ListsHoldTheirEntriesInOrder)
{
    struct Case
    {
        const char* name;
        const std::vector<float>& table;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"SyncedRateValues", SyncedRateValues, {8, 4, 2, 1, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f}},
        {"SyncRateRatiosLong", SyncRateRatiosLong, {16, 8, 4, 2, 1, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f}},
        {"TranceGateResetPeriods", TranceGateResetPeriods, {0, 1, 2, 4, 8, 16}},
        {"TranceGateSyncedRates", TranceGateSyncedRates, {1, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f}},
        {"SyncedNoteValues", SyncedNoteValues, {0.03125f, 0.0625f, 0.125f, 0.25f, 0.5f, 1, 2, 4, 8}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.table, c.expected) << c.name;
    }
    EXPECT_EQ(gCopyTakenAtStaticInit, SyncedRateValues);
    EXPECT_EQ(gLightMapSizeAtStaticInit, 4u);
}

TEST(ConstantTables, OtherNamesReferToTheSameObjects)
{
    EXPECT_EQ(&SyncRateRatios, &SyncedRateValues);
    EXPECT_EQ(&GateResetPeriods, &TranceGateResetPeriods);
    EXPECT_EQ(&GateRateRatios, &TranceGateSyncedRates);
    EXPECT_EQ(&RandomRateMapping, &RandomAndHoldDistanceMapping);
    EXPECT_EQ(&TrivialIirDesign, &IirDesignNone);
    EXPECT_EQ(&UnitFirKernel, &FirKernelNone);
    EXPECT_EQ(&IirDesignsByFactor, &ChebyshevOversamplingDesigns);
    EXPECT_EQ(&LightIIRDesigns, &ChebyshevOversamplingDesigns);
    EXPECT_EQ(&SteepIirDesignsByFactor, &InverseChebyshevOversamplingDesigns);
    EXPECT_EQ(&SteepIIRDesigns, &InverseChebyshevOversamplingDesigns);
    EXPECT_EQ(&SteepFirKernelsByFactor, &FirOversamplingKernels);
}

TEST(ConstantTables, LargestFloatBelowOneHasNoFloatBetweenItAndOne)
{
    EXPECT_EQ(LargestFloatBelowOne, 0.99999994f);
    EXPECT_LT(LargestFloatBelowOne, 1.0f);
    EXPECT_EQ(std::nextafter(LargestFloatBelowOne, 2.0f), 1.0f);
    EXPECT_EQ(OneBelowOne, LargestFloatBelowOne);
    // A value clamped to it never reaches 1.
    EXPECT_LT(std::min(1.0f, OneBelowOne), 1.0f);
}

TEST(ConstantTables, FunctionCurveConstantHasItsBits)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(FunctionCurveConstant), 0x3E930E19u);
    EXPECT_EQ(FunctionCurveConstant, 0.287216932f);
    EXPECT_EQ(CurveDefault, 0.28721693f);
}

TEST(ConstantTables, DistanceMappingInterpolatesItsElevenValues)
{
    const float expected[] = {0.0f, 0.02f, 0.08f, 0.16f, 0.4f, 1.0f, 1.08f, 1.12f, 1.16f, 1.28f, 2.0f};
    for (int i = 0; i <= 10; ++i)
    {
        EXPECT_NEAR(RandomAndHoldDistanceMapping.Map(static_cast<float>(i) / 10.0f), expected[i], 1e-6f) << i;
    }
    EXPECT_EQ(RandomAndHoldDistanceMapping.Map(0.5f), 1.0f);
    EXPECT_EQ(RandomAndHoldDistanceMapping.Map(1.0f), 2.0f);
    EXPECT_NEAR(RandomAndHoldDistanceMapping.Map(0.45f), 0.7f, 1e-6f);
    EXPECT_EQ(RandomAndHoldDistanceMapping.GetSize(), 11u);
    EXPECT_EQ(RandomAndHoldDistanceMapping.GetTableFirst(), 0.0f);
    EXPECT_EQ(RandomAndHoldDistanceMapping.GetTableLast(), 2.0f);
    EXPECT_TRUE(RandomAndHoldDistanceMapping.IsAbsolute());
}

TEST(ConstantTables, NoteFrequenciesFollowEqualTemperament)
{
    EXPECT_EQ(NoteFrequencies[0], 8.1757994f);
    EXPECT_EQ(NoteFrequencies[69], 440.0f);
    EXPECT_EQ(NoteFrequencies[127], 12543.854f);
    for (int n = 0; n < 128; ++n)
    {
        EXPECT_EQ(NoteFrequencies[n], static_cast<float>(440.0 * std::pow(2.0, (n - 69) / 12.0))) << n;
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Light (Chebyshev type I) designs

TEST(ConstantTables, LightDesignsHoldTheirStoredValues)
{
    struct Case
    {
        uint32_t factor;
        const IIRDesign& design;
        float gain;
        uint32_t latency;
        std::vector<float> denominators;
    };
    const Case cases[] = {
        {2, IirDesign2x2, 0.0433323681f, 2, {-0.267220497f, 0.75615555f, -0.884305537f, 0.34995234f}},
        {4,
         IirDesign4x4,
         3.50362325e-06f,
         5,
         {-1.4821823f, 0.9552273f, -1.5325018f, 0.87365735f, -1.6453247f, 0.80828094f, -1.7362725f, 0.7703785f}},
        {6,
         IirDesign6x4,
         1.45374472e-07f,
         5,
         {-1.751832f, 0.9684782f, -1.7560645f, 0.911506f, -1.7946229f, 0.8677471f, -1.8284715f, 0.84358454f}},
        {8,
         IirDesign8x4,
         1.51177915e-08f,
         5,
         {-1.8525579f, 0.97587496f, -1.8437184f, 0.9322393f, -1.8576161f, 0.8991056f, -1.8725399f, 0.88108504f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(c.design.mGain, c.gain);
        EXPECT_EQ(c.design.mLatency, c.latency);
        EXPECT_EQ(c.design.mSectionCount, c.denominators.size() / 2);
        EXPECT_EQ(c.design.mNumerators, std::vector<float>(c.denominators.size() / 2, 2.0f));
        EXPECT_EQ(c.design.mDenominators, c.denominators);
        ASSERT_EQ(ChebyshevOversamplingDesigns.at(c.factor), &c.design);
    }
}

TEST(ConstantTables, LightDesignsHaveUnitDcGainAndOneDecibelRipple)
{
    struct Case
    {
        uint32_t factor;
        double threeDbPoint;
        double nyquistLowDb;
        double nyquistHighDb;
    };
    const Case cases[] = {
        {2, 0.952, -7.5, -6.5}, {4, 0.923, -20.5, -18.5}, {6, 0.923, -20.5, -18.5}, {8, 0.923, -20.5, -18.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.factor);
        const IIRDesign& design = *FindLightIirDesign(c.factor);
        EXPECT_NEAR(IirDcGain(design), 1.0, 1e-5);
        const auto [low, high] =
            ResponseRange([&](double f) { return IirResponseDb(design, c.factor, f); }, 0.0, 20000.0 / 22050.0, 4000);
        EXPECT_GT(low, -1e-3);
        EXPECT_LT(high, 1.0 + 1e-3);
        EXPECT_NEAR(FrequencyAtLevel([&](double f) { return IirResponseDb(design, c.factor, f); }, -3.0, 0.91, 1.0),
                    c.threeDbPoint, 0.002);
        const double atNyquist = IirResponseDb(design, c.factor, 1.0);
        EXPECT_GT(atNyquist, c.nyquistLowDb);
        EXPECT_LT(atNyquist, c.nyquistHighDb);
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Steep (Chebyshev type II) designs

TEST(ConstantTables, SteepFactorTwoDesignIsStoredInFull)
{
    const std::vector<float> numerators = {1.97312403f,  1.77597117f,  1.45883465f,  1.11680937f,
                                           0.815464914f, 0.584598243f, 0.431968629f, 0.356651157f};
    const std::vector<float> denominators = {0.342684656f,  0.0348262973f, 0.306615621f,   0.0715059787f,
                                             0.240392521f,  0.14177981f,   0.154098943f,   0.240824193f,
                                             0.0594948605f, 0.36413756f,   -0.0320069641f, 0.50960201f,
                                             -0.110192642f, 0.679309487f,  -0.165606588f,  0.881581485f};
    EXPECT_EQ(IirDesignSteep2.mGain, 0.00307338731f);
    EXPECT_EQ(IirDesignSteep2.mNumerators, numerators);
    EXPECT_EQ(IirDesignSteep2.mDenominators, denominators);
    EXPECT_EQ(IirDesignSteep2.mLatency, 4u);
    EXPECT_EQ(IirDesignSteep2.mSectionCount, 8u);
}

TEST(ConstantTables, SteepDesignRuleReproducesTheStoredValues)
{
    // The rule rebuilds the stored factor-2 design bit for bit...
    const IIRDesign computed = ComputeSteepOversamplingDesign(2);
    EXPECT_EQ(computed.mNumerators, IirDesignSteep2.mNumerators);
    EXPECT_EQ(computed.mDenominators, IirDesignSteep2.mDenominators);
    EXPECT_EQ(computed.mGain, IirDesignSteep2.mGain);

    // ...gives every stored gain...
    const std::pair<uint32_t, float> gains[] = {{2, 0.00307338731f},  {4, 0.000114154296f},  {6, 3.98157463e-05f},
                                                {8, 2.36545475e-05f}, {16, 1.11843365e-05f}, {32, 8.65107177e-06f}};
    for (const auto& [factor, gain] : gains)
    {
        EXPECT_EQ(ComputeSteepOversamplingDesign(factor).mGain, gain) << factor;
        EXPECT_EQ(FindSteepIirDesign(factor).mGain, gain) << factor;
        EXPECT_EQ(FindSteepIirDesign(factor).mLatency, factor == 2 ? 4u : 5u) << factor;
    }

    // ...and the factor-32 design begins as stored.
    EXPECT_EQ(IirDesignSteep32.mNumerators[0], -1.0528512f);
    EXPECT_EQ(IirDesignSteep32.mDenominators[0], -1.7594951f);
    EXPECT_EQ(IirDesignSteep32.mDenominators[1], 0.774255f);
}

TEST(ConstantTables, SteepDesignsMeetTheirBands)
{
    struct Case
    {
        uint32_t factor;
        double nyquistDb;    // attenuation at the base Nyquist frequency
        double tenthDbPoint; // where the passband is 0.1 dB down
    };
    const Case cases[] = {{2, -21.3, 0.892}, {4, -37.0, 0.812},  {6, -39.3, 0.797},
                          {8, -40.1, 0.792}, {16, -40.9, 0.788}, {32, -41.0, 0.786}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.factor);
        const IIRDesign& design = FindSteepIirDesign(c.factor);
        ASSERT_EQ(design.mSectionCount, 8u);
        ASSERT_EQ(design.mNumerators.size(), 8u);
        ASSERT_EQ(design.mDenominators.size(), 16u);
        EXPECT_NEAR(IirDcGain(design), 1.0, 2e-5);
        for (uint32_t s = 1; s < 8; ++s)
        {
            EXPECT_LT(design.mNumerators[s], design.mNumerators[s - 1]) << s;
            EXPECT_GT(design.mDenominators[2 * s + 1], design.mDenominators[2 * s - 1]) << s;
        }
        // Equiripple stopband at -100 dB from 10/9 of the base Nyquist frequency to the oversampled Nyquist one.
        const auto stopband =
            ResponseRange([&](double f) { return IirResponseDb(design, c.factor, f); }, 10.0 / 9.0, c.factor, 20000);
        EXPECT_LT(stopband.second, -99.9);
        EXPECT_NEAR(IirResponseDb(design, c.factor, 1.0), c.nyquistDb, 0.1);
        EXPECT_NEAR(IirResponseDb(design, c.factor, c.tenthDbPoint), -0.1, 0.01);
    }
}

TEST(ConstantTables, NoneDesignOutputsSilence)
{
    EXPECT_EQ(IirDesignNone.mGain, 0.0f);
    EXPECT_EQ(IirDesignNone.mNumerators, std::vector<float>{0.0f});
    EXPECT_EQ(IirDesignNone.mDenominators, std::vector<float>({0.0f, 0.0f}));
    EXPECT_EQ(IirDesignNone.mLatency, 0u);
    EXPECT_EQ(IirDesignNone.mSectionCount, 1u);
}

// ---------------------------------------------------------------------------------------------------------------------
// Maps and lookups

TEST(ConstantTables, FactorMapsHoldExactlyTheirFactors)
{
    auto keys = [](const auto& map)
    {
        std::vector<uint32_t> result;
        for (const auto& entry : map)
        {
            result.push_back(entry.first);
        }
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(keys(ChebyshevOversamplingDesigns), std::vector<uint32_t>({2, 4, 6, 8}));
    EXPECT_EQ(keys(InverseChebyshevOversamplingDesigns), std::vector<uint32_t>({2, 4, 6, 8, 16, 32}));
    EXPECT_EQ(keys(FirOversamplingKernels), std::vector<uint32_t>({2, 4, 6, 8, 16, 32}));
    EXPECT_EQ(ChebyshevOversamplingDesigns.max_load_factor(), 1.0f);
    EXPECT_EQ(InverseChebyshevOversamplingDesigns.max_load_factor(), 1.0f);
    EXPECT_EQ(FirOversamplingKernels.max_load_factor(), 1.0f);

    for (uint32_t missing : {0u, 1u, 3u, 5u, 64u})
    {
        SCOPED_TRACE(missing);
        EXPECT_EQ(&FindSteepIirDesign(missing), &IirDesignNone);
        EXPECT_EQ(&FindFirOversamplingKernel(missing), &FirKernelNone);
        EXPECT_EQ(FindLightIirDesign(missing), nullptr);
    }
    EXPECT_EQ(FindLightIirDesign(16), nullptr);
    EXPECT_EQ(FindLightIirDesign(2), &IirDesign2x2);
    EXPECT_EQ(&FindSteepIirDesign(16), &IirDesignSteep16);
    EXPECT_EQ(&FindFirOversamplingKernel(32), &FirKernel32);
    EXPECT_EQ(FirKernelNone, std::vector<float>{1.0f});
}

// ---------------------------------------------------------------------------------------------------------------------
// FIR kernels

TEST(ConstantTables, FirKernelsAreSymmetricWithTheirLengthsSumsAndCentres)
{
    struct Case
    {
        uint32_t factor;
        size_t taps;
        double sum;
        float centre;
    };
    const Case cases[] = {{2, 97, 0.99969, 0.473664f},  {4, 193, 0.99967, 0.236833f},  {6, 289, 0.99967, 0.157889f},
                          {8, 385, 0.99967, 0.118414f}, {16, 769, 0.99967, 0.059207f}, {32, 1537, 0.99967, 0.029604f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.factor);
        const FirKernel& kernel = FindFirOversamplingKernel(c.factor);
        ASSERT_EQ(kernel.size(), c.taps);
        EXPECT_EQ(kernel.size(), 48 * c.factor + 1);
        EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), kernel.rbegin()));
        double sum = 0.0;
        for (float tap : kernel)
        {
            sum += tap;
        }
        EXPECT_NEAR(sum, c.sum, 1e-5);
        EXPECT_NEAR(kernel[kernel.size() / 2], c.centre, 1e-6f);
    }

    const FirKernel& two = FirKernel2;
    const float middle[] = {0.026083f, 0.316815f, 0.473664f, 0.316815f, 0.026083f};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR(two[46 + i], middle[i], 1e-6f) << i;
    }
    EXPECT_NEAR(two[0], 0.000107f, 5e-7f);
    EXPECT_NEAR(two[1], 4e-05f, 5e-7f);
    EXPECT_NEAR(two[2], -0.000189f, 5e-7f);
}

TEST(ConstantTables, FirKernelsMeetTheirBands)
{
    for (uint32_t factor : {2u, 4u, 6u, 8u, 16u, 32u})
    {
        SCOPED_TRACE(factor);
        const FirKernel& kernel = FindFirOversamplingKernel(factor);
        auto response = [&](double f) { return FirResponseDb(kernel, factor, f); };
        const auto passband = ResponseRange(response, 0.0, 0.85, 400);
        EXPECT_GT(passband.first, -0.003);
        EXPECT_LT(passband.second, 0.003);
        EXPECT_NEAR(response(0.878), -0.1, 0.02);
        EXPECT_NEAR(response(0.946), -6.0, 0.3);
        EXPECT_NEAR(response(1.0), -25.0, 0.5);
        // At least 80 dB down from 1.044 of the base Nyquist frequency up to the oversampled Nyquist frequency.
        const int points = static_cast<int>(16 * kernel.size());
        const auto stopband = ResponseRange(response, 1.044, factor, points);
        EXPECT_LT(stopband.second, -80.0);
    }
}

} // namespace
} // namespace Quorvel::dsp
