#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "jucequorvellib/src/Preset/PresetParamWrapper.h"
#include "jucequorvellib/tests/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace presettest;
using PresetManagerBase = Quorvel::JuceQuorvelLib::IPresetManager;
using Quorvel::JuceQuorvelLib::PresetDataId;

namespace
{
PresetDataId Id(const std::string& name, int32_t instrument = 0, int32_t mode = 0)
{
    PresetDataId id;
    id.mName = name;
    id.mInstrumentId = instrument;
    id.mMode = mode;
    return id;
}

class PresetManagerBaseTest : public ::testing::Test
{
protected:
    void SetUp() override { juce::MessageManager::getInstance(); }
    void TearDown() override
    {
        mManager.RemoveListener(&mListener);
        juce::MessageManager::deleteInstance();
    }

    testsupport::TempDir mFolder{"tessaro_presetbase"};
    PresetManagerBase mManager;
    RecordingListener mListener;
};
} // namespace

TEST_F(PresetManagerBaseTest, NotificationsReachListenersOnTheMessageThread)
{
    mManager.AddListener(&mListener);
    mManager.PostListenerMessage(PresetManagerBase::kMessageManagerChanged);
    mManager.PostListenerMessage(7); // no such kind
    EXPECT_EQ(mListener.Calls(), (std::vector<std::string>{"changed"}));

    // From another thread: posted, delivered later in order; kind 0 reads the changed identity at delivery.
    std::thread poster(
        [this]
        {
            mManager.PostListenerMessage(PresetManagerBase::kMessagePresetLoaded);
            mManager.PostListenerMessage(PresetManagerBase::kMessageCurrentPresetChanged);
            mManager.PostListenerMessage(PresetManagerBase::kMessageCurrentPresetChanged);
        });
    poster.join();
    EXPECT_EQ(mListener.Calls().size(), 1u);
    PresetData current;
    current.mId = Id("Last");
    mManager.SetCurrentPreset(current, "/x", 0); // posts nothing more than "loaded" on this thread
    mManager.NotifyCurrentPresetChanged(2);
    ASSERT_TRUE(PumpUntil([&] { return mListener.Calls().size() == 6; }));
    EXPECT_EQ(mListener.Calls(), (std::vector<std::string>{"changed", "loaded", "current Last 2 -1", "loaded",
                                                           "current Last 2 -1", "current Last 2 -1"}));
    EXPECT_TRUE(mListener.AllOnMessageThread());
    EXPECT_TRUE(mManager.IsCurrentPresetModified());
}

TEST_F(PresetManagerBaseTest, EditsReportTheChangedIdentity)
{
    PresetData multi;
    multi.mId = Id("Multi", 60, 1);
    multi.mPartIds = {Id("A"), Id("B", 0, 1)};
    multi.mPartIdLists = {{}, {Id("B0"), Id("B1")}};
    mManager.SetCurrentPreset(multi, "/m", 0);

    // Without a listener only the modified flag changes.
    mManager.SetChangedPart(9, 9);
    mManager.NotifyPresetEdited(0, 0, 1);
    EXPECT_TRUE(mManager.IsCurrentPresetModified());
    EXPECT_EQ(mManager.GetChangedPart(), 9);

    mManager.AddListener(&mListener);
    struct SCase
    {
        uint32_t mPart;
        uint32_t mSubIndex;
        std::string mReport;
    };
    const std::vector<SCase> cases{
        {0, 1, "current B 0 1"},  {0, 5, "current Multi 0 -1"}, {2, 1, "current B1 2 1"},
        {2, 7, "current B 2 -1"}, {1, 0, "current A 1 -1"},     {3, 0, ""},
    };
    for (const SCase& c : cases)
    {
        const size_t before = mListener.Calls().size();
        mManager.NotifyPresetEdited(0, c.mPart, c.mSubIndex);
        const std::vector<std::string> calls = mListener.Calls();
        if (c.mReport.empty())
        {
            EXPECT_EQ(calls.size(), before);
        }
        else
        {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), c.mReport);
        }
    }
}

TEST_F(PresetManagerBaseTest, MakingPresetsCurrent)
{
    PresetData twoParts;
    twoParts.mId = Id("Two", 60, 1);
    twoParts.mPartIds = {Id("A", 106), Id("B", 106)};
    mManager.SetCurrentPreset(twoParts, "/two", 0);
    EXPECT_EQ(mManager.GetCurrentPreset().mPartIdLists.size(), 2u);
    EXPECT_FALSE(mManager.IsCurrentPresetModified());

    PresetData single;
    single.mId = Id("Single", 106);
    single.mValues = {{"Cutoff", 0.1f}};
    mManager.SetCurrentPreset(single, "/single", 1);
    EXPECT_TRUE(mManager.GetCurrentPreset().mPartIdLists.empty());
    EXPECT_EQ(mManager.GetCurrentPart(), 1u);

    // Merging part 2 of a multi into the current single: the single is wrapped into part 2 and emptied again.
    PresetData multi;
    multi.mId = Id("Multi", 60, 1);
    multi.mPartIds = {Id("X", 106), Id("Y", 106)};
    multi.mPartIdLists = {{Id("X0")}, {Id("Y0"), Id("Y1")}};
    multi.mValues = {{"_Slot2_Cutoff", 0.7f}};
    multi.mTexts = {{"_Slot2_Note", "n"}};
    mManager.SetCurrentPreset(multi, "/multi", 2);
    const PresetData& merged = mManager.GetCurrentPreset();
    ASSERT_EQ(merged.mPartIds.size(), 2u);
    EXPECT_EQ(merged.mPartIds[0].mName, "");
    EXPECT_EQ(merged.mPartIds[1].mName, "Y");
    EXPECT_EQ(merged.mPartIdLists[1].size(), 2u);
    EXPECT_EQ(merged.mId.mInstrumentPart2, 106);
    EXPECT_EQ(merged.mValues, multi.mValues);
    EXPECT_EQ(merged.mTexts, multi.mTexts);

    // An empty path becomes the preset's place below the presets folder.
    mManager.SetPresetBrowserController(std::make_unique<FakeBrowser>(mFolder.Path() + "/db.sqlite"));
    PresetData named;
    named.mId = Id("Pad", 106);
    named.mId.mBank = "Warm";
    mManager.SetCurrentPreset(named, "", 0);
    EXPECT_EQ(mManager.GetCurrentPresetPath().rfind(mFolder.Path() + "/", 0), 0u);
    EXPECT_NE(mManager.GetCurrentPresetPath().find("/User/Warm/Pad"), std::string::npos);
}

TEST_F(PresetManagerBaseTest, IdentityOnlyAndVersionStamps)
{
    PresetDataId single = Id("S", 106);
    single.mInstrumentVersion = "1.0";
    mManager.SetCurrentPresetId(single, 106);
    EXPECT_EQ(mManager.GetCurrentPreset().mId.mInstrumentId, 106);
    EXPECT_TRUE(mManager.GetCurrentPreset().mPartIds.empty());
    mManager.SetCurrentPresetId(single, 60);
    const PresetData& current = mManager.GetCurrentPreset();
    EXPECT_EQ(current.mId.mInstrumentId, 60);
    EXPECT_EQ(current.mId.mInstrumentPart1, 106);
    EXPECT_EQ(current.mId.mInstVersionPart1, "1.0");
    ASSERT_EQ(current.mPartIds.size(), 2u);
    EXPECT_EQ(current.mPartIds[0].mName, "S");

    TestInstrument instrument;
    FakeController controller;
    PresetParamWrapper wrapper(&mManager, &controller);
    PresetData preset;
    preset.mId = Id("P", 106);
    mManager.StampInstrumentVersions(wrapper, preset);
    EXPECT_EQ(preset.mId.mInstrumentVersion, "1.0.0.6835");
    EXPECT_EQ(preset.mId.mInstVersionPart1, "");
    preset.mPartIds = {Id("A", static_cast<int32_t>(kInstrument)), Id("B", 106)};
    preset.mPartIdLists = {{Id("A0", static_cast<int32_t>(kInstrument))}};
    mManager.StampInstrumentVersions(wrapper, preset);
    EXPECT_EQ(preset.mId.mInstVersionPart1, "2.0.0");
    EXPECT_EQ(preset.mId.mInstVersionPart2, "1.0.0.6835");
    EXPECT_EQ(preset.mPartIdLists[0][0].mInstrumentVersion, "2.0.0");
}

TEST_F(PresetManagerBaseTest, MissingOwnedObjectsAreReported)
{
    testsupport::ExpectCException([&] { mManager.CheckPresetParamWrapper(); },
                                  "You need to define a mPresetParamWrapper to use this function ",
                                  "PresetManagerBase.cpp");
    EXPECT_THROW(mManager.GetPresetBrowserController(), std::runtime_error);
    EXPECT_EQ(mManager.GetPresetsFolder(), PresetData::GetPresetsFolder());
}

TEST_F(PresetManagerBaseTest, TemporaryFilesStayInTheTemporaryFolder)
{
    mManager.SetPresetBrowserController(std::make_unique<FakeBrowser>(mFolder.Path() + "/presets.db"));
    PresetData preset;
    preset.mId = Id("Scratch", 106);
    preset.mId.mBank = "Bank";
    preset.mValues = {{"Cutoff", 0.25f}};
    mManager.SetCurrentPreset(preset, "/scratch", 0);
    std::string path;
    ASSERT_TRUE(mManager.WriteCurrentPresetToTemporaryFile(path));
    EXPECT_EQ(path, mFolder.Path() + "/tmp/Scratch");
    PresetData back;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, back, 0));
    EXPECT_FLOAT_EQ(back.mValues.at("Cutoff"), 0.25f);

    preset.mId.mName = "../Escape";
    mManager.SetCurrentPreset(preset, "/escape", 0);
    EXPECT_FALSE(mManager.WriteCurrentPresetToTemporaryFile(path));
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path() + "/Escape"));
}
