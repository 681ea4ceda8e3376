#include "tessaroprocessor/oscillators/WTOsc.h"

#include "tessaroprocessor/oscillators/tests/WTOscRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Quorvel::dsp;
using namespace osctest;

TEST(WTOsc, PlaysTheKeyPitchOrTheDefaultPitch)
{
    struct SCase
    {
        bool keyTrack;
        float freq;
        float coarse;
        float fine;
        float masterTune;
        double expected;
    };
    const SCase cases[] = {
        {false, 440.0f, 12.0f, 0.0f, 1.0f, 523.25116},
        {true, 440.0f, 0.0f, 0.0f, 1.0f, 440.0},
        {true, 1000.0f, -12.0f, 0.5f, 1.0f, 500.0 * std::exp2(0.5 / 12.0)},
        {true, 220.0f, 0.0f, 0.0f, 1.5f, 330.0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.expected);
        SWTOscRig rig;
        rig.mOsc->SetParameterNormalized(WTOsc::eParamKeyTrack, c.keyTrack ? 1.0f : 0.0f);
        rig.Set(WTOsc::eParamFreq, c.freq);
        rig.Set(WTOsc::eParamCoarse, c.coarse);
        rig.Set(WTOsc::eParamFine, c.fine);
        rig.Set(WTOsc::eParamMasterTuneFactor, c.masterTune);
        rig.Init();
        rig.Render(20480);
        std::vector<float> tail(rig.mLeft.begin() + 4096, rig.mLeft.end());
        EXPECT_NEAR(PeakFrequency(tail, rig.mFs), c.expected, c.expected * 0.002);
        EXPECT_NEAR(ZeroCrossingFrequency(tail, rig.mFs), c.expected, c.expected * 0.002);
        EXPECT_NEAR(PeakAbs(tail), 0.5f, 0.03f);
        EXPECT_EQ(rig.mLeft, rig.mRight);
        EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
    }
}

TEST(WTOsc, HighNotesReadBandLimitedLevels)
{
    // The falling ramp at 2900 Hz: every partial below Nyquist sits on a multiple of 2900 Hz; aliases would not.
    SWTOscRig rig;
    rig.mOsc->SetParameterNormalized(WTOsc::eParamKeyTrack, 1.0f);
    rig.Set(WTOsc::eParamFreq, 2900.0f);
    rig.mOsc->SetParameterNormalized(WTOsc::eParamFrameIndex, 0.6f); // frame 2 without morph
    rig.Init();
    rig.Render(20480);
    EXPECT_EQ(rig.mOsc->GetMipLevel(0), 6);
    std::vector<float> tail(rig.mLeft.begin() + 4096, rig.mLeft.end());
    const size_t n = 16384;
    const std::vector<float> mag = MagnitudeSpectrum(tail, n);
    double harmonic = 0.0;
    double other = 0.0;
    for (size_t k = 1; k < mag.size(); ++k)
    {
        const double hz = static_cast<double>(k) * rig.mFs / n;
        const double nearest = std::round(hz / 2900.0) * 2900.0;
        const double e = static_cast<double>(mag[k]) * mag[k];
        (std::fabs(hz - nearest) < 20.0 ? harmonic : other) += e;
    }
    EXPECT_LT(other / harmonic, 1e-4);
    // The ramp's harmonics are all there up to the top of the band.
    EXPECT_GT(rig.MagnitudeAt(5 * 2900.0), 0.1f * rig.MagnitudeAt(2900.0));
}

TEST(WTOsc, MipLevelFollowsTheIncrement)
{
    const std::pair<float, int32_t> cases[] = {{0.5f, 0},  {1.0f, 0},   {1.0001f, 1}, {2.0f, 1}, {2.5f, 2},
                                               {61.9f, 6}, {256.0f, 8}, {300.0f, 8},  {-5.0f, 0}};
    for (const auto& [x, level] : cases)
        EXPECT_EQ(WTOsc::MipLevelFor(x), level) << x;
}

TEST(WTOsc, MorphInterpolatesNeighbouringFrames)
{
    auto render = [](bool morph, float frameIndex)
    {
        SWTOscRig rig;
        rig.mOsc->SetParameterNormalized(WTOsc::eParamKeyTrack, 1.0f);
        rig.Set(WTOsc::eParamFreq, 110.0f);
        rig.Set(WTOsc::eParamMorph, morph ? 1.0f : 0.0f);
        rig.mOsc->SetParameterNormalized(WTOsc::eParamFrameIndex, frameIndex);
        rig.Init();
        rig.Render(4096);
        return rig.mLeft;
    };
    const std::vector<float> frame1 = render(true, 1.0f / 3.0f);
    const std::vector<float> frame2 = render(true, 2.0f / 3.0f);
    const std::vector<float> half = render(true, 0.5f);
    const std::vector<float> noMorph = render(false, 0.3f);
    for (size_t i = 0; i < half.size(); ++i)
    {
        ASSERT_NEAR(half[i], 0.5f * (frame1[i] + frame2[i]), 1e-4f) << i;
        ASSERT_NEAR(noMorph[i], frame1[i], 1e-5f) << i;
    }

    // A sweep across all frames in one block glides (frame position smoother) and stays bounded.
    SWTOscRig rig;
    rig.mOsc->SetParameterNormalized(WTOsc::eParamKeyTrack, 1.0f);
    rig.Set(WTOsc::eParamFreq, 55.0f);
    rig.Set(WTOsc::eParamMorph, 1.0f);
    rig.Init();
    rig.Render(2048);
    rig.mOsc->SetParameterNormalized(WTOsc::eParamFrameIndex, 1.0f);
    rig.Render(2048);
    EXPECT_LT(rig.mOsc->GetFramePosition(), 3.0f);
    EXPECT_GT(rig.mOsc->GetFramePosition(), 2.5f);
    EXPECT_LE(PeakAbs(rig.mLeft), 0.85f);
    EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
}

TEST(WTOsc, ModulationShapesTheSpectrum)
{
    // Carrier: the sine frame at 1000 Hz; modulator: a sine at a fixed 300 Hz (tuning mode 2).
    auto rig = [](int modType, float amount, int sync)
    {
        auto r = std::make_unique<SWTOscRig>();
        r->mOsc->SetParameterNormalized(WTOsc::eParamKeyTrack, 1.0f);
        r->Set(WTOsc::eParamFreq, 1000.0f);
        r->Set(WTOsc::eParamModOscTuningMode, 2.0f);
        r->Set(WTOsc::eParamModOscFreq, 300.0f);
        r->Set(WTOsc::eParamModType, static_cast<float>(modType));
        r->Set(WTOsc::eParamSync, static_cast<float>(sync));
        if (modType == 2)
            r->Set(WTOsc::eParamRMAmount, amount);
        else
            r->Set(WTOsc::eParamFMAmount, amount);
        r->Init();
        r->Render(20480);
        EXPECT_TRUE(AllNormalOrZero(r->mLeft));
        return r;
    };
    auto plain = rig(0, 0.0f, 0);
    EXPECT_LT(plain->MagnitudeAt(1300.0), 1e-3f * plain->MagnitudeAt(1000.0));
    EXPECT_LT(plain->MagnitudeAt(300.0), 1e-3f * plain->MagnitudeAt(1000.0));

    // FM with 200 Hz deviation: sidebands at 1000 +- 300 Hz.
    auto fm = rig(0, 0.05f, 0);
    EXPECT_GT(fm->MagnitudeAt(1300.0), 0.15f * fm->MagnitudeAt(1000.0));
    EXPECT_GT(fm->MagnitudeAt(700.0), 0.15f * fm->MagnitudeAt(1000.0));

    // Ratio modulation with the identity "FreqCoeff" mapping centres the pitch at half: 500 Hz.
    auto ratio = rig(1, 0.02f, 0);
    std::vector<float> tail(ratio->mLeft.begin() + 4096, ratio->mLeft.end());
    EXPECT_NEAR(PeakFrequency(tail, ratio->mFs), 500.0, 3.0);

    // Full ring modulation: the carrier vanishes, 700 and 1300 Hz remain, boosted by 3 dB.
    auto ring = rig(2, 1.0f, 0);
    EXPECT_LT(ring->MagnitudeAt(1000.0), 0.01f * ring->MagnitudeAt(1300.0));
    EXPECT_NEAR(ring->MagnitudeAt(1300.0) / plain->MagnitudeAt(1000.0), 0.5f * 1.41253754f, 0.05f);

    // Hard sync to the modulator: the output repeats at 300 Hz.
    auto synced = rig(0, 0.0f, 1);
    EXPECT_GT(synced->MagnitudeAt(300.0), 0.1f * synced->MagnitudeAt(900.0));
    tail.assign(synced->mLeft.begin() + 4096, synced->mLeft.end());
    const size_t period = static_cast<size_t>(std::lround(48000.0 / 300.0));
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_NEAR(tail[i + period], tail[i], 0.02f) << i;
}

TEST(WTOsc, StereoUnisonAndNoAllocationPerBlock)
{
    SWTOscRig rig;
    rig.mOsc->SetParameterNormalized(WTOsc::eParamKeyTrack, 1.0f);
    rig.Set(WTOsc::eParamFreq, 220.0f);
    rig.Set(Unison::eOn, 1.0f);
    rig.Set(Unison::eVoices, 4.0f);
    rig.mOsc->SetParameterNormalized(Unison::eDetune, 0.5f);
    rig.mOsc->SetParameterNormalized(Unison::eStereo, 1.0f);
    rig.Set(WTOsc::eParamFold, 0.5f);
    rig.Init();
    rig.Render(4096);
    rig.mLeft.reserve(1 << 16);
    rig.mRight.reserve(1 << 16);
    rig.mOut2.reserve(1 << 16);
    {
        enginetest::CAllocationCounter counter;
        rig.Render(8192);
        rig.Set(WTOsc::eParamPhaseTransform, 0.0f);
        rig.Set(WTOsc::eParamPhaseDist, 0.3f);
        rig.Render(4096);
        EXPECT_EQ(counter.Count(), 0u);
    }
    EXPECT_GT(rig.mOsc->GetUnison().GetVoiceCount(), 1u);
    EXPECT_EQ(rig.mOsc->GetParameterNormalized(WTOsc::eParamIsStereo), 1.0f);
    EXPECT_NE(rig.mLeft, rig.mRight);
    EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
    EXPECT_TRUE(AllNormalOrZero(rig.mRight));
    EXPECT_GT(PeakAbs(rig.mLeft), 0.05f);
    EXPECT_LT(PeakAbs(rig.mLeft), 2.0f);
}

TEST(WTOsc, PitchModulationInputRaisesSixOctavesAtFullAmount)
{
    SWTOscRig rig;
    rig.mOsc->SetParameterNormalized(WTOsc::eParamKeyTrack, 1.0f);
    rig.Set(WTOsc::eParamFreq, 100.0f);
    rig.mOsc->SetParameterNormalized(WTOsc::eParamConfPitchARModOn, 1.0f);
    rig.Set(WTOsc::eParamPitchARModAmount, 1.0f);
    rig.Init();
    ModulationChannel pitch(rig.mBlock, 1.0f);
    float* inputs[WTOsc::kNumInputs] = {};
    inputs[21] = pitch.Data();
    float* outputs[3] = {rig.mOut[0].data(), rig.mOut[1].data(), rig.mOut[2].data()};
    while (rig.mLeft.size() < 20480)
    {
        ModuleBlock block;
        block.mInputs = inputs;
        block.mNumInputs = WTOsc::kNumInputs;
        block.mOutputs = outputs;
        block.mNumOutputs = 3;
        block.mNumFrames = rig.mBlock;
        RunModuleBlock(*rig.mOsc, block);
        rig.mLeft.insert(rig.mLeft.end(), rig.mOut[0].begin(), rig.mOut[0].end());
    }
    std::vector<float> tail(rig.mLeft.begin() + 4096, rig.mLeft.end());
    EXPECT_NEAR(PeakFrequency(tail, rig.mFs), 6400.0, 6400.0 * 0.002);
}

// With the volumes declared as the owner declares them (-70..0 dB), the lower end is silence, not -70 dB: from the
// first block, and once a fade down to it has settled. Just above the floor the oscillator still sounds.
TEST(WTOsc, TheVolumeFloorIsSilent)
{
    struct SCase
    {
        float startDb;
        float endDb;
        bool silent;
    };
    const SCase cases[] = {{-70.0f, -70.0f, true}, {0.0f, -70.0f, true}, {-70.0f, -60.0f, false}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.startDb << " -> " << c.endDb);
        SWTOscRig rig;
        for (const uint32_t id : {uint32_t{WTOsc::eParamMainVolume}, uint32_t{WTOsc::eParamModOscVolume}})
        {
            rig.mOsc->SetParameterMapping(id, 4, false, -70.0f, 0.0f, -3.151f, 0.0f);
            rig.Set(id, -70.0f);
        }
        rig.mOsc->SetParameterNormalized(WTOsc::eParamKeyTrack, 1.0f);
        rig.Set(WTOsc::eParamFreq, 440.0f);
        rig.Set(WTOsc::eParamMainVolume, c.startDb);
        rig.Init();
        rig.Render(4800);
        rig.Set(WTOsc::eParamMainVolume, c.endDb);
        rig.Render(24000);
        const std::vector<float> tail(rig.mLeft.end() - 4800, rig.mLeft.end());
        if (c.silent)
        {
            EXPECT_EQ(PeakAbs(tail), 0.0f);
        }
        else
        {
            EXPECT_GT(PeakAbs(tail), 1e-4f);
        }
        EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
    }
}
