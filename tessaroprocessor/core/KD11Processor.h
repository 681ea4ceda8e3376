#pragma once

#include "tessaroprocessor/core/SynthProcessor.h"

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

// The product layer of the synthesizer container: the main effects rack of the policy as the first child, followed
// by Children. After the container is built it gives main-rack slot k (k = 1..N) the feedback index pair
// (2k - 2, 2k - 1), then appends the rack's data parameters (one call) and the product's parameter list (one call)
// to the own parameters.
template <typename Policy, typename... Children>
class KD11Processor : public SynthProcessor<128, 128, true, typename Policy::MainFXRack, Children...>
{
public:
    using Synth = SynthProcessor<128, 128, true, typename Policy::MainFXRack, Children...>;

    // childArgs: one tuple of constructor arguments per child of Children, in template order.
    template <typename... ChildArgs>
    explicit KD11Processor(std::vector<ModuleParam> productParams, ChildArgs&&... childArgs)
        : Synth(std::vector<ModuleParam>(), Policy::MakeMainRackArguments(), std::forward<ChildArgs>(childArgs)...)
    {
        auto& rack = this->template GetChild<0>();
        for (uint32_t k = 1; k <= Policy::kMainRackSlots; ++k)
        {
            rack.SetSlotFeedbackIndexes(k - 1, 2 * k - 2, 2 * k - 1);
        }
        this->AddParameters(Policy::MakeMainRackDataParameters());
        this->AddParameters(std::move(productParams));
    }

    ~KD11Processor() override = default;
};

} // namespace Quorvel::dsp
