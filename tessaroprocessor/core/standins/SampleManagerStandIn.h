#pragma once

// Stand-in for the synthesizer's sample manager (two sample slots: 0 the texture engine's player, 1 the cue); the
// real one replaces it in SynthChildren.h.
//
// It owns the libsndfile reader (whose binding is loaded at construction; a library that cannot be loaded is logged
// by the binding and leaves it empty) and the resource manager with its worker thread. It records the requested
// paths; it loads nothing.

#include "tessaroprocessor/core/standins/ResourceManagerStandIn.h"
#include "tessaroprocessor/platform/SndFileBinding.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Quorvel::dsp::standins
{

class SampleManagerStandIn
{
public:
    static constexpr uint32_t kNumSlots = 2;

    SampleManagerStandIn();
    ~SampleManagerStandIn();

    SampleManagerStandIn(const SampleManagerStandIn&) = delete;
    SampleManagerStandIn& operator=(const SampleManagerStandIn&) = delete;

    // Records a request for slot 0 or 1 (others are ignored).
    void RequestSample(uint32_t slot, const std::vector<uint8_t>& path);
    // The path last requested for a slot (empty for an unknown slot).
    const std::vector<uint8_t>& GetRequestedPath(uint32_t slot) const noexcept;
    // Slots whose request is not dispatched yet, one bit per slot.
    uint64_t GetRequestMask() const noexcept { return mRequestMask; }

    ResourceManager<64, 10>& GetResourceManager() noexcept { return mResources; }
    const platform::SndFileWrapper& GetReader() const noexcept { return mReader; }
    int32_t GetCurrentIndex() const noexcept { return mCurrentIndex; }

private:
    std::array<std::vector<uint8_t>, kNumSlots> mCurrentPaths;
    std::array<std::vector<uint8_t>, kNumSlots> mRequestedPaths;
    std::vector<uint32_t> mChangedSlots;
    uint64_t mRequestMask = 0;
    int32_t mCurrentIndex = -1;
    platform::SndFileWrapper mReader;
    // Last: stopped and joined first when the manager goes.
    ResourceManager<64, 10> mResources;
};

} // namespace Quorvel::dsp::standins
