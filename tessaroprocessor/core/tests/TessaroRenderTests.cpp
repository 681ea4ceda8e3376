// The synthesizer's block render driven as the processor drives it: panic, MIDI thru, silence and finiteness with
// the stand-in engines, the effect-slot note triggers, the clean-sub tuning, the editor feedback gate and the absence
// of allocation on the audio path.

#include "tessaroprocessor/core/tests/SynthBlockRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <cmath>

namespace
{

using namespace synthtest;
using namespace Quorvel::dsp::TessaroParam;

using TessaroRender = SynthBlockRig;

// Slot-local ids of the voice modulator's "Bipolar" and "Value1".
constexpr uint32_t kVoiceModulatorBipolar =
    ModulatorSlot::kVoiceModulatorFirstId + ModulatorSlot::VoiceModulatorKind::eBipolar;
constexpr uint32_t kVoiceModulatorValue1 =
    ModulatorSlot::kVoiceModulatorFirstId + ModulatorSlot::VoiceModulatorKind::eFirstValue;

bool AllFiniteAndSilent(const std::array<float, kBlock>& channel)
{
    for (const float x : channel)
    {
        if (!std::isfinite(x) || x != 0.0f)
        {
            return false;
        }
    }
    return true;
}

size_t CountPackets(Tessaro& synth, uint32_t id)
{
    size_t n = 0;
    for (const auto& packet : synth.GetOutputPackets().GetDataPackets())
    {
        n += packet.mId == id ? 1 : 0;
    }
    return n;
}

TEST_F(TessaroRender, OutputIsFiniteAndSilentWithTheStandInEngines)
{
    for (const uint8_t note : {36, 60, 96})
    {
        NoteOn(note);
        Run(3);
        EXPECT_TRUE(Sounding());
        EXPECT_TRUE(AllFiniteAndSilent(mLeft));
        EXPECT_TRUE(AllFiniteAndSilent(mRight));
        NoteOff(note);
        Run(3);
    }
    EXPECT_FLOAT_EQ(0.0f, Synth().GetOwnParameter(eMultiModeEnginePeakMeterLeft).GetNormalizedValue());
}

TEST_F(TessaroRender, PanicSkipsTheWholeBlockAndEchoesNothing)
{
    SetOwnPlain(ePanic, 1.0f);
    NoteOn(60);
    Run();
    EXPECT_FALSE(Sounding());
    EXPECT_EQ(0u, mMidiOut.mCount);
}

TEST_F(TessaroRender, MidiThruFillsTheOutputListUpToItsRoom)
{
    struct SRow
    {
        uint32_t mAlreadyOut;
        uint32_t mIn;
        uint32_t mExpected;
    };
    for (const SRow& row : {SRow{0, 3, 3}, SRow{250, 10, 256}, SRow{256, 4, 256}, SRow{5, 0, 5}})
    {
        SCOPED_TRACE(row.mAlreadyOut);
        mMidiIn.mCount = 0;
        for (uint32_t k = 0; k < row.mIn; ++k)
        {
            Event(0xB0, static_cast<uint8_t>(k), 1);
        }
        mMidiOut.mCount = row.mAlreadyOut;
        ASSERT_TRUE(Synth().UpdateParameters(mBlock));
        ASSERT_TRUE(Synth().Process(mBlock));
        EXPECT_EQ(row.mExpected, mMidiOut.mCount);
        if (row.mIn > 0 && row.mExpected > row.mAlreadyOut)
        {
            EXPECT_EQ(0xB0, mMidiOut.mEvents[row.mAlreadyOut].mStatus);
        }
        Synth().SetAllParametersChanged(false);
    }
}

TEST_F(TessaroRender, EffectSlotTriggersFollowThePhraseOfKeys)
{
    NoteOn(60);
    Run();
    EXPECT_TRUE(Synth().mFirstKeyInBlock);
    NoteOn(64);
    NoteOn(67);
    Run();
    EXPECT_FALSE(Synth().mFirstKeyInBlock) << "overlapping keys continue the phrase";
    EXPECT_EQ(3, Synth().mNoteCount);
    NoteOff(60);
    NoteOff(64);
    NoteOff(67);
    NoteOff(67); // a release with no key counted
    Run();
    EXPECT_EQ(0, Synth().mNoteCount);
    NoteOn(62);
    NoteOff(62);
    Run();
    EXPECT_FALSE(Synth().mFirstKeyInBlock) << "on and off in one block: no first key";
    NoteOn(62);
    Run();
    EXPECT_TRUE(Synth().mFirstKeyInBlock);
    EXPECT_TRUE(Synth().mSuperUnisonTrigger);
    EXPECT_FALSE(Synth().mNoteStartedInBlock) << "cleared at the end of every block";
}

TEST_F(TessaroRender, CleanSubCutoffFollowsThePlayedNote)
{
    Synth().GetChild<eChildGlider>().SetParameterValue(SynthGlider::eOn, 0.0f);
    // The engine untransposed (its octave, coarse and fine start at their range minimums).
    auto& engine = Synth().GetChild<eChildMultiModeEngine>();
    using Quorvel::dsp::MultiModeEngine;
    for (const uint32_t own : {MultiModeEngine::eOctave, MultiModeEngine::eCoarse, MultiModeEngine::eFine})
    {
        engine.SetParameterValue(MultiModeEngine::kFirstOwnId + own, 0.0f);
    }
    NoteOn(69); // played one octave down: 220 Hz
    Run();
    EXPECT_NEAR(1.4f * 220.0f, Synth().GetCleanSubHighPass().GetCutoff(), 0.01f);
    NoteOn(12); // played note 0 (8.1758 Hz)
    Run(2);
    EXPECT_NEAR(1.4f * 8.1757989f, Synth().GetCleanSubHighPass().GetCutoff(), 1e-3f);
}

TEST_F(TessaroRender, FeedbackPacketsOnlyWhileTheEditorIsVisibleAfterAPresetLoad)
{
    struct SRow
    {
        float mGuiVisible;
        bool mLoadFinished;
        size_t mChunks;
    };
    for (const SRow& row : {SRow{0.0f, true, 0}, SRow{1.0f, false, 0}, SRow{1.0f, true, 2}})
    {
        SCOPED_TRACE(testing::Message() << row.mGuiVisible << " " << row.mLoadFinished);
        SetUp();
        SetOwn(eGuiVisible, row.mGuiVisible);
        if (row.mLoadFinished)
        {
            Synth().SetLoadFinished();
        }
        size_t chunks = 0;
        size_t destinationFlags = 0;
        for (uint32_t b = 0; b < 64; ++b)
        {
            Run();
            chunks += CountPackets(Synth(), kFeedbackChunkPacketId);
            destinationFlags += CountPackets(Synth(), kDestAssignedPacketId);
            Synth().GetOutputPackets().ClearDataPackets();
        }
        EXPECT_EQ(row.mChunks, chunks);
        EXPECT_EQ(0u, destinationFlags) << "no destination is modulated: nothing changed";
    }
}

TEST_F(TessaroRender, ModulationPictureColumnsHoldBytesOfTheSources)
{
    SetOwn(eGuiVisible, 1.0f);
    Synth().SetLoadFinished();
    // Slots 1-3 run their voice modulator, bipolar, with its first value at 0, 0.5 and 1: sources -1, 0 and +1.
    const float values[] = {0.0f, 0.5f, 1.0f};
    for (uint32_t k = 0; k < 3; ++k)
    {
        const uint32_t slot = k * ModulatorSlot::kNumParameters;
        Synth().SetParameterValue(Synth().GetChildId<eChildModulatorSlots>(slot + ModulatorSlot::kFirstOwnId +
                                                                           ModulatorSlot::eType),
                                  4.0f);
        Synth().SetParameterValue(Synth().GetChildId<eChildModulatorSlots>(slot + kVoiceModulatorBipolar), 1.0f);
        Synth().SetParameterValue(Synth().GetChildId<eChildModulatorSlots>(slot + kVoiceModulatorValue1), values[k]);
    }
    Run(1);
    const auto& record = Synth().mModulationPicture[0];
    EXPECT_EQ(0, record[0 * 8 + 0]);
    EXPECT_EQ(127, record[1 * 8 + 0]);
    EXPECT_EQ(255, record[2 * 8 + 0]);
}

TEST_F(TessaroRender, UpdateAndRenderNeverAllocate)
{
    SetOwn(eGuiVisible, 1.0f);
    Synth().SetLoadFinished();
    Run(2);
    enginetest::CAllocationCounter counter;
    for (uint32_t b = 0; b < 40; ++b)
    {
        if (b % 8 == 0)
        {
            NoteOn(static_cast<uint8_t>(48 + b));
            Event(0xA0, static_cast<uint8_t>(48 + b), 90);
        }
        if (b % 8 == 4)
        {
            NoteOff(static_cast<uint8_t>(44 + b));
        }
        SetOwnPlain(eVst3PitchBend, b % 2 == 0 ? 0.5f : -0.5f);
        Run();
        Synth().GetOutputPackets().ClearDataPackets();
    }
    EXPECT_EQ(0u, counter.Count());
}

} // namespace
