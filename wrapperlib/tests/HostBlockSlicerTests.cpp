#include "wrapperlib/src/VST3/HostBlockSlicer.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <utility>
#include <vector>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{

class Queue : public Vst::IParamValueQueue
{
public:
    Queue(Vst::ParamID id, std::vector<std::pair<int32, double>> points) : mId(id), mPoints(std::move(points)) {}
    Vst::ParamID PLUGIN_API getParameterId() override { return mId; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(mPoints.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        offset = mPoints[static_cast<size_t>(index)].first;
        value = mPoints[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::ParamID mId;
    std::vector<std::pair<int32, double>> mPoints;
};

class Changes : public Vst::IParameterChanges
{
public:
    std::vector<Queue> mQueues;
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(mQueues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return &mQueues[static_cast<size_t>(index)];
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class Events : public Vst::IEventList
{
public:
    std::vector<Vst::Event> mEvents;
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(mEvents.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        e = mEvents[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        mEvents.push_back(e);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

struct SSeen
{
    int32 mFrames = 0;
    float* mOut = nullptr;
    std::vector<std::pair<int32, double>> mPoints; // of parameter 7
    std::vector<int32> mEventOffsets;
    Vst::TSamples mProjectTime = 0;
};

} // namespace

TEST(HostBlockSlicer, LongBlocksRunAsSlicesWithTheirOwnPointsEventsAndAudio)
{
    std::vector<float> left(10), right(10);
    float* channels[2] = {left.data(), right.data()};
    Vst::AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    Changes changes;
    changes.mQueues.emplace_back(7, std::vector<std::pair<int32, double>>{{1, 0.1}, {9, 0.9}}); // ramp over all slices
    changes.mQueues.emplace_back(8, std::vector<std::pair<int32, double>>{{5, 1.0}});           // second slice only
    Events events;
    for (int32 offset : {0, 3, 4, 9})
    {
        Vst::Event event{};
        event.sampleOffset = offset;
        events.mEvents.push_back(event);
    }
    Vst::ProcessContext context{};
    context.projectTimeSamples = 1000;
    Vst::ProcessData data{};
    data.numSamples = 10;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.processContext = &context;

    std::vector<SSeen> seen;
    int calls = 0;
    const tresult result = ProcessHostBlockInSlices(
        data, 4,
        [&](Vst::ProcessData& slice)
        {
            SSeen s;
            s.mFrames = slice.numSamples;
            s.mOut = slice.outputs[0].channelBuffers32[1];
            s.mProjectTime = slice.processContext->projectTimeSamples;
            auto* changesSeen = slice.inputParameterChanges;
            for (int32 q = 0; q < changesSeen->getParameterCount(); ++q)
            {
                auto* queue = changesSeen->getParameterData(q);
                for (int32 p = 0; queue->getParameterId() == 7 && p < queue->getPointCount(); ++p)
                {
                    int32 offset = 0;
                    double value = 0.0;
                    queue->getPoint(p, offset, value);
                    s.mPoints.emplace_back(offset, value);
                }
            }
            for (int32 e = 0; e < slice.inputEvents->getEventCount(); ++e)
            {
                Vst::Event event{};
                slice.inputEvents->getEvent(e, event);
                s.mEventOffsets.push_back(event.sampleOffset);
            }
            seen.push_back(s);
            return ++calls == 2 ? kResultFalse : kResultOk;
        });
    // One failing slice makes the whole block fail.
    EXPECT_EQ(result, kResultFalse);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].mFrames, 4);
    EXPECT_EQ(seen[1].mFrames, 4);
    EXPECT_EQ(seen[2].mFrames, 2);
    EXPECT_EQ(seen[1].mOut, right.data() + 4);
    EXPECT_EQ(seen[2].mOut, right.data() + 8);
    EXPECT_EQ(seen[2].mProjectTime, 1008);
    EXPECT_EQ(seen[0].mEventOffsets, (std::vector<int32>{0, 3}));
    EXPECT_EQ(seen[1].mEventOffsets, (std::vector<int32>{0}));
    EXPECT_EQ(seen[2].mEventOffsets, (std::vector<int32>{1}));
    // The ramp 0.1 at 1 -> 0.9 at 9 is cut at each slice border with its interpolated values.
    const auto near =
        [](const std::vector<std::pair<int32, double>>& got, const std::vector<std::pair<int32, double>>& want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].first, want[i].first) << i;
            EXPECT_NEAR(got[i].second, want[i].second, 1e-12) << i;
        }
    };
    near(seen[0].mPoints, {{1, 0.1}, {3, 0.3}});
    near(seen[1].mPoints, {{0, 0.4}, {3, 0.7}});
    near(seen[2].mPoints, {{0, 0.8}, {1, 0.9}});

    // Blocks within the limit pass unchanged.
    data.numSamples = 4;
    const Vst::ProcessData* passed = nullptr;
    EXPECT_EQ(ProcessHostBlockInSlices(data, 4,
                                       [&](Vst::ProcessData& same)
                                       {
                                           passed = &same;
                                           return kResultOk;
                                       }),
              kResultOk);
    EXPECT_EQ(passed, &data);
}
