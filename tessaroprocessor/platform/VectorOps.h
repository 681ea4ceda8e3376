#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

// Aligned storage and plain vector operations for the engine's buffers.
//
// Storage: AlignedAlloc<T>(count) returns uninitialised room for `count`
// elements of a trivial type, aligned to kVectorAlignment (64 bytes: a cache
// line, and enough for any SIMD load the engine uses). It returns null for a
// count of 0, for a count whose byte size overflows, and when the system has no
// memory left; it never throws. AlignedFree releases it (null is ignored).
//
// Vector operations take the destination first, like memcpy and memset:
//   VectorCopy(dst, src, count), VectorSet(dst, value, count), VectorZero(dst, count).
// They neither allocate nor lock, so they may run on the audio thread.
//
// Real FFTs are done with RealFFTSetup (basictools/RealFFTSetup.h): its
// ForwardInPlace / InverseInPlace work on buffers of GetSpectrumSize() floats in
// the packed layout that VectorMultiplyComplex multiplies.
namespace Quorvel::dsp::platform
{

inline constexpr size_t kVectorAlignment = 64;

// `bytes` rounded up to a multiple of kVectorAlignment, aligned to it; null
// for 0 bytes or when no memory is left.
void* AlignedAllocBytes(size_t bytes) noexcept;
// Releases storage from AlignedAllocBytes / AlignedAlloc; null is ignored.
void AlignedFree(void* memory) noexcept;

template <typename T>
T* AlignedAlloc(size_t count) noexcept
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "aligned vector storage holds trivial elements only");
    static_assert(alignof(T) <= kVectorAlignment);
    if (count == 0 || count > std::numeric_limits<size_t>::max() / sizeof(T))
        return nullptr;
    return static_cast<T*>(AlignedAllocBytes(count * sizeof(T)));
}

// AlignedAlloc followed by VectorZero; null as AlignedAlloc.
template <typename T>
T* AlignedAllocZeroed(size_t count) noexcept
{
    T* memory = AlignedAlloc<T>(count);
    if (memory != nullptr)
        std::memset(static_cast<void*>(memory), 0, count * sizeof(T));
    return memory;
}

// Deleter for owning pointers to aligned storage.
struct AlignedDeleter
{
    void operator()(void* memory) const noexcept { AlignedFree(memory); }
};

// An owning pointer to an aligned array.
template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedDeleter>;

// Zero-filled owned aligned array; holds null for a count of 0. Throws
// std::bad_alloc when the storage cannot be obtained.
template <typename T>
AlignedArray<T> MakeAlignedArray(size_t count)
{
    if (count == 0)
        return AlignedArray<T>();
    T* memory = AlignedAllocZeroed<T>(count);
    if (memory == nullptr)
        throw std::bad_alloc();
    return AlignedArray<T>(memory);
}

// Standard allocator over aligned storage, for containers of the engine's
// buffers (std::vector<float, AlignedAllocator<float>>). Throws std::bad_alloc
// when no storage can be obtained.
template <typename T>
class AlignedAllocator
{
public:
    using value_type = T;

    AlignedAllocator() noexcept = default;
    template <typename U>
    AlignedAllocator(const AlignedAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        static_assert(alignof(T) <= kVectorAlignment);
        if (count == 0)
            count = 1;
        if (count > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        void* memory = AlignedAllocBytes(count * sizeof(T));
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t) noexcept { AlignedFree(memory); }

    template <typename U>
    bool operator==(const AlignedAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
void VectorZero(T* dst, size_t count) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (count != 0)
        std::memset(static_cast<void*>(dst), 0, count * sizeof(T));
}

// The ranges may overlap.
template <typename T>
void VectorCopy(T* dst, const T* src, size_t count) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (count != 0)
        std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), count * sizeof(T));
}

template <typename T>
void VectorSet(T* dst, T value, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = value;
}

// Complex multiplication in place over interleaved (re, im) pairs:
// inOut[k] = inOut[k] × factors[k] for k in [0, complexCount). For two packed
// spectra of an FFT of length N, complexCount is N/2 + 1.
void VectorMultiplyComplex(float* inOut, const float* factors, size_t complexCount) noexcept;

} // namespace Quorvel::dsp::platform
