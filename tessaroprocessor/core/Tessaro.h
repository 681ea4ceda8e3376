#pragma once

#include "tessaroprocessor/core/AftertouchAndMpeManager.h"
#include "tessaroprocessor/core/CleanSubHighPass.h"
#include "tessaroprocessor/core/KD11Processor.h"
#include "tessaroprocessor/core/NoteInfo.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/SynthChildren.h"
#include "tessaroprocessor/core/TessaroParameters.h"
#include "tessaroprocessor/core/VoiceManager.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Quorvel::dsp
{

// The synthesizer: a monophonic voice manager (one voice, last-note priority) on top of the synthesizer container
// whose sixteen children are, in template order (the order fixes the parameter ids):
//   0 main effects rack, 1 modulation matrix, 2 "MultiModeEngine", 3 "TextureEngine", 4 sub-processor,
//   5 "PitchEnv", 6 "FilterEnv", 7 "AmpEnv", 8 "Filter", 9 modulator slots, 10 MIDI remap curves, 11 "Glider",
//   12 "Vibrato", 13 sample cue, 14 "OutputModule", 15 "MultiModeEnginePeakMeter";
// the own parameters follow (TessaroParam), then the processor's two ids.
//
// The constructor builds everything: children, own parameters with their links, the values and mappings the product
// imposes on its children, the callbacks through which the modulator slots and the sub-processor report values
// (queued with global ids), the MPE state, the microtuning client and the resource worker thread. It can throw
// (allocation, an unknown mapping kind, a thread that cannot start); whatever was built is then destroyed.
//
// Lifecycle: Init (sample rate, maximum block) initialises the children in template order and then the synthesizer
// (OnDoInit, OnDoReset); per block UpdateParameters and Process; Finalize finalizes the children and then stops the
// resource worker (JoinResourceWorker).
//
// The small bases come before the synthesizer container, whose children make it over a megabyte: the interfaces stay
// near the start of the object.
class Tessaro : public MonoVoiceManager,
                public IAftertouchAndMPEManager<1>,
                public TessaroChildTypes::SampleCue::SampleManagerInterface,
                public KD11Processor<TessaroProcessorPolicy, TessaroChildTypes::ModulationsManager,
                                     TessaroChildTypes::MultiModeEngine, TessaroChildTypes::TextureEngine,
                                     TessaroChildTypes::SubProcessor, TessaroChildTypes::ADSR, TessaroChildTypes::ADSR,
                                     TessaroChildTypes::ADSRSShapeSoftRetrig, TessaroChildTypes::FilterContainer,
                                     TessaroChildTypes::ModulatorSlotsManager, TessaroChildTypes::MidiRemapCurves,
                                     TessaroChildTypes::Glider, TessaroChildTypes::LFO, TessaroChildTypes::SampleCue,
                                     TessaroChildTypes::OutputModule, TessaroChildTypes::StereoPeakMeter>
{
public:
    using SynthBase = KD11Processor<TessaroProcessorPolicy, TessaroChildTypes::ModulationsManager,
                                    TessaroChildTypes::MultiModeEngine, TessaroChildTypes::TextureEngine,
                                    TessaroChildTypes::SubProcessor, TessaroChildTypes::ADSR, TessaroChildTypes::ADSR,
                                    TessaroChildTypes::ADSRSShapeSoftRetrig, TessaroChildTypes::FilterContainer,
                                    TessaroChildTypes::ModulatorSlotsManager, TessaroChildTypes::MidiRemapCurves,
                                    TessaroChildTypes::Glider, TessaroChildTypes::LFO, TessaroChildTypes::SampleCue,
                                    TessaroChildTypes::OutputModule, TessaroChildTypes::StereoPeakMeter>;

    // Number of MIDI channels with their own voice lists.
    static constexpr uint32_t kNumChannels = 16;
    static constexpr uint32_t kChannelListRoom = 32;
    // Bits of the update-flag word set at construction.
    static constexpr uint32_t kInitialUpdateFlags = (1u << 3) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12);
    // The marker value of a modulated input.
    static constexpr float kModulatedMarker = 1.23456f;
    // Ids the processor adds after the synthesizer's own: the tool-tip request and its answer.
    static constexpr uint32_t kToolTipIdCount = 2;

    Tessaro();
    ~Tessaro() override;

    Tessaro(const Tessaro&) = delete;
    Tessaro& operator=(const Tessaro&) = delete;

    // Both bases name an operation Reset: the container's Reset(hard) and the voice manager's Reset().
    using MonoVoiceManager::Reset;
    using SynthBase::Reset;

    // ---- Ids ------------------------------------------------------------------------------------------------------

    // The engine's parameter count: the synthesizer's ids, then the tool-tip pair.
    uint32_t GetEngineParameterCount() const { return GetNumParameters() + kToolTipIdCount; }

    // Global id of parameter `local` of child I.
    template <size_t I>
    uint32_t GetChildId(uint32_t local = 0) const noexcept
    {
        return GetChildFirstId<I>() + local;
    }

    // ---- Hooks of the container (their bodies belong to the per-block update and the synth services) -------------

    // Sample-rate set-up: scratch buffers, channel wiring, smoother rates.
    void OnDoInit(uint32_t maxBlockLength, float sampleRate) override;
    // Forgets notes, voices and MPE state.
    void OnDoReset(bool hard) override;
    // The per-block control update; true.
    bool UpdateVoiceParameters(const ModuleBlock& block) override;
    // The voices, the output stage and the effects racks; silence until the render exists.
    bool Render(const ModuleBlock& block) override;
    // Finalize's last step: JoinResourceWorker.
    void OnFinalize() override;
    // Sets the resource worker's stop flag and joins its thread (only the flag when it was joined already).
    void JoinResourceWorker();
    // Runs the events queued for the synthesizer (note starts, loaded samples, sample paths), then wakes the
    // resource worker.
    void ProcessPendingEvents();
    bool SetParameterData(uint32_t id, const void* data, uint32_t size) override;
    // With false (a preset load starts): every voice record is reset, no voice is active and the kill request is
    // cleared. With true: nothing.
    void ClearVoices(bool presetLoading) override;
    // Forgets every held and sustained note and every voice ("VST3_CtrlAllNotesOff" rising above 0.5 does it at the
    // next update).
    void AllNotesOff() noexcept;
    // Reset All Controllers (control 121) in the block's MIDI input, before the block's parameters take effect:
    // pitch bend back to the centre, pressure to 0 and the sustain pedal up (which releases what it held).
    void ApplyControllerResets(const ModuleBlock& block) noexcept;

    // ---- Data parameters and samples -----------------------------------------------------------------------------

    // Any thread: a sample request waits for dispatch, a sample load is queued or running, or a wavetable request
    // of the timbre engine waits or its table has not been taken over yet.
    bool IsLoading() const noexcept;
    // No key held, no voice active and nothing being loaded: once its output has stayed silent for a while the
    // processor may skip the engine's blocks until the next event (an idle instance then costs next to nothing).
    bool IsIdle() const noexcept { return GetActiveVoices().empty() && GetNoteStackCount() == 0 && !IsLoading(); }

    // Steps of a trance-gate pattern.
    static constexpr uint32_t kTranceGateSteps = 32;
    // Longest wavetable path accepted.
    static constexpr uint32_t kMaxWavetablePathSize = 256;
    // The timbre engine's "WTPath", local to the multimode engine.
    static constexpr uint32_t kWavetablePathLocalId = 107;
    // The tied runs of the first `stepCount` steps (at most 32): for each step the length of the run it belongs to
    // and its position in it; a tie flag joins a step to the next, and no run passes the last step.
    static void ComputeTieRuns(const uint8_t* ties, uint32_t stepCount, float* lengths, float* positions) noexcept;
    // Whether a breakpoint list (count N, then N points of three floats) is complete in `size` bytes.
    static bool IsBreakpointListComplete(const void* data, uint32_t size) noexcept;

    // ---- Voice manager hooks --------------------------------------------------------------------------------------

    void OnStartVoice(uint32_t voice, const NoteInfo& note, bool legato) override;
    // True while a kill is requested, or when "AmpEnv" has its gate closed ("GateIn" below 0.5) and is idle
    // ("OutState" 0).
    bool IsVoiceFinished(uint32_t voice) override;
    void OnReleaseVoice(uint32_t voice) override;
    // Requests the kill of the single voice.
    void OnKillVoice(uint32_t voice) override;
    // Clears the kill request.
    void OnVoiceFreed(uint32_t voice) override;
    ITuningClient* GetTuningClient() override;
    // 1 while the kill request is set.
    uint32_t GetKillingVoiceCount() const override;

    // ---- MPE hooks (their bodies belong to the per-block update and the note handling) ------------------------------

    void ComputeVoicePitch(uint32_t voice, float bendSemitones) override;
    void SetVoicePressure(uint32_t voice, float pressure) override;
    void SetVoiceSlide(uint32_t voice, float slide) override;
    // Nothing in this synthesizer.
    void OnAftertouchModeChanged(bool global) override;

    // ---- Sample manager interface of the cue ----------------------------------------------------------------------

    const std::vector<uint8_t>& GetCuePath() override;
    void RequestCueSample(const std::vector<uint8_t>& path) override;
    // The preset-loading flag.
    bool IsBusy() override;

    // ---- Scratch buffers and channel tables (sized and wired by OnDoInit) ------------------------------------------

    // Number of scratch buffers.
    static constexpr uint32_t kNumScratchBuffers = 28;

    // A module's input and output channel pointers, handed to it in its block record by the render.
    template <uint32_t NumInputs, uint32_t NumOutputs>
    struct SChannelTable
    {
        std::array<float*, NumInputs> mInputs{};
        std::array<float*, (NumOutputs > 0 ? NumOutputs : 1)> mOutputs{};
    };

    // Length of every scratch buffer: the maximum block length rounded up to a multiple of 4.
    uint32_t GetScratchBufferLength() const noexcept { return mScratchLength; }
    // Scratch buffer k (0..27); null before OnDoInit.
    float* GetScratchBuffer(uint32_t k) const noexcept { return k < kNumScratchBuffers ? mScratchBuffers[k] : nullptr; }
    // The amount slot of modulation-matrix destination d (its marker is the float before it); null while the matrix
    // has no table.
    float* GetDestinationAmountSlot(uint32_t d) noexcept;

    SChannelTable<1, 0> mGliderChannels;
    SChannelTable<11, 7> mMultiModeEngineChannels;
    SChannelTable<14, 2> mTextureEngineChannels;
    SChannelTable<27, 2> mFilterChannels;
    SChannelTable<7, 1> mPitchEnvChannels;
    SChannelTable<7, 1> mAmpEnvChannels;
    SChannelTable<7, 1> mFilterEnvChannels;
    SChannelTable<9, 2> mSubProcessorChannels;
    SChannelTable<110, 2> mMainRackChannels;
    // Outputs: the synthesizer's own, taken from the block record by the render.
    SChannelTable<3, 2> mOutputModuleChannels;
    SChannelTable<2, 0> mPeakMeterChannels;
    SChannelTable<3, 2> mVibratoChannels;

    // A state-variable filter of the render: two states and the frequency factor pi / sample rate.
    struct SStateVariableFilter
    {
        std::array<float, 2> mState{};
        float mFrequencyFactor = 0.0f;
    };
    std::array<SStateVariableFilter, 4> mStateFilters{};

    // ---- Values the per-block update writes for the render -------------------------------------------------------

    float* mEngineGainBuffer = nullptr;
    float* mSubGainBuffer = nullptr;
    float* mCleanSubGainBuffer = nullptr;
    float* mVibratoDepthBuffer = nullptr;
    // Gain at the bottom of each volume range (-70 dB), set by OnDoInit.
    float mEngineSilenceGain = 0.0f;
    float mSubSilenceGain = 0.0f;
    float mVibratoModWheelDepth = 0.0f;
    // Aftertouch value used for vibrato (written by SetVoicePressure).
    float mVibratoAftertouch = 0.0f;
    float mVibratoControllerDepth = 0.0f;
    float mVibratoDepth = 0.0f;
    float mPhaseInitialPosition = 0.0f;
    float mPhaseRandomisation = 0.0f;
    bool mPhaseRandomOn = false;
    alignas(16) std::array<float, 4> mPolarity{1.0f, 1.0f, 1.0f, 1.0f};
    bool mCleanSubRoutingOn = false;
    uint32_t mCleanSubRouting = 0;
    bool mGlideLegato = false;
    bool mPitchEnvelopeOn = false;
    bool mAmpEnvelopeOn = false;
    bool mModEnvelopeOn = false;
    float mGlobalAftertouch = 0.0f;
    float mGlobalBrightness = 0.0f;
    float mPitchBendSemitones = 0.0f;
    std::array<float, kNumChannels> mChannelPitchBend{};
    std::array<float, kNumChannels> mChannelPressure{};
    std::array<float, kNumChannels> mChannelBrightness{};

    // ---- State ----------------------------------------------------------------------------------------------------

    bool IsKillRequested() const noexcept { return mKillRequest; }
    uint32_t GetUpdateFlags() const noexcept { return mUpdateFlags; }
    uint32_t GetBlockSize() const noexcept { return mBlockSize; }
    TessaroChildTypes::SampleManager& GetSampleManager() noexcept { return mSampleManager; }

    // Voices playing on each MIDI channel (kept by the note handling).
    std::array<std::vector<uint32_t>, kNumChannels> mChannelVoices;
    // The filter's vibrato input: element 3 its marker, element 4 its amount.
    alignas(16) std::array<float, 5> mFilterVibratoInput{0.0f, 0.0f, 0.0f, kModulatedMarker, 0.0f};
    SmootherInterpLPF mEngineGainSmoother{0.01};
    SmootherInterpLPF mSubGainSmoother{0.01};
    SmootherInterpLPF mCleanSubGainSmoother{0.01};
    SmootherInterpLPF mVibratoDepthSmoother{0.1};

    // ---- Notes and pitch ------------------------------------------------------------------------------------------

    // The tuning client used for the note filter and the retuning; null (the default) means the built-in MTS-ESP
    // client. The client must outlive its use by the synthesizer.
    void SetTuningClient(ITuningClient* client) noexcept { mTuningClientOverride = client; }
    // The tuning client's retuning of a note on a channel in semitones; 0 without a client.
    double GetRetuning(uint8_t note, uint8_t channel) noexcept;
    // Appends, in active-voice order, every active voice playing this note on this channel.
    void CollectVoicesForNote(uint8_t note, uint8_t channel,
                              FixedCapacityList<uint8_t, kVoiceTableSize>& out) const noexcept;
    // The channel pressure (not per voice): matrix source 7 through the aftertouch curve; the vibrato takes the value
    // unmapped.
    void ApplyChannelPressure(float value) noexcept;
    // A stop of the voice was requested (answers the CPU limiter too).
    bool IsStopRequested() const noexcept { return mKillRequest; }

    // Set by every voice start, cleared at the end of every rendered block.
    bool mNoteStartedInBlock = false;
    // The amplitude factor of the note's velocity: (1 - "VelocityAmount") + velocity x "VelocityAmount".
    float mVelocityGain = 1.0f;
    // Whether a key was held when the block's note events began.
    bool mKeyHeldAtBlockStart = false;
    // The oscillator start phases of the last phase reset: sub engine, then the multimode engine's pair.
    std::array<float, 3> mStartPhases{};
    // Results of the last pitch computation: the played note (one octave below the MIDI note, microtuned), the
    // oscillator frequency, the key-tracking note and the note frequency the clean-sub high-pass follows.
    float mPlayedNote = 0.0f;
    float mOscillatorFrequency = 0.0f;
    float mKeyTrackNote = 0.0f;
    float mCleanSubReferenceFrequency = 8.1757989f;

    // ---- Render ---------------------------------------------------------------------------------------------------

    // Filters the pair in place and adds the clean sub (clean-sub high-pass stage).
    void ApplyCleanSubHighPass(const ModuleBlock& block, float* left, float* right, bool afterEnvelope) noexcept;
    CleanSubHighPass& GetCleanSubHighPass() noexcept { return mCleanSubHighPass; }

    // Keys held according to the raw note events of the blocks rendered so far (never below 0).
    int32_t mNoteCount = 0;
    // The effect-slot triggers of the last rendered block: the first key of a phrase, the super-unison restart.
    bool mFirstKeyInBlock = false;
    bool mSuperUnisonTrigger = false;

    // Editor feedback: block counter of the 32-block cycle, the buffer set being filled and the records.
    static constexpr uint32_t kFeedbackCycleLength = 32;
    static constexpr uint32_t kPictureRows = 285;
    static constexpr uint32_t kPictureColumns = 8;
    static constexpr uint32_t kNumDestinations = 275;
    uint32_t mFeedbackCycle = 0;
    uint32_t mFeedbackBuffer = 0;
    std::array<std::array<uint8_t, kPictureRows * kPictureColumns>, 3> mModulationPicture{};
    std::array<std::array<float, 317>, 3> mEffectFeedback{};
    std::array<uint8_t, kNumDestinations> mDestAssigned{};
    float mReeseFrequency = 0.0f;
    // Set when the texture engine is handed a new sample, cleared when the voice starts on it: the playhead is not
    // shown until then.
    bool mTextureSampleFresh = false;
    // "TextureEngine_NoisePlayheadPosition": the texture engine's play position over its sample length, 0 while the
    // voice is silent, the engine bypassed or no sample is loaded.
    void UpdateTexturePlayhead() noexcept;

    // Effect feedback layout: main slot levels, their five destinations each, sub-processor slot levels, their five
    // destinations each, then the last five own parameters of the sub-processor's rack.
    static constexpr uint32_t kFeedbackMainLevels = 0;
    static constexpr uint32_t kFeedbackMainDestinations = 12;
    static constexpr uint32_t kFeedbackSubLevels = 72;
    static constexpr uint32_t kFeedbackSubDestinations = 112;
    static constexpr uint32_t kFeedbackSubRackOwn = 312;
    static constexpr uint32_t kFeedbackDestinationsPerSlot = 5;

    // Engine visualiser: 32 points of (position, left, right), built from the sub engine's partials. Each partial
    // keeps its two points from the last build in which they were audible.
    static constexpr uint32_t kVisualiserPoints = 32;
    std::array<float, kVisualiserPoints * 3> mEngineVisualiser{};
    std::array<std::array<float, 6>, kVisualiserPoints> mVisualiserPartialPoints{};
    // Appends the points of every active partial to `record` from position `count` on (at most 32 points).
    void BuildEngineVisualiser(const SubEngine& sub, uint64_t& count, float* record) noexcept;
    // Queues the record as "PressureVisualizerData".
    void PushEngineVisualiser(const float* record) noexcept;
    // The level of a main slot (0-11): "SendLevel" while the slot sends, "Dry_Wet" otherwise.
    float GetMainSlotLevel(uint32_t slot) noexcept;
    // Fills the main-rack part (entries 0-71) and/or the sub-processor part (72-316) of the current effect record.
    void FillEffectFeedback(bool mainRack, bool subRack) noexcept;
    // Sets each voice-modulator slot's eight lane parameters to the amplitude envelope of the voice on that lane.
    void ReportVoiceModulatorFeedback() noexcept;

private:
    // Render stages.
    template <typename Child, size_t NumIn, size_t NumOut>
    bool Drive(Child& child, const ModuleBlock& block, std::array<float*, NumIn>& inputs,
               std::array<float*, NumOut>& outputs, uint32_t numInputs, uint32_t numOutputs);
    void RenderNoteInput(const ModuleBlock& block);
    void CountNotesForEffectSlots(const ModuleBlock& block) noexcept;
    void RenderEnvelopes(const ModuleBlock& block);
    void SmoothExpression() noexcept;
    void RetuneSoundingNotes() noexcept;
    void RenderVibrato(const ModuleBlock& block);
    void RenderVoicePath(const ModuleBlock& block);
    void RenderOutput(const ModuleBlock& block);
    void RenderFeedback(const ModuleBlock& block);
    void WritePictureColumn(uint32_t column) noexcept;

public:
    // The normalized value of the parameter modulation destination d (0-274) stands for, before modulation: the
    // engines', filter's, envelopes', glide's, vibrato's and effects bus's controls (0-52), the main effect slots'
    // levels (53-64) and eight destinations per main slot by its running effect type (65-160), then nineteen per
    // modulator slot (161-274), read from the slot's child of that kind whichever kind the slot runs.
    static constexpr uint32_t kFirstMainSlotLevelDestination = 53;
    static constexpr uint32_t kFirstMainSlotDestination = 65;
    static constexpr uint32_t kFirstModulatorSlotDestination = 161;
    float GetDestinationBase(uint32_t d) noexcept;

private:
    float GetModulatorSlotDestinationBase(uint32_t local) noexcept;
    // Notes: a remap source through its curve and switch; `plain` when the curve does not exist.
    float RemapMidiSource(uint32_t slot, float x, float plain, bool useSwitch) noexcept;
    void StartExpression(uint32_t voice, uint8_t channel) noexcept;
    void DrawStartPhases() noexcept;

    ITuningClient* mTuningClientOverride = nullptr;
    CleanSubHighPass mCleanSubHighPass;

private:
    // Per-block update helpers.
    float GetDestinationAmount(uint32_t d) noexcept;
    bool IsDestinationModulated(uint32_t d) noexcept;
    float ModulatedPlain(uint32_t ownIndex, float amount) noexcept;
    void WriteMatrixSource(uint32_t source, float value) noexcept;
    void SetDisplayFeedback(uint32_t ownIndex, uint32_t valueIndex, float amount) noexcept;
    void FillGainBuffer(SmootherInterpLPF& smoother, float silenceGain, uint32_t destination, float* buffer,
                        uint32_t frames) noexcept;
    bool ApplyRemapCurves(const ModuleBlock& block);
    void UpdateMpeChannels();
    void UpdateVoiceManagerSettings();
    void UpdateEnvelopeSwitches(uint32_t frames) noexcept;
    float EvaluateRemapSource(uint32_t slot, float x) noexcept;
    bool IsOwnChanged(uint32_t ownIndex) const noexcept { return IsOwnParameterChanged(ownIndex); }
    float OwnPlain(uint32_t ownIndex) noexcept { return GetOwnParameter(ownIndex).GetPlainValue(); }
    float OwnNormalized(uint32_t ownIndex) noexcept { return GetOwnParameter(ownIndex).GetNormalizedValue(); }

    // Set-up helpers.
    void WireChannels();

    void PostChildParameterChange(uint32_t childFirstId, uint32_t local, float value) noexcept;
    void PostChildDataPacket(uint32_t childFirstId, uint32_t local, std::span<const uint8_t> data) noexcept;

    // Construction steps, in order.
    void BuildChildrenInPlace();
    void AddVoiceModulatorFeedbackParameters();
    void ImposeProductValues();
    void LinkOwnParameters();
    void SetFeedbackIndexes();
    void RemapPeakMeters();

    // Shorthands on global ids.
    void SetNormalized(uint32_t id, float value) { SetParameterNormalized(id, value); }
    void SetPlain(uint32_t id, float value) { SetParameterValue(id, value); }
    void Remap(uint32_t id, uint32_t kind, float min, float max, float curve);

    // The scratch area: kNumScratchBuffers buffers of mScratchLength floats.
    platform::AlignedArray<float> mScratch;
    uint32_t mScratchLength = 0;
    std::array<float*, kNumScratchBuffers> mScratchBuffers{};
    // "VST3_CtrlAllNotesOff" as last applied.
    bool mAllNotesOffHeld = false;

    bool mKillRequest = false;
    uint32_t mBlockSize = 44;
    // Low 32 bits of the system clock at construction.
    uint32_t mStateWord = 0;
    uint32_t mUpdateFlags = 0;
    // Last: its worker thread is stopped first when the synthesizer goes.
    TessaroChildTypes::SampleManager mSampleManager;
};

} // namespace Quorvel::dsp

namespace Quorvel::Processor
{
// The synthesizer as the processor interface names it.
using Tessaro = ::Quorvel::dsp::Tessaro;
} // namespace Quorvel::Processor
