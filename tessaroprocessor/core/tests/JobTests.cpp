#include "tessaroprocessor/core/CommandQueue.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/StackFunction.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace Quorvel::dsp;
using Quorvel::stlutils::stack_function;

using enginetest::CAllocationCounter;

// A stand-in for the sample manager: the job target with a virtual member taking a slot index and a byte list.
class CLoader
{
public:
    virtual ~CLoader() = default;
    virtual void LoadSample(uint32_t slot, const std::vector<char>& bytes)
    {
        mCalls.push_back({slot, &bytes, std::string(bytes.begin(), bytes.end())});
    }
    void OnSampleLoaded(uint32_t slot, std::shared_ptr<int> sample)
    {
        mLoadedSlot = slot;
        mLoaded = std::move(sample);
    }
    void Note(int value) const { mNotes.push_back(value); }

    struct SCall
    {
        uint32_t mSlot;
        const std::vector<char>* mList;
        std::string mText;
    };
    std::vector<SCall> mCalls;
    uint32_t mLoadedSlot = 99;
    std::shared_ptr<int> mLoaded;
    mutable std::vector<int> mNotes;
};

class CDerivedLoader : public CLoader
{
public:
    void LoadSample(uint32_t slot, const std::vector<char>&) override { mDerivedSlots.push_back(slot); }
    std::vector<uint32_t> mDerivedSlots;
};

// A callable that reports where it lives.
struct SWhere
{
    const void* operator()(bool) const { return this; }
    std::array<char, 24> mPadding{};
};

bool Inside(const void* p, const void* object, std::size_t size)
{
    const auto* b = static_cast<const char*>(object);
    const auto* c = static_cast<const char*>(p);
    return c >= b && c < b + size;
}

TEST(StackFunction, HoldsTheCallableInsideItsOwnStorage)
{
    CAllocationCounter counter;
    stack_function<64, const void*(bool)> f{SWhere{}};
    stack_function<64, const void*(bool)> copy = f;
    stack_function<64, const void*(bool)> moved = std::move(copy);
    stack_function<64, const void*(bool)> assigned;
    assigned = moved;
    EXPECT_TRUE(Inside(f(false), &f, sizeof(f)));
    EXPECT_TRUE(Inside(moved(false), &moved, sizeof(moved)));
    EXPECT_TRUE(Inside(assigned(false), &assigned, sizeof(assigned)));
    EXPECT_TRUE(copy.IsEmpty()); // a moved-from holder is empty
    EXPECT_EQ(counter.Count(), 0u);
    // A job cell is the 64-byte storage and its bookkeeping.
    EXPECT_LE(sizeof(f), 80u);
}

TEST(StackFunction, EmptyHolderDoesNothing)
{
    stack_function<32, int(int)> f;
    EXPECT_FALSE(f);
    EXPECT_EQ(f(5), 0);
    f = [](int x) { return x * 2; };
    EXPECT_TRUE(f);
    EXPECT_EQ(f(5), 10);
    f.Reset();
    EXPECT_EQ(f(5), 0);
}

TEST(StackFunction, OnlyFittingCallablesAreAccepted)
{
    struct SBig
    {
        void operator()(float) {}
        std::array<char, 200> mBytes{};
    };
    static_assert(!stack_function<120, void(float)>::Fits<SBig>);
    static_assert(stack_function<120, void(float)>::Fits<void (*)(float)>);
    // The sample-load job fits a 64-byte cell.
    using LoadJob = detail::SMemberJob<CLoader, decltype(&CLoader::LoadSample), uint32_t, const std::vector<char>&>;
    static_assert(CommandQueue<64, 10>::Job::Fits<LoadJob>);
    static_assert(std::is_trivially_copyable_v<LoadJob>);
}

TEST(StackFunction, BindsAParameterToASmootherSetter)
{
    // The form a dynamics module uses: a parameter's value forwarded to a smoother's target.
    SmootherLPF smoother;
    smoother.SetSampleRate(48000.0);
    CAllocationCounter counter;
    stack_function<120, void(float)> connection = [target = &smoother](float value) { target->SetTarget(value); };
    auto copy = connection;
    copy(0.5f);
    EXPECT_EQ(smoother.GetTarget(), 0.5);
    EXPECT_EQ(counter.Count(), 0u);
}

TEST(StackFunction, MutableCallableKeepsItsState)
{
    int total = 0;
    stack_function<32, void(int)> add = [sum = 0, &total](int x) mutable
    {
        sum += x;
        total = sum;
    };
    add(2);
    add(3);
    EXPECT_EQ(total, 5);
}

// ---------------------------------------------------------------------------------------------------------------------
// Command queue

TEST(CommandQueue, SampleLoadJobIsQueuedWithoutAllocating)
{
    CLoader loader;
    const std::vector<char> path{'a', '.', 'w', 'a', 'v'};
    CommandQueue<64, 10> queue;
    {
        CAllocationCounter counter;
        EXPECT_TRUE(queue.Enqueue(loader, &CLoader::LoadSample, 1u, path));
        EXPECT_EQ(counter.Count(), 0u);
    }
    EXPECT_EQ(queue.GetCount(), 1u);
    EXPECT_TRUE(loader.mCalls.empty());
    EXPECT_TRUE(queue.ExecuteNext());
    ASSERT_EQ(loader.mCalls.size(), 1u);
    EXPECT_EQ(loader.mCalls[0].mSlot, 1u);
    // The list is passed by reference: the caller's own object.
    EXPECT_EQ(loader.mCalls[0].mList, &path);
    EXPECT_EQ(loader.mCalls[0].mText, "a.wav");
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(CommandQueue, JobCopyCallsTheSameMemberWithTheSameArguments)
{
    CLoader loader;
    const std::vector<char> path{'x'};
    using LoadJob = detail::SMemberJob<CLoader, decltype(&CLoader::LoadSample), uint32_t, const std::vector<char>&>;
    CommandQueue<64, 10>::Job job = LoadJob::Make(loader, &CLoader::LoadSample, 7u, path);
    CommandQueue<64, 10>::Job copy = job;
    copy(false);
    ASSERT_EQ(loader.mCalls.size(), 1u);
    EXPECT_EQ(loader.mCalls[0].mSlot, 7u);
    EXPECT_EQ(loader.mCalls[0].mList, &path);
}

TEST(CommandQueue, DiscardedJobsLeaveTheTargetUntouched)
{
    CLoader loader;
    const std::vector<char> path{'p'};
    CommandQueue<64, 10> queue;
    ASSERT_TRUE(queue.Enqueue(loader, &CLoader::LoadSample, 0u, path));
    ASSERT_TRUE(queue.Enqueue(loader, &CLoader::LoadSample, 1u, path));
    int discarded = 0;
    ASSERT_TRUE(queue.Enqueue([&discarded](bool discard) { discarded += discard ? 1 : 100; }));
    EXPECT_EQ(queue.Clear(), 3u);
    EXPECT_TRUE(loader.mCalls.empty());
    EXPECT_EQ(discarded, 1);
    EXPECT_FALSE(queue.ExecuteOne());
}

TEST(CommandQueue, DestroyedQueueDropsItsJobsWithoutRunningThem)
{
    CLoader loader;
    const std::vector<char> path{'q'};
    int calls = 0;
    {
        CommandQueue<64, 10> queue;
        ASSERT_TRUE(queue.Enqueue(loader, &CLoader::LoadSample, 0u, path));
        ASSERT_TRUE(queue.Enqueue([&calls](bool) { ++calls; }));
    }
    EXPECT_TRUE(loader.mCalls.empty());
    EXPECT_EQ(calls, 0);
}

TEST(CommandQueue, VirtualMembersDispatchToTheOverride)
{
    CDerivedLoader loader;
    const std::vector<char> path;
    CommandQueue<64, 10> queue;
    ASSERT_TRUE(queue.Enqueue(static_cast<CLoader&>(loader), &CLoader::LoadSample, 4u, path));
    ASSERT_TRUE(queue.ExecuteOne());
    EXPECT_EQ(loader.mDerivedSlots, std::vector<uint32_t>{4u});
    EXPECT_TRUE(loader.mCalls.empty());
}

TEST(CommandQueue, ValueArgumentsAreCopiedAndReleased)
{
    CLoader loader;
    auto sample = std::make_shared<int>(42);
    {
        CommandQueue<64, 10> queue;
        ASSERT_TRUE(queue.Enqueue(loader, &CLoader::OnSampleLoaded, 1u, sample));
        EXPECT_EQ(sample.use_count(), 2); // the job holds its own reference
        ASSERT_TRUE(queue.ExecuteOne());
        EXPECT_EQ(loader.mLoadedSlot, 1u);
        EXPECT_EQ(loader.mLoaded, sample);
        loader.mLoaded.reset();
        EXPECT_EQ(sample.use_count(), 1); // the executed job is gone

        // A queue destroyed with jobs still in it releases them without running them.
        ASSERT_TRUE(queue.Enqueue(loader, &CLoader::OnSampleLoaded, 0u, sample));
        ASSERT_TRUE(queue.Enqueue(loader, &CLoader::OnSampleLoaded, 0u, sample));
        EXPECT_EQ(sample.use_count(), 3);
    }
    EXPECT_EQ(sample.use_count(), 1);
    EXPECT_EQ(loader.mLoadedSlot, 1u);
    EXPECT_EQ(loader.mLoaded, nullptr);
}

TEST(CommandQueue, AcceptsItsCapacityAndRefusesOneMore)
{
    CommandQueue<64, 10> queue;
    auto token = std::make_shared<int>(0);
    std::vector<int> order;
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_TRUE(queue.Enqueue(
            [&order, i, token](bool discard)
            {
                if (!discard)
                {
                    order.push_back(i);
                }
            }))
            << i;
    }
    EXPECT_EQ(queue.GetCount(), 10u);
    // The eleventh is refused and dropped.
    EXPECT_FALSE(queue.Enqueue([&order, token](bool) { order.push_back(-1); }));
    EXPECT_EQ(token.use_count(), 11);
    // One out, one more in.
    EXPECT_TRUE(queue.ExecuteOne());
    EXPECT_TRUE(queue.Enqueue([&order, token](bool) { order.push_back(10); }));
    EXPECT_FALSE(queue.Enqueue([&order, token](bool) { order.push_back(-1); }));
    while (queue.ExecuteOne())
    {
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_FALSE(queue.ExecuteOne());
}

TEST(CommandQueue, RunsJobsOldestFirstAcrossManyWraps)
{
    CLoader loader;
    CommandQueue<64, 3> queue;
    int next = 0;
    for (int round = 0; round < 20; ++round)
    {
        const int batch = round % 3 + 1;
        for (int i = 0; i < batch; ++i)
        {
            ASSERT_TRUE(queue.Enqueue(loader, &CLoader::Note, next++));
        }
        for (int i = 0; i < batch; ++i)
        {
            ASSERT_TRUE(queue.ExecuteOne());
        }
    }
    ASSERT_EQ(loader.mNotes.size(), static_cast<size_t>(next));
    for (int i = 0; i < next; ++i)
    {
        EXPECT_EQ(loader.mNotes[i], i);
    }
}

TEST(CommandQueue, HandsJobsToAnotherThreadInOrder)
{
    constexpr int kJobs = 20000;
    CommandQueue<64, 10> queue;
    std::vector<int> received;
    received.reserve(kJobs);
    std::atomic<bool> producerDone{false};
    std::thread consumer(
        [&]
        {
            while (true)
            {
                if (!queue.ExecuteOne())
                {
                    if (producerDone.load(std::memory_order_acquire) && queue.IsEmpty())
                    {
                        break;
                    }
                    std::this_thread::yield();
                }
            }
        });
    std::size_t refused = 0;
    for (int i = 0; i < kJobs; ++i)
    {
        while (!queue.Enqueue(
            [&received, i](bool discard)
            {
                if (!discard)
                {
                    received.push_back(i);
                }
            }))
        {
            ++refused;
            std::this_thread::yield();
        }
    }
    producerDone.store(true, std::memory_order_release);
    consumer.join();
    ASSERT_EQ(received.size(), static_cast<size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i)
    {
        ASSERT_EQ(received[i], i);
    }
    (void)refused;
}

} // namespace
