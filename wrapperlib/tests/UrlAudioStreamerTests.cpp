// The audio preview streamer: the per-block fade, the seekable URL stream on local files, and a preview streamed from
// a file:// URL through load, switch, fade-in, stop and fade-out with the states reported on the message thread.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/UrlAudioStreamer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
// Writes a stereo WAV file of constant samples (left 0.5, right -0.25).
void WriteWav(const std::string& path, int frames)
{
    juce::File file(path);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> buffer(2, frames);
    buffer.clear();
    for (int k = 0; k < frames; ++k)
    {
        buffer.setSample(0, k, 0.5f);
        buffer.setSample(1, k, -0.25f);
    }
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

juce::MessageManager& Messages()
{
    return *juce::MessageManager::getInstance();
}
} // namespace

TEST(AudioCrossfader, FadesOncePerBlockAndReportsTheEndOfAFadeOut)
{
    AudioCrossfader fader;
    fader.Prepare(64, 48000.0);
    fader.Reset();
    fader.StartFadeIn();
    int blocks = 0;
    while (fader.GetGain() < 1.0f && blocks < 100)
    {
        fader.Advance();
        ++blocks;
    }
    EXPECT_EQ(blocks, 24);
    EXPECT_FALSE(fader.ConsumeFadeOutComplete());

    fader.StartFadeOut();
    blocks = 0;
    bool complete = false;
    while (!complete && blocks < 100)
    {
        fader.Advance();
        complete = fader.ConsumeFadeOutComplete();
        ++blocks;
    }
    EXPECT_TRUE(complete);
    EXPECT_LE(fader.GetGain(), 0.001f);
    EXPECT_EQ(blocks, 24);
    EXPECT_FALSE(fader.ConsumeFadeOutComplete()); // consumed once

    // Mixing at the current gain: mono gets the average, stereo duplicates a single source channel.
    fader.Reset();
    fader.StartFadeIn();
    for (int i = 0; i < 24; ++i)
    {
        fader.Advance();
    }
    juce::AudioBuffer<float> stereo(2, 4);
    stereo.clear();
    for (int k = 0; k < 4; ++k)
    {
        stereo.setSample(0, k, 1.0f);
        stereo.setSample(1, k, 0.5f);
    }
    float mono[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    fader.ProcessMono(stereo, mono, 4);
    EXPECT_FLOAT_EQ(mono[3], 1.0f);
    juce::AudioBuffer<float> single(1, 4);
    single.clear();
    single.setSample(0, 2, 0.8f);
    float left[4] = {};
    float right[4] = {};
    float* outputs[2] = {left, right};
    fader.ProcessStereo(single, outputs, 4);
    EXPECT_FLOAT_EQ(left[2], 0.8f);
    EXPECT_FLOAT_EQ(right[2], 0.8f);
}

TEST(PositionableURLInputStream, ReadsAndSeeksALocalFile)
{
    testsupport::TempDir dir{"tessaro_url_stream"};
    const std::string path = dir.Path() + "/data.bin";
    testsupport::WriteFile(path, std::string(2048, 'a') + std::string(2048, 'b'));
    PositionableURLStreamFactory factory;
    std::unique_ptr<juce::InputStream> stream = factory.CreateStream(juce::URL(juce::File(path)), 1000);
    ASSERT_NE(stream, nullptr);
    auto& positionable = dynamic_cast<PositionableURLInputStream&>(*stream);
    EXPECT_EQ(stream->getTotalLength(), 4096);
    const int requests = positionable.GetRequestCount();
    EXPECT_TRUE(stream->setPosition(0)); // the current position: no new request
    EXPECT_FALSE(stream->setPosition(4097));
    EXPECT_FALSE(stream->setPosition(-1));
    EXPECT_EQ(positionable.GetRequestCount(), requests);

    ASSERT_TRUE(stream->setPosition(3000));
    char byte = 0;
    EXPECT_EQ(stream->read(&byte, 1), 1);
    EXPECT_EQ(byte, 'b');
    EXPECT_EQ(stream->getPosition(), 3001);
    std::vector<char> rest(2000);
    EXPECT_EQ(stream->read(rest.data(), 2000), 1095);
    EXPECT_TRUE(stream->isExhausted());
    EXPECT_EQ(stream->read(rest.data(), 10), 0);

    // A missing file gives no length and an exhausted stream.
    std::unique_ptr<juce::InputStream> missing =
        factory.CreateStream(juce::URL(juce::File(dir.Path() + "/missing.bin")), 1000);
    EXPECT_EQ(missing->getTotalLength(), -1);
    EXPECT_TRUE(missing->isExhausted());
}

class UrlAudioStreamerTest : public ::testing::Test
{
protected:
    UrlAudioStreamerTest()
    {
        mStreamer.SetOnStateChanged([this](int state) { mStates.push_back(state); });
        mStreamer.SetOnFinished([this] { ++mFinished; });
    }
    // Runs audio blocks and the message loop until `done` (at most `maxBlocks` blocks); the last block's left channel
    // is in mLeft.
    template <typename Done>
    bool RunUntil(Done done, int channels = 2, int maxBlocks = 5000)
    {
        for (int i = 0; i < maxBlocks && !done(); ++i)
        {
            std::fill(mLeft.begin(), mLeft.end(), 0.0f);
            std::fill(mRight.begin(), mRight.end(), 0.0f);
            float* outputs[2] = {mLeft.data(), mRight.data()};
            mStreamer.Process(outputs, channels, 64);
            Messages().runDispatchLoopUntil(2);
        }
        return done();
    }

    // The message manager exists before the streamer's worker can post to it.
    juce::MessageManager& mMessages = Messages();
    testsupport::TempDir mDir{"tessaro_preview"};
    UrlAudioStreamer mStreamer{std::make_unique<AudioCrossfader>(), nullptr, std::make_unique<juce::WavAudioFormat>()};
    std::vector<int> mStates;
    int mFinished = 0;
    std::vector<float> mLeft = std::vector<float>(64);
    std::vector<float> mRight = std::vector<float>(64);
};

TEST_F(UrlAudioStreamerTest, PlayBeforePrepareReportsStopped)
{
    mStreamer.PlayUrl(juce::URL(juce::File(mDir.Path() + "/none.wav")).toString(false));
    mStreamer.Play(true);
    ASSERT_TRUE(RunUntil([&] { return mStates.size() >= 2; }));
    EXPECT_EQ(mStates, (std::vector<int>{UrlAudioStreamer::eLoading, UrlAudioStreamer::eStopped}));
}

TEST_F(UrlAudioStreamerTest, FailedLoadsReportStopped)
{
    mStreamer.Prepare(64, 48000.0);
    testsupport::WriteFile(mDir.Path() + "/noise.wav", std::string(4000, 'x'));
    for (const char* name : {"/missing.wav", "/noise.wav"})
    {
        mStates.clear();
        mStreamer.PlayUrl(juce::URL(juce::File(mDir.Path() + name)).toString(false));
        mStreamer.Play(true);
        ASSERT_TRUE(RunUntil([&] { return mStates.size() >= 2; })) << name;
        EXPECT_EQ(mStates.back(), UrlAudioStreamer::eStopped) << name;
        EXPECT_FALSE(mStreamer.IsPlaying());
    }
}

TEST_F(UrlAudioStreamerTest, StreamsAFileWithFadeInAndFadeOut)
{
    const std::string path = mDir.Path() + "/preview.wav";
    WriteWav(path, 48000);
    mStreamer.Prepare(64, 48000.0);
    const juce::String url = juce::URL(juce::File(path)).toString(false);
    mStreamer.PlayUrl(url);
    EXPECT_FALSE(mStreamer.IsPlaying()); // storing a URL does not start playback
    mStreamer.Play(true);
    ASSERT_TRUE(RunUntil([&] { return mStreamer.IsPlaying(); }));
    // Full gain after the fade-in: the preview's samples are added to the outputs.
    ASSERT_TRUE(RunUntil([&] { return std::abs(mLeft[63] - 0.5f) < 0.01f; }));
    EXPECT_NEAR(mRight[63], -0.25f, 0.01f);
    // One output channel receives the average of both preview channels.
    ASSERT_TRUE(RunUntil([&] { return std::abs(mLeft[10] - 0.125f) < 0.01f; }, 1));

    mStreamer.PlayUrl(url); // the same URL changes nothing
    mStreamer.Play(false);
    ASSERT_TRUE(RunUntil([&] { return mFinished == 1 && mStates.back() == UrlAudioStreamer::eStopped; }));
    EXPECT_FALSE(mStreamer.IsPlaying());
    EXPECT_EQ(mStreamer.GetActiveSlot(), -1);
    EXPECT_EQ(mStates,
              (std::vector<int>{UrlAudioStreamer::eLoading, UrlAudioStreamer::ePlaying, UrlAudioStreamer::eStopped}));
    // Nothing is mixed any more.
    RunUntil([] { return false; }, 2, 5);
    EXPECT_EQ(mLeft[63], 0.0f);
}

TEST(UrlAudioStreamerArguments, InvalidArgumentsAreIgnored)
{
    testsupport::LogCapture capture("internal error\n");
    UrlAudioStreamer streamer(std::make_unique<AudioCrossfader>(), nullptr);
    streamer.Prepare(0, 48000.0);
    streamer.Prepare(64, 0.0);
    float left[4] = {};
    float* outputs[1] = {left};
    streamer.Process(outputs, 0, 4);
    streamer.Process(outputs, 1, 0);
    streamer.Process(nullptr, 1, 4);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(capture.CountContaining("UrlAudioStreamer::Prepare() called with invalid buffer size: 0"), 1u);
    EXPECT_EQ(capture.CountContaining("UrlAudioStreamer::Prepare() called with invalid sample rate: 0"), 1u);
    EXPECT_EQ(capture.CountContaining("UrlAudioStreamer::Process() called with invalid channel count: 0"), 1u);
    EXPECT_EQ(capture.CountContaining("UrlAudioStreamer::Process() called with invalid sample count: 0"), 1u);
    EXPECT_EQ(capture.CountContaining("UrlAudioStreamer::Process() called with null output buffer"), 1u);
}
