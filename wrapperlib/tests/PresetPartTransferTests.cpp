// Presets moved into and out of single parts (the "tmp" writers, a preset loaded into one child of the edited part),
// the parameter questions the manager forwards to its wrapper, and the controller services the plug-in's manager
// routes to the controller.

#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/src/Preset/PresetSaving.h"
#include "jucequorvellib/tests/PresetTestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/UndoHistory.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace presettest;
using BaseManager = Quorvel::JuceQuorvelLib::IPresetManager;
using Quorvel::JuceQuorvelLib::PresetDataId;

namespace
{
// An instrument with one parameter per child: "Child0" has child index 0, "Child1" child index 1.
constexpr uint32_t kChildInstrument = 7203;
constexpr uint32_t kChild0 = 0;
constexpr uint32_t kChild1 = 1;

class ChildInstrument
{
public:
    ChildInstrument()
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kChildInstrument);
        for (int32_t child = 0; child < 2; ++child)
        {
            ParameterDescriptor descriptor;
            descriptor.mName = "Child" + std::to_string(child);
            descriptor.mDisplayName = descriptor.mName;
            descriptor.mDefaultValue = ParamValue(0.5f);
            // Only child 0 may be assigned to a MIDI controller.
            descriptor.mFlags =
                child == 0 ? ParamFlags::kDefault : ParamFlags::eSavedInState | ParamFlags::eSavedInPreset;
            descriptor.mSingleId = child;
            set.AddVstDescriptor(descriptor);
        }
    }
    ~ChildInstrument() { InstrumentParamDescArray::GetInstance()->RemoveInstrument(kChildInstrument); }
    ChildInstrument(const ChildInstrument&) = delete;
    ChildInstrument& operator=(const ChildInstrument&) = delete;
};

// A browser that finds preset files by name below one folder.
class FolderBrowser : public FakeBrowser, public Quorvel::JuceQuorvelLib::IPresetSaveBrowser
{
public:
    explicit FolderBrowser(const std::string& folder) : FakeBrowser(folder + "/presets.db"), mFolder(folder) {}
    void AddOrUpdatePreset(const PresetData& /*preset*/, const std::string& /*path*/, uint64_t /*time*/) override {}
    void RefreshPresetList(bool /*makeCurrent*/) override {}
    std::string FindPresetFilePath(const PresetDataId& id) override
    {
        const std::string path = mFolder + "/Bank/" + id.mName;
        return std::filesystem::exists(path) ? path : std::string();
    }

private:
    std::string mFolder;
};

// The controller stand-in with an undo system (every parameter message becomes an undoable change) and the services
// the manager routes, recorded.
class RoutingController : public FakeController, public IPresetServicesLink
{
public:
    void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value) override
    {
        FakeController::OnEngineMessage(origin, id, value);
        mUndo.AddLambdaChange([] { return true; }, [] { return true; }, "value");
    }
    Undo::UndoSystem* GetUndoSystem() override { return &mUndo; }
    bool StartPresetPackDownload(int32_t productId, const std::string& destination, const std::string& content) override
    {
        mCalls.push_back("download " + std::to_string(productId) + " " + destination + " " + content);
        return true;
    }
    void UpdatePurchasablePacks(bool reload, bool notify) override
    {
        mCalls.push_back("packs " + std::to_string(reload) + std::to_string(notify));
    }
    void ShowNks2Viewer() override { mCalls.emplace_back("nks"); }
    void ReloadCurrentSlotMappings(uint32_t slot, std::optional<uint64_t> block) override
    {
        mCalls.push_back("mappings " + std::to_string(slot) + " " + std::to_string(block.value_or(99)));
    }
    bool ApplyStateFromPresetData(PresetData& data) override
    {
        mCalls.push_back("state " + data.mId.mName);
        return true;
    }
    bool LoadParameterFile(int32_t instrumentId) override
    {
        mCalls.push_back("parameters " + std::to_string(instrumentId));
        return true;
    }
    void SetHardwareScreenText(const std::string& text) override { mCalls.push_back("screen " + text); }
    void PlayPreviewUrl(const std::string& url) override { mCalls.push_back("preview " + url); }

    Undo::UndoSystem mUndo;
    std::vector<std::string> mCalls;
};

class PresetPartTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        mController.mInstruments[0] = kChildInstrument;
        mManager = std::make_unique<PresetManager>(&mController);
        mManager->SetPresetBrowserController(std::make_unique<FolderBrowser>(mFolder.Path()));
    }
    void TearDown() override
    {
        mManager.reset();
        juce::MessageManager::deleteInstance();
    }
    std::string Tmp() const { return mFolder.Path() + "/tmp"; }
    static PresetData Read(const std::string& path)
    {
        PresetData preset;
        EXPECT_TRUE(PresetData::ReadPresetFile(path, preset, 0)) << path;
        return preset;
    }
    static PresetData TwoPartPreset()
    {
        PresetData preset;
        preset.mId.mName = "Multi";
        preset.mId.mBank = "Bank";
        preset.mId.mInstrumentId = 60;
        preset.mId.mMode = 1;
        preset.mId.mInstrumentPart1 = 106;
        preset.mId.mInstrumentPart2 = 106;
        preset.mPartIds.resize(2);
        preset.mPartIds[0].mName = "First";
        preset.mPartIds[0].mBank = "Bank";
        preset.mPartIds[0].mInstrumentId = 106;
        preset.mPartIds[1].mName = "Second";
        preset.mPartIds[1].mBank = "Bank";
        preset.mPartIds[1].mInstrumentId = 106;
        preset.mPartIdLists.resize(2);
        preset.mValues = {{"_Slot1_Cutoff", 0.1f}, {"_Slot2_Cutoff", 0.2f}};
        return preset;
    }

    testsupport::TempDir mFolder{"tessaro_partransfer"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mFolder.Path()};
    testsupport::ScopedEnv mHome{"HOME", mFolder.Path()};
    ChildInstrument mInstrument;
    RoutingController mController;
    std::unique_ptr<PresetManager> mManager;
};
} // namespace

TEST_F(PresetPartTransferTest, TemporaryWritersPlaceFilesBelowTheTemporaryFolder)
{
    PresetData record;
    record.mId.mName = "Kept";
    record.mId.mBank = "Bank";
    record.mId.mInstrumentId = kChildInstrument;
    record.mValues = {{"Child0", 0.75f}};
    std::string path;
    ASSERT_TRUE(mManager->WritePresetToTemporaryFile(path, record));
    EXPECT_EQ(path, Tmp() + "/Bank/Kept");
    EXPECT_FLOAT_EQ(Read(path).mValues.at("Child0"), 0.75f);

    // One part of a preset file becomes a single preset of that part.
    const std::string source = WritePreset(mFolder.Path() + "/sources", TwoPartPreset(), "Bank", "Multi");
    ASSERT_TRUE(mManager->WriteFilePartToTemporaryFile(path, 2, source, false));
    EXPECT_EQ(path, Tmp() + "/Bank/Second");
    const PresetData second = Read(path);
    EXPECT_EQ(second.mId.mMode, 0);
    EXPECT_FLOAT_EQ(second.mValues.at("Cutoff"), 0.2f);
    EXPECT_EQ(second.mValues.count("_Slot1_Cutoff"), 0u);

    // One part of the live preset, named after that part, without a bank folder.
    mManager->SetCurrentPreset(TwoPartPreset(), "/multi", 0);
    ASSERT_TRUE(mManager->WritePartPresetToTemporaryFile(path, 1));
    EXPECT_EQ(path, Tmp() + "/First");
    EXPECT_FLOAT_EQ(Read(path).mValues.at("Cutoff"), 0.1f);
}

TEST_F(PresetPartTransferTest, TemporaryWritersRefuseWhatTheyCannotPlace)
{
    std::string path = "stale";
    EXPECT_FALSE(mManager->WriteFilePartToTemporaryFile(path, 1, mFolder.Path() + "/missing", false));
    EXPECT_TRUE(path.empty());

    // A part the preset does not have cannot be taken out of it.
    PresetData single = TwoPartPreset();
    single.mPartIds.resize(1);
    single.mPartIdLists.resize(1);
    mManager->SetCurrentPreset(single, "/single", 0);
    EXPECT_FALSE(mManager->WritePartPresetToTemporaryFile(path, 2));

    const std::vector<std::pair<std::string, std::string>> unsafe = {
        {"Bank", "../Escape"}, {"..", "Escape"}, {"a/b", "Escape"}, {"Bank", ""}, {"", "Escape"}};
    for (const auto& [bank, name] : unsafe)
    {
        PresetData record;
        record.mId.mBank = bank;
        record.mId.mName = name;
        EXPECT_FALSE(mManager->WritePresetToTemporaryFile(path, record)) << bank << "/" << name;
    }
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path() + "/Escape"));
    EXPECT_FALSE(std::filesystem::exists(Tmp() + "/Escape"));
}

TEST_F(PresetPartTransferTest, RelativePresetsFolderIsNotTheWorkingFolder)
{
    std::filesystem::create_directories(mFolder.Path() + "/Quorvel/Presets");
    const std::string root = PresetData::GetPresetsFolder();
    if (root.rfind(mFolder.Path(), 0) != 0)
    {
        GTEST_SKIP() << "the presets root is outside the test folder: " << root;
    }
    for (const std::string database : {"presets.db", "", "relative/presets.db"})
    {
        mManager->SetPresetBrowserController(std::make_unique<FakeBrowser>(database));
        EXPECT_EQ(mManager->GetTemporaryFolder(), root + "/tmp") << database;
    }
    PresetData record;
    record.mId.mName = "Scratch";
    record.mId.mBank = "Bank";
    std::string path;
    ASSERT_TRUE(mManager->WritePresetToTemporaryFile(path, record));
    EXPECT_EQ(path, root + "/tmp/Bank/Scratch");
}

TEST_F(PresetPartTransferTest, PresetLoadedIntoOneChildAppliesOnlyThatChild)
{
    PresetData stored;
    stored.mId.mInstrumentId = kChildInstrument;
    stored.mValues = {{"Child0", 0.9f}, {"Child1", 0.8f}};
    WritePreset(mFolder.Path(), stored, "Bank", "Source");

    PresetData current;
    current.mId.mName = "Current";
    current.mId.mBank = "Bank";
    current.mId.mInstrumentId = kChildInstrument;
    current.mPartIds.resize(2);
    mManager->SetCurrentPreset(current, "/current", 0);
    mController.SetLive(kChild0, ParamValue(0.1f));
    mController.SetLive(kChild1, ParamValue(0.1f));

    PresetDataId id;
    id.mName = "Source";
    id.mInstrumentId = kChildInstrument;
    mManager->LoadPresetOnPart(id, -1, 1);
    EXPECT_FLOAT_EQ(mController.Live(kChild0), 0.1f);
    EXPECT_FLOAT_EQ(mController.Live(kChild1), 0.8f);
    EXPECT_EQ(mManager->GetCurrentPreset().mPartIds[1].mName, "Source");
    EXPECT_TRUE(mManager->GetCurrentPreset().mPartIds[0].mName.empty());
    // One undo step, named after the destination child counted from one; the loading state is over.
    EXPECT_FALSE(mController.mUndo.IsTransactionOpen());
    ASSERT_EQ(mController.mUndo.GetTransactionCount(), 1);
    EXPECT_EQ(mController.mUndo.GetTransactionName(1), "Single 2 Load : Source");
    EXPECT_FALSE(mController.IsLoading());

    // A destination beyond the child list still applies the values and leaves the list alone.
    mController.SetLive(kChild0, ParamValue(0.1f));
    mManager->LoadPresetOnPart(id, -1, 0);
    EXPECT_FLOAT_EQ(mController.Live(kChild0), 0.9f);
    mManager->LoadPresetOnPart(id, 0, 5);
    EXPECT_EQ(mManager->GetCurrentPreset().mPartIds.size(), 2u);
}

TEST_F(PresetPartTransferTest, PresetThatCannotBeReadChangesNothing)
{
    mController.mUndo.BeginTransaction("Outer", true);
    const size_t messages = mController.mMessages.size();
    PresetDataId id;
    id.mName = "Nowhere";
    mManager->LoadPresetOnPart(id, -1, 0);
    EXPECT_EQ(mController.mMessages.size(), messages);
    EXPECT_FALSE(mController.IsLoading());
    // A transaction the caller opened stays open.
    EXPECT_TRUE(mController.mUndo.IsTransactionOpen());
    mController.mUndo.EndTransaction(false);
}

TEST_F(PresetPartTransferTest, ParameterQuestionsGoToTheWrapper)
{
    EXPECT_EQ(mManager->GetParameterName(kChild1), "Child1");
    EXPECT_EQ(mManager->GetParameterGroupName(kChild1), "Child1");
    EXPECT_EQ(mManager->GetPartParameterIdsForCollect(0), (std::vector<uint32_t>{kChild0, kChild1}));
    mManager->GetPresetParamWrapper()->SetupForMidiAssignable();
    EXPECT_EQ(mManager->GetPartParameterIds(0, 0), (std::vector<uint32_t>{kChild0}));
    EXPECT_EQ(mManager->GetPartParameterIdsForCollect(0), (std::vector<uint32_t>{kChild0, kChild1}));

    // Without a wrapper there is nobody to ask.
    BaseManager plain;
    EXPECT_TRUE(plain.GetParameterName(kChild0).empty());
    EXPECT_TRUE(plain.GetPartParameterIds(0, 0).empty());
    EXPECT_TRUE(plain.GetPartParameterIdsForCollect(0).empty());
}

TEST_F(PresetPartTransferTest, ControllerServicesAreRoutedToTheController)
{
    EXPECT_TRUE(mManager->StartPackDownload(12, "/packs", "Pack"));
    mManager->RequestPurchasablePacks();
    mManager->ExportNKSFile();
    EXPECT_TRUE(mManager->LoadMappingForSlot(1, 7));
    PresetData record;
    record.mId.mName = "State";
    EXPECT_TRUE(mManager->ApplyPresetDataToController(record, false));
    EXPECT_FALSE(mManager->LoadParameterFile(0));
    EXPECT_TRUE(mManager->LoadParameterFile(kChildInstrument));
    mManager->SetHardwareScreenText("Hello");
    mManager->PlayPreviewUrl("https://example.invalid/a.mp3");
    EXPECT_EQ(mController.mCalls,
              (std::vector<std::string>{"download 12 /packs Pack", "packs 10", "nks", "mappings 1 7", "state State",
                                        "parameters " + std::to_string(kChildInstrument), "screen Hello",
                                        "preview https://example.invalid/a.mp3"}));
    EXPECT_EQ(mManager->GetUndoSystem(), &mController.mUndo);

    // The link's default services answer neutrally without a controller behind them.
    EXPECT_EQ(mManager->GetUndoSystemGetter(), nullptr);
    EXPECT_EQ(mManager->GetCurrentPresetData().mId.mName, PresetData().mId.mName);
    EXPECT_FALSE(mManager->GetControllerExtensionA());
    EXPECT_EQ(mManager->GetControllerExtensionB(), nullptr);
    EXPECT_EQ(mManager->GetControllerExtensionC(), nullptr);
}

TEST(PresetManagerWithoutController, ServicesAnswerNeutrally)
{
    juce::MessageManager::getInstance();
    {
        PresetManager manager(nullptr);
        PresetData record;
        EXPECT_FALSE(manager.StartPackDownload(12, "/packs", "Pack"));
        EXPECT_FALSE(manager.LoadMappingForSlot(0, std::nullopt));
        EXPECT_FALSE(manager.ApplyPresetDataToController(record, true));
        EXPECT_FALSE(manager.LoadParameterFile(106));
        EXPECT_EQ(manager.GetUndoSystem(), nullptr);
        EXPECT_EQ(manager.GetUndoSystemGetter(), nullptr);
        EXPECT_EQ(manager.GetCurrentPresetData().mId.mType, PresetData().mId.mType);
        manager.RequestPurchasablePacks();
        manager.ExportNKSFile();
        manager.SetHardwareScreenText("text");
        manager.PlayPreviewUrl("url");
    }
    // The base manager's neutral answers.
    BaseManager base;
    PresetData record;
    EXPECT_TRUE(base.LoadMappingForSlot(0, std::nullopt));
    EXPECT_TRUE(base.ApplyPresetDataToController(record, true));
    EXPECT_FALSE(base.LoadParameterFile(106));
    EXPECT_FALSE(base.StartPackDownload(1, "/x", "y"));
    EXPECT_EQ(base.GetUndoSystem(), nullptr);
    juce::MessageManager::deleteInstance();
}

namespace
{
class LinkedController : public BaseController
{
public:
    LinkedController()
    {
        mSlotStates[0].mInstrumentId = kInstrument;
        GetMainSlot(0).SetInstrument(kInstrument);
        InitPartParamIdCache(0, 0);
    }
};
} // namespace

TEST(PresetManagerBoundToTheController, ServicesReachTheController)
{
    juce::MessageManager::getInstance();
    testsupport::TempDir folder("tessaro_partransfer_linked");
    testsupport::ScopedEnv root("TESSARO_DATA_ROOT", folder.Path());
    testsupport::ScopedEnv home("HOME", folder.Path());
    {
        TestInstrument instrument;
        LinkedController controller;
        BaseControllerPresetLink link(controller);
        auto owned = std::make_unique<PresetManager>(&link);
        PresetManager& manager = *owned;
        manager.SetPresetBrowserController(std::make_unique<FakeBrowser>(folder.Path() + "/presets.db"));
        controller.SetPresetManager(std::move(owned));

        EXPECT_EQ(manager.GetUndoSystemGetter(), static_cast<IUndoSystemGetter*>(&controller));
        EXPECT_EQ(manager.GetUndoSystem(), &controller.GetUndoSystem());
        // The live values as the controller's preset manager collects them.
        controller.OnEngineMessage(2, kCutoff, ParamValue(0.3f));
        EXPECT_FLOAT_EQ(manager.GetCurrentPresetData().mValues.at("Cutoff"), 0.3f);
        // No store, no hardware, no preview streamer, no parameter file: refused or nothing happens.
        EXPECT_FALSE(manager.StartPackDownload(12, folder.Path() + "/packs", "Pack"));
        EXPECT_FALSE(manager.LoadParameterFile(kInstrument));
        manager.SetHardwareScreenText("Hello");
        manager.PlayPreviewUrl("https://example.invalid/a.mp3");
        EXPECT_TRUE(manager.LoadMappingForSlot(0, std::nullopt));
        controller.SetPresetManager(nullptr);
    }
    juce::MessageManager::deleteInstance();
}
