#include "tessaroprocessor/core/ModuleVariant.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/filters/MultiModeFilter.h"
#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::ModuleParam;
using Quorvel::dsp::UnitModule;
using Quorvel::engine::IOSubset;
using Quorvel::engine::ModuleVariant;

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;

// A leaf that writes a constant level to its outputs and records what it was given.
class CProbe : public UnitModule
{
public:
    CProbe(std::string name, uint32_t inputs, float level, uint32_t outputs = 2)
        : UnitModule(std::move(name), inputs, outputs, {ModuleParam("P0"), ModuleParam("P1")}), mLevel(level)
    {
        mInputs.reserve(16);
        mOutputs.reserve(16);
    }

    void DoInit(float, uint32_t) override {}
    void DoReset(bool hard) override { ++(hard ? mHardResets : mSoftResets); }
    bool UpdateParameters(const ModuleBlock&) override
    {
        ++mUpdates;
        if (GetChangedFlag(0))
        {
            ++mAppliedChanges;
        }
        return true;
    }
    bool Process(const ModuleBlock& block) override
    {
        ++mProcessed;
        mInputs.assign(block.mInputs, block.mInputs + block.mNumInputs);
        mOutputs.assign(block.mOutputs, block.mOutputs + block.mNumOutputs);
        for (uint32_t c = 0; c < 2 && c < block.mNumOutputs; ++c)
        {
            if (block.mOutputs[c] != nullptr)
            {
                std::fill(block.mOutputs[c], block.mOutputs[c] + block.mNumFrames, mLevel);
            }
        }
        return true;
    }

    float mLevel;
    int mSoftResets = 0;
    int mHardResets = 0;
    int mUpdates = 0;
    int mProcessed = 0;
    int mAppliedChanges = 0;
    std::vector<float*> mInputs;
    std::vector<float*> mOutputs;
};

using Variant3 = ModuleVariant<2, 2, CProbe, CProbe, CProbe>;

struct SVariantFixture
{
    SVariantFixture()
        : mVariant("V", std::make_tuple("A", 6u, 1.0f), std::make_tuple("B", 3u, 2.0f), std::make_tuple("C", 5u, 3.0f)),
          mHarness(10, 2, kBlock)
    {
    }
    uint32_t Id(Variant3::EVariantParam p) const { return mVariant.GetVariantParameterId(p); }
    void Set(Variant3::EVariantParam p, float value) { mVariant.SetParameterValue(Id(p), value); }
    // Runs `blocks` blocks with input 0 and 1 at `input`; returns output 0.
    std::vector<float> Run(uint32_t blocks, float input = 0.0f)
    {
        return Render(mVariant, mHarness, std::vector<float>(blocks * kBlock, input));
    }
    CProbe& Alt(uint32_t i)
    {
        return i == 0 ? mVariant.GetChild<0>() : i == 1 ? mVariant.GetChild<1>() : mVariant.GetChild<2>();
    }

    Variant3 mVariant;
    CBlockRig mHarness;
};

TEST(ModuleVariantLayout, InputsAndIds)
{
    SVariantFixture f;
    EXPECT_EQ(f.mVariant.GetNumInputs(), 10u);
    EXPECT_EQ(f.mVariant.GetNumOutputs(), 2u);
    EXPECT_EQ(f.mVariant.GetNumParameters(), 11u);
    EXPECT_EQ(f.Id(Variant3::eModuleType), 6u);
    f.mVariant.Init(kFs, kBlock);

    const std::vector<std::vector<uint32_t>> expected = {{0, 1, 2, 3, 4, 5}, {0, 1, 6}, {0, 1, 7, 8, 9}};
    for (uint32_t alt = 0; alt < 3; ++alt)
    {
        SCOPED_TRACE(alt);
        f.Set(Variant3::eModuleType, static_cast<float>(alt));
        f.Run(1);
        ASSERT_EQ(f.Alt(alt).mInputs.size(), expected[alt].size());
        for (size_t i = 0; i < expected[alt].size(); ++i)
        {
            EXPECT_EQ(f.Alt(alt).mInputs[i], f.mHarness.In(expected[alt][i]));
        }
    }

    // A block with fewer inputs than declared is refused and nothing is written.
    ModuleBlock block = f.mHarness.Block();
    block.mNumInputs = 9;
    f.mHarness.Out(0)[0] = -5.0f;
    f.mVariant.UpdateParameters(block);
    EXPECT_FALSE(f.mVariant.Process(block));
    EXPECT_EQ(f.mHarness.Out(0)[0], -5.0f);
}

TEST(ModuleVariantLayout, NamesAndOutOfBounds)
{
    SVariantFixture f;
    Quorvel::dsp::FixedParamNameBuffer<128> name;
    f.mVariant.GetParameterName(3, name);
    EXPECT_EQ(name.GetView(), "V_B_P1");
    name.Clear();
    f.mVariant.GetParameterName(7, name);
    EXPECT_EQ(name.GetView(), "V_Bypass");
    testsupport::LogCapture capture("audio_engine 4\n");
    name.Clear();
    f.mVariant.GetParameterName(12, name);
    EXPECT_EQ(name.GetView(), "");
    EXPECT_NE(capture.Text().find("Accessing 7 additional parameters but only 5 ModuleParam are initialized"),
              std::string::npos);
}

TEST(ModuleVariantBypass, CopyOrSilenceAtTheBlockBoundary)
{
    for (bool copy : {true, false})
    {
        SCOPED_TRACE(copy);
        SVariantFixture f;
        f.Set(Variant3::eCopyOnBypass, copy ? 1.0f : 0.0f);
        f.mVariant.Init(kFs, kBlock);
        f.Run(2, 0.5f);
        const int processed = f.Alt(0).mProcessed;
        f.Set(Variant3::eBypass, 1.0f);
        const std::vector<float> out = f.Run(3, 0.5f);
        EXPECT_EQ(f.Alt(0).mProcessed, processed);
        for (float v : out)
        {
            ASSERT_EQ(v, copy ? 0.5f : 0.0f);
        }
    }
}

TEST(ModuleVariantBypass, CrossfadeRampsOverFiftyMilliseconds)
{
    SVariantFixture f;
    f.Set(Variant3::eCopyOnBypass, 1.0f);
    f.Set(Variant3::eCrossfadeOnBypass, 1.0f);
    f.mVariant.Init(kFs, kBlock);
    EXPECT_FLOAT_EQ(f.Run(1, 0.0f).back(), 1.0f);
    f.Set(Variant3::eBypass, 1.0f);
    const std::vector<float> out = f.Run(60, 0.0f);
    // From the alternative's level 1 to the input 0 in a straight line over 2400 samples.
    for (size_t n = 0; n < 2400; n += 100)
    {
        ASSERT_NEAR(out[n], 1.0f - static_cast<float>(n + 1) / 2400.0f, 1e-3f) << n;
    }
    EXPECT_EQ(out[2401], 0.0f);
    // The alternative runs while the ramp moves (50 blocks, one more when rounding leaves a last step), then stops.
    EXPECT_GE(f.Alt(0).mProcessed, 1 + 50);
    EXPECT_LE(f.Alt(0).mProcessed, 1 + 51);
}

TEST(ModuleVariantBypass, CrossfadeSwitchedOnWhileRunningKeepsRampAtZero)
{
    SVariantFixture f;
    f.mVariant.Init(kFs, kBlock);
    f.Run(1);
    f.Set(Variant3::eCrossfadeOnBypass, 1.0f);
    f.Run(1);
    EXPECT_EQ(f.mVariant.GetBypassRamp().GetCurrent(), 0.0f);
    f.Set(Variant3::eBypass, 1.0f);
    EXPECT_EQ(f.Run(1).front(), 0.0f);
    const int softResets = f.Alt(0).mSoftResets;
    f.Set(Variant3::eBypass, 0.0f);
    const std::vector<float> out = f.Run(52);
    EXPECT_NEAR(out[1199], 0.5f, 1e-3f);
    EXPECT_EQ(out.back(), 1.0f);
    // Releasing the bypass resets the running alternative softly.
    EXPECT_EQ(f.Alt(0).mSoftResets, softResets + 1);
}

TEST(ModuleVariantSwitch, FadeOutSwitchFadeIn)
{
    SVariantFixture f;
    f.Set(Variant3::eFadeOnModuleChange, 1.0f);
    f.mVariant.Init(kFs, kBlock);
    f.Run(1);
    f.Set(Variant3::eModuleType, 2.0f);
    const int resetsBefore = f.Alt(2).mSoftResets;
    const std::vector<float> out = f.Run(60);
    // 1200 samples of alternative 0 (level 1) falling to 0, then alternative 2 (level 3) rising over 1200.
    EXPECT_NEAR(out[599], 0.5f, 1e-3f);
    EXPECT_NEAR(out[1199], 0.0f, 1e-6f);
    EXPECT_NEAR(out[1200 + 599], 1.5f, 3e-3f);
    EXPECT_EQ(out[2400], 3.0f);
    EXPECT_EQ(f.Alt(2).mSoftResets, resetsBefore + 1);
    EXPECT_EQ(f.Alt(0).mProcessed, 1 + 25);
    EXPECT_EQ(f.mVariant.GetRunningAlternative(), 2u);
}

TEST(ModuleVariantSwitch, ImmediateSwitchResetsTheNewAlternative)
{
    SVariantFixture f;
    f.mVariant.Init(kFs, kBlock);
    f.Run(2);
    f.Set(Variant3::eModuleType, 1.0f);
    const std::vector<float> out = f.Run(1);
    EXPECT_EQ(out.front(), 2.0f);
    EXPECT_EQ(f.Alt(1).mSoftResets, 1);
}

TEST(ModuleVariantSwitch, ResetDuringPendingFadeDropsTheFade)
{
    SVariantFixture f;
    f.Set(Variant3::eFadeOnModuleChange, 1.0f);
    f.mVariant.Init(kFs, kBlock);
    f.Run(1);
    f.Set(Variant3::eModuleType, 1.0f);
    f.Run(3);
    const int oldResets = f.Alt(0).mSoftResets;
    const int newResets = f.Alt(1).mSoftResets;
    f.mVariant.Reset(false);
    EXPECT_EQ(f.Alt(0).mSoftResets, oldResets + 1);
    EXPECT_EQ(f.Alt(1).mSoftResets, newResets);
    EXPECT_EQ(f.mVariant.GetRunningAlternative(), 1u);
    EXPECT_EQ(f.Run(1).front(), 2.0f);
}

TEST(ModuleVariantSwitch, IdleAlternativeAppliesChangesOnceWhenItRuns)
{
    SVariantFixture f;
    f.mVariant.Init(kFs, kBlock);
    f.Run(1);
    const uint32_t p0OfB = 2;
    for (float v : {0.1f, 0.2f, 0.3f})
    {
        f.mVariant.SetParameterNormalized(p0OfB, v);
        f.Run(1);
    }
    EXPECT_EQ(f.Alt(1).mUpdates, 0);
    f.Set(Variant3::eModuleType, 1.0f);
    f.Run(3);
    EXPECT_EQ(f.Alt(1).mAppliedChanges, 1);
    EXPECT_FLOAT_EQ(f.Alt(1).GetParameterNormalized(0), 0.3f);
}

TEST(ModuleVariantSwitch, OutOfRangeTypeRunsNothing)
{
    SVariantFixture f;
    f.mVariant.Init(kFs, kBlock);
    f.mVariant.GetOwnParameter(Variant3::eModuleType).SetPlainValue(7.0f);
    f.mVariant.Reset(true);
    const ModuleBlock block = f.mHarness.Block();
    EXPECT_TRUE(f.mVariant.UpdateParameters(block));
    EXPECT_FALSE(f.mVariant.Process(block));
}

TEST(IOSubsetAdapter, ShowsFewerChannelsThanTheModuleUses)
{
    IOSubset<CProbe, 8, 2> wrapped("W", 8u, 1.0f, 4u);
    EXPECT_EQ(wrapped.GetNumInputs(), 8u);
    EXPECT_EQ(wrapped.GetNumOutputs(), 2u);
    CBlockRig harness(10, 3, kBlock);
    wrapped.Init(kFs, kBlock);
    Quorvel::dsp::RunModuleBlock(wrapped, harness.Block());
    ModuleBlock block = harness.Block();
    block.mNumOutputs = 2;
    ASSERT_TRUE(wrapped.Process(block));
    ASSERT_EQ(wrapped.mInputs.size(), 8u);
    ASSERT_EQ(wrapped.mOutputs.size(), 4u);
    EXPECT_EQ(wrapped.mInputs[7], harness.In(7));
    EXPECT_EQ(wrapped.mOutputs[1], harness.Out(1));
    EXPECT_EQ(wrapped.mOutputs[2], nullptr);
    EXPECT_EQ(wrapped.mOutputs[3], nullptr);
}

TEST(ModuleVariantFilters, CarriesFiltersWithoutAllocating)
{
    using Quorvel::dsp::MultiModeFilter;
    ModuleVariant<2, 2, MultiModeFilter, IOSubset<CProbe, 8, 2>> variant(
        "FilterVariant", std::make_tuple("MultiModeFilter"), std::make_tuple("Probe", 8u, 1.0f, 4u));
    EXPECT_EQ(variant.GetNumInputs(), 13u);
    EXPECT_EQ(variant.GetNumParameters(), 12u + 2u + 5u);
    variant.GetChild<0>().SetModeList({1, 5});
    variant.SetParameterNormalized(0, 1.0f);
    variant.SetParameterValue(2, 500.0f);
    variant.Init(kFs, kBlock);
    CBlockRig harness(13, 2, kBlock);
    const std::vector<float> out = Render(variant, harness, Impulse(8192));
    const CSpectrum spectrum(out, kFs);
    EXPECT_GT(spectrum.Db(100.0f), spectrum.Db(5000.0f) + 30.0);

    variant.SetParameterValue(variant.GetVariantParameterId(decltype(variant)::eFadeOnModuleChange), 1.0f);
    enginetest::CAllocationCounter counter;
    for (uint32_t b = 0; b < 100; ++b)
    {
        if (b == 10 || b == 70)
        {
            variant.SetParameterValue(variant.GetVariantParameterId(decltype(variant)::eModuleType),
                                      b == 10 ? 1.0f : 0.0f);
        }
        Quorvel::dsp::RunModuleBlock(variant, harness.Block());
    }
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
