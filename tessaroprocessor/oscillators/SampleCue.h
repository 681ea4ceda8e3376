#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/sources/Simpler.h"

#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{

// The sample preview player: plays the sample the user is auditioning on top of the synthesizer's output,
// independently of the voice. A sample player (parameters 0-34) with a 5 ms fade and two switches: 35 "On" (renders
// only at 0.5 or more) and 36 "Abort" (any change fades the cue out and drops its path).
//
// A new path fades the cue out first, then drops the old sample and asks the synthesizer (SampleManagerInterface) to
// load the new one; the loaded sample arrives by the sample manager's hand-over (SetSample, then a soft Reset).
//
// It takes no input signal and adds its signal to outputs 0 and 1 of the block (left, right).
class SampleCue : public Simpler<1, false>
{
public:
    using Player = Simpler<1, false>;

    // What the cue asks of the synthesizer.
    class SampleManagerInterface
    {
    public:
        // The path last requested for the cue's sample slot.
        virtual const std::vector<uint8_t>& GetCuePath() = 0;
        // Requests loading `path` into the cue's sample slot.
        virtual void RequestCueSample(const std::vector<uint8_t>& path) = 0;
        // While true the cue neither starts new paths nor renders.
        virtual bool IsBusy() = 0;

    protected:
        ~SampleManagerInterface() = default;
    };

    static constexpr uint32_t kOnId = Player::kParameterCount;
    static constexpr uint32_t kAbortId = Player::kParameterCount + 1;
    static constexpr uint32_t kParameterCount = Player::kParameterCount + 2;
    static constexpr float kFadeTime = 0.005f;
    // Longest path accepted (the file system's own limit); room for it is reserved at construction.
    static constexpr size_t kMaxPathBytes = 4096;

    explicit SampleCue(SampleManagerInterface* manager);
    ~SampleCue() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // A new cue path (`size` bytes, no terminator) from the synthesizer, between blocks. Ignored while the
    // synthesizer is busy; the path already requested restarts the current sample; any other path fades the cue out
    // and is requested once the fade has ended; an empty path only fades the cue out.
    void ApplyPendingSample(const void* data, uint32_t size);

    SampleManagerInterface* GetSampleManager() const noexcept { return mManager; }
    const std::vector<uint8_t>& GetPendingPath() const noexcept { return mCuePath; }
    bool IsPending() const noexcept { return mPending; }
    float GetFadeGain() const noexcept { return mFade.GetCurrent(); }
    float GetFadeTarget() const noexcept { return mFade.GetTarget(); }

private:
    ModuleBlock PlayerBlock(const ModuleBlock& block) noexcept;
    bool IsBusy() const;

    SampleManagerInterface* mManager;
    std::vector<float, platform::AlignedAllocator<float>> mBuffer;
    float* mInputs[Player::eNumInputs] = {};
    float* mOutputs[2] = {};
    SmootherSRL mFade{kFadeTime, 1, 1.0f};
    float* mGain = nullptr;
    std::vector<uint8_t> mCuePath;
    bool mPending = false;
    uint32_t mCapacity = 0;
};

} // namespace Quorvel::dsp
