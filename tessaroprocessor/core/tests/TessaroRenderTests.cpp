// The synthesizer's block render driven as the processor drives it: panic, MIDI thru, silence and finiteness with
// the engines at their defaults, the effect-slot note triggers, the clean-sub tuning, the editor feedback (gate,
// records, destination bases) and the absence of allocation on the audio path.

#include "tessaroprocessor/core/TessaroIdMap.h"
#include "tessaroprocessor/core/tests/SynthBlockRig.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <cmath>
#include <cstring>
#include <vector>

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

TEST_F(TessaroRender, OutputIsFiniteAndSilentWithTheEnginesAtTheirDefaults)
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
        Synth().SetParameterValue(
            Synth().GetChildId<eChildModulatorSlots>(slot + ModulatorSlot::kFirstOwnId + ModulatorSlot::eType), 4.0f);
        Synth().SetParameterValue(Synth().GetChildId<eChildModulatorSlots>(slot + kVoiceModulatorBipolar), 1.0f);
        Synth().SetParameterValue(Synth().GetChildId<eChildModulatorSlots>(slot + kVoiceModulatorValue1), values[k]);
    }
    Run(1);
    const auto& record = Synth().mModulationPicture[0];
    EXPECT_EQ(0, record[0 * 8 + 0]);
    EXPECT_EQ(127, record[1 * 8 + 0]);
    EXPECT_EQ(255, record[2 * 8 + 0]);
}

class TessaroFeedback : public SynthBlockRig
{
protected:
    void SetUp() override
    {
        SynthBlockRig::SetUp();
        SetOwn(eGuiVisible, 1.0f);
        Synth().SetLoadFinished();
    }
    // The data packets of one id queued during `blocks` blocks (the queue is emptied after each block).
    std::vector<std::vector<uint8_t>> Collect(uint32_t id, uint32_t blocks = 32)
    {
        std::vector<std::vector<uint8_t>> found;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            Run();
            for (const auto& packet : Synth().GetOutputPackets().GetDataPackets())
            {
                if (packet.mId == id)
                {
                    const auto* bytes = static_cast<const uint8_t*>(packet.mData);
                    found.emplace_back(bytes, bytes + packet.mSize);
                }
            }
            Synth().GetOutputPackets().ClearDataPackets();
        }
        return found;
    }
    // Gives the sub engine's harmonic editor one state naming `count` harmonics (1 to count), amplitude 0.5.
    void SetPartials(uint32_t count)
    {
        for (const bool amplitude : {true, false})
        {
            std::vector<uint8_t> bytes(8 + 16 * 8, 0);
            const uint32_t states = 1;
            std::memcpy(bytes.data() + 4, &states, 4);
            for (uint32_t e = 0; e < 16; ++e)
            {
                const int32_t index = e < count ? static_cast<int32_t>(e) : -1;
                const float value = amplitude ? 0.5f : 0.0f;
                std::memcpy(bytes.data() + 8 + 8 * e, &index, 4);
                std::memcpy(bytes.data() + 12 + 8 * e, &value, 4);
            }
            const uint32_t own = amplitude ? eMorphEditorAmpData : eMorphEditorPhaseData;
            ASSERT_TRUE(Synth().SetParameterData(Synth().GetOwnParameterId(own), bytes.data(),
                                                 static_cast<uint32_t>(bytes.size())));
        }
    }
};

TEST_F(TessaroFeedback, OpenEditorPagesSendEffectAndVisualiserRecords)
{
    struct SRow
    {
        uint32_t mOwn;
        size_t mFloatFeedbacks;
        size_t mVisualisers;
    };
    const SRow rows[] = {
        {eGuiVisible, 0, 0}, {eFxRackGuiOpened, 1, 0}, {eSpRackGuiOpened, 1, 0}, {eEnginesGuiOpened, 1, 1}};
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mOwn);
        SetUp();
        SetOwn(row.mOwn, 1.0f);
        EXPECT_EQ(row.mFloatFeedbacks, Collect(kFloatFeedbacksPacketId).size());
        SetUp();
        SetOwn(row.mOwn, 1.0f);
        EXPECT_EQ(row.mVisualisers, Collect(kPressureVisualizerDataPacketId).size());
    }
}

TEST_F(TessaroFeedback, EffectRecordHoldsTheSlotLevels)
{
    SetOwn(eFxRackGuiOpened, 1.0f);
    SetOwn(eSpRackGuiOpened, 1.0f);
    using Slot = Quorvel::engine::MainFXVariant;
    const uint32_t mainDryWet =
        TessaroIdMap::MainSlotFirstId(Synth(), 2) + TessaroIdMap::kMainSlotSize - Slot::eNumOwnParams + Slot::eDryWet;
    const uint32_t subDryWet =
        TessaroIdMap::SubSlotFirstId(Synth(), 3) + TessaroIdMap::kSubSlotSize - Slot::eNumOwnParams + Slot::eDryWet;
    Synth().SetParameterNormalized(mainDryWet, 0.25f);
    Synth().SetParameterNormalized(subDryWet, 0.75f);
    const auto packets = Collect(kFloatFeedbacksPacketId);
    ASSERT_EQ(1u, packets.size());
    ASSERT_EQ(317u * sizeof(float), packets[0].size());
    std::array<float, 317> record{};
    std::memcpy(record.data(), packets[0].data(), packets[0].size());
    EXPECT_FLOAT_EQ(0.25f, record[Tessaro::kFeedbackMainLevels + 1]);
    EXPECT_FLOAT_EQ(0.75f, record[Tessaro::kFeedbackSubLevels + 2]);
    for (const float value : record)
    {
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f);
    }
}

TEST_F(TessaroFeedback, VisualiserShowsTwoPointsPerPartialUpToThirtyTwo)
{
    SetOwn(eEnginesGuiOpened, 1.0f);
    for (const uint32_t partials : {15u, 16u})
    {
        SCOPED_TRACE(partials);
        SetUp();
        SetOwn(eEnginesGuiOpened, 1.0f);
        SetPartials(partials);
        const auto packets = Collect(kPressureVisualizerDataPacketId);
        ASSERT_EQ(1u, packets.size());
        ASSERT_EQ(384u, packets[0].size());
        std::array<float, 96> points{};
        std::memcpy(points.data(), packets[0].data(), 384);
        // Positions rise with the harmonic; points past the partials stay 0.
        for (uint32_t k = 0; k < 32; ++k)
        {
            if (k < 2 * partials)
            {
                EXPECT_NE(0.0f, points[3 * k]) << k;
            }
            else
            {
                EXPECT_EQ(0.0f, points[3 * k]) << k;
            }
        }
        EXPECT_NEAR(-0.1f, points[0], 0.01f) << "the first harmonic sits at the left edge";
        EXPECT_GT(points[3 * (2 * partials - 2)], points[3 * 2]);
    }
}

TEST_F(TessaroFeedback, VoiceModulatorLanesReportTheAmplitudeEnvelope)
{
    // Slot 2 runs its voice modulator; the single voice plays on the modulator's lane.
    const uint32_t slot = 1 * ModulatorSlot::kNumParameters;
    Synth().SetParameterValue(
        Synth().GetChildId<eChildModulatorSlots>(slot + ModulatorSlot::kFirstOwnId + ModulatorSlot::eType), 4.0f);
    Synth().GetChild<eChildAmpEnv>().SetParameterValue(TessaroChildParam::eEnvSustain, 1.0f);
    NoteOn(60);
    Collect(kFloatFeedbacksPacketId, 64);
    const uint32_t lane = Synth().GetChild<eChildModulatorSlots>().GetSlot(1).GetVoiceModulator().GetValueIndex(0);
    ASSERT_LT(lane, 8u);
    for (uint32_t l = 0; l < 8; ++l)
    {
        const float value = Synth().GetOwnParameter(eVoiceModulatorFeedbackFirst + 8 * 1 + l).GetNormalizedValue();
        if (l == lane)
        {
            EXPECT_GT(value, 0.0f);
        }
        else
        {
            EXPECT_EQ(0.0f, value) << l;
        }
    }
    // A slot of another kind reports nothing.
    EXPECT_EQ(0.0f, Synth().GetOwnParameter(eVoiceModulatorFeedbackFirst + lane).GetNormalizedValue());
}

TEST_F(TessaroFeedback, TexturePlayheadIsZeroWithoutASampleAndOnlyWhileTheEditorShows)
{
    const uint32_t playhead = Synth().GetOwnParameterId(eTextureEngineNoisePlayheadPosition);
    NoteOn(60);
    Synth().SetParameterNormalized(playhead, 0.5f);
    SetOwn(eGuiVisible, 0.0f);
    Run();
    EXPECT_FLOAT_EQ(0.5f, Synth().GetParameterNormalized(playhead)) << "a hidden editor leaves it alone";
    SetOwn(eGuiVisible, 1.0f);
    Run();
    EXPECT_EQ(0.0f, Synth().GetParameterNormalized(playhead));
}

TEST_F(TessaroFeedback, DestinationBasesOfTheEffectAndModulatorSlots)
{
    using Slot = Quorvel::engine::MainFXVariant;
    auto& slots = Synth().GetChild<eChildModulatorSlots>();
    const uint32_t dryWet2 =
        TessaroIdMap::MainSlotFirstId(Synth(), 2) + TessaroIdMap::kMainSlotSize - Slot::eNumOwnParams + Slot::eDryWet;
    Synth().SetParameterNormalized(dryWet2, 0.25f);
    // Slot 1 runs its sequencer; its random generator's "Distance" is still the base of its destination 8.
    slots.GetSlot(0).GetRandom().SetParameterNormalized(RandomAndHold::eDistance, 0.4f);
    slots.GetSlot(2).GetEnvelope().SetParameterNormalized(ADSR::eSustain, 0.6f);
    slots.GetSlot(5).GetVoiceModulator().SetParameterNormalized(ModulatorSlot::VoiceModulatorKind::eScale, 0.3f);
    slots.GetSlot(1).GetFunction().SetParameterNormalized(ModulatorSlot::FunctionKind::eScale, 0.7f);
    const std::pair<uint32_t, float> rows[] = {
        {53 + 1, 0.25f},        // main slot 2's level: "Dry_Wet" while it does not send
        {65 + 8 * 1 + 0, 0.0f}, // a bypassed slot's destinations read 0
        {161 + 8, 0.4f},        // modulator slot 1, "Distance"
        {161 + 19 + 3, 0.7f},   // modulator slot 2, the function's "Scale"
        {161 + 38 + 12, 0.6f},  // modulator slot 3, the envelope's "Sustain"
        {274, 0.3f},            // modulator slot 6, the voice modulator's "Scale"
    };
    for (const auto& [d, expected] : rows)
    {
        EXPECT_FLOAT_EQ(expected, Synth().GetDestinationBase(d)) << d;
    }
    EXPECT_EQ(0.0f, Synth().GetDestinationBase(275));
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
