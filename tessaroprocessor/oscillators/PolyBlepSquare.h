#pragma once

#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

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
class PolyBlepSquareBase<true> : public UnitModule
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

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The correction of a free-running pulse (phase p, increment magnitude e > 0, width w); out = level - correction.
    static float FreeCorrection(float p, float e, float w) noexcept;
    // The correction of a hard-synced pulse (see PolyBlepSawBase::SlaveCorrection for the arguments).
    static float SlaveCorrection(float p, float d, float a, float b, float f0, float f1, float r0, float w) noexcept;

private:
    void ClearSyncState() noexcept;

    float mResetPhase = -1.0f;
    float mPulseWidth = -1.0f;
    float mLastFromPhase = 0.0f;
    float mNextFromPhase = 0.0f;
    bool mOn = false;
    bool mSlave = false;
    bool mAntiAliasing = false;
    bool mPwm = false;
    bool mFm = false;
    uint32_t mMaxBlock = 0;
    uint32_t mScratchHalf = 0;
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
};

using PolyBlepSquare = PolyBlepSquareBase<true>;

} // namespace Quorvel::dsp
