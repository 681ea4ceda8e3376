#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Quorvel::dsp
{

// Zero-filled storage for long rings whose pages cost memory only once they are written.
//
// Every effect slot keeps each effect type it offers, and the delays among them size their lines for seconds of
// audio at the highest rate: hundreds of megabytes per instance, nearly all of it in effects that never run. A large
// buffer is therefore taken straight from the system as anonymous zero pages, which the kernel backs with memory on
// the first write to each page (reads of a never-written page see the shared zero page). An effect that runs fills
// its line as it goes; one that never runs costs address space only. Small buffers come from the heap, zeroed.
//
// Element types are plain values (floats, doubles, lane vectors): trivially copyable, no destructor to run.
template <typename T>
class CommitOnWriteBuffer
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "CommitOnWriteBuffer holds plain values only");

public:
    // From this size on, a buffer is mapped from the system rather than taken from the heap (a few pages: below it
    // the heap is as cheap and the saving is nil).
    static constexpr size_t kMappedFromBytes = 8 * 1024;

    CommitOnWriteBuffer() = default;
    CommitOnWriteBuffer(const CommitOnWriteBuffer& other) { CopyFrom(other); }
    CommitOnWriteBuffer& operator=(const CommitOnWriteBuffer& other)
    {
        if (this != &other)
        {
            CommitOnWriteBuffer copy(other);
            Swap(copy);
        }
        return *this;
    }
    CommitOnWriteBuffer(CommitOnWriteBuffer&& other) noexcept { Swap(other); }
    CommitOnWriteBuffer& operator=(CommitOnWriteBuffer&& other) noexcept
    {
        if (this != &other)
        {
            Release();
            Swap(other);
        }
        return *this;
    }
    ~CommitOnWriteBuffer() { Release(); }

    // Replaces the storage with `count` zero elements. Throws std::bad_alloc when no storage can be had.
    void AssignZeros(size_t count)
    {
        Release();
        if (count == 0)
        {
            return;
        }
        const size_t bytes = count * sizeof(T);
        if (bytes >= kMappedFromBytes && alignof(T) <= 4096)
        {
            // MAP_NORESERVE: the pages an effect never writes are not charged to the commit limit either.
            void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                -1, 0);
            if (memory == MAP_FAILED)
            {
                throw std::bad_alloc();
            }
            mData = static_cast<T*>(memory);
            mMapped = true;
        }
        else
        {
            mData = static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
            std::memset(static_cast<void*>(mData), 0, bytes);
            mMapped = false;
        }
        mSize = count;
    }

    T* data() noexcept { return mData; }
    const T* data() const noexcept { return mData; }
    size_t size() const noexcept { return mSize; }
    bool empty() const noexcept { return mSize == 0; }
    T& operator[](size_t i) noexcept { return mData[i]; }
    const T& operator[](size_t i) const noexcept { return mData[i]; }
    const T* begin() const noexcept { return mData; }
    const T* end() const noexcept { return mData + mSize; }
    // True when the storage came from the system's zero pages (see above).
    bool IsMapped() const noexcept { return mMapped; }

private:
    void CopyFrom(const CommitOnWriteBuffer& other)
    {
        AssignZeros(other.mSize);
        if (mSize > 0)
        {
            std::memcpy(static_cast<void*>(mData), other.mData, mSize * sizeof(T));
        }
    }
    void Swap(CommitOnWriteBuffer& other) noexcept
    {
        std::swap(mData, other.mData);
        std::swap(mSize, other.mSize);
        std::swap(mMapped, other.mMapped);
    }
    void Release() noexcept
    {
        if (mData != nullptr)
        {
            if (mMapped)
            {
                munmap(mData, mSize * sizeof(T));
            }
            else
            {
                ::operator delete(mData, std::align_val_t(alignof(T)));
            }
        }
        mData = nullptr;
        mSize = 0;
        mMapped = false;
    }

    T* mData = nullptr;
    size_t mSize = 0;
    bool mMapped = false;
};

} // namespace Quorvel::dsp
