#include "tessaroprocessor/core/Tessaro.h"

#include "basictools/tests/TestSupport.h"
#include "tessaroprocessor/platform/SndFileBinding.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Quorvel::dsp;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A breakpoint list announcing `count` points in `size` bytes.
std::vector<uint8_t> Breakpoints(uint32_t count, size_t size)
{
    std::vector<uint8_t> data(size, 0);
    std::memcpy(data.data(), &count, sizeof(count));
    return data;
}

TEST(TranceGateTies, RunsFollowTheTieFlagsAndStopAtTheLastStep)
{
    struct SCase
    {
        const char* mName;
        uint32_t mSteps;
        std::vector<uint32_t> mTied; // zero-based steps with a tie flag
        std::vector<float> mLengths;
        std::vector<float> mPositions;
    };
    const SCase cases[] = {
        {"no ties", 4, {}, {1, 1, 1, 1}, {0, 0, 0, 0}},
        {"ties on the last two of 8", 8, {6, 7}, {1, 1, 1, 1, 1, 1, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"two ties join three steps", 5, {0, 1}, {3, 3, 3, 1, 1}, {0, 1, 2, 0, 0}},
        {"all tied", 3, {0, 1, 2}, {3, 3, 3}, {0, 1, 2}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        std::array<uint8_t, 32> ties{};
        for (uint32_t step : c.mTied)
        {
            ties[step] = 1;
        }
        std::array<float, 32> lengths{};
        std::array<float, 32> positions{};
        lengths.fill(-1.0f);
        positions.fill(-1.0f);
        Tessaro::ComputeTieRuns(ties.data(), c.mSteps, lengths.data(), positions.data());
        for (uint32_t i = 0; i < c.mSteps; ++i)
        {
            EXPECT_EQ(lengths[i], c.mLengths[i]) << i;
            EXPECT_EQ(positions[i], c.mPositions[i]) << i;
        }
        EXPECT_EQ(lengths[c.mSteps], -1.0f) << "nothing written past the step count";
    }
}

class TessaroData : public ::testing::Test
{
protected:
    void SetUp() override { mSynth = std::make_unique<Tessaro>(); }
    Tessaro& Synth() { return *mSynth; }

    std::unique_ptr<Tessaro> mSynth;
};

TEST_F(TessaroData, SizesAreCheckedPerKind)
{
    const std::vector<uint8_t> pattern(32, 1);
    const std::vector<uint8_t> shortPattern(31, 1);
    const std::vector<uint8_t> path256(256, 'a');
    const std::vector<uint8_t> path257(257, 'a');
    const std::vector<uint8_t> order{0, 1, 2};
    struct SCase
    {
        uint32_t mId;
        std::vector<uint8_t> mData;
        bool mAccepted;
    };
    const SCase cases[] = {
        {108472, pattern, true},       // main slot 1 steps
        {108483, shortPattern, false}, // main slot 12 steps
        {108484, pattern, true},       // main slot 1 ties
        {108495, {}, false},           // main slot 12 ties without data
        {108561, pattern, true},       // sub slot 1 steps
        {108640, std::vector<uint8_t>(33, 0), false},
        {108507, Breakpoints(0, 4), true}, // empty function
        {108512, Breakpoints(3, 30), false},
        {108512, Breakpoints(3, 40), true},
        {108518, Breakpoints(1, 16), true}, // aftertouch remap curve
        {108513, std::vector<uint8_t>(3, 0), false},
        {108521, order, true},
        {108522, {}, true},
        {108524, order, true},
        {108525, order, true},
        {108547, order, true},
        {108548, order, true},
        {46658, path256, true},
        {46658, path257, false},
        {108407, order, false}, // a plain parameter
        {108690, order, false},
        {0, order, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mId);
        EXPECT_EQ(Synth().SetParameterData(c.mId, c.mData.empty() ? nullptr : c.mData.data(),
                                           static_cast<uint32_t>(c.mData.size())),
                  c.mAccepted);
    }
    // A size without data is refused.
    EXPECT_FALSE(Synth().SetParameterData(108472, nullptr, 32));
}

TEST_F(TessaroData, TheCuePathIsIgnoredWhileTheEditorIsHidden)
{
    const std::vector<uint8_t> path = Bytes("/tmp/cue.wav");
    EXPECT_TRUE(Synth().SetParameterData(108545, path.data(), static_cast<uint32_t>(path.size())));
    EXPECT_TRUE(Synth().GetCuePath().empty());
    EXPECT_EQ(Synth().GetSampleManager().GetRequestMask(), 0u);
}

TEST_F(TessaroData, TheTextureSamplePathIsLoadedAndReachesTheTextureEngine)
{
    testsupport::TempDir folder("tessaro_data");
    const std::string file = folder.Folder() + "texture.wav";
    {
        platform::SndFileLibrary library;
        ASSERT_TRUE(library.IsLoaded());
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* handle = library.sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(handle, nullptr);
        const std::vector<float> frames(441, 0.25f);
        library.sf_writef_float(handle, frames.data(), 441);
        library.sf_close(handle);
    }
    const std::vector<uint8_t> path = Bytes(file);
    ASSERT_TRUE(Synth().SetParameterData(108544, path.data(), static_cast<uint32_t>(path.size())));
    auto& manager = Synth().GetSampleManager();
    EXPECT_EQ(manager.GetRequestedPath(0), path);
    EXPECT_TRUE(Synth().IsLoading());

    Synth().ProcessPendingEvents();
    for (int i = 0; i < 5000 && manager.GetResourceManager().GetAudioQueue().GetCount() == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto& player = Synth().GetChild<eChildTextureEngine>().GetSamplePlayer();
    EXPECT_EQ(player.GetSample(0), nullptr);
    Synth().ProcessPendingEvents();
    ASSERT_NE(manager.GetSample(0), nullptr);
    EXPECT_EQ(manager.GetSample(0)->mFrameCount, 441u);
    EXPECT_EQ(manager.GetSample(0)->mChannel0[100], 0.25f);
    EXPECT_EQ(player.GetSample(0), manager.GetSample(0).get());
    EXPECT_FALSE(Synth().IsLoading());

    // The cue asks for the same file: it shares the texture engine's sample.
    Synth().RequestCueSample(path);
    EXPECT_EQ(manager.GetSample(1), manager.GetSample(0));
}

// A wavetable request counts as loading until both oscillators have taken the new table over.
TEST_F(TessaroData, AWavetableRequestIsLoadingUntilItsTableIsTakenOver)
{
    EXPECT_FALSE(Synth().IsLoading());
    const std::vector<uint8_t> path = Bytes("/nonexistent/table.wav");
    ASSERT_TRUE(Synth().SetParameterData(46658, path.data(), static_cast<uint32_t>(path.size())));
    EXPECT_TRUE(Synth().IsLoading());
    EXPECT_EQ(Synth().GetSampleManager().GetRequestMask(), 0u);

    auto& engine = Synth().GetChild<eChildMultiModeEngine>();
    for (int i = 0; i < 2000 && Synth().IsLoading(); ++i)
    {
        engine.UpdateWavetables();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(engine.IsWavetableLoading());
    EXPECT_FALSE(Synth().IsLoading());
}

} // namespace
