#pragma once

#include "tessaroprocessor/core/StackFunction.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Quorvel::dsp
{

// How a job keeps one argument of the member function it calls: a reference parameter as a reference to the
// caller's object, anything else as its own copy.
template <typename Param>
using JobArgument = std::conditional_t<std::is_lvalue_reference_v<Param>,
                                       std::reference_wrapper<std::remove_reference_t<Param>>, std::decay_t<Param>>;

namespace detail
{

template <typename Target, typename Member, typename... Params>
struct SMemberJob;

// The job type of a member function pointer, for each qualification a member may carry.
template <typename Member>
struct SMemberTraits;

template <typename Class, typename Result, typename... Params>
struct SMemberTraits<Result (Class::*)(Params...)>
{
    template <typename Target, typename Member>
    using Job = SMemberJob<Target, Member, Params...>;
};

template <typename Class, typename Result, typename... Params>
struct SMemberTraits<Result (Class::*)(Params...) const>
{
    template <typename Target, typename Member>
    using Job = SMemberJob<Target, Member, Params...>;
};

template <typename Class, typename Result, typename... Params>
struct SMemberTraits<Result (Class::*)(Params...) noexcept>
{
    template <typename Target, typename Member>
    using Job = SMemberJob<Target, Member, Params...>;
};

template <typename Class, typename Result, typename... Params>
struct SMemberTraits<Result (Class::*)(Params...) const noexcept>
{
    template <typename Target, typename Member>
    using Job = SMemberJob<Target, Member, Params...>;
};

template <typename Param, typename Stored>
decltype(auto) PassArgument(Stored& stored) noexcept
{
    if constexpr (std::is_lvalue_reference_v<Param>)
    {
        return stored.get();
    }
    else
    {
        // A job runs at most once: values are handed over, not copied again.
        return std::move(stored);
    }
}

// One bound argument of a member job, tagged by its position.
template <std::size_t Index, typename T>
struct SJobArgument
{
    T mValue;
};

template <std::size_t Index, typename T>
T& GetJobArgument(SJobArgument<Index, T>& argument) noexcept
{
    return argument.mValue;
}

template <typename Sequence, typename... T>
struct SJobArguments;

// The bound arguments in order; an aggregate, so it is trivially copyable when they are.
template <std::size_t... Index, typename... T>
struct SJobArguments<std::index_sequence<Index...>, T...> : SJobArgument<Index, T>...
{
};

// The job of CommandQueue::Enqueue for a member function: it keeps, in this order, the member (which may be
// virtual), the object and the bound arguments. Invoked with the discard flag set it does nothing.
template <typename Target, typename Member, typename... Params>
struct SMemberJob
{
    using Arguments = SJobArguments<std::index_sequence_for<Params...>, JobArgument<Params>...>;

    Member mMember;
    Target* mTarget;
    Arguments mArguments;

    template <typename... CallArgs>
    static SMemberJob Make(Target& target, Member member, CallArgs&&... args)
    {
        static_assert(sizeof...(CallArgs) == sizeof...(Params), "one argument per parameter of the member");
        return SMemberJob{member, &target, {{JobArgument<Params>(std::forward<CallArgs>(args))}...}};
    }

    void operator()(bool discard)
    {
        if (discard)
        {
            return;
        }
        Call(std::index_sequence_for<Params...>{});
    }

private:
    template <std::size_t... I>
    void Call(std::index_sequence<I...>)
    {
        std::invoke(mMember, *mTarget, PassArgument<Params>(GetJobArgument<I>(mArguments))...);
    }
};

} // namespace detail

// Single-producer, single-consumer lock-free ring of jobs. A job is a stack_function<JobSize, void(bool)> held in a
// cell of the ring: enqueuing builds it in place and never allocates (the cells are allocated once, at
// construction). The bool passed to a job is the discard flag: false when it runs, true when it is dropped
// unexecuted (Clear).
//
// The ring has JobCount + 1 cells, one of which always stays free to tell full from empty, so it holds JobCount
// jobs. Each index is written by one side only: the producer fills a cell before publishing the write index, the
// consumer takes the job out of its cell before publishing the read index (release/acquire).
template <std::size_t JobSize = 64, std::size_t JobCount = 10>
class CommandQueue
{
public:
    using Job = stlutils::stack_function<JobSize, void(bool)>;
    static constexpr std::size_t kCellCount = JobCount + 1;

    CommandQueue() : mCells(std::make_unique<Job[]>(kCellCount)) {}
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Jobs still queued are destroyed, oldest first, without being run.
    ~CommandQueue()
    {
        uint64_t read = mReadIndex.load(std::memory_order_relaxed);
        const uint64_t write = mWriteIndex.load(std::memory_order_acquire);
        while (read != write)
        {
            mCells[read].Reset();
            read = Next(read);
        }
    }

    // Producer side. Queues a callable taking the discard flag; false (and the callable is dropped) when the ring is
    // full. A callable that does not fit JobSize is refused at compile time.
    template <typename Callable>
    bool Enqueue(Callable&& job)
    {
        const uint64_t write = mWriteIndex.load(std::memory_order_relaxed);
        const uint64_t next = Next(write);
        if (next == mReadIndex.load(std::memory_order_acquire))
        {
            return false;
        }
        mCells[write].Emplace(std::forward<Callable>(job));
        mWriteIndex.store(next, std::memory_order_release);
        return true;
    }

    // Producer side. Queues a job that calls `member` on `target` with the bound arguments, each kept as the
    // member's parameter asks (a reference parameter as a reference to the caller's object, which must outlive the
    // job; anything else as a copy). False when the ring is full.
    template <typename Target, typename Member, typename... CallArgs,
              typename = std::enable_if_t<std::is_member_function_pointer_v<Member>>>
    bool Enqueue(Target& target, Member member, CallArgs&&... args)
    {
        using JobType = typename detail::SMemberTraits<Member>::template Job<Target, Member>;
        return Enqueue(JobType::Make(target, member, std::forward<CallArgs>(args)...));
    }

    // Consumer side. Takes the oldest job out of the ring, runs it with the discard flag false and destroys it;
    // false when the ring was empty.
    bool ExecuteOne()
    {
        Job job;
        if (!Pop(job))
        {
            return false;
        }
        job(false);
        return true;
    }

    // The same as ExecuteOne.
    bool ExecuteNext() { return ExecuteOne(); }

    // Consumer side. Drops every queued job, oldest first: each is invoked with the discard flag true and destroyed.
    // Returns the number of jobs dropped.
    std::size_t Clear()
    {
        std::size_t count = 0;
        Job job;
        while (Pop(job))
        {
            job(true);
            job.Reset();
            ++count;
        }
        return count;
    }

    bool IsEmpty() const noexcept
    {
        return mReadIndex.load(std::memory_order_acquire) == mWriteIndex.load(std::memory_order_acquire);
    }

    // Number of queued jobs (a snapshot when the other side is active).
    std::size_t GetCount() const noexcept
    {
        const uint64_t read = mReadIndex.load(std::memory_order_acquire);
        const uint64_t write = mWriteIndex.load(std::memory_order_acquire);
        return static_cast<std::size_t>((write + kCellCount - read) % kCellCount);
    }

    static constexpr std::size_t GetCapacity() noexcept { return JobCount; }

private:
    static constexpr uint64_t Next(uint64_t index) noexcept { return index + 1 == kCellCount ? 0 : index + 1; }

    bool Pop(Job& job)
    {
        const uint64_t read = mReadIndex.load(std::memory_order_relaxed);
        if (read == mWriteIndex.load(std::memory_order_acquire))
        {
            return false;
        }
        job = std::move(mCells[read]);
        mReadIndex.store(Next(read), std::memory_order_release);
        return true;
    }

    alignas(64) std::atomic<uint64_t> mWriteIndex{0};
    alignas(64) std::atomic<uint64_t> mReadIndex{0};
    alignas(64) std::unique_ptr<Job[]> mCells;
};

} // namespace Quorvel::dsp
