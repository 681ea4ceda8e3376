#include "wrapperlib/src/VST3/Vst2HostLink.h"

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

Vst2HostLink::Vst2HostLink(AEffect* effect, Vst2HostCallback callback, std::function<void()> onLatency,
                           std::function<void()> onMidiMapping)
    : mEffect(effect), mCallback(callback), mOnLatency(std::move(onLatency)), mOnMidiMapping(std::move(onMidiMapping))
{
}

tresult PLUGIN_API Vst2HostLink::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        *obj = static_cast<Vst::IComponentHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

intptr_t Vst2HostLink::Call(int32_t opcode, int32_t index, float opt)
{
    return mCallback != nullptr ? mCallback(mEffect, opcode, index, 0, nullptr, opt) : 0;
}

int32_t Vst2HostLink::IndexOf(Vst::ParamID id) const
{
    const auto found = mIndexes.find(id);
    return found != mIndexes.end() ? found->second : -1;
}

tresult PLUGIN_API Vst2HostLink::beginEdit(Vst::ParamID id)
{
    const int32_t index = IndexOf(id);
    if (index < 0)
    {
        return kInvalidArgument;
    }
    Call(Vst2::audioMasterBeginEdit, index);
    return kResultOk;
}

tresult PLUGIN_API Vst2HostLink::performEdit(Vst::ParamID id, Vst::ParamValue valueNormalized)
{
    const int32_t index = IndexOf(id);
    if (index < 0)
    {
        return kInvalidArgument;
    }
    Call(Vst2::audioMasterAutomate, index, static_cast<float>(valueNormalized));
    return kResultOk;
}

tresult PLUGIN_API Vst2HostLink::endEdit(Vst::ParamID id)
{
    const int32_t index = IndexOf(id);
    if (index < 0)
    {
        return kInvalidArgument;
    }
    Call(Vst2::audioMasterEndEdit, index);
    return kResultOk;
}

tresult PLUGIN_API Vst2HostLink::restartComponent(int32 flags)
{
    if ((flags & (Vst::kLatencyChanged | Vst::kIoChanged)) != 0)
    {
        if ((flags & Vst::kLatencyChanged) != 0 && mOnLatency)
        {
            mOnLatency();
        }
        Call(Vst2::audioMasterIOChanged);
    }
    if ((flags & Vst::kMidiCCAssignmentChanged) != 0 && mOnMidiMapping)
    {
        mOnMidiMapping();
    }
    if ((flags & (Vst::kParamValuesChanged | Vst::kParamTitlesChanged | Vst::kMidiCCAssignmentChanged)) != 0)
    {
        Call(Vst2::audioMasterUpdateDisplay);
    }
    return kResultOk;
}

} // namespace Quorvel::WrapperLib
