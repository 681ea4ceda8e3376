#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/modulation/RateGenerator.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The step clock of the trance gate: a generator whose cycles are the gate's steps (synced rates from the step-rate
// table), with a period clock (BarReseter) that marks the pattern's reset periods. Own parameters after the 14
// generator ones: "ResetPeriod" (index into the reset-period table), "ResetOnFirstKeyPressed" and "NoteOn" (a rising
// value retriggers both clocks).
class TranceGatePhaseGenerator : public IGenerator
{
public:
    enum EOwnParam : uint32_t
    {
        eResetPeriod = eNumGeneratorParams,
        eResetOnFirstKeyPressed,
        eNoteOn,
        eNumParams
    };

    // Periods in bars (0: never) and step lengths in bars.
    static const std::vector<float>& ResetPeriodTable();
    static const std::vector<float>& StepRateTable();

    explicit TranceGatePhaseGenerator(std::string name);
    ~TranceGatePhaseGenerator() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Generate(const ModuleBlock& block) override;

    // "RateSyncedType" as the rate-source selector: 5 steps 0 .. 4.
    void RedeclareRateSyncedType() { RedeclareDiscrete(eRateSyncedType, 5); }

    BarReseter& GetBarReseter() noexcept { return mBarReseter; }
    bool IsInitialised() const noexcept { return mInitialised; }

private:
    bool mInitialised = false;
    BarReseter mBarReseter;
};

// A tempo-synced step gate: a pattern of up to 32 steps (gate and tie flags, written by the owner between blocks)
// chops the stereo signal with a shaped envelope per step. Tied steps form one envelope; "Ratchet" repeats the
// envelope within a step; the gain is slew-limited (1 ms for a full jump) and mixed with the dry signal by "DryWet".
// The pattern restarts on a played note ("GateIn" with "ResetOnFirstKeyPressed") or every reset period. The module
// reports the current step and the phase within it in "CurrentStep" and "CurrentPhase".
//
// Inputs: 0, 1 audio; modulation of 2 "DryWet", 3 "EnvelopeShape", 4 "Ratchet"; 5 the step clock's rate modulation.
// Outputs 0, 1.
class TranceGate : public ModuleContainer<TranceGatePhaseGenerator>
{
public:
    using Base = ModuleContainer<TranceGatePhaseGenerator>;

    static constexpr uint32_t kMaxSteps = 32;
    static constexpr uint32_t kFirstOwnId = TranceGatePhaseGenerator::eNumParams;

    enum EOwnParam : uint32_t
    {
        eDryWet = 0,
        eEnvelopeMode,
        eEnvelopeShape,
        eResetPeriod,
        eLength,
        eCurrentStep,
        eCurrentPhase,
        eRatchet,
        eResetOnFirstKeyPressed,
        eGateIn,
        eNumOwnParams
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputDryWetMod,
        eInputShapeMod,
        eInputRatchetMod,
        eInputRateMod,
        eNumInputs
    };

    explicit TranceGate(std::string name);
    ~TranceGate() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The envelope of shape index g x (mode + 1) at position u with shape argument s.
    static float Shape(uint32_t index, float u, float s) noexcept;
    // The soft edge W(y) (0 at 0, 1 after a few hundredths).
    static float SoftEdge(float y) noexcept;

    TranceGatePhaseGenerator& GetPhaseGenerator() noexcept { return GetChild<0>(); }
    int32_t GetCurrentStep() const noexcept { return mCurrentStep; }
    float GetTieLength(uint32_t step) const noexcept { return mTieLength[step]; }
    float GetTiePosition(uint32_t step) const noexcept { return mTiePosition[step]; }

    // The pattern: 1 = the step sounds / is tied to the next step.
    std::array<uint8_t, kMaxSteps> mGates{};
    std::array<uint8_t, kMaxSteps> mTies{};

private:
    void BuildTieGroups() noexcept;

    uint32_t mBlockSize = 0;
    float mSampleRate = 48000.0f;
    int32_t mEnvelopeMode = 0;
    int32_t mLength = 32;
    int32_t mCurrentStep = 31;
    std::array<float, kMaxSteps> mTieLength{};
    std::array<float, kMaxSteps> mTiePosition{};
    float mRatchet = 1.0f;
    float mPreviousPhase = 0.0f;

    std::vector<float, platform::AlignedAllocator<float>> mWork;
    uint32_t mLaneSize = 0;
    float* mGate = nullptr;
    float* mPosition = nullptr;
    float* mGroupLength = nullptr;
    float* mPhase = nullptr;
    float* mWet = nullptr;
    float* mShape = nullptr;

    SmootherSRL mSlew{0.001f, 1, 1.0f};
    SmootherLPF mDryWetSmoother{static_cast<double>(0.05f)};
    SmootherLPF mShapeSmoother{static_cast<double>(0.05f)};
};

} // namespace Quorvel::dsp
