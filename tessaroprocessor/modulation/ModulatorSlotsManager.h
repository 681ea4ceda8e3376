#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/modulation/ModSlotFeedback.h"
#include "tessaroprocessor/modulation/ModulationMatrix.h"
#include "tessaroprocessor/modulation/ModulatorSlot.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The synthesizer's six monophonic modulator slots ("Modulator1" .. "Modulator6"). Once per block, before the
// modulation matrix runs, it runs the slots in order; slot k reads its 19 modulated parameters from the matrix
// destinations firstDestination + 19k .. + 18 and writes its value into matrix source firstSource + k. It keeps the
// table of which slots restart when a slot restarts.
//
// Parameter ids: the six slots' 565 each, in slot order (0-564 "Modulator1", ..., 2825-3389 "Modulator6"); no own
// parameters; the module name is empty, so names start with the slot name. 0 inputs, 0 outputs: each slot's block is
// built from the matrix links that DoInit makes (the matrix must be bound with SetModulationMatrix before Init; a new
// Init links again).
//
// Values changed inside the engine (sequencer steps, voice-modulator values) are reported through the reporter given
// at construction, with ids of this module.
//
// Construction allocates everything; per block nothing is allocated, locked or thrown.
class ModulatorSlotsManager
    : public ModuleContainer<ModulatorSlot, ModulatorSlot, ModulatorSlot, ModulatorSlot, ModulatorSlot, ModulatorSlot>
{
public:
    using Base =
        ModuleContainer<ModulatorSlot, ModulatorSlot, ModulatorSlot, ModulatorSlot, ModulatorSlot, ModulatorSlot>;

    static constexpr uint32_t kNumSlots = 6;
    static constexpr uint32_t kNumVoices = 1;
    static constexpr uint32_t kParameterCount = kNumSlots * ModulatorSlot::kNumParameters;
    static constexpr uint32_t kDestinationsPerSlot = 19;
    static constexpr uint32_t kDefaultFirstSource = 13;
    static constexpr uint32_t kDefaultFirstDestination = 161;

    // Slot input fed by destination firstDestination + 19k + j, for j = 0..18.
    static constexpr std::array<uint32_t, kDestinationsPerSlot> kDestinationInputs{
        0, 1, 6, 7, 8, 10, 9, 11, 12, 20, 13, 15, 17, 18, 21, 22, 23, 24, 25};

    // The slots named "Modulator1" .. "Modulator6", matrix source 13 and destination 161.
    explicit ModulatorSlotsManager(ModSlotFeedbackCallback reporter);
    ModulatorSlotsManager(uint32_t firstSource, uint32_t firstDestination, ModSlotFeedbackCallback reporter,
                          const std::array<std::string, kNumSlots>& slotNames);
    ~ModulatorSlotsManager() override;

    // Links the slots to the matrix (nothing without one).
    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    // Runs Modulator1 .. Modulator6 on their own blocks. Returns true.
    bool Process(const ModuleBlock& block) override;

    // The synthesizer's note events, passed to Modulator1 .. Modulator6 in order (ModulatorSlot::OnNoteStart,
    // OnNoteRelease, SetKeyboardNote).
    void OnNoteStart(int32_t voice, uint8_t note, uint8_t velocity, bool legato, bool pickValue);
    void OnVoiceRelease(uint32_t voice);
    void SetKeyboardNote(uint32_t voice, float note);
    // Replaces the points of slot `slot`'s function from a breakpoint data block (ModFunction::SetFunctionData);
    // false for a rejected block or a slot that does not exist.
    bool SetFunctionPointData(uint32_t slot, const void* data, uint32_t size);

    // Without a source: removes `listener` from every retrigger list. With one: adds it to the source's list (once)
    // and tells the source's listeners whether the source is note gated.
    void SetRetriggerSource(uint32_t listener, std::optional<uint32_t> source);
    // The slots that restart when slot `source` restarts.
    std::span<const uint32_t> GetRetriggerListeners(uint32_t source) const noexcept;
    ModulatorSlotEventPipe* GetEventPipe(uint32_t slot) const noexcept
    {
        return slot < kNumSlots ? mEventPipes[slot] : nullptr;
    }
    ModulatorSlot& GetSlot(uint32_t slot) noexcept { return *mSlots[slot < kNumSlots ? slot : 0]; }

    // The matrix whose destinations feed the slots and whose sources receive their values.
    void SetModulationMatrix(ModulationsManager* matrix) noexcept { mModulations = matrix; }
    ModulationsManager* GetModulationMatrix() const noexcept { return mModulations; }

    // (Re)builds the per-slot tables of slot `slot` (its other-slot table); the synthesizer calls it once per slot at
    // the end of its construction.
    void BuildSlotTables(uint32_t slot) noexcept;
    // 0 until built, else the order of the build (1 for the first).
    uint32_t GetSlotTablesBuildOrder(uint32_t slot) const noexcept
    {
        return slot < kNumSlots ? mSlotTablesBuilt[slot] : 0;
    }

    // Reports a value with an id of this module (nothing without a reporter).
    void ReportParameterValue(uint32_t id, float value) const;

    // The channels of slot `slot`'s block (null until linked).
    float* GetSlotInput(uint32_t slot, uint32_t input) const noexcept
    {
        return slot < kNumSlots && input < ModulatorSlot::kNumInputs ? mSlotInputs[slot][input] : nullptr;
    }
    float* GetSlotOutput(uint32_t slot) const noexcept { return slot < kNumSlots ? mSlotOutputs[slot] : nullptr; }

    // Matrix source of slot 0, matrix destination of slot 0's first modulated parameter.
    const uint32_t mFirstSource;
    const uint32_t mFirstDestination;
    // The same, by the names the synthesizer uses.
    const uint32_t& mFirstSlotSource = mFirstSource;
    const uint32_t& mFirstSlotDestination = mFirstDestination;

private:
    ModSlotFeedbackCallback mReportParameter;
    ModulationsManager* mModulations = nullptr;
    std::array<ModulatorSlot*, kNumSlots> mSlots{};
    std::array<ModulatorSlotEventPipe*, kNumSlots> mEventPipes{};
    // Entry s: the slots restarted by slot s, each at most once (room for the five others reserved at construction).
    std::array<std::vector<uint32_t>, kNumSlots> mRetriggerListeners;
    std::array<std::array<float*, ModulatorSlot::kNumInputs>, kNumSlots> mSlotInputs{};
    std::array<float*, kNumSlots> mSlotOutputs{};
    std::array<uint32_t, kNumSlots> mSlotTablesBuilt{};
    uint32_t mNextBuildOrder = 1;
};

} // namespace Quorvel::dsp
