#include "tessaroprocessor/effects/Chorus.h"
#include "tessaroprocessor/effects/Flanger.h"
#include "tessaroprocessor/effects/LfoContainer.h"
#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using namespace effecttest;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;
constexpr float kSlope = 1e-4f; // ramp input: the output of a pure delay t reads back as i - y / kSlope

// A bare effect on the LFO container base.
class CBareLfoEffect : public LfoContainer
{
public:
    explicit CBareLfoEffect(std::string name) : LfoContainer(std::move(name), 6, 2, MakeParams()) {}
    static std::vector<ModuleParam> MakeParams()
    {
        std::vector<ModuleParam> params;
        params.emplace_back("Alpha");
        params.push_back(ModuleParam::ModuleParamMapped("Beta", 1, false, 0.0f, 10.0f, 1.0f, 0.5f));
        return params;
    }
    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock&) override { return true; }
};

TEST(LfoContainer, IdsNamesAndChangedFlags)
{
    CBareLfoEffect effect("Juno6Chorus");
    ASSERT_EQ(effect.GetNumParameters(), 27u);
    EXPECT_EQ(ParamName(effect, 3), "Juno6Chorus_LFO_RateSynced");
    EXPECT_EQ(ParamName(effect, 25), "Juno6Chorus_Alpha");
    CBareLfoEffect unnamed("");
    EXPECT_EQ(ParamName(unnamed, 3), "LFO_RateSynced");
    EXPECT_EQ(ParamName(unnamed, 27), "");
    EXPECT_EQ(unnamed.GetParameterNormalized(27), 0.0f);
    EXPECT_TRUE(unnamed.SetParameterNormalized(27, 0.5f));

    effect.Init(48000.0f, 64);
    effect.SetAllParametersChanged(false);
    effect.SetParameterNormalized(25, 0.25f);
    EXPECT_TRUE(effect.GetOwnChangedFlag(0));
    effect.SetAllParametersChanged(false);
    effect.SetParameterNormalized(25, 0.25f);
    EXPECT_FALSE(effect.GetOwnChangedFlag(0));
    EXPECT_FALSE(effect.AreParametersDirty());
    effect.SetAllParametersChanged(true);
    EXPECT_TRUE(effect.GetOwnChangedFlag(1));

    // Child writes reach the LFO.
    effect.SetParameterValue(LFO::eStereoSpread, 180.0f);
    EXPECT_EQ(effect.GetLfo().GetParameterValue(LFO::eStereoSpread), 180.0f);
}

TEST(LfoContainer, DiscreteRedeclaration)
{
    CBareLfoEffect effect("Fx");
    effect.Init(48000.0f, 64);
    effect.GetLfo().SetAllParametersChanged(false);
    effect.SetParameterDiscrete(LFO::eRateSynced, 8, 0.0f, 1.0f);
    const ModuleParam& rate = effect.GetParameterRecord(LFO::eRateSynced);
    EXPECT_EQ(rate.mMappingKind, ModuleParam::eKindDiscrete);
    EXPECT_EQ(rate.mMin, 0.0f);
    EXPECT_EQ(rate.mMax, 7.0f);
    EXPECT_EQ(effect.GetParameterNormalized(LFO::eRateSynced), 0.0f);
    EXPECT_TRUE(effect.GetLfo().GetChangedFlag(LFO::eRateSynced));
    effect.SetParameterNormalized(LFO::eRateSynced, 1.0f);
    EXPECT_EQ(effect.GetLfo().GetParameterValue(LFO::eRateSynced), 7.0f);

    // A negative step swaps the ends; links follow.
    effect.LinkParameters(0, {26});
    effect.SetParameterDiscrete(25, 4, 3.0f, -1.0f);
    for (uint32_t id : {25u, 26u})
    {
        const ModuleParam& p = effect.GetParameterRecord(id);
        EXPECT_EQ(p.mMin, 0.0f) << id;
        EXPECT_EQ(p.mMax, 3.0f) << id;
        EXPECT_EQ(effect.GetParameterValue(id), 0.0f) << id;
        EXPECT_TRUE(effect.GetOwnChangedFlag(id - 25)) << id;
    }
    effect.SetParameterDiscrete(99, 4, 0.0f, 1.0f); // ignored
}

// A chorus with one voice, fully wet, no filters and no feedback, whose delay is read back from a ramp.
class ChorusFixture : public testing::Test
{
protected:
    ChorusFixture() : mRig(Chorus::eNumInputs, 2, kBlock)
    {
        for (uint32_t k = 2; k < Chorus::eNumInputs; ++k)
        {
            mRig.Drop(k);
        }
    }

    // The delay in samples per output sample of channel `channel` over `blocks` blocks of a ramp.
    static std::vector<float> MeasureDelay(Module& module, CBlockRig& rig, uint32_t blocks, uint32_t channel = 0)
    {
        std::vector<std::vector<float>> out(2);
        RunBlocks(
            module, rig, blocks,
            [](CBlockRig& r, uint64_t first)
            {
                for (uint32_t i = 0; i < kBlock; ++i)
                {
                    r.In(0)[i] = static_cast<float>(first + i) * kSlope;
                    r.In(1)[i] = r.In(0)[i];
                }
            },
            out);
        std::vector<float> delay(out[channel].size());
        for (size_t i = 0; i < delay.size(); ++i)
        {
            delay[i] = static_cast<float>(i) - out[channel][i] / kSlope;
        }
        return delay;
    }

    // Zero crossings of x - centre over [begin, end).
    static int Crossings(const std::vector<float>& x, size_t begin, size_t end, float centre)
    {
        int count = 0;
        for (size_t i = begin + 1; i < end; ++i)
        {
            if ((x[i - 1] - centre < 0.0f) != (x[i] - centre < 0.0f))
            {
                ++count;
            }
        }
        return count;
    }

    static void SetUpWet(Module& module)
    {
        module.SetParameterValue(Chorus::eDryWet, 1.0f);
        module.SetParameterValue(Chorus::eFeedback, 0.0f);
        module.SetParameterNormalized(Chorus::eLPFOn, 0.0f);
        module.SetParameterNormalized(Chorus::eHPFOn, 0.0f);
    }

    CBlockRig mRig;
};

TEST_F(ChorusFixture, ModulatedDelayHasTheSetDepthAndRate)
{
    Chorus chorus("Chorus");
    SetUpWet(chorus);
    chorus.SetParameterValue(Chorus::eDelay, 5.0f);
    chorus.SetParameterValue(Chorus::eDepth, 2.0f);
    chorus.SetParameterValue(Chorus::eFreq, 2.0f);
    chorus.Init(kRate, kBlock);
    const auto delay = MeasureDelay(chorus, mRig, 1500); // two seconds
    const size_t begin = 24000;
    const float lo = *std::min_element(delay.begin() + begin, delay.end());
    const float hi = *std::max_element(delay.begin() + begin, delay.end());
    EXPECT_NEAR(lo, 240.0f - 96.0f, 1.5f);
    EXPECT_NEAR(hi, 240.0f + 96.0f, 1.5f);
    // 2 Hz: four crossings of the centre per second.
    EXPECT_EQ(Crossings(delay, 48000, 96000, 240.0f), 4);
}

TEST_F(ChorusFixture, TempoSyncFollowsTheTempo)
{
    Chorus chorus("Chorus");
    SetUpWet(chorus);
    chorus.SetParameterValue(Chorus::eDelay, 5.0f);
    chorus.SetParameterValue(Chorus::eDepth, 2.0f);
    chorus.SetParameterNormalized(Chorus::eMidiSync, 1.0f);
    chorus.SetParameterValue(Chorus::eRateSynced, 4.0f); // half a bar: one second at 120 bpm
    chorus.Init(kRate, kBlock);
    mRig.mBlock.mTempo = 120.0f;
    auto delay = MeasureDelay(chorus, mRig, 3000);
    EXPECT_EQ(Crossings(delay, 48000, 144000, 240.0f), 4);
    mRig.mBlock.mTempo = 240.0f;
    chorus.Reset(true);
    delay = MeasureDelay(chorus, mRig, 3000);
    EXPECT_EQ(Crossings(delay, 48000, 144000, 240.0f), 8);
}

TEST_F(ChorusFixture, DryPathVoicesAndMono)
{
    Chorus chorus("Chorus");
    chorus.SetParameterValue(Chorus::eDryWet, 0.0f);
    chorus.SetParameterValue(Chorus::eVoices, 3.0f);
    chorus.Init(kRate, kBlock);
    std::vector<std::vector<float>> out(2);
    RunBlocks(
        chorus, mRig, 20,
        [](CBlockRig& r, uint64_t first)
        {
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                r.In(0)[i] = std::sin(0.01f * (first + i));
                r.In(1)[i] = 0.5f;
            }
        },
        out);
    for (uint32_t v = 0; v < 3; ++v)
    {
        EXPECT_FLOAT_EQ(chorus.GetVoiceLfo(v).GetParameterValue(LFO::ePhaseInit), 120.0f * v) << v;
    }
    // Dry only: mono mode outputs the average of the inputs on both channels.
    for (size_t i = 0; i < out[0].size(); i += 97)
    {
        EXPECT_NEAR(out[0][i], 0.5f * (std::sin(0.01f * i) + 0.5f), 1e-6f) << i;
        EXPECT_EQ(out[0][i], out[1][i]);
    }
    chorus.SetParameterValue(Chorus::eVoices, 2.0f);
    RunBlocks(
        chorus, mRig, 1, [](CBlockRig&, uint64_t) {}, out);
    EXPECT_FLOAT_EQ(chorus.GetVoiceLfo(1).GetParameterValue(LFO::ePhaseInit), 180.0f);
    // Delay 0.6 ms with depth 10 ms: the depth is limited to the delay minus 2 samples.
    chorus.SetParameterValue(Chorus::eDelay, 0.6f);
    chorus.SetParameterValue(Chorus::eDepth, 10.0f);
    chorus.Reset(true);
    RunBlocks(
        chorus, mRig, 1, [](CBlockRig&, uint64_t) {}, out);
    EXPECT_NEAR(chorus.GetDepthTarget(), 0.6 * 48.0 - 2.0, 1e-3);
}

TEST_F(ChorusFixture, FullFeedbackStaysStableAndDecaysToSilence)
{
    for (float polarity : {0.0f, 1.0f})
    {
        Chorus chorus("Chorus");
        chorus.SetParameterValue(Chorus::eDryWet, 1.0f);
        chorus.SetParameterValue(Chorus::eFeedback, 0.9f);
        chorus.SetParameterNormalized(Chorus::eFBPolarity, polarity);
        chorus.SetParameterNormalized(Chorus::eStereoMode, 1.0f);
        chorus.SetParameterValue(Chorus::eVoices, 3.0f);
        chorus.Init(kRate, kBlock);
        uint32_t noise = 12345;
        std::vector<std::vector<float>> out(2);
        out[0].reserve(3000 * kBlock);
        out[1].reserve(3000 * kBlock);
        RunBlocks(
            chorus, mRig, 750,
            [&](CBlockRig& r, uint64_t)
            {
                for (uint32_t i = 0; i < kBlock; ++i)
                {
                    r.In(0)[i] = static_cast<float>(XorShift32(noise)) * 2.3283064e-10f - 0.5f;
                    r.In(1)[i] = static_cast<float>(XorShift32(noise)) * 2.3283064e-10f - 0.5f;
                }
            },
            out);
        enginetest::CAllocationCounter counter;
        RunBlocks(
            chorus, mRig, 2250,
            [](CBlockRig& r, uint64_t)
            {
                std::fill(r.In(0), r.In(0) + kBlock, 0.0f);
                std::fill(r.In(1), r.In(1) + kBlock, 0.0f);
            },
            out);
        EXPECT_EQ(counter.Count(), 0u);
        EXPECT_TRUE(AllClean(out[0]));
        EXPECT_TRUE(AllClean(out[1]));
        EXPECT_LT(PeakAbs(out[0], 0, out[0].size()), 10.0f);
        EXPECT_LT(PeakAbs(out[1], out[1].size() - 48000, out[1].size()), 1e-6f) << polarity;
    }
}

TEST_F(ChorusFixture, FlangerSweepsFromMinDelayOverTwiceTheDepth)
{
    Flanger flanger("Flanger");
    EXPECT_EQ(ParamName(flanger, 3), "Flanger_Chorus_Freq");
    EXPECT_EQ(ParamName(flanger, 16), "Flanger_MinDelay");
    flanger.SetParameterMapping(Flanger::eMinDelay, 1, false, 0.001f, 10.0f, 1.0f, 0.5f);
    flanger.SetParameterMapping(Flanger::eDepthFlanger, 1, false, 0.0f, 10.0f, 1.0f, 0.5f);
    flanger.SetParameterValue(Flanger::eMinDelay, 1.0f);
    flanger.SetParameterValue(Flanger::eDepthFlanger, 2.0f);
    SetUpWet(flanger);
    flanger.SetParameterValue(Chorus::eFreq, 1.0f);
    flanger.Init(kRate, kBlock);
    // Room for 30 + 10 ms plus 5 samples in the first voice.
    EXPECT_GE(flanger.GetChorus().GetDelayLineLength(0), 1925u);

    CBlockRig rig(Flanger::eNumInputs, 2, kBlock);
    for (uint32_t k = 2; k < Flanger::eNumInputs; ++k)
    {
        rig.Drop(k);
    }
    const auto delay = MeasureDelay(flanger, rig, 1500);
    EXPECT_FLOAT_EQ(flanger.GetChorus().GetParameterValue(Chorus::eDelay), 3.0f);
    EXPECT_FLOAT_EQ(flanger.GetChorus().GetParameterValue(Chorus::eDepth), 2.0f);
    const float lo = *std::min_element(delay.begin() + 24000, delay.end());
    const float hi = *std::max_element(delay.begin() + 24000, delay.end());
    EXPECT_NEAR(lo, 48.0f, 1.5f);
    EXPECT_NEAR(hi, 240.0f, 1.5f);

    // The smallest settings give the chorus's floor of 2 samples.
    flanger.SetParameterValue(Flanger::eMinDelay, 0.001f);
    flanger.SetParameterValue(Flanger::eDepthFlanger, 0.0f);
    flanger.Reset(true);
    const auto floor = MeasureDelay(flanger, rig, 50);
    EXPECT_NEAR(floor.back(), 2.0f, 0.05f);
}

} // namespace
