#include "tessaroprocessor/filters/FilterChain.h"

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/distortion/BitCrusher.h"
#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::ModuleParam;
using Quorvel::dsp::MultiModeFilter;
using Quorvel::dsp::UnitModule;
using Quorvel::engine::FilterChain;
using Quorvel::engine::SFilterChainSetup;
using Quorvel::engine::WithDryWet;
using Quorvel::engine::WithFilters;

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;

// A leaf that writes a constant level to outputs 0-1 and records the channels it was given.
class CProbe : public UnitModule
{
public:
    explicit CProbe(std::string name, float level = 0.25f, uint32_t inputs = 10)
        : UnitModule(std::move(name), inputs, 2, {ModuleParam("P0")}), mLevel(level)
    {
    }
    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const ModuleBlock&) override { return mAccept; }
    bool Process(const ModuleBlock& block) override
    {
        ++mProcessed;
        mFirstInput = block.mInputs[0];
        mLastInput = block.mInputs[block.mNumInputs - 1];
        for (uint32_t c = 0; c < 2; ++c)
        {
            std::fill(block.mOutputs[c], block.mOutputs[c] + block.mNumFrames, mLevel);
        }
        return true;
    }

    float mLevel;
    bool mAccept = true;
    int mProcessed = 0;
    const float* mFirstInput = nullptr;
    const float* mLastInput = nullptr;
};

using CMixed = WithDryWet<CProbe, 0, 2, 0>;
using CCrusherEffect =
    WithDryWet<WithFilters<Quorvel::engine::IOSubset<Quorvel::dsp::BitCrusher, 10, 2>, 2, true>, 0, 2, 0>;

SFilterChainSetup<2> CrusherSetup()
{
    SFilterChainSetup<2> setup;
    setup.mModes = {5, 3};
    setup.mFilterNames = {"HP", "LP"};
    return setup;
}

// Runs `blocks` blocks of the constant input `x` and returns output 0 of the last one.
std::vector<float> RunConstant(Quorvel::dsp::Module& module, CBlockRig& harness, float x, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        std::fill(harness.In(0), harness.In(0) + harness.Frames(), x);
        std::fill(harness.In(1), harness.In(1) + harness.Frames(), x);
        RunModuleBlock(module, harness.Block());
    }
    return std::vector<float>(harness.Out(0), harness.Out(0) + harness.Frames());
}

TEST(WithDryWetMix, LinearCrossfadeOfDryInputAndChild)
{
    // Child level 0.25, dry input 1: y = 1 + w (0.25 - 1).
    struct SCase
    {
        float mWet;
        float mExpected;
    };
    for (const SCase c : {SCase{0.0f, 1.0f}, SCase{1.0f, 0.25f}, SCase{0.5f, 0.625f}})
    {
        SCOPED_TRACE(c.mWet);
        CMixed fx("Fx", 0.25f, 4u);
        fx.SetParameterNormalized(1, c.mWet);
        fx.Init(kFs, kBlock);
        CBlockRig harness(5, 2, kBlock);
        const std::vector<float> out = RunConstant(fx, harness, 1.0f, 1);
        // The smoother starts at the parameter's value: no glide in the first block.
        EXPECT_FLOAT_EQ(out.front(), c.mExpected);
        EXPECT_FLOAT_EQ(out.back(), c.mExpected);
        EXPECT_FLOAT_EQ(harness.Out(1)[7], c.mExpected);
        EXPECT_EQ(fx.GetInner().mProcessed, 1);
    }
}

TEST(WithDryWetMix, InPlaceProcessingKeepsTheDrySignalForTheMix)
{
    CMixed fx("Fx", 0.25f, 4u);
    fx.Init(kFs, kBlock);
    CBlockRig harness(5, 2, kBlock);
    std::fill(harness.In(0), harness.In(0) + kBlock, 1.0f);
    ModuleBlock block = harness.Block();
    float* inPlace[2] = {harness.In(0), harness.In(1)};
    block.mOutputs = inPlace;
    RunModuleBlock(fx, block);
    // "DryWet" is 0: the output is the dry input although the child wrote over it.
    EXPECT_FLOAT_EQ(harness.In(0)[10], 1.0f);
}

TEST(WithDryWetMix, AmountGlidesWithTwoMillisecondTimeConstant)
{
    CMixed fx("Fx", 1.0f, 4u);
    fx.Init(kFs, kBlock);
    CBlockRig harness(5, 2, kBlock);
    RunConstant(fx, harness, 0.0f, 1);
    fx.SetParameterNormalized(1, 1.0f);
    std::vector<float> out;
    for (int b = 0; b < 3; ++b)
    {
        const std::vector<float> block = RunConstant(fx, harness, 0.0f, 1);
        out.insert(out.end(), block.begin(), block.end());
    }
    // Sample k (from 1) of the glide is 1 - exp(-k / 96).
    for (size_t k : {1u, 48u, 96u, 143u})
    {
        EXPECT_NEAR(out[k - 1], 1.0 - std::exp(-static_cast<double>(k) / 96.0), 1e-5) << k;
    }
    // It lands exactly on the target.
    const std::vector<float> late = RunConstant(fx, harness, 0.0f, 400);
    EXPECT_EQ(late.back(), 1.0f);
    EXPECT_EQ(fx.GetMixSmoother().GetCurrent(), 1.0);
}

TEST(WithDryWetMix, ModulationIsAddedAndClamped)
{
    struct SCase
    {
        float mWet;
        float mExpected;
    };
    for (const SCase c : {SCase{0.9f, 1.0f}, SCase{0.2f, 0.5f}})
    {
        CMixed fx("Fx", 1.0f, 4u);
        fx.SetParameterNormalized(1, c.mWet);
        fx.Init(kFs, kBlock);
        CBlockRig harness(5, 2, kBlock);
        harness.Modulate(4, 0.3f);
        const std::vector<float> out = RunConstant(fx, harness, 0.0f, 200);
        EXPECT_NEAR(out.back(), c.mExpected, 1e-6) << c.mWet;
    }
}

TEST(WithDryWetMix, SkippedChildStillMixesAndAnswersFalse)
{
    CMixed fx("Fx", 0.25f, 4u);
    fx.SetParameterNormalized(1, 0.5f);
    fx.Init(kFs, kBlock);
    fx.GetInner().mAccept = false;
    CBlockRig harness(5, 2, kBlock);
    std::fill(harness.Out(0), harness.Out(0) + kBlock, 3.0f);
    std::fill(harness.In(0), harness.In(0) + kBlock, 1.0f);
    EXPECT_FALSE(fx.Process(harness.Block()));
    EXPECT_FLOAT_EQ(harness.Out(0)[0], 2.0f);
    EXPECT_EQ(fx.GetInner().mProcessed, 0);
}

TEST(WithFiltersRouting, RoutingOrdersTheModuleAndTheFilters)
{
    for (float routing : {0.0f, 1.0f})
    {
        SCOPED_TRACE(routing);
        WithFilters<CProbe, 2, true> composed("", CrusherSetup());
        ASSERT_EQ(composed.GetNumInputs(), 12u);
        composed.GetChain().GetFilter<0>().SetParameterValue(MultiModeFilter::eFreq, 20.0f);
        composed.GetChain().GetFilter<1>().SetParameterValue(MultiModeFilter::eFreq, 20000.0f);
        composed.SetParameterValue(composed.GetNumParameters() - 1, routing);
        composed.Init(kFs, kBlock);
        CBlockRig harness(12, 2, kBlock);
        const std::vector<float> out = RunConstant(composed, harness, 0.0f, 400);
        const CProbe& probe = composed.GetModule();
        ASSERT_GT(probe.mProcessed, 0);
        EXPECT_EQ(probe.mLastInput, harness.In(9));
        if (routing == 0.0f)
        {
            // The probe works in place on the filtered signal and its constant level is the result.
            EXPECT_EQ(probe.mFirstInput, harness.Out(0));
            EXPECT_FLOAT_EQ(out.back(), 0.25f);
        }
        else
        {
            // The constant (DC) level of the probe is removed by the 20 Hz high-pass that follows it.
            EXPECT_EQ(probe.mFirstInput, harness.In(0));
            EXPECT_LT(std::fabs(out.back()), 0.01f);
        }
    }
}

TEST(FilterChainSound, HighPassThenLowPassInSeries)
{
    FilterChain<2, true> chain("", {"HP", "LP"}, {5, 3});
    EXPECT_EQ(chain.GetFilter<0>().GetModeList(), std::vector<int32_t>{5});
    EXPECT_EQ(chain.GetFilter<1>().GetModeList(), std::vector<int32_t>{3});
    chain.SetParameterValue(MultiModeFilter::eFreq, 200.0f);
    chain.SetParameterValue(12 + MultiModeFilter::eFreq, 2000.0f);
    chain.Init(kFs, kBlock);
    CBlockRig harness(4, 2, kBlock);
    const std::vector<float> left = Render(chain, harness, Impulse(16384));
    const CSpectrum spectrum(left, kFs);
    EXPECT_NEAR(spectrum.Db(630.0f), 0.0, 2.0);
    EXPECT_LT(spectrum.Db(20.0f), -35.0);    // 12 dB/oct, over three octaves below
    EXPECT_LT(spectrum.Db(16000.0f), -50.0); // 36 dB/oct, three octaves above
    // Both channels are filtered (the filters are stereo).
    EXPECT_NEAR(CSpectrum(Render(chain, harness, Impulse(16384), 1), kFs).Db(20.0f), spectrum.Db(20.0f), 1.0);
}

TEST(BitCrusherComposition, IdsNamesAndCounts)
{
    CCrusherEffect fx("BitCrusher", CrusherSetup());
    EXPECT_EQ(fx.GetNumInputs(), 13u);
    EXPECT_EQ(fx.GetNumOutputs(), 2u);
    EXPECT_EQ(fx.GetMixInput(), 12u);
    EXPECT_EQ(fx.GetNumParameters(), 42u);
    EXPECT_EQ(fx.GetInner().GetNumInputs(), 12u);
    EXPECT_EQ(fx.GetInner().GetChain().GetNumInputs(), 4u);
    struct SName
    {
        uint32_t mId;
        const char* mName;
    };
    const SName names[] = {{0, "BitCrusher_Wet"},
                           {16, "BitCrusher_HP_Stereo"},
                           {30, "BitCrusher_LP_Freq"},
                           {40, "BitCrusher_FilterChainRouting"},
                           {41, "BitCrusher_DryWet"}};
    for (const SName& n : names)
    {
        Quorvel::dsp::FixedParamNameBuffer<128> buffer;
        fx.GetParameterName(n.mId, buffer);
        EXPECT_EQ(buffer.GetView(), n.mName);
    }
    EXPECT_FLOAT_EQ(fx.GetParameterNormalized(16), 1.0f); // HP "Stereo"
    EXPECT_FLOAT_EQ(fx.GetParameterNormalized(28), 1.0f); // LP "Stereo"
}

TEST(BitCrusherComposition, FiniteAfterSilenceWithoutAllocation)
{
    CCrusherEffect fx("BitCrusher", CrusherSetup());
    fx.SetParameterValue(16 + MultiModeFilter::eFreq, 100.0f);
    fx.SetParameterNormalized(41, 1.0f);
    fx.Init(kFs, kBlock);
    CBlockRig harness(13, 2, kBlock);
    std::vector<float> input = Sine(kBlock * 100, 500.0f, kFs, 0.8f);
    input.resize(static_cast<size_t>(kBlock) * 5000, 0.0f);
    std::vector<float> out(input.size());
    enginetest::CAllocationCounter counter;
    for (size_t start = 0; start < input.size(); start += kBlock)
    {
        std::copy(input.begin() + start, input.begin() + start + kBlock, harness.In(0));
        std::copy(input.begin() + start, input.begin() + start + kBlock, harness.In(1));
        RunModuleBlock(fx, harness.Block());
        std::copy(harness.Out(0), harness.Out(0) + kBlock, out.begin() + start);
    }
    EXPECT_EQ(counter.Count(), 0u);
    EXPECT_GT(Rms(out, 0, kBlock * 100), 0.01f);
    const std::vector<float> tail(out.end() - kBlock, out.end());
    EXPECT_TRUE(AllFinite(tail));
    EXPECT_TRUE(NoDenormals(tail));
}

} // namespace
