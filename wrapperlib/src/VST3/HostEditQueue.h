#pragma once

// Host edits (setParamNormalized) that arrive on a thread other than the plug-in's message thread: automation,
// audio or worker threads of the host. Such a thread must never wait for the message thread, so it only leaves the
// value here and the message thread applies the edit later, with every reaction of the controller (listeners, undo,
// macros, MIDI helpers) on the thread they belong to.
//
// One slot per host parameter of the first slot. A slot holds the newest value and a pending mark; a parameter is in
// the waiting list at most once, so edits of one parameter that come faster than the message thread takes them
// collapse into the newest value, and the list never outgrows the parameter count. The waiting list is a lock-free
// stack of slot indexes: producers push (compare-exchange on the head), the single consumer takes the whole list at
// once and replays it in arrival order. Nothing here allocates after Resize.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvel::WrapperLib
{

class HostEditQueue
{
public:
    // Sizes the queue for `count` host parameters. Only while no thread pushes (initialisation, under the host-call
    // lock); pending edits are dropped.
    void Resize(uint32_t count);
    uint32_t GetSize() const { return mCount; }

    // Any thread, lock-free. Leaves `value` for parameter `index` (below GetSize). True when the waiting list was
    // empty before: the caller then wakes the message thread.
    bool Push(uint32_t index, double value);
    // Whether an edit of `index` waits.
    bool IsPending(uint32_t index) const;
    bool IsEmpty() const { return mHead.load(std::memory_order_acquire) == kEnd; }

    // The consumer (the message thread, or a host call holding its lock): hands every waiting edit, oldest first, to
    // `apply(index, value)`. An edit pushed while this runs waits for the next call.
    template <typename Apply>
    void Drain(Apply&& apply)
    {
        TakeWaiting();
        for (auto it = mTaken.rbegin(); it != mTaken.rend(); ++it)
        {
            SSlot& slot = mSlots[*it];
            // Cleared before the value is read: a push that comes after reads as a new edit and is kept.
            slot.mPending.exchange(false, std::memory_order_acq_rel);
            apply(*it, slot.mValue.load(std::memory_order_acquire));
        }
        mTaken.clear();
    }

private:
    static constexpr uint32_t kEnd = UINT32_MAX;
    struct SSlot
    {
        std::atomic<double> mValue{0.0};
        std::atomic<bool> mPending{false};
        std::atomic<uint32_t> mNext{kEnd};
    };
    void TakeWaiting();

    std::unique_ptr<SSlot[]> mSlots;
    uint32_t mCount = 0;
    std::atomic<uint32_t> mHead{kEnd};
    // The consumer's copy of the taken list, newest first (room for every parameter is kept).
    std::vector<uint32_t> mTaken;
};

} // namespace Quorvel::WrapperLib
