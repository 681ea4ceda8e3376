#include "tessaroprocessor/filters/RageFilter.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/filters/FilterVariant.h"
#include "tessaroprocessor/filters/tests/FilterTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace filtertest;
using Quorvel::dsp::EnvFollower;
using Quorvel::dsp::FixedParamNameBuffer;
using Quorvel::dsp::MultiModeFilter;
using Quorvel::PluginCommon::DistortionModule;
using Quorvel::PluginCommon::RageFilter;

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;
constexpr uint32_t kEnvId = RageFilter::kEnvFollowerFirstId;
constexpr uint32_t kDistoPresetId =
    RageFilter::kDistortionFirstId + DistortionModule::kFirstOwnId + DistortionModule::ePreset;

float MaxAbs(const std::vector<float>& x, size_t from = 0)
{
    float m = 0.0f;
    for (size_t n = from; n < x.size(); ++n)
    {
        m = std::max(m, std::fabs(x[n]));
    }
    return m;
}

class RageFilterTest : public ::testing::Test
{
protected:
    RageFilterTest() : mHarness(RageFilter::eInputCount, 2, kBlock)
    {
        mRage.SetParameterNormalized(RageFilter::kStereoId, 1.0f);
        // Without cutoff modulation the filter sits where "Freq" puts it.
        mRage.SetParameterNormalized(RageFilter::kFilterFirstId + MultiModeFilter::eFreq, 0.75f);
    }

    void Init() { mRage.Init(kFs, kBlock); }
    std::vector<float> Run(const std::vector<float>& x, const std::function<void(uint32_t)>& before = {})
    {
        return Render(mRage, mHarness, x, 0, before);
    }

    RageFilter mRage{"RageFilter"};
    CBlockRig mHarness;
};

TEST_F(RageFilterTest, LayoutNamesLinksAndChildSettings)
{
    EXPECT_EQ(mRage.GetNumParameters(), RageFilter::kNumParams);
    EXPECT_EQ(RageFilter::kNumParams, 112u);
    EXPECT_EQ(mRage.GetNumInputs(), 7u);
    EXPECT_EQ(mRage.GetNumOutputs(), 2u);
    EXPECT_EQ(mRage.GetChildFirstId<1>(), 12u);
    EXPECT_EQ(mRage.GetChildFirstId<2>(), 97u);
    EXPECT_EQ(mRage.GetNumChildParameters(), 109u);

    struct SName
    {
        uint32_t mId;
        const char* mName;
    };
    for (const SName& n :
         {SName{0, "RageFilter_MultiModeFilter_Stereo"}, SName{11, "RageFilter_MultiModeFilter_ConfFMAudioRate"},
          SName{95, "RageFilter_Distortion_Preset"}, SName{96, "RageFilter_Distortion_Stereo"},
          SName{97, "RageFilter_EnvFollower_Attack"}, SName{108, "RageFilter_EnvFollower_ConfCntrlRateOutput"},
          SName{109, "RageFilter_Stereo"}, SName{110, "RageFilter_Resonance"}, SName{111, "RageFilter_PresetDisto"}})
    {
        EXPECT_EQ(ParamName(mRage, n.mId), n.mName) << n.mId;
    }
    EXPECT_EQ(ParamName(mRage, 12).rfind("RageFilter_Distortion_PreEQ_", 0), 0u) << ParamName(mRage, 12);
    EXPECT_EQ(ParamName(mRage, 112), "");

    // Own values after construction.
    EXPECT_EQ(RageFilter("R").GetParameterNormalized(RageFilter::kStereoId), 0.0f);
    EXPECT_EQ(mRage.GetParameterNormalized(RageFilter::kResonanceId), 0.0f);
    EXPECT_EQ(mRage.GetParameterValue(RageFilter::kPresetDistoId), 0.0f);

    // Filter: the single 24 dB/oct low-pass mode, "Freq" 0 from construction, bass compensation on.
    EXPECT_EQ(mRage.GetFilter().GetModeList(), std::vector<int32_t>{MultiModeFilter::eLowPass24});
    EXPECT_EQ(RageFilter("R").GetParameterNormalized(MultiModeFilter::eFreq), 0.0f);
    EXPECT_EQ(mRage.GetParameterNormalized(MultiModeFilter::eBassComp), 1.0f);
    EXPECT_EQ(mRage.GetParameterNormalized(MultiModeFilter::eStereo), 1.0f); // linked to 109

    // Envelope follower as signal detector.
    struct SValue
    {
        uint32_t mParam;
        float mPlain;
    };
    for (const SValue& v : {SValue{EnvFollower::eThresholdActive, 1.0f}, SValue{EnvFollower::eConfClipOutput, 1.0f},
                            SValue{EnvFollower::eThreshold, -150.0f}, SValue{EnvFollower::eFixedLinearGain, 30.0f},
                            SValue{EnvFollower::eAttack, 0.0f}, SValue{EnvFollower::eRelease, 0.5f}})
    {
        EXPECT_FLOAT_EQ(mRage.GetParameterValue(kEnvId + v.mParam), v.mPlain) << v.mParam;
    }
    // Re-ranged: threshold -200..0 dB, attack 0..5 s.
    EXPECT_FLOAT_EQ(mRage.GetParameterNormalized(kEnvId + EnvFollower::eThreshold), 0.25f);
    EXPECT_EQ(mRage.GetEnvFollower().GetParameter(EnvFollower::eAttack).mMin, 0.0f);

    // "PresetDisto" drives the distortion module's "Preset".
    mRage.SetParameterValue(RageFilter::kPresetDistoId, 3.0f);
    EXPECT_FLOAT_EQ(mRage.GetParameterValue(kDistoPresetId), 3.0f);
    mRage.SetParameterValue(RageFilter::kPresetDistoId, 4.0f);
    EXPECT_FLOAT_EQ(mRage.GetParameterValue(kDistoPresetId), 4.0f);
}

TEST(RageFilterCurves, LoopGainAndCutoffTables)
{
    struct SGain
    {
        uint32_t mPreset;
        float mR;
        float mGain;
    };
    for (const SGain& c :
         {SGain{0, 0.5f, 0.0306f}, SGain{1, 0.5f, 0.0502f}, SGain{2, 0.5f, 0.1100f}, SGain{3, 0.5f, 0.2000f},
          SGain{4, 0.5f, 0.0873f}, SGain{0, 0.2f, 0.0652f}, SGain{1, 0.05f, 0.247955f}})
    {
        EXPECT_NEAR(RageFilter::LoopGain(c.mPreset, c.mR), c.mGain, 6e-5f) << c.mPreset << " " << c.mR;
    }
    EXPECT_EQ(RageFilter::LoopGain(3, 0.2f), 0.451265f);
    EXPECT_EQ(RageFilter::LoopGain(3, 0.2489f), 0.451265f);
    EXPECT_THROW(RageFilter::LoopGain(5, 0.5f), std::out_of_range);
    EXPECT_THROW(RageFilter::GetResonanceRange(5), std::out_of_range);

    struct SCutoff
    {
        float mR;
        float mHz;
        float mTolerance;
    };
    for (const SCutoff& c : {SCutoff{0.2f, 20000.0f, 0.0f}, SCutoff{0.25f, 20000.0f, 2.0f},
                             SCutoff{0.3f, 10000.0f, 2.0f}, SCutoff{0.4f, 2500.0f, 2.0f}, SCutoff{0.5f, 1000.0f, 2.0f},
                             SCutoff{0.57f, 434.14f, 1.0f}, SCutoff{0.6f, 434.156f, 0.0f}})
    {
        EXPECT_NEAR(RageFilter::LoopCutoff(c.mR), c.mHz, c.mTolerance) << c.mR;
    }

    for (float t : {-3.5f, -2.0f, -0.25f, 0.0f, 0.6796f, 2.004f, 7.3f})
    {
        EXPECT_NEAR(RageFilter::FastPow2(t), std::exp2(t), std::exp2(t) * 2e-3f) << t;
    }
    EXPECT_EQ(RageFilter::Saturate(10.0f), 1.0f);
    EXPECT_EQ(RageFilter::Saturate(-10.0f), -1.0f);
    EXPECT_NEAR(RageFilter::Saturate(0.5f), 0.5f * 27.25f / 29.25f, 1e-7f);
}

TEST_F(RageFilterTest, PresetReRangesResonanceAndFirstBlockAppliesIt)
{
    Init();
    Run(std::vector<float>(kBlock, 0.0f));
    // Defaults: preset 0, resonance knob at 0 -> r = 0.2.
    EXPECT_FLOAT_EQ(mRage.GetParameterValue(RageFilter::kResonanceId), 0.2f);
    EXPECT_FLOAT_EQ(mRage.GetLastResonance(), 0.2f);
    EXPECT_NEAR(mRage.GetLoopGain(), 0.0652f, 5e-5f);
    EXPECT_EQ(mRage.GetCutoffSmoother().GetCurrent(), 20000.0);
    EXPECT_FLOAT_EQ(mRage.GetParameterNormalized(MultiModeFilter::eQ), 0.2f);
    EXPECT_FLOAT_EQ(mRage.GetLoopGainBuffer()[kBlock - 1], mRage.GetLoopGain());

    // Each voicing re-ranges "Resonance" and keeps the knob position.
    mRage.SetParameterNormalized(RageFilter::kResonanceId, 0.5f);
    for (uint32_t p : {1u, 2u, 3u, 4u, 0u})
    {
        mRage.SetParameterValue(RageFilter::kPresetDistoId, static_cast<float>(p));
        Run(std::vector<float>(kBlock, 0.0f));
        const RageFilter::SResonanceRange range = RageFilter::GetResonanceRange(p);
        const float r = range.mMin + 0.5f * (range.mMax - range.mMin);
        EXPECT_FLOAT_EQ(mRage.GetParameterNormalized(RageFilter::kResonanceId), 0.5f) << p;
        EXPECT_NEAR(mRage.GetParameterValue(RageFilter::kResonanceId), r, 1e-6f) << p;
        EXPECT_EQ(mRage.GetCurveSelection(), p);
        EXPECT_FLOAT_EQ(mRage.GetLoopGain(), RageFilter::LoopGain(p, r)) << p;
        // A voicing change jumps the smoothers.
        EXPECT_FLOAT_EQ(mRage.GetLoopGainBuffer()[0], mRage.GetLoopGain()) << p;
        EXPECT_FLOAT_EQ(mRage.GetCutoffSmoother().GetCurrent(), RageFilter::LoopCutoff(r)) << p;
        EXPECT_FLOAT_EQ(mRage.GetParameterNormalized(MultiModeFilter::eQ), r) << p;
    }
    // The ranges of the voicings.
    for (uint32_t p = 0; p < RageFilter::kNumPresets; ++p)
    {
        static const float kRanges[5][2] = {{0.2f, 0.95f}, {0.2f, 0.9f}, {0.2f, 1.0f}, {0.3f, 0.9f}, {0.2f, 1.0f}};
        EXPECT_EQ(RageFilter::GetResonanceRange(p).mMin, kRanges[p][0]);
        EXPECT_EQ(RageFilter::GetResonanceRange(p).mMax, kRanges[p][1]);
    }

    // Modulation on input 3 moves r; the loop gain glides and the cutoff smoother steps once per block.
    mRage.SetParameterNormalized(RageFilter::kResonanceId, 0.1f);
    Run(std::vector<float>(kBlock * 200, 0.0f));
    mHarness.Modulate(RageFilter::eInputResonanceMod, 0.1f);
    Run(std::vector<float>(kBlock, 0.0f));
    const float r = 0.2f + 0.2f * 0.75f;
    EXPECT_NEAR(mRage.GetLastResonance(), r, 1e-6f);
    EXPECT_FLOAT_EQ(mRage.GetLoopGain(), RageFilter::LoopGain(0, r));
    EXPECT_EQ(mRage.GetCutoffSmoother().GetTarget(), static_cast<double>(RageFilter::LoopCutoff(r)));
    EXPECT_GT(mRage.GetCutoffSmoother().GetCurrent(), mRage.GetCutoffSmoother().GetTarget());
    EXPECT_NE(mRage.GetLoopGainBuffer()[0], mRage.GetLoopGainBuffer()[kBlock - 1]);
    Run(std::vector<float>(kBlock * 200, 0.0f));
    EXPECT_FLOAT_EQ(mRage.GetCutoffSmoother().GetCurrent(), RageFilter::LoopCutoff(r));
    EXPECT_FLOAT_EQ(mRage.GetLoopGainBuffer()[0], RageFilter::LoopGain(0, r));
}

// The loop adds the shaped previous output only while the input has an envelope: with the follower's gain at 0 the
// module is a plain filter and distortion, with it the output differs; once the input stops the envelope releases to
// 0 and the output dies away.
TEST_F(RageFilterTest, FeedbackLoopFollowsTheInputEnvelope)
{
    mRage.SetParameterValue(RageFilter::kPresetDistoId, 3.0f);
    mRage.SetParameterNormalized(RageFilter::kResonanceId, 0.0f); // r = 0.3: loop gain 0.45, loop cutoff 10 kHz

    RageFilter open("RageFilter");
    open.SetParameterNormalized(RageFilter::kStereoId, 1.0f);
    open.SetParameterNormalized(RageFilter::kFilterFirstId + MultiModeFilter::eFreq, 0.75f);
    open.SetParameterValue(RageFilter::kPresetDistoId, 3.0f);
    open.SetParameterValue(kEnvId + EnvFollower::eFixedLinearGain, 0.0f); // envelope always 0: no loop
    open.Init(kFs, kBlock);
    Init();

    const size_t toneLength = static_cast<size_t>(kFs) / 2;
    std::vector<float> x = Sine(toneLength, 220.0f, kFs, 0.5f);
    x.resize(static_cast<size_t>(kFs) * 3, 0.0f);

    std::vector<float> envelopeAtBlockEnd;
    const std::vector<float> y = Run(
        x, [&](uint32_t b) { envelopeAtBlockEnd.push_back(b == 0 ? 0.0f : mRage.GetEnvelopeBuffer()[kBlock - 1]); });
    CBlockRig openHarness(RageFilter::eInputCount, 2, kBlock);
    const std::vector<float> reference = Render(open, openHarness, x);

    EXPECT_TRUE(AllFinite(y));
    // While the tone plays the envelope is clipped at 1 and the loop changes the signal.
    EXPECT_FLOAT_EQ(envelopeAtBlockEnd[toneLength / kBlock - 1], 1.0f);
    std::vector<float> difference(toneLength);
    for (size_t n = 0; n < toneLength; ++n)
    {
        difference[n] = y[n] - reference[n];
    }
    EXPECT_GT(Rms(difference, toneLength / 2, toneLength), 0.05f * Rms(reference, toneLength / 2, toneLength));

    // After the tone: the envelope falls steadily and reaches 0, and the output dies away.
    const size_t toneBlocks = toneLength / kBlock;
    // The envelope is 30 x the level before clipping, so it leaves 1 about 0.27 s after the tone.
    const size_t after400ms = toneBlocks + static_cast<size_t>(0.4f * kFs) / kBlock;
    const size_t after600ms = toneBlocks + static_cast<size_t>(0.6f * kFs) / kBlock;
    EXPECT_LT(envelopeAtBlockEnd[after400ms], 0.5f);
    EXPECT_LT(envelopeAtBlockEnd[after600ms], envelopeAtBlockEnd[after400ms]);
    EXPECT_GT(envelopeAtBlockEnd[after600ms], 0.0f);
    EXPECT_EQ(envelopeAtBlockEnd.back(), 0.0f);
    EXPECT_LT(Rms(y, y.size() - 4800, y.size()), 1e-4f);
    EXPECT_TRUE(NoDenormals(y));
}

TEST_F(RageFilterTest, DistortionVoicingsShapeTheSpectrumDifferently)
{
    const std::vector<float> x = Sine(16384 + 4800, 200.0f, kFs, 0.6f);
    std::vector<std::vector<double>> harmonics;
    for (uint32_t p = 0; p < RageFilter::kNumPresets; ++p)
    {
        RageFilter rage("RageFilter");
        rage.SetParameterNormalized(RageFilter::kStereoId, 1.0f);
        rage.SetParameterNormalized(RageFilter::kFilterFirstId + MultiModeFilter::eFreq, 0.8f);
        rage.SetParameterValue(RageFilter::kPresetDistoId, static_cast<float>(p));
        rage.SetParameterNormalized(RageFilter::kResonanceId, 0.5f);
        rage.Init(kFs, kBlock);
        CBlockRig harness(RageFilter::eInputCount, 2, kBlock);
        std::vector<float> y = Render(rage, harness, x);
        ASSERT_TRUE(AllFinite(y)) << p;
        y.erase(y.begin(), y.begin() + 4800);
        const CSpectrum spectrum(y, kFs);
        std::vector<double> levels;
        for (int h = 1; h <= 5; ++h)
        {
            levels.push_back(spectrum.Db(200.0f * static_cast<float>(h)));
        }
        harmonics.push_back(levels);
        // Distorted: harmonics well above the noise floor.
        EXPECT_GT(std::max(levels[1], levels[2]) - levels[0], -70.0) << p;
    }
    for (uint32_t a = 0; a < RageFilter::kNumPresets; ++a)
    {
        for (uint32_t b = a + 1; b < RageFilter::kNumPresets; ++b)
        {
            double largest = 0.0;
            for (size_t h = 0; h < 5; ++h)
            {
                largest = std::max(largest, std::fabs(harmonics[a][h] - harmonics[b][h]));
            }
            EXPECT_GT(largest, 1.0) << a << " vs " << b;
        }
    }
}

TEST_F(RageFilterTest, StableAtMaximumResonanceAndDriveAndSilenceReturns)
{
    for (uint32_t p = 0; p < RageFilter::kNumPresets; ++p)
    {
        for (float freq : {0.3f, 1.0f})
        {
            RageFilter rage("RageFilter");
            rage.SetParameterNormalized(RageFilter::kStereoId, 1.0f);
            rage.SetParameterNormalized(RageFilter::kFilterFirstId + MultiModeFilter::eFreq, freq);
            rage.SetParameterValue(RageFilter::kPresetDistoId, static_cast<float>(p));
            rage.SetParameterNormalized(RageFilter::kResonanceId, 1.0f);
            // The distortion's drive at the top of its range.
            rage.SetParameterNormalized(65, 1.0f);
            rage.Init(kFs, kBlock);
            CBlockRig harness(RageFilter::eInputCount, 2, kBlock);
            // A second of loud noise-like input, then two seconds of silence.
            std::vector<float> x(static_cast<size_t>(kFs) * 3, 0.0f);
            uint32_t seed = 12345;
            for (size_t n = 0; n < static_cast<size_t>(kFs); ++n)
            {
                seed = seed * 1664525u + 1013904223u;
                x[n] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            }
            const std::vector<float> y = Render(rage, harness, x);
            ASSERT_TRUE(AllFinite(y)) << p << " " << freq;
            EXPECT_TRUE(NoDenormals(y)) << p << " " << freq;
            EXPECT_LT(MaxAbs(y), 20.0f) << p << " " << freq;
            EXPECT_GT(Rms(y, 24000, 48000), 1e-3f) << p << " " << freq;
            // Nothing self-oscillates once the input stops.
            EXPECT_LT(MaxAbs(y, y.size() - 9600), 1e-3f) << p << " " << freq;
        }
    }
}

// Once the input stops, the input envelope closes the feedback loop and the filter and the distortion channel's
// high-pass ring down on their own; the tail fades out without denormal values.
TEST_F(RageFilterTest, DecayTailAfterTheInputStopsHasNoDenormals)
{
    for (uint32_t p = 0; p < RageFilter::kNumPresets; ++p)
    {
        RageFilter rage("RageFilter");
        rage.SetParameterNormalized(RageFilter::kStereoId, 1.0f);
        rage.SetParameterNormalized(RageFilter::kFilterFirstId + MultiModeFilter::eFreq, 0.5f);
        rage.SetParameterValue(RageFilter::kPresetDistoId, static_cast<float>(p));
        rage.SetParameterNormalized(RageFilter::kResonanceId, 0.0f);
        rage.Init(kFs, kBlock);
        CBlockRig harness(RageFilter::eInputCount, 2, kBlock);
        // 100 ms of loud noise-like input, then eight seconds of silence.
        std::vector<float> x(static_cast<size_t>(kFs * 8.1f), 0.0f);
        uint32_t seed = 777;
        for (size_t n = 0; n < static_cast<size_t>(kFs * 0.1f); ++n)
        {
            seed = seed * 1664525u + 1013904223u;
            x[n] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }
        const std::vector<float> y = Render(rage, harness, x);
        EXPECT_GT(MaxAbs(y), 1e-3f) << p;
        EXPECT_TRUE(NoDenormals(y)) << p;
        EXPECT_LT(MaxAbs(y, y.size() - 4800), 1e-6f) << p;
    }
}

TEST_F(RageFilterTest, MonoRunsTheFirstChannelOnly)
{
    mRage.SetParameterNormalized(RageFilter::kStereoId, 0.0f);
    Init();
    for (uint32_t k = 0; k < kBlock; ++k)
    {
        mHarness.In(1)[k] = 0.9f; // ignored in mono
    }
    const std::vector<float> x = Sine(kBlock * 200, 300.0f, kFs, 0.5f);
    std::vector<float> left;
    for (uint32_t b = 0; b < 200; ++b)
    {
        for (uint32_t k = 0; k < kBlock; ++k)
        {
            mHarness.In(0)[k] = x[b * kBlock + k];
        }
        RunModuleBlock(mRage, mHarness.Block());
        left.insert(left.end(), mHarness.Out(0), mHarness.Out(0) + kBlock);
    }
    EXPECT_TRUE(AllFinite(left));
    EXPECT_GT(Rms(left, 4800, left.size()), 1e-2f);
    // The second channel is the distortion of silence.
    EXPECT_LT(MaxAbs(std::vector<float>(mHarness.Out(1), mHarness.Out(1) + kBlock)), 1e-3f);
    EXPECT_EQ(mRage.GetParameterNormalized(MultiModeFilter::eStereo), 0.0f);
}

TEST_F(RageFilterTest, AllocatesNothingPerBlock)
{
    Init();
    const std::vector<float> x = Sine(kBlock, 440.0f, kFs, 0.5f);
    std::copy(x.begin(), x.end(), mHarness.In(0));
    std::copy(x.begin(), x.end(), mHarness.In(1));
    const ModuleBlock block = mHarness.Block();
    size_t allocations = 0;
    for (uint32_t b = 0; b < 100; ++b)
    {
        enginetest::CAllocationCounter counter;
        if (b % 20 == 0)
        {
            mRage.SetParameterValue(RageFilter::kPresetDistoId, static_cast<float>((b / 20) % 5));
            mHarness.Modulate(RageFilter::eInputResonanceMod, 0.05f * static_cast<float>(b / 20));
        }
        RunModuleBlock(mRage, block);
        allocations += counter.Count();
    }
    EXPECT_EQ(allocations, 0u);
}

// In the voice filter slot the rage type low-passes: a tone far above the cutoff comes out much weaker than one below.
TEST(RageFilterInVariant, RageTypeFilters)
{
    using Quorvel::Processor::FilterVariant;
    auto level = [](float frequency)
    {
        FilterVariant variant("FilterVariant");
        variant.SetParameterNormalized(FilterVariant::OwnId(FilterVariant::eCutoff), 0.35f);
        variant.SetParameterValue(FilterVariant::OwnId(FilterVariant::eAllTypes), 30.0f);
        variant.Init(kFs, kBlock);
        CBlockRig harness(FilterVariant::kNumInputs, 2, kBlock);
        const std::vector<float> y = Render(variant, harness, Sine(19200, frequency, kFs, 0.25f));
        EXPECT_TRUE(AllFinite(y));
        return Rms(y, 9600, 19200);
    };
    const float low = level(100.0f);
    const float high = level(8000.0f);
    EXPECT_GT(low, 1e-2f);
    EXPECT_LT(high, 0.1f * low);
}

} // namespace
