#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Resources.h"
#include "basictools/tests/TestSupport.h"
#include "basictools/params/ParameterDescriptors.h"

#include "wrapperlib/tests/TestDescriptors.h"
#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

using namespace Quorvel::WrapperLib;

namespace
{

constexpr uint32_t kInstrument = 42;

// A controller with plain parameter objects for the instrument's descriptors of slot 0.
class FakeController final : public IMappingController
{
public:
    FakeController()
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
    std::optional<uint32_t> FindReservedParamId(int32_t) const override { return std::nullopt; }
    std::optional<uint32_t> FindReservedInternalParamId(int32_t) const override { return std::nullopt; }
    void Listen(uint32_t, IParamListener&) override {}
    void SetParamTitle(uint32_t, const std::string&) override {}
    void BeginEdit(int32_t, uint32_t) override {}
    void EndEdit(int32_t, uint32_t) override {}
    int32_t GetEditedParamId() const override { return -1; }

    float Get(uint32_t id) { return FindParam(id)->GetValue().GetFloat(); }
    void Set(uint32_t id, float value) { WriteParam(0, id, ParamValue(value)); }
    void SetTarget(uint32_t id, int32_t target) { WriteParam(0, id, ParamValue(&target, sizeof(target))); }

private:
    std::map<uint32_t, std::unique_ptr<InternalParam>> mParams;
};

// Parameter indexes of the test instrument.
enum : uint32_t
{
    eMacro = 0,
    eDest1 = 1,
    eDest2 = 2,
    eAmt1 = 3,
    eAmt2 = 4,
    eEnv1 = 5, // index, x0, x1, y0, y1
    eEnv2 = 10,
    eCutoff = 15,
    eReso = 16,
};

const char* const kMappingFile = R"(<?xml version="1.0"?>
<rootnode>
  <param name="Dest" dest_slot="current">
    <dest name="Cutoff" display_name="Cut"/>
    <dest name="Reso"/>
  </param>
</rootnode>
)";

class MacroMapping : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        wrappertest::MacroDescriptorBuilder builder(set, {"a", "b"});
        auto add = [&builder](const std::string& name, uint64_t roles, const std::string& mappable = {})
        { return builder.Add(name, roles, mappable); };
        ParameterDescriptor* macro = add("Macro1", MappingRoles::eMappable);
        macro->mNbMapping = 2;
        macro->mMappingParam = "Dest1";
        add("Dest1", MappingRoles::eMappingParam);
        add("Dest2", MappingRoles::eMappingParam);
        add("Amt1", MappingRoles::eAmount, "Macro1");
        add("Amt2", MappingRoles::eAmount, "Macro1");
        for (int i = 0; i < 10; ++i)
        {
            add("Env" + std::to_string(i), MappingRoles::eAmountEnvelope, "Macro1");
        }
        add("Cutoff", 0);
        add("Reso", 0);
        Quorvel::Resources::GetInstance()->SetResourcesFolder(mFolder.Path());
        mController = std::make_unique<FakeController>();
    }
    void TearDown() override
    {
        mManager.reset();
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }

    // Reads the mapping file and builds slot 0 with Macro1 driving Cutoff (amount +1) and Reso (amount -1) through
    // straight envelopes.
    void Build()
    {
        mFolder.Write("mapping.pref.xml", kMappingFile);
        mManager = std::make_unique<ParamMappingMgr>(mController.get(), nullptr, nullptr);
        ASSERT_TRUE(mManager->Init(nullptr, kInstrument));
        ASSERT_TRUE(mManager->InitializeSlot(0, kInstrument, {kInstrument}));
        mManager->ActivatePendingSlot(0);
        for (uint32_t env : {eEnv1, eEnv2})
        {
            mController->Set(env, 0.5f);
            mController->Set(env + 1, 0.0f);
            mController->Set(env + 2, 1.0f);
            mController->Set(env + 3, 0.0f);
            mController->Set(env + 4, 1.0f);
        }
        mController->Set(eMacro, 0.5f);
        mController->Set(eAmt1, 1.0f);
        mController->Set(eAmt2, 0.0f);
        mController->SetTarget(eDest1, eCutoff);
        mController->SetTarget(eDest2, eReso);
        mManager->SyncTargetIdsFromSlotParams(0);
    }

    testsupport::TempDir mFolder{"tessaro_macros"};
    std::unique_ptr<FakeController> mController;
    std::unique_ptr<ParamMappingMgr> mManager;
};

} // namespace

TEST_F(MacroMapping, DamagedFileFailsInitAndIsLeftAlone)
{
    testsupport::LogCapture log("parameters error\n");
    const std::string bad = "<rootnode><param name=\"P\" dest_slot=\"current\"><dest/></param></rootnode>";
    const std::string path = mFolder.Write("mapping.pref.xml", bad);
    ParamMappingMgr manager(mController.get(), nullptr, nullptr);
    EXPECT_FALSE(manager.Init(nullptr, kInstrument));
    EXPECT_EQ(log.CountContaining("[XML] Error on parse mapping file " + mFolder.Path() +
                                  "//mapping.pref.xml : Attribute (name) required not defined"),
              1u);
    EXPECT_EQ(testsupport::ReadFile(path), bad);

    for (const std::string& text :
         {std::string("<rootnode><param name=\"A\" dest_slot=\"any\"/></rootnode>"), std::string("<rootnode><oops"),
          std::string("<rootnode><param name=\"A\" dest_slot=\"1\" default_mapping=\"yes\">"
                      "<dest name=\"X\"/></param></rootnode>"),
          std::string("<rootnode><param name=\"A\" dest_slot=\"1\"><dest name=\"X\">"
                      "<layout name=\"Pad\" param=\"Y\"/></dest></param></rootnode>")})
    {
        SCOPED_TRACE(text);
        mFolder.Write("mapping.pref.xml", text);
        ParamMappingMgr other(mController.get(), nullptr, nullptr);
        EXPECT_FALSE(other.Init(nullptr, kInstrument));
    }
}

TEST_F(MacroMapping, FileFamiliesBlocksAndGeneratedMacroFamilies)
{
    mFolder.Write("mapping.pref.xml", R"(<rootnode>
        <block name="Env" nbblock="2">
          <param name="Amount" dest_slot="2" prefix_slot1="P1 "><dest name="A"/></param>
          <param name="" dest_slot="any"><dest name="B"/></param>
        </block>
        <param name="Inst" dest_slot="2"><instrument name="X"/></param>
      </rootnode>)");
    ParamMappingMgr failing(mController.get(), nullptr, nullptr);
    EXPECT_FALSE(failing.Init(nullptr, kInstrument)) << "an unknown instrument name fails the file";

    mFolder.Write("mapping.pref.xml", R"(<rootnode>
        <block name="Env" nbblock="2">
          <param name="Amount" dest_slot="2" prefix_slot1="P1 "><dest name="A"/></param>
          <param name="" dest_slot="any"><dest name="B"/></param>
        </block>
        <param name="S" dest_slot="any"><slot id="0"><dest name="C"/></slot><slot id="3"><dest name="D"/></slot></param>
        <param name="Dest" dest_slot="current"><dest name="Cutoff"/></param>
      </rootnode>)");
    ParamMappingMgr manager(mController.get(), nullptr, nullptr);
    ASSERT_TRUE(manager.Init(nullptr, kInstrument));
    std::vector<std::string> names;
    for (const MappingFamily& family : manager.GetMappingFamilies())
    {
        names.push_back(family.name + "/" + std::to_string(family.type) + "/" + std::to_string(family.destSlot) + "/" +
                        std::to_string(family.blockIndex) + "/" + std::to_string(family.pages.size()));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Env1_Amount/0/-1/0/1", "Env1/0/-1/0/1", "Env2_Amount/0/-1/1/1",
                                        "Env2/0/-1/1/1", "S/2/-2/-1/4", "Dest/0/-1/0/1", "Macro1_Mapped/0/-2/0/1"}));
    EXPECT_EQ(manager.GetMappingFamilies()[0].slotPrefixes[1], "P1 ");

    mFolder.Write("mapping.pref.xml", "");
    std::filesystem::remove(mFolder.Path() + "/mapping.pref.xml");
    ParamMappingMgr empty(mController.get(), nullptr, nullptr);
    EXPECT_TRUE(empty.Init(nullptr, kInstrument));
    EXPECT_TRUE(empty.GetMappingFamilies().empty());
}

TEST_F(MacroMapping, SlotInitialisationGroupsFamilies)
{
    Build();
    const SlotMappingState& state = mManager->GetSlotState(0);
    ASSERT_EQ(state.macroIds, (std::vector<int32_t>{eMacro}));
    const FamilyState& family = state.families.at("Dest");
    EXPECT_EQ(family.slotParamIds, (std::vector<int32_t>{eDest1, eDest2}));
    EXPECT_EQ(family.ownerMacroIds, (std::vector<int32_t>{eMacro, eMacro}));
    EXPECT_EQ(family.amountParamIds, (std::vector<int32_t>{eAmt1, eAmt2}));
    EXPECT_EQ(family.targetIds, (std::vector<int32_t>{eCutoff, eReso}));
    ASSERT_EQ(family.envelopes.size(), 2u);
    EXPECT_EQ(family.envelopes[1].indexParamId, static_cast<int32_t>(eEnv2));
    EXPECT_EQ(family.envelopes[1].pointYParamIds.size(), 2u);
    EXPECT_EQ(StripTrailingDigits("Macro12"), "Macro");
    EXPECT_EQ(StripTrailingDigits("123"), "123");
    EXPECT_FALSE(mManager->InitializeSlot(3, kInstrument, {kInstrument}));

    int32_t owner = -1;
    SlotMappingState probe;
    probe.mappables[7] = MacroDef{nullptr, "M", "Dest3", 2, -1};
    EXPECT_TRUE(probe.FindMacroOfMappingSlot("Dest4", owner, 0));
    EXPECT_FALSE(probe.FindMacroOfMappingSlot("Dest5", owner, 0));
}

TEST_F(MacroMapping, QueriesAndDisplayNames)
{
    Build();
    int32_t target = -1;
    EXPECT_TRUE(mManager->GetMappedTarget(eMacro, target, 1));
    EXPECT_EQ(target, static_cast<int32_t>(eReso));
    EXPECT_FALSE(mManager->GetFirstMappedTarget(eMacro, target)) << "a macro has no first target";
    EXPECT_EQ(mManager->GetMacrosTargeting(eCutoff), (std::vector<int32_t>{eMacro}));
    int32_t number = 0;
    EXPECT_TRUE(mManager->GetMacroNumber(eMacro, number));
    EXPECT_EQ(number, 1);
    // Entries of single-page families feed the data of product 0, not of the slot's instrument.
    EXPECT_EQ(mManager->GetTargetDisplayText(eCutoff, true), "Cutoff");
    EXPECT_EQ(mManager->GetInstrumentData()[0].displays.at(0).displayName, "Cut");
    EXPECT_EQ(mManager->GetTargetDisplayText(eReso, false), "Reso");
}

TEST_F(MacroMapping, MacroValueComputation)
{
    Build();
    struct Case
    {
        float macro, amount, index, base, expected;
    };
    const Case cases[] = {
        {0.5f, 1.0f, 0.5f, 0.2f, 0.7f},     // straight envelope, bipolar +1
        {0.5f, 0.0f, 0.5f, 0.2f, 0.0f},     // bipolar -1, clamped
        {1.0f, 1.0f, 0.5f, 0.0f, 1.0f},     // last X at 1 gives the last Y
        {0.25f, 0.75f, 0.0f, 0.5f, 0.625f}, // index below one segment: the envelope is the macro value
    };
    for (const Case& item : cases)
    {
        mController->Set(eMacro, item.macro);
        mController->Set(eAmt1, item.amount);
        mController->Set(eEnv1, item.index);
        mManager->ApplyTargetValue(2, eCutoff, ParamValue(item.base));
        EXPECT_FLOAT_EQ(mController->Get(eCutoff), item.expected);
    }
    // Processing path: the same computation over the published snapshot and the host's value arrays.
    mController->Set(eMacro, 0.5f);
    mController->Set(eAmt1, 1.0f);
    mController->Set(eEnv1, 0.5f);
    mManager->ApplyTargetValue(2, eCutoff, ParamValue(0.2f));
    SlotValues values;
    values[0].mHost.resize(17);
    for (uint32_t id = 0; id < 17; ++id)
    {
        values[0].mHost[id] = mController->Get(id);
    }
    std::vector<BaseValue> base;
    mManager->UpdateBaseValues(base);
    std::vector<MappedValue> results;
    MappingMessageTable table;
    MacroTargetCache cache;
    mManager->ApplyMacroValue(eMacro, ParamValue(0.5f), values, results, base, table, cache);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].id, static_cast<int32_t>(eCutoff));
    EXPECT_FLOAT_EQ(results[0].value, 0.7f);
    EXPECT_EQ(results[1].id, static_cast<int32_t>(eReso));
}

TEST_F(MacroMapping, SnapshotEditsAndProcessingReadsOnTwoThreads)
{
    Build();
    SlotValues values;
    values[0].mHost.assign(17, 0.5f);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread processing(
        [&]
        {
            std::vector<BaseValue> base;
            std::vector<MappedValue> results;
            while (!done.load())
            {
                MappingMessageTable table;
                MacroTargetCache cache;
                base.clear();
                results.clear();
                mManager->UpdateBaseValues(base);
                mManager->ApplyMacroValue(eMacro, ParamValue(0.5f), values, results, base, table, cache);
                if (results.size() == 2)
                {
                    reads.fetch_add(1);
                }
            }
        });
    for (int i = 0; i < 300 || reads.load() < 20; ++i)
    {
        mManager->ApplyTargetValue(2, eCutoff, ParamValue(static_cast<float>(i % 10) / 10.0f));
        mManager->SyncTargetIdsFromSlotParams(0);
    }
    done.store(true);
    processing.join();
    EXPECT_GE(reads.load(), 20);
    EXPECT_LE(mManager->GetRetiredSnapshotCount(), 1u);
}
