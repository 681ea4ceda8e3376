#pragma once

#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Band-limited rising sawtooth in [-1, 1] driven by a phase generator (generator output k wired to input k):
// inputs 0 phase, 1 increment, 2 step flag, 3 samples until the next reset, 4 samples since the last reset;
// output 0 the saw. Removes the aliasing of every wrap and, as a hard-sync slave, of every sync reset.
template <bool Enabled>
class PolyBlepSawBase;

template <>
class PolyBlepSawBase<true> : public UnitModule
{
public:
    enum ParamId : uint32_t
    {
        eParamOn = 0,
        eParamHSSlave,
        eParamHSPhase0,
        eParamAAOn,
        eParamFMOn,
        eParamCount
    };
    static constexpr uint32_t kNumInputs = 5;
    static constexpr uint32_t kNumOutputs = 1;

    explicit PolyBlepSawBase(std::string name);
    ~PolyBlepSawBase() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The correction a hard-synced saw subtracts from its naive value 2p - 1 (p phase, d increment, a / b samples
    // until / since a reset, f0 / f1 last / next from-phase, r0 reset phase).
    static float SlaveCorrection(float p, float d, float a, float b, float f0, float f1, float r0) noexcept;

private:
    void ClearSyncState() noexcept;

    float mResetPhase = -1.0f;
    float mLastFromPhase = 0.0f;
    float mNextFromPhase = 0.0f;
    bool mOn = false;
    bool mSlave = false;
    bool mAntiAliasing = false;
    bool mFm = false;
    uint32_t mMaxBlock = 0;
    uint32_t mScratchHalf = 0;
    // f0 per sample, then f1 per sample (mScratchHalf floats each).
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
};

using PolyBlepSaw = PolyBlepSawBase<true>;

} // namespace Quorvel::dsp
