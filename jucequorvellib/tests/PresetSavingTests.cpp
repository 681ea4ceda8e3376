#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/src/Preset/PresetSaving.h"
#include "jucequorvellib/tests/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace presettest;
using Quorvel::JuceQuorvelLib::PresetDataId;
using Quorvel::JuceQuorvelLib::SSaveAsCheck;
namespace saving = Quorvel::JuceQuorvelLib::PresetSaving;

namespace
{
PresetDataId ValidIdentity()
{
    PresetDataId id;
    id.mName = "Lead";
    id.mSoundDesigner = "Me";
    id.mBank = "Default";
    id.mTypeV2 = "Bass";
    return id;
}

// A browser that offers the save services and records what a save asks of it.
class SaveBrowser : public FakeBrowser, public Quorvel::JuceQuorvelLib::IPresetSaveBrowser
{
public:
    SaveBrowser() : FakeBrowser("") {}
    void AddOrUpdatePreset(const PresetData& preset, const std::string& path, uint64_t saveTime) override
    {
        mAdded.emplace_back(preset.mId.mName, path);
        mSaveTime = saveTime;
    }
    void RefreshPresetList(bool makeCurrent) override { mRefreshes.push_back(makeCurrent); }
    std::string FindPresetFilePath(const PresetDataId& id) override { return mPaths[id.mName]; }
    std::optional<std::string> GetCurrentPlaylistEntryPath() override { return mPlaylistEntry; }

    std::vector<std::pair<std::string, std::string>> mAdded;
    std::vector<bool> mRefreshes;
    uint64_t mSaveTime = 0;
    std::map<std::string, std::string> mPaths;
    std::optional<std::string> mPlaylistEntry;
};

class PresetSavingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        mManager = std::make_unique<PresetManager>(&mController);
        mManager->SetPresetBrowserController(std::unique_ptr<SaveBrowser>(mBrowser));
        mManager->SetSaveFolder(mFolder.Path());
    }
    void TearDown() override
    {
        mManager.reset();
        juce::MessageManager::deleteInstance();
    }
    PresetData Record(const std::string& name, const std::string& bank)
    {
        PresetData preset;
        preset.mId = ValidIdentity();
        preset.mId.mName = name;
        preset.mId.mBank = bank;
        preset.mId.mInstrumentId = 106;
        return preset;
    }
    // Files below the save folder, temporary ones included.
    std::vector<std::string> FilesOnDisk() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mFolder.Path()))
        {
            if (entry.is_regular_file())
            {
                files.push_back(entry.path().filename().string());
            }
        }
        return files;
    }

    testsupport::TempDir mFolder{"tessaro_presetsaving"};
    TestInstrument mInstrument;
    FakeController mController;
    SaveBrowser* mBrowser = new SaveBrowser();
    std::unique_ptr<PresetManager> mManager;
};
} // namespace

TEST(PresetSaveAs, RulesInOrder)
{
    struct SCase
    {
        const char* mWhat;
        std::function<void(PresetDataId&)> mChange;
        bool mSoundDesign;
        const char* mTitle;
        const char* mMessage;
    };
    const std::vector<SCase> cases{
        {"valid", [](PresetDataId&) {}, false, "", ""},
        {"no name and no author",
         [](PresetDataId& id)
         {
             id.mName.clear();
             id.mSoundDesigner.clear();
         },
         false, "Missing information", "Preset's name is mandatory"},
        {"no author", [](PresetDataId& id) { id.mSoundDesigner.clear(); }, false, "Missing information",
         "Author's name is mandatory"},
        {"no bank", [](PresetDataId& id) { id.mBank.clear(); }, false, "Missing information",
         "Bank's name is mandatory"},
        {"no type", [](PresetDataId& id) { id.mTypeV2.clear(); }, false, "Missing information",
         "Type's name is mandatory"},
        {"factory bank", [](PresetDataId& id) { id.mBank = "FACTORY"; }, false, "Reserved bank name",
         "FACTORY is a reserved bank name"},
        {"factory bank in sound design", [](PresetDataId& id) { id.mBank = "FACTORY"; }, true, "", ""},
        {"device bank", [](PresetDataId& id) { id.mBank = "COM1"; }, false, "Action canceled",
         "This bank name cannot be used because it's reserved by the system."},
        {"lower-case device bank", [](PresetDataId& id) { id.mBank = "lpt9"; }, false, "Action canceled",
         "This bank name cannot be used because it's reserved by the system."},
        {"bank ending with a dot", [](PresetDataId& id) { id.mBank = "Mine."; }, false, "Action canceled",
         "This bank name cannot start or end with a dot."},
        {"name starting with a space", [](PresetDataId& id) { id.mName = " Lead"; }, false, "Action canceled",
         "This preset name cannot start or end with a space."},
        {"name AUX", [](PresetDataId& id) { id.mName = "aux"; }, false, "Action canceled",
         "This preset name cannot be used because it's reserved by the system."},
        {"COM10 is allowed", [](PresetDataId& id) { id.mName = "COM10"; }, false, "", ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        PresetDataId id = ValidIdentity();
        c.mChange(id);
        const SSaveAsCheck result = Quorvel::JuceQuorvelLib::CheckSaveAs(c.mSoundDesign, id);
        EXPECT_EQ(result.mAccepted, std::string(c.mTitle).empty());
        EXPECT_EQ(result.mTitle, c.mTitle);
        EXPECT_EQ(result.mMessage, c.mMessage);
    }
    EXPECT_EQ(Quorvel::JuceQuorvelLib::GetNameValidityMessage("bank", 5), "This bank already exists.");
    EXPECT_EQ(Quorvel::JuceQuorvelLib::GetNameValidityMessage("bank", 9), "This bank name is not allowed.");
}

TEST(PresetSaveVersions, InstalledVersionsAgainstThePreset)
{
    struct SWrapper : PresetParamWrapper
    {
        SWrapper() : PresetParamWrapper(nullptr, nullptr) {}
        std::string GetInstrumentVersion(int32_t instrument) override
        {
            return instrument == 106 ? "1.5.0" : instrument == 20 ? "" : "3.0.0";
        }
    } wrapper;
    PresetData single;
    single.mId.mInstrumentVersion = "1.4.9";
    EXPECT_TRUE(saving::IsPresetVersionSupported(wrapper, single, 106));
    single.mId.mInstrumentVersion = "1.6";
    EXPECT_FALSE(saving::IsPresetVersionSupported(wrapper, single, 106));
    EXPECT_TRUE(saving::IsPresetVersionSupported(wrapper, single, 20));
    EXPECT_FALSE(saving::IsPresetVersionSupported(wrapper, single, 0));

    PresetData multi;
    multi.mPartIds.resize(2);
    multi.mPartIds[0].mInstrumentId = 20; // not installed: the check ends supported
    multi.mPartIds[1].mInstrumentId = 106;
    multi.mPartIds[1].mInstrumentVersion = "9.0.0";
    EXPECT_TRUE(saving::IsPresetVersionSupported(wrapper, multi, 60));
    multi.mPartIds[0].mInstrumentId = 0; // skipped
    EXPECT_FALSE(saving::IsPresetVersionSupported(wrapper, multi, 60));
}

TEST_F(PresetSavingTest, SaveWritesLiveValuesAndReplacesTheFile)
{
    mController.SetLive(kCutoff, ParamValue(0.31f));
    PresetData record = Record("Lead", "Mine");
    record.mId.mArtist = "Someone";
    record.mId.mProductIds = {4, 5};
    record.mId.mExtraText = "extra";
    const PresetData original = record;

    ASSERT_TRUE(mManager->SavePreset(record, 0, true));
    EXPECT_TRUE(PresetData::IsSame(record, original));
    EXPECT_EQ(record.mId.mProductIds, original.mId.mProductIds);
    ASSERT_EQ(mBrowser->mAdded.size(), 1u);
    const std::string path = mBrowser->mAdded[0].second;
    EXPECT_EQ(path.rfind(mFolder.Path() + "/", 0), 0u);
    EXPECT_NE(path.find("/User/Mine/Lead"), std::string::npos);
    EXPECT_GT(mBrowser->mSaveTime, 0u);
    EXPECT_EQ(mBrowser->mRefreshes, std::vector<bool>{true});

    PresetData saved;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, saved, 0));
    EXPECT_FLOAT_EQ(saved.mValues.at("Cutoff"), 0.31f);
    EXPECT_TRUE(saved.mId.mArtist.empty());
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mName, "Lead");
    EXPECT_EQ(mManager->GetCurrentPresetPath(), path);
    EXPECT_EQ(mController.mUndoOpened, 1);
    EXPECT_EQ(mController.mUndoPushed, 1);

    // Saving again replaces the file and leaves no temporary file behind.
    mController.SetLive(kCutoff, ParamValue(0.77f));
    mManager->SetSuppressListRefresh(true);
    ASSERT_TRUE(mManager->SavePreset(record, 0, false));
    ASSERT_TRUE(PresetData::ReadPresetFile(path, saved, 0));
    EXPECT_FLOAT_EQ(saved.mValues.at("Cutoff"), 0.77f);
    EXPECT_EQ(FilesOnDisk(), std::vector<std::string>{"Lead"});
    EXPECT_EQ(mBrowser->mRefreshes.size(), 1u); // suppressed once
    ASSERT_TRUE(mManager->SavePreset(record, 0, false));
    EXPECT_EQ(mBrowser->mRefreshes.size(), 2u);
}

TEST_F(PresetSavingTest, RefusedSavesWriteNothing)
{
    struct SCase
    {
        const char* mName;
        const char* mBank;
        const char* mLog;
    };
    const SCase cases[] = {
        {"Lead", "", "can not save a preset that has no pack nor preset name : "},
        {"../escape", "Mine", "Refused preset path"},
        {"Lead", "..", "Refused preset path"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName + std::string(" / ") + c.mBank);
        const testsupport::LogCapture log("preset debug\n");
        EXPECT_FALSE(mManager->SavePresetFileAndUpdatePresetList(Record(c.mName, c.mBank), 0, false, true));
        EXPECT_EQ(log.CountContaining(c.mLog), 1u);
        EXPECT_EQ(log.CountContaining("could not save to file "), 1u);
    }
    EXPECT_TRUE(FilesOnDisk().empty());
    EXPECT_TRUE(mBrowser->mAdded.empty());

    PresetData playlistCopy = Record("Lead", "Mine");
    playlistCopy.mId.mPlaylistPreset = 1;
    const testsupport::LogCapture log("preset debug\n");
    EXPECT_FALSE(mManager->SavePresetFileAndUpdatePresetList(playlistCopy, 0, false, true));
    EXPECT_EQ(log.CountContaining("can not save a preset with an empty path"), 1u);

    // With a current playlist entry the copy is written in place.
    mBrowser->mPlaylistEntry = mFolder.Path() + "/entry";
    EXPECT_EQ(mManager->SavePresetFileAndUpdatePresetList(playlistCopy, 0, false, true), mBrowser->mPlaylistEntry);
    EXPECT_TRUE(std::filesystem::exists(*mBrowser->mPlaylistEntry));
}

TEST_F(PresetSavingTest, SavingAPartWritesItAsASingle)
{
    PresetData multi = Record("Multi", "Mine");
    multi.mId.mInstrumentId = 60;
    multi.mId.mMode = 1;
    multi.mPartIds.resize(2);
    multi.mPartIds[1] = Record("Second", "PartBank").mId;
    multi.mPartIdLists.resize(2);
    multi.mValues = {{"_Slot2_Cutoff", 0.4f}, {"_Slot1_Cutoff", 0.9f}};
    const std::optional<std::string> path = mManager->SavePresetFileAndUpdatePresetList(multi, 2, true, false);
    ASSERT_TRUE(path);
    EXPECT_NE(path->find("/User/PartBank/Second"), std::string::npos);
    PresetData saved;
    ASSERT_TRUE(PresetData::ReadPresetFile(*path, saved, 0));
    EXPECT_EQ(saved.mValues, (std::map<std::string, float>{{"Cutoff", 0.4f}}));
}

TEST_F(PresetSavingTest, LoadFromBrowserReadsTheFileItNames)
{
    EXPECT_FALSE(saving::LoadPresetFromBrowser(*mManager, Record("Missing", "Mine").mId));
    PresetData record = Record("Lead", "Mine");
    ASSERT_TRUE(mManager->SavePreset(record, 0, false));
    mBrowser->mPaths["Lead"] = mBrowser->mAdded.at(0).second;
    const std::optional<PresetData> loaded = saving::LoadPresetFromBrowser(*mManager, record.mId);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->mId.mName, "Lead");

    mManager->SetPresetBrowserController(nullptr);
    EXPECT_FALSE(saving::LoadPresetFromBrowser(*mManager, record.mId));
}
