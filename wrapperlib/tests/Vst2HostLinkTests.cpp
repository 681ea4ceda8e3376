// The VST2 host as the instrument's component handler, and the block changes the VST2 entry hands the processor.
#include "wrapperlib/src/VST3/Vst2BlockChanges.h"
#include "wrapperlib/src/VST3/Vst2HostLink.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
using Call = std::tuple<int32_t, int32_t, float>; // opcode, index, opt
std::vector<Call> gCalls;

intptr_t Record(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    gCalls.emplace_back(opcode, index, opt);
    return 1;
}
} // namespace

TEST(Vst2HostLink, EditsBecomeHostAutomationByIndexAndRestartsBecomeDisplayOrIoUpdates)
{
    AEffect effect{};
    int latencyUpdates = 0;
    int mappingUpdates = 0;
    Vst2HostLink link(
        &effect, &Record, [&latencyUpdates] { ++latencyUpdates; }, [&mappingUpdates] { ++mappingUpdates; });
    link.SetParameterIndexes({{1000, 0}, {2042, 7}});

    struct SCase
    {
        const char* mName;
        std::function<tresult()> mCall;
        tresult mResult;
        std::vector<Call> mExpected;
    };
    const std::vector<SCase> cases = {
        {"begin", [&] { return link.beginEdit(2042); }, kResultOk, {{Vst2::audioMasterBeginEdit, 7, 0.0f}}},
        {"perform", [&] { return link.performEdit(2042, 0.25); }, kResultOk, {{Vst2::audioMasterAutomate, 7, 0.25f}}},
        {"end", [&] { return link.endEdit(2042); }, kResultOk, {{Vst2::audioMasterEndEdit, 7, 0.0f}}},
        {"a parameter the host does not see", [&] { return link.performEdit(5, 1.0); }, kInvalidArgument, {}},
        {"values changed", [&] { return link.restartComponent(Vst::kParamValuesChanged); }, kResultOk,
         {{Vst2::audioMasterUpdateDisplay, 0, 0.0f}}},
        {"titles and MIDI mapping", [&]
         { return link.restartComponent(Vst::kParamTitlesChanged | Vst::kMidiCCAssignmentChanged); },
         kResultOk, {{Vst2::audioMasterUpdateDisplay, 0, 0.0f}}},
        {"latency", [&] { return link.restartComponent(Vst::kLatencyChanged); }, kResultOk,
         {{Vst2::audioMasterIOChanged, 0, 0.0f}}},
        {"buses and values", [&] { return link.restartComponent(Vst::kIoChanged | Vst::kParamValuesChanged); },
         kResultOk, {{Vst2::audioMasterIOChanged, 0, 0.0f}, {Vst2::audioMasterUpdateDisplay, 0, 0.0f}}},
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.mName);
        gCalls.clear();
        EXPECT_EQ(row.mCall(), row.mResult);
        EXPECT_EQ(gCalls, row.mExpected);
    }
    EXPECT_EQ(latencyUpdates, 1) << "the effect's delay is refreshed before the host hears of it";
    EXPECT_EQ(mappingUpdates, 1) << "a new MIDI mapping is read again";
}

TEST(Vst2BlockChanges, PointsGatherPerParameterInOrderAndAFullBlockDropsAndCounts)
{
    Vst2BlockChanges changes;
    EXPECT_TRUE(changes.Add(10, 5, 0.5));
    EXPECT_TRUE(changes.Add(20, 0, 1.5)); // clamped
    EXPECT_TRUE(changes.Add(10, 2, 0.75)); // before the last point: takes its offset
    ASSERT_EQ(changes.getParameterCount(), 2);
    Vst::IParamValueQueue* queue = changes.getParameterData(0);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->getParameterId(), 10u);
    ASSERT_EQ(queue->getPointCount(), 2);
    int32 offset = 0;
    Vst::ParamValue value = 0.0;
    ASSERT_EQ(queue->getPoint(1, offset, value), kResultOk);
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(value, 0.75);
    ASSERT_EQ(changes.getParameterData(1)->getPoint(0, offset, value), kResultOk);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(changes.getParameterData(2), nullptr);

    for (int32_t i = 0; i <= Vst2BlockChanges::kMaxPoints; ++i)
    {
        changes.Add(30, i, 0.0);
    }
    for (int32_t id = 100; id < 100 + Vst2BlockChanges::kMaxParameters; ++id)
    {
        changes.Add(static_cast<Vst::ParamID>(id), 0, 0.0);
    }
    EXPECT_EQ(changes.getParameterCount(), Vst2BlockChanges::kMaxParameters);
    EXPECT_EQ(changes.GetDroppedCount(), 1u + 3u); // a point past the room, parameters past the room
    changes.Clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
    EXPECT_TRUE(changes.Add(10, 0, 0.5));
    EXPECT_EQ(changes.getParameterData(0)->getPointCount(), 1);
}
