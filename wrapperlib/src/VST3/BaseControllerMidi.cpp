// Host parameter events (automation, program changes, MIDI controller helper parameters) and the VST3 MIDI mapping.
#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
constexpr uint32_t kReservedVstProgramChange = 3;
constexpr uint32_t kReservedVstBrowsePreset = 5;
constexpr uint32_t kReservedVstBrowseFilter = 7;
constexpr uint32_t kReservedSelectedForMidiCC = 3;
constexpr int32_t kHelperBlockSize = 16 * ParameterDescriptors::kMidiHelpersPerChannel;
constexpr float kRelativeCentre = 64.0f / 127.0f;
// The configuration flag of the MIDI configuration manager: false the current configuration, true the fallback one
// (the hardware controller's).
constexpr bool kCurrentConfig = false;
constexpr bool kFallbackConfig = true;
constexpr const char* kGetFloatOnDataText = "GetFloat called on a ParamValue containing data.";

// Whether the MIDI channel setting (0 every channel, n channel n - 1 only) accepts an event of `channel`.
bool AcceptsChannel(int32_t setting, int32_t channel)
{
    return setting == 0 || setting == channel + 1;
}

bool IsRpnControl(int32_t control)
{
    return control == MidiRPN::kDataEntryMsb || control == MidiRPN::kDataEntryLsb || control == MidiRPN::kNrpnLsb ||
           control == MidiRPN::kNrpnMsb || control == MidiRPN::kRpnLsb || control == MidiRPN::kRpnMsb;
}
} // namespace

void BaseController::OnProgramChangeSelect(int32_t /*channel*/, int32_t index)
{
    IServicesPresetBrowser* browser = RequireServicesBrowser();
    if (browser->GetPlaylistCount() > 0)
    {
        browser->SelectPresetByIndex(index);
    }
}

bool BaseController::HandleProgramChange(uint32_t id, int32_t midiChannelSetting, float value)
{
    const std::optional<uint32_t> first = GetReservedVstParamId(kReservedVstProgramChange, 0);
    if ((GetParamDescriptor(id).mVstFlags & VstFlags::eProgramChange) == 0 || !first || id < *first ||
        id - *first >= static_cast<uint32_t>(kProgramChannelCount))
    {
        return false;
    }
    const int32_t channel = static_cast<int32_t>(id - *first);
    CLog::GetInstance()->LogValues("midi", CLog::eNotice, "Program Change message catch to select a preset chan ",
                                   channel, " val ", value);
    if (!AcceptsChannel(midiChannelSetting, channel))
    {
        return false;
    }
    if (mPresetManager != nullptr)
    {
        mPresetManager->RecordUsageEvent("Preset", "CC Program Change", "", 1);
        OnProgramChangeSelect(channel, static_cast<int32_t>(std::lround(value * 127.0f)));
    }
    return true;
}

tresult PLUGIN_API BaseController::setParamNormalized(Vst::ParamID id, Vst::ParamValue value)
{
    // Only a thread that would have to wait for the message thread queues; before initialisation has sized the queue
    // the edit runs under the host-call lock as every other host call does.
    if (mHostEdits.GetSize() > 0 && mHostEditWake != nullptr && JuceGuiLayer::IsOwnMessageThreadRunning() &&
        IsOffMessageThread())
    {
        return QueueHostEdit(id, value);
    }
    const ScopedHostCallLock hostCall;
    ApplyPendingHostEdits();
    if (VstParam* parameter = FindVstParam(id); parameter != nullptr && value >= 0.0 && value <= 1.0)
    {
        parameter->PublishHostValue(value);
    }
    return ApplyHostEdit(id, value);
}

tresult BaseController::QueueHostEdit(Vst::ParamID id, Vst::ParamValue value)
{
    if (value < 0.0 || value > 1.0)
    {
        return value == -1.0 ? kResultOk : kResultFalse;
    }
    // Host parameters are made at initialisation and live until the controller goes: the table stays fixed.
    VstParam* parameter = id < mHostEdits.GetSize() ? FindHostParam(id) : nullptr;
    if (parameter == nullptr || !(value >= 0.0))
    {
        return kResultFalse;
    }
    parameter->PublishHostValue(value);
    if (mHostEdits.Push(id, value))
    {
        mHostEditWake->triggerAsyncUpdate();
    }
    return kResultOk;
}

void BaseController::ApplyPendingHostEdits()
{
    if (mApplyingHostEdits || mHostEdits.IsEmpty())
    {
        return;
    }
    mApplyingHostEdits = true;
    mHostEdits.Drain([this](uint32_t id, double value) { ApplyHostEdit(id, value); });
    mApplyingHostEdits = false;
}

void BaseController::SendHostEditsBeforeProcessing()
{
    for (const uint32_t id : mHostEditsBeforeProcessing)
    {
        ProcessInternalParamData(id, ParamValue(GetParamFloatValue(id)));
    }
    mHostEditsBeforeProcessing.clear();
}

tresult BaseController::ApplyHostEdit(Vst::ParamID id, Vst::ParamValue value)
{
    // The host's value is published before it comes here (see VstParam::SetHostEditInProgress).
    VstParam* edited = FindVstParam(id);
    struct SHostEditScope
    {
        explicit SHostEditScope(VstParam* parameter) : mParameter(parameter)
        {
            if (mParameter != nullptr)
            {
                mParameter->SetHostEditInProgress(true);
            }
        }
        ~SHostEditScope()
        {
            if (mParameter != nullptr)
            {
                mParameter->SetHostEditInProgress(false);
            }
        }
        SHostEditScope(const SHostEditScope&) = delete;
        SHostEditScope& operator=(const SHostEditScope&) = delete;
        VstParam* mParameter;
    };
    const SHostEditScope hostEdit(edited);
    // An edit the controller does not take leaves the value hosts read at the plug-in's value (unless a newer edit of
    // the parameter waits).
    const auto keepPluginValue = [this, id, edited]
    {
        if (edited != nullptr && !mHostEdits.IsPending(id))
        {
            edited->PublishHostValue(edited->getNormalized());
        }
    };
    try
    {
        if (IsPresetLoadingFlag())
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eInfo, "Preset is loading : do not process host event.");
            keepPluginValue();
            return kResultFalse;
        }
        CLog::GetInstance()->LogValues("parameters", CLog::eInfo, "Controller::setParamNormalized(cc:", id, ") ",
                                       value);
        if (value < 0.0 || value > 1.0)
        {
            return value == -1.0 ? kResultOk : kResultFalse;
        }
        const int32_t first = ParameterDescriptors::GetFirstMIDICCHelperVstIndex(mSlotStates[0].mInstrumentId);
        if (first >= 0 && static_cast<int64_t>(id) >= first && static_cast<int64_t>(id) < first + kHelperBlockSize)
        {
            const int32_t offset = static_cast<int32_t>(id) - first;
            return OnMidiHelperEvent(id, offset / ParameterDescriptors::kMidiHelpersPerChannel,
                                     offset % ParameterDescriptors::kMidiHelpersPerChannel, value);
        }
        if (HandleProgramChange(id, mMidiChannel, static_cast<float>(value)))
        {
            return kResultOk;
        }
        if (first >= 0)
        {
            // A control that also moves this parameter must count its next value as a change.
            for (const auto& [control, channel] :
                 GetMidiConfig(kCurrentConfig).GetControlsOfParam(static_cast<int32_t>(id)))
            {
                CLog::GetInstance()->LogValues("midi", CLog::eInfo, "setParamNormalized", "[", __LINE__,
                                               "] Unassigned param id ", id, " cc ", control, " chan ", channel);
                OnEngineMessage(
                    0, static_cast<uint32_t>(first + channel * ParameterDescriptors::kMidiHelpersPerChannel + control),
                    ParamValue(-1.0f));
            }
        }
        const float current = GetParamFloatValue(id);
        if (static_cast<float>(value) == current)
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eInfo, " setParamNormalized ", id,
                                           "] IGNORED (equal value) ", value);
            return kResultOk;
        }
        if (static_cast<int32_t>(id) == mEditedParamId)
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eInfo, " setParamNormalized ", id,
                                           "] IGNORED (param under edition) ", value);
            keepPluginValue();
            return kResultOk;
        }
        Vst::Parameter* parameter = getParameterObject(id);
        if (parameter == nullptr)
        {
            return kResultFalse;
        }
        parameter->setNormalized(value);
        ParamValue newValue(static_cast<float>(value));
        ApplyParamChangeById(0, id, newValue);
        if (!mProcessing.load())
        {
            // Before the first block a host may set values on the controller only (a fresh instance set up from a
            // project): they must shape the first notes, so the engine gets them before it renders.
            mHostEditsBeforeProcessing.insert(id);
            if (mHostActive)
            {
                SendHostEditsBeforeProcessing();
            }
        }
        return kResultOk;
    }
    catch (const std::exception& error)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "assert fail  => ", "false", "\n",
                                       "at file : ", "BaseControllerMidi.cpp", ":", __LINE__, "\n", error.what());
        return kResultFalse;
    }
    catch (...)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "Condition failed  => ", "false",
                                       " at file : ", "BaseControllerMidi.cpp", ":", __LINE__);
        return kResultFalse;
    }
}

tresult BaseController::OnMidiHelperEvent(uint32_t id, int32_t channel, int32_t control, double value)
{
    // The browser controller signals its view for every controller event (and must exist).
    RequireServicesBrowser()->SignalView();
    if (VstParam* helper = FindVstParam(id); helper != nullptr)
    {
        helper->SetNormalizedQuietly(value);
    }
    if (IsRpnControl(control))
    {
        CLog::GetInstance()->LogValues("midi", CLog::eDebug, "setParamNormalized: midi cc ", control, " chan ", channel,
                                       " val ", value);
        const std::optional<RpnMessage> message = mMidiRPN.OnControlChange(
            static_cast<uint32_t>(control), static_cast<uint8_t>(std::lround(value * 127.0)), channel);
        if (!message)
        {
            return kResultOk;
        }
        uint32_t paramId = kNoParamId;
        Vst::ParamValue normalized = 0.0;
        if (!ResolveRpnMessage(paramId, normalized, *message))
        {
            return kResultFalse;
        }
        OnEngineMessage(13, paramId, ParamValue(static_cast<float>(normalized)));
        return kResultOk;
    }
    CLog::GetInstance()->LogValues("midi", CLog::eInfo, "setParamNormalized: midi cc ", control, " chan ", channel,
                                   " val ", value);
    if (control == 0 || control == 32)
    {
        CLog::GetInstance()->LogValues("midi", CLog::eNotice,
                                       control == 0 ? "Midi message catch to select a playlist "
                                                    : "Midi message catch to select a song ",
                                       control, " chan ", channel, " val ", value);
        if (!AcceptsChannel(mMidiChannel, channel))
        {
            return kResultOk;
        }
        const int32_t index = static_cast<int32_t>(std::lround(value * 127.0));
        if (mPresetManager != nullptr)
        {
            mPresetManager->RecordUsageEvent("Preset", control == 0 ? "CC MSB" : "CC LSB", "", 1);
        }
        IServicesPresetBrowser* browser = RequireServicesBrowser();
        if (control == 0)
        {
            browser->SelectPlaylistByIndex(index);
        }
        else
        {
            browser->SelectSongByIndex(index);
        }
        return kResultOk;
    }
    return ApplyAssignedControl(id, channel, control, static_cast<float>(value));
}

bool BaseController::ResolveRpnMessage(uint32_t& paramId, Vst::ParamValue& value, const RpnMessage& message)
{
    const std::optional<uint32_t> assigned = FindRpnAssignment(message);
    if (!assigned)
    {
        return false;
    }
    paramId = *assigned;
    const ParameterDescriptor& descriptor = GetParamDescriptor(paramId);
    const int32_t mode = mOutputMidiManager ? mOutputMidiManager->GetRpnValueMode() : 0;
    const float raw = static_cast<float>(message.mValue);
    float normalized = 0.0f;
    if (mode == 1)
    {
        normalized = std::min(raw / 16383.0f, 1.0f);
    }
    else if (mode == 0)
    {
        if (message.mValue > 16383)
        {
            return false;
        }
        // Signed around 8192: 0..8191 are 0..1, 8192..16383 are -1..0.
        const float signedValue = message.mValue < 8192 ? raw / 8192.0f : raw / 8192.0f - 2.0f;
        const float scale = descriptor.mRpnScaleFactor != 0.0f ? descriptor.mRpnScaleFactor : 1.0f;
        const float x = signedValue / scale;
        const ValueMapping& mapping = descriptor.mValueMapping;
        const float low = std::min(mapping.GetMin(), mapping.GetMax());
        const float high = std::max(mapping.GetMin(), mapping.GetMax());
        // A mapping that takes values as they are cannot clamp them: a value outside its range is refused.
        if (mapping.IsAbsolute() && (x < low || x > high))
        {
            return false;
        }
        // The mapping limits to its range, unmaps, flips an inverted parameter and limits to 0..1.
        normalized = std::clamp(mapping.MappedToNormalized(x), 0.0f, 1.0f);
    }
    else
    {
        return false;
    }
    CLog::GetInstance()->LogValues("midi", CLog::eNotice, "midi ", message.mIsNRPN ? "NRPN " : "RPN ",
                                   message.mParameterNumber, " val ", normalized);
    value = normalized;
    return true;
}

uint32_t BaseController::GetMidiLearnSelectedParamId()
{
    if (!GetReservedInternalParamId(kReservedSelectedForMidiCC, 0))
    {
        return kNoParamId;
    }
    const ParamValue& selected = GetReservedInternalBaseParameter(kReservedSelectedForMidiCC, 0).GetValue();
    if (selected.IsData())
    {
        if (selected.GetSize() == 4)
        {
            // A data value cannot name a parameter: nothing is selected.
            CLog::GetInstance()->LogValues("internal", CLog::eError, kGetFloatOnDataText);
        }
        else
        {
            CLog::GetInstance()->LogValues(
                "midi", CLog::eDebug,
                "MIDICCAssignmentParamChanged - current id selected has a size which is different of 4");
        }
        return kNoParamId;
    }
    const float f = selected.GetFloat();
    if (!(f >= 0.0f) || f >= 4294967296.0f)
    {
        return kNoParamId;
    }
    return static_cast<uint32_t>(f);
}

void BaseController::RequestPresetLoadedNotice(uint32_t part, int32_t /*stage*/,
                                               std::optional<std::function<void()>> callback)
{
    if (part != 0)
    {
        if (part < kPartCount)
        {
            mPresetNoticePending[part] = true;
        }
    }
    else
    {
        for (uint32_t slot = 0; slot < GetPartCount() && slot < kPartCount; ++slot)
        {
            mPresetNoticePending[slot] = true;
        }
    }
    NotifyPresetLoaded(part, std::move(callback));
}

void BaseController::RefreshHardwareModifiedIndicator()
{
    if (!mOutputHWManager)
    {
        return;
    }
    mOutputHWManager->SetModifiedMark(mPresetManager && mPresetManager->GetHardwarePresetState().mModified);
    mOutputHWManager->SignalScreen();
    mOutputHWManager->UpdateHardwareIndicator(false);
}

void BaseController::MarkHardwareModified()
{
    if (!mOutputHWManager || mOutputHWManager->GetModifiedMark())
    {
        return;
    }
    mOutputHWManager->SetModifiedMark(true);
    mOutputHWManager->SignalScreen();
    mOutputHWManager->UpdateHardwareIndicator(false);
}

void BaseController::OnPresetManagerEvent(int32_t kind)
{
    if (kind == kPresetEventLoaded)
    {
        RefreshHardwareModifiedIndicator();
    }
    else if (kind == kPresetEventCurrentChanged)
    {
        MarkHardwareModified();
    }
}

bool BaseController::IsMidiHelperParam(uint32_t id, uint32_t row) const
{
    if (row >= kMidiControllerParamCount)
    {
        return false;
    }
    const SMidiControllerParam& entry = mMidiControllerParams[row];
    const auto matches = [id](const SMidiControllerParam::SEntry& e)
    { return e.mFound && static_cast<uint32_t>(e.mId) == id; };
    return matches(entry.mAll) || std::any_of(entry.mChannels.begin(), entry.mChannels.end(), matches);
}

std::optional<uint32_t> BaseController::FindRpnAssignment(const RpnMessage& message)
{
    const std::unordered_map<int32_t, int32_t>& map = GetMidiConfig(kFallbackConfig).GetRpnMap(message.mIsNRPN);
    const auto found = map.find(message.mChannel * MidiAssignmentConfig::kRpnChannelStride + message.mParameterNumber);
    if (found == map.end())
    {
        return std::nullopt;
    }
    return static_cast<uint32_t>(found->second);
}

tresult BaseController::ApplyAssignedControl(uint32_t helperId, int32_t channel, int32_t control, float value)
{
    LearnControl(static_cast<uint32_t>(control), static_cast<uint32_t>(channel));
    if (IsMidiLearnActive())
    {
        return kResultOk;
    }
    const SMidiCCAssignment assignment = FindAssignedParameter(control, channel);
    if (!assignment.mFound)
    {
        CLog::GetInstance()->LogValues("midi", CLog::eInfo, " Param midi ", helperId, " not assigned");
        return kResultOk;
    }
    const auto paramId = static_cast<uint32_t>(assignment.mParamId);
    if (paramId == GetReservedVstParamId(kReservedVstBrowsePreset, 0) ||
        paramId == GetReservedVstParamId(kReservedVstBrowseFilter, 0))
    {
        // The browse parameters step from the centre: the control's next move is measured from there.
        if (VstParam* helper = FindVstParam(helperId); helper != nullptr)
        {
            helper->SetNormalizedQuietly(0.5);
        }
    }
    const float minimum = assignment.mMin;
    const float maximum = assignment.mMax;
    const int32_t mode = assignment.mTakeoverMode;
    float target = minimum + value * (maximum - minimum);
    if (mode == 3)
    {
        ApplyTakeoverMode(true, control, channel, 3, target, target);
    }
    const ParamValue& currentValue = GetBaseParameter(paramId).GetValue();
    if (currentValue.IsData())
    {
        return kResultFalse;
    }
    const float current = currentValue.GetFloat();
    float toApply = target;
    bool applied = true;
    if (assignment.mRelative)
    {
        toApply = std::clamp(current + (value - kRelativeCentre) * (maximum - minimum), std::min(minimum, maximum),
                             std::max(minimum, maximum));
    }
    else if (mode != 3)
    {
        toApply = current;
        applied = ApplyTakeoverMode(true, control, channel, mode, target, toApply);
        if (mode != 0 || target != current)
        {
            // The takeover feedback: the editor sees where the control is.
            OnEngineMessage(6, paramId, ParamValue(target));
        }
    }
    if (applied && !(assignment.mSkipWhenEqual && toApply == current))
    {
        OnEngineMessage(5, paramId, ParamValue(toApply));
    }
    if (mOutputMidiManager && mOutputMidiManager->GetCurrentControllerInfo().mShowParameter)
    {
        ShowMovedParameterInfo(paramId);
    }
    if (mOutputHWManager)
    {
        mOutputHWManager->OnAssignedControlMoved(paramId, static_cast<uint32_t>(control), toApply, applied, mode == 4);
    }
    return kResultOk;
}

void BaseController::LearnControl(uint32_t control, uint32_t channel)
{
    const uint32_t selected = GetMidiLearnSelectedParamId();
    if (selected == kNoParamId || !IsMidiLearnActive())
    {
        return;
    }
    const auto learnt = std::make_pair(static_cast<int32_t>(control), static_cast<int32_t>(channel));
    const std::vector<std::pair<int32_t, int32_t>> controls =
        GetMidiConfig(kCurrentConfig).GetControlsOfParam(static_cast<int32_t>(selected));
    if (controls.size() == 1 && controls.front() == learnt)
    {
        return;
    }
    const uint32_t previous = GetAssignedParameterId(learnt.first, learnt.second, kCurrentConfig);
    if (previous != kNoParamId && previous != selected)
    {
        SetMIDICCAssigned(static_cast<int32_t>(previous), -1, -1, kCurrentConfig, false);
    }
    SetMIDICCAssigned(static_cast<int32_t>(selected), learnt.first, learnt.second, kCurrentConfig, true);
}

void BaseController::NotifyMidiAssignmentsReset()
{
    for (MidiConfigManager::IListener* listener : GetListeners())
    {
        listener->OnMidiConfigChanged();
    }
    if (mOutputMidiManager)
    {
        mOutputMidiManager->UpdateAssignment(-1);
    }
}

void BaseController::NotifyMidiControlRange(int32_t control, int32_t channel, bool fallback, bool /*flag*/,
                                            float minimum, float maximum)
{
    for (MidiConfigManager::IListener* listener : GetListeners())
    {
        listener->OnMidiRangeChanged(control, channel, fallback, minimum, maximum);
    }
    if (mOutputMidiManager)
    {
        mOutputMidiManager->UpdateAssignment(MidiAssignmentConfig::MakeKey(control, channel));
    }
}

tresult BaseController::ResolveMidiControllerAssignment(int32 busIndex, int16 channel, Vst::CtrlNumber control,
                                                        Vst::ParamID& id)
{
    return MapMidiControllerToParam(busIndex, channel, control, id);
}

} // namespace Quorvel::WrapperLib
