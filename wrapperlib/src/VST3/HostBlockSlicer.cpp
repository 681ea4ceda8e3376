#include "wrapperlib/src/VST3/HostBlockSlicer.h"

#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{

// A fixed list of points of one parameter for one slice.
class SliceQueue final : public Vst::IParamValueQueue
{
public:
    explicit SliceQueue(Vst::ParamID id) : mId(id) {}
    void Add(int32 offset, Vst::ParamValue value) { mPoints.emplace_back(offset, value); }
    bool Empty() const { return mPoints.empty(); }

    Vst::ParamID PLUGIN_API getParameterId() override { return mId; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(mPoints.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
        {
            return kResultFalse;
        }
        offset = mPoints[static_cast<size_t>(index)].first;
        value = mPoints[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Vst::IParamValueQueue::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IParamValueQueue*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::ParamID mId;
    std::vector<std::pair<int32, Vst::ParamValue>> mPoints;
};

class SliceChanges final : public Vst::IParameterChanges
{
public:
    void Add(std::unique_ptr<SliceQueue> queue) { mQueues.push_back(std::move(queue)); }

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(mQueues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? mQueues[static_cast<size_t>(index)].get() : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32& index) override
    {
        index = -1;
        return nullptr;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Vst::IParameterChanges::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IParameterChanges*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<std::unique_ptr<SliceQueue>> mQueues;
};

class SliceEvents final : public Vst::IEventList
{
public:
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(mEvents.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
        {
            return kResultFalse;
        }
        e = mEvents[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        mEvents.push_back(e);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Vst::IEventList::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IEventList*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<Vst::Event> mEvents;
};

struct SPoint
{
    int32 mOffset;
    Vst::ParamValue mValue;
};

// The queue's value at `position` on the ramp between its points; false when no point lies at or before it.
bool ValueAt(const std::vector<SPoint>& points, int32 position, Vst::ParamValue& value)
{
    const SPoint* before = nullptr;
    for (const SPoint& point : points)
    {
        if (point.mOffset <= position)
        {
            before = &point;
        }
        else
        {
            if (before == nullptr)
            {
                return false;
            }
            const double t = static_cast<double>(position - before->mOffset) / (point.mOffset - before->mOffset);
            value = before->mValue + (point.mValue - before->mValue) * t;
            return true;
        }
    }
    if (before == nullptr)
    {
        return false;
    }
    value = before->mValue;
    return true;
}

std::unique_ptr<SliceQueue> SliceOf(Vst::ParamID id, const std::vector<SPoint>& points, int32 start, int32 length)
{
    auto queue = std::make_unique<SliceQueue>(id);
    const int32 end = start + length;
    const bool rampFromBefore =
        std::any_of(points.begin(), points.end(), [&](const SPoint& p) { return p.mOffset < start; }) &&
        std::any_of(points.begin(), points.end(), [&](const SPoint& p) { return p.mOffset > start; });
    const bool pointAtStart =
        std::any_of(points.begin(), points.end(), [&](const SPoint& p) { return p.mOffset == start; });
    Vst::ParamValue value = 0.0;
    if (rampFromBefore && !pointAtStart && ValueAt(points, start, value))
    {
        queue->Add(0, value);
    }
    for (const SPoint& point : points)
    {
        if (point.mOffset >= start && point.mOffset < end)
        {
            queue->Add(point.mOffset - start, point.mValue);
        }
    }
    // A ramp towards a point in a later slice ends at this slice's last frame with the value it reaches there.
    const bool rampToAfter =
        std::any_of(points.begin(), points.end(), [&](const SPoint& p) { return p.mOffset >= end; }) &&
        std::any_of(points.begin(), points.end(), [&](const SPoint& p) { return p.mOffset < end - 1; });
    const bool pointAtLast =
        std::any_of(points.begin(), points.end(), [&](const SPoint& p) { return p.mOffset == end - 1; });
    if (rampToAfter && !pointAtLast && ValueAt(points, end - 1, value))
    {
        queue->Add(length - 1, value);
    }
    return queue;
}

} // namespace

tresult ProcessHostBlockInSlices(Vst::ProcessData& data, int32_t maxFrames,
                                 const std::function<tresult(Vst::ProcessData&)>& render)
{
    if (maxFrames < 1 || data.numSamples <= maxFrames)
    {
        return render(data);
    }

    // The host's automation, read once.
    std::vector<std::pair<Vst::ParamID, std::vector<SPoint>>> automation;
    if (data.inputParameterChanges != nullptr)
    {
        const int32 count = data.inputParameterChanges->getParameterCount();
        for (int32 i = 0; i < count; ++i)
        {
            Vst::IParamValueQueue* queue = data.inputParameterChanges->getParameterData(i);
            if (queue == nullptr)
            {
                continue;
            }
            std::vector<SPoint> points;
            const int32 pointCount = queue->getPointCount();
            for (int32 p = 0; p < pointCount; ++p)
            {
                SPoint point{0, 0.0};
                if (queue->getPoint(p, point.mOffset, point.mValue) == kResultOk)
                {
                    point.mOffset = std::clamp(point.mOffset, 0, data.numSamples - 1);
                    points.push_back(point);
                }
            }
            std::stable_sort(points.begin(), points.end(),
                             [](const SPoint& a, const SPoint& b) { return a.mOffset < b.mOffset; });
            automation.emplace_back(queue->getParameterId(), std::move(points));
        }
    }
    std::vector<Vst::Event> events;
    if (data.inputEvents != nullptr)
    {
        const int32 count = data.inputEvents->getEventCount();
        for (int32 i = 0; i < count; ++i)
        {
            Vst::Event event{};
            if (data.inputEvents->getEvent(i, event) == kResultOk)
            {
                events.push_back(event);
            }
        }
    }

    const int32 total = data.numSamples;
    std::vector<std::vector<float*>> inputPointers(static_cast<size_t>(std::max(data.numInputs, 0)));
    std::vector<std::vector<float*>> outputPointers(static_cast<size_t>(std::max(data.numOutputs, 0)));
    std::vector<Vst::AudioBusBuffers> inputs(inputPointers.size());
    std::vector<Vst::AudioBusBuffers> outputs(outputPointers.size());
    auto sliceBuses = [](Vst::AudioBusBuffers* source, std::vector<Vst::AudioBusBuffers>& buses,
                         std::vector<std::vector<float*>>& pointers, int32 start)
    {
        for (size_t bus = 0; bus < buses.size(); ++bus)
        {
            buses[bus] = source[bus];
            if (source[bus].channelBuffers32 == nullptr)
            {
                continue;
            }
            auto& table = pointers[bus];
            table.assign(static_cast<size_t>(std::max(source[bus].numChannels, 0)), nullptr);
            for (size_t c = 0; c < table.size(); ++c)
            {
                float* channel = source[bus].channelBuffers32[c];
                table[c] = channel != nullptr ? channel + start : nullptr;
            }
            buses[bus].channelBuffers32 = table.data();
        }
    };

    tresult result = kResultOk;
    for (int32 start = 0; start < total; start += maxFrames)
    {
        const int32 length = std::min(maxFrames, total - start);
        Vst::ProcessData slice = data;
        slice.numSamples = length;
        if (data.inputs != nullptr)
        {
            sliceBuses(data.inputs, inputs, inputPointers, start);
            slice.inputs = inputs.data();
        }
        if (data.outputs != nullptr)
        {
            sliceBuses(data.outputs, outputs, outputPointers, start);
            slice.outputs = outputs.data();
        }

        SliceChanges changes;
        for (const auto& [id, points] : automation)
        {
            auto queue = SliceOf(id, points, start, length);
            if (!queue->Empty())
            {
                changes.Add(std::move(queue));
            }
        }
        slice.inputParameterChanges = data.inputParameterChanges != nullptr ? &changes : nullptr;

        SliceEvents sliceEvents;
        for (const Vst::Event& event : events)
        {
            const bool last = start + length >= total;
            if ((event.sampleOffset >= start && event.sampleOffset < start + length) ||
                (last && event.sampleOffset >= total) || (start == 0 && event.sampleOffset < 0))
            {
                Vst::Event moved = event;
                moved.sampleOffset = std::clamp(event.sampleOffset - start, 0, length - 1);
                sliceEvents.addEvent(moved);
            }
        }
        slice.inputEvents = data.inputEvents != nullptr ? &sliceEvents : nullptr;

        Vst::ProcessContext context{};
        if (data.processContext != nullptr)
        {
            context = *data.processContext;
            context.projectTimeSamples += start;
            if ((context.state & Vst::ProcessContext::kTempoValid) != 0 &&
                (context.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0 && context.sampleRate > 0.0)
            {
                context.projectTimeMusic += start / context.sampleRate * context.tempo / 60.0;
            }
            slice.processContext = &context;
        }

        if (render(slice) != kResultOk)
        {
            result = kResultFalse;
        }
    }
    return result;
}

} // namespace Quorvel::WrapperLib
