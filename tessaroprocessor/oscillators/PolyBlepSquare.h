#pragma once

#include "tessaroprocessor/oscillators/PolyBlepWaveform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Band-limited pulse wave in {-1, +1} driven by a phase generator: high while the phase is below the pulse width w,
// low from w to the wrap. Inputs 0-4 as for the saw (generator outputs 0-4), input 5 the pulse width per sample
// (used with "PWMOn", clamped to [0, 1]); output 0 the pulse. No DC removal: the naive wave's mean is 2w - 1.
template <bool Enabled>
class PolyBlepSquareBase;

template <>
class PolyBlepSquareBase<true> : public PolyBlepWaveform
{
public:
    enum ParamId : uint32_t
    {
        eParamOn = 0,
        eParamHSSlave,
        eParamHSPhase0,
        eParamAAOn,
        eParamPulseWidth,
        eParamPWMOn,
        eParamFMOn,
        eParamCount
    };
    static constexpr uint32_t kNumInputs = 6;
    static constexpr uint32_t kNumOutputs = 1;

    explicit PolyBlepSquareBase(std::string name);
    ~PolyBlepSquareBase() override;

    bool Process(const ModuleBlock& block) override;

    // The correction of a free-running pulse (phase p, increment magnitude e > 0, width w); out = level - correction.
    static float FreeCorrection(float p, float e, float w) noexcept;
    // The correction of a hard-synced pulse (see PolyBlepSawBase::SlaveCorrection for the arguments).
    static float SlaveCorrection(float p, float d, float a, float b, float f0, float f1, float r0, float w) noexcept;

private:
    void UpdateOwnParameters() override;

    float mPulseWidth = -1.0f;
    bool mPwm = false;
};

using PolyBlepSquare = PolyBlepSquareBase<true>;

} // namespace Quorvel::dsp
