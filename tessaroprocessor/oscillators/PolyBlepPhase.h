#pragma once

#include "tessaroprocessor/core/UnitModule.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Phase generator of the band-limited oscillators. Turns a frequency into a running phase in [0, 1) and tells the
// waveform modules where the steps of that phase are.
//
// Inputs: 0 sync trigger (non-zero: reset at this sample), 1 master's samples until its next step, 2 master's samples
// since its last step, 3 frequency modulation in Hz. Outputs: 0 phase, 1 increment per sample, 2 step flag (1 at a
// wrap or reset), 3 samples until the next step, 4 samples since the last step (kPolyBlepNoStep where none).
template <bool Enabled>
class PolyBlepPhaseGenBase;

template <>
class PolyBlepPhaseGenBase<true> : public UnitModule
{
public:
    enum ParamId : uint32_t
    {
        eParamOn = 0,
        eParamFrequency,
        eParamPhase0,
        eParamHSMaster,
        eParamHSSlave,
        eParamHSPhase0,
        eParamFMOn,
        eParamCount
    };
    static constexpr uint32_t kNumInputs = 4;
    static constexpr uint32_t kNumOutputs = 5;

    explicit PolyBlepPhaseGenBase(std::string name);
    ~PolyBlepPhaseGenBase() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    float GetPhase() const noexcept { return mPhase; }
    float GetBaseIncrement() const noexcept { return mBaseIncrement; }

private:
    float mSampleRate = 44100.0f;
    float mInvSampleRate = 1.0f / 44100.0f;
    float mFrequency = -1.0f;
    float mResetPhase = -1.0f;
    float mBaseIncrement = 0.0f;
    float mInvIncrement = 0.0f;
    float mPhase = 0.0f;
    bool mOn = false;
    bool mMaster = false;
    bool mSlave = false;
    bool mFm = false;
};

using PolyBlepPhaseGen = PolyBlepPhaseGenBase<true>;

} // namespace Quorvel::dsp
