#pragma once

#include "processorsdk/tools/ProcessorRecords.h"

#include <cstdint>
#include <memory>

namespace Quorvel::WrapperLib
{

// Capacities of the lists of a block record.
inline constexpr uint32_t kMaxDataChanges = 4096;
inline constexpr uint32_t kMaxMidiEvents = 1024;
inline constexpr uint32_t kMaxMidiOutPorts = 4;
inline constexpr uint32_t kMaxParamChanges = 16384;
inline constexpr uint32_t kMaxOutParamChanges = 4096;

// A block record together with the fixed buffers its lists point into. The buffers are allocated (zero-filled, every
// parameter change and data change with the unset id) once by the constructor and never resized, so filling and
// emptying the record on the audio thread never allocates. The audio, feedback, side-chain and output data tables
// stay null: their owners point them at their own buffers.
class ProcessDataWithBuffers : public Processor::EngineProcessData
{
public:
    ProcessDataWithBuffers();
    ~ProcessDataWithBuffers();

    // The lists point into this object's own buffer: no copies.
    ProcessDataWithBuffers(const ProcessDataWithBuffers&) = delete;
    ProcessDataWithBuffers& operator=(const ProcessDataWithBuffers&) = delete;

    // The engine may point mMidiOut and the port lists' events at its own arrays during a block; this points them back
    // at the record's buffers and empties them.
    void ResetMidiOutLists() noexcept;

    // The port list k (0..3) of the record's own storage.
    Processor::MidiPortList& GetPortList(uint32_t port) noexcept;

private:
    struct SBuffers;
    std::unique_ptr<SBuffers> mBuffers;
};

} // namespace Quorvel::WrapperLib
