// MIDI learn and MIDI controller assignments of the controller: the VST3 MIDI mapping, the reserved parameters of
// MIDI learn and the assignment record, and the controller's side of the MIDI configuration manager.
#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
// Reserved internal parameters.
constexpr uint32_t kIntMidiAssign = 2;
constexpr uint32_t kIntSelectedForMidiLearn = 3;
constexpr uint32_t kIntAssignmentRecord = 4;

constexpr int32_t kControlAftertouch = 128;
constexpr int32_t kControlPitchBend = 129;
constexpr int32_t kMpeSlideKey = 74;
// Bit 31 and the low six bits do not take part in a parameter id's slot.
constexpr uint32_t kSlotMask = ~(kInternalParamBit | 0x3Fu);
} // namespace

tresult BaseController::MapMidiControllerToParam(int32 busIndex, int16 channel, Vst::CtrlNumber control,
                                                 Vst::ParamID& id)
{
    if (!mMpeEnabled && mMidiChannel != 0 && mMidiChannel != channel + 1)
    {
        return kResultFalse;
    }
    if (channel < 0 || channel >= MidiAssignmentConfig::kNbChannels)
    {
        return kResultFalse;
    }
    const uint32_t instrumentId = mSlotStates[0].mInstrumentId;
    const ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (busIndex == 0 && descriptors != nullptr)
    {
        if (mMpeEnabled)
        {
            if (mMpeGlobalChannel == 15 && channel < 15 - mMpeNoteChannelCount)
            {
                return kResultFalse;
            }
            if (mMpeGlobalChannel == 0 && channel > mMpeNoteChannelCount)
            {
                return kResultFalse;
            }
            const bool slide = control == mMpeSlideCC;
            if (control == kControlAftertouch || control == kControlPitchBend || slide)
            {
                const int32_t channelKey = channel == mMpeGlobalChannel ? -1 : channel;
                const auto& mpe = descriptors->GetChannelControllerParams();
                if (const auto it = mpe.find({channelKey, slide ? kMpeSlideKey : static_cast<int32_t>(control)});
                    it != mpe.end())
                {
                    id = static_cast<Vst::ParamID>(it->second);
                    return kResultTrue;
                }
            }
        }
        if (const std::optional<int32_t> fixed = InstrumentParamDescArray::GetInstance()->GetMidiControllerParam(
                instrumentId, control, static_cast<uint16_t>(channel)))
        {
            id = static_cast<Vst::ParamID>(*fixed);
            return kResultTrue;
        }
    }
    if (control < 0 || control >= MidiAssignmentConfig::kNbControllersPerChannel)
    {
        return kResultFalse;
    }
    const int32_t first = ParameterDescriptors::GetFirstMIDICCHelperVstIndex(instrumentId);
    if (first < 0)
    {
        return kResultFalse;
    }
    id = static_cast<Vst::ParamID>(first + channel * MidiAssignmentConfig::kNbControllersPerChannel + control);
    CLog::GetInstance()->LogValues("midi", CLog::eDebug, "[getMidiControllerAssignment] cc=", control,
                                   ", chan=", channel, ", tag=", id);
    return kResultTrue;
}

bool BaseController::IsPitchBendControl(int32_t control) const
{
    return control == kControlPitchBend;
}

bool BaseController::IsAftertouchControl(int32_t control) const
{
    return control == kControlAftertouch;
}

bool BaseController::IsNoControl(int32_t channel, int32_t control) const
{
    return channel == MidiAssignmentConfig::kNbChannels && control == MidiAssignmentConfig::kNbControllersPerChannel;
}

void BaseController::SetMidiLearnActive(bool on)
{
    if (const std::optional<uint32_t> id = GetReservedInternalParamId(kIntMidiAssign, 0))
    {
        OnEngineMessage(2, *id, ParamValue(on ? 1.0f : 0.0f));
    }
}

void BaseController::SetSelectedParameterId(int32_t paramId, bool flag)
{
    if (const std::optional<uint32_t> id = GetReservedInternalParamId(kIntSelectedForMidiLearn, 0))
    {
        OnEngineMessage(2, *id, ParamValue(paramId == -1 ? -1.0f : static_cast<float>(static_cast<uint32_t>(paramId))));
    }
    for (MidiConfigManager::IListener* listener : std::vector<MidiConfigManager::IListener*>(GetListeners()))
    {
        listener->OnMidiLearnTargetChanged(paramId, flag);
    }
}

int32_t BaseController::GetMidiLearnParamId() const
{
    const std::optional<uint32_t> id = GetReservedInternalParamId(kIntMidiAssign, 0);
    return id ? static_cast<int32_t>(*id) : -1;
}

int32_t BaseController::GetAssignmentRecordParamId() const
{
    const std::optional<uint32_t> id = GetReservedInternalParamId(kIntAssignmentRecord, 0);
    return id ? static_cast<int32_t>(*id) : -1;
}

std::string BaseController::GetParamNameForMidi(int32_t paramId) const
{
    const auto id = static_cast<uint32_t>(paramId);
    const uint32_t slot = (id & kSlotMask) / kSlotIdStride;
    if (slot > 1)
    {
        return mDefaultDescriptor.mName;
    }
    const ParameterDescriptor& descriptor = InstrumentParamDescArray::FindDescriptor(
        GetDescriptorView(), mSlotStates[slot].mInstrumentId, static_cast<int32_t>(id - slot * kSlotIdStride));
    return descriptor.mName;
}

void BaseController::DeleteMidiConfig(const std::string& name, bool factory)
{
    ClearSelectedParameter();
    MidiConfigManager::DeleteMidiConfig(name, factory);
}

bool BaseController::UnassignControl(int32_t control, int32_t channel, int32_t kind, bool fallback)
{
    MakeCurrentConfigEditable(fallback);
    return MidiConfigManager::UnassignControl(control, channel, kind, fallback);
}

bool BaseController::SetControlRange(int32_t control, int32_t channel, bool fallback, float minimum, float maximum)
{
    // The manager tells the listeners once the range is set.
    MakeCurrentConfigEditable(fallback);
    const bool set = MidiConfigManager::SetControlRange(control, channel, fallback, minimum, maximum);
    MakeCurrentConfigEditable(fallback);
    return set;
}

bool BaseController::IsControlAssigned(int32_t control, int32_t channel, int32_t kind, bool fallback)
{
    MakeCurrentConfigEditable(fallback);
    return MidiConfigManager::IsControlAssigned(control, channel, kind, fallback);
}

bool BaseController::SetMIDICCAssigned(int32_t paramId, int32_t control, int32_t channel, bool fallback, bool notify)
{
    MakeCurrentConfigEditable(fallback);
    if (!MidiConfigManager::SetMIDICCAssigned(paramId, control, channel, fallback, true))
    {
        return false;
    }
    SMidiAssignmentRecord record;
    record.mParamId = paramId;
    record.mFallback = fallback ? 1 : 0;
    if (control != -1)
    {
        record.mControl = control;
        record.mChannel = channel;
        const SMidiControlEntry* entry = GetMidiConfig(fallback).FindControl(control, channel);
        record.mParamId = entry != nullptr ? entry->mParamId : -1;
        record.mMin = entry != nullptr ? static_cast<float>(entry->mMin) / 127.0f : 0.0f;
        record.mMax = entry != nullptr ? static_cast<float>(entry->mMax) / 127.0f : 1.0f;
        record.mModeFlag = entry != nullptr && entry->mMode == 1 ? 1 : 0;
    }
    if (const std::optional<uint32_t> id = GetReservedInternalParamId(kIntAssignmentRecord, 0))
    {
        OnEngineMessage(2, *id, ParamValue(&record, sizeof(record)));
    }
    // Linux has no AU hosting service: every wrapper asks the host to reread the mapping.
    if (notify && componentHandler != nullptr)
    {
        componentHandler->restartComponent(Vst::kMidiCCAssignmentChanged);
    }
    return true;
}

uint32_t BaseController::GetAssignedParameterId(int32_t control, int32_t channel, bool fallback) const
{
    const SMidiControlEntry* entry = GetMidiConfig(fallback).FindControl(control, channel);
    return entry != nullptr && entry->mParamId >= 0 ? static_cast<uint32_t>(entry->mParamId) : kNoParamId;
}

void BaseController::SetLastSelectedParameterId(int32_t paramId, bool clear, bool fromToggle)
{
    if (paramId == GetMidiLearnParamId() && IsMidiLearnActive())
    {
        ClearSelectedParameter();
        if (mOutputMidiManager != nullptr)
        {
            mOutputMidiManager->SendAllParameterValues();
        }
        return;
    }
    const auto id = static_cast<uint32_t>(paramId);
    const uint32_t slot = (id & kSlotMask) / kSlotIdStride;
    const ParameterDescriptor& descriptor =
        slot > 1 ? mDefaultDescriptor
                 : InstrumentParamDescArray::FindDescriptor(GetDescriptorView(), mSlotStates[slot].mInstrumentId,
                                                            static_cast<int32_t>(id - slot * kSlotIdStride));
    if ((descriptor.mFlags & ParamFlags::eMidiAssignable) == 0)
    {
        return;
    }
    if ((id & kInternalParamBit) != 0)
    {
        CLog::GetInstance()->LogValues(
            "midi", CLog::eError,
            "SetLastSelectedParameterId::Framework does not allow to perform MIDI assignment on a internal parameter ",
            descriptor.mName);
        return;
    }
    if (fromToggle)
    {
        if (!clear && !IsMidiLearnActive())
        {
            SetMidiLearnActive(true);
        }
        else if (clear && IsMidiLearnActive())
        {
            SetMidiLearnActive(false);
        }
    }
    if (!IsMidiLearnActive())
    {
        return;
    }
    if (clear)
    {
        SetMIDICCAssigned(paramId, -1, -1, false, true);
    }
    else
    {
        SetSelectedParameterId(paramId, false);
    }
}

} // namespace Quorvel::WrapperLib
