#pragma once

// The controller's message-thread side: tasks posted from other threads (parameter changes, controller tasks) run on
// the JUCE message thread, and four timers drive periodic controller tasks there.

#include "basictools/params/ParamValue.h"

#include <juce_events/juce_events.h>

#include <cstdint>

namespace Quorvel::WrapperLib
{

class BaseController;

class BaseControllerMessageListener : public juce::MessageListener, public juce::MultiTimer
{
public:
    enum EMessageType : int32_t
    {
        eParamChange = 0,
        eParamChangeFromAnyThread = 1,
        eApplyHostState = 2,
        ePresetLoaded = 3,
        eSampleRateUnsupported = 4,
        eLoadMonoStereoDefaultPreset = 5,
    };
    enum ETimer : int
    {
        eTimerEngineSwap = 0,
        eTimerHardwareBrowsing = 1,
        eTimerEditorFocus = 2,
        eTimerHardwarePart = 3,
    };

    // One posted task; it owns its value.
    class PostMessageToMessageQueue : public juce::Message
    {
    public:
        PostMessageToMessageQueue(int32_t type, int32_t kind, int32_t paramId, ParamValue&& value)
            : mType(type), mKind(kind), mParamId(paramId), mValue(std::move(value))
        {
        }
        int32_t mType;
        int32_t mKind;
        int32_t mParamId;
        ParamValue mValue;
    };

    explicit BaseControllerMessageListener(BaseController* controller) : mController(controller) {}
    ~BaseControllerMessageListener() override { stopAllTimers(); }

    // Posts a task to the message thread (the value is moved into it).
    void Post(int32_t type, int32_t kind, uint32_t paramId, ParamValue&& value);
    // Forgets the controller: later messages and timer ticks do nothing.
    void Detach() { mController = nullptr; }

    void handleMessage(const juce::Message& message) override;
    void timerCallback(int timerId) override;

private:
    void stopAllTimers();
    BaseController* mController = nullptr;
};

// Wakes the message thread to apply the host edits that other threads queued. JUCE's asynchronous updater keeps one
// message ready, so several host threads may trigger it at once (posting a new message from several threads at once
// is not safe) and a burst of edits costs one wake.
class HostEditWake : public juce::AsyncUpdater
{
public:
    explicit HostEditWake(BaseController& controller) : mController(controller) {}
    ~HostEditWake() override { cancelPendingUpdate(); }
    HostEditWake(const HostEditWake&) = delete;
    HostEditWake& operator=(const HostEditWake&) = delete;
    void handleAsyncUpdate() override;

private:
    BaseController& mController;
};

} // namespace Quorvel::WrapperLib
