#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <cstring>

namespace Quorvel::WrapperLib
{

namespace
{

enum : uint32_t
{
    eWellKnownMono = 8,
    eWellKnownMonoInput = 9,
    eWellKnownMonoOutput = 10,
    eWellKnownStandaloneTempo = 18,
    eWellKnownStandaloneTempoSync = 19,
    eReservedInternalMidiController = 7,
};

const char* TextOf(const void* data)
{
    const auto* text = static_cast<const char*>(data);
    return (text != nullptr && text[0] != '\0') ? text : nullptr;
}

} // namespace

void BaseController::SetListener(IStandaloneHostListener* listener)
{
    AttachListener(listener);
    if (listener == nullptr)
    {
        return;
    }
    const SStandaloneMidiSettings settings =
        mStandaloneMidi != nullptr ? mStandaloneMidi->GetStandaloneSettings() : SStandaloneMidiSettings();
    for (const std::string& name : settings.mExcludedMidiInputs)
    {
        NotifyCode5Text(name);
    }
    for (const std::string& name : settings.mExcludedMidiOutputs)
    {
        NotifyCode6Text(name);
    }
    if (settings.mEnableMidiOutput)
    {
        NotifyByte4(1);
    }
    if (settings.mOpenAllInputs || settings.mOpenAllOutputs)
    {
        NotifyTwoBytes(settings.mOpenAllInputs ? 1 : 0, settings.mOpenAllOutputs ? 1 : 0);
    }
    if (!settings.mOpenAllInputs)
    {
        if (settings.mMidiInputs.empty())
        {
            const std::string first = mStandaloneMidi != nullptr ? mStandaloneMidi->GetControllerDeviceName() : "";
            const std::string second = mStandaloneMidi != nullptr ? mStandaloneMidi->GetControllerAltDeviceName() : "";
            if (!first.empty())
            {
                NotifyText(first);
                if (!second.empty() && second != first)
                {
                    NotifyText(second);
                }
            }
        }
        else
        {
            for (const std::string& name : settings.mMidiInputs)
            {
                NotifyText(name);
            }
        }
    }
    if (!settings.mOpenAllOutputs)
    {
        for (const std::string& name : settings.mMidiOutputs)
        {
            NotifyCode2Text(name);
        }
    }
    const auto lowest = static_cast<int32_t>(mMinSampleRate);
    const auto highest = static_cast<int32_t>(mMaxSampleRate);
    SendOrStore(17, &lowest, sizeof(lowest));
    SendOrStore(18, &highest, sizeof(highest));
}

void BaseController::OnStandaloneHostMessage(uint32_t code, const void* data)
{
    switch (code)
    {
    case 0:
    {
        const char* device = TextOf(data);
        if (device == nullptr || mStandaloneMidi == nullptr || !mStandaloneMidi->SelectControllerByInputDevice(device))
        {
            return;
        }
        const std::optional<uint32_t> id = GetReservedInternalParamId(eReservedInternalMidiController, 0);
        BaseParameter* parameter = id.has_value() ? FindBaseParameter(*id) : nullptr;
        if (parameter == nullptr)
        {
            return;
        }
        const std::string name = mStandaloneMidi->GetCurrentControllerName();
        float value = 0.0f;
        if (!name.empty())
        {
            const ItemList* items = parameter->GetItemList();
            if (items == nullptr)
            {
                return;
            }
            size_t index = 0;
            while (index < items->mNames.size() && items->mNames[index] != name)
            {
                ++index;
            }
            if (index == items->mNames.size())
            {
                return;
            }
            value =
                items->GetCount() > 1 ? static_cast<float>(index) / static_cast<float>(items->GetCount() - 1) : 0.0f;
        }
        OnEngineMessage(0, *id, ParamValue(value));
        return;
    }
    case 1:
        if (const char* device = TextOf(data); device != nullptr && mStandaloneMidi != nullptr)
        {
            mStandaloneMidi->SelectControllerByOutputDevice(device);
        }
        return;
    case 2:
        CreateRemoteConsole();
        return;
    case 3:
    {
        if (data == nullptr)
        {
            return;
        }
        float tempo = 0.0f;
        uint8_t sync = 0;
        std::memcpy(&tempo, data, sizeof(tempo));
        std::memcpy(&sync, static_cast<const uint8_t*>(data) + sizeof(tempo), 1);
        if (const std::optional<uint32_t> id = GetWellKnownParamId(eWellKnownStandaloneTempo, 0))
        {
            if (BaseParameter* parameter = FindBaseParameter(*id))
            {
                const float value = GetParamDescriptor(*id).mValueMapping.MappedToNormalized(tempo);
                if (parameter->GetValue().IsData() || parameter->GetValue().GetFloat() != value)
                {
                    OnEngineMessage(0, *id, ParamValue(value));
                }
            }
        }
        if (const std::optional<uint32_t> id = GetWellKnownParamId(eWellKnownStandaloneTempoSync, 0))
        {
            if (BaseParameter* parameter = FindBaseParameter(*id))
            {
                const float value = sync != 0 ? 1.0f : 0.0f;
                if (parameter->GetValue().IsData() || parameter->GetValue().GetFloat() != value)
                {
                    OnEngineMessage(0, *id, ParamValue(value));
                }
            }
        }
        return;
    }
    case 4:
        FocusFirstStartMessage();
        return;
    default:
        return;
    }
}

bool BaseController::SetMonoInputOutput(bool monoInput, bool monoOutput)
{
    bool any = false;
    const auto set = [&](uint32_t index, bool on)
    {
        const std::optional<uint32_t> id = GetWellKnownParamId(index, 0);
        if (id.has_value() && FindBaseParameter(*id) != nullptr)
        {
            any = true;
            OnEngineMessage(3, *id, ParamValue(on ? 1.0f : 0.0f));
        }
    };
    set(eWellKnownMono, monoInput && monoOutput);
    set(eWellKnownMonoInput, monoInput);
    set(eWellKnownMonoOutput, monoOutput);
    return any;
}

void BaseController::ServeStandaloneLink(StandaloneHostLink& link)
{
    while (std::optional<StandaloneHostLink::SMessage> message = link.Receive())
    {
        // The tempo record is a float and a byte; shorter records are dropped.
        if (message->mCode == 3 && message->mSize < sizeof(float) + 1)
        {
            continue;
        }
        if (message->mCode >= 0)
        {
            OnStandaloneHostMessage(static_cast<uint32_t>(message->mCode), message->GetData());
        }
    }
}

} // namespace Quorvel::WrapperLib
