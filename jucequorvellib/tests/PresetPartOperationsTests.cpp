#include "Preset/PresetCatalogue.h"
#include "Preset/PresetPartOperations.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace Quorvel::JuceQuorvelLib;
namespace ops = Quorvel::JuceQuorvelLib::PresetPartOperations;

namespace
{

std::string Target(uint32_t number)
{
    std::string value(4, '\0');
    std::memcpy(value.data(), &number, 4);
    return value;
}

PresetData MakePlayerPreset()
{
    PresetData preset;
    preset.mId.mName = "Deck";
    preset.mId.mInstrumentId = 60;
    preset.mId.mMode = 1;
    return preset;
}

} // namespace

TEST(PresetPartOperations, SlotAccessors)
{
    testsupport::LogCapture log("preset debug\n");
    PresetData preset = MakePlayerPreset();
    preset.mPartIds.resize(1);
    preset.mPartIds[0].mInstrumentId = 106;
    preset.mPartIds[0].mInstrumentVersion = "1.0.0.6835";
    EXPECT_EQ(ops::GetSlotInstrumentId(preset, 1), 106);
    EXPECT_EQ(ops::GetSlotInstrumentId(preset, 2), 0);
    EXPECT_EQ(log.CountContaining("Cannot get instrument on slot 2 - only 1 slots availables"), 1u);
    EXPECT_EQ(ops::GetInstrumentIds(preset), (std::vector<uint32_t>{60, 106}));
    EXPECT_EQ(ops::GetSlotInstrumentVersionText(preset, 2), "");

    struct SCase
    {
        const char* mText;
        VersionNumber mExpected;
    };
    for (const SCase& c :
         {SCase{"1.0.0.6835", {1, 0, 0}}, SCase{"2.3", {2, 3, 0}}, SCase{"", {0, 0, 0}}, SCase{"1.2.3.4.5", {1, 2, 3}}})
    {
        preset.mPartIds[0].mInstrumentVersion = c.mText;
        EXPECT_EQ(ops::GetSlotInstrumentVersion(preset, 1), c.mExpected) << c.mText;
    }
}

TEST(PresetPartOperations, ReplacePartWithSingle)
{
    PresetData single;
    single.mId.mName = "Lead";
    single.mId.mInstrumentId = 106;
    single.mId.mInstrumentVersion = "1.2.0";
    single.mId.mVariationIndex = 3;
    single.mValues = {{"Cutoff", 0.25f}};
    single.mTexts = {{"Macro1_Mapped1", Target(7)}};

    PresetData deck = MakePlayerPreset();
    deck.mValues = {{"_Slot1_Keep", 1.0f}, {"_Slot2_Old", 1.0f}, {"Master", 0.5f}};
    deck.mTexts = {{"_Slot2_OldText", "x"}};
    ASSERT_TRUE(ops::ReplacePrismDeckSlotWithPluginSingle(deck, single, 2));
    EXPECT_EQ(deck.mPartIds.size(), 2u);
    EXPECT_EQ(deck.mPartIds[1].mName, "Lead");
    EXPECT_EQ(deck.mPartIds[0].mName, "");
    EXPECT_EQ(deck.mId.mInstrumentPart2, 106);
    EXPECT_EQ(deck.mId.mInstrumentPart2VariationIdx, 3);
    EXPECT_EQ(deck.mId.mInstVersionPart2, "1.2.0");
    EXPECT_EQ(deck.mId.mInstrumentVersion, "5");
    EXPECT_EQ(deck.mValues,
              (std::map<std::string, float>{{"Master", 0.5f}, {"_Slot1_Keep", 1.0f}, {"_Slot2_Cutoff", 0.25f}}));
    EXPECT_EQ(deck.mTexts, (std::map<std::string, std::string>{{"_Slot2_Macro1_Mapped1", Target(7)}}));

    // Refusals leave the target untouched.
    struct SCase
    {
        uint32_t mSlot;
        int32_t mTargetKind;
        int32_t mSourceKind;
        int32_t mMode;
        const char* mMessage;
    };
    const SCase refusals[] = {{0, 60, 106, 1, "Cannot load a preset on slot 0 "},
                              {3, 60, 106, 1, "Cannot convert on slot bigger than 2 (prism deck slots nb)"},
                              {1, 106, 106, 1, "Cannot replace a slot in a preset that is not an prism deck preset."},
                              {1, 60, 60, 1, "Must replace an prismdeck slot with a single instrument preset data"},
                              {1, 60, 106, 0, "Prism Deck presets must have eMode_Multi."}};
    testsupport::LogCapture log("preset debug\n");
    for (const SCase& c : refusals)
    {
        PresetData target = MakePlayerPreset();
        target.mId.mInstrumentId = c.mTargetKind;
        target.mId.mMode = c.mMode;
        PresetData source = single;
        source.mId.mInstrumentId = c.mSourceKind;
        const PresetData before = target;
        EXPECT_FALSE(ops::ReplacePrismDeckSlotWithPluginSingle(target, source, c.mSlot)) << c.mMessage;
        EXPECT_TRUE(PresetData::IsSame(before, target)) << c.mMessage;
        EXPECT_EQ(log.CountContaining(std::string(c.mMessage)), 1u) << c.mMessage;
    }
    EXPECT_EQ(log.CountContaining("p : Deck"), 5u);
}

TEST(PresetPartOperations, MakeSlotPreset)
{
    PresetDataId identity;
    identity.mName = "Part Sound";
    identity.mInstrumentId = 106;
    identity.mInstrumentVersion = "1.1.0";
    identity.mPDVersionLast = "5.1.0";
    identity.mAuxFlags = {1, 1};

    PresetData singleTemplate;
    singleTemplate.mValues = {{"x", 1.0f}};
    singleTemplate.mPartIds.resize(2);
    const PresetData part = ops::MakeSlotPreset(identity, singleTemplate, 2, 106);
    EXPECT_TRUE(part.mValues.empty());
    EXPECT_EQ(part.mId.mInstrumentId, 60);
    EXPECT_EQ(part.mId.mInstrumentPart1, 106);
    EXPECT_EQ(part.mId.mInstrumentVersion, "5.1.0");
    EXPECT_EQ(part.mPartIds[1].mName, "Part Sound");
    EXPECT_EQ(part.mId.mAuxFlags, (std::array<uint8_t, 2>{0, 0}));
    EXPECT_THROW(ops::MakeSlotPreset(identity, singleTemplate, 3, 106), std::out_of_range);

    const PresetData whole = ops::MakeSlotPreset(identity, singleTemplate, 0, 26);
    EXPECT_EQ(whole.mId.mInstrumentId, 26);
    EXPECT_EQ(whole.mId.mMode, 1);
    ASSERT_EQ(whole.mPartIds.size(), 10u);
    EXPECT_EQ(whole.mPartIds[9].mInstrumentId, 26);
}

TEST(PresetPartOperations, MacroParameters)
{
    PresetData empty;
    EXPECT_FALSE(ops::RemoveMacrosParameters(empty, 0, false, 0, false));

    // Everything named for entry 0: 4 x (2 + 36 x 71) + 40 names.
    PresetData full;
    for (int n = 1; n <= 4; ++n)
    {
        const std::string macro = "Macro" + std::to_string(n);
        full.mValues["__" + macro] = 0.5f;
        full.mTexts["__" + macro + "_Name"] = "name";
        for (int j = 1; j <= 36; ++j)
        {
            full.mTexts[macro + "_Mapped" + std::to_string(j)] = Target(j);
            full.mValues[macro + "_Env" + std::to_string(j) + "_PointY32"] = 1.0f;
            full.mValues[macro + "_TotalValue" + std::to_string(j)] = 1.0f;
        }
    }
    full.mTexts["__HW_Mapped__19"] = Target(1);
    full.mTexts["__Mapped__0"] = Target(1);
    full.mValues["Unrelated"] = 1.0f;
    EXPECT_TRUE(ops::RemoveMacrosParameters(full, 0, false, 0, false));
    EXPECT_EQ(full.mValues, (std::map<std::string, float>{{"Unrelated", 1.0f}}));
    EXPECT_TRUE(full.mTexts.empty());

    // Only unmapped mappings of macro 2 of part 1.
    PresetData part;
    part.mId.mInstrumentId = 60;
    part.mValues["_Slot1___Macro2"] = 0.3f;
    part.mTexts["_Slot1_Macro2_Mapped1"] = Target(0xFFFFFFFFu);
    part.mValues["_Slot1_Macro2_Amount1"] = 0.5f;
    part.mValues["_Slot1_Macro2_Amount2"] = 0.5f; // record absent: removed
    part.mTexts["_Slot1_Macro2_Mapped3"] = Target(12);
    part.mValues["_Slot1_Macro2_Amount3"] = 0.5f;
    EXPECT_TRUE(ops::RemoveMacrosParameters(part, 1, true, 1, true));
    EXPECT_EQ(part.mValues, (std::map<std::string, float>{{"_Slot1_Macro2_Amount3", 0.5f}, {"_Slot1___Macro2", 0.3f}}));
    EXPECT_EQ(part.mTexts.size(), 1u);
    EXPECT_FALSE(ops::RemoveMacrosParameters(part, 1, false, 4, true));

    // Names: trimmed, single blanks, capitalised, "FX".
    PresetData names;
    names.mId.mInstrumentId = 106;
    names.mTexts["__Macro1_Name"] = "  big   fx\tsweep ";
    names.mTexts["Macro2_Name"] = "ECHO fx";
    names.mTexts["_Slot1___Macro3_Name"] = "  untouched ";
    EXPECT_TRUE(ops::NormalizeMacroNames(names));
    EXPECT_EQ(names.mTexts["__Macro1_Name"], "Big FX\tSweep");
    EXPECT_EQ(names.mTexts["Macro2_Name"], "Echo FX");
    EXPECT_EQ(names.mTexts["_Slot1___Macro3_Name"], "  untouched ");

    PresetData state;
    state.mTexts = {{"a__STATE__RESERVED__b", "1"}, {"__STATE__RESERVED__", "2"}, {"Keep", "3"}};
    EXPECT_TRUE(ops::RemoveReservedStateKeys(state));
    EXPECT_EQ(state.mTexts.size(), 1u);
    EXPECT_FALSE(ops::RemoveReservedStateKeys(state));
}

TEST(PresetPartOperations, SelectorsAndVariations)
{
    PresetData deck = MakePlayerPreset();
    EXPECT_FALSE(ops::UpgradeFxSelectors(deck));
    deck.mPartIds.resize(1);
    EXPECT_TRUE(ops::UpgradeFxSelectors(deck));
    EXPECT_EQ(deck.mValues.at("FX1_SELECTOR"), 0.0f);
    deck.mPartIds[0].mInstrumentId = 9;
    EXPECT_TRUE(ops::UpgradeFxSelectors(deck));
    EXPECT_FLOAT_EQ(deck.mValues.at("FX1_SELECTOR"), 0.5f);
    EXPECT_FLOAT_EQ(deck.mValues.at("FX2_SELECTOR"), 4.0f / 12.0f);

    InstrumentVariationTable::SetEntry(77, {"Variation", {"A", "B", "C", "D"}});
    PresetData preset = MakePlayerPreset();
    preset.mId.mInstrumentPart1 = 77;
    preset.mId.mInstrumentPart2 = 77;
    preset.mPartIds.resize(2);
    preset.mValues["_Slot1_Variation"] = 0.6f;
    EXPECT_TRUE(ops::UpdateVariationIndex(preset, 1));
    EXPECT_EQ(preset.mId.mInstrumentPart1VariationIdx, 2);
    EXPECT_EQ(preset.mPartIds[0].mVariationIndex, 2);
    EXPECT_TRUE(ops::CheckVariationIndex(preset, 1));
    preset.mPartIds[0].mVariationIndex = 1;
    EXPECT_FALSE(ops::CheckVariationIndex(preset, 1));
    EXPECT_FALSE(ops::UpdateVariationIndex(preset, 2)); // no selector for part 2
    EXPECT_FALSE(ops::CheckVariationIndex(preset, 2));
    preset.mValues["_Slot1_Variation"] = 1.0f;
    EXPECT_TRUE(ops::UpdateVariationIndex(preset, 1));
    EXPECT_EQ(preset.mId.mInstrumentPart1VariationIdx, 3);
    EXPECT_FALSE(ops::IsValidVariationIndex(77, -1));
    EXPECT_FALSE(ops::IsValidVariationIndex(77, 4));
    EXPECT_TRUE(ops::IsValidVariationIndex(78, 99));
    InstrumentVariationTable::RemoveEntry(77);
}

TEST(PresetPartOperations, PathsStatisticsAndLogText)
{
    PresetDataId id;
    id.mName = "Warm";
    id.mBank = "Mine";
    id.mInstrumentId = 106;
    id.mTypeV2 = "Pad";
    EXPECT_EQ(ops::MakeFilePath(id, "/root/", false), "/root/User/Mine/Warm");
    EXPECT_EQ(ops::MakeFilePath(id, "", true), "Factory/Mine/Warm");
    PresetDataId noBank = id;
    noBank.mBank.clear();
    EXPECT_EQ(ops::MakeFilePath(noBank, "/root", false), "/root/User/Warm");
    PresetDataId hostile = id;
    hostile.mBank = "..";
    EXPECT_EQ(ops::MakeFilePath(hostile, "/root", false), "");
    hostile.mBank = "a/../../b";
    EXPECT_EQ(ops::MakeFilePath(hostile, "/root", false), "");

    const nlohmann::json user = ops::ToStatisticsJson(id, true);
    EXPECT_EQ(user, (nlohmann::json{{"path", "Tessaro/User/Mine/Warm"},
                                    {"preset_name", "Warm"},
                                    {"type_name", "Pad"},
                                    {"instrument_name", "Tessaro"},
                                    {"preset_modified", "1"}}));
    id.mFactory = true;
    EXPECT_EQ(ops::ToStatisticsJson(id, false), (nlohmann::json{{"path", "Tessaro/Factory/Mine/Warm"}}));

    PresetData preset;
    preset.mId = id;
    preset.mPartIds.resize(2);
    const std::string text = ops::PresetDataToLogString(preset);
    EXPECT_EQ(text.rfind(PresetToLogString(id), 0), 0u);
    EXPECT_EQ(text, PresetToLogString(id) + "\n Single - " + PresetToLogString(preset.mPartIds[0]) + "\n Single - " +
                        PresetToLogString(preset.mPartIds[1]));
}
