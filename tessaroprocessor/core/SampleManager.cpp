#include "tessaroprocessor/core/SampleManager.h"

#include "basictools/Log.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

bool SamePath(const std::vector<uint8_t>& path, uint64_t length, const uint8_t* bytes) noexcept
{
    return path.size() == length && (length == 0 || std::memcmp(path.data(), bytes, length) == 0);
}

constexpr uint32_t kReleaseListReserve = 8;

// A path that exists and names something other than a regular file (links followed): a folder, a pipe, a device.
bool IsNonRegularFile(const std::string& path) noexcept
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

} // namespace

// ---- SampleData -----------------------------------------------------------------------------------------------------

SampleData::SampleData(Buffer left, Buffer right, float sampleRate, const SF_INSTRUMENT& instrument)
    : mChannelCount(right.empty() ? 1u : 2u), mSampleRate(sampleRate), mFrameCount(left.size()),
      mChannel0(std::move(left)), mChannel1(std::move(right)), mInstrument(instrument)
{
}

// ---- Construction ---------------------------------------------------------------------------------------------------

SampleManager::SampleManager() : mJobQueue(mResources.GetWorkerQueue()), mResultQueue(mResources.GetAudioQueue())
{
    for (uint32_t slot = 0; slot < kNumSlots; ++slot)
    {
        mLoadedPath[slot].reserve(kPathReserve);
        mRequestedPath[slot].reserve(kPathReserve);
        mDispatchedPath[slot].reserve(kPathReserve);
    }
    mChangedSlots.reserve(kNumSlots);
    mReleaseList.reserve(kReleaseListReserve);
}

SampleManager::SampleManager(const std::string& libraryPath)
    : mReader(libraryPath), mJobQueue(mResources.GetWorkerQueue()), mResultQueue(mResources.GetAudioQueue())
{
    for (uint32_t slot = 0; slot < kNumSlots; ++slot)
    {
        mLoadedPath[slot].reserve(kPathReserve);
        mRequestedPath[slot].reserve(kPathReserve);
        mDispatchedPath[slot].reserve(kPathReserve);
    }
    mChangedSlots.reserve(kNumSlots);
    mReleaseList.reserve(kReleaseListReserve);
}

SampleManager::~SampleManager()
{
    // The worker goes first: nothing may call LoadSample on a manager being destroyed.
    mResources.Stop();
    mReader.Close();
}

// ---- Requests -------------------------------------------------------------------------------------------------------

void SampleManager::SetRequestBit(uint32_t slot) noexcept
{
    mPendingMask |= uint64_t{1} << slot;
    mRequestBits.store(mPendingMask);
}

void SampleManager::ClearRequestBit(uint32_t slot) noexcept
{
    mPendingMask &= ~(uint64_t{1} << slot);
    mRequestBits.store(mPendingMask);
}

void SampleManager::RequestSamplePath(uint32_t slot, uint64_t length, const uint8_t* bytes)
{
    // A path longer than the reserved room names no file the system can open; storing it would allocate.
    if (slot >= kNumSlots || (length > 0 && bytes == nullptr) || length > kPathReserve)
    {
        return;
    }
    const uint32_t other = 1 - slot;
    if (SamePath(mRequestedPath[slot], length, bytes))
    {
        return;
    }
    mRequestedPath[slot].assign(bytes, bytes + length);

    if (length > 0)
    {
        const bool otherPending = (mPendingMask & (uint64_t{1} << other)) != 0;
        if (!otherPending && mLoadedPath[other] == mRequestedPath[slot])
        {
            // The other slot holds or loads this very file.
            if (mWaitFor[other] > 0 && mWaitFor[other] != slot + 1)
            {
                mWaitFor[slot] = mWaitFor[other];
                ClearRequestBit(slot);
                return;
            }
            if (mWaitFor[other] == 0)
            {
                if (!mLoadRequested[other] && mLoadInProgress[other].load() == 0)
                {
                    // Complete: both slots share one sample, without a job.
                    StoreSample(slot, mSamples[other]);
                    mLoadedPath[slot] = mLoadedPath[other];
                    mWaitFor[slot] = 0;
                    mLoadRequested[slot] = false;
                    ClearRequestBit(slot);
                    return;
                }
                mWaitFor[slot] = other + 1;
                ClearRequestBit(slot);
                return;
            }
        }
        else if (otherPending && mRequestedPath[other] == mRequestedPath[slot])
        {
            // The other slot has the same request still waiting.
            ClearRequestBit(slot);
            mWaitFor[slot] = other + 1;
            return;
        }
    }

    // A new file, or no sample.
    mPending = true;
    SetRequestBit(slot);
    mWaitFor[slot] = 0;
    mLoadRequested[slot] = true;
    if (mWaitFor[other] == slot + 1)
    {
        // The other slot waited for this slot's previous file: it loads that file itself.
        mPending = true;
        SetRequestBit(other);
        mWaitFor[other] = 0;
        mLoadRequested[other] = true;
    }
}

// ---- Pending step ---------------------------------------------------------------------------------------------------

size_t SampleManager::TakeChangedSlots(std::array<uint32_t, kNumSlots>& out)
{
    while (mResultQueue.ExecuteNext())
    {
    }
    const size_t count = std::min(mChangedSlots.size(), out.size());
    std::copy_n(mChangedSlots.begin(), count, out.begin());
    mChangedSlots.clear();
    return count;
}

void SampleManager::DropReleasedSamples() noexcept
{
    while (!mReleaseList.empty())
    {
        mReleaseList.pop_back();
    }
}

void SampleManager::DispatchRequests()
{
    if (!mPending)
    {
        return;
    }
    mPending = false;
    for (uint32_t slot = 0; slot < kNumSlots; ++slot)
    {
        if ((mPendingMask & (uint64_t{1} << slot)) == 0)
        {
            continue;
        }
        if (mLoadInProgress[slot].load() == 1)
        {
            // Retried once the running load has ended.
            mPending = true;
            continue;
        }
        if (mRequestedPath[slot].empty())
        {
            mLoadedPath[slot].clear();
            StoreSample(slot, nullptr);
            mLoadInProgress[slot].store(0);
            ClearRequestBit(slot);
            mWaitFor[slot] = 0;
            mLoadRequested[slot] = false;
            continue;
        }
        // No load of this slot is in flight, so nobody reads its dispatch path now.
        mDispatchedPath[slot] = mRequestedPath[slot];
        const Path& dispatched = mDispatchedPath[slot];
        if (!mJobQueue.Enqueue(*this, &SampleManager::LoadSample, slot, dispatched))
        {
            mPending = true;
            return;
        }
        mLoadedPath[slot] = mRequestedPath[slot];
        mLoadInProgress[slot].store(1);
        mLoadRequested[slot] = true;
        ClearRequestBit(slot);
        mWaitFor[slot] = 0;
        mResources.Wake();
    }
}

void SampleManager::OnSampleLoaded(uint32_t slot, std::shared_ptr<SampleData> sample)
{
    if (slot >= kNumSlots)
    {
        return;
    }
    const Path& loaded = mDispatchedPath[slot];
    // The slot may have taken another sample since the dispatch (shared from the other slot): the result is then
    // only offered to a slot that waits for it.
    if (mLoadedPath[slot] == loaded)
    {
        StoreSample(slot, sample);
        if ((mPendingMask & (uint64_t{1} << slot)) == 0)
        {
            mLoadRequested[slot] = false;
        }
    }
    const uint32_t other = 1 - slot;
    if (mWaitFor[other] == slot + 1 && mRequestedPath[other] == loaded)
    {
        mLoadedPath[other] = loaded;
        StoreSample(other, sample);
        mWaitFor[other] = 0;
        mLoadRequested[other] = false;
    }
    mLoadInProgress[slot].store(0);
}

void SampleManager::StoreSample(uint32_t slot, const std::shared_ptr<SampleData>& sample)
{
    if (slot >= kNumSlots)
    {
        return;
    }
    if (mSamples[slot] != nullptr)
    {
        mReleaseList.push_back(std::move(mSamples[slot]));
    }
    mSamples[slot] = sample;
    if (std::find(mChangedSlots.begin(), mChangedSlots.end(), slot) == mChangedSlots.end())
    {
        mChangedSlots.push_back(slot);
    }
}

// ---- Worker ---------------------------------------------------------------------------------------------------------

void SampleManager::LoadSample(uint32_t slot, const Path& path)
{
    if (slot >= kNumSlots)
    {
        return;
    }
    std::shared_ptr<SampleData> sample;
    try
    {
        const std::string file(path.begin(), path.end());
        if (file.find('\0') != std::string::npos)
        {
            QLOG_ERROR("audio_engine", "Sample path contains a zero byte; not loaded");
        }
        else if (IsNonRegularFile(file))
        {
            // Never opened: reading a pipe or a device could block the worker for good. A missing file goes on to the
            // reader, which reports why it cannot open it.
            QLOG_ERROR("audio_engine", "Sample path names no regular file; not loaded: ", file);
        }
        else if (mReader.open_impl(file.c_str(), SFM_READ))
        {
            sample = ReadOpenFile();
            if (sample == nullptr)
            {
                QLOG_ERROR("audio_engine",
                           "Sample file not usable (empty, shorter than 1 ms or not mono/stereo): ", file);
            }
        }
    }
    catch (const std::exception& exception)
    {
        QLOG_ERROR("audio_engine", "Sample load failed: ", exception.what());
        sample.reset();
    }
    mReader.Close();
    if (sample == nullptr)
    {
        mFailedLoads[slot].fetch_add(1);
    }
    PostResult(slot, sample);
}

std::shared_ptr<SampleData> SampleManager::ReadOpenFile()
{
    const SF_INFO& info = mReader.GetInfo();
    if (info.frames < 1 || (info.channels != 1 && info.channels != 2))
    {
        return nullptr;
    }
    SampleData::Buffer left;
    SampleData::Buffer right;
    // The vectors are judged by their size.
    mReader.ReadFrames(left, right);
    SF_INSTRUMENT instrument;
    std::memset(&instrument, 0, sizeof(instrument));
    const auto& library = mReader.GetLibrary();
    if (library.sf_command.IsBound())
    {
        library.sf_command(mReader.GetHandle(), SFC_GET_INSTRUMENT, &instrument, static_cast<int>(sizeof(instrument)));
    }
    const float rate = static_cast<float>(info.samplerate);
    const float frames = static_cast<float>(left.size());
    if (!(rate > 0.0f) || !(frames / (0.001f * rate) >= kMinimumDurationMs))
    {
        return nullptr;
    }
    if (info.channels == 2 && right.size() != left.size())
    {
        return nullptr;
    }
    if (info.channels == 1)
    {
        right.clear();
    }
    return mResources.AddResource<SampleData>(std::move(left), std::move(right), rate, instrument);
}

void SampleManager::PostResult(uint32_t slot, const std::shared_ptr<SampleData>& sample)
{
    while (!mResultQueue.Enqueue(*this, &SampleManager::OnSampleLoaded, slot, sample))
    {
        if (mResources.IsStopRequested())
        {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- Reads ----------------------------------------------------------------------------------------------------------

const std::shared_ptr<SampleData>& SampleManager::GetSample(uint32_t slot) const noexcept
{
    static const std::shared_ptr<SampleData> kNone;
    return slot < kNumSlots ? mSamples[slot] : kNone;
}

const SampleManager::Path& SampleManager::GetRequestedPath(uint32_t slot) const noexcept
{
    static const Path kEmpty;
    return slot < kNumSlots ? mRequestedPath[slot] : kEmpty;
}

const SampleManager::Path& SampleManager::GetLoadedPath(uint32_t slot) const noexcept
{
    static const Path kEmpty;
    return slot < kNumSlots ? mLoadedPath[slot] : kEmpty;
}

} // namespace Quorvel::dsp
