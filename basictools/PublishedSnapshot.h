#pragma once

// An immutable value published by one writer thread and read without locks by one reader thread (the audio thread).
//
// The writer publishes a new value with Publish; the value it replaces is kept until the reader can no longer hold
// it and is freed by a later Publish or by the destructor, always on the writer's side. The reader brackets its use
// with Acquire / Release: Acquire marks the snapshot it returns as in use and checks that it is still the published
// one, so a snapshot is never freed while the reader may dereference it. Acquire and Release never allocate, lock
// or block.

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace Quorvel
{

template <typename T>
class PublishedSnapshot
{
public:
    PublishedSnapshot() = default;
    PublishedSnapshot(const PublishedSnapshot&) = delete;
    PublishedSnapshot& operator=(const PublishedSnapshot&) = delete;
    ~PublishedSnapshot() { delete mPublished.load(); }

    // Writer: makes `next` the published value and frees the replaced ones the reader does not hold.
    void Publish(std::unique_ptr<const T> next)
    {
        const T* previous = mPublished.exchange(next.release());
        if (previous != nullptr)
        {
            mRetired.emplace_back(previous);
        }
        const T* inUse = mInUse.load();
        mRetired.erase(std::remove_if(mRetired.begin(), mRetired.end(),
                                      [inUse](const std::unique_ptr<const T>& retired)
                                      { return retired.get() != inUse; }),
                       mRetired.end());
    }

    // Writer: the published value (null before the first Publish).
    const T* Peek() const noexcept { return mPublished.load(); }

    // Reader: the published value, held until Release (null before the first Publish).
    const T* Acquire() noexcept
    {
        const T* current = mPublished.load();
        for (;;)
        {
            mInUse.store(current);
            const T* again = mPublished.load();
            if (again == current)
            {
                return current;
            }
            current = again;
        }
    }
    void Release() noexcept { mInUse.store(nullptr); }

    // Reader: Acquire for the lifetime of the scope.
    class ReadScope
    {
    public:
        explicit ReadScope(PublishedSnapshot& snapshot) noexcept : mSnapshot(snapshot), mValue(snapshot.Acquire()) {}
        ~ReadScope() { mSnapshot.Release(); }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
        const T* Get() const noexcept { return mValue; }

    private:
        PublishedSnapshot& mSnapshot;
        const T* mValue;
    };

    // Writer: replaced values still waiting for the reader.
    size_t GetRetiredCount() const noexcept { return mRetired.size(); }

private:
    std::atomic<const T*> mPublished{nullptr};
    std::atomic<const T*> mInUse{nullptr};
    std::vector<std::unique_ptr<const T>> mRetired;
};

} // namespace Quorvel
