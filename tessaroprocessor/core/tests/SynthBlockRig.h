#pragma once

// A synthesizer driven block by block the way the processor drives it: the update, the render, then the flags
// cleared; MIDI events are queued for the next block.

#include "tessaroprocessor/core/Tessaro.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace synthtest
{

using namespace Quorvel::dsp;

inline constexpr float kSampleRate = 48000.0f;
inline constexpr uint32_t kBlock = 64;

// Gives the six MIDI remap curves the straight line from (0, 0) to (1, 1), so that each source passes its input
// through (the curves start empty and evaluate to 0 until a preset sends their points).
inline void LoadStraightRemapCurves(Tessaro& synth)
{
    struct SBlock
    {
        uint32_t mCount = 2;
        float mPoints[6] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.5f};
    } block;
    for (uint32_t k = 0; k < 6; ++k)
    {
        const uint32_t id = synth.GetOwnParameterId(TessaroParam::eModulationWheelRemapData + k);
        ASSERT_TRUE(synth.SetParameterData(id, &block, sizeof(block)));
    }
}

class SynthBlockRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mSynth = std::make_unique<Tessaro>();
        mSynth->Init(kSampleRate, kBlock);
        mSynth->SetAllParametersChanged(true);
        mLeft.fill(0.0f);
        mRight.fill(0.0f);
        mOutputs = {mLeft.data(), mRight.data()};
        mBlock.mOutputs = mOutputs.data();
        mBlock.mNumOutputs = 2;
        mBlock.mNumFrames = kBlock;
        mBlock.mMidiIn = &mMidiIn;
        mBlock.mMidiOut = &mMidiOut;
        // What a preset sets: the bend wheel centred, Master Tune at 1.
        SetOwnPlain(TessaroParam::eVst3PitchBend, 0.0f);
        SetOwnPlain(TessaroParam::eMasterTune, 1.0f);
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
    void Event(uint8_t status, uint8_t data1, uint8_t data2)
    {
        SMidiEvent& event = mMidiIn.mEvents[mMidiIn.mCount++];
        event = SMidiEvent{};
        event.mType = kMidiEventTypeMessage;
        event.mStatus = status;
        event.mData1 = data1;
        event.mData2 = data2;
    }
    void NoteOn(uint8_t note, uint8_t velocity = 100, uint8_t channel = 0) { Event(0x90 | channel, note, velocity); }
    void NoteOff(uint8_t note, uint8_t channel = 0) { Event(0x80 | channel, note, 0); }

    // One block: outputs zeroed, update, render, flags cleared; the queued events are consumed.
    void Run(uint32_t blocks = 1)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            mLeft.fill(0.0f);
            mRight.fill(0.0f);
            mMidiOut.mCount = 0;
            ASSERT_TRUE(mSynth->UpdateParameters(mBlock));
            ASSERT_TRUE(mSynth->Process(mBlock));
            mSynth->ClearResetFlags();
            mSynth->SetAllParametersChanged(false);
            mMidiIn.mCount = 0;
        }
    }
    bool Sounding() { return !mSynth->GetActiveVoices().empty(); }
    uint8_t VoiceNote() { return mSynth->GetVoice(0).mInfo.mNote; }
    float Gate(uint32_t child)
    {
        using namespace TessaroChildParam;
        switch (child)
        {
        case eChildPitchEnv:
            return mSynth->GetChild<eChildPitchEnv>().GetParameterValue(eEnvGateIn);
        case eChildFilterEnv:
            return mSynth->GetChild<eChildFilterEnv>().GetParameterValue(eEnvGateIn);
        default:
            return mSynth->GetChild<eChildAmpEnv>().GetParameterValue(eEnvGateIn);
        }
    }
    float Source(uint32_t s)
    {
        auto& matrix = mSynth->GetChild<eChildModulations>();
        return matrix.GetSourceValues()[s * matrix.GetValuesPerSlot()];
    }

    std::unique_ptr<Tessaro> mSynth;
    std::array<float, kBlock> mLeft{};
    std::array<float, kBlock> mRight{};
    std::array<float*, 2> mOutputs{};
    SMidiEventList mMidiIn;
    SMidiEventList mMidiOut;
    ModuleBlock mBlock;
};

} // namespace synthtest
