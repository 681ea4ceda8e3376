#include "tessaroprocessor/oscillators/ModOsc.h"
#include "tessaroprocessor/oscillators/PolyBlep.h"
#include "tessaroprocessor/oscillators/tests/SignalAnalysis.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Quorvel::dsp;
using namespace osctest;

namespace
{

// One ModOsc run block by block the way its owner runs it, collecting its three outputs.
struct SModOscRig
{
    explicit SModOscRig(float fs = 48000.0f) : mFs(fs), mBlock(EngineBlock(fs)), mOsc("ModOsc")
    {
        for (auto& out : mOut)
            out.assign(mBlock, 0.0f);
        mOsc.Init(fs, mBlock);
    }

    // Renders whole blocks until at least `frames` samples; outputs appended to mWave, mFlag and mSince.
    void Render(size_t frames, float** inputs = nullptr, uint32_t numInputs = 0)
    {
        float* outputs[3] = {mOut[0].data(), mOut[1].data(), mOut[2].data()};
        const size_t target = mWave.size() + frames;
        while (mWave.size() < target)
        {
            ModuleBlock block;
            block.mInputs = inputs;
            block.mNumInputs = numInputs;
            block.mOutputs = outputs;
            block.mNumOutputs = 3;
            block.mNumFrames = mBlock;
            RunModuleBlock(mOsc, block);
            mWave.insert(mWave.end(), mOut[0].begin(), mOut[0].end());
            mFlag.insert(mFlag.end(), mOut[1].begin(), mOut[1].end());
            mSince.insert(mSince.end(), mOut[2].begin(), mOut[2].end());
        }
    }

    double GeneratorFrequency() { return mOsc.GetPhaseGenerator().GetBaseIncrement() * mFs; }

    float mFs;
    uint32_t mBlock;
    ModOsc mOsc;
    std::vector<float> mOut[3];
    std::vector<float> mWave, mFlag, mSince;
};

struct SPitchCase
{
    int waveform;
    float freq;
    float semitone;
    float finetune;
    double expectedHz;
};

} // namespace

TEST(ModOsc, EachWaveformPlaysAtTheRequestedPitch)
{
    const SPitchCase cases[] = {
        {ModOsc::eWaveSine, 100.0f, 12.0f, 0.0f, 200.0},
        {ModOsc::eWaveTriangle, 220.0f, 0.0f, 0.0f, 220.0},
        {ModOsc::eWaveSawDown, 440.0f, -12.0f, 0.0f, 220.0},
        {ModOsc::eWaveSawUp, 300.0f, 7.0f, 0.5f, 300.0 * std::exp2(7.5 / 12.0)},
        {ModOsc::eWaveSquare, 1000.0f, 0.0f, -1.0f, 1000.0 * std::exp2(-1.0 / 12.0)},
    };
    for (const SPitchCase& c : cases)
    {
        SCOPED_TRACE(c.waveform);
        SModOscRig rig;
        rig.mOsc.SetParameterValue(ModOsc::eParamFreq, c.freq);
        rig.mOsc.SetParameterValue(ModOsc::eParamSemitone, c.semitone);
        rig.mOsc.SetParameterValue(ModOsc::eParamFinetune, c.finetune);
        rig.mOsc.SetParameterValue(ModOsc::eParamWaveform, static_cast<float>(c.waveform));
        rig.Render(16384);
        EXPECT_NEAR(rig.GeneratorFrequency(), c.expectedHz, c.expectedHz * 1e-4);
        EXPECT_NEAR(PeakFrequency(rig.mWave, rig.mFs), c.expectedHz, c.expectedHz * 0.003);
        EXPECT_NEAR(ZeroCrossingFrequency(rig.mWave, rig.mFs), c.expectedHz, c.expectedHz * 0.003);
        EXPECT_LE(PeakAbs(rig.mWave), 1.2f);
        EXPECT_GT(PeakAbs(rig.mWave), 0.8f);
        EXPECT_TRUE(AllNormalOrZero(rig.mWave));
    }
}

TEST(ModOsc, FrequencyIsLimitedToTheGeneratorRange)
{
    SModOscRig high(96000.0f);
    high.mOsc.SetParameterValue(ModOsc::eParamFreq, 30000.0f);
    high.mOsc.SetParameterValue(ModOsc::eParamSemitone, 12.0f);
    high.Render(high.mBlock);
    EXPECT_NEAR(high.GeneratorFrequency(), 40000.0, 1.0);

    SModOscRig low;
    low.mOsc.SetParameterValue(ModOsc::eParamFreq, 0.01f);
    low.mOsc.SetParameterValue(ModOsc::eParamSemitone, -24.0f);
    low.Render(low.mBlock);
    EXPECT_NEAR(low.GeneratorFrequency(), 0.01, 1e-4);
}

TEST(ModOsc, FallingSawIsTheRisingSawNegated)
{
    SModOscRig up;
    SModOscRig down;
    for (SModOscRig* rig : {&up, &down})
    {
        rig->mOsc.SetParameterValue(ModOsc::eParamFreq, 523.0f);
    }
    up.mOsc.SetParameterValue(ModOsc::eParamWaveform, 3.0f);
    down.mOsc.SetParameterValue(ModOsc::eParamWaveform, 2.0f);
    up.Render(2000);
    down.Render(2000);
    for (size_t i = 0; i < up.mWave.size(); ++i)
    {
        ASSERT_EQ(down.mWave[i], -up.mWave[i]) << i;
    }
}

TEST(ModOsc, SemitoneAndFinetuneFollowTheirModulationInputs)
{
    SModOscRig rig;
    rig.mOsc.SetParameterValue(ModOsc::eParamFreq, 100.0f);
    // Declared the way the wavetable oscillator declares them.
    rig.mOsc.DeclareOwnerPitchParameters();
    rig.mOsc.SetParameterValue(ModOsc::eParamSemitone, 0.0f);
    rig.mOsc.SetParameterValue(ModOsc::eParamFinetune, 0.0f);
    ModulationChannel semitone(rig.mBlock, 12.0f / 73.0f);
    ModulationChannel finetune(rig.mBlock, 0.25f);
    float* inputs[2] = {semitone.Data(), finetune.Data()};
    rig.Render(rig.mBlock, inputs, 2);
    // Semitone: normalized 36/73 + 12/73 -> step 48 -> +12; finetune: 0.5 + 0.25 -> +0.5.
    EXPECT_NEAR(rig.GeneratorFrequency(), 100.0 * std::exp2(12.5 / 12.0), 0.02);

    ModulationChannel off(rig.mBlock, 0.5f, false);
    float* unconnected[2] = {off.Data(), off.Data()};
    rig.Render(rig.mBlock, unconnected, 2);
    EXPECT_NEAR(rig.GeneratorFrequency(), 100.0, 0.01);
}

TEST(ModOsc, HardSyncMasterReportsWrapsOnlyWhenOn)
{
    SModOscRig rig;
    rig.mOsc.SetParameterValue(ModOsc::eParamFreq, 480.0f); // 100 samples per cycle
    rig.Render(1000);
    for (size_t i = 0; i < rig.mFlag.size(); ++i)
    {
        ASSERT_EQ(rig.mFlag[i], 0.0f);
        ASSERT_EQ(rig.mSince[i], kPolyBlepNoStep);
    }

    rig.mOsc.SetParameterNormalized(ModOsc::eParamHardSyncMaster, 1.0f);
    rig.mWave.clear();
    rig.mFlag.clear();
    rig.mSince.clear();
    rig.Render(2000);
    std::vector<size_t> wraps;
    for (size_t i = 0; i < rig.mFlag.size(); ++i)
    {
        ASSERT_TRUE(rig.mFlag[i] == 0.0f || rig.mFlag[i] == 1.0f);
        if (rig.mFlag[i] == 1.0f)
            wraps.push_back(i);
    }
    ASSERT_GE(wraps.size(), 10u);
    for (size_t k = 1; k < wraps.size(); ++k)
    {
        EXPECT_NEAR(static_cast<double>(wraps[k] - wraps[k - 1]), 100.0, 1.0);
        // Half-way between two wraps the counter has advanced by about half a cycle.
        const size_t mid = (wraps[k] + wraps[k - 1]) / 2;
        EXPECT_NEAR(rig.mSince[mid], static_cast<float>(mid - wraps[k - 1]), 1.0f);
    }
}

TEST(ModOsc, ChangingPhaseRestartsAtTheNewStartPhase)
{
    SModOscRig rig;
    rig.mOsc.SetParameterValue(ModOsc::eParamFreq, 50.0f);
    rig.Render(rig.mBlock * 3);
    rig.mOsc.SetParameterNormalized(ModOsc::eParamPhase, 0.25f);
    const size_t start = rig.mWave.size();
    rig.Render(rig.mBlock);
    EXPECT_NEAR(rig.mWave[start], 1.0f, 1e-3f); // sin(2 pi 0.25)
}

TEST(ModOsc, NoiseWaveformsSelectTheNoiseColours)
{
    for (int waveform = 5; waveform <= 9; ++waveform)
    {
        SCOPED_TRACE(waveform);
        SModOscRig rig;
        rig.mOsc.SetParameterValue(ModOsc::eParamWaveform, static_cast<float>(waveform));
        rig.Render(4096);
        EXPECT_EQ(rig.mOsc.GetNoiseGenerator().GetType(), static_cast<uint32_t>(waveform - 5));
        EXPECT_GT(PeakAbs(rig.mWave), 0.0f);
        EXPECT_LE(PeakAbs(rig.mWave), 1.0f);
        EXPECT_TRUE(AllNormalOrZero(rig.mWave));
    }
}

TEST(ModOsc, OutOfRangeWaveformKeepsSilenceAndBlocksDoNotAllocate)
{
    SModOscRig rig;
    rig.mOsc.SetParameterValue(ModOsc::eParamFreq, 440.0f);
    rig.mOsc.GetParameter(ModOsc::eParamWaveform) = ModuleParam("Waveform");
    rig.mOsc.SetParameterValue(ModOsc::eParamWaveform, 12.0f);
    rig.mWave.reserve(1 << 16);
    rig.mFlag.reserve(1 << 16);
    rig.mSince.reserve(1 << 16);
    {
        enginetest::CAllocationCounter counter;
        rig.Render(4096);
        for (int waveform = 0; waveform < 10; ++waveform)
        {
            rig.mOsc.SetParameterValue(ModOsc::eParamWaveform, static_cast<float>(waveform));
            rig.Render(rig.mBlock * 2);
        }
        EXPECT_EQ(counter.Count(), 0u);
    }
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(rig.mWave[i], 0.0f);
}
