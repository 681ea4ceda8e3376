#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Quorvel::WrapperLib
{

// Single-producer single-consumer ring of fixed capacity (N entries in N + 1 places). Push and Pop never allocate,
// lock or throw; a push into a full ring fails and is counted. Exactly one thread pushes and one thread pops.
template <typename T, size_t N>
class SpscRing
{
public:
    static constexpr size_t kCapacity = N;

    // Producer only.
    bool Push(const T& entry) noexcept
    {
        const size_t write = mWrite.load(std::memory_order_relaxed);
        const size_t next = (write + 1) % (N + 1);
        if (next == mRead.load(std::memory_order_acquire))
        {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        mEntries[write] = entry;
        mWrite.store(next, std::memory_order_release);
        return true;
    }

    // Consumer only.
    bool Pop(T& entry) noexcept
    {
        const size_t read = mRead.load(std::memory_order_relaxed);
        if (read == mWrite.load(std::memory_order_acquire))
        {
            return false;
        }
        entry = mEntries[read];
        mRead.store((read + 1) % (N + 1), std::memory_order_release);
        return true;
    }

    // The oldest entry without removing it (consumer only); null when empty.
    const T* Peek() const noexcept
    {
        const size_t read = mRead.load(std::memory_order_relaxed);
        return read == mWrite.load(std::memory_order_acquire) ? nullptr : &mEntries[read];
    }

    bool IsEmpty() const noexcept
    {
        return mRead.load(std::memory_order_acquire) == mWrite.load(std::memory_order_acquire);
    }
    bool IsFull() const noexcept
    {
        return (mWrite.load(std::memory_order_acquire) + 1) % (N + 1) == mRead.load(std::memory_order_acquire);
    }
    size_t Size() const noexcept
    {
        const size_t write = mWrite.load(std::memory_order_acquire);
        const size_t read = mRead.load(std::memory_order_acquire);
        return (write + N + 1 - read) % (N + 1);
    }

    // Empties the ring from the consumer side.
    void ClearFromConsumer() noexcept
    {
        mRead.store(mWrite.load(std::memory_order_acquire), std::memory_order_release);
    }

    // Failed pushes since the last call.
    uint64_t TakeDropped() noexcept { return mDropped.exchange(0, std::memory_order_relaxed); }

private:
    alignas(64) std::atomic<size_t> mWrite{0};
    alignas(64) std::atomic<size_t> mRead{0};
    std::atomic<uint64_t> mDropped{0};
    std::array<T, N + 1> mEntries{};
};

// Per-slot byte arena for the engine's data packets: blocks of up to kMaxBlock bytes handed out in order by the audio
// thread and returned in the same order by the message thread.
class MessageArena
{
public:
    static constexpr uint32_t kSize = 40961;
    static constexpr uint32_t kWrapAfter = 32768;
    static constexpr uint32_t kMaxBlock = 8192;

    // Producer: the start of a block of n bytes, or null when it does not fit now.
    uint8_t* Allocate(uint32_t n) noexcept
    {
        if (n > kMaxBlock)
        {
            return nullptr;
        }
        const uint32_t read = mRead.load(std::memory_order_acquire);
        uint32_t start = 0;
        if (mWrite >= read)
        {
            if (mWrite <= kWrapAfter)
            {
                start = mWrite;
                mWrite += n;
            }
            else if (n < read)
            {
                start = 0;
                mWrite = n;
            }
            else
            {
                return nullptr;
            }
        }
        else
        {
            if (mWrite > kWrapAfter || mWrite + n >= read)
            {
                return nullptr;
            }
            start = mWrite;
            mWrite += n;
        }
        return mBytes + start;
    }

    // Consumer: where the next block to release must start.
    const uint8_t* ExpectedStart() const noexcept
    {
        const uint32_t read = mRead.load(std::memory_order_acquire);
        return mBytes + (read > kWrapAfter ? 0 : read);
    }

    // Consumer: releases the oldest block; false when the block is not the oldest one.
    bool Release(const uint8_t* start, uint32_t n) noexcept
    {
        const uint8_t* expected = ExpectedStart();
        if (start != expected)
        {
            return false;
        }
        mRead.store(static_cast<uint32_t>(expected - mBytes) + n, std::memory_order_seq_cst);
        return true;
    }

    bool Owns(const void* pointer) const noexcept
    {
        const auto* bytes = static_cast<const uint8_t*>(pointer);
        return bytes >= mBytes && bytes < mBytes + kSize;
    }

private:
    uint8_t mBytes[kSize] = {};
    std::atomic<uint32_t> mRead{0};
    uint32_t mWrite = 0;
};

} // namespace Quorvel::WrapperLib
