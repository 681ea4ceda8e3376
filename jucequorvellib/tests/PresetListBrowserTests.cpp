// The preset list below the presets folder: saves update it, the browser's files load back, and the plug-in's
// preset manager records its usage statistics.
#include "jucequorvellib/src/Preset/PresetListBrowser.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/tests/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace presettest;
using Quorvel::JuceQuorvelLib::PresetDataId;
using Quorvel::JuceQuorvelLib::PresetListBrowser;
namespace saving = Quorvel::JuceQuorvelLib::PresetSaving;

namespace
{
class PresetListBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        mManager = std::make_unique<PresetManager>(&mController);
        mBrowser = new PresetListBrowser(mFolder.Path());
        mManager->SetPresetBrowserController(std::unique_ptr<PresetListBrowser>(mBrowser));
        mManager->SetSaveFolder(mFolder.Path());
    }
    void TearDown() override
    {
        mManager.reset();
        juce::MessageManager::deleteInstance();
    }
    static PresetData Record(const std::string& name, const std::string& bank)
    {
        PresetData preset;
        preset.mId.mName = name;
        preset.mId.mSoundDesigner = "Me";
        preset.mId.mBank = bank;
        preset.mId.mTypeV2 = "Bass";
        preset.mId.mInstrumentId = 106;
        return preset;
    }

    testsupport::TempDir mFolder{"tessaro_presetlist"};
    TestInstrument mInstrument;
    FakeController mController;
    PresetListBrowser* mBrowser = nullptr;
    std::unique_ptr<PresetManager> mManager;
};
} // namespace

TEST_F(PresetListBrowserTest, SavesUpdateTheListAndLoadBack)
{
    EXPECT_EQ(mBrowser->GetDatabasePath(), mFolder.Path() + "/db.db3");
    EXPECT_EQ(mManager->GetPresetsFolder(), mFolder.Path());
    EXPECT_TRUE(mBrowser->GetEntries().empty());

    PresetData lead = Record("Lead", "Mine");
    lead.mValues["Cutoff"] = 0.75f;
    const std::optional<std::string> path = mManager->SavePresetFileAndUpdatePresetList(lead, 0, true, true);
    ASSERT_TRUE(path);
    EXPECT_EQ(mBrowser->GetRefreshCount(), 1);
    ASSERT_EQ(mBrowser->GetEntries().size(), 1u);
    EXPECT_EQ(mBrowser->GetEntries()[0].mPath, *path);

    const std::optional<PresetData> loaded = saving::LoadPresetFromBrowser(*mManager, lead.mId);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->mId.mName, "Lead");
    EXPECT_FLOAT_EQ(loaded->mValues.at("Cutoff"), 0.75f);

    // A suppressed refresh still adds the entry; the queries see it at once.
    mManager->SetSuppressListRefresh(true);
    ASSERT_TRUE(mManager->SavePresetFileAndUpdatePresetList(Record("Pad", "Mine"), 0, true, true));
    EXPECT_EQ(mBrowser->GetRefreshCount(), 1);
    EXPECT_EQ(mBrowser->GetEntries().size(), 2u);
    EXPECT_TRUE(mBrowser->HasPack("Mine"));
    EXPECT_FALSE(mBrowser->HasPack("Other"));
    PresetDataId elsewhere = Record("Pad", "Other").mId;
    EXPECT_TRUE(mBrowser->HasPresetNamed(elsewhere));
    EXPECT_FALSE(mBrowser->IsPresetShown(elsewhere, false));

    // The factory flag separates otherwise equal identities; a missing preset loads nothing.
    PresetDataId factory = lead.mId;
    factory.mFactory = true;
    EXPECT_TRUE(mBrowser->IsPresetShown(factory, false));
    EXPECT_FALSE(mBrowser->IsPresetShown(factory, true));
    EXPECT_FALSE(saving::LoadPresetFromBrowser(*mManager, factory));
}

TEST_F(PresetListBrowserTest, RefreshReadsTheFolderAndSkipsForeignFiles)
{
    ASSERT_TRUE(mManager->SavePresetFileAndUpdatePresetList(Record("Lead", "Mine"), 0, true, false));
    std::filesystem::create_directories(mFolder.Path() + "/tmp");
    testsupport::WriteFile(mFolder.Path() + "/tmp/Scratch", "not a preset");
    testsupport::WriteFile(mFolder.Path() + "/db.db3", "database");
    testsupport::WriteFile(mFolder.Path() + "/notes.txt", "not a preset either");

    PresetListBrowser fresh(mFolder.Path());
    ASSERT_EQ(fresh.GetEntries().size(), 1u);
    EXPECT_EQ(fresh.GetEntries()[0].mId.mName, "Lead");
    EXPECT_EQ(fresh.GetEntries()[0].mId.mBank, "Mine");

    // A file removed behind the browser's back leaves the list at the next refresh.
    std::filesystem::remove(fresh.GetEntries()[0].mPath);
    fresh.RefreshPresetList(false);
    EXPECT_TRUE(fresh.GetEntries().empty());

    PresetListBrowser missing(mFolder.Path() + "/absent");
    EXPECT_TRUE(missing.GetEntries().empty());
}

TEST_F(PresetListBrowserTest, StatisticsPassThroughAndConversionRecordsItsEvent)
{
    mManager->RecordStatisticsEvent("Cat", "Ev", nlohmann::json{{"a", 1}}, 3);
    mManager->MergeStatistics(nlohmann::json{{"extra", true}});
    ASSERT_TRUE(mManager->ConvertToMulti());
    const nlohmann::json& document = mManager->GetStatisticsDocument();
    ASSERT_EQ(document.at("Events").size(), 2u);
    EXPECT_EQ(document["Events"][0]["Category"], "Cat");
    EXPECT_EQ(document["Events"][0]["a"], 1);
    EXPECT_EQ(document["Events"][1]["Category"], "Multi");
    EXPECT_EQ(document["Events"][1]["Event"], "Convert To Multi");
    EXPECT_EQ(document["Events"][1]["rev"], 1);
    EXPECT_EQ(document["extra"], true);

    // The usage record describes the preset being left: the first change only starts the timing.
    mManager->SetCurrentPreset(Record("First", "Mine"), "", 0);
    mManager->SetCurrentPreset(Record("Second", "Mine"), "", 0);
    mManager->RecordPresetUsage();
    const nlohmann::json& events = mManager->GetStatisticsDocument()["Events"];
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2]["Event"], "Loaded");
    EXPECT_EQ(events[2]["preset_name"], "First");
    EXPECT_EQ(events[3]["preset_name"], "Second");
    mManager->WriteSessionData();
    EXPECT_EQ(mManager->GetStatisticsDocument()["session_data"]["rev"], 2);
}
