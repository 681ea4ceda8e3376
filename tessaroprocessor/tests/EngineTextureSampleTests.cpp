// A user sample through the whole engine: a generated WAV file named to the engine by its data parameter, loaded in
// the background, played by the texture engine's sample layer and measured on the main outputs.

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/tests/EngineHarness.h"

#include "tessaroprocessor/testsupport/SignalMeasures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using enginetest::PeakAbs;
using enginetest::ZeroCrossingFrequency;
using enginetest::CEngineHarness;

// The sample layer's pitch reference: a sample plays at its own pitch on the key of this frequency.
constexpr double kMiddleC = 261.6256;

// A mono 16-bit PCM WAV file of `samples` at `rate`.
bool WriteWav(const std::string& path, const std::vector<float>& samples, uint32_t rate)
{
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (const float x : samples)
    {
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f))));
    }
    return static_cast<bool>(out);
}

class TextureSample
{
public:
    explicit TextureSample(float rate) : mEngine(TESSARO_ENGINE_LIBRARY_PATH, rate) {}

    bool IsReady() const { return mEngine.IsReady(); }
    const std::string& Error() const { return mEngine.Error(); }

    // Only the texture engine's sample layer reaches the outputs: the multimode engine and the sub are silent, the
    // texture engine plays its sample unshaped ("TextureAmount" 0) at full volume, the filter is bypassed and the
    // amplitude envelope opens at once. The multimode engine's "Octave" +1 undoes the octave the synthesizer plays
    // below the key.
    void SetUpPatch()
    {
        const std::pair<const char*, float> values[] = {
            {"Master Tune", 0.5f},
            {"VST3_PitchBend", 0.5f},
            {"OutputVolumeMultiModeEngine", 0.0f},
            {"SubVolume", 0.0f},
            {"CleanSubRouting", 0.0f},
            {"MultiModeEngine_Octave", 0.75f},
            {"MultiModeEngine_Coarse", 0.5f},
            {"MultiModeEngine_Fine", 0.5f},
            {"MultiModeEngine_Vibrato", 0.5f},
            {"MultiModeEngine_Mode", 1.0f},
            {"TextureEngine_Bypass", 0.0f},
            {"TextureEngine_Mode", 0.0f},
            {"TextureEngine_TextureMode", 0.0f},
            {"TextureEngine_TextureAmount", 0.0f},
            {"TextureEngine_Volume", 1.0f},
            {"AmpEnv_Attack", 0.0f},
            {"AmpEnv_Decay", 0.0f},
            {"AmpEnv_Sustain", 1.0f},
            {"AmpEnv_Release", 0.2f},
            {"Filter_FilterBypass", 1.0f},
        };
        for (const auto& [name, value] : values)
        {
            EXPECT_TRUE(mEngine.Set(name, value)) << name;
        }
    }

    // Names the sample file through the data parameter and renders blocks until the engine has taken the load
    // (bounded: about five seconds).
    bool LoadSample(const std::string& path)
    {
        const uint32_t id = mEngine.Id("TextureEngineSamplePath");
        if (id == kInvalidParameterId ||
            !mEngine.Processor().SetParameterData(id, path.data(), static_cast<uint32_t>(path.size())))
        {
            return false;
        }
        for (int attempt = 0; attempt < 5000; ++attempt)
        {
            mEngine.Block();
            if (!mEngine.Processor().IsLoading())
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void Set(const std::string& name, float normalized) { EXPECT_TRUE(mEngine.Set(name, normalized)) << name; }

    void Midi(uint8_t status, uint8_t note, uint8_t velocity)
    {
        mPending.push_back(MakeMidiPacket(status, note, velocity));
    }

    // Renders about `seconds` and returns the left output.
    std::vector<float> Render(double seconds)
    {
        std::vector<float> left;
        const auto blocks = static_cast<size_t>(std::ceil(seconds * mEngine.Rate() / mEngine.Frames()));
        for (size_t b = 0; b < blocks; ++b)
        {
            EXPECT_TRUE(mEngine.Block(mPending.data(), mPending.size()));
            mPending.clear();
            const auto& out = mEngine.Output(0);
            left.insert(left.end(), out.begin(), out.end());
        }
        return left;
    }

private:
    CEngineHarness mEngine;
    std::vector<MidiPacket> mPending;
};

class EngineTextureSample : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mFolder.Path().empty());
        // A sine of exactly 200 samples per cycle, 220 whole cycles, so that the looped sample has no seam.
        std::vector<float> sine(200 * 220);
        for (size_t i = 0; i < sine.size(); ++i)
        {
            sine[i] = 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 200.0));
        }
        mSamplePath = mFolder.Folder() + "sine.wav";
        ASSERT_TRUE(WriteWav(mSamplePath, sine, kFileRate));
    }

    static constexpr uint32_t kFileRate = 44100;
    static constexpr double kFileFrequency = kFileRate / 200.0;
    testsupport::TempDir mFolder{"tessaro_texture"};
    std::string mSamplePath;
};

// The sample plays at its own pitch times F[key] / middle C, F the equal-tempered note table, and releases to
// silence after the note-off. The layer follows the multimode engine's transposition: untransposed, it plays the note
// the synthesizer plays, an octave below the key.
TEST_F(EngineTextureSample, TheSamplePlaysAtTheKeyPitchAndReleasesToSilence)
{
    struct SCase
    {
        float mRate;
        float mOctave; // normalized "MultiModeEngine_Octave": 0.75 is +1, 0.5 is 0
        int mKeyShift; // semitones from the key to the pitch heard
    };
    const SCase cases[] = {{44100.0f, 0.75f, 0}, {48000.0f, 0.75f, 0}, {96000.0f, 0.75f, 0}, {48000.0f, 0.5f, -12}};
    for (const SCase& c : cases)
    {
        TextureSample engine(c.mRate);
        ASSERT_TRUE(engine.IsReady()) << engine.Error();
        engine.SetUpPatch();
        engine.Set("MultiModeEngine_Octave", c.mOctave);
        ASSERT_TRUE(engine.LoadSample(mSamplePath)) << c.mRate;
        for (const uint8_t note : {36, 60, 69, 96})
        {
            const std::string what = "note " + std::to_string(note) + " at " + std::to_string(c.mRate) + ", octave " +
                                     std::to_string(c.mOctave);
            const double key = 440.0 * std::exp2((note + c.mKeyShift - 69) / 12.0);
            const double expected = kFileFrequency * key / kMiddleC;
            engine.Midi(0x90, note, 100);
            const std::vector<float> held = engine.Render(0.6);
            const size_t from = held.size() / 2;
            const double measured = ZeroCrossingFrequency(held, c.mRate, from);
            ASSERT_GT(measured, 0.0) << what;
            EXPECT_NEAR(1200.0 * std::log2(measured / expected), 0.0, 3.0) << what;
            EXPECT_GT(PeakAbs(held, from, held.size()), 0.05f) << what;

            engine.Midi(0x80, note, 0);
            const std::vector<float> released = engine.Render(2.0);
            EXPECT_TRUE(std::all_of(released.begin(), released.end(), [](float v) { return std::isfinite(v); }));
            EXPECT_GT(PeakAbs(released, 0, static_cast<size_t>(0.01 * c.mRate)), 1e-3f) << what;
            EXPECT_LT(PeakAbs(released, released.size() - released.size() / 8, released.size()), 1e-4f) << what;
        }
    }
}

// A path that names no regular file is a failed load: the layer loses its sample and the outputs stay silent.
TEST_F(EngineTextureSample, APathWithoutARegularFileLeavesTheLayerSilent)
{
    const std::string folder = mFolder.Folder() + "folder.wav";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = mFolder.Folder() + "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string cases[] = {mFolder.Folder() + "missing.wav", folder, fifo};
    for (const std::string& path : cases)
    {
        SCOPED_TRACE(path);
        TextureSample engine(48000.0f);
        ASSERT_TRUE(engine.IsReady()) << engine.Error();
        engine.SetUpPatch();
        ASSERT_TRUE(engine.LoadSample(mSamplePath));
        engine.Midi(0x90, 60, 100);
        EXPECT_GT(PeakAbs(engine.Render(0.3), 0, SIZE_MAX), 0.05f) << "the good sample sounds";
        engine.Midi(0x80, 60, 0);
        engine.Render(1.0);

        ASSERT_TRUE(engine.LoadSample(path)) << "the load ends";
        engine.Midi(0x90, 60, 100);
        EXPECT_EQ(PeakAbs(engine.Render(0.3), 0, SIZE_MAX), 0.0f);
    }
}

} // namespace
