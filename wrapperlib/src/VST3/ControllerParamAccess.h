#pragma once

// Names of the parameters an instrument may declare for the wrapper's own use, the per-slot tables of their ids, and
// the decoding of hardware controller values into parameter steps.

#include "jucequorvellib/src/Preset/PresetControllerLink.h"
#include "wrapperlib/src/VST3/ControllerUnits.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quorvel::WrapperLib
{

class BaseController;

constexpr uint32_t kWellKnownParamCount = 68;
constexpr uint32_t kReservedVstParamCount = 34;
constexpr uint32_t kReservedInternalParamCount = 25;
// Slots (parts) addressed by the reserved tables: the main part and the two further parts.
constexpr uint32_t kReservedTableSlotCount = 3;

enum EReservedInternalParam : uint32_t
{
    eReservedMidiController = 7,
    eReservedMidiControllerName = 8,
    eReservedGuiVisible = 14,
};

// The 68 well-known names by index.
const std::array<std::string_view, kWellKnownParamCount>& GetWellKnownParamNames();
// 59 rows: the 25 reserved internal names, then the 34 reserved host names.
const std::array<std::string_view, kReservedInternalParamCount + kReservedVstParamCount>& GetReservedParamNames();

// One bank's reserved ids: a row per slot; -1 when the slot's instrument has no parameter of that name.
struct ReservedParamIdTables
{
    ReservedParamIdTables();
    std::array<std::array<int32_t, kWellKnownParamCount>, kReservedTableSlotCount> mWellKnown;
    std::array<std::array<int32_t, kReservedVstParamCount>, kReservedTableSlotCount> mVst;
    std::array<std::array<int32_t, kReservedInternalParamCount>, kReservedTableSlotCount> mInternal;
    // The MIDI controller parameters per entry: 14 rows of the parameter and its 16 per-channel ids ({0, false}
    // until filled).
    std::array<MidiControllerParamTable, kReservedTableSlotCount> mMidiRows;
};

// A step of a hardware control: whole steps and a fraction.
struct SHardwareStep
{
    int32_t mDelta = 0;
    float mFraction = 0.0f;
};

// The step a hardware value means for a parameter. Absolute controllers ("Generic 9 Knobs",
// "Generic 9 Knobs + 9 Faders", "Generic MIDI Controller") compare with the last value of the id; every other
// controller is relative around 64/127 and the parameter is set back to that centre (origin 2). The result is the
// step in the low 32 bits.
uint64_t DecodeHardwareStep(BaseController& controller, const std::string& controllerName, uint32_t id, float value);
// The step of an encoder delta: its sign, or for "Mini Tactra mkII" one step per five ticks in one direction.
int32_t EncoderStepFromDelta(BaseController& controller, const std::string& controllerName, int32_t delta);
// Moves the parameter by the step (at least one item for a list parameter), clamped to 0..1, with origin 2.
void ApplyHardwareStep(BaseController& controller, uint32_t id, SHardwareStep step);
// "Pocket Tactra" in host kind 10 turns a button into a toggle (1, 0, 1, ...); otherwise the value passes.
float ToggleHardwareButton(const std::string& controllerName, int32_t hostKind, uint32_t id, float value);

} // namespace Quorvel::WrapperLib
