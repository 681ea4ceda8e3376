#include "Preset/PresetCatalogue.h"
#include "Preset/PresetData.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Quorvel::JuceQuorvelLib;

namespace
{

PresetDataId MakeId(const std::string& type, std::vector<std::string> words, bool factory, int32_t instrument = 106)
{
    PresetDataId id;
    id.mName = "Some Sound";
    id.mType = type;
    id.mCharacteristics = std::move(words);
    id.mFactory = factory;
    id.mInstrumentId = instrument;
    return id;
}

} // namespace

TEST(PresetTypeUpgrade, RenamingTable)
{
    struct SCase
    {
        const char* mLabel;
        PresetDataId mId;
        std::string mType;
        std::string mSubtype;
    };
    PresetDataId defaultPreset = MakeId("Synth Lead", {"Hard"}, false);
    defaultPreset.mName = "Default";
    PresetDataId keptSubtype = MakeId("Pad", {"Dark"}, false, 9);
    keptSubtype.mSubtypeV2 = "Mine";
    PresetDataId movedDown = MakeId("Pad", {}, false);
    movedDown.mTypeV2 = "Warm Stuff";
    movedDown.mSubtype = "Fallback";
    PresetDataId oldSfx = MakeId("Pad", {}, false);
    oldSfx.mTypeV2 = "SFX";
    PresetDataId arp = MakeId("Sequence", {"Noise"}, false);
    arp.mName = "Big ARP Line";

    const SCase cases[] = {
        {"default keeps empty subtype", defaultPreset, "Lead", ""},
        {"stored subtype switches derivation off", keptSubtype, "Pad", "Mine"},
        {"user keys funky", MakeId("Keys", {"Funky", "Dark"}, false), "Keys", "Plucked Keys"},
        {"bass first listed word", MakeId("Bass", {"Soft", "Dark", "Hard"}, false), "Bass", "Sub Bass"},
        {"old lead type without words", MakeId("Synth Lead", {}, false), "Lead", ""},
        {"unknown type moves down", movedDown, "Fallback", "Warm Stuff"},
        {"old type is not moved", oldSfx, "Sound Effects", ""},
        {"sequence arp by name", arp, "Sequence", "Arpeggio"},
        {"sfx words", MakeId("SFX", {"Dark", "Noise"}, false), "Sound Effects", "Noise"},
        {"factory brass from old type", MakeId("Brass", {"Dark"}, true, 20), "Brass & Winds", "Brass Synth"},
        {"instrument table", MakeId("Keys", {}, false, 38), "Organ", "Tonewheel Organ"},
        {"effect table", MakeId("Unknown", {}, false, 44), "Delay", "Tape Delay"},
        {"factory ambient pad soundtrack", MakeId("Pad", {"Soft", "Soundtrack"}, true), "Pad", "Atmosphere"},
        {"factory ambient pad", MakeId("Pad", {"Soft"}, true), "Pad", "Classic Synth Pad"},
    };
    for (const SCase& c : cases)
    {
        PresetDataId id = c.mId;
        PresetDataId::UpgradeTypeAndSubtype(id);
        EXPECT_EQ(id.mTypeV2, c.mType) << c.mLabel;
        EXPECT_EQ(id.mSubtypeV2, c.mSubtype) << c.mLabel;
    }
}

TEST(PresetTypeUpgrade, FactorySubtypesOfBrassAndWinds)
{
    struct SCase
    {
        int32_t mInstrument;
        const char* mOld;
        const char* mNew;
    };
    const SCase cases[] = {{20, "Woodwind", "Winds Synth"},        {20, "Creative Brass", "Brass Synth"},
                           {106, "Woodwind", "Winds Acoustic"},    {26, "Woodwind", "Winds Acoustic"},
                           {84, "Creative Brass", "Brass Hybrid"}, {85, "Wind Ensemble", "Winds Synth"}};
    for (const SCase& c : cases)
    {
        PresetDataId id = MakeId("Brass", {}, true, c.mInstrument);
        id.mTypeV2 = "Brass & Winds";
        id.mSubtypeV2 = c.mOld;
        PresetDataId::UpgradeTypeAndSubtype(id);
        EXPECT_EQ(id.mSubtypeV2, c.mNew) << c.mInstrument << " " << c.mOld;
    }
    // A user preset keeps its subtype.
    PresetDataId user = MakeId("Brass", {}, false);
    user.mTypeV2 = "Brass & Winds";
    user.mSubtypeV2 = "Woodwind";
    PresetDataId::UpgradeTypeAndSubtype(user);
    EXPECT_EQ(user.mSubtypeV2, "Woodwind");
}

TEST(PresetTypeUpgrade, CharacteristicWordsAndGroups)
{
    PresetDataId factory =
        MakeId("Pad", {"Soundscapes", "Long", "Kick", "Overdrive", "Soundscape", "Cinematic", "Weird"}, true);
    PresetDataId::UpgradeTypeAndSubtype(factory);
    EXPECT_EQ(factory.mCharacteristics, (std::vector<std::string>{"Cinematic", "Distorted", "Soundscape", "Weird"}));
    EXPECT_EQ(factory.mCharacteristicsByGroup.at("Characteristics"),
              (std::vector<std::string>{"Distorted", "Soundscape", "Weird"}));
    EXPECT_EQ(factory.mCharacteristicsByGroup.at("Genres"), (std::vector<std::string>{"Cinematic"}));

    // User words are not renamed, only grouped.
    PresetDataId user = MakeId("Keys", {"Funky", "Long", "Dark"}, false);
    PresetDataId::UpgradeTypeAndSubtype(user);
    EXPECT_EQ(user.mCharacteristics, (std::vector<std::string>{"Funky", "Long", "Dark"}));
    EXPECT_EQ(user.mCharacteristicsByGroup.at("Characteristics"), (std::vector<std::string>{"Funky", "Long", "Dark"}));

    // Existing groups stay, apart from the factory clean-up of "Characteristics".
    PresetDataId grouped = MakeId("Pad", {"Dark"}, true);
    grouped.mCharacteristicsByGroup["Characteristics"] = {"Vintage Factory", "Long Release", "Vintage Factory"};
    PresetDataId::UpgradeTypeAndSubtype(grouped);
    EXPECT_EQ(grouped.mCharacteristicsByGroup.at("Characteristics"),
              (std::vector<std::string>{"Long", "Vintage Factory"}));
}

TEST(PresetTypeUpgrade, PianoVariationsAndDamagedIndex)
{
    InstrumentVariationTable::SetEntry(16, {"Model", {"Piano Grand", "Piano Upright", "Piano Electric"}});
    PresetDataId upright = MakeId("Keys", {}, false, 16);
    upright.mVariationIndex = 1;
    PresetDataId::UpgradeTypeAndSubtype(upright);
    EXPECT_EQ(upright.mTypeV2, "Piano");
    EXPECT_EQ(upright.mSubtypeV2, "Acoustic Upright");

    PresetDataId other = MakeId("Keys", {}, false, 16);
    other.mVariationIndex = 2;
    PresetDataId::UpgradeTypeAndSubtype(other);
    EXPECT_EQ(other.mSubtypeV2, "");

    PresetDataId damaged = MakeId("Keys", {}, false, 16);
    damaged.mVariationIndex = 3;
    EXPECT_THROW(PresetDataId::UpgradeTypeAndSubtype(damaged), std::out_of_range);
    InstrumentVariationTable::RemoveEntry(16);
}

TEST(PresetTypeUpgrade, ValidatorFixes)
{
    PresetDataId id = MakeId("Pad", {}, false);
    id.mTypeV2 = "Pad";
    id.mSubtypeV2 = "Hard Bass";
    EXPECT_TRUE(PresetDataId::FixTypeFromSubtype(id));
    EXPECT_EQ(id.mTypeV2, "Bass");
    EXPECT_FALSE(PresetDataId::FixTypeFromSubtype(id));
    id.mSubtypeV2 = "Nothing Like It";
    EXPECT_FALSE(PresetDataId::FixTypeFromSubtype(id));
    EXPECT_EQ(id.mTypeV2, "Bass");

    id.mCharacteristicsByGroup = {{"Characteristics", {"Dark", "Nope", "Soft"}}, {"Custom", {"Anything"}}};
    EXPECT_TRUE(PresetDataId::RemoveUnknownCharacteristics(id));
    EXPECT_EQ(id.mCharacteristicsByGroup.at("Characteristics"), (std::vector<std::string>{"Dark", "Soft"}));
    EXPECT_EQ(id.mCharacteristicsByGroup.at("Custom"), (std::vector<std::string>{"Anything"}));
}
