#include "jucequorvellib/src/Preset/AsyncPresetLoader.h"

#include "basictools/Log.h"
#include "basictools/PerfLogger.h"
#include "basictools/ScopedTiming.h"
#include "basictools/CallbackGuard.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <exception>

namespace Quorvel::WrapperLib
{

namespace
{
thread_local bool tLoaderThread = false;

bool IsOnMessageThread()
{
    const juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
    // A thread holding the message manager lock (a host call) acts as the message thread.
    return manager != nullptr && manager->currentThreadHasLockedMessageManager();
}

constexpr uint32_t kProductInstrument = 106;
} // namespace

AsyncPresetLoader::AsyncPresetLoader(JuceQuorvelLib::IPresetManager* manager, IPresetControllerLink* controller)
    : PresetLoader(manager), mController(controller)
{
    StartThread();
}

AsyncPresetLoader::~AsyncPresetLoader()
{
    mAlive->store(false);
    Stop();
}

bool AsyncPresetLoader::IsLoaderThread()
{
    return tLoaderThread;
}

void AsyncPresetLoader::Load(const PresetToLoadInfo& info)
{
    if (info.mAsync != 0)
    {
        const size_t write = mWriteIndex.load(std::memory_order_relaxed);
        const size_t next = (write + 1) % kRequestQueueCells;
        if (next != mReadIndex.load(std::memory_order_acquire))
        {
            mRequests[write] = info;
            mWriteIndex.store(next, std::memory_order_release);
        }
        Wake();
        return;
    }
    if (IsRunning())
    {
        mFlushRequested.store(true);
    }
    Wake();
    while (IsRunning() && mFlushRequested.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    PresetLoader::Load(info);
}

void AsyncPresetLoader::Execute()
{
    SetCurrentThreadName("AsyncPresetLoader");
    std::unique_lock lock(mMutex);
    while (!mStopRequested.load())
    {
        mWakeUp.wait(lock, [this] { return mWorkPending.load(); });
        mWorkPending.store(false);
        lock.unlock();
        tLoaderThread = true;
        while (!IsCancelled() && !IsQueueEmpty())
        {
            PendingRequests pending;
            CoalesceRequests(pending);
            for (auto& request : pending)
            {
                if (IsCancelled())
                {
                    break;
                }
                if (!request)
                {
                    continue;
                }
                mBusy.store(true);
                {
                    const std::shared_ptr<void> slotSet =
                        mController != nullptr ? mController->EnterSlotSet(static_cast<uint32_t>(request->mAsync))
                                               : nullptr;
                    PresetData data;
                    int32_t code = InitPresetToLoad(*request, data, 0);
                    if (code == kLoadApplied)
                    {
                        code = ApplyPreset(*request, data) ? kLoadApplied : kLoadSuperseded;
                    }
                    ReportResult(code);
                }
                mBusy.store(false);
            }
        }
        if (mFlushRequested.load())
        {
            mReadIndex.store(mWriteIndex.load(std::memory_order_acquire), std::memory_order_release);
            mFlushRequested.store(false);
        }
        lock.lock();
    }
}

void AsyncPresetLoader::CoalesceRequests(PendingRequests& pending)
{
    const size_t write = mWriteIndex.load(std::memory_order_acquire);
    size_t read = mReadIndex.load(std::memory_order_relaxed);
    while (read != write)
    {
        const PresetToLoadInfo& request = mRequests[read];
        if (request.mSlot == 0)
        {
            pending[1].reset();
            pending[2].reset();
            pending[0] = request;
        }
        else if (request.mSlot <= 2)
        {
            pending[request.mSlot] = request;
        }
        read = (read + 1) % kRequestQueueCells;
    }
    mReadIndex.store(write, std::memory_order_release);
}

bool AsyncPresetLoader::IsSupersededByQueue(uint32_t part) const
{
    const size_t read = mReadIndex.load(std::memory_order_acquire);
    if (read == mWriteIndex.load(std::memory_order_acquire))
    {
        return false;
    }
    const uint32_t queuedPart = mRequests[read].mSlot;
    return queuedPart == 0 || queuedPart == part;
}

int32_t AsyncPresetLoader::LoadPresetStep1(PresetData& data, const PresetToLoadInfo& info,
                                           JuceQuorvelLib::IPresetParamWrapper& wrapper)
{
    if (mController == nullptr || IsCancelled() || IsSupersededByQueue(info.mSlot))
    {
        return kLoadSuperseded;
    }
    const ScopedTiming timer("Load '" + data.mId.mName + "' Step 1 " + (info.mAsync != 0 ? "Async" : "Sync"),
                             CLog::eNotice);
    if (JuceQuorvelLib::IsMultiPartKind(data.mId.mInstrumentId))
    {
        auto prepare = [&](uint32_t part, uint32_t instrument)
        {
            if (!mController->LoadPartProcessor(part, instrument))
            {
                mFlushRequested.store(true);
            }
        };
        if (info.mSlot > 0)
        {
            uint32_t instrument = 0;
            if (info.mSlot <= data.mPartIds.size())
            {
                instrument = static_cast<uint32_t>(data.mPartIds[info.mSlot - 1].mInstrumentId);
            }
            else
            {
                CLog::GetInstance()->LogValues("preset", CLog::eInfo, "Cannot get instrument on slot ", info.mSlot,
                                               " - only ", data.mPartIds.size(), " slots availables");
            }
            prepare(info.mSlot, instrument);
        }
        else
        {
            if (mController->IsProcessing() && mController->SwapsSoundEngines())
            {
                prepare(0, kProductInstrument);
            }
            if (!data.mPartIds.empty())
            {
                prepare(1, static_cast<uint32_t>(data.mPartIds[0].mInstrumentId));
            }
            if (data.mPartIds.size() >= 2)
            {
                prepare(2, static_cast<uint32_t>(data.mPartIds[1].mInstrumentId));
            }
        }
    }
    if (IsCancelled() || IsSupersededByQueue(info.mSlot))
    {
        return kLoadSuperseded;
    }
    const bool applied = LoadPreset(data, info.mSlot, wrapper, mController->IsRestoringState(), info.mAsync);
    if (IsCancelled() || IsSupersededByQueue(info.mSlot))
    {
        return kLoadSuperseded;
    }
    return applied ? kLoadApplied : kLoadFailed;
}

void AsyncPresetLoader::ReportResult(int32_t code)
{
    JuceQuorvelLib::IPresetManager* manager = mPresetManager;
    // A missing browser controller is logged: neither the worker nor the message loop may end on it.
    auto report = [manager, code]
    {
        try
        {
            if (manager != nullptr)
            {
                manager->GetPresetBrowserController().ShowLoadResult(code);
            }
        }
        catch (const std::exception& error)
        {
            CLog::GetInstance()->LogValues("preset", CLog::eError, "Preset load result ", code,
                                           " not shown: ", error.what());
        }
    };
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && !IsOnMessageThread())
    {
        std::weak_ptr<std::atomic<bool>> alive = mAlive;
        juce::MessageManager::callAsync(
            [alive, report]
            {
                WrapperLib::RunGuardedCallback("preset", "preset load report",
                                               [&]
                                               {
                                                   const auto flag = alive.lock();
                                                   if (flag && flag->load())
                                                   {
                                                       report();
                                                   }
                                               });
            });
        return;
    }
    report();
}

} // namespace Quorvel::WrapperLib
