#include "tessaroprocessor/effects/SuperUnison.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using SU = SuperUnison;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

class SuperUnisonFixture : public testing::Test
{
protected:
    SuperUnisonFixture() : mFx("Unison"), mRig(SU::eNumInputs, 2, kBlock) {}

    void SetOwn(uint32_t own, float plain) { mFx.SetParameterValue(SU::kFirstOwnId + own, plain); }

    // Renders `blocks` blocks; `signal(frame)` gives both input channels.
    template <typename Signal>
    std::vector<std::vector<float>> Render(uint32_t blocks, Signal&& signal)
    {
        return RunMono(mFx, mRig, blocks, signal);
    }

    // Wet only, neutral stereo stage, the widest filters.
    void WetOnlyNeutral()
    {
        SetOwn(SU::eWet, 1.0f);
        SetOwn(SU::eHPFCutoff, 10.0f);
        SetOwn(SU::eLPFCutoff, 20000.0f);
        mFx.SetParameterNormalized(StereoEnhancer::eParamMidSideMix, 0.5f);
    }

    SU mFx;
    CBlockRig mRig;
};

TEST_F(SuperUnisonFixture, ParametersAndDefaults)
{
    EXPECT_EQ(mFx.GetNumParameters(), 9u);
    EXPECT_EQ(ParamName(mFx, 0), "Unison_MidSideMixer_MidSideMix");
    EXPECT_EQ(ParamName(mFx, 2), "Unison_Voices");
    EXPECT_EQ(ParamName(mFx, 8), "Unison_ResetLFO");
    const float expected[] = {5.0f, 10.0f, 0.6f, 0.5f, 250.0f, 20000.0f, 0.0f};
    for (uint32_t k = 0; k < SU::eNumOwnParams; ++k)
    {
        EXPECT_NEAR(mFx.GetParameterValue(SU::kFirstOwnId + k), expected[k], expected[k] * 1e-5f) << k;
    }
}

TEST_F(SuperUnisonFixture, WetZeroIsTheDryInputExactly)
{
    SetOwn(SU::eWet, 0.0f);
    mFx.Init(kRate, kBlock);
    auto signal = [](uint64_t n) { return static_cast<float>(std::sin(0.05 * static_cast<double>(n))); };
    const auto out = Render(20, signal);
    for (size_t i = 0; i < out[0].size(); ++i)
    {
        ASSERT_EQ(out[0][i], signal(i)) << i;
        ASSERT_EQ(out[1][i], signal(i)) << i;
    }
}

// Voice count, gain compensation and LFO increments by voice count and rate.
TEST_F(SuperUnisonFixture, VoiceCountSetsCompensationAndIncrements)
{
    for (uint32_t voices = 1; voices <= 8; ++voices)
    {
        SetOwn(SU::eVoices, static_cast<float>(voices));
        SetOwn(SU::eRate, 0.5f);
        mFx.Init(kRate, kBlock);
        Render(1, [](uint64_t) { return 0.0f; });
        EXPECT_EQ(mFx.GetVoiceCount(), voices);
        EXPECT_FLOAT_EQ(mFx.GetGainCompensation(), SU::kGainCompensation[voices - 1]);
        const float blockSeconds = kBlock / kRate;
        for (uint32_t v = 0; v < 8; ++v)
        {
            const float left = v < voices ? SU::kLeftRateMultipliers[v] * 0.5f * blockSeconds : 0.0f;
            const float right =
                v < voices ? std::min(SU::kRightRateMultipliers[v] * 0.5f * 1.0404041f, 2.0f) * blockSeconds : 0.0f;
            EXPECT_NEAR(mFx.GetPhaseIncrement(0, v), left, 1e-7f);
            EXPECT_NEAR(mFx.GetPhaseIncrement(1, v), right, 1e-7f);
        }
    }
}

// After a note restart with rate 0 every voice sits at the shortest delay: an impulse comes back one sample later
// with the summed weight of all voices (count x compensation); with "ResetLFO" off a note changes nothing.
TEST_F(SuperUnisonFixture, NoteRestartAlignsAllVoices)
{
    for (const uint32_t voices : {1u, 3u, 8u})
    {
        SU fx("Unison");
        fx.SetParameterValue(SU::kFirstOwnId + SU::eWet, 1.0f);
        fx.SetParameterValue(SU::kFirstOwnId + SU::eHPFCutoff, 10.0f);
        fx.SetParameterValue(SU::kFirstOwnId + SU::eVoices, static_cast<float>(voices));
        fx.SetParameterValue(SU::kFirstOwnId + SU::eRate, 0.0f);
        fx.SetParameterValue(SU::kFirstOwnId + SU::eResetLFO, 1.0f);
        fx.Init(kRate, kBlock);
        CBlockRig rig(SU::eNumInputs, 2, kBlock);
        std::vector<std::vector<float>> out(1);
        const uint64_t impulseAt = 20 * kBlock;
        auto fill = [&](CBlockRig& r, uint64_t first)
        {
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                r.In(0)[i] = first + i == impulseAt ? 1.0f : 0.0f;
                r.In(1)[i] = r.In(0)[i];
            }
        };
        RunBlocks(fx, rig, 4, fill, out);
        fx.UpdateVoices();
        RunBlocks(fx, rig, 30, fill, out);
        for (uint32_t v = 0; v < voices; ++v)
        {
            EXPECT_FLOAT_EQ(fx.GetPhase(0, v), 0.0f);
        }
        // The first four blocks ran before the restart.
        const size_t at = impulseAt + 4 * kBlock;
        const auto peak = std::max_element(out[0].begin() + at, out[0].end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_LE(peak - out[0].begin(), static_cast<long>(at + 3));
        double sum = 0.0;
        for (size_t i = at; i < at + 12; ++i)
        {
            sum += out[0][i];
        }
        EXPECT_NEAR(sum / (voices * SU::kGainCompensation[voices - 1]), 1.0, 0.03) << voices;
        EXPECT_TRUE(AllClean(out[0]));
    }
}

// The sweep depth sets the delay: after a restart at a known rate the single voice's delay rises as
// depth x 2 x rate x t (triangle from 0).
TEST_F(SuperUnisonFixture, DetuneDepthSetsTheSweptDelay)
{
    WetOnlyNeutral();
    SetOwn(SU::eVoices, 1.0f);
    SetOwn(SU::eDetune, 20.0f);
    SetOwn(SU::eRate, 0.2f);
    SetOwn(SU::eResetLFO, 1.0f);
    mFx.Init(kRate, kBlock);
    Render(2, [](uint64_t) { return 0.0f; });
    mFx.UpdateVoices();
    const uint64_t impulseAt = 0.5 * kRate;
    const auto out = Render(static_cast<uint32_t>(0.6 * kRate / kBlock),
                            [&](uint64_t n) { return n + 2 * kBlock == impulseAt ? 1.0f : 0.0f; });
    const size_t at = impulseAt - 2 * kBlock;
    const auto peak = std::max_element(out[0].begin() + at, out[0].end());
    const double delay = static_cast<double>(peak - out[0].begin() - at);
    const double expected = 20e-3 * kRate * 2.0 * 0.2 * 0.5; // 192 samples half a second after the restart
    EXPECT_NEAR(delay, expected, 4.0);
}

TEST_F(SuperUnisonFixture, WetSignalStartsSilentAndLowPassIsLimited)
{
    WetOnlyNeutral();
    mFx.Init(32000.0f, kBlock);
    const auto out = Render(1, [](uint64_t) { return 1.0f; });
    // Only the equal-power law's residue of the dry signal at wet 1 (cos of a rounded pi/2).
    EXPECT_NEAR(out[0][0], 0.0f, 1e-7f);
    EXPECT_NEAR(mFx.GetLowPassDesignCutoff(), 15840.0f, 0.01f);
}

TEST_F(SuperUnisonFixture, ModulatedProcessingStaysFiniteWithoutAllocation)
{
    mFx.Init(kRate, kBlock);
    mRig.Modulate(SU::eInputDetuneMod, 0.5f);
    mRig.Modulate(SU::eInputRateMod, 0.3f);
    mRig.Modulate(SU::eInputLPFMod, -0.4f);
    const auto warm = Render(4, [](uint64_t n) { return std::sin(0.01f * static_cast<float>(n)); });
    EXPECT_TRUE(AllClean(warm[0]));
    const ModuleBlock block = mRig.Block();
    enginetest::CAllocationCounter counter;
    for (int b = 0; b < 20; ++b)
    {
        if (b == 5)
        {
            mFx.UpdateVoices();
        }
        RunModuleBlock(mFx, block);
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
