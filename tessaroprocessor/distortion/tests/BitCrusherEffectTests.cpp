// The bit-crusher effect: its parameter tree, the dry/wet law (also in place) and the filter routing.

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/distortion/BitCrusherEffect.h"
#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace disttest;
using Quorvel::Processor::BitCrusherFX;

// Coarse crushing so that the processed signal differs clearly from the dry one.
void Crush(BitCrusherFX& fx)
{
    fx.SetParameterNormalized(0, 1.0f);  // Wet
    fx.SetParameterNormalized(1, 0.05f); // Bitdepth
    fx.SetParameterNormalized(2, 0.5f);  // Downsample
}

TEST(BitCrusherEffect, ParameterTreeAndNames)
{
    BitCrusherFX fx;
    EXPECT_EQ(fx.GetNumParameters(), 42u);
    EXPECT_EQ(fx.GetNumInputs(), 13u);
    EXPECT_EQ(fx.GetNumOutputs(), 2u);
    const std::pair<uint32_t, const char*> names[] = {
        {0, "BitCrusher_Wet"},      {15, "BitCrusher_InGainCompensated"}, {16, "BitCrusher_HP_Stereo"},
        {17, "BitCrusher_HP_Mode"}, {28, "BitCrusher_LP_Stereo"},         {40, "BitCrusher_FilterChainRouting"},
        {41, "BitCrusher_DryWet"}};
    for (const auto& [id, name] : names)
    {
        EXPECT_EQ(ParamName(fx, id), name) << id;
    }
    EXPECT_FLOAT_EQ(fx.GetParameterNormalized(16), 1.0f);
    EXPECT_FLOAT_EQ(fx.GetParameterNormalized(28), 1.0f);
    EXPECT_FLOAT_EQ(fx.GetParameterNormalized(41), 0.0f);
    EXPECT_EQ(fx.GetInner().GetChain().GetFilter<0>().GetModePosition(5), 0.0f);
    EXPECT_EQ(fx.GetInner().GetChain().GetFilter<1>().GetModePosition(3), 0.0f);
    testsupport::LogCapture log("audio_engine error\n");
    EXPECT_EQ(ParamName(fx, 42), "");
    EXPECT_EQ(log.CountContaining("paramId 42 out of bounds. Accessing 2 additional parameters but only 1"), 1u);
}

TEST(BitCrusherEffect, DryWetLawHoldsInPlaceAsOutOfPlace)
{
    for (float mix : {0.0f, 0.5f, 1.0f})
    {
        BitCrusherFX separate;
        BitCrusherFX inPlace;
        for (BitCrusherFX* fx : {&separate, &inPlace})
        {
            Crush(*fx);
            fx->SetParameterNormalized(BitCrusherFX::kDryWetId, mix);
            fx->Init(48000.0f, 48);
        }
        CBlockRig a(13, 2, 48);
        CBlockRig b(13, 2, 48);
        b.InPlace();
        std::vector<float> outA;
        std::vector<float> outB;
        a.Stream(separate, 40, Sine(0.5, 300.0, 48000.0), Sine(0.4, 200.0, 48000.0), &outA);
        b.Stream(inPlace, 40, Sine(0.5, 300.0, 48000.0), Sine(0.4, 200.0, 48000.0), &outB);
        ASSERT_EQ(outA.size(), outB.size());
        double difference = 0.0;
        for (size_t i = 0; i < outA.size(); ++i)
        {
            difference = std::max(difference, double(std::fabs(outA[i] - outB[i])));
        }
        EXPECT_LT(difference, 1e-6) << mix;
        const auto dry = Sine(0.5, 300.0, 48000.0);
        double dryError = 0.0;
        for (size_t i = 0; i < outA.size(); ++i)
        {
            dryError = std::max(dryError, double(std::fabs(outA[i] - dry(i))));
        }
        if (mix == 0.0f)
        {
            EXPECT_EQ(dryError, 0.0);
        }
        else
        {
            EXPECT_GT(dryError, 0.01) << mix;
        }
    }
}

TEST(BitCrusherEffect, MixSmootherAndModulation)
{
    BitCrusherFX fx;
    fx.Init(48000.0f, 48);
    CBlockRig rig(13, 2, 48);
    rig.Run(fx);
    fx.SetParameterNormalized(BitCrusherFX::kDryWetId, 1.0f);
    rig.Run(fx);
    rig.Run(fx);
    // 96 samples are one time constant (2 ms).
    EXPECT_NEAR(fx.GetMixSmoother().GetCurrent(), 1.0 - std::exp(-1.0), 1e-3);
    for (uint32_t i = 0; i < 200; ++i)
    {
        rig.Run(fx);
    }
    EXPECT_EQ(fx.GetMixSmoother().GetCurrent(), 1.0);

    fx.SetParameterNormalized(BitCrusherFX::kDryWetId, 0.9f);
    rig.Modulate(12, 0.3f);
    rig.Run(fx);
    EXPECT_DOUBLE_EQ(fx.GetMixSmoother().GetTarget(), 1.0);
    fx.SetParameterNormalized(BitCrusherFX::kDryWetId, 0.2f);
    rig.Run(fx);
    EXPECT_NEAR(fx.GetMixSmoother().GetTarget(), 0.5, 1e-6);
}

TEST(BitCrusherEffect, RoutingChangesTheOrderAndBlocksDoNotAllocate)
{
    std::vector<float> results[2];
    for (uint32_t routing = 0; routing < 2; ++routing)
    {
        BitCrusherFX fx;
        Crush(fx);
        fx.SetParameterNormalized(BitCrusherFX::kDryWetId, 1.0f);
        fx.SetParameterNormalized(18, 0.6f); // "HP" cutoff
        fx.SetParameterValue(BitCrusherFX::kRoutingId, float(routing));
        fx.Init(48000.0f, 48);
        CBlockRig rig(13, 2, 48);
        rig.Stream(fx, 20, Sine(0.5, 100.0, 48000.0), Sine(0.5, 100.0, 48000.0), &results[routing]);
        enginetest::CAllocationCounter counter;
        for (uint32_t i = 0; i < 20; ++i)
        {
            rig.Run(fx);
        }
        EXPECT_EQ(counter.Count(), 0u);
        EXPECT_TRUE(AllClean(results[routing]));
    }
    EXPECT_GT(MaxStep(results[0]), 0.0);
    double difference = 0.0;
    for (size_t i = 0; i < results[0].size(); ++i)
    {
        difference = std::max(difference, double(std::fabs(results[0][i] - results[1][i])));
    }
    EXPECT_GT(difference, 0.01);
}

} // namespace
