#include "tessaroprocessor/filters/FilterVariant.h"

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
using Quorvel::Processor::FilterVariant;

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;

constexpr uint32_t Own(FilterVariant::EOwnParam p)
{
    return FilterVariant::OwnId(p);
}
constexpr uint32_t Variant(uint32_t p)
{
    return FilterVariant::kNumAlternativeParams + p;
}

class FilterVariantTest : public ::testing::Test
{
protected:
    FilterVariantTest() : mHarness(FilterVariant::kNumInputs, 2, kBlock) {}

    void Init() { mVariant.Init(kFs, kBlock); }
    std::vector<float> Run(const std::vector<float>& x, const std::function<void(uint32_t)>& before = {})
    {
        return Render(mVariant, mHarness, x, 0, before);
    }

    FilterVariant mVariant{"FilterVariant"};
    CBlockRig mHarness;
};

TEST_F(FilterVariantTest, ParameterLayoutNamesAndDefaults)
{
    EXPECT_EQ(mVariant.GetNumParameters(), 208u);
    EXPECT_EQ(mVariant.GetNumInputs(), 19u);
    EXPECT_EQ(mVariant.GetNumOutputs(), 2u);
    EXPECT_EQ(mVariant.GetNumChildParameters(), 185u);
    EXPECT_EQ((std::vector<uint32_t>{
                  mVariant.GetChildFirstId<0>(), mVariant.GetChildFirstId<1>(), mVariant.GetChildFirstId<2>(),
                  mVariant.GetChildFirstId<3>(), mVariant.GetChildFirstId<4>(), mVariant.GetChildFirstId<5>(),
                  mVariant.GetChildFirstId<6>(), mVariant.GetChildFirstId<7>(), mVariant.GetChildFirstId<8>()}),
              (std::vector<uint32_t>{0, 12, 25, 37, 48, 53, 61, 173, 179}));
    // The own input slices behind the two shared audio inputs.
    EXPECT_EQ(mVariant.GetAlternativeInputStart(1), 7u);
    EXPECT_EQ(mVariant.GetAlternativeInputStart(8), 45u);

    struct SName
    {
        uint32_t mId;
        const char* mName;
    };
    for (const SName& n :
         {SName{1, "FilterVariant_MultiModeFilter_Mode"}, SName{12, "FilterVariant_Ripple_Waveshaper_Drive"},
          SName{18, "FilterVariant_Ripple_Amount"}, SName{48, "FilterVariant_PhaserFilter_Freq"},
          SName{53, "FilterVariant_LofiFilter_DownSampleFreq"}, SName{171, "FilterVariant_RageFilter_Resonance"},
          SName{184, "FilterVariant_MS20VCF_LimitResonance"}, SName{185, "FilterVariant_ModuleType"},
          SName{186, "FilterVariant_Bypass"}, SName{190, "FilterVariant_Cutoff"}, SName{197, "FilterVariant_AllTypes"},
          SName{202, "FilterVariant_RageFilter_Distortion_Disto_DriveFeedback"},
          SName{207, "FilterVariant_ComputeFeedback"}})
    {
        EXPECT_EQ(ParamName(mVariant, n.mId), n.mName) << n.mId;
    }
    EXPECT_EQ(ParamName(mVariant, 208), "");

    // Values after construction.
    EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(Variant(FilterVariant::eCopyOnBypass)), 1.0f);
    EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(Variant(FilterVariant::eCrossfadeOnBypass)), 1.0f);
    EXPECT_FLOAT_EQ(mVariant.GetParameterValue(Own(FilterVariant::eCutoff)), 20.0f);
    EXPECT_FLOAT_EQ(mVariant.GetParameterValue(Own(FilterVariant::eKeyTrackMultiplier)), 0.0f);
    EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(FilterVariant::kRageStereoId), 1.0f);
    EXPECT_EQ(mVariant.GetChild<0>().GetModeList().size(), 17u);
    // Re-ranged parameters of the alternatives.
    EXPECT_FLOAT_EQ(mVariant.GetParameterValue(4), 0.5f);    // multimode "Q" 0.5..15
    EXPECT_FLOAT_EQ(mVariant.GetParameterValue(175), 5.0f);  // surgeon "Width" 5..50
    EXPECT_FLOAT_EQ(mVariant.GetParameterValue(176), 70.0f); // surgeon "WidthBP" 70..200
    EXPECT_FLOAT_EQ(mVariant.GetParameterValue(53), 44.0f);  // lo-fi "DownSampleFreq" 44..44100
}

TEST_F(FilterVariantTest, CutoffAndResonanceReachEveryLinkedAlternative)
{
    mVariant.SetParameterNormalized(Own(FilterVariant::eCutoff), 0.6f);
    mVariant.SetParameterNormalized(Own(FilterVariant::eResonance), 0.3f);
    const float cutoffHz = mVariant.GetParameterValue(Own(FilterVariant::eCutoff));
    for (uint32_t id : {2u, 19u, 31u, 39u, 48u, 63u, 173u, 179u})
    {
        EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(id), 0.6f) << id;
        // One cutoff law for all of them.
        EXPECT_NEAR(mVariant.GetParameterValue(id), cutoffHz, cutoffHz * 1e-5f) << id;
    }
    for (uint32_t id : {4u, 20u, 32u, 41u, 42u, 43u, 44u, 49u, 171u, 180u})
    {
        EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(id), 0.3f) << id;
    }
    mVariant.SetParameterNormalized(Own(FilterVariant::eSurgeonSpread), 0.25f);
    EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(175), 0.25f);
    EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(176), 0.25f);
}

TEST_F(FilterVariantTest, AllTypesSelectsTheFilterAndItsSubModeAfterTheFade)
{
    struct SCase
    {
        float mAllTypes;
        uint32_t mType;
        uint32_t mSubId;
        float mSubValue;
    };
    const SCase cases[] = {
        {5, 0, FilterVariant::kMultiModeModeId, 5},
        {18, 1, FilterVariant::kRippleAmountId, 1},
        {20, 2, 0, 0},
        {21, 3, FilterVariant::kMultiPeakModeId, 1},
        {27, 3, FilterVariant::kMultiPeakModeId, 0},
        {28, 4, 0, 0},
        {29, 5, 0, 0},
        {33, 6, FilterVariant::kRagePresetDistoId, 3},
        {35, 7, FilterVariant::kSurgeonModeId, 0},
        {36, 7, FilterVariant::kSurgeonModeId, 3},
        {37, 7, FilterVariant::kSurgeonModeId, 1},
        {38, 7, FilterVariant::kSurgeonModeId, 2},
        {39, 8, FilterVariant::kMS20TypeId, 1},
        {40, 8, FilterVariant::kMS20TypeId, 0},
    };
    Init();
    const std::vector<float> x = Sine(kBlock * 10, 200.0f, kFs);
    Run(x);
    for (const SCase& c : cases)
    {
        mVariant.SetParameterValue(Own(FilterVariant::eAllTypes), c.mAllTypes);
        // 100 ms down, the switch, 100 ms up.
        Run(Sine(static_cast<size_t>(kFs * 0.25f), 200.0f, kFs));
        EXPECT_FLOAT_EQ(mVariant.GetParameterValue(Variant(FilterVariant::eModuleType)), static_cast<float>(c.mType))
            << c.mAllTypes;
        EXPECT_EQ(mVariant.GetRunningAlternative(), c.mType) << c.mAllTypes;
        if (c.mSubId != 0)
        {
            EXPECT_FLOAT_EQ(mVariant.GetParameterValue(c.mSubId), c.mSubValue) << c.mAllTypes;
        }
        EXPECT_FLOAT_EQ(mVariant.GetTypeFader().GetCurrent(), 1.0f);
    }
}

TEST_F(FilterVariantTest, EachTypeFiltersFiniteAndTypeChangesFadeWithoutClicks)
{
    mVariant.SetParameterNormalized(Own(FilterVariant::eCutoff), 0.45f);
    mVariant.SetParameterNormalized(Own(FilterVariant::eResonance), 0.2f);
    // The lo-fi filter starts at its lowest sample rate (44 Hz), which leaves almost nothing of the tone.
    mVariant.SetParameterNormalized(FilterVariant::kLofiDownSampleFreqId, 0.9f);
    Init();
    const std::vector<float> x = Sine(static_cast<size_t>(kFs) * 4, 330.0f, kFs, 0.5f);
    // Each type in turn for 0.4 s (AllTypes positions of the nine types).
    const float positions[] = {0, 17, 20, 21, 28, 29, 30, 35, 39};
    std::vector<uint32_t> running;
    const std::vector<float> y =
        Run(x,
            [&](uint32_t block)
            {
                const uint32_t segment = block * kBlock / 19200;
                if (segment < 9 && block * kBlock % 19200 == 0)
                {
                    mVariant.SetParameterValue(Own(FilterVariant::eAllTypes), positions[segment]);
                }
                running.push_back(mVariant.GetRunningAlternative());
            });
    EXPECT_TRUE(AllFinite(y));
    EXPECT_TRUE(NoDenormals(y));
    for (uint32_t type = 0; type < 9; ++type)
    {
        // Every type ran and produced signal in the middle of its segment.
        const size_t mid = static_cast<size_t>(type) * 19200 + 14000;
        EXPECT_EQ(running[mid / kBlock], type);
        EXPECT_GT(Rms(y, mid, mid + 2400), 1e-2f) << "type " << type;
    }
    // The 100 ms fades keep every step small compared with a jump of the 0.5 sine.
    EXPECT_LT(MaxStep(y), 0.35f);
}

TEST_F(FilterVariantTest, KeyTrackingFeedsTheFiltersAndMovesTheCutoff)
{
    mVariant.SetParameterValue(Own(FilterVariant::eKeyTrackNote), 24.0f);
    mVariant.SetParameterNormalized(Own(FilterVariant::eKeyTracking), 1.0f);
    Init();
    Run(std::vector<float>(kBlock, 0.0f));
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(mVariant.GetKeyTrackBuffer()[i], 0.0f);
    }
    mVariant.SetParameterValue(Own(FilterVariant::eKeyTrackNote), 84.0f);
    mVariant.SetParameterValue(Own(FilterVariant::eKeyTrackMultiplier), 12.0f);
    Run(std::vector<float>(kBlock, 0.0f));
    EXPECT_NEAR(mVariant.GetKeyTrackBuffer()[0], 0.6f, 1e-6f);
    // The pitch envelope (input 5) adds 0.6 x amount per unit.
    mVariant.SetParameterNormalized(Own(FilterVariant::ePitchEnvAmount), 0.5f);
    std::fill(mHarness.In(5), mHarness.In(5) + kBlock, 1.0f);
    Run(std::vector<float>(kBlock, 0.0f));
    EXPECT_NEAR(mVariant.GetKeyTrackBuffer()[kBlock - 1], 0.9f, 1e-6f);
    mVariant.SetParameterNormalized(Own(FilterVariant::eKeyTracking), 0.0f);
    Run(std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(mVariant.GetKeyTrackBuffer()[0], 0.0f);
    std::fill(mHarness.In(5), mHarness.In(5) + kBlock, 0.0f);

    // A low-pass multimode filter passes more of a high tone with a higher tracked note.
    auto level = [&](float note)
    {
        FilterVariant variant("FilterVariant");
        variant.SetParameterNormalized(Own(FilterVariant::eCutoff), 0.3f);
        variant.SetParameterNormalized(Own(FilterVariant::eKeyTracking), 1.0f);
        variant.SetParameterValue(Own(FilterVariant::eKeyTrackNote), note);
        variant.SetParameterValue(Own(FilterVariant::eAllTypes), 1.0f);
        variant.Init(kFs, kBlock);
        CBlockRig harness(FilterVariant::kNumInputs, 2, kBlock);
        const std::vector<float> y = Render(variant, harness, Sine(9600, 3000.0f, kFs));
        return Rms(y, 4800, 9600);
    };
    EXPECT_GT(level(96.0f), 2.0f * level(24.0f));
}

TEST_F(FilterVariantTest, BypassCrossfadesToTheDryInput)
{
    mVariant.SetParameterNormalized(Own(FilterVariant::eCutoff), 0.1f);
    Init();
    const std::vector<float> x = Sine(kBlock * 20, 5000.0f, kFs);
    Run(x);
    mVariant.SetParameterNormalized(Variant(FilterVariant::eBypass), 1.0f);
    // 50 ms crossfade (2400 samples), then the dry input.
    Run(Sine(4800, 5000.0f, kFs));
    const std::vector<float> y = Run(x);
    for (size_t n = 0; n < x.size(); ++n)
    {
        ASSERT_FLOAT_EQ(y[n], x[n]) << n;
    }
}

TEST_F(FilterVariantTest, ReadBackParametersFollowTheModulatedValues)
{
    mVariant.SetParameterNormalized(Own(FilterVariant::eComputeFeedback), 1.0f);
    mVariant.SetParameterNormalized(Own(FilterVariant::eCutoff), 1.0f);
    mVariant.SetParameterNormalized(Own(FilterVariant::eResonance), 0.25f);
    Init();
    mHarness.Modulate(2, 0.3f);
    mHarness.Modulate(3, 0.5f);
    Run(std::vector<float>(kBlock, 0.0f));
    EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(Own(FilterVariant::eCutoffFeedback)), 1.0f);
    EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(Own(FilterVariant::eResonanceFeedback)), 0.75f);
    // Off: the read-back keeps its last value.
    mVariant.SetParameterNormalized(Own(FilterVariant::eComputeFeedback), 0.0f);
    mHarness.Modulate(3, 0.0f);
    Run(std::vector<float>(kBlock, 0.0f));
    EXPECT_FLOAT_EQ(mVariant.GetParameterNormalized(Own(FilterVariant::eResonanceFeedback)), 0.75f);
}

TEST_F(FilterVariantTest, AllocatesNothingPerBlock)
{
    Init();
    const ModuleBlock block = mHarness.Block();
    size_t allocations = 0;
    for (uint32_t b = 0; b < 200; ++b)
    {
        enginetest::CAllocationCounter counter;
        if (b % 50 == 0)
        {
            mVariant.SetParameterValue(Own(FilterVariant::eAllTypes), static_cast<float>((b / 50) * 9));
        }
        RunModuleBlock(mVariant, block);
        allocations += counter.Count();
    }
    EXPECT_EQ(allocations, 0u);
}

} // namespace
