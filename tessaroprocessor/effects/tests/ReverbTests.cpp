#include "tessaroprocessor/effects/DattorroCore.h"
#include "tessaroprocessor/effects/Reverb.h"
#include "tessaroprocessor/effects/SinCosApprox.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using namespace effecttest;

constexpr double kRate = 44100.0;
constexpr uint32_t kBlock = 64;

std::vector<float> NoiseBurst(size_t burst, size_t total, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> out(total, 0.0f);
    for (size_t i = 0; i < burst && i < total; ++i)
    {
        out[i] = noise(rng);
    }
    return out;
}

size_t Blocks(double seconds)
{
    return static_cast<size_t>(seconds * kRate) / kBlock * kBlock;
}

// Seconds for the energy of the tail, in 50 ms windows, to fall 30 dB below its peak window, doubled: a rough RT60.
double RoughRt60(const std::vector<float>& x)
{
    const size_t window = static_cast<size_t>(0.05 * kRate);
    std::vector<double> levels;
    for (size_t start = 0; start + window <= x.size(); start += window)
    {
        levels.push_back(Rms(x, start, start + window));
    }
    size_t peak = 0;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        if (levels[i] > levels[peak])
        {
            peak = i;
        }
    }
    for (size_t i = peak; i < levels.size(); ++i)
    {
        if (ToDb(levels[i] / levels[peak]) < -30.0)
        {
            return 2.0 * static_cast<double>(i - peak) * 0.05;
        }
    }
    return 1e9;
}

TEST(SinCosApprox, MatchesTheLibraryOverSeveralTurns)
{
    for (float x = -20.0f; x < 20.0f; x += 0.01f)
    {
        ASSERT_NEAR(SinCosApprox::Sin(x), std::sin(x), 2e-6f) << x;
        ASSERT_NEAR(SinCosApprox::Cos(x), std::cos(x), 2e-6f) << x;
    }
}

class DattorroCoreTest : public ::testing::Test
{
protected:
    std::vector<std::vector<float>> Run(DattorroCore& core, const std::vector<float>& in, float rate = kRate)
    {
        CBlockRig rig(6, 2, kBlock);
        (void)rate;
        return rig.Render(core, {in});
    }
};

TEST_F(DattorroCoreTest, LowRatesRunAtTheReferenceRateAndLengthsTruncate)
{
    for (float rate : {0.0f, 8000.0f, 10000.0f, 29761.0f})
    {
        DattorroCore core;
        core.Init(rate, kBlock);
        CBlockRig rig(6, 2, kBlock);
        RunModuleBlock(core, rig.mBlock);
        EXPECT_EQ(core.GetEffectiveSampleRate(), 29761.0f) << rate;
        // 29761 x 3.360102e-5 is just below 1: every settled length is one sample short of its base.
        EXPECT_EQ(core.GetDiffuserLength(0), 141);
        EXPECT_EQ(core.GetDiffuserLength(1), 406);
        EXPECT_EQ(core.GetDiffuserLength(2), 378);
        EXPECT_EQ(core.GetDiffuserLength(3), 276);
        EXPECT_EQ(core.GetTankAllpassLength(0), 907);
        EXPECT_EQ(core.GetTankAllpassLength(2), 671);
        EXPECT_EQ(core.GetTankDelayLength(0), 4216);
    }
    // The smallest size keeps every all-pass at least one sample long.
    DattorroCore small;
    small.SetParameterValue(DattorroCore::eSize, 0.1f);
    small.Init(29761.0f, kBlock);
    CBlockRig rig(6, 2, kBlock);
    RunModuleBlock(small, rig.mBlock);
    EXPECT_EQ(small.GetDiffuserLength(0), 14);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_GE(small.GetDiffuserLength(i), 1);
        EXPECT_GE(small.GetTankAllpassLength(i), 1);
    }
}

TEST_F(DattorroCoreTest, DampingCoefficientIsConvertedFromTheReferenceRate)
{
    DattorroCore core;
    core.SetParameterValue(DattorroCore::eDamping, 0.4f);
    core.Init(29761.0f, kBlock);
    CBlockRig rig(6, 2, kBlock);
    RunModuleBlock(core, rig.mBlock);
    EXPECT_FLOAT_EQ(core.GetDampingCoefficient(), 0.4f);

    DattorroCore fast;
    fast.SetParameterValue(DattorroCore::eDamping, 0.4f);
    fast.Init(static_cast<float>(kRate), kBlock);
    RunModuleBlock(fast, rig.mBlock);
    const double r = kRate / 29761.0;
    EXPECT_NEAR(fast.GetDampingCoefficient(), 1.0 - 0.6 / (0.4 * r + 0.6), 1e-6);
    fast.SetParameterValue(DattorroCore::eDamping, 0.0f);
    for (int i = 0; i < 2000; ++i)
    {
        RunModuleBlock(fast, rig.mBlock);
    }
    EXPECT_EQ(fast.GetDampingCoefficient(), 0.0f);
}

TEST_F(DattorroCoreTest, DecayTimeGrowsWithDecayAndSize)
{
    const auto rt = [&](float decay, float size)
    {
        DattorroCore core;
        core.SetParameterValue(DattorroCore::eDecay, decay);
        core.SetParameterValue(DattorroCore::eSize, size);
        core.Init(static_cast<float>(kRate), kBlock);
        const auto out = Run(core, NoiseBurst(256, Blocks(12.0), 5));
        return RoughRt60(out[0]);
    };
    const double shortDecay = rt(0.3f, 1.0f);
    const double longDecay = rt(0.85f, 1.0f);
    const double largeRoom = rt(0.85f, 1.8f);
    EXPECT_LT(shortDecay, 3.0) << shortDecay << " " << longDecay << " " << largeRoom;
    EXPECT_GT(longDecay, 1.5 * shortDecay);
    EXPECT_GT(largeRoom, 1.3 * longDecay);
    EXPECT_LT(largeRoom, 1e8);
}

TEST_F(DattorroCoreTest, PredelayDelaysTheOnset)
{
    const auto onset = [&](float predelaySeconds)
    {
        DattorroCore core;
        core.SetParameterValue(DattorroCore::ePredelay, predelaySeconds);
        core.Init(static_cast<float>(kRate), kBlock);
        const auto out = Run(core, Impulse(Blocks(0.5)))[0];
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (out[i] != 0.0f)
            {
                return i;
            }
        }
        return out.size();
    };
    const size_t direct = onset(0.0f);
    const size_t delayed = onset(0.1f);
    EXPECT_LT(direct, 4410u);
    EXPECT_NEAR(static_cast<double>(delayed - direct), 4410.0, 2.0);
}

TEST_F(DattorroCoreTest, FreezeHoldsTheTailAndIgnoresInput)
{
    DattorroCore a;
    DattorroCore b;
    for (DattorroCore* core : {&a, &b})
    {
        core->SetParameterValue(DattorroCore::eDecay, 0.5f);
        core->SetParameterValue(DattorroCore::eDamping, 0.3f);
        core->Init(static_cast<float>(kRate), kBlock);
    }
    const auto burst = NoiseBurst(4096, Blocks(0.5), 9);
    Run(a, burst);
    Run(b, burst);
    a.SetParameterValue(DattorroCore::eFreeze, 1.0f);
    b.SetParameterValue(DattorroCore::eFreeze, 1.0f);
    const auto loud = NoiseBurst(Blocks(4.0), Blocks(4.0), 11);
    const auto outA = Run(a, loud)[0];
    const auto outB = Run(b, std::vector<float>(loud.size(), 0.0f))[0];
    EXPECT_TRUE(a.IsFrozen());
    EXPECT_EQ(outA, outB);
    const double early = Rms(outA, Blocks(0.5), Blocks(1.5));
    const double late = Rms(outA, Blocks(3.0), Blocks(4.0));
    EXPECT_GT(early, 1e-3);
    EXPECT_NEAR(ToDb(late / early), 0.0, 1.0);
    EXPECT_TRUE(AllClean(outA));

    // Unfrozen, the tail dies again.
    a.SetParameterValue(DattorroCore::eFreeze, 0.0f);
    const auto after = Run(a, std::vector<float>(Blocks(4.0), 0.0f))[0];
    EXPECT_LT(Rms(after, Blocks(3.0), Blocks(4.0)), 0.01 * early);
}

TEST_F(DattorroCoreTest, SizeGlideKeepsTheOutputCleanAndSettles)
{
    DattorroCore core;
    core.SetParameterValue(DattorroCore::eSmoothTime, 0.1f);
    core.Init(static_cast<float>(kRate), kBlock);
    Run(core, NoiseBurst(2048, Blocks(0.2), 4));
    core.SetParameterValue(DattorroCore::eSize, 1.9f);
    const auto out = Run(core, std::vector<float>(Blocks(0.5), 0.0f));
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_FLOAT_EQ(core.GetCurrentSize(), 1.9f);
    EXPECT_EQ(core.GetTankDelayLength(0), static_cast<int32_t>(4217.0f * (44100.0f * 3.360102e-5f) * 1.9f));
}

TEST_F(DattorroCoreTest, ResetSilencesAndTheTailEndsInExactSilence)
{
    DattorroCore core;
    core.Init(static_cast<float>(kRate), kBlock);
    Run(core, NoiseBurst(4096, Blocks(0.5), 2));
    core.Reset(true);
    const auto afterReset = Run(core, std::vector<float>(Blocks(0.5), 0.0f))[0];
    EXPECT_EQ(Rms(afterReset, 0, afterReset.size()), 0.0);

    Run(core, NoiseBurst(4096, 4096 + kBlock * 4, 3));
    const auto tail = Run(core, std::vector<float>(Blocks(25.0), 0.0f));
    EXPECT_TRUE(AllClean(tail[0]));
    EXPECT_TRUE(AllClean(tail[1]));
    EXPECT_EQ(Rms(tail[0], tail[0].size() - kBlock, tail[0].size()), 0.0);
}

class ReverbTest : public ::testing::Test
{
protected:
    void SetUp() override { mReverb.Init(static_cast<float>(kRate), kBlock); }

    Reverb mReverb{"Reverb"};
    CBlockRig mRig{11, 2, kBlock};
};

TEST_F(ReverbTest, NamesAndDefaults)
{
    struct SCase
    {
        uint32_t id;
        const char* name;
    };
    const SCase cases[] = {{0, "Reverb_Predelay"},    {12, "Reverb_Freeze"}, {13, "Reverb_LPBandWith"},
                           {14, "Reverb_HPBandWith"}, {15, "Reverb_Wet"},    {16, "Reverb_OutputGain"},
                           {17, "Reverb_MSMix"}};
    for (const SCase& c : cases)
    {
        char text[64] = {};
        ParamNameBuffer name(text, sizeof(text));
        mReverb.GetParameterName(c.id, name);
        EXPECT_EQ(std::string(name.GetView()), c.name);
    }
    EXPECT_EQ(mReverb.GetNumParameters(), 18u);
    EXPECT_NEAR(mReverb.GetParameterValue(Reverb::kLowPassCutoffId), 19940.0f, 5.0f);
    EXPECT_NEAR(mReverb.GetParameterValue(Reverb::kHighPassCutoffId), 30.07f, 0.01f);
    EXPECT_EQ(mReverb.GetParameterValue(Reverb::kOutputGainId), 0.0f);
    EXPECT_EQ(mReverb.GetLinearGain(), 1.0f);
    EXPECT_EQ(mReverb.GetParameterNormalized(18), 0.0f);
}

TEST_F(ReverbTest, DryWetFollowsTheEqualPowerLaw)
{
    // Before the wet signal arrives (the diffusers alone delay it), the output is the dry part: cos(wet x pi/2).
    for (float wet : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
    {
        mReverb.SetParameterNormalized(Reverb::kWetId, wet);
        mReverb.Reset(true);
        const auto in = Sine(1000.0, kRate, 256, 0.5);
        const auto out = mRig.Render(mReverb, {in, in});
        const double expected = std::cos(wet * std::numbers::pi / 2.0);
        for (size_t i = 0; i < 256; ++i)
        {
            ASSERT_NEAR(out[0][i], expected * in[i], 1e-6) << wet << " at " << i;
        }
    }
    // Wet 0 is the dry signal exactly, for as long as it plays.
    mReverb.SetParameterNormalized(Reverb::kWetId, 0.0f);
    mReverb.Reset(true);
    const auto noise = NoiseBurst(Blocks(1.0), Blocks(1.0), 1);
    const auto out = mRig.Render(mReverb, {noise, noise});
    EXPECT_EQ(out[0], noise);
}

TEST_F(ReverbTest, WidthNarrowsTheWetImage)
{
    mReverb.SetParameterNormalized(Reverb::kWetId, 1.0f);
    const auto in = NoiseBurst(4096, Blocks(1.0), 8);
    mReverb.SetParameterValue(Reverb::kMsMixId, 0.0f);
    mReverb.Reset(true);
    const auto mono = mRig.Render(mReverb, {in, in});
    EXPECT_GT(Rms(mono[0], 0, mono[0].size()), 1e-3);
    for (size_t i = 0; i < mono[0].size(); ++i)
    {
        ASSERT_NEAR(mono[0][i], mono[1][i], 1e-6f);
    }
    mReverb.SetParameterValue(Reverb::kMsMixId, 0.5f);
    mReverb.Reset(true);
    const auto wide = mRig.Render(mReverb, {in, in});
    double diff = 0.0;
    for (size_t i = 0; i < wide[0].size(); ++i)
    {
        diff += std::fabs(wide[0][i] - wide[1][i]);
    }
    EXPECT_GT(diff / static_cast<double>(wide[0].size()), 1e-3);
}

TEST_F(ReverbTest, OutputGainSnapsOnResetAndGlidesOtherwise)
{
    mReverb.SetParameterValue(Reverb::kOutputGainId, 6.0f);
    mReverb.Reset(true);
    EXPECT_NEAR(mReverb.GetLinearGain(), std::pow(10.0, 6.0 / 20.0), 1e-4);

    mReverb.SetParameterValue(Reverb::kOutputGainId, -20.0f);
    RunModuleBlock(mReverb, mRig.mBlock);
    const float afterOne = mReverb.GetLinearGain();
    EXPECT_LT(afterOne, 1.99f);
    EXPECT_GT(afterOne, 0.1f);
    for (int i = 0; i < 200; ++i)
    {
        RunModuleBlock(mReverb, mRig.mBlock);
    }
    EXPECT_NEAR(mReverb.GetLinearGain(), 0.1f, 1e-5f);
}

TEST_F(ReverbTest, BandLimitsOnlyTheWetPath)
{
    const auto wetLevel = [&](float lowPassNormalized, float highPassNormalized, double tone)
    {
        mReverb.SetParameterNormalized(Reverb::kWetId, 1.0f);
        mReverb.SetParameterNormalized(Reverb::kLowPassCutoffId, lowPassNormalized);
        mReverb.SetParameterNormalized(Reverb::kHighPassCutoffId, highPassNormalized);
        mReverb.Reset(true);
        const auto in = Sine(tone, kRate, Blocks(1.0), 0.5);
        const auto out = mRig.Render(mReverb, {in, in});
        return Rms(out[0], Blocks(0.5), Blocks(1.0));
    };
    const double open = wetLevel(1.0f, 0.0f, 5000.0);
    const double lowPassed = wetLevel(0.0f, 0.0f, 5000.0);
    EXPECT_LT(ToDb(lowPassed / open), -20.0);
    const double openLow = wetLevel(1.0f, 0.0f, 100.0);
    const double highPassed = wetLevel(1.0f, 1.0f, 100.0);
    EXPECT_LT(ToDb(highPassed / openLow), -20.0);

    // A cutoff modulation recomputes the filter while active and once more when it stops.
    mReverb.SetParameterNormalized(Reverb::kLowPassCutoffId, 1.0f);
    RunModuleBlock(mReverb, mRig.mBlock);
    mRig.Modulate(3, -0.5f);
    RunModuleBlock(mReverb, mRig.mBlock);
    EXPECT_LT(mReverb.GetLowPassCutoff(), 2000.0f);
    mRig.ClearModulation(3);
    RunModuleBlock(mReverb, mRig.mBlock);
    EXPECT_EQ(mReverb.GetLowPassCutoff(), 20000.0f);
}

TEST_F(ReverbTest, ProcessesWithoutAllocationNaNOrDenormals)
{
    mReverb.SetParameterNormalized(Reverb::kWetId, 1.0f);
    const auto in = NoiseBurst(Blocks(0.2), Blocks(2.0), 6);
    const auto out = mRig.Render(mReverb, {in, in});
    EXPECT_TRUE(AllClean(out[0]));
    EXPECT_TRUE(AllClean(out[1]));
    enginetest::CAllocationCounter counter;
    for (int i = 0; i < 64; ++i)
    {
        mRig.Modulate(6, 0.01f * static_cast<float>(i % 8));
        mRig.Modulate(9, 0.5f);
        mReverb.SetParameterNormalized(Reverb::kOutputGainId, 0.01f * static_cast<float>(i));
        mReverb.SetParameterNormalized(Reverb::kWetId, 0.01f * static_cast<float>(i));
        RunModuleBlock(mReverb, mRig.mBlock);
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
