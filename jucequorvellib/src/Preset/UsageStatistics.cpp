#include "Preset/UsageStatistics.h"

#include "Preset/PresetCatalogue.h"
#include "basictools/Log.h"

#include <juce_core/juce_core.h>

#include <ctime>

namespace Quorvel::JuceQuorvelLib
{

UsageStatistics::UsageStatistics(SystemNow systemNow, SteadyNow steadyNow)
    : mSystemNow(systemNow ? std::move(systemNow) : SystemNow([] { return std::chrono::system_clock::now(); })),
      mSteadyNow(steadyNow ? std::move(steadyNow) : SteadyNow([] { return std::chrono::steady_clock::now(); })),
      mCreationTime(mSystemNow())
{
}

void UsageStatistics::RecordEvent(const std::string& category, const std::string& event, nlohmann::json content,
                                  int32_t revision)
{
    nlohmann::json record;
    try
    {
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(mSystemNow().time_since_epoch()).count();
        if (content.is_object())
        {
            record = std::move(content);
        }
        else
        {
            record = nlohmann::json::object();
            if (!content.is_null())
            {
                record["content"] = std::move(content);
            }
        }
        record["ts"] = static_cast<int64_t>(micros / 1000000);
        record["rev"] = revision;
        record["Event"] = event;
        record["Category"] = category;
        nlohmann::json& events = mDocument["Events"];
        if (events.is_null())
        {
            events = nlohmann::json::array();
        }
        events.push_back(record);
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR("stats", "Error while adding stats ", record.dump(), " : ", e.what());
    }
}

void UsageStatistics::RecordEventNoContent(const std::string& category, const std::string& event, int32_t revision)
{
    RecordEvent(category, event, nullptr, revision);
}

void UsageStatistics::Merge(const nlohmann::json& patch)
{
    mDocument.merge_patch(patch);
}

void UsageStatistics::RecordPresetUsage(bool controllerInitialised, const PresetDataId& current)
{
    if (!controllerInitialised)
    {
        return;
    }
    const auto now = mSteadyNow();
    if (mUsageTimingStarted && current.mInstrumentId != 0)
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - mLastPresetChange).count();
        nlohmann::json content = {{"instrument_name", GetProductName(current.mInstrumentId, false)},
                                  {"preset_name", current.mName},
                                  {"type_name", current.mTypeV2},
                                  {"time_used_s", std::to_string(seconds)}};
        RecordEvent("Preset", "Loaded", std::move(content), 2);
    }
    mUsageTimingStarted = true;
    mLastPresetChange = now;
}

void UsageStatistics::WriteSessionData()
{
    const auto now = mSystemNow();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    char buffer[64] = {};
    std::string date = ctime_r(&seconds, buffer) != nullptr ? std::string(buffer) : std::string();
    std::erase(date, '\n');
    const auto duration = std::chrono::duration_cast<std::chrono::seconds>(now - mCreationTime).count();
    nlohmann::json session = {{"Date", date},
                              {"duration_s", static_cast<int64_t>(duration)},
                              {"rev", 2},
                              {"os", juce::SystemStats::getOperatingSystemName().toStdString()},
                              {"is_64", true},
                              {"cpu_name", juce::SystemStats::getCpuModel().toStdString()},
                              {"cpu_speed_mhz", juce::SystemStats::getCpuSpeedInMegahertz()},
                              {"cpu_logical_nb", juce::SystemStats::getNumCpus()},
                              {"cpu_physical_nb", juce::SystemStats::getNumPhysicalCpus()},
                              {"ram_mb", juce::SystemStats::getMemorySizeInMegabytes()}};
    Merge({{"session_data", std::move(session)}});
}

} // namespace Quorvel::JuceQuorvelLib
