#pragma once

#include "processorsdk/tools/ProcessorRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Quorvel::dsp
{

// The values the engine reports to the host during a block: output parameter changes {global id, sample offset 0,
// value} and output data packets {global id, byte count, pointer to the bytes}. Producers (the children's callbacks,
// on the audio thread) append; the processor hands both queues to the host after the block and empties them.
//
// Each queue holds a fixed number of entries; a value that finds its queue full is dropped, and the first drop
// after the queue was last emptied is logged (category "audio_engine", level error). While the preset-loading flag
// is set every value is dropped silently. Nothing allocates or locks.
template <std::size_t ParamCapacity, std::size_t DataCapacity = ParamCapacity>
class OutputPacketManager
{
public:
    using ParamChange = Processor::ParamChange;
    using DataPacket = Processor::DataPacket;

    static constexpr std::size_t kParamCapacity = ParamCapacity;
    static constexpr std::size_t kDataCapacity = DataCapacity;
    // The number the overflow message carries.
    static constexpr uint32_t kOverflowLogNumber = 45;

    OutputPacketManager() noexcept
    {
        ClearParameterChanges();
        ClearDataPackets();
        mParamChanges.fill(ParamChange{Processor::kInvalidParameterId, 0, 0.0f});
        mDataPackets.fill(DataPacket{Processor::kInvalidParameterId, 0, 0, nullptr});
    }

    // Appends {id, 0, value}; false when dropped.
    bool PostParameterChange(uint32_t id, float value) noexcept { return PostRecord(ParamChange{id, 0, value}); }

    // Appends {id, size, data}; the bytes are not copied and must stay unchanged until the host has read them.
    // False when dropped.
    bool PostDataPacket(uint32_t id, std::span<const uint8_t> data) noexcept
    {
        return PostRecord(DataPacket{id, 0, static_cast<uint64_t>(data.size()), data.data()});
    }

    // Appends a whole record with the rules above; the parameter change's sample offset is kept as given (the
    // synthesizer's producers pass 0). False when dropped.
    bool Push(const ParamChange& change) noexcept { return PostRecord(change); }
    bool Push(const DataPacket& packet) noexcept { return PostRecord(packet); }

    std::span<const ParamChange> GetParameterChanges() const noexcept { return {mParamChanges.data(), mParamCount}; }
    std::span<const DataPacket> GetDataPackets() const noexcept { return {mDataPackets.data(), mDataCount}; }
    std::size_t GetParameterChangeCount() const noexcept { return mParamCount; }
    std::size_t GetDataPacketCount() const noexcept { return mDataCount; }

    // The host's step after reading a queue.
    void ClearParameterChanges() noexcept
    {
        mParamCount = 0;
        mParamOverflowLogged = false;
    }
    void ClearDataPackets() noexcept
    {
        mDataCount = 0;
        mDataOverflowLogged = false;
    }

    // The preset-loading flag: while set, every value is dropped.
    void SetDropping(bool dropping) noexcept { mDropping = dropping; }
    bool IsDropping() const noexcept { return mDropping; }

    // Logs "OutputPacketManager buffer full : " with the source name and the number.
    static void LogBufferFull(uint32_t number) noexcept;

private:
    bool PostRecord(const ParamChange& change) noexcept
    {
        if (mDropping)
        {
            return false;
        }
        if (mParamCount >= ParamCapacity)
        {
            ReportFull(mParamOverflowLogged);
            return false;
        }
        mParamChanges[mParamCount++] = change;
        return true;
    }
    bool PostRecord(const DataPacket& packet) noexcept
    {
        if (mDropping)
        {
            return false;
        }
        if (mDataCount >= DataCapacity)
        {
            ReportFull(mDataOverflowLogged);
            return false;
        }
        mDataPackets[mDataCount++] = DataPacket{packet.mId, 0, packet.mSize, packet.mData};
        return true;
    }

    static void ReportFull(bool& logged) noexcept
    {
        if (!logged)
        {
            logged = true;
            LogBufferFull(kOverflowLogNumber);
        }
    }

    std::array<ParamChange, ParamCapacity> mParamChanges;
    std::size_t mParamCount = 0;
    std::array<DataPacket, DataCapacity> mDataPackets;
    std::size_t mDataCount = 0;
    bool mDropping = false;
    bool mParamOverflowLogged = false;
    bool mDataOverflowLogged = false;
};

// The synthesizer's output queues: 128 entries each.
inline constexpr std::size_t kSynthOutputQueueCapacity = 128;

// The data packets the synthesizer sends to the editor after a block: the global id of the data parameter, its name
// and the fixed byte count of its buffer.
struct SSynthDataPacketInfo
{
    uint32_t mId;
    const char* mName;
    uint32_t mSize;
};

inline constexpr uint32_t kFeedbackChunkPacketId = 108520;
inline constexpr uint32_t kFeedbackChunkPacketSize = 2280;
inline constexpr uint32_t kFloatFeedbacksPacketId = 108521;
inline constexpr uint32_t kFloatFeedbacksPacketSize = 317 * sizeof(float);
inline constexpr uint32_t kDestAssignedPacketId = 108522;
inline constexpr uint32_t kDestAssignedPacketSize = 275;
inline constexpr uint32_t kReeseFrequencyFeedbackPacketId = 108523;
inline constexpr uint32_t kReeseFrequencyFeedbackPacketSize = sizeof(float);
inline constexpr uint32_t kPressureVisualizerDataPacketId = 108641;
inline constexpr uint32_t kPressureVisualizerDataPacketSize = 32 * 3 * sizeof(float);

inline constexpr std::array<SSynthDataPacketInfo, 5> kSynthDataPackets{{
    {kFeedbackChunkPacketId, "Feedback_Chunk", kFeedbackChunkPacketSize},
    {kFloatFeedbacksPacketId, "FloatFeedbacks", kFloatFeedbacksPacketSize},
    {kDestAssignedPacketId, "DestAssigned", kDestAssignedPacketSize},
    {kReeseFrequencyFeedbackPacketId, "ReeseFrequencyFeedback", kReeseFrequencyFeedbackPacketSize},
    {kPressureVisualizerDataPacketId, "PressureVisualizerData", kPressureVisualizerDataPacketSize},
}};

namespace OutputPacketManagerDetail
{
void LogBufferFull(uint32_t number) noexcept;
} // namespace OutputPacketManagerDetail

template <std::size_t ParamCapacity, std::size_t DataCapacity>
void OutputPacketManager<ParamCapacity, DataCapacity>::LogBufferFull(uint32_t number) noexcept
{
    OutputPacketManagerDetail::LogBufferFull(number);
}

} // namespace Quorvel::dsp
