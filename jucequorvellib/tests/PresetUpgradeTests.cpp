#include "Preset/PresetData.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace Quorvel::JuceQuorvelLib;

namespace
{

std::string Target(uint32_t number)
{
    std::string value(4, '\0');
    std::memcpy(value.data(), &number, 4);
    return value;
}

uint32_t TargetOf(const std::string& value)
{
    uint32_t number = 0;
    std::memcpy(&number, value.data(), 4);
    return number;
}

constexpr uint32_t kFlag = 0x80000000u;

PresetData MakePreset(int32_t kind, const std::string& version, bool factory)
{
    PresetData preset;
    preset.mId.mInstrumentId = kind;
    preset.mId.mInstrumentVersion = version;
    preset.mId.mFactory = factory;
    return preset;
}

} // namespace

TEST(PresetVersionCompare, ComparesFirstThreeNumbers)
{
    struct SCase
    {
        const char* mText;
        const char* mReference;
        bool mOlder;
        bool mOlderOrEqual;
    };
    const SCase cases[] = {
        {"0.90.1.B", "0.90.1.B", false, true},    {"0.90.0", "0.90.1.B", true, true},
        {"0.90.2", "0.90.1.B", false, false},     {"", "0.90.1.B", true, true},
        {"1", "0.90.5.B", false, false},          {"0.89.99.7", "0.90.5.B", true, true},
        {"0.90.1.2234", "0.90.1.B", false, true}, {"abc", "0.0.0.x", false, true},
        {"4.80.0", "4.90.0", true, true},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(IsVersionOlder(c.mText, c.mReference, std::strlen(c.mReference)), c.mOlder) << c.mText;
        EXPECT_EQ(IsVersionOlderOrEqual(c.mText, c.mReference), c.mOlderOrEqual) << c.mText;
    }
    // Only the first characters of the reference count.
    EXPECT_FALSE(IsVersionOlder("4.9.0", "4.90.0", 3));
    EXPECT_TRUE(IsVersionOlder("4.9.0", "4.90.0", 6));
}

TEST(PresetUpgrade, FactoryRulesByKind)
{
    // Kind 28 without any shelf parameters: both shelves switched on with neutral gain.
    PresetData eq = MakePreset(28, "1.0.0", true);
    PresetData::UpgradeParameters(eq, 0);
    EXPECT_EQ(eq.mValues.at("Equalizer Low Shelf Active"), 1.0f);
    EXPECT_EQ(eq.mValues.at("Equalizer Low Shelf Gain"), 0.5f);
    EXPECT_EQ(eq.mValues.at("Equalizer High Shelf Active"), 1.0f);
    EXPECT_EQ(eq.mValues.at("Equalizer High Shelf Gain"), 0.5f);

    // Kind 3: the highest routing slot with input 0.8 is used; none with 0.8 leaves the routing alone.
    PresetData routing = MakePreset(3, "1.0.0", true);
    for (int n = 1; n <= 8; ++n)
    {
        routing.mValues["MODULATION0" + std::to_string(n) + "_INPUT"] = 0.1f;
    }
    PresetData untouched = routing;
    PresetData::UpgradeParameters(untouched, 0);
    for (int n = 1; n <= 8; ++n)
    {
        EXPECT_EQ(untouched.mValues["MODULATION0" + std::to_string(n) + "_INPUT"], 0.1f);
    }
    routing.mValues["MODULATION02_INPUT"] = 0.8f;
    routing.mValues["MODULATION06_INPUT"] = 0.8f;
    PresetData::UpgradeParameters(routing, 0);
    EXPECT_EQ(routing.mValues["MODULATION02_INPUT"], 0.8f);
    EXPECT_EQ(routing.mValues["MODULATION06_INPUT"], 0.53333336f);
    EXPECT_EQ(routing.mValues["MODULATION06_OUTPUT"], 0.31428573f);
    EXPECT_EQ(routing.mValues["MODULATION06_AMOUNT"], 0.5f);

    // The same factory rule is not applied to a user preset.
    PresetData user = MakePreset(28, "1.0.0", false);
    PresetData::UpgradeParameters(user, 0);
    EXPECT_TRUE(user.mValues.empty());

    // Kind 109 names its macros.
    PresetData named = MakePreset(109, "1.0.0", true);
    PresetData::UpgradeParameters(named, 0);
    EXPECT_EQ(named.mTexts.at("__Macro1_Name"), "Brightness");
    EXPECT_EQ(named.mTexts.at("__Macro4_Name"), "Movement");
}

TEST(PresetUpgrade, UserMappingSlotsRebasedOnce)
{
    struct SCase
    {
        const char* mVersion;
        uint32_t mStored;
        uint32_t mExpected;
    };
    const SCase cases[] = {{"2.1.1", 370, 1 | kFlag},
                           {"2.1.2", 370, 370},
                           {"2.1.1", 0xFFFFFFFFu, 0xFFFFFFFFu},
                           {"2.0.0", 368, 368},
                           {"2.1.1", 386, 17 | kFlag}};
    for (const SCase& c : cases)
    {
        PresetData preset = MakePreset(38, c.mVersion, false);
        preset.mTexts["__Mapped__3"] = Target(c.mStored) + "tail";
        PresetData::UpgradeParameters(preset, 0);
        PresetData::UpgradeParameters(preset, 0);
        EXPECT_EQ(TargetOf(preset.mTexts["__Mapped__3"]), c.mExpected) << c.mVersion << " " << c.mStored;
        if (c.mExpected != c.mStored)
        {
            EXPECT_EQ(preset.mTexts["__Mapped__3"].size(), 4u);
        }
    }
}

TEST(PresetUpgrade, MacroTargetRenumbering)
{
    // A part (entry 1) of kind 52 saved by 1.1.0: record 7 of Macro4 moves to 22 + 10.
    PresetData part = MakePreset(60, "5.0.0", false);
    part.mId.mMode = 1;
    part.mId.mInstrumentPart1 = 52;
    part.mId.mInstrumentPart2 = 52;
    part.mPartIds.resize(1);
    part.mPartIds[0].mInstrumentId = 52;
    part.mPartIds[0].mInstrumentVersion = "1.1.0";
    part.mTexts["_Slot1_Macro4_Mapped7"] = Target(10454 | kFlag);
    part.mTexts["_Slot1_Macro4_Mapped8"] = Target(10447 | kFlag); // no old id
    part.mTexts["_Slot1_Macro1_Mapped1"] = Target(10579 | kFlag);
    PresetData::UpgradeParameters(part, 1);
    EXPECT_EQ(TargetOf(part.mTexts["_Slot1_Macro4_Mapped7"]), 32 | kFlag);
    EXPECT_EQ(TargetOf(part.mTexts["_Slot1_Macro4_Mapped8"]), 10447 | kFlag);
    EXPECT_EQ(TargetOf(part.mTexts["_Slot1_Macro1_Mapped1"]), (10579 - 10566) | kFlag);

    // Kind 68 before 0.90.0: thresholds apply one after the other.
    struct SShift
    {
        uint32_t mStored;
        uint32_t mExpected;
    };
    for (const SShift& c : {SShift{136, 139}, SShift{91, 91}, SShift{92, 94}, SShift{402, 407}})
    {
        PresetData shifted = MakePreset(68, "0.89.9", false);
        shifted.mTexts["Macro2_Mapped5"] = Target(c.mStored);
        PresetData::UpgradeParameters(shifted, 0);
        EXPECT_EQ(TargetOf(shifted.mTexts["Macro2_Mapped5"]), c.mExpected) << c.mStored;
    }
    PresetData newer = MakePreset(68, "0.90.1", false);
    newer.mTexts["Macro1_Mapped1"] = Target(136);
    PresetData::UpgradeParameters(newer, 0);
    EXPECT_EQ(TargetOf(newer.mTexts["Macro1_Mapped1"]), 136u);
}

TEST(PresetUpgrade, PlayerPresetRules)
{
    // Old macro names move to their "__" form; from 4.90.0 on nothing moves.
    PresetData old = MakePreset(60, "4.80.0", false);
    old.mValues["Macro1"] = 0.3f;
    old.mTexts["Macro1_Name"] = "Cutoff";
    old.mId.mInstrumentPart1 = 5;
    old.mId.mInstrumentPart2 = 6;
    PresetData current = old;
    current.mId.mInstrumentVersion = "4.90.0";
    PresetData::UpgradeParameters(old, 0);
    EXPECT_EQ(old.mValues.count("Macro1"), 0u);
    EXPECT_EQ(old.mValues.at("__Macro1"), 0.3f);
    EXPECT_EQ(old.mTexts.count("Macro1_Name"), 0u);
    EXPECT_EQ(old.mTexts.at("__Macro1_Name"), "Cutoff");
    PresetData::UpgradeParameters(current, 0);
    EXPECT_EQ(current.mValues.at("Macro1"), 0.3f);

    // Effect mix of multi-part presets of 5.4.1 .. 5.4.3.
    struct SCase
    {
        const char* mVersion;
        float mSelector;
        float mExpected;
    };
    const SCase cases[] = {{"5.4.2", 0.7f, 1.0f},  {"5.4.0", 0.7f, 0.6f}, {"5.4.4", 0.7f, 0.6f},
                           {"5.4.2", 0.68f, 0.6f}, {"5.4.1", 0.7f, 1.0f}, {"5.4.3.7", 0.7f, 1.0f}};
    for (const SCase& c : cases)
    {
        PresetData preset = MakePreset(60, c.mVersion, false);
        preset.mId.mMode = 1;
        preset.mId.mInstrumentPart1 = 5;
        preset.mId.mInstrumentPart2 = 6;
        preset.mValues["FX1_SELECTOR"] = c.mSelector;
        preset.mValues["FX1_Dry_Wet"] = 0.6f;
        PresetData::UpgradeParameters(preset, 0);
        EXPECT_FLOAT_EQ(preset.mValues["FX1_Dry_Wet"], c.mExpected) << c.mVersion << " " << c.mSelector;
    }

    // A multi-part preset with an empty part loses the mapping records of its own macros.
    PresetData single = MakePreset(60, "5.0.0", false);
    single.mId.mMode = 1;
    single.mId.mInstrumentPart1 = 106;
    single.mTexts["Macro3_Mapped36"] = Target(5);
    single.mTexts["_Slot1_Macro3_Mapped36"] = Target(5);
    PresetData::UpgradeParameters(single, 0);
    EXPECT_EQ(single.mTexts.count("Macro3_Mapped36"), 0u);
    EXPECT_EQ(single.mTexts.count("_Slot1_Macro3_Mapped36"), 1u);
}

TEST(PresetUpgrade, AlgorithmGridAndEmptyParts)
{
    struct SCase
    {
        float mStored;
        float mExpected;
    };
    for (const SCase& c : {SCase{0.25f, 8 * 0.032258064f}, SCase{1.0f, 1.0f}, SCase{0.0f, 0.0f},
                           SCase{0.032258064f, 0.032258064f}, SCase{0.3f, 0.3f}})
    {
        PresetData preset = MakePreset(25, "2.0.0", false);
        preset.mValues["Algorithm"] = c.mStored;
        PresetData::UpgradeParameters(preset, 0);
        EXPECT_FLOAT_EQ(preset.mValues["Algorithm"], c.mExpected) << c.mStored;
    }
    PresetData missing = MakePreset(25, "2.0.0", false);
    EXPECT_THROW(PresetData::UpgradeParameters(missing, 0), std::out_of_range);

    // An empty part is skipped entirely.
    PresetData empty = MakePreset(60, "5.0.0", false);
    empty.mPartIds.resize(1);
    EXPECT_NO_THROW(PresetData::UpgradeParameters(empty, 1));
    EXPECT_TRUE(empty.mValues.empty());
}
