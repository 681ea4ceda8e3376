#include "jucequorvellib/src/Preset/AsyncPresetLoader.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/tests/PresetTestSupport.h"
#include "jucequorvellib/src/Preset/PresetControllerLink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

using namespace presettest;
using PresetManagerBase = Quorvel::JuceQuorvelLib::IPresetManager;
using Info = Quorvel::JuceQuorvelLib::PresetLoader::PresetToLoadInfo;

namespace
{
Info Request(const std::string& path, uint32_t part, int32_t async)
{
    Info info;
    info.mPath = path;
    info.mSlot = part;
    info.mAsync = async;
    return info;
}

// A manager whose step one only records the request; the first load waits until the test opens the gate.
class GatedManager : public PresetManagerBase
{
public:
    explicit GatedManager(FakeController* controller)
        : PresetManagerBase(std::make_unique<AsyncPresetLoader>(this, controller))
    {
    }
    ~GatedManager() override
    {
        Open();
        mPresetLoader->Stop();
    }
    bool Load(PresetData& data, const Info& info) override
    {
        std::unique_lock lock(mMutex);
        mLoaded.push_back(data.mId.mName + (info.mAsync != 0 ? "" : " sync"));
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
        return true;
    }
    void WaitUntilEntered()
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [this] { return mEntered; });
    }
    void Open()
    {
        const std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    std::vector<std::string> Loaded()
    {
        const std::lock_guard lock(mMutex);
        return mLoaded;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mOpen = false;
    std::vector<std::string> mLoaded;
};

class PresetLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mManager.SetPresetBrowserController(std::unique_ptr<FakeBrowser>(mBrowser));
        for (int i = 0; i < 12; ++i)
        {
            mPaths.push_back(WritePreset(mFolder.Path(), PresetData{}, "Bank", "P" + std::to_string(i)));
        }
    }
    // Lets the worker go on until it has reported `count` results, then stops it.
    void Drain(size_t count)
    {
        mManager.Open();
        for (int i = 0; i < 2000 && mBrowser->Results().size() < count; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        mManager.GetPresetLoader().Stop();
    }

    testsupport::TempDir mFolder{"tessaro_presetloader"};
    FakeController mController;
    GatedManager mManager{&mController};
    FakeBrowser* mBrowser = new FakeBrowser("");
    std::vector<std::string> mPaths;
};
} // namespace

TEST_F(PresetLoaderTest, WaitingRequestsMergePerPart)
{
    auto& loader = mManager.GetPresetLoader();
    mManager.LoadPreset(Request(mPaths[0], 0, 1));
    mManager.WaitUntilEntered();
    EXPECT_TRUE(loader.IsLoading());
    mManager.LoadPreset(Request(mPaths[1], 1, 1));
    mManager.LoadPreset(Request(mPaths[2], 0, 1));
    mManager.LoadPreset(Request(mPaths[3], 2, 1));
    mManager.LoadPreset(Request(mPaths[4], 3, 1)); // no such part
    mManager.LoadPreset(Request(mPaths[5], 2, 1));
    Drain(3);
    EXPECT_EQ(mManager.Loaded(), (std::vector<std::string>{"P0", "P2", "P5"}));
    EXPECT_FALSE(loader.IsLoading());
}

TEST_F(PresetLoaderTest, AFullQueueDropsNewRequests)
{
    mManager.LoadPreset(Request(mPaths[0], 0, 1));
    mManager.WaitUntilEntered();
    for (int i = 1; i <= 11; ++i)
    {
        mManager.LoadPreset(Request(mPaths[static_cast<size_t>(i % 11)], 1, 1));
    }
    // Ten waited (P1..P10); the eleventh (P0 again) was dropped; only the last one per part loads.
    Drain(2);
    EXPECT_EQ(mManager.Loaded(), (std::vector<std::string>{"P0", "P10"}));
}

TEST_F(PresetLoaderTest, ASynchronousLoadDropsTheQueueAndRunsOnTheCaller)
{
    mManager.LoadPreset(Request(mPaths[0], 0, 1));
    mManager.WaitUntilEntered();
    mManager.LoadPreset(Request(mPaths[1], 1, 1));
    auto sync = std::async(std::launch::async, [this] { mManager.LoadPreset(Request(mPaths[2], 0, 0)); });
    EXPECT_EQ(sync.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    mManager.Open();
    sync.get();
    EXPECT_EQ(mManager.Loaded(), (std::vector<std::string>{"P0", "P2 sync"}));
    EXPECT_EQ(mManager.GetPresetLoader().GetLastLoadedPath(), mPaths[2]);
    mManager.GetPresetLoader().Stop();
    mManager.GetPresetLoader().Stop(); // a second stop finds nothing to do
}

TEST_F(PresetLoaderTest, MissingFilesAreReported)
{
    mManager.Open();
    mManager.LoadPreset(Request(mFolder.Path() + "/Bank/Missing", 0, 1));
    mManager.LoadPreset(Request(mPaths[11], 1, 1));
    for (int i = 0; i < 2000 && mBrowser->Results().size() < 2; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(mBrowser->Results(), (std::vector<int32_t>{1, 0}));
}

// --- The preset manager ---------------------------------------------------------------------------------------------

namespace
{
class PresetManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        mController.mWellKnown[{eWellKnownPresetLoading, 0}] = kLoading;
        mManager = std::make_unique<PresetManager>(&mController);
        mManager->SetPresetBrowserController(std::unique_ptr<FakeBrowser>(mBrowser));
        mManager->AddListener(&mListener);
    }
    void TearDown() override
    {
        mManager.reset();
        juce::MessageManager::deleteInstance();
    }
    // Saves the live values of the controller as a preset file.
    std::string SaveLive(const std::string& name)
    {
        PresetData preset = mManager->GetLivePresetData();
        preset.mId.mInstrumentId = static_cast<int32_t>(kInstrument);
        return WritePreset(mFolder.Path(), preset, "Bank", name);
    }

    testsupport::TempDir mFolder{"tessaro_presetmanager"};
    TestInstrument mInstrument;
    FakeController mController;
    FakeBrowser* mBrowser = new FakeBrowser("");
    RecordingListener mListener;
    std::unique_ptr<PresetManager> mManager;
};
} // namespace

TEST_F(PresetManagerTest, ASavedPresetLoadsBackAsynchronously)
{
    mController.SetLive(kCutoff, ParamValue(0.31f));
    mController.SetLive(kLevel, ParamValue(0.62f));
    const std::string path = SaveLive("Saved");
    mController.SetLive(kCutoff, ParamValue(0.9f));
    mController.SetLive(kLevel, ParamValue(0.1f));

    mManager->LoadPreset(Request(path, 0, 1));
    ASSERT_TRUE(PumpUntil([&] { return mManager->GetCurrentPresetPath() == path && !mBrowser->Results().empty(); }));
    EXPECT_FLOAT_EQ(mController.Live(kCutoff), 0.31f);
    EXPECT_FLOAT_EQ(mController.Engine(kCutoff), 0.31f);
    EXPECT_FLOAT_EQ(mController.Engine(kLevel), 0.62f);
    EXPECT_EQ(mController.mCommits, 1);
    for (const auto& applied : mController.mApplied)
    {
        EXPECT_EQ(applied.mSlotSet, 1u); // prepared off the live set
    }
    EXPECT_EQ(mBrowser->Results(), std::vector<int32_t>{0});
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mName, "Saved");
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mInstrumentVersion, "2.0.0");
    EXPECT_FALSE(mManager->IsCurrentPresetModified());
    EXPECT_FALSE(mController.IsLoading());
    EXPECT_EQ(mController.mUndoOpened, 1);
    EXPECT_EQ(mController.mUndoPushed, 1);
    EXPECT_EQ(mController.mRestarts, 1);
    EXPECT_TRUE(PumpUntil([&] { return !mListener.Calls().empty(); }));
    EXPECT_EQ(mListener.Calls().front(), "loaded");
    EXPECT_TRUE(mListener.AllOnMessageThread());
}

TEST_F(PresetManagerTest, SynchronousLoadsAndConversionsDuringALoad)
{
    mController.SetLive(kCutoff, ParamValue(0.4f));
    const std::string path = SaveLive("Sync");
    mController.SetLive(kCutoff, ParamValue(0.8f));

    std::vector<bool> conversions;
    mListener.mOnLoaded = [&]
    {
        if (conversions.empty())
        {
            conversions.push_back(mManager->ConvertToSingle(2));
        }
    };
    const testsupport::LogCapture log("preset debug\naudio_engine debug\n");
    Info info = Request(path, 0, 0);
    info.mMarkModified = true;
    mManager->LoadPreset(info);
    // Done on return: values written to the live set, preset current, "PresetLoading" raised and lowered.
    EXPECT_FLOAT_EQ(mController.Live(kCutoff), 0.4f);
    EXPECT_EQ(mManager->GetCurrentPresetPath(), path);
    EXPECT_TRUE(mManager->IsCurrentPresetModified());
    EXPECT_EQ(mController.mCommits, 1);
    EXPECT_EQ(conversions, std::vector<bool>{false});
    EXPECT_EQ(log.CountContaining("Cannot come back to single during a preset load"), 1u);
    EXPECT_EQ(log.CountContaining("[Controller] set param PresetLoading to 1"), 1u);
    EXPECT_EQ(log.CountContaining("[Controller] set param PresetLoading to 0"), 1u);
    EXPECT_FLOAT_EQ(mController.Live(kLoading), 0.0f);
    mListener.mOnLoaded = nullptr;
    EXPECT_TRUE(mManager->ConvertToSingle(2));
    EXPECT_TRUE(mManager->ConvertToMulti());
}

TEST_F(PresetManagerTest, PresetsOfNewerInstrumentVersionsAreRefused)
{
    struct SCase
    {
        const char* mPresetVersion;
        const char* mInstrumentVersion;
        bool mLoads;
    };
    const std::vector<SCase> cases{
        {"2.1", "2.0.9", false},
        {"1.9", "2.0", true},
        {"2.0.5", "2.0.1", true},
        {"9.9", "", true},
    };
    auto& set = InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(kInstrument);
    for (const SCase& c : cases)
    {
        set.SetInstrumentVersionGenerated(c.mInstrumentVersion);
        PresetData data;
        data.mId.mName = "V";
        data.mId.mInstrumentId = static_cast<int32_t>(kInstrument);
        data.mId.mInstrumentVersion = c.mPresetVersion;
        mController.mInstruments[0] = 0; // no upgrade and no values: only the version decides
        const int commits = mController.mCommits;
        EXPECT_EQ(mManager->Load(data, Info{}), c.mLoads) << c.mPresetVersion << " on " << c.mInstrumentVersion;
        EXPECT_EQ(mController.mCommits, commits + (c.mLoads ? 1 : 0));
    }
}

TEST_F(PresetManagerTest, OutdatedAndOverlappingStepTwosChangeNothing)
{
    mController.SetLive(kCutoff, ParamValue(0.2f));
    const std::string first = SaveLive("First");
    const std::string second = SaveLive("Second");

    // A step two whose request is no longer the loader's current one.
    mManager->LoadPreset(Request(second, 0, 0));
    PresetManager::SStep2Task stale;
    stale.mData.mId.mName = "First";
    stale.mInfo = Request(first, 0, 1);
    stale.mAsync = 1;
    EXPECT_TRUE(mManager->LoadPresetStep2(stale));
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mName, "Second");

    // A load asked for on the message thread while a step two is outstanding returns at once.
    mManager->LoadPreset(Request(first, 0, 1));
    for (int i = 0; i < 2000 && !mManager->IsStep2Pending(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(mManager->IsStep2Pending());
    const size_t applied = mController.AppliedCount();
    PresetData other;
    EXPECT_TRUE(mManager->Load(other, Info{}));
    EXPECT_EQ(mController.AppliedCount(), applied);
    ASSERT_TRUE(PumpUntil([&] { return mManager->GetCurrentPreset().mId.mName == "First"; }));
}

TEST_F(PresetManagerTest, LoadingStateOfParts)
{
    mManager->SetPresetLoading(true, 1);
    EXPECT_TRUE(mController.IsLoading());
    EXPECT_EQ(mController.mUndoOpened, 1);
    EXPECT_TRUE(mController.mMessages.empty());
    mController.mRestoring = true;
    mManager->SetPresetLoading(false, 0);
    EXPECT_FALSE(mController.IsLoading());
    EXPECT_EQ(mController.mUndoPushed, 1);
    EXPECT_TRUE(mController.mMessages.empty());
    mController.mRestoring = false;
    mManager->SetPresetLoading(true, 0);
    EXPECT_EQ(mController.mMessages.size(), 1u);
    EXPECT_FLOAT_EQ(mController.Live(kLoading), 1.0f);
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mInstrumentId, 106);
}
