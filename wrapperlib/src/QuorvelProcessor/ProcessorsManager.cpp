#include "wrapperlib/src/QuorvelProcessor/ProcessorsManager.h"

#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "wrapperlib/src/QuorvelProcessor/ScopedTiming.h"
#include "wrapperlib/src/VST3/InstrumentSlot.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace Quorvel::WrapperLib
{

namespace
{
// The product index whose engines describe themselves in the oldest layout.
constexpr int32_t kLegacyInfoProductIndex = 16;
} // namespace

// --- ProcessorSlot --------------------------------------------------------------------------------------------------

ProcessorSlot& ProcessorSlot::operator=(ProcessorSlot&& other) noexcept
{
    if (this != &other)
    {
        handler = std::move(other.handler);
        processorId = other.processorId;
        needsBinding = other.needsBinding;
        sampleRate = other.sampleRate;
        fixedBlockSize = other.fixedBlockSize;
        other.ResetAll();
    }
    return *this;
}

void ProcessorSlot::Reset()
{
    handler.reset();
    processorId = -1;
    needsBinding = true;
}

void ProcessorSlot::ResetAll()
{
    Reset();
    sampleRate = 0.0f;
    fixedBlockSize.reset();
}

// --- Descriptors ----------------------------------------------------------------------------------------------------

const ProcessorDescriptor& ProcessorsManager::GetProcessorDescriptor(int32_t processorId)
{
    const ProcessorDescriptors& descriptors = ProcessorDescriptors::GetInstance();
    if (processorId < 0 || static_cast<size_t>(processorId) >= descriptors.GetDescriptors().size())
    {
        QLOG_ERROR("description", "parameter not found");
        return descriptors.GetDefault();
    }
    return descriptors.GetDescriptors()[static_cast<size_t>(processorId)];
}

// --- Construction ---------------------------------------------------------------------------------------------------

ProcessorsManager::ProcessorsManager() = default;

ProcessorsManager::~ProcessorsManager()
{
    for (auto& buffers : mWarmUpBuffers)
    {
        buffers.clear();
    }
    mFeedbackBack.clear();
    mFeedbackFront.clear();
    // Cached processors go on this thread; the collector deletes its pending ones before it ends.
    mProcessorCache.Clear();
    mProcessorCache.GetGC().Stop();
    mCacheLimits.clear();
    mIncomingSlots.clear();
    mOutgoingSlots.clear();
    mCurrentSlots.clear();
    mPreProcessorHandler.reset();
    for (auto& [id, pair] : mProcessorFactories)
    {
        delete pair.first;
        delete pair.second;
    }
    mProcessorFactories.clear();
    // The libraries close last: every processor and factory made from them is gone.
    mLibraries.clear();
}

bool ProcessorsManager::Init(IParametersModifier* modifier, Performance::IPerformanceManager* performanceManager)
{
    mParametersModifier = modifier;
    mPerformanceManager = performanceManager;
    mFactoriesLoaded = false;

    const auto& descriptors = ProcessorDescriptors::GetInstance().GetDescriptors();
    const size_t count = descriptors.size();
    const size_t slotCount = count == 1 ? 1 : kMaxSlots;
    mCurrentSlots.resize(slotCount);
    mOutgoingSlots.resize(slotCount);
    mIncomingSlots.resize(slotCount);
    mFeedbackFront.resize(slotCount);
    mFeedbackBack.resize(slotCount);
    for (auto* table : {&mCurrentSlots, &mOutgoingSlots, &mIncomingSlots})
    {
        for (ProcessorSlot& entry : *table)
        {
            entry.Reset();
        }
    }
    for (uint32_t i = 0; i < kMaxSlots; ++i)
    {
        mFeedbackStates[i].exchange(0);
        mCurrentSlotLocks[i].exchange(0);
    }
    if (count == 0)
    {
        return true;
    }
    for (size_t i = 0; i < count; ++i)
    {
        const ProcessorDescriptor& d = descriptors[i];
        if (d.mInstanceName.empty() || d.mIndex != static_cast<int32_t>(i))
        {
            QLOG_ERROR("description", "one of the processor is bad");
            return false;
        }
        if (mProcessorFactories.count(static_cast<int32_t>(i)) != 0)
        {
            std::ostringstream dump;
            for (size_t j = 0; j < count; ++j)
            {
                dump << "ProcessorDescriptor idx" << j << " Type:" << descriptors[j].mLibraryPath
                     << " Name:" << descriptors[j].mInstanceName << " Id:" << descriptors[j].mIndex << "\n";
            }
            QLOG_ERROR("description", "twice the same ", "\n[LOG] ## ", "desc.mProcessorId", " = ", d.mIndex,
                       "\n[LOG] ## ", "desc.mProcessorInstanceName", " = ", d.mInstanceName,
                       " ProcessorDescriptor state:\n ", dump.str());
            return false;
        }
    }
    return true;
}

// --- Engine libraries -----------------------------------------------------------------------------------------------

bool ProcessorsManager::LoadPlugInsFactories()
{
    if (mFactoriesLoaded)
    {
        QLOG_ERROR("internal", "Processors already loaded, no need to reload");
        return true;
    }
    const ProcessorDescriptors& processors = ProcessorDescriptors::GetInstance();
    const size_t count = processors.GetDescriptors().size();
    mLibraries.resize(count);
    bool result = true;
    for (size_t index = 0; index < count; ++index)
    {
        const auto id = static_cast<int32_t>(index);
        const ProcessorDescriptor& descriptor = processors.GetDescriptors()[index];
        const std::string name = descriptor.mInstanceName;
        const bool isMain = descriptor.mIsMain;
        bool failed = false;
        if (index >= processors.GetDescriptors().size())
        {
            QLOG_ERROR("process", "invalid processor id");
            failed = true;
        }
        const std::string path = failed ? std::string() : descriptor.mLibraryPath;
        std::string fullPath;
        if (!failed && path.empty())
        {
            failed = true;
        }
        if (!failed)
        {
            // Libraries are searched through the resource folders (beside the plug-in first); a library path is never
            // taken from the working directory.
            Resources* resources = Resources::GetInstance();
            bool found = resources->FindFile(path, fullPath, true, false);
            if (!found && path.size() >= 3 && path[0] == '.' && path[1] == '/')
            {
                found = resources->FindFile(path.substr(2), fullPath, true, false);
            }
            if (!found)
            {
                QLOG_ERROR("process", "unable to find lib: ", path);
                failed = true;
            }
        }
        if (!failed)
        {
            try
            {
                QLOG_NOTICE("process", "Loading Processor ", fullPath, "...");
                mLibraries[index] = std::make_unique<DynamicLibrary>();
                const FactoryPair pair = ProcessorHandler::LoadPlugIn(*mLibraries[index], fullPath);
                if (auto existing = mProcessorFactories.find(id); existing != mProcessorFactories.end())
                {
                    delete existing->second.first;
                    delete existing->second.second;
                }
                mProcessorFactories[id] = pair;
            }
            catch (...)
            {
                QLOG_ERROR("process", "ERROR : exception caught");
                failed = true;
            }
        }
        if (!failed && mProcessorFactories[id].second != nullptr)
        {
            if (isMain && !mCurrentSlots.empty())
            {
                result = PutProcessorInstanceInSlot(mCurrentSlots[0], id, kOwnProductIndex) && result;
            }
            continue;
        }
        QLOG_ERROR("internal", "could not load the engine ", "\n[LOG] ## ", "processor_name.c_str()", " = ", name);
        result = false;
    }
    mFactoriesLoaded = true;
    InitEngineCache();
    return result;
}

// --- Slot entries ---------------------------------------------------------------------------------------------------

bool ProcessorsManager::CreateProcessorInSlot(ProcessorSlot& entry, int32_t processorId, int32_t productIndex,
                                              bool legacyInfo)
{
    entry.ResetAll();
    entry.processorId = processorId;
    const auto found = mProcessorFactories.find(processorId);
    if (found == mProcessorFactories.end())
    {
        QLOG_ERROR("process", "invalid processorid ", processorId, " for mProcessorFactories");
        return false;
    }
    if (found->second.second == nullptr)
    {
        QLOG_ERROR("process", "invalid handler ", processorId, " for mProcessorFactories");
        return false;
    }
    const std::string name(found->second.second->GetName());
    {
        // The shared pre-processor handler is made by the first creation that needs it; pool threads create too.
        const std::lock_guard lock(mPreProcessorMutex);
        entry.handler =
            ProcessorHandler::CreateHandler(name, 0, found->second, mPreProcessorHandler, mPerformanceManager);
    }
    if (entry.handler == nullptr)
    {
        QLOG_ERROR("internal", "could not init the engine ", name);
        return false;
    }
    entry.handler->SetInstrumentId(static_cast<uint32_t>(productIndex));
    if (!entry.handler->InitProcessor(legacyInfo))
    {
        QLOG_ERROR("internal", "could not init the engine ", name);
        return false;
    }
    entry.needsBinding = true;
    return SetUpProcessorSlot(entry);
}

bool ProcessorsManager::SetUpProcessorSlot(ProcessorSlot& entry)
{
    if (entry.handler == nullptr)
    {
        entry.sampleRate = 0.0f;
        entry.fixedBlockSize.reset();
        return true;
    }
    bool result = true;
    if (entry.sampleRate != mSampleRate)
    {
        float rate = mSampleRate;
        if (entry.handler->SetUpProcessing(&rate))
        {
            entry.sampleRate = mSampleRate;
        }
        else
        {
            QLOG_ERROR("init", "error when setting processor::setup on plug in handler ", entry.handler->GetName(), " ",
                       "ProcessorsManager", ":", __LINE__, " [SetUpProcessorSlot]");
            entry.sampleRate = 0.0f;
            result = false;
        }
    }
    if (entry.fixedBlockSize != mFixedBlockSize)
    {
        if (entry.handler->SetFixedBlockSize(mFixedBlockSize))
        {
            entry.fixedBlockSize = mFixedBlockSize;
        }
        else
        {
            QLOG_ERROR("init", "error when setting processor::setup on plug in handler ", entry.handler->GetName(), " ",
                       "ProcessorsManager", ":", __LINE__, " [SetUpProcessorSlot]");
            entry.fixedBlockSize.reset();
            result = false;
        }
    }
    return result;
}

bool ProcessorsManager::PutProcessorInstanceInSlot(ProcessorSlot& entry, int32_t processorId, int32_t productIndex)
{
    const ScopedTiming timing(
        "PutProcessorInstanceInSlot " +
            (productIndex >= 0 ? GetInstrumentName(static_cast<uint32_t>(productIndex)) : std::string()),
        CLog::eInfo);
    if (mParametersModifier == nullptr)
    {
        return false;
    }
    if (entry.handler != nullptr)
    {
        if (entry.processorId == processorId)
        {
            return SetUpProcessorSlot(entry);
        }
        ProcessorSlot previous(std::move(entry));
        AddToCacheOrDestroy(std::move(previous));
    }
    if (processorId == -1)
    {
        entry.processorId = -1;
        return true;
    }
    auto& table = mProcessorCache.GetTable();
    if (auto cached = table.find(processorId); cached != table.end())
    {
        std::swap(entry, cached->second);
        // The processor interface has no cache notifications: a cached engine simply waits unchanged.
        mProcessorCache.Remove(cached);
        return SetUpProcessorSlot(entry);
    }
    if (CountHandlers() + mProcessorCache.Size() >= mCacheCapacity)
    {
        EvictOneCachedProcessor();
    }
    return CreateProcessorInSlot(entry, processorId, productIndex, productIndex == kLegacyInfoProductIndex);
}

bool ProcessorsManager::CreateParameterPacket(uint32_t slotIndex, const ParameterDescriptor& descriptor,
                                              Processor::ParamChange& packet, float value)
{
    if (slotIndex >= mCurrentSlots.size() || mCurrentSlots[slotIndex].handler == nullptr)
    {
        return false;
    }
    return mCurrentSlots[slotIndex].handler->CreateParameterPacket(descriptor, packet, value);
}

uint32_t ProcessorsManager::CountInstances(int32_t processorId) const
{
    return CountActive(processorId) + static_cast<uint32_t>(mProcessorCache.GetTable().count(processorId));
}

uint32_t ProcessorsManager::CountActive(int32_t processorId) const
{
    uint32_t count = 0;
    for (const auto* table : {&mCurrentSlots, &mOutgoingSlots, &mIncomingSlots})
    {
        for (const ProcessorSlot& entry : *table)
        {
            count += entry.processorId == processorId ? 1 : 0;
        }
    }
    return count;
}

uint32_t ProcessorsManager::CountHandlers() const
{
    uint32_t count = 0;
    for (const auto* table : {&mCurrentSlots, &mOutgoingSlots, &mIncomingSlots})
    {
        for (const ProcessorSlot& entry : *table)
        {
            count += entry.handler != nullptr ? 1 : 0;
        }
    }
    return count;
}

void ProcessorsManager::SetUpProcessing(float sampleRate, std::optional<uint32_t> blockSize)
{
    mSampleRate = sampleRate;
    mFixedBlockSize = blockSize;
    for (auto* table : {&mCurrentSlots, &mOutgoingSlots, &mIncomingSlots})
    {
        for (ProcessorSlot& entry : *table)
        {
            SetUpProcessorSlot(entry);
        }
    }
    for (auto* table : {&mCurrentSlots, &mOutgoingSlots, &mIncomingSlots})
    {
        for (ProcessorSlot& entry : *table)
        {
            if (entry.handler != nullptr)
            {
                entry.handler->Reset();
            }
        }
    }
}

ProcessorHandler* ProcessorsManager::GetSlotHandler(uint32_t slotIndex)
{
    if (slotIndex >= mCurrentSlots.size())
    {
        QLOG_ERROR("process", "invalid processor slot id");
        return nullptr;
    }
    return mCurrentSlots[slotIndex].handler.get();
}

void ProcessorsManager::AcquireAsMessageThread(std::atomic<uint32_t>& word, std::atomic<bool>& requested)
{
    requested.exchange(true);
    uint32_t expected = 0;
    while (!word.compare_exchange_strong(expected, 2))
    {
        expected = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    requested.exchange(false);
}

bool ProcessorsManager::TryAcquireAsAudioThread(std::atomic<uint32_t>& word, std::atomic<bool>& requested)
{
    if (requested.load())
    {
        return false;
    }
    uint32_t expected = 0;
    return word.compare_exchange_strong(expected, 1);
}

void ProcessorsManager::AcquireSlotLock(uint32_t slot)
{
    if (slot < GetSlotCount() && slot < kMaxSlots)
    {
        AcquireAsMessageThread(mCurrentSlotLocks[slot], mCurrentSlotRequested[slot]);
    }
}

void ProcessorsManager::ReleaseSlotLock(uint32_t slot)
{
    if (slot < GetSlotCount() && slot < kMaxSlots)
    {
        mCurrentSlotLocks[slot].store(0);
    }
}

void ProcessorsManager::ReleaseOutgoingProcessor(uint32_t slotIndex)
{
    if (slotIndex >= mOutgoingSlots.size() || slotIndex >= kMaxSlots)
    {
        QLOG_ERROR("process", "invalid processor slot id");
        return;
    }
    AcquireAsMessageThread(mOutgoingSlotLocks[slotIndex], mOutgoingSlotRequested[slotIndex]);
    ProcessorSlot released(std::move(mOutgoingSlots[slotIndex]));
    if (released.handler != nullptr)
    {
        AddToCacheOrDestroy(std::move(released));
    }
    mOutgoingSlotLocks[slotIndex].exchange(0);
}

// --- Engine values --------------------------------------------------------------------------------------------------

void ProcessorsManager::ReadFeedbackEntry(const SFeedbackReadContext& context, FeedbackEntry& entry)
{
    ProcessorHandler* handler = context.entry != nullptr ? context.entry->handler.get() : nullptr;
    if (handler == nullptr)
    {
        return;
    }
    if (context.preProcessorOnly && !handler->IsPreProcessorParam(entry.engineId))
    {
        return;
    }
    if (!entry.value.IsData())
    {
        float value = 0.0f;
        if (handler->GetParameterValue(entry.engineId, &value))
        {
            entry.value.SetFloat(value);
        }
        return;
    }
    const size_t capacity = entry.value.GetCapacity() > 0 ? entry.value.GetCapacity() : 16;
    auto size = static_cast<uint32_t>(capacity);
    if (handler->GetParameterData(entry.engineId, entry.value.GetBytes(), &size) && size <= capacity)
    {
        // Read in place; the value keeps its buffer while the size stays within it.
        entry.value.SetData(entry.value.GetBytes(), size);
    }
}

bool ProcessorsManager::ReadSlotFeedback(uint32_t slotIndex)
{
    if (slotIndex >= mCurrentSlots.size() || slotIndex >= kMaxSlots || mCurrentSlots[slotIndex].handler == nullptr)
    {
        return false;
    }
    uint32_t expected = 0;
    if (!mFeedbackStates[slotIndex].compare_exchange_strong(expected, 1))
    {
        return false;
    }
    // The record vectors are swapped by the message thread (SwapFeedbackBuffers) only while it holds every slot's
    // state: they are looked at only after this slot's state is taken.
    if (slotIndex >= mFeedbackFront.size())
    {
        mFeedbackStates[slotIndex].exchange(0);
        return false;
    }
    const SFeedbackReadContext context{false, &mCurrentSlots[slotIndex]};
    FeedbackRecord& record = mFeedbackFront[slotIndex];
    for (FeedbackEntry& entry : record.always)
    {
        ReadFeedbackEntry(context, entry);
    }
    if (mDisplayValuesWanted[slotIndex].load(std::memory_order_relaxed))
    {
        for (FeedbackEntry& entry : record.displayOnly)
        {
            ReadFeedbackEntry(context, entry);
        }
    }
    mFeedbackReady.store(true);
    mFeedbackStates[slotIndex].exchange(0);
    return true;
}

std::vector<FeedbackRecord>& ProcessorsManager::SwapFeedbackBuffers()
{
    if (!mFeedbackReady.load())
    {
        return mFeedbackBack;
    }
    const size_t count = std::min<size_t>(mCurrentSlots.size(), kMaxSlots);
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t expected = 0;
        while (!mFeedbackStates[i].compare_exchange_strong(expected, 2))
        {
            expected = 0;
            std::this_thread::yield();
        }
    }
    std::swap(mFeedbackFront, mFeedbackBack);
    mFeedbackReady.store(false);
    for (size_t i = 0; i < count; ++i)
    {
        mFeedbackStates[i].exchange(0);
    }
    return mFeedbackBack;
}

void ProcessorsManager::SetDisplayValuesWanted(uint32_t slotIndex, bool wanted)
{
    if (slotIndex < kMaxSlots)
    {
        mDisplayValuesWanted[slotIndex].store(wanted);
    }
}

} // namespace Quorvel::WrapperLib
