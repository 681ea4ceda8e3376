#include "wrapperlib/src/VST3/UrlAudioStreamer.h"
#include "basictools/CallbackGuard.h"

#include "basictools/Log.h"

#include <cmath>
#include <utility>

namespace Quorvel::WrapperLib
{

namespace
{
// Serialises the streamer's log lines.
std::mutex gStreamerLogMutex;

template <typename... Values>
void StreamerLog(int32_t level, const Values&... values)
{
    const std::lock_guard lock(gStreamerLogMutex);
    CLog::GetInstance()->LogValues("internal", level, values...);
}

constexpr float kAudibleThreshold = 0.001f;
} // namespace

// --- AudioCrossfader ------------------------------------------------------------------------------------------------

void AudioCrossfader::Prepare(int /*blockSize*/, double sampleRate)
{
    mGain.reset(sampleRate, mFadeTimeFactor);
    mGain.setCurrentAndTargetValue(mGain.getTargetValue());
}

void AudioCrossfader::Reset()
{
    mGain.setCurrentAndTargetValue(0.0f);
    mFadeOutRequested = false;
    mFadeInRequested = false;
    mFadeOutComplete = false;
    mAudible = true;
}

void AudioCrossfader::Advance()
{
    if (mFadeOutRequested.exchange(false))
    {
        mGain.setTargetValue(0.0f);
        mFadeOutComplete = false;
    }
    if (mFadeInRequested.exchange(false))
    {
        mGain.setTargetValue(1.0f);
        mAudible = true;
    }
    const float value = mGain.getNextValue();
    if (mAudible && value <= kAudibleThreshold)
    {
        mFadeOutComplete = true;
        mAudible = false;
    }
    else if (value > kAudibleThreshold)
    {
        mAudible = true;
    }
}

void AudioCrossfader::ProcessStereo(const juce::AudioBuffer<float>& source, float** outputs, int numSamples)
{
    if (source.getNumChannels() < 1)
    {
        return;
    }
    const float gain = GetGain();
    const float* left = source.getReadPointer(0);
    const float* right = source.getReadPointer(source.getNumChannels() > 1 ? 1 : 0);
    for (int k = 0; k < numSamples; ++k)
    {
        outputs[0][k] += left[k] * gain;
        outputs[1][k] += right[k] * gain;
    }
}

void AudioCrossfader::ProcessMono(const juce::AudioBuffer<float>& source, float* output, int numSamples)
{
    if (source.getNumChannels() < 1)
    {
        return;
    }
    const float gain = GetGain();
    const float* left = source.getReadPointer(0);
    const float* right = source.getReadPointer(source.getNumChannels() > 1 ? 1 : 0);
    for (int k = 0; k < numSamples; ++k)
    {
        output[k] += (left[k] + right[k]) * gain * 0.5f;
    }
}

// --- PositionableURLInputStream -------------------------------------------------------------------------------------

PositionableURLInputStream::PositionableURLInputStream(juce::URL url, int timeoutMs)
    : mUrl(std::move(url)), mTimeoutMs(timeoutMs)
{
}

juce::URL::InputStreamOptions PositionableURLInputStream::MakeOptions() const
{
    return juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
        .withConnectionTimeoutMs(mTimeoutMs)
        .withNumRedirectsToFollow(5);
}

std::unique_ptr<juce::InputStream> PositionableURLInputStream::OpenStream(const juce::URL::InputStreamOptions& options)
{
    ++mRequestCount;
    return mUrl.createInputStream(options);
}

void PositionableURLInputStream::Open()
{
    // A stream that reports a length gives it; a local file reports its size without any request header.
    const auto lengthOf = [](const std::unique_ptr<juce::InputStream>& stream) -> juce::int64
    { return stream != nullptr ? stream->getTotalLength() : -1; };
    std::unique_ptr<juce::InputStream> head = OpenStream(MakeOptions().withHttpRequestCmd("HEAD"));
    if (head == nullptr)
    {
        head = OpenStream(MakeOptions());
    }
    mTotalLength = lengthOf(head);
    head.reset();
    mStream = OpenStream(MakeOptions());
    mExhausted = mStream == nullptr;
}

int PositionableURLInputStream::read(void* destBuffer, int maxBytesToRead)
{
    if (mExhausted || mStream == nullptr)
    {
        return 0;
    }
    const int got = mStream->read(destBuffer, maxBytesToRead);
    if (got > 0)
    {
        mPosition += got;
    }
    if (got <= 0 || (mTotalLength >= 1 && mPosition >= mTotalLength))
    {
        mExhausted = true;
    }
    return got > 0 ? got : 0;
}

bool PositionableURLInputStream::setPosition(juce::int64 newPosition)
{
    if (newPosition < 0 || (mTotalLength >= 1 && newPosition > mTotalLength))
    {
        return false;
    }
    if (newPosition == mPosition && mStream != nullptr)
    {
        return true;
    }
    mStream.reset();
    mStream = OpenStream(
        MakeOptions().withExtraHeaders("Range: bytes=" + juce::String(static_cast<juce::int64>(newPosition)) + "-"));
    // Only a web server honours the range; any other stream is positioned directly.
    if (mStream != nullptr && dynamic_cast<juce::WebInputStream*>(mStream.get()) == nullptr &&
        !mStream->setPosition(newPosition))
    {
        mStream.reset();
    }
    if (mStream == nullptr)
    {
        mExhausted = true;
        return false;
    }
    mPosition = newPosition;
    mExhausted = mTotalLength >= 1 && mPosition >= mTotalLength;
    return true;
}

std::unique_ptr<juce::InputStream> PositionableURLStreamFactory::CreateStream(const juce::URL& url, int timeoutMs)
{
    auto stream = std::make_unique<PositionableURLInputStream>(url, timeoutMs);
    stream->Open();
    return stream;
}

// --- UrlAudioStreamer -----------------------------------------------------------------------------------------------

UrlAudioStreamer::UrlAudioStreamer(std::unique_ptr<IAudioEffect> crossfader, std::unique_ptr<IStreamFactory> factory,
                                   std::unique_ptr<juce::AudioFormat> format)
    : mStreamingThread(std::make_unique<juce::TimeSliceThread>("Streaming Thread")), mFormat(std::move(format)),
      mCrossfader(std::move(crossfader)), mStreamFactory(std::move(factory))
{
    if (mStreamFactory == nullptr)
    {
        mStreamFactory = std::make_unique<PositionableURLStreamFactory>();
    }
#if JUCE_USE_MP3AUDIOFORMAT
    if (mFormat == nullptr)
    {
        mFormat = std::make_unique<juce::MP3AudioFormat>();
    }
#endif
    mStreamingThread->startThread();
}

UrlAudioStreamer::~UrlAudioStreamer()
{
    mAbortLoading = true;
    {
        const std::lock_guard lock(mLoaderMutex);
        if (mLoaderThread.joinable())
        {
            mLoaderThread.join();
        }
    }
    mActiveSlot = -1;
    mPendingSlot = -1;
    ReleaseSlot(0);
    ReleaseSlot(1);
    mStreamingThread->stopThread(1000);
    cancelPendingUpdate();
    if (juce::PositionableAudioSource* retired = mRetiredSource.exchange(nullptr))
    {
        retired->releaseResources();
        delete retired;
    }
}

juce::URL UrlAudioStreamer::GetUrl() const
{
    const std::lock_guard lock(mUrlMutex);
    return mUrl;
}

void UrlAudioStreamer::Prepare(int blockSize, double sampleRate)
{
    if (blockSize <= 0)
    {
        StreamerLog(CLog::eError, "UrlAudioStreamer::Prepare() called with invalid buffer size: ", blockSize);
        return;
    }
    if (sampleRate <= 0.0)
    {
        StreamerLog(CLog::eError, "UrlAudioStreamer::Prepare() called with invalid sample rate: ", sampleRate);
        return;
    }
    const std::lock_guard bufferLock(mBufferMutex);
    mBlockSize = blockSize;
    mSampleRate = sampleRate;
    mScratch.setSize(2, blockSize);
    if (mCrossfader != nullptr)
    {
        mCrossfader->Prepare(blockSize, sampleRate);
    }
    const std::lock_guard sourcesLock(mSourcesMutex);
    for (auto& slot : mSources)
    {
        if (juce::PositionableAudioSource* source = slot.load())
        {
            source->prepareToPlay(blockSize, sampleRate);
        }
    }
}

void UrlAudioStreamer::PlayUrl(const juce::String& text)
{
    const juce::URL url(text);
    {
        const std::lock_guard lock(mUrlMutex);
        if (url.toString(false) == mUrl.toString(false))
        {
            return;
        }
        mUrl = url;
    }
    if (mIsPlaying)
    {
        Play(true);
    }
}

void UrlAudioStreamer::Play(bool play)
{
    mAbortLoading = true;
    if (!play)
    {
        if (mCrossfader != nullptr)
        {
            mCrossfader->StartFadeOut();
        }
        return;
    }
    {
        const std::lock_guard lock(mLoaderMutex);
        if (mLoaderThread.joinable())
        {
            mLoaderThread.join();
        }
    }
    if (mCrossfader != nullptr)
    {
        mCrossfader->Reset();
    }
    PostState(eLoading);
    const int target = mActiveSlot.load() == 0 ? 1 : 0;
    {
        const std::lock_guard lock(mSourcesMutex);
        // A finished load that still waits for the switch is dropped with its source.
        int pending = target;
        mPendingSlot.compare_exchange_strong(pending, -1);
        ReleaseSlot(target);
    }
    const juce::URL url = GetUrl();
    mAbortLoading = false;
    const std::lock_guard lock(mLoaderMutex);
    mLoaderThread = std::thread([this, url, target] { LoadUrlAsync(url, target); });
}

void UrlAudioStreamer::LoadUrlAsync(juce::URL url, int slot)
{
    if (mAbortLoading)
    {
        return;
    }
    const int blockSize = mBlockSize.load();
    const double sampleRate = mSampleRate.load();
    if (blockSize <= 0 || sampleRate <= 0.0)
    {
        StreamerLog(CLog::eError, "UrlAudioStreamer::LoadUrlAsync() called before Prepare() - aborting load. Please "
                                  "call Prepare() before Play().");
        PostState(eStopped);
        return;
    }
    std::unique_ptr<juce::InputStream> stream = mStreamFactory->CreateStream(url, kConnectTimeoutMs);
    if (stream == nullptr)
    {
        StreamerLog(CLog::eError, "Cannot connect to url ", url.toString(true).toStdString());
        PostState(eStopped);
        return;
    }
    if (mAbortLoading)
    {
        return;
    }
    if (stream->getTotalLength() < 1)
    {
        StreamerLog(CLog::eError, "Failed to open URL or get content length: ", url.toString(true).toStdString());
        PostState(eStopped);
        return;
    }
    std::unique_ptr<juce::AudioFormatReader> reader(
        mFormat != nullptr ? mFormat->createReaderFor(stream.release(), true) : nullptr);
    if (reader == nullptr || reader->lengthInSamples < 1)
    {
        reader.reset();
        StreamerLog(CLog::eError, "Cannot create audio reader for url ", url.toString(true).toStdString(),
                    " | MP3 format detection failed - unsupported format or corrupted file");
        PostState(eStopped);
        return;
    }
    StreamerLog(CLog::eInfo, "Successfully created MP3 reader | Sample rate: ", reader->sampleRate,
                " | Channels: ", reader->numChannels, " | Length: ", reader->lengthInSamples, " samples");
    if (mAbortLoading)
    {
        return;
    }
    auto* readerSource = new juce::AudioFormatReaderSource(reader.release(), true);
    auto source =
        std::make_unique<juce::BufferingAudioSource>(readerSource, *mStreamingThread, true, kBufferSamples, 2, true);
    {
        const std::lock_guard lock(mSourcesMutex);
        source->prepareToPlay(blockSize, sampleRate);
        StreamerLog(CLog::eInfo, "BufferingAudioSource created with ", kBufferSamples, " samples buffer (~",
                    static_cast<int64_t>(kBufferSamples / sampleRate), " seconds at ", static_cast<int64_t>(sampleRate),
                    " Hz)");
        ReleaseSlot(slot);
        mSources[static_cast<size_t>(slot)] = source.release();
    }
    mPendingSlot = slot;
}

void UrlAudioStreamer::Process(float** outputs, int numChannels, int numSamples)
{
    if (numChannels < 1)
    {
        StreamerLog(CLog::eError, "UrlAudioStreamer::Process() called with invalid channel count: ", numChannels);
        return;
    }
    if (numSamples < 1)
    {
        StreamerLog(CLog::eError, "UrlAudioStreamer::Process() called with invalid sample count: ", numSamples);
        return;
    }
    if (outputs == nullptr)
    {
        StreamerLog(CLog::eError, "UrlAudioStreamer::Process() called with null output buffer");
        return;
    }
    mInAudioBlock = true;
    HandlePendingSourceSwitch();
    const int active = mActiveSlot.load();
    if (active < 0 || mSources[static_cast<size_t>(active)].load() == nullptr)
    {
        mIsPlaying = false;
        mInAudioBlock = false;
        return;
    }
    ProcessActiveSource(active, outputs, numChannels, numSamples);
    HandleFadeOutCompletion(active);
    mInAudioBlock = false;
}

void UrlAudioStreamer::HandlePendingSourceSwitch()
{
    const int pending = mPendingSlot.exchange(-1);
    if (pending < 0)
    {
        return;
    }
    const int previous = mActiveSlot.exchange(pending);
    if (mCrossfader != nullptr)
    {
        mCrossfader->StartFadeIn();
    }
    PostState(ePlaying);
    if (previous >= 0 && previous != pending)
    {
        Retire(mSources[static_cast<size_t>(previous)].exchange(nullptr));
    }
}

void UrlAudioStreamer::ProcessActiveSource(int slot, float** outputs, int numChannels, int numSamples)
{
    juce::PositionableAudioSource* source = mSources[static_cast<size_t>(slot)].load();
    mIsPlaying = true;
    if (mOnProgress)
    {
        const juce::int64 position = source->getNextReadPosition();
        const juce::int64 length = source->getTotalLength();
        if (length > 0)
        {
            PostToMessageThread(
                [this, position, length]
                {
                    if (mOnProgress)
                    {
                        mOnProgress(position, length, static_cast<double>(position) / static_cast<double>(length));
                    }
                });
        }
    }
    if (mCrossfader != nullptr)
    {
        mCrossfader->Advance();
    }
    std::unique_lock lock(mBufferMutex, std::try_to_lock);
    if (!lock.owns_lock())
    {
        StreamerLog(CLog::eWarning,
                    "UrlAudioStreamer::ProcessActiveSource() - Failed to acquire buffer lock, skipping audio block");
        return;
    }
    // A block longer than the prepared one is rendered in prepared-size pieces.
    const int chunk = mScratch.getNumSamples();
    for (int done = 0; chunk > 0 && done < numSamples; done += chunk)
    {
        const int count = std::min(chunk, numSamples - done);
        juce::AudioSourceChannelInfo info(&mScratch, 0, count);
        source->getNextAudioBlock(info);
        float* shifted[2] = {outputs[0] + done, numChannels > 1 ? outputs[1] + done : nullptr};
        if (mCrossfader != nullptr)
        {
            if (numChannels > 1)
            {
                mCrossfader->ProcessStereo(mScratch, shifted, count);
            }
            else
            {
                mCrossfader->ProcessMono(mScratch, shifted[0], count);
            }
        }
        else
        {
            for (int channel = 0; channel < std::min(2, numChannels); ++channel)
            {
                juce::FloatVectorOperations::add(shifted[channel], mScratch.getReadPointer(channel), count);
            }
        }
    }
    const juce::int64 position = source->getNextReadPosition();
    const juce::int64 length = source->getTotalLength();
    if (length > 0 && position >= length)
    {
        StreamerLog(CLog::eInfo, "Reached actual end of stream: ", "currentReadPos=", position,
                    ", totalLength=", length);
        if (mCrossfader != nullptr)
        {
            mCrossfader->StartFadeOut();
        }
    }
}

void UrlAudioStreamer::HandleFadeOutCompletion(int slot)
{
    if (mCrossfader != nullptr && !mCrossfader->ConsumeFadeOutComplete())
    {
        return;
    }
    mIsPlaying = false;
    mActiveSlot = -1;
    Retire(mSources[static_cast<size_t>(slot)].exchange(nullptr));
    PostToMessageThread(
        [this]
        {
            if (mOnFinished)
            {
                mOnFinished();
            }
            if (mOnStateChanged)
            {
                mOnStateChanged(eStopped);
            }
        });
}

void UrlAudioStreamer::Retire(juce::PositionableAudioSource* source)
{
    if (source == nullptr)
    {
        return;
    }
    // A retired source the message thread has not collected yet is destroyed at once.
    delete mRetiredSource.exchange(source);
    triggerAsyncUpdate();
}

void UrlAudioStreamer::WaitForAudioBlock() const
{
    while (mInAudioBlock.load())
    {
        std::this_thread::yield();
    }
}

void UrlAudioStreamer::ReleaseSlot(int slot)
{
    juce::PositionableAudioSource* source = mSources[static_cast<size_t>(slot)].exchange(nullptr);
    if (source == nullptr)
    {
        return;
    }
    WaitForAudioBlock();
    source->releaseResources();
    delete source;
}

void UrlAudioStreamer::PostState(int state)
{
    PostToMessageThread(
        [this, state]
        {
            if (mOnStateChanged)
            {
                mOnStateChanged(state);
            }
        });
}

void UrlAudioStreamer::PostToMessageThread(std::function<void()> task)
{
    {
        const std::lock_guard lock(mTasksMutex);
        mTasks.push_back(std::move(task));
    }
    triggerAsyncUpdate();
}

void UrlAudioStreamer::handleAsyncUpdate()
{
    if (juce::PositionableAudioSource* retired = mRetiredSource.exchange(nullptr))
    {
        retired->releaseResources();
        delete retired;
    }
    std::deque<std::function<void()>> tasks;
    {
        const std::lock_guard lock(mTasksMutex);
        tasks.swap(mTasks);
    }
    for (auto& task : tasks)
    {
        RunGuardedCallback("internal", "UrlAudioStreamer::handleAsyncUpdate", task);
    }
}

} // namespace Quorvel::WrapperLib
