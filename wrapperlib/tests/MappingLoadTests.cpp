#include "wrapperlib/src/Macros/MacroContentPanel.h"
#include "wrapperlib/src/Macros/ParamMappingMgr.h"
#include "wrapperlib/src/Macros/ParamSelector.h"

#include "basictools/Resources.h"
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "basictools/params/ParameterDescriptors.h"

#include "wrapperlib/tests/TestDescriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Quorvel::WrapperLib;
using Quorvel::JuceQuorvelLib::PresetData;

namespace
{

constexpr uint32_t kInstrument = 45;
constexpr uint32_t kMacroCount = 2;
constexpr uint32_t kMappingsPerMacro = 2;
constexpr uint32_t kPoints = 4;
constexpr uint32_t kMappedSlots = 4;

// Two macros with two mapping slots each and their companions (amount, envelope index, X0..X3, Y0..Y3, base, total,
// min, max), the four slots of the "__Mapped__" family, three targets and the edited-macro selector.
enum Companion : uint32_t
{
    eAmount = 0,
    eEnvIndex = 1,
    eX0 = 2,
    eY0 = eX0 + kPoints,
    eBase = eY0 + kPoints,
    eTotal,
    eMin,
    eMax,
    eCompanionCount
};
constexpr uint32_t Macro(uint32_t m)
{
    return m;
}
constexpr uint32_t SlotParam(uint32_t m, uint32_t j)
{
    return kMacroCount + m * kMappingsPerMacro + j;
}
constexpr uint32_t kFirstCompanion = kMacroCount + kMacroCount * kMappingsPerMacro;
constexpr uint32_t Param(uint32_t m, uint32_t j, uint32_t role)
{
    return kFirstCompanion + (m * kMappingsPerMacro + j) * eCompanionCount + role;
}
constexpr uint32_t kFirstMapped = kFirstCompanion + kMacroCount * kMappingsPerMacro * eCompanionCount;
constexpr uint32_t kCutoff = kFirstMapped + kMappedSlots;
constexpr uint32_t kReso = kCutoff + 1;
constexpr uint32_t kSwitch = kCutoff + 2;
constexpr uint32_t kMacroEdited = kCutoff + 3;
constexpr uint32_t kTab = kCutoff + 4;
constexpr uint32_t kButton1 = kCutoff + 5;
constexpr uint32_t kSplit = kCutoff + 8;
constexpr uint32_t kKnob = kCutoff + 9;
constexpr uint32_t kParamCount = kCutoff + 10;

const char* const kMappingFile = R"(<rootnode>
  <param name="__Mapped__" dest_slot="current"><dest name="Cutoff"/><dest name="Reso"/></param>
  <defaultmappingmacro name="defaults">
    <macro name="Bright"><dest name="Cutoff" env_step1="0" env_step2="0.5" env_step3="1"/>
      <dest name="Reso" min="0.2" max="0.8"/></macro>
  </defaultmappingmacro>
</rootnode>)";

class Controller final : public IMappingController
{
public:
    Controller()
    {
        const ParameterDescriptors& set =
            InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(kInstrument);
        int32_t index = 0;
        for (const ParameterDescriptor& descriptor : set.GetVstDescriptors())
        {
            Add(static_cast<uint32_t>(index++), descriptor);
        }
    }
    void Add(uint32_t id, const ParameterDescriptor& descriptor)
    {
        mParams[id] = std::make_unique<InternalParam>(static_cast<int32_t>(id), descriptor.mName, descriptor.mIsList,
                                                      descriptor.mItemList, "", 0.0f, nullptr);
    }
    ParamInterface* FindParam(uint32_t id) override
    {
        const auto it = mParams.find(id);
        return it == mParams.end() ? nullptr : it->second.get();
    }
    const ParameterDescriptor& DescribeParam(uint32_t id) const override
    {
        const ParameterDescriptors& set =
            InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(kInstrument);
        const uint32_t local = id % 1000000;
        return local < set.GetVstDescriptors().size() ? set.GetDescriptor(static_cast<int32_t>(local))
                                                      : set.GetDefaultDescriptor();
    }
    void WriteParam(int32_t changeKind, uint32_t id, const ParamValue& value) override
    {
        if (auto* param = static_cast<InternalParam*>(FindParam(id)))
        {
            ParamValue copy = value;
            param->SetValue(std::move(copy), changeKind, eNotifyNone);
        }
    }
    void ApplyParamChange(int32_t kind, uint32_t id, const ParamValue& value, int32_t) override
    {
        WriteParam(kind, id, value);
    }
    std::optional<uint32_t> FindReservedParamId(int32_t index) const override
    {
        switch (index)
        {
        case ReservedMappingParams::eMacroEdited:
            return kMacroEdited;
        case ReservedMappingParams::eMapControllerTab:
            return kTab;
        case ReservedMappingParams::eControllerTabSelect1:
            return kButton1;
        case ReservedMappingParams::eSplitPointMode:
            return kSplit;
        default:
            return std::nullopt;
        }
    }
    std::optional<uint32_t> FindReservedInternalParamId(int32_t) const override { return std::nullopt; }
    void Listen(uint32_t id, IParamListener&) override { mListened.insert(id); }
    void SetParamTitle(uint32_t, const std::string&) override {}
    void BeginEdit(int32_t, uint32_t) override {}
    void EndEdit(int32_t, uint32_t) override {}
    int32_t GetEditedParamId() const override { return -1; }
    const PresetData* GetCurrentPreset() const override { return &mPreset; }
    BrowserPartSelection SelectBrowserPart(int32_t browserSlot, uint32_t index) override
    {
        mBrowserCalls.emplace_back(browserSlot, index);
        return mBrowser;
    }

    float Get(uint32_t id) { return FindParam(id)->GetValue().GetFloat(); }
    void Set(uint32_t id, float value) { WriteParam(0, id, ParamValue(value)); }
    int32_t Target(uint32_t id)
    {
        int32_t target = 0;
        std::memcpy(&target, FindParam(id)->GetValue().GetBytes(), sizeof(target));
        return target;
    }
    void SetTarget(uint32_t id, int32_t target) { WriteParam(0, id, ParamValue(&target, sizeof(target))); }

    PresetData mPreset;
    std::set<uint32_t> mListened;
    BrowserPartSelection mBrowser = BrowserPartSelection::eSelected;
    std::vector<std::pair<int32_t, uint32_t>> mBrowserCalls;

private:
    std::map<uint32_t, std::unique_ptr<InternalParam>> mParams;
};

class MappingLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        wrappertest::MacroDescriptorBuilder builder(set, {"a", "b", "c", "d"});
        ItemList* two = set.CreateItemList();
        two->mNames = {"off", "on"};
        auto add = [&builder](const std::string& name, uint64_t roles, const std::string& mappable = {})
        { return builder.Add(name, roles, mappable); };
        builder.AddMacros(kMacroCount, kMappingsPerMacro, kPoints);
        for (uint32_t i = 0; i < kMappedSlots; ++i)
        {
            add("__Mapped__" + std::to_string(i), MappingRoles::eMappingParam);
        }
        add("Cutoff", 0);
        add("Reso", 0);
        add("Switch", 0);
        ParameterDescriptor* edited = add("Macro Edited", 0);
        edited->mIsList = true;
        edited->mItemList = two;
        add("MapControllerTab", 0);
        for (const char* name :
             {"ControllerTabSelect1", "ControllerTabSelect2", "ControllerTabSelect3", "SplitPointMode"})
        {
            add(name, 0);
        }
        ParameterDescriptor* knob = add("Knob", MappingRoles::eMappable);
        knob->mMappingParam = "__Mapped__3";
        ASSERT_EQ(set.GetVstDescriptors().size(), kParamCount);

        Quorvel::Resources::GetInstance()->SetResourcesFolder(mFolder.Path());
        mFolder.Write("mapping.pref.xml", kMappingFile);
        mController = std::make_unique<Controller>();
        mController->mPreset.mId.mInstrumentId = static_cast<int32_t>(kInstrument);
        for (uint32_t m = 0; m < kMacroCount; ++m)
        {
            for (uint32_t j = 0; j < kMappingsPerMacro; ++j)
            {
                mController->SetTarget(SlotParam(m, j), -1);
            }
        }
        for (uint32_t i = 0; i < kMappedSlots; ++i)
        {
            mController->SetTarget(kFirstMapped + i, -1);
        }
        mManager = std::make_unique<ParamMappingMgr>(mController.get(), nullptr, nullptr);
        ASSERT_TRUE(mManager->Init(nullptr, kInstrument));
        ASSERT_TRUE(mManager->InitializeSlot(0, kInstrument, {kInstrument}));
        mManager->ActivatePendingSlot(0);
        mController->Set(kCutoff, 0.3f);
        mController->Set(kReso, 0.9f);
    }
    void TearDown() override
    {
        mManager.reset();
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }

    const FamilyState& Family(const std::string& name) { return mManager->GetSlotState(0).families.at(name); }

    testsupport::TempDir mFolder{"tessaro_mapping_load"};
    std::unique_ptr<Controller> mController;
    std::unique_ptr<ParamMappingMgr> mManager;
};

} // namespace

TEST_F(MappingLoad, OldPresetNumberingIsConvertedOnlyForOlderMultiPresets)
{
    struct Case
    {
        int32_t mode;
        std::string version;
        bool converted;
    };
    const Case cases[] = {{1, "5.1.9", true}, {1, "", true}, {1, "5.2.0", false}, {0, "5.1.9", false}};
    const ParameterDescriptor& plain = InstrumentParamDescArray::GetInstance()
                                           ->GetInstrumentDescriptors(kInstrument)
                                           .GetDescriptor(static_cast<int32_t>(kCutoff));
    for (const uint32_t id : {60005u, 120000u, 180000u, 1000005u, 2000000u})
    {
        mController->Add(id, plain);
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version + " mode " + std::to_string(c.mode));
        mController->mPreset.mId.mMode = c.mode;
        mController->mPreset.mId.mPDVersionLast = c.version;
        const int32_t stored[kMappedSlots] = {60005, 120000, 180000, 3000000};
        for (uint32_t i = 0; i < kMappedSlots; ++i)
        {
            mController->SetTarget(kFirstMapped + i, stored[i]);
        }
        testsupport::LogCapture log("common error\n");
        mManager->TakeMappingsDirty();
        mManager->LoadCurrentSlot(2, false, false, false, 0, std::nullopt);

        const int32_t expected[kMappedSlots] = {c.converted ? 1000005 : 60005, c.converted ? 2000000 : 120000, 180000,
                                                -1};
        for (uint32_t i = 0; i < kMappedSlots; ++i)
        {
            EXPECT_EQ(mController->Target(kFirstMapped + i), expected[i]) << i;
            EXPECT_EQ(Family("__Mapped__").targetIds[i], expected[i]) << i;
        }
        EXPECT_EQ(log.CountContaining("Incorrect mapped id 3000000 on slot 0 mapping_family __Mapped__ idx 3"), 1u);
        EXPECT_TRUE(mManager->TakeMappingsDirty());
        EXPECT_EQ(mController->mListened.count(static_cast<uint32_t>(expected[0])), 1u);
    }
}

TEST_F(MappingLoad, HardwareDefaultsFillKnownEntriesAndMarkTheOthers)
{
    mController->SetTarget(kFirstMapped, static_cast<int32_t>(kSwitch));
    // Without the reload flag the stored mapping stays, and a target the family does not offer is remembered.
    mManager->LoadCurrentSlot(2, false, false, false, 0, std::nullopt);
    EXPECT_EQ(mController->Target(kFirstMapped), static_cast<int32_t>(kSwitch));
    EXPECT_EQ(Family("__Mapped__").unknownTargetNames, std::set<std::string>{"Switch"});

    // With it the family's entries are applied; slots beyond the entries stay unmapped.
    mController->SetTarget(kFirstMapped + 2, static_cast<int32_t>(kSwitch));
    mManager->LoadCurrentSlot(2, true, false, false, 0, std::nullopt);
    EXPECT_EQ(mController->Target(kFirstMapped), static_cast<int32_t>(kCutoff));
    EXPECT_EQ(mController->Target(kFirstMapped + 1), static_cast<int32_t>(kReso));
    EXPECT_EQ(Family("__Mapped__").targetIds[1], static_cast<int32_t>(kReso));
    EXPECT_EQ(Family("__Mapped__").targetIds[2], static_cast<int32_t>(kSwitch));
}

TEST_F(MappingLoad, MacroDefaultsSetTargetsEnvelopesRangesAndClearMacrosWithoutDefaults)
{
    mController->Set(Macro(1), 0.7f);
    mController->SetTarget(SlotParam(1, 0), static_cast<int32_t>(kSwitch));
    // A second macro already driving the default target loses it.
    mController->SetTarget(SlotParam(1, 1), static_cast<int32_t>(kCutoff));
    mManager->SyncTargetIdsFromSlotParams(0);
    testsupport::LogCapture log("macro error\n");

    mManager->LoadCurrentSlot(2, false, true, false, 0, std::nullopt);

    EXPECT_EQ(mController->Target(SlotParam(0, 0)), static_cast<int32_t>(kCutoff));
    EXPECT_EQ(mController->Target(SlotParam(0, 1)), static_cast<int32_t>(kReso));
    // Step list 0, 0.5, 1: the last step is held, the index names the three segments.
    const float xs[] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    const float ys[] = {0.0f, 0.5f, 1.0f, 1.0f};
    for (uint32_t q = 0; q < kPoints; ++q)
    {
        EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eX0 + q)), xs[q]) << q;
        EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eY0 + q)), ys[q]) << q;
    }
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eEnvIndex)), 3.0f / kPoints);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eTotal)), 0.3f);
    // Range 0.2..0.8 widened to hold the target's value 0.9.
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 1, eMin)), 0.2f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 1, eMax)), 0.9f);

    EXPECT_EQ(log.CountContaining("Safety handling of parameters shared between multiple macros"), 1u);
    EXPECT_EQ(mController->Target(SlotParam(1, 0)), -1);
    EXPECT_EQ(mController->Target(SlotParam(1, 1)), -1);
    EXPECT_FLOAT_EQ(mController->Get(Macro(1)), 0.0f);
    EXPECT_EQ(mController->mListened.count(kCutoff), 1u);
}

TEST_F(MappingLoad, OnlyBlockReappliesOneMacroAndKeepsTheCurrentSlot)
{
    mController->SetTarget(SlotParam(0, 0), static_cast<int32_t>(kSwitch));
    mController->SetTarget(SlotParam(1, 0), static_cast<int32_t>(kReso));
    mManager->mCurrentSlot = 2;
    mManager->LoadCurrentSlot(2, false, false, false, 0, uint64_t{1});
    EXPECT_EQ(mManager->mCurrentSlot, 2u);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), static_cast<int32_t>(kSwitch));
    EXPECT_EQ(Family(MacroFamilyName(0)).targetIds[0], static_cast<int32_t>(kSwitch));
    EXPECT_EQ(mController->Target(SlotParam(1, 0)), -1);
}

TEST_F(MappingLoad, SlotLoadFlagsFollowThePresetKind)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        bool factory;
        bool restored;
        std::string versionFirst;
        bool macroInUse;
        uint32_t slot;
        int32_t changedSlot;
        bool hw, macros, odd;
    };
    const Case cases[] = {
        {"user single with history", 0, false, false, "5.0.0", false, 0, 0, true, true, true},
        {"user single fresh", 0, false, false, "", false, 0, 0, true, false, true},
        {"macro in use", 0, false, false, "5.0.0", true, 0, 0, true, false, true},
        {"factory restored", 0, true, true, "5.0.0", false, 0, 0, true, true, false},
        {"multi other part", 1, false, false, "", false, 1, 2, false, false, true},
        {"multi changed part", 1, false, false, "", false, 1, 1, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PresetData preset;
        preset.mId.mMode = c.mode;
        preset.mId.mFactory = c.factory;
        preset.mId.mRestoredFromHostState = c.restored;
        preset.mId.mPDVersionFirst = c.versionFirst;
        const std::string prefix = c.slot == 0 ? "" : "_Slot" + std::to_string(c.slot) + "_";
        preset.mTexts[prefix + "Macro2_Mapped3"] = c.macroInUse ? std::string("\x05\0\0\0", 4) : "\xff\xff\xff\xff";
        bool hw = false;
        bool macros = false;
        bool odd = false;
        bool anyInUse = false;
        mManager->ComputeSlotLoadFlags(preset, c.changedSlot, c.slot, hw, macros, anyInUse, odd);
        EXPECT_EQ(hw, c.hw);
        EXPECT_EQ(macros, c.macros);
        EXPECT_EQ(odd, c.odd);
        EXPECT_EQ(anyInUse, c.macroInUse);
    }
}

using MappingEvents = MappingLoad;

TEST_F(MappingEvents, PartTabSelectsThePartItNames)
{
    const std::pair<float, uint32_t> cases[] = {{0.5f, 1}, {1.0f, 2}, {0.33f, 0}};
    for (const auto& [value, part] : cases)
    {
        mManager->OnParamChanged(kTab, ParamValue(value), 0);
        EXPECT_EQ(mManager->mSelectedSlot, part) << value;
        EXPECT_EQ(mManager->mCurrentSlot, part) << value;
    }
    // Kinds 4, 6 and 8 never select a part; kind 5 (the hardware controller) only holds the split point.
    for (const int32_t kind : {4, 6, 8})
    {
        mManager->OnParamChanged(kTab, ParamValue(1.0f), kind);
        EXPECT_EQ(mManager->mSelectedSlot, 0u) << kind;
    }
    mManager->OnParamChanged(kTab, ParamValue(0.9f), 5);
    EXPECT_EQ(mManager->mSelectedSlot, 0u);
    EXPECT_FLOAT_EQ(mController->Get(kSplit), 1.0f);
    EXPECT_TRUE(mManager->GetSlotState(0).hwButtonHeld);
}

TEST_F(MappingEvents, HardwareButtonsSelectOnReleaseUnlessTwoAreHeld)
{
    mController->Set(kTab, 0.0f);
    mManager->OnParamChanged(kButton1 + 1, ParamValue(1.0f), 5);
    EXPECT_FLOAT_EQ(mController->Get(kSplit), 1.0f);
    mManager->OnParamChanged(kButton1 + 1, ParamValue(0.0f), 5);
    EXPECT_FLOAT_EQ(mController->Get(kSplit), 0.0f);
    ASSERT_EQ(mController->mBrowserCalls.size(), 1u);
    EXPECT_EQ(mController->mBrowserCalls[0], (std::pair<int32_t, uint32_t>(0, 1)));
    EXPECT_FLOAT_EQ(mController->Get(kTab), 0.5f);
    EXPECT_FALSE(mManager->mHwSelectInProgress);

    // Both part buttons held: the releases select nothing and the hold ends with the last release.
    mManager->OnParamChanged(kButton1 + 1, ParamValue(1.0f), 5);
    mManager->OnParamChanged(kButton1 + 2, ParamValue(1.0f), 5);
    EXPECT_TRUE(mManager->mHwSplitHold);
    mManager->OnParamChanged(kButton1 + 1, ParamValue(0.0f), 5);
    EXPECT_TRUE(mManager->mHwSplitHold);
    mManager->OnParamChanged(kButton1 + 2, ParamValue(0.0f), 5);
    EXPECT_FALSE(mManager->mHwSplitHold);
    EXPECT_EQ(mController->mBrowserCalls.size(), 1u);

    // A refusing browser leaves the tab alone; a missing one is an error.
    mController->mBrowser = BrowserPartSelection::eRefused;
    mManager->ProcessHardwareSlotSelect(2, 2);
    EXPECT_FLOAT_EQ(mController->Get(kTab), 0.5f);
    mController->mBrowser = BrowserPartSelection::eNoBrowser;
    EXPECT_THROW(mManager->ProcessHardwareSlotSelect(2, 2), std::runtime_error);
    EXPECT_FALSE(mManager->mHwSelectInProgress);
}

TEST_F(MappingEvents, MappingSlotChangesUpdateTargetsExceptEngineWrites)
{
    mController->SetTarget(SlotParam(0, 1), static_cast<int32_t>(kReso));
    mManager->OnParamChanged(SlotParam(0, 1), ParamValue(0.0f), 8);
    EXPECT_EQ(Family(MacroFamilyName(0)).targetIds[1], -1);
    mManager->OnParamChanged(SlotParam(0, 1), ParamValue(0.0f), 2);
    EXPECT_EQ(Family(MacroFamilyName(0)).targetIds[1], static_cast<int32_t>(kReso));
    EXPECT_TRUE(mManager->TakeMappingsDirty());
}

TEST_F(MappingEvents, SelectSlotWaitsForReadinessAndLoadsTheSinglePart)
{
    int calls = 0;
    mManager->SelectSlot(1, [&] { ++calls; });
    EXPECT_EQ(calls, 0);
    mManager->mSlotsReady = true;
    mManager->mSelectLocked = true;
    mManager->SelectSlot(1, [&] { ++calls; });
    EXPECT_EQ(calls, 0);

    mManager->mSelectLocked = false;
    mManager->mSelectedSlot = 2;
    mController->Set(kTab, 1.0f);
    mManager->SelectSlot(1, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mManager->mSelectedSlot, 0u);
    EXPECT_EQ(mManager->mCurrentSlot, 0u);
    EXPECT_FLOAT_EQ(mController->Get(kTab), 0.0f);
    EXPECT_FALSE(mManager->mInSelectSlot);
    EXPECT_FALSE(mManager->mSelectingSlot);
}

TEST_F(MappingEvents, GenerateMacroRefusesAnIndexBeyondTheMacros)
{
    mManager->mSelectedSlot = 2;
    mManager->mCurrentSlot = 1;
    testsupport::LogCapture log("common error\n");
    EXPECT_FALSE(mManager->GenerateMacro(0, 5, true));
    EXPECT_EQ(log.CountContaining("Trying to generate macro at 5"), 1u);
    EXPECT_EQ(mManager->mSelectedSlot, 2u);
    EXPECT_EQ(mManager->mCurrentSlot, 1u);
    EXPECT_TRUE(mManager->GenerateMacro(0, 0, false));
    EXPECT_EQ(mManager->mSelectedSlot, 2u);
}

namespace
{

class SelectorView final : public IParamSelectorView
{
public:
    int32_t ShowMenu(const SelectorMenu& menu) override
    {
        mMenus.push_back(menu);
        return mChoice;
    }
    int32_t mChoice = 0;
    std::vector<SelectorMenu> mMenus;
};

class Panel final : public IMacroPanel
{
public:
    void Refresh() override {}
    void OnAssignmentDone() override {}
    void OpenMacroPanel() override { ++mOpened; }
    int mOpened = 0;
};

} // namespace

using ParamSelectorModel = MappingLoad;

TEST_F(ParamSelectorModel, MenuListsTheFamilyTargetsAndAssignsTheChoice)
{
    SelectorView view;
    ParamSelector selector(*mManager, {"Knob", true, 0, 0, false, 0u}, &view);
    // A stored target the family does not offer is listed after the family's entries.
    mController->SetTarget(kFirstMapped + 3, static_cast<int32_t>(kSwitch));
    mManager->LoadCurrentSlot(2, false, false, false, 0, std::nullopt);
    ASSERT_EQ(mManager->GetSlotState(0).assignWidgets.at(kKnob).size(), 1u);
    selector.SetAssignText("Switch");

    const auto candidates = selector.BuildCandidates();
    ASSERT_TRUE(candidates.has_value());
    ASSERT_EQ(candidates->size(), 3u);
    EXPECT_EQ((*candidates)[2].entryName, "Switch");
    SelectorMenu menu = selector.BuildMenu(*candidates);
    ASSERT_EQ(menu.subMenus.size(), 3u);
    ASSERT_EQ(menu.subMenus[0].items.size(), 3u);
    EXPECT_TRUE(menu.subMenus[0].items[2].ticked);
    EXPECT_FALSE(menu.subMenus[0].items[0].ticked);
    EXPECT_TRUE(menu.hasAssign);
    // Part 1 selected: its sub-menu only, and no "Assign" while it is empty.
    mManager->mSelectedSlot = 1;
    menu = selector.BuildMenu(*candidates);
    ASSERT_EQ(menu.subMenus.size(), 2u);
    EXPECT_EQ(menu.subMenus[1].title, "Part 1");
    EXPECT_FALSE(menu.hasAssign);
    mManager->mSelectedSlot = 0;

    view.mChoice = 2;
    selector.Click();
    EXPECT_EQ(selector.GetAssignText(), "Reso");
    EXPECT_EQ(mController->Target(kFirstMapped + 3), static_cast<int32_t>(kReso));
    view.mChoice = SelectorMenu::kNoneId;
    selector.Click();
    // The removal refreshes the selector: no target, no text.
    EXPECT_EQ(selector.GetAssignText(), "");
    EXPECT_FALSE(selector.IsParamDefined());
    EXPECT_EQ(mController->Target(kFirstMapped + 3), -1);
    EXPECT_EQ(view.mMenus.size(), 2u);
}

TEST_F(ParamSelectorModel, MacroSelectorOpensThePanelOnItsMacro)
{
    Panel panel;
    mManager->RegisterMacroPanel(&panel);
    SelectorView view;
    ParamSelector selector(*mManager, {"Macro2", true, -1, 0, false, 0u}, &view);
    selector.Click();
    EXPECT_EQ(panel.mOpened, 1);
    EXPECT_EQ(mManager->GetEditedMacroIndex(), 1);
    EXPECT_TRUE(view.mMenus.empty());
    mManager->UnregisterMacroPanel(&panel);
}

TEST(ParamSelectorArrow, TransparentColourDrawsNoArrow)
{
    EXPECT_FALSE(ParamSelector::ComputeArrow(0x00FFFFFFu, 100, 24).visible);
    const ParamSelector::SArrow arrow = ParamSelector::ComputeArrow(0xFF102030u, 100, 24);
    EXPECT_TRUE(arrow.visible);
    EXPECT_FLOAT_EQ(arrow.textAreaWidth, 90.0f);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{91, 10}, {99, 10}, {95, 14}};
    EXPECT_EQ(arrow.points, expected);
}

namespace
{

class PanelView final : public IMacroPanelView
{
public:
    explicit PanelView(size_t containers) : mOn(containers, false), mTexts(containers) {}
    size_t GetContainerCount() const override { return mOn.size(); }
    bool IsContainerOn(size_t index) const override { return mOn.at(index); }
    void SetContainerOn(size_t index, bool on) override { mOn.at(index) = on; }
    void SetContainerText(size_t index, const std::string& text, bool) override { mTexts.at(index) = text; }
    void HideContainers() override {}
    void BindDestination(size_t, int32_t minId, int32_t, int32_t, const std::vector<int32_t>&) override
    {
        mMinIds.push_back(minId);
    }
    int32_t GetMinKnobParamId(size_t) const override { return -1; }
    size_t GetMacroWidgetCount() const override { return 0; }
    void BindMacro(size_t, int32_t, int32_t) override {}
    void EnableMacroTools(size_t, bool) override {}
    bool IsAddDestinationOn() const override { return mAdd; }
    void SetAddDestinationOn(bool on) override { mAdd = on; }
    bool IsShowing() const override { return true; }

    std::vector<bool> mOn;
    std::vector<std::string> mTexts;
    std::vector<int32_t> mMinIds;
    bool mAdd = false;
};

} // namespace

using MacroPanelModel = MappingLoad;

TEST_F(MacroPanelModel, NeedsAContainerPerMappingSlot)
{
    PanelView view(1);
    MacroContentPanel panel(*mManager, view);
    EXPECT_EQ(mManager->GetMacroPanel(), &panel);
    testsupport::ExpectCException([&] { panel.InitWithContext(); }, "Error in MacroContentPanel mButton",
                                  "MacroContentPanel.cpp");
    EXPECT_FALSE(panel.IsInitialised());
}

TEST_F(MacroPanelModel, RefreshShowsTargetsAndKeysSelectAndDelete)
{
    mController->SetTarget(SlotParam(0, 0), static_cast<int32_t>(kCutoff));
    mController->SetTarget(SlotParam(0, 1), static_cast<int32_t>(kReso));
    mManager->SyncTargetIdsFromSlotParams(0);
    PanelView view(2);
    {
        MacroContentPanel panel(*mManager, view);
        panel.InitWithContext();
        ASSERT_TRUE(panel.IsInitialised());
        panel.OnShowingChanged(true);
        EXPECT_EQ(view.mTexts, (std::vector<std::string>{"Cutoff", "Reso"}));
        EXPECT_EQ(view.mMinIds.back(), static_cast<int32_t>(Param(0, 1, eMin)));

        // Command-A selects all, again clears all; without Command the key is not used.
        EXPECT_FALSE(panel.KeyPressed('a', false));
        EXPECT_TRUE(panel.KeyPressed('a', true));
        EXPECT_EQ(view.mOn, (std::vector<bool>{true, true}));
        EXPECT_TRUE(panel.KeyPressed('A', true));
        EXPECT_EQ(view.mOn, (std::vector<bool>{false, false}));

        // A click selects one container (the button toggled itself on) and clears the others.
        view.mOn = {true, true};
        panel.OnDestinationClicked(1, false, false, false);
        EXPECT_EQ(view.mOn, (std::vector<bool>{false, true}));
        EXPECT_EQ(panel.GetSelectedContainer(), 1);

        EXPECT_TRUE(panel.KeyPressed(MacroContentPanel::kBackspaceKey, false));
        EXPECT_EQ(mController->Target(SlotParam(0, 1)), -1);
        EXPECT_EQ(mController->Target(SlotParam(0, 0)), static_cast<int32_t>(kCutoff));

        // Hiding the panel leaves assign mode.
        view.mAdd = true;
        panel.OnShowingChanged(false);
        EXPECT_FALSE(view.mAdd);
    }
    EXPECT_EQ(mManager->GetMacroPanel(), nullptr);
}

TEST_F(MacroPanelModel, ShiftClickSelectsTheRangeFromTheAnchor)
{
    mController->SetTarget(SlotParam(0, 0), static_cast<int32_t>(kCutoff));
    mManager->SyncTargetIdsFromSlotParams(0);
    PanelView view(4);
    MacroContentPanel panel(*mManager, view);
    panel.InitWithContext();
    view.mOn = {true, false, false, false};
    panel.OnDestinationClicked(0, false, false, false);
    EXPECT_EQ(panel.GetSelectedContainer(), 0);
    view.mOn[3] = true;
    panel.OnDestinationClicked(3, true, false, false);
    EXPECT_EQ(view.mOn, (std::vector<bool>{true, true, true, true}));
}
