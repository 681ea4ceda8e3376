// The emphasis distortion: its equaliser, parameters, gain staging, emphasis/de-emphasis and key tracking.

#include "tessaroprocessor/distortion/EmphasisDist.h"
#include "tessaroprocessor/distortion/tests/DistortionTestRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace disttest;
using Quorvel::Processor::EmphasisDist;
using Quorvel::Processor::EmphasisEQ;
using Quorvel::Processor::MainDistVariant;
using Eq = Quorvel::dsp::ParamEq<2>;

constexpr float kRate = 48000.0f;
constexpr uint32_t kFrames = 64;
constexpr uint32_t kOwn = EmphasisDist::kFirstOwnId;
constexpr uint32_t kPost = EmphasisDist::kPostEQFirstId;
constexpr uint32_t kDisto = EmphasisDist::kDistoFirstId;

class EmphasisDistTest : public testing::Test
{
protected:
    void SetUp() override { mFx.Init(kRate, kFrames); }
    void Own(EmphasisDist::EOwnParam p, float plain) { mFx.SetParameterValue(kOwn + p, plain); }
    float OwnPlain(EmphasisDist::EOwnParam p) { return mFx.GetParameterValue(kOwn + p); }
    // The distortion stage passes its input through unchanged.
    void BypassDistortion()
    {
        mFx.SetParameterValue(kDisto + MainDistVariant::kModuleTypeId + 1, 1.0f);
        mFx.SetParameterValue(kDisto + MainDistVariant::kModuleTypeId + 2, 1.0f);
    }
    // Unity gain around the (bypassed) distortion and a fully wet mix.
    void UnityChain()
    {
        Own(EmphasisDist::eInputGain, 18.0f);
        Own(EmphasisDist::eOutputGain, -18.0f);
        Own(EmphasisDist::eDryWet, 1.0f);
    }

    EmphasisDist mFx{"EmphasisDist"};
    CBlockRig mRig{13, 2, kFrames};
};

TEST(EmphasisEQ, ConstructionSettingsAndInputs)
{
    EmphasisEQ eq("PreEQ");
    ASSERT_EQ(eq.GetNumParameters(), 19u);
    EXPECT_EQ(eq.GetNumInputs(), 11u);
    EXPECT_EQ(ParamName(eq, 0), "PreEQ_ParamEq_Stereo");
    EXPECT_EQ(ParamName(eq, 13), "PreEQ_ParamEq_Q2");
    EXPECT_EQ(ParamName(eq, 14), "PreEQ_ModuleType");
    EXPECT_EQ(ParamName(eq, 18), "PreEQ_FadeOnModuleChange");
    const struct
    {
        uint32_t id;
        float plain;
    } values[] = {{Eq::eStereo, 1},      {Eq::eScale, 1},
                  {Eq::eFMAmount, 0},    {Eq::OnId(0), 1},
                  {Eq::OnId(1), 1},      {Eq::ModeId(0), 3},
                  {Eq::ModeId(1), 4},    {Eq::GainId(0), 0},
                  {Eq::GainId(1), 0},    {Eq::CutoffId(0), 120},
                  {Eq::CutoffId(1), 20}, {Eq::QId(0), 0.5f},
                  {Eq::QId(1), 2},       {EmphasisEQ::kModuleTypeId, 0}};
    for (const auto& v : values)
    {
        EXPECT_NEAR(eq.GetParameterValue(v.id), v.plain, 1e-4f) << v.id;
    }
    // Re-mapped ranges: band 1 cutoff 50..500 Hz, gains -24..24 dB, Q2 0.5..4.
    eq.SetParameterNormalized(Eq::CutoffId(0), 1.0f);
    EXPECT_FLOAT_EQ(eq.GetParameterValue(Eq::CutoffId(0)), 500.0f);
    eq.SetParameterNormalized(Eq::GainId(1), 0.0f);
    EXPECT_FLOAT_EQ(eq.GetParameterValue(Eq::GainId(1)), -24.0f);
    eq.SetParameterNormalized(Eq::QId(1), 1.0f);
    EXPECT_FLOAT_EQ(eq.GetParameterValue(Eq::QId(1)), 4.0f);

    eq.Init(kRate, kFrames);
    CBlockRig ten(10, 2, kFrames);
    EXPECT_FALSE(eq.Process(ten.mBlock));
    CBlockRig eleven(11, 2, kFrames);
    EXPECT_TRUE(eq.Process(eleven.mBlock));
}

TEST_F(EmphasisDistTest, IdsNamesAndInitialValues)
{
    ASSERT_EQ(mFx.GetNumParameters(), 91u);
    EXPECT_EQ(mFx.GetNumInputs(), 13u);
    const struct
    {
        uint32_t id;
        const char* name;
    } names[] = {
        {0, "EmphasisDist_PreEQ_ParamEq_Stereo"},
        {18, "EmphasisDist_PreEQ_FadeOnModuleChange"},
        {19, "EmphasisDist_Disto_MultiDist_Stereo"},
        {46, "EmphasisDist_Disto_Drive"},
        {47, "EmphasisDist_Disto_AutoGain"},
        {48, "EmphasisDist_PostEQ_ParamEq_Stereo"},
        {66, "EmphasisDist_PostEQ_FadeOnModuleChange"},
        {67, "EmphasisDist_DryWet"},
        {76, "EmphasisDist_KeyTrackMultiplier"},
        {77, "EmphasisDist_PreEQOn1"},
        {84, "EmphasisDist_PreEQQ2"},
        {85, "EmphasisDist_PreEQGainFeedback1"},
        {90, "EmphasisDist_PreEQQFeedback2"},
    };
    for (const auto& n : names)
    {
        EXPECT_EQ(ParamName(mFx, n.id), n.name) << n.id;
    }
    const float initial[EmphasisDist::eOwnParamCount] = {0, 0, -24, 0,  0,    0,    0, 0, 0, 0, 0, 0,
                                                         0, 0, 120, 20, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0};
    for (uint32_t p = 0; p < EmphasisDist::eOwnParamCount; ++p)
    {
        EXPECT_NEAR(mFx.GetParameterValue(kOwn + p), initial[p], 1e-4f) << ParamName(mFx, kOwn + p);
    }
    // Own laws at the top of their ranges.
    const struct
    {
        EmphasisDist::EOwnParam p;
        float max;
    } tops[] = {{EmphasisDist::eInputGain, 50}, {EmphasisDist::eOutputGain, 3},         {EmphasisDist::eAlgorithm, 13},
                {EmphasisDist::eBias, 0.2f},    {EmphasisDist::ePreEQCutoff1, 500},     {EmphasisDist::ePreEQQ1, 2},
                {EmphasisDist::ePreEQQ2, 4},    {EmphasisDist::eKeyTrackMultiplier, 72}};
    for (const auto& t : tops)
    {
        EmphasisDist fx;
        fx.SetParameterNormalized(kOwn + t.p, 1.0f);
        EXPECT_NEAR(fx.GetParameterValue(kOwn + t.p), t.max, 1e-4f) << t.p;
    }
    // Only the gains were forwarded at construction; "FMAmount" of both equalisers is 1.
    EXPECT_EQ(mFx.GetParameterNormalized(Eq::GainId(0)), 0.5f);
    EXPECT_EQ(mFx.GetParameterNormalized(Eq::eScale), 1.0f);
    EXPECT_EQ(mFx.GetParameterNormalized(Eq::eFMAmount), 1.0f);
    EXPECT_EQ(mFx.GetParameterNormalized(kPost + Eq::eFMAmount), 1.0f);
    EXPECT_NEAR(mFx.GetParameterValue(kPost + Eq::QId(1)), 2.0f, 1e-5f);

    // -18 dB before the distortion, -6 dB after it, fully dry, no equaliser.
    mRig.Fill(mRig.In(0), 0.25f);
    mRig.Fill(mRig.In(1), -0.25f);
    ASSERT_TRUE(mRig.Run(mFx));
    EXPECT_FLOAT_EQ(mFx.GetInputGain(), std::pow(10.0f, -18.0f / 20.0f));
    EXPECT_NEAR(mFx.GetOutputGainSmoother().GetCurrent(), std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_FALSE(mFx.DidEqualisersRun());
    for (uint32_t i = 0; i < kFrames; ++i)
    {
        ASSERT_EQ(mRig.Out(0)[i], 0.25f);
        ASSERT_EQ(mRig.Out(1)[i], -0.25f);
    }
}

TEST_F(EmphasisDistTest, LinksAndNegatedDeEmphasisGains)
{
    Own(EmphasisDist::eScale, 0.5f);
    Own(EmphasisDist::ePreEQGain1, 12.0f);
    Own(EmphasisDist::ePreEQGain2, -6.0f);
    Own(EmphasisDist::ePreEQCutoff1, 300.0f);
    Own(EmphasisDist::ePreEQQ2, 3.0f);
    Own(EmphasisDist::ePreEQOn2, 0.0f);
    Own(EmphasisDist::eAutoGain, 1.0f);
    ASSERT_TRUE(mRig.Run(mFx));
    for (uint32_t base : {0u, kPost})
    {
        EXPECT_EQ(mFx.GetParameterNormalized(base + Eq::eScale), 0.5f);
        EXPECT_NEAR(mFx.GetParameterValue(base + Eq::CutoffId(0)), 300.0f, 0.01f);
        EXPECT_NEAR(mFx.GetParameterValue(base + Eq::QId(1)), 3.0f, 1e-4f);
        EXPECT_EQ(mFx.GetParameterValue(base + Eq::OnId(1)), 0.0f);
    }
    EXPECT_NEAR(mFx.GetParameterValue(Eq::GainId(0)), 12.0f, 1e-4f);
    EXPECT_NEAR(mFx.GetParameterValue(Eq::GainId(1)), -6.0f, 1e-4f);
    EXPECT_NEAR(mFx.GetParameterValue(kPost + Eq::GainId(0)), -12.0f, 1e-4f);
    EXPECT_NEAR(mFx.GetParameterValue(kPost + Eq::GainId(1)), 6.0f, 1e-4f);
    EXPECT_EQ(mFx.GetParameterValue(kDisto + MainDistVariant::kAutoGainId), 1.0f);
    // A band gain other than 0 makes both stages run, even with that band off.
    EXPECT_TRUE(mFx.DidEqualisersRun());
}

TEST_F(EmphasisDistTest, AlgorithmTable)
{
    mFx.SetParameterNormalized(kDisto + MainDistVariant::kDriveId, 0.25f);
    const float types[14] = {16, 3, 1, 2, 5, 10, 12, 6, 8, -1, -1, 14, 13, 7};
    for (uint32_t k = 0; k < 14; ++k)
    {
        SCOPED_TRACE(k);
        Own(EmphasisDist::eAlgorithm, float(k));
        ASSERT_TRUE(mRig.Run(mFx));
        MainDistVariant& disto = mFx.GetDisto();
        auto& multi = disto.GetMultiDist();
        if (types[k] < 0)
        {
            EXPECT_EQ(disto.GetRunningAlternative(), 1u);
            EXPECT_EQ(disto.GetWavefolder().GetParameterValue(Quorvel::dsp::Wavefolder::eType), float(k - 9));
            // Move the multi-algorithm drive away: the next multi-algorithm row puts it back.
            multi.SetParameterNormalized(Quorvel::dsp::MultiDist::eDrive, 0.9f);
            continue;
        }
        EXPECT_EQ(disto.GetRunningAlternative(), 0u);
        const float position = multi.GetParameterValue(Quorvel::dsp::MultiDist::eDistType);
        EXPECT_EQ(multi.GetAlgorithmPosition(uint32_t(types[k])), position);
        EXPECT_FLOAT_EQ(multi.GetParameterValue(Quorvel::dsp::MultiDist::eDrive), 12.0f);
        EXPECT_EQ(multi.GetParameter(Quorvel::dsp::MultiDist::eDrive).mMax, 48.0f);
        EXPECT_EQ(multi.GetParameterValue(Quorvel::dsp::MultiDist::eConfGainStagingIn), 0.0f);
    }
}

TEST_F(EmphasisDistTest, DeEmphasisCancelsPreEmphasisWithTheDistortionOff)
{
    BypassDistortion();
    UnityChain();
    Own(EmphasisDist::ePreEQGain1, 24.0f);
    Own(EmphasisDist::ePreEQGain2, -12.0f);
    Own(EmphasisDist::ePreEQCutoff2, 1000.0f);
    std::vector<float> left;
    std::vector<float> right;
    auto signal = [](uint64_t n)
    {
        const double t = double(n) / kRate;
        return float(0.3 * std::sin(2 * kPi * 60.0 * t) + 0.2 * std::sin(2 * kPi * 1000.0 * t) +
                     0.1 * std::sin(2 * kPi * 7000.0 * t));
    };
    mRig.Stream(mFx, 300, signal, signal, &left, &right);
    ASSERT_TRUE(mFx.DidEqualisersRun());
    std::vector<float> residual;
    for (size_t i = left.size() / 2; i < left.size(); ++i)
    {
        residual.push_back(left[i] - signal(i));
    }
    EXPECT_LT(Rms(residual), 1e-4 * Rms(left, left.size() / 2));
    EXPECT_TRUE(AllClean(left));

    // The same chain without the de-emphasis boosts 60 Hz by far more than 12 dB.
    mFx.SetParameterValue(kPost + EmphasisEQ::kBypassId, 1.0f);
    mFx.SetParameterValue(kPost + EmphasisEQ::kCopyOnBypassId, 1.0f);
    std::vector<float> boosted;
    mRig.Stream(mFx, 300, Sine(0.01, 60.0, kRate), Sine(0.01, 60.0, kRate), &boosted);
    EXPECT_GT(20.0 * std::log10(Rms(boosted, boosted.size() / 2) / (0.01 / std::sqrt(2.0))), 12.0);
}

TEST_F(EmphasisDistTest, KeyTrackingMovesBothEqualisers)
{
    Own(EmphasisDist::ePreEQGain1, 6.0f);
    struct SCase
    {
        float keytrack;
        float note;
        float multiplier;
        float input; // < -1: input 6 inactive
        double factor;
    };
    const SCase cases[] = {
        {1, 24, 0, -2, 1.0},
        {1, 36, 0, -2, 2.0},
        {1, 12, 0, -2, 0.5},
        {1, 24, 12, -2, 2.0},
        {1, 60, 0, 0.05f, std::sqrt(2.0)},
        {0, 60, 0, -2, 1.0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.note << " " << c.multiplier << " " << c.input);
        Own(EmphasisDist::eKeytrack, c.keytrack);
        Own(EmphasisDist::eKeyTrackNote, c.note);
        Own(EmphasisDist::eKeyTrackMultiplier, c.multiplier);
        mRig.Modulate(EmphasisDist::eInKeyTrack, c.input, c.input > -1.0f);
        for (int b = 0; b < 100; ++b)
        {
            mRig.Run(mFx);
        }
        EXPECT_NEAR(mFx.GetPreEQ().GetParamEq().GetFMMultiplier(), c.factor, 1e-3 * c.factor);
        EXPECT_NEAR(mFx.GetPostEQ().GetParamEq().GetFMMultiplier(), c.factor, 1e-3 * c.factor);
    }
}

TEST_F(EmphasisDistTest, DryWetBiasAndReadBack)
{
    // Dry: the input exactly, processed in place.
    Own(EmphasisDist::eAlgorithm, 2.0f);
    Own(EmphasisDist::eInputGain, 40.0f);
    mRig.InPlace();
    std::vector<float> out;
    mRig.Stream(mFx, 4, Sine(0.5, 300.0, kRate), Sine(0.5, 300.0, kRate), &out);
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_EQ(out[i], Sine(0.5, 300.0, kRate)(i));
    }

    // Modulated bias and gain read back through the feedback parameters.
    Own(EmphasisDist::ePreEQGain1, 0.0f);
    mRig.Modulate(EmphasisDist::eInGain1, 0.25f);
    mRig.Modulate(EmphasisDist::eInCutoff2, 2.0f);
    mRig.Run(mFx);
    EXPECT_FLOAT_EQ(mFx.GetParameterNormalized(kOwn + EmphasisDist::ePreEQGainFeedback1), 0.75f);
    EXPECT_FLOAT_EQ(mFx.GetParameterNormalized(kOwn + EmphasisDist::ePreEQCutoffFeedback2), 1.0f);
    EXPECT_FLOAT_EQ(mFx.GetParameterNormalized(kOwn + EmphasisDist::ePreEQQFeedback1),
                    mFx.GetParameterNormalized(kOwn + EmphasisDist::ePreEQQ1));
    EXPECT_TRUE(mFx.DidEqualisersRun());
}

TEST_F(EmphasisDistTest, ShortBlocksAreProcessedAndAllocateNothing)
{
    Own(EmphasisDist::eDryWet, 1.0f);
    Own(EmphasisDist::ePreEQGain2, 9.0f);
    Own(EmphasisDist::eBias, 0.1f);
    mRig.Modulate(EmphasisDist::eInDrive, 0.5f);
    std::vector<float> out;
    out.reserve(64 * kFrames);
    const auto sine = Sine(0.8, 220.0, kRate);
    mRig.Stream(mFx, 8, sine, sine, &out);
    {
        enginetest::CAllocationCounter counter;
        mRig.Stream(mFx, 20, sine, sine, &out);
        for (uint32_t frames : {1u, 2u, 3u})
        {
            mRig.mBlock.mNumFrames = frames;
            mRig.Fill(mRig.Out(0), 99.0f);
            mRig.Fill(mRig.Out(1), 99.0f);
            mRig.Run(mFx);
            for (uint32_t i = 0; i < frames; ++i)
            {
                EXPECT_TRUE(IsClean(mRig.Out(0)[i]));
                EXPECT_LT(std::fabs(mRig.Out(0)[i]), 2.0f);
                EXPECT_LT(std::fabs(mRig.Out(1)[i]), 2.0f);
            }
        }
        EXPECT_EQ(counter.Count(), 0u);
    }
    EXPECT_TRUE(AllClean(out));
    EXPECT_GT(Rms(out), 0.01);
}

} // namespace
