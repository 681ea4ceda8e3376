#include "Preset/PresetArchive.h"
#include "Preset/PresetExchange.h"
#include "basictools/tests/TestSupport.h"
#include "ziptool/src/ZipFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Quorvel::JuceQuorvelLib;
namespace exchange = Quorvel::JuceQuorvelLib::PresetExchange;
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace
{

PresetData MakePreset(const std::string& bank, const std::string& name, bool factory = false)
{
    PresetData preset;
    preset.mId.mBank = bank;
    preset.mId.mName = name;
    preset.mId.mInstrumentId = 106;
    preset.mId.mInstrumentVersion = "1.0.0";
    preset.mId.mFactory = factory;
    preset.mId.mType = "Pad";
    preset.mValues = {{"Cutoff", 0.25f}};
    return preset;
}

// The content of one preset entry: the preset archive, then optionally a list of additional files.
std::string PresetEntry(PresetData preset, const std::vector<FileToImport>& files = {})
{
    std::stringstream stream;
    PresetData::SaveToStream(preset, stream);
    if (!files.empty())
    {
        PresetArchive::Save(stream, files);
    }
    return stream.str();
}

void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    ZipFile archive;
    for (const auto& [name, content] : entries)
    {
        std::istringstream stream(content);
        ASSERT_TRUE(archive.AddFile(name, stream)) << name;
    }
    std::ofstream output(path, std::ios::binary);
    archive.Write(output);
}

} // namespace

TEST(PresetExchange, RoundTripWithAdditionalFilesAndBankImage)
{
    TempDir folder("presets3_exchange");
    const std::string root = folder.Path();
    const exchange::SFolders folders{root + "/packs", root + "/import"};
    fs::create_directories(folders.mPacksImageFolder);
    testsupport::WriteFile(folders.mPacksImageFolder + "/Bank A.png", "PNGDATA");
    testsupport::WriteFile(root + "/sample.wav", "RIFFdata");

    std::vector<PresetData> presets = {MakePreset("Bank A", "One", true), MakePreset("Bank B", "Two"),
                                       MakePreset("Bank A", "One")};
    const std::string archivePath = root + "/out.zip";
    testsupport::WriteFile(archivePath, "old archive");
    testsupport::LogCapture log("common warning\npreset error\n");
    const auto result = exchange::Export(
        archivePath, presets,
        [&](PresetData& preset, std::vector<FileToExport>& files)
        {
            if (preset.mId.mName == "Two")
            {
                files.push_back({root + "/sample.wav", "Samples/sample.wav", ""});
            }
        },
        folders);
    ASSERT_TRUE(result.mSuccess) << result.mMessage;
    EXPECT_EQ(log.CountContaining("This file Tessaro/User/Bank A/One is already in the ZipFile"), 1u);
    EXPECT_EQ(log.CountContaining("This file is already existing, delete it before exporting: "), 1u);
    // The list given to the export is changed the same way as the stored records.
    EXPECT_FALSE(presets[0].mId.mFactory);
    EXPECT_TRUE(presets[0].mId.mOriginalFactory);
    EXPECT_EQ(presets[0].mId.mOriginalPackName, "Bank A");

    ZipFile written;
    {
        std::ifstream input(archivePath, std::ios::binary);
        written.Read(input);
    }
    std::vector<std::string> names;
    for (const auto& [name, content] : written.GetDataMap())
    {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Bank A.png", "Tessaro/User/Bank A/One", "Tessaro/User/Bank B/Two"}));

    std::vector<PresetData> imported;
    std::vector<PresetDataId> failed;
    std::vector<std::string> seen;
    ASSERT_TRUE(exchange::Import(
        archivePath, imported, failed,
        [&](PresetData& preset, std::vector<FileToImport>& files)
        { seen.push_back(preset.mId.mName + ":" + std::to_string(files.size())); },
        folders));
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"One:0", "Two:1"}));
    EXPECT_EQ(imported[0].mId.mName, "One");
    EXPECT_TRUE(imported[0].mId.mOriginalFactory);
    EXPECT_EQ(imported[1].mValues.at("Cutoff"), 0.25f);
    EXPECT_EQ(imported[1].mId.mTypeV2, "Pad");
    EXPECT_EQ(ReadFile(folders.mImportFolder + "/Samples/sample.wav"), "RIFFdata");
    EXPECT_EQ(ReadFile(folders.mPacksImageFolder + "/" + exchange::kTemporaryBankImageName), "PNGDATA");

    EXPECT_TRUE(exchange::KeepImportedBankImage(folders.mPacksImageFolder, "Bank C"));
    EXPECT_EQ(ReadFile(folders.mPacksImageFolder + "/Bank C.png"), "PNGDATA");
    EXPECT_FALSE(fs::exists(folders.mPacksImageFolder + "/" + exchange::kTemporaryBankImageName));
}

TEST(PresetExchange, HostileEntriesAreRefused)
{
    TempDir folder("presets3_hostile");
    const std::string root = folder.Path();
    const exchange::SFolders folders{root + "/packs", root + "/import"};
    testsupport::LogCapture log("preset error\n");

    struct SCase
    {
        const char* mLabel;
        std::string mEntryName;
        PresetData mPreset;
        std::vector<FileToImport> mFiles;
        bool mResult;
        size_t mImported;
    };
    const SCase cases[] = {
        {"bank climbs up", "x/1", MakePreset("..", "Name"), {}, false, 0},
        {"name with separator", "x/2", MakePreset("Bank", "a/../../b"), {}, false, 0},
        {"file leaves the import folder", "x/3", MakePreset("Bank", "Ok"), {{"../../escape.txt", "bad"}}, true, 1},
        {"absolute file destination", "x/4", MakePreset("Bank", "Ok"), {{root + "/abs.txt", "bad"}}, true, 1},
        {"blank name skipped silently", "x/5", MakePreset("Bank", "   "), {}, true, 0},
        {"long bank cut", "x/6", MakePreset(std::string(30, 'b'), "Ok"), {}, true, 1},
    };
    for (const SCase& c : cases)
    {
        const std::string path = root + "/case.zip";
        WriteArchive(path, {{c.mEntryName, PresetEntry(c.mPreset, c.mFiles)}});
        std::vector<PresetData> imported;
        std::vector<PresetDataId> failed;
        EXPECT_EQ(exchange::Import(path, imported, failed, nullptr, folders), c.mResult) << c.mLabel;
        EXPECT_EQ(imported.size(), c.mImported) << c.mLabel;
        if (!imported.empty())
        {
            EXPECT_LE(imported[0].mId.mBank.size(), exchange::kMaxBankNameLength) << c.mLabel;
        }
    }
    EXPECT_FALSE(fs::exists(root + "/escape.txt"));
    EXPECT_FALSE(fs::exists(root + "/abs.txt"));
    // Unsafe entry names refuse the whole archive.
    {
        ZipFile archive;
        archive.SetRejectUnsafeNames(false);
        std::istringstream content(PresetEntry(MakePreset("Bank", "Ok")));
        ASSERT_TRUE(archive.AddFile("../evil", content));
        std::ofstream output(root + "/evil.zip", std::ios::binary);
        archive.Write(output);
    }
    std::vector<PresetData> imported;
    std::vector<PresetDataId> failed;
    EXPECT_FALSE(exchange::Import(root + "/evil.zip", imported, failed, nullptr, folders));
    EXPECT_TRUE(imported.empty());
}

TEST(PresetExchange, CorruptArchivesAndFailedExportsKeepUserFiles)
{
    TempDir folder("presets3_corrupt");
    const std::string root = folder.Path();
    const exchange::SFolders folders{root + "/packs", root + "/import"};
    testsupport::LogCapture log("preset error\n");
    fs::create_directories(folders.mImportFolder + "/Samples");
    testsupport::WriteFile(folders.mImportFolder + "/Samples/sample.wav", "mine");

    // A truncated archive: clear error, nothing written.
    const std::string good = root + "/good.zip";
    WriteArchive(good, {{"x/1", PresetEntry(MakePreset("Bank", "Ok"), {{"Samples/sample.wav", "theirs"}})}});
    const std::string content = ReadFile(good);
    testsupport::WriteFile(root + "/truncated.zip", content.substr(0, content.size() - 10));
    std::vector<PresetData> imported(1);
    std::vector<PresetDataId> failed;
    EXPECT_FALSE(exchange::Import(root + "/truncated.zip", imported, failed, nullptr, folders));
    EXPECT_EQ(imported.size(), 1u);
    EXPECT_EQ(log.CountContaining("Couldn't read preset archive: "), 1u);
    EXPECT_EQ(ReadFile(folders.mImportFolder + "/Samples/sample.wav"), "mine");

    // A damaged preset entry is reported, the other entries are imported.
    WriteArchive(good, {{"a", "22 serialization::archive 10 garbage"}, {"b", PresetEntry(MakePreset("Bank", "Ok"))}});
    imported.clear();
    EXPECT_FALSE(exchange::Import(good, imported, failed, nullptr, folders));
    EXPECT_EQ(imported.size(), 1u);
    EXPECT_EQ(log.CountContaining("Couldn't import file: a With error : "), 1u);

    EXPECT_FALSE(exchange::Import(root, imported, failed, nullptr, folders));
    EXPECT_EQ(log.CountContaining("can only import regular files : " + root), 1u);

    // Failed exports leave an existing file as it was.
    const std::string existing = root + "/keep.zip";
    testsupport::WriteFile(existing, "previous export");
    std::vector<PresetData> none;
    EXPECT_EQ(exchange::Export(existing, none, nullptr, folders).mMessage, "Cannot export an empty preset list");
    std::vector<PresetData> hostile = {MakePreset("..", "x")};
    EXPECT_FALSE(exchange::Export(existing, hostile, nullptr, folders).mSuccess);
    EXPECT_EQ(ReadFile(existing), "previous export");
    std::vector<PresetData> one = {MakePreset("Bank", "Ok")};
    EXPECT_FALSE(exchange::Export(root + "/import", one, nullptr, folders).mSuccess);
    EXPECT_TRUE(fs::is_directory(root + "/import/Samples"));
}

TEST(PresetExchange, StripNumericSuffix)
{
    const std::pair<const char*, const char*> cases[] = {{"Bank_12", "Bank"},    {"Bank_", "Bank_"},
                                                         {"Bank_1a", "Bank_1a"}, {"A_1_2", "A_1"},
                                                         {"Plain", "Plain"},     {"_7", ""}};
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(exchange::StripNumericSuffix(text), expected) << text;
    }
}
