#pragma once

// The in-memory usage statistics document of the preset manager: events (appended to "Events"), the usage record of
// each preset that was in use, and at termination one session record (merged in under "session_data"). Not
// thread-safe: the owner serialises the calls (message thread).

#include "Preset/PresetData.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Quorvel::JuceQuorvelLib
{

class UsageStatistics
{
public:
    using SystemNow = std::function<std::chrono::system_clock::time_point()>;
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    // The clocks default to the system and steady clocks; the construction time is taken here.
    explicit UsageStatistics(SystemNow systemNow = nullptr, SteadyNow steadyNow = nullptr);

    // Appends an event record; an object content gives the record's members, any other non-null content goes under
    // "content". Never throws: a failure is logged in "stats" and the event is lost.
    void RecordEvent(const std::string& category, const std::string& event, nlohmann::json content, int32_t revision);
    void RecordEventNoContent(const std::string& category, const std::string& event, int32_t revision);
    // JSON merge patch (RFC 7396) of the document.
    void Merge(const nlohmann::json& patch);
    // Records how long the current preset was in use ("Preset"/"Loaded"), then restarts the timing. Nothing happens
    // while the controller is not initialised; the first call only starts the timing.
    void RecordPresetUsage(bool controllerInitialised, const PresetDataId& current);
    // Merges the session record (date, duration, system description) under "session_data".
    void WriteSessionData();

    const nlohmann::json& GetDocument() const { return mDocument; }

private:
    SystemNow mSystemNow;
    SteadyNow mSteadyNow;
    nlohmann::json mDocument;
    std::chrono::system_clock::time_point mCreationTime;
    std::chrono::steady_clock::time_point mLastPresetChange;
    bool mUsageTimingStarted = false;
};

} // namespace Quorvel::JuceQuorvelLib
