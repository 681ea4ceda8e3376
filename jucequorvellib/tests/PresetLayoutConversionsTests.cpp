#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetLayoutConversions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Quorvel::JuceQuorvelLib;
namespace layout = Quorvel::JuceQuorvelLib::PresetLayout;

namespace
{
std::string Int32Text(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    return std::string{static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                       static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
}

PresetData MakeSingle()
{
    PresetData preset;
    preset.mId.mName = "Lead";
    preset.mId.mBank = "Mine";
    preset.mId.mInstrumentId = 106;
    preset.mId.mVariationIndex = 3;
    preset.mId.mInstrumentVersion = "1.2.0";
    preset.mValues = {{"Cutoff", 0.25f}, {"Drive", 0.5f}};
    preset.mTexts = {{"__HW_Mapped__Cutoff", Int32Text(3)},
                     {"__HW_Mapped__Drive", Int32Text(-1)},
                     {"__HW_Mapped__Short", "ab"},
                     {"Note", "hello"}};
    return preset;
}
} // namespace

TEST(PresetLayoutConversions, WrapIntoPartTwoPrefixesAndShiftsMappings)
{
    PresetData preset = MakeSingle();
    const PresetDataId single = preset.mId;
    const testsupport::LogCapture log("preset debug\n");
    ASSERT_TRUE(layout::ConvertPresetToPrismDeckSlot(preset, 2, 1));

    ASSERT_EQ(preset.mPartIds.size(), 2u);
    ASSERT_EQ(preset.mPartIdLists.size(), 2u);
    EXPECT_EQ(preset.mPartIds[0], PresetDataId{});
    EXPECT_EQ(preset.mPartIds[1], single);
    EXPECT_EQ(preset.mId.mInstrumentId, 60);
    EXPECT_EQ(preset.mId.mMode, 1);
    EXPECT_EQ(preset.mId.mName, "Lead");
    EXPECT_EQ(preset.mId.mInstrumentVersion, "5");
    EXPECT_EQ(preset.mId.mInstrumentPart2, 106);
    EXPECT_EQ(preset.mId.mInstrumentPart2VariationIdx, 3);
    EXPECT_EQ(preset.mId.mInstVersionPart2, "1.2.0");
    EXPECT_EQ(preset.mId.mInstrumentPart1, 0);
    EXPECT_EQ(log.CountContaining("VERSION_STRING not defined !"), 1u);

    const std::map<std::string, float> values{{"_Slot2_Cutoff", 0.25f}, {"_Slot2_Drive", 0.5f}};
    EXPECT_EQ(preset.mValues, values);
    const std::map<std::string, std::string> texts{{"_Slot2___HW_Mapped__Cutoff", Int32Text(23)},
                                                   {"_Slot2___HW_Mapped__Drive", Int32Text(-1)},
                                                   {"_Slot2_Note", "hello"}};
    EXPECT_EQ(preset.mTexts, texts);

    // Taking the part out again gives back the single's keys and mappings; the short text stays lost.
    ASSERT_TRUE(layout::ConvertPrismDeckSlotToPluginSingle(preset, 2, false));
    PresetData expected = MakeSingle();
    expected.mTexts.erase("__HW_Mapped__Short");
    EXPECT_EQ(preset.mValues, expected.mValues);
    EXPECT_EQ(preset.mTexts, expected.mTexts);
    EXPECT_EQ(preset.mId, single);
    EXPECT_TRUE(preset.mPartIds.empty());
    EXPECT_TRUE(preset.mPartIdLists.empty());
}

TEST(PresetLayoutConversions, WrapIntoPartOneKeepsMappingsAndChildList)
{
    PresetData preset = MakeSingle();
    PresetDataId child;
    child.mName = "child";
    preset.mPartIds = {child};
    ASSERT_TRUE(layout::ConvertPresetToPrismDeckSlot(preset, 1, 2));
    EXPECT_EQ(preset.mTexts.at("_Slot1___HW_Mapped__Cutoff"), Int32Text(3));
    EXPECT_EQ(preset.mTexts.at("_Slot1___HW_Mapped__Short"), "ab");
    ASSERT_EQ(preset.mPartIdLists[0].size(), 1u);
    EXPECT_EQ(preset.mPartIdLists[0][0].mName, "child");
    EXPECT_EQ(preset.mId.mMode, 2);
    EXPECT_EQ(preset.mId.mInstrumentPart1, 106);
}

TEST(PresetLayoutConversions, RefusalsLeaveTheRecordUnchanged)
{
    struct SCase
    {
        const char* mWhat;
        std::function<bool(PresetData&)> mRun;
        const char* mLog;
    };
    PresetData multi = MakeSingle();
    ASSERT_TRUE(layout::ConvertPresetToPrismDeckSlot(multi, 1, 0)); // a multi whose mode is single
    const std::vector<SCase> cases{
        {"wrap part 0", [](PresetData& p) { return layout::ConvertPresetToPrismDeckSlot(p, 0, 1); },
         "Cannot load a preset on slot 0 "},
        {"wrap part 3", [](PresetData& p) { return layout::ConvertPresetToPrismDeckSlot(p, 3, 1); },
         "Cannot convert on slot bigger than 2 (prism deck slots nb)"},
        {"remove part 0", [](PresetData& p) { return layout::RemoveSlot(p, 0); },
         "This preset is a Single - cannot remove slot - "},
        {"remove part 3", [](PresetData& p) { return layout::RemoveSlot(p, 3); },
         "Trying to remove slot 3 when preset only has 2 children - "},
        {"extract part 0", [](PresetData& p) { return layout::ConvertPrismDeckSlotToPluginSingle(p, 0, false); },
         "Cannot convert slot 0 (Not supported) - "},
        {"extract part 2 of single mode",
         [](PresetData& p) { return layout::ConvertPrismDeckSlotToPluginSingle(p, 2, false); },
         "Cannot convert slot 2 as the current slot is a Single - "},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        PresetData copy = multi;
        const testsupport::LogCapture log("preset debug\n");
        EXPECT_FALSE(c.mRun(copy));
        EXPECT_TRUE(PresetData::IsSame(copy, multi));
        EXPECT_EQ(copy.mId, multi.mId);
        EXPECT_EQ(log.CountContaining(c.mLog), 1u);
    }

    PresetData single = MakeSingle();
    const testsupport::LogCapture log("preset debug\n");
    EXPECT_FALSE(layout::RemoveSlot(single, 1));
    EXPECT_FALSE(layout::ConvertPrismDeckSlotToPluginSingle(single, 1, false));
    EXPECT_EQ(log.CountContaining("Can remove slot ONLY on prismDeck - "), 1u);
    EXPECT_EQ(log.CountContaining("Can convert ONLY prismDeck - "), 1u);

    // Part 1 of a multi in single mode can be taken out.
    EXPECT_TRUE(layout::ConvertPrismDeckSlotToPluginSingle(multi, 1, false));
    EXPECT_EQ(multi.mValues.at("Cutoff"), 0.25f);
}

TEST(PresetLayoutConversions, RemoveSlotKeepsOtherEntries)
{
    PresetData preset;
    preset.mId.mInstrumentId = 60;
    preset.mId.mInstrumentPart2 = 106;
    preset.mId.mInstrumentPart2VariationIdx = 4;
    preset.mId.mInstVersionPart2 = "1.0";
    preset.mPartIds.resize(2);
    preset.mPartIds[1].mName = "second";
    preset.mPartIdLists = {{}, {PresetDataId{}}};
    preset.mValues = {{"_Slot1_A", 1.0f}, {"_Slot2_A", 2.0f}, {"Master", 3.0f}};
    preset.mTexts = {{"_Slot2_T", "x"}, {"_Slot1_T", "y"}};

    ASSERT_TRUE(layout::RemoveSlot(preset, 2));
    const std::map<std::string, float> values{{"_Slot1_A", 1.0f}, {"Master", 3.0f}};
    EXPECT_EQ(preset.mValues, values);
    EXPECT_EQ(preset.mTexts.count("_Slot1_T"), 1u);
    EXPECT_EQ(preset.mTexts.size(), 1u);
    EXPECT_EQ(preset.mPartIds[1], PresetDataId{});
    EXPECT_TRUE(preset.mPartIdLists[1].empty());
    EXPECT_EQ(preset.mId.mInstrumentPart2, 0);
    EXPECT_EQ(preset.mId.mInstrumentPart2VariationIdx, -1);
    EXPECT_TRUE(preset.mId.mInstVersionPart2.empty());
}

TEST(PresetLayoutConversions, ExtractKeepsMultiNamesOnlyWhenOnePartIsUsed)
{
    struct SCase
    {
        int32_t mPart2Instrument;
        bool mKeepNames;
        const char* mName;
        const char* mBank;
    };
    const SCase cases[] = {
        {0, true, "Multi", "MultiBank"},
        {106, true, "Part", "PartBank"},
        {0, false, "Part", "PartBank"},
    };
    for (const SCase& c : cases)
    {
        PresetData preset;
        preset.mId.mInstrumentId = 60;
        preset.mId.mMode = 1;
        preset.mId.mName = "Multi";
        preset.mId.mBank = "MultiBank";
        preset.mId.mInstrumentPart1 = 106;
        preset.mId.mInstrumentPart2 = c.mPart2Instrument;
        preset.mPartIds.resize(2);
        preset.mPartIds[0].mName = "Part";
        preset.mPartIds[0].mBank = "PartBank";
        preset.mPartIdLists.resize(2);
        ASSERT_TRUE(layout::ConvertPrismDeckSlotToPluginSingle(preset, 1, c.mKeepNames));
        EXPECT_EQ(preset.mId.mName, c.mName);
        EXPECT_EQ(preset.mId.mBank, c.mBank);
    }

    // A record without its part lists ends with an out-of-range error and stays as it was.
    PresetData broken;
    broken.mId.mInstrumentId = 60;
    broken.mId.mMode = 1;
    broken.mPartIds.resize(2);
    EXPECT_THROW(layout::ConvertPrismDeckSlotToPluginSingle(broken, 2, false), std::out_of_range);
    EXPECT_EQ(broken.mId.mInstrumentId, 60);
}

TEST(PresetLayoutConversions, ChildRenamingKeepsOnlyTheSourceChild)
{
    PresetData preset;
    preset.mId.mInstrumentId = 13;
    preset.mValues = {{"Voice1_Pitch", 0.1f}, {"Voice3_Pitch", 0.3f}, {"Global", 1.0f}};
    preset.mTexts = {{"Voice3_Name", "three"}};
    layout::ConvertPresetChildXToChildY(preset, 2, 0);
    const std::map<std::string, float> values{{"Voice1_Pitch", 0.3f}};
    EXPECT_EQ(preset.mValues, values);
    EXPECT_EQ(preset.mTexts.at("Voice1_Name"), "three");

    PresetData same = preset;
    const testsupport::LogCapture log("preset debug\n");
    layout::ConvertPresetChildXToChildY(same, 1, 1);
    EXPECT_TRUE(PresetData::IsSame(same, preset));
    EXPECT_EQ(log.CountContaining("Do not convert when src and dest are identical"), 1u);

    PresetData mine;
    mine.mId.mInstrumentId = 106;
    mine.mValues = {{"Cutoff", 1.0f}};
    layout::ConvertPresetChildXToChildY(mine, 0, 1);
    EXPECT_EQ(mine.mValues.size(), 1u);
    EXPECT_EQ(log.CountContaining("Cannot convert slot when no instrument specified - "), 1u);
}

TEST(PresetLayoutConversions, ChildCountTable)
{
    const std::pair<int32_t, int32_t> table[] = {{1, 2},   {7, 2},   {50, 2},  {60, 2}, {13, 12},
                                                 {26, 10}, {105, 1}, {106, 0}, {4, 0}};
    for (const auto& [kind, count] : table)
    {
        EXPECT_EQ(layout::GetChildCount(kind), count) << kind;
    }
}
