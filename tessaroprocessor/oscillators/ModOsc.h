#pragma once

#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/modulation/NoiseGenerator.h"
#include "tessaroprocessor/oscillators/PolyBlepPhase.h"
#include "tessaroprocessor/oscillators/PolyBlepSaw.h"
#include "tessaroprocessor/oscillators/PolyBlepSine.h"
#include "tessaroprocessor/oscillators/PolyBlepSquare.h"
#include "tessaroprocessor/oscillators/PolyBlepTriangle.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Small complete oscillator used as a modulation source: one phase generator always runs and one of ten waveforms is
// rendered from it (sine, triangle, falling saw, rising saw, square, five noise colours).
//
// Inputs: 0 modulation of "Semitone", 1 modulation of "Finetune" (first sample of the block, marker convention).
// Outputs: 0 waveform, 1 phase-wrap flag of the phase generator (with "HardSyncMaster" on), 2 samples since the last
// wrap. Outputs 1 and 2 are what a hard-sync slave reads as its trigger and its samples-since input.
class ModOsc : public UnitModule
{
public:
    enum ParamId : uint32_t
    {
        eParamFreq = 0,
        eParamSemitone,
        eParamFinetune,
        eParamPhase,
        eParamWaveform,
        eParamHardSyncMaster,
        eParamCount
    };

    enum EWaveform : int32_t
    {
        eWaveSine = 0,
        eWaveTriangle,
        eWaveSawDown,
        eWaveSawUp,
        eWaveSquare,
        eWaveNoiseFirst,
        eWaveNoiseLast = eWaveNoiseFirst + 4,
        eWaveformCount
    };

    static constexpr uint32_t kNumInputs = 2;
    static constexpr uint32_t kNumOutputs = 3;
    static constexpr float kMinFrequency = 0.01f;
    static constexpr float kMaxFrequency = 40000.0f;

    explicit ModOsc(std::string name);
    ~ModOsc() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Re-declares "Semitone" as discrete (73 steps, -36 .. +36) and "Finetune" as linear -1 .. 1 semitones, the way
    // the wavetable oscillator drives them; both are marked changed.
    void DeclareOwnerPitchParameters();

    float GetFrequency() const noexcept { return mFrequency; }
    int32_t GetWaveform() const noexcept { return mWaveform; }
    PolyBlepPhaseGen& GetPhaseGenerator() noexcept { return mPhaseGen; }
    NoiseGenerator& GetNoiseGenerator() noexcept { return mNoise; }

private:
    PolyBlepPhaseGen mPhaseGen;
    PolyBlepSine mSine;
    PolyBlepSquare mSquare;
    PolyBlepSaw mSaw;
    PolyBlepTriangle mTriangle;
    NoiseGenerator mNoise;
    // Phase, increment, waveform and scratch, mBufferStride floats each.
    std::vector<float, platform::AlignedAllocator<float>> mWork;
    float* mPhaseBuffer = nullptr;
    float* mIncrementBuffer = nullptr;
    float* mWaveBuffer = nullptr;
    float* mScratchBuffer = nullptr;
    float mFrequency = 0.0f;
    int32_t mWaveform = 0;
    uint32_t mMaxBlockSize = 0;
    uint32_t mBufferStride = 0;
};

} // namespace Quorvel::dsp
