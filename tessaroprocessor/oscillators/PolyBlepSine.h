#pragma once

#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// sin(2 pi phase) driven by a phase generator (generator output k wired to input k, inputs 0-4 as for the saw). As a
// hard-sync slave with anti-aliasing on, each reset is corrected for its value step and its slope change.
template <bool Enabled>
class PolyBlepSineBase;

template <>
class PolyBlepSineBase<true> : public UnitModule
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

    explicit PolyBlepSineBase(std::string name);
    ~PolyBlepSineBase() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // sin(x) by the single-precision polynomial the module uses for its output.
    static float FastSin(float x) noexcept;

private:
    float mResetPhase = -1.0f;
    float mNextHalfStep = 0.0f;  // h1
    float mLastHalfStep = 0.0f;  // h0
    float mNextSlopeTerm = 0.0f; // k1
    float mLastSlopeTerm = 0.0f; // k0
    float mResetSin = 0.0f;
    float mResetCos = 0.0f;
    bool mOn = false;
    bool mSyncBandLimiting = false;
    bool mFm = false;
    uint32_t mMaxBlock = 0;
    uint32_t mScratchQuarter = 0;
    // R(t_next), R(t_last), Q(t_next), Q(t_last) per sample.
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
};

using PolyBlepSine = PolyBlepSineBase<true>;

} // namespace Quorvel::dsp
