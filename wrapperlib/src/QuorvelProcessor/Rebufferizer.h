#pragma once

#include "processorsdk/tools/ProcessorInfo.h"
#include "processorsdk/tools/ProcessorRecords.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quorvel::WrapperLib
{

// Samples per channel of every engine-block buffer; also the largest engine block length plus one.
inline constexpr uint32_t kRebufferizerBufferSize = 4096;
// Parameters whose last automation point is remembered across host blocks.
inline constexpr uint32_t kMaxRememberedValues = 16384;

// Cuts host blocks of any length into engine blocks of a fixed length B. Input samples are gathered, the host's
// parameter automation is resampled at every engine-block start (linear between the host's change points), MIDI events
// are placed at their engine block and offset, and the engine's output (audio, feedback, MIDI, output parameter
// changes) reaches the host one engine block (B samples) later; a host that promised a fixed block size that is a
// multiple of B gets it in the same call.
//
// Everything is allocated by the constructor and Prepare; Process never allocates, locks or throws. Lists that are full
// drop what does not fit and count it (see SDropCounts).
class Rebufferizer
{
public:
    // Engine's current value of a parameter (id as the host knows it, the id offset included).
    using Reader = float (*)(void* context, uint32_t id);
    // Runs one engine block on the block record; returns the engine's answer.
    using BlockRoutine = bool (*)(void* context, Processor::EngineProcessData& block);

    struct SDropCounts
    {
        uint64_t mParamChanges = 0; // automation values that did not fit the block's change list
        uint64_t mMidiIn = 0;       // host MIDI events beyond the block list's 1024
        uint64_t mMidiOut = 0;      // engine MIDI output that did not fit the delayed or host list
        uint64_t mOutParams = 0;    // engine output parameter changes that did not fit
        uint64_t mRemembered = 0;   // automated parameters that found no place in the remembered list
        uint64_t mUnknownPort = 0;  // host MIDI port lists the engine record does not have
    };

    Rebufferizer();
    virtual ~Rebufferizer();
    Rebufferizer(const Rebufferizer&) = delete;
    Rebufferizer& operator=(const Rebufferizer&) = delete;

    // Takes the engine's description, sizes every buffer (kRebufferizerBufferSize floats per channel), points both
    // records at them, stores the id offset and resets the block state. Not on the audio thread.
    void Prepare(const Processor::Info_V6& info, uint32_t idOffset);
    // New engine block length (1 .. 4095); resets the block state.
    void SetBlockSize(uint32_t blockSize);
    // A host that promises a fixed block size (below 4096) may get its output without delay. Returns false (and forgets
    // any earlier promise) for 4096 or more.
    bool SetFixedBlockSize(std::optional<uint32_t> blockSize);
    // Zeroes the output and feedback buffers and the pending output, forgets the remembered values and starts a new
    // engine block.
    void Reset();

    // Processes one host block. False (nothing touched) when the host's channel counts do not fit the description.
    bool Process(Processor::EngineProcessData& host, void* readerContext, Reader reader, void* blockContext,
                 BlockRoutine routine);

    const Processor::Info_V6& GetInfo() const { return mInfo; }
    uint32_t GetBlockSize() const { return mInfo.mBlockSize; }
    uint32_t GetIdOffset() const { return mIdOffset; }
    uint32_t GetFill() const { return mFill; }
    std::optional<uint32_t> GetFixedBlockSize() const { return mFixedBlockSize; }
    // Engine blocks run by the last Process.
    uint32_t GetBlocksThisCall() const { return mBlocksThisCall; }
    // Delay between the host's input and the engine's output reaching the host: one engine block, or none for a host
    // with a fixed block size that is a multiple of the engine block.
    uint32_t GetLatencySamples() const;
    // Counts since the last call; clears them. Any thread (the counters are atomic).
    SDropCounts TakeDropCounts();

    const ProcessDataWithBuffers& GetBlockRecord() const { return mBlock; }
    const ProcessDataWithBuffers& GetDelayedRecord() const { return mDelayed; }

private:
    struct SRemembered
    {
        uint32_t mId = Processor::kInvalidParameterId;
        float mValue = 0.0f;
        int64_t mPointPosition = 0; // stream position of the last automation point
        int64_t mLastEmitted = 0;   // stream position of the last engine block that received a value
        uint32_t mStamp = 0;        // host block counter when the point was taken
        bool mPending = false;      // the point has not reached the engine yet
    };
    struct SGroup
    {
        uint32_t mId = 0;
        uint32_t mStart = 0;
        uint32_t mCount = 0;
        int32_t mRemembered = -1;
        int64_t mLastEmitted = INT64_MIN;
    };

    void ResetBlockState();
    void BuildGroups(const Processor::EngineProcessData& host);
    void ResampleAt(const Processor::EngineProcessData& host, uint32_t pos, void* readerContext, Reader reader);
    void EmitPending(int64_t streamPosition);
    void RememberGroups(const Processor::EngineProcessData& host);
    int32_t FindRemembered(uint32_t id) const;
    bool IsStale(const SRemembered& entry) const;
    void AppendChange(uint32_t id, float value);
    void PlaceMidi(const Processor::EngineProcessData& host, uint32_t pos, uint32_t n, bool lastPiece);
    void Deliver(Processor::EngineProcessData& source, Processor::EngineProcessData& host, uint32_t pos, uint32_t n,
                 uint32_t fill, bool consuming);
    void MoveOutputToDelayed();
    static void SizeBuffers(std::vector<std::vector<float>>& buffers, std::vector<float*>& table, uint32_t count);

    Processor::Info_V6 mInfo;
    std::vector<std::vector<float>> mInputBuffers;
    std::vector<float*> mInputTable;
    std::vector<std::vector<float>> mSideChainBuffers;
    std::vector<float*> mSideChainTable;
    std::vector<std::vector<float>> mOutputBuffers;
    std::vector<float*> mOutputTable;
    std::vector<std::vector<float>> mFeedbackBuffers;
    std::vector<float*> mFeedbackTable;
    ProcessDataWithBuffers mBlock;
    ProcessDataWithBuffers mDelayed;
    std::vector<SRemembered> mRemembered;
    uint32_t mRememberedCount = 0;
    uint32_t mPendingCount = 0;
    std::vector<SGroup> mGroups;
    uint32_t mGroupCount = 0;
    uint32_t mFill = 0;
    uint32_t mIdOffset = 0;
    float mBlockTempo = 0.0f;
    float mBlockPosition = 0.0f;
    uint8_t mBlockPlaying = 0;
    std::optional<uint32_t> mFixedBlockSize;
    uint32_t mBlocksThisCall = 0;
    uint32_t mCounter = 0;
    uint32_t mStaleAfter = 2;
    int64_t mStreamPosition = 0; // host samples processed since the last reset

    std::atomic<uint64_t> mDroppedParamChanges{0};
    std::atomic<uint64_t> mDroppedMidiIn{0};
    std::atomic<uint64_t> mDroppedMidiOut{0};
    std::atomic<uint64_t> mDroppedOutParams{0};
    std::atomic<uint64_t> mDroppedRemembered{0};
    std::atomic<uint64_t> mUnknownPort{0};
};

} // namespace Quorvel::WrapperLib
