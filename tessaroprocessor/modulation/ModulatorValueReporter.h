#pragma once

#include "tessaroprocessor/core/OutputPacketManager.h"

#include <cstdint>

namespace Quorvel::dsp
{

// The modulator slots manager's parameters in the synthesizer's id space: the six slots' 565 parameters each, from
// global id 104633 on.
inline constexpr uint32_t kModulatorSlotsFirstGlobalId = 104633;
inline constexpr uint32_t kModulatorSlotsParamCount = 3390;

// The synthesizer's queue of output parameter changes (and data packets).
using SynthOutputPackets = OutputPacketManager<kSynthOutputQueueCapacity, kSynthOutputQueueCapacity>;

// The callback through which the modulator slots report values that change inside the engine (function generator
// positions, values redrawn by randomisation): (index in the slots manager's id block, value). Each call queues one
// output parameter change {104633 + index, 0, value} with the queue's rules (nothing while a preset loads; dropped
// and logged when the queue is full). The slots call it when such a value changes; it filters nothing itself.
//
// Holds only a pointer to the queue, so copies are cheap and it fits a std::function's inline storage (storing it
// never allocates). A reporter without a queue, and an index outside the block, drop the report; the latter is
// logged. Audio thread only.
class ModulatorFeedbackReporter
{
public:
    ModulatorFeedbackReporter() noexcept = default;
    explicit ModulatorFeedbackReporter(SynthOutputPackets* packets) noexcept : mPackets(packets) {}

    void operator()(unsigned index, float value) const noexcept
    {
        if (mPackets == nullptr)
        {
            return;
        }
        if (index >= kModulatorSlotsParamCount)
        {
            LogIndexOutOfRange(index);
            return;
        }
        mPackets->Push(Processor::ParamChange{kModulatorSlotsFirstGlobalId + index, 0, value});
    }

    SynthOutputPackets* GetPackets() const noexcept { return mPackets; }

private:
    static void LogIndexOutOfRange(unsigned index) noexcept;

    SynthOutputPackets* mPackets = nullptr;
};

} // namespace Quorvel::dsp
