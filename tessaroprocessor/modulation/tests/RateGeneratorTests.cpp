#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/modulation/RateGenerator.h"
#include "tessaroprocessor/modulation/tests/RateGeneratorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{
namespace
{

using testing::GeneratorDriver;
using testing::LaneProbe;
using testing::ParameterName;

struct SParamRow
{
    uint32_t mId;
    const char* mName;
    float mMin;
    float mMax;
    float mDefaultPlain;
    float mStepCount; // 0 for continuous parameters
};

void ExpectParamRow(UnitModule& module, const SParamRow& row)
{
    SCOPED_TRACE(row.mName);
    EXPECT_EQ(ParameterName(module, row.mId), module.GetName() + "_" + row.mName);
    const ModuleParam& param = module.GetParameter(row.mId);
    EXPECT_FLOAT_EQ(param.mMin, row.mMin);
    EXPECT_FLOAT_EQ(param.mMax, row.mMax);
    EXPECT_FLOAT_EQ(module.GetParameterValue(row.mId), row.mDefaultPlain);
    if (row.mStepCount > 0.0f)
    {
        EXPECT_EQ(param.mMappingKind, ModuleParam::eKindDiscrete);
        EXPECT_FLOAT_EQ(param.mStepCount, row.mStepCount);
    }
    else
    {
        EXPECT_NE(param.mMappingKind, ModuleParam::eKindDiscrete);
    }
}

// Runs `blocks` blocks and returns the probe's trigger gaps.
std::vector<int64_t> RunAndGetGaps(LaneProbe& probe, GeneratorDriver& driver, uint64_t frames)
{
    const uint64_t blocks = frames / driver.mBlockSize + 1;
    for (uint64_t b = 0; b < blocks; ++b)
    {
        driver.RunBlock(probe);
    }
    return probe.TriggerGaps();
}

void ExpectPeriod(const std::vector<int64_t>& gaps, double expected, double tolerance, size_t minCycles)
{
    ASSERT_GE(gaps.size(), minCycles);
    for (const int64_t gap : gaps)
    {
        EXPECT_NEAR(static_cast<double>(gap), expected, tolerance);
    }
}

TEST(RateGenerator, DeclaresItsParametersInOrder)
{
    LaneProbe probe;
    ASSERT_EQ(probe.GetNumParameters(), 14u);
    const SParamRow rows[] = {
        {0, "Mode", 0, 2, 0, 3},
        {1, "MidiSync", 0, 1, 0, 0},
        {2, "RateUnSynced", 0, 1, 0, 0},
        {3, "RateSynced", 0, 8, 0, 9},
        {4, "AllRateSynced", 0, 26, 0, 27},
        {5, "RateSyncedType", 0, 2, 0, 3},
        {6, "PhaseInit", 0, 360, 0, 0},
        {7, "KbTracking", 0, 1, 0, 0},
        {8, "KbTrackingAmount", 0, 1, 0, 0},
        {9, "KbTrackingFreq", 1, 40000, 1, 0},
        {10, "GateIn", 0, 1, 0, 0},
        {11, "ControlRate", 0, 1, 0, 0},
        {12, "SppHardFollow", 0, 1, 0, 0},
        {13, "Swing", 50, 75, 50, 0},
    };
    for (const SParamRow& row : rows)
    {
        ExpectParamRow(probe, row);
    }
    EXPECT_EQ(probe.GetSyncedRates(), SyncedRateValues);
}

TEST(RateGenerator, BuildsTheAllSyncedTable)
{
    LaneProbe probe;
    const std::vector<float>& all = probe.GetAllSyncedRates();
    ASSERT_EQ(all.size(), 27u);
    const float head[] = {12.0f, 8.0f, 6.0f, 5.3333335f, 4.0f};
    const float tail[] = {0.046875f, 0.041666668f, 0.03125f, 0.020833334f};
    for (size_t k = 0; k < 5; ++k)
    {
        EXPECT_FLOAT_EQ(all[k], head[k]);
    }
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_FLOAT_EQ(all[23 + k], tail[k]);
    }
    for (size_t k = 1; k < all.size(); ++k)
    {
        EXPECT_GE(all[k - 1], all[k]);
    }

    probe.SetSyncedRates(TranceGateResetPeriods, {});
    EXPECT_FLOAT_EQ(probe.GetParameter(IGenerator::eRateSynced).mStepCount, 6.0f);
    EXPECT_FLOAT_EQ(probe.GetParameter(IGenerator::eAllRateSynced).mStepCount, 18.0f);
    EXPECT_TRUE(probe.IsParameterChanged(IGenerator::eRateSynced));
    EXPECT_ANY_THROW(probe.SetSyncedRates({}, {}));
}

struct SFreeCase
{
    float mRate;
    float mSampleRate;
    uint32_t mBlockSize;
};

TEST(RateGenerator, FreeRatePeriodInSamples)
{
    const SFreeCase cases[] = {
        {1.0f, 48000.0f, 64}, {2.5f, 44100.0f, 128}, {7.0f, 96000.0f, 32}, {0.3f, 48000.0f, 512}, {19.0f, 44100.0f, 4}};
    for (const SFreeCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.mRate << " Hz at " << c.mSampleRate);
        LaneProbe probe;
        probe.SetParameterValue(IGenerator::eMode, 1.0f);
        probe.SetParameterValue(IGenerator::eRateUnSynced, c.mRate);
        probe.Init(c.mSampleRate, c.mBlockSize);
        GeneratorDriver driver(1, 0, c.mBlockSize, c.mSampleRate);
        const double period = c.mSampleRate / c.mRate;
        const auto gaps = RunAndGetGaps(probe, driver, static_cast<uint64_t>(period * 4.5));
        ExpectPeriod(gaps, period, 1.0, 4);
        // The first step after a restart starts a cycle at the start phase.
        ASSERT_FALSE(probe.mTriggerSteps.empty());
        EXPECT_EQ(probe.mTriggerSteps.front(), 0);
        EXPECT_FLOAT_EQ(probe.mPhases.front(), 0.0f);
        for (const float phase : probe.mPhases)
        {
            ASSERT_GE(phase, 0.0f);
            ASSERT_LT(phase, 1.0f);
        }
    }
}

struct SSyncCase
{
    float mTempo;
    float mSampleRate;
    bool mPlaying;
};

TEST(RateGenerator, SyncedPeriodForEveryTableValue)
{
    const SSyncCase cases[] = {{120.0f, 48000.0f, false},
                               {90.0f, 44100.0f, false},
                               {137.5f, 96000.0f, false},
                               {120.0f, 48000.0f, true},
                               {174.0f, 44100.0f, true}};
    for (const SSyncCase& c : cases)
    {
        for (uint32_t index = 0; index < SyncedRateValues.size(); ++index)
        {
            const float bars = SyncedRateValues[index];
            SCOPED_TRACE(::testing::Message() << bars << " bars at " << c.mTempo << " bpm, " << c.mSampleRate
                                              << " Hz, playing " << c.mPlaying);
            LaneProbe probe;
            probe.SetParameterValue(IGenerator::eMode, 1.0f);
            probe.SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
            probe.SetParameterValue(IGenerator::eRateSynced, static_cast<float>(index));
            probe.Init(c.mSampleRate, 256);
            GeneratorDriver driver(1, 0, 256, c.mSampleRate);
            driver.mTempo = c.mTempo;
            driver.mPlaying = c.mPlaying;
            // A bar of four quarter notes lasts 240 / tempo seconds.
            const double period = 240.0 * bars / c.mTempo * c.mSampleRate;
            const auto gaps = RunAndGetGaps(probe, driver, static_cast<uint64_t>(period * 2.2));
            ExpectPeriod(gaps, period, c.mPlaying ? 2.0 : 1.0, 2);
            EXPECT_FLOAT_EQ(probe.GetRateValue(), bars);
        }
    }
}

TEST(RateGenerator, TripletAndDottedInTheSwitchLayout)
{
    // At 120 bpm one bar is 2 s; dotted makes it 6 quarter notes, triplet 8/3.
    const std::pair<float, double> cases[] = {{0.0f, 2.0}, {1.0f, 2.0 * 0.6666667}, {2.0f, 3.0}};
    for (const auto& [type, seconds] : cases)
    {
        LaneProbe probe;
        probe.SetParameterValue(IGenerator::eMode, 1.0f);
        probe.SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
        probe.SetParameterValue(IGenerator::eRateSynced, 3.0f);
        probe.SetParameterValue(IGenerator::eRateSyncedType, type);
        probe.Init(48000.0f, 128);
        GeneratorDriver driver(1, 0, 128, 48000.0f);
        const auto gaps = RunAndGetGaps(probe, driver, static_cast<uint64_t>(seconds * 48000.0 * 3.2));
        ExpectPeriod(gaps, seconds * 48000.0, 1.0, 3);
    }
}

TEST(RateGenerator, SyncThresholdsAndActiveRate)
{
    LaneProbe probe;
    probe.SetParameterValue(IGenerator::eRateUnSynced, 0.25f);
    probe.SetParameterValue(IGenerator::eRateSynced, 3.0f);
    probe.SetParameterValue(IGenerator::eRateSyncedType, 2.0f);
    probe.SetParameterNormalized(IGenerator::eMidiSync, 0.5f);
    probe.Init(48000.0f, 64);
    GeneratorDriver driver(1, 0, 64, 48000.0f);
    driver.RunBlock(probe);
    // Exactly 0.5 counts as synced, but the dotted multiplier and the active-rate choice need more than 0.5.
    EXPECT_TRUE(probe.IsSynced());
    EXPECT_FLOAT_EQ(probe.GetRateValue(), 1.0f);
    EXPECT_FLOAT_EQ(probe.GetActiveRateNormalized(), 0.25f);

    probe.SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
    driver.RunBlock(probe);
    EXPECT_FLOAT_EQ(probe.GetRateValue(), 1.5f);
    EXPECT_FLOAT_EQ(probe.GetActiveRateNormalized(), probe.GetParameterNormalized(IGenerator::eRateSynced));
}

TEST(RateGenerator, SelectorLayoutPicksTheRateSource)
{
    LaneProbe probe;
    probe.SetRateLayout(IGenerator::eRateLayoutSelector);
    probe.GetParameter(IGenerator::eRateSyncedType) = ModuleParam("RateSyncedType", 5u, 0.0f, 1.0f);
    probe.SetParameterValue(IGenerator::eRateUnSynced, 0.75f);
    probe.SetParameterValue(IGenerator::eRateSynced, 3.0f);    // 1 bar
    probe.SetParameterValue(IGenerator::eAllRateSynced, 2.0f); // 6 (4 bars dotted)
    probe.Init(48000.0f, 64);
    GeneratorDriver driver(1, 0, 64, 48000.0f);

    struct SRow
    {
        float mType;
        bool mSynced;
        float mRate;
        uint32_t mActiveParam;
    };
    const SRow rows[] = {{0, false, 0.75f, IGenerator::eRateUnSynced},
                         {1, true, 6.0f, IGenerator::eAllRateSynced},
                         {2, true, 1.0f, IGenerator::eRateSynced},
                         {3, true, 0.6666667f, IGenerator::eRateSynced},
                         {4, true, 1.5f, IGenerator::eRateSynced}};
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mType);
        probe.SetParameterValue(IGenerator::eRateSyncedType, row.mType);
        driver.RunBlock(probe);
        EXPECT_EQ(probe.IsSynced(), row.mSynced);
        EXPECT_FLOAT_EQ(probe.GetRateValue(), row.mRate);
        EXPECT_FLOAT_EQ(probe.GetActiveRateNormalized(), probe.GetParameterNormalized(row.mActiveParam));
    }
}

TEST(RateGenerator, SwingStretchesEvenCyclesAndShortensOddOnes)
{
    // Free clock, 2 Hz at 48 kHz: 24000 samples unswung.
    {
        LaneProbe probe;
        probe.SetParameterValue(IGenerator::eMode, 1.0f);
        probe.SetParameterValue(IGenerator::eRateUnSynced, 2.0f);
        probe.SetParameterValue(IGenerator::eSwing, 75.0f);
        probe.Init(48000.0f, 64);
        GeneratorDriver driver(1, 0, 64, 48000.0f);
        const auto gaps = RunAndGetGaps(probe, driver, 48000 * 3 + 100);
        ASSERT_GE(gaps.size(), 5u);
        for (size_t k = 0; k < gaps.size(); ++k)
        {
            EXPECT_NEAR(static_cast<double>(gaps[k]), k % 2 == 0 ? 36000.0 : 12000.0, 1.0) << k;
        }
    }
    // Synced 16th notes at 120 bpm: 6000 samples unswung.
    {
        LaneProbe probe;
        probe.SetParameterValue(IGenerator::eMode, 1.0f);
        probe.SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
        probe.SetParameterValue(IGenerator::eRateSynced, 7.0f);
        probe.SetParameterValue(IGenerator::eSwing, 75.0f);
        probe.Init(48000.0f, 64);
        GeneratorDriver driver(1, 0, 64, 48000.0f);
        const auto gaps = RunAndGetGaps(probe, driver, 48000);
        ASSERT_GE(gaps.size(), 6u);
        for (size_t k = 0; k < gaps.size(); ++k)
        {
            EXPECT_NEAR(static_cast<double>(gaps[k]), k % 2 == 0 ? 9000.0 : 3000.0, 1.0) << k;
        }
    }
    // Swing 50 leaves the cycles equal.
    {
        LaneProbe probe;
        probe.SetParameterValue(IGenerator::eMode, 1.0f);
        probe.SetParameterValue(IGenerator::eRateUnSynced, 2.0f);
        probe.SetParameterValue(IGenerator::eSwing, 50.0f);
        probe.Init(48000.0f, 64);
        GeneratorDriver driver(1, 0, 64, 48000.0f);
        ExpectPeriod(RunAndGetGaps(probe, driver, 48000 * 2 + 100), 24000.0, 1.0, 3);
    }
}

struct SKeyCase
{
    float mAmount;
    float mFrequency;
    bool mSynced;
    double mFactor;
};

TEST(RateGenerator, KeyTrackingScalesTheRate)
{
    const SKeyCase cases[] = {{100.0f, 1046.502f, false, 4.0},
                              {100.0f, 1046.502f, true, 4.0},
                              {30.0f, 523.2511f, false, std::exp2(0.3)},
                              {30.0f, 523.2511f, true, 1.0},
                              {100.0f, 130.81279f, false, 0.5}};
    for (const SKeyCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.mAmount << "% at " << c.mFrequency << " Hz, synced " << c.mSynced);
        LaneProbe probe;
        probe.SetParameterValue(IGenerator::eMode, 1.0f);
        probe.SetParameterValue(IGenerator::eRateUnSynced, 1.0f);
        probe.SetParameterNormalized(IGenerator::eMidiSync, c.mSynced ? 1.0f : 0.0f);
        probe.SetParameterValue(IGenerator::eRateSynced, 5.0f); // a quarter note: 0.5 s at 120 bpm
        probe.SetParameterNormalized(IGenerator::eKbTracking, 1.0f);
        probe.SetParameterValue(IGenerator::eKbTrackingAmount, c.mAmount);
        probe.SetParameterValue(IGenerator::eKbTrackingFreq, c.mFrequency);
        probe.Init(48000.0f, 64);
        GeneratorDriver driver(1, 0, 64, 48000.0f);
        const double base = c.mSynced ? 24000.0 : 48000.0;
        const double period = base / c.mFactor;
        ExpectPeriod(RunAndGetGaps(probe, driver, static_cast<uint64_t>(period * 3.5)), period, 1.5, 3);
    }
}

TEST(RateGenerator, OneShotTriggersOncePerRestart)
{
    for (const bool synced : {false, true})
    {
        SCOPED_TRACE(synced);
        LaneProbe probe;
        probe.SetParameterValue(IGenerator::eMode, 0.0f);
        probe.SetParameterValue(IGenerator::eRateUnSynced, 10.0f);
        probe.SetParameterNormalized(IGenerator::eMidiSync, synced ? 1.0f : 0.0f);
        probe.SetParameterValue(IGenerator::eRateSynced, 7.0f);
        probe.SetParameterValue(IGenerator::ePhaseInit, 90.0f);
        probe.Init(48000.0f, 64);
        GeneratorDriver driver(1, 0, 64, 48000.0f);
        for (int b = 0; b < 1000; ++b)
        {
            driver.RunBlock(probe);
        }
        ASSERT_EQ(probe.mTriggerSteps.size(), 1u);
        EXPECT_EQ(probe.mTriggerSteps[0], 0);
        EXPECT_NEAR(probe.mPhases.back(), 0.25 + 0.999999 - 1.0 + 1.0 - 1.0 + 0.0, 1.0);
        EXPECT_NEAR(probe.mPhases.back(), std::fmod(0.25 + 0.999999, 1.0), 1e-5);
        EXPECT_TRUE(probe.IsOneShotDone());

        // A gate restarts it for exactly one more cycle.
        probe.SetParameterNormalized(IGenerator::eGateIn, 0.0f);
        driver.RunBlock(probe);
        probe.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
        probe.ClearRecords();
        for (int b = 0; b < 1000; ++b)
        {
            driver.RunBlock(probe);
        }
        ASSERT_EQ(probe.mTriggerSteps.size(), 1u);
        EXPECT_EQ(probe.mTriggerSteps[0], 0);
        EXPECT_FLOAT_EQ(probe.mPhases.front(), 0.25f);
    }
}

TEST(RateGenerator, PhaseInitChangeShiftsThePhaseWithoutTrigger)
{
    LaneProbe probe;
    probe.SetParameterValue(IGenerator::eMode, 1.0f);
    probe.SetParameterValue(IGenerator::eRateUnSynced, 0.5f);
    probe.Init(48000.0f, 64);
    GeneratorDriver driver(1, 0, 64, 48000.0f);
    for (int b = 0; b < 100; ++b)
    {
        driver.RunBlock(probe);
    }
    const float before = probe.mPhases.back();
    probe.ClearRecords();
    probe.SetParameterValue(IGenerator::ePhaseInit, 180.0f);
    driver.RunBlock(probe);
    EXPECT_TRUE(probe.mTriggerSteps.empty());
    const double step = 0.5 / 48000.0;
    EXPECT_NEAR(probe.mPhases.front(), std::fmod(before + step + 0.5, 1.0), 1e-6);
}

TEST(RateGenerator, HostLoopKeepsLoopModeContinuousAndMovesFreeRunningMode)
{
    const uint32_t block = 64;
    // One bar at 120 bpm and 48 kHz: 96000 samples.
    auto makeProbe = [](float mode, bool hardFollow)
    {
        auto probe = std::make_unique<LaneProbe>();
        probe->SetParameterValue(IGenerator::eMode, mode);
        probe->SetParameterNormalized(IGenerator::eMidiSync, 1.0f);
        probe->SetParameterValue(IGenerator::eRateSynced, 3.0f);
        probe->SetParameterNormalized(IGenerator::eSppHardFollow, hardFollow ? 1.0f : 0.0f);
        probe->Init(48000.0f, block);
        return probe;
    };
    {
        auto probe = makeProbe(1.0f, false);
        GeneratorDriver driver(1, 0, block, 48000.0f);
        driver.mPlaying = true;
        const int jumpBlock = 2000; // 128000 samples = 5.33 beats
        for (int b = 0; b < 5000; ++b)
        {
            if (b == jumpBlock)
            {
                driver.mSongPosition -= 4.0;
            }
            driver.RunBlock(*probe);
        }
        ExpectPeriod(probe->TriggerGaps(), 96000.0, 2.0, 2);
    }
    {
        // A pre-roll (positions before the song start) is not a loop.
        auto probe = makeProbe(1.0f, false);
        GeneratorDriver driver(1, 0, block, 48000.0f);
        driver.mPlaying = true;
        driver.mSongPosition = -4.0;
        for (int b = 0; b < 5000; ++b)
        {
            driver.RunBlock(*probe);
        }
        EXPECT_LE(probe->mTriggerSteps.size(), 4u);
    }
    {
        auto probe = makeProbe(2.0f, true);
        GeneratorDriver driver(1, 0, block, 48000.0f);
        driver.mPlaying = true;
        driver.mSongPosition = 6.0;
        driver.RunBlock(*probe);
        EXPECT_FLOAT_EQ(probe->mCycles.back(), 1.0f);
        EXPECT_NEAR(probe->mPhases.front(), 0.5f, 1e-3);
        driver.mSongPosition = 2.0;
        driver.RunBlock(*probe);
        EXPECT_FLOAT_EQ(probe->mCycles.back(), 0.0f);
        EXPECT_NEAR(probe->mPhases[block], 0.5f, 1e-3);
    }
}

TEST(RateGenerator, TransportStartRestartsFreeRunningMode)
{
    LaneProbe probe;
    probe.SetParameterValue(IGenerator::eMode, 2.0f);
    probe.SetParameterValue(IGenerator::eRateUnSynced, 0.25f);
    probe.Init(48000.0f, 64);
    GeneratorDriver driver(1, 0, 64, 48000.0f);
    for (int b = 0; b < 300; ++b)
    {
        driver.RunBlock(probe);
    }
    ASSERT_EQ(probe.mTriggerSteps.size(), 1u);
    driver.mPlaying = true;
    driver.RunBlock(probe);
    ASSERT_EQ(probe.mTriggerSteps.size(), 2u);
    EXPECT_EQ(probe.mTriggerSteps[1], 300 * 64);
    for (int b = 0; b < 300; ++b)
    {
        driver.RunBlock(probe);
    }
    driver.mPlaying = false;
    for (int b = 0; b < 300; ++b)
    {
        driver.RunBlock(probe);
    }
    EXPECT_EQ(probe.mTriggerSteps.size(), 2u);
    // Gates do not restart a free-running generator.
    probe.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
    driver.RunBlock(probe);
    EXPECT_EQ(probe.mTriggerSteps.size(), 2u);
}

TEST(RateGenerator, ControlRateMakesOneStepPerBlock)
{
    LaneProbe probe;
    probe.SetParameterValue(IGenerator::eMode, 1.0f);
    probe.SetParameterValue(IGenerator::eRateUnSynced, 3.0f);
    probe.SetParameterNormalized(IGenerator::eControlRate, 1.0f);
    probe.Init(48000.0f, 128);
    GeneratorDriver driver(1, 0, 128, 48000.0f);
    for (int b = 0; b < 1000; ++b)
    {
        driver.RunBlock(probe);
    }
    EXPECT_EQ(probe.mSteps, 1000);
    // 16000 samples per cycle = 125 blocks.
    ExpectPeriod(probe.TriggerGaps(), 125.0, 1.0, 5);
}

TEST(RateGenerator, RateInputModulatesTheRateOncePerBlock)
{
    LaneProbe probe;
    probe.SetRateInputMode(IGenerator::eRateInputModulated, 0);
    probe.SetParameterValue(IGenerator::eMode, 1.0f);
    probe.SetParameterValue(IGenerator::eRateUnSynced, 0.5f);
    probe.Init(48000.0f, 64);
    GeneratorDriver driver(1, 0, 64, 48000.0f);
    driver.RunBlock(probe);
    EXPECT_FLOAT_EQ(probe.mLastRate, 0.5f);
    driver.SetModulation(0, 0.25f);
    driver.RunBlock(probe);
    EXPECT_FLOAT_EQ(probe.mLastRate, 0.75f);
    driver.SetModulation(0, 2.0f);
    driver.RunBlock(probe);
    EXPECT_FLOAT_EQ(probe.mLastRate, 1.0f);
}

TEST(RateGenerator, BarReseterFlagsBoundariesAndTheFirstResync)
{
    BarReseter reseter(true, TranceGateResetPeriods);
    EXPECT_EQ(reseter.GetName(), "BarReseter");
    EXPECT_EQ(reseter.GetNumParameters(), 14u);
    EXPECT_EQ(reseter.GetNumInputs(), 0u);
    reseter.SetParameterValue(IGenerator::eRateSynced, 1.0f); // one bar
    reseter.Init(48000.0f, 512);
    GeneratorDriver driver(0, 0, 512, 48000.0f);
    driver.mPlaying = true;
    std::vector<int> boundaries;
    std::vector<int> resyncs;
    for (int b = 0; b < 600; ++b)
    {
        driver.RunBlock(reseter);
        if (reseter.IsBoundary())
        {
            boundaries.push_back(b);
        }
        if (reseter.IsResync())
        {
            resyncs.push_back(b);
        }
    }
    // A bar is 96000 samples = 187.5 blocks.
    ASSERT_EQ(boundaries.size(), 4u);
    EXPECT_EQ(boundaries[0], 0);
    for (size_t k = 1; k < boundaries.size(); ++k)
    {
        EXPECT_NEAR(boundaries[k] - boundaries[k - 1], 187.5, 0.5);
    }
    EXPECT_EQ(resyncs, std::vector<int>{0});

    // A period of 0 never ends.
    BarReseter endless(false, TranceGateResetPeriods);
    endless.Init(48000.0f, 512);
    GeneratorDriver other(0, 0, 512, 48000.0f);
    other.mPlaying = true;
    for (int b = 0; b < 600; ++b)
    {
        other.RunBlock(endless);
        EXPECT_FALSE(endless.IsBoundary());
        EXPECT_FALSE(endless.IsResync());
    }
}

class RecordingObserver : public IGeneratorObserver
{
public:
    void OnParameterChanged(uint32_t index, float value) override { mCalls.emplace_back(index, value); }
    std::vector<std::pair<uint32_t, float>> mCalls;
};

TEST(RateGenerator, ObservableNotifiesEveryNormalizedWriteAndEveryPlainChange)
{
    RecordingObserver first;
    RecordingObserver second;
    {
        Observable<LaneProbe> generator;
        generator.AddObserver(first);
        generator.AddObserver(second);
        generator.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
        generator.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
        // A plain write tells the observers only when it changes the value, also after a normalized write of it.
        generator.SetParameterValue(IGenerator::ePhaseInit, 90.0f);
        generator.SetParameterValue(IGenerator::ePhaseInit, 90.0f);
        generator.SetParameterNormalized(IGenerator::ePhaseInit, 0.5f);
        generator.SetParameterValue(IGenerator::ePhaseInit, 180.0f);
        generator.SetParameterValue(IGenerator::ePhaseInit, 90.0f);
        const std::vector<std::pair<uint32_t, float>> expected{
            {10, 1.0f}, {10, 1.0f}, {6, 0.25f}, {6, 0.5f}, {6, 0.25f}};
        EXPECT_EQ(first.mCalls, expected);
        EXPECT_EQ(second.mCalls, expected);

        generator.RemoveObserver(first);
        generator.SetParameterNormalized(IGenerator::eKbTracking, 1.0f);
        EXPECT_EQ(first.mCalls.size(), 5u);
        EXPECT_EQ(second.mCalls.size(), 6u);
        generator.AddObserver(first);
    }
    // The destroyed generator unlinked both: a new list holding only the second observer does not reach the first.
    Observable<LaneProbe> other;
    other.AddObserver(second);
    other.SetParameterNormalized(IGenerator::eSwing, 1.0f);
    EXPECT_EQ(first.mCalls.size(), 5u);
    EXPECT_EQ(second.mCalls.size(), 7u);
}

} // namespace
} // namespace Quorvel::dsp
