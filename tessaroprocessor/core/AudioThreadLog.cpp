#include "tessaroprocessor/core/AudioThreadLog.h"

#include "basictools/Log.h"

#include <array>
#include <atomic>
#include <cstring>

namespace Quorvel::dsp::AudioThreadLog
{

namespace
{

enum EState : uint32_t
{
    eFree = 0,
    eWriting,
    eReady,
    eFlushing,
};

struct SRecord
{
    std::atomic<uint32_t> mState{eFree};
    // The order in which records were kept; read by flushes before they own the record, hence atomic.
    std::atomic<uint64_t> mSequence{0};
    const char* mCategory = nullptr;
    const char* mText = nullptr;
    const char* mAfterFirst = nullptr;
    const char* mAfterSecond = nullptr;
    int64_t mFirst = 0;
    int64_t mSecond = 0;
    // 0: no number, 1: the first, 2: both.
    uint32_t mNumbers = 0;
    std::array<char, kDetailLength> mDetail{};
};

// Static storage: built before any engine exists, never allocated.
std::array<SRecord, kCapacity> gRecords;
std::atomic<uint64_t> gNextSequence{0};
std::atomic<uint32_t> gDropped{0};

void Keep(const char* category, const char* text, uint32_t numbers, int64_t first, const char* afterFirst,
          int64_t second, const char* afterSecond, const char* detail) noexcept
{
    const uint64_t sequence = gNextSequence.fetch_add(1, std::memory_order_relaxed);
    // The record the sequence number points at, or the next free one after it.
    for (uint32_t step = 0; step < kCapacity; ++step)
    {
        SRecord& record = gRecords[(sequence + step) % kCapacity];
        uint32_t expected = eFree;
        if (!record.mState.compare_exchange_strong(expected, eWriting, std::memory_order_acquire))
        {
            continue;
        }
        record.mSequence.store(sequence, std::memory_order_relaxed);
        record.mCategory = category;
        record.mText = text;
        record.mNumbers = numbers;
        record.mFirst = first;
        record.mAfterFirst = afterFirst != nullptr ? afterFirst : "";
        record.mSecond = second;
        record.mAfterSecond = afterSecond != nullptr ? afterSecond : "";
        record.mDetail[0] = '\0';
        if (detail != nullptr)
        {
            const size_t length = strnlen(detail, kDetailLength - 1);
            std::memcpy(record.mDetail.data(), detail, length);
            record.mDetail[length] = '\0';
        }
        record.mState.store(eReady, std::memory_order_release);
        return;
    }
    gDropped.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void Record(const char* category, const char* text, int64_t first, const char* afterFirst, int64_t second,
            const char* afterSecond, const char* detail) noexcept
{
    Keep(category, text, afterSecond != nullptr ? 2 : 1, first, afterFirst, second, afterSecond, detail);
}

void Record(const char* category, const char* text, const char* detail) noexcept
{
    Keep(category, text, 0, 0, nullptr, 0, nullptr, detail);
}

void Flush() noexcept
{
    for (;;)
    {
        // The oldest kept record first.
        SRecord* oldest = nullptr;
        for (SRecord& record : gRecords)
        {
            if (record.mState.load(std::memory_order_acquire) == eReady &&
                (oldest == nullptr || record.mSequence.load(std::memory_order_relaxed) <
                                          oldest->mSequence.load(std::memory_order_relaxed)))
            {
                oldest = &record;
            }
        }
        if (oldest == nullptr)
        {
            break;
        }
        uint32_t expected = eReady;
        if (!oldest->mState.compare_exchange_strong(expected, eFlushing, std::memory_order_acquire))
        {
            continue;
        }
        try
        {
            CLog* log = CLog::GetInstance();
            const char* category = oldest->mCategory;
            switch (oldest->mNumbers)
            {
            case 0:
                log->LogValues(category, CLog::eError, oldest->mText, oldest->mDetail.data());
                break;
            case 1:
                log->LogValues(category, CLog::eError, oldest->mText, oldest->mFirst, oldest->mAfterFirst,
                               oldest->mDetail.data());
                break;
            default:
                log->LogValues(category, CLog::eError, oldest->mText, oldest->mFirst, oldest->mAfterFirst,
                               oldest->mSecond, oldest->mAfterSecond, oldest->mDetail.data());
                break;
            }
        }
        catch (...)
        {
            // A failing log line loses only itself.
        }
        oldest->mState.store(eFree, std::memory_order_release);
    }
}

uint32_t GetPendingCount() noexcept
{
    uint32_t count = 0;
    for (const SRecord& record : gRecords)
    {
        count += record.mState.load(std::memory_order_acquire) == eReady ? 1u : 0u;
    }
    return count;
}

uint32_t GetDroppedCount() noexcept
{
    return gDropped.load(std::memory_order_relaxed);
}

} // namespace Quorvel::dsp::AudioThreadLog
