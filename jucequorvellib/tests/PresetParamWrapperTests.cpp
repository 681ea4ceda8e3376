#include "jucequorvellib/src/Preset/PresetParamWrapper.h"
#include "jucequorvellib/tests/PresetTestSupport.h"

#include <gtest/gtest.h>

using namespace presettest;
using PresetManagerBase = Quorvel::JuceQuorvelLib::IPresetManager;

namespace
{
class PresetParamWrapperTest : public ::testing::Test
{
protected:
    std::string Bytes(uint32_t id) const
    {
        const std::optional<ParamValue> value = mController.GetParamValue(id, 0);
        return value && value->IsData()
                   ? std::string(reinterpret_cast<const char*>(value->GetBytes()), value->GetSize())
                   : std::string("<none>");
    }

    TestInstrument mInstrument;
    FakeController mController;
    PresetManagerBase mManager;
    PresetParamWrapper mWrapper{&mManager, &mController};
};
} // namespace

TEST_F(PresetParamWrapperTest, OptimizeLoadSkipsUnchangedValuesOnlyInTheLiveSet)
{
    PresetData preset;
    mWrapper.SetupForPresetLoad();
    mController.SetLive(kDrive, ParamValue(0.2f));
    mWrapper.ApplyParamValue(preset, kDrive, 0);
    EXPECT_EQ(mController.AppliedCount(), 0u);
    mWrapper.ApplyParamValue(preset, kDrive, 1);
    ASSERT_EQ(mController.AppliedCount(), 1u);
    EXPECT_EQ(mController.mApplied[0].mSlotSet, 1u);
    EXPECT_EQ(mController.mApplied[0].mMode, PresetParamWrapper::kApplyPresetLoad);

    preset.mValues["Drive"] = 0.7f;
    mWrapper.ApplyParamValue(preset, kDrive, 0);
    EXPECT_FLOAT_EQ(mController.Live(kDrive), 0.7f);
    mWrapper.SetupForPartApply();
    mWrapper.ApplyParamValue(preset, kCutoff, 0); // absent: the default, as a parameter message
    ASSERT_EQ(mController.mMessages.size(), 1u);
    EXPECT_EQ(mController.mMessages[0], std::make_pair(2, kCutoff));
    EXPECT_FLOAT_EQ(mController.Live(kCutoff), 0.5f);
}

TEST_F(PresetParamWrapperTest, DataValuesAreFittedToTheParameterSize)
{
    struct SCase
    {
        uint32_t mId;
        std::string mStored;
        std::string mApplied;
        const char* mLog;
    };
    const std::vector<SCase> cases{
        {kBlob, "abcdef", "abcd",
         "Data size too big for parameter Blob in preset: P, in bank: B, expected:4, received: 6"},
        {kBlob, "ab", std::string("ab\0\0", 4), "Unexpected data size for parameter Blob"},
        {kBlob, "", std::string(4, '\0'), nullptr},
        {kBlob, "wxyz", "wxyz", nullptr},
        {kVarBlob, "abcdef", "abcdef", nullptr},
    };
    mWrapper.SetupForPresetLoad();
    for (const SCase& c : cases)
    {
        const testsupport::LogCapture log("preset debug\n");
        PresetData preset;
        preset.mId.mName = "P";
        preset.mId.mBank = "B";
        preset.mTexts[c.mId == kBlob ? "Blob" : "VarBlob"] = c.mStored;
        mWrapper.ApplyParamValue(preset, c.mId, 0);
        EXPECT_EQ(Bytes(c.mId), c.mApplied) << c.mStored;
        if (c.mLog != nullptr)
        {
            EXPECT_EQ(log.CountContaining(c.mLog), 1u) << log.Text();
        }
        else
        {
            EXPECT_EQ(log.CountContaining("data size"), 0u);
        }
    }
}

TEST_F(PresetParamWrapperTest, ResetOnLoadAndCollectionRules)
{
    PresetData preset;
    preset.mValues["Trigger"] = 0.9f;
    mWrapper.SetupForPresetLoad();
    mWrapper.ApplyParamValue(preset, kTrigger, 0);
    EXPECT_FLOAT_EQ(mController.Live(kTrigger), 0.1f);

    mController.SetLive(kQuiet, ParamValue(0.3f));
    mController.SetLive(kMacroOnly, ParamValue(0.6f));
    mController.SetLive(kCutoff, ParamValue(0.8f));
    const char bytes[4] = {'q', 'r', 's', 't'};
    mController.SetLive(kBlob, ParamValue(bytes, 4));
    preset.mValues["Quiet"] = 0.9f;
    mWrapper.SetupForPresetSave();
    for (const uint32_t id : {kTrigger, kQuiet, kMacroOnly, kCutoff, kBlob})
    {
        mWrapper.StoreParamValue(preset, id, 0);
    }
    EXPECT_EQ(preset.mValues, (std::map<std::string, float>{{"Cutoff", 0.8f}}));
    EXPECT_EQ(preset.mTexts.at("Blob"), "qrst");

    mController.mUserChangedMacros = true;
    mController.SetLive(kQuiet, ParamValue(0.4f));
    mWrapper.StoreParamValue(preset, kMacroOnly, 0);
    mWrapper.StoreParamValue(preset, kQuiet, 0);
    EXPECT_FLOAT_EQ(preset.mValues.at("MacroOnly"), 0.6f);
    EXPECT_FLOAT_EQ(preset.mValues.at("Quiet"), 0.4f);
}

TEST_F(PresetParamWrapperTest, ValuesOfOlderVersionsAreUpgraded)
{
    struct SCase
    {
        const char* mName;
        const char* mVersion;
        float mStored;
        float mUpgraded;
        const char* mLog;
    };
    const std::vector<SCase> cases{
        {"Wave", "1.0.0", 0.5f, 0.75f, nullptr},    // "Saw": index 2 of 4, now 3 of 5
        {"Wave", "1.5.2.77", 0.5f, 0.75f, nullptr}, // still the 1.0.0 list
        {"Wave", "2.0.0", 0.75f, 0.75f, nullptr},   // current version: unchanged
        {"Wave", "1.0.0", 0.9f, 0.0f, "Had value [Pulse] for parameter [Wave] which does not exist anymore."},
        {"Level", "1.0.0", 0.5f, 0.25f, nullptr}, // 5 of 0..10 is 0.25 of 0..20
        {"Level", "0.9.0", 0.5f, 0.5f,
         "was saved with version '0.9.0', which is not found in versionned descriptor "
         "for param Level"},
    };
    for (const SCase& c : cases)
    {
        const testsupport::LogCapture log("preset debug\n");
        PresetData preset;
        preset.mId.mInstrumentVersion = c.mVersion;
        preset.mValues[c.mName] = c.mStored;
        mWrapper.UpgradeParamValue(preset, std::string(c.mName) == "Wave" ? kWave : kLevel, 0);
        EXPECT_NEAR(preset.mValues.at(c.mName), c.mUpgraded, 1e-6) << c.mName << " " << c.mVersion;
        if (c.mLog != nullptr)
        {
            EXPECT_EQ(log.CountContaining(c.mLog), 1u) << log.Text();
        }
    }
}

TEST_F(PresetParamWrapperTest, ApplyPresetToPartUpgradesStampsAndFilters)
{
    PresetData preset;
    preset.mId.mInstrumentId = static_cast<int32_t>(kInstrument);
    preset.mId.mInstrumentVersion = "1.0.0";
    preset.mValues = {{"Level", 0.5f}, {"Cutoff", 0.9f}, {"StateOnly", 0.4f}};
    mWrapper.ClearParamFilter();
    EXPECT_TRUE(mWrapper.ApplyPresetToPart(preset, 0, 0));
    EXPECT_EQ(mController.AppliedCount(), 0u);
    EXPECT_FLOAT_EQ(preset.mValues.at("Level"), 0.25f);
    EXPECT_EQ(preset.mId.mInstrumentVersion, "2.0.0");

    mWrapper.SetupForPresetLoad();
    EXPECT_TRUE(mWrapper.ApplyPresetToPart(preset, 0, 0));
    EXPECT_FLOAT_EQ(preset.mValues.at("Level"), 0.25f); // stamped: not upgraded twice
    EXPECT_FLOAT_EQ(mController.Live(kCutoff), 0.9f);
    EXPECT_FLOAT_EQ(mController.Live(kLevel), 0.25f);
    EXPECT_FLOAT_EQ(mController.Live(kStateOnly), -1.0f); // not saved in presets
    EXPECT_FLOAT_EQ(mController.Live(kLoading), -1.0f);

    const std::vector<uint32_t> ids = mWrapper.GetParamIds(0, 0);
    EXPECT_EQ(ids,
              (std::vector<uint32_t>{kBlob, kVarBlob, kCutoff, kDrive, kWave, kLevel, kTrigger, kQuiet, kMacroOnly}));
    mWrapper.StripUnfilteredValues(preset, 0, 0);
    EXPECT_EQ(preset.mValues.count("StateOnly"), 0u);
    mWrapper.ClearParamFilter();
    EXPECT_EQ(mWrapper.GetParamIds(0, 0).size(), 11u);
    EXPECT_TRUE(mWrapper.GetParamIds(1, 0).empty()); // part 1 has no instrument
}

TEST_F(PresetParamWrapperTest, DescriptorQuestions)
{
    EXPECT_EQ(mWrapper.GetInstrumentVersion(106), "1.0.0.6835");
    EXPECT_EQ(mWrapper.GetInstrumentVersion(static_cast<int32_t>(kInstrument)), "2.0.0");
    EXPECT_EQ(mWrapper.GetInstrumentVersion(7999), "");
    EXPECT_EQ(mWrapper.GetParamName(kLevel), "Level");
    EXPECT_EQ(mWrapper.GetParamDisplayName(kBlob), "Blob display");
    EXPECT_EQ(mWrapper.GetParamName(2 * 1000000 + 1), ""); // a part the controller does not have
}
