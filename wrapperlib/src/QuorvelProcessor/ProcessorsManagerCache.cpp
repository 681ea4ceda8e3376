// The engine instance cache and the collector thread that deletes released processors.
#include "basictools/Log.h"
#include "basictools/PerfLogger.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorsManager.h"
#include "basictools/ScopedTiming.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <list>
#include <system_error>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr size_t kPoolThreads = 4;
} // namespace

// --- Collector ------------------------------------------------------------------------------------------------------

ProcessorsManager::ProcessorCache::ProcessorGC::ProcessorGC()
{
    mPending.reserve(10);
}

ProcessorsManager::ProcessorCache::ProcessorGC::~ProcessorGC()
{
    Stop();
    // Whatever is still pending is deleted here.
    const std::lock_guard lock(mPendingMutex);
    while (!mPending.empty())
    {
        mPending.pop_back();
    }
}

void ProcessorsManager::ProcessorCache::ProcessorGC::Start(const char* threadName)
{
    Stop();
    mStop.store(false);
    try
    {
        mThread = std::thread(&ProcessorGC::Run, this, std::string(threadName));
    }
    catch (const std::system_error& error)
    {
        throw std::system_error(error.code(), "thread constructor failed");
    }
}

void ProcessorsManager::ProcessorCache::ProcessorGC::Stop()
{
    if (!mThread.joinable())
    {
        return;
    }
    mStop.store(true);
    {
        const std::lock_guard lock(mWorkerMutex);
        mWakeFlag = true;
    }
    mWake.notify_one();
    mThread.join();
}

void ProcessorsManager::ProcessorCache::ProcessorGC::Run(std::string name)
{
    SetCurrentThreadName(name);
    std::unique_lock lock(mWorkerMutex);
    while (!mStop.load())
    {
        mWake.wait(lock, [this] { return mWakeFlag; });
        mWakeFlag = false;
        lock.unlock();
        Execute();
        lock.lock();
    }
}

void ProcessorsManager::ProcessorCache::ProcessorGC::Enqueue(ProcessorSlot entry)
{
    {
        const std::lock_guard lock(mPendingMutex);
        mPending.push_back(std::move(entry));
    }
    {
        const std::lock_guard lock(mWorkerMutex);
        mWakeFlag = true;
    }
    mWake.notify_one();
}

void ProcessorsManager::ProcessorCache::ProcessorGC::Execute()
{
    const ScopedTiming timing("ProcessorGC::Execute ");
    std::vector<ProcessorSlot> taken;
    {
        const std::lock_guard lock(mPendingMutex);
        taken.swap(mPending);
        mPending.reserve(10);
    }
    if (taken.empty())
    {
        return;
    }
    QLOG_NOTICE("ProcessorGC", "Destroying ", taken.size(), " cached processor(s)");
    while (!taken.empty())
    {
        const bool had = taken.back().handler != nullptr;
        taken.pop_back();
        if (had)
        {
            mDeleted.fetch_add(1);
        }
    }
}

size_t ProcessorsManager::ProcessorCache::ProcessorGC::PendingCount()
{
    const std::lock_guard lock(mPendingMutex);
    return mPending.size();
}

// --- Cache table ----------------------------------------------------------------------------------------------------

ProcessorsManager::ProcessorCache::ProcessorCache()
{
    StartGC("ProcessorGC");
}

ProcessorsManager::ProcessorCache::~ProcessorCache()
{
    Clear();
}

void ProcessorsManager::ProcessorCache::Add(ProcessorSlot entry)
{
    const int32_t id = entry.processorId;
    mAgeOrder.push_back(mTable.emplace(id, std::move(entry)));
}

ProcessorsManager::ProcessorCache::Node ProcessorsManager::ProcessorCache::Remove(Node node)
{
    mAgeOrder.erase(std::remove(mAgeOrder.begin(), mAgeOrder.end(), node), mAgeOrder.end());
    if (node->second.handler != nullptr)
    {
        mGC.Enqueue(std::move(node->second));
    }
    return mTable.erase(node);
}

void ProcessorsManager::ProcessorCache::Clear()
{
    mAgeOrder.clear();
    mTable.clear();
}

// --- Manager side ---------------------------------------------------------------------------------------------------

ProcessorsManager::SCacheLimits& ProcessorsManager::LimitsOf(int32_t processorId)
{
    return mCacheLimits[processorId];
}

void ProcessorsManager::SetCacheConfiguration(CacheLimits limits, uint32_t capacity)
{
    limits.max_load_factor(1.0f);
    mCacheLimits = std::move(limits);
    mCacheCapacity = capacity;
}

void ProcessorsManager::InitEngineCache()
{
    const uint32_t capacity = mCacheCapacity;
    if (capacity == 0)
    {
        mProcessorCache.Clear();
        return;
    }
    auto& table = mProcessorCache.GetTable();
    // Per id: at most the maximum, counting the processors the current table runs.
    for (auto& [id, limits] : mCacheLimits)
    {
        if (limits.minCount > limits.maxCount)
        {
            limits.minCount = limits.maxCount;
        }
        uint32_t active = 0;
        for (const ProcessorSlot& entry : mCurrentSlots)
        {
            active += entry.processorId == id ? 1 : 0;
        }
        auto cachedCount = static_cast<uint32_t>(table.count(id));
        while (cachedCount > 0 && active + cachedCount > limits.maxCount)
        {
            mProcessorCache.Remove(table.find(id));
            --cachedCount;
        }
    }
    // In total: the current table plus the cache within the capacity.
    uint32_t active = 0;
    for (const ProcessorSlot& entry : mCurrentSlots)
    {
        active += entry.handler != nullptr ? 1 : 0;
    }
    while (!table.empty() && active + table.size() > capacity)
    {
        mProcessorCache.Remove(table.begin());
    }

    QLOG_NOTICE("init", "Initializing audio engine cache...");
    boost::asio::thread_pool pool(kPoolThreads);
    std::list<std::pair<int32_t, ProcessorSlot>> records;
    uint32_t scheduled = 0;
    for (const auto& [id, limits] : mCacheLimits)
    {
        const uint32_t instances = CountInstances(id);
        const uint32_t missing = limits.minCount > instances ? limits.minCount - instances : 0;
        const uint64_t used = static_cast<uint64_t>(mProcessorCache.Size()) + active + scheduled;
        const uint32_t room = used < capacity ? static_cast<uint32_t>(capacity - used) : 0;
        const uint32_t count = std::min(missing, room);
        for (uint32_t k = 0; k < count; ++k)
        {
            auto& record = records.emplace_back(id, ProcessorSlot{});
            boost::asio::post(pool,
                              [this, &record]
                              {
                                  const int32_t processorId = record.first;
                                  const ProcessorDescriptor& descriptor = GetProcessorDescriptor(processorId);
                                  // Other instruments' product indexes come with the product table; until then only
                                  // the main processor is known by index.
                                  const int32_t productIndex = descriptor.mIsMain ? kOwnProductIndex : 0;
                                  if (!CreateProcessorInSlot(record.second, processorId, productIndex, false))
                                  {
                                      QLOG_ERROR("init", "Failed to create processor for ", descriptor.mLibraryPath);
                                      record.second.Reset();
                                  }
                              });
        }
        scheduled += count;
    }
    {
        const ScopedTiming timing("Create " + std::to_string(records.size()) + " engines in cache");
        pool.join();
        for (auto& [id, record] : records)
        {
            if (record.handler != nullptr)
            {
                mProcessorCache.Add(std::move(record));
            }
        }
    }
}

bool ProcessorsManager::AddToCacheOrDestroy(ProcessorSlot entry)
{
    const ScopedTiming timing("AddToCacheOrDestroy " +
                              (entry.handler != nullptr ? entry.handler->GetName() : std::string("Unknown")));
    const int32_t id = entry.processorId;
    const uint32_t instances = CountInstances(id);
    const uint64_t used = static_cast<uint64_t>(CountHandlers()) + mProcessorCache.Size();
    const ProcessorDescriptor& main = ProcessorDescriptors::GetInstance().FindMain();
    int32_t mainId = main.mIndex;
    if (main.mIndex < 0)
    {
        QLOG_ERROR("description", "ProcessorDescriptors: main processor not found.");
        mainId = ProcessorDescriptors::GetInstance().GetDefault().mIndex;
    }
    const bool isMain = id == mainId;
    if (!isMain && (mCacheCapacity == 0 || instances >= LimitsOf(id).maxCount))
    {
        mProcessorCache.GetGC().Enqueue(std::move(entry));
        return false;
    }
    if (used < mCacheCapacity)
    {
        mProcessorCache.Add(std::move(entry));
        return true;
    }
    const bool evicted = EvictOneCachedProcessor();
    if (!isMain && !evicted)
    {
        mProcessorCache.GetGC().Enqueue(std::move(entry));
        return false;
    }
    // The main processor is always kept, also beyond the capacity.
    mProcessorCache.Add(std::move(entry));
    return true;
}

bool ProcessorsManager::EvictOneCachedProcessor()
{
    auto& order = mProcessorCache.GetAgeOrder();
    for (auto node : order)
    {
        const int32_t id = node->first;
        if (CountInstances(id) > LimitsOf(id).minCount)
        {
            mProcessorCache.Remove(node);
            return true;
        }
    }
    return false;
}

} // namespace Quorvel::WrapperLib
