#pragma once

// The processing side's view of the MIDI controller assignments. The audio thread resolves the MIDI helper
// parameters it receives (a controller value on a channel) to the assigned parameter; the assignments themselves are
// edited on the message thread (MIDI learn, configuration files). The message thread therefore publishes an
// immutable table of every control (130 per channel, 16 channels) whenever the answers change, and the audio thread
// reads the published table without locks.

#include "basictools/PublishedSnapshot.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessHostServices.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Quorvel::WrapperLib
{

class MidiConfigManager;

class ProcessMidiAssignments final : public IMidiConfigManager
{
public:
    static constexpr uint32_t kControlsPerChannel = 130;
    static constexpr uint32_t kChannels = 16;
    using Table = std::array<SMidiAssignment, kControlsPerChannel * kChannels>;

    explicit ProcessMidiAssignments(MidiConfigManager& manager) : mManager(manager) {}

    // Message thread: asks the manager for every control's answer and publishes the table when it differs from the
    // published one (or nothing was published yet). True when a table was published.
    bool Refresh();

    // Audio thread.
    SMidiAssignment FindAssignedParameter(uint32_t controller, uint32_t channel) override;
    bool ApplyTakeoverMode(uint32_t controller, uint32_t channel, uint32_t mode, float& value, float current) override;

    size_t GetRetiredTableCount() const { return mTable.GetRetiredCount(); }

private:
    MidiConfigManager& mManager;
    PublishedSnapshot<Table> mTable;
    std::unique_ptr<Table> mScratch;
};

} // namespace Quorvel::WrapperLib
