#include "tessaroprocessor/core/UnitModule.h"

#include "tessaroprocessor/core/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace moduletest;

ModuleBlock MakeBlock(uint32_t numInputs, uint32_t numOutputs)
{
    ModuleBlock block;
    block.mNumInputs = numInputs;
    block.mNumOutputs = numOutputs;
    block.mNumFrames = 44;
    return block;
}

TEST(UnitModuleChangedFlags, NormalizedWrites)
{
    CTestLeaf leaf("Leaf", 3);
    leaf.SetParameterNormalized(0, 0.5f);
    leaf.SetAllParametersChanged(false);
    ASSERT_FALSE(leaf.GetChangedFlag(0));
    ASSERT_FALSE(leaf.AreParametersDirty());

    // Equal to the current value: nothing is marked.
    EXPECT_TRUE(leaf.SetParameterNormalized(0, 0.5f));
    EXPECT_FALSE(leaf.GetChangedFlag(0));
    EXPECT_FALSE(leaf.AreParametersDirty());

    // A different value marks the parameter and the module.
    leaf.SetParameterNormalized(0, 0.7f);
    EXPECT_TRUE(leaf.GetChangedFlag(0));
    EXPECT_TRUE(leaf.AreParametersDirty());
    EXPECT_FALSE(leaf.GetChangedFlag(1));

    // Writing the old value back keeps the flag: it compares with the current value, and a set flag stays set.
    leaf.SetParameterNormalized(0, 0.5f);
    EXPECT_TRUE(leaf.GetChangedFlag(0));

    leaf.SetAllParametersChanged(false);
    EXPECT_FALSE(leaf.GetChangedFlag(0));
    EXPECT_FALSE(leaf.AreParametersDirty());

    // After the clear, writing the value of the block start again is a change (0.5 -> 0.7 again).
    leaf.SetParameterNormalized(0, 0.7f);
    EXPECT_TRUE(leaf.GetChangedFlag(0));
    EXPECT_TRUE(leaf.AreParametersDirty());
}

TEST(UnitModuleChangedFlags, PlainWritesCompareWithTheCurrentPlainValue)
{
    std::vector<ModuleParam> params;
    params.emplace_back("Gain", 1, false, -24.0f, 24.0f, 1.0f, 0.5f);
    CTestLeaf leaf("Amp", std::move(params));

    // The current plain value is computed from a newer normalized value without storing it.
    leaf.SetParameterNormalized(0, 0.75f);
    leaf.SetAllParametersChanged(false);
    leaf.SetParameterValue(0, 12.0f);
    EXPECT_FALSE(leaf.GetChangedFlag(0));
    EXPECT_FALSE(leaf.AreParametersDirty());
    EXPECT_EQ(leaf.GetParameter(0).mState, ModuleParam::eStatePlainNewer);

    leaf.SetParameterValue(0, 0.0f);
    EXPECT_TRUE(leaf.GetChangedFlag(0));
    EXPECT_FLOAT_EQ(leaf.GetParameterNormalized(0), 0.5f);
    EXPECT_EQ(leaf.GetParameter(0).mState, ModuleParam::eStateCurrent);
    EXPECT_EQ(leaf.GetParameterValue(0), 0.0f);
}

TEST(UnitModuleChangedFlags, SetAllParametersChangedTrue)
{
    CTestLeaf leaf("Leaf", 4);
    leaf.SetAllParametersChanged(true);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(leaf.GetChangedFlag(i)) << i;
    }
    EXPECT_TRUE(leaf.AreParametersDirty());
    leaf.SetAllParametersChanged(false);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_FALSE(leaf.GetChangedFlag(i)) << i;
    }
}

TEST(UnitModuleChangedFlags, IdsBeyondTheParametersAreIgnored)
{
    CTestLeaf leaf("Leaf", 2);
    EXPECT_TRUE(leaf.SetParameterNormalized(2, 0.5f));
    EXPECT_TRUE(leaf.SetParameterValue(100, 0.5f));
    EXPECT_FALSE(leaf.AreParametersDirty());
    EXPECT_EQ(leaf.GetParameterNormalized(2), 0.0f);
    FixedParamNameBuffer<32> name;
    leaf.GetParameterName(2, name);
    EXPECT_EQ(name.GetRequestedLength(), 0u);
}

TEST(UnitModuleChangedFlags, AddParameter)
{
    CTestLeaf leaf("Leaf", 2);
    leaf.AddParameter(ModuleParam("Extra", 3, 0.0f, 1.0f));
    ASSERT_EQ(leaf.GetNumParameters(), 3u);
    leaf.SetParameterNormalized(2, 1.0f);
    EXPECT_TRUE(leaf.GetChangedFlag(2));
    EXPECT_EQ(leaf.GetParameterValue(2), 2.0f);
}

TEST(UnitModuleNames, PrefixWithTheModuleName)
{
    struct SCase
    {
        const char* mModule;
        const char* mExpected;
    };
    for (const SCase& c : {SCase{"Filter", "Filter_P1"}, SCase{"", "P1"}})
    {
        CTestLeaf leaf(c.mModule, 2);
        FixedParamNameBuffer<64> name;
        leaf.GetParameterName(1, name);
        EXPECT_STREQ(name.GetText(), c.mExpected);
    }
}

TEST(UnitModuleReset, FlagRules)
{
    CTestLeaf leaf("Leaf", 1);
    // Construction: reset pending, hard reset not.
    EXPECT_TRUE(leaf.IsResetPending());
    EXPECT_FALSE(leaf.IsHardResetPending());
    EXPECT_FALSE(leaf.AreParametersDirty());

    leaf.Init(48000.0f, 96);
    EXPECT_TRUE(leaf.IsResetPending());
    EXPECT_TRUE(leaf.IsHardResetPending());
    EXPECT_TRUE(leaf.AreParametersDirty());
    EXPECT_TRUE(leaf.IsParameterChanged(0));
    EXPECT_FALSE(leaf.GetChangedFlag(0));
    EXPECT_EQ(leaf.mSampleRate, 48000.0f);
    EXPECT_EQ(leaf.mMaxBlockSize, 96u);

    // A soft reset after Init leaves the hard flag set until a processed block clears it.
    leaf.Reset(false);
    EXPECT_TRUE(leaf.IsHardResetPending());
    EXPECT_TRUE(RunModuleBlock(leaf, MakeBlock(2, 2)));
    EXPECT_FALSE(leaf.IsResetPending());
    EXPECT_FALSE(leaf.IsHardResetPending());
    EXPECT_FALSE(leaf.AreParametersDirty());

    leaf.Reset(false);
    EXPECT_TRUE(leaf.IsResetPending());
    EXPECT_FALSE(leaf.IsHardResetPending());
    EXPECT_FALSE(leaf.AreParametersDirty());

    leaf.Reset(true);
    EXPECT_TRUE(leaf.IsHardResetPending());
    EXPECT_TRUE(leaf.AreParametersDirty());
}

TEST(UnitModuleReset, InitCallsDoInitThenHardReset)
{
    CallLog log;
    CTestLeaf leaf("Leaf", 1, &log);
    leaf.Init(44100.0f, 44);
    leaf.Reset(false);
    EXPECT_EQ(log, (CallLog{"DoInit Leaf", "HardReset Leaf", "SoftReset Leaf"}));
}

TEST(ModuleDriver, RunsOnlyWhenTheUpdateAcceptsAndTheChannelsFit)
{
    struct SCase
    {
        const char* mLabel;
        uint32_t mInputs;
        uint32_t mOutputs;
        bool mAccept;
        bool mRuns;
    };
    const std::vector<SCase> cases = {
        {"fits", 2, 2, true, true},
        {"fewer channels", 0, 1, true, true},
        {"too many inputs", 3, 2, true, false},
        {"too many outputs", 2, 3, true, false},
        {"update refuses", 2, 2, false, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mLabel);
        CTestLeaf leaf("Leaf", 2);
        leaf.Init(44100.0f, 44);
        leaf.SetParameterNormalized(1, 0.5f);
        leaf.mAcceptUpdate = c.mAccept;

        EXPECT_EQ(RunModuleBlock(leaf, MakeBlock(c.mInputs, c.mOutputs)), c.mRuns);
        EXPECT_EQ(leaf.mUpdates, 1);
        EXPECT_EQ(leaf.mProcessed, c.mRuns ? 1 : 0);
        // A module that did not run keeps its flags for the next block.
        EXPECT_EQ(leaf.IsResetPending(), !c.mRuns);
        EXPECT_EQ(leaf.IsHardResetPending(), !c.mRuns);
        EXPECT_EQ(leaf.GetChangedFlag(1), !c.mRuns);
        EXPECT_EQ(leaf.AreParametersDirty(), !c.mRuns);
    }
}

} // namespace
