#include "tessaroprocessor/core/standins/SampleManagerStandIn.h"

namespace Quorvel::dsp::standins
{

SampleManagerStandIn::SampleManagerStandIn()
{
    for (uint32_t slot = 0; slot < kNumSlots; ++slot)
    {
        mCurrentPaths[slot].reserve(256);
        mRequestedPaths[slot].reserve(256);
    }
    mChangedSlots.reserve(kNumSlots);
}

SampleManagerStandIn::~SampleManagerStandIn()
{
    mResources.Stop();
}

void SampleManagerStandIn::RequestSample(uint32_t slot, const std::vector<uint8_t>& path)
{
    if (slot >= kNumSlots || mRequestedPaths[slot] == path)
    {
        return;
    }
    mRequestedPaths[slot] = path;
    mRequestMask |= uint64_t{1} << slot;
}

const std::vector<uint8_t>& SampleManagerStandIn::GetRequestedPath(uint32_t slot) const noexcept
{
    static const std::vector<uint8_t> kEmpty;
    return slot < kNumSlots ? mRequestedPaths[slot] : kEmpty;
}

} // namespace Quorvel::dsp::standins
