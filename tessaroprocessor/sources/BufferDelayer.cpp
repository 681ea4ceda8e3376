#include "tessaroprocessor/sources/BufferDelayer.h"

#include <algorithm>

namespace Quorvel::dsp
{

BufferDelayer::BufferDelayer(uint32_t channels)
    : mNumChannels(channels), mLanes(static_cast<size_t>(channels) * 4, 0.0f)
{
    mChannels.reserve(channels);
}

BufferDelayer::~BufferDelayer() = default;

void BufferDelayer::SetDelay(uint32_t delay)
{
    for (SChannel& channel : mChannels)
    {
        const uint32_t unit = channel.mBlockUnit;
        if (delay == 0)
        {
            channel.mBuffer.assign(unit, 0.0f);
            channel.mDelay = 0;
            channel.mDelayCopy = 0;
            continue;
        }
        const uint32_t rounded = unit > 0 ? (delay + unit - 1) / unit * unit : delay;
        channel.mBuffer.resize(static_cast<size_t>(unit) + rounded);
        std::fill(channel.mBuffer.begin(), channel.mBuffer.begin() + delay, 0.0f);
        channel.mDelay = delay;
        channel.mDelayCopy = delay;
    }
}

SmoothBufferDelayer::SmoothBufferDelayer(uint32_t channels) : BufferDelayer(channels)
{
    mDelaySmoother.SetInterpolationSteps(1);
}

SmoothBufferDelayer::~SmoothBufferDelayer() = default;

void SmoothBufferDelayer::SetDelay(uint32_t delay)
{
    BufferDelayer::SetDelay(mMaxDelay);
    mCurrentDelay = delay;
    mDelaySmoother.SetValue(static_cast<float>(delay));
}

} // namespace Quorvel::dsp
