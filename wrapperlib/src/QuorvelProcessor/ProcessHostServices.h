#pragma once

#include "basictools/params/ParamValue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

// The services of the controller that the process data manager calls on the audio thread: the MIDI output manager, the
// MIDI assignments of controllers and the macro mapping manager. Their owners implement these interfaces; each of them
// may be absent (the controller then hands out null).

namespace Quorvel::WrapperLib
{

// One entry of the MIDI output manager's parameter queue.
struct SMidiOutputParam
{
    uint32_t mId = 0;
    int32_t mSampleOffset = 0;
    float mValue = 0.0f;
    // The note of a polyphonic pressure entry, else 0.
    uint8_t mExtra = 0;
};

// Sends parameter values and notes to external MIDI hardware from its own sender thread. The audio thread is the only
// producer of its queues.
class IOutputMidiManager
{
public:
    virtual ~IOutputMidiManager() = default;

    virtual bool IsEnabled() const = 0;
    // 1: notes are also sent as MIDI; 2: all notes off when a part is rebound.
    virtual uint32_t GetMode() const = 0;
    // All notes off on MIDI channels 1 and 2 (only when enabled and in mode 2).
    virtual void SendAllNotesOffOnAudioMidiOutputQueue() = 0;
    // False (and the manager logs) when its queue is full.
    virtual bool AddParameterPacketOnAudioMidiOutputQueue(const SMidiOutputParam& entry) = 0;
    virtual bool AddMidiNoteOnAudioMidiOutputQueue(uint8_t note, uint8_t velocity, bool on, uint32_t slot,
                                                   uint8_t channel) = 0;
    // Either queue holds entries.
    virtual bool HasPendingData() const = 0;
    // Sets the data-pending flag and wakes the sender thread.
    virtual void WakeSender() = 0;
};

// A MIDI controller assignment of a parameter.
struct SMidiAssignment
{
    int32_t mParamId = -1;
    bool mFound = false;
    float mMin = 0.0f;
    float mMax = 1.0f;
    // 0 jump, 1 and 2 pick-up modes, 3 scaled.
    uint32_t mTakeoverMode = 0;
    bool mRelative = false;
};

class IMidiConfigManager
{
public:
    virtual ~IMidiConfigManager() = default;

    virtual SMidiAssignment FindAssignedParameter(uint32_t controller, uint32_t channel) = 0;
    // Applies the takeover mode to an incoming value (in and out); current is the target's present value. False when
    // the change must not be applied now (a pick-up mode that has not caught the current value yet).
    virtual bool ApplyTakeoverMode(uint32_t controller, uint32_t channel, uint32_t mode, float& value,
                                   float current) = 0;
};

struct SParamIdValue
{
    uint32_t mId = 0;
    float mValue = 0.0f;
};

// One mapping of a macro source onto a target, as the mapping manager describes it; the host only stores it.
struct SMappingRecord
{
    int32_t mSourceId = -1;
    int32_t mIndex = -1;
    float mAmount = 0.0f;
};

// The mapping records of one target, filled once by the mapping manager.
struct SMappingCacheEntry
{
    static constexpr uint32_t kMaxRecords = 36;
    std::array<SMappingRecord, kMaxRecords> mRecords{};
    uint32_t mCount = 0;
};

using MappingCache = std::unordered_map<uint32_t, SMappingCacheEntry>;
using MappingValues = std::unordered_map<uint32_t, float>;

// Current values of one instrument part: host parameters by index, internal parameters by index.
struct SSlotValues
{
    std::vector<float> mHost;
    std::vector<float> mInternal;
};
inline constexpr uint32_t kValueSlotCount = 3;
using SlotValues = std::array<SSlotValues, kValueSlotCount>;

// The macro mapping manager.
class IParamMappingManager
{
public:
    virtual ~IParamMappingManager() = default;

    // The n-th mapped target of a source.
    virtual bool GetMappedTarget(uint32_t source, uint32_t& target, uint32_t n) = 0;
    // Fills an empty cache entry with the mapping records of the target.
    virtual void AddMapping(uint32_t target, SMappingCacheEntry& entry) = 0;
    // The contribution of one record to its target (0 for an unset record).
    virtual float ComputeMappingContribution(const SMappingRecord& record, uint32_t target) = 0;
    virtual void UpdateBaseValues(std::vector<SParamIdValue>& baseValues) = 0;
    // Computes the targets of a macro source and lists those that changed.
    virtual void ApplyMacroValue(uint32_t source, const ParamValue& value, const SlotValues& slotValues,
                                 std::vector<SParamIdValue>& changedTargets, std::vector<SParamIdValue>& baseValues,
                                 const MappingCache& cache, MappingValues& mappingValues) = 0;
    // Clears the mappings-changed flag; true when it was set.
    virtual bool TakeMappingsChanged() = 0;
};

} // namespace Quorvel::WrapperLib
