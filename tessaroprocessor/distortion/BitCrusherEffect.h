#pragma once

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/distortion/BitCrusher.h"
#include "tessaroprocessor/filters/FilterChain.h"

#include <cstdint>
#include <string>

namespace Quorvel::Processor
{

// The composition of the bit-crusher effect: the crusher with a high-pass (12 dB/oct) and low-pass (36 dB/oct) chain
// before or after it, mixed with the dry input.
using BitCrusherEffectBase =
    engine::WithDryWet<engine::WithFilters<engine::IOSubset<dsp::BitCrusher, 10, 2>, 2, true>, 0, 2, 0>;

// The bit-crusher effect of the effect racks (module name "BitCrusher"; filters "HP" and "LP"; the crusher unnamed).
//
// Inputs (13): 0/1 audio, 2-9 the crusher's modulation inputs, 10/11 the cutoff modulation of "HP" and "LP", 12 the
// modulation of "DryWet". Parameter ids: 0-15 the crusher, 16-27 "HP", 28-39 "LP", 40 "FilterChainRouting",
// 41 "DryWet".
// The dry/wet stage keeps a copy of the dry signal, so "DryWet" mixes correctly also when the rack processes in place.
class BitCrusherFX : public BitCrusherEffectBase
{
public:
    static constexpr int32_t kHighPassMode = 5;
    static constexpr int32_t kLowPassMode = 3;
    static constexpr uint32_t kNumInputs = 13;
    static constexpr uint32_t kRoutingId = 40;
    static constexpr uint32_t kDryWetId = 41;

    explicit BitCrusherFX(std::string name = "BitCrusher");
    ~BitCrusherFX() override;

    dsp::BitCrusher& GetCrusher() noexcept { return GetInner().GetModule(); }
};

} // namespace Quorvel::Processor
