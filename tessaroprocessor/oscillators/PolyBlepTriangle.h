#pragma once

#include "tessaroprocessor/oscillators/PolyBlepWaveform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Band-limited triangle driven by a phase generator (generator output k wired to input k): -1 at phase 0, +1 at the
// pulse width w, back to -1 at phase 1. Inputs 0-4 as for the saw, input 5 the pulse-width modulation signal; output
// 0 the triangle. The slope corners (and, as a hard-sync slave, the resets) are corrected with the band-limited ramp
// and step residuals.
template <bool Enabled>
class PolyBlepTriangleBase;

template <>
class PolyBlepTriangleBase<true> : public PolyBlepWaveform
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

    explicit PolyBlepTriangleBase(std::string name);
    ~PolyBlepTriangleBase() override;

    bool Process(const ModuleBlock& block) override;

    // The width a pulse-width modulation sample selects: the fractional part of (x - 1) clamped to [0.001, 0.999].
    static float ModulatedWidth(float x) noexcept;

private:
    void UpdateOwnParameters() override;

    float mPulseWidth = 0.0f;
    bool mPwm = false;
};

using PolyBlepTriangle = PolyBlepTriangleBase<true>;

} // namespace Quorvel::dsp
