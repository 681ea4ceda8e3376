#include "tessaroprocessor/sources/PeakMeter.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"
#include "tessaroprocessor/testsupport/BlockRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using enginetest::ParamName;
using Mono = MonoPeakMeter<1>;

constexpr float kRate = 44100.0f;
constexpr uint32_t kBlock = 44;
constexpr double kPi = std::numbers::pi;

// Drives a mono meter with a signal generator, one block at a time.
class MeterFixture : public testing::Test
{
protected:
    MeterFixture() : mMeter("Meter") { mMeter.Init(kRate, kBlock); }

    template <typename F>
    void Run(uint32_t blocks, F&& sample)
    {
        float* inputs[1] = {mSignal.data()};
        ModuleBlock block;
        block.mInputs = inputs;
        block.mNumInputs = 1;
        block.mNumFrames = kBlock;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                mSignal[i] = sample(mPosition++);
            }
            ASSERT_TRUE(RunModuleBlock(mMeter, block));
        }
    }
    void RunSilence(uint32_t blocks)
    {
        Run(blocks, [](uint64_t) { return 0.0f; });
    }
    void RunSine(uint32_t blocks, double amplitude)
    {
        Run(blocks, [amplitude](uint64_t n)
            { return static_cast<float>(amplitude * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(n) / kRate)); });
    }

    float Reading(uint32_t own) { return mMeter.GetOwnParameter(own).GetPlainValue(); }
    float Peak() { return Reading(Mono::eOutputPeak); }
    float Hold() { return Reading(Mono::eOutputPeakHold); }
    float Rms() { return Reading(Mono::eOutputRms); }

    Mono mMeter;
    std::vector<float> mSignal = std::vector<float>(kBlock);
    uint64_t mPosition = 0;
};

TEST_F(MeterFixture, ParameterTable)
{
    ASSERT_EQ(mMeter.GetNumParameters(), 28u);
    const char* follower[] = {"Attack", "Release",        "RMSWindowDurationMs", "FixedLinearGain",
                              "Gain",   "StereoInput",    "Threshold",           "ThresholdActive",
                              "Source", "ConfClipOutput", "EnableFeedbacks",     "ConfCntrlRateOutput"};
    for (uint32_t k = 0; k < 12; ++k)
    {
        EXPECT_EQ(ParamName(mMeter, k), std::string("Meter_Peak_") + follower[k]);
        EXPECT_EQ(ParamName(mMeter, 12 + k), std::string("Meter_RMS_") + follower[k]);
    }
    struct SRow
    {
        const char* mName;
        float mMin;
        float mMax;
        float mInitial;
    };
    const SRow own[] = {{"Output Peak", -27.0f, 18.0f, -27.0f},
                        {"Output Peak Hold", -100.0f, 24.0f, -100.0f},
                        {"Output RMS", -27.0f, 18.0f, -27.0f},
                        {"Offset", -100.0f, 24.0f, 0.0f}};
    Mono fresh("Meter");
    for (uint32_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(ParamName(fresh, 24 + k), std::string("Meter_") + own[k].mName);
        const ModuleParam& p = fresh.GetOwnParameter(k);
        EXPECT_EQ(p.mMappingKind, 1u);
        EXPECT_EQ(p.mMin, own[k].mMin);
        EXPECT_EQ(p.mMax, own[k].mMax);
        EXPECT_FLOAT_EQ(fresh.GetOwnParameter(k).GetPlainValue(), own[k].mInitial);
    }
    EXPECT_EQ(fresh.GetNumInputs(), 1u);
    EXPECT_EQ(fresh.GetNumOutputs(), 0u);
    EXPECT_EQ(fresh.GetChildFirstId<1>(), 12u);

    // The followers' ballistics.
    EnvFollower& peak = mMeter.GetChild<0>();
    EnvFollower& rms = mMeter.GetChild<1>();
    EXPECT_FLOAT_EQ(peak.GetParameterValue(EnvFollower::eRelease), 2.25f);
    EXPECT_EQ(peak.GetParameter(EnvFollower::eRelease).mMax, 1000.0f);
    EXPECT_FLOAT_EQ(rms.GetParameterValue(EnvFollower::eRmsWindowDurationMs), 1000.0f);
    EXPECT_FLOAT_EQ(rms.GetParameterValue(EnvFollower::eFixedLinearGain), 1.4142135f);
    EXPECT_EQ(mMeter.GetHoldBlocks(), 1002u);
}

TEST_F(MeterFixture, SilenceReadsTheRangeMinimums)
{
    RunSilence(10);
    EXPECT_EQ(Peak(), -27.0f);
    EXPECT_EQ(Hold(), -100.0f);
    EXPECT_EQ(Rms(), -27.0f);
}

TEST_F(MeterFixture, SineReadsItsAmplitudeOnPeakAndRms)
{
    const double amplitude = 0.5;
    const float expected = static_cast<float>(20.0 * std::log10(amplitude)); // -6.02
    RunSine(2, amplitude);
    EXPECT_NEAR(Peak(), expected, 0.1f);
    // The RMS window holds one second: before it has filled the reading is low.
    EXPECT_LT(Rms(), expected - 6.0f);
    RunSine(1100, amplitude);
    EXPECT_NEAR(Peak(), expected, 0.1f);
    EXPECT_NEAR(Hold(), expected, 0.1f);
    // sqrt(2) x A / sqrt(2).
    EXPECT_NEAR(Rms(), expected, 0.05f);

    // "Offset" shifts every reading.
    mMeter.SetParameterValue(Mono::kOffsetId, 6.0f);
    RunSine(2, amplitude);
    EXPECT_NEAR(Peak(), expected + 6.0f, 0.1f);
    EXPECT_NEAR(Rms(), expected + 6.0f, 0.05f);
    EXPECT_NEAR(Hold(), expected + 6.0f, 0.1f);
}

TEST_F(MeterFixture, HoldKeepsThePeakForOneSecondOfBlocksWhilePeakFalls)
{
    Run(1, [](uint64_t n) { return n == 10 ? 0.5f : 0.0f; });
    const float loud = static_cast<float>(20.0 * std::log10(0.5));
    EXPECT_NEAR(Peak(), loud, 0.01f);
    EXPECT_NEAR(Hold(), loud, 0.01f);

    const uint32_t hold = mMeter.GetHoldBlocks();
    // One second later the peak reading has fallen by about 19.3 dB (5 nepers in 2.25 s).
    RunSilence(hold);
    EXPECT_NEAR(Hold(), loud, 0.01f);
    const double seconds = static_cast<double>(hold) * kBlock / kRate;
    EXPECT_NEAR(Peak(), loud - 5.0 * 20.0 / std::log(10.0) * seconds / 2.25, 0.3);
    EXPECT_NEAR(loud - Peak(), 19.3f, 0.3f);
    // The next block takes the current peak.
    RunSilence(1);
    EXPECT_LT(Hold(), loud - 15.0f);
    EXPECT_NEAR(Hold(), Peak(), 0.01f);
}

TEST_F(MeterFixture, OverRangeLevelsAreClampedButHeldUnclamped)
{
    RunSine(1, 30.0); // +29.5 dB
    EXPECT_EQ(Peak(), 18.0f);
    EXPECT_EQ(Hold(), 24.0f);
    // A lower, still over-range level does not replace the held one before the hold expires.
    RunSine(1, 20.0);
    EXPECT_EQ(Hold(), 24.0f);
    EXPECT_NEAR(mMeter.GetPeakHold(), 20.0f * std::log10(30.0f), 0.05f);
}

TEST_F(MeterFixture, RmsSwitchedOffKeepsItsLastValue)
{
    RunSine(1100, 1.0);
    const float last = Rms();
    EXPECT_NEAR(last, 0.0f, 0.05f);
    mMeter.SetRmsEnabled(false);
    RunSilence(2000);
    EXPECT_EQ(Rms(), last);
    EXPECT_EQ(Peak(), -27.0f);
}

TEST_F(MeterFixture, RemappedReadingsClampToTheNewRange)
{
    // What an owner that shows -70..0 dB does (exponential mapping kind 4).
    for (uint32_t id = 24; id < 28; ++id)
    {
        mMeter.SetParameterMapping(id, 4, false, -70.0f, 0.0f, -3.151f, 0.5f);
    }
    mMeter.SetParameterValue(Mono::kOffsetId, 0.0f);
    RunSine(2, 1e-5); // -100 dB
    EXPECT_EQ(Peak(), -70.0f);
    EXPECT_EQ(Rms(), -70.0f);
    RunSine(2, 2.0);
    EXPECT_EQ(Peak(), 0.0f);
}

TEST_F(MeterFixture, ProcessDoesNotAllocate)
{
    RunSine(2, 0.3);
    enginetest::StartCountingAllocations();
    RunSine(4, 0.3);
    EXPECT_EQ(enginetest::StopCountingAllocations(), 0u);
}

TEST(StereoPeakMeter, LayoutLinksAndChannels)
{
    StereoPeakMeter meter("MultiModeEnginePeakMeter");
    ASSERT_EQ(meter.GetNumParameters(), 57u);
    EXPECT_EQ(meter.GetChildFirstId<0>(), 0u);
    EXPECT_EQ(meter.GetChildFirstId<1>(), 28u);
    EXPECT_EQ(meter.GetNumInputs(), 2u);
    EXPECT_EQ(meter.GetNumOutputs(), 0u);
    EXPECT_EQ(ParamName(meter, 0), "MultiModeEnginePeakMeter_Left_Peak_Attack");
    EXPECT_EQ(ParamName(meter, 28 + 26), "MultiModeEnginePeakMeter_Right_Output RMS");
    EXPECT_EQ(ParamName(meter, 56), "MultiModeEnginePeakMeter_Offset");

    // Normalized 0.5 on the stereo "Offset" gives -100 + 124 x 0.5 = -38 dB on both meters.
    meter.SetParameterNormalized(56, 0.5f);
    EXPECT_FLOAT_EQ(meter.GetChild<0>().GetOwnParameter(Mono::eOffset).GetPlainValue(), -38.0f);
    EXPECT_FLOAT_EQ(meter.GetChild<1>().GetOwnParameter(Mono::eOffset).GetPlainValue(), -38.0f);
    meter.SetParameterValue(56, 100.0f / 124.0f);

    meter.Init(kRate, kBlock);
    std::vector<float> left(kBlock);
    std::vector<float> right(kBlock, 0.0f);
    float* inputs[2] = {left.data(), right.data()};
    ModuleBlock block;
    block.mInputs = inputs;
    block.mNumInputs = 2;
    block.mNumFrames = kBlock;
    for (int b = 0; b < 4; ++b)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            left[i] = static_cast<float>(0.25 * std::sin(2.0 * kPi * 1000.0 * (b * kBlock + i) / kRate));
        }
        ASSERT_TRUE(RunModuleBlock(meter, block));
    }
    EXPECT_NEAR(meter.GetChild<0>().GetOwnParameter(Mono::eOutputPeak).GetPlainValue(), -12.04f, 0.1f);
    EXPECT_EQ(meter.GetChild<1>().GetOwnParameter(Mono::eOutputPeak).GetPlainValue(), -27.0f);

    // A block with one channel meters the missing one as silence.
    block.mNumInputs = 1;
    EXPECT_TRUE(RunModuleBlock(meter, block));
    EXPECT_EQ(meter.GetChild<1>().GetOwnParameter(Mono::eOutputPeak).GetPlainValue(), -27.0f);

    // Re-mapping through the container reaches the meters' own parameters.
    meter.SetParameterMapping(28 + 24, 4, false, -70.0f, 0.0f, -3.151f, 0.5f);
    EXPECT_EQ(meter.GetChild<1>().GetOwnParameter(Mono::eOutputPeak).mMin, -70.0f);
}

} // namespace
