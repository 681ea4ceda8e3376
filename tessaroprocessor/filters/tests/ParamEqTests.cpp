#include "tessaroprocessor/filters/ParamEq.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::FixedParamNameBuffer;
using Quorvel::dsp::ParamEq;
using Quorvel::dsp::ParamEqBand;

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;

// Band b of a five-band equaliser set up by plain values.
void SetBand(ParamEq<5>& eq, uint32_t b, int mode, float gainDb, float cutoff, float q)
{
    eq.SetParameterNormalized(ParamEq<5>::OnId(b), 1.0f);
    eq.SetParameterValue(ParamEq<5>::ModeId(b), static_cast<float>(mode));
    eq.SetParameterValue(ParamEq<5>::GainId(b), gainDb);
    eq.SetParameterValue(ParamEq<5>::CutoffId(b), cutoff);
    eq.SetParameterValue(ParamEq<5>::QId(b), q);
}

// Steady-state gain in dB of a sine at `frequency` through the equaliser.
double GainDb(ParamEq<5>& eq, float frequency)
{
    CBlockRig harness(ParamEq<5>::kNumInputs, 2, kBlock);
    const std::vector<float> x = Sine(48000, frequency, kFs);
    const std::vector<float> y = Render(eq, harness, x);
    return 20.0 * std::log10(Rms(y, 24000, 48000) / Rms(x, 24000, 48000));
}

TEST(ParamEq, DeclaresItsInputsAndParametersPerInstance)
{
    ParamEq<5> eq5("ParamEq");
    ParamEq<3> eq3("");
    ParamEq<2> eq2("E");
    EXPECT_EQ(eq5.GetNumInputs(), 20u);
    EXPECT_EQ(eq5.GetNumParameters(), 29u);
    EXPECT_EQ(eq3.GetNumInputs(), 14u);
    EXPECT_EQ(eq3.GetNumParameters(), 19u);
    EXPECT_EQ(eq2.GetNumInputs(), 11u);
    EXPECT_EQ(eq2.GetNumParameters(), 14u);
    EXPECT_EQ(eq5.GetNumOutputs(), 2u);
    EXPECT_EQ(ParamEq<5>::kFMInput, 18u);
    EXPECT_EQ(ParamEq<3>::kFMInput, 12u);
    EXPECT_EQ(ParamEq<2>::kFMAmountInput, 10u);

    struct SName
    {
        uint32_t mId;
        const char* mName;
    };
    for (const SName& n :
         {SName{0, "ParamEq_Stereo"}, SName{3, "ParamEq_FMAmount"}, SName{4, "ParamEq_On1"}, SName{9, "ParamEq_Mode1"},
          SName{15, "ParamEq_Gain2"}, SName{19, "ParamEq_Cutoff1"}, SName{28, "ParamEq_Q5"}})
    {
        EXPECT_EQ(ParamName(eq5, n.mId), n.mName) << n.mId;
    }
    EXPECT_EQ(ParamName(eq3, 16), "Q1");
    EXPECT_EQ(ParamName(eq2, 11), "E_Cutoff2");

    // Values after construction.
    EXPECT_FLOAT_EQ(eq5.GetParameterNormalized(ParamEq<5>::eStereo), 1.0f);
    EXPECT_FLOAT_EQ(eq5.GetParameterValue(ParamEq<5>::eScale), 0.0f);
    EXPECT_FLOAT_EQ(eq5.GetParameterValue(ParamEq<5>::GainId(0)), -20.0f);
    EXPECT_FLOAT_EQ(eq5.GetParameterValue(ParamEq<5>::CutoffId(4)), 20.0f);
    EXPECT_FLOAT_EQ(eq5.GetParameterValue(ParamEq<5>::QId(2)), 0.1f);
    EXPECT_FLOAT_EQ(eq5.GetParameterValue(ParamEq<5>::ModeId(1)), 0.0f);
    EXPECT_EQ(eq5.GetLatency(), 0u);
}

TEST(ParamEq, WithEveryBandOffTheInputPassesUnchanged)
{
    ParamEq<5> eq("ParamEq");
    eq.Init(kFs, kBlock);
    CBlockRig harness(ParamEq<5>::kNumInputs, 2, kBlock);
    const std::vector<float> x = Sine(kBlock * 4, 440.0f, kFs);
    EXPECT_EQ(Render(eq, harness, x, 0), x);
    EXPECT_EQ(Render(eq, harness, x, 1), x);

    // Stereo off: only channel 0 is written.
    eq.SetParameterNormalized(ParamEq<5>::eStereo, 0.0f);
    std::fill(harness.Out(1), harness.Out(1) + kBlock, 7.0f);
    EXPECT_EQ(Render(eq, harness, x, 0), x);
    EXPECT_EQ(harness.Out(1)[0], 7.0f);
}

struct SResponseCase
{
    const char* mName;
    int mMode;
    float mGainDb;
    float mScale;
    float mCutoff;
    float mQ;
    float mProbe;
    double mExpectedDb;
};

TEST(ParamEq, BandResponsesFollowTypeGainScaleAndQ)
{
    const SResponseCase cases[] = {
        {"bell +20 dB at the centre", 4, 20.0f, 1.0f, 1000.0f, 1.0f, 1000.0f, 20.0},
        {"bell at half scale", 4, 20.0f, 0.5f, 1000.0f, 1.0f, 1000.0f, 10.0},
        {"bell at zero scale is flat", 4, 20.0f, 0.0f, 1000.0f, 1.0f, 1000.0f, 0.0},
        {"bell far from the centre", 4, 12.0f, 1.0f, 1000.0f, 4.0f, 10000.0f, 0.0},
        {"band-pass peak equals Q", 1, 0.0f, 1.0f, 1000.0f, 10.0f, 1000.0f, 20.0},
        {"low shelf at low frequencies", 3, -12.0f, 1.0f, 1000.0f, 0.707f, 30.0f, -12.0},
        {"low shelf well above the cutoff", 3, -12.0f, 1.0f, 1000.0f, 0.707f, 15000.0f, 0.0},
        {"high shelf well above the cutoff", 5, -12.0f, 1.0f, 1000.0f, 0.707f, 15000.0f, -12.0},
        {"high shelf at low frequencies", 5, -12.0f, 1.0f, 1000.0f, 0.707f, 30.0f, 0.0},
        {"low-pass at the cutoff (Q 0.707)", 0, 0.0f, 1.0f, 1000.0f, 0.7071f, 1000.0f, -3.01},
        {"low-pass three octaves above, 12 dB/oct (warped)", 0, 0.0f, 1.0f, 500.0f, 0.7071f, 4000.0f, -36.52},
        {"high-pass at the cutoff", 2, 0.0f, 1.0f, 1000.0f, 0.7071f, 1000.0f, -3.01},
    };
    for (const SResponseCase& c : cases)
    {
        ParamEq<5> eq("ParamEq");
        SetBand(eq, 2, c.mMode, c.mGainDb, c.mCutoff, c.mQ);
        eq.SetParameterValue(ParamEq<5>::eScale, c.mScale);
        eq.Init(kFs, kBlock);
        EXPECT_NEAR(GainDb(eq, c.mProbe), c.mExpectedDb, 0.35) << c.mName;
    }
}

TEST(ParamEq, ModeChangesGiveFreshCoefficientsWithoutRampAndClearTheState)
{
    ParamEq<2> eq("");
    eq.SetParameterNormalized(ParamEq<2>::OnId(0), 1.0f);
    eq.SetParameterValue(ParamEq<2>::ModeId(0), 4.0f);
    eq.SetParameterValue(ParamEq<2>::GainId(0), 9.0f);
    eq.SetParameterValue(ParamEq<2>::CutoffId(0), 700.0f);
    eq.SetParameterValue(ParamEq<2>::QId(0), 2.0f);
    eq.SetParameterValue(ParamEq<2>::eScale, 1.0f);
    eq.Init(kFs, kBlock);
    CBlockRig harness(ParamEq<2>::kNumInputs, 2, kBlock);
    const std::vector<float> x = Sine(kBlock * 8, 300.0f, kFs);
    Render(eq, harness, x);
    ASSERT_NE(eq.GetBand(0).GetState(0, 0), 0.0f);

    const float a = std::exp2(9.0f * 0.0830482f);
    const float w = 700.0f / kFs;
    for (int mode : {3, 4, 3})
    {
        eq.SetParameterValue(ParamEq<2>::ModeId(0), static_cast<float>(mode));
        const ModuleBlock block = harness.Block();
        eq.UpdateParameters(block);
        const ParamEqBand::SCoefficients fresh = ParamEqBand::Compute(mode, a, w, 0.5f);
        const ParamEqBand& band = eq.GetBand(0);
        EXPECT_EQ(band.GetState(0, 0), 0.0f);
        EXPECT_EQ(band.GetState(0, 1), 0.0f);
        EXPECT_NEAR(band.GetCurrent().mG, fresh.mG, 1e-7f);
        EXPECT_FLOAT_EQ(band.GetCurrent().mR, fresh.mR);
        EXPECT_FLOAT_EQ(band.GetCurrent().mLP, fresh.mLP);
        EXPECT_FLOAT_EQ(band.GetCurrent().mHP, fresh.mHP);
        // No ramp: every array entry holds the new value.
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            ASSERT_FLOAT_EQ(band.GetArray(ParamEqBand::eArrayLP)[i], fresh.mLP) << mode;
            ASSERT_NEAR(band.GetArray(ParamEqBand::eArrayG)[i], fresh.mG, 1e-7f) << mode;
        }
        eq.Process(block);
        eq.ClearResetFlags();
        eq.SetAllParametersChanged(false);
    }
}

TEST(ParamEq, CutoffStepRampsWithinOneBlockAndGlidesWithSmoothing)
{
    for (bool smoothing : {false, true})
    {
        ParamEq<3> eq("");
        eq.SetParameterNormalized(ParamEq<3>::OnId(1), 1.0f);
        eq.SetParameterValue(ParamEq<3>::CutoffId(1), 1000.0f);
        eq.SetParameterValue(ParamEq<3>::QId(1), 1.0f);
        eq.SetParameterValue(ParamEq<3>::eSmoothOn, smoothing ? 1.0f : 0.0f);
        eq.Init(kFs, kBlock);
        CBlockRig harness(ParamEq<3>::kNumInputs, 2, kBlock);
        Render(eq, harness, std::vector<float>(kBlock, 0.0f));
        const float g0 = eq.GetBand(1).GetCurrent().mG;

        eq.SetParameterValue(ParamEq<3>::CutoffId(1), 4000.0f);
        eq.UpdateParameters(harness.Block());
        const ParamEqBand& band = eq.GetBand(1);
        const float g1 = band.GetCurrent().mG;
        const float* g = band.GetArray(ParamEqBand::eArrayG);
        EXPECT_FLOAT_EQ(g[0], g0);
        EXPECT_NEAR(g[kBlock / 2], g0 + 0.5f * (g1 - g0), 1e-6f);
        const float target = std::tan(3.1415927f * 4000.0f / kFs);
        if (!smoothing)
        {
            EXPECT_NEAR(g1, target, 1e-6f);
        }
        else
        {
            // One block of a 20 ms glide moves only part of the way.
            EXPECT_GT(g1, g0);
            EXPECT_LT(g1, 0.5f * (g0 + target));
        }
    }
}

TEST(ParamEq, FmInputMultipliesTheCutoffsWithinTheirLimits)
{
    ParamEq<2> eq("");
    eq.SetParameterNormalized(ParamEq<2>::OnId(0), 1.0f);
    eq.SetParameterValue(ParamEq<2>::CutoffId(0), 1000.0f);
    eq.SetParameterNormalized(ParamEq<2>::OnId(1), 1.0f);
    eq.SetParameterValue(ParamEq<2>::CutoffId(1), 15000.0f);
    eq.SetParameterValue(ParamEq<2>::eFMAmount, 1.0f);
    eq.Init(kFs, kBlock);
    CBlockRig harness(ParamEq<2>::kNumInputs, 2, kBlock);
    harness.Modulate(ParamEq<2>::kFMInput, 0.1f);
    Render(eq, harness, std::vector<float>(kBlock * 10, 0.0f));
    EXPECT_NEAR(eq.GetFMMultiplier(), 2.0f, 1e-4f);
    EXPECT_NEAR(eq.GetBand(0).GetCurrent().mG, std::tan(3.1415927f * 2000.0f / kFs), 1e-5f);
    // Band 2 would reach 30 kHz: clamped at its range's 20 kHz.
    EXPECT_NEAR(eq.GetBand(1).GetCurrent().mG, std::tan(3.1415927f * 20000.0f / kFs), 1e-4f);

    // Back to 1 within about 10 ms after "FMAmount" returns to 0.
    eq.SetParameterValue(ParamEq<2>::eFMAmount, 0.0f);
    Render(eq, harness, std::vector<float>(static_cast<size_t>(kFs * 0.012f), 0.0f));
    EXPECT_NEAR(eq.GetFMMultiplier(), 1.0f, 0.01f);
}

TEST(ParamEq, StaysFiniteWithoutDenormalsAndAllocatesNothingPerBlock)
{
    ParamEq<5> eq("ParamEq");
    for (uint32_t b = 0; b < 5; ++b)
    {
        SetBand(eq, b, static_cast<int>(b), 6.0f, 200.0f * static_cast<float>(b + 1), 8.0f);
    }
    eq.SetParameterValue(ParamEq<5>::eScale, 1.0f);
    eq.SetParameterValue(ParamEq<5>::eSmoothOn, 1.0f);
    eq.Init(kFs, kBlock);
    CBlockRig harness(ParamEq<5>::kNumInputs, 2, kBlock);
    // An impulse, then four seconds of silence with a cutoff that keeps moving.
    std::vector<float> y;
    size_t allocations = 0;
    harness.In(0)[0] = 1.0f;
    harness.In(1)[0] = 1.0f;
    for (uint32_t b = 0; b < 4000; ++b)
    {
        {
            enginetest::CAllocationCounter counter;
            eq.SetParameterValue(ParamEq<5>::CutoffId(0), 100.0f + static_cast<float>(b % 7));
            RunModuleBlock(eq, harness.Block());
            allocations += counter.Count();
        }
        harness.In(0)[0] = 0.0f;
        harness.In(1)[0] = 0.0f;
        if (b % 100 == 0 || b > 3990)
        {
            y.insert(y.end(), harness.Out(1), harness.Out(1) + kBlock);
        }
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(AllFinite(y));
    EXPECT_TRUE(NoDenormals(y));
    EXPECT_EQ(y.back(), 0.0f);
}

} // namespace
