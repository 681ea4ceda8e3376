#include "tessaroprocessor/effects/StereoPan.h"

#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using namespace effecttest;
using Quorvel::dsp::IGenerator;
using Quorvel::dsp::LFO;
using Quorvel::dsp::StereoPan;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

// Own parameter values of one run; the LFO runs freely at 2 Hz.
struct SPanSettings
{
    float amount = 0.0f;
    float pan = 0.0f;
    float panMode = 0.0f;
    bool invert = false;
    bool loMono = false;
};

class StereoPanTest : public ::testing::Test
{
protected:
    // Builds a new module with the settings, initialised.
    void Start(const SPanSettings& s)
    {
        mModule = std::make_unique<StereoPan>("StereoPan");
        mRendered = 0;
        Configure(s);
        mModule->Init(kRate, kBlock);
    }

    void Configure(const SPanSettings& s)
    {
        Pan().SetParameterValue(IGenerator::eRateUnSynced, 2.0f);
        Set(StereoPan::eAmount, s.amount);
        Set(StereoPan::ePan, s.pan);
        Set(StereoPan::ePanMode, s.panMode);
        Pan().SetParameterNormalized(StereoPan::kFirstOwnId + StereoPan::eInvert, s.invert ? 1.0f : 0.0f);
        Pan().SetParameterNormalized(StereoPan::kFirstOwnId + StereoPan::eLoMono, s.loMono ? 1.0f : 0.0f);
    }

    StereoPan& Pan() { return *mModule; }
    void Set(uint32_t own, float plain) { Pan().SetParameterValue(StereoPan::kFirstOwnId + own, plain); }

    // Renders `blocks` blocks; `left(k)` and `right(k)` give input sample k. Counts allocations inside the module.
    std::vector<std::vector<float>> Render(uint32_t blocks, const std::function<float(size_t)>& left,
                                           const std::function<float(size_t)>& right)
    {
        std::vector<std::vector<float>> out(2);
        for (uint32_t b = 0; b < blocks; ++b)
        {
            const size_t first = static_cast<size_t>(mRendered) + static_cast<size_t>(b) * kBlock;
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                mRig.In(0)[i] = left(first + i);
                mRig.In(1)[i] = right(first + i);
            }
            const auto block = mRig.Block();
            enginetest::StartCountingAllocations();
            RunModuleBlock(Pan(), block);
            mAllocations += enginetest::StopCountingAllocations();
            for (uint32_t k = 0; k < 2; ++k)
            {
                out[k].insert(out[k].end(), mRig.Out(k), mRig.Out(k) + kBlock);
            }
        }
        mRendered += static_cast<uint64_t>(blocks) * kBlock;
        return out;
    }

    static float One(size_t) { return 1.0f; }

    std::unique_ptr<StereoPan> mModule = std::make_unique<StereoPan>("StereoPan");
    CBlockRig mRig{StereoPan::eNumInputs, 2, kBlock};
    uint64_t mRendered = 0;
    size_t mAllocations = 0;
};

TEST_F(StereoPanTest, IdsAndConstructionSettings)
{
    EXPECT_EQ(Pan().GetNumParameters(), 36u);
    EXPECT_EQ(ParamName(Pan(), 25), "StereoPan_MultibandSplitter_LowMidCrossover");
    EXPECT_EQ(ParamName(Pan(), 30), "StereoPan_Amount");
    EXPECT_EQ(ParamName(Pan(), 35), "StereoPan_Invert");
    EXPECT_FLOAT_EQ(Pan().GetParameterValue(StereoPan::kFirstOwnId + StereoPan::eLoMonoCutoff), 150.0f);
    EXPECT_FLOAT_EQ(Pan().GetParameterNormalized(StereoPan::kFirstOwnId + StereoPan::ePan), 0.5f);
    EXPECT_FLOAT_EQ(Pan().GetParameterNormalized(LFO::eStereoSpread), 0.5f);
    EXPECT_FLOAT_EQ(Pan().GetParameterNormalized(LFO::eControlRate), 1.0f);
    EXPECT_FLOAT_EQ(Pan().GetParameterNormalized(StereoPan::kFirstSplitterId + 2), 1.0f); // low band split off
    EXPECT_FLOAT_EQ(Pan().GetParameterNormalized(StereoPan::kFirstSplitterId + 3), 0.0f); // no high band
    EXPECT_EQ(Pan().GetParameterNormalized(36), 0.0f);
}

TEST_F(StereoPanTest, StaticPositionsUnderBothLaws)
{
    // A static position (with or without LFO depth requested: a hard pan leaves no room for movement) gives constant
    // gains from the first sample on.
    struct SCase
    {
        float pan;
        float panMode;
        float amount;
        float left;
        float right;
    };
    const SCase cases[] = {
        {0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
        {0.0f, 1.0f, 0.0f, 1.0f, 1.0f},
        {1.0f, 0.0f, 1.0f, 0.0f, 2.0f},
        {-1.0f, 0.0f, 1.0f, 2.0f, 0.0f},
        {1.0f, 1.0f, 1.0f, 0.0f, 1.0f},
        {-1.0f, 1.0f, 0.7f, 1.0f, 0.0f},
        {0.5f, 0.0f, 0.0f, 0.5f, 1.5f},
        // sin(pi/8) / sin(3 pi/8) and 1.
        {0.5f, 1.0f, 0.0f, 0.41421356f, 1.0f},
    };
    for (const SCase& c : cases)
    {
        SPanSettings settings;
        settings.pan = c.pan;
        settings.panMode = c.panMode;
        settings.amount = c.amount;
        Start(settings);
        const auto out = Render(
            40, [](size_t k) { return std::sin(0.01f * static_cast<float>(k)); },
            [](size_t k) { return std::cos(0.013f * static_cast<float>(k)); });
        for (size_t k = 0; k < out[0].size(); ++k)
        {
            ASSERT_NEAR(out[0][k], c.left * std::sin(0.01f * static_cast<float>(k)), 2e-5f)
                << "pan " << c.pan << " law " << c.panMode << " at " << k;
            ASSERT_NEAR(out[1][k], c.right * std::cos(0.013f * static_cast<float>(k)), 2e-5f)
                << "pan " << c.pan << " law " << c.panMode << " at " << k;
        }
    }
}

TEST_F(StereoPanTest, LinearLawMovesTheGainsInOppositeDirections)
{
    Start({1.0f, 0.0f, 0.0f, false, false});
    const auto out = Render(750, One, One); // one second: two LFO cycles
    // The two sides always add up to 2 and swing over nearly the whole 0..2 range.
    for (size_t k = 0; k < out[0].size(); ++k)
    {
        ASSERT_NEAR(out[0][k] + out[1][k], 2.0f, 1e-5f) << k;
    }
    const auto [lo, hi] = std::minmax_element(out[0].begin() + 24000, out[0].end());
    EXPECT_LT(*lo, 0.05f);
    EXPECT_GT(*hi, 1.95f);
    EXPECT_GE(*lo, 0.0f);
    EXPECT_EQ(mAllocations, 0u);
}

TEST_F(StereoPanTest, InvertReversesTheMovement)
{
    Start({1.0f, 0.0f, 0.0f, false, false});
    const auto normal = Render(400, One, One);

    Start({1.0f, 0.0f, 0.0f, true, false});
    const auto reversed = Render(400, One, One);

    double moved = 0.0;
    for (size_t k = 0; k < normal[0].size(); ++k)
    {
        // The left gain rises where it fell: 1 + m becomes 1 - m.
        ASSERT_NEAR(reversed[0][k], 2.0f - normal[0][k], 1e-5f) << k;
        ASSERT_NEAR(reversed[1][k], 2.0f - normal[1][k], 1e-5f) << k;
        moved = std::max(moved, static_cast<double>(std::fabs(normal[0][k] - 1.0f)));
    }
    EXPECT_GT(moved, 0.9);
}

TEST_F(StereoPanTest, SineLawKeepsThePowerAndTheLouderSideAtUnity)
{
    Start({1.0f, 0.0f, 1.0f, false, false});
    const auto out = Render(750, One, One);
    float lowest = 1.0f;
    float highest = 0.0f;
    for (size_t k = 0; k < out[0].size(); ++k)
    {
        ASSERT_NEAR(out[0][k] * out[0][k] + out[1][k] * out[1][k], 1.0f, 1e-4f) << k;
        ASSERT_LE(std::max(out[0][k], out[1][k]), 1.0f + 1e-5f) << k;
        lowest = std::min(lowest, out[0][k]);
        highest = std::max(highest, out[0][k]);
    }
    EXPECT_LT(lowest, 0.05f);
    EXPECT_GT(highest, 0.999f);

    // Half a pan to the right halves the depth: the left gain stays within sin(0)/sin(pi/2)..sin(pi/4)/sin(pi/2)
    // and reaches both ends, never going negative.
    Start({1.0f, 0.5f, 1.0f, false, false});
    const auto half = Render(750, One, One);
    const auto [lo, hi] = std::minmax_element(half[0].begin() + 24000, half[0].end());
    EXPECT_GE(*lo, -1e-6f);
    EXPECT_LT(*lo, 0.03f);
    EXPECT_NEAR(*hi, 0.70710678f, 0.02f);
}

TEST_F(StereoPanTest, LowMonoKeepsTheLowBandCentredAndUnpanned)
{
    // Hard right with the low band in mono: a 40 Hz tone on the left input reaches both sides at half its level,
    // while a 1 kHz tone on the left is panned away and one on the right comes out at twice its level.
    auto left = [](size_t k)
    {
        return static_cast<float>(0.4 * std::sin(2.0 * kPi * 40.0 * k / kRate) +
                                  0.3 * std::sin(2.0 * kPi * 1000.0 * k / kRate));
    };
    auto right = [](size_t k) { return static_cast<float>(0.2 * std::sin(2.0 * kPi * 1000.0 * k / kRate + 1.0)); };
    Start({1.0f, 1.0f, 0.0f, false, true});
    const auto out = Render(900, left, right);
    const size_t begin = 24000;
    const size_t end = 57600;
    for (uint32_t ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR(ToneAmplitude(out[ch], begin, end, 40.0, kRate), 0.2, 0.01) << ch;
    }
    EXPECT_LT(ToneAmplitude(out[0], begin, end, 1000.0, kRate), 0.003);
    EXPECT_NEAR(ToneAmplitude(out[1], begin, end, 1000.0, kRate), 0.4, 0.01);
    // Without the mono band the left output is silent.
    Pan().SetParameterNormalized(StereoPan::kFirstOwnId + StereoPan::eLoMono, 0.0f);
    const auto off = Render(200, left, right);
    EXPECT_EQ(PeakAbs(off[0], 0, off[0].size()), 0.0f);
    EXPECT_EQ(mAllocations, 0u);
}

TEST_F(StereoPanTest, LowMonoSplitFollowsTheCutoff)
{
    // Amount 0, centre: each side is its own upper band plus the mono low band; a tone on the left only well below
    // the cutoff comes out half on each side, one well above it stays on the left.
    struct SCase
    {
        double hz;
        double leftLevel;
        double rightLevel;
    };
    const SCase cases[] = {{30.0, 0.5, 0.5}, {2000.0, 1.0, 0.0}};
    for (const SCase& c : cases)
    {
        mModule = std::make_unique<StereoPan>("StereoPan");
        mRendered = 0;
        Configure({0.0f, 0.0f, 0.0f, false, true});
        Set(StereoPan::eLoMonoCutoff, 100.0f);
        Pan().Init(kRate, kBlock);
        const auto out = Render(
            900, [&](size_t k) { return static_cast<float>(std::sin(2.0 * kPi * c.hz * k / kRate)); },
            [](size_t) { return 0.0f; });
        EXPECT_FLOAT_EQ(Pan().GetCutoff(), 100.0f);
        EXPECT_NEAR(ToneAmplitude(out[0], 24000, 57600, c.hz, kRate), c.leftLevel, 0.02) << c.hz;
        EXPECT_NEAR(ToneAmplitude(out[1], 24000, 57600, c.hz, kRate), c.rightLevel, 0.02) << c.hz;
    }
}

TEST_F(StereoPanTest, ResetJumpsTheSettingsAndRestartsTheLfoGlideFromZero)
{
    Start({0.0f, 0.0f, 0.0f, false, false});
    Render(100, One, One);

    // Without a reset a new position glides in.
    Set(StereoPan::ePan, 1.0f);
    const auto glide = Render(1, One, One);
    EXPECT_GT(glide[0][0], 0.9f);
    EXPECT_LT(glide[0][63], glide[0][0]);

    // After a reset it is taken at once.
    Set(StereoPan::ePan, 0.0f);
    Render(100, One, One);
    Set(StereoPan::ePan, 1.0f);
    Pan().Reset(true);
    const auto jumped = Render(1, One, One);
    EXPECT_EQ(jumped[0][0], 0.0f);
    EXPECT_FLOAT_EQ(jumped[1][0], 2.0f);

    // The LFO restarts at its start phase (here its peak, +1) but the smoothed curve starts from 0: both gains begin
    // near 1 and move apart over the block.
    Set(StereoPan::ePan, 0.0f);
    Set(StereoPan::eAmount, 1.0f);
    Pan().SetParameterValue(IGenerator::ePhaseInit, 90.0f);
    Render(300, One, One);
    Pan().Reset(true);
    const auto restarted = Render(1, One, One);
    EXPECT_NEAR(restarted[0][0], 1.0f, 0.01f);
    EXPECT_NEAR(restarted[1][0], 1.0f, 0.01f);
    EXPECT_GT(restarted[0][63], restarted[0][0] + 0.05f);
    EXPECT_LT(restarted[1][63], restarted[1][0] - 0.05f);
    EXPECT_EQ(mAllocations, 0u);
}

} // namespace
