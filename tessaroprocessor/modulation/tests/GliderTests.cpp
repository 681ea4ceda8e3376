#include "tessaroprocessor/modulation/Glider.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using Quorvel::dsp::ModuleBlock;
using Quorvel::dsp::ParamNameBuffer;
using Quorvel::dsp::RunModuleBlock;
using Quorvel::dsp::SynthGlider;

// The glide as its owner drives it: one block record with the "Time" modulation channel (marker before the first
// sample) and no outputs.
class CGlideRig
{
public:
    explicit CGlideRig(float sampleRate = 48000.0f, uint32_t blockSize = 48) : mFrames(blockSize + 1, 0.0f)
    {
        mInputs[0] = &mFrames[1];
        mBlock.mInputs = mInputs;
        mBlock.mNumInputs = 1;
        mBlock.mNumFrames = blockSize;
        mGlider.Init(sampleRate, blockSize);
    }

    void SetTimeModulation(float amount)
    {
        mFrames[0] = 1.0f;
        mFrames[1] = amount;
    }

    // The first note after a reset: no glide.
    void FirstNote(uint8_t note) { Note(note, true); }
    void Note(uint8_t note, bool legato = true, bool legatoOnly = false)
    {
        mGlider.StartGlide(0, note, 3, static_cast<float>(note), legatoOnly, legato);
    }

    void Run(uint32_t blocks)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            ASSERT_TRUE(RunModuleBlock(mGlider, mBlock));
        }
    }

    // Blocks until the glide reaches its target (limit + 1 when it does not).
    uint32_t BlocksToArrive(uint32_t limit)
    {
        for (uint32_t b = 1; b <= limit; ++b)
        {
            Run(1);
            if (Current() == Target())
            {
                return b;
            }
        }
        return limit + 1;
    }

    float Current() const { return mGlider.mSmoothers[0].mCurrent; }
    float Target() const { return mGlider.mSmoothers[0].mTarget; }

    SynthGlider mGlider;

private:
    std::vector<float> mFrames;
    float* mInputs[1] = {nullptr};
    ModuleBlock mBlock;
};

double Shape(double phase, double curve)
{
    if (curve == 0.0)
    {
        return phase;
    }
    return (std::exp(curve * phase) - 1.0) / (std::exp(curve) - 1.0);
}

// ---- Parameters -----------------------------------------------------------------------------------------------------

TEST(GliderParameters, NamesFormsAndDefaults)
{
    SynthGlider glider;
    EXPECT_EQ("Glider", glider.GetName());
    EXPECT_EQ(1u, glider.GetNumInputs());
    EXPECT_EQ(0u, glider.GetNumOutputs());
    ASSERT_EQ(6u, glider.GetNumParameters());

    struct SRow
    {
        const char* mName;
        float mPlain;
        float mNormalized;
        float mPlainAtZero;
        float mPlainAtOne;
    };
    const std::array<SRow, 6> rows = {{
        {"On", 1.0f, 1.0f, 0.0f, 1.0f},
        {"Time", 0.0f, 0.0f, 0.0f, 10.0f},
        {"Speed", 0.0f, 0.0f, 0.0f, 1.0f},
        {"Quantize", 0.0f, 0.0f, 0.0f, 1.0f},
        {"Continuous_Tuning", 1.0f, 1.0f, 0.0f, 1.0f},
        {"StartFromLastTarget", 0.0f, 0.0f, 0.0f, 1.0f},
    }};
    for (uint32_t id = 0; id < rows.size(); ++id)
    {
        SCOPED_TRACE(rows[id].mName);
        char text[64] = {};
        ParamNameBuffer name(text, sizeof(text));
        glider.GetParameterName(id, name);
        EXPECT_EQ(std::string("Glider_") + rows[id].mName, std::string(name.GetView()));
        EXPECT_FLOAT_EQ(rows[id].mPlain, glider.GetParameterValue(id));
        EXPECT_FLOAT_EQ(rows[id].mNormalized, glider.GetParameterNormalized(id));
        EXPECT_FLOAT_EQ(rows[id].mPlainAtZero, glider.GetParameter(id).NormalizedToPlain(0.0f));
        EXPECT_FLOAT_EQ(rows[id].mPlainAtOne, glider.GetParameter(id).NormalizedToPlain(1.0f));
    }
    // "Time" is exponential with curvature 5; the switches are two-step.
    EXPECT_NEAR(10.0 * std::expm1(2.5) / std::expm1(5.0),
                glider.GetParameter(SynthGlider::eTime).NormalizedToPlain(0.5f), 1e-4);
    EXPECT_FLOAT_EQ(0.0f, glider.GetParameter(SynthGlider::eContinuousTuning).NormalizedToPlain(0.4f));
    EXPECT_FLOAT_EQ(1.0f, glider.GetParameter(SynthGlider::eStartFromLastTarget).NormalizedToPlain(0.6f));
    EXPECT_TRUE(glider.IsContinuousTuning());
    EXPECT_EQ(-1.0f, glider.mLastGlide[0]);
    EXPECT_EQ(0, glider.mGlideMode);
}

TEST(GliderParameters, ContinuousTuningFollowsItsSwitch)
{
    CGlideRig rig;
    rig.mGlider.SetParameterNormalized(SynthGlider::eContinuousTuning, 0.0f);
    rig.Run(1);
    EXPECT_FALSE(rig.mGlider.IsContinuousTuning());
    rig.mGlider.SetParameterNormalized(SynthGlider::eContinuousTuning, 1.0f);
    rig.Run(1);
    EXPECT_TRUE(rig.mGlider.IsContinuousTuning());
}

// ---- Timing ---------------------------------------------------------------------------------------------------------

struct STimingCase
{
    float mTime;
    float mSampleRate;
    uint32_t mBlock;
    uint8_t mFrom;
    uint8_t mTo;
    float mSpeed;
    uint32_t mBlocks;
};

void ExpectArrival(const STimingCase& c)
{
    SCOPED_TRACE(::testing::Message() << "time " << c.mTime << " rate " << c.mSampleRate << " block " << c.mBlock << " "
                                      << int(c.mFrom) << "->" << int(c.mTo) << " speed " << c.mSpeed);
    CGlideRig rig(c.mSampleRate, c.mBlock);
    rig.mGlider.SetParameterValue(SynthGlider::eTime, c.mTime);
    rig.mGlider.SetParameterValue(SynthGlider::eSpeed, c.mSpeed);
    rig.FirstNote(c.mFrom);
    rig.Run(3);
    rig.Note(c.mTo);
    EXPECT_EQ(static_cast<float>(c.mFrom), rig.Current());
    EXPECT_EQ(c.mBlocks, rig.BlocksToArrive(c.mBlocks + 100));
    EXPECT_EQ(static_cast<float>(c.mTo), rig.Current());
    EXPECT_EQ(static_cast<float>(c.mTo), rig.mGlider.mLastGlide[0]);
}

TEST(GliderTiming, ConstantTimeWhateverTheInterval)
{
    const std::vector<STimingCase> cases = {
        {1.0f, 48000.0f, 48, 60, 72, 0.0f, 1000}, {1.0f, 48000.0f, 48, 60, 61, 0.0f, 1000},
        {1.0f, 48000.0f, 48, 72, 36, 0.0f, 1000}, {0.5f, 44100.0f, 64, 60, 67, 0.0f, 345},
        {0.1f, 96000.0f, 128, 50, 80, 0.0f, 75},  {2.0f, 44100.0f, 32, 40, 100, 0.0f, 2757},
        {0.01f, 48000.0f, 64, 60, 72, 0.0f, 8},   {10.0f, 96000.0f, 32, 24, 25, 0.0f, 30000},
        {0.0f, 48000.0f, 48, 60, 72, 0.0f, 1},
    };
    for (const STimingCase& c : cases)
    {
        ExpectArrival(c);
    }
}

TEST(GliderTiming, ConstantRateTakesTimePerOctave)
{
    const std::vector<STimingCase> cases = {
        {1.0f, 48000.0f, 48, 60, 84, 1.0f, 2000}, {1.0f, 48000.0f, 48, 60, 72, 1.0f, 1000},
        {1.0f, 48000.0f, 48, 60, 66, 1.0f, 500},  {1.0f, 48000.0f, 48, 84, 60, 1.0f, 2000},
        {0.5f, 44100.0f, 64, 60, 72, 1.0f, 345},  {0.25f, 96000.0f, 64, 36, 39, 1.0f, 94},
    };
    for (const STimingCase& c : cases)
    {
        ExpectArrival(c);
    }
}

TEST(GliderTiming, SpeedChangeDuringGlide)
{
    // Switching the constant rate off keeps the running glide's rate; the next glide takes the constant time.
    {
        CGlideRig rig;
        rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
        rig.mGlider.SetParameterValue(SynthGlider::eSpeed, 1.0f);
        rig.FirstNote(60);
        rig.Run(1);
        rig.Note(84);
        rig.Run(500);
        rig.mGlider.SetParameterValue(SynthGlider::eSpeed, 0.0f);
        EXPECT_EQ(1500u, rig.BlocksToArrive(3000));
        rig.Note(60);
        EXPECT_EQ(1000u, rig.BlocksToArrive(3000));
    }
    // Switching it on applies at once: a 6-semitone glide of 1000 blocks, halfway, finishes at 12 per second.
    {
        CGlideRig rig;
        rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
        rig.FirstNote(60);
        rig.Run(1);
        rig.Note(66);
        rig.Run(500);
        EXPECT_NEAR(63.0f, rig.Current(), 1e-4);
        rig.mGlider.SetParameterValue(SynthGlider::eSpeed, 1.0f);
        EXPECT_EQ(250u, rig.BlocksToArrive(3000));
    }
}

TEST(GliderTiming, TimeModulationShortensTheGlide)
{
    CGlideRig rig;
    rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
    rig.SetTimeModulation(-1.0f);
    rig.FirstNote(60);
    rig.Run(1);
    rig.Note(72);
    EXPECT_EQ(1u, rig.BlocksToArrive(10));
}

// ---- Shape ----------------------------------------------------------------------------------------------------------

TEST(GliderShape, CurvedRampAtStatedPoints)
{
    for (const float curve : {0.0f, 7.0f, -7.0f, 3.5f})
    {
        SCOPED_TRACE(curve);
        CGlideRig rig;
        rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
        rig.mGlider.SetCurve(curve);
        rig.FirstNote(60);
        rig.Run(1);
        rig.Note(72);
        uint32_t done = 0;
        for (const uint32_t block : {1u, 100u, 250u, 500u, 750u, 900u, 999u})
        {
            rig.Run(block - done);
            done = block;
            EXPECT_NEAR(60.0 + 12.0 * Shape(block / 1000.0, curve), rig.Current(), 2e-4) << "block " << block;
            EXPECT_EQ(rig.Current(), rig.mGlider.GetGlideNote(0));
        }
        rig.Run(1);
        EXPECT_EQ(72.0f, rig.Current());
    }
}

TEST(GliderShape, QuantizeStepsInWholeSemitonesFromWhereItCame)
{
    struct SCase
    {
        uint8_t mFrom;
        uint8_t mTo;
        std::vector<float> mSteps;
    };
    const std::vector<SCase> cases = {
        {60, 64, {60.0f, 61.0f, 62.0f, 63.0f, 64.0f}},
        {64, 60, {64.0f, 63.0f, 62.0f, 61.0f, 60.0f}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(int(c.mFrom));
        CGlideRig rig;
        rig.mGlider.SetParameterValue(SynthGlider::eTime, 0.1f);
        rig.mGlider.SetParameterValue(SynthGlider::eQuantize, 1.0f);
        rig.FirstNote(c.mFrom);
        rig.Run(1);
        rig.Note(c.mTo);
        std::vector<float> steps = {rig.mGlider.GetGlideNote(0)};
        for (uint32_t b = 0; b < 110; ++b)
        {
            rig.Run(1);
            const float note = rig.mGlider.GetGlideNote(0);
            const float expected = c.mTo > c.mFrom ? std::floor(rig.Current()) : std::ceil(rig.Current());
            ASSERT_EQ(expected, note);
            EXPECT_EQ(note, rig.mGlider.mLastGlide[0]);
            if (note != steps.back())
            {
                steps.push_back(note);
            }
        }
        EXPECT_EQ(c.mSteps, steps);
    }
}

TEST(GliderShape, OffHoldsTheRampAndPlaysTheTarget)
{
    CGlideRig rig;
    rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
    rig.FirstNote(60);
    rig.Run(1);
    rig.Note(72);
    rig.Run(100);
    const float position = rig.Current();
    rig.mGlider.SetParameterValue(SynthGlider::eOn, 0.0f);
    rig.Run(100);
    EXPECT_EQ(position, rig.Current());
    EXPECT_EQ(72.0f, rig.mGlider.GetGlideNote(0));
}

// ---- Note starts ----------------------------------------------------------------------------------------------------

TEST(GliderNotes, FirstNoteAfterResetDoesNotGlide)
{
    CGlideRig rig;
    rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
    rig.FirstNote(60);
    EXPECT_EQ(60.0f, rig.Current());
    EXPECT_FALSE(rig.mGlider.mSmoothers[0].IsRamping());
    rig.Run(1);
    EXPECT_EQ(60.0f, rig.mGlider.mLastGlide[0]);

    rig.Note(72);
    rig.Run(10);
    rig.mGlider.Reset(true);
    EXPECT_EQ(-1.0f, rig.mGlider.mLastGlide[0]);
    EXPECT_FALSE(rig.mGlider.mHasLastChannel);
    rig.Note(48);
    EXPECT_EQ(48.0f, rig.Current());
    EXPECT_EQ(48.0f, rig.mGlider.GetGlideNote(0));
}

TEST(GliderNotes, LegatoOnlyGlideSkipsDetachedNotes)
{
    struct SCase
    {
        bool mLegatoOnly;
        bool mLegato;
        bool mGlides;
    };
    const std::array<SCase, 4> cases = {{
        {false, false, true},
        {false, true, true},
        {true, false, false},
        {true, true, true},
    }};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "legato only " << c.mLegatoOnly << " legato " << c.mLegato);
        CGlideRig rig;
        rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
        rig.FirstNote(60);
        rig.Run(1);
        rig.Note(67, c.mLegato, c.mLegatoOnly);
        EXPECT_EQ(c.mGlides ? 60.0f : 67.0f, rig.Current());
        EXPECT_EQ(67.0f, rig.Target());
        EXPECT_EQ(c.mGlides ? 60.0f : 67.0f, rig.mGlider.mLastGlide[0]);
        EXPECT_EQ(c.mGlides ? 1000u : 1u, rig.BlocksToArrive(2000));
    }
}

TEST(GliderNotes, NewGlideStartsFromPositionOrLastTarget)
{
    for (const bool fromLastTarget : {false, true})
    {
        SCOPED_TRACE(fromLastTarget);
        CGlideRig rig;
        rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
        rig.mGlider.SetParameterNormalized(SynthGlider::eStartFromLastTarget, fromLastTarget ? 1.0f : 0.0f);
        rig.FirstNote(60);
        rig.Run(1);
        rig.Note(72);
        rig.Run(500);
        rig.Note(48);
        EXPECT_NEAR(fromLastTarget ? 72.0f : 66.0f, rig.Current(), 1e-4);
        EXPECT_EQ(1000u, rig.BlocksToArrive(2000));
    }
}

TEST(GliderNotes, NoteInfoAndInvalidStarts)
{
    CGlideRig rig;
    rig.mGlider.StartGlide(0, 61, 5, 61.25f, false, false);
    EXPECT_EQ(61, rig.mGlider.mNoteInfo[0].mNote);
    EXPECT_EQ(5, rig.mGlider.mNoteInfo[0].mChannel);
    EXPECT_EQ(61.25f, rig.Target());

    // Out-of-range pitches are clamped to the note range; a non-finite one or an unknown channel changes nothing.
    rig.mGlider.StartGlide(0, 127, 0, 140.0f, false, false);
    EXPECT_EQ(127.0f, rig.Target());
    rig.mGlider.StartGlide(0, 60, 0, std::nanf(""), false, false);
    rig.mGlider.StartGlide(1, 60, 0, 60.0f, false, false);
    rig.mGlider.RetuneTarget(0, std::nanf(""));
    EXPECT_EQ(127.0f, rig.Target());
    EXPECT_EQ(127, rig.mGlider.mNoteInfo[0].mNote);
}

// ---- Retargeting ----------------------------------------------------------------------------------------------------

TEST(GliderRetarget, RunningGlideBendsWithoutAJump)
{
    struct SCase
    {
        float mCurve;
        float mNewTarget;
    };
    const std::vector<SCase> cases = {{0.0f, 74.0f}, {0.0f, 71.5f}, {7.0f, 74.0f}, {-7.0f, 70.0f}, {0.0f, 58.0f}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "curve " << c.mCurve << " target " << c.mNewTarget);
        CGlideRig rig;
        rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
        rig.mGlider.SetCurve(c.mCurve);
        rig.FirstNote(60);
        rig.Run(1);
        rig.Note(72);
        rig.Run(399);
        const float before = rig.Current();
        rig.Run(1);
        const float at = rig.Current();
        const float step = std::fabs(at - before);

        rig.mGlider.RetuneTarget(0, c.mNewTarget);
        EXPECT_EQ(at, rig.Current());
        EXPECT_TRUE(rig.mGlider.mSmoothers[0].IsRamping());
        float previous = at;
        float largest = 0.0f;
        uint32_t blocks = 0;
        while (rig.Current() != c.mNewTarget && blocks < 5000)
        {
            rig.Run(1);
            largest = std::max(largest, std::fabs(rig.Current() - previous));
            previous = rig.Current();
            ++blocks;
        }
        EXPECT_EQ(c.mNewTarget, rig.Current());
        EXPECT_LT(blocks, 5000u);
        // No step bigger than the steepest part of the original ramp.
        EXPECT_LT(largest, std::max(4.0f * step, 12.0f * 7.0f / 1000.0f + 1e-3f));
    }
}

TEST(GliderRetarget, SmallTuningOffsetsAtRest)
{
    CGlideRig rig;
    rig.mGlider.SetParameterValue(SynthGlider::eTime, 1.0f);
    rig.FirstNote(60);
    rig.Run(1);
    rig.Note(72);
    rig.Run(1000);
    ASSERT_EQ(72.0f, rig.Current());

    // Within 0.000001 no ramp starts; the next block settles on the new value.
    rig.mGlider.RetuneTarget(0, 72.0000005f);
    EXPECT_FALSE(rig.mGlider.mSmoothers[0].IsRamping());
    rig.Run(1);
    EXPECT_EQ(rig.Target(), rig.Current());

    // A tuning change of 0.3 semitones ramps there at the last glide's rate (12 semitones per second).
    rig.mGlider.RetuneTarget(0, 72.3f);
    EXPECT_EQ(72.0f, rig.Current());
    EXPECT_EQ(25u, rig.BlocksToArrive(100));
}

} // namespace
