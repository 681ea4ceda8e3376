#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvel::WrapperLib
{

// A display ring of one engine feedback channel: the audio thread pushes as many samples as fit, the editor's display
// reads them. The ring holds 0.2 seconds of samples at the rate it was made for; without a rate it holds no ring and
// takes nothing. SetRate runs while the slot is not processed.
class FeedbackStream
{
public:
    float GetRate() const { return mRate; }
    size_t GetCapacity() const { return mPlaces.empty() ? 0 : mPlaces.size() - 1; }

    // Replaces the ring by one of rate * 0.2 + 1 places when the rate changes (0 leaves no ring).
    void SetRate(float rate)
    {
        if (rate == mRate)
        {
            return;
        }
        mRate = rate;
        const auto capacity = rate > 0.0f ? static_cast<size_t>(rate * 0.2f) + 1 : 0;
        mPlaces.assign(capacity > 0 ? capacity + 1 : 0, 0.0f);
        mWrite.store(0, std::memory_order_relaxed);
        mRead.store(0, std::memory_order_relaxed);
    }

    // Producer: copies min(free places, count) samples; returns how many.
    size_t Push(const float* samples, size_t count) noexcept
    {
        const size_t places = mPlaces.size();
        if (places == 0 || samples == nullptr)
        {
            return 0;
        }
        size_t write = mWrite.load(std::memory_order_relaxed);
        const size_t read = mRead.load(std::memory_order_acquire);
        const size_t used = (write + places - read) % places;
        const size_t taken = std::min(count, places - 1 - used);
        for (size_t i = 0; i < taken; ++i)
        {
            mPlaces[write] = samples[i];
            write = write + 1 == places ? 0 : write + 1;
        }
        mWrite.store(write, std::memory_order_release);
        return taken;
    }

    // Consumer: the oldest sample.
    bool Pop(float& sample) noexcept
    {
        const size_t read = mRead.load(std::memory_order_relaxed);
        if (mPlaces.empty() || read == mWrite.load(std::memory_order_acquire))
        {
            return false;
        }
        sample = mPlaces[read];
        mRead.store(read + 1 == mPlaces.size() ? 0 : read + 1, std::memory_order_release);
        return true;
    }

    size_t Size() const noexcept
    {
        const size_t places = mPlaces.size();
        if (places == 0)
        {
            return 0;
        }
        return (mWrite.load(std::memory_order_acquire) + places - mRead.load(std::memory_order_acquire)) % places;
    }

private:
    float mRate = 0.0f;
    std::vector<float> mPlaces;
    std::atomic<size_t> mWrite{0};
    std::atomic<size_t> mRead{0};
};

} // namespace Quorvel::WrapperLib
