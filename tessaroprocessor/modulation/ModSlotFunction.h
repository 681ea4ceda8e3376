#pragma once

#include "tessaroprocessor/core/GeneratorRetrigNotifier.h"
#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/modulation/FunctionGenerator.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The multi-segment function modulator of a modulator slot: a FunctionGenerator with
//   - an envelope mode ("EnvMode" on in one-shot mode): the play position stops at the sustain point while the gate
//     is held, or with "LoopOn" cycles between the loop-start point and the sustain point; releasing the gate goes on
//     from the sustain point to the end;
//   - an end hold: a finished one shot whose last point lies at the end of the cycle keeps that point's value;
//   - a one-pole post filter ("LPFSmoothTime"), reset to the first new sample at every restart;
//   - the retriggered flag (GeneratorRetrigNotifier), raised in the block in which "GateOut" rises.
//
// Its points arrive as a breakpoint data block (SetFunctionData). Module name "ModFunction" by default; 2 inputs
// (input 1 modulates "Scale"), 1 output. Idle after construction and after every reset ("one-shot done" set) until a
// gate restarts it.
template <uint32_t NumPoints, bool Variant>
class ModFunction : public FunctionGenerator<NumPoints, Variant>, public GeneratorRetrigNotifier
{
public:
    using Base = FunctionGenerator<NumPoints, Variant>;

    enum EModFunctionParam : uint32_t
    {
        eLoopOn = Base::eNumFunctionGeneratorParams, // discrete 2: loop between loop start and sustain point
        eSustainPoint,                               // discrete NumPoints from 1: 1-based sustain point
        eLoopStartPoint,                             // discrete NumPoints from 1: 1-based loop-start point
        eEnvMode,                                    // discrete 2: envelope mode (in one-shot mode)
        eLPFSmoothTime,                              // post-filter time, exponential (curvature 7) 1e-05..4 s
        eNumModFunctionParams
    };

    explicit ModFunction(std::string name = "ModFunction");
    ~ModFunction() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // The function generator's reset, then the function rests ("one-shot done").
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    void Restart() override;
    bool Generate(const ModuleBlock& block) override;

    // Replaces the point list from a breakpoint data block (count, then count x {x, y, curve}). Rejected (false, the
    // points unchanged) when shorter than 4 bytes or than its count announces, when it announces more than
    // kMaxFunctionPoints points, or when a value is not finite. Takes effect at the next evaluation; nothing else is
    // reset. Audio thread, between blocks; never allocates.
    bool SetFunctionData(const void* data, size_t size) { return this->SetPointData(data, size); }

    bool IsEnvelopeModeActive() const noexcept { return mEnvModeActive; }
    float GetPlayPosition() const noexcept { return mPlayPosition; }
    bool IsReleasePending() const noexcept { return mReleasePending; }
    // The post filter's coefficient: the fraction of the distance covered per step.
    double GetPostFilterCoefficient() const noexcept { return mPostFilter.mCoef; }
    uint32_t GetPostFilterStepCount() const noexcept { return mPostFilter.mStepSamples; }

private:
    // Sustain point and loop start (0-based) and the sustain point's x (0 beyond the last point).
    void ComputeEnvelopePoints(uint32_t& sp, uint32_t& ls, float& sx);
    // The end value of point `index`: its y through the output transform; 0 beyond the last point.
    float EndValue(uint32_t index);
    // Moves the running phase (synced or free) to `phase`.
    void SetRunningPhase(float phase) noexcept;
    void RunEnvelope(const ModuleBlock& block, float* out, uint32_t frames);
    void RunPostFilter(float* out, uint32_t frames);

    bool mEnvModeActive = false;
    float mPlayPosition = 0.0f;
    bool mReleasePending = false;
    float mReleaseStartValue = 0.0f;
    float mBlockDuration = 0.0f;
    SmootherLPF mPostFilter;
    bool mPostFilterResetRequested = false;
    bool mPreviousGateOut = false;
};

extern template class ModFunction<72, true>;

} // namespace Quorvel::dsp

namespace Quorvel::engine
{
// The slots refer to the function modulator by this name as well.
using dsp::ModFunction;
} // namespace Quorvel::engine
