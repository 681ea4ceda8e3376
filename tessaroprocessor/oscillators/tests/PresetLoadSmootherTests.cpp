#include "tessaroprocessor/oscillators/PresetLoadSmoother.h"
#include "tessaroprocessor/oscillators/tests/SignalAnalysis.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace Quorvel::dsp;
using namespace osctest;

namespace
{

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;

// An owner that applies the ramp to a full-scale signal and records the reports.
struct SOwner
{
    SOwner()
        : mSmoother("SubProcessorPresetLoadSmoother",
                    [this](uint32_t index, float value) { mReports.emplace_back(index, value); })
    {
        mReports.reserve(64);
        mOutput.reserve(1 << 16);
        mSmoother.Init(kFs, kBlock);
    }

    // Runs blocks; returns the number of blocks run until a report arrived (or `blocks`).
    size_t Run(size_t blocks)
    {
        const size_t before = mReports.size();
        for (size_t b = 0; b < blocks; ++b)
        {
            ModuleBlock block;
            block.mNumFrames = kBlock;
            RunModuleBlock(mSmoother, block);
            for (uint32_t i = 0; i < kBlock; ++i)
                mOutput.push_back(1.0f * mSmoother.GetRamp()[i]);
            if (mReports.size() != before)
                return b + 1;
        }
        return blocks;
    }

    void Request(uint32_t state)
    {
        mSmoother.SetParameterValue(PresetLoadSmoother::eParamState, static_cast<float>(state));
    }

    PresetLoadSmoother mSmoother;
    std::vector<std::pair<uint32_t, float>> mReports;
    std::vector<float> mOutput;
};

} // namespace

TEST(PresetLoadSmoother, FadesOutReportsSilenceThenFadesBackIn)
{
    SOwner owner;
    int notices = 0;
    owner.mSmoother.SetFadeInNotice([&notices] { ++notices; });
    owner.Run(4);
    EXPECT_TRUE(owner.mReports.empty());
    for (float g : owner.mOutput)
        ASSERT_EQ(g, 1.0f);

    // Fade-out: 960 frames (20 blocks) at 1/960 per frame; the report of 2/3 comes in the block where it ends.
    owner.mOutput.clear();
    owner.Request(PresetLoadSmoother::eStateFadeOut);
    {
        enginetest::CAllocationCounter counter;
        EXPECT_EQ(owner.Run(40), 20u);
        EXPECT_EQ(counter.Count(), 0u);
    }
    ASSERT_EQ(owner.mReports.size(), 1u);
    EXPECT_EQ(owner.mReports[0].first, 0u);
    EXPECT_EQ(owner.mReports[0].second, 0.6666667f);
    EXPECT_EQ(owner.mSmoother.GetState(), 2u);
    ASSERT_EQ(owner.mOutput.size(), 960u);
    for (size_t i = 0; i < owner.mOutput.size(); ++i)
        ASSERT_NEAR(owner.mOutput[i], 1.0f - static_cast<float>(i + 1) / 960.0f, 1e-5f) << i;
    EXPECT_EQ(owner.mOutput.back(), 0.0f);

    // Silent while the preset loads; nothing further is reported.
    owner.mOutput.clear();
    owner.Run(10);
    EXPECT_EQ(owner.mReports.size(), 1u);
    for (float g : owner.mOutput)
        ASSERT_EQ(g, 0.0f);

    // Fade-in: the notice fires once, the report of 0 comes after 20 blocks, the gain is back at 1.
    owner.mOutput.clear();
    owner.Request(PresetLoadSmoother::eStateFadeIn);
    EXPECT_EQ(owner.Run(40), 20u);
    EXPECT_EQ(notices, 1);
    ASSERT_EQ(owner.mReports.size(), 2u);
    EXPECT_EQ(owner.mReports[1], (std::pair<uint32_t, float>{0u, 0.0f}));
    EXPECT_EQ(owner.mSmoother.GetState(), 0u);
    EXPECT_NEAR(owner.mOutput[0], 1.0f / 960.0f, 1e-6f);
    EXPECT_EQ(owner.mOutput.back(), 1.0f);
    EXPECT_TRUE(AllNormalOrZero(owner.mOutput));
}

TEST(PresetLoadSmoother, ShortcutsManualStatesAndReset)
{
    // 3 straight from idle: the gain is already 1, so 0 is reported at the next block.
    SOwner owner;
    owner.Request(PresetLoadSmoother::eStateFadeIn);
    EXPECT_EQ(owner.Run(5), 1u);
    ASSERT_EQ(owner.mReports.size(), 1u);
    EXPECT_EQ(owner.mReports[0].second, 0.0f);

    // 2 or 0 set by hand change nothing in the fade.
    owner.mReports.clear();
    owner.mOutput.clear();
    owner.Request(PresetLoadSmoother::eStateSilent);
    owner.Run(3);
    owner.Request(PresetLoadSmoother::eStateIdle);
    owner.Run(3);
    EXPECT_TRUE(owner.mReports.empty());
    for (float g : owner.mOutput)
        ASSERT_EQ(g, 1.0f);

    // A fade-out interrupted by a reset: back to idle at full gain at once, reporting 0.
    owner.Request(PresetLoadSmoother::eStateFadeOut);
    owner.Run(5);
    EXPECT_LT(owner.mSmoother.GetGain(), 1.0f);
    owner.mSmoother.Reset(false);
    ASSERT_EQ(owner.mReports.size(), 1u);
    EXPECT_EQ(owner.mReports[0].second, 0.0f);
    EXPECT_EQ(owner.mSmoother.GetState(), 0u);
    owner.mOutput.clear();
    owner.Run(2);
    EXPECT_EQ(owner.mOutput.front(), 1.0f);

    // 1 when the gain is already 0: 2/3 is reported at the next block.
    owner.Request(PresetLoadSmoother::eStateFadeOut);
    owner.Run(25);
    owner.mReports.clear();
    owner.Request(PresetLoadSmoother::eStateIdle);
    owner.Run(1);
    owner.Request(PresetLoadSmoother::eStateFadeOut);
    EXPECT_EQ(owner.Run(5), 1u);
    ASSERT_EQ(owner.mReports.size(), 1u);
    EXPECT_EQ(owner.mReports[0].second, 0.6666667f);

    // A reset while idle reports nothing.
    owner.mReports.clear();
    owner.Request(PresetLoadSmoother::eStateIdle);
    owner.Run(1);
    owner.mSmoother.Reset(true);
    EXPECT_TRUE(owner.mReports.empty());
}
