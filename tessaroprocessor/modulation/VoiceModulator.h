#pragma once

#include "tessaroprocessor/core/GeneratorRetrigNotifier.h"
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/modulation/ModSlotFeedback.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace Quorvel::dsp
{

// The voice-modulator kind of a modulator slot: a list of up to NumValues values of which one is picked at every
// note start that picks (by turn, by the note played, or at random) and output, optionally made bipolar and
// multiplied by a modulatable "Scale", as the slot's modulation value. "Randomize" fills the values with random
// numbers and reports the new values through the reporter the owner installs.
//
// The pick itself is made by OnNoteStart, which the slot calls from its note-start entry; UpdateParameters writes the
// output (the first sample of each output channel) and Process raises the retriggered flag for exactly one block
// after a note start that picked.
//
// Parameters (local ids): 0 "ValuesNb" (1..NumValues), 1 "Polyphony" (outputs written), 2 "AssignMode" (0 by turn,
// 1 by note, 2 random), 3 "Bipolar", 4 "Randomize", 5 "Scale" (modulated through input 0), 6.. "Value1" to
// "Value<NumValues>". 1 input, NumVoices outputs.
//
// Counts and indexes coming from presets or the host are limited to the tables, so no stored value can address a
// value or an output that does not exist. Everything runs on the audio thread and allocates nothing after
// construction.
template <uint32_t NumVoices, uint32_t NumValues>
class VoiceModulator : public UnitModule, public GeneratorRetrigNotifier
{
    static_assert(NumVoices >= 1, "at least one modulation voice");
    static_assert(NumValues >= 1 && NumValues <= 127, "between 1 and 127 values");

public:
    enum EParam : uint32_t
    {
        eValuesNb = 0,
        ePolyphony,
        eAssignMode,
        eBipolar,
        eRandomize,
        eScale,
        eFirstValue,
        eNumParams = eFirstValue + NumValues
    };

    enum EAssignMode : int32_t
    {
        eAssignCycle = 0,
        eAssignByNote = 1,
        eAssignRandom = 2,
    };

    // Called with a local parameter id and the parameter's normalized value; the slot manager installs a forwarder
    // that moves the id into its own id space (MakeVoiceModulatorFeedbackForwarder).
    using ReportFunction = ModSlotFeedbackCallback;

    // A seed of 0 seeds the random state from the system clock.
    explicit VoiceModulator(std::string name = "VoiceModulator", uint32_t seed = 0);
    ~VoiceModulator() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Puts the assignment state into its reset state; the picked indexes, the assign mode and the values stay.
    void DoReset(bool hard) override;
    // Writes the output; returns at once (writing nothing) when nothing changed, no note start asked for an update
    // and "Scale" is not modulated. Returns true.
    bool UpdateParameters(const ModuleBlock& block) override;
    // Raises the retriggered flag for the block when a note start picked a value since the last block. Returns true.
    bool Process(const ModuleBlock& block) override;

    // A note start of the slot. `pick` is true when the note starts a new phrase (no note was held before it): a
    // value is then picked by the assign mode and a restart is flagged for the next block. Without `pick`, only a
    // pending assign-mode change is applied and, when assigning by turn, the note is recorded for the current value.
    void OnNoteStart(int32_t note, bool pick) noexcept;

    // Fills the values with random numbers in [0, 1) and reports them (local id, normalized value).
    void RandomizeValues();

    // Installed by the owner during set-up (not on the audio thread); an empty function reports nothing.
    void SetReportParameter(ReportFunction report) { mReportParameter = std::move(report); }
    // The reporter itself, for InstallModSlotFeedbackForwarding.
    ReportFunction& GetReportParameter() noexcept { return mReportParameter; }

    // The index of the value picked for a modulation voice: the voice's lane.
    uint32_t GetValueIndex(uint32_t voice = 0) const noexcept { return voice < NumVoices ? mValueIndex[voice] : 0u; }
    uint32_t GetRandomState() const noexcept { return mRandomState; }
    // Reseeds the random generator (a state of 0 stays 0: every draw is then 0).
    void SetRandomState(uint32_t state) noexcept { mRandomState = state; }
    int32_t GetAssignMode() const noexcept { return mAssignMode; }
    bool IsBipolar() const noexcept { return mBipolar; }
    int32_t GetCycleIndex() const noexcept { return mCycleIndex; }
    int32_t GetRetriggerIndex() const noexcept { return mRetriggerIndex; }
    bool IsForceUpdate() const noexcept { return mForceUpdate; }
    bool IsRetriggerPending() const noexcept { return mRetriggerPending; }
    // The note that last took a value (-1 for none) and the order stamp of its last use.
    int32_t GetValueNote(uint32_t index) const noexcept { return index < NumValues ? mValueNotes[index] : -1; }
    uint32_t GetValueStamp(uint32_t index) const noexcept { return index < NumValues ? mValueStamps[index] : 0u; }

private:
    // Every value free, use order 0, 1, 2, ..., no value taken by turn yet.
    void ResetAssignment() noexcept;
    // "AssignMode" re-read and the assignment state reset, when it changed or a hard reset is pending.
    bool RefreshAssignMode() noexcept;
    // The plain "ValuesNb", limited to 1..NumValues.
    uint32_t ValueCount() noexcept;
    // The plain "Polyphony", limited to 0..NumVoices.
    uint32_t VoiceCount() noexcept;

    std::array<uint32_t, NumVoices> mValueIndex{};
    std::array<int8_t, NumValues> mValueNotes{};
    std::array<uint32_t, NumValues> mValueStamps{};
    uint32_t mNextStamp = 0;
    uint32_t mRandomState = 0;
    int32_t mCycleIndex = -1;
    int32_t mAssignMode = eAssignCycle;
    bool mBipolar = false;
    bool mForceUpdate = false;
    int32_t mRetriggerIndex = 0;
    ReportFunction mReportParameter;
    bool mRetriggerPending = false;
};

extern template class VoiceModulator<1, 8>;

} // namespace Quorvel::dsp
