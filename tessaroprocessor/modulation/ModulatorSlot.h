#pragma once

#include "tessaroprocessor/core/EnvelopeFollowerWithScale.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/modulation/Dadsr.h"
#include "tessaroprocessor/modulation/ModSlotFeedback.h"
#include "tessaroprocessor/modulation/ModSlotFunction.h"
#include "tessaroprocessor/modulation/RandomAndHold.h"
#include "tessaroprocessor/modulation/StepSequencer.h"
#include "tessaroprocessor/modulation/VoiceModulator.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

class ModulatorSlotsManager;

namespace MS
{

// The modulator kinds of a slot: the index of the child in the slot's child list.
enum Modulator : uint8_t
{
    eSequencer = 0,
    eFunction = 1,
    eRandomAndHold = 2,
    eEnvelope = 3,
    eVoiceModulator = 4,
    // Built, initialised and reset with the others, never selected.
    eEnvFollower = 5,
};

inline constexpr uint32_t kNumSelectableKinds = 5;
// The kind each "Type" value selects.
inline constexpr std::array<Modulator, kNumSelectableKinds> kTypeList{eSequencer, eFunction, eRandomAndHold, eEnvelope,
                                                                      eVoiceModulator};

} // namespace MS

// How slots restart each other: the manager's retrigger fan-out reaches a slot only through these operations.
class ModulatorSlotEventPipe
{
public:
    ModulatorSlotEventPipe() = default;
    ModulatorSlotEventPipe(const ModulatorSlotEventPipe&) = delete;
    ModulatorSlotEventPipe& operator=(const ModulatorSlotEventPipe&) = delete;
    virtual ~ModulatorSlotEventPipe() = default;

    // Writes the gate (normalized) of the selected kind.
    virtual void Gate(float value) = 0;
    // The same; the index is ignored.
    virtual void GateIndex(uint32_t index, float value) = 0;
    // Whether the slot follows note starts itself.
    virtual bool IsNoteGated() const = 0;
    // Told when a slot it listens to changes whether it is note gated.
    virtual void OnSourceGateChanged(uint32_t sourceSlot, bool gated) = 0;
};

// One modulator slot ("Modulator1" .. "Modulator6"): one instance of every modulator kind, of which "Type" selects the
// one that runs; its value (the first sample of the kind's output) is the slot's single output, a source of the
// synthesizer's modulation matrix. Its 26 inputs are the matrix destinations that modulate the kinds' parameters.
//
// Parameter ids (565): 0-88 "Sequencer", 89-480 "ModFunction", 481-500 "RandomAndHold", 501-525 "DADSR", 526-539
// "VoiceModulator", 540-552 "EnvFollower", then the twelve own parameters (EOwnParam, 553-564).
//
// The slot is driven by ModulatorSlotsManager, which assigns its index, links it to the matrix and fans restarts out
// between slots; a slot without a manager runs on its own and neither listens to nor restarts other slots.
//
// Presets and hosts reach every parameter; the values the slot turns into indexes ("Type", reset sources, rate type)
// are limited to their tables. Everything but construction runs on the audio thread and allocates nothing.
class ModulatorSlot : public ModuleContainer<engine::Sequencer, ModFunction<72, true>, RandomAndHold, DADSR,
                                             VoiceModulator<1, 8>, EnvFollowerWithScale>,
                      public ModulatorSlotEventPipe
{
public:
    using Base = ModuleContainer<engine::Sequencer, ModFunction<72, true>, RandomAndHold, DADSR, VoiceModulator<1, 8>,
                                 EnvFollowerWithScale>;
    using FunctionKind = ModFunction<72, true>;
    using VoiceModulatorKind = VoiceModulator<1, 8>;

    static constexpr uint32_t kNumInputs = 26;
    static constexpr uint32_t kNumOutputs = 1;
    static constexpr uint32_t kNumParameters = 565;
    static constexpr uint32_t kNumOtherSlots = 5;
    static constexpr uint32_t kNumVoices = 1;

    // First slot id of each child.
    static constexpr uint32_t kSequencerFirstId = 0;
    static constexpr uint32_t kFunctionFirstId = 89;
    static constexpr uint32_t kRandomFirstId = 481;
    static constexpr uint32_t kEnvelopeFirstId = 501;
    static constexpr uint32_t kVoiceModulatorFirstId = 526;
    static constexpr uint32_t kEnvFollowerFirstId = 540;
    static constexpr uint32_t kFirstOwnId = 553;

    enum EOwnParam : uint32_t
    {
        eOffOn = 0,                         // discrete 2: output on, or forced to 0
        eType,                              // discrete 5: the selected kind
        eFunctionPlayMode,                  // discrete 3: the function's "Mode"
        eFunctionFeedbackNextPoint,         // written: the function's next point (normalized)
        eFunctionFeedbackPositionInSegment, // written: the function's segment position (normalized)
        eEnvelopeFeedbackNextPoint,         // discrete 6, written: the envelope's stage
        eEnvelopeFeedbackPositionInSegment, // written: the envelope's stage position (normalized)
        eRandomRateType,                    // discrete 6: 0..4 synced-rate source, 5 free-running random
        eFunctionResetSource,               // discrete 9: index into the function's reset-source list
        eRandomResetSource,                 // discrete 10: index into the random kind's list
        eSequencerResetSource,              // discrete 9: index into the sequencer's list
        eEnvelopeResetSource,               // discrete 4: index into the envelope's list
        eNumOwnParams
    };

    // Input ranges of the kinds inside the slot's 26 inputs.
    struct SInputRange
    {
        uint32_t mFirst;
        uint32_t mCount;
    };
    static constexpr std::array<SInputRange, 6> kInputRanges{SInputRange{0, 2},  SInputRange{6, 2},
                                                             SInputRange{8, 5},  SInputRange{13, 12},
                                                             SInputRange{25, 1}, SInputRange{2, 4}};

    // Reset-source ids (what a reset-source parameter's list entry means).
    enum EResetSource : int32_t
    {
        eResetSongPosition = 0, // not restarted by notes; the sequencer follows the song position
        eResetEveryNote = 1,    // every note start
        eResetEveryNoteToo = 2, // every note start (for the envelope: the release follows the last note)
        eResetNonLegato = 3,    // note starts that are not legato
        eResetNever = 4,        // not restarted by notes
        eResetOtherSlot = 5,    // 5 + k: whenever the k-th other slot restarts
    };

    // The "RandomAndHold_RateType" value that makes the random kind free-running.
    static constexpr uint32_t kRandomFreeRunningRateType = 5;

    explicit ModulatorSlot(const std::string& name);
    ~ModulatorSlot() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Forgets the held voice and both tracked voices.
    void DoReset(bool hard) override;
    // Kind selection, reset sources, play mode and rate type, when an own parameter changed.
    bool UpdateParameters(const ModuleBlock& block) override;
    // Runs the selected kind into the first sample of output 0 (0 while "Off/On" is off), fans a restart out to the
    // listening slots and publishes the function's or the envelope's feedback values.
    bool Process(const ModuleBlock& block) override;

    // ModulatorSlotEventPipe.
    void Gate(float value) override;
    void GateIndex(uint32_t index, float value) override;
    bool IsNoteGated() const override { return mNoteGated; }
    void OnSourceGateChanged(uint32_t sourceSlot, bool gated) override;

    // The note-start entry, at every voice start: tracks the voice and restarts the selected kind by its reset source
    // (`legato`: a note was already held); the voice-modulator kind picks a value when `pickValue` is set. Voices
    // other than 0 do not exist in this engine and are ignored.
    void OnNoteStart(int32_t voice, uint8_t note, uint8_t velocity, bool legato, bool pickValue);
    // The note-release entry: forgets the voice and closes the envelope kind's gate when its reset source follows it.
    void OnNoteRelease(int32_t voice);

    // The played note of `voice` for the envelope kind's keyboard tracking, when the envelope's reset source follows
    // that voice: every note (id 1), the last note (id 2) or the phrase's first note (id 3).
    void SetKeyboardNote(int32_t voice, float note);

    // The plain value of a child's parameter by slot id (own ids are not handled): false when no child owns the id
    // (the value is left alone).
    bool ReadParameterValue(uint32_t id, float& value);

    // Set by the manager.
    void SetManager(ModulatorSlotsManager* manager, uint32_t index) noexcept
    {
        mManager = manager;
        mIndex = index;
    }
    void SetReportParameter(ModSlotFeedbackCallback report) { mReportParameter = std::move(report); }
    // (Re)fills the other-slot table: list i holds the slot indices 0..5 without i, ascending.
    void BuildOtherSlotTable() noexcept;

    ModulatorSlotsManager* GetManager() const noexcept { return mManager; }
    uint32_t GetIndex() const noexcept { return mIndex; }
    MS::Modulator GetKind() const noexcept { return mKind; }
    // The current reset-source id of a selectable kind (0 for another value).
    int32_t GetResetSource(uint32_t kind) const noexcept
    {
        return kind < MS::kNumSelectableKinds ? mResetSource[kind] : 0;
    }
    int32_t GetPlayMode() const noexcept { return mPlayMode; }
    bool IsVoiceHeld(uint32_t voice) const noexcept { return voice < kNumVoices && mHeldVoices.test(voice); }
    int32_t GetLastVoice() const noexcept { return mLastVoice; }
    bool IsLastVoiceValid() const noexcept { return mLastVoiceValid; }
    int32_t GetPhraseVoice() const noexcept { return mPhraseVoice; }
    bool IsPhraseVoiceValid() const noexcept { return mPhraseVoiceValid; }
    // Entry k (0..4) of the other-slot list of slot index `slot`.
    uint32_t GetOtherSlot(uint32_t slot, uint32_t k) const noexcept
    {
        return slot < mOtherSlots.size() && k < kNumOtherSlots ? mOtherSlots[slot][k] : 0u;
    }
    // The reset-source id behind a reset-source parameter value of a kind (0..3); -1 outside the kind's list.
    int32_t ResetSourceFromIndex(uint32_t kind, float index) const noexcept;

    engine::Sequencer& GetSequencer() noexcept { return GetChild<MS::eSequencer>(); }
    FunctionKind& GetFunction() noexcept { return GetChild<MS::eFunction>(); }
    RandomAndHold& GetRandom() noexcept { return GetChild<MS::eRandomAndHold>(); }
    DADSR& GetEnvelope() noexcept { return GetChild<MS::eEnvelope>(); }
    VoiceModulatorKind& GetVoiceModulator() noexcept { return GetChild<MS::eVoiceModulator>(); }
    EnvFollowerWithScale& GetEnvFollower() noexcept { return GetChild<MS::eEnvFollower>(); }

private:
    // The reset-source choice list of each resettable kind (sequencer, function, random, envelope).
    struct SResetSourceList
    {
        std::array<int32_t, 10> mIds{};
        uint32_t mCount = 0;
    };

    static std::vector<ModuleParam> MakeOwnParameters();
    void ConfigureChildren();
    // Plain own value truncated and limited to 0..count - 1 (0 for NaN).
    uint32_t OwnIndex(uint32_t own, uint32_t count);
    void ApplyResetSource(int32_t id);
    void RemoveFromRetriggerLists();
    void FanOutRestart();
    void PublishFeedback();
    // Runs the selected kind; false when it was not run.
    bool RunKind(const ModuleBlock& block);
    // Writes 0 then 1 to the gate of the selected kind.
    void Retrigger()
    {
        Gate(0.0f);
        Gate(1.0f);
    }

    ModSlotFeedbackCallback mReportParameter;
    ModulatorSlotsManager* mManager = nullptr;
    uint32_t mIndex = 0;
    bool mNoteGated = false;
    MS::Modulator mKind = MS::eSequencer;
    std::array<SResetSourceList, 4> mResetSourceLists{};
    std::array<int32_t, MS::kNumSelectableKinds> mResetSource{0, 0, 1, 1, 1};
    std::array<std::array<uint32_t, kNumOtherSlots>, 6> mOtherSlots{};
    int32_t mPlayMode = 1;
    std::bitset<kNumVoices> mHeldVoices;
    int32_t mLastVoice = 0;
    bool mLastVoiceValid = false;
    int32_t mPhraseVoice = 0;
    bool mPhraseVoiceValid = false;
    // The kinds write a whole block (or one sample under control rate); the slot's output is only the first sample,
    // so they run into this buffer (sized by DoInit) and the first sample is copied out.
    std::vector<float> mScratch;
};

} // namespace Quorvel::dsp
