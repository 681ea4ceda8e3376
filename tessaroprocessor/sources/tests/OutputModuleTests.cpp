#include "tessaroprocessor/sources/OutputModule.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/sources/tests/SignalMeasure.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using namespace sourcestest;

constexpr uint32_t kOwn = OutputModule::kFirstOwnId;

// The output module fed by a stereo sine (independent amplitudes), with the synthesizer's channel layout: two audio
// inputs and an absent modulation input.
class OutputRig
{
public:
    explicit OutputRig(float sampleRate = 44100.0f)
        : mRate(sampleRate), mBlock(EngineBlockLength(sampleRate)), mIn(2, std::vector<float>(mBlock)),
          mOut(2, std::vector<float>(mBlock))
    {
        mModule.Init(sampleRate, mBlock);
    }

    // Runs `blocks` blocks of a 220 Hz sine with the given channel amplitudes.
    void Run(uint32_t blocks, float left, float right)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < mBlock; ++i)
            {
                const double s = std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(mFrame++) / mRate);
                mIn[0][i] = static_cast<float>(left * s);
                mIn[1][i] = static_cast<float>(right * s);
            }
            float* inputs[3] = {mIn[0].data(), mIn[1].data(), nullptr};
            float* outputs[2] = {mOut[0].data(), mOut[1].data()};
            ModuleBlock block;
            block.mInputs = inputs;
            block.mNumInputs = 3;
            block.mOutputs = outputs;
            block.mNumOutputs = 2;
            block.mNumFrames = mBlock;
            RunModuleBlock(mModule, block);
            mLastIn = mIn;
            mLeft.insert(mLeft.end(), mOut[0].begin(), mOut[0].end());
        }
    }

    float Own(uint32_t index) { return mModule.GetParameterValue(kOwn + index); }
    float OwnNormalized(uint32_t index) { return mModule.GetParameterNormalized(kOwn + index); }

    OutputModule mModule{"OutputModule"};
    float mRate;
    uint32_t mBlock;
    size_t mFrame = 0;
    std::vector<std::vector<float>> mIn;
    std::vector<std::vector<float>> mOut;
    std::vector<std::vector<float>> mLastIn;
    std::vector<float> mLeft;
};

TEST(OutputModuleLayout, IdsNamesAndChildSettings)
{
    OutputModule module("OutputModule");
    EXPECT_EQ(module.GetNumParameters(), 97u);
    EXPECT_EQ(module.GetNumInputs(), 3u);
    EXPECT_EQ(module.GetNumOutputs(), 2u);
    const struct
    {
        uint32_t id;
        const char* name;
    } names[] = {{0, "OutputModule_MultiDist_Stereo"},
                 {10, "OutputModule_Compressor_ConfOnlyComputeGain"},
                 {33, "OutputModule_Left_Peak_Attack"},
                 {57, "OutputModule_Left_Output Peak"},
                 {85, "OutputModule_Right_Output Peak"},
                 {89, "OutputModule_Offset"},
                 {90, "OutputModule_Bypass"},
                 {92, "OutputModule_InputGain"},
                 {96, "OutputModule_GainReductionHold"}};
    for (const auto& row : names)
    {
        FixedParamNameBuffer<96> name;
        module.GetParameterName(row.id, name);
        EXPECT_EQ(name.GetView(), row.name) << row.id;
    }
    const struct
    {
        uint32_t id;
        float plain;
    } values[] = {{1, 1.0f},  {3, -24.0f},  {7, -6.0f},   {8, 1.0f},  {9, 0.0f},
                  {11, 1.0f}, {19, 1.0f},   {17, 18.0f},  {90, 0.0f}, {91, 0.0f},
                  {92, 0.0f}, {93, -24.0f}, {94, -24.0f}, {95, 0.0f}, {96, -100.0f}};
    for (const auto& row : values)
    {
        EXPECT_NEAR(module.GetParameterValue(row.id), row.plain, 1e-4f) << row.id;
    }
    EXPECT_EQ(module.GetMultiDist().GetAlgorithmTable(), (std::vector<uint32_t>{16, 1, 2}));
    EXPECT_FLOAT_EQ(module.GetMultiDist().GetAlgorithmPosition(0), -1.0f);
    EXPECT_FALSE(module.GetMeter().GetChild<0>().IsRmsEnabled());
}

// After Init the stage starts processed and, with "Mode" 0, fades to the dry signal; then it passes the input.
TEST(OutputModuleBypass, ModeOffFadesToTheInputAndClearsReductions)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        OutputRig rig(rate);
        rig.mModule.SetParameterValue(kOwn + OutputModule::eInputGain, 6.0f);
        rig.Run(1, 1.0f, 0.5f);
        EXPECT_GT(rig.mModule.GetWetAmount(), 0.0f);
        EXPECT_TRUE(rig.mModule.IsBypassed());
        rig.Run(static_cast<uint32_t>(rate / static_cast<float>(rig.mBlock)), 1.0f, 0.5f);
        EXPECT_EQ(rig.mModule.GetWetAmount(), 0.0f);
        for (uint32_t c = 0; c < 2; ++c)
        {
            for (uint32_t i = 0; i < rig.mBlock; ++i)
            {
                EXPECT_FLOAT_EQ(rig.mOut[c][i], rig.mLastIn[c][i]);
            }
        }
        EXPECT_EQ(rig.Own(OutputModule::eGainReduction), 0.0f);
        EXPECT_EQ(rig.Own(OutputModule::eGainReductionHold), 0.0f);
        EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
    }
}

TEST(OutputModuleBypass, BypassOverridesAVoicing)
{
    OutputRig rig;
    rig.mModule.SetParameterValue(kOwn + OutputModule::eMode, 1.0f);
    rig.mModule.SetParameterNormalized(kOwn + OutputModule::eBypass, 1.0f);
    rig.Run(200, 1.0f, 1.0f);
    EXPECT_TRUE(rig.mModule.IsBypassed());
    EXPECT_EQ(rig.mOut[0], rig.mLastIn[0]);
}

TEST(OutputModuleMeters, PeaksFollowTheGainedInputWithinTheirRange)
{
    const struct
    {
        float inputGainDb;
        float amplitude;
        float expectedDb;
    } table[] = {{6.0f, 0.25f, -6.0206f}, {0.0f, 0.0f, -24.0f}, {24.0f, 1.0f, 24.0f}, {-12.0f, 1.0f, -12.0f}};
    for (const auto& row : table)
    {
        OutputRig rig;
        rig.mModule.SetParameterValue(kOwn + OutputModule::eMode, 1.0f);
        rig.mModule.SetParameterValue(kOwn + OutputModule::eInputGain, row.inputGainDb);
        rig.Run(100, row.amplitude, 0.0f);
        EXPECT_NEAR(rig.Own(OutputModule::ePeakMeterLeft), row.expectedDb, 0.1f) << row.inputGainDb;
        EXPECT_FLOAT_EQ(rig.OwnNormalized(OutputModule::ePeakMeterRight), 0.0f);
    }
}

// A loud signal is compressed; after it stops the held reduction stays for about a second, then follows.
TEST(OutputModuleCompression, ReductionIsReportedAndHeld)
{
    OutputRig rig;
    rig.mModule.SetParameterValue(kOwn + OutputModule::eMode, 1.0f);
    rig.mModule.SetParameterValue(kOwn + OutputModule::eInputGain, 12.0f);
    rig.Run(200, 1.0f, 1.0f);
    const float reduction = rig.Own(OutputModule::eGainReduction);
    EXPECT_GT(reduction, 1.0f);
    EXPECT_LE(rig.Own(OutputModule::eGainReductionHold), -reduction + 1e-3f);
    EXPECT_TRUE(AllFiniteAndNormal(rig.mLeft));
    // The compressed and distorted output stays bounded although the input is at +12 dB.
    EXPECT_LT(Peak(rig.mLeft, rig.mLeft.size() - 4410), 4.0f);

    const float held = rig.Own(OutputModule::eGainReductionHold);
    rig.Run(20, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(rig.Own(OutputModule::eGainReductionHold), held);
    rig.Run(rig.mModule.GetHoldLength() + 400, 0.0f, 0.0f);
    EXPECT_GT(rig.Own(OutputModule::eGainReductionHold), held + 0.5f);
}

TEST(OutputModuleVoicings, ModeChangePresetsTheChildren)
{
    const struct
    {
        float mode;
        float threshold;
        float ratio;
        float attack;
        float compressorOut;
        float distType;
    } table[] = {{1.0f, 0.0f, 8.0f, 5.0f, -5.0f, 0.0f}, {2.0f, 6.0f, 5.0f, 40.0f, -6.0f, 1.0f}};
    OutputRig rig;
    for (const auto& row : table)
    {
        rig.mModule.SetParameterValue(kOwn + OutputModule::eMode, row.mode);
        rig.Run(1, 0.5f, 0.5f);
        Compressor& comp = rig.mModule.GetCompressor();
        MultiDist& dist = rig.mModule.GetMultiDist();
        EXPECT_FLOAT_EQ(comp.GetParameterValue(Compressor::eThreshold), row.threshold);
        EXPECT_FLOAT_EQ(comp.GetParameterValue(Compressor::eRatio), row.ratio);
        EXPECT_FLOAT_EQ(comp.GetParameterValue(Compressor::eAttack), row.attack);
        EXPECT_FLOAT_EQ(comp.GetParameterValue(Compressor::eOutputGain), row.compressorOut);
        EXPECT_FLOAT_EQ(comp.GetParameterValue(Compressor::eKneeWidth), 20.0f);
        EXPECT_FLOAT_EQ(dist.GetParameterValue(MultiDist::eDistType), row.distType);
        EXPECT_FLOAT_EQ(dist.GetParameterValue(MultiDist::eOutputGain), 5.5f);
        EXPECT_FALSE(rig.mModule.IsBypassed());
    }
}

TEST(OutputModuleRealTime, NoAllocationPerBlock)
{
    OutputRig rig;
    rig.mModule.SetParameterValue(kOwn + OutputModule::eMode, 2.0f);
    rig.Run(10, 0.5f, 0.5f);
    rig.mLeft.reserve(rig.mLeft.size() + 100 * rig.mBlock);
    enginetest::CAllocationCounter counter;
    rig.mModule.SetParameterValue(kOwn + OutputModule::eMode, 1.0f);
    rig.Run(50, 0.5f, 0.5f);
    rig.mModule.SetParameterValue(kOwn + OutputModule::eMode, 0.0f);
    rig.Run(50, 0.5f, 0.5f);
    EXPECT_EQ(counter.Count(), 0u);
}

} // namespace
