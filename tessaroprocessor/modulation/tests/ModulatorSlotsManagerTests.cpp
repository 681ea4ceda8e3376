#include "basictools/Singleton.h"
#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/modulation/CurveSegment.h"
#include "tessaroprocessor/modulation/ModulatorSlotsManager.h"
#include "tessaroprocessor/modulation/SequencerPhaseContainer.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using Quorvel::engine::Sequencer;

constexpr uint32_t kSlotParams = 565;
constexpr uint32_t kFirstSource = 13;
constexpr uint32_t kFirstDestination = 161;
constexpr uint32_t kMacroSource = 9;

std::string NameOf(Module& module, uint32_t id)
{
    char text[256];
    ParamNameBuffer name(text, sizeof(text));
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

// Records the gate writes an observable generator sees.
class CGateSpy : public IGeneratorObserver
{
public:
    void OnParameterChanged(uint32_t index, float value) override
    {
        if (index == IGenerator::eGateIn)
        {
            mGates.push_back(value);
        }
    }
    std::vector<float> mGates;
};

class ModulatorSlotsManagerTest : public ::testing::Test
{
protected:
    ModulatorSlotsManagerTest() : mManager([this](unsigned id, float value) { mReports.emplace_back(id, value); })
    {
        mReports.reserve(4096);
        mManager.SetModulationMatrix(&mMatrix);
        mManager.Init(44100.0f, 44);
        mBlock.mNumFrames = 44;
    }

    ModulatorSlot& Slot(uint32_t k) { return mManager.GetSlot(k); }
    // A slot's parameter by slot id, as a plain value, through the manager's id space.
    void Set(uint32_t k, uint32_t slotId, float plain) { mManager.SetParameterValue(kSlotParams * k + slotId, plain); }
    void SetOwn(uint32_t k, uint32_t own, float plain) { Set(k, ModulatorSlot::kFirstOwnId + own, plain); }
    float Source(uint32_t k) { return mMatrix.GetSourceValues()[kFirstSource + k]; }

    // The synthesizer's order: the slots, then the matrix.
    void RunBlocks(uint32_t count)
    {
        for (uint32_t b = 0; b < count; ++b)
        {
            RunModuleBlock(mManager, mBlock);
            RunModuleBlock(mMatrix, mBlock);
        }
    }
    void NoteStart(bool legato = false)
    {
        for (uint32_t k = 0; k < ModulatorSlotsManager::kNumSlots; ++k)
        {
            Slot(k).OnNoteStart(0, 60, 100, legato, !legato);
        }
    }
    // Source `kMacroSource` at 1 routed with `amount` to matrix destination d.
    void Route(uint32_t d, float amount)
    {
        mMatrix.SetParameterValue(ModulationsManager::kNumSources * d + kMacroSource, amount);
        mMatrix.SetSourceValue(kMacroSource, 1.0f);
        RunModuleBlock(mMatrix, mBlock);
    }

    // Slot k runs kind k (k = 0..4) with settings that give it a steady non-zero value; slot 5 is a voice modulator
    // that is switched off.
    void ConfigureOneSlotPerKind()
    {
        SetOwn(0, ModulatorSlot::eType, 0.0f);
        for (uint32_t step = 0; step < 16; ++step)
        {
            Set(0, Sequencer::IdOf(Sequencer::eStepValue + step), 1.0f);
            Set(0, Sequencer::IdOf(Sequencer::eStepRandomValue + step), 0.0f);
        }
        Set(0, Sequencer::IdOf(Sequencer::eScale), 1.0f);

        SetOwn(1, ModulatorSlot::eType, 1.0f);
        const std::vector<FunctionPoint> points = {{0.0f, 0.8f, 0.5f}, {1.0f, 0.8f, 0.5f}};
        std::vector<unsigned char> data(4 + 12 * points.size(), 0);
        data[0] = static_cast<unsigned char>(points.size());
        std::memcpy(data.data() + 4, points.data(), 12 * points.size());
        ASSERT_TRUE(Slot(1).GetFunction().SetFunctionData(data.data(), data.size()));

        SetOwn(2, ModulatorSlot::eType, 2.0f);

        SetOwn(3, ModulatorSlot::eType, 3.0f);
        Set(3, ModulatorSlot::kEnvelopeFirstId + ADSR::eSustain, 1.0f);

        for (const uint32_t k : {4u, 5u})
        {
            SetOwn(k, ModulatorSlot::eType, 4.0f);
            for (uint32_t v = 0; v < 8; ++v)
            {
                Set(k, ModulatorSlot::kVoiceModulatorFirstId + VoiceModulator<1, 8>::eFirstValue + v, 0.7f);
            }
        }
        SetOwn(5, ModulatorSlot::eOffOn, 0.0f);
    }

    std::vector<std::pair<unsigned, float>> mReports;
    ModulationsManager mMatrix;
    ModulatorSlotsManager mManager;
    ModuleBlock mBlock;
};

TEST_F(ModulatorSlotsManagerTest, SlotsTakeTheIdsInSlotOrder)
{
    ASSERT_EQ(mManager.GetNumParameters(), 3390u);
    EXPECT_EQ(NameOf(mManager, 0), "Modulator1_Sequencer_Mode");
    EXPECT_EQ(NameOf(mManager, 565), "Modulator2_Sequencer_Mode");
    EXPECT_EQ(NameOf(mManager, 3351), "Modulator6_VoiceModulator_ValuesNb");
    EXPECT_EQ(NameOf(mManager, 3389), "Modulator6_DADSR_ResetSource");
    EXPECT_EQ(mManager.GetParameterValue(3389 - 11), 1.0f) << "Modulator6_Off/On";

    std::optional<testsupport::LogCapture> log;
    log.emplace("audio_engine error\n");
    EXPECT_EQ(NameOf(mManager, 3390), "");
    EXPECT_EQ(log->CountContaining("ModuleContainer::GetParameterName: paramId 3390"), 1u);
    log.reset();
    ::CSingleton<::CLog>::Destroy();
}

TEST_F(ModulatorSlotsManagerTest, SlotBlocksAreTheMatrixRowsOfTheirSlot)
{
    // Slot input fed by destination 161 + 19k + j.
    const uint32_t inputs[19] = {0, 1, 6, 7, 8, 10, 9, 11, 12, 20, 13, 15, 17, 18, 21, 22, 23, 24, 25};
    float* destinations = mMatrix.GetDestinationValues();
    for (uint32_t k = 0; k < 6; ++k)
    {
        std::vector<bool> linked(26, false);
        for (uint32_t j = 0; j < 19; ++j)
        {
            EXPECT_EQ(mManager.GetSlotInput(k, inputs[j]), destinations + 2 * (kFirstDestination + 19 * k + j) + 1)
                << "slot " << k << " j " << j;
            linked[inputs[j]] = true;
        }
        for (uint32_t i = 0; i < 26; ++i)
        {
            if (!linked[i])
            {
                EXPECT_EQ(mManager.GetSlotInput(k, i), nullptr) << "slot " << k << " input " << i;
            }
        }
        EXPECT_EQ(mManager.GetSlotOutput(k), mMatrix.GetSourceValues() + kFirstSource + k);
    }
}

// Each kind feeds its slot's source; the destination of its "Scale" reaches it (a modulation of -1 silences it).
TEST_F(ModulatorSlotsManagerTest, EachKindFeedsItsSourceAndItsScaleDestinationReachesIt)
{
    ConfigureOneSlotPerKind();
    RunBlocks(1);
    NoteStart();
    // The envelope's level smoothing takes a few milliseconds.
    RunBlocks(40);

    EXPECT_NEAR(Source(0), 1.0f, 1e-4f) << "sequencer";
    EXPECT_NEAR(Source(1), 0.8f, 1e-3f) << "function";
    EXPECT_NE(Source(2), 0.0f) << "random";
    EXPECT_LE(std::fabs(Source(2)), 1.0f);
    EXPECT_GT(Source(3), 0.9f) << "envelope";
    EXPECT_NEAR(Source(4), 0.7f, 1e-6f) << "voice modulator";
    EXPECT_EQ(Source(5), 0.0f) << "switched off";
    for (uint32_t s = 0; s < kFirstSource; ++s)
    {
        EXPECT_EQ(mMatrix.GetSourceValues()[s], 0.0f) << "source " << s;
    }

    // The function and envelope positions are published on the slot's own feedback parameters, unmarked.
    auto& function = Slot(1).GetFunction();
    EXPECT_EQ(mManager.GetParameterNormalized(kSlotParams + 553 + ModulatorSlot::eFunctionFeedbackPositionInSegment),
              function.GetParameterNormalized(ModulatorSlot::FunctionKind::eFeedbackPositionInSegment));
    EXPECT_EQ(mManager.GetParameterNormalized(kSlotParams + 553 + ModulatorSlot::eFunctionFeedbackNextPoint),
              function.GetParameterNormalized(ModulatorSlot::FunctionKind::eFeedbackNextPoint));
    EXPECT_FLOAT_EQ(mManager.GetParameterValue(3 * kSlotParams + 553 + ModulatorSlot::eEnvelopeFeedbackNextPoint),
                    static_cast<float>(Slot(3).GetEnvelope().GetStage()));
    EXPECT_GE(Slot(3).GetEnvelope().GetStage(), 2u);
    EXPECT_FALSE(Slot(3).GetOwnChangedFlag(ModulatorSlot::eEnvelopeFeedbackNextPoint));

    // Scale destinations: sequencer j = 1, function 3, random 6, envelope 14, voice modulator 18.
    const uint32_t scaleDestination[5] = {1, 3, 6, 14, 18};
    for (uint32_t k = 0; k < 5; ++k)
    {
        Route(kFirstDestination + 19 * k + scaleDestination[k], -1.0f);
    }
    RunBlocks(40);
    for (uint32_t k = 0; k < 5; ++k)
    {
        EXPECT_NEAR(Source(k), 0.0f, 1e-4f) << "slot " << k;
    }
}

TEST_F(ModulatorSlotsManagerTest, FunctionRestartsOnNotesByItsResetSource)
{
    SetOwn(1, ModulatorSlot::eType, 1.0f);
    SetOwn(1, ModulatorSlot::eFunctionPlayMode, 1.0f);
    CGateSpy spy;
    Slot(1).GetFunction().AddObserver(spy);
    struct SRow
    {
        float mIndex;
        bool mOnPhraseStart;
        bool mOnLegato;
    };
    // List ids 1, 2, 3, 4, 5 (another slot).
    const SRow rows[] = {{0, true, true}, {1, true, true}, {2, true, false}, {3, false, false}, {4, false, false}};
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mIndex);
        SetOwn(1, ModulatorSlot::eFunctionResetSource, row.mIndex);
        RunBlocks(1);
        spy.mGates.clear();
        Slot(1).OnNoteStart(0, 60, 100, false, true);
        EXPECT_EQ(spy.mGates, row.mOnPhraseStart ? std::vector<float>({0.0f, 1.0f}) : std::vector<float>());
        spy.mGates.clear();
        Slot(1).OnNoteStart(0, 62, 100, true, false);
        EXPECT_EQ(spy.mGates, row.mOnLegato ? std::vector<float>({0.0f, 1.0f}) : std::vector<float>());
    }
    Slot(1).GetFunction().RemoveObserver(spy);
}

TEST_F(ModulatorSlotsManagerTest, EnvelopeGateFollowsNotesByItsResetSource)
{
    SetOwn(3, ModulatorSlot::eType, 3.0f);
    auto& envelope = Slot(3).GetEnvelope();
    struct SRow
    {
        float mIndex;
        bool mOnPhraseStart;
        bool mOnLegato;
        bool mReleaseCloses;
    };
    // List ids 1, 2, 3, 4.
    const SRow rows[] = {
        {0, true, true, true}, {1, true, true, true}, {2, true, false, true}, {3, false, false, false}};
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mIndex);
        SetOwn(3, ModulatorSlot::eEnvelopeResetSource, row.mIndex);
        envelope.SetParameterNormalized(DADSR::eDADSRGate, 0.0f);
        envelope.SetParameterValue(DADSR::eKeyboardNote, 0.0f);
        envelope.SetParameterValue(DADSR::eVelocityValue, 0.0f);
        RunBlocks(1);

        Slot(3).OnNoteStart(0, 64, 90, false, true);
        EXPECT_EQ(envelope.GetParameterNormalized(DADSR::eDADSRGate), row.mOnPhraseStart ? 1.0f : 0.0f);
        EXPECT_EQ(envelope.GetParameterValue(DADSR::eKeyboardNote), row.mOnPhraseStart ? 64.0f : 0.0f);
        EXPECT_EQ(envelope.GetParameterValue(DADSR::eVelocityValue), row.mOnPhraseStart ? 90.0f : 0.0f);
        EXPECT_TRUE(Slot(3).IsVoiceHeld(0));

        envelope.SetParameterNormalized(DADSR::eDADSRGate, 1.0f);
        Slot(3).OnNoteRelease(0);
        EXPECT_EQ(envelope.GetParameterNormalized(DADSR::eDADSRGate), row.mReleaseCloses ? 0.0f : 1.0f);
        EXPECT_FALSE(Slot(3).IsVoiceHeld(0));
        EXPECT_FALSE(Slot(3).IsLastVoiceValid());
        EXPECT_FALSE(Slot(3).IsPhraseVoiceValid());

        envelope.SetParameterNormalized(DADSR::eDADSRGate, 0.0f);
        Slot(3).OnNoteStart(0, 70, 90, true, false);
        EXPECT_EQ(envelope.GetParameterNormalized(DADSR::eDADSRGate), row.mOnLegato ? 1.0f : 0.0f);
        EXPECT_TRUE(Slot(3).IsLastVoiceValid());
        EXPECT_FALSE(Slot(3).IsPhraseVoiceValid()) << "a legato start does not begin a phrase";
        Slot(3).OnNoteRelease(0);
    }
    // A voice that does not exist changes nothing.
    Slot(3).OnNoteStart(1, 64, 90, false, true);
    EXPECT_FALSE(Slot(3).IsLastVoiceValid());
}

TEST_F(ModulatorSlotsManagerTest, KeyboardNoteReachesTheEnvelopesThatFollowTheVoice)
{
    struct SRow
    {
        float mIndex;
        // After a release, after a legato start, after a phrase start.
        float mExpected[3];
    };
    // List ids 1 (every note), 2 (last note), 3 (phrase), 4 (none).
    const SRow rows[] = {{0, {50, 51, 52}}, {1, {0, 51, 52}}, {2, {0, 0, 52}}, {3, {0, 0, 0}}};
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.mIndex);
        for (uint32_t k = 0; k < 6; ++k)
        {
            SetOwn(k, ModulatorSlot::eEnvelopeResetSource, row.mIndex);
            Set(k, ModulatorSlot::kEnvelopeFirstId + DADSR::eKeyboardNote, 0.0f);
        }
        RunBlocks(1);
        const auto keyboardNote = [this] { return Slot(5).GetEnvelope().GetParameterValue(DADSR::eKeyboardNote); };
        float seen[3] = {};
        mManager.OnVoiceRelease(0);
        mManager.SetKeyboardNote(0, 50.0f);
        seen[0] = keyboardNote();
        Set(5, ModulatorSlot::kEnvelopeFirstId + DADSR::eKeyboardNote, 0.0f);
        mManager.OnNoteStart(0, 60, 100, true, false);
        mManager.SetKeyboardNote(0, 51.0f);
        seen[1] = keyboardNote();
        Set(5, ModulatorSlot::kEnvelopeFirstId + DADSR::eKeyboardNote, 0.0f);
        mManager.OnNoteStart(0, 60, 100, false, true);
        mManager.SetKeyboardNote(0, 52.0f);
        seen[2] = keyboardNote();
        for (uint32_t step = 0; step < 3; ++step)
        {
            EXPECT_EQ(seen[step], row.mExpected[step]) << "step " << step;
        }
        for (uint32_t k = 0; k < 6; ++k)
        {
            EXPECT_TRUE(Slot(k).IsLastVoiceValid()) << k;
        }
        mManager.OnVoiceRelease(0);
    }
}

TEST_F(ModulatorSlotsManagerTest, SequencerResetSourceChoosesItsClockAndRateTypeTheRandomMode)
{
    auto& clock = Slot(0).GetSequencer().GetStepClock();
    for (const float index : {0.0f, 1.0f, 3.0f, 0.0f, 8.0f})
    {
        SetOwn(0, ModulatorSlot::eSequencerResetSource, index);
        RunBlocks(1);
        const bool songPosition = index == 0.0f;
        EXPECT_EQ(clock.GetParameterValue(IGenerator::eMode), songPosition ? 2.0f : 1.0f) << index;
        EXPECT_EQ(clock.GetParameterValue(IGenerator::eSppHardFollow), songPosition ? 1.0f : 0.0f) << index;
    }
    // Index 8 is id 9: the fifth other slot of slot 0, slot 5.
    EXPECT_EQ(std::vector<uint32_t>(mManager.GetRetriggerListeners(5).begin(), mManager.GetRetriggerListeners(5).end()),
              std::vector<uint32_t>{0});

    auto& random = Slot(2).GetRandom();
    SetOwn(2, ModulatorSlot::eType, 2.0f);
    for (const float rateType : {3.0f, 5.0f, 0.0f, 4.0f})
    {
        SetOwn(2, ModulatorSlot::eRandomRateType, rateType);
        RunBlocks(1);
        EXPECT_EQ(random.GetParameterValue(IGenerator::eMode), rateType == 5.0f ? 0.0f : 1.0f) << rateType;
        // Rate type 5 leaves the rate source as it was (3).
        EXPECT_EQ(random.GetParameterValue(IGenerator::eRateSyncedType), rateType == 5.0f ? 3.0f : rateType);
    }
}

TEST_F(ModulatorSlotsManagerTest, ARestartGatesTheSlotsThatListenToIt)
{
    // Slot 0: an envelope restarted by every note. Slot 2: a looping function restarted by slot 0 (its list index 4
    // is id 5, the first of its other slots).
    SetOwn(0, ModulatorSlot::eType, 3.0f);
    Set(0, ModulatorSlot::kEnvelopeFirstId + ADSR::eSustain, 1.0f);
    SetOwn(2, ModulatorSlot::eType, 1.0f);
    SetOwn(2, ModulatorSlot::eFunctionPlayMode, 1.0f);
    SetOwn(2, ModulatorSlot::eFunctionResetSource, 4.0f);
    RunBlocks(1);
    const auto listeners = [this](uint32_t source)
    {
        const auto list = mManager.GetRetriggerListeners(source);
        return std::vector<uint32_t>(list.begin(), list.end());
    };
    ASSERT_EQ(listeners(0), std::vector<uint32_t>{2});
    EXPECT_FALSE(Slot(2).IsNoteGated());
    EXPECT_TRUE(Slot(0).IsNoteGated());

    CGateSpy spy;
    Slot(2).GetFunction().AddObserver(spy);
    Slot(0).OnNoteStart(0, 60, 100, false, true);
    RunBlocks(4);
    EXPECT_EQ(spy.mGates, (std::vector<float>{0.0f, 1.0f})) << "one restart, one gate pulse";

    // Switched off, slot 0 gives 0 and restarts nobody.
    SetOwn(0, ModulatorSlot::eOffOn, 0.0f);
    spy.mGates.clear();
    Slot(0).OnNoteStart(0, 60, 100, false, true);
    RunBlocks(4);
    EXPECT_TRUE(spy.mGates.empty());
    EXPECT_EQ(Source(0), 0.0f);
    Slot(2).GetFunction().RemoveObserver(spy);

    // A free-running function, or another kind, is never restarted by a slot; the lists follow the parameters.
    SetOwn(2, ModulatorSlot::eFunctionPlayMode, 2.0f);
    RunBlocks(1);
    EXPECT_TRUE(listeners(0).empty());
    SetOwn(2, ModulatorSlot::eFunctionPlayMode, 0.0f);
    RunBlocks(1);
    EXPECT_EQ(listeners(0), std::vector<uint32_t>{2});
    SetOwn(2, ModulatorSlot::eType, 4.0f);
    RunBlocks(1);
    EXPECT_TRUE(listeners(0).empty());
    EXPECT_TRUE(Slot(2).IsNoteGated());

    // Two slots may follow each other: every restart gates the other once, without recursion.
    SetOwn(0, ModulatorSlot::eOffOn, 1.0f);
    SetOwn(0, ModulatorSlot::eType, 1.0f);
    SetOwn(0, ModulatorSlot::eFunctionPlayMode, 1.0f);
    SetOwn(0, ModulatorSlot::eFunctionResetSource, 4.0f); // slot 1
    SetOwn(1, ModulatorSlot::eType, 1.0f);
    SetOwn(1, ModulatorSlot::eFunctionPlayMode, 1.0f);
    SetOwn(1, ModulatorSlot::eFunctionResetSource, 4.0f); // slot 0
    RunBlocks(1);
    EXPECT_EQ(listeners(0), std::vector<uint32_t>{1});
    EXPECT_EQ(listeners(1), std::vector<uint32_t>{0});
    RunBlocks(8);
}

TEST_F(ModulatorSlotsManagerTest, SequencerAndVoiceModulatorReportInTheManagersIdSpace)
{
    RunBlocks(1);
    mReports.clear();
    Slot(2).GetSequencer().Regenerate();
    ASSERT_FALSE(mReports.empty());
    for (const auto& [id, value] : mReports)
    {
        EXPECT_GE(id, 1130u);
        EXPECT_LT(id, 1130u + 89u);
    }
    mReports.clear();
    Slot(5).GetVoiceModulator().RandomizeValues();
    ASSERT_EQ(mReports.size(), 8u);
    for (uint32_t v = 0; v < 8; ++v)
    {
        EXPECT_EQ(mReports[v].first, 3351u + 6u + v);
    }
}

TEST_F(ModulatorSlotsManagerTest, BlocksNotesAndKindChangesDoNotAllocate)
{
    ConfigureOneSlotPerKind();
    RunBlocks(2);
    enginetest::CAllocationCounter counter;
    for (uint32_t b = 0; b < 16; ++b)
    {
        if (b % 4 == 0)
        {
            NoteStart(b % 8 == 4);
        }
        if (b % 4 == 2)
        {
            for (uint32_t k = 0; k < 6; ++k)
            {
                Slot(k).OnNoteRelease(0);
            }
        }
        if (b == 6)
        {
            SetOwn(2, ModulatorSlot::eType, 1.0f);
            SetOwn(2, ModulatorSlot::eFunctionResetSource, 4.0f);
            SetOwn(4, ModulatorSlot::eType, 0.0f);
            SetOwn(4, ModulatorSlot::eSequencerResetSource, 6.0f);
        }
        RunBlocks(1);
    }
    EXPECT_EQ(counter.Count(), 0u);
    for (uint32_t k = 0; k < 6; ++k)
    {
        EXPECT_TRUE(std::isfinite(Source(k)));
    }
}

} // namespace
