// The parameter change path: checks of a value against its descriptor, the undo record, the preset-modified notice,
// the write with its listeners, and the forwarding to the host (performEdit) or straight to the engine; the host edit
// gestures.
#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "basictools/HostDetection.h"
#include "wrapperlib/src/VST3/MessageListener.h"

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{

constexpr HostKind kHostLive8 = 3;

float FloatOf(const ParamValue& value)
{
    if (value.IsData())
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "GetFloat called on a ParamValue containing data.");
        return 0.0f;
    }
    return value.GetFloat();
}

bool IsHostVisible(uint32_t id)
{
    return (id & kInternalParamBit) == 0;
}

} // namespace

bool BaseController::IsOffMessageThread()
{
    const juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
    // A host call holding the message manager lock acts as the message thread.
    return manager != nullptr && !manager->currentThreadHasLockedMessageManager();
}

bool BaseController::ApplyParamChangeById(int32_t kind, uint32_t id, ParamValue& value)
{
    if (IsOffMessageThread())
    {
        GetMessageListener().Post(BaseControllerMessageListener::eParamChange, kind, id, std::move(value));
        return true;
    }
    uint32_t slot = 0;
    if (!mDescriptorView.GetSlotIdFromParamId(id, slot) || slot >= GetPartCount())
    {
        if (slot >= GetPartCount() && slot < static_cast<uint32_t>(mDescriptorView.GetSlotCount()))
        {
            CLog::GetInstance()->LogValues("internal", CLog::eError, "out of range slot id ", slot);
        }
        return false;
    }
    BaseParameter* parameter = FindParameterInSlot(id, MakeSlotData(slot, GetPartIndex()));
    return ApplyParamChange(kind, id, value, parameter, slot);
}

void BaseController::AddParamUndoRecord(uint32_t id, const ParamValue& oldValue, const ParamValue& newValue)
{
    std::unique_ptr<Undo::UndoableChange> change =
        std::make_unique<Undo::ParameterUndoableChange>(*this, static_cast<int32_t>(id), oldValue, newValue);
    mUndoSystem.AddChange(change);
}

void BaseController::ApplyOwnChange(int32_t paramId, const ParamValue& value)
{
    const auto id = static_cast<uint32_t>(paramId);
    beginEdit(id);
    ParamValue copy(value);
    ApplyParamChangeById(2, id, copy);
    endEdit(id);
}

std::string BaseController::DescribeChange(int32_t paramId, const ParamValue& oldValue, const ParamValue& newValue)
{
    const ParameterDescriptor& descriptor = GetParamDescriptor(static_cast<uint32_t>(paramId));
    if (oldValue.IsData() || newValue.IsData())
    {
        return descriptor.mName + " modified";
    }
    return descriptor.mName + " : " + FloatToString(-1, oldValue.GetFloat()) + " > " +
           FloatToString(-1, newValue.GetFloat());
}

bool BaseController::ShouldRecordUndo(int32_t kind, uint32_t id) const
{
    if (!mUndoActive)
    {
        return false;
    }
    // The descriptor of the part the id names, by the instrument that part runs; ids past the parts have the
    // default one (no log: every change asks).
    const uint32_t slot = GetSlotOfParamId(id);
    const ParameterDescriptor& descriptor =
        slot > GetPartCount() || slot >= mSlotStates.size()
            ? GetDefaultDescriptorOfView()
            : mDescriptorView.GetDescriptor(mSlotStates[slot].mInstrumentId,
                                            static_cast<int32_t>(id - slot * kSlotIdStride));
    if (mUndoSystem.IsReplaying() || !mUndoSystem.IsEnabled() || mStateRestoreInProgress)
    {
        return false;
    }
    // Only what a preset holds (or a sample path) is part of the history.
    if (descriptor.HasFlag(ParamFlags::eHistoryExcluded) ||
        !descriptor.HasFlag(ParamFlags::eSavedInPreset | ParamFlags::eAudioSamplePath))
    {
        return false;
    }
    switch (kind)
    {
    case 3:
        return !descriptor.HasFlag(ParamFlags::eHistoryIgnoreFromProcessor);
    case 5:
    case 9:
    case 10:
        return true;
    default:
        return kind >= 12 && !descriptor.HasFlag(ParamFlags::eHistoryIgnoreFromUI);
    }
}

void BaseController::RecordParamChangeForUndo(int32_t kind, uint32_t id, const ParamValue& newValue, bool force)
{
    if (kind == 6 || !mUndoSystem.IsEnabled())
    {
        return;
    }
    const ParameterDescriptor& descriptor = GetParamDescriptor(id);
    if (descriptor.mName.empty())
    {
        return;
    }
    int32_t target = -1;
    if (kind == 0 && mParamMappingMgr->FindInSecondSlotTable(static_cast<int32_t>(id)) &&
        mParamMappingMgr->GetFirstMappedTarget(static_cast<int32_t>(id), target))
    {
        // The macro's target follows the host's automation: its next change is not an edit of the user.
        mSkipOnceUndoIds.insert(static_cast<uint32_t>(target));
    }
    else if (mSkipOnceUndoIds.erase(id) != 0)
    {
        return;
    }
    const BaseParameter* parameter = FindBaseParameter(id);
    if (parameter == nullptr)
    {
        return;
    }
    if (!force && !ShouldRecordUndo(kind, id))
    {
        return;
    }
    if (parameter->GetValue() == newValue)
    {
        return;
    }
    AddParamUndoRecord(id, parameter->GetValue(), newValue);
    OnParamChangeRecorded(kind, id, newValue);
}

bool BaseController::ApplyParamChange(int32_t kind, uint32_t id, ParamValue& value, BaseParameter* parameter,
                                      uint32_t slot)
{
    if (parameter == nullptr)
    {
        return false;
    }
    if (kind == 10)
    {
        beginEdit(id);
    }
    const bool bookkeeping = kind != 1 && kind != 4 && kind != 8;
    if (bookkeeping)
    {
        RecordParamChangeForUndo(kind, id, value, false);
    }

    const ParameterDescriptor& descriptor = GetParamDescriptor(id);
    const bool typeOk = value.IsData() == descriptor.mDefaultValue.IsData();
    const bool sizeOk = descriptor.HasFlag(ParamFlags::eVariableSize) || !value.IsData() ||
                        value.GetSize() <= descriptor.mDefaultValue.GetSize();
    if (!typeOk || !sizeOk)
    {
        if (!sizeOk)
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eError, "parameter value size set (", value.GetSize(),
                                           ") is bigger than the param data descriptor size (",
                                           descriptor.mDefaultValue.GetSize(), ")", parameter->GetName());
        }
        if (!typeOk)
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eError, "Invalid parameter type", parameter->GetName());
        }
        return false;
    }

    if (mHostType == kHostLogic && kind == 3 && (descriptor.mVstFlags & VstFlags::eProgramChange) != 0)
    {
        HandleProgramChange(id, mMidiChannel, FloatOf(value));
        return true;
    }

    if (kind == 0 && IsHostVisible(id) && mParamIdAutomation == -1)
    {
        CLog::GetInstance()->LogValues("parameters", CLog::eInfo, "Set mParamIdAutomation to ", id);
        mParamIdAutomation = static_cast<int32_t>(id);
    }
    struct AutomationGuard
    {
        BaseController& mController;
        int32_t mKind;
        uint32_t mId;
        ~AutomationGuard()
        {
            if (mKind == 0 && mController.mParamIdAutomation == static_cast<int32_t>(mId))
            {
                CLog::GetInstance()->LogValues("parameters", CLog::eInfo, "Reset mParamIdAutomation to -1");
                mController.mParamIdAutomation = -1;
            }
        }
    } guard{*this, kind, id};

    if (bookkeeping && (kind != 3 || descriptor.mUpdatePresetChangeFromEngine) &&
        !descriptor.HasFlag(ParamFlags::eNotSetModified) &&
        descriptor.HasFlag(ParamFlags::eSavedInState | ParamFlags::eSavedInPreset | ParamFlags::eSavedInPrefFile) &&
        !IsPresetLoadingFlag() && !mEditorBuildInProgress && !mSelectingMappingSlot &&
        (kind == 0 || parameter->GetValue() != value))
    {
        OnPresetModifiedNotice(id, slot, descriptor.mSingleId);
    }

    if (kind == 6)
    {
        parameter->NotifyListeners(value, kind);
        return false;
    }
    parameter->SetValue(std::move(value), kind, (kind == 1 || kind == 4) ? eNotifyNone : eNotifyAlways);
    const ParamValue& newValue = parameter->GetValue();

    if (kind >= 12 && GetReservedInternalParamId(5, 0) == id)
    {
        // A new MIDI channel: silence what the old one started.
        if (const std::optional<int32_t> allOff =
                ParameterDescriptors::FindParamIdByName(mSlotStates[0].mInstrumentId, "VST3_CtrlAllSoundsOff"))
        {
            ParamValue on(1.0f);
            ParamValue off(0.0f);
            ApplyParamChangeById(2, static_cast<uint32_t>(*allOff), on);
            ApplyParamChangeById(2, static_cast<uint32_t>(*allOff), off);
        }
        ReleaseKeyboardNotes();
    }

    const bool forward =
        descriptor.HasFlag(ParamFlags::eAudioSamplePath) ||
        (mInitialized && !mTerminating &&
         (kind == 2 || kind == 9 || kind == 10 || kind == 11 || kind >= 12 || (mHostType == kHostLive8 && kind == 5) ||
          // Live 8: a host change of a non-automatable pitch-bend or mod-wheel parameter goes on to the engine.
          (mHostType == kHostLive8 && kind == 0 && (descriptor.mVstFlags & VstFlags::eCanAutomate) == 0 &&
           (IsMidiHelperParam(id, 0) || IsMidiHelperParam(id, 6)))));
    if ((forward || kind == 3) && mInitialized && descriptor.HasFlag(ParamFlags::eSavedInPrefFile))
    {
        SaveSlotPreferences(slot, id);
    }
    if (forward)
    {
        ForwardParamChange(id, newValue, descriptor, kind, *parameter);
    }
    if (kind == 10)
    {
        endEdit(id);
    }
    return true;
}

void BaseController::ForwardParamChange(uint32_t id, const ParamValue& value, const ParameterDescriptor& descriptor,
                                        int32_t kind, const BaseParameter& parameter)
{
    const uint32_t slot = GetSlotOfParamId(id);
    if (IsHostVisible(id) && slot == 0)
    {
        if (mHostType == kHostLogic && mParamIdAutomation != -1 && mParamIdAutomation != static_cast<int32_t>(id))
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eWarning, "dont performEdit ", id, " (",
                                           parameter.GetName(), ") during parameter ", mParamIdAutomation,
                                           " automation. Send directly to the processor.");
            ProcessInternalParamData(id, value);
            return;
        }
        const bool singleTargetSource =
            (descriptor.mMappingRoles & 1u) != 0 && descriptor.mMappedSlot == -1 && descriptor.mNbMapping == 1;
        if (singleTargetSource)
        {
            return;
        }
        mPerformingParamId = static_cast<int32_t>(id);
        CLog::GetInstance()->LogValues("parameters", CLog::eNotice, "[performEdit] ", id, " ", parameter.GetName());
        const float normalized = FloatOf(value);
        const tresult answer = performEdit(id, normalized);
        mPerformingParamId = -1;
        if (answer != kResultOk && !mSelectingMappingSlot)
        {
            CLog::GetInstance()->LogValues("message", CLog::eWarning, "could not send vst param perform edit : id ", id,
                                           " name ", parameter.GetName(), " value ", normalized);
        }
        return;
    }
    (void)kind;
    if (mProcessorsManager == nullptr)
    {
        return;
    }
    ProcessInternalParamData(id, value);
}

bool BaseController::ProcessInternalParamData(uint32_t id, const ParamValue& value)
{
    const BaseParameter* parameter = FindBaseParameter(id);
    const std::string name = parameter != nullptr ? parameter->GetName() : std::string();
    if (mProcessorsManager == nullptr || mProcessDataManager == nullptr)
    {
        if (CLog::GetInstance()->IsEnabled("parameters", CLog::eError))
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eError,
                                           "Processor: could not process internal paramdata (id:", id, ", name:", name,
                                           ") PluginManager or ProcessDataMgr not initialized");
        }
        return false;
    }
    float asFloat = 0.0f;
    const void* bytes = value.GetBytes();
    uint64_t size = value.GetSize();
    if (!value.IsData())
    {
        asFloat = value.GetFloat();
        bytes = &asFloat;
        size = sizeof(float);
    }
    if (!mProcessDataManager->PushParamDataToProcessorFromUIThread(id, bytes, size))
    {
        if (CLog::GetInstance()->IsEnabled("parameters", CLog::eError))
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eError,
                                           "Processor: could not process internal paramdata (id:", id, ", name:", name,
                                           ")");
        }
        return false;
    }
    return true;
}

int32_t BaseController::GetHostEditParamId(const ParameterDescriptor& descriptor, uint32_t id)
{
    int32_t result = static_cast<int32_t>(id);
    if ((descriptor.mMappingRoles & 1u) != 0 && descriptor.mMappedSlot == -1 && descriptor.mNbMapping == 1)
    {
        int32_t target = -1;
        if (mParamMappingMgr->GetFirstMappedTarget(static_cast<int32_t>(id), target))
        {
            result = target;
        }
    }
    return result;
}

void BaseController::BeginEdit(int32_t kind, uint32_t id)
{
    const int32_t host = GetHostEditParamId(GetParamDescriptor(id), id);
    if (host >= 0 && GetSlotOfParamId(static_cast<uint32_t>(host)) == 0 && host != mEditedParamId)
    {
        if (mEditedParamId != -1)
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eError, "[BeginEdit] Currently editing param ",
                                           mEditedParamId, " while receiving another param ", host);
        }
        mEditedParamId = host;
        CLog::GetInstance()->LogValues("parameters", CLog::eNotice, "[BeginEdit] ", host);
        beginEdit(static_cast<Vst::ParamID>(host));
    }
    if (ShouldRecordUndo(kind, id))
    {
        if (mOpenEditIds.empty())
        {
            mOpenEditStarted = true;
        }
        mOpenEditIds.insert(id);
    }
}

void BaseController::EndEdit(int32_t kind, uint32_t id)
{
    const int32_t host = GetHostEditParamId(GetParamDescriptor(id), id);
    if (host >= 0 && GetSlotOfParamId(static_cast<uint32_t>(host)) == 0 && mEditedParamId != -1)
    {
        if (host != mEditedParamId)
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eError, "[EndEdit] Trying to end parameter ", host,
                                           " while the edited parameter is ", mEditedParamId);
        }
        CLog::GetInstance()->LogValues("parameters", CLog::eNotice, "[EndEdit] ", host);
        endEdit(static_cast<Vst::ParamID>(host));
        mEditedParamId = -1;
    }
    if (ShouldRecordUndo(kind, id))
    {
        mOpenEditIds.erase(id);
    }
}

void BaseController::ReleaseKeyboardNotes()
{
    const std::optional<uint32_t> first = GetWellKnownParamId(0, 0);
    if (!first)
    {
        return;
    }
    for (uint32_t note = 0; note < 128; ++note)
    {
        if (FindParameterInSlot(*first + note, MakeSlotData(0, 0)) != nullptr)
        {
            ParamValue off(0.0f);
            ApplyParamChangeById(2, *first + note, off);
        }
    }
}

} // namespace Quorvel::WrapperLib
