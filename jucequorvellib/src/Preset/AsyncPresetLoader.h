#pragma once

// The plug-in's preset loader: asynchronous requests wait in a small lock-free queue and run on a worker thread of
// their own, at most one per part per wake-up (a request for part 0 replaces the waiting requests of every part, a
// request for part 1 or 2 the waiting one of that part); synchronous requests first make the worker drop its queue,
// then run on the caller's thread. Step one of every load (cancellation checks, preparation of the parts' engines and
// the application of the preset's values) is LoadPresetStep1.

#include "jucequorvellib/src/Preset/PresetControllerLink.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Quorvel::WrapperLib
{

// A named worker thread that sleeps until woken: the owner's Execute runs on it and waits with WaitForWork.
template <class Owner, int ThreadType>
class WorkerThread
{
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    virtual ~WorkerThread() { StopThread(); }

protected:
    // Throws std::system_error when the thread cannot be created.
    void StartThread()
    {
        mThread = std::thread([this] { static_cast<Owner*>(this)->Execute(); });
    }
    // Asks the worker to end and joins it; nothing when it does not run.
    void StopThread()
    {
        if (!mThread.joinable())
        {
            return;
        }
        mStopRequested.store(true);
        Wake();
        mThread.join();
    }
    void Wake()
    {
        const std::lock_guard lock(mMutex);
        mWorkPending.store(true);
        mWakeUp.notify_one();
    }
    bool IsRunning() const { return mThread.joinable(); }

    std::thread mThread;
    std::atomic<bool> mStopRequested{false};
    std::mutex mMutex;
    std::condition_variable mWakeUp;
    std::atomic<bool> mWorkPending{false};
};

class AsyncPresetLoader : public JuceQuorvelLib::PresetLoader, public WorkerThread<AsyncPresetLoader, 0>
{
public:
    using PresetData = JuceQuorvelLib::PresetData;
    // Cells of the request queue: one stays empty, so at most 10 requests wait.
    static constexpr size_t kRequestQueueCells = 11;

    // Starts the worker thread "AsyncPresetLoader" (std::system_error when it cannot be created).
    AsyncPresetLoader(JuceQuorvelLib::IPresetManager* manager, IPresetControllerLink* controller);
    ~AsyncPresetLoader() override;

    // Queues an asynchronous request (dropped when 10 already wait) and wakes the worker, or runs a synchronous one
    // on the calling thread after the worker has dropped its queue.
    void Load(const PresetToLoadInfo& info) override;
    int32_t LoadPresetData(PresetData& data, const PresetToLoadInfo& info,
                           JuceQuorvelLib::IPresetParamWrapper& wrapper) override
    {
        return LoadPresetStep1(data, info, wrapper);
    }
    // 0 applied, 1 failed, 2 superseded by a newer request (or stopped).
    int32_t LoadPresetStep1(PresetData& data, const PresetToLoadInfo& info,
                            JuceQuorvelLib::IPresetParamWrapper& wrapper);
    void Stop() override { StopThread(); }
    // A request is being loaded by the worker.
    bool IsLoading() const override { return mBusy.load(); }
    bool IsCancelRequested() const override { return IsCancelled(); }
    // The calling thread is a loader's worker.
    static bool IsLoaderThread();

    void Execute();

private:
    using PendingRequests = std::array<std::optional<PresetToLoadInfo>, 3>;
    void CoalesceRequests(PendingRequests& pending);
    bool IsQueueEmpty() const { return mReadIndex.load() == mWriteIndex.load(); }
    // The oldest waiting request is for part 0 or for `part`.
    bool IsSupersededByQueue(uint32_t part) const;
    bool IsCancelled() const { return mStopRequested.load() || mFlushRequested.load(); }
    // Shows the result on the preset toolbar, on the message thread.
    void ReportResult(int32_t code);

    std::atomic<bool> mBusy{false};
    std::atomic<bool> mFlushRequested{false};
    IPresetControllerLink* mController = nullptr;
    std::array<PresetToLoadInfo, kRequestQueueCells> mRequests;
    alignas(64) std::atomic<size_t> mWriteIndex{0};
    alignas(64) std::atomic<size_t> mReadIndex{0};
    // Cleared by the destructor: a posted result checks it before it touches the loader.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace Quorvel::WrapperLib
