#pragma once

#include <cstddef>

// Counts the global operator new calls (every form: single and array, aligned or not, throwing or not) made by the
// current thread between Start and Stop. The counting replacement of operator new and delete lives in
// AllocationCounting.cpp, linked once into each engine test binary; threads that do not count are unaffected.
namespace enginetest
{

void StartCountingAllocations();
// Stops counting and returns the number of allocations since Start.
std::size_t StopCountingAllocations();
// The number of allocations since Start, counting or not.
std::size_t CountedAllocations();

// Counts the allocations of the current thread while it lives.
class CAllocationCounter
{
public:
    CAllocationCounter() { StartCountingAllocations(); }
    ~CAllocationCounter() { StopCountingAllocations(); }
    CAllocationCounter(const CAllocationCounter&) = delete;
    CAllocationCounter& operator=(const CAllocationCounter&) = delete;

    std::size_t Count() const { return CountedAllocations(); }
};

} // namespace enginetest
