#include "wrapperlib/src/VST3/TailEstimate.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <cmath>

namespace Quorvel::WrapperLib
{

void TailEstimate::Bind(const IdOfName& idOf)
{
    mWatchedIds.clear();
    const auto watch = [&](const std::string& name)
    {
        std::optional<uint32_t> id = idOf(name);
        if (id)
        {
            mWatchedIds.push_back(*id);
        }
        return id;
    };
    mRelease = watch("AmpEnv_Release");
    mDecay = watch("AmpEnv_Decay");
    mReleaseLink = watch("AmpEnv_ReleaseLink");
    for (uint32_t slot = 0; slot < kMainRackSlots; ++slot)
    {
        const std::string prefix = "FX" + std::to_string(slot + 1) + "_";
        SSlotIds& ids = mSlots[slot];
        ids.mModuleType = watch(prefix + "ModuleType");
        ids.mBypass = watch(prefix + "Bypass");
        for (size_t row = 0; row < kLingeringTypes.size(); ++row)
        {
            ids.mFeedback[row] = watch(prefix + kLingeringTypes[row].mFeedbackName);
            const std::string hold = kLingeringTypes[row].mHoldName;
            ids.mHold[row] = hold.empty() ? std::nullopt : watch(prefix + hold);
        }
    }
}

double TailEstimate::EnvelopeSeconds(float normalized)
{
    const double n = std::clamp(static_cast<double>(normalized), 0.0, 1.0);
    return 0.005 + (20.0 - 0.005) * n * n * n * n;
}

uint32_t TailEstimate::ModuleTypeOf(float normalized)
{
    // The engine's stepped value: floor(n x steps), the last step for 1.0.
    if (!(normalized > 0.0f))
    {
        return 0;
    }
    const auto step = static_cast<uint32_t>(std::floor(static_cast<double>(normalized) * kMainRackTypeCount));
    return std::min(step, kMainRackTypeCount - 1);
}

double TailEstimate::ComputeSeconds(const ValueOfId& valueOf) const
{
    const auto value = [&](const std::optional<uint32_t>& id) { return id ? valueOf(*id) : 0.0f; };
    const bool linked = value(mReleaseLink) >= 0.5f;
    // An instrument without the envelope's parameters still gets the longest release.
    double seconds = (linked ? mDecay : mRelease) ? EnvelopeSeconds(value(linked ? mDecay : mRelease)) : 20.0;
    seconds += kShortEffectsSeconds;
    for (const SSlotIds& ids : mSlots)
    {
        if (!ids.mModuleType || value(ids.mBypass) >= 0.5f)
        {
            continue;
        }
        const uint32_t type = ModuleTypeOf(value(ids.mModuleType));
        for (size_t row = 0; row < kLingeringTypes.size(); ++row)
        {
            if (kLingeringTypes[row].mModuleType != type)
            {
                continue;
            }
            if (value(ids.mFeedback[row]) > 0.0f || value(ids.mHold[row]) >= 0.5f)
            {
                return kEndless;
            }
            seconds += kLingeringTypes[row].mSecondsWithoutFeedback;
        }
    }
    return seconds;
}

uint32_t TailEstimate::ToSamples(double seconds, double sampleRate)
{
    const double samples = std::ceil(seconds * std::max(sampleRate, 1.0));
    if (!(samples < static_cast<double>(Steinberg::Vst::kInfiniteTail)))
    {
        return Steinberg::Vst::kInfiniteTail;
    }
    return static_cast<uint32_t>(std::max(samples, 0.0));
}

} // namespace Quorvel::WrapperLib
