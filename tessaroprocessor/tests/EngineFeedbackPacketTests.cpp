// Editor feedback packets as the plug-in receives them: blocks rendered through the processor interface with the
// editor shown, the queued data packets read back after each block with GetOutputDataPackets.

#include "tessaroprocessor/tests/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using enginetest::CEngineHarness;

constexpr uint32_t kReeseFrequencyPacketId = 108523;
// One feedback cycle is 32 blocks; the packets leave at its end.
constexpr uint32_t kCycleBlocks = 32;

class EngineFeedbackPackets : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mEngine.IsReady()) << mEngine.Error();
        // A finished preset load and a visible editor open the feedback gate.
        ASSERT_TRUE(mEngine.Set("PresetLoading", 1.0f));
        ASSERT_TRUE(mEngine.Set("PresetLoading", 0.0f));
        const std::pair<const char*, float> values[] = {
            {"GUI Visible", 1.0f},
            {"Master Tune", 0.5f},
            {"VST3_PitchBend", 0.5f},
            {"MultiModeEngine_Mode", 1.0f},
            {"MultiModeEngine_Vibrato", 0.5f},
            {"AmpEnv_Sustain", 1.0f},
        };
        for (const auto& [name, value] : values)
        {
            ASSERT_TRUE(mEngine.Set(name, value)) << name;
        }
    }

    // The float payloads of the packets of `id` sent during `blocks` blocks (the first block carries `events`).
    std::vector<float> Collect(uint32_t id, uint32_t blocks, const std::vector<MidiPacket>& events = {})
    {
        std::vector<float> values;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            EXPECT_TRUE(b == 0 ? mEngine.Block(events.data(), events.size()) : mEngine.Block());
            const DataPacket* packets = nullptr;
            int32_t count = 0;
            if (!mEngine.Processor().GetOutputDataPackets(&packets, &count))
            {
                continue;
            }
            for (int32_t k = 0; k < count; ++k)
            {
                if (packets[k].mId != id)
                {
                    continue;
                }
                EXPECT_EQ(packets[k].mSize, sizeof(float));
                float value = 0.0f;
                std::memcpy(&value, packets[k].mData, sizeof(float));
                values.push_back(value);
            }
        }
        return values;
    }

    CEngineHarness mEngine{TESSARO_ENGINE_LIBRARY_PATH, 48000.0f};
};

// The wavetable pair's key pitch (the synthesizer plays an octave below the key) over the detune ratio of its two
// oscillators, 2^(-width / 6) with "Width" 0..0.3: sent once when it changes, never while it stays.
TEST_F(EngineFeedbackPackets, ReeseFrequencyFollowsTheKeyAndTheWidthAndIsSentOnlyWhenItChanges)
{
    struct SStep
    {
        const char* mWhat;
        uint8_t mNote;    // 0: no new note
        float mWidth;     // normalized "MultiModeEngine_Width"
        double mExpected; // Hz
    };
    const SStep steps[] = {
        {"note 69", 69, 0.0f, 220.0},
        {"note 81, legato", 81, 0.0f, 440.0},
        {"width 1 (0.3 semitones each way)", 0, 1.0f, 440.0 * std::exp2(-0.3 / 6.0)},
        {"width 0.5", 0, 0.5f, 440.0 * std::exp2(-0.15 / 6.0)},
        {"note 45", 45, 0.5f, 55.0 * std::exp2(-0.15 / 6.0)},
    };
    for (const SStep& step : steps)
    {
        SCOPED_TRACE(step.mWhat);
        ASSERT_TRUE(mEngine.Set("MultiModeEngine_Width", step.mWidth));
        std::vector<MidiPacket> events;
        if (step.mNote != 0)
        {
            events.push_back(MakeMidiPacket(0x90, step.mNote, 100));
        }
        const std::vector<float> sent = Collect(kReeseFrequencyPacketId, 2 * kCycleBlocks, events);
        ASSERT_EQ(sent.size(), 1u) << "one packet when the value changed, none in the cycle after";
        EXPECT_NEAR(sent[0], step.mExpected, step.mExpected * 1e-5);
        EXPECT_TRUE(Collect(kReeseFrequencyPacketId, 2 * kCycleBlocks).empty()) << "unchanged: nothing is sent";
    }
}

// With the editor hidden the feedback cycle stands still: a pitch change is reported once it shows again.
TEST_F(EngineFeedbackPackets, ReeseFrequencyWaitsForTheEditor)
{
    ASSERT_EQ(Collect(kReeseFrequencyPacketId, kCycleBlocks, {MakeMidiPacket(0x90, 69, 100)}).size(), 1u);
    ASSERT_TRUE(mEngine.Set("GUI Visible", 0.0f));
    EXPECT_TRUE(Collect(kReeseFrequencyPacketId, 2 * kCycleBlocks, {MakeMidiPacket(0x90, 57, 100)}).empty());
    ASSERT_TRUE(mEngine.Set("GUI Visible", 1.0f));
    const std::vector<float> sent = Collect(kReeseFrequencyPacketId, kCycleBlocks);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0], 110.0, 110.0 * 1e-5);
}

// The pitch envelope reaches the first oscillator: held at its sustain level 1, "PitchEnvAmount" a (0..1) raises the
// reported frequency by 2^(6 a).
TEST_F(EngineFeedbackPackets, ReeseFrequencyFollowsThePitchEnvelope)
{
    const std::pair<const char*, float> envelope[] = {
        {"PitchEnv_ADRMode", 0.0f}, {"PitchEnv_Attack", 0.0f}, {"PitchEnv_Decay", 0.0f}, {"PitchEnv_Sustain", 1.0f}};
    for (const auto& [name, value] : envelope)
    {
        ASSERT_TRUE(mEngine.Set(name, value)) << name;
    }
    ASSERT_TRUE(mEngine.Set("MultiModeEngine_PitchEnvAmount", 0.25f));
    const std::vector<float> sent = Collect(kReeseFrequencyPacketId, 4 * kCycleBlocks, {MakeMidiPacket(0x90, 69, 100)});
    ASSERT_FALSE(sent.empty());
    const double expected = 220.0 * std::exp2(6.0 * 0.25);
    EXPECT_NEAR(sent.back(), expected, expected * 1e-5);
}

} // namespace
