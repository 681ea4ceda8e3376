#include "Preset/PresetArchive.h"
#include "Preset/PresetCatalogue.h"
#include "Preset/PresetData.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Quorvel::JuceQuorvelLib;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace
{

// The archive of a version-7 preset: name Init, bank User, instrument 27, type Unknown, version 1.0.0, second-scheme
// type Bass, parameters Cutoff = 0.5 and Volume = 0.75, no texts and no parts.
const std::string kStoredArchive = "22 serialization::archive 10 0 7 0 7 4 Init 4 User 27 0  7 Unknown 0 0 0 0 0 0 0  "
                                   "0 5 1.0.0 0 0 0 0 -1 0 0 0  0 0 1 0 0 0 4 Type 4 Bass 0 0 0 7 0 0 0 0 0 0 2 0 0 0 "
                                   "6 Cutoff 0.5 6 Volume 0.75 0 0\n";

PresetData MakeStoredArchiveRecord()
{
    PresetData preset;
    preset.mId.mName = "Init";
    preset.mId.mBank = "User";
    preset.mId.mInstrumentId = 27;
    preset.mId.mInstrumentVersion = "1.0.0";
    preset.mId.mTypeV2 = "Bass";
    preset.mValues = {{"Cutoff", 0.5f}, {"Volume", 0.75f}};
    return preset;
}

PresetDataId MakeFullIdentity(const std::string& name)
{
    PresetDataId id;
    id.mName = name;
    id.mBank = "My Bank";
    id.mInstrumentId = 106;
    id.mSoundDesigner = "Someone";
    id.mType = "Pad";
    id.mCharacteristics = {"Dark", "Soft"};
    id.mFactory = true;
    id.mFavorite = true;
    id.mComment = "two\nlines and  blanks";
    id.mTimeLastSave = 1700000000123ull;
    id.mInstrumentVersion = "1.2.3";
    id.mVariationIndex = 2;
    id.mExtraByte1 = 1;
    id.mExtraByte2 = 200;
    id.mExtraByte3 = 255;
    id.mMode = 1;
    id.mProductIds = {106, -3};
    id.mExtraText = "ref";
    id.mMetadata = {{"Custom", "kept"}, {"Tags", "dropped"}};
    id.mPlaylistPreset = 4;
    id.mHardwareVersion = 3;
    id.mIsInitPreset = 0;
    id.mOriginalPackName = "Origin Pack";
    id.mOriginalPresetName = "Origin";
    id.mOriginalFactory = true;
    id.mInstrumentPart1 = 106;
    id.mInstrumentPart2 = 60;
    id.mInstrumentPart1VariationIdx = 1;
    id.mInstrumentPart2VariationIdx = 0;
    id.mPDVersionFirst = "5.0.0";
    id.mPDVersionLast = "5.4.2";
    id.mInstVersionPart1 = "1.0.0";
    id.mInstVersionPart2 = "";
    id.mArtist = "Artist Name";
    id.mSubtypeV2 = "Ambient Pad";
    id.mTypeV2 = "Pad";
    id.mCharacteristicsByGroup = {{"Genres", {"Ambient", "Techno"}}, {"Styles", {"Dark"}}};
    return id;
}

void ExpectStoredFieldsEqual(const PresetDataId& a, const PresetDataId& b)
{
    EXPECT_EQ(a.mName, b.mName);
    EXPECT_EQ(a.mBank, b.mBank);
    EXPECT_EQ(a.mInstrumentId, b.mInstrumentId);
    EXPECT_EQ(a.mSoundDesigner, b.mSoundDesigner);
    EXPECT_EQ(a.mType, b.mType);
    EXPECT_EQ(a.mCharacteristics, b.mCharacteristics);
    EXPECT_EQ(a.mFactory, b.mFactory);
    EXPECT_EQ(a.mFavorite, b.mFavorite);
    EXPECT_EQ(a.mComment, b.mComment);
    EXPECT_EQ(a.mTimeLastSave, b.mTimeLastSave);
    EXPECT_EQ(a.mInstrumentVersion, b.mInstrumentVersion);
    EXPECT_EQ(a.mVariationIndex, b.mVariationIndex);
    EXPECT_EQ(a.mExtraByte1, b.mExtraByte1);
    EXPECT_EQ(a.mExtraByte2, b.mExtraByte2);
    EXPECT_EQ(a.mExtraByte3, b.mExtraByte3);
    EXPECT_EQ(a.mMode, b.mMode);
    EXPECT_EQ(a.mProductIds, b.mProductIds);
    EXPECT_EQ(a.mExtraText, b.mExtraText);
    EXPECT_EQ(a.mMetadata, b.mMetadata);
    EXPECT_EQ(a.mPlaylistPreset, b.mPlaylistPreset);
    EXPECT_EQ(a.mHardwareVersion, b.mHardwareVersion);
    EXPECT_EQ(a.mIsInitPreset, b.mIsInitPreset);
    EXPECT_EQ(a.mOriginalPackName, b.mOriginalPackName);
    EXPECT_EQ(a.mOriginalPresetName, b.mOriginalPresetName);
    EXPECT_EQ(a.mOriginalFactory, b.mOriginalFactory);
    EXPECT_EQ(a.mInstrumentPart1, b.mInstrumentPart1);
    EXPECT_EQ(a.mInstrumentPart2, b.mInstrumentPart2);
    EXPECT_EQ(a.mInstrumentPart1VariationIdx, b.mInstrumentPart1VariationIdx);
    EXPECT_EQ(a.mInstrumentPart2VariationIdx, b.mInstrumentPart2VariationIdx);
    EXPECT_EQ(a.mPDVersionFirst, b.mPDVersionFirst);
    EXPECT_EQ(a.mPDVersionLast, b.mPDVersionLast);
    EXPECT_EQ(a.mInstVersionPart1, b.mInstVersionPart1);
    EXPECT_EQ(a.mInstVersionPart2, b.mInstVersionPart2);
    EXPECT_EQ(a.mArtist, b.mArtist);
    EXPECT_EQ(a.mSubtypeV2, b.mSubtypeV2);
    EXPECT_EQ(a.mTypeV2, b.mTypeV2);
    EXPECT_EQ(a.mCharacteristicsByGroup, b.mCharacteristicsByGroup);
}

PresetData LoadText(const std::string& text)
{
    std::istringstream stream(text);
    PresetData preset;
    PresetData::LoadFromStream(preset, stream);
    return preset;
}

std::string SaveText(PresetData preset)
{
    std::ostringstream stream;
    PresetData::SaveToStream(preset, stream);
    return stream.str();
}

} // namespace

TEST(PresetRecord, DefaultIdentity)
{
    const PresetDataId id;
    EXPECT_EQ(id.mType, "Unknown");
    EXPECT_EQ(id.mSubtype, "Custom");
    for (const int32_t value : {id.mVariationIndex, id.mInstrumentPart1VariationIdx, id.mInstrumentPart2VariationIdx,
                                id.mHardwareVersion, id.mIsInitPreset})
    {
        EXPECT_EQ(value, -1);
    }
    EXPECT_EQ(id.mInstrumentId, 0);
    EXPECT_EQ(id.mTimeLastSave, 0u);
    EXPECT_FALSE(id.mFactory || id.mFavorite || id.mOriginalFactory || id.mRestoredFromHostState);
    EXPECT_TRUE(id.mName.empty() && id.mBank.empty() && id.mMetadata.empty());
}

TEST(PresetRecord, RoundTripThroughFileKeepsEveryField)
{
    const TempDir folder;
    PresetData preset;
    preset.mId = MakeFullIdentity("Full");
    preset.mValues = {{"A", 0.25f},
                      {"Nan", std::numeric_limits<float>::quiet_NaN()},
                      {"Inf", -std::numeric_limits<float>::infinity()},
                      {"Small", 1e-7f}};
    preset.mTexts = {{"Data", std::string("bytes\0with nul\n", 15)}, {"__STATE__RESERVED__MODIFIED", "1"}};
    preset.mPartIds = {MakeFullIdentity("Part 1"), MakeFullIdentity("Part 2")};
    preset.mPartIdLists = {{MakeFullIdentity("List 1")}, {}};
    preset.mId.mRestoredFromHostState = true; // never stored

    // The folder of the file does not exist yet.
    const std::string path = folder.Path() + "/New Folder/Full";
    ASSERT_TRUE(PresetData::WritePresetFile(path, preset));
    EXPECT_EQ(preset.mValues["Nan"], 0.0f);
    EXPECT_EQ(preset.mValues["Inf"], 0.0f);
    EXPECT_EQ(preset.mId.mMetadata.count("Tags"), 0u);

    PresetData read;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, read, 0));
    EXPECT_TRUE(PresetData::IsSame(preset, read));
    ExpectStoredFieldsEqual(read.mId, preset.mId);
    EXPECT_FALSE(read.mId.mRestoredFromHostState);
    EXPECT_EQ(read.mValues, preset.mValues);
    EXPECT_EQ(read.mTexts, preset.mTexts);
    ASSERT_EQ(read.mPartIds.size(), 2u);
    ExpectStoredFieldsEqual(read.mPartIds[1], preset.mPartIds[1]);
    ASSERT_EQ(read.mPartIdLists.size(), 2u);
    ExpectStoredFieldsEqual(read.mPartIdLists[0].at(0), preset.mPartIdLists[0][0]);
    EXPECT_TRUE(read.mPartIdLists[1].empty());
    // The keyed members travel in the metadata map.
    EXPECT_EQ(read.mId.mMetadata.at("Characteristics"), "Genres,Ambient|Techno;Styles,Dark;");
    EXPECT_EQ(read.mId.mMetadata.at("InstVersionPart2"), "");
    EXPECT_EQ(read.mId.mMetadata.at("Custom"), "kept");
}

TEST(PresetArchiveFormat, WritesTheStoredFormat)
{
    EXPECT_EQ(SaveText(MakeStoredArchiveRecord()), kStoredArchive);
}

TEST(PresetArchiveFormat, ReadsStoredTextAndTheArchiveLibrarysOwnHeader)
{
    for (const char* libraryVersion : {"10", "18"})
    {
        std::string text = kStoredArchive;
        text.replace(text.find(" 10 "), 4, std::string(" ") + libraryVersion + " ");
        const PresetData preset = LoadText(text);
        EXPECT_TRUE(PresetData::IsSame(preset, MakeStoredArchiveRecord())) << libraryVersion;
        EXPECT_EQ(preset.mId.mTypeV2, "Bass");
        EXPECT_EQ(preset.mId.mVariationIndex, -1);
    }
}

TEST(PresetArchiveFormat, FloatsUseEightSignificantDigits)
{
    PresetData preset;
    preset.mValues = {{"a", 0.123456789f}, {"b", 0.00001f}, {"c", 1.0f}, {"d", 0.5f}};
    const std::string text = SaveText(preset);
    EXPECT_NE(text.find("1 a 0.12345679 1 b 9.9999997e-06 1 c 1 1 d 0.5 "), std::string::npos) << text;
}

TEST(PresetArchiveFormat, OlderClassVersions)
{
    // Version-0 record with a version-0 identity: leading numbers a=1 b=2 c=3 mode=5 dropped=1, texts that start
    // with a number become values.
    const PresetData v0 = LoadText("22 serialization::archive 10 0 0 1 2 3 5 1 0 0 3 Old 3 Bob 4 Bass 1 0 0 0 0 0 0 "
                                   "0 0 0 0 3 0 0 0 4 Gain 4 0.25 4 Name 3 abc 4 Unit 5 0.5dB\n");
    EXPECT_EQ(v0.mId.mName, "Old");
    EXPECT_EQ(v0.mId.mSoundDesigner, "Bob");
    EXPECT_EQ(v0.mId.mBank, "Factory");
    EXPECT_EQ(v0.mId.mExtraByte1, 2);
    EXPECT_EQ(v0.mId.mExtraByte2, 1);
    EXPECT_EQ(v0.mId.mExtraByte3, 3);
    EXPECT_EQ(v0.mId.mMode, 1);
    EXPECT_EQ(v0.mValues, (std::map<std::string, float>{{"Gain", 0.25f}, {"Unit", 0.5f}}));
    EXPECT_EQ(v0.mTexts, (std::map<std::string, std::string>{{"Name", "abc"}}));

    // Identity versions 6, 8 and 9 inside a version-2 record (no part lists).
    const std::string head = "22 serialization::archive 10 0 2 0 ";
    const std::string fields = " 1 N 1 B 106 0  7 Unknown 0 0 0 0 0 1 0  5 0  1 2 3 0 -1 0 0 0  ";
    const std::string tail = " 0 0 0 7 0 0 0 0 0 0 0 0\n";
    struct SCase
    {
        std::string mIdentity;
        std::string mSampleDuration;
        int32_t mPlaylist;
    };
    const SCase cases[] = {
        {"6" + fields + "42", "42", 0},
        {"6" + fields + "0", "", 0},
        {"8" + fields + "0 0 1 0 0 0 14 PlaylistPreset 1 3 1 0 1 x", "", 3},
        {"9" + fields + "0 0 1 0 0 0 14 PlaylistPreset 1 3 1 0 1 x -5", "", -5},
    };
    for (const SCase& c : cases)
    {
        const PresetData preset = LoadText(head + c.mIdentity + tail);
        EXPECT_EQ(preset.mId.mName, "N") << c.mIdentity;
        EXPECT_EQ(preset.mId.mTimeLastSave, 5u) << c.mIdentity;
        EXPECT_EQ(preset.mId.mExtraByte3, 3) << c.mIdentity;
        EXPECT_EQ(preset.mId.mPlaylistPreset, c.mPlaylist) << c.mIdentity;
        const auto duration = preset.mId.mMetadata.find("SampleDuration");
        EXPECT_EQ(duration == preset.mId.mMetadata.end() ? "" : duration->second, c.mSampleDuration) << c.mIdentity;
    }
}

TEST(PresetArchiveFormat, MetadataKeys)
{
    PresetData preset;
    preset.mId.mPlaylistPreset = -5;
    preset.mId.mInstrumentPart1 = 0;
    preset.mId.mInstVersionPart1 = "1.0";
    preset.mId.mMetadata = {{"Tags", "x"}, {"OriginalFactory", "2"}};
    const PresetData read = LoadText(SaveText(preset));
    EXPECT_EQ(read.mId.mPlaylistPreset, 0);
    EXPECT_TRUE(read.mId.mInstVersionPart1.empty());
    EXPECT_TRUE(read.mId.mMetadata.empty());

    PresetDataId id;
    for (const auto& [value, expected] : {std::pair{"0", false}, std::pair{"2", true}})
    {
        id.mMetadata = {{"OriginalFactory", value}};
        ParseMetadata(id);
        EXPECT_EQ(id.mOriginalFactory, expected) << value;
    }
    id.mMetadata = {{"HardwareVersion", "abc"}};
    EXPECT_THROW(ParseMetadata(id), std::invalid_argument);
}

TEST(PresetArchiveFormat, CharacteristicsText)
{
    using Groups = std::map<std::string, std::vector<std::string>>;
    const std::pair<std::string, Groups> cases[] = {
        {";;Mood,Dark||Warm;;", {{"Mood", {"Dark", "Warm"}}}},
        {"Mood", {{"Mood", {}}}},
        {"Mood,Dark,Warm", {{"Mood", {"Dark"}}}},
        {"A,x|y;;C", {{"A", {"x", "y"}}, {"C", {}}}},
        {"A,x;A,y", {{"A", {"y"}}}},
    };
    for (const auto& [text, groups] : cases)
    {
        EXPECT_EQ(ParseCharacteristics(text), groups) << text;
    }
    EXPECT_EQ(FormatCharacteristics({{"Mood", {"Dark", "Warm"}}, {"Style", {}}}), "Mood,Dark|Warm;Style,;");
}

TEST(PresetArchiveFormat, ParseHelperReadsTheIdentityOnly)
{
    std::istringstream stream(kStoredArchive);
    PresetDataId id;
    PresetData::LoadIdFromStream(id, stream);
    EXPECT_EQ(id.mName, "Init");
    EXPECT_EQ(id.mTypeV2, "Bass");
}

TEST(PresetFileChecks, BadFilesGiveExactErrors)
{
    const TempDir folder;
    std::string tooHigh = kStoredArchive;
    tooHigh.replace(tooHigh.find(" 0 7 0 7 "), 9, " 0 10 0 7 ");
    std::string hugeCount = kStoredArchive;
    hugeCount.replace(hugeCount.find(" 2 0 0 0 6 Cutoff"), 8, " 99999999999 0 ");
    struct SCase
    {
        std::string mName;
        std::string mContent;
        std::string mError;
    };
    const SCase cases[] = {
        {"text", "not an archive", "with error : input stream error"},
        {"signature", "5 hello 10 0 7", "with error : invalid signature"},
        {"too high", tooHigh, "with error : PresetData version 10 is too high. Can't read preset."},
        {"truncated", kStoredArchive.substr(0, 120), "with error : input stream error"},
        {"huge count", hugeCount, "with error : collection count 99999999999 exceeds the archive data"},
        {"bad metadata",
         "22 serialization::archive 10 0 7 0 7 1 N 1 B 1 0  7 Unknown 0 0 0 0 0 0 0  0 0  0 0 0 0 "
         "-1 0 0 0  0 0 1 0 0 0 12 IsInitPreset 1 x 0 0 0 7 0 0 0 0 0 0 0 0 0 0\n",
         "with error : stoi"},
    };
    for (const SCase& c : cases)
    {
        const std::string path = folder.Write("Bank/" + c.mName, c.mContent);
        const LogCapture log("preset debug\n");
        PresetData preset;
        EXPECT_FALSE(PresetData::ReadPresetFile(path, preset, 3)) << c.mName;
        EXPECT_EQ(log.CountContaining("Invalid preset : could not read data \"\"" + path + "\"\" " + c.mError), 1u)
            << c.mName << "\n"
            << log.Text();
        PresetDataId id;
        id.mName = "untouched";
        EXPECT_FALSE(PresetData::ReadPresetId(path, id, 3)) << c.mName;
        EXPECT_EQ(id.mName, "untouched");
        // The damaged file is left as it was.
        EXPECT_EQ(ReadFile(path), c.mContent) << c.mName;
    }

    const LogCapture log("preset debug\n");
    PresetData preset;
    EXPECT_FALSE(PresetData::ReadPresetFile(folder.Path() + "/missing&\"x", preset, 3));
    EXPECT_EQ(log.CountContaining("Could not read preset. File not found: \"" + folder.Path() + "/missing&&&\"x\""), 1u)
        << log.Text();
}

TEST(PresetFileChecks, FailedWritesAreReportedAndKeepTheOldFile)
{
    const TempDir folder;
    const std::string blocker = folder.Write("blocker", "a file, not a folder");
    PresetData preset = MakeStoredArchiveRecord();
    {
        const LogCapture log("preset debug\n");
        EXPECT_FALSE(PresetData::WritePresetFile(blocker + "/Init", preset));
        EXPECT_EQ(log.CountContaining("could not reopen preset for save for error checking permissions: \"" + blocker +
                                      "/Init\""),
                  1u);
        EXPECT_EQ(
            log.CountContaining("Failed to write data to \"" + blocker + "/Init\" with error : output stream error"),
            1u)
            << log.Text();
        EXPECT_FALSE(PresetData::WritePresetFile("", preset));
        EXPECT_EQ(log.CountContaining("Couldn't write preset file, empty path"), 1u);
    }

    // An existing preset whose replacement cannot be written stays as it was.
    const std::string path = folder.Path() + "/Init";
    ASSERT_TRUE(PresetData::WritePresetFile(path, preset));
    const std::string before = ReadFile(path);
    std::filesystem::create_directory(folder.Path() + "/.Init.saving");
    preset.mValues["Cutoff"] = 0.9f;
    EXPECT_FALSE(PresetData::WritePresetFile(path, preset));
    EXPECT_EQ(ReadFile(path), before);
}

TEST(PresetComparison, IsSameRules)
{
    const PresetData base = MakeStoredArchiveRecord();
    struct SCase
    {
        const char* mName;
        void (*mChange)(PresetData&);
        bool mSame;
        size_t mLines;
    };
    const SCase cases[] = {
        {"value +1e-5", [](PresetData& p) { p.mValues["Cutoff"] += 0.00001f; }, false, 1},
        {"value +5e-6", [](PresetData& p) { p.mValues["Cutoff"] += 0.000005f; }, true, 0},
        {"extra value", [](PresetData& p) { p.mValues["Extra"] = 0.0f; }, false, 0},
        {"text", [](PresetData& p) { p.mTexts["T"] = "x"; }, false, 0},
        {"variation", [](PresetData& p) { p.mId.mVariationIndex = 3; }, true, 0},
        {"product ids", [](PresetData& p) { p.mId.mProductIds = {1}; }, true, 0},
        {"other metadata", [](PresetData& p) { p.mId.mMetadata["X"] = "y"; }, true, 0},
        {"artist", [](PresetData& p) { p.mId.mArtist = "a"; }, false, 0},
        {"extra byte", [](PresetData& p) { p.mId.mExtraByte2 = 1; }, false, 0},
        {"part", [](PresetData& p) { p.mPartIds.emplace_back(); }, false, 0},
        {"part list", [](PresetData& p) { p.mPartIdLists.emplace_back(); }, false, 0},
    };
    for (const SCase& c : cases)
    {
        PresetData changed = base;
        c.mChange(changed);
        const LogCapture log("preset debug\n");
        EXPECT_EQ(PresetData::IsSame(base, changed), c.mSame) << c.mName;
        EXPECT_EQ(log.CountContaining("Preset are different "), c.mLines) << c.mName;
    }
}

TEST(PresetFileStreams, FileNameAndBankFollowTheLocation)
{
    const TempDir folder;
    PresetData preset = MakeStoredArchiveRecord();
    const std::string path = folder.Path() + "/Other Bank/Renamed";
    ASSERT_TRUE(PresetData::WritePresetFile(path, preset));

    PresetDataId id;
    ASSERT_TRUE(PresetData::ReadPresetId(path, id, PresetData::kReadCheckFileSystem));
    EXPECT_EQ(id.mName, "Renamed");
    EXPECT_EQ(id.mBank, "Other Bank");
    PresetData reread;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, reread, 0));
    EXPECT_EQ(reread.mId.mName, "Renamed");
    EXPECT_EQ(reread.mValues, preset.mValues);

    // A playlist preset keeps its stored bank.
    preset.mId.mPlaylistPreset = 1;
    ASSERT_TRUE(PresetData::WritePresetFile(path, preset));
    ASSERT_TRUE(PresetData::ReadPresetId(path, id, PresetData::kReadCheckFileSystem));
    EXPECT_EQ(id.mName, "Renamed");
    EXPECT_EQ(id.mBank, "User");
}

TEST(PresetFileStreams, FactoryFavouriteLivesInACompanionFile)
{
    const TempDir folder;
    PresetData preset = MakeStoredArchiveRecord();
    preset.mId.mFactory = true;
    preset.mId.mBank = "Vintage Factory";
    const std::string path = folder.Path() + "/Tessaro/Factory/Vintage Factory/Init";
    ASSERT_TRUE(PresetData::WritePresetFile(path, preset));
    EXPECT_EQ(PresetData::GetFactoryModifiedInfoPath(path),
              folder.Path() + "/FactoryEdit/Tessaro/Factory/Factory/Init.info");

    preset.mId.mFavorite = true;
    ASSERT_TRUE(PresetData::WriteFactoryModifiedInfo(path, preset.mId));
    PresetDataId id;
    ASSERT_TRUE(PresetData::ReadPresetId(path, id, 0));
    EXPECT_TRUE(id.mFavorite);
    PresetData read;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, read, 3));
    EXPECT_TRUE(read.mId.mFavorite);
}

TEST(PresetFileStreams, AdditionalFilesFollowThePresetOnTheStream)
{
    const TempDir folder;
    const std::string sample = folder.Write("sample.wav", std::string(20000, 'w') + std::string("\0\n", 2));
    const std::string empty = folder.Write("empty.txt", "");
    PresetData preset = MakeStoredArchiveRecord();

    std::stringstream stream;
    PresetData::SaveToStream(preset, stream);
    {
        const LogCapture log("preset debug\n");
        PresetData::AddFilesToStream(stream, {{sample, "Samples/sample.wav", ""},
                                              {folder.Path() + "/missing.wav", "Samples/missing.wav", ""},
                                              {empty, "empty.txt", ""}});
        EXPECT_EQ(log.CountContaining("Couldn't find file to export: " + folder.Path() + "/missing.wav"), 1u);
    }
    PresetData read;
    PresetData::LoadFromStream(read, stream);
    std::vector<FileToImport> files;
    ASSERT_TRUE(PresetData::ReadAdditionalFiles(stream, files));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].mDestination, "Samples/sample.wav");
    EXPECT_EQ(files[0].mContent, ReadFile(sample));
    EXPECT_TRUE(files[1].mContent.empty());

    // Only missing files: nothing follows the preset.
    std::ostringstream only;
    PresetData::AddFilesToStream(only, {{folder.Path() + "/missing.wav", "x", ""}});
    EXPECT_TRUE(only.str().empty());
}

TEST(PresetFileStreams, UnsafeAdditionalFileDestinationsAreRefused)
{
    const TempDir folder;
    std::ostringstream out;
    PresetArchive::Save(out, std::vector<FileToImport>{{"../escape.txt", "x"}, {"/abs/path", "y"}, {"ok/in.txt", "z"}});
    std::istringstream in(out.str());
    std::vector<FileToImport> files;
    ASSERT_TRUE(PresetData::ReadAdditionalFiles(in, files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].mDestination, "ok/in.txt");

    EXPECT_FALSE(PresetData::WriteAdditionalFiles(folder.Path() + "/target", {{"a/../../b", "x"}, {"c/d.txt", "e"}}));
    EXPECT_EQ(ReadFile(folder.Path() + "/target/c/d.txt"), "e");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/b"));

    PresetDataId id;
    id.mBank = "..";
    id.mName = "x";
    EXPECT_TRUE(PresetData::MakePresetFilePath(folder.Path(), id).empty());
    id.mBank = "Bank";
    id.mName = "a/b";
    EXPECT_TRUE(PresetData::MakePresetFilePath(folder.Path(), id).empty());
    id.mName = "Name";
    EXPECT_EQ(PresetData::MakePresetFilePath("/root", id), "/root/User/Bank/Name");
}

TEST(PresetFileStreams, HeaderCheck)
{
    const TempDir folder;
    PresetData preset = MakeStoredArchiveRecord();
    const std::string good = folder.Path() + "/good";
    ASSERT_TRUE(PresetData::WritePresetFile(good, preset));
    ValidationReport report;
    EXPECT_EQ(CheckPresetFileHeader(report, good), 7);
    EXPECT_TRUE(report.empty());

    const std::string bad = folder.Write("bad", "22 serialization::archive 18 0 7 0 7\n");
    EXPECT_EQ(CheckPresetFileHeader(report, bad), 7);
    EXPECT_EQ(report.at(39), std::vector<std::string>{bad + " : 22 serialization::archive 18 0 7"});
    EXPECT_EQ(CheckPresetFileHeader(report, folder.Path() + "/missing"), -1);
    EXPECT_EQ(report.at(35), std::vector<std::string>{folder.Path() + "/missing"});
}

TEST(PresetFileStreams, MajorMinorVersion)
{
    const struct
    {
        const char* mText;
        std::pair<int32_t, int32_t> mVersion;
        size_t mWarnings;
    } cases[] = {
        {"1.2.3", {1, 2}, 0}, {"nodot", {0, 0}, 0},         {"0.0", {0, 0}, 1},
        {"-2.x", {-2, 0}, 0}, {"99999999999.4", {0, 4}, 0},
    };
    for (const auto& c : cases)
    {
        const LogCapture log("preset debug\n");
        EXPECT_EQ(ParseMajorMinorVersion(c.mText), c.mVersion) << c.mText;
        EXPECT_EQ(log.CountContaining("Invalid version string : "), c.mWarnings) << c.mText;
    }
}

TEST(PresetFileStreams, VariationIndexFromTheVariationParameter)
{
    const TempDir folder;
    InstrumentVariationTable::SetEntry(7, {"Variation", {"A", "B", "C", "D"}});
    PresetData preset;
    preset.mId.mInstrumentId = 7;
    const std::pair<float, int32_t> cases[] = {{0.0f, 0}, {0.6f, 2}, {1.0f, 3}, {-2.0f, 0}, {NAN, 0}};
    for (const auto& [value, index] : cases)
    {
        preset.mValues["Variation"] = value;
        const std::string path = folder.Path() + "/Bank/Name";
        ASSERT_TRUE(PresetData::WritePresetFile(path, preset));
        PresetData read;
        ASSERT_TRUE(PresetData::ReadPresetFile(path, read, 0));
        EXPECT_EQ(read.mId.mVariationIndex, index) << value;
        EXPECT_EQ(read.mId.mMode, index != 0 ? 1 : 0) << value;
    }
    InstrumentVariationTable::RemoveEntry(7);
}
