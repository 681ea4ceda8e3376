// The engine's sound must not change unnoticed when its code is made faster: a fixed phrase is rendered through the
// engine library for a table of settings and compared, sample by sample at regular positions, with references that
// the engine rendered before. A difference above -90 dBFS fails.
//
// The references live in tessaroprocessor/tests/renderreferences/ (one text file per case: every 64th sample of both
// channels). To write them anew from the engine as it is built, after a change that is meant to change the sound:
//     TESSARO_WRITE_RENDER_REFERENCES=1 build/tessaroprocessor/tessaroprocessor_engine_tests
//         --gtest_filter='RenderComparison*'

#include "tessaroprocessor/tests/EngineHarness.h"
#include "tessaroprocessor/tests/EngineSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using enginetest::CEngineHarness;
using enginetest::SSettingRule;

constexpr float kRate = 48000.0f;
// 3.1 s of engine blocks of 48 samples.
constexpr int kBlocks = 3100;
constexpr int kStride = 64;
// -90 dBFS.
const float kTolerance = std::pow(10.0f, -90.0f / 20.0f);

struct SRenderCase
{
    const char* mName;
    std::vector<SSettingRule> mRules;
};

// The table of settings, each on top of the instrument's initial sound.
std::vector<SRenderCase> RenderCases()
{
    return {
        {"default", {}},
        {"heaviest", enginetest::HeaviestSettings()},
        {"legato_glide_modulation", enginetest::LegatoGlideModulationSettings()},
        // The main effects rack switched on with a tape echo in its first slot, in series and in parallel routing.
        {"effects_rack_on", {{"FX1_ModuleType", 3.0f / 18.0f}, {"FX1_[A-Za-z]+_DryWet", 0.5f}, {"FX_Enable", 1.0f}}},
        {"effects_rack_parallel",
         {{"FX1_ModuleType", 1.0f / 18.0f}, {"FX1_[A-Za-z]+_DryWet", 0.5f}, {"FX_Enable", 1.0f}, {"FX_Routing", 1.0f}}},
        // Both filters in.
        {"filters", {{"Filter_(FilterBypass|SplitBypass[0-9]*)", 0.0f}}},
    };
}

// The phrase: A3 at velocity 100, E4 at velocity 60 over it from 0.3 s, A3 up at 0.6 s, E4 up at 0.8 s, the release
// and tails, then after a silence A3 again from 2.6 s to 2.9 s (the engine wakes from idle); the modulation wheel
// sweeps all along. Every 64th sample of each channel, interleaved.
std::vector<float> RenderPhrase(CEngineHarness& engine)
{
    std::vector<float> samples;
    long frame = 0;
    for (int block = 0; block < kBlocks; ++block)
    {
        std::vector<Quorvel::Processor::MidiPacket> events;
        events.push_back(
            Quorvel::Processor::MakeMidiPacket(0xB0, 1, static_cast<uint8_t>(64.0 + 63.0 * std::sin(block * 0.01))));
        if (block == 0)
        {
            events.push_back(Quorvel::Processor::MakeMidiPacket(0x90, 57, 100));
        }
        else if (block == 300)
        {
            events.push_back(Quorvel::Processor::MakeMidiPacket(0x90, 64, 60));
        }
        else if (block == 600)
        {
            events.push_back(Quorvel::Processor::MakeMidiPacket(0x80, 57, 0));
        }
        else if (block == 800)
        {
            events.push_back(Quorvel::Processor::MakeMidiPacket(0x80, 64, 0));
        }
        else if (block == 2600)
        {
            events.push_back(Quorvel::Processor::MakeMidiPacket(0x90, 57, 100));
        }
        else if (block == 2900)
        {
            events.push_back(Quorvel::Processor::MakeMidiPacket(0x80, 57, 0));
        }
        engine.Block(events.data(), events.size());
        for (uint32_t i = 0; i < engine.Frames(); ++i, ++frame)
        {
            if (frame % kStride == 0)
            {
                samples.push_back(engine.Output(0)[i]);
                samples.push_back(engine.Output(1)[i]);
            }
        }
    }
    return samples;
}

std::string ReferencePath(const std::string& name)
{
    return std::string(TESSARO_RENDER_REFERENCE_DIR) + "/" + name + ".txt";
}

std::vector<float> ReadReference(const std::string& name)
{
    std::ifstream file(ReferencePath(name));
    std::vector<float> samples;
    std::string line;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] == '#')
        {
            continue;
        }
        std::istringstream fields(line);
        float left = 0.0f;
        float right = 0.0f;
        fields >> left >> right;
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

void WriteReference(const std::string& name, const std::vector<float>& samples)
{
    std::ofstream file(ReferencePath(name));
    file << "# Engine render of the comparison phrase, case " << name << ": every " << kStride << "th sample of "
         << kBlocks << " blocks, left right\n";
    char text[64];
    for (size_t i = 0; i + 1 < samples.size(); i += 2)
    {
        std::snprintf(text, sizeof(text), "%.9g %.9g\n", samples[i], samples[i + 1]);
        file << text;
    }
}

class RenderComparison : public testing::TestWithParam<SRenderCase>
{
};

TEST_P(RenderComparison, PhraseMatchesTheReferenceWithinMinus90dB)
{
    const SRenderCase& renderCase = GetParam();
    CEngineHarness engine(TESSARO_ENGINE_LIBRARY_PATH, kRate);
    ASSERT_TRUE(engine.IsReady()) << engine.Error();
    ASSERT_GT(engine.ApplyParameterFile(TESSARO_PARAMETER_FILE), 1000);
    enginetest::ApplySettings(engine, renderCase.mRules);
    const std::vector<float> rendered = RenderPhrase(engine);

    if (std::getenv("TESSARO_WRITE_RENDER_REFERENCES") != nullptr)
    {
        WriteReference(renderCase.mName, rendered);
        GTEST_SKIP() << "reference written: " << ReferencePath(renderCase.mName);
    }

    const std::vector<float> reference = ReadReference(renderCase.mName);
    ASSERT_EQ(reference.size(), rendered.size()) << "missing or short reference " << ReferencePath(renderCase.mName);
    float referencePeak = 0.0f;
    float worst = 0.0f;
    size_t worstAt = 0;
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(rendered[i])) << "sample " << i;
        referencePeak = std::max(referencePeak, std::fabs(reference[i]));
        const float difference = std::fabs(rendered[i] - reference[i]);
        if (difference > worst)
        {
            worst = difference;
            worstAt = i;
        }
    }
    // A reference of silence would prove nothing.
    EXPECT_GT(referencePeak, 0.01f);
    EXPECT_LE(worst, kTolerance) << "largest difference " << 20.0f * std::log10(worst) << " dBFS at stored sample "
                                 << worstAt << " (frame " << (worstAt / 2) * kStride << ", channel " << worstAt % 2
                                 << ")";
}

INSTANTIATE_TEST_SUITE_P(Settings, RenderComparison, testing::ValuesIn(RenderCases()),
                         [](const testing::TestParamInfo<SRenderCase>& info) { return std::string(info.param.mName); });

} // namespace
