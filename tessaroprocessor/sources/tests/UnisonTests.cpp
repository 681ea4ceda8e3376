#include "tessaroprocessor/sources/Unison.h"

#include "basictools/Exception.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

constexpr float kSampleRate = 48000.0f;
constexpr uint32_t kBlock = 48;
constexpr uint32_t kSeed = 777u;
// 200 ms at 48 kHz in 48-frame blocks, plus a margin: every gain and pan ramp has settled.
constexpr int kSettleBlocks = 210;

// Five modulation inputs (marker before the first sample), no outputs.
class CUnisonRunner
{
public:
    CUnisonRunner()
    {
        for (uint32_t i = 0; i < 5; ++i)
        {
            mInputs[i] = &mStorage[i][4];
        }
        mBlock.mInputs = mInputs.data();
        mBlock.mNumInputs = 5;
        mBlock.mNumFrames = kBlock;
    }

    void SetModulation(uint32_t input, float value)
    {
        mStorage[input][3] = 1.0f;
        mStorage[input][4] = value;
    }

    void Run(Unison& unison, int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
        {
            ASSERT_TRUE(RunModuleBlock(unison, mBlock));
        }
    }

    std::array<std::array<float, kBlock + 4>, 5> mStorage{};
    std::array<float*, 5> mInputs{};
    ModuleBlock mBlock;
};

// A unison set up with some parameters, initialised so that its first block jumps to them.
class UnisonTest : public ::testing::Test
{
protected:
    UnisonTest() : mUnison("Unison", 8, kSeed) {}

    void Start() { mUnison.Init(kSampleRate, kBlock); }
    void SetPlain(uint32_t id, float value) { mUnison.SetParameterValue(id, value); }
    void SetNormalized(uint32_t id, float value) { mUnison.SetParameterNormalized(id, value); }
    float Semitones(uint32_t voice) const { return 12.0f * std::log2(mUnison.GetRatios()[voice]); }
    float Left(uint32_t voice, uint32_t frame = kBlock - 1) const { return mUnison.GetLeftGains(voice)[frame]; }
    float Right(uint32_t voice, uint32_t frame = kBlock - 1) const { return mUnison.GetRightGains(voice)[frame]; }

    Unison mUnison;
    CUnisonRunner mRunner;
};

std::string Name(Unison& unison, uint32_t id)
{
    FixedParamNameBuffer<128> name;
    unison.GetParameterName(id, name);
    return std::string(name.GetView());
}

TEST_F(UnisonTest, ParameterTable)
{
    struct SRow
    {
        uint32_t mId;
        const char* mName;
        uint32_t mKind;
        float mMin;
        float mMax;
        float mInitial;
    };
    const SRow rows[] = {
        {Unison::eMode, "Mode", ModuleParam::eKindDiscrete, 0.0f, 2.0f, 0.0f},
        {Unison::eVoices, "Voices", 1, 1.0f, 8.0f, 1.0f},
        {Unison::eDetune, "Detune", 1, 0.0f, 1.0f, 0.0f},
        {Unison::eStereo, "Stereo", 1, 0.0f, 1.0f, 0.0f},
        {Unison::eChord, "Chord", ModuleParam::eKindDiscrete, 0.0f, 11.0f, 0.0f},
        {Unison::eMix, "Mix", 1, 0.0f, 1.0f, 0.0f},
        {Unison::eOn, "On", 1, 0.0f, 1.0f, 1.0f},
        {Unison::ePhaseControl, "PhaseControl", 1, 0.0f, 1.0f, 1.0f},
    };
    ASSERT_EQ(mUnison.GetNumParameters(), 8u);
    EXPECT_EQ(mUnison.GetNumInputs(), 5u);
    EXPECT_EQ(mUnison.GetNumOutputs(), 0u);
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mName);
        const ModuleParam& param = mUnison.GetParameter(row.mId);
        EXPECT_EQ(Name(mUnison, row.mId), std::string("Unison_") + row.mName);
        EXPECT_EQ(param.mMappingKind, row.mKind);
        EXPECT_FLOAT_EQ(param.mMin, row.mMin);
        EXPECT_FLOAT_EQ(param.mMax, row.mMax);
        EXPECT_FLOAT_EQ(mUnison.GetParameterValue(row.mId), row.mInitial);
    }
    EXPECT_FLOAT_EQ(mUnison.GetParameter(Unison::eChord).mStepCount, 12.0f);
    EXPECT_FLOAT_EQ(mUnison.GetParameter(Unison::eMode).mStepCount, 3.0f);

    Unison four("U", 4, kSeed);
    EXPECT_FLOAT_EQ(four.GetParameter(Unison::eVoices).mMax, 4.0f);
    EXPECT_THROW(Unison("U", 9, kSeed), Quorvel::CException);
    EXPECT_THROW(Unison("U", 0, kSeed), Quorvel::CException);
}

TEST(UnisonTables, PanTableFollowsItsRule)
{
    const float t = 1.0f / 3.0f;
    const float s = 1.0f / 6.0f;
    const float v = 1.0f / 7.0f;
    const std::array<std::array<float, 8>, 8> expected = {{
        {0.5f, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, 0, 0, 0, 0},
        {0.5f, 0, 1, 0, 0, 0, 0, 0},
        {2 * t, t, 1, 0, 0, 0, 0, 0},
        {0.5f, 0.25f, 0.75f, 0, 1, 0, 0, 0},
        {0.6f, 0.4f, 0.8f, 0.2f, 1, 0, 0, 0},
        {0.5f, 2 * s, 4 * s, s, 5 * s, 0, 1, 0},
        {4 * v, 3 * v, 5 * v, 2 * v, 6 * v, v, 1, 0},
    }};
    for (uint32_t k = 1; k <= 8; ++k)
    {
        for (uint32_t i = 0; i < 8; ++i)
        {
            EXPECT_NEAR(Unison::kPanTable[k][i], expected[k - 1][i], 1e-6f) << "K " << k << " copy " << i;
        }
    }
    EXPECT_EQ(Unison::kPanTable[9], Unison::kPanTable[8]);

    // A fractional count fades the newest copy and moves the pans between rows.
    EXPECT_FLOAT_EQ(Unison::GainTarget(2.5f, 0), 1.0f);
    EXPECT_FLOAT_EQ(Unison::GainTarget(2.5f, 1), 1.0f);
    EXPECT_FLOAT_EQ(Unison::GainTarget(2.5f, 2), 0.5f);
    EXPECT_FLOAT_EQ(Unison::GainTarget(2.5f, 3), 0.0f);
    EXPECT_FLOAT_EQ(Unison::PanTarget(2.5f, 0), 0.75f);
    EXPECT_FLOAT_EQ(Unison::PanTarget(2.5f, 1), 0.0f);
    EXPECT_FLOAT_EQ(Unison::PanTarget(2.5f, 2), 0.5f);
    EXPECT_FLOAT_EQ(Unison::PanTarget(8.0f, 6), 1.0f);
}

TEST(UnisonTables, ChordShapes)
{
    const std::vector<std::vector<float>> expected = {
        {0},           {0, 7},        {0, 3, 7},     {0, 10, 3, 7}, {0, 14, 3, 7}, {0, 4, 7},
        {0, 10, 4, 7}, {0, 11, 4, 7}, {0, 14, 4, 7}, {0, 14, 9, 4}, {0, 2, 7},     {0, 5, 7},
    };
    ASSERT_EQ(UnisonChords.size(), 12u);
    for (uint32_t k = 0; k < 12; ++k)
    {
        const SUnisonChord& chord = UnisonChords[k];
        ASSERT_EQ(chord.mCount, expected[k].size()) << k;
        EXPECT_EQ(std::vector<float>(chord.mIntervals.begin(), chord.mIntervals.begin() + chord.mCount), expected[k])
            << k;
    }
}

TEST_F(UnisonTest, SettledSpreadGainsArePowerNormalisedForEveryCount)
{
    for (uint32_t voices = 1; voices <= 8; ++voices)
    {
        SCOPED_TRACE(voices);
        SetPlain(Unison::eVoices, static_cast<float>(voices));
        Start();
        mRunner.Run(mUnison);
        ASSERT_EQ(mUnison.GetVoiceCount(), voices);
        EXPECT_EQ(mUnison.IsStereo(), voices >= 2);
        double sumLeft = 0.0;
        double sumRight = 0.0;
        for (uint32_t i = 0; i < voices; ++i)
        {
            for (uint32_t t = 0; t < kBlock; ++t)
            {
                ASSERT_NEAR(Left(i, t), 1.0f / std::sqrt(static_cast<float>(voices)), 1e-6f);
                ASSERT_NEAR(Right(i, t), 1.0f / std::sqrt(static_cast<float>(voices)), 1e-6f);
            }
            sumLeft += Left(i) * Left(i);
            sumRight += Right(i) * Right(i);
        }
        EXPECT_NEAR(sumLeft, 1.0, 1e-5);
        EXPECT_NEAR(sumRight, 1.0, 1e-5);
    }
}

TEST_F(UnisonTest, FullStereoPansEachCopyByTheTable)
{
    SetNormalized(Unison::eStereo, 1.0f);
    for (uint32_t voices = 1; voices <= 8; ++voices)
    {
        SCOPED_TRACE(voices);
        SetPlain(Unison::eVoices, static_cast<float>(voices));
        Start();
        mRunner.Run(mUnison);
        // Raw gains at stereo 1: left 2 (1 - pan), right 2 pan; each divided by sqrt of its channel's sum.
        float sumLeft = 0.0f;
        float sumRight = 0.0f;
        for (uint32_t i = 0; i < voices; ++i)
        {
            sumLeft += 2.0f * (1.0f - Unison::kPanTable[voices][i]);
            sumRight += 2.0f * Unison::kPanTable[voices][i];
        }
        for (uint32_t i = 0; i < voices; ++i)
        {
            const float pan = Unison::kPanTable[voices][i];
            EXPECT_NEAR(Left(i), 2.0f * (1.0f - pan) / std::sqrt(sumLeft), 1e-5f) << i;
            EXPECT_NEAR(Right(i), 2.0f * pan / std::sqrt(sumRight), 1e-5f) << i;
        }
    }
    SetPlain(Unison::eVoices, 2.0f);
    Start();
    mRunner.Run(mUnison);
    EXPECT_NEAR(Left(0), 0.0f, 1e-6f);
    EXPECT_NEAR(Right(0), 1.41421f, 1e-5f);
    EXPECT_NEAR(Left(1), 1.41421f, 1e-5f);
    EXPECT_NEAR(Right(1), 0.0f, 1e-6f);
}

TEST_F(UnisonTest, SpreadDetuneIsSymmetricAndEven)
{
    // The oscillator's re-mapping: "Detune" over 0..10.
    mUnison.SetParameterMapping(Unison::eDetune, 4, false, 0.0f, 10.0f, 4.39f, 0.0f);
    for (const float detune : {0.0f, 1.0f, 10.0f})
    {
        for (uint32_t voices = 1; voices <= 8; ++voices)
        {
            SCOPED_TRACE(testing::Message() << "detune " << detune << " voices " << voices);
            SetPlain(Unison::eDetune, detune);
            SetPlain(Unison::eVoices, static_cast<float>(voices));
            Start();
            mRunner.Run(mUnison);
            ASSERT_EQ(mUnison.GetVoiceCount(), voices);
            for (uint32_t i = 0; i < voices; ++i)
            {
                const float expected = voices == 1 ? 0.0f
                                                   : -0.06f * detune + static_cast<float>(i) * 0.12f * detune /
                                                                           static_cast<float>(voices - 1);
                EXPECT_NEAR(Semitones(i), expected, 2e-5f) << i;
                EXPECT_NEAR(mUnison.GetRatios()[i] * mUnison.GetRatios()[voices - 1 - i], 1.0f, 1e-6f) << i;
            }
        }
    }
    SetPlain(Unison::eDetune, 10.0f);
    SetPlain(Unison::eVoices, 5.0f);
    Start();
    mRunner.Run(mUnison);
    const float expected[] = {-0.6f, -0.3f, 0.0f, 0.3f, 0.6f};
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR(Semitones(i), expected[i], 1e-5f);
    }
}

TEST_F(UnisonTest, FadingCopyStretchesTheInnerCopies)
{
    mUnison.SetParameterMapping(Unison::eDetune, 4, false, 0.0f, 10.0f, 4.39f, 0.0f);
    SetPlain(Unison::eDetune, 10.0f);
    SetPlain(Unison::eVoices, 3.0f);
    Start();
    mRunner.Run(mUnison, kSettleBlocks);
    // Adding a fourth copy: it counts at once, with a small gain.
    SetPlain(Unison::eVoices, 4.0f);
    mRunner.Run(mUnison);
    ASSERT_EQ(mUnison.GetVoiceCount(), 4u);
    EXPECT_EQ(mUnison.GetNewVoices(), 1u);
    EXPECT_NEAR(Semitones(0), -0.6f, 1e-5f);
    EXPECT_NEAR(Semitones(3), 0.6f, 1e-5f);
    // With g = 0 at the block start the inner copies sit at i x 0.4 x 1.5 - 0.6 semitones.
    EXPECT_NEAR(Semitones(1), 0.0f, 1e-5f);
    EXPECT_NEAR(Semitones(2), 0.6f, 1e-5f);
    mRunner.Run(mUnison);
    EXPECT_EQ(mUnison.GetNewVoices(), 0u);
    mRunner.Run(mUnison, kSettleBlocks);
    EXPECT_NEAR(Semitones(1), -0.2f, 1e-5f);
    EXPECT_NEAR(Semitones(2), 0.2f, 1e-5f);

    // Two copies: the lower one follows the newest copy's gain.
    SetPlain(Unison::eVoices, 1.0f);
    Start();
    mRunner.Run(mUnison);
    SetPlain(Unison::eVoices, 2.0f);
    mRunner.Run(mUnison);
    ASSERT_EQ(mUnison.GetVoiceCount(), 2u);
    EXPECT_NEAR(Semitones(0), 0.0f, 1e-6f);
    EXPECT_NEAR(Semitones(1), 0.6f, 1e-5f);
}

TEST_F(UnisonTest, NewVoicesCountOnlyWhenTheCountRises)
{
    SetPlain(Unison::eVoices, 2.0f);
    Start();
    mRunner.Run(mUnison);
    EXPECT_EQ(mUnison.GetNewVoices(), 1u);
    mRunner.Run(mUnison);
    EXPECT_EQ(mUnison.GetNewVoices(), 0u);
    SetPlain(Unison::eVoices, 4.0f);
    mRunner.Run(mUnison);
    EXPECT_EQ(mUnison.GetVoiceCount(), 4u);
    EXPECT_EQ(mUnison.GetNewVoices(), 2u);
    mRunner.Run(mUnison);
    EXPECT_EQ(mUnison.GetNewVoices(), 0u);

    // Down: copies fade out over up to 200 ms and are counted until silent; nothing is new.
    SetPlain(Unison::eVoices, 1.0f);
    std::vector<uint32_t> counts;
    for (int b = 0; b < kSettleBlocks; ++b)
    {
        mRunner.Run(mUnison);
        EXPECT_EQ(mUnison.GetNewVoices(), 0u);
        counts.push_back(mUnison.GetVoiceCount());
        for (uint32_t i = 0; i < mUnison.GetVoiceCount(); ++i)
        {
            ASSERT_TRUE(std::isfinite(Left(i)) && std::isfinite(Right(i)));
        }
    }
    EXPECT_EQ(counts.front(), 4u);
    EXPECT_EQ(counts.back(), 1u);
    EXPECT_NEAR(Left(0), 1.0f, 1e-6f);

    // A fractional count: the third copy at half gain.
    SetPlain(Unison::eVoices, 2.5f);
    Start();
    mRunner.Run(mUnison);
    ASSERT_EQ(mUnison.GetVoiceCount(), 3u);
    const float sum = 2.5f;
    EXPECT_NEAR(Left(2), 0.5f / std::sqrt(sum), 1e-5f);
    EXPECT_NEAR(Left(0), 1.0f / std::sqrt(sum), 1e-5f);
}

TEST_F(UnisonTest, ChordModeStacksEachChordByOctaves)
{
    SetPlain(Unison::eMode, 1.0f);
    SetPlain(Unison::eVoices, 8.0f);
    for (uint32_t k = 0; k < 12; ++k)
    {
        SCOPED_TRACE(k);
        SetPlain(Unison::eChord, static_cast<float>(k));
        Start();
        mRunner.Run(mUnison);
        ASSERT_EQ(mUnison.GetVoiceCount(), 8u);
        const SUnisonChord& chord = UnisonChords[k];
        for (uint32_t i = 0; i < 8; ++i)
        {
            const float expected = 12.0f * static_cast<float>(i / chord.mCount) + chord.mIntervals[i % chord.mCount];
            EXPECT_NEAR(Semitones(i), expected, 1e-4f) << i;
        }
    }
    SetPlain(Unison::eChord, 2.0f);
    SetPlain(Unison::eVoices, 5.0f);
    Start();
    mRunner.Run(mUnison);
    const float minor[] = {0.0f, 3.0f, 7.0f, 12.0f, 15.0f};
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR(Semitones(i), minor[i], 1e-4f);
    }
    // The chord input moves the chord index (12 steps over the normalized range).
    SetPlain(Unison::eChord, 0.0f);
    mRunner.SetModulation(3, 3.5f / 12.0f);
    mRunner.Run(mUnison);
    EXPECT_NEAR(Semitones(1), 10.0f, 1e-4f);
}

TEST_F(UnisonTest, StackModeHasSevenCopiesFixedDetuneAndMixedGains)
{
    SetPlain(Unison::eMode, 2.0f);
    SetPlain(Unison::eVoices, 3.0f);
    SetNormalized(Unison::eDetune, 1.0f);
    Start();
    mRunner.Run(mUnison);
    ASSERT_EQ(mUnison.GetVoiceCount(), 7u);
    const float full[] = {1.0f, 1.105f, 1.063f, 1.021f, 0.9776875f, 0.9330625f, 0.8884375f};
    for (uint32_t i = 0; i < 7; ++i)
    {
        EXPECT_NEAR(mUnison.GetRatios()[i], full[i], 1e-6f) << i;
    }
    SetNormalized(Unison::eDetune, 0.5f);
    mRunner.Run(mUnison);
    for (uint32_t i = 1; i < 7; ++i)
    {
        EXPECT_NEAR(mUnison.GetRatios()[i] - 1.0f, (full[i] - 1.0f) * 0.125f, 1e-6f) << i;
    }

    struct SMix
    {
        float mMix;
        float mCentre;
        float mSide;
    };
    for (const SMix& m : {SMix{0.0f, 1.0f, 0.1f}, SMix{1.0f, 0.5f, 0.6f}, SMix{0.5f, 0.75f, 0.475f}})
    {
        SCOPED_TRACE(m.mMix);
        SetNormalized(Unison::eMix, m.mMix);
        mRunner.Run(mUnison);
        ASSERT_EQ(mUnison.GetVoiceCount(), 7u);
        const float sum = m.mCentre + 6.0f * m.mSide;
        EXPECT_NEAR(Left(0, 0), m.mCentre / std::sqrt(sum), 1e-5f);
        EXPECT_NEAR(Right(0, 0), m.mCentre / std::sqrt(sum), 1e-5f);
        for (uint32_t i = 1; i < 7; ++i)
        {
            EXPECT_NEAR(Left(i, 0), m.mSide / std::sqrt(sum), 1e-5f) << i;
        }
    }
}

TEST_F(UnisonTest, StartPhasesByMode)
{
    const float pattern[] = {0.0f, 0.25f, 0.375f, 0.472222f, 0.055555f, 0.483333f, 0.05f, 0.988888f};
    struct SCase
    {
        float mMode;
        float mPhaseControl;
        float mScale;
    };
    for (const SCase& c : {SCase{0, 1.0f, 1.0f}, SCase{0, 0.4f, 0.4f}, SCase{0, 0.0f, 0.0f}, SCase{1, 0.0f, 1.0f}})
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mMode << " control " << c.mPhaseControl);
        SetPlain(Unison::eMode, c.mMode);
        SetNormalized(Unison::ePhaseControl, c.mPhaseControl);
        Start();
        for (uint32_t i = 0; i < 8; ++i)
        {
            EXPECT_NEAR(mUnison.GetStartPhases()[i], pattern[i] * c.mScale, 1e-6f) << i;
        }
    }

    // Stack mode: xorshift draws over [0, 1), new ones at every reset.
    SetPlain(Unison::eMode, 2.0f);
    uint32_t state = kSeed;
    Unison stacked("Unison", 8, kSeed);
    stacked.SetParameterValue(Unison::eMode, 2.0f);
    stacked.Init(kSampleRate, kBlock);
    for (int reset = 0; reset < 3; ++reset)
    {
        for (uint32_t i = 0; i < 8; ++i)
        {
            const float expected = static_cast<float>(static_cast<double>(Unison::NextRandom(state)) * 0x1p-32);
            EXPECT_FLOAT_EQ(stacked.GetStartPhases()[i], std::min(expected, 0.99999994f));
            EXPECT_GE(stacked.GetStartPhases()[i], 0.0f);
            EXPECT_LT(stacked.GetStartPhases()[i], 1.0f);
        }
        stacked.Reset(false);
    }

    // Stack mode switched off: one copy at phase 0 and ratio 1.
    stacked.SetParameterNormalized(Unison::eOn, 0.0f);
    mRunner.Run(stacked);
    EXPECT_FLOAT_EQ(stacked.GetStartPhases()[0], 0.0f);
    mRunner.Run(stacked, kSettleBlocks);
    EXPECT_EQ(stacked.GetVoiceCount(), 1u);
    EXPECT_FLOAT_EQ(stacked.GetRatios()[0], 1.0f);
}

TEST_F(UnisonTest, OffPlaysOneCentredCopy)
{
    SetPlain(Unison::eVoices, 6.0f);
    SetNormalized(Unison::eStereo, 1.0f);
    SetNormalized(Unison::eOn, 0.0f);
    Start();
    mRunner.Run(mUnison);
    EXPECT_EQ(mUnison.GetVoiceCount(), 1u);
    EXPECT_FALSE(mUnison.IsStereo());
    EXPECT_FLOAT_EQ(mUnison.GetRatios()[0], 1.0f);
    EXPECT_FLOAT_EQ(Left(0), 1.0f);
    EXPECT_FLOAT_EQ(Right(0), 1.0f);
}

TEST_F(UnisonTest, VoicesModulationAndStoredValuesStayInRange)
{
    Start();
    mRunner.SetModulation(0, 1.0f);
    mRunner.Run(mUnison, kSettleBlocks);
    EXPECT_EQ(mUnison.GetVoiceCount(), 8u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : {nan, inf, -inf, 100.0f, -5.0f, 1e9f})
    {
        SCOPED_TRACE(x);
        CUnisonRunner runner;
        for (uint32_t mode = 0; mode < 3; ++mode)
        {
            for (uint32_t id = 0; id < Unison::eNumParams; ++id)
            {
                SetPlain(id, x);
            }
            SetPlain(Unison::eMode, static_cast<float>(mode));
            runner.SetModulation(0, x);
            runner.SetModulation(1, x);
            runner.SetModulation(2, x);
            runner.SetModulation(3, x);
            runner.SetModulation(4, x);
            runner.Run(mUnison, 3);
            const uint32_t c = mUnison.GetVoiceCount();
            ASSERT_GE(c, 1u);
            ASSERT_LE(c, 8u);
            for (uint32_t i = 0; i < c; ++i)
            {
                ASSERT_TRUE(std::isfinite(mUnison.GetRatios()[i]));
                ASSERT_TRUE(std::isfinite(Left(i)) && std::isfinite(Right(i)));
            }
        }
    }
}

TEST_F(UnisonTest, ProcessAllocatesNothing)
{
    SetPlain(Unison::eVoices, 3.0f);
    Start();
    mRunner.Run(mUnison);
    enginetest::StartCountingAllocations();
    SetPlain(Unison::eVoices, 7.5f);
    SetNormalized(Unison::eStereo, 0.7f);
    mRunner.Run(mUnison, 20);
    SetPlain(Unison::eMode, 2.0f);
    mRunner.Run(mUnison, 5);
    mUnison.Reset(true);
    mRunner.Run(mUnison, 5);
    EXPECT_EQ(enginetest::StopCountingAllocations(), 0u);
}

} // namespace
