#include "wrapperlib/src/QuorvelProcessor/Rebufferizer.h"

#include "processorsdk/tools/EngineBlockSize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

namespace
{

// Appends the events of [0, count) whose offset is below n to the destination with pos added; when consuming, the
// rest stays in the source with n subtracted from each offset (else the source is left as it is).
template <typename Entry>
uint64_t DeliverEntries(Entry* source, uint32_t& sourceCount, Entry* destination, uint32_t& destinationCount,
                        uint32_t capacity, uint32_t pos, uint32_t n, bool consuming)
{
    if (source == nullptr)
    {
        return 0;
    }
    uint64_t dropped = 0;
    uint32_t kept = 0;
    const int32_t limit = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < sourceCount; ++i)
    {
        Entry entry = source[i];
        if (entry.mSampleOffset < limit)
        {
            if (destination != nullptr && destinationCount < capacity)
            {
                entry.mSampleOffset = std::max(entry.mSampleOffset, 0) + static_cast<int32_t>(pos);
                destination[destinationCount++] = entry;
            }
            else
            {
                ++dropped;
            }
        }
        else if (consuming)
        {
            entry.mSampleOffset -= limit;
            source[kept++] = entry;
        }
    }
    if (consuming)
    {
        sourceCount = kept;
    }
    return dropped;
}

} // namespace

Rebufferizer::Rebufferizer() : mRemembered(kMaxRememberedValues), mGroups(kMaxParamChanges)
{
    mInfo.mBlockSize = kReferenceBlockSize;
}

Rebufferizer::~Rebufferizer() = default;

void Rebufferizer::SizeBuffers(std::vector<std::vector<float>>& buffers, std::vector<float*>& table, uint32_t count)
{
    buffers.assign(count, std::vector<float>(kRebufferizerBufferSize, 0.0f));
    table.clear();
    for (auto& buffer : buffers)
    {
        table.push_back(buffer.data());
    }
}

void Rebufferizer::Prepare(const Info_V6& info, uint32_t idOffset)
{
    mInfo = info;
    SizeBuffers(mInputBuffers, mInputTable, info.mInputNumber);
    SizeBuffers(mSideChainBuffers, mSideChainTable, info.mSideChainNumber);
    SizeBuffers(mOutputBuffers, mOutputTable, info.mOutputNumber);
    SizeBuffers(mFeedbackBuffers, mFeedbackTable, info.mFeedbackStreamNumber);

    const uint32_t ports = std::min(info.mMidiOutputPortNumber, kMaxMidiOutPorts);
    mBlock.mInputs = mInputTable.empty() ? nullptr : mInputTable.data();
    mBlock.mNumInputs = info.mInputNumber;
    mBlock.mSideChain = mSideChainTable.empty() ? nullptr : mSideChainTable.data();
    mBlock.mSideChainCount = info.mSideChainNumber;
    for (ProcessDataWithBuffers* record : {&mBlock, &mDelayed})
    {
        record->mOutputs = mOutputTable.empty() ? nullptr : mOutputTable.data();
        record->mNumOutputs = info.mOutputNumber;
        record->mFeedback = mFeedbackTable.empty() ? nullptr : mFeedbackTable.data();
        record->mFeedbackCount = info.mFeedbackStreamNumber;
        record->mMidiOutPortCount = ports;
    }
    mIdOffset = idOffset;
    Reset();
}

void Rebufferizer::ResetBlockState()
{
    mFill = 0;
    mBlockTempo = 0.0f;
    mBlockPosition = 0.0f;
    mBlockPlaying = 0;
    mBlock.mParamCount = 0;
    mBlock.mMidiInCount = 0;
}

void Rebufferizer::SetBlockSize(uint32_t blockSize)
{
    mInfo.mBlockSize = std::clamp<uint32_t>(blockSize, 1, kRebufferizerBufferSize - 1);
    ResetBlockState();
}

bool Rebufferizer::SetFixedBlockSize(std::optional<uint32_t> blockSize)
{
    if (blockSize && *blockSize >= kRebufferizerBufferSize)
    {
        mFixedBlockSize.reset();
        return false;
    }
    mFixedBlockSize = blockSize;
    if (blockSize)
    {
        mFill = 0;
    }
    return true;
}

void Rebufferizer::Reset()
{
    for (auto& buffer : mOutputBuffers)
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    }
    for (auto& buffer : mFeedbackBuffers)
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    }
    for (ProcessDataWithBuffers* record : {&mBlock, &mDelayed})
    {
        record->ResetMidiOutLists();
        record->mOutParamCount = 0;
        record->mOutDataCount = 0;
        record->mOutData = nullptr;
    }
    mRememberedCount = 0;
    mPendingCount = 0;
    mGroupCount = 0;
    mStreamPosition = 0;
    ResetBlockState();
}

uint32_t Rebufferizer::GetLatencySamples() const
{
    const uint32_t blockSize = mInfo.mBlockSize;
    if (mFixedBlockSize && blockSize != 0 && *mFixedBlockSize % blockSize == 0)
    {
        return 0;
    }
    return blockSize;
}

Rebufferizer::SDropCounts Rebufferizer::TakeDropCounts()
{
    SDropCounts counts;
    counts.mParamChanges = mDroppedParamChanges.exchange(0, std::memory_order_relaxed);
    counts.mMidiIn = mDroppedMidiIn.exchange(0, std::memory_order_relaxed);
    counts.mMidiOut = mDroppedMidiOut.exchange(0, std::memory_order_relaxed);
    counts.mOutParams = mDroppedOutParams.exchange(0, std::memory_order_relaxed);
    counts.mRemembered = mDroppedRemembered.exchange(0, std::memory_order_relaxed);
    counts.mUnknownPort = mUnknownPort.exchange(0, std::memory_order_relaxed);
    return counts;
}

// --- Parameter resampling -------------------------------------------------------------------------------------------

int32_t Rebufferizer::FindRemembered(uint32_t id) const
{
    for (uint32_t i = 0; i < mRememberedCount; ++i)
    {
        if (mRemembered[i].mId == id)
        {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool Rebufferizer::IsStale(const SRemembered& entry) const
{
    return mCounter - entry.mStamp > mStaleAfter;
}

void Rebufferizer::AppendChange(uint32_t id, float value)
{
    if (mBlock.mParamCount >= kMaxParamChanges)
    {
        mDroppedParamChanges.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    mBlock.mParams[mBlock.mParamCount++] = ParamChange{id, static_cast<int32_t>(mFill), value};
}

void Rebufferizer::BuildGroups(const EngineProcessData& host)
{
    mGroupCount = 0;
    if (host.mParams == nullptr)
    {
        return;
    }
    const uint32_t count = std::min(host.mParamCount, kMaxParamChanges);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (mGroupCount > 0)
        {
            SGroup& last = mGroups[mGroupCount - 1];
            if (last.mId == host.mParams[i].mId && last.mStart + last.mCount == i)
            {
                ++last.mCount;
                continue;
            }
        }
        SGroup& group = mGroups[mGroupCount++];
        group.mId = host.mParams[i].mId;
        group.mStart = i;
        group.mCount = 1;
        group.mRemembered = FindRemembered(group.mId);
        group.mLastEmitted = INT64_MIN;
        if (group.mRemembered >= 0)
        {
            group.mLastEmitted = mRemembered[group.mRemembered].mLastEmitted;
        }
    }
}

void Rebufferizer::ResampleAt(const EngineProcessData& host, uint32_t pos, void* readerContext, Reader reader)
{
    const int64_t blockStart = mStreamPosition;
    const int64_t here = blockStart + pos;
    for (uint32_t g = 0; g < mGroupCount; ++g)
    {
        SGroup& group = mGroups[g];
        const ParamChange* points = host.mParams + group.mStart;
        auto offsetOf = [&](uint32_t i) { return static_cast<int64_t>(std::max(points[i].mSampleOffset, 0)); };

        // The last point at or before pos.
        int32_t previous = -1;
        for (uint32_t i = 0; i < group.mCount && offsetOf(i) <= pos; ++i)
        {
            previous = static_cast<int32_t>(i);
        }
        if (previous >= 0 && offsetOf(static_cast<uint32_t>(previous)) == pos)
        {
            // Every point exactly here reaches the engine, in order.
            uint32_t first = static_cast<uint32_t>(previous);
            while (first > 0 && offsetOf(first - 1) == pos)
            {
                --first;
            }
            for (uint32_t i = first; i <= static_cast<uint32_t>(previous); ++i)
            {
                AppendChange(group.mId, points[i].mValue);
            }
            group.mLastEmitted = here;
            continue;
        }

        bool hasPrevious = false;
        int64_t previousPosition = 0;
        float previousValue = 0.0f;
        if (previous >= 0)
        {
            hasPrevious = true;
            previousPosition = blockStart + offsetOf(static_cast<uint32_t>(previous));
            previousValue = points[previous].mValue;
        }
        else if (group.mRemembered >= 0 && !IsStale(mRemembered[group.mRemembered]))
        {
            hasPrevious = true;
            previousPosition = mRemembered[group.mRemembered].mPointPosition;
            previousValue = mRemembered[group.mRemembered].mValue;
        }

        const uint32_t next = static_cast<uint32_t>(previous + 1);
        if (next < group.mCount)
        {
            if (!hasPrevious)
            {
                // Ramp from where the engine stands at the start of this host block.
                previousPosition = blockStart;
                previousValue = reader != nullptr ? reader(readerContext, group.mId) : 0.0f;
            }
            const int64_t nextPosition = blockStart + offsetOf(next);
            const float nextValue = points[next].mValue;
            float value = nextValue;
            if (nextPosition > previousPosition)
            {
                const double t =
                    static_cast<double>(here - previousPosition) / static_cast<double>(nextPosition - previousPosition);
                value = static_cast<float>(previousValue + (nextValue - previousValue) * t);
            }
            AppendChange(group.mId, value);
            group.mLastEmitted = here;
        }
        else if (hasPrevious && previousPosition > group.mLastEmitted)
        {
            // Past the last point: it is sent once, then held.
            AppendChange(group.mId, previousValue);
            group.mLastEmitted = here;
        }
    }
}

void Rebufferizer::EmitPending(int64_t streamPosition)
{
    if (mPendingCount == 0)
    {
        return;
    }
    for (uint32_t i = 0; i < mRememberedCount && mPendingCount > 0; ++i)
    {
        SRemembered& entry = mRemembered[i];
        if (!entry.mPending)
        {
            continue;
        }
        bool inThisBlock = false;
        for (uint32_t g = 0; g < mGroupCount && !inThisBlock; ++g)
        {
            inThisBlock = mGroups[g].mRemembered == static_cast<int32_t>(i);
        }
        if (inThisBlock)
        {
            continue; // the host block's own points take over
        }
        AppendChange(entry.mId, entry.mValue);
        entry.mLastEmitted = streamPosition;
        entry.mPending = false;
        --mPendingCount;
    }
}

void Rebufferizer::RememberGroups(const EngineProcessData& host)
{
    for (uint32_t g = 0; g < mGroupCount; ++g)
    {
        const SGroup& group = mGroups[g];
        const ParamChange& last = host.mParams[group.mStart + group.mCount - 1];
        int32_t index = group.mRemembered;
        if (index < 0 || mRemembered[index].mId != group.mId)
        {
            if (mRememberedCount < kMaxRememberedValues)
            {
                index = static_cast<int32_t>(mRememberedCount++);
            }
            else
            {
                // Reuse the place of a parameter whose automation stopped long ago.
                index = -1;
                for (uint32_t i = 0; i < mRememberedCount; ++i)
                {
                    if (!mRemembered[i].mPending && IsStale(mRemembered[i]))
                    {
                        index = static_cast<int32_t>(i);
                        break;
                    }
                }
                if (index < 0)
                {
                    mDroppedRemembered.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
            }
            mRemembered[index].mPending = false;
        }
        SRemembered& entry = mRemembered[index];
        const bool wasPending = entry.mPending;
        entry.mId = group.mId;
        entry.mValue = last.mValue;
        entry.mPointPosition = mStreamPosition + std::max(last.mSampleOffset, 0);
        entry.mLastEmitted = group.mLastEmitted;
        entry.mStamp = mCounter;
        entry.mPending = entry.mPointPosition > entry.mLastEmitted;
        if (entry.mPending && !wasPending)
        {
            ++mPendingCount;
        }
        else if (!entry.mPending && wasPending)
        {
            --mPendingCount;
        }
    }
}

// --- MIDI and output ------------------------------------------------------------------------------------------------

void Rebufferizer::PlaceMidi(const EngineProcessData& host, uint32_t pos, uint32_t n, bool lastPiece)
{
    if (host.mMidiIn == nullptr)
    {
        return;
    }
    const uint32_t count = std::min(host.mMidiInCount, kMaxMidiEvents);
    const int64_t begin = pos;
    const int64_t end = static_cast<int64_t>(pos) + n;
    for (uint32_t i = 0; i < count; ++i)
    {
        const MidiPacket& event = host.mMidiIn[i];
        const int64_t offset = std::max(event.mSampleOffset, 0);
        int64_t placed = -1;
        if (offset >= begin && offset < end)
        {
            placed = mFill + (offset - begin);
        }
        else if (lastPiece && offset >= end)
        {
            placed = mFill + n - 1; // stamped beyond the host block: its last sample
        }
        if (placed < 0)
        {
            continue;
        }
        if (mBlock.mMidiInCount >= kMaxMidiEvents)
        {
            mDroppedMidiIn.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        MidiPacket copy = event;
        copy.mSampleOffset = static_cast<int32_t>(placed);
        mBlock.mMidiIn[mBlock.mMidiInCount++] = copy;
    }
}

void Rebufferizer::Deliver(EngineProcessData& source, EngineProcessData& host, uint32_t pos, uint32_t n, uint32_t fill,
                           bool consuming)
{
    if (host.mOutputs != nullptr)
    {
        const uint32_t channels = std::min<uint32_t>(host.mNumOutputs, static_cast<uint32_t>(mOutputTable.size()));
        for (uint32_t h = 0; h < channels; ++h)
        {
            if (host.mOutputs[h] != nullptr)
            {
                std::memcpy(host.mOutputs[h] + pos, mOutputTable[h] + fill, sizeof(float) * n);
            }
        }
    }
    if (host.mFeedback != nullptr && pos + n <= kFeedbackStreamBufferSize)
    {
        const uint32_t channels = std::min<uint32_t>(host.mFeedbackCount, static_cast<uint32_t>(mFeedbackTable.size()));
        for (uint32_t h = 0; h < channels; ++h)
        {
            if (host.mFeedback[h] != nullptr)
            {
                std::memcpy(host.mFeedback[h] + pos, mFeedbackTable[h] + fill, sizeof(float) * n);
            }
        }
    }

    uint64_t droppedMidi = 0;
    if (host.mMidiOut != nullptr)
    {
        droppedMidi += DeliverEntries(source.mMidiOut, source.mMidiOutCount, host.mMidiOut, host.mMidiOutCount,
                                      kMaxMidiEvents, pos, n, consuming);
    }
    const uint32_t hostPorts = std::min(host.mMidiOutPortCount, kMaxMidiOutPorts);
    for (uint32_t k = 0; k < hostPorts && host.mMidiOutPorts != nullptr; ++k)
    {
        MidiPortList* hostList = host.mMidiOutPorts[k];
        if (hostList == nullptr)
        {
            continue;
        }
        if (k >= source.mMidiOutPortCount || source.mMidiOutPorts == nullptr || source.mMidiOutPorts[k] == nullptr)
        {
            mUnknownPort.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        MidiPortList* sourceList = source.mMidiOutPorts[k];
        droppedMidi += DeliverEntries(sourceList->mEvents, sourceList->mCount, hostList->mEvents, hostList->mCount,
                                      kMaxMidiEvents, pos, n, consuming);
    }
    if (droppedMidi != 0)
    {
        mDroppedMidiOut.fetch_add(droppedMidi, std::memory_order_relaxed);
    }
    if (host.mOutParams != nullptr)
    {
        const uint64_t dropped = DeliverEntries(source.mOutParams, source.mOutParamCount, host.mOutParams,
                                                host.mOutParamCount, kMaxOutParamChanges, pos, n, consuming);
        if (dropped != 0)
        {
            mDroppedOutParams.fetch_add(dropped, std::memory_order_relaxed);
        }
    }
}

void Rebufferizer::MoveOutputToDelayed()
{
    uint64_t dropped = 0;
    if (mBlock.mMidiOut != nullptr)
    {
        for (uint32_t i = 0; i < mBlock.mMidiOutCount; ++i)
        {
            if (mDelayed.mMidiOutCount < kMaxMidiEvents)
            {
                mDelayed.mMidiOut[mDelayed.mMidiOutCount++] = mBlock.mMidiOut[i];
            }
            else
            {
                ++dropped;
            }
        }
    }
    const uint32_t ports = std::min(mBlock.mMidiOutPortCount, kMaxMidiOutPorts);
    for (uint32_t k = 0; k < ports && mBlock.mMidiOutPorts != nullptr; ++k)
    {
        const MidiPortList* list = mBlock.mMidiOutPorts[k];
        if (list == nullptr || list->mCount == 0 || list->mEvents == nullptr)
        {
            continue;
        }
        MidiPortList& target = mDelayed.GetPortList(k);
        for (uint32_t i = 0; i < list->mCount; ++i)
        {
            if (target.mCount < kMaxMidiEvents)
            {
                target.mEvents[target.mCount++] = list->mEvents[i];
            }
            else
            {
                ++dropped;
            }
        }
    }
    if (dropped != 0)
    {
        mDroppedMidiOut.fetch_add(dropped, std::memory_order_relaxed);
    }
    const uint32_t count = std::min(mBlock.mOutParamCount, kMaxOutParamChanges);
    std::copy(mBlock.mOutParams, mBlock.mOutParams + count, mDelayed.mOutParams);
    mDelayed.mOutParamCount = count;
}

// --- Host block -----------------------------------------------------------------------------------------------------

bool Rebufferizer::Process(EngineProcessData& host, void* readerContext, Reader reader, void* blockContext,
                           BlockRoutine routine)
{
    const uint32_t blockSize = mInfo.mBlockSize;
    const uint32_t frames = host.mNumFrames;
    if (host.mNumInputs > mInfo.mInputNumber)
    {
        std::printf("Data input (%u) bigger than rebufferizer init (%u)\n", host.mNumInputs, mInfo.mInputNumber);
        return false;
    }
    if (host.mNumOutputs > mInfo.mOutputNumber)
    {
        std::printf("Data output (%u) bigger than rebufferizer init (%u)\n", host.mNumOutputs, mInfo.mOutputNumber);
        return false;
    }
    if (host.mFeedbackCount != mInfo.mFeedbackStreamNumber)
    {
        std::printf("Data feedback (%u) not equal to rebufferizer init (%u)\n", host.mFeedbackCount,
                    mInfo.mFeedbackStreamNumber);
        return false;
    }
    if (blockSize == 0 || blockSize >= kRebufferizerBufferSize || routine == nullptr)
    {
        return false;
    }
    const bool aligned = mFixedBlockSize && frames == *mFixedBlockSize && frames % blockSize == 0;
    const uint32_t version = mInfo.mVersion;

    // Record set-up.
    const uint32_t sideChains = version >= 4 ? std::min(mInfo.mSideChainNumber, host.mSideChainCount) : 0;
    const uint32_t ports =
        version >= 6 ? std::min({host.mMidiOutPortCount, mInfo.mMidiOutputPortNumber, kMaxMidiOutPorts}) : 0;
    for (ProcessDataWithBuffers* record : {&mBlock, &mDelayed})
    {
        if (version >= 3)
        {
            record->mIsOfflineV3 = host.mIsOfflineV3;
            record->mSampleRateV3 = host.mSampleRateV3;
            record->mTempoV3 = host.mTempoV3;
            record->mIsPlayingV3 = host.mIsPlayingV3;
            record->mPpqPosition = host.mPpqPosition;
        }
        record->mIsOffline = host.mIsOffline;
        record->mSampleRate = host.mSampleRate;
        record->mTempo = host.mTempo;
        record->mIsPlaying = host.mIsPlaying;
        record->mNumFrames = blockSize;
        record->mMidiOutPortCount = ports;
    }
    mBlock.mNumInputs = host.mNumInputs;
    mBlock.mSideChainCount = sideChains;
    mDelayed.mNumInputs = 0;
    mDelayed.mSideChainCount = 0;

    // Transport slope.
    float tempo = host.mTempo;
    float beatsPerSample = 0.0f;
    float start = 0.0f;
    uint8_t playing = host.mIsPlaying;
    if (version >= 3)
    {
        tempo = host.mTempoV3;
        beatsPerSample = host.mSampleRateV3 > 0.0f ? tempo / (host.mSampleRateV3 * 60.0f) : 0.0f;
        start = host.mPpqPosition;
        playing = host.mIsPlayingV3;
    }

    ++mCounter;
    mStaleAfter = (frames > 0 && frames < blockSize) ? blockSize / frames + 1 : 2;
    BuildGroups(host);

    mBlocksThisCall = 0;
    uint32_t pos = 0;
    uint32_t remaining = frames;
    while (remaining > 0)
    {
        if (mFill == 0)
        {
            mBlockTempo = tempo;
            mBlockPosition = playing ? start + static_cast<float>(pos) * beatsPerSample : 0.0f;
            mBlockPlaying = playing;
            ResampleAt(host, pos, readerContext, reader);
            EmitPending(mStreamPosition + pos);
        }
        const uint32_t n = std::min(remaining, blockSize - mFill);

        for (uint32_t c = 0; c < host.mNumInputs; ++c)
        {
            const float* source = host.mInputs != nullptr ? host.mInputs[c] : nullptr;
            if (source != nullptr)
            {
                std::memcpy(mInputTable[c] + mFill, source + pos, sizeof(float) * n);
            }
            else
            {
                std::memset(mInputTable[c] + mFill, 0, sizeof(float) * n);
            }
        }
        for (uint32_t c = 0; c < sideChains; ++c)
        {
            const float* source = host.mSideChain != nullptr ? host.mSideChain[c] : nullptr;
            if (source != nullptr)
            {
                std::memcpy(mSideChainTable[c] + mFill, source + pos, sizeof(float) * n);
            }
            else
            {
                std::memset(mSideChainTable[c] + mFill, 0, sizeof(float) * n);
            }
        }
        PlaceMidi(host, pos, n, pos + n >= frames);

        if (mFill + n < blockSize)
        {
            Deliver(mDelayed, host, pos, n, mFill, true);
            mFill += n;
            pos += n;
            remaining -= n;
            continue;
        }

        if (!aligned)
        {
            Deliver(mDelayed, host, pos, n, mFill, true);
        }
        if (version >= 3)
        {
            mBlock.mTempoV3 = mBlockTempo;
            mBlock.mPpqPosition = mBlockPosition;
            mBlock.mIsPlayingV3 = mBlockPlaying;
        }
        mBlock.mTempo = mBlockTempo;
        mBlock.mIsPlaying = mBlockPlaying;
        if (playing && mFill != 0 && pos == 0 &&
            std::fabs(mBlockPosition + static_cast<float>(mFill) * beatsPerSample - start) >= 0.00001f)
        {
            mBlock.mJumpOffset = mFill;
            mBlock.mBlockPosition = start;
        }
        else
        {
            mBlock.mJumpOffset = 0;
            mBlock.mBlockPosition = mBlockPosition;
        }

        mBlock.ResetMidiOutLists();
        mBlock.mOutParamCount = 0;
        routine(blockContext, mBlock);
        ++mBlocksThisCall;
        mBlock.mParamCount = 0;
        mBlock.mMidiInCount = 0;

        if (aligned)
        {
            Deliver(mBlock, host, pos, n, 0, false);
        }
        else
        {
            MoveOutputToDelayed();
        }
        mFill = 0;
        pos += n;
        remaining -= n;
    }
    RememberGroups(host);
    mStreamPosition += frames;
    return true;
}

} // namespace Quorvel::WrapperLib
