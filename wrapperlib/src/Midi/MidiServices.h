#pragma once

// The MIDI services the controller composes: the MIDI configuration (assignment) manager base, the RPN/NRPN
// assembler and the hardware output managers. Their tables, configuration files and hardware protocols are filled in
// by the MIDI libraries; these classes hold what the controller needs to construct and destroy them consistently.

#include <cstdint>
#include <string>

namespace Quorvel::WrapperLib
{

// The MIDI configuration manager: the controller is one (its assignment operations come with MIDI learn).
class MidiConfigManager
{
public:
    MidiConfigManager() = default;
    MidiConfigManager(const MidiConfigManager&) = delete;
    MidiConfigManager& operator=(const MidiConfigManager&) = delete;
    virtual ~MidiConfigManager() = default;

    const std::string& GetCurrentMidiConfigName() const { return mCurrentConfigName; }

protected:
    std::string mCurrentConfigName;
};

// The controller's MIDI assignment face.
class IMidiAssignmentManager : public MidiConfigManager
{
public:
    ~IMidiAssignmentManager() override = default;
};

// Collects RPN/NRPN controller sequences into complete messages.
struct MidiRPN
{
    int32_t mNumber = 0;
    int32_t mChannel = -1;
};

// Hardware controller output managers (owned by the controller; created by initialize).
class OutputMidiManager
{
public:
    virtual ~OutputMidiManager() = default;
};

class OutputHWManager
{
public:
    virtual ~OutputHWManager() = default;
};

} // namespace Quorvel::WrapperLib
