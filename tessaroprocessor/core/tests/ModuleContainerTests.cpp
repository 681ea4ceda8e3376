#include "tessaroprocessor/core/ModuleContainer.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "tessaroprocessor/core/tests/ModuleTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using namespace moduletest;
using Quorvel::CException;
using ::testing::HasSubstr;

std::vector<ModuleParam> MakeOwnParams(uint32_t count, const std::string& prefix = "Own")
{
    std::vector<ModuleParam> params;
    for (uint32_t i = 0; i < count; ++i)
    {
        params.emplace_back(prefix + std::to_string(i));
    }
    return params;
}

// --- Id routing ----------------------------------------------------------------------------------------------------

using Leaf26 = CFixedLeaf<26>;
using SixSlots = CTestContainer<Leaf26, Leaf26, Leaf26, Leaf26, Leaf26, Leaf26>;

// The six children of a SixSlots, by index.
std::vector<UnitModule*> ChildrenOf(SixSlots& box)
{
    return {&box.GetChild<0>(), &box.GetChild<1>(), &box.GetChild<2>(),
            &box.GetChild<3>(), &box.GetChild<4>(), &box.GetChild<5>()};
}

TEST(ModuleContainerIds, RoutesByRange)
{
    SixSlots box("Slots", 2, 2, MakeOwnParams(6));
    ASSERT_EQ(box.GetNumChildParameters(), 156u);
    ASSERT_EQ(box.GetNumParameters(), 162u);
    EXPECT_EQ(box.GetChildFirstId<5>(), 130u);

    constexpr int kOwn = -1;
    constexpr int kNobody = -2;
    struct SCase
    {
        uint32_t mId;
        int mOwner;
        uint32_t mLocal;
    };
    const std::vector<SCase> cases = {
        {0, 0, 0},      {25, 0, 25},       {26, 1, 0},
        {130, 5, 0},    {155, 5, 25},      {156, kOwn, 0},
        {161, kOwn, 5}, {162, kNobody, 0}, {0xFFFFFFFFu, kNobody, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "id " << c.mId);
        SixSlots target("Slots", 2, 2, MakeOwnParams(6));
        std::vector<UnitModule*> children = ChildrenOf(target);

        EXPECT_TRUE(target.SetParameterNormalized(c.mId, 0.25f));
        EXPECT_TRUE(target.SetParameterValue(c.mId, 0.5f));
        for (int k = 0; k < 6; ++k)
        {
            for (uint32_t local = 0; local < 26; ++local)
            {
                const bool owner = c.mOwner == k && local == c.mLocal;
                EXPECT_EQ(children[k]->GetParameter(local).mPlain, owner ? 0.5f : 0.0f) << k << " " << local;
                EXPECT_EQ(children[k]->GetChangedFlag(local), owner) << k << " " << local;
            }
        }
        for (uint32_t j = 0; j < 6; ++j)
        {
            const bool owner = c.mOwner == kOwn && j == c.mLocal;
            EXPECT_EQ(target.GetOwnParameter(j).mPlain, owner ? 0.5f : 0.0f) << "own " << j;
            EXPECT_EQ(target.GetOwnChangedFlag(j), owner) << "own " << j;
        }
        EXPECT_EQ(target.AreParametersDirty(), c.mOwner == kOwn);
        EXPECT_EQ(target.GetParameterNormalized(c.mId), c.mOwner == kNobody ? 0.0f : 0.5f);
    }
}

TEST(ModuleContainerIds, ChildDispatchLeavesUnownedReadsAlone)
{
    SixSlots box("Slots", 2, 2, MakeOwnParams(6));
    box.SetParameterNormalized(57, 0.75f);
    float value = -3.0f;
    EXPECT_TRUE(box.GetChildParameterNormalized(57, value));
    EXPECT_EQ(value, 0.75f);
    value = -3.0f;
    EXPECT_FALSE(box.GetChildParameterNormalized(156, value));
    EXPECT_EQ(value, -3.0f);
    EXPECT_FALSE(box.SetChildParameterValue(156, 1.0f));
    EXPECT_EQ(box.GetOwnParameter(0).mPlain, 0.0f);

    // A container without children has only its own ids.
    CTestContainer<> solo("Solo", 1, 1, MakeOwnParams(2));
    EXPECT_EQ(solo.GetNumParameters(), 2u);
    solo.SetParameterValue(1, 0.5f);
    EXPECT_EQ(solo.GetParameterNormalized(1), 0.5f);
    FixedParamNameBuffer<32> name;
    solo.GetParameterName(0, name);
    EXPECT_STREQ(name.GetText(), "Solo_Own0");
}

using Inner = CTestContainer<CFixedLeaf<2>, CFixedLeaf<4>>;
using Outer = CTestContainer<CFixedLeaf<3>, Inner>;

Outer MakeNested(const std::string& outerName, const std::string& innerName)
{
    return Outer(
        outerName, 2, 2, MakeOwnParams(2, "OuterOwn"), std::make_tuple("First"),
        std::make_tuple(innerName, 2u, 2u, MakeOwnParams(1, "InnerOwn"), std::make_tuple("Deep"), std::make_tuple("")));
}

TEST(ModuleContainerIds, NestedContainers)
{
    Outer outer = MakeNested("Outer", "Inner");
    // First: 0-2; Inner: 3-9 (Deep 3-4, the unnamed leaf 5-8, InnerOwn0 9); own 10-11.
    ASSERT_EQ(outer.GetChild<1>().GetNumParameters(), 7u);
    ASSERT_EQ(outer.GetNumParameters(), 12u);

    struct SCase
    {
        uint32_t mId;
        const char* mName;
    };
    const std::vector<SCase> cases = {
        {0, "Outer_First_P0"}, {2, "Outer_First_P2"},        {3, "Outer_Inner_Deep_P0"}, {5, "Outer_Inner_P0"},
        {8, "Outer_Inner_P3"}, {9, "Outer_Inner_InnerOwn0"}, {10, "Outer_OuterOwn0"},    {11, "Outer_OuterOwn1"},
    };
    for (const SCase& c : cases)
    {
        FixedParamNameBuffer<64> name;
        outer.GetParameterName(c.mId, name);
        EXPECT_STREQ(name.GetText(), c.mName) << c.mId;
    }

    outer.SetParameterNormalized(8, 0.75f);
    EXPECT_EQ(outer.GetChild<1>().GetChild<1>().GetParameter(3).mNormalized, 0.75f);
    outer.SetParameterValue(9, 0.125f);
    EXPECT_EQ(outer.GetChild<1>().GetOwnParameter(0).mPlain, 0.125f);
    EXPECT_EQ(outer.GetParameterNormalized(9), 0.125f);
}

TEST(ModuleContainerNames, EmptyNamesAddNoPrefix)
{
    struct SCase
    {
        const char* mOuter;
        const char* mInner;
        uint32_t mId;
        const char* mName;
    };
    const std::vector<SCase> cases = {
        {"A", "B", 9, "A_B_InnerOwn0"}, {"", "B", 9, "B_InnerOwn0"}, {"A", "", 9, "A_InnerOwn0"},
        {"", "", 3, "Deep_P0"},         {"", "", 10, "OuterOwn0"},
    };
    for (const SCase& c : cases)
    {
        Outer outer = MakeNested(c.mOuter, c.mInner);
        FixedParamNameBuffer<64> name;
        outer.GetParameterName(c.mId, name);
        EXPECT_STREQ(name.GetText(), c.mName) << c.mOuter << "/" << c.mInner;
    }

    // A leaf child B of a container A with a parameter C.
    std::vector<ModuleParam> params;
    params.emplace_back("C");
    CTestContainer<CTestLeaf> box("A", 2, 2, {}, std::make_tuple("B", std::move(params)));
    FixedParamNameBuffer<16> name;
    box.GetParameterName(0, name);
    EXPECT_STREQ(name.GetText(), "A_B_C");

    // A short buffer keeps what fits and counts the whole name.
    FixedParamNameBuffer<4> shortName;
    box.GetParameterName(0, shortName);
    EXPECT_STREQ(shortName.GetText(), "A_B");
    EXPECT_EQ(shortName.GetRequestedLength(), 5u);
    EXPECT_TRUE(shortName.IsTruncated());
}

// Captures the logger's lines; the logger is switched on by a configuration file in a temporary folder.
class ModuleContainerLogTest : public ::testing::Test, public CLog::Output
{
protected:
    void SetUp() override
    {
        CSingleton<CLog>::Destroy();
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaro_fw.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mDir = pattern;
        const std::string config = mDir + "/log.conf";
        std::ofstream(config) << "LogInRelease 1\nLogOutputColors 0\naudio_engine error\n";
        CLog::GetInstance()->LoadConfigFile(config, false, true);
        CLog::GetInstance()->AttachOutput(this);
    }
    void TearDown() override
    {
        CLog::GetInstance()->DetachOutput(this);
        CSingleton<CLog>::Destroy();
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }
    void Write(const std::string& line) override { mLines.push_back(line); }

    std::string mDir;
    std::vector<std::string> mLines;
};

TEST_F(ModuleContainerLogTest, NameBeyondTheOwnParametersIsLogged)
{
    SixSlots box("Slots", 2, 2, MakeOwnParams(6));
    FixedParamNameBuffer<64> name;
    box.GetParameterName(163, name);
    EXPECT_EQ(name.GetRequestedLength(), 0u);
    EXPECT_STREQ(name.GetText(), "");
    ASSERT_EQ(mLines.size(), 1u);
    EXPECT_THAT(mLines[0], HasSubstr("audio_engine"));
    EXPECT_THAT(mLines[0], HasSubstr("error"));
    EXPECT_THAT(mLines[0], HasSubstr("ModuleContainer::GetParameterName: paramId 163 out of bounds. Accessing 8 "
                                     "additional parameters but only 6 ModuleParam are initialized"));

    // The last own id is a name, not an error.
    box.GetParameterName(161, name);
    EXPECT_STREQ(name.GetText(), "Slots_Own5");
    EXPECT_EQ(mLines.size(), 1u);
}

// --- Links ---------------------------------------------------------------------------------------------------------

template <typename Box>
std::vector<uint32_t> LinksOf(const Box& box, uint32_t ownIndex)
{
    const std::span<const uint32_t> links = box.GetParameterLinks(ownIndex);
    return std::vector<uint32_t>(links.begin(), links.end());
}

using LinkBox = CTestContainer<CFixedLeaf<100>, CFixedLeaf<10>>;

std::vector<ModuleParam> LinkBoxParams()
{
    std::vector<ModuleParam> params;
    params.emplace_back("Cutoff", 1, false, 20.0f, 20000.0f, 0.0f, 0.0f);
    params.emplace_back("Relay");
    params.emplace_back("Spare");
    return params;
}

TEST(ModuleContainerLinks, WritesReachTheLinkedIds)
{
    LinkBox box("Box", 2, 2, LinkBoxParams(), std::make_tuple("Low"), std::make_tuple("High"));
    const uint32_t cutoff = 110;
    box.LinkParameters(0, {2, 109});

    // A plain write forwards the normalized value the parameter reports for it.
    box.SetParameterValue(cutoff, 1000.0f);
    const float normalized = (1000.0f - 20.0f) / 19980.0f;
    EXPECT_FLOAT_EQ(box.GetOwnParameter(0).GetNormalizedValue(), normalized);
    EXPECT_FLOAT_EQ(box.GetParameterNormalized(2), normalized);
    EXPECT_FLOAT_EQ(box.GetParameterNormalized(109), normalized);
    EXPECT_TRUE(box.GetChild<0>().GetChangedFlag(2));
    EXPECT_TRUE(box.GetChild<1>().GetChangedFlag(9));

    // A normalized write forwards the value unchanged.
    box.SetParameterNormalized(cutoff, 0.3f);
    EXPECT_EQ(box.GetParameterNormalized(2), 0.3f);
    EXPECT_EQ(box.GetParameterNormalized(109), 0.3f);

    // Links are followed through own parameters.
    box.LinkParameters(1, {cutoff});
    box.SetParameterNormalized(111, 0.9f);
    EXPECT_EQ(box.GetParameterNormalized(cutoff), 0.9f);
    EXPECT_EQ(box.GetParameterNormalized(109), 0.9f);
}

TEST(ModuleContainerLinks, ListOrderAndReplacement)
{
    CallLog log;
    LinkBox box("Box", 2, 2, LinkBoxParams(), std::make_tuple("Low", &log), std::make_tuple("High", &log));
    box.GetChild<0>().mRecordWrites = true;
    box.GetChild<1>().mRecordWrites = true;

    box.SetParameterLinks(110, 105, 3);
    box.SetParameterLinks(110, 109, 2);
    EXPECT_THAT(LinksOf(box, 0), ::testing::ElementsAre(109u, 2u));
    box.SetParameterNormalized(110, 0.5f);
    // Also when the value does not change, the links are written again.
    box.SetParameterNormalized(110, 0.5f);
    EXPECT_EQ(log, (CallLog{"Set High:9", "Set Low:2", "Set High:9", "Set Low:2"}));
    EXPECT_EQ(box.GetParameterNormalized(105), 0.0f);
}

TEST(ModuleContainerLinks, LongListsAndRefusedLinks)
{
    LinkBox box("Box", 2, 2, LinkBoxParams());
    const std::vector<uint32_t> many = {0, 1, 2, 3, 4, 5, 100, 101};
    box.LinkParameters(2, many);
    box.SetParameterNormalized(112, 0.6f);
    for (const uint32_t id : many)
    {
        EXPECT_EQ(box.GetParameterNormalized(id), 0.6f) << id;
    }

    // A cycle through own parameters is refused and the previous list kept.
    box.LinkParameters(0, {111});
    box.LinkParameters(1, {112});
    EXPECT_THROW(box.LinkParameters(2, {4, 110}), CException);
    EXPECT_EQ(LinksOf(box, 2), many);
    EXPECT_THROW(box.LinkParameters(1, {111}), CException);
    EXPECT_THROW(box.LinkParameters(3, {0}), CException);
    EXPECT_THROW(box.SetParameterLinks(109, 0, 1), CException);
}

TEST(ModuleContainerLinks, SetParameterMappingFollowsLinks)
{
    LinkBox box("Box", 2, 2, LinkBoxParams());
    box.LinkParameters(0, {2, 105});
    box.SetParameterMapping(110, 4, false, 20.0f, 20000.0f, 5.0f, 0.5f);
    for (const ModuleParam* param :
         {&box.GetOwnParameter(0), &box.GetChild<0>().GetParameter(2), &box.GetChild<1>().GetParameter(5)})
    {
        EXPECT_EQ(param->mMappingKind, 4u);
        EXPECT_EQ(param->mMin, 20.0f);
        EXPECT_EQ(param->mMax, 20000.0f);
        EXPECT_EQ(param->mPlain, 20.0f);
        EXPECT_EQ(param->mState, ModuleParam::eStateCurrent);
    }
    EXPECT_TRUE(box.GetOwnChangedFlag(0));
    EXPECT_TRUE(box.GetChild<0>().GetChangedFlag(2));
    EXPECT_TRUE(box.GetChild<1>().GetChangedFlag(5));
    EXPECT_TRUE(box.GetChild<1>().AreParametersDirty());
    EXPECT_EQ(box.GetChild<0>().GetParameter(3).mMappingKind, ModuleParam::eKindIdentity);
}

// --- Own parameter list and link table -----------------------------------------------------------------------------

// Exposes the link table so that a test can put it out of step.
class CLinkTableBox : public CTestContainer<CFixedLeaf<4>>
{
public:
    CLinkTableBox() : CTestContainer<CFixedLeaf<4>>("Box", 2, 2, MakeOwnParams(2)) {}

    void AddStaleEntries(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            mParamLinks.emplace_back(std::initializer_list<uint32_t>{0, 1, 2, 3, 0, 1, 2});
        }
    }
};

TEST(ModuleContainerParameters, AppendKeepsTheLinkTableInStep)
{
    CLinkTableBox box;
    ASSERT_EQ(box.GetLinkTableSize(), 2u);

    // An empty append brings a table that fell out of step back to one entry per parameter, freeing the heap
    // storage of the entries it drops.
    box.AddStaleEntries(3);
    ASSERT_EQ(box.GetLinkTableSize(), 5u);
    std::vector<ModuleParam> none;
    box.AppendParameters(none);
    EXPECT_EQ(box.GetNumOwnParameters(), 2u);
    EXPECT_EQ(box.GetLinkTableSize(), 2u);

    // Appended records are moved; the caller's list keeps moved-from records.
    std::vector<ModuleParam> added;
    added.emplace_back("Exp", 4, false, 0.0f, 10.0f, 5.0f, 0.0f);
    box.AppendParameters(added);
    EXPECT_EQ(box.GetNumOwnParameters(), 3u);
    EXPECT_EQ(box.GetLinkTableSize(), 3u);
    EXPECT_TRUE(box.GetParameterLinks(2).empty());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].GetName().empty());
    EXPECT_EQ(box.GetOwnParameter(2).GetName(), "Exp");
    EXPECT_EQ(box.GetOwnParameter(2).mMapping.GetAlternativeIndex(),
              Quorvel::MappingTools::PotardMappingVariant::eExponential);
}

TEST(ModuleContainerParameters, AddParametersGivesTheNextIds)
{
    CLinkTableBox box;
    box.SetAllParametersChanged(true);

    // An lvalue list is copied.
    const std::vector<ModuleParam> extra = MakeOwnParams(2, "Extra");
    box.AddParameters(extra);
    EXPECT_EQ(extra[0].GetName(), "Extra0");
    box.AddParameter(ModuleParam("Single", 3, 0.0f, 1.0f));
    ASSERT_EQ(box.GetNumParameters(), 4u + 5u);
    EXPECT_EQ(box.GetLinkTableSize(), 5u);
    EXPECT_TRUE(box.GetOwnChangedFlag(1));
    EXPECT_FALSE(box.GetOwnChangedFlag(2));
    EXPECT_FALSE(box.GetOwnChangedFlag(4));

    FixedParamNameBuffer<32> name;
    box.GetParameterName(8, name);
    EXPECT_STREQ(name.GetText(), "Box_Single");
    box.SetParameterNormalized(8, 1.0f);
    EXPECT_EQ(box.GetOwnParameter(4).GetPlainValue(), 2.0f);
    EXPECT_TRUE(box.GetOwnChangedFlag(4));
}

// --- Set-up fan-out and flags --------------------------------------------------------------------------------------

using Pair = CTestContainer<CTestLeaf, CTestLeaf>;

// A container that runs its children at twice its rate and half its block size.
class CDoubleRate : public Pair
{
public:
    using Pair::Pair;
    SChildSetup GetChildSetup(float sampleRate, uint32_t maxBlockSize) override
    {
        return SChildSetup{sampleRate * 2.0f, maxBlockSize / 2};
    }
};

TEST(ModuleContainerSetUp, InitResetFinalizeOrder)
{
    CallLog log;
    Pair box("Box", 2, 2, MakeOwnParams(1), std::make_tuple("L1", 1u, &log), std::make_tuple("L2", 1u, &log));
    box.mLog = &log;

    box.Init(48000.0f, 96);
    EXPECT_EQ(log, (CallLog{"DoInit L1", "HardReset L1", "DoInit L2", "HardReset L2", "DoInit Box", "HardReset Box"}));
    for (const CTestLeaf* child : {&box.GetChild<0>(), &box.GetChild<1>()})
    {
        EXPECT_EQ(child->mSampleRate, 48000.0f);
        EXPECT_EQ(child->mMaxBlockSize, 96u);
        EXPECT_TRUE(child->IsHardResetPending());
        EXPECT_TRUE(child->AreParametersDirty());
    }
    EXPECT_EQ(box.mSampleRate, 48000.0f);
    EXPECT_TRUE(box.IsResetPending());
    EXPECT_TRUE(box.IsHardResetPending());
    EXPECT_TRUE(box.AreParametersDirty());

    RunModuleBlock(box, ModuleBlock{});
    EXPECT_FALSE(box.IsHardResetPending());
    // Running the container does not clear its children's flags: their own driver does.
    EXPECT_TRUE(box.GetChild<0>().IsHardResetPending());

    log.clear();
    box.Reset(false);
    EXPECT_EQ(log, (CallLog{"SoftReset L1", "SoftReset L2", "SoftReset Box"}));
    EXPECT_TRUE(box.IsResetPending());
    EXPECT_FALSE(box.IsHardResetPending());
    EXPECT_FALSE(box.AreParametersDirty());

    box.Reset(true);
    EXPECT_TRUE(box.IsHardResetPending());
    EXPECT_TRUE(box.AreParametersDirty());

    log.clear();
    box.Finalize();
    EXPECT_EQ(log, (CallLog{"Finalize L1", "Finalize L2", "OnFinalize Box"}));
}

TEST(ModuleContainerSetUp, ChildSetupHook)
{
    CDoubleRate box("Box", 2, 2, {}, std::make_tuple("L1", 1u), std::make_tuple("L2", 1u));
    box.Init(44100.0f, 44);
    EXPECT_EQ(box.GetChild<0>().mSampleRate, 88200.0f);
    EXPECT_EQ(box.GetChild<1>().mMaxBlockSize, 22u);
    EXPECT_EQ(box.mSampleRate, 44100.0f);
    EXPECT_EQ(box.mMaxBlockSize, 44u);
}

TEST(ModuleContainerSetUp, SetAllParametersChangedTouchesOwnFlagsOnly)
{
    Pair box("Box", 2, 2, MakeOwnParams(3), std::make_tuple("L1", 2u), std::make_tuple("L2", 2u));
    box.SetAllParametersChanged(true);
    for (uint32_t j = 0; j < 3; ++j)
    {
        EXPECT_TRUE(box.GetOwnChangedFlag(j));
    }
    EXPECT_FALSE(box.GetChild<0>().GetChangedFlag(0));
    EXPECT_FALSE(box.GetChild<1>().AreParametersDirty());

    box.SetParameterNormalized(0, 0.5f);
    box.SetAllParametersChanged(false);
    EXPECT_FALSE(box.GetOwnChangedFlag(0));
    EXPECT_FALSE(box.AreParametersDirty());
    EXPECT_TRUE(box.GetChild<0>().GetChangedFlag(0));

    // Writing the current value of an own parameter marks nothing.
    box.SetParameterNormalized(4, 0.0f);
    EXPECT_FALSE(box.GetOwnChangedFlag(0));
    EXPECT_FALSE(box.AreParametersDirty());
    box.SetParameterValue(4, 0.25f);
    EXPECT_TRUE(box.GetOwnChangedFlag(0));
    EXPECT_TRUE(box.IsOwnParameterChanged(0));
}

} // namespace
