#pragma once

#include "tessaroprocessor/core/EnvelopeFollower.h"
#include "tessaroprocessor/core/GeneratorRetrigNotifier.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The envelope-follower kind of a modulator slot: an EnvFollower set up for one control value per block, whose value
// is multiplied by a modulatable "Scale" parameter; each time the scaled value rises above one half the module
// raises its retrigger flag, through which the slot retriggers its other generators.
//
// Inputs 0 to 2 are the follower's, input 3 the modulation of "Scale" (parameter 12, appended after the follower's
// twelve).
class EnvFollowerWithScale : public EnvFollower, public GeneratorRetrigNotifier
{
public:
    static constexpr uint32_t eScale = eNumEnvFollowerParams;
    static constexpr uint32_t kScaleModulationInput = 3;
    // A scaled value above this raises the retrigger flag (once per rise).
    static constexpr float kRetriggerLevel = 0.5f;

    EnvFollowerWithScale(std::string name, uint32_t feedbackIndex);
    ~EnvFollowerWithScale() override;

    // Runs the follower on the first three inputs, scales the block's control value (the first sample of output 0;
    // the other samples stay as the follower wrote them) and sets the retrigger flag when the product rose above
    // one half since the previous block.
    bool Process(const ModuleBlock& block) override;

    bool IsAboveHalf() const noexcept { return mAboveHalf; }

private:
    // Whether the previous block's scaled value was above one half; not cleared by a reset, so a value that stays
    // above one half notifies only once.
    bool mAboveHalf = false;
};

} // namespace Quorvel::dsp
