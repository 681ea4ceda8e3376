#include "tessaroprocessor/effects/FlangerBelLite.h"

#include "tessaroprocessor/effects/tests/EffectTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using namespace effecttest;
using Quorvel::dsp::FlangerBelLite;
using Quorvel::dsp::IGenerator;
using Quorvel::dsp::LFO;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;

struct SFlangerSettings
{
    float mixWet = 1.0f;
    float regen = 0.0f;
    float depth = 0.0f;
    float manual = 0.0f;
    float rateHz = 0.5f;
    bool reverse = false;
};

class FlangerBelLiteTest : public ::testing::Test
{
protected:
    void Start(const SFlangerSettings& s)
    {
        mFlanger = std::make_unique<FlangerBelLite>("FlangerBelLite");
        mRendered = 0;
        FlangerBelLite& f = *mFlanger;
        f.SetParameterValue(FlangerBelLite::eMixWet, s.mixWet);
        f.SetParameterValue(FlangerBelLite::eRegen, s.regen);
        f.SetParameterValue(FlangerBelLite::eAutoDepth, s.depth);
        f.SetParameterValue(FlangerBelLite::eManualRange, s.manual);
        f.SetParameterValue(FlangerBelLite::eAutoRateUnSync, s.rateHz);
        f.SetParameterValue(FlangerBelLite::eReverseMod, s.reverse ? 1.0f : 0.0f);
        f.Init(kRate, kBlock);
    }

    // Renders `blocks` blocks with input(channel, sample index); counts allocations inside the module.
    std::vector<std::vector<float>> Render(uint32_t blocks, const std::function<float(uint32_t, size_t)>& input)
    {
        std::vector<std::vector<float>> out(2);
        for (uint32_t b = 0; b < blocks; ++b)
        {
            const size_t first = static_cast<size_t>(mRendered) + static_cast<size_t>(b) * kBlock;
            for (uint32_t c = 0; c < 2; ++c)
            {
                for (uint32_t i = 0; i < kBlock; ++i)
                {
                    mRig.In(c)[i] = input(c, first + i);
                }
            }
            const auto block = mRig.Block();
            enginetest::StartCountingAllocations();
            RunModuleBlock(*mFlanger, block);
            mAllocations += enginetest::StopCountingAllocations();
            for (uint32_t c = 0; c < 2; ++c)
            {
                out[c].insert(out[c].end(), mRig.Out(c), mRig.Out(c) + kBlock);
            }
        }
        mRendered += static_cast<uint64_t>(blocks) * kBlock;
        return out;
    }

    static double DelaySamples(float cv) { return FlangerBelLite::kStages / FlangerBelLite::ClockRate(cv) * kRate; }

    std::unique_ptr<FlangerBelLite> mFlanger;
    CBlockRig mRig{FlangerBelLite::eNumInputs, 2, kBlock};
    uint64_t mRendered = 0;
    size_t mAllocations = 0;
};

TEST_F(FlangerBelLiteTest, ParametersAndLfoSetUp)
{
    Start({});
    FlangerBelLite& f = *mFlanger;
    EXPECT_EQ(f.GetNumParameters(), 34u);
    EXPECT_EQ(ParamName(f, 25), "FlangerBelLite_MixWet");
    EXPECT_EQ(ParamName(f, 33), "FlangerBelLite_Stereo Input Mix");
    EXPECT_FLOAT_EQ(f.GetParameterRecord(FlangerBelLite::eAutoRateSync).mStepCount, 28.0f);
    EXPECT_FLOAT_EQ(f.GetParameterRecord(FlangerBelLite::eAutoRateUnSync).mMin, 0.016835f);
    EXPECT_FLOAT_EQ(f.GetParameterRecord(FlangerBelLite::eManualRange).mMax, 5.264f);

    const std::vector<float> rates = FlangerBelLite::MakeSyncedRates();
    ASSERT_EQ(rates.size(), 28u);
    const float head[] = {8.0f, 6.0f, 16.0f / 3.0f, 4.0f, 3.0f, 8.0f / 3.0f};
    for (size_t k = 0; k < std::size(head); ++k)
    {
        EXPECT_FLOAT_EQ(rates[k], head[k]) << k;
    }
    EXPECT_FLOAT_EQ(rates[26], 1.0f / 48.0f);
    EXPECT_FLOAT_EQ(rates[27], 1.0f / 64.0f);

    LFO& lfo = f.GetLfo();
    EXPECT_FLOAT_EQ(lfo.GetParameterValue(LFO::eWaveform), 1.0f);
    EXPECT_FLOAT_EQ(lfo.GetParameterValue(LFO::eStereoSpread), 0.0f);
    EXPECT_FLOAT_EQ(lfo.GetParameter(LFO::eRateUnSynced).mMax, 10.0f);
    EXPECT_FLOAT_EQ(lfo.GetParameter(LFO::eRateSynced).mStepCount, 28.0f);

    // The free rate reaches the LFO; "AutoSync" at exactly 0.5 switches it to the synced table.
    Render(1, [](uint32_t, size_t) { return 0.0f; });
    EXPECT_FLOAT_EQ(lfo.GetParameterValue(LFO::eRateUnSynced), 0.5f);
    EXPECT_FLOAT_EQ(lfo.GetParameterNormalized(LFO::eMidiSync), 0.0f);
    f.SetParameterNormalized(FlangerBelLite::eAutoSync, 0.5f);
    f.SetParameterValue(FlangerBelLite::eAutoRateSync, 7.0f);
    Render(1, [](uint32_t, size_t) { return 0.0f; });
    EXPECT_FLOAT_EQ(lfo.GetParameterNormalized(LFO::eMidiSync), 1.0f);
    EXPECT_FLOAT_EQ(lfo.GetParameterValue(LFO::eRateSynced), 7.0f);
}

TEST_F(FlangerBelLiteTest, ClockLawGivesTheStatedDelays)
{
    struct SCase
    {
        float cv;
        double ms;
    };
    const SCase cases[] = {{-3.0f, 11.21}, {-0.625f, 11.21}, {0.0f, 10.45}, {2.725f, 2.89},
                           {5.45f, 0.443}, {8.0f, 0.312},    {20.0f, 0.312}};
    for (const SCase& c : cases)
    {
        const double ms = 1000.0 * FlangerBelLite::kStages / FlangerBelLite::ClockRate(c.cv);
        EXPECT_NEAR(ms, c.ms, 0.006 * c.ms) << c.cv;
    }
}

TEST_F(FlangerBelLiteTest, StaticDelayFollowsTheManualSettingAndReverseMod)
{
    // With no sweep an impulse comes back after the line's delay for cv = 5.45 - "ManualRange" (plus the filters'
    // one or two samples); with "ReverseMod" the right channel runs at cv = "ManualRange".
    for (const float manual : {0.0f, 1.0f, 2.725f, 5.264f})
    {
        Start({1.0f, 0.0f, 0.0f, manual, 0.5f, true});
        Render(200, [](uint32_t, size_t) { return 0.0f; });
        const size_t at = mRendered + 10;
        const auto out = Render(40, [&](uint32_t, size_t k) { return k == at ? 1.0f : 0.0f; });
        const float cv[2] = {FlangerBelLite::kMaxControlVoltage - manual, manual};
        for (uint32_t c = 0; c < 2; ++c)
        {
            const double measured = static_cast<double>(ArgMaxAbs(out[c], 0, out[c].size())) - 10.0;
            EXPECT_NEAR(measured - DelaySamples(cv[c]), 1.7, 0.8) << "manual " << manual << " channel " << c;
            EXPECT_GT(std::fabs(out[c][static_cast<size_t>(measured) + 10]), 0.3f);
        }
    }
    EXPECT_EQ(mAllocations, 0u);
}

TEST_F(FlangerBelLiteTest, LfoSweepsTheDelayOverTheDepth)
{
    // Full depth from manual 0: the control voltage sweeps 5.45 .. 0, the delay about 0.44 .. 10.45 ms. Clicks every
    // 1024 samples measure it along one and a half LFO cycles.
    Start({1.0f, 0.0f, FlangerBelLite::kMaxControlVoltage, 0.0f, 0.5f, false});
    constexpr size_t kSpacing = 1024;
    const auto out = Render(2250, [](uint32_t, size_t k) { return k % kSpacing == 0 ? 1.0f : 0.0f; });
    std::vector<double> delays;
    for (size_t click = 0; click + kSpacing <= out[0].size(); click += kSpacing)
    {
        delays.push_back(static_cast<double>(ArgMaxAbs(out[0], click, click + 600) - click));
    }
    const auto [lo, hi] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_NEAR(*lo, DelaySamples(FlangerBelLite::kMaxControlVoltage) + 1.7, 3.0);
    // The clicks sample the sweep every 6 samples of delay or so near its long end.
    EXPECT_NEAR(*hi, DelaySamples(0.0f) + 1.7, 8.0);
    const auto middle = std::count_if(delays.begin(), delays.end(), [](double d) { return d > 100.0 && d < 400.0; });
    EXPECT_GE(middle, 40);
    // Both channels move together (no spread, no reverse).
    for (size_t k = 0; k < out[0].size(); ++k)
    {
        ASSERT_EQ(out[0][k], out[1][k]) << k;
    }
    EXPECT_EQ(mAllocations, 0u);
}

TEST_F(FlangerBelLiteTest, DryAndMonoSumPaths)
{
    // "MixWet" 0 is the dry path alone at 1.4579438 x 0.64 x 1.07.
    Start({0.0f, 0.0f, 2.0f, 2.0f, 0.5f, false});
    auto input = [](uint32_t c, size_t k)
    { return static_cast<float>(std::sin(0.01 * static_cast<double>(k) + c) * (c == 0 ? 0.5 : 0.25)); };
    const auto out = Render(100, input);
    const float gain = 1.4579438f * 0.64f * 1.07f;
    for (size_t k = 0; k < out[0].size(); ++k)
    {
        ASSERT_NEAR(out[0][k], gain * input(0, k), 1e-5f) << k;
        ASSERT_NEAR(out[1][k], gain * input(1, k), 1e-5f) << k;
    }

    // "Stereo Input Mix" fades both channels to the mono sum within 10 ms.
    mFlanger->SetParameterValue(FlangerBelLite::eStereoInputMix, 1.0f);
    const size_t first = mRendered;
    const auto mono = Render(40, input);
    for (size_t k = 480; k < mono[0].size(); ++k)
    {
        const float sum = 0.5f * (input(0, first + k) + input(1, first + k));
        ASSERT_NEAR(mono[0][k], gain * sum, 1e-5f) << k;
        ASSERT_NEAR(mono[1][k], gain * sum, 1e-5f) << k;
    }
    EXPECT_GT(std::fabs(mono[0][0] - gain * 0.5f * (input(0, first) + input(1, first))), 1e-3f);
}

TEST_F(FlangerBelLiteTest, FullRegenStaysStableAndSilenceReturns)
{
    // After a reset with silence in, the wet path starts near rest and settles to silence.
    Start({1.0f, 1.0f, 3.0f, 2.0f, 2.0f, false});
    auto silence = [](uint32_t, size_t) { return 0.0f; };
    const auto quiet = Render(750, silence);
    EXPECT_LT(PeakAbs(quiet[0], 0, quiet[0].size()), 1e-3f);

    // Regeneration adds repeats: the impulse response of a static line holds a second echo at twice the delay.
    Start({1.0f, 1.0f, 0.0f, 2.725f, 0.5f, false});
    Render(100, silence);
    const size_t at = mRendered;
    const auto echoes = Render(20, [&](uint32_t, size_t k) { return k == at ? 1.0f : 0.0f; });
    const auto delay = static_cast<size_t>(DelaySamples(2.725f));
    const float firstEcho = PeakAbs(echoes[0], delay - 5, delay + 10);
    const float secondEcho = PeakAbs(echoes[0], 2 * delay - 5, 2 * delay + 15);
    EXPECT_GT(firstEcho, 0.3f);
    EXPECT_GT(secondEcho, 0.4f * firstEcho);

    // Loud noise into full regeneration with the sweep running: bounded and finite, and silent again afterwards.
    Start({1.0f, 1.0f, 4.0f, 1.0f, 3.0f, false});
    uint32_t state = 0x12345678u;
    std::vector<float> noise(48000 * 2);
    for (float& x : noise)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        x = static_cast<float>(state) * 4.656613e-10f - 1.0f;
    }
    const auto loud = Render(1500, [&](uint32_t c, size_t k) { return noise[(k + c * 7919) % noise.size()]; });
    const auto tail = Render(2250, silence);
    for (uint32_t c = 0; c < 2; ++c)
    {
        EXPECT_TRUE(AllClean(loud[c]));
        EXPECT_TRUE(AllClean(tail[c]));
        EXPECT_LT(PeakAbs(loud[c], 0, loud[c].size()), 4.0f) << c;
        EXPECT_GT(Rms(loud[c], 0, loud[c].size()), 0.2) << c;
        EXPECT_LT(PeakAbs(tail[c], tail[c].size() - 24000, tail[c].size()), 1e-5f) << c;
    }
    EXPECT_EQ(mAllocations, 0u);
}

} // namespace
