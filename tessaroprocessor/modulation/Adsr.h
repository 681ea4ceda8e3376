#pragma once

#include "tessaroprocessor/core/GeneratorRetrigNotifier.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Attack-decay-sustain-release envelope writing one control signal between 0 and 1 on output 0.
//
// Each of attack, decay and release follows an exponential curve c(p) = (e^(k p) - 1) / (e^k - 1) of the stage's
// phase p, bent by the stage's curve parameter k (-20..20; |k| < 0.01 is a straight line). The attack rises from 0 to
// 1, the decay falls from 1 to the (smoothed) sustain level, the release falls from the level at which it started to
// 0. With "ADRMode" the envelope is a one-shot: the decay passes straight into the release and a falling gate is
// ignored. With "HardRetrig" a gate rise restarts the attack from 0; without, the attack resumes at the phase whose
// curve value is the current level (legato). With "ControlRate" one value per block is written to the first sample.
//
// The owner drives the gate through "GateIn": at a note start it writes normalized 0 then 1 within one block (so the
// parameter is marked changed even when it was 1), at a note end 0. After Process "OutState" and "OutStatePhase" hold
// the stage (EStage) and the phase within it as plain values.
//
// Inputs 0..6 are the modulation inputs of parameters 0..6 (one value per block, marker before it).
class ADSR : public UnitModule, public GeneratorRetrigNotifier
{
public:
    enum EParam : uint32_t
    {
        eAttack = 0,    // seconds (identity 0..1 until the owner maps it)
        eAttackCurve,   // linear -20..20
        eDecay,         // seconds
        eDecayCurve,    // linear -20..20
        eSustain,       // level 0..1
        eRelease,       // seconds
        eReleaseCurve,  // linear -20..20, initially -5
        eReleaseLink,   // discrete 2: 1 = the release uses the decay time and curve
        eADRMode,       // above 0.5: attack-decay-release one-shot
        eHardRetrig,    // above 0.5: a gate rise restarts from zero; initially 1
        eGateIn,        // above 0.5: gate on
        eControlRate,   // above 0.5: one value per block
        eOutState,      // discrete 5: output, the stage
        eOutStatePhase, // output, the phase within the stage
        eNumADSRParams
    };

    enum EStage : uint32_t
    {
        eStageIdle = 0,
        eStageAttack,
        eStageDecay,
        eStageSustain,
        eStageRelease,
    };

    static constexpr uint32_t kNumInputs = 7;
    static constexpr uint32_t kNumOutputs = 1;
    // Smoothing time of the sustain level (seconds).
    static constexpr double kSustainSmoothingTime = 0.01;

    explicit ADSR(std::string name);
    ~ADSR() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Phase increment per sample of each stage for a stage time in seconds.
    virtual float AttackIncrement(float time);
    virtual float DecayIncrement(float time);
    // Sets the sustain target and fills the sustain buffer for `frames` samples (at most the maximum block size).
    virtual void UpdateSustain(uint32_t frames, float sustain);
    virtual float ReleaseIncrement(float time);
    // Attack value at the current phase.
    virtual float AttackShape();
    // The attack phase at which the attack curve equals the current level.
    virtual float AttackPhaseFromLevel();
    // Decay value at the current phase, falling from 1 to `sustain`.
    virtual float DecayShape(float sustain);
    // Release value at the current phase, falling from `startLevel` to 0.
    virtual float ReleaseShape(float startLevel);

    uint32_t GetStage() const noexcept { return mStage; }
    float GetPhase() const noexcept { return mPhase; }
    float GetLevel() const noexcept { return mLevel; }
    bool IsControlRate() const noexcept { return mControlRate; }

    // The exponential stage curve for bend k with e = e^k - 1 (e = 0: the straight line p).
    static float Curve(float k, float e, float phase) noexcept;
    // The stored curve pair for a bend value: k (0 below 0.01 in magnitude) and e = e^k - 1.
    static void CurveCoefficients(float bend, float& k, float& e) noexcept;

protected:
    // For derived envelopes with more inputs.
    ADSR(std::string name, uint32_t numInputs);

    // Goes to release at phase 0 from attack, decay or sustain; a running release goes on undisturbed.
    void StartRelease() noexcept;
    // One sample of the per-sample stage machine: the value of the current stage (clamped to 0..1) with the
    // transitions it causes; also stores the level. `sustain` is the smoothed sustain of that sample.
    float StepStageMachine(float sustain) noexcept;
    // Whether the current stage ends within `steps` further samples.
    bool IsStageEndPredicted(uint32_t steps) const noexcept;
    // The output channel of a block, or null.
    static float* OutputChannel(const ModuleBlock& block) noexcept;
    // Runs the stages for one run: `steps` values (1 in control-rate mode) with `sustainFrames` sustain samples.
    void ProcessRun(const ModuleBlock& block, float* out, uint32_t steps, uint32_t sustainFrames);
    void WriteStateParameters();
    // The largest run the sustain buffer holds.
    uint32_t GetRunCapacity() const noexcept { return mMaxBlockSize; }
    float GetSustainValue(uint32_t index) const noexcept { return mSustainBuffer[index]; }

    uint32_t mStage = eStageIdle;
    float mPhase = 0.0f;
    float mLevel = 0.0f;

    float mKA = 1.0f;
    float mKD = 1.0f;
    float mKR = 1.0f;
    float mEA = 0.0f;
    float mED = 0.0f;
    float mER = 0.0f;

    float mAttackIncrement = 0.0f;
    float mDecayIncrement = 0.0f;
    float mReleaseIncrement = 0.0f;

    // The value of the last attack, decay or sustain sample; during release the level the release started from.
    float mLastOutput = 0.0f;

    bool mADRMode = false;
    bool mHardRetrig = true;
    bool mControlRate = false;

    uint32_t mStepsPerRun = 0;
    float mSampleRate = 44100.0f;
    uint32_t mMaxBlockSize = 0;

    SmootherInterpLPF mSustainSmoother{kSustainSmoothingTime, 1};
    platform::AlignedArray<float> mSustainBuffer;
};

// ADSR with optional S-shaped attack and release: the stage curve is applied to the S-curve
// S_s(p) = 1 / (1 + ((1 - p) / p)^s) of the phase, whose steepness s is taken at each gate change from the stage
// time (shorter stages are steeper).
class ADSRSShape : public ADSR
{
public:
    enum EParam : uint32_t
    {
        eConfSShapeAtk = eNumADSRParams, // above 0.5: S-shaped attack
        eConfSShapeRls,                  // above 0.5: S-shaped release
        eNumADSRSShapeParams
    };

    // Steepness of the attack S-curve per 5 ms of attack time (0..805 ms) and of the release per 10 ms of release
    // time (0..2010 ms).
    static const std::array<float, 162> kAttackSteepness;
    static const std::array<float, 202> kReleaseSteepness;

    explicit ADSRSShape(std::string name);
    ~ADSRSShape() override;

    bool UpdateParameters(const ModuleBlock& block) override;
    float AttackShape() override;
    float AttackPhaseFromLevel() override;
    float ReleaseShape(float startLevel) override;

    // S_s(p); 0 at p = 0.
    static float SShape(float phase, float steepness) noexcept;
    // The table value at x (0 <= x <= size - 2), linearly interpolated.
    template <size_t N>
    static float ReadSteepness(const std::array<float, N>& table, float x) noexcept
    {
        const uint32_t i = static_cast<uint32_t>(x);
        if (i + 1 >= N)
        {
            return table[N - 1];
        }
        return table[i] + (table[i + 1] - table[i]) * (x - static_cast<float>(i));
    }

    float GetAttackSteepness() const noexcept { return mSA; }
    float GetReleaseSteepness() const noexcept { return mSR; }
    bool IsAttackSShapeOn() const noexcept { return mSShapeAttack; }
    bool IsReleaseSShapeOn() const noexcept { return mSShapeRelease; }

protected:
    // The stage curve of bend k applied to S_s(p).
    static float SCurve(float k, float steepness, float phase) noexcept;

    float mSA = 1.0f;
    float mSR = 1.0f;
    bool mSShapeAttack = false;
    bool mSShapeRelease = false;
};

// S-shaped envelope with optional soft retriggering: a gate rise never drops the output. With hard retrigger the
// attack rises from the current level to 1; a gate rise during an S-shaped release first continues the falling slope
// and flattens it over 6 to 22 samples, then attacks from where the bend ended.
class ADSRSShapeSoftRetrig : public ADSRSShape
{
public:
    enum EParam : uint32_t
    {
        eConfSoftRetrig = eNumADSRSShapeParams, // above 0.5: soft retriggering
        eNumADSRSShapeSoftRetrigParams
    };

    explicit ADSRSShapeSoftRetrig(std::string name);
    ~ADSRSShapeSoftRetrig() override;

    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    bool IsSoftRetrigOn() const noexcept { return mSoftRetrig; }
    bool IsBendActive() const noexcept { return mBendActive; }
    uint32_t GetBendLength() const noexcept { return mBendLength; }
    float GetBendGain() const noexcept { return mBendGain; }
    float GetBendSlope() const noexcept { return mBendSlope; }
    float GetBaseLevel() const noexcept { return mBaseLevel; }

private:
    void ProcessSoftRun(const ModuleBlock& block, float* out, uint32_t steps, uint32_t sustainFrames);

    bool mSoftRetrig = false;
    bool mBendActive = false;
    float mBendStart = 0.0f;
    float mBendSlope = 0.0f;
    float mBaseLevel = 0.0f;
    uint32_t mBendCounter = 0;
    uint32_t mBendLength = 0;
    float mBendGain = 1.0f;
};

} // namespace Quorvel::dsp
