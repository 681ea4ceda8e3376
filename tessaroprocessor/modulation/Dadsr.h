#pragma once

#include "tessaroprocessor/modulation/Adsr.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The modulator slots' envelope: the ADSR stage machine (the inner envelope) behind a delay stage, with keyboard and
// velocity scaling of the decay and release times and a smoothed output level.
//
// The owner gates it through "DADSRGate" (normalized 0 then 1 within one block at a note start, 0 at a note end) and
// sets the note's "KeyboardNote" and "VelocityValue" as plain values; "GateIn" of the inner envelope is driven by the
// envelope itself. A gate rise starts the delay ("DelayTime" seconds, counted per block); when it ends the inner
// attack starts at the next update (the retriggered flag is raised in that update). With "ConfRetrigBehavior" 1 an
// earlier note's release goes on sounding, unscaled, through the new note's delay; with 0 the output is silent during
// the delay, and a legato note ("HardRetrig" off) while the inner envelope runs skips the delay.
//
// Keyboard scaling moves the decay and release time knobs by -"KeyboardTimeAmount" x k, k = (note - 60) / 36
// clamped to -1..1; velocity scaling by "VelocityTimeAmount" x v, v = velocity / 127. "VelocityScaleAmount" a scales
// the level by f = 1 + a (v - 1) for a > 0, 1 + a v otherwise.
//
// Inputs: 0..6 as ADSR; 7 "DelayTime", 8 "Scale", 9 "KeyboardTimeAmount", 10 "VelocityTimeAmount",
// 11 "VelocityScaleAmount" (one value per block, marker before it). Output 0: the envelope.
class DADSR : public ADSR
{
public:
    enum EParam : uint32_t
    {
        eDADSRGate = eNumADSRParams, // note gate, above 0.5 is on
        eDelayTime,                  // seconds before the attack; input 7
        eScale,                      // output level, initially 1; input 8
        eKeyboardOn,                 // above 0.5: keyboard time scaling
        eKeyboardNote,               // linear 0..127: MIDI note
        eKeyboardTimeAmount,         // linear -1..1; input 9
        eVelocityOn,                 // above 0.5: velocity scaling
        eVelocityValue,              // discrete 128: note velocity
        eVelocityTimeAmount,         // linear -1..1; input 10
        eVelocityScaleAmount,        // linear -1..1; input 11
        eConfRetrigBehavior,         // discrete 2: retrigger behaviour
        eNumDADSRParams
    };

    enum EInput : uint32_t
    {
        eInputDelayTime = 7,
        eInputScale,
        eInputKeyboardTimeAmount,
        eInputVelocityTimeAmount,
        eInputVelocityScaleAmount,
        eNumDADSRInputs
    };

    enum EDelayStage : uint32_t
    {
        eDelayStageOff = 0,
        eDelayStageDelay = 1,
        eDelayStageRunning = 2, // the inner envelope is active
    };

    // Marker of the modulation cells the envelope hands to its inner envelope.
    static constexpr float kModulationCellMarker = 1.23456f;
    // Smoothing time of the output level (seconds).
    static constexpr double kLevelSmoothingTime = 0.005;

    explicit DADSR(std::string name = "DADSR");
    ~DADSR() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Delay phase increment per block: frames / (time x sample rate), 1 for a time of 0 or less.
    virtual float DelayIncrement(uint32_t frames, float time);

    // The combined stage for display: 0 off, 1 delay, then 2 attack, 3 decay, 4 sustain, 5 release.
    uint32_t GetStage() const noexcept;

    uint32_t GetDelayStage() const noexcept { return mDelayStage; }
    float GetDelayPhase() const noexcept { return mDelayPhase; }
    uint32_t GetInnerStage() const noexcept { return ADSR::GetStage(); }
    float GetKeyPosition() const noexcept { return mKey; }
    float GetVelocity() const noexcept { return mVelocity; }
    float GetVelocityScale() const noexcept { return mVelocityScale; }
    uint32_t GetRetrigBehavior() const noexcept { return mRetrigBehavior; }
    // The decay and release time offsets handed to the inner envelope (normalized units).
    float GetDecayCellValue() const noexcept { return mDecayCell[4]; }
    float GetReleaseCellValue() const noexcept { return mReleaseCell[4]; }

private:
    // Gives the inner envelope a rising gate edge.
    void GateEdge();
    // The block record the inner envelope runs on: the own input table, 7 inputs.
    ModuleBlock InnerBlock(const ModuleBlock& block) const noexcept;
    // Fills the own input table with the block's first inputs; with scaling on, inputs 2 and 5 point to the cells.
    void FillInputTable(const ModuleBlock& block, bool useCells) noexcept;

    uint32_t mDelayStage = eDelayStageOff;
    float mDelayIncrement = 1.0f;
    float mDelayPhase = 0.0f;
    bool mStartPending = false;
    bool mJustInitialised = false;

    float mKey = 0.0f;
    float mVelocity = 0.0f;
    bool mKeyboardOn = false;
    bool mVelocityOn = false;
    float mVelocityScale = 1.0f;
    uint32_t mRetrigBehavior = 0;

    // Modulation cells: element 3 the marker, element 4 the value handed over.
    alignas(16) float mDecayCell[5] = {0.0f, 0.0f, 0.0f, kModulationCellMarker, 0.0f};
    alignas(16) float mReleaseCell[5] = {0.0f, 0.0f, 0.0f, kModulationCellMarker, 0.0f};
    float* mInputTable[kNumInputs] = {};

    SmootherLPF mControlLevelSmoother{kLevelSmoothingTime, 1};
    SmootherInterpLPF mAudioLevelSmoother{kLevelSmoothingTime, 1};
    platform::AlignedArray<float> mLevelBuffer;
};

} // namespace Quorvel::dsp
