// Host parameter events (automation, program changes, MIDI controller helper parameters) and the VST3 MIDI mapping.
#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <cmath>
#include <stdexcept>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
constexpr uint32_t kReservedVstProgramChange = 3;
constexpr int32_t kHelperBlockSize = 16 * ParameterDescriptors::kMidiHelpersPerChannel;
} // namespace

bool BaseController::HandleProgramChange(uint32_t id, int32_t midiChannelSetting, float value)
{
    const std::optional<uint32_t> first = GetReservedVstParamId(kReservedVstProgramChange, 0);
    if ((GetParamDescriptor(id).mVstFlags & VstFlags::eProgramChange) == 0 || !first || id < *first)
    {
        return false;
    }
    const int32_t channel = static_cast<int32_t>(id - *first);
    CLog::GetInstance()->LogValues("midi", CLog::eNotice, "Program Change message catch to select a preset chan ",
                                   channel, " val ", value);
    if (midiChannelSetting != 0 && midiChannelSetting != channel + 1)
    {
        return false;
    }
    if (mPresetManager != nullptr)
    {
        OnProgramChangeSelect(channel, static_cast<int32_t>(std::lround(value * 127.0f)));
    }
    return true;
}

tresult PLUGIN_API BaseController::setParamNormalized(Vst::ParamID id, Vst::ParamValue value)
{
    const ScopedHostCallLock hostCall;
    try
    {
        if (IsPresetLoadingFlag())
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eInfo, "Preset is loading : do not process host event.");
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

tresult BaseController::ResolveMidiControllerAssignment(int32 busIndex, int16 channel, Vst::CtrlNumber control,
                                                        Vst::ParamID& id)
{
    if (!mMpeEnabled && mMidiChannel != 0 && mMidiChannel != channel + 1)
    {
        return kResultFalse;
    }
    if (channel < 0 || channel > 15)
    {
        return kResultFalse;
    }
    const uint32_t instrumentId = mSlotStates[0].mInstrumentId;
    const ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (busIndex == 0 && descriptors != nullptr)
    {
        if (const std::optional<int32_t> fixed = InstrumentParamDescArray::GetInstance()->GetMidiControllerParam(
                instrumentId, control, static_cast<uint16_t>(channel)))
        {
            id = static_cast<Vst::ParamID>(*fixed);
            return kResultTrue;
        }
    }
    if (control < 0 || control >= ParameterDescriptors::kMidiHelpersPerChannel)
    {
        return kResultFalse;
    }
    const int32_t first = ParameterDescriptors::GetFirstMIDICCHelperVstIndex(instrumentId);
    if (first < 0)
    {
        return kResultFalse;
    }
    id = static_cast<Vst::ParamID>(first + channel * ParameterDescriptors::kMidiHelpersPerChannel + control);
    CLog::GetInstance()->LogValues("midi", CLog::eDebug, "[getMidiControllerAssignment] cc=", control,
                                   ", chan=", channel, ", tag=", id);
    return kResultTrue;
}

} // namespace Quorvel::WrapperLib
