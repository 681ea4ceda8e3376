#include "tessaroprocessor/modulation/VoiceModulator.h"

#include "tessaroprocessor/modulation/tests/RateGeneratorTestSupport.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Quorvel::dsp::testing::GeneratorDriver;
using Quorvel::dsp::testing::ParameterName;
using VoiceMod = Quorvel::dsp::VoiceModulator<1, 8>;

constexpr float kSampleRate = 48000.0f;
constexpr uint32_t kBlock = 16;
constexpr uint32_t kSeed = 0x12345678u;

// The reference generator: 32-bit xorshift (13, 17, 5).
uint32_t Step(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Value k (0-based) holds (k + 1) / 10, so the output names the index picked.
float ValueAt(uint32_t k)
{
    return static_cast<float>(k + 1) / 10.0f;
}

class VoiceModulatorTest : public ::testing::Test
{
protected:
    VoiceModulatorTest() : mDriver(1, 1, kBlock, kSampleRate) {}

    void SetUp() override
    {
        mMod.SetReportParameter([this](uint32_t id, float value) { mReports.emplace_back(id, value); });
        mMod.Init(kSampleRate, kBlock);
        for (uint32_t k = 0; k < 8; ++k)
        {
            mMod.SetParameterValue(VoiceMod::eFirstValue + k, ValueAt(k));
        }
        Run();
    }

    void Run() { mDriver.RunBlock(mMod); }
    float Output() const { return mDriver.Output(0)[0]; }

    // A note start that picks, then one block; returns the index picked.
    uint32_t Pick(int32_t note = 60)
    {
        mMod.OnNoteStart(note, true);
        Run();
        return mMod.GetValueIndex();
    }

    void SetPlain(uint32_t id, float value)
    {
        mMod.SetParameterValue(id, value);
        Run();
    }

    VoiceMod mMod{"VoiceModulator", kSeed};
    GeneratorDriver mDriver;
    std::vector<std::pair<uint32_t, float>> mReports;
};

TEST(VoiceModulatorParameters, DeclaresTheFourteenParametersWithTheirDefaults)
{
    struct SCase
    {
        uint32_t mId;
        const char* mName;
        float mPlain;
    };
    const SCase cases[] = {
        {0, "VoiceModulator_ValuesNb", 8.0f},   {1, "VoiceModulator_Polyphony", 1.0f},
        {2, "VoiceModulator_AssignMode", 0.0f}, {3, "VoiceModulator_Bipolar", 0.0f},
        {4, "VoiceModulator_Randomize", 0.0f},  {5, "VoiceModulator_Scale", 1.0f},
        {6, "VoiceModulator_Value1", 0.0f},     {7, "VoiceModulator_Value2", 0.0f},
        {8, "VoiceModulator_Value3", 0.0f},     {9, "VoiceModulator_Value4", 0.0f},
        {10, "VoiceModulator_Value5", 0.0f},    {11, "VoiceModulator_Value6", 0.0f},
        {12, "VoiceModulator_Value7", 0.0f},    {13, "VoiceModulator_Value8", 0.0f},
    };
    VoiceMod mod;
    EXPECT_EQ(mod.GetNumParameters(), 14u);
    EXPECT_EQ(mod.GetName(), "VoiceModulator");
    EXPECT_EQ(mod.GetNumInputs(), 1u);
    EXPECT_EQ(mod.GetNumOutputs(), 1u);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        EXPECT_EQ(ParameterName(mod, c.mId), c.mName);
        EXPECT_FLOAT_EQ(mod.GetParameterValue(c.mId), c.mPlain);
    }
    EXPECT_EQ(mod.GetValueIndex(), 0u);
    EXPECT_EQ(mod.GetCycleIndex(), -1);
    for (uint32_t k = 0; k < 8; ++k)
    {
        EXPECT_EQ(mod.GetValueNote(k), -1);
        EXPECT_EQ(mod.GetValueStamp(k), k);
    }
}

TEST(VoiceModulatorParameters, DiscreteRangesMapFromNormalized)
{
    struct SCase
    {
        uint32_t mId;
        float mNormalized;
        float mPlain;
    };
    const SCase cases[] = {
        {VoiceMod::eValuesNb, 0.0f, 1.0f},   {VoiceMod::eValuesNb, 1.0f, 8.0f},  {VoiceMod::eValuesNb, 0.3f, 3.0f},
        {VoiceMod::ePolyphony, 0.0f, 1.0f},  {VoiceMod::ePolyphony, 1.0f, 1.0f}, {VoiceMod::eAssignMode, 0.5f, 1.0f},
        {VoiceMod::eAssignMode, 1.0f, 2.0f}, {VoiceMod::eBipolar, 1.0f, 1.0f},   {VoiceMod::eRandomize, 0.4f, 0.0f},
        {VoiceMod::eScale, 0.25f, 0.25f},
    };
    VoiceMod mod;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "id " << c.mId << " normalized " << c.mNormalized);
        mod.SetParameterNormalized(c.mId, c.mNormalized);
        EXPECT_FLOAT_EQ(mod.GetParameterValue(c.mId), c.mPlain);
    }
}

TEST_F(VoiceModulatorTest, CycleModeTakesTheValuesInTurn)
{
    SetPlain(VoiceMod::eValuesNb, 3.0f);
    const uint32_t expected[] = {0, 1, 2, 0, 1, 2, 0};
    for (uint32_t k = 0; k < std::size(expected); ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(Pick(60 + static_cast<int32_t>(k)), expected[k]);
        EXPECT_FLOAT_EQ(Output(), ValueAt(expected[k]));
    }
}

TEST_F(VoiceModulatorTest, CycleRestartsAtTheFirstValueAfterAReset)
{
    SetPlain(VoiceMod::eValuesNb, 3.0f);
    EXPECT_EQ(Pick(), 0u);
    EXPECT_EQ(Pick(), 1u);
    mMod.Reset(false);
    Run();
    // The picked value survives the reset until the next pick.
    EXPECT_EQ(mMod.GetValueIndex(), 1u);
    EXPECT_FLOAT_EQ(Output(), ValueAt(1));
    EXPECT_EQ(Pick(), 0u);
}

TEST_F(VoiceModulatorTest, ByNoteModeGivesANoteItsValueAndReplacesTheLeastRecent)
{
    SetPlain(VoiceMod::eAssignMode, 1.0f);
    SetPlain(VoiceMod::eValuesNb, 4.0f);
    struct SCase
    {
        int32_t mNote;
        uint32_t mIndex;
    };
    // 60, 62, 64, 65 fill the four values; 60 finds its own again; 67 replaces 62, the least recently used; 62 then
    // replaces 64.
    const SCase cases[] = {{60, 0}, {62, 1}, {64, 2}, {65, 3}, {60, 0}, {67, 1}, {62, 2}, {67, 1}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mNote);
        EXPECT_EQ(Pick(c.mNote), c.mIndex);
        EXPECT_EQ(mMod.GetValueNote(c.mIndex), c.mNote);
        EXPECT_FLOAT_EQ(Output(), ValueAt(c.mIndex));
    }
}

TEST_F(VoiceModulatorTest, ByNoteModeOnlySearchesTheValuesInUse)
{
    SetPlain(VoiceMod::eAssignMode, 1.0f);
    EXPECT_EQ(Pick(60), 0u);
    EXPECT_EQ(Pick(61), 1u);
    EXPECT_EQ(Pick(62), 2u);
    // With two values in use, note 62 (held by value 3) is not found: the oldest of the first two (60's) is taken.
    SetPlain(VoiceMod::eValuesNb, 2.0f);
    EXPECT_EQ(Pick(62), 0u);
}

TEST_F(VoiceModulatorTest, RandomModeScalesTheDrawToTheValueCount)
{
    for (const uint32_t count : {1u, 3u, 5u, 8u})
    {
        SCOPED_TRACE(count);
        SetPlain(VoiceMod::eAssignMode, 2.0f);
        SetPlain(VoiceMod::eValuesNb, static_cast<float>(count));
        uint32_t reference = mMod.GetRandomState();
        for (int k = 0; k < 40; ++k)
        {
            const float draw = static_cast<float>(count) * 0x1p-32f * static_cast<float>(Step(reference));
            const uint32_t expected = std::min(static_cast<uint32_t>(draw), count - 1);
            ASSERT_EQ(Pick(), expected);
            EXPECT_FLOAT_EQ(Output(), ValueAt(expected));
        }
        EXPECT_EQ(mMod.GetRandomState(), reference);
    }
}

TEST_F(VoiceModulatorTest, RandomModeWithAZeroStateAlwaysPicksTheFirstValue)
{
    SetPlain(VoiceMod::eAssignMode, 2.0f);
    mMod.SetRandomState(0);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ(Pick(), 0u);
    }
    EXPECT_EQ(mMod.GetRandomState(), 0u);
}

TEST_F(VoiceModulatorTest, NoteStartWithoutPickKeepsTheValue)
{
    struct SCase
    {
        float mAssignMode;
        int32_t mRecordedNote;
    };
    // Only the cycle mode records the note for the value already held.
    const SCase cases[] = {{0.0f, 72}, {1.0f, 60}, {2.0f, -1}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mAssignMode);
        SetPlain(VoiceMod::eAssignMode, c.mAssignMode);
        if (c.mAssignMode == 1.0f)
        {
            Pick(60);
        }
        const uint32_t held = mMod.GetValueIndex();
        mMod.OnNoteStart(72, false);
        EXPECT_FALSE(mMod.IsForceUpdate());
        EXPECT_FALSE(mMod.IsRetriggerPending());
        Run();
        EXPECT_FALSE(mMod.IsRetriggered());
        EXPECT_EQ(mMod.GetValueIndex(), held);
        EXPECT_EQ(mMod.GetValueNote(held), c.mRecordedNote);
    }
}

TEST_F(VoiceModulatorTest, PickRetriggersForExactlyOneBlock)
{
    EXPECT_FALSE(mMod.IsRetriggered());
    mMod.OnNoteStart(60, true);
    EXPECT_TRUE(mMod.IsForceUpdate());
    EXPECT_TRUE(mMod.IsRetriggerPending());
    EXPECT_EQ(mMod.GetRetriggerIndex(), 0);
    Run();
    EXPECT_TRUE(mMod.IsRetriggered());
    EXPECT_FALSE(mMod.IsForceUpdate());
    Run();
    EXPECT_FALSE(mMod.IsRetriggered());
}

TEST_F(VoiceModulatorTest, AssignModeChangeResetsTheAssignmentAtTheNextNoteStart)
{
    SetPlain(VoiceMod::eValuesNb, 4.0f);
    EXPECT_EQ(Pick(), 0u);
    EXPECT_EQ(Pick(), 1u);
    // Switched to "by note" and back without a block in between: the change still resets the cycle.
    mMod.SetParameterValue(VoiceMod::eAssignMode, 1.0f);
    mMod.SetParameterValue(VoiceMod::eAssignMode, 0.0f);
    mMod.OnNoteStart(60, true);
    EXPECT_FALSE(mMod.GetChangedFlag(VoiceMod::eAssignMode));
    EXPECT_EQ(mMod.GetValueIndex(), 0u);
    Run();
    EXPECT_EQ(Pick(), 1u);
}

TEST(VoiceModulatorOutput, AppliesBipolarAndScale)
{
    struct SCase
    {
        float mValue;
        float mBipolar;
        float mScale;
        float mModulation; // NaN: not modulated
        float mOutput;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    const SCase cases[] = {
        {0.25f, 1.0f, 1.0f, none, -0.5f}, {0.25f, 0.0f, 1.0f, none, 0.25f}, {0.75f, 1.0f, 0.5f, none, 0.25f},
        {0.8f, 0.0f, 0.5f, 0.25f, 0.6f},  {0.8f, 0.0f, 0.5f, 0.75f, 0.8f},  {0.5f, 0.0f, 0.5f, -0.75f, 0.0f},
        {0.0f, 1.0f, 1.0f, none, -1.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mValue << " bipolar " << c.mBipolar << " scale " << c.mScale);
        GeneratorDriver driver(1, 1, kBlock, kSampleRate);
        if (!std::isnan(c.mModulation))
        {
            driver.SetModulation(0, c.mModulation);
        }
        VoiceMod mod("VoiceModulator", kSeed);
        mod.Init(kSampleRate, kBlock);
        mod.SetParameterValue(VoiceMod::eFirstValue, c.mValue);
        mod.SetParameterValue(VoiceMod::eBipolar, c.mBipolar);
        mod.SetParameterNormalized(VoiceMod::eScale, c.mScale);
        driver.RunBlock(mod);
        EXPECT_NEAR(driver.Output(0)[0], c.mOutput, 1e-6f);
    }
}

TEST_F(VoiceModulatorTest, FewerValuesWrapThePickedIndex)
{
    SetPlain(VoiceMod::eValuesNb, 8.0f);
    for (int k = 0; k < 6; ++k)
    {
        Pick();
    }
    ASSERT_EQ(mMod.GetValueIndex(), 5u);
    SetPlain(VoiceMod::eValuesNb, 4.0f);
    EXPECT_EQ(mMod.GetValueIndex(), 5u);
    EXPECT_FLOAT_EQ(Output(), ValueAt(1));
}

TEST_F(VoiceModulatorTest, OutOfRangeValueCountsStayInsideTheTable)
{
    const float counts[] = {0.0f, -3.0f, 100.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
    for (const float count : counts)
    {
        SCOPED_TRACE(count);
        mMod.SetParameterValue(VoiceMod::eValuesNb, count);
        for (int k = 0; k < 10; ++k)
        {
            EXPECT_LT(Pick(), 8u);
            EXPECT_FALSE(std::isnan(Output()));
        }
    }
}

TEST_F(VoiceModulatorTest, UnchangedBlocksWriteNothing)
{
    float* out = const_cast<float*>(mDriver.Output(0));
    out[0] = 42.0f;
    Run();
    EXPECT_EQ(out[0], 42.0f);
    // A modulated "Scale" is recomputed every block.
    mDriver.SetModulation(0, 0.0f);
    Run();
    EXPECT_FLOAT_EQ(out[0], ValueAt(0));
}

TEST_F(VoiceModulatorTest, RandomizeFillsAndReportsTheValuesOncePerSwitchOn)
{
    uint32_t reference = mMod.GetRandomState();
    SetPlain(VoiceMod::eRandomize, 1.0f);
    ASSERT_EQ(mReports.size(), 8u);
    for (uint32_t k = 0; k < 8; ++k)
    {
        const float expected = static_cast<float>(Step(reference)) * 0x1p-32f;
        const float value = mMod.GetParameterValue(VoiceMod::eFirstValue + k);
        EXPECT_FLOAT_EQ(value, expected);
        EXPECT_GE(value, 0.0f);
        EXPECT_LT(value, 1.0f);
        EXPECT_EQ(mReports[k].first, VoiceMod::eFirstValue + k);
        EXPECT_FLOAT_EQ(mReports[k].second, value);
    }
    EXPECT_FLOAT_EQ(Output(), mMod.GetParameterValue(VoiceMod::eFirstValue));

    // Setting it to 1 again is no change.
    SetPlain(VoiceMod::eRandomize, 1.0f);
    EXPECT_EQ(mReports.size(), 8u);
    // Off and on again randomizes again.
    SetPlain(VoiceMod::eRandomize, 0.0f);
    EXPECT_EQ(mReports.size(), 8u);
    SetPlain(VoiceMod::eRandomize, 1.0f);
    EXPECT_EQ(mReports.size(), 16u);
    for (int k = 0; k < 8; ++k)
    {
        Step(reference);
    }
    EXPECT_EQ(mMod.GetRandomState(), reference);
}

TEST_F(VoiceModulatorTest, RandomizeDuringAResetDoesNothing)
{
    const float before = mMod.GetParameterValue(VoiceMod::eFirstValue);
    mMod.Reset(false);
    SetPlain(VoiceMod::eRandomize, 1.0f);
    EXPECT_TRUE(mReports.empty());
    EXPECT_EQ(mMod.GetParameterValue(VoiceMod::eFirstValue), before);
}

TEST(VoiceModulatorRandomize, WithoutAReporterOnlyTheValuesChange)
{
    VoiceMod mod("VoiceModulator", kSeed);
    mod.RandomizeValues();
    uint32_t reference = kSeed;
    EXPECT_FLOAT_EQ(mod.GetParameterValue(VoiceMod::eFirstValue), static_cast<float>(Step(reference)) * 0x1p-32f);
    EXPECT_TRUE(mod.GetChangedFlag(VoiceMod::eFirstValue));
}

TEST(VoiceModulatorRandomize, ReportsReachTheManagerInItsIdSpace)
{
    std::vector<std::pair<unsigned, float>> manager;
    const Quorvel::dsp::ModSlotFeedbackCallback managerCallback = [&](unsigned id, float value)
    { manager.emplace_back(id, value); };
    VoiceMod mod("VoiceModulator", kSeed);
    mod.GetReportParameter() = Quorvel::dsp::MakeVoiceModulatorFeedbackForwarder(managerCallback, 2);
    mod.RandomizeValues();
    ASSERT_EQ(manager.size(), 8u);
    for (uint32_t k = 0; k < 8; ++k)
    {
        // Slot 2 of the manager: 565 x 2 + 526 + local id.
        EXPECT_EQ(manager[k].first, 1656u + VoiceMod::eFirstValue + k);
        EXPECT_FLOAT_EQ(manager[k].second, mod.GetParameterNormalized(VoiceMod::eFirstValue + k));
    }
}

TEST_F(VoiceModulatorTest, BlocksNoteStartsAndRandomizingDoNotAllocate)
{
    mReports.reserve(64);
    SetPlain(VoiceMod::eAssignMode, 1.0f);
    enginetest::CAllocationCounter counter;
    for (int k = 0; k < 4; ++k)
    {
        mMod.OnNoteStart(60 + k, true);
        mMod.OnNoteStart(60 + k, false);
        mMod.SetParameterValue(VoiceMod::eRandomize, static_cast<float>(k % 2));
        mDriver.SetModulation(0, 0.1f * static_cast<float>(k));
        Run();
    }
    EXPECT_EQ(counter.Count(), 0u);
    EXPECT_EQ(mReports.size(), 16u);
}

} // namespace
