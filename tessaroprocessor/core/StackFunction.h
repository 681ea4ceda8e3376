#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace Quorvel::stlutils
{

// A type-erased callable that lives entirely inside storage owned by its holder (a queue cell, a member): building,
// copying and moving one never touches the heap, so the audio thread can hand work to other threads and keep
// callbacks without allocating.
//
// Virtual operations in slot order: 0 invoke, 1 copy into a storage, 2 move into a storage (the source stays valid
// for destruction), 3/4 destructors.
template <typename Result, typename... Args>
class stack_function_base
{
public:
    virtual Result Invoke(Args... args) = 0;
    // Constructs a copy of this callable in `storage` and returns it.
    virtual stack_function_base* CopyInto(void* storage) const = 0;
    // Constructs this callable in `storage` by moving and returns it; this object must still be destroyed.
    virtual stack_function_base* MoveInto(void* storage) = 0;
    virtual ~stack_function_base() = default;

protected:
    stack_function_base() = default;
    stack_function_base(const stack_function_base&) = default;
    stack_function_base& operator=(const stack_function_base&) = default;
};

// The implementation around one callable (typically a lambda with its captures), held right after the table pointer.
template <typename Callable, typename Result, typename... Args>
class stack_function_impl final : public stack_function_base<Result, Args...>
{
public:
    using Base = stack_function_base<Result, Args...>;

    template <typename C>
    explicit stack_function_impl(C&& callable) : mCallable(std::forward<C>(callable))
    {
    }

    Result Invoke(Args... args) override { return std::invoke(mCallable, std::forward<Args>(args)...); }
    Base* CopyInto(void* storage) const override { return ::new (storage) stack_function_impl(mCallable); }
    Base* MoveInto(void* storage) override { return ::new (storage) stack_function_impl(std::move(mCallable)); }

private:
    Callable mCallable;
};

// Alignment of a holder's storage.
inline constexpr std::size_t kStackFunctionAlignment = alignof(std::max_align_t);

template <std::size_t Capacity, typename Signature>
class stack_function;

// Holder of one stack_function_impl in `Capacity` bytes of inline storage, or of nothing. A callable that does not
// fit is refused at compile time. Calling an empty holder does nothing and returns a value-initialized Result.
template <std::size_t Capacity, typename Result, typename... Args>
class stack_function<Capacity, Result(Args...)>
{
public:
    using Base = stack_function_base<Result, Args...>;
    template <typename Callable>
    using Impl = stack_function_impl<std::decay_t<Callable>, Result, Args...>;

    // True when a callable of this type fits the storage.
    template <typename Callable>
    static constexpr bool Fits = sizeof(Impl<Callable>) <= Capacity &&
                                 alignof(Impl<Callable>) <= kStackFunctionAlignment;

    stack_function() noexcept = default;

    template <typename Callable, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, stack_function>>>
    stack_function(Callable&& callable) // NOLINT(google-explicit-constructor): a callable converts like std::function
    {
        Emplace(std::forward<Callable>(callable));
    }

    stack_function(const stack_function& other)
    {
        if (other.mFunction != nullptr)
        {
            mFunction = other.mFunction->CopyInto(mStorage);
        }
    }

    stack_function(stack_function&& other)
    {
        if (other.mFunction != nullptr)
        {
            mFunction = other.mFunction->MoveInto(mStorage);
            other.Reset();
        }
    }

    stack_function& operator=(const stack_function& other)
    {
        if (this != &other)
        {
            Reset();
            if (other.mFunction != nullptr)
            {
                mFunction = other.mFunction->CopyInto(mStorage);
            }
        }
        return *this;
    }

    stack_function& operator=(stack_function&& other)
    {
        if (this != &other)
        {
            Reset();
            if (other.mFunction != nullptr)
            {
                mFunction = other.mFunction->MoveInto(mStorage);
                other.Reset();
            }
        }
        return *this;
    }

    ~stack_function() { Reset(); }

    // Replaces the held callable by `callable`, constructed in place.
    template <typename Callable>
    void Emplace(Callable&& callable)
    {
        static_assert(std::is_invocable_r_v<Result, std::decay_t<Callable>&, Args...>,
                      "the callable does not match the signature");
        static_assert(sizeof(Impl<Callable>) <= Capacity, "the callable does not fit the inline storage");
        static_assert(alignof(Impl<Callable>) <= kStackFunctionAlignment, "the callable is over-aligned");
        Reset();
        mFunction = ::new (static_cast<void*>(mStorage)) Impl<Callable>(std::forward<Callable>(callable));
    }

    // Destroys the held callable in place.
    void Reset() noexcept
    {
        if (mFunction != nullptr)
        {
            mFunction->~Base();
            mFunction = nullptr;
        }
    }

    Result operator()(Args... args)
    {
        if (mFunction == nullptr)
        {
            if constexpr (std::is_void_v<Result>)
            {
                return;
            }
            else
            {
                return Result{};
            }
        }
        return mFunction->Invoke(std::forward<Args>(args)...);
    }

    bool IsEmpty() const noexcept { return mFunction == nullptr; }
    explicit operator bool() const noexcept { return mFunction != nullptr; }

    // The held callable (null when empty); it always lies inside this holder.
    Base* Get() noexcept { return mFunction; }
    const Base* Get() const noexcept { return mFunction; }

    static constexpr std::size_t kCapacity = Capacity;

private:
    alignas(kStackFunctionAlignment) std::byte mStorage[Capacity];
    Base* mFunction = nullptr;
};

} // namespace Quorvel::stlutils

namespace Quorvel::dsp
{
using stlutils::stack_function;
using stlutils::stack_function_base;
using stlutils::stack_function_impl;
} // namespace Quorvel::dsp
