#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/tests/PresetTestSupport.h"
#include "wrapperlib/src/VST3/UndoHistory.h"

#include <gtest/gtest.h>

using namespace presettest;
using Quorvel::JuceQuorvelLib::PresetDataId;

namespace
{
constexpr uint32_t kListInstrument = 7202;
constexpr uint32_t kFilterDisplayId = kInternalParamBit + 40;

// The controller stand-in with the services the manager routes to.
class ServicesController : public FakeController, public IPresetServicesLink
{
public:
    Undo::UndoSystem* GetUndoSystem() override { return mUndo ? &*mUndo : nullptr; }
    bool IsUndoFeatureOn() const override { return mUndo.has_value(); }
    bool GetRememberedUndoRecording() const override { return true; }
    void ClearStoredUndoState() override { ++mStoredStateCleared; }
    bool RemapParameter(uint32_t part, uint32_t macro) override
    {
        mRemaps.emplace_back(part, macro);
        return part == 0 && macro == 1;
    }
    std::optional<uint32_t> GetReservedInternalParamId(uint32_t index, uint32_t part) const override
    {
        return index == 12 && part == 0 ? std::optional<uint32_t>(kFilterDisplayId) : std::nullopt;
    }
    const ParameterDescriptor* DescribeParam(uint32_t /*id*/) const override { return &mDisplayDescriptor; }
    std::optional<float> GetPartPreferenceFloat(uint32_t part, const std::string& name) const override
    {
        const auto found = mFloats.find({part, name});
        return found != mFloats.end() ? std::optional<float>(found->second) : std::nullopt;
    }
    void SetPartPreferenceFloat(uint32_t part, const std::string& name, float value) override
    {
        mFloats[{part, name}] = value;
    }
    void SavePartPreferences(uint32_t /*part*/) override { ++mPreferenceSaves; }

    std::optional<Undo::UndoSystem> mUndo;
    int mStoredStateCleared = 0;
    std::vector<std::pair<uint32_t, uint32_t>> mRemaps;
    ParameterDescriptor mDisplayDescriptor;
    ItemList mItems;
    std::map<std::pair<uint32_t, std::string>, float> mFloats;
    int mPreferenceSaves = 0;
};

class PresetManagerServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        mManager = std::make_unique<PresetManager>(&mController);
        mManager->SetPresetBrowserController(std::make_unique<FakeBrowser>(""));
    }
    void TearDown() override
    {
        mManager.reset();
        juce::MessageManager::deleteInstance();
    }
    void MakeCurrent(const PresetData& preset) { mManager->SetCurrentPreset(preset, "/nowhere", 0); }
    static PresetData TwoPartPreset()
    {
        PresetData preset;
        preset.mId.mName = "Multi";
        preset.mId.mBank = "Bank";
        preset.mId.mInstrumentId = 60;
        preset.mId.mMode = 1;
        preset.mPartIds.resize(2);
        preset.mPartIds[0].mName = "First";
        preset.mPartIds[1].mName = "Second";
        preset.mPartIdLists.resize(2);
        preset.mValues = {{"_Slot1_A", 1.0f}, {"_Slot2_A", 2.0f}};
        return preset;
    }

    TestInstrument mInstrument;
    ServicesController mController;
    std::unique_ptr<PresetManager> mManager;
};
} // namespace

TEST_F(PresetManagerServicesTest, SingleAndMultiModesOfTheCurrentPreset)
{
    PresetData preset = TwoPartPreset();
    preset.mId.mInstrumentPart1 = 106;
    preset.mId.mInstrumentPart2 = 106;
    MakeCurrent(preset);
    ASSERT_TRUE(mManager->ConvertToSingle(2));
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mMode, 0);
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mName, "First");

    ASSERT_TRUE(mManager->ConvertToMulti());
    const PresetDataId& id = mManager->GetCurrentPreset().mId;
    EXPECT_EQ(id.mMode, 1);
    EXPECT_EQ(id.mAuxFlags[0], 1);
    EXPECT_EQ(id.mAuxFlags[1], 1);
    EXPECT_TRUE(mManager->IsCurrentPresetModified());

    EXPECT_TRUE(mManager->RemoveSlotFromCurrentPreset(2));
    EXPECT_EQ(mManager->GetCurrentPreset().mValues.count("_Slot2_A"), 0u);
    preset.mId.mBank.clear();
    MakeCurrent(preset);
    EXPECT_FALSE(mManager->RemoveSlotFromCurrentPreset(2));
    EXPECT_EQ(mManager->GetCurrentPreset().mValues.count("_Slot2_A"), 1u);
}

TEST_F(PresetManagerServicesTest, EditedSingleBecomesMultiInOneUndoStep)
{
    mController.mUndo.emplace();
    PresetData preset;
    preset.mId.mName = "Mine";
    preset.mId.mBank = "Bank";
    preset.mId.mInstrumentId = 106;
    preset.mPartIds.resize(1);
    MakeCurrent(preset);

    mManager->ConvertCurrentEditedPresetFromSingleToMulti(true);
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mMode, 1);
    EXPECT_TRUE(mManager->GetCurrentPreset().mPartIds.empty()); // this instrument has no children
    EXPECT_EQ(mController.mStoredStateCleared, 1);
    EXPECT_FALSE(mController.mUndo->IsTransactionOpen());

    mManager->ConvertCurrentEditedPresetFromMultiToSingle();
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mMode, 0);

    // An edited part of a multi-part preset gets copies of its own identity as children.
    PresetData multi = TwoPartPreset();
    multi.mPartIds[1].mInstrumentId = 13;
    MakeCurrent(multi);
    mManager->SetEditedPart(2);
    mManager->ConvertCurrentEditedPresetFromSingleToMulti(false);
    const PresetData& current = mManager->GetCurrentPreset();
    EXPECT_EQ(current.mPartIds[1].mMode, 1);
    ASSERT_EQ(current.mPartIdLists[1].size(), 12u);
    EXPECT_EQ(current.mPartIdLists[1][11].mName, "Second");
}

TEST_F(PresetManagerServicesTest, RemapOrderAndResult)
{
    PresetData preset;
    preset.mId.mInstrumentId = 106;
    MakeCurrent(preset);
    EXPECT_TRUE(mManager->RemapParameters());
    EXPECT_EQ(mController.mRemaps, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));

    mController.mRemaps.clear();
    MakeCurrent(TwoPartPreset());
    EXPECT_TRUE(mManager->RemapParameters());
    ASSERT_EQ(mController.mRemaps.size(), 12u);
    EXPECT_EQ(mController.mRemaps[0], (std::pair<uint32_t, uint32_t>{1, 0}));
    EXPECT_EQ(mController.mRemaps[2], (std::pair<uint32_t, uint32_t>{0, 0}));
    EXPECT_EQ(mController.mRemaps[11], (std::pair<uint32_t, uint32_t>{0, 3}));
}

TEST_F(PresetManagerServicesTest, HardwareFilterDisplayPosition)
{
    mController.mDisplayDescriptor.mItemList = &mController.mItems;
    const std::pair<size_t, float> table[] = {{5, 0.75f}, {1, 0.0f}, {0, 0.0f}};
    for (const auto& [count, expected] : table)
    {
        mController.mItems.mNames.assign(count, "item");
        mManager->SetHardwareFilterDisplay(3.7f);
        EXPECT_FLOAT_EQ(mController.Live(kFilterDisplayId), expected) << count;
        EXPECT_EQ(mController.mMessages.back().first, 2);
    }
}

TEST_F(PresetManagerServicesTest, ParameterValueTexts)
{
    ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kListInstrument);
    ParameterDescriptor list;
    list.mName = "Mode";
    list.mDisplayName = "Play Mode";
    list.mIsList = true;
    ItemList* items = set.CreateItemList();
    items->mNames = {"a", "b", "c"};
    ItemList* oldItems = set.CreateItemList();
    oldItems->mNames = {"old a", "old b"};
    list.mItemList = items;
    list.mVersionedVariants.emplace_back("1.0.0").mItemList = oldItems;
    list.mVersionedVariants.emplace_back("2.0.0").mItemList = items;
    set.AddVstDescriptor(list);
    ParameterDescriptor level;
    level.mName = "Level";
    level.mDisplayName = "Output";
    level.mValueMapping = ValueMapping(1, 2, 0.0f, 20.0f);
    set.AddVstDescriptor(level);

    const VersionNumber current{2, 0, 0};
    EXPECT_EQ(mManager->DescribeParameterValue(kListInstrument, "Mode", 1.0f, current),
              (std::pair<std::string, std::string>{"Play Mode", "c"}));
    EXPECT_EQ(mManager->DescribeParameterValue(kListInstrument, "Mode", 0.34f, current).second, "b");
    EXPECT_EQ(mManager->DescribeParameterValue(kListInstrument, "Mode", 0.9f, VersionNumber{1, 5, 0}).second, "old b");
    EXPECT_EQ(mManager->DescribeParameterValue(kListInstrument, "Level", 0.5f, current),
              (std::pair<std::string, std::string>{"Output", "10"}));
    EXPECT_EQ(mManager->DescribeParameterValue(kListInstrument, "Unknown", 0.5f, current),
              (std::pair<std::string, std::string>{"Unknown", "0.500000"}));
    EXPECT_EQ(mManager->GetParameterDisplayName(kListInstrument, "Level"), "Output");
    EXPECT_EQ(mManager->GetParameterDisplayName(9999, "Level"), "Level");
    EXPECT_EQ(mManager->GetParamNameFromDisplayName("Cutoff display"), "Cutoff");
    EXPECT_EQ(mManager->GetParamNameFromDisplayName("nothing"), "");
    InstrumentParamDescArray::GetInstance()->RemoveInstrument(kListInstrument);
}

TEST_F(PresetManagerServicesTest, EditsOfASinglePresetPlayerPresetMakeItMulti)
{
    PresetData preset;
    preset.mId.mInstrumentId = 60;
    MakeCurrent(preset);
    mManager->NotifyPresetEdited(1000001, 1, 0); // a part-1 parameter
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mMode, 0);
    mManager->NotifyPresetEdited(3, 0, 0);
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mMode, 1);

    EXPECT_TRUE(PresetManager::IsInstrument172Or431(172));
    EXPECT_TRUE(PresetManager::IsInstrument172Or431(431));
    EXPECT_FALSE(PresetManager::IsInstrument172Or431(106));
}

TEST_F(PresetManagerServicesTest, PartPreferences)
{
    float value = 7.0f;
    EXPECT_FALSE(mManager->GetSlotExtraFloat("GUI Size", value, 0));
    EXPECT_EQ(value, 7.0f);
    mManager->SetSlotExtraFloat("GUI Size", true, 0, 1.5f);
    EXPECT_TRUE(mManager->GetSlotExtraFloat("GUI Size", value, 0));
    EXPECT_EQ(value, 1.5f);
    EXPECT_EQ(mController.mPreferenceSaves, 1);
    std::string text = "kept";
    EXPECT_FALSE(mManager->GetSlotExtraText("Skin", text, 0));
    EXPECT_EQ(text, "kept");
}
