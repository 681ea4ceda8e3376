#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Lazily created process-wide (per loaded module) instances.
//
// CSingleton<T>: T derives from it; GetInstance creates T on first use,
// Destroy deletes it and a later GetInstance creates a new one.
// CRefCountedSingleton<T>: the instance lives exactly as long as at least one
// reference (AddRef / Ref) exists.
template <typename T>
class CSingleton
{
public:
    static T* GetInstance()
    {
        Holder& h = GetHolder();
        if (h.mCreated.load(std::memory_order_acquire))
            return h.mInstance;
        std::lock_guard<std::mutex> lock(h.mMutex);
        if (!h.mCreated.load(std::memory_order_relaxed))
        {
            T* fresh = new T();
            T* old = h.mInstance;
            h.mInstance = fresh;
            delete old;
            h.mCreated.store(true, std::memory_order_seq_cst);
        }
        return h.mInstance;
    }

    static void Destroy()
    {
        Holder& h = GetHolder();
        if (!h.mCreated.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> lock(h.mMutex);
        if (h.mCreated.load(std::memory_order_relaxed))
        {
            h.mCreated.store(false, std::memory_order_seq_cst);
            T* old = h.mInstance;
            h.mInstance = nullptr;
            delete old;
        }
    }

protected:
    CSingleton() = default;
    ~CSingleton() = default;

private:
    struct Holder
    {
        T* mInstance = nullptr;
        std::atomic<bool> mCreated{false};
        std::mutex mMutex;
        ~Holder() { delete mInstance; }
    };

    static Holder& GetHolder()
    {
        static Holder holder;
        return holder;
    }
};

template <typename T>
class CRefCountedSingleton : public CSingleton<T>
{
public:
    static void AddRef()
    {
        Counter& c = GetCounter();
        std::lock_guard<std::mutex> lock(c.mMutex);
        if (c.mCount++ == 0)
            CSingleton<T>::GetInstance();
    }

    static void Release()
    {
        Counter& c = GetCounter();
        std::lock_guard<std::mutex> lock(c.mMutex);
        if (c.mCount-- == 1)
            CSingleton<T>::Destroy();
    }

    // Owning a Ref keeps the instance alive.
    class Ref
    {
    public:
        Ref() { CRefCountedSingleton<T>::AddRef(); }
        Ref(const Ref&) { CRefCountedSingleton<T>::AddRef(); }
        Ref& operator=(const Ref&) = default;
        virtual ~Ref() { CRefCountedSingleton<T>::Release(); }
    };

protected:
    CRefCountedSingleton() = default;
    ~CRefCountedSingleton() = default;

private:
    struct Counter
    {
        int64_t mCount = 0;
        std::mutex mMutex;
    };

    static Counter& GetCounter()
    {
        static Counter counter;
        return counter;
    }
};
