// The synthesizer's note handling and voice pitch, driven through MIDI input blocks: voice start, release and legato,
// the pitch and oscillator frequency of the voice (bend, Master Tune, microtuning, glide), the MIDI modulation
// sources and MPE expression.

#include "tessaroprocessor/core/tests/SynthBlockRig.h"

#include <cmath>
#include <map>

namespace
{

using namespace synthtest;
using namespace Quorvel::dsp::TessaroParam;

// A tuning master as the voice sees it: per-note retunings and filtered notes.
class CFakeTuning : public ITuningClient
{
public:
    bool ShouldFilterNote(uint8_t note, uint8_t channel) override
    {
        return mFiltered.count(note) != 0 && mFiltered.at(note) == channel;
    }
    double GetRetuningInSemitones(int note, int) const noexcept override
    {
        const auto found = mRetuning.find(note);
        return found != mRetuning.end() ? found->second : 0.0;
    }
    std::map<int, double> mRetuning;
    std::map<int, int> mFiltered;
};

class TessaroEvents : public SynthBlockRig
{
protected:
    void SetUp() override
    {
        SynthBlockRig::SetUp();
        LoadStraightRemapCurves(Synth());
        auto& remap = Synth().GetChild<eChildMidiRemapCurves>();
        for (uint32_t slot = 0; slot < 6; ++slot)
        {
            remap.SetParameterNormalized(remap.GetCurveSlot(slot).mSwitchId, 1.0f);
        }
    }
    void SetGlide(bool on, float seconds)
    {
        auto& glider = Synth().GetChild<eChildGlider>();
        glider.SetParameterValue(SynthGlider::eOn, on ? 1.0f : 0.0f);
        glider.SetParameterValue(SynthGlider::eTime, seconds);
    }
};

TEST_F(TessaroEvents, NotePitchAndFrequencyFollowNoteBendAndMasterTune)
{
    struct SRow
    {
        uint8_t mNote;
        float mBendRange;
        float mBend;
        float mMasterTune;
        float mPlayedNote;
        float mFrequency;
    };
    const SRow rows[] = {
        {69, 2.0f, 0.0f, 1.0f, 57.0f, 220.0f},
        {81, 2.0f, 0.0f, 1.0f, 69.0f, 440.0f},
        {5, 2.0f, 0.0f, 1.0f, 0.0f, 8.1757989f},
        {69, 2.0f, 0.0f, 1.02f, 57.0f, 224.4f},
        {69, 2.0f, 1.0f, 1.0f, 57.0f, 220.0f * std::exp2(2.0f / 12.0f)},
        {69, 12.0f, -1.0f, 1.0f, 57.0f, 110.0f},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << int(row.mNote) << " bend " << row.mBend << " x " << row.mBendRange);
        SetUp();
        SetGlide(false, 0.0f);
        SetOwnPlain(ePitchBendRange, row.mBendRange);
        SetOwnPlain(eVst3PitchBend, row.mBend);
        SetOwnPlain(eMasterTune, row.mMasterTune);
        NoteOn(row.mNote);
        Run(40); // the bend ramp takes 0.04 s
        ASSERT_TRUE(Sounding());
        EXPECT_FLOAT_EQ(row.mPlayedNote, Synth().mPlayedNote);
        EXPECT_NEAR(row.mFrequency, Synth().mOscillatorFrequency, row.mFrequency * 1e-5f);
        // The engine's oscillators receive the frequency.
        EXPECT_NEAR(row.mFrequency, Synth().GetChild<eChildMultiModeEngine>().GetParameterValue(1),
                    row.mFrequency * 1e-5f);
    }
}

TEST_F(TessaroEvents, KeyTrackingNoteIsClampedWhileTheFrequencyKeepsRising)
{
    SetGlide(false, 0.0f);
    SetOwnPlain(ePitchBendRange, 24.0f);
    SetOwnPlain(eVst3PitchBend, 1.0f);
    NoteOn(127);
    Run(40);
    EXPECT_FLOAT_EQ(115.0f, Synth().mPlayedNote);
    EXPECT_FLOAT_EQ(120.0f, Synth().mKeyTrackNote);
    EXPECT_NEAR(440.0f * std::exp2((139.0f - 69.0f) / 12.0f), Synth().mOscillatorFrequency, 1.0f);
    EXPECT_FLOAT_EQ(120.0f / 127.0f, Synth().GetOwnParameter(ePlayViewVisualizerEnginePitch).GetPlainValue());
    EXPECT_FLOAT_EQ(115.0f / 127.0f, Synth().GetOwnParameter(ePlayViewVisualizerMidiNotePlayed).GetPlainValue());
}

TEST_F(TessaroEvents, LastNotePriorityReturnsToTheHeldNote)
{
    SetGlide(false, 0.0f);
    SetOwnPlain(ePolyphony, 1.0f); // legato
    NoteOn(60);
    Run();
    NoteOn(64);
    Run();
    EXPECT_EQ(64, VoiceNote());
    EXPECT_FLOAT_EQ(52.0f, Synth().mPlayedNote);
    NoteOff(64);
    Run();
    EXPECT_EQ(60, VoiceNote());
    EXPECT_FLOAT_EQ(48.0f, Synth().mPlayedNote);
    NoteOff(60);
    Run();
    EXPECT_FLOAT_EQ(0.0f, Gate(eChildAmpEnv));
}

TEST_F(TessaroEvents, LegatoKeepsTheGatesWhileRetriggerRestartsThem)
{
    for (const bool legato : {true, false})
    {
        SCOPED_TRACE(legato);
        SetUp();
        SetOwnPlain(ePolyphony, legato ? 1.0f : 0.0f);
        NoteOn(60);
        Run();
        ASSERT_FLOAT_EQ(1.0f, Gate(eChildAmpEnv));
        auto& amp = Synth().GetChild<eChildAmpEnv>();
        amp.SetAllParametersChanged(false);
        NoteOn(67);
        Run();
        if (legato)
        {
            EXPECT_EQ(67, VoiceNote());
            EXPECT_TRUE(Sounding());
        }
        else
        {
            // The sounding voice is stopped first; the new note starts once it has finished.
            Run(2);
            EXPECT_EQ(67, VoiceNote());
        }
        EXPECT_FLOAT_EQ(1.0f, Gate(eChildAmpEnv));
        EXPECT_FLOAT_EQ(1.0f, Gate(eChildPitchEnv));
    }
}

TEST_F(TessaroEvents, ReleaseClosesEveryGateAndTheVoiceFinishes)
{
    NoteOn(60);
    Run();
    ASSERT_TRUE(Sounding());
    NoteOff(60);
    Run(400); // the release of the amplitude envelope runs out
    for (const uint32_t child : {uint32_t{eChildPitchEnv}, uint32_t{eChildFilterEnv}, uint32_t{eChildAmpEnv}})
    {
        EXPECT_FLOAT_EQ(0.0f, Gate(child));
    }
    EXPECT_FALSE(Sounding());
}

TEST_F(TessaroEvents, MicrotuningRetunesAndFiltersNotes)
{
    CFakeTuning tuning;
    tuning.mRetuning[69] = 0.5;
    tuning.mFiltered[61] = 1;
    Synth().SetTuningClient(&tuning);
    SetGlide(false, 0.0f);

    NoteOn(61, 100, 1);
    Run();
    EXPECT_FALSE(Sounding()) << "a filtered note-on leaves no trace";
    EXPECT_EQ(0, Synth().GetKeyHeld(61));

    NoteOn(69);
    Run();
    EXPECT_FLOAT_EQ(57.5f, Synth().mPlayedNote);
    EXPECT_NEAR(220.0f * std::exp2(0.5f / 12.0f), Synth().mOscillatorFrequency, 1e-3f);

    // A sounding note follows a retuning of the master.
    tuning.mRetuning[69] = -1.0;
    Run();
    EXPECT_FLOAT_EQ(56.0f, Synth().mPlayedNote);
    Synth().SetTuningClient(nullptr);
}

TEST_F(TessaroEvents, GlideMovesThePitchGraduallyToTheNewNote)
{
    SetGlide(true, 0.05f);
    SetOwnPlain(ePolyphony, 1.0f);
    NoteOn(60);
    Run();
    EXPECT_FLOAT_EQ(48.0f, Synth().mPlayedNote) << "the first note has nothing to glide from";
    NoteOn(72);
    Run(4);
    EXPECT_GT(Synth().mPlayedNote, 48.0f);
    EXPECT_LT(Synth().mPlayedNote, 60.0f);
    Run(60);
    EXPECT_FLOAT_EQ(60.0f, Synth().mPlayedNote);
}

TEST_F(TessaroEvents, NoteStartWritesVelocityKeyboardAndVelocityGain)
{
    struct SRow
    {
        uint8_t mNote;
        uint8_t mVelocity;
        float mAmount;
        float mKeyboard;
        float mGain;
    };
    // The keyboard curve is bipolar: its straight line runs from -1 at note 0 through 0 at note 60 to 1 at note 120.
    const SRow rows[] = {
        {60, 127, 1.0f, 0.0f, 1.0f},
        {0, 64, 1.0f, -1.0f, 64.0f / 127.0f},
        {120, 64, 0.5f, 1.0f, 0.5f + 0.5f * 64.0f / 127.0f},
        {127, 1, 0.0f, 1.0f, 1.0f},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(int(row.mNote));
        SetUp();
        SetOwnPlain(eVelocityAmount, row.mAmount);
        NoteOn(row.mNote, row.mVelocity);
        Run();
        EXPECT_NEAR(row.mKeyboard, Source(4), 1e-6f);
        EXPECT_NEAR(row.mVelocity / 127.0f, Source(5), 1e-6f);
        EXPECT_FLOAT_EQ(0.0f, Source(6));
        EXPECT_NEAR(row.mGain, Synth().mVelocityGain, 1e-6f);
    }
}

TEST_F(TessaroEvents, RemapCurvesWithoutPointsGiveZeroSources)
{
    // A fresh synthesizer with the switches on but no curve points: the sources are 0, while the velocity gain
    // follows the straight line (an empty velocity curve silenced every note once the velocity amount was up):
    // velocity 127 at amount 0.5 gives 127 / 127 x 0.5 + 0.5.
    SynthBlockRig::SetUp();
    auto& remap = Synth().GetChild<eChildMidiRemapCurves>();
    for (uint32_t slot = 0; slot < 6; ++slot)
    {
        remap.SetParameterNormalized(remap.GetCurveSlot(slot).mSwitchId, 1.0f);
    }
    SetOwnPlain(eVelocityAmount, 0.5f);
    NoteOn(72, 127);
    Run();
    EXPECT_EQ(0.0f, Source(4));
    EXPECT_EQ(0.0f, Source(5));
    EXPECT_FLOAT_EQ(1.0f, Synth().mVelocityGain);
    // Velocity 32 at amount 0.5: 32 / 127 x 0.5 + 0.5.
    Event(0x80, 72, 0);
    Run();
    NoteOn(72, 32);
    Run();
    EXPECT_NEAR(32.0f / 127.0f * 0.5f + 0.5f, Synth().mVelocityGain, 1e-6f);
}

TEST_F(TessaroEvents, ReleaseVelocityBecomesItsSource)
{
    NoteOn(60);
    Run();
    Event(0x80, 60, 32);
    Run();
    EXPECT_NEAR(32.0f / 127.0f, Source(6), 1e-6f);
}

TEST_F(TessaroEvents, StartPhasesWithoutRandomisationAreTheStartPosition)
{
    SetOwnPlain(ePhaseInitialPosition, 0.25f);
    SetOwnPlain(ePhaseRandomisation, 0.0f);
    NoteOn(60);
    Run();
    for (const float phase : Synth().mStartPhases)
    {
        EXPECT_FLOAT_EQ(0.25f, phase);
    }
    SetOwnPlain(ePhaseRandomisation, 0.5f);
    NoteOff(60);
    Run(400);
    NoteOn(62);
    Run();
    for (const float phase : Synth().mStartPhases)
    {
        EXPECT_GE(phase, 0.0f);
        EXPECT_LT(phase, 1.0f);
    }
}

TEST_F(TessaroEvents, PolyphonicPressureRampsToTheVoice)
{
    NoteOn(60);
    Run();
    Event(0xA0, 60, 127);
    Run();
    const float early = Source(7);
    EXPECT_GT(early, 0.0f);
    EXPECT_LT(early, 1.0f);
    Run(40);
    EXPECT_FLOAT_EQ(1.0f, Source(7));
    // Pressure of another note does not reach the voice.
    Event(0xA0, 61, 0);
    Run(40);
    EXPECT_FLOAT_EQ(1.0f, Source(7));
}

TEST_F(TessaroEvents, MpeChannelBendAndSlideReachTheChannelsVoice)
{
    SetOwn(eMpeEnabled, 1.0f);
    Run();
    SetOwnPlain(eMpePitchRange, 48.0f);
    NoteOn(69, 100, 3);
    Run();
    SetOwnPlain(eMpePitchBendFirst + 3, 0.25f);
    SetOwnPlain(eMpeBrightnessFirst + 3, 0.75f);
    Run(40);
    EXPECT_NEAR(220.0f * std::exp2(12.0f / 12.0f), Synth().mOscillatorFrequency, 0.01f);
    EXPECT_NEAR(0.75f, Source(8), 1e-6f);
    // Another channel's bend does not move this voice.
    SetOwnPlain(eMpePitchBendFirst + 4, -1.0f);
    Run(40);
    EXPECT_NEAR(440.0f, Synth().mOscillatorFrequency, 0.01f);
}

} // namespace
