#include "tessaroprocessor/effects/TranceGate.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace effecttest;
using TG = TranceGate;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

// A gate on a constant input of 1 at full wet, the clock synced to the step-rate table.
class TranceGateFixture : public testing::Test
{
protected:
    TranceGateFixture() : mGate("Gate"), mRig(TG::eNumInputs, 2, kBlock)
    {
        auto& clock = mGate.GetPhaseGenerator();
        clock.SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
        clock.SetParameterValue(IGenerator::eRateSyncedType, 2.0f);
        SetOwnNormalized(TG::eDryWet, 1.0f);
    }

    void SetOwn(uint32_t own, float plain) { mGate.SetParameterValue(TG::kFirstOwnId + own, plain); }
    void SetOwnNormalized(uint32_t own, float v) { mGate.SetParameterNormalized(TG::kFirstOwnId + own, v); }
    void SetStepRate(float index) { mGate.GetPhaseGenerator().SetParameterValue(IGenerator::eRateSynced, index); }

    std::vector<float> Render(uint32_t blocks, float tempo = 120.0f)
    {
        mRig.mBlock.mTempo = tempo;
        std::vector<std::vector<float>> out(1);
        RunBlocks(
            mGate, mRig, blocks,
            [&](CBlockRig& rig, uint64_t)
            {
                std::fill(rig.In(0), rig.In(0) + kBlock, 1.0f);
                std::fill(rig.In(1), rig.In(1) + kBlock, 1.0f);
            },
            out);
        return out[0];
    }

    static std::vector<size_t> RisingEdges(const std::vector<float>& x, float level)
    {
        std::vector<size_t> edges;
        for (size_t i = 1; i < x.size(); ++i)
        {
            if (x[i - 1] < level && x[i] >= level)
            {
                edges.push_back(i);
            }
        }
        return edges;
    }

    TG mGate;
    CBlockRig mRig;
};

TEST_F(TranceGateFixture, ParameterLayout)
{
    EXPECT_EQ(mGate.GetNumParameters(), 27u);
    EXPECT_EQ(ParamName(mGate, 14), "Gate_TranceGatePhaseGenerator_ResetPeriod");
    EXPECT_EQ(ParamName(mGate, 17), "Gate_DryWet");
    EXPECT_EQ(ParamName(mGate, 26), "Gate_GateIn");
    EXPECT_FLOAT_EQ(mGate.GetParameterValue(TG::kFirstOwnId + TG::eLength), 2.0f);
    EXPECT_FLOAT_EQ(mGate.GetParameterValue(TG::kFirstOwnId + TG::eEnvelopeShape), 0.01f);
    EXPECT_FLOAT_EQ(mGate.GetParameterValue(TG::kFirstOwnId + TG::eRatchet), 1.0f);
    EXPECT_EQ(mGate.GetPhaseGenerator().GetSyncedRates(), TranceGatePhaseGenerator::StepRateTable());
}

// Steps × tempo → the distance between gate openings: a pattern of one open step out of two opens every two steps
// of rate x 240 / tempo seconds.
TEST_F(TranceGateFixture, GateEdgesFollowStepRateAndTempo)
{
    struct SCase
    {
        float mTempo;
        float mRateIndex;
        double mStepSamples;
    };
    for (const SCase c : {SCase{120.0f, 4.0f, 6000.0}, SCase{150.0f, 3.0f, 9600.0}, SCase{90.0f, 4.0f, 8000.0},
                          SCase{140.0f, 5.0f, 48000.0 * 0.03125 * 240.0 / 140.0}})
    {
        TG gate("Gate");
        gate.GetPhaseGenerator().SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
        gate.GetPhaseGenerator().SetParameterValue(IGenerator::eRateSyncedType, 2.0f);
        gate.GetPhaseGenerator().SetParameterValue(IGenerator::eRateSynced, c.mRateIndex);
        gate.SetParameterNormalized(TG::kFirstOwnId + TG::eDryWet, 1.0f);
        gate.SetParameterValue(TG::kFirstOwnId + TG::eEnvelopeMode, 3.0f);
        gate.SetParameterValue(TG::kFirstOwnId + TG::eEnvelopeShape, 0.99f);
        gate.mGates[0] = 1;
        gate.Init(kRate, kBlock);
        CBlockRig rig(TG::eNumInputs, 2, kBlock);
        rig.mBlock.mTempo = c.mTempo;
        std::vector<std::vector<float>> out(1);
        const auto blocks = static_cast<uint32_t>(7.0 * c.mStepSamples / kBlock);
        RunBlocks(
            gate, rig, blocks,
            [&](CBlockRig& r, uint64_t)
            {
                std::fill(r.In(0), r.In(0) + kBlock, 1.0f);
                std::fill(r.In(1), r.In(1) + kBlock, 1.0f);
            },
            out);
        ASSERT_TRUE(AllClean(out[0]));
        const auto edges = RisingEdges(out[0], 0.5f);
        ASSERT_GE(edges.size(), 3u) << c.mTempo;
        for (size_t k = 1; k < edges.size(); ++k)
        {
            EXPECT_NEAR(static_cast<double>(edges[k] - edges[k - 1]), 2.0 * c.mStepSamples, 2.0) << c.mTempo;
        }
        // The trapezoid (shape 0.99) is fully open in the middle of the sounding step and closed in the other.
        const size_t mid = edges[0] + static_cast<size_t>(0.45 * c.mStepSamples);
        EXPECT_FLOAT_EQ(out[0][mid], 1.0f);
        EXPECT_FLOAT_EQ(out[0][mid + static_cast<size_t>(c.mStepSamples)], 0.0f);
    }
}

TEST_F(TranceGateFixture, TiesJoinStepsIntoOneEnvelope)
{
    mGate.mGates = {1, 1, 1, 0};
    mGate.mTies[0] = 1;
    mGate.mTies[3] = 1; // the last step never ties back to the first
    SetOwn(TG::eLength, 4.0f);
    SetStepRate(4.0f);
    SetOwn(TG::eEnvelopeMode, 0.0f);
    SetOwn(TG::eEnvelopeShape, 0.5f);
    mGate.Init(kRate, kBlock);
    const auto out = Render(static_cast<uint32_t>(12 * 6000 / kBlock));
    ASSERT_TRUE(AllClean(out));
    EXPECT_FLOAT_EQ(mGate.GetTieLength(0), 2.0f);
    EXPECT_FLOAT_EQ(mGate.GetTiePosition(1), 1.0f);
    EXPECT_FLOAT_EQ(mGate.GetTieLength(2), 1.0f);
    EXPECT_FLOAT_EQ(mGate.GetTieLength(3), 1.0f);
    EXPECT_FLOAT_EQ(mGate.GetTiePosition(3), 0.0f);

    // Openings: the tied pair's peak lies one step after its start, the single step's half a step after its start;
    // the pattern repeats every four steps.
    const auto edges = RisingEdges(out, 0.99f);
    ASSERT_GE(edges.size(), 4u);
    const double gap1 = static_cast<double>(edges[1] - edges[0]);
    const double gap2 = static_cast<double>(edges[2] - edges[1]);
    // The pattern starts with the tied pair, whose peak lies one step in.
    EXPECT_NEAR(static_cast<double>(edges[0]), 6000.0, 100.0);
    EXPECT_NEAR(gap1 + gap2, 4.0 * 6000.0, 4.0);
    const bool tiedFirst = std::fabs(gap1 - 1.5 * 6000.0) < 100.0;
    EXPECT_NEAR(tiedFirst ? gap1 : gap2, 1.5 * 6000.0, 100.0);
}

// The gain never moves faster than a full jump in 1 ms, and all-off steps leave the dry share.
TEST_F(TranceGateFixture, EdgesAreSmoothAndClosedStepsLeaveTheDryShare)
{
    mGate.mGates[0] = 1;
    SetStepRate(5.0f);
    SetOwn(TG::eEnvelopeMode, 1.0f);
    mGate.Init(kRate, kBlock);
    const auto out = Render(300);
    float largest = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
    {
        largest = std::max(largest, std::fabs(out[i] - out[i - 1]));
    }
    EXPECT_LE(largest, 1.0f / 48.0f + 1e-6f);
    EXPECT_GT(largest, 0.5f / 48.0f);

    TG closed("Gate");
    closed.SetParameterValue(TG::kFirstOwnId + TG::eDryWet, 0.5f);
    closed.Init(kRate, kBlock);
    CBlockRig rig(TG::eNumInputs, 2, kBlock);
    std::vector<std::vector<float>> dry(2);
    RunBlocks(
        closed, rig, 10,
        [&](CBlockRig& r, uint64_t)
        {
            std::fill(r.In(0), r.In(0) + kBlock, 0.8f);
            std::fill(r.In(1), r.In(1) + kBlock, -0.4f);
        },
        dry);
    EXPECT_NEAR(dry[0].back(), 0.4f, 1e-6f);
    EXPECT_NEAR(dry[1].back(), -0.2f, 1e-6f);
}

TEST_F(TranceGateFixture, RatchetRepeatsTheEnvelopeWithinAStep)
{
    mGate.mGates.fill(1);
    SetStepRate(4.0f);
    SetOwn(TG::eEnvelopeMode, 3.0f);
    SetOwn(TG::eEnvelopeShape, 0.99f);
    SetOwn(TG::eRatchet, 3.0f);
    mGate.Init(kRate, kBlock);
    const auto out = Render(static_cast<uint32_t>(6 * 6000 / kBlock));
    const auto edges = RisingEdges(out, 0.5f);
    ASSERT_GE(edges.size(), 6u);
    EXPECT_NEAR(static_cast<double>(edges[4] - edges[1]), 6000.0, 3.0);
}

TEST_F(TranceGateFixture, NoteRestartReportsTheLastStepThenStartsAtZero)
{
    mGate.mGates[0] = 1;
    SetOwn(TG::eLength, 8.0f);
    SetStepRate(4.0f);
    SetOwnNormalized(TG::eResetOnFirstKeyPressed, 1.0f);
    mGate.Init(kRate, kBlock);
    Render(500);
    SetOwnNormalized(TG::eGateIn, 1.0f);
    mRig.mBlock.mTempo = 120.0f;
    std::vector<std::vector<float>> out(1);
    RunBlocks(
        mGate, mRig, 1, [](CBlockRig&, uint64_t) {}, out);
    EXPECT_FLOAT_EQ(mGate.GetParameterValue(TG::kFirstOwnId + TG::eCurrentStep), 7.0f);
    EXPECT_EQ(mGate.GetCurrentStep(), 0);
}

TEST_F(TranceGateFixture, ProcessingDoesNotAllocate)
{
    mGate.mGates.fill(1);
    mGate.Init(kRate, kBlock);
    mRig.Modulate(TG::eInputRatchetMod, 0.5f);
    Render(2);
    const ModuleBlock block = mRig.Block();
    enginetest::CAllocationCounter counter;
    for (int b = 0; b < 50; ++b)
    {
        RunModuleBlock(mGate, block);
    }
    EXPECT_EQ(counter.Count(), 0u);
}

TEST(TranceGateShapes, ShapeTableEntries)
{
    EXPECT_FLOAT_EQ(TG::Shape(0, 0.5f, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(TG::Shape(1, 0.25f, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(TG::Shape(1, 0.75f, 0.5f), 0.5f);
    EXPECT_NEAR(TG::Shape(4, 0.05f, 0.99f), 0.05f / 0.104f, 1e-4f);
    EXPECT_FLOAT_EQ(TG::Shape(4, 0.5f, 0.99f), 1.0f);
    EXPECT_FLOAT_EQ(TG::SoftEdge(0.0f), 0.0f);
    EXPECT_NEAR(TG::SoftEdge(0.5f), 1.0f, 1e-5f);
    for (uint32_t index = 2; index <= 5; ++index)
    {
        for (float u = 0.0f; u <= 1.0f; u += 0.01f)
        {
            const float g = TG::Shape(index, u, 0.3f);
            EXPECT_TRUE(g >= -1e-3f && g <= 1.001f) << index << " " << u << " " << g;
        }
    }
}

} // namespace
