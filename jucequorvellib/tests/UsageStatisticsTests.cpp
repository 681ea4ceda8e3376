#include "Preset/UsageStatistics.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvel::JuceQuorvelLib;
using namespace std::chrono;

namespace
{

// Statistics on hand-driven clocks: the system clock starts at 1700000000 s, the steady clock at 0.
struct SClocks
{
    system_clock::time_point mSystem = system_clock::time_point(seconds(1700000000));
    steady_clock::time_point mSteady{};

    UsageStatistics Make()
    {
        return UsageStatistics([this] { return mSystem; }, [this] { return mSteady; });
    }
};

} // namespace

TEST(UsageStatistics, EventRecords)
{
    SClocks clocks;
    UsageStatistics stats = clocks.Make();
    stats.RecordEvent("Cat", "Obj", {{"a", 1}}, 3);
    stats.RecordEvent("Cat", "Num", 5, 1);
    stats.RecordEventNoContent("Cat", "None", 1);
    const nlohmann::json& events = stats.GetDocument().at("Events");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0],
              (nlohmann::json{{"a", 1}, {"ts", 1700000000}, {"rev", 3}, {"Event", "Obj"}, {"Category", "Cat"}}));
    EXPECT_EQ(events[1].at("content"), 5);
    EXPECT_FALSE(events[2].contains("content"));

    // A document whose "Events" is no longer an array refuses events with a logged type error.
    testsupport::LogCapture log("stats error\n");
    stats.Merge({{"Events", "broken"}});
    stats.RecordEventNoContent("Cat", "Lost", 1);
    EXPECT_EQ(stats.GetDocument().at("Events"), "broken");
    EXPECT_EQ(log.CountContaining("Error while adding stats "), 1u);
    EXPECT_EQ(log.CountContaining("cannot use push_back() with string"), 1u);
}

TEST(UsageStatistics, PresetUsageAndSession)
{
    SClocks clocks;
    UsageStatistics stats = clocks.Make();
    PresetDataId first;
    first.mName = "First";
    first.mInstrumentId = 106;
    first.mTypeV2 = "Pad";
    PresetDataId empty;

    stats.RecordPresetUsage(false, first); // not initialised: nothing, timing not started
    stats.RecordPresetUsage(true, first);  // first change: starts the timing only
    EXPECT_FALSE(stats.GetDocument().contains("Events"));
    clocks.mSteady += milliseconds(12900);
    stats.RecordPresetUsage(true, first);
    clocks.mSteady += seconds(3);
    stats.RecordPresetUsage(true, empty); // instrument 0: timing restarts, nothing recorded
    clocks.mSteady += seconds(4);
    PresetDataId second = first;
    second.mName = "Second";
    stats.RecordPresetUsage(true, second);

    const nlohmann::json& events = stats.GetDocument().at("Events");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("preset_name"), "First");
    EXPECT_EQ(events[0].at("time_used_s"), "12");
    EXPECT_EQ(events[0].at("instrument_name"), "Tessaro");
    EXPECT_EQ(events[0].at("Category"), "Preset");
    EXPECT_EQ(events[0].at("Event"), "Loaded");
    EXPECT_EQ(events[0].at("rev"), 2);
    EXPECT_EQ(events[1].at("time_used_s"), "4");

    clocks.mSystem += seconds(75);
    stats.WriteSessionData();
    const nlohmann::json& session = stats.GetDocument().at("session_data");
    EXPECT_EQ(session.at("duration_s"), 75);
    EXPECT_EQ(session.at("rev"), 2);
    EXPECT_EQ(session.at("is_64"), true);
    EXPECT_EQ(session.at("Date").get<std::string>().find('\n'), std::string::npos);
    EXPECT_TRUE(session.at("ram_mb").is_number_integer());
    stats.Merge({{"session_data", {{"rev", nullptr}}}});
    EXPECT_FALSE(stats.GetDocument().at("session_data").contains("rev"));
    EXPECT_TRUE(stats.GetDocument().at("session_data").contains("os"));
}
