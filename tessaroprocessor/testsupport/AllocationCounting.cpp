#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <cstdlib>
#include <new>

// Every replaceable global allocation form is replaced, and every deallocation form with it (sized, aligned, array,
// nothrow), so that each pointer is released by the family that made it: the plain forms use malloc and free, the
// aligned forms aligned_alloc and free. The replacement stays in this file of its own: where code that news and
// deletes shares a file with it, GCC inlines the free and reports a mismatched new and delete.
namespace
{

thread_local bool tCountAllocations = false;
thread_local std::size_t tAllocationCount = 0;

void CountAllocation() noexcept
{
    if (tCountAllocations)
    {
        ++tAllocationCount;
    }
}

void* Allocate(std::size_t size) noexcept
{
    CountAllocation();
    return std::malloc(size > 0 ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    CountAllocation();
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a whole multiple of the alignment.
    const std::size_t rounded = (size > 0 ? size + align - 1 : align) / align * align;
    return std::aligned_alloc(align, rounded);
}

void* AllocateOrThrow(std::size_t size)
{
    if (void* p = Allocate(size))
    {
        return p;
    }
    throw std::bad_alloc();
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    if (void* p = AllocateAligned(size, alignment))
    {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateAlignedOrThrow(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateAlignedOrThrow(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void enginetest::StartCountingAllocations()
{
    tAllocationCount = 0;
    tCountAllocations = true;
}

std::size_t enginetest::StopCountingAllocations()
{
    tCountAllocations = false;
    return tAllocationCount;
}

std::size_t enginetest::CountedAllocations()
{
    return tAllocationCount;
}
