#pragma once

// The synthesizer's two user-sample slots: slot 0 feeds the texture engine's sample player, slot 1 the sample cue.
//
// Three threads take part. The audio thread records which file each slot should hold (RequestSamplePath), and in the
// synthesizer's pending-event step (ProcessPending) adopts finished loads, hands changed slots to their players,
// drops the references of replaced samples and dispatches load jobs. The "Resource worker" thread of the resource
// manager opens and decodes the files (LoadSample) and frees samples nothing uses any more. The thread that builds
// and destroys the synthesizer builds and destroys the manager.
//
// The audio thread never opens a file, never takes a lock, never waits on a full queue (it retries at its next step)
// and never frees sample memory: a replaced sample goes to the release list, whose references are dropped at the
// next step, and the resource list keeps the last reference until the worker's next pass deletes it. It never
// allocates either: each path has room for the longest path the system can open (kPathReserve bytes) and a longer
// request is ignored.
//
// A load that fails (no such file, a file libsndfile cannot read, an empty file, shorter than 1 ms, more than two
// channels) is reported in the log and comes back as an empty sample: the slot is emptied and its player receives no
// sample, and a slot waiting for the same file gets nothing either.

#include "tessaroprocessor/core/CommandQueue.h"
#include "tessaroprocessor/core/ResourceManager.h"
#include "tessaroprocessor/platform/SndFileBinding.h"

#include <sndfile.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// One decoded sample file; immutable after creation and always held through a shared pointer.
struct SampleData
{
    // Channel storage: the default operator new aligns to at least 16 bytes.
    using Buffer = std::vector<float>;
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "sample buffers need 16-byte alignment");

    // A stereo sample when `right` is not empty (both hold the same number of frames), else mono.
    SampleData(Buffer left, Buffer right, float sampleRate, const SF_INSTRUMENT& instrument);

    // 1 (mono) or 2 (stereo).
    uint32_t mChannelCount = 0;
    // The file's rate in Hz.
    float mSampleRate = 0.0f;
    uint64_t mFrameCount = 0;
    // Left channel, or the only channel.
    Buffer mChannel0;
    // Right channel; empty for a mono file.
    Buffer mChannel1;
    // The file's instrument chunk as libsndfile reports it; all zero when it has none.
    SF_INSTRUMENT mInstrument{};
};

class SampleManager
{
public:
    static constexpr uint32_t kNumSlots = 2;
    // Room reserved for each path at construction: the longest path the system opens (PATH_MAX).
    static constexpr size_t kPathReserve = 4096;
    // A load shorter than this (in milliseconds) is refused.
    static constexpr float kMinimumDurationMs = 1.0f;

    using Resources = ResourceManager<64, 10>;
    using Queue = Resources::Queue;
    using Path = std::vector<uint8_t>;

    // Binds libsndfile (the system library, or the one at `libraryPath`), reserves the vectors and starts the
    // resource worker. A library that cannot be loaded is logged by the binding; every load then fails.
    SampleManager();
    explicit SampleManager(const std::string& libraryPath);
    // Stops the worker (jobs still queued are destroyed without running), closes a file left open, then frees the
    // samples.
    virtual ~SampleManager();

    SampleManager(const SampleManager&) = delete;
    SampleManager& operator=(const SampleManager&) = delete;

    // ---- Audio thread ---------------------------------------------------------------------------------------------

    // Records that `slot` (0 or 1; others are ignored) should hold the file at the path (`length` bytes, no
    // terminator; 0 means no sample). The same path twice in a row does nothing; a file the other slot holds or is
    // loading is shared instead of being loaded again. A path longer than kPathReserve bytes is ignored.
    void RequestSamplePath(uint32_t slot, uint64_t length, const uint8_t* bytes);
    void RequestSample(uint32_t slot, const Path& path) { RequestSamplePath(slot, path.size(), path.data()); }

    // The pending-event step: runs the finished loads, calls handOver(slot, sample or null) for each slot whose
    // sample changed, drops the replaced samples' references and dispatches the requests (at most one load in
    // flight per slot; a full job queue is retried at the next step).
    template <typename HandOver>
    void ProcessPending(HandOver&& handOver)
    {
        std::array<uint32_t, kNumSlots> changed{};
        const size_t count = TakeChangedSlots(changed);
        for (size_t k = 0; k < count; ++k)
        {
            if (changed[k] < kNumSlots)
            {
                handOver(changed[k], static_cast<const SampleData*>(mSamples[changed[k]].get()));
            }
        }
        DropReleasedSamples();
        DispatchRequests();
    }

    // A finished load (run on the audio thread as a job of the result queue); an empty sample is a failed load.
    void OnSampleLoaded(uint32_t slot, std::shared_ptr<SampleData> sample);
    // Puts a sample, or nothing, into a slot: the previous one goes to the release list and the slot is listed as
    // changed.
    void StoreSample(uint32_t slot, const std::shared_ptr<SampleData>& sample);

    // ---- Resource worker ------------------------------------------------------------------------------------------

    // Loads the file at `path` for `slot` and posts the result to the audio thread (an empty sample on failure).
    virtual void LoadSample(uint32_t slot, const Path& path);

    // ---- Reads ----------------------------------------------------------------------------------------------------

    // The sample of a slot (null when empty or for an unknown slot).
    const std::shared_ptr<SampleData>& GetSample(uint32_t slot) const noexcept;
    // The path last requested for a slot (empty for an unknown slot).
    const Path& GetRequestedPath(uint32_t slot) const noexcept;
    // The path whose data is in, or is being loaded into, a slot.
    const Path& GetLoadedPath(uint32_t slot) const noexcept;
    // Slots whose request is not dispatched yet, one bit per slot.
    uint64_t GetRequestMask() const noexcept { return mPendingMask; }
    bool IsPending() const noexcept { return mPending; }
    // 0, or k + 1 while the slot waits for slot k's load of the same file.
    uint32_t GetWaitFor(uint32_t slot) const noexcept { return slot < kNumSlots ? mWaitFor[slot] : 0; }
    bool IsLoadRequested(uint32_t slot) const noexcept { return slot < kNumSlots && mLoadRequested[slot]; }
    bool IsLoadInProgress(uint32_t slot) const noexcept
    {
        return slot < kNumSlots && mLoadInProgress[slot].load() != 0;
    }
    // Any thread: a request waits for dispatch or a load is queued or running.
    bool IsLoading() const noexcept
    {
        return mRequestBits.load() != 0 || mLoadInProgress[0].load() != 0 || mLoadInProgress[1].load() != 0;
    }
    // Number of loads of a slot that failed since construction (any thread).
    uint32_t GetFailedLoadCount(uint32_t slot) const noexcept
    {
        return slot < kNumSlots ? mFailedLoads[slot].load() : 0;
    }

    Resources& GetResourceManager() noexcept { return mResources; }
    const platform::SndFileWrapper& GetReader() const noexcept { return mReader; }

private:
    // Runs the result queue, then moves the changed-slot list into `out`; returns the number of entries.
    size_t TakeChangedSlots(std::array<uint32_t, kNumSlots>& out);
    void DropReleasedSamples() noexcept;
    void DispatchRequests();
    void SetRequestBit(uint32_t slot) noexcept;
    void ClearRequestBit(uint32_t slot) noexcept;
    // Hands a load result to the audio thread, retrying every millisecond while its queue is full (until the worker
    // is asked to stop).
    void PostResult(uint32_t slot, const std::shared_ptr<SampleData>& sample);
    // Reads the open file into a sample; null when it is unusable.
    std::shared_ptr<SampleData> ReadOpenFile();

    std::array<std::shared_ptr<SampleData>, kNumSlots> mSamples;
    // The path whose data is in, or is being loaded into, each slot.
    std::array<Path, kNumSlots> mLoadedPath;
    std::array<Path, kNumSlots> mRequestedPath;
    // The path the slot's last load job reads; written only while no load of the slot is in flight.
    std::array<Path, kNumSlots> mDispatchedPath;
    std::vector<uint32_t> mChangedSlots;
    std::vector<std::shared_ptr<SampleData>> mReleaseList;
    uint64_t mPendingMask = 0;
    bool mPending = false;
    std::array<uint32_t, kNumSlots> mWaitFor{};
    std::array<bool, kNumSlots> mLoadRequested{};
    std::array<std::atomic<uint32_t>, kNumSlots> mLoadInProgress{};
    // mPendingMask as other threads may read it.
    std::atomic<uint64_t> mRequestBits{0};
    std::array<std::atomic<uint32_t>, kNumSlots> mFailedLoads{};
    // Used by the worker only (the destructor closes it after the worker has stopped).
    platform::SndFileWrapper mReader;
    // Last: its worker is stopped first when the manager goes.
    Resources mResources;
    Queue& mJobQueue;
    Queue& mResultQueue;
};

} // namespace Quorvel::dsp
