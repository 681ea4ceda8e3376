#pragma once

#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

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
class PolyBlepTriangleBase<true> : public UnitModule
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

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The width a pulse-width modulation sample selects: the fractional part of (x - 1) clamped to [0.001, 0.999].
    static float ModulatedWidth(float x) noexcept;

private:
    void ClearSyncState() noexcept;

    float mResetPhase = -1.0f;
    float mLastFromPhase = 0.0f;
    float mNextFromPhase = 0.0f;
    float mPulseWidth = 0.0f;
    bool mOn = false;
    bool mSlave = false;
    bool mAntiAliasing = false;
    bool mPwm = false;
    bool mFm = false;
    uint32_t mMaxBlock = 0;
    uint32_t mScratchHalf = 0;
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
};

using PolyBlepTriangle = PolyBlepTriangleBase<true>;

} // namespace Quorvel::dsp
