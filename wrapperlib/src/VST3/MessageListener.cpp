#include "wrapperlib/src/VST3/MessageListener.h"
#include "wrapperlib/src/VST3/CallbackGuard.h"

#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

namespace Quorvel::WrapperLib
{

void BaseControllerMessageListener::Post(int32_t type, int32_t kind, uint32_t paramId, ParamValue&& value)
{
    postMessage(new PostMessageToMessageQueue(type, kind, static_cast<int32_t>(paramId), std::move(value)));
}

void BaseControllerMessageListener::stopAllTimers()
{
    for (int id = eTimerEngineSwap; id <= eTimerHardwarePart; ++id)
    {
        stopTimer(id);
    }
}

void BaseControllerMessageListener::handleMessage(const juce::Message& message)
{
    const auto* task = dynamic_cast<const PostMessageToMessageQueue*>(&message);
    if (mController == nullptr || task == nullptr)
    {
        return;
    }
    // The task is delivered once; its value is moved into the call.
    auto& value = const_cast<ParamValue&>(task->mValue);
    RunGuardedCallback(
        "message", "BaseControllerMessageListener::handleMessage",
        [&]
        { mController->RunControllerTask(task->mType, task->mKind, static_cast<uint32_t>(task->mParamId), value); });
}

void BaseControllerMessageListener::timerCallback(int timerId)
{
    if (mController == nullptr)
    {
        return;
    }
    RunGuardedCallback("message", "BaseControllerMessageListener::timerCallback",
                       [&]
                       {
                           if (!mController->RunControllerTimer(timerId))
                           {
                               stopTimer(timerId);
                           }
                       });
}

void HostEditWake::handleAsyncUpdate()
{
    RunGuardedCallback("message", "HostEditWake::handleAsyncUpdate", [&] { mController.ApplyPendingHostEdits(); });
}

// --- Controller side ------------------------------------------------------------------------------------------------

BaseControllerMessageListener& BaseController::GetMessageListener()
{
    std::call_once(mMessageListenerOnce,
                   [this] { mMessageListener = std::make_shared<BaseControllerMessageListener>(this); });
    return *mMessageListener;
}

void BaseController::DetachMessageListener()
{
    if (mMessageListener)
    {
        mMessageListener->Detach();
    }
}

void BaseController::PostControllerMessage(int32_t type, int32_t arg, float value)
{
    uint32_t paramId = kNoParamId;
    ParamValue taskValue(value);
    if (type == BaseControllerMessageListener::ePresetLoaded)
    {
        for (std::atomic<bool>& pending : mPresetNoticePending)
        {
            pending = true;
        }
        paramId = 0;
        taskValue = ParamValue(0.0f);
    }
    if (IsOffMessageThread())
    {
        GetMessageListener().Post(type, arg, paramId, std::move(taskValue));
        return;
    }
    RunControllerTask(type, arg, paramId, taskValue);
}

bool BaseController::SetParamValueFromAnyThread(int32_t kind, uint32_t id, ParamValue& value)
{
    if (IsOffMessageThread())
    {
        GetMessageListener().Post(BaseControllerMessageListener::eParamChangeFromAnyThread, kind, id, std::move(value));
        return true;
    }
    uint32_t slot = 0;
    if (!mDescriptorView.GetSlotIdFromParamId(id, slot) || slot >= GetPartCount())
    {
        return false;
    }
    BaseParameter* parameter = FindParameterInSlot(id, MakeSlotData(slot, GetPartIndex()));
    if (parameter == nullptr || parameter->GetValue().IsData() != value.IsData())
    {
        return false;
    }
    if (parameter->GetValue() == value)
    {
        return true;
    }
    return ApplyParamChange(kind, id, value, parameter, slot);
}

void BaseController::RunControllerTask(int32_t type, int32_t kind, uint32_t paramId, ParamValue& value)
{
    switch (type)
    {
    case BaseControllerMessageListener::eParamChange:
        ApplyParamChangeById(kind, paramId, value);
        break;
    case BaseControllerMessageListener::eParamChangeFromAnyThread:
        SetParamValueFromAnyThread(kind, paramId, value);
        break;
    case BaseControllerMessageListener::eApplyHostState:
    case BaseControllerMessageListener::ePresetLoaded:
    case BaseControllerMessageListener::eSampleRateUnsupported:
    case BaseControllerMessageListener::eLoadMonoStereoDefaultPreset:
        OnControllerTask(type, kind, value);
        break;
    default:
        break;
    }
}

bool BaseController::RunControllerTimer(int timerId)
{
    switch (timerId)
    {
    case BaseControllerMessageListener::eTimerEngineSwap:
        return OnEngineSwapTimer();
    case BaseControllerMessageListener::eTimerHardwareBrowsing:
        BrowsePresetFromHardware(true);
        return false;
    default:
        return OnControllerTimer(timerId);
    }
}

void BaseController::StartControllerTimer(int timerId, int milliseconds)
{
    GetMessageListener().startTimer(timerId, milliseconds);
}

void BaseController::StopControllerTimer(int timerId)
{
    GetMessageListener().stopTimer(timerId);
}

bool BaseController::OnEngineSwapTimer()
{
    // Releases the outgoing engines of finished swaps; a swap is still under way while a slot record is busy, and
    // the timer stops once none is.
    bool busy = ReleaseFinishedEngineSwaps();
    for (const SlotEngineState& state : mSlotStates)
    {
        busy = busy || state.mBusy.load();
    }
    return busy;
}

} // namespace Quorvel::WrapperLib
