#include "tessaroprocessor/modulation/ModulationMatrix.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace
{

using namespace Quorvel::dsp;

constexpr float kMarker = 1.23456f;

// Drives a matrix block by block the way the synth does, with a fixed block length unless told otherwise.
template <typename Matrix>
class CMatrixDriver
{
public:
    CMatrixDriver() : mMatrix(std::make_unique<Matrix>()) { mBlock.mNumFrames = 44; }

    Matrix& M() { return *mMatrix; }

    void Run(uint32_t frames = 44)
    {
        mBlock.mNumFrames = frames;
        ASSERT_TRUE(RunModuleBlock(*mMatrix, mBlock));
    }
    // Cell index of (d, s).
    static uint32_t Cell(uint32_t d, uint32_t s) { return Matrix::kNumSources * d + s; }
    uint32_t Id(uint32_t group, uint32_t d, uint32_t s) const { return group * Matrix::kNumCells + Cell(d, s); }
    float Value(uint32_t d) { return mMatrix->GetDestinationValues()[2 * d + 1]; }
    float Marker(uint32_t d) { return mMatrix->GetDestinationValues()[2 * d]; }
    // Writes a source value without marking it changed.
    void WriteRaw(uint32_t s, float value) { mMatrix->GetSourceValues()[s] = value; }

private:
    std::unique_ptr<Matrix> mMatrix;
    ModuleBlock mBlock;
};

using CSynthDriver = CMatrixDriver<ModulationsManager>;
using CSubDriver = CMatrixDriver<SPModulations>;

std::string NameOf(Module& module, uint32_t id)
{
    FixedParamNameBuffer<128> name;
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

// ---- Layout and names ---------------------------------------------------------------------------------------------

TEST(ModulationMatrix, ParameterCountsAndNamesAtBoundaries)
{
    ModulationsManager synth;
    SPModulations sub;
    EXPECT_EQ(synth.GetNumParameters(), 36575u);
    EXPECT_EQ(sub.GetNumParameters(), 19845u);
    EXPECT_EQ(synth.GetNumInputs(), 0u);
    EXPECT_EQ(synth.GetNumOutputs(), 0u);

    struct SCase
    {
        Module* mModule;
        uint32_t mId;
        const char* mName;
    };
    const SCase cases[] = {
        {&synth, 0, "Modulations_Dst1_Src1_Amount"},
        {&synth, 18, "Modulations_Dst1_Src19_Amount"},
        {&synth, 20, "Modulations_Dst2_Src2_Amount"},
        {&synth, 5224, "Modulations_Dst275_Src19_Amount"},
        {&synth, 5225, "Modulations_Dst1_Src1_Activated"},
        {&synth, 10450, "Modulations_Dst1_Src1_SideChain"},
        {&synth, 15675, "Modulations_Dst1_Src1_SideChainAmount"},
        {&synth, 20900, "Modulations_Dst1_Src1_RemapCurve"},
        {&synth, 26125, "Modulations_Dst1_Src1_MinRange"},
        {&synth, 31350, "Modulations_Dst1_Src1_MaxRange"},
        {&synth, 19 * 255 + 3, "Modulations_Dst256_Src4_Amount"},
        {&synth, 19 * 99 + 9, "Modulations_Dst100_Src10_Amount"},
        {&synth, 36574, "Modulations_Dst275_Src19_MaxRange"},
        {&synth, 36575, ""},
        {&sub, 0, "SPMods_Dst1_Src1_Amount"},
        {&sub, 2834, "SPMods_Dst405_Src7_Amount"},
        {&sub, 2835, "SPMods_Dst1_Src1_Activated"},
        {&sub, 19844, "SPMods_Dst405_Src7_MaxRange"},
        {&sub, 19845, ""},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(NameOf(*c.mModule, c.mId), c.mName) << "id " << c.mId;
    }
}

TEST(ModulationMatrix, FreshMatrixIsNeutral)
{
    CSynthDriver driver;
    auto& m = driver.M();
    EXPECT_EQ(m.GetValuesPerSlot(), 1u);
    for (uint32_t k = 0; k < m.kNumCells; ++k)
    {
        ASSERT_TRUE(m.IsActivated(k));
        ASSERT_EQ(m.GetAmount(k), 0.0f);
        ASSERT_EQ(m.GetSideChainSource(k), 19u);
        const SRemapRecord& r = m.GetRemapRecord(k);
        ASSERT_EQ(r.mCurve, 0.0f);
        ASSERT_EQ(r.mCoefficient, 1.0f);
        ASSERT_EQ(r.mMin, 0.0f);
        ASSERT_EQ(r.mMax, 1.0f);
        ASSERT_EQ(r.mInvWidth, 1.0f);
    }
    EXPECT_EQ(m.GetChangedSources(), 0x7ull | (0x3Full << 13));
    EXPECT_EQ(SPModulations().GetChangedSources(), 0u);
    for (uint32_t s = 0; s < 19; ++s)
    {
        driver.WriteRaw(s, 1.0f);
        m.MarkSourceChanged(s);
    }
    driver.Run();
    for (uint32_t d = 0; d < 275; ++d)
    {
        ASSERT_EQ(driver.Value(d), 0.0f);
        ASSERT_EQ(driver.Marker(d), 0.0f);
        ASSERT_FALSE(m.IsDestinationModulated(d));
    }
}

// ---- Routing and evaluation ---------------------------------------------------------------------------------------

TEST(ModulationMatrix, RoutedCellAddsAmountTimesSourceAndSetsMarker)
{
    CSynthDriver driver;
    auto& m = driver.M();
    driver.Run();
    m.SetAmountParameter(driver.Cell(40, 3), 0.5f);
    m.SetSourceValue(3, 0.8f);
    driver.Run();
    EXPECT_FLOAT_EQ(driver.Value(40), 0.4f);
    EXPECT_EQ(driver.Marker(40), kMarker);
    EXPECT_TRUE(m.IsDestinationModulated(40));
    EXPECT_EQ(driver.Marker(39), 0.0f);
    EXPECT_EQ(driver.Marker(41), 0.0f);
    EXPECT_FLOAT_EQ(m.GetDestinationFeedback(40), 0.4f);
    EXPECT_EQ(m.GetDestinationFeedback(275), 0.0f) << "past the last destination";
    // The marker is the float just before the destination's value.
    EXPECT_EQ(m.GetDestinationValues() + 81, &m.GetDestinationValues()[2 * 40 + 1]);

    m.SetAmountParameter(driver.Cell(40, 3), 0.0f);
    driver.Run();
    EXPECT_EQ(driver.Value(40), 0.0f);
    EXPECT_EQ(driver.Marker(40), 0.0f);
    EXPECT_FALSE(m.IsDestinationModulated(40));
}

TEST(ModulationMatrix, CellsOfOneDestinationSum)
{
    CSynthDriver driver;
    auto& m = driver.M();
    m.SetAmountParameter(driver.Cell(10, 0), 0.5f);
    m.SetAmountParameter(driver.Cell(10, 4), -0.25f);
    m.SetAmountParameter(driver.Cell(10, 18), 1.0f);
    m.SetAmountParameter(driver.Cell(11, 4), 1.0f);
    m.SetSourceValue(0, 0.2f);
    m.SetSourceValue(4, 1.0f);
    m.SetSourceValue(18, 0.3f);
    driver.Run();
    EXPECT_FLOAT_EQ(driver.Value(10), 0.5f * 0.2f - 0.25f + 0.3f);
    EXPECT_FLOAT_EQ(driver.Value(11), 1.0f);
    EXPECT_EQ(driver.Marker(10), kMarker);
    EXPECT_EQ(driver.Marker(11), kMarker);
}

// One cell of destination 7 from source 3 (amount A), optionally side-chained by source 5.
TEST(ModulationMatrix, RemapWindowCurveAndSideChainTable)
{
    struct SCase
    {
        const char* mWhat;
        float mAmount, mSource, mMin, mMax, mCurve;
        int32_t mSideChain; // 0 none, else source + 1
        float mSideChainAmount, mSideChainValue;
        float mExpected;
    };
    const float curved = (std::exp(4.0f * 0.5f) - 1.0f) / (std::exp(4.0f) - 1.0f);
    const SCase cases[] = {
        {"identity window passes the value unclamped", 1.0f, 1.5f, 0.0f, 1.0f, 0.0f, 0, 0.0f, 0.0f, 1.5f},
        {"identity window passes negatives", 0.5f, -0.4f, 0.0f, 1.0f, 0.0f, 0, 0.0f, 0.0f, -0.2f},
        {"window bottom", 1.0f, 0.25f, 0.25f, 0.75f, 0.0f, 0, 0.0f, 0.0f, 0.0f},
        {"window middle", 1.0f, 0.5f, 0.25f, 0.75f, 0.0f, 0, 0.0f, 0.0f, 0.5f},
        {"window top", 1.0f, 0.75f, 0.25f, 0.75f, 0.0f, 0, 0.0f, 0.0f, 1.0f},
        {"window clamps above", 1.0f, 1.5f, 0.25f, 0.75f, 0.0f, 0, 0.0f, 0.0f, 1.0f},
        {"window clamps below", -1.0f, -3.0f, 0.25f, 0.75f, 0.0f, 0, 0.0f, 0.0f, 0.0f},
        {"empty window at", 1.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0, 0.0f, 0.0f, 0.0f},
        {"empty window above", 1.0f, 0.5001f, 0.5f, 0.5f, 0.0f, 0, 0.0f, 0.0f, 1.0f},
        {"curve clamps the source into 0..1", 1.0f, 1.5f, 0.0f, 1.0f, 4.0f, 0, 0.0f, 0.0f, 1.0f},
        {"curve bends the middle", 1.0f, 0.5f, 0.0f, 1.0f, 4.0f, 0, 0.0f, 0.0f, curved},
        {"side chain 1 with source 0 silences", 1.0f, 0.8f, 0.0f, 1.0f, 0.0f, 6, 1.0f, 0.0f, 0.0f},
        {"side chain -1 with source 1 silences", 1.0f, 0.8f, 0.0f, 1.0f, 0.0f, 6, -1.0f, 1.0f, 0.0f},
        {"side chain 0.5 with source 1 keeps", 0.5f, 0.8f, 0.0f, 1.0f, 0.0f, 6, 0.5f, 1.0f, 0.4f},
        {"side chain 0.5 with source 0 halves", 0.5f, 0.8f, 0.0f, 1.0f, 0.0f, 6, 0.5f, 0.0f, 0.2f},
        {"side chain -0.5 with source 0.5", 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 6, -0.5f, 0.5f, 0.75f},
        {"side chain amount without source", 1.0f, 0.8f, 0.0f, 1.0f, 0.0f, 0, 1.0f, 0.0f, 0.8f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        CSynthDriver driver;
        auto& m = driver.M();
        const uint32_t k = driver.Cell(7, 3);
        m.SetAmountParameter(k, c.mAmount);
        m.SetRangeParameter(k, c.mMin, true);
        m.SetRangeParameter(k, c.mMax, false);
        m.SetRemapCurveParameter(k, c.mCurve);
        m.SetSideChainParameter(k, c.mSideChain);
        m.SetSideChainAmountParameter(k, c.mSideChainAmount);
        m.SetSourceValue(3, c.mSource);
        m.SetSourceValue(5, c.mSideChainValue);
        driver.Run();
        EXPECT_NEAR(driver.Value(7), c.mExpected, 2e-3f);
        EXPECT_EQ(driver.Marker(7), kMarker);
    }
}

TEST(ModulationMatrix, SwitchKeepsTheAmount)
{
    CSynthDriver driver;
    auto& m = driver.M();
    const uint32_t k = driver.Cell(20, 9);
    m.SetAmountParameter(k, -0.5f);
    m.SetSourceValue(9, 1.0f);
    driver.Run();
    EXPECT_FLOAT_EQ(driver.Value(20), -0.5f);

    m.SetParameterNormalized(driver.Id(1, 20, 9), 0.0f);
    driver.Run();
    EXPECT_FALSE(m.IsActivated(k));
    EXPECT_EQ(m.GetAmount(k), -0.5f);
    EXPECT_EQ(m.GetEffectiveAmount(k), 0.0f);
    EXPECT_EQ(driver.Value(20), 0.0f);
    EXPECT_EQ(driver.Marker(20), 0.0f);
    EXPECT_EQ(m.GetParameterNormalized(driver.Id(1, 20, 9)), 0.0f);

    m.SetParameterNormalized(driver.Id(1, 20, 9), 1.0f);
    driver.Run();
    EXPECT_EQ(m.GetEffectiveAmount(k), -0.5f);
    EXPECT_FLOAT_EQ(driver.Value(20), -0.5f);
    EXPECT_EQ(driver.Marker(20), kMarker);

    // An amount written while switched off takes effect when switched on.
    m.SetActivatedParameter(k, false);
    m.SetAmountParameter(k, 0.25f);
    driver.Run();
    EXPECT_EQ(driver.Marker(20), 0.0f);
    m.SetActivatedParameter(k, true);
    driver.Run();
    EXPECT_FLOAT_EQ(driver.Value(20), 0.25f);
}

// A side chain makes its source a route to the destination: a change of the side-chain source alone re-evaluates it,
// and the route goes away with the cell's amount.
TEST(ModulationMatrix, SideChainSourceRoutesItsDestination)
{
    CSynthDriver driver;
    auto& m = driver.M();
    const uint32_t k = driver.Cell(30, 3);
    m.SetAmountParameter(k, 1.0f);
    m.SetSideChainParameter(k, 5); // source 4
    m.SetSideChainAmountParameter(k, 1.0f);
    EXPECT_EQ(m.GetSideChainUseCount(driver.Cell(30, 4)), 1);
    EXPECT_TRUE(m.GetRoutedDestinations(4).Test(30));
    m.SetSourceValue(3, 0.5f);
    m.SetSourceValue(4, 1.0f);
    driver.Run();
    EXPECT_FLOAT_EQ(driver.Value(30), 0.5f);

    m.SetSourceValue(4, 0.5f);
    driver.Run();
    EXPECT_FLOAT_EQ(driver.Value(30), 0.25f);

    // Moving the side chain to another source moves the route.
    m.SetSideChainParameter(k, 7); // source 6
    EXPECT_EQ(m.GetSideChainUseCount(driver.Cell(30, 4)), 0);
    EXPECT_FALSE(m.GetRoutedDestinations(4).Test(30));
    EXPECT_EQ(m.GetSideChainUseCount(driver.Cell(30, 6)), 1);

    // Only the side chain keeps destination 31 modulated through its own source; without the cell's amount nothing.
    m.SetAmountParameter(k, 0.0f);
    EXPECT_EQ(m.GetSideChainUseCount(driver.Cell(30, 6)), 0);
    EXPECT_FALSE(m.GetRoutedDestinations(6).Test(30));
    driver.Run();
    EXPECT_EQ(driver.Marker(30), 0.0f);
    EXPECT_EQ(driver.Value(30), 0.0f);

    // Switching the side-chain amount to zero and back keeps the count balanced.
    m.SetAmountParameter(k, 1.0f);
    m.SetSideChainAmountParameter(k, 0.0f);
    EXPECT_EQ(m.GetSideChainUseCount(driver.Cell(30, 6)), 0);
    m.SetSideChainAmountParameter(k, -0.3f);
    m.SetSideChainAmountParameter(k, 0.6f);
    EXPECT_EQ(m.GetSideChainUseCount(driver.Cell(30, 6)), 1);
    m.SetActivatedParameter(k, false);
    EXPECT_EQ(m.GetSideChainUseCount(driver.Cell(30, 6)), 0);
}

// Sources 0-2 and 13-18 are re-read every block; the others only when their changed bit is set.
TEST(ModulationMatrix, AlwaysEvaluatedAndEventSources)
{
    CSynthDriver driver;
    auto& m = driver.M();
    for (uint32_t s = 0; s < 19; ++s)
    {
        m.SetAmountParameter(driver.Cell(100 + s, s), 1.0f);
    }
    driver.Run();
    for (uint32_t s = 0; s < 19; ++s)
    {
        driver.WriteRaw(s, 0.5f);
    }
    driver.Run();
    for (uint32_t s = 0; s < 19; ++s)
    {
        const bool always = s <= 2 || s >= 13;
        EXPECT_EQ(driver.Value(100 + s), always ? 0.5f : 0.0f) << "source " << s;
    }
    for (uint32_t s = 0; s < 19; ++s)
    {
        m.MarkSourceChanged(s);
    }
    driver.Run();
    for (uint32_t s = 0; s < 19; ++s)
    {
        EXPECT_EQ(driver.Value(100 + s), 0.5f) << "source " << s;
    }
    EXPECT_EQ(m.GetChangedSources(), 0x7ull | (0x3Full << 13));
}

TEST(ModulationMatrix, SubProcessorEvaluatesOnlyFlaggedSources)
{
    CSubDriver driver;
    auto& m = driver.M();
    for (uint32_t s = 0; s < 7; ++s)
    {
        m.SetAmountParameter(driver.Cell(400 + s % 5, s), 1.0f);
    }
    driver.Run();
    driver.WriteRaw(0, 0.5f);
    driver.WriteRaw(6, 0.25f);
    driver.Run();
    EXPECT_EQ(driver.Value(400), 0.0f) << "an unflagged source is not re-read";
    EXPECT_EQ(driver.Value(401), 0.0f);
    m.MarkSourceChanged(6);
    driver.Run();
    EXPECT_EQ(driver.Value(401), 0.25f);
    EXPECT_EQ(driver.Value(400), 0.0f);
    EXPECT_EQ(m.GetChangedSources(), 0u);
    EXPECT_EQ(driver.Marker(404), kMarker);
    EXPECT_EQ(driver.Marker(405 - 6), 0.0f);
}

TEST(ModulationMatrix, NewBlockLengthReevaluatesEverything)
{
    CSynthDriver driver;
    auto& m = driver.M();
    m.SetAmountParameter(driver.Cell(274, 5), 1.0f);
    driver.Run(44);
    driver.WriteRaw(5, 0.7f);
    driver.Run(44);
    EXPECT_EQ(driver.Value(274), 0.0f);
    driver.Run(32);
    EXPECT_FLOAT_EQ(driver.Value(274), 0.7f);
}

TEST(ModulationMatrix, SourcesEvaluatedAheadOfTheBlock)
{
    CSynthDriver driver;
    auto& m = driver.M();
    m.SetAmountParameter(driver.Cell(50, 4), 1.0f);
    m.SetAmountParameter(driver.Cell(51, 5), 1.0f);
    driver.Run();
    m.SetSourceValue(4, 0.6f);
    m.SetSourceValue(5, 0.9f);
    m.UpdateSources(uint64_t{1} << 4);
    EXPECT_FLOAT_EQ(driver.Value(50), 0.6f);
    EXPECT_EQ(driver.Value(51), 0.0f);
    EXPECT_EQ(m.GetChangedSources() >> 4 & 1u, 0u);
    EXPECT_EQ(m.GetChangedSources() >> 5 & 1u, 1u);
    EXPECT_EQ(ModulationsManager::FirstActiveSource(0), 19u);
    EXPECT_EQ(ModulationsManager::FirstActiveSource(uint64_t{1} << 19), 19u);
    EXPECT_EQ(ModulationsManager::FirstActiveSource(0b101000), 3u);
}

// ---- Parameter conversions ----------------------------------------------------------------------------------------

TEST(ModulationMatrix, NormalizedConversions)
{
    CSynthDriver synthDriver;
    auto& synth = synthDriver.M();
    const uint32_t cell = synthDriver.Cell(2, 1);
    const uint32_t sideChain = synthDriver.Id(2, 2, 1);
    struct SSideChainCase
    {
        float mNormalized;
        uint32_t mSource;
    };
    for (const SSideChainCase& c :
         {SSideChainCase{0.0f, 19}, {0.049f, 19}, {0.0526f, 0}, {1.0f, 18}, {2.0f, 18}, {-1.0f, 19}, {0.5f, 9}})
    {
        synth.SetParameterNormalized(sideChain, c.mNormalized);
        EXPECT_EQ(synth.GetSideChainSource(cell), c.mSource) << c.mNormalized;
    }
    synth.SetSideChainParameter(cell, 19);
    EXPECT_EQ(synth.GetParameterNormalized(sideChain), 1.0f);
    synth.SetSideChainParameter(cell, 1);
    EXPECT_FLOAT_EQ(synth.GetParameterNormalized(sideChain), 0.05263158f);
    EXPECT_EQ(synth.GetParameterValue(sideChain), 1.0f);

    synth.SetParameterNormalized(synthDriver.Id(0, 2, 1), 0.75f);
    EXPECT_FLOAT_EQ(synth.GetAmount(cell), 0.5f);
    EXPECT_FLOAT_EQ(synth.GetParameterNormalized(synthDriver.Id(0, 2, 1)), 0.75f);
    synth.SetParameterNormalized(synthDriver.Id(3, 2, 1), 0.25f);
    EXPECT_FLOAT_EQ(synth.GetSideChainAmount(cell), -0.5f);

    // The synth's remap curve is bipolar exponential: flat at the middle, -20 and 20 at the ends, fine near 0.
    const uint32_t curve = synthDriver.Id(4, 2, 1);
    EXPECT_EQ(synth.GetRemapCurveKind(), 5u);
    for (const auto& [normalized, plain] : {std::pair{0.5f, 0.0f}, {1.0f, 20.0f}, {0.0f, -20.0f}})
    {
        synth.SetParameterNormalized(curve, normalized);
        EXPECT_NEAR(synth.GetRemapRecord(cell).mCurve, plain, 1e-4f) << normalized;
    }
    synth.SetParameterNormalized(curve, 0.75f);
    const float quarter = synth.GetRemapRecord(cell).mCurve;
    EXPECT_GT(quarter, 0.0f);
    EXPECT_LT(quarter, 5.0f);
    EXPECT_NEAR(synth.GetParameterNormalized(curve), 0.75f, 1e-4f);

    // Window bounds are stored as given.
    synth.SetParameterNormalized(synthDriver.Id(5, 2, 1), 0.2f);
    synth.SetParameterNormalized(synthDriver.Id(6, 2, 1), 0.6f);
    EXPECT_EQ(synth.GetRemapRecord(cell).mMin, 0.2f);
    EXPECT_EQ(synth.GetParameterNormalized(synthDriver.Id(6, 2, 1)), 0.6f);
    EXPECT_FLOAT_EQ(synth.GetRemapRecord(cell).mInvWidth, 2.5f);

    CSubDriver subDriver;
    auto& sub = subDriver.M();
    const uint32_t subCell = subDriver.Cell(404, 6);
    for (const auto& [normalized, source] : {std::pair{0.0f, 7u}, {0.125f, 0u}, {1.0f, 6u}})
    {
        sub.SetParameterNormalized(subDriver.Id(2, 404, 6), normalized);
        EXPECT_EQ(sub.GetSideChainSource(subCell), source) << normalized;
    }
    EXPECT_EQ(sub.GetParameterNormalized(subDriver.Id(2, 404, 6)), 1.0f);
    sub.SetSideChainParameter(subCell, 1);
    EXPECT_FLOAT_EQ(sub.GetParameterNormalized(subDriver.Id(2, 404, 6)), 0.14285715f);
    for (const auto& [normalized, plain] : {std::pair{0.5f, 0.0f}, {1.0f, 20.0f}, {0.25f, -10.0f}})
    {
        sub.SetParameterNormalized(subDriver.Id(4, 404, 6), normalized);
        EXPECT_FLOAT_EQ(sub.GetRemapRecord(subCell).mCurve, plain) << normalized;
    }
    EXPECT_EQ(subDriver.Id(6, 404, 6), 19844u);
}

TEST(ModulationMatrix, PlainWritesAreBoundedAndCurvesZeroed)
{
    CSynthDriver driver;
    auto& m = driver.M();
    const uint32_t k = driver.Cell(60, 2);
    struct SCase
    {
        uint32_t mGroup;
        float mWritten;
        float mStored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SCase cases[] = {
        {0, 0.3f, 0.3f},   {0, 2.0f, 1.0f},   {0, -3.0f, -1.0f}, {0, nan, 0.0f},     {3, 1.5f, 1.0f},
        {3, nan, 0.0f},    {2, 25.0f, 19.0f}, {2, 3.7f, 3.0f},   {2, -2.0f, 0.0f},   {2, nan, 0.0f},
        {1, 0.4f, 0.0f},   {1, 0.6f, 1.0f},   {4, 0.001f, 0.0f}, {4, -0.001f, 0.0f}, {4, 0.0011f, 0.0011f},
        {4, 30.0f, 30.0f}, {4, nan, 0.0f},    {5, 0.1f, 0.1f},   {6, 2.0f, 2.0f},
    };
    for (const SCase& c : cases)
    {
        m.SetParameterValue(driver.Id(c.mGroup, 60, 2), c.mWritten);
        EXPECT_EQ(m.GetParameterValue(driver.Id(c.mGroup, 60, 2)), c.mStored)
            << "group " << c.mGroup << " value " << c.mWritten;
    }
    // A non-zero curve gets its coefficient; a zeroed one keeps the last.
    m.SetRemapCurveParameter(k, 2.0f);
    EXPECT_EQ(m.GetRemapRecord(k).mCoefficient, 1.0f / (FastExp(2.0f) - 1.0f));
    m.SetRemapCurveParameter(k, 0.0005f);
    EXPECT_EQ(m.GetRemapRecord(k).mCurve, 0.0f);
    EXPECT_EQ(m.GetRemapRecord(k).mCoefficient, 1.0f / (FastExp(2.0f) - 1.0f));

    // Ids past the groups are ignored and read as 0.
    EXPECT_TRUE(m.SetParameterNormalized(36575, 1.0f));
    EXPECT_TRUE(m.SetParameterValue(36575, 1.0f));
    EXPECT_EQ(m.GetParameterNormalized(36575), 0.0f);
    EXPECT_EQ(m.GetParameterValue(36575), 0.0f);
}

TEST(ModulationMatrix, InstallingANarrowerCurveMappingClampsStoredCurves)
{
    SPModulations m;
    m.SetRemapCurveParameter(5, 30.0f);
    m.SetRemapCurveParameter(6, -0.5f);
    m.ClearPendingDestinations();
    m.SetRemapCurveMapping(1, false, -20.0f, 20.0f, 1.0f, 0.5f);
    EXPECT_EQ(m.GetRemapRecord(5).mCurve, 20.0f);
    EXPECT_EQ(m.GetRemapRecord(5).mCoefficient, 1.0f / (FastExp(20.0f) - 1.0f));
    EXPECT_EQ(m.GetRemapRecord(6).mCurve, -0.5f);
    EXPECT_TRUE(m.IsDestinationPending(0));
    EXPECT_FALSE(m.IsDestinationPending(1));
}

TEST(ModulationMatrix, SetterChangesMarkOnlyTheirDestinationPending)
{
    ModulationsManager m;
    const auto pendingAfter = [&](auto&& write)
    {
        m.ClearPendingDestinations();
        write();
        return m.IsDestinationPending(12) && !m.IsDestinationPending(11) && !m.IsDestinationPending(13);
    };
    const uint32_t k = 19 * 12 + 4;
    EXPECT_TRUE(pendingAfter([&] { m.SetAmountParameter(k, 0.1f); }));
    EXPECT_TRUE(pendingAfter([&] { m.SetActivatedParameter(k, false); }));
    EXPECT_TRUE(pendingAfter([&] { m.SetSideChainParameter(k, 3); }));
    EXPECT_TRUE(pendingAfter([&] { m.SetSideChainAmountParameter(k, 0.2f); }));
    EXPECT_TRUE(pendingAfter([&] { m.SetRemapCurveParameter(k, 1.0f); }));
    EXPECT_TRUE(pendingAfter([&] { m.SetRangeParameter(k, 0.3f, true); }));
    m.ClearPendingDestinations();
    m.SetAmountParameter(k, 0.1f);
    m.SetActivatedParameter(k, false);
    m.SetSideChainParameter(k, 3);
    EXPECT_FALSE(m.IsDestinationPending(12)) << "rewriting the stored value changes nothing";
}

// ---- Real-time behaviour ------------------------------------------------------------------------------------------

TEST(ModulationMatrix, NoAllocationPerBlock)
{
    CSynthDriver driver;
    auto& m = driver.M();
    driver.Run();
    enginetest::CAllocationCounter counter;
    for (uint32_t block = 0; block < 64; ++block)
    {
        const uint32_t d = block * 4 % 275;
        m.SetParameterNormalized(driver.Id(0, d, block % 19), 0.9f);
        m.SetParameterNormalized(driver.Id(2, d, block % 19), 0.5f);
        m.SetParameterNormalized(driver.Id(3, d, block % 19), 0.8f);
        m.SetParameterNormalized(driver.Id(4, d, block % 19), 0.7f);
        m.SetParameterValue(driver.Id(5, d, block % 19), 0.1f);
        m.SetSourceValue(block % 19, 0.01f * static_cast<float>(block));
        m.UpdateSources(0x1F8);
        driver.Run(block % 3 == 0 ? 44 : 32);
        FixedParamNameBuffer<64> name;
        m.GetParameterName(36574, name);
    }
    EXPECT_EQ(counter.Count(), 0u);
    for (uint32_t d = 0; d < 275; ++d)
    {
        ASSERT_TRUE(std::isfinite(driver.Value(d)));
    }
}

} // namespace
