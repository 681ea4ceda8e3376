#pragma once

// The engine's resource manager, owned by the sample manager.
//
// It owns the "Resource worker" thread, started by the constructor, two job rings (towards the worker and back
// towards the audio thread) and a list of shared resources that the worker releases once nothing else holds them.
// Each pass of the worker: release the unused resources (under the mutex), run the queued jobs, sleep for the
// period (10 ms). Stop sets the stop flag and joins the thread; the destructor stops it when nobody did.

#include "basictools/PerfLogger.h"
#include "tessaroprocessor/core/CommandQueue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

template <std::size_t JobSize = 64, std::size_t JobCount = 10>
class ResourceManager
{
public:
    using Queue = CommandQueue<JobSize, JobCount>;

    // A registered resource: polymorphic holder of one shared object.
    class ResourceBase
    {
    public:
        virtual ~ResourceBase() = default;
        // Number of shared owners of the held object (0 when empty).
        virtual long UseCount() const noexcept = 0;
    };

    template <typename T>
    class Resource : public ResourceBase
    {
    public:
        explicit Resource(std::shared_ptr<T> object) : mObject(std::move(object)) {}
        long UseCount() const noexcept override { return mObject.use_count(); }

    private:
        std::shared_ptr<T> mObject;
    };

    // Starts the worker; throws std::system_error when the thread cannot be created.
    ResourceManager() : mWorker([this] { Run(); }) {}
    ~ResourceManager() { Stop(); }

    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // Sets the stop flag and waits for the worker to finish its pass. Further calls only set the flag.
    void Stop() noexcept
    {
        mStop.exchange(true);
        if (mWorker.joinable())
        {
            mWorker.join();
        }
    }

    // Builds the object and registers it; the returned pointer is the caller's reference (the list holds the
    // other). Worker side.
    template <typename T, typename... Args>
    std::shared_ptr<T> AddResource(Args&&... args)
    {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        auto resource = std::make_unique<Resource<T>>(object);
        std::lock_guard<std::mutex> lock(mMutex);
        mResources.push_back(std::move(resource));
        return object;
    }

    Queue& GetWorkerQueue() noexcept { return mWorkerQueue; }
    Queue& GetAudioQueue() noexcept { return mAudioQueue; }
    // Asks the worker for a pass as soon as possible (the audio thread after queueing jobs).
    void Wake() noexcept { mWake.store(1, std::memory_order_release); }

    bool IsStopRequested() const noexcept { return mStop.load(std::memory_order_acquire); }
    // The worker thread exists and has not been joined.
    bool IsWorkerJoinable() const noexcept { return mWorker.joinable(); }
    // True from the start of the worker's first pass until it returns.
    bool IsWorkerRunning() const noexcept { return mRunning.load(std::memory_order_acquire); }
    uint64_t GetPassCount() const noexcept { return mPassCount.load(std::memory_order_acquire); }
    // The worker's kernel thread id (0 before it started).
    pid_t GetWorkerThreadId() const noexcept { return mWorkerThreadId.load(std::memory_order_acquire); }
    std::size_t GetResourceCount()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mResources.size();
    }
    std::chrono::milliseconds GetPeriod() const noexcept { return mPeriod; }

private:
    void Run()
    {
        SetCurrentThreadName("Resource worker");
        mWorkerThreadId.store(gettid(), std::memory_order_release);
        if (mStop.load(std::memory_order_acquire))
        {
            return;
        }
        mRunning.store(true, std::memory_order_release);
        while (!mStop.load(std::memory_order_acquire))
        {
            // A job queued while this pass runs is run in the same pass.
            ReleaseUnused();
            while (mWorkerQueue.ExecuteOne())
            {
            }
            mPassCount.fetch_add(1, std::memory_order_acq_rel);
            if (mWake.exchange(0, std::memory_order_acq_rel) == 0 && mPeriod.count() > 0)
            {
                std::this_thread::sleep_for(mPeriod);
            }
        }
        mRunning.store(false, std::memory_order_release);
    }

    // Deletes, keeping the order of the others, every resource that only the list still holds.
    void ReleaseUnused()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::erase_if(mResources, [](const std::unique_ptr<ResourceBase>& resource)
                      { return resource == nullptr || resource->UseCount() < 2; });
    }

    std::vector<std::unique_ptr<ResourceBase>> mResources;
    std::mutex mMutex;
    Queue mWorkerQueue;
    Queue mAudioQueue;
    std::atomic<bool> mStop{false};
    std::chrono::milliseconds mPeriod{10};
    std::atomic<uint8_t> mWake{0};
    std::atomic<bool> mRunning{false};
    std::atomic<uint64_t> mPassCount{0};
    std::atomic<pid_t> mWorkerThreadId{0};
    // Last: the thread starts once everything it uses exists.
    std::thread mWorker;
};

} // namespace Quorvel::dsp
