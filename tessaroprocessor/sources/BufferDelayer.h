#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{

// Multi-channel block delayers held by the effects racks' module mixers. They keep, per channel, a buffer of one
// block unit plus the delay rounded up to whole block units; only the set-up (SetDelay) exists, as nothing in the
// engine passes audio through them yet.
class BufferDelayer
{
public:
    using Buffer = std::vector<float, platform::AlignedAllocator<float>>;

    struct SChannel
    {
        Buffer mBuffer;
        uint32_t mBlockUnit = 0;
        uint32_t mDelay = 0;
        uint32_t mDelayCopy = 0;
    };

    explicit BufferDelayer(uint32_t channels);
    virtual ~BufferDelayer();

    // Per channel record: d = 0 leaves one block unit and both delay fields 0; otherwise the buffer holds the block
    // unit plus d rounded up to whole block units, its first d samples zeroed, and both delay fields become d.
    virtual void SetDelay(uint32_t delay);

    uint32_t GetNumChannels() const noexcept { return mNumChannels; }
    std::vector<SChannel>& GetChannels() noexcept { return mChannels; }

protected:
    std::vector<SChannel> mChannels;
    uint32_t mNumChannels;
    std::vector<float> mLanes;
};

// A delayer whose delay glides (0.5 s one-pole after a one-step interpolation) up to a maximum it is sized for.
class SmoothBufferDelayer : public BufferDelayer
{
public:
    explicit SmoothBufferDelayer(uint32_t channels);
    ~SmoothBufferDelayer() override;

    // Sizes for the maximum delay, stores d as the current delay and makes the delay smoother jump to it.
    void SetDelay(uint32_t delay) override;
    void SetMaxDelay(uint32_t maxDelay) noexcept { mMaxDelay = maxDelay; }

    uint32_t GetCurrentDelay() const noexcept { return mCurrentDelay; }
    const SmootherInterpLPF& GetDelaySmoother() const noexcept { return mDelaySmoother; }

private:
    uint32_t mCurrentDelay = 0;
    uint32_t mMaxDelay = 0;
    SmootherInterpLPF mDelaySmoother{0.5};
    Buffer mWork[2];
};

} // namespace Quorvel::dsp
