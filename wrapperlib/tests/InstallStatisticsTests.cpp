// The installer's check markers: reported once each as usage statistics, in their order, then deleted.
#include "basictools/Resources.h"
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "wrapperlib/src/Remote/InstallStatistics.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Quorvel::WrapperLib;

namespace
{
class StatisticsManager : public Quorvel::JuceQuorvelLib::IPresetManager
{
public:
    bool IsPresetLoading() const override { return false; }
    int32_t GetStoredInteger() const override { return 0; }
    Quorvel::JuceQuorvelLib::PresetData GetLivePresetData() override { return {}; }
    void RecordStatisticsEventNoContent(const std::string& category, const std::string& event,
                                        int32_t revision) override
    {
        mEvents.push_back(category + "/" + event + "/" + std::to_string(revision));
    }
    std::vector<std::string> mEvents;
};
} // namespace

TEST(InstallStatistics, MarkersAreReportedInOrderOnceAndRemoved)
{
    testsupport::TempDir root{"tessaro_install"};
    Quorvel::Resources::GetInstance()->SetResourcesFolder(root.Path() + "/resources");
    const std::string install = root.Path() + "/Install/";
    StatisticsManager manager;

    SendInstallStatistics(&manager); // no folder: nothing
    EXPECT_TRUE(manager.mEvents.empty());

    root.Write("Install/postdbc_ko.info", "x");
    root.Write("Install/predbc_ko.info", "x");
    testsupport::LogCapture log("internal info\n");
    SendInstallStatistics(&manager);
    EXPECT_EQ(manager.mEvents,
              (std::vector<std::string>{"Install/predbc_ko.info/1", "Install/postdbc_ko.info/1"}));
    EXPECT_FALSE(std::filesystem::exists(install + "predbc_ko.info"));
    EXPECT_FALSE(std::filesystem::exists(install + "postdbc_ko.info"));
    EXPECT_EQ(log.CountContaining("Sending statistic for predbc_ko.info"), 1u);

    // A folder of a marker's name counts: reported, and removed when empty; one with content stays and is logged.
    manager.mEvents.clear();
    std::filesystem::create_directories(install + "predbc_ko.info");
    root.Write("Install/postdbc_ko.info/inside", "x");
    SendInstallStatistics(&manager);
    EXPECT_EQ(manager.mEvents,
              (std::vector<std::string>{"Install/predbc_ko.info/1", "Install/postdbc_ko.info/1"}));
    EXPECT_FALSE(std::filesystem::exists(install + "predbc_ko.info"));
    EXPECT_TRUE(std::filesystem::exists(install + "postdbc_ko.info"));
    EXPECT_EQ(log.CountContaining("Failed to remove install check file: " + install + "postdbc_ko.info"), 1u);
    SendInstallStatistics(nullptr); // without a preset manager: still no crash, the stuck marker logged again
}
