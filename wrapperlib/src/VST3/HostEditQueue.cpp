#include "wrapperlib/src/VST3/HostEditQueue.h"

namespace Quorvel::WrapperLib
{

void HostEditQueue::Resize(uint32_t count)
{
    mHead.store(kEnd, std::memory_order_release);
    mTaken.clear();
    if (count != mCount)
    {
        mSlots = count > 0 ? std::make_unique<SSlot[]>(count) : nullptr;
        mCount = count;
        mTaken.reserve(count);
        return;
    }
    for (uint32_t i = 0; i < mCount; ++i)
    {
        mSlots[i].mPending.store(false, std::memory_order_relaxed);
        mSlots[i].mNext.store(kEnd, std::memory_order_relaxed);
    }
}

bool HostEditQueue::Push(uint32_t index, double value)
{
    if (index >= mCount)
    {
        return false;
    }
    SSlot& slot = mSlots[index];
    slot.mValue.store(value, std::memory_order_release);
    // Already waiting: the consumer reads the newest value when it takes the slot.
    if (slot.mPending.exchange(true, std::memory_order_acq_rel))
    {
        return false;
    }
    uint32_t head = mHead.load(std::memory_order_relaxed);
    do
    {
        slot.mNext.store(head, std::memory_order_relaxed);
    } while (!mHead.compare_exchange_weak(head, index, std::memory_order_release, std::memory_order_relaxed));
    return head == kEnd;
}

bool HostEditQueue::IsPending(uint32_t index) const
{
    return index < mCount && mSlots[index].mPending.load(std::memory_order_acquire);
}

void HostEditQueue::TakeWaiting()
{
    mTaken.clear();
    // The whole list at once: no single element is ever popped, so a slot that is pushed again meanwhile cannot be
    // confused with the one taken (no ABA). A slot's link is not touched again before its pending mark is cleared,
    // which happens only after the walk.
    for (uint32_t index = mHead.exchange(kEnd, std::memory_order_acquire); index != kEnd;
         index = mSlots[index].mNext.load(std::memory_order_relaxed))
    {
        mTaken.push_back(index);
    }
}

} // namespace Quorvel::WrapperLib
