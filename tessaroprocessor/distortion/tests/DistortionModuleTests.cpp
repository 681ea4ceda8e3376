// The overdrive pedal, bit crusher, preamp and tape distortion, and the checks every distortion module shares.

#include "tessaroprocessor/distortion/BitCrusher.h"
#include "tessaroprocessor/distortion/MultiDist.h"
#include "tessaroprocessor/distortion/SEPreamp.h"
#include "tessaroprocessor/distortion/TapeDistortion.h"
#include "tessaroprocessor/distortion/TubeScreamer808.h"
#include "tessaroprocessor/distortion/Wavefolder.h"
#include "tessaroprocessor/distortion/Waveshaper.h"
#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using namespace disttest;

constexpr float kRate = 44100.0f;
constexpr uint32_t kBlock = 64;
using namespace Quorvel::dsp;

// ---- shared behaviour -----------------------------------------------------------------------------------------------

struct SModuleCase
{
    const char* mName;
    std::function<std::unique_ptr<UnitModule>()> mMake;
    // Drives the module as hard as its controls allow.
    std::function<void(UnitModule&)> mMaxDrive;
    // Whether silence in gives exact silence out (the preamp's curve has an offset).
    bool mSilentAtRest;
};

std::vector<SModuleCase> AllModules()
{
    return {
        {"Waveshaper", [] { return std::make_unique<Waveshaper>("W"); },
         [](UnitModule& m)
         {
             m.SetParameterValue(Waveshaper::eWet, 1.0f);
             m.SetParameterValue(Waveshaper::eDrive, 1.0f);
             m.SetParameterNormalized(Waveshaper::eStereo, 1.0f);
             m.SetParameterNormalized(Waveshaper::eAutoComp, 1.0f);
         },
         true},
        {"MultiDist", [] { return std::make_unique<MultiDist>("D"); },
         [](UnitModule& m)
         {
             m.SetParameterNormalized(MultiDist::eDrive, 1.0f);
             m.SetParameterValue(MultiDist::eConfGainStagingIn, 60.0f);
             m.SetParameterNormalized(MultiDist::eConfAntiAl, 1.0f);
         },
         true},
        {"Wavefolder", [] { return std::make_unique<Wavefolder>("F"); },
         [](UnitModule& m)
         {
             m.SetParameterValue(Wavefolder::eWet, 1.0f);
             m.SetParameterValue(Wavefolder::eType, 1.0f);
             m.SetParameterValue(Wavefolder::eConfGainStagingIn, 60.0f);
             m.SetParameterNormalized(Wavefolder::eStereo, 1.0f);
             m.SetParameterNormalized(Wavefolder::eAutoComp, 1.0f);
         },
         true},
        {"TS808", [] { return std::make_unique<TubeScreamer808>("T"); },
         [](UnitModule& m)
         {
             for (uint32_t p :
                  {TubeScreamer808::eDryWet, TubeScreamer808::eDrive, TubeScreamer808::eTone, TubeScreamer808::eLevel})
             {
                 m.SetParameterNormalized(p, 1.0f);
             }
             m.SetParameterValue(TubeScreamer808::eInGainCompensated, 40.0f);
         },
         true},
        {"BitCrusher", [] { return std::make_unique<BitCrusher>("B", 12345u); },
         [](UnitModule& m)
         {
             m.SetParameterValue(BitCrusher::eWet, 1.0f);
             m.SetParameterNormalized(BitCrusher::eBitdepth, 1.0f);
             m.SetParameterValue(BitCrusher::eInGainCompensated, 40.0f);
             m.SetParameterValue(BitCrusher::eConfScale, 1.0f);
             m.SetParameterValue(BitCrusher::eScale, 255.0f);
             m.SetParameterValue(BitCrusher::eJitter, 100.0f);
             m.SetParameterValue(BitCrusher::eConfAliasing, 1.0f);
         },
         true},
        {"Preamp", [] { return std::make_unique<SEPreamp>("P"); },
         [](UnitModule& m)
         {
             m.SetParameterValue(SEPreamp::eGain, 60.0f);
             m.SetParameterValue(SEPreamp::eConfGainStagingIn, 60.0f);
             m.SetParameterValue(SEPreamp::eConfAutoComp, 1.0f);
         },
         false},
        {"Tape", [] { return std::make_unique<TapeDistortion>("Tape"); },
         [](UnitModule& m) { m.SetParameterValue(TapeDistortion::eDrive, 30.0f); }, true},
    };
}

TEST(DistortionModules, ExtremeDriveStaysFiniteSilenceStaysCleanAndBlocksDoNotAllocate)
{
    for (const SModuleCase& c : AllModules())
    {
        std::unique_ptr<UnitModule> module = c.mMake();
        c.mMaxDrive(*module);
        module->Init(kRate, kBlock);
        CBlockRig rig(module->GetNumInputs(), module->GetNumOutputs());
        std::vector<float> loud;
        std::vector<float> quiet;
        loud.reserve(2 * 50 * kBlock);
        quiet.reserve(2 * 400 * kBlock);
        {
            enginetest::CAllocationCounter counter;
            rig.StreamMono(
                *module, 50, [](uint64_t n) { return 4.0f * std::sin(0.37f * static_cast<float>(n)); }, &loud, &loud);
            rig.StreamMono(
                *module, 400, [](uint64_t) { return 0.0f; }, &quiet, &quiet);
            EXPECT_EQ(counter.Count(), 0u) << c.mName;
        }
        for (float v : loud)
        {
            ASSERT_TRUE(std::isfinite(v)) << c.mName;
        }
        for (float v : quiet)
        {
            ASSERT_TRUE(IsClean(v)) << c.mName << " " << v;
        }

        // A fresh module gives silence for silence.
        std::unique_ptr<UnitModule> fresh = c.mMake();
        fresh->Init(kRate, kBlock);
        std::vector<float> out;
        CBlockRig freshRig(fresh->GetNumInputs(), fresh->GetNumOutputs());
        freshRig.StreamMono(
            *fresh, 4, [](uint64_t) { return 0.0f; }, &out);
        if (c.mSilentAtRest)
        {
            for (float v : out)
            {
                ASSERT_EQ(v, 0.0f) << c.mName;
            }
        }
    }
}

// ---- overdrive pedal ------------------------------------------------------------------------------------------------

TEST(TubeScreamer808, WrightOmegaAndTheBalancedDiodePair)
{
    EXPECT_EQ(TubeScreamer808::WrightOmega(-8.0f), 0.0f);
    EXPECT_NEAR(TubeScreamer808::WrightOmega(0.0f), 0.56714326f, 1e-7f); // omega(0) = W(1)
    EXPECT_NEAR(TubeScreamer808::WrightOmega(1.0f), 1.0f, 5e-3f);        // omega(1) = 1
    EXPECT_NEAR(TubeScreamer808::WrightOmega(30.0f), 30.0f - std::log(30.0f), 1e-4f);
    // For small rs, omega(ln x + x) ~ x: the diode term cancels at a = 0.
    const float x = 1e-3f;
    EXPECT_NEAR(TubeScreamer808::WrightOmega(std::log(x) + x), x, 2e-3f);
}

TEST(TubeScreamer808, DryPassesExactlyAndTheStageClipsSymmetrically)
{
    TubeScreamer808 pedal("TS808");
    pedal.Init(kRate, kBlock);
    CBlockRig rig(TubeScreamer808::kNumInputs, TubeScreamer808::kNumOutputs);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        rig.In(0)[i] = 0.7f * std::sin(0.2f * static_cast<float>(i));
    }
    rig.Run(pedal);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(rig.Out(0)[i], rig.In(0)[i]);
    }

    // Full drive and level: a loud sine comes out limited, with positive and negative peaks mirroring each other.
    TubeScreamer808 driven("TS808");
    for (uint32_t p : {TubeScreamer808::eDryWet, TubeScreamer808::eDrive, TubeScreamer808::eLevel})
    {
        driven.SetParameterNormalized(p, 1.0f);
    }
    driven.SetParameterNormalized(TubeScreamer808::eTone, 0.5f);
    driven.Init(kRate, kBlock);
    std::vector<float> out;
    rig.StreamMono(driven, 200, BinSine(1.0, 10, 4410), &out);
    float high = 0.0f;
    float low = 0.0f;
    for (size_t i = out.size() / 2; i < out.size(); ++i)
    {
        high = std::max(high, out[i]);
        low = std::min(low, out[i]);
    }
    EXPECT_GT(high, 0.05f);
    EXPECT_LT(high, 2.0f);
    EXPECT_NEAR(high, -low, 0.1f * high);
    EXPECT_GT(driven.GetParameterNormalized(TubeScreamer808::eClippingLED), 0.0f);
}

// ---- bit crusher ----------------------------------------------------------------------------------------------------

TEST(BitCrusher, QuantiserLevelsAndDeadZone)
{
    struct SCase
    {
        float mV;
        float mBits;
        float mQ;
    };
    const SCase cases[] = {
        {0.5f, 16.0f, 0.5f + 1.0f / 65536.0f},
        {1e-5f, 16.0f, 0.0f},
        {-0.5f, 16.0f, -(0.5f + 1.0f / 65536.0f)},
        {0.3f, 2.0f, 0.25f},
        {0.6f, 2.0f, 0.75f},
        {0.003f, 4.0f, 0.0f}, // dead zone stays 2^-8
        {0.005f, 4.0f, 0.0625f},
    };
    for (const SCase& c : cases)
    {
        EXPECT_FLOAT_EQ(BitCrusher::Quantize(c.mV, c.mBits), c.mQ) << c.mV << " at " << c.mBits;
    }
    // The companding pair undoes itself.
    for (float v : {0.01f, 0.2f, -0.7f})
    {
        EXPECT_NEAR(BitCrusher::Expand(BitCrusher::Compress(v, 100.0f), 100.0f), v, 5e-3f * std::fabs(v) + 1e-4f);
    }
}

TEST(BitCrusher, SampleAndHoldStepsAtTheReducedRate)
{
    BitCrusher crusher("Crusher", 1u);
    crusher.SetParameterValue(BitCrusher::eWet, 1.0f);
    crusher.SetParameterNormalized(BitCrusher::eBitdepth, 0.0f); // 16 bits
    crusher.SetParameterValue(BitCrusher::eDownsample, 8.0f);
    crusher.SetParameterValue(BitCrusher::eMode, 1.0f);
    crusher.Init(kRate, kBlock);
    CBlockRig rig(BitCrusher::kNumInputs, BitCrusher::kNumOutputs);
    std::vector<float> out;
    rig.StreamMono(
        crusher, 16, [](uint64_t n) { return static_cast<float>(0.5 * std::sin(0.01 * n)); }, &out);
    EXPECT_FLOAT_EQ(crusher.GetPeriod(0), 8.0f);
    // Values change only every 8 samples.
    uint32_t changes = 0;
    for (size_t i = 512; i < 1024; ++i)
    {
        changes += out[i] != out[i - 1] ? 1u : 0u;
    }
    EXPECT_LE(changes, 512u / 8u + 1u);
    EXPECT_GE(changes, 512u / 8u - 1u);
}

TEST(BitCrusher, WetZeroOutputsTheInputAndJitterMovesThePeriod)
{
    BitCrusher crusher("Crusher", 7u);
    crusher.SetParameterValue(BitCrusher::eDownsample, 4.0f);
    crusher.Init(kRate, kBlock);
    CBlockRig rig(BitCrusher::kNumInputs, BitCrusher::kNumOutputs);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        rig.In(0)[i] = 0.3f * std::sin(0.5f * static_cast<float>(i));
    }
    rig.Run(crusher);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(rig.Out(0)[i], rig.In(0)[i]);
    }
    crusher.SetParameterValue(BitCrusher::eJitter, 100.0f);
    crusher.SetParameterValue(BitCrusher::eJitterMode, 1.0f);
    bool moved = false;
    for (int b = 0; b < 20 && !moved; ++b)
    {
        rig.Run(crusher);
        moved = crusher.GetPeriod(0) != 4.0f || crusher.GetPeriod(1) != 4.0f;
    }
    EXPECT_TRUE(moved);
    EXPECT_GE(crusher.GetPeriod(0), 4.0f);
    EXPECT_LE(crusher.GetPeriod(0), 4.0f * 2.31f);
}

// ---- preamp ---------------------------------------------------------------------------------------------------------

TEST(SEPreamp, TableHoldsTheMeasuredPoints)
{
    struct SPoint
    {
        float mX;
        float mY;
    };
    const SPoint points[] = {{-1.0f, -0.323923f}, {-0.5f, -0.323130f},  {-0.4f, -0.322421f},   {-0.3f, -0.302196f},
                             {-0.2f, -0.203606f}, {-0.1f, -0.102083f},  {0.0f, -0.001006f},    {0.1f, 0.098861f},
                             {0.2f, 0.196686f},   {0.3f, 0.296072f},    {0.4f, 0.305946f},     {0.5f, 0.306020f},
                             {1.0f, 0.306038f},   {0.363f, 0.3061575f}, {-0.99f, -0.3239226f}, {5.0f, 0.306038f}};
    for (const SPoint& p : points)
    {
        EXPECT_NEAR(SEPreamp::Saturate(p.mX), p.mY, 5e-5f) << p.mX;
    }
    float peak = -1.0f;
    for (float v : SEPreamp::GetSaturationTable())
    {
        peak = std::max(peak, v);
    }
    EXPECT_NEAR(peak, 0.3061575f, 1e-6f);
    EXPECT_NEAR(SEPreamp::CompensationGain(0.0f), 1.092f, 1e-3f);
    EXPECT_NEAR(SEPreamp::CompensationGain(60.0f), 0.4799f, 1e-3f);
}

TEST(SEPreamp, SilenceGivesTheCurveOffsetAndLoudSinesSaturateAsymmetrically)
{
    SEPreamp preamp("Preamp");
    preamp.Init(kRate, kBlock);
    CBlockRig rig(SEPreamp::kNumInputs, SEPreamp::kNumOutputs);
    std::vector<float> out;
    rig.StreamMono(
        preamp, 20, [](uint64_t) { return 0.0f; }, &out);
    EXPECT_NEAR(out.back(), -0.001006f, 1e-6f);

    SEPreamp loud("Preamp");
    loud.SetParameterValue(SEPreamp::eGain, 60.0f);
    loud.Init(kRate, kBlock);
    out.clear();
    rig.StreamMono(loud, 100, BinSine(1.0, 10, 4410), &out);
    // Most of each half period sits on the curve's two flat levels.
    std::vector<float> settled(out.begin() + 2000, out.end());
    std::sort(settled.begin(), settled.end());
    EXPECT_NEAR(settled[settled.size() / 4], -0.3239f, 0.002f);
    EXPECT_NEAR(settled[3 * settled.size() / 4], 0.3060f, 0.002f);
}

// ---- tape -----------------------------------------------------------------------------------------------------------

TEST(TapeDistortion, CurveAndCompensation)
{
    EXPECT_NEAR(TapeDistortion::Saturate(1.0f), 0.7615942f, 1e-6f);
    EXPECT_NEAR(TapeDistortion::Saturate(2.0f), 0.964028f, 1e-6f);
    EXPECT_NEAR(TapeDistortion::Saturate(-2.0f), -0.964028f, 1e-6f);
    EXPECT_NEAR(TapeDistortion::Saturate(1000.0f), 1.0f, 1e-3f);
    EXPECT_NEAR(20.0f * std::log10(TapeDistortion::CompensationGain(0.0f)), 0.235f, 1e-3f);
    EXPECT_NEAR(20.0f * std::log10(TapeDistortion::CompensationGain(-30.0f)), 29.9f, 0.1f);
    EXPECT_NEAR(20.0f * std::log10(TapeDistortion::CompensationGain(30.0f)), -15.6f, 0.1f);
}

TEST(TapeDistortion, SmallSignalsPassWithTheCompensationAndMonoLeavesOutputOne)
{
    TapeDistortion tape("Tape");
    tape.SetParameterNormalized(TapeDistortion::eStereo, 0.0f);
    tape.Init(kRate, kBlock);
    CBlockRig rig(TapeDistortion::kNumInputs, TapeDistortion::kNumOutputs);
    rig.FillOutput(1, 3.0f);
    std::vector<float> out;
    rig.StreamMono(tape, 64, BinSine(0.001, 10, 4096), &out);
    // Emphasis and de-emphasis cancel for small signals: the level changes by the 0 dB compensation only.
    EXPECT_NEAR(ToDb(Rms(out, 2048) / (0.001 / std::sqrt(2.0))), 0.235, 0.05);
    EXPECT_EQ(rig.Out(1)[0], 3.0f);
}

} // namespace
