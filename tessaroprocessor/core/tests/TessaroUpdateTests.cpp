// The synthesizer's per-block control update and its set-up, reset and voice-clearing services, driven through the
// top-level parameters and one UpdateParameters call.

#include "tessaroprocessor/core/Tessaro.h"
#include "tessaroprocessor/core/tests/SynthBlockRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace
{

using namespace Quorvel::dsp;
using namespace Quorvel::dsp::TessaroParam;

constexpr float kSampleRate = 48000.0f;
constexpr uint32_t kBlock = 48;

float Gain(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

class TessaroUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mSynth = std::make_unique<Tessaro>();
        mSynth->Init(kSampleRate, kBlock);
        mSynth->SetAllParametersChanged(true);
        mBlock.mNumFrames = kBlock;
        synthtest::LoadStraightRemapCurves(*mSynth);
    }
    void TearDown() override { mSynth->Finalize(); }

    Tessaro& Synth() { return *mSynth; }
    void SetOwn(uint32_t ownIndex, float normalized)
    {
        mSynth->SetParameterNormalized(mSynth->GetOwnParameterId(ownIndex), normalized);
    }
    void SetOwnPlain(uint32_t ownIndex, float plain)
    {
        mSynth->SetParameterValue(mSynth->GetOwnParameterId(ownIndex), plain);
    }
    // One block's update, then what the processor does after the block.
    void Update()
    {
        ASSERT_TRUE(mSynth->UpdateParameters(mBlock));
        mSynth->ClearResetFlags();
        mSynth->SetAllParametersChanged(false);
    }
    // The update alone (the flags stay for inspection).
    void UpdateOnly() { ASSERT_TRUE(mSynth->UpdateParameters(mBlock)); }
    float Source(uint32_t s)
    {
        auto& matrix = mSynth->GetChild<eChildModulations>();
        return matrix.GetSourceValues()[s * matrix.GetValuesPerSlot()];
    }
    bool SourceChanged(uint32_t s)
    {
        return (mSynth->GetChild<eChildModulations>().GetChangedSources() >> s & 1u) != 0;
    }
    void NoteOn(uint8_t note) { mSynth->HandleNoteEvent(0x90, note, 100); }
    void NoteOff(uint8_t note) { mSynth->HandleNoteEvent(0x80, note, 0); }
    float EnvelopeHardRetrig(bool amp)
    {
        return amp ? mSynth->GetChild<eChildAmpEnv>().GetParameterValue(TessaroChildParam::eEnvHardRetrig)
                   : mSynth->GetChild<eChildFilterEnv>().GetParameterValue(TessaroChildParam::eEnvHardRetrig);
    }

    std::unique_ptr<Tessaro> mSynth;
    ModuleBlock mBlock;
};

// ---- Gains ----------------------------------------------------------------------------------------------------------

TEST_F(TessaroUpdate, FirstBlockGainBuffersHoldTheTargetGain)
{
    for (const float normalized : {1.0f, 0.75f, 0.4f, 0.05f})
    {
        SetUp();
        SetOwn(eOutputVolumeMultiModeEngine, normalized);
        SetOwn(eSubVolume, normalized);
        UpdateOnly();
        const float engineDb = Synth().GetOwnParameter(eOutputVolumeMultiModeEngine).GetPlainValue();
        const float expected = std::exp2(engineDb * 0.1660964f);
        EXPECT_NEAR(expected, Gain(engineDb), 1e-6f * std::max(1.0f, expected));
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            ASSERT_FLOAT_EQ(expected, Synth().mEngineGainBuffer[i]) << normalized << " sample " << i;
            ASSERT_FLOAT_EQ(expected, Synth().mSubGainBuffer[i]) << normalized << " sample " << i;
        }
        EXPECT_FLOAT_EQ(
            normalized,
            Synth().GetOwnParameter(ePlayViewVisualizerOutputVolumeMultiModeEngineFeedback).GetNormalizedValue());
        EXPECT_FLOAT_EQ(normalized, Synth().GetOwnParameter(ePlayViewVisualizerSubVolumeFeedback).GetNormalizedValue());
        TearDown();
    }
}

TEST_F(TessaroUpdate, BottomOfVolumeRangeIsTrueSilenceUnlessRouted)
{
    SetOwn(eOutputVolumeMultiModeEngine, 0.0f);
    SetOwn(eSubVolume, 0.0f);
    UpdateOnly();
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(0.0f, Synth().mEngineGainBuffer[i]);
        ASSERT_EQ(0.0f, Synth().mSubGainBuffer[i]);
    }

    // A routing on destination 9 with amount 0: the gain at -70 dB instead.
    Synth().GetDestinationAmountSlot(9)[-1] = Tessaro::kModulatedMarker;
    Update();
    EXPECT_NEAR(0.000316f, Synth().mEngineGainBuffer[0], 1e-6f);
    EXPECT_EQ(0.0f, Synth().mSubGainBuffer[0]);
}

TEST_F(TessaroUpdate, CleanSubVolumeRampsToItsGainAfterTheReset)
{
    // The reset hook put the smoother on the parameter's value (-12 dB at construction): a constant block.
    UpdateOnly();
    for (uint32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_FLOAT_EQ(std::exp2(-12.0f * 0.1660964f), Synth().mCleanSubGainBuffer[i]);
    }
    Update();
    SetOwnPlain(eCleanSubVolume, 6.0f);
    Update();
    EXPECT_FLOAT_EQ(std::exp2(6.0f * 0.1660964f), static_cast<float>(Synth().mCleanSubGainSmoother.GetTarget()));
    EXPECT_GT(Synth().mCleanSubGainBuffer[kBlock - 1], Synth().mCleanSubGainBuffer[0]);
}

// ---- Vibrato
// ---------------------------------------------------------------------------------------------------------

TEST_F(TessaroUpdate, VibratoDepthIsAmountPlusControllerDepth)
{
    struct SRow
    {
        float mAmount;   // normalized "Vibrato_Amount" (plain = x / 3)
        float mWheelAmt; // normalized "Vibrato_Modwheel Amount"
        float mWheel;    // "VST3_CtrlModWheel"
    };
    const SRow rows[] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.5f, 1.0f, 0.5f}, {1.0f, 1.0f, 1.0f}};
    for (const SRow& row : rows)
    {
        SetUp();
        SetOwn(eVibratoAmount, row.mAmount);
        SetOwn(eVibratoModwheelAmount, row.mWheelAmt);
        SetOwn(eVst3CtrlModWheel, row.mWheel);
        UpdateOnly();
        const float wheelDepth = row.mWheelAmt / 3.0f * row.mWheel;
        const float expected = std::clamp(row.mAmount / 3.0f + wheelDepth, 0.0f, 1.0f);
        EXPECT_NEAR(wheelDepth, Synth().mVibratoModWheelDepth, 1e-6f);
        EXPECT_NEAR(expected, Synth().mVibratoDepth, 1e-6f);
        EXPECT_NEAR(expected, Synth().mVibratoDepthBuffer[0], 1e-6f);
        EXPECT_NEAR(expected, Synth().mVibratoDepthBuffer[kBlock - 1], 1e-6f);
        TearDown();
    }
}

TEST_F(TessaroUpdate, AftertouchFeedsVibratoThroughTheRemapCurve)
{
    SetOwn(eVibratoAftertouchAmount, 1.0f);
    Update();
    auto& remap = Synth().GetChild<eChildMidiRemapCurves>();
    const uint32_t aftertouchSwitch = remap.GetCurveSlot(TessaroChildTypes::MidiRemapCurves::eSlotAftertouch).mSwitchId;
    remap.SetParameterNormalized(aftertouchSwitch, 1.0f);
    Synth().SetVoicePressure(0, 0.6f);
    EXPECT_FLOAT_EQ(0.6f, Source(7));
    EXPECT_TRUE(SourceChanged(7));
    EXPECT_NEAR(0.2f, Synth().mVibratoControllerDepth, 1e-6f);

    remap.SetParameterNormalized(aftertouchSwitch, 0.0f);
    Synth().SetVoicePressure(0, 0.6f);
    EXPECT_EQ(0.0f, Source(7));
}

TEST_F(TessaroUpdate, FilterVibratoSwitchSetsTheInputMarker)
{
    SetOwn(eVibratoFilterOnOff, 1.0f);
    Update();
    EXPECT_FLOAT_EQ(Tessaro::kModulatedMarker, Synth().mFilterVibratoInput[3]);
    SetOwn(eVibratoFilterOnOff, 0.0f);
    Update();
    EXPECT_EQ(0.0f, Synth().mFilterVibratoInput[3]);
    EXPECT_EQ(&Synth().mFilterVibratoInput[4], Synth().mFilterChannels.mInputs[11]);
}

// ---- Pitch bend and MPE
// -----------------------------------------------------------------------------------------------

TEST_F(TessaroUpdate, GlobalPitchBendIsScaledByTheRange)
{
    struct SRow
    {
        float mBend;  // plain "VST3_PitchBend"
        float mRange; // plain "PitchBendRange"
    };
    const SRow rows[] = {{1.0f, 12.0f}, {-1.0f, 2.0f}, {0.5f, 24.0f}, {0.0f, 7.0f}};
    for (const SRow& row : rows)
    {
        SetUp();
        SetOwnPlain(eVst3PitchBend, row.mBend);
        SetOwnPlain(ePitchBendRange, row.mRange);
        UpdateOnly();
        const float semitones = row.mBend * row.mRange;
        EXPECT_FLOAT_EQ(semitones, Synth().mPitchBendSemitones);
        EXPECT_FLOAT_EQ(semitones, Synth().mPitchBendSmoother.GetTarget());
        // The whole distance is covered in 0.04 s of blocks of 48 samples at 48 kHz: 40 blocks.
        EXPECT_NEAR(std::fabs(semitones) / 40.0f, Synth().mPitchBendSmoother.mIncrement, 1e-5f);
        TearDown();
    }
}

TEST_F(TessaroUpdate, MpeChannelsTakeBendPressureAndBrightness)
{
    SetOwn(eMpeEnabled, 1.0f);
    SetOwnPlain(eMpePitchRange, 48.0f);
    SetOwnPlain(eMpePitchBendFirst + 3, -1.0f);
    SetOwn(eMpeAftertouchFirst + 5, 0.7f);
    SetOwn(eMpeBrightnessFirst + 9, 0.4f);
    Update();
    EXPECT_TRUE(Synth().mMpeOn);
    EXPECT_FLOAT_EQ(-48.0f, Synth().mChannelPitchBend[3]);
    EXPECT_FLOAT_EQ(-48.0f, Synth().mChannelPitchBendSmoothers[3].GetTarget());
    EXPECT_FLOAT_EQ(0.7f, Synth().mChannelPressure[5]);
    EXPECT_FLOAT_EQ(0.7f, Synth().mChannelPressureSmoothers[5].GetCurrent());
    EXPECT_FLOAT_EQ(0.4f, Synth().mChannelBrightness[9]);
    EXPECT_FLOAT_EQ(0.4f, Synth().mChannelBrightnessSmoothers[9].GetTarget());
    EXPECT_EQ(0.0f, Synth().mChannelBrightnessSmoothers[9].GetCurrent());

    // Leaving MPE mode zeroes the channel smoothers and empties the channel voice lists.
    Synth().mMpeChannelVoices[5].push_back(0);
    SetOwn(eMpeEnabled, 0.0f);
    Update();
    EXPECT_FALSE(Synth().mMpeOn);
    EXPECT_EQ(0.0f, Synth().mChannelPressureSmoothers[5].GetCurrent());
    EXPECT_EQ(0.0f, Synth().mChannelPitchBendSmoothers[3].GetTarget());
    EXPECT_TRUE(Synth().mMpeChannelVoices[5].empty());

    // While MPE is off the channel parameters are not applied.
    SetOwnPlain(eMpePitchBendFirst + 3, 1.0f);
    Update();
    EXPECT_FLOAT_EQ(-48.0f, Synth().mChannelPitchBend[3]);
}

TEST_F(TessaroUpdate, EnteringMpeKeepsChannelValues)
{
    Update();
    Synth().mChannelPressureSmoothers[2].SetValue(0.5f);
    SetOwn(eMpeEnabled, 1.0f);
    Update();
    EXPECT_FLOAT_EQ(0.5f, Synth().mChannelPressureSmoothers[2].GetCurrent());
}

TEST_F(TessaroUpdate, GlobalAftertouchUsesTheGlobalPathWhileMpeIsOff)
{
    SetOwn(eVst3AfterTouch, 0.8f);
    Update();
    EXPECT_FLOAT_EQ(0.8f, Synth().mGlobalAftertouch);
    EXPECT_FLOAT_EQ(0.8f, Synth().mAftertouchSmoother.GetTarget());
    EXPECT_TRUE(Synth().mGlobalAftertouchPending);
}

// ---- Modulation sources
// -----------------------------------------------------------------------------------------------

TEST_F(TessaroUpdate, ModulationWheelSourceFollowsTheRemapSwitch)
{
    auto& remap = Synth().GetChild<eChildMidiRemapCurves>();
    const uint32_t wheelSwitch = remap.GetCurveSlot(TessaroChildTypes::MidiRemapCurves::eSlotModulationWheel).mSwitchId;
    SetOwn(eVst3CtrlModWheel, 0.7f);
    UpdateOnly();
    // The switch is off: 0 whatever the wheel.
    EXPECT_EQ(0.0f, Source(3));
    EXPECT_TRUE(SourceChanged(3));
    Synth().GetChild<eChildModulations>().Process(mBlock);
    Synth().ClearResetFlags();
    Synth().SetAllParametersChanged(false);

    // Switching it on re-evaluates the source although the wheel did not move.
    remap.SetParameterNormalized(wheelSwitch, 1.0f);
    UpdateOnly();
    EXPECT_FLOAT_EQ(0.7f, Source(3));
    EXPECT_TRUE(SourceChanged(3));
}

TEST_F(TessaroUpdate, MacrosAreValueTimesSwitch)
{
    struct SRow
    {
        uint32_t mMacro; // 0..3
        float mValue;
        float mSwitch;
        float mExpected;
    };
    const SRow rows[] = {{1, 0.8f, 0.0f, 0.0f}, {1, 0.8f, 1.0f, 0.8f}, {0, 0.25f, 1.0f, 0.25f}, {3, 1.0f, 1.0f, 1.0f}};
    for (const SRow& row : rows)
    {
        SetUp();
        SetOwn(eMacro1 + row.mMacro, row.mValue);
        SetOwn(eMacro1OffOn + row.mMacro, row.mSwitch);
        UpdateOnly();
        EXPECT_FLOAT_EQ(row.mExpected, Source(9 + row.mMacro)) << "Macro" << row.mMacro + 1;
        EXPECT_TRUE(SourceChanged(9 + row.mMacro));
        TearDown();
    }
}

TEST_F(TessaroUpdate, EnvelopeSwitchedOffClearsItsSource)
{
    SetOwn(eAmpEnvelopeOffOn, 1.0f);
    Update();
    EXPECT_TRUE(Synth().mAmpEnvelopeOn);
    auto& matrix = Synth().GetChild<eChildModulations>();
    matrix.GetSourceValues()[1] = 0.9f;
    SetOwn(eAmpEnvelopeOffOn, 0.0f);
    Update();
    EXPECT_FALSE(Synth().mAmpEnvelopeOn);
    EXPECT_EQ(0.0f, Source(1));
}

// ---- Voice manager settings
// ---------------------------------------------------------------------------------------------

TEST_F(TessaroUpdate, PolyphonyChoosesLegatoOrRetrigger)
{
    EXPECT_FALSE(Synth().IsMonophonicMode());
    struct SRow
    {
        float mPolyphony;
        bool mLegato;
        float mHardRetrig;
    };
    const SRow rows[] = {{1.0f, true, 0.0f}, {0.0f, false, 1.0f}, {1.0f, true, 0.0f}};
    for (const SRow& row : rows)
    {
        SetOwnPlain(ePolyphony, row.mPolyphony);
        Update();
        EXPECT_TRUE(Synth().IsMonophonicMode());
        EXPECT_EQ(row.mLegato, Synth().IsLegato());
        EXPECT_EQ(row.mHardRetrig, EnvelopeHardRetrig(true));
        EXPECT_EQ(row.mHardRetrig, EnvelopeHardRetrig(false));
    }
}

TEST_F(TessaroUpdate, SustainReleaseFreesSustainedNotes)
{
    Update();
    SetOwn(eVst3CtrlSustainOnOff, 1.0f);
    Update();
    EXPECT_TRUE(Synth().IsSustain());
    Synth().BeginBlock();
    NoteOn(60);
    NoteOff(60);
    ASSERT_EQ(1u, Synth().GetNoteStackCount());
    EXPECT_EQ(0u, Synth().GetVoice(0).mReleased);

    SetOwn(eVst3CtrlSustainOnOff, 0.0f);
    Update();
    EXPECT_FALSE(Synth().IsSustain());
    EXPECT_EQ(0u, Synth().GetNoteStackCount());
    EXPECT_NE(0u, Synth().GetVoice(0).mReleased);
}

TEST_F(TessaroUpdate, SustainReleaseKeepsAKeyStillDown)
{
    SetOwn(eVst3CtrlSustainOnOff, 1.0f);
    Update();
    Synth().BeginBlock();
    NoteOn(64);
    SetOwn(eVst3CtrlSustainOnOff, 0.0f);
    Update();
    EXPECT_EQ(1u, Synth().GetNoteStackCount());
    EXPECT_EQ(0u, Synth().GetVoice(0).mReleased);
}

TEST_F(TessaroUpdate, CpuLimitFollowsPolyMaxAllowedCpu)
{
    struct SRow
    {
        float mPercent;
        bool mEnabled;
        float mLimit;
    };
    const SRow rows[] = {{50.0f, true, 50.0f}, {0.0f, false, 0.0f}, {100.0f, true, 100.0f}};
    for (const SRow& row : rows)
    {
        SetOwnPlain(ePolyMaxAllowedCpu, row.mPercent);
        Update();
        EXPECT_EQ(row.mEnabled, Synth().GetCpuLimiter().IsEnabled());
        EXPECT_FLOAT_EQ(row.mLimit, Synth().GetCpuLimiter().GetLimit());
    }
}

TEST_F(TessaroUpdate, AllNotesOffForgetsHeldNotes)
{
    Update();
    Synth().BeginBlock();
    NoteOn(60);
    NoteOn(62);
    ASSERT_EQ(2u, Synth().GetNoteStackCount());
    SetOwn(eVst3CtrlAllNotesOff, 1.0f);
    Update();
    EXPECT_EQ(0u, Synth().GetNoteStackCount());
    EXPECT_FALSE(Synth().IsAnyKeyHeld());
    EXPECT_TRUE(Synth().GetActiveVoices().empty());
}

// ---- Switches
// ----------------------------------------------------------------------------------------------------------

TEST_F(TessaroUpdate, SwitchesOfPolarityRoutingGlideAndFeedback)
{
    SetOwn(eInvertPolarity, 1.0f);
    SetOwnPlain(eCleanSubRouting, 2.0f);
    SetOwnPlain(eGliderCurve, -1.0f);
    SetOwn(eGliderLegatoOnOff, 1.0f);
    SetOwn(eSpRackGuiOpened, 1.0f);
    SetOwn(eGuiVisible, 0.0f);
    SetOwn(ePhaseRandomisation, 0.3f);
    Update();
    EXPECT_EQ((std::array<float, 4>{-1.0f, -1.0f, -1.0f, -1.0f}), Synth().mPolarity);
    EXPECT_TRUE(Synth().mCleanSubRoutingOn);
    EXPECT_EQ(2u, Synth().mCleanSubRouting);
    EXPECT_FLOAT_EQ(-7.0f, Synth().GetChild<eChildGlider>().mSmoothers[0].mCurve);
    EXPECT_TRUE(Synth().mGlideLegato);
    EXPECT_TRUE(Synth().mPhaseRandomOn);
    auto& sub = Synth().GetChild<eChildSubProcessor>();
    const uint32_t computeFeedback =
        sub.GetNumChildParameters() + TessaroChildTypes::SubProcessor::kComputeFeedbackOwnIndex;
    EXPECT_EQ(57543u, computeFeedback);
    EXPECT_EQ(0.0f, sub.GetParameterNormalized(computeFeedback));

    SetOwnPlain(eCleanSubRouting, 0.0f);
    SetOwn(eGuiVisible, 1.0f);
    Update();
    EXPECT_FALSE(Synth().mCleanSubRoutingOn);
    EXPECT_EQ(2u, Synth().mCleanSubRouting);
    EXPECT_EQ(1.0f, sub.GetParameterNormalized(computeFeedback));
}

// ---- Services
// ------------------------------------------------------------------------------------------------------------

TEST(TessaroServices, SetUpSizesBuffersAndRates)
{
    struct SRow
    {
        float mRate;
        uint32_t mMaxBlock;
        uint32_t mLength;
    };
    const SRow rows[] = {{44100.0f, 44, 44}, {44100.0f, 45, 48}, {48000.0f, 48, 48}, {96000.0f, 384, 384}};
    for (const SRow& row : rows)
    {
        auto synthOwner = std::make_unique<Tessaro>(); // several MiB: not on the stack
        Tessaro& synth = *synthOwner;
        synth.Init(row.mRate, row.mMaxBlock);
        EXPECT_EQ(row.mLength, synth.GetScratchBufferLength());
        for (uint32_t k = 0; k < Tessaro::kNumScratchBuffers; ++k)
        {
            const float* buffer = synth.GetScratchBuffer(k);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer) % 16) << k;
            // A wired buffer reads as a connected input: its marker is its own, not a neighbour's sample.
            EXPECT_EQ(1.0f, buffer[-1]) << k;
            if (k > 0)
            {
                EXPECT_LT(synth.GetScratchBuffer(k - 1) + row.mLength, buffer) << k;
            }
        }
        EXPECT_EQ(synth.GetScratchBuffer(23), synth.mEngineGainBuffer);
        EXPECT_EQ(synth.GetScratchBuffer(8), synth.mCleanSubGainBuffer);
        EXPECT_EQ(row.mMaxBlock, synth.GetBlockSize());
        EXPECT_FLOAT_EQ(row.mRate / (static_cast<float>(row.mMaxBlock) * 1e9f), synth.GetCpuLimiter().GetTimeScale());
        EXPECT_FLOAT_EQ(std::numbers::pi_v<float> / row.mRate, synth.mStateFilters[3].mFrequencyFactor);
        EXPECT_NEAR(0.000316f, synth.mEngineSilenceGain, 1e-6f);
        EXPECT_NEAR(0.000316f, synth.mSubSilenceGain, 1e-6f);
        EXPECT_EQ(1u, synth.GetVoiceCount());
        EXPECT_EQ(row.mMaxBlock, synth.mEngineGainSmoother.mInterpSteps);
        EXPECT_EQ(row.mMaxBlock, synth.mPitchBendSmoother.mStepSamples);
        synth.Finalize();
    }
    auto synthOwner = std::make_unique<Tessaro>(); // several MiB: not on the stack
    Tessaro& synth = *synthOwner;
    synth.Init(48000.0f, 48);
    EXPECT_FLOAT_EQ(1e-6f, synth.GetCpuLimiter().GetTimeScale());
    synth.Finalize();
}

TEST(TessaroServices, ChannelTablesPointAtBuffersAndDestinationAmounts)
{
    auto synthOwner = std::make_unique<Tessaro>(); // several MiB: not on the stack
    Tessaro& synth = *synthOwner;
    synth.Init(48000.0f, 48);
    auto& matrix = synth.GetChild<eChildModulations>();
    const uint32_t n = matrix.GetValuesPerSlot();
    ASSERT_EQ(1u, n);
    float* table = matrix.GetDestinationValues();
    EXPECT_EQ(table + 1 * (n + 1) + 1, synth.mGliderChannels.mInputs[0]);
    EXPECT_EQ(synth.GetScratchBuffer(3), synth.mMultiModeEngineChannels.mInputs[0]);
    EXPECT_EQ(table + 0 * (n + 1) + 1, synth.mMultiModeEngineChannels.mInputs[1]);
    EXPECT_EQ(nullptr, synth.mMultiModeEngineChannels.mInputs[9]);
    EXPECT_EQ(table + 11 * (n + 1) + 1, synth.mMultiModeEngineChannels.mInputs[10]);
    EXPECT_EQ(synth.GetScratchBuffer(13), synth.mFilterChannels.mInputs[0]);
    EXPECT_EQ(synth.GetScratchBuffer(18), synth.mFilterChannels.mInputs[5]);
    EXPECT_EQ(table + 32 * (n + 1) + 1, synth.mFilterChannels.mInputs[26]);
    EXPECT_EQ(nullptr, synth.mFilterChannels.mInputs[23]);
    EXPECT_EQ(table + 53 * (n + 1) + 1, synth.mMainRackChannels.mInputs[2]);
    EXPECT_EQ(table + 160 * (n + 1) + 1, synth.mMainRackChannels.mInputs[109]);
    EXPECT_EQ(synth.GetScratchBuffer(26), synth.mOutputModuleChannels.mInputs[0]);
    EXPECT_EQ(synth.GetScratchBuffer(2), synth.mAmpEnvChannels.mOutputs[0]);
    EXPECT_EQ(table + 41 * (n + 1) + 1, synth.mAmpEnvChannels.mInputs[5]);
    synth.Finalize();
}

TEST(TessaroServices, ResetForgetsNotesVoicesAndMpeState)
{
    auto synthOwner = std::make_unique<Tessaro>(); // several MiB: not on the stack
    Tessaro& synth = *synthOwner;
    synth.Init(48000.0f, 48);
    synth.BeginBlock();
    synth.HandleNoteEvent(0x90, 60, 100);
    synth.mChannelVoices[0].push_back(0);
    synth.mMpeChannelVoices[0].push_back(0);
    synth.mAftertouchSmoother.SetValue(0.5f);
    ASSERT_EQ(1u, synth.GetNoteStackCount());
    ASSERT_FALSE(synth.GetActiveVoices().empty());

    synth.Reset(true);
    EXPECT_EQ(0u, synth.GetNoteStackCount());
    EXPECT_FALSE(synth.IsAnyKeyHeld());
    EXPECT_TRUE(synth.GetActiveVoices().empty());
    EXPECT_EQ(0u, synth.GetVoice(0).mState);
    EXPECT_TRUE(synth.mChannelVoices[0].empty());
    EXPECT_TRUE(synth.mMpeChannelVoices[0].empty());
    EXPECT_EQ(0.0f, synth.mAftertouchSmoother.GetCurrent());
    EXPECT_FALSE(synth.IsKillRequested());
    synth.Finalize();
}

TEST(TessaroServices, ClearVoicesOnlyWhenNotLoading)
{
    auto synthOwner = std::make_unique<Tessaro>(); // several MiB: not on the stack
    Tessaro& synth = *synthOwner;
    synth.Init(48000.0f, 48);
    synth.BeginBlock();
    synth.HandleNoteEvent(0x90, 60, 100);
    synth.ClearVoices(true);
    EXPECT_FALSE(synth.GetActiveVoices().empty());
    synth.ClearVoices(false);
    EXPECT_TRUE(synth.GetActiveVoices().empty());
    synth.Finalize();
}

TEST(TessaroServices, JoinResourceWorkerTwiceIsHarmless)
{
    auto synthOwner = std::make_unique<Tessaro>(); // several MiB: not on the stack
    Tessaro& synth = *synthOwner;
    synth.Init(48000.0f, 48);
    synth.JoinResourceWorker();
    synth.JoinResourceWorker();
    EXPECT_TRUE(synth.GetSampleManager().GetResourceManager().IsStopRequested());
}

} // namespace
