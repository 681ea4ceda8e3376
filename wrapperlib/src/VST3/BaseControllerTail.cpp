// The tail length hosts ask for (getTailSamples): computed from the envelope and the main rack's effects whenever one
// of their parameters changes, so that the host's frequent question costs one atomic read.
#include "wrapperlib/src/VST3/BaseController.h"

#include <juce_events/juce_events.h>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
// Hears the changes of the tail's parameters, from whichever thread sets them.
class TailWatch : public IParamListener
{
public:
    explicit TailWatch(BaseController& controller) : mController(controller) {}
    void OnParamChanged(uint32_t /*id*/, const ParamValue& /*value*/, int32_t /*source*/) override
    {
        mController.ScheduleTailRefresh();
    }

private:
    BaseController& mController;
};
} // namespace

void BaseController::BindTailEstimate()
{
    const uint32_t instrumentId = mSlotStates[0].mInstrumentId;
    mTailEstimate.Bind(
        [&](const std::string& name) -> std::optional<uint32_t>
        {
            const std::optional<int32_t> id = ParameterDescriptors::FindParamIdByName(instrumentId, name);
            if (!id || FindParameterInSlot(static_cast<uint32_t>(*id), MakeSlotData(0, 0)) == nullptr)
            {
                return std::nullopt;
            }
            return static_cast<uint32_t>(*id);
        });
    // The previous watch (a second initialisation) leaves its registrations with its destruction.
    auto watch = std::make_unique<TailWatch>(*this);
    if (mListenerRegistry != nullptr)
    {
        for (const uint32_t id : mTailEstimate.GetWatchedIds())
        {
            mListenerRegistry->AddListener(id, watch.get());
        }
    }
    mTailWatch = std::move(watch);
    RefreshTailSamples();
}

void BaseController::RefreshTailSamples()
{
    mTailRefreshPosted.store(false);
    const double seconds = mTailEstimate.ComputeSeconds(
        [this](uint32_t id)
        {
            const BaseParameter* parameter = FindParameterInSlot(id, MakeSlotData(0, 0));
            return parameter != nullptr && !parameter->GetValue().IsData() ? parameter->GetValue().GetFloat() : 0.0f;
        });
    mTailSamples.store(TailEstimate::ToSamples(seconds, mProcessSetup.sampleRate));
}

void BaseController::ScheduleTailRefresh()
{
    if (!IsOffMessageThread())
    {
        RefreshTailSamples();
        return;
    }
    // One pending refresh covers every change until it runs (a preset load changes many of them at once).
    if (mTailRefreshPosted.exchange(true))
    {
        return;
    }
    std::weak_ptr<std::atomic<bool>> alive = mAlive;
    juce::MessageManager::callAsync(
        [this, alive]
        {
            RunGuardedCallback("parameters", "RefreshTailSamples",
                               [&]
                               {
                                   const auto flag = alive.lock();
                                   if (flag && flag->load())
                                   {
                                       RefreshTailSamples();
                                   }
                               });
        });
}

uint32 PLUGIN_API BaseController::getTailSamples()
{
    return mTailSamples.load();
}

} // namespace Quorvel::WrapperLib
