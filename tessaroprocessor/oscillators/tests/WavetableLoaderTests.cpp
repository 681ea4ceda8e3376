#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/oscillators/WavetableLoader.h"
#include "tessaroprocessor/platform/SndFileBinding.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

using namespace Quorvel::dsp;

namespace
{

constexpr uint32_t N = kWavetableCycleLength;

// Writes a float WAV file of `frames` frames; sample(frame, channel) gives the values.
void WriteWave(const std::string& path, int channels, int frames, const std::function<float(int, int)>& sample)
{
    static platform::SndFileLibrary library;
    ASSERT_TRUE(library.IsLoaded());
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = library.sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> interleaved(static_cast<size_t>(channels) * frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[static_cast<size_t>(i) * channels + c] = sample(i, c);
    EXPECT_EQ(library.sf_writef_float(file, interleaved.data(), frames), frames);
    EXPECT_EQ(library.sf_close(file), 0);
}

std::vector<float> Harmonic(double h, double amplitude = 1.0)
{
    std::vector<float> cycle(N);
    for (uint32_t j = 0; j < N; ++j)
        cycle[j] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * h * j / N));
    return cycle;
}

// Sine and cosine amplitudes of harmonic h in a cycle.
std::pair<double, double> Components(const float* cycle, double h)
{
    double s = 0.0;
    double c = 0.0;
    for (uint32_t j = 0; j < N; ++j)
    {
        s += cycle[j] * std::sin(2.0 * std::numbers::pi * h * j / N);
        c += cycle[j] * std::cos(2.0 * std::numbers::pi * h * j / N);
    }
    return {2.0 * s / N, 2.0 * c / N};
}

// Gain of level l's kernel at harmonic h, from its half-kernel.
double KernelGain(uint32_t level, double h)
{
    const std::span<const float> c = WavetableLoader::HalfKernel(level);
    double gain = c[0];
    for (size_t i = 1; i < c.size(); ++i)
        gain += 2.0 * c[i] * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) * h / N);
    return gain;
}

bool WaitIdle(WavetableLoader& loader)
{
    for (int i = 0; i < 2000 && loader.loadRequest.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return loader.loadRequest.load() == 0;
}

} // namespace

// Level, a harmonic kept within 1 %, the harmonic near the -6 dB point, the first harmonic kept below -60 dB.
struct SLevelCase
{
    uint32_t level;
    uint32_t fftSize;
    int pass;
    int half;
    int stop;
};

TEST(WavetableBandLimiting, EachLevelPassesAndStopsItsHarmonics)
{
    const SLevelCase cases[] = {{1, 4096, 467, 504, 554}, {2, 4096, 233, 252, 278}, {3, 4096, 116, 126, 139},
                                {4, 4096, 58, 63, 70},    {5, 8192, 28, 31, 35},    {6, 8192, 14, 16, 18},
                                {7, 16384, 7, 8, 9},      {8, 32768, 3, 4, 5}};
    MipFFTContext context;
    auto frame = std::make_unique<WavetableFrame>();
    for (const SLevelCase& c : cases)
    {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(WavetableLoader::KernelFftSize(c.level), c.fftSize);
        EXPECT_EQ(WavetableLoader::HalfKernel(c.level).size(), WavetableLoader::kHalfKernelLengths[c.level - 1]);
        EXPECT_NEAR(KernelGain(c.level, 0.0), 1.0, 0.005);
        for (int h = 0; h <= c.pass; ++h)
            ASSERT_NEAR(KernelGain(c.level, h), 1.0, 0.01) << h;
        // The -6 dB point lies within three harmonics of the one named.
        EXPECT_GT(KernelGain(c.level, c.half - 3), 0.5);
        EXPECT_LT(KernelGain(c.level, c.half + 3), 0.5);
        for (int h = c.stop; h <= 1024; ++h)
            ASSERT_LT(std::fabs(KernelGain(c.level, h)), 1e-3) << h;

        // On the signal: a sine at the pass harmonic keeps amplitude and phase, one at the stop harmonic vanishes.
        const std::vector<float> pass = Harmonic(c.pass);
        WavetableLoader::ComputeFrameMipMaps(*frame, pass.data(), context);
        const auto [sinPass, cosPass] = Components(frame->Level(c.level), c.pass);
        EXPECT_NEAR(sinPass, KernelGain(c.level, c.pass), 1e-3);
        EXPECT_NEAR(cosPass, 0.0, 1e-3);
        const std::vector<float> stop = Harmonic(c.stop);
        WavetableLoader::ComputeFrameMipMaps(*frame, stop.data(), context);
        for (uint32_t j = 0; j < N; ++j)
            ASSERT_LT(std::fabs(frame->Level(c.level)[j]), 2e-3f) << j;
    }
}

TEST(WavetableBandLimiting, LevelZeroIsTheCycleAndConstantsStayConstant)
{
    MipFFTContext context;
    auto frame = std::make_unique<WavetableFrame>();
    const std::vector<float> h600 = Harmonic(600, 0.8);
    WavetableLoader::ComputeFrameMipMaps(*frame, h600.data(), context);
    for (uint32_t j = 0; j < N; ++j)
        ASSERT_EQ(frame->Level(0)[j], h600[j]);
    for (uint32_t level = 1; level < kWavetableMipLevels; ++level)
        for (uint32_t j = 0; j < N; ++j)
            ASSERT_LT(std::fabs(frame->Level(level)[j]), 0.8f * 1e-3f) << level << " " << j;

    const std::vector<float> constant(N, 0.5f);
    WavetableLoader::ComputeFrameMipMaps(*frame, constant.data(), context);
    for (uint32_t level = 1; level < kWavetableMipLevels; ++level)
    {
        const float expected = static_cast<float>(0.5 * KernelGain(level, 0.0));
        for (uint32_t j = 0; j < N; j += 97)
            ASSERT_NEAR(frame->Level(level)[j], expected, 1e-4f) << level;
    }
}

TEST(WavetableLoader, EmptyPathGivesTheBuiltInTable)
{
    WavetableLoader loader;
    loader.LoadFile();
    ASSERT_EQ(loader.frames.size(), kWavetableDefaultFrames);
    const float* sine = loader.frames[0].Level(0);
    for (uint32_t j = 0; j < N; ++j)
        ASSERT_NEAR(sine[j], std::sin(2.0 * std::numbers::pi * j / N), 1e-6) << j;
    const auto [s8, c8] = Components(loader.frames[0].Level(8), 1);
    EXPECT_NEAR(s8, KernelGain(8, 1), 0.005);
    EXPECT_NEAR(c8, 0.0, 1e-3);
    // Triangle, falling ramp in pairs, square.
    EXPECT_FLOAT_EQ(loader.frames[1].Level(0)[512], 1.0f);
    EXPECT_FLOAT_EQ(loader.frames[1].Level(0)[1536], -1.0f);
    EXPECT_FLOAT_EQ(loader.frames[2].Level(0)[0], loader.frames[2].Level(0)[1]);
    EXPECT_FLOAT_EQ(loader.frames[2].Level(0)[0], 1.0f - 1.0f / 1024.0f);
    EXPECT_FLOAT_EQ(loader.frames[2].Level(0)[2047], -1.0f + 1.0f / 1024.0f);
    EXPECT_FLOAT_EQ(loader.frames[3].Level(0)[1023], 1.0f);
    EXPECT_FLOAT_EQ(loader.frames[3].Level(0)[1024], -1.0f);
}

struct SFileCase
{
    const char* name;
    int channels;
    int frames;
    size_t expectedFrames;
    bool builtIn;
};

TEST(WavetableLoader, FilesAreCutIntoWholeCycles)
{
    testsupport::TempDir folder("tessaro_wavetable");
    // Channel 0: a ramp that names its sample index; channel 1 the negated ramp; channel 2 constant.
    const auto sample = [](int i, int c) { return c == 0 ? (i % 4096) / 4096.0f : (c == 1 ? -0.5f : 0.25f); };
    const SFileCase cases[] = {
        {"short.wav", 1, 2047, kWavetableDefaultFrames, true},
        {"one.wav", 1, 2048, 1, false},
        {"two.wav", 1, 5000, 2, false},
        {"long.wav", 1, 600000, kWavetableMaxFrames, false},
        {"stereo.wav", 2, 3 * 2048 + 5, 3, false},
        {"three.wav", 3, 4096, 2, false},
    };
    testsupport::LogCapture log("audio_engine error\n");
    WavetableLoader loader;
    for (const SFileCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = folder.Path() + "/" + c.name;
        WriteWave(file, c.channels, c.frames, sample);
        loader.path = file;
        loader.LoadFile();
        ASSERT_EQ(loader.frames.size(), c.expectedFrames);
        const float* first = loader.frames[0].Level(0);
        const float* last = loader.frames.back().Level(0);
        if (c.builtIn)
        {
            EXPECT_NEAR(first[512], 1.0f, 1e-6f);
            EXPECT_EQ(log.CountContaining(std::string("no usable wavetable in ") + file), 1u);
        }
        else if (c.channels == 3)
        {
            EXPECT_EQ(first[100], 0.0f);
            EXPECT_EQ(last[2047], 0.0f);
        }
        else
        {
            const size_t lastStart = (c.expectedFrames - 1) * N;
            EXPECT_EQ(first[100], 100.0f / 4096.0f);
            EXPECT_EQ(last[2047], ((lastStart + 2047) % 4096) / 4096.0f);
        }
    }
}

TEST(WavetableLoader, MissingFileGivesTheBuiltInTableAndSaysSo)
{
    testsupport::LogCapture log("audio_engine error\n");
    testsupport::TempDir folder("tessaro_wavetable");
    WavetableLoader loader;
    loader.path = folder.Path() + "/missing.wav";
    folder.Write("garbage.wav", "not a sound file at all");
    for (const std::string& file : {folder.Path() + "/missing.wav", folder.Path() + "/garbage.wav"})
    {
        loader.path = file;
        loader.LoadFile();
        ASSERT_EQ(loader.frames.size(), kWavetableDefaultFrames);
        EXPECT_EQ(log.CountContaining("no usable wavetable in " + file + ", using the built-in table"), 1u);
    }
    EXPECT_GE(log.CountContaining("libsndfile error: "), 2u);
}

TEST(WavetableLoader, PortionsSplitTheFramesInQuarters)
{
    struct SCase
    {
        size_t count;
        std::array<size_t, 4> sizes;
    };
    const SCase cases[] = {{1, {1, 0, 0, 0}}, {2, {1, 1, 0, 0}}, {3, {1, 1, 1, 0}},      {4, {1, 1, 1, 1}},
                           {5, {2, 2, 1, 0}}, {7, {2, 2, 2, 1}}, {256, {64, 64, 64, 64}}};
    for (const SCase& c : cases)
    {
        const auto portions = WavetableLoader::PlanPortions(c.count);
        size_t next = 0;
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(portions[i].begin, next) << c.count;
            EXPECT_EQ(portions[i].end - portions[i].begin, c.sizes[i]) << c.count << " portion " << i;
            next = portions[i].end;
        }
        EXPECT_EQ(next, c.count);
    }
}

TEST(WavetableLoader, LoadsOnItsThreadAndTheOwnerSwapsWithoutAllocating)
{
    testsupport::TempDir folder("tessaro_wavetable");
    const std::string five = folder.Path() + "/five.wav";
    const std::string three = folder.Path() + "/three.wav";
    WriteWave(five, 1, 5 * 2048, [](int i, int) { return std::sin(2.0f * std::numbers::pi_v<float> * i / 2048.0f); });
    WriteWave(three, 1, 3 * 2048, [](int i, int) { return i < 3000 ? 0.5f : -0.5f; });

    WavetableLoader loader;
    WavetableFrames front;
    front.reserve(1);
    const std::string paths[] = {five, three};
    for (const std::string& path : paths)
    {
        {
            enginetest::CAllocationCounter counter;
            ASSERT_EQ(loader.loadRequest.load(), 0);
            loader.path.assign(path);
            loader.loadRequest.store(1);
            EXPECT_EQ(counter.Count(), 0u);
        }
        ASSERT_TRUE(WaitIdle(loader));
        {
            enginetest::CAllocationCounter counter;
            front.swap(loader.frames);
            if (!loader.frames.empty())
                loader.freeRequest.store(true);
            EXPECT_EQ(counter.Count(), 0u);
        }
    }
    ASSERT_EQ(front.size(), 3u);
    EXPECT_EQ(front[0].Level(0)[0], 0.5f);
    EXPECT_EQ(front[1].Level(0)[2048 - 1], -0.5f);
    // The five-frame table given back is freed on the loader thread.
    for (int i = 0; i < 400 && loader.freeRequest.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(loader.freeRequest.load());
    EXPECT_TRUE(loader.frames.empty());
    EXPECT_EQ(loader.frames.capacity(), 0u);
}

TEST(WavetableLoader, ASmallerTableReleasesTheSpareFrames)
{
    WavetableLoader loader;
    std::vector<float> cycles(5 * N, 0.25f);
    loader.ComputeMipMaps(cycles.data(), 5);
    ASSERT_EQ(loader.frames.size(), 5u);
    loader.ComputeMipMaps(cycles.data(), 3);
    EXPECT_EQ(loader.frames.size(), 3u);
    EXPECT_EQ(loader.frames.capacity(), 3u);
    for (const WavetableFrame& frame : loader.frames)
        EXPECT_NEAR(frame.Level(5)[1000], 0.25f, 0.002f);
}
