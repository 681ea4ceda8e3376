#include "tessaroprocessor/filters/ReverbFilter.h"

#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::ReverbFilter;
using Quorvel::dsp::Waveshaper;

constexpr float kFs = 44100.0f;
constexpr uint32_t kBlock = 44;
// Own parameters follow the waveshaper's six.
constexpr uint32_t kOwn = Waveshaper::eNumParams;

struct SResonatorFixture
{
    explicit SResonatorFixture(float cutoff, float resonance = 0.15f) : mFilter("ReverbFilter"), mHarness(8, 2, kBlock)
    {
        mFilter.SetParameterValue(kOwn + ReverbFilter::eCutoff, cutoff);
        mFilter.SetParameterValue(kOwn + ReverbFilter::eResonance, resonance);
    }
    void Init() { mFilter.Init(kFs, kBlock); }
    std::vector<float> Run(const std::vector<float>& input, uint32_t channel = 0)
    {
        return Render(mFilter, mHarness, input, channel);
    }

    ReverbFilter mFilter;
    CBlockRig mHarness;
};

TEST(ReverbFilterSetup, ParametersAndWaveshaperSettings)
{
    ReverbFilter filter("ReverbFilter");
    EXPECT_EQ(filter.GetNumParameters(), 12u);
    EXPECT_EQ(filter.GetNumInputs(), 8u);
    Quorvel::dsp::FixedParamNameBuffer<64> name;
    filter.GetParameterName(kOwn + ReverbFilter::eStereoSpread, name);
    EXPECT_EQ(name.GetView(), "ReverbFilter_Stereo Spread");
    name.Clear();
    filter.GetParameterName(Waveshaper::eDrive, name);
    EXPECT_EQ(name.GetView(), "ReverbFilter_Waveshaper_Drive");
    EXPECT_FLOAT_EQ(filter.GetParameterValue(kOwn + ReverbFilter::eCompAmount), 0.8f);
    EXPECT_FLOAT_EQ(filter.GetParameterValue(kOwn + ReverbFilter::eResonance), 0.15f);
    EXPECT_FLOAT_EQ(filter.GetParameterValue(Waveshaper::eDrive), 0.0f);
    EXPECT_FLOAT_EQ(filter.GetParameterNormalized(Waveshaper::eDrive), 0.0f);
    EXPECT_FLOAT_EQ(filter.GetParameterValue(Waveshaper::eOutGain), -7.5f);
    EXPECT_FLOAT_EQ(filter.GetParameterNormalized(Waveshaper::eWet), 1.0f);
    EXPECT_FLOAT_EQ(filter.GetParameterNormalized(Waveshaper::eAutoComp), 1.0f);
}

TEST(ReverbFilterSetup, DelayLengthsFollowTheCutoff)
{
    // 20 kHz: d = 0.0016; the two shortest combs are held at 2 samples, the allpasses at 1.
    SResonatorFixture high(20000.0f);
    high.Init();
    high.Run(std::vector<float>(kBlock, 0.0f));
    const ReverbFilter::ResonatorChannel& left = high.mFilter.GetChannel(0);
    EXPECT_EQ(left.GetCombLineSize(), 4005u);
    EXPECT_EQ(left.GetAllpassLineSize(), 2005u);
    EXPECT_FLOAT_EQ(left.GetCombLength(6), 2.0f);
    EXPECT_FLOAT_EQ(left.GetCombLength(7), 2.0f);
    EXPECT_NEAR(left.GetCombLength(1), 1617.0f * 0.0016f, 1e-4f);
    EXPECT_NEAR(left.GetCombLength(5), 1356.0f * 0.0016f, 1e-4f);
    for (uint32_t j = 0; j < ReverbFilter::kNumAllpasses; ++j)
    {
        EXPECT_EQ(left.GetAllpassDelay(j), 1);
    }
    // 20 Hz with full spread: the right channel's longest comb is 1617 x 1.6 + 23 samples.
    SResonatorFixture low(20.0f);
    low.mFilter.SetParameterValue(kOwn + ReverbFilter::eStereoSpread, 1.0f);
    low.Init();
    low.Run(std::vector<float>(kBlock, 0.0f));
    EXPECT_NEAR(low.mFilter.GetChannel(1).GetCombLength(1), 2610.2f, 0.01f);
    EXPECT_NEAR(low.mFilter.GetChannel(0).GetCombLength(1), 2587.2f, 0.01f);
    EXPECT_EQ(low.mFilter.GetChannel(1).GetAllpassDelay(1), 865);
}

TEST(ReverbFilterSetup, ShelfCancelsTheFeedbackGain)
{
    struct SCase
    {
        float mResonance;
        float mComp;
        float mDamping;
        float mDcGain;
    };
    const SCase cases[] = {
        {0.97f, 1.0f, 0.0f, 0.03f}, {0.97f, 1.0f, 0.875f, 0.03f},     {0.97f, 1.0f, 1.0f, 1.0f},
        {0.5f, 1.0f, 0.0f, 0.5f},   {0.97f, 0.5f, 0.0f, 0.17320508f}, {0.97f, 1.0f, 0.9375f, 0.08383f},
        {0.97f, 0.0f, 0.0f, 1.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mResonance << " " << c.mComp << " " << c.mDamping);
        SResonatorFixture f(1000.0f, c.mResonance);
        f.mFilter.SetParameterValue(kOwn + ReverbFilter::eCompAmount, c.mComp);
        f.mFilter.SetParameterValue(kOwn + ReverbFilter::eDamping, c.mDamping);
        f.Init();
        f.Run(std::vector<float>(kBlock, 0.0f));
        EXPECT_NEAR(f.mFilter.GetShelfDcGain(), c.mDcGain, 2e-4f);
    }
}

TEST(ReverbFilterSound, RingingPitchFollowsTheCutoff)
{
    double peak[2] = {0.0, 0.0};
    const float cutoffs[2] = {500.0f, 1000.0f};
    for (int i = 0; i < 2; ++i)
    {
        SResonatorFixture f(cutoffs[i], 0.9f);
        f.Init();
        const CSpectrum spectrum(f.Run(Impulse(65536, 0.1f)), kFs);
        peak[i] = spectrum.PeakFrequency(0.5f * cutoffs[i], 1.6f * cutoffs[i]);
        // The comb fundamentals lie between 0.85 and 1.25 times the cutoff.
        EXPECT_GT(peak[i], 0.8 * cutoffs[i]);
        EXPECT_LT(peak[i], 1.3 * cutoffs[i]);
    }
    EXPECT_NEAR(peak[1] / peak[0], 2.0, 0.03);
}

TEST(ReverbFilterSound, FullFeedbackStaysStableAndDecays)
{
    SResonatorFixture f(300.0f, 0.97f);
    f.mFilter.SetParameterNormalized(kOwn + ReverbFilter::eCompAmount, 0.0f);
    // With the FM depth at 0 the FM source is not read.
    std::fill(f.mHarness.In(ReverbFilter::eInputFM), f.mHarness.In(ReverbFilter::eInputFM) + kBlock,
              std::numeric_limits<float>::quiet_NaN());
    f.Init();
    std::vector<float> input = Sine(44100, 300.0f, kFs, 0.5f);
    input.resize(static_cast<size_t>(kBlock) * 12000, 0.0f);
    std::vector<float> out(input.size());
    enginetest::CAllocationCounter counter;
    for (size_t start = 0; start < input.size(); start += kBlock)
    {
        std::copy(input.begin() + start, input.begin() + start + kBlock, f.mHarness.In(0));
        std::copy(input.begin() + start, input.begin() + start + kBlock, f.mHarness.In(1));
        RunModuleBlock(f.mFilter, f.mHarness.Block());
        std::copy(f.mHarness.Out(0), f.mHarness.Out(0) + kBlock, out.begin() + start);
    }
    EXPECT_EQ(counter.Count(), 0u);
    EXPECT_TRUE(AllFinite(out));
    EXPECT_TRUE(NoDenormals(out));
    EXPECT_GT(Rms(out, 22050, 44100), 0.01f);
    EXPECT_LT(*std::max_element(out.begin(), out.end()), 2.0f);
    // The tail falls by 1 - 0.97 per round trip: long gone after eleven seconds.
    EXPECT_LT(Rms(out, out.size() - 4410, out.size()), 1e-6f);
}

TEST(ReverbFilterSound, FrequencyModulationAndReset)
{
    SResonatorFixture f(500.0f, 0.9f);
    f.mFilter.SetParameterValue(kOwn + ReverbFilter::eFMAmount, 1.0f);
    std::fill(f.mHarness.In(ReverbFilter::eInputFM), f.mHarness.In(ReverbFilter::eInputFM) + kBlock, 0.1f);
    f.Init();
    f.Run(std::vector<float>(kBlock, 0.0f));
    // One octave up: d = 32 / 1000.
    EXPECT_NEAR(f.mFilter.GetSmoothedScale(), 0.032f, 1e-6f);
    f.Run(Sine(4410, 700.0f, kFs, 0.5f));
    f.mFilter.Reset(true);
    const std::vector<float> after = f.Run(std::vector<float>(4410, 0.0f));
    EXPECT_EQ(*std::max_element(after.begin(), after.end()), 0.0f);
    EXPECT_EQ(*std::min_element(after.begin(), after.end()), 0.0f);
}

} // namespace
