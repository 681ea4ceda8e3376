#pragma once

#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// What the saw, pulse and triangle share: one output, the parameters "on", "HSSlave", "HSPhase0", "AAOn" at ids 0-3
// and "FMOn" at an id of the waveform's choosing, the hard-sync bookkeeping and a scratch area of two halves of the
// maximum block (rounded up to a multiple of 4) allocated at set-up.
class PolyBlepWaveform : public UnitModule
{
public:
    enum SharedParamId : uint32_t
    {
        eSharedParamOn = 0,
        eSharedParamHSSlave,
        eSharedParamHSPhase0,
        eSharedParamAAOn,
    };

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;

protected:
    PolyBlepWaveform(std::string name, uint32_t numInputs, std::vector<ModuleParam> params, uint32_t fmOnId);
    ~PolyBlepWaveform() override;

    // The shared parameters ("on", "HSSlave", "HSPhase0", "AAOn") followed by the waveform's own, in order.
    static std::vector<ModuleParam> MakeParameters(std::initializer_list<const char*> ownNames);

    // Follows the master's from-phases over n samples of a synced block, keeping them across blocks: the increment
    // of sample i is inc[i] when perSampleIncrement, else inc[0]. The from-phases of sample i are left in
    // FromPhases0()[i] and FromPhases1()[i].
    void TrackFromPhases(const float* phase, const float* inc, bool perSampleIncrement, const float* flag,
                         const float* ahead, uint32_t n) noexcept;
    float* FromPhases0() noexcept { return mScratch.data(); }
    float* FromPhases1() noexcept { return mScratch.data() + mScratchHalf; }

    // The waveform's own parameters, after the shared ones.
    virtual void UpdateOwnParameters() {}
    void ClearSyncState() noexcept;

    uint32_t mFmOnId;
    float mResetPhase = -1.0f;
    float mLastFromPhase = 0.0f;
    float mNextFromPhase = 0.0f;
    bool mOn = false;
    bool mSlave = false;
    bool mAntiAliasing = false;
    bool mFm = false;
    uint32_t mMaxBlock = 0;
    uint32_t mScratchHalf = 0;
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
};

} // namespace Quorvel::dsp
