#include "wrapperlib/src/VST3/Vst2BlockChanges.h"

#include <algorithm>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
template <typename Interface, typename Self>
tresult AnswerQuery(Self* self, const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, Interface::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        *obj = static_cast<Interface*>(self);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
} // namespace

tresult PLUGIN_API Vst2BlockChanges::Queue::queryInterface(const TUID iid, void** obj)
{
    return AnswerQuery<Vst::IParamValueQueue>(this, iid, obj);
}

tresult PLUGIN_API Vst2BlockChanges::Queue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= mCount)
    {
        return kInvalidArgument;
    }
    sampleOffset = mOffsets[static_cast<size_t>(index)];
    value = mValues[static_cast<size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API Vst2BlockChanges::Queue::addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    if (mCount >= kMaxPoints)
    {
        return kResultFalse;
    }
    const int32 previous = mCount > 0 ? mOffsets[static_cast<size_t>(mCount - 1)] : 0;
    index = mCount++;
    mOffsets[static_cast<size_t>(index)] = std::max(std::max(sampleOffset, 0), previous);
    mValues[static_cast<size_t>(index)] = std::clamp(value, 0.0, 1.0);
    return kResultOk;
}

tresult PLUGIN_API Vst2BlockChanges::queryInterface(const TUID iid, void** obj)
{
    return AnswerQuery<Vst::IParameterChanges>(this, iid, obj);
}

Vst::IParamValueQueue* PLUGIN_API Vst2BlockChanges::getParameterData(int32 index)
{
    return index >= 0 && index < mCount ? &mQueues[static_cast<size_t>(index)] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API Vst2BlockChanges::addParameterData(const Vst::ParamID& id, int32& index)
{
    for (int32 i = 0; i < mCount; ++i)
    {
        if (mQueues[static_cast<size_t>(i)].mId == id)
        {
            index = i;
            return &mQueues[static_cast<size_t>(i)];
        }
    }
    if (mCount >= kMaxParameters)
    {
        return nullptr;
    }
    index = mCount++;
    Queue& queue = mQueues[static_cast<size_t>(index)];
    queue.mId = id;
    queue.mCount = 0;
    return &queue;
}

bool Vst2BlockChanges::Add(Vst::ParamID id, int32_t sampleOffset, double value)
{
    int32 index = 0;
    Vst::IParamValueQueue* queue = addParameterData(id, index);
    int32 point = 0;
    if (queue == nullptr || queue->addPoint(sampleOffset, value, point) != kResultOk)
    {
        ++mDropped;
        return false;
    }
    return true;
}

} // namespace Quorvel::WrapperLib
