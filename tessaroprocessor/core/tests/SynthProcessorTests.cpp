// The synthesizer container on a small child list: generic and MPE parameters, master gain, output meter, tuning
// master state, output packet queues.

#include "tessaroprocessor/core/SynthProcessor.h"

#include "basictools/Log.h"
#include "basictools/Singleton.h"
#include "tessaroprocessor/core/tests/ModuleTestSupport.h"
#include "tessaroprocessor/modulation/ModulationMatrix.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/core/AudioThreadLog.h"

#include <gtest/gtest.h>

#include <optional>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using namespace Quorvel::dsp::SynthProcessorDetail;

// A product that renders a constant into both outputs.
template <bool WithMpe>
class CTestSynth
    : public SynthProcessor<4, 4, WithMpe, moduletest::CFixedLeaf<3>, MonoModulations<2, 3, false, ModulationPolicy>>
{
public:
    using Base =
        SynthProcessor<4, 4, WithMpe, moduletest::CFixedLeaf<3>, MonoModulations<2, 3, false, ModulationPolicy>>;

    CTestSynth() : Base({ModuleParam("Extra")}, std::make_tuple(std::string("Leaf")), std::make_tuple(std::string("M")))
    {
    }

    void OnDoInit(uint32_t maxBlockLength, float sampleRate) override
    {
        mInitLength = maxBlockLength;
        mInitRate = sampleRate;
    }
    void OnDoReset(bool hard) override { mResets.push_back(hard); }
    bool Render(const ModuleBlock& block) override
    {
        for (uint32_t channel = 0; channel < block.mNumOutputs; ++channel)
        {
            std::fill(block.mOutputs[channel], block.mOutputs[channel] + block.mNumFrames, mRenderValue);
        }
        return true;
    }
    bool UpdateVoiceParameters(const ModuleBlock&) override
    {
        ++mVoiceUpdates;
        return mVoiceUpdateResult;
    }

    uint32_t OwnId(uint32_t own) const { return this->GetOwnParameterId(own); }

    float mRenderValue = 1.0f;
    uint32_t mInitLength = 0;
    float mInitRate = 0.0f;
    std::vector<bool> mResets;
    int mVoiceUpdates = 0;
    bool mVoiceUpdateResult = true;
};

// One engine block of 48 frames with two output channels.
struct SBlock
{
    SBlock()
    {
        mChannels[0] = mLeft.data();
        mChannels[1] = mRight.data();
        mBlock.mOutputs = mChannels.data();
        mBlock.mNumOutputs = 2;
        mBlock.mNumFrames = 48;
    }

    alignas(16) std::array<float, 48> mLeft{};
    alignas(16) std::array<float, 48> mRight{};
    std::array<float*, 2> mChannels{};
    ModuleBlock mBlock;
};

bool RunBlock(CTestSynth<false>& synth, SBlock& block)
{
    if (!synth.UpdateParameters(block.mBlock))
    {
        return false;
    }
    synth.Process(block.mBlock);
    synth.ClearResetFlags();
    synth.SetAllParametersChanged(false);
    return true;
}

TEST(SynthProcessor, GenericParametersComeFirstThenTheExtraList)
{
    CTestSynth<false> synth;
    ASSERT_EQ(synth.GetNumOwnParameters(), kGenericParamCount + 1);
    EXPECT_EQ(synth.GetNumChildParameters(), 3u + 7u * 6u);
    EXPECT_EQ(synth.GetOwnParameter(0).GetName(), "VST3_PitchBend");
    EXPECT_EQ(synth.GetOwnParameter(eVuLevelRight).GetName(), "VU_LevelRight");
    EXPECT_EQ(synth.GetOwnParameter(kGenericParamCount).GetName(), "Extra");
    EXPECT_FLOAT_EQ(synth.GetOwnParameter(eSynthMasterVolume).GetPlainValue(), 0.0f);
    EXPECT_FLOAT_EQ(synth.GetParameterNormalized(synth.OwnId(eSynthMasterVolume)), 1.0f);
    EXPECT_EQ(synth.GetTuningClientObject(), nullptr);
    EXPECT_EQ(synth.GetOutputMeter().GetName(), "DigitalPPM");
    EXPECT_EQ(synth.GetOutputMeter().GetParameter(0).GetName(), "Level1");
    EXPECT_EQ(synth.GetOutputMeter().GetParameter(1).GetName(), "Level2");
    const auto data = synth.GetParameterData(synth.OwnId(0));
    EXPECT_EQ(data.mSize, 0u);
    EXPECT_EQ(data.mData, nullptr);
}

TEST(SynthProcessor, MpeParametersAndTheTuningClientWithMpe)
{
    CTestSynth<true> synth;
    ASSERT_EQ(synth.GetNumOwnParameters(), kMpeParamEnd + 1);
    for (uint32_t c = 0; c < kMpeChannelCount; ++c)
    {
        const std::string channel = std::to_string(c);
        EXPECT_EQ(synth.GetOwnParameter(kMpePitchBendFirst + c).GetName(), "MPE_PitchBend_" + channel);
        EXPECT_FLOAT_EQ(synth.GetOwnParameter(kMpePitchBendFirst + c).GetPlainValue(), 0.0f);
        EXPECT_FLOAT_EQ(synth.GetOwnParameter(kMpePitchBendFirst + c).GetNormalizedValue(), 0.5f);
        EXPECT_EQ(synth.GetOwnParameter(kMpeAftertouchFirst + c).GetName(), "MPE_Aftertouch_" + channel);
        EXPECT_EQ(synth.GetOwnParameter(kMpeBrightnessFirst + c).GetName(), "MPE_Brightness_" + channel);
    }
    ASSERT_NE(synth.GetTuningClientObject(), nullptr);

    // Each block reports whether a tuning master is connected (none here), without marking the parameter changed.
    synth.Init(48000.0f, 48);
    synth.SetAllParametersChanged(false);
    synth.ClearResetFlags();
    synth.GetOwnParameter(eMtsHasMaster).SetNormalizedValue(1.0f);
    SBlock block;
    EXPECT_TRUE(synth.UpdateParameters(block.mBlock));
    EXPECT_EQ(synth.GetParameterNormalized(synth.OwnId(eMtsHasMaster)), 0.0f);
    EXPECT_FALSE(synth.GetOwnChangedFlag(eMtsHasMaster));
}

TEST(SynthProcessor, SetUpRunsTheProductHooksLast)
{
    CTestSynth<false> synth;
    synth.Init(44100.0f, 45);
    EXPECT_EQ(synth.mInitLength, 45u);
    EXPECT_EQ(synth.mInitRate, 44100.0f);
    EXPECT_EQ(synth.mResets, std::vector<bool>{true});
    EXPECT_EQ(synth.GetChild<0>().mMaxBlockSize, 45u);
    EXPECT_TRUE(synth.GetChild<0>().IsHardResetPending());
    EXPECT_EQ(synth.GetMasterGainSmoother().mSampleRate, 44100.0);
    synth.Reset(false);
    EXPECT_EQ(synth.mResets, (std::vector<bool>{true, false}));
}

TEST(SynthProcessor, UpdateParametersAnswersWithTheProductUpdate)
{
    CTestSynth<false> synth;
    synth.Init(48000.0f, 48);
    SBlock block;
    EXPECT_TRUE(synth.UpdateParameters(block.mBlock));
    synth.mVoiceUpdateResult = false;
    EXPECT_FALSE(synth.UpdateParameters(block.mBlock));
    EXPECT_EQ(synth.mVoiceUpdates, 2);
}

TEST(SynthProcessor, MasterGainLeavesZeroDecibelsUntouchedAndRampsToANewLevel)
{
    CTestSynth<false> synth;
    synth.Init(48000.0f, 48);
    synth.mRenderValue = 0.3f;
    SBlock block;
    ASSERT_TRUE(RunBlock(synth, block));
    for (const float sample : block.mLeft)
    {
        ASSERT_EQ(sample, 0.3f) << "0 dB leaves the output bit-identical";
    }

    synth.SetParameterValue(synth.OwnId(eSynthMasterVolume), -6.0f);
    const float target = 0.3f * DecibelsToGain(-6.0f);
    ASSERT_TRUE(RunBlock(synth, block));
    EXPECT_LT(block.mLeft[0], 0.3f);
    EXPECT_GT(block.mLeft[47], target);
    for (size_t i = 1; i < block.mLeft.size(); ++i)
    {
        EXPECT_LE(block.mLeft[i], block.mLeft[i - 1]);
        EXPECT_EQ(block.mLeft[i], block.mRight[i]);
    }
    for (int k = 0; k < 40; ++k)
    {
        RunBlock(synth, block);
    }
    EXPECT_NEAR(block.mLeft[47], target, 1e-6f);

    // After a reset a new level applies at once.
    synth.SetParameterValue(synth.OwnId(eSynthMasterVolume), -20.0f);
    synth.Reset(true);
    ASSERT_TRUE(RunBlock(synth, block));
    EXPECT_FLOAT_EQ(block.mLeft[0], 0.3f * DecibelsToGain(-20.0f));
    EXPECT_FLOAT_EQ(block.mRight[47], 0.3f * DecibelsToGain(-20.0f));
}

TEST(SynthProcessor, OutputMeterRunsOnlyWhileTheEditorShowsItAfterAPresetLoad)
{
    CTestSynth<false> synth;
    synth.Init(48000.0f, 48);
    synth.mRenderValue = 0.5f;
    SBlock block;
    const uint32_t left = synth.OwnId(eVuLevelLeft);
    const uint32_t right = synth.OwnId(eVuLevelRight);

    synth.SetParameterNormalized(synth.OwnId(eGuiVisible), 1.0f);
    RunBlock(synth, block);
    EXPECT_TRUE(synth.IsGuiVisible());
    EXPECT_EQ(synth.GetParameterNormalized(left), 0.0f) << "no preset load has finished yet";

    synth.SetLoadFinished();
    RunBlock(synth, block);
    EXPECT_EQ(synth.GetParameterNormalized(left), 0.5f);
    EXPECT_EQ(synth.GetParameterNormalized(right), 0.5f);
    EXPECT_FALSE(synth.GetOwnChangedFlag(eVuLevelLeft));

    synth.mRenderValue = 0.25f;
    block.mBlock.mIsOffline = 1;
    RunBlock(synth, block);
    EXPECT_EQ(synth.GetParameterNormalized(left), 0.5f) << "offline rendering keeps the last reading";
    block.mBlock.mIsOffline = 0;
    synth.SetPresetLoading(true);
    RunBlock(synth, block);
    EXPECT_EQ(synth.GetParameterNormalized(left), 0.5f) << "a preset load keeps the last reading";
    synth.SetPresetLoading(false);
    synth.SetParameterNormalized(synth.OwnId(eGuiVisible), 0.0f);
    RunBlock(synth, block);
    EXPECT_EQ(synth.GetParameterNormalized(left), 0.5f) << "a hidden editor keeps the last reading";
    synth.SetParameterNormalized(synth.OwnId(eGuiVisible), 1.0f);
    RunBlock(synth, block);
    const float decayed = synth.GetParameterNormalized(left);
    EXPECT_LT(decayed, 0.5f) << "the meter falls slowly toward a quieter signal";
    EXPECT_GT(decayed, 0.25f);
    synth.mRenderValue = 0.75f;
    RunBlock(synth, block);
    EXPECT_EQ(synth.GetParameterNormalized(left), 0.75f) << "and jumps to a louder one";
}

TEST(SynthProcessor, AllChangedMarksOnlyTheOwnParameters)
{
    CTestSynth<false> synth;
    synth.SetAllParametersChanged(false);
    synth.GetChild<0>().SetAllParametersChanged(false);
    synth.SetAllParametersChanged(true);
    for (uint32_t own = 0; own < synth.GetNumOwnParameters(); ++own)
    {
        EXPECT_TRUE(synth.GetOwnChangedFlag(own));
    }
    EXPECT_FALSE(synth.GetChild<0>().GetChangedFlag(0));
}

TEST(SynthProcessor, MatrixPlainValuesTakeTheGroupRouting)
{
    CTestSynth<false> synth;
    auto& matrix = synth.GetChild<1>();
    const uint32_t first = synth.GetChildFirstId<1>();
    // 2 sources x 3 destinations: cell 5 is destination 2, source 1; group 4 starts at 4 x 6.
    synth.SetParameterValue(first + 4 * 6 + 5, -3.0f);
    EXPECT_EQ(matrix.GetRemapRecord(5).mCurve, -3.0f);
    EXPECT_TRUE(matrix.IsDestinationPending(2));
    EXPECT_FALSE(matrix.IsDestinationPending(1));
    float plain = 0.0f;
    EXPECT_TRUE(synth.GetChildParameterValue(first + 4 * 6 + 5, plain));
    EXPECT_EQ(plain, -3.0f);
    EXPECT_EQ(synth.GetParameterPlainValue(first + 4 * 6 + 5), -3.0f);
}

TEST(FastExp, FollowsTheExponentialAndStaysFinite)
{
    for (const float z : {-20.0f, -5.0f, -1.0f, -0.001f, 0.0f, 0.5f, 2.0f, 6.0f, 20.0f})
    {
        EXPECT_NEAR(FastExp(z) / std::exp(z), 1.0f, 1e-3f) << z;
    }
    EXPECT_EQ(FastPow2(std::nanf("")), 0.0f);
    EXPECT_TRUE(std::isfinite(FastExp(1000.0f)));
    EXPECT_GE(FastExp(-1000.0f), 0.0f);
}

// ---- Output packet queues
// --------------------------------------------------------------------------------------------

class OutputPacketQueues : public ::testing::Test
{
protected:
    void SetUp() override { mLog.emplace("audio_engine error\n"); }
    void TearDown() override
    {
        mLog.reset();
        ::CSingleton<::CLog>::Destroy();
    }

    size_t OverflowLines()
    {
        Quorvel::dsp::AudioThreadLog::Flush();
        return mLog->CountContaining("OutputPacketManager buffer full : processorsdk/tools/OutputPacketManager45");
    }

    std::optional<testsupport::LogCapture> mLog;
};

TEST_F(OutputPacketQueues, TheValueAfterAFullQueueIsDroppedAndLogged)
{
    OutputPacketManager<128> packets;
    for (uint32_t k = 0; k < 129; ++k)
    {
        EXPECT_EQ(packets.PostParameterChange(1000 + k, float(k)), k < 128) << k;
    }
    ASSERT_EQ(packets.GetParameterChangeCount(), 128u);
    EXPECT_EQ(packets.GetParameterChanges()[127].mId, 1127u);
    EXPECT_EQ(packets.GetParameterChanges()[127].mValue, 127.0f);
    EXPECT_EQ(OverflowLines(), 1u);
    EXPECT_FALSE(packets.PostParameterChange(2000, 0.0f));
    EXPECT_EQ(OverflowLines(), 1u) << "one message until the queue is emptied";

    packets.ClearParameterChanges();
    EXPECT_TRUE(packets.PostParameterChange(7, 0.5f));
    EXPECT_EQ(packets.GetParameterChanges()[0].mId, 7u);

    const uint8_t bytes[2] = {0, 1};
    for (uint32_t k = 0; k < 128; ++k)
    {
        ASSERT_TRUE(packets.PostDataPacket(k, bytes));
    }
    EXPECT_FALSE(packets.PostDataPacket(128, bytes));
    EXPECT_EQ(packets.GetDataPacketCount(), 128u);
    EXPECT_EQ(OverflowLines(), 2u);
}

TEST_F(OutputPacketQueues, NothingIsQueuedOrLoggedWhileDropping)
{
    OutputPacketManager<2> packets;
    packets.SetDropping(true);
    for (uint32_t k = 0; k < 4; ++k)
    {
        EXPECT_FALSE(packets.PostParameterChange(k, 1.0f));
    }
    EXPECT_EQ(packets.GetParameterChangeCount(), 0u);
    EXPECT_EQ(OverflowLines(), 0u);
    packets.SetDropping(false);
    EXPECT_TRUE(packets.PostParameterChange(1, 1.0f));
}

} // namespace
