#include "tessaroprocessor/filters/FilterContainer.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/filters/FilterEffects.h"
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
using Quorvel::dsp::MultiModeFilter;
using Quorvel::dsp::MultiModeFilterPresetHexaloomFX;
using Quorvel::dsp::Waveshaper;
using Quorvel::Processor::FilterContainer;
using Quorvel::Processor::FilterVariant;
using Quorvel::Processor::MultiModeFilterFX;

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;
using Section1 = FilterContainer<1>;
using Section3 = FilterContainer<3>;

template <uint32_t N>
std::unique_ptr<FilterContainer<N>> MakeSection()
{
    auto section = std::make_unique<FilterContainer<N>>("Filter", FilterContainer<N>::kNumInputs, 2,
                                                        FilterContainer<N>::MakeParameters());
    section->ApplyStandardConfiguration();
    section->SetParameterNormalized(6 + FilterVariant::OwnId(FilterVariant::eCutoff), 0.5f);
    return section;
}

TEST(FilterContainer, IdsNamesAndLinks)
{
    auto one = MakeSection<1>();
    auto three = MakeSection<3>();
    EXPECT_EQ(one->GetNumParameters(), 217u);
    EXPECT_EQ(three->GetNumParameters(), 220u);
    EXPECT_EQ(one->GetNumInputs(), 23u);
    EXPECT_EQ(three->GetNumInputs(), 27u);
    EXPECT_EQ(ParamName(*one, 5), "Filter_Waveshaper_AutoComp");
    EXPECT_EQ(ParamName(*one, 6), "Filter_FilterVariant_MultiModeFilter_Stereo");
    EXPECT_EQ(ParamName(*one, 213), "Filter_FilterVariant_ComputeFeedback");
    EXPECT_EQ(ParamName(*one, 214), "Filter_Drive");
    EXPECT_EQ(ParamName(*one, 216), "Filter_FilterBypass");
    EXPECT_EQ(ParamName(*three, 217), "Filter_SplitBypass2");
    EXPECT_EQ(ParamName(*three, 219), "Filter_FilterBypass");
    EXPECT_EQ(ParamName(*one, 217), "");

    // Standard configuration and links.
    EXPECT_NEAR(one->GetParameterValue(Waveshaper::eOutGain), -6.7f, 1e-5f);
    one->SetParameterNormalized(214, 0.5f);
    EXPECT_FLOAT_EQ(one->GetParameterValue(Waveshaper::eDrive), 14.0f);
    one->SetParameterNormalized(216, 1.0f);
    EXPECT_FLOAT_EQ(one->GetParameterNormalized(192), 1.0f);
    three->SetParameterNormalized(218, 1.0f);
    EXPECT_FLOAT_EQ(three->GetParameterNormalized(213), 1.0f);
}

TEST(FilterContainer, DriveCompensationCurve)
{
    EXPECT_FLOAT_EQ(Section1::DriveGain(0.0f), 1.0f);
    EXPECT_NEAR(Section1::DriveGain(0.75f), 0.510397f, 1e-6f);
    EXPECT_FLOAT_EQ(Section1::DriveGain(0.8f), 0.5f);
    EXPECT_FLOAT_EQ(Section1::DriveGain(1.0f), 0.5f);
    EXPECT_NEAR(Section1::DriveGain(0.25f), 0.5f * (0.7943282f + 0.7079458f), 1e-6f);
}

TEST(FilterContainer, WithoutDriveTheWaveshaperRestsAndTheVariantRunsBetweenGainStages)
{
    auto section = MakeSection<1>();
    section->Init(kFs, kBlock);
    FilterVariant reference("FilterVariant");
    reference.SetParameterNormalized(FilterVariant::OwnId(FilterVariant::eCutoff), 0.5f);
    reference.Init(kFs, kBlock);

    CBlockRig harness(Section1::kNumInputs, 2, kBlock);
    CBlockRig referenceHarness(FilterVariant::kNumInputs, 2, kBlock);
    const std::vector<float> x = Sine(kBlock * 50, 700.0f, kFs);
    const std::vector<float> y = Render(*section, harness, x);
    std::vector<float> attenuated(x);
    for (float& v : attenuated)
    {
        v *= Section1::kInputAttenuation;
    }
    const std::vector<float> expected = Render(reference, referenceHarness, attenuated);
    for (size_t n = 0; n < x.size(); ++n)
    {
        ASSERT_NEAR(y[n], expected[n] * Section1::kOutputGain, 1e-5f) << n;
    }
    EXPECT_TRUE(section->GetWaveshaper().IsResetPending());
    EXPECT_EQ(section->GetEngageRamp().GetCurrent(), 0.0f);
}

TEST(FilterContainer, DriveStageFadesInAndOutOver50Milliseconds)
{
    auto section = MakeSection<1>();
    section->SetParameterNormalized(Section1::kFirstOwnId + Section1::kOwnDrive, 0.75f);
    section->SetParameterNormalized(Section1::kFirstOwnId + Section1::kOwnFilterBypass, 1.0f);
    section->Init(kFs, kBlock);
    CBlockRig harness(Section1::kNumInputs, 2, kBlock);
    const std::vector<float> x = Sine(kBlock * 10, 300.0f, kFs, 0.5f);
    Render(*section, harness, x);
    EXPECT_EQ(section->GetEngageRamp().GetCurrent(), 0.0f);
    EXPECT_NEAR(section->GetDriveGain(), 0.510397f, 1e-5f);

    // Releasing the bypass engages the drive stage: halfway after 25 ms, complete after 50 ms (and one block).
    section->SetParameterNormalized(Section1::kFirstOwnId + Section1::kOwnFilterBypass, 0.0f);
    Render(*section, harness, Sine(1200, 300.0f, kFs, 0.5f));
    EXPECT_NEAR(section->GetEngageRamp().GetCurrent(), 0.5f, 0.01f);
    std::vector<float> y = Render(*section, harness, Sine(1248, 300.0f, kFs, 0.5f));
    EXPECT_EQ(section->GetEngageRamp().GetCurrent(), 1.0f);
    EXPECT_FALSE(section->GetWaveshaper().IsResetPending());
    EXPECT_TRUE(AllFinite(y));

    // The bypass also bypasses the variant through its link and fades the drive out.
    section->SetParameterNormalized(Section1::kFirstOwnId + Section1::kOwnFilterBypass, 1.0f);
    EXPECT_FLOAT_EQ(section->GetParameterNormalized(Section1::kVariantBypassId), 1.0f);
    Render(*section, harness, Sine(2448, 300.0f, kFs, 0.5f));
    EXPECT_EQ(section->GetEngageRamp().GetCurrent(), 0.0f);
}

TEST(FilterContainer, SplitBypassRoutesPairsAroundTheSection)
{
    auto section = MakeSection<3>();
    for (uint32_t k = 0; k < 3; ++k)
    {
        section->SetParameterNormalized(Section3::kFirstOwnId + Section3::kOwnFirstSplit + k, 1.0f);
    }
    section->Init(kFs, kBlock);
    CBlockRig harness(Section3::kNumInputs, 2, kBlock);
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        for (uint32_t c = 0; c < 6; ++c)
        {
            harness.In(c)[i] = 0.1f * static_cast<float>(c + 1) * std::sin(0.05f * static_cast<float>(i));
        }
    }
    for (int b = 0; b < 20; ++b)
    {
        RunModuleBlock(*section, harness.Block());
    }
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        EXPECT_NEAR(harness.Out(0)[i], harness.In(0)[i] + harness.In(2)[i] + harness.In(4)[i], 1e-6f);
        EXPECT_NEAR(harness.Out(1)[i], harness.In(1)[i] + harness.In(3)[i] + harness.In(5)[i], 1e-6f);
    }
}

TEST(FilterContainer, FeedbackTapsAreWrittenOnlyWhenSetAndEnabled)
{
    auto section = MakeSection<3>();
    section->SetParameterNormalized(Section3::kFirstOwnId + Section3::kOwnComputeFeedback, 1.0f);
    section->Init(kFs, kBlock);
    CBlockRig harness(Section3::kNumInputs, 2, kBlock);
    std::vector<float> tapA(kBlock, 9.0f);
    std::vector<float> tapB(kBlock, 9.0f);
    std::array<float*, 2> taps{tapA.data(), tapB.data()};
    std::fill(harness.In(0), harness.In(0) + kBlock, 1.0f);
    std::fill(harness.In(1), harness.In(1) + kBlock, 0.5f);
    ModuleBlock block = harness.Block();
    block.mFeedback = taps.data();
    block.mNumFeedback = 2;
    RunModuleBlock(*section, block);
    EXPECT_EQ(tapA[0], 9.0f);

    section->SetFeedbackIndexes(1, 0);
    RunModuleBlock(*section, block);
    EXPECT_NEAR(tapB[0], 0.75f * Section3::kInputAttenuation, 1e-6f);
    EXPECT_NE(tapA[kBlock - 1], 9.0f);

    // An index past the block's feedback channels disables both taps.
    std::fill(tapA.begin(), tapA.end(), 9.0f);
    section->SetFeedbackIndexes(0, 2);
    RunModuleBlock(*section, block);
    EXPECT_EQ(tapA[0], 9.0f);
}

TEST(FilterContainer, AllocatesNothingPerBlock)
{
    auto section = MakeSection<3>();
    section->Init(kFs, kBlock);
    CBlockRig harness(Section3::kNumInputs, 2, kBlock);
    harness.Modulate(6, 0.4f);
    size_t allocations = 0;
    for (int b = 0; b < 100; ++b)
    {
        enginetest::CAllocationCounter counter;
        RunModuleBlock(*section, harness.Block());
        allocations += counter.Count();
    }
    EXPECT_EQ(allocations, 0u);
}

TEST(MultiModeFilterFX, LayoutAndDryWetMix)
{
    MultiModeFilterFX fx("FX");
    EXPECT_EQ(fx.GetNumParameters(), 218u);
    EXPECT_EQ(fx.GetNumInputs(), 9u);
    EXPECT_EQ(ParamName(fx, 217), "FX_DryWet");
    EXPECT_EQ(ParamName(fx, 214), "FX_FX_Drive");
    // "ComputeFeedback" is on from construction, also in the variant.
    EXPECT_FLOAT_EQ(fx.GetParameterNormalized(215), 1.0f);
    EXPECT_FLOAT_EQ(fx.GetParameterNormalized(213), 1.0f);
    EXPECT_FLOAT_EQ(fx.GetParameterValue(217), 0.0f);
    // Input spread: effect input 5 reaches section inputs 4, 15 and 18.
    fx.SetParameterNormalized(6 + FilterVariant::OwnId(FilterVariant::eCutoff), 0.4f);
    fx.Init(kFs, kBlock);
    CBlockRig harness(MultiModeFilterFX::kNumInputs, 2, kBlock);
    const std::vector<float> x = Sine(kBlock * 20, 6000.0f, kFs);
    EXPECT_EQ(Render(fx, harness, x), x);
    EXPECT_EQ(fx.GetSectionInputs()[4], harness.In(5));
    EXPECT_EQ(fx.GetSectionInputs()[18], harness.In(5));
    EXPECT_EQ(fx.GetSectionInputs()[22], harness.In(8));
    EXPECT_EQ(fx.GetSectionInputs()[5], nullptr);

    // Fully wet: the filtered signal (a low cutoff takes most of the 6 kHz tone away).
    fx.SetParameterValue(217, 1.0f);
    const std::vector<float> y = Render(fx, harness, Sine(kBlock * 200, 6000.0f, kFs));
    EXPECT_LT(Rms(y, 4800, y.size()), 0.2f * Rms(x, 0, x.size()));
    EXPECT_TRUE(AllFinite(y));
}

TEST(MultiModeFilterPresetHexaloomFX, ModeAndSlopeSelectTheFilterMode)
{
    struct SCase
    {
        float mMode;
        float mSlope;
        int32_t mId;
    };
    for (const SCase& c : {SCase{0, 12, 1}, SCase{0, 24, 2}, SCase{1, 36, 7}, SCase{2, 36, 11}, SCase{2, 12, 9},
                           SCase{3, 24, 19}, SCase{4, 12, 20}, SCase{0, 13, -1}})
    {
        EXPECT_EQ(MultiModeFilterPresetHexaloomFX::ModeIdFor(c.mMode, c.mSlope), c.mId) << c.mMode << " " << c.mSlope;
    }

    MultiModeFilterPresetHexaloomFX fx("P");
    EXPECT_EQ(fx.GetNumParameters(), 18u);
    EXPECT_EQ(ParamName(fx, 16), "P_Slope");
    EXPECT_EQ(ParamName(fx, 0), "P_MultiModeFilter_Stereo");
    fx.SetParameterValue(12 + MultiModeFilterPresetHexaloomFX::eMode, 2.0f);
    fx.SetParameterValue(12 + MultiModeFilterPresetHexaloomFX::eSlope, 24.0f);
    fx.SetParameterNormalized(12 + MultiModeFilterPresetHexaloomFX::eFreq, 0.37f);
    EXPECT_NEAR(fx.GetParameterValue(MultiModeFilter::eFreq),
                fx.GetParameterValue(12 + MultiModeFilterPresetHexaloomFX::eFreq), 1e-3f);
    fx.Init(kFs, kBlock);
    CBlockRig harness(MultiModeFilterPresetHexaloomFX::kNumInputs, 2, kBlock);
    const std::vector<float> x = Sine(kBlock * 10, 500.0f, kFs);
    // "Wet" 0: the dry input exactly.
    EXPECT_EQ(Render(fx, harness, x), x);
    EXPECT_EQ(fx.GetFilter().GetActiveModeId(), MultiModeFilter::eBandPass24);
}

} // namespace
