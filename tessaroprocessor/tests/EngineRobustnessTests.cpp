// Whatever a host or a preset sends, the engine keeps rendering finite, bounded audio: random normalized values on
// every parameter id with random MIDI, and arbitrary bytes on every data parameter.

#include "tessaroprocessor/tests/EngineDataFuzzing.h"
#include "tessaroprocessor/tests/EngineHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using enginetest::CEngineHarness;
using enginetest::kEngineParameterCount;

// Random settings stack gain stages the parameter ranges allow (rack trims and sends through every position, drives,
// make-up gains), far beyond full scale and, stacked far enough, beyond the float range. The engine's last stage
// hard-clips its outputs at +24 dB above full scale and silences non-finite samples, so no setting may exceed that.
constexpr float kOutputBound = 16.0f;

TEST(EngineRobustness, RandomValuesOnEveryIdAndRandomMidiStayFiniteAndBounded)
{
    for (const float rate : {44100.0f, 96000.0f})
    {
        CEngineHarness engine(TESSARO_ENGINE_LIBRARY_PATH, rate);
        ASSERT_TRUE(engine.IsReady()) << engine.Error();
        ASSERT_EQ(engine.ParameterCount(), kEngineParameterCount);
        IProcessor_V9& processor = engine.Processor();
        const auto audible = engine.AudiblePatch();

        std::mt19937 random(static_cast<uint32_t>(rate));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        constexpr int kBlocks = 1500;
        // Every id gets a value during the run, plus a few random ids per block.
        constexpr uint32_t kSweepPerBlock = kEngineParameterCount / kBlocks + 1;
        uint32_t sweep = 0;
        std::array<MidiPacket, 6> midi{};
        float peak = 0.0f;
        for (int block = 0; block < kBlocks; ++block)
        {
            for (uint32_t i = 0; i < kSweepPerBlock && sweep < kEngineParameterCount; ++i, ++sweep)
            {
                processor.SetParameterValue(sweep, unit(random));
            }
            for (int i = 0; i < 16; ++i)
            {
                const uint32_t pick = random() % 4;
                processor.SetParameterValue(random() % kEngineParameterCount, pick == 0   ? 0.0f
                                                                              : pick == 1 ? 1.0f
                                                                                          : unit(random));
            }
            for (const auto& [id, value] : audible)
            {
                processor.SetParameterValue(id, value);
            }
            const size_t events = random() % midi.size();
            for (size_t i = 0; i < events; ++i)
            {
                // Mostly notes, then any channel message.
                const uint8_t kind = random() % 3 == 0 ? static_cast<uint8_t>(random() % 7) : random() % 2;
                const auto status = static_cast<uint8_t>(0x80 + kind * 0x10 + random() % 16);
                midi[i] =
                    MakeMidiPacket(status, static_cast<uint8_t>(random() % 128), static_cast<uint8_t>(random() % 128));
            }
            ASSERT_TRUE(engine.Block(midi.data(), events)) << "block " << block << " at " << rate;
            const float blockPeak = engine.OutputPeak();
            ASSERT_TRUE(std::isfinite(blockPeak)) << "block " << block << " at " << rate;
            ASSERT_TRUE(engine.FeedbackIsFinite()) << "block " << block << " at " << rate;
            peak = std::max(peak, blockPeak);
        }
        EXPECT_LE(peak, kOutputBound) << rate;
        // Parameter values read back inside the normalized range.
        for (uint32_t id = 0; id < kEngineParameterCount; id += 97)
        {
            float value = 0.0f;
            if (processor.GetParameterValue(id, &value))
            {
                EXPECT_GE(value, 0.0f) << id;
                EXPECT_LE(value, 1.0f) << id;
            }
        }
    }
}

// A seeded random driver for the data parameters: arbitrary sizes and bytes, and the edge cases a decoder trips on
// (empty, one byte short or long, huge counts), on every data parameter the engine reports, with notes playing.
TEST(EngineRobustness, ArbitraryBytesOnEveryDataParameterKeepTheEngineRendering)
{
    CEngineHarness engine(TESSARO_ENGINE_LIBRARY_PATH, 48000.0f);
    ASSERT_TRUE(engine.IsReady()) << engine.Error();
    engine.ProbeDataParameters();
    // The tool-tip answer and the synthesizer's own data parameters (patterns, curves, paths, orders).
    ASSERT_GT(engine.DataParameters().size(), 1u);

    enginetest::CDataFuzzer fuzzer(engine.Processor(), engine.DataParameters());
    std::mt19937 random(7);
    std::vector<uint8_t> input(4096);
    for (int round = 0; round < 300; ++round)
    {
        const size_t size = random() % input.size();
        for (size_t i = 0; i < size; ++i)
        {
            input[i] = static_cast<uint8_t>(random());
        }
        fuzzer.Feed(input.data(), size);
        ASSERT_TRUE(engine.Note(0x90, static_cast<uint8_t>(36 + random() % 60), 100)) << "round " << round;
        for (int block = 0; block < 3; ++block)
        {
            ASSERT_TRUE(engine.Block()) << "round " << round;
            ASSERT_TRUE(std::isfinite(engine.OutputPeak())) << "round " << round;
            ASSERT_LE(engine.OutputPeak(), kOutputBound) << "round " << round;
        }
    }
    // Every data parameter also got the fixed edge cases.
    fuzzer.FeedEdgeCases();
    for (int block = 0; block < 50; ++block)
    {
        ASSERT_TRUE(engine.Block());
        ASSERT_TRUE(std::isfinite(engine.OutputPeak()));
    }
    // The engine still answers for its data parameters.
    for (const auto& parameter : engine.DataParameters())
    {
        ParameterInfo info;
        EXPECT_TRUE(engine.Processor().GetParameterName(parameter.mId, &info)) << parameter.mName;
    }
}

} // namespace
