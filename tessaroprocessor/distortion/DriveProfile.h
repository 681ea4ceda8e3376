#pragma once

#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/UnitModule.h"

#include <cstdint>
#include <string>

namespace Quorvel::PluginCommon
{

// A stored drive law with the gain staging that goes with it. A distortion variant keeps one or more of these for its
// owner, which installs one on a multi-algorithm distortion when it changes the distortion's character: the drive
// parameter takes the stored mapping (back at the range's low end) and the two gain-staging parameters the stored
// values.
struct DriveProfile
{
    // Linear law over min..max.
    DriveProfile(float min, float max, float gainStagingIn, float gainStagingOut)
        : mMapping(dsp::ModuleParam::ModuleParamMapped("Drive", 1, false, min, max, 0.0f, 0.0f)),
          mGainStagingIn(gainStagingIn), mGainStagingOut(gainStagingOut)
    {
    }

    // Replaces the mapping of parameter `id` of `module` by the stored one: normalized 0, plain value at the minimum,
    // marked changed and the module dirty.
    void ApplyMapping(dsp::UnitModule& module, uint32_t id) const
    {
        module.SetParameterMapping(id, mMapping.mMappingKind, mMapping.IsInverted(), mMapping.mMin, mMapping.mMax, 0.0f,
                                   0.0f);
        dsp::ModuleParam& param = module.GetParameter(id);
        param.CopyAssignMapping(mMapping.mMapping);
        param.mMappingKind = dsp::ModuleParam::eKindCopiedMapping;
    }

    float GetMin() const noexcept { return mMapping.mMin; }
    float GetMax() const noexcept { return mMapping.mMax; }

    // Holds the mapping part only; its values are unused.
    dsp::ModuleParam mMapping;
    float mGainStagingIn;
    float mGainStagingOut;
};

} // namespace Quorvel::PluginCommon
