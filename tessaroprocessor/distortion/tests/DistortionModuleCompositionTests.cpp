// The distortion channel (equaliser slot, pass-through, voicings, gains and the 10 Hz high-pass).

#include "tessaroprocessor/distortion/DistortionModule.h"
#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{

using namespace disttest;
using Quorvel::PluginCommon::DistortionModule;
using Quorvel::PluginCommon::EQVariant;
using Quorvel::PluginCommon::MainDistoVariant;

constexpr float kRate = 48000.0f;
constexpr uint32_t kFrames = 64;
constexpr uint32_t kOwn = DistortionModule::kFirstOwnId;

std::unique_ptr<DistortionModule> MakeModule(float preset)
{
    auto module = std::make_unique<DistortionModule>("Distortion");
    module->SetParameterValue(kOwn + DistortionModule::ePreset, preset);
    module->Init(kRate, kFrames);
    return module;
}

// ---- EQ slot and pass-through ---------------------------------------------------------------------------------------

TEST(EQVariant, StartsAsPassThroughWithThreeBellsAndLinksItsStereo)
{
    EQVariant eq("PreEQ");
    ASSERT_EQ(eq.GetNumParameters(), 26u);
    EXPECT_EQ(eq.GetNumInputs(), 2u);
    EXPECT_EQ(ParamName(eq, 0), "PreEQ_Bypass_Stereo");
    EXPECT_EQ(ParamName(eq, 1), "PreEQ_ParamEq_Stereo");
    EXPECT_EQ(ParamName(eq, 19), "PreEQ_ParamEq_Q3");
    EXPECT_EQ(ParamName(eq, 20), "PreEQ_ModuleType");
    EXPECT_EQ(ParamName(eq, 24), "PreEQ_FadeOnModuleChange");
    EXPECT_EQ(ParamName(eq, 25), "PreEQ_Stereo");

    EXPECT_EQ(eq.GetParameterValue(EQVariant::kModuleTypeId), 0.0f);
    EXPECT_EQ(eq.GetParameterNormalized(2), 1.0f); // "Scale"
    for (uint32_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ(eq.GetParameterValue(EQVariant::OnId(b)), 1.0f);
        EXPECT_EQ(eq.GetParameterValue(EQVariant::ModeId(b)), 4.0f);
        EXPECT_FLOAT_EQ(eq.GetParameterValue(EQVariant::GainId(b)), -20.0f);
        EXPECT_FLOAT_EQ(eq.GetParameterValue(EQVariant::CutoffId(b)), 20.0f);
        EXPECT_FLOAT_EQ(eq.GetParameterValue(EQVariant::QId(b)), 0.1f);
    }
    // Exponential cutoff law, curvature 6: the middle position is 20 + 19980 (e^3 - 1) / (e^6 - 1) Hz.
    eq.SetParameterNormalized(EQVariant::CutoffId(1), 0.5f);
    EXPECT_NEAR(eq.GetParameterValue(EQVariant::CutoffId(1)), 20.0 + 19980.0 * std::expm1(3.0) / std::expm1(6.0), 0.05);

    eq.SetParameterNormalized(EQVariant::kStereoId, 0.0f);
    EXPECT_EQ(eq.GetParameterNormalized(0), 0.0f);
    EXPECT_EQ(eq.GetParameterNormalized(1), 0.0f);
    eq.SetParameterNormalized(0, 1.0f);
    EXPECT_EQ(eq.GetParameterNormalized(0), 1.0f);
    EXPECT_EQ(eq.GetParameterNormalized(1), 0.0f);
}

TEST(EQVariant, PassThroughCopiesTheLeftChannelOnlyInMono)
{
    EQVariant eq("PostEQ");
    eq.Init(kRate, kFrames);
    CBlockRig rig(2, 2, kFrames);
    for (uint32_t i = 0; i < kFrames; ++i)
    {
        rig.In(0)[i] = 0.01f * float(i);
        rig.In(1)[i] = -0.5f;
    }
    rig.Fill(rig.Out(1), 7.0f);
    ASSERT_TRUE(rig.Run(eq));
    for (uint32_t i = 0; i < kFrames; ++i)
    {
        EXPECT_EQ(rig.Out(0)[i], rig.In(0)[i]);
        EXPECT_EQ(rig.Out(1)[i], 7.0f);
    }
    eq.SetParameterNormalized(EQVariant::kStereoId, 1.0f);
    ASSERT_TRUE(rig.Run(eq));
    EXPECT_EQ(rig.Out(1)[kFrames - 1], -0.5f);
}

// ---- Distortion module ----------------------------------------------------------------------------------------------

TEST(DistortionModuleComposition, IdsNamesAndValuesAfterConstruction)
{
    DistortionModule module("Distortion");
    ASSERT_EQ(module.GetNumParameters(), 85u);
    EXPECT_EQ(module.GetNumInputs(), 3u);
    EXPECT_EQ(module.GetNumOutputs(), 2u);
    const struct
    {
        uint32_t id;
        const char* name;
    } names[] = {
        {0, "Distortion_PreEQ_Bypass_Stereo"},
        {1, "Distortion_PreEQ_ParamEq_Stereo"},
        {25, "Distortion_PreEQ_Stereo"},
        {26, "Distortion_Disto_MultiDist_Stereo"},
        {53, "Distortion_Disto_Drive"},
        {54, "Distortion_Disto_Stereo"},
        {55, "Distortion_PostEQ_Bypass_Stereo"},
        {80, "Distortion_PostEQ_Stereo"},
        {81, "Distortion_ConfInputGain"},
        {82, "Distortion_ConfOutputGain"},
        {83, "Distortion_Preset"},
        {84, "Distortion_Stereo"},
    };
    for (const auto& entry : names)
    {
        EXPECT_EQ(ParamName(module, entry.id), entry.name) << entry.id;
    }
    EXPECT_FLOAT_EQ(module.GetParameterValue(kOwn + DistortionModule::eConfInputGain), -50.0f);
    EXPECT_FLOAT_EQ(module.GetParameterValue(kOwn + DistortionModule::eConfOutputGain), -50.0f);
    EXPECT_EQ(module.GetParameterNormalized(kOwn + DistortionModule::eConfInputGain), 0.0f);
    EXPECT_EQ(module.GetParameterValue(kOwn + DistortionModule::ePreset), 0.0f);
    // "Stereo" on, forwarded to the distortion and both equalisers (and from there to their alternatives).
    for (uint32_t id : {84u, 54u, 25u, 80u, 0u, 1u, 55u, 56u})
    {
        EXPECT_EQ(module.GetParameterNormalized(id), 1.0f) << id;
    }
    // Silent until the first update.
    EXPECT_EQ(module.GetInputGain(), 0.0f);
    EXPECT_EQ(module.GetOutputGain(), 0.0f);
}

struct SVoicingCase
{
    float preset;
    uint32_t alternative;
    float distType; // -1: not a multi-algorithm voicing
    float driveMin;
    float driveMax;
    float inputDb;
    float outputDb;
    float preType;
    float postType;
};

TEST(DistortionModuleComposition, TheFiveVoicings)
{
    const SVoicingCase cases[] = {
        {0, MainDistoVariant::eAltMultiDist, 1, -12, 30, 4, -7, 1, 0},
        {1, MainDistoVariant::eAltTransistor, -1, 0, 24, 13, -14, 1, 1},
        {2, MainDistoVariant::eAltMultiDist, 0, -12, 36, 2, -5, 0, 0},
        {3, MainDistoVariant::eAltTape, -1, 0, 30, 3.8f, -3.8f, 0, 0},
        {4, MainDistoVariant::eAltTransistor, -1, 0, 38, 16, -16, 0, 0},
    };
    for (const SVoicingCase& c : cases)
    {
        SCOPED_TRACE(c.preset);
        auto module = MakeModule(c.preset);
        CBlockRig rig(3, 2, kFrames);
        rig.Fill(rig.In(0), 0.1f);
        rig.Fill(rig.In(1), 0.1f);
        ASSERT_TRUE(rig.Run(*module));
        MainDistoVariant& disto = module->GetDisto();
        EXPECT_EQ(disto.GetRunningAlternative(), c.alternative);
        const Quorvel::dsp::ModuleParam* drive = nullptr;
        if (c.alternative == MainDistoVariant::eAltMultiDist)
        {
            drive = &disto.GetMultiDist().GetParameter(Quorvel::dsp::MultiDist::eDrive);
            EXPECT_EQ(disto.GetMultiDist().GetParameterValue(Quorvel::dsp::MultiDist::eDistType), c.distType);
        }
        else if (c.alternative == MainDistoVariant::eAltTransistor)
        {
            drive = &disto.GetTransistor().GetPreamp().GetParameter(Quorvel::dsp::SEPreamp::eGain);
        }
        else
        {
            drive = &disto.GetTape().GetParameter(Quorvel::dsp::TapeDistortion::eDrive);
        }
        EXPECT_EQ(drive->mMin, c.driveMin);
        EXPECT_EQ(drive->mMax, c.driveMax);
        EXPECT_FLOAT_EQ(module->GetInputGain(), std::pow(10.0f, c.inputDb / 20.0f));
        EXPECT_FLOAT_EQ(module->GetOutputGain(), std::pow(10.0f, c.outputDb / 20.0f));
        EXPECT_EQ(module->GetPreEQ().GetParameterValue(EQVariant::kModuleTypeId), c.preType);
        EXPECT_EQ(module->GetPostEQ().GetParameterValue(EQVariant::kModuleTypeId), c.postType);
        EXPECT_EQ(module->GetPreEQ().GetRunningAlternative(), uint32_t(c.preType));
        for (float v : std::vector<float>(rig.Out(0), rig.Out(0) + kFrames))
        {
            EXPECT_TRUE(IsClean(v));
        }
    }
}

TEST(DistortionModuleComposition, EqualiserBandsOfTheFirstTwoVoicings)
{
    struct SBandCase
    {
        float preset;
        bool post;
        uint32_t band;
        float on, mode, gain, cutoff, q;
    };
    // Bands not listed by a voicing keep the equaliser's construction values (third band of voicing 0 switched off).
    const SBandCase cases[] = {
        {0, false, 0, 1, 3, -3, 135, 0.7f}, {0, false, 1, 1, 4, 3, 3000, 0.7f}, {0, false, 2, 0, 4, -20, 20, 0.1f},
        {1, false, 0, 1, 4, 12, 500, 0.7f}, {1, false, 1, 1, 5, 6, 2000, 0.7f}, {1, false, 2, 0, 4, -20, 20, 0.1f},
        {1, true, 0, 1, 4, -6, 500, 2.0f},  {1, true, 1, 0, 4, -20, 20, 0.1f},  {1, true, 2, 0, 4, -20, 20, 0.1f},
        {0, true, 0, 1, 4, -20, 20, 0.1f},
    };
    for (const SBandCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " post " << c.post << " band " << c.band);
        auto module = MakeModule(c.preset);
        CBlockRig rig(3, 2, kFrames);
        ASSERT_TRUE(rig.Run(*module));
        EQVariant& eq = c.post ? module->GetPostEQ() : module->GetPreEQ();
        EXPECT_EQ(eq.GetParameterValue(EQVariant::OnId(c.band)), c.on);
        EXPECT_EQ(eq.GetParameterValue(EQVariant::ModeId(c.band)), c.mode);
        EXPECT_NEAR(eq.GetParameterValue(EQVariant::GainId(c.band)), c.gain, 1e-4);
        EXPECT_NEAR(eq.GetParameterValue(EQVariant::CutoffId(c.band)), c.cutoff, c.cutoff * 1e-4);
        EXPECT_NEAR(eq.GetParameterValue(EQVariant::QId(c.band)), c.q, 1e-5);
    }
}

TEST(DistortionModuleComposition, ChangingTheVoicingKeepsTheDriveKnobPosition)
{
    auto module = MakeModule(0.0f);
    CBlockRig rig(3, 2, kFrames);
    ASSERT_TRUE(rig.Run(*module));
    module->SetParameterNormalized(DistortionModule::kDistoFirstId + MainDistoVariant::kDriveId, 0.5f);
    module->SetParameterValue(kOwn + DistortionModule::ePreset, 1.0f);
    ASSERT_TRUE(rig.Run(*module));
    MainDistoVariant& disto = module->GetDisto();
    EXPECT_EQ(disto.GetRunningAlternative(), MainDistoVariant::eAltTransistor);
    EXPECT_FLOAT_EQ(disto.GetTransistor().GetPreamp().GetParameterValue(Quorvel::dsp::SEPreamp::eGain), 12.0f);
    EXPECT_EQ(module->GetParameterNormalized(DistortionModule::kDistoFirstId + MainDistoVariant::kDriveId), 0.5f);

    module->SetParameterValue(kOwn + DistortionModule::ePreset, 2.0f);
    ASSERT_TRUE(rig.Run(*module));
    // -12 to 36 dB at the middle position.
    EXPECT_FLOAT_EQ(disto.GetMultiDist().GetParameterValue(Quorvel::dsp::MultiDist::eDrive), 12.0f);
    EXPECT_EQ(disto.GetMultiDist().GetParameterValue(Quorvel::dsp::MultiDist::eDistType), 0.0f);
}

TEST(DistortionModuleComposition, GainLaws)
{
    auto module = MakeModule(0.0f);
    CBlockRig rig(3, 2, kFrames);
    ASSERT_TRUE(rig.Run(*module));
    module->SetParameterValue(kOwn + DistortionModule::eConfInputGain, 0.0f);
    module->SetParameterValue(kOwn + DistortionModule::eConfOutputGain, -50.0f);
    ASSERT_TRUE(rig.Run(*module));
    EXPECT_EQ(module->GetInputGain(), 1.0f);
    EXPECT_NEAR(module->GetOutputGain(), 0.00316f, 1e-5f);
}

TEST(DistortionModuleComposition, FourthOrderHighPassRemovesDc)
{
    auto module = MakeModule(2.0f);
    // Two identical sections: |H(10 Hz)|^2 = 1/2 each, about -6 dB in all.
    const auto k = module->GetHighPassCoefficients();
    const std::complex<double> z = std::polar(1.0, 2.0 * kPi * 10.0 / kRate);
    const std::complex<double> zi = 1.0 / z;
    const std::complex<double> h = (double(k[0]) + double(k[1]) * zi + double(k[2]) * zi * zi) /
                                   (1.0 + double(k[3]) * zi + double(k[4]) * zi * zi);
    EXPECT_NEAR(20.0 * std::log10(std::norm(h)), -6.0, 0.1);

    CBlockRig rig(3, 2, kFrames);
    std::vector<float> left;
    std::vector<float> right;
    rig.Stream(*module, uint32_t(3 * kRate / kFrames), Constant(0.3f), Constant(-0.3f), &left, &right);
    EXPECT_TRUE(AllClean(left));
    EXPECT_TRUE(AllClean(right));
    const size_t tail = left.size() - size_t(kRate / 4);
    EXPECT_LT(std::fabs(Mean(left, tail)), 2e-3);
    EXPECT_LT(std::fabs(Mean(right, tail)), 2e-3);
    // It was not silent to begin with.
    EXPECT_GT(Rms(left, 0, 256), 0.01);
}

TEST(DistortionModuleComposition, MonoProcessesChannelZeroAndMirrorsItToOutputOne)
{
    auto module = MakeModule(0.0f);
    module->SetParameterNormalized(kOwn + DistortionModule::eStereo, 0.0f);
    EXPECT_EQ(module->GetParameterNormalized(DistortionModule::kDistoFirstId + MainDistoVariant::kStereoId), 0.0f);
    CBlockRig rig(3, 2, kFrames);
    std::vector<float> left;
    std::vector<float> right;
    rig.Stream(*module, 40, Sine(0.5, 440.0, kRate), Sine(0.9, 1234.0, kRate), &left, &right);
    EXPECT_GT(Rms(left), 0.01);
    EXPECT_EQ(left, right);
}

TEST(DistortionModuleComposition, TwoInputBlocksShortBlocksAndNoAllocation)
{
    auto module = MakeModule(1.0f);
    CBlockRig rig(2, 2, kFrames);
    std::vector<float> left;
    left.reserve(64 * kFrames);
    const auto sine = Sine(0.5, 440.0, kRate);
    rig.Stream(*module, 4, sine, sine, &left);
    {
        enginetest::CAllocationCounter counter;
        rig.Stream(*module, 20, sine, sine, &left);
        rig.mBlock.mNumFrames = 4;
        rig.Run(*module);
        EXPECT_EQ(counter.Count(), 0u);
    }
    EXPECT_TRUE(AllClean(left));
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(IsClean(rig.Out(0)[i]));
    }
}

// The 10 Hz high-pass rings down for seconds after the input stops; its tail must reach zero without passing through
// denormal values, in every voicing.
TEST(DistortionModuleComposition, DecayTailAfterABurstHasNoDenormals)
{
    for (uint32_t preset = 0; preset < DistortionModule::kNumPresets; ++preset)
    {
        SCOPED_TRACE(preset);
        auto module = MakeModule(static_cast<float>(preset));
        CBlockRig rig(3, 2, kFrames);
        std::vector<float> left;
        std::vector<float> right;
        const auto burst = Sine(0.8, 60.0, kRate);
        rig.Stream(*module, uint32_t(0.1f * kRate / kFrames), burst, burst, &left, &right);
        EXPECT_GT(Rms(left, 0, left.size()), 1e-3);
        rig.Stream(*module, uint32_t(8.0f * kRate / kFrames), Constant(0.0f), Constant(0.0f), &left, &right);
        EXPECT_TRUE(AllClean(left));
        EXPECT_TRUE(AllClean(right));
        EXPECT_LT(std::fabs(left.back()), 1e-6f);
    }
}

} // namespace
