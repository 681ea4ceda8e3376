#pragma once

#include "tessaroprocessor/core/GeneratorRetrigNotifier.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/modulation/RateGenerator.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Quorvel::engine
{

// A bare phase clock for the step sequencer: the rate generator without an output of its own. Its owner reads the
// phase, trigger and cycle lanes after running it.
class SeqPhaseHelper : public dsp::IGenerator
{
public:
    explicit SeqPhaseHelper(std::string name);
    ~SeqPhaseHelper() override;

    // Nothing to produce: the lanes are the result.
    bool Generate(const dsp::ModuleBlock& block) override;

    // Turns "RateSyncedType" into a discrete source selector of `steps` steps from 0 (for set-up only).
    void DeclareRateSourceSelector(uint32_t steps) { RedeclareDiscrete(eRateSyncedType, steps); }
};

// The step-sequencer modulator of the modulator slots: up to 16 steps, each a value in 0..1 plus a random offset,
// played by a step clock (free 0.1..20 Hz or tempo-synced from a bar down to a 32nd note) in one of four loop modes,
// with a raised-cosine glide from the step before, a bipolar switch and a modulatable output scale. Random offsets
// are drawn on demand ("Regenerate") or every 1, 2, 4 or 8 bars of the bar clock ("RegenMode"), can be added into the
// step values ("ApplyRandom"), cleared ("ResetRandom"), and the steps can be rotated ("ShiftLeft", "ShiftRight").
// Every value the module rewrites itself is reported through the feedback callback (container id, normalized value).
//
// Container ids: 0-13 the step clock's generator parameters, 14-27 the bar clock's ("BarCounterPhaseHelper_..."),
// 28-88 the own parameters (EOwnParam + 28). Inputs: 0 step-rate modulation, 1 "Scale" modulation. Output 0: one
// value per block, in its first sample. The retriggered flag is raised in a block whose step tick plays the first
// position of the sequence.
//
// Step values and random offsets come from presets and the host: every read is limited to its range, so no stored
// value can push the output outside -1..1 or an index outside the 16 steps.
class Sequencer : public dsp::ModuleContainer<SeqPhaseHelper, SeqPhaseHelper>, public dsp::GeneratorRetrigNotifier
{
public:
    static constexpr uint32_t kMaxSteps = 16;
    static constexpr uint32_t kFirstOwnId = 2 * dsp::IGenerator::eNumGeneratorParams;

    enum EOwnParam : uint32_t
    {
        eLength = 0,                               // discrete 1..16: number of steps
        eOutCurrentStep,                           // written: the step playing, 0..15
        eSmooth,                                   // part of a step spent gliding from the step before
        eLoopMode,                                 // discrete 0 forward, 1 backward, 2 ping-pong, 3 random
        eRandomAmount,                             // depth of the random offsets
        eScale,                                    // output scale (modulation input 1)
        eBipolar,                                  // above 0.5: output 2v - 1
        eRegenMode,                                // discrete 0..4: regeneration every 0 (never), 1, 2, 4, 8 bars
        eRegenerate,                               // trigger: new random offsets
        eApplyRandom,                              // trigger: add the offsets into the step values
        eResetRandom,                              // trigger: clear the offsets
        eShiftLeft,                                // trigger: rotate the steps left
        eShiftRight,                               // trigger: rotate the steps right
        eStepValue,                                // "Step1_Val" .. "Step16_Val" (16 parameters)
        eStepRandomValue = eStepValue + kMaxSteps, // "Step<k>_RandomVal", -1..1: offset in use
        eStepRandomGenerated = eStepRandomValue + kMaxSteps, // "Step<k>_RandomGenerated", -1..1: the drawn value
        eNumOwnParams = eStepRandomGenerated + kMaxSteps
    };

    enum ELoopMode : uint32_t
    {
        eLoopForward = 0,
        eLoopBackward = 1,
        eLoopPingPong = 2,
        eLoopRandom = 3,
    };

    // Called with a container id and the parameter's normalized value.
    using FeedbackCallback = std::function<void(uint32_t, float)>;

    // Regeneration period in bars by plain "RegenMode".
    static constexpr uint32_t kRegenPeriods[5] = {0, 1, 2, 4, 8};
    // Synced step lengths of the step clock, in bars.
    static constexpr float kStepSyncedRates[6] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};

    // A seed of 0 seeds the random offsets from the system clock.
    explicit Sequencer(std::string name, uint32_t seed = 0);
    ~Sequencer() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    // Draws new offsets for all 16 steps (generated value r in [-1, 1], offset r x "RandomAmount") and reports them;
    // nothing while the initialisation is pending.
    void Regenerate();

    // Installed by the owner during set-up (not on the audio thread); an empty callback reports nothing.
    void SetFeedbackCallback(FeedbackCallback callback) { mFeedback = std::move(callback); }

    // The plain value behind a container id: the clocks' parameters, then the own ones; 0 past the end.
    float ReadParameterValue(uint32_t id);

    SeqPhaseHelper& GetStepClock() noexcept { return GetChild<0>(); }
    SeqPhaseHelper& GetBarClock() noexcept { return GetChild<1>(); }
    uint32_t GetCurrentStep() const noexcept { return mCurrentStep; }
    uint32_t GetLoopMode() const noexcept { return mLoopMode; }
    bool IsFalling() const noexcept { return mPingPongDirection != 0; }
    int32_t GetBarCounter() const noexcept { return mBarCounter; }
    uint32_t GetRandomState() const noexcept { return mRandomState; }

    // The container id of an own parameter.
    static constexpr uint32_t IdOf(uint32_t ownIndex) noexcept { return kFirstOwnId + ownIndex; }

    // A draw as a float in [-1, 1] and as an index below `count` (count >= 1).
    static float DrawToBipolar(uint32_t x) noexcept;
    static uint32_t DrawToIndex(uint32_t x, uint32_t count) noexcept;
    // 0.5 - 0.5 cos(pi p / g) by the [6/6] Pade approximant of the cosine, for 0 <= p < g.
    static float GlideWeight(float p, float g) noexcept;

private:
    float OwnPlain(uint32_t ownIndex) { return mParams[ownIndex].GetPlainValue(); }
    void SetOwnPlain(uint32_t ownIndex, float value) { mParams[ownIndex].SetPlainValue(value); }
    bool IsTriggered(uint32_t ownIndex);
    // "Length", limited to 1..16.
    uint32_t StepCount();
    // clamp(value + offset, 0, 1) of a step.
    float StepOutput(uint32_t step);
    void Report(uint32_t ownIndex);
    void ReportStepValues();
    void ReportRandomValues();
    void Rotate(uint32_t length, bool left);
    void RunClock(SeqPhaseHelper& clock, const dsp::ModuleBlock& block, float** inputs, uint32_t numInputs);

    uint32_t mLoopMode = eLoopForward;
    // 0 rising, 1 falling.
    uint32_t mPingPongDirection = 0;
    uint32_t mCurrentStep = 0;
    int32_t mBarCounter = -1;
    uint32_t mRandomState = 0;
    FeedbackCallback mFeedback;
};

} // namespace Quorvel::engine
