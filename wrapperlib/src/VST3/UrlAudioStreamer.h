#pragma once

// The audio preview streamer: plays an audio file reached by a URL on top of the instrument's output. A loader thread
// opens and decodes the stream and wraps it in a read-ahead buffer fed by a shared streaming thread; the audio thread
// switches to the new source, fades it in, mixes it into the host outputs and fades it out at the end of the stream
// or on stop. State changes and progress reach the owner on the message thread.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Quorvel::WrapperLib
{

// A gain that ramps once per audio block.
class IAudioEffect
{
public:
    virtual ~IAudioEffect() = default;
    virtual void Prepare(int blockSize, double sampleRate) = 0;
    virtual void Advance() = 0;
    virtual void ProcessMono(const juce::AudioBuffer<float>& source, float* output, int numSamples) = 0;
    virtual void ProcessStereo(const juce::AudioBuffer<float>& source, float** outputs, int numSamples) = 0;
    virtual void Reset() = 0;
    virtual float GetGain() const = 0;
    virtual bool IsActive() const = 0;
    virtual void StartFadeIn() = 0;
    virtual void StartFadeOut() = 0;
    virtual bool ConsumeFadeOutComplete() = 0;
};

class AudioCrossfader : public IAudioEffect
{
public:
    void Prepare(int blockSize, double sampleRate) override;
    void Advance() override;
    void ProcessMono(const juce::AudioBuffer<float>& source, float* output, int numSamples) override;
    void ProcessStereo(const juce::AudioBuffer<float>& source, float** outputs, int numSamples) override;
    void Reset() override;
    float GetGain() const override { return mGain.getCurrentValue(); }
    bool IsActive() const override { return mGain.isSmoothing() || mGain.getCurrentValue() > 0.0f; }
    void StartFadeIn() override { mFadeInRequested = true; }
    void StartFadeOut() override { mFadeOutRequested = true; }
    bool ConsumeFadeOutComplete() override { return mFadeOutComplete.exchange(false); }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mGain;
    double mFadeTimeFactor = 0.0005;
    std::atomic<bool> mFadeOutRequested{false};
    std::atomic<bool> mFadeInRequested{false};
    std::atomic<bool> mFadeOutComplete{false};
    std::atomic<bool> mAudible{true};
};

// A URL stream that seeks by reopening the connection with an open-ended HTTP range (a local file seeks directly).
class PositionableURLInputStream : public juce::InputStream
{
public:
    PositionableURLInputStream(juce::URL url, int timeoutMs);
    juce::int64 getTotalLength() override { return mTotalLength; }
    bool isExhausted() override { return mExhausted; }
    int read(void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return mPosition; }
    bool setPosition(juce::int64 newPosition) override;

    // The length asked with a "HEAD" request (a GET when HEAD gives no stream), then the stream opened for reading.
    void Open();
    // Requests made so far (for diagnostics).
    int GetRequestCount() const { return mRequestCount; }

private:
    juce::URL::InputStreamOptions MakeOptions() const;
    std::unique_ptr<juce::InputStream> OpenStream(const juce::URL::InputStreamOptions& options);

    juce::URL mUrl;
    int mTimeoutMs = 0;
    std::unique_ptr<juce::InputStream> mStream;
    juce::int64 mPosition = 0;
    juce::int64 mTotalLength = -1;
    bool mExhausted = false;
    int mRequestCount = 0;
};

class IStreamFactory
{
public:
    virtual ~IStreamFactory() = default;
    virtual std::unique_ptr<juce::InputStream> CreateStream(const juce::URL& url, int timeoutMs) = 0;
};

class PositionableURLStreamFactory : public IStreamFactory
{
public:
    std::unique_ptr<juce::InputStream> CreateStream(const juce::URL& url, int timeoutMs) override;
};

class UrlAudioStreamer : public juce::AsyncUpdater
{
public:
    enum EState : int
    {
        eStopped = 0,
        eLoading = 1,
        ePlaying = 2,
    };
    static constexpr int kBufferSamples = 0x40000;
    static constexpr int kConnectTimeoutMs = 5000;

    // An empty factory is replaced by a PositionableURLStreamFactory; an empty format by the MP3 format when it is
    // compiled in (without it every load fails as undecodable).
    UrlAudioStreamer(std::unique_ptr<IAudioEffect> crossfader, std::unique_ptr<IStreamFactory> factory,
                     std::unique_ptr<juce::AudioFormat> format = nullptr);
    ~UrlAudioStreamer() override;
    UrlAudioStreamer(const UrlAudioStreamer&) = delete;
    UrlAudioStreamer& operator=(const UrlAudioStreamer&) = delete;

    // Message thread.
    void Prepare(int blockSize, double sampleRate);
    void PlayUrl(const juce::String& text);
    void Play(bool play);
    // Audio thread: adds the preview to the outputs.
    void Process(float** outputs, int numChannels, int numSamples);

    void SetOnFinished(std::function<void()> callback) { mOnFinished = std::move(callback); }
    void SetOnStateChanged(std::function<void(int)> callback) { mOnStateChanged = std::move(callback); }
    void SetOnProgress(std::function<void(juce::int64, juce::int64, double)> callback)
    {
        mOnProgress = std::move(callback);
    }
    void PostToMessageThread(std::function<void()> task);
    void handleAsyncUpdate() override;

    bool IsPlaying() const { return mIsPlaying.load(); }
    int GetActiveSlot() const { return mActiveSlot.load(); }
    int GetPendingSlot() const { return mPendingSlot.load(); }
    juce::URL GetUrl() const;

private:
    void LoadUrlAsync(juce::URL url, int slot);
    void HandlePendingSourceSwitch();
    void ProcessActiveSource(int slot, float** outputs, int numChannels, int numSamples);
    void HandleFadeOutCompletion(int slot);
    void Retire(juce::PositionableAudioSource* source);
    // Takes a slot's source out and destroys it once no audio block can still be using it.
    void ReleaseSlot(int slot);
    void WaitForAudioBlock() const;
    void PostState(int state);

    std::unique_ptr<juce::TimeSliceThread> mStreamingThread;
    std::array<std::atomic<juce::PositionableAudioSource*>, 2> mSources{};
    std::atomic<int> mActiveSlot{-1};
    std::atomic<int> mPendingSlot{-1};
    std::atomic<bool> mIsPlaying{false};
    juce::AudioBuffer<float> mScratch;
    std::unique_ptr<juce::AudioFormat> mFormat;
    mutable std::mutex mUrlMutex;
    juce::URL mUrl;
    std::unique_ptr<IAudioEffect> mCrossfader;
    std::unique_ptr<IStreamFactory> mStreamFactory;
    std::atomic<int> mBlockSize{0};
    std::atomic<double> mSampleRate{0.0};
    std::atomic<juce::PositionableAudioSource*> mRetiredSource{nullptr};
    std::thread mLoaderThread;
    std::mutex mLoaderMutex;
    std::mutex mSourcesMutex;
    std::mutex mBufferMutex;
    std::atomic<bool> mAbortLoading{false};
    // Set while the audio thread is inside Process.
    std::atomic<bool> mInAudioBlock{false};
    std::function<void()> mOnFinished;
    std::function<void(int)> mOnStateChanged;
    std::function<void(juce::int64, juce::int64, double)> mOnProgress;
    std::deque<std::function<void()>> mTasks;
    std::mutex mTasksMutex;
};

} // namespace Quorvel::WrapperLib
