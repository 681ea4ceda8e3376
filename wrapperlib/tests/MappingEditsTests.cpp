#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Resources.h"
#include "basictools/tests/TestSupport.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/VST3/UndoHistory.h"

#include "wrapperlib/tests/TestDescriptors.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace Quorvel::WrapperLib;

namespace
{

constexpr uint32_t kInstrument = 44;
constexpr uint32_t kMacroCount = 2;
constexpr uint32_t kMappingsPerMacro = 2;
constexpr uint32_t kPoints = 3;

// Parameter layout of the test instrument: two macros, their mapping slots, per mapping slot its companions
// (amount, envelope index, X0..X2, Y0..Y2, base, total, min, max), three targets and the edited-macro selector.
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
constexpr uint32_t kCutoff = kFirstCompanion + kMacroCount * kMappingsPerMacro * eCompanionCount;
constexpr uint32_t kReso = kCutoff + 1;
constexpr uint32_t kSwitch = kCutoff + 2;
constexpr uint32_t kMacroEdited = kCutoff + 3;
constexpr uint32_t kParamCount = kCutoff + 4;

class Controller final : public IMappingController
{
public:
    Controller() : mUndo([this] { return mNow; }, [](std::function<void()> step) { step(); })
    {
        const ParameterDescriptors& set =
            InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(kInstrument);
        int32_t index = 0;
        for (const ParameterDescriptor& descriptor : set.GetVstDescriptors())
        {
            mParams[index] = std::make_unique<InternalParam>(index, descriptor.mName, descriptor.mIsList,
                                                             descriptor.mItemList, "", 0.0f, nullptr);
            ++index;
        }
    }
    ParamInterface* FindParam(uint32_t id) override
    {
        const auto it = mParams.find(id);
        return it == mParams.end() ? nullptr : it->second.get();
    }
    const ParameterDescriptor& DescribeParam(uint32_t id) const override
    {
        return InstrumentParamDescArray::GetInstance()
            ->GetInstrumentDescriptors(kInstrument)
            .GetDescriptor(static_cast<int32_t>(id % 1000000));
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
        return index == ReservedMappingParams::eMacroEdited ? std::optional<uint32_t>(kMacroEdited) : std::nullopt;
    }
    std::optional<uint32_t> FindReservedInternalParamId(int32_t) const override { return std::nullopt; }
    void Listen(uint32_t, IParamListener&) override {}
    void SetParamTitle(uint32_t, const std::string&) override {}
    void BeginEdit(int32_t, uint32_t) override {}
    void EndEdit(int32_t, uint32_t) override {}
    int32_t GetEditedParamId() const override { return -1; }
    Undo::UndoSystem* GetUndoSystem() override { return &mUndo; }

    float Get(uint32_t id) { return FindParam(id)->GetValue().GetFloat(); }
    void Set(uint32_t id, float value) { WriteParam(0, id, ParamValue(value)); }
    int32_t Target(uint32_t id)
    {
        int32_t target = 0;
        std::memcpy(&target, FindParam(id)->GetValue().GetBytes(), sizeof(target));
        return target;
    }
    void SetTarget(uint32_t id, int32_t target) { WriteParam(0, id, ParamValue(&target, sizeof(target))); }
    // Moves the clock past the grouping window so that the next change is its own undo step.
    void Tick() { mNow += std::chrono::seconds(1); }

    Undo::UndoSystem mUndo;
    Undo::UndoSystem::Clock::time_point mNow = Undo::UndoSystem::Clock::time_point(std::chrono::hours(1));

private:
    std::map<uint32_t, std::unique_ptr<InternalParam>> mParams;
};

class MappingEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        wrappertest::MacroDescriptorBuilder builder(set, {"a", "b", "c"});
        ItemList* two = set.CreateItemList();
        two->mNames = {"off", "on"};
        auto add = [&builder](const std::string& name, uint64_t roles, const std::string& mappable = {})
        { return builder.Add(name, roles, mappable); };
        builder.AddMacros(kMacroCount, kMappingsPerMacro, kPoints);
        add("Cutoff", 0);
        add("Reso", 0);
        ParameterDescriptor* toggle = add("Switch", 0);
        toggle->mIsList = true;
        toggle->mItemList = two;
        ParameterDescriptor* edited = add("Macro Edited", 0);
        edited->mIsList = true;
        edited->mItemList = two;
        ASSERT_EQ(set.GetVstDescriptors().size(), kParamCount);

        Quorvel::Resources::GetInstance()->SetResourcesFolder(mFolder.Path());
        mFolder.Write("mapping.pref.xml", "<rootnode></rootnode>");
        mController = std::make_unique<Controller>();
        for (uint32_t m = 0; m < kMacroCount; ++m)
        {
            for (uint32_t j = 0; j < kMappingsPerMacro; ++j)
            {
                mController->SetTarget(SlotParam(m, j), -1);
            }
        }
        mManager = std::make_unique<ParamMappingMgr>(mController.get(), nullptr, nullptr);
        ASSERT_TRUE(mManager->Init(nullptr, kInstrument));
        ASSERT_TRUE(mManager->InitializeSlot(0, kInstrument, {kInstrument}));
        mManager->ActivatePendingSlot(0);
        mManager->SelectEditedMacro(0);
        mController->Set(kCutoff, 0.3f);
        mController->Set(kReso, 0.6f);
    }
    void TearDown() override
    {
        mManager.reset();
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }

    void Assign(uint32_t macro, int32_t target, int32_t index)
    {
        mController->Tick();
        mManager->SetMappedParameterModel(Macro(macro), static_cast<uint32_t>(target), index);
    }

    testsupport::TempDir mFolder{"tessaro_mapping_edits"};
    std::unique_ptr<Controller> mController;
    std::unique_ptr<ParamMappingMgr> mManager;
};

} // namespace

TEST_F(MappingEdits, AssignAndRemoveKeepTheTargetValueAndUndo)
{
    Assign(0, kCutoff, 0);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), static_cast<int32_t>(kCutoff));
    EXPECT_EQ(mManager->GetSlotState(0).FindMacroFamily(0)->targetIds[0], static_cast<int32_t>(kCutoff));
    // A fresh assignment: amount 1, range [0, 1], straight envelope; the only target keeps its value because the
    // macro moves to the matching position.
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eAmount)), 1.0f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eMin)), 0.0f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eMax)), 1.0f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eX0 + 1)), 1.0f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eY0 + 1)), 1.0f);
    EXPECT_FLOAT_EQ(mController->Get(Macro(0)), 0.3f);
    EXPECT_FLOAT_EQ(mController->Get(kCutoff), 0.3f);
    EXPECT_TRUE(mManager->mMappingsEdited);
    EXPECT_TRUE(mManager->TakeMappingsDirty());

    // A second target on the same macro keeps both values.
    Assign(0, kReso, 1);
    EXPECT_FLOAT_EQ(mController->Get(kReso), 0.6f);
    EXPECT_FLOAT_EQ(mController->Get(kCutoff), 0.3f);

    // Removing gives the old target its value back as its base: no jump.
    mController->Set(Macro(0), 0.9f);
    mManager->SetMacroValue(Macro(0), ParamValue(0.9f));
    const float before = mController->Get(kCutoff);
    Assign(0, -1, 0);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), -1);
    EXPECT_FLOAT_EQ(mController->Get(kCutoff), before);

    Undo::UndoSystem& undo = mController->mUndo;
    ASSERT_EQ(undo.GetTransactionCount(), 3);
    EXPECT_EQ(undo.GetTransactionName(1), "Macro1 :  --> Cutoff");
    EXPECT_EQ(undo.GetTransactionName(3), "Macro1 : Cutoff --> ");
    undo.Undo();
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), static_cast<int32_t>(kCutoff));
    EXPECT_EQ(undo.GetTransactionCount(), 3) << "replaying records nothing";
    undo.Redo();
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), -1);
    undo.Undo();
    undo.Undo();
    undo.Undo();
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), -1);
    EXPECT_EQ(mController->Target(SlotParam(0, 1)), -1);
}

TEST_F(MappingEdits, ATargetBelongsToOneMacroAndIndexRules)
{
    Assign(0, kCutoff, 0);
    Assign(1, kCutoff, 1);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), -1) << "the first macro lost the target";
    EXPECT_EQ(mController->Target(SlotParam(1, 1)), static_cast<int32_t>(kCutoff));

    // Index -1 is refused for a macro; an index past the macro's mappings is refused.
    Assign(0, kReso, -1);
    Assign(0, kReso, 2);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), -1);
    EXPECT_EQ(mController->Target(SlotParam(0, 1)), -1);
}

TEST_F(MappingEdits, WriteMappingSlotRefusesAForeignSlot)
{
    FamilyState family;
    family.targetIds = {-1};
    testsupport::LogCapture log("parameters error\n");
    mManager->WriteMappingSlot(SlotParam(0, 0), 1, 2000001, family, 0);
    EXPECT_EQ(log.CountContaining("Can't set mapping: paramid 2000001 doesn't belong to slot 1"), 1u);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), -1);
    // A target of the family's slot is stored without its slot; the family keeps the full id.
    mManager->WriteMappingSlot(SlotParam(0, 0), 1, 1000007, family, 0);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), 7);
    EXPECT_EQ(family.targetIds[0], 1000007);
}

TEST_F(MappingEdits, EnvelopePointPlacement)
{
    Assign(0, kCutoff, 0);
    const MacroEnvelope envelope = mManager->GetSlotState(0).FindMacroFamily(0)->envelopes[0];
    EXPECT_FALSE(mManager->PlaceEnvelopePoint(envelope, 0.4f, 0.4f)) << "already on the straight line";
    EXPECT_TRUE(mManager->PlaceEnvelopePoint(envelope, 0.25f, 0.75f));
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eEnvIndex)), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eX0 + 1)), 0.25f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eY0 + 1)), 0.75f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eX0 + 2)), 1.0f);
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eY0 + 2)), 1.0f);

    MacroEnvelope tooShort = envelope;
    tooShort.pointXParamIds.resize(2);
    tooShort.pointYParamIds.resize(2);
    mController->Set(Param(0, 0, eEnvIndex), 0.5f);
    EXPECT_THROW(mManager->PlaceEnvelopePoint(tooShort, 0.1f, 0.9f), std::out_of_range);
}

TEST_F(MappingEdits, AssignToEditedMacroFillsTheTrailingFreeSlots)
{
    mManager->AssignToEditedMacro(kCutoff);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), static_cast<int32_t>(kCutoff));
    EXPECT_EQ(mManager->mAssignTarget, static_cast<int32_t>(Macro(0)));
    mManager->AssignToEditedMacro(kCutoff); // already there: nothing new
    EXPECT_EQ(mController->Target(SlotParam(0, 1)), -1);

    // A macro whose last mapping slot is used takes nothing, even with a free earlier slot.
    mManager->SelectEditedMacro(1);
    EXPECT_EQ(mManager->GetEditedMacroIndex(), 1);
    Assign(1, kReso, 1);
    mManager->AssignToEditedMacro(kSwitch);
    EXPECT_EQ(mController->Target(SlotParam(1, 0)), -1);
}

TEST_F(MappingEdits, RemapRepairsAnOutOfRangeMapping)
{
    Assign(0, kCutoff, 0);
    {
        testsupport::LogCapture log("gui warning\n");
        EXPECT_FALSE(mManager->RemapParameter(0, 0));
        EXPECT_EQ(log.CountContaining("No changes."), 1u);
    }
    mController->Set(Param(0, 0, eMin), -0.1f);
    testsupport::LogCapture log("gui warning\n");
    EXPECT_TRUE(mManager->RemapParameter(0, 0));
    EXPECT_EQ(log.CountContaining("Unmap - remap parameter at idx 0"), 1u);
    EXPECT_EQ(log.CountContaining("Invalid fix"), 0u);
    EXPECT_EQ(mController->Target(SlotParam(0, 0)), static_cast<int32_t>(kCutoff));
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eMin)), 0.0f);
    EXPECT_FLOAT_EQ(mController->Get(kCutoff), 0.3f);
}

TEST_F(MappingEdits, TwoStateTargetsMoveTheMacroIntoTheirRange)
{
    mController->Set(kSwitch, 1.0f);
    Assign(0, kSwitch, 0);
    // Straight envelope: the only active segment starts at Y0 = 0, not at the switch's value 1; the admissible range
    // is empty, so the last active point takes the switch's value.
    EXPECT_FLOAT_EQ(mController->Get(Param(0, 0, eY0 + 1)), 1.0f);
    mController->Set(kSwitch, 0.0f);
    mManager->FitMappingToTarget(0, 0);
    EXPECT_FLOAT_EQ(mController->Get(Macro(0)), 0.0f) << "the macro moves to the start of the admissible range";
}

TEST_F(MappingEdits, LoadingASlotRebuildsTargetsAndClearsBadIds)
{
    mController->SetTarget(SlotParam(0, 0), static_cast<int32_t>(kCutoff));
    mController->SetTarget(SlotParam(1, 0), 3000000);
    testsupport::LogCapture log("common error\n");
    mManager->LoadCurrentSlot(2, false, false, false, 0, std::nullopt);
    EXPECT_EQ(log.CountContaining("Incorrect mapped id 3000000 on slot 0 mapping_family Macro2_Mapped idx 0"), 1u);
    EXPECT_EQ(mController->Target(SlotParam(1, 0)), -1);
    EXPECT_EQ(mManager->GetSlotState(0).FindMacroFamily(0)->targetIds[0], static_cast<int32_t>(kCutoff));
    EXPECT_EQ(mManager->GetSlotState(0).listenedIds.count(kCutoff), 1u);
    int32_t target = -1;
    EXPECT_TRUE(mManager->GetMappedTarget(Macro(0), target, 0));
    EXPECT_EQ(target, static_cast<int32_t>(kCutoff));
}

TEST_F(MappingEdits, MappingQueriesOfTheSelectedSlot)
{
    EXPECT_FALSE(mManager->HasMappingsOnAnyMacro());
    Assign(1, kCutoff, 0);
    EXPECT_TRUE(mManager->HasMappingsOnAnyMacro());
    EXPECT_FALSE(mManager->HasMappingsOnAnyMacroOfPage()) << "only host parameters are mapped";
    mController->SetTarget(SlotParam(0, 1), static_cast<int32_t>(0x80000005u));
    EXPECT_TRUE(mManager->HasMappingsOnAnyMacroOfPage());
    EXPECT_FALSE(mManager->AddUniqueId(12));
    EXPECT_TRUE(mManager->AddUniqueId(12));
}
