#pragma once

#include "tessaroprocessor/core/UnitModule.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The empty choice of an effect slot: passes input channels 0 and 1 to output channels 0 and 1 unchanged.
//
// It declares 3 inputs (the two audio channels and one modulation channel it never reads) and 2 outputs, and one
// parameter, "BypassUselessParam", that nothing reads; it exists so that the empty choice takes part in the slot's
// parameter ids like every other alternative.
class BypassedModule : public UnitModule
{
public:
    explicit BypassedModule(std::string name = std::string());
    ~BypassedModule() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    // Moves the frames of input 0 to output 0 and of input 1 to output 1 (the buffers may be the same or overlap).
    // The channel counts of the block are not consulted; absent channels are skipped.
    bool Process(const ModuleBlock& block) override;
};

} // namespace Quorvel::dsp
