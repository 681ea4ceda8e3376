#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Stereo width: splits the pair into mid (L + R) / 2 and side (L - R) / 2, scales the side by twice the width w and
// recombines. w = 0.5 leaves the pair unchanged, 0 makes it mono, 1 doubles the side. With "ConfGainComp" the result
// is multiplied by 1 / sqrt(w + 0.5), which holds the loudness roughly constant.
//
// The width glides toward its (modulated) value with a 10 ms one-pole; after Init or Reset the next block starts at
// the value at once. Inputs: 0 left, 1 right, 2 modulation of "MidSideMix" (first sample, marker convention; a
// constant width can be supplied there). Outputs: 0 left, 1 right (may be the input buffers).
class StereoEnhancer : public UnitModule
{
public:
    enum ParamId : uint32_t
    {
        eParamMidSideMix = 0,
        eParamConfGainComp,
        eParamCount
    };
    static constexpr uint32_t kNumInputs = 3;
    static constexpr uint32_t kNumOutputs = 2;
    static constexpr double kSmoothingTime = 0.01;

    explicit StereoEnhancer(std::string name);
    ~StereoEnhancer() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    // Computes the width of every frame of the block.
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The widths of the last block (valid after UpdateParameters).
    const float* GetWidths() const noexcept { return mWidth.data(); }
    bool IsGainCompensated() const noexcept { return mGainCompensation; }

    // 1 / sqrt(w + 0.5) as the mixer computes it (approximate reciprocal and square root, one refinement each).
    static float CompensationGain(float width) noexcept;

private:
    std::vector<float, platform::AlignedAllocator<float>> mWidth;
    SmootherLPF mWidthSmoother{kSmoothingTime, 1};
    bool mGainCompensation = true;
    uint32_t mCapacity = 0;
    uint32_t mBlockFrames = 0;
};

} // namespace Quorvel::dsp
