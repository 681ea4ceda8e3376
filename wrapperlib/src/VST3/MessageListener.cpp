#include "wrapperlib/src/VST3/MessageListener.h"
#include "basictools/CallbackGuard.h"

#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "basictools/HostDetection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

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

bool BaseController::OnControllerTimer(int timerId)
{
    switch (timerId)
    {
    case BaseControllerMessageListener::eTimerEditorFocus:
    {
        // The editor's view takes the keyboard focus until it (or one of its children) holds it.
        juce::Component* view = GetEditorViewComponent();
        if (view == nullptr || view->hasKeyboardFocus(true))
        {
            return false;
        }
        view->grabKeyboardFocus();
        return true;
    }
    case BaseControllerMessageListener::eTimerHardwarePart:
    {
        // The part button is held long: its long-press action runs once, and its release then knows it ran.
        if (!mPartButtonLongPress)
        {
            mPartButtonLongPress = true;
            const SHardwarePresetState state =
                mPresetManager ? mPresetManager->GetHardwarePresetState() : SHardwarePresetState{};
            if (state.IsMultiPart() && mOutputHWManager && mOutputHWManager->IsTactraEssentialMk3())
            {
                mOutputHWManager->ShowSplitPointScreen();
            }
            else
            {
                SelectNextPartFromHardware();
            }
        }
        return false;
    }
    default:
        return false;
    }
}

void BaseController::LoadMonoStereoDefaultPreset(const ParamValue& value)
{
    struct SChoice
    {
        float mValue;
        bool mBitwigOnly;
        // The banks whose default preset is tried, in order, until one loads.
        std::array<const char*, 3> mBanks;
    };
    static constexpr SChoice kChoices[] = {
        {1.0f, false, {"Mono", "Factory", nullptr}},
        {0.5f, false, {"MonoToStereo", "Stereo", "Factory"}},
        {0.0f, true, {"Stereo", "Factory", nullptr}},
    };
    const float v = value.GetFloat();
    const SChoice* choice = nullptr;
    for (const SChoice& candidate : kChoices)
    {
        if (candidate.mValue == v && (!candidate.mBitwigOnly || mHostType == kHostBitwig))
        {
            choice = &candidate;
        }
    }
    if (choice == nullptr)
    {
        CLog::GetInstance()->LogValues("preset", CLog::eWarning,
                                       "Unknown value sent to message eLoadMonoStereoDefaultPreset in BaseController, "
                                       "will not load a default preset.");
        return;
    }
    if (mStateRestoreInProgress)
    {
        return;
    }
    bool loaded = false;
    for (const char* bank : choice->mBanks)
    {
        if (bank != nullptr && InitDefaultPreset(bank))
        {
            loaded = true;
            break;
        }
    }
    if (!loaded)
    {
        // Without any default preset the current sound stays: the record would be a stale one.
        return;
    }
    CLog::GetInstance()->LogValues("state", CLog::eInfo, "[loadMonoStereoDefault] Bank:", mDefaultPreset.mId.mBank,
                                   " Preset:", mDefaultPreset.mId.mName);
    // The instrument's "Variations" follow the channel layout.
    if (const ParameterDescriptors* descriptors =
            InstrumentParamDescArray::GetInstance()->FindInstrument(mSlotStates[0].mInstrumentId);
        descriptors != nullptr)
    {
        const auto& internals = descriptors->GetInternalDescriptors();
        for (size_t index = 0; index < internals.size(); ++index)
        {
            if (internals[index].mName == "Variations")
            {
                ParamValue variation(v);
                ApplyParamChangeById(2, kInternalParamBit | static_cast<uint32_t>(index), variation);
            }
        }
    }
    JuceQuorvelLib::PresetData record = mDefaultPreset;
    SetStateFromPresetData(record, false);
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
