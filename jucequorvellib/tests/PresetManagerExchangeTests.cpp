#include "Preset/PresetArchive.h"
#include "jucequorvellib/src/Preset/PresetExchange.h"
#include "basictools/ModulePath.h"
#include "jucequorvellib/src/Preset/PresetListBrowser.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/src/Preset/PresetSampleFiles.h"
#include "jucequorvellib/tests/PresetTestSupport.h"
#include "ziptool/src/ZipFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace presettest;
using Quorvel::JuceQuorvelLib::FileToExport;
using Quorvel::JuceQuorvelLib::FileToImport;
using Quorvel::JuceQuorvelLib::PresetDataId;
using Quorvel::JuceQuorvelLib::PresetListBrowser;
using Quorvel::JuceQuorvelLib::SSampleExportDescription;
using Quorvel::JuceQuorvelLib::ValidationReport;
namespace exchange = Quorvel::JuceQuorvelLib::PresetExchange;
namespace samples = Quorvel::JuceQuorvelLib::PresetSampleFiles;
namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace
{

constexpr const char* kSampleParam = "Sample";

// The controller stand-in with a samples description for every instrument.
class ExchangeController : public FakeController, public IPresetServicesLink
{
public:
    std::optional<SSampleExportDescription> GetSampleExportDescription(int32_t /*instrumentId*/) override
    {
        ++mDescriptionRequests;
        return mDescription;
    }

    std::optional<SSampleExportDescription> mDescription;
    int mDescriptionRequests = 0;
};

std::string SamplePath(const PresetData& preset)
{
    const auto found = preset.mTexts.find(kSampleParam);
    return found != preset.mTexts.end() ? samples::DecodeSamplePath(found->second).value_or("<bad>") : "<none>";
}

class PresetManagerExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        fs::create_directories(PresetsFolder());
        mController.mDescription = SSampleExportDescription{{kSampleParam}, {}, {}, {}, Root() + "/samplesA", false};
        mManager = std::make_unique<PresetManager>(&mController);
        auto browser = std::make_unique<PresetListBrowser>(PresetsFolder());
        mBrowser = browser.get();
        mManager->SetPresetBrowserController(std::move(browser));
        mManager->SetExchangeFolders({Root() + "/packs", Root() + "/imported"});
    }
    void TearDown() override
    {
        mManager.reset();
        juce::MessageManager::deleteInstance();
    }
    std::string Root() const { return mFolder.Path(); }
    std::string PresetsFolder() const { return Root() + "/presets"; }

    // The live values of the controller under an identity of the test instrument.
    PresetData LivePreset(const std::string& bank, const std::string& name)
    {
        PresetData preset = mManager->GetLivePresetData();
        preset.mId.mInstrumentId = static_cast<int32_t>(kInstrument);
        preset.mId.mInstrumentVersion = "2.0.0";
        preset.mId.mBank = bank;
        preset.mId.mName = name;
        return preset;
    }
    const PresetListBrowser::SEntry* Listed(const std::string& bank, const std::string& name) const
    {
        for (const auto& entry : mBrowser->GetEntries())
        {
            if (entry.mId.mBank == bank && entry.mId.mName == name)
            {
                return &entry;
            }
        }
        return nullptr;
    }

    testsupport::TempDir mFolder{"tessaro_presetio"};
    TestInstrument mInstrument;
    ExchangeController mController;
    PresetListBrowser* mBrowser = nullptr;
    std::unique_ptr<PresetManager> mManager;
};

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

std::string PresetEntry(PresetData preset, const std::vector<FileToImport>& files)
{
    std::stringstream stream;
    PresetData::SaveToStream(preset, stream);
    if (!files.empty())
    {
        Quorvel::JuceQuorvelLib::PresetArchive::Save(stream, files);
    }
    return stream.str();
}

} // namespace

TEST_F(PresetManagerExchangeTest, ExportedBankImportsIntoAnEmptyUserFolderAndLoads)
{
    mController.SetLive(kCutoff, ParamValue(0.31f));
    mController.SetLive(kLevel, ParamValue(0.62f));
    std::vector<PresetData> bank = {LivePreset("Exported", "First")};
    mController.SetLive(kCutoff, ParamValue(0.77f));
    bank.push_back(LivePreset("Exported", "Second"));
    const std::string archive = Root() + "/bank.zip";
    const auto result = mManager->Export(archive, bank);
    ASSERT_TRUE(result.mSuccess) << result.mMessage;

    mController.SetLive(kCutoff, ParamValue(0.05f));
    mController.SetLive(kLevel, ParamValue(0.05f));
    std::vector<PresetData> imported;
    std::vector<PresetDataId> failed;
    ASSERT_TRUE(mManager->Import(archive, imported, failed));
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(mBrowser->GetEntries().empty()); // reading the archive stores nothing yet

    mManager->AddPresetsToDataBase(imported, false);
    EXPECT_FALSE(mManager->IsListRefreshSuppressed());
    EXPECT_EQ(mBrowser->GetRefreshCount(), 1); // the saves held their refreshes back; one at the end
    const PresetListBrowser::SEntry* first = Listed("Exported", "First");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(Listed("Exported", "Second"), nullptr);
    EXPECT_FALSE(first->mId.mFactory);

    Quorvel::JuceQuorvelLib::PresetLoader::PresetToLoadInfo info;
    info.mPath = first->mPath;
    mManager->LoadPreset(info);
    EXPECT_EQ(mManager->GetCurrentPreset().mId.mName, "First");
    EXPECT_FLOAT_EQ(mController.Live(kCutoff), 0.31f);
    EXPECT_FLOAT_EQ(mController.Live(kLevel), 0.62f);

    // The current preset travels with its unsaved changes.
    mController.SetLive(kCutoff, ParamValue(0.44f));
    const std::string current = Root() + "/current.zip";
    ASSERT_TRUE(mManager->Export(current, {bank.front()}).mSuccess);
    std::vector<PresetData> edited;
    ASSERT_TRUE(mManager->Import(current, edited, failed));
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_FLOAT_EQ(edited[0].mValues.at("Cutoff"), 0.44f);

    // A folder that already shows the bank: the import goes to a numbered bank, names kept.
    std::vector<PresetData> again;
    ASSERT_TRUE(mManager->Import(archive, again, failed));
    mManager->AddPresetsToDataBase(again, false);
    EXPECT_NE(Listed("Exported_1", "First"), nullptr);
    EXPECT_NE(Listed("Exported_1", "Second"), nullptr);
}

TEST_F(PresetManagerExchangeTest, FailedSavesAreLoggedAndTheRefreshSwitchIsRestored)
{
    testsupport::LogCapture log("preset error\n");
    std::vector<PresetData> presets = {LivePreset("Bank", "Good"), LivePreset("Bank", "Bad")};
    // A name the save refuses as a path element (the import itself refuses such names earlier).
    presets[1].mId.mName = "a/b";
    mManager->AddPresetsToDataBase(presets, false);
    EXPECT_EQ(log.CountContaining("Import : could not save to file "), 1u);
    EXPECT_NE(Listed("Bank", "Good"), nullptr);
    EXPECT_FALSE(mManager->IsListRefreshSuppressed());

    // A throwing save still restores the switch: without a parameter wrapper the version stamp throws.
    mManager->SetPresetParamWrapper(nullptr);
    std::vector<PresetData> more = {LivePreset("Other", "One")};
    EXPECT_ANY_THROW(mManager->AddPresetsToDataBase(more, false));
    EXPECT_FALSE(mManager->IsListRefreshSuppressed());
}

TEST_F(PresetManagerExchangeTest, CraftedArchiveNamesNeverBecomePaths)
{
    testsupport::LogCapture log("preset error\n");
    mController.mDescription->mUserSamplesFolder = Root() + "/samplesB";
    const auto preset = [&](const std::string& bank, const std::string& name, const std::string& sample = {})
    {
        PresetData record = LivePreset(bank, name);
        if (!sample.empty())
        {
            record.mTexts[kSampleParam] = samples::EncodeSamplePath(sample);
        }
        return record;
    };
    struct SCase
    {
        const char* mLabel;
        PresetData mPreset;
        std::vector<FileToImport> mFiles;
        size_t mImported;
    };
    const std::string escape = "../../escape.wav";
    const std::string absolute = Root() + "/absolute.wav";
    const std::string control = std::string("User/B/bell") + '\x07' + ".wav";
    const SCase cases[] = {
        {"bank with backslash", preset("a\\b", "Name"), {}, 0},
        {"name with control character", preset("Bank", std::string("Na") + '\x01' + "me"), {}, 0},
        {"name with line break", preset("Bank", "Line\nBreak"), {}, 0},
        {"empty bank", preset("", "Name"), {}, 0},
        {"absolute name", preset("Bank", "/etc/passwd"), {}, 0},
        {"name climbing up", preset("Bank", ".."), {}, 0},
        {"sample climbing up", preset("Bank", "S1", escape), {{escape, "bad"}}, 1},
        {"absolute sample", preset("Bank", "S2", absolute), {{absolute, "bad"}}, 1},
        {"sample with control character", preset("Bank", "S3", control), {{control, "bad"}}, 1},
        {"unclaimed file", preset("Bank", "S4"), {{"Docs/readme.txt", "text"}}, 1},
    };
    for (const SCase& c : cases)
    {
        const std::string path = Root() + "/case.zip";
        WriteArchive(path, {{"x/entry", PresetEntry(c.mPreset, c.mFiles)}});
        std::vector<PresetData> imported;
        std::vector<PresetDataId> failed;
        mManager->Import(path, imported, failed);
        EXPECT_EQ(imported.size(), c.mImported) << c.mLabel;
        mManager->AddPresetsToDataBase(imported, false);
    }
    EXPECT_EQ(ReadFile(Root() + "/imported/Docs/readme.txt"), "text");
    // Everything written lies in the presets, samples or import folder.
    const std::vector<std::string> allowed = {PresetsFolder() + "/", Root() + "/samplesB/", Root() + "/imported/"};
    for (const auto& item : fs::recursive_directory_iterator(Root()))
    {
        const std::string path = item.path().string();
        if (!item.is_regular_file() || path == Root() + "/case.zip")
        {
            continue;
        }
        const bool inside = std::any_of(allowed.begin(), allowed.end(),
                                        [&path](const std::string& folder) { return path.rfind(folder, 0) == 0; });
        EXPECT_TRUE(inside) << path;
    }
    EXPECT_FALSE(fs::exists(absolute));
}

TEST_F(PresetManagerExchangeTest, SampleFilesTravelWithTheirPresets)
{
    testsupport::Touch(Root() + "/samplesA/Kicks/kick.wav", "KICK");
    testsupport::Touch(Root() + "/elsewhere/snare.wav", "SNARE");
    PresetData kick = LivePreset("Drums", "Kick");
    kick.mTexts[kSampleParam] = samples::EncodeSamplePath("Kicks/kick.wav");
    PresetData snare = LivePreset("Drums", "Snare");
    snare.mTexts[kSampleParam] = samples::EncodeSamplePath(Root() + "/elsewhere/snare.wav");
    const std::string archive = Root() + "/drums.zip";
    ASSERT_TRUE(mManager->Export(archive, {kick, snare}).mSuccess);

    // The other machine: an empty samples folder.
    mController.mDescription->mUserSamplesFolder = Root() + "/samplesB";
    std::vector<PresetData> imported;
    std::vector<PresetDataId> failed;
    ASSERT_TRUE(mManager->Import(archive, imported, failed));
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(SamplePath(imported[0]), "User/Drums/kick.wav");
    EXPECT_EQ(SamplePath(imported[1]), "User/Drums/snare.wav");
    EXPECT_EQ(ReadFile(Root() + "/samplesB/User/Drums/kick.wav"), "KICK");
    EXPECT_EQ(ReadFile(Root() + "/samplesB/User/Drums/snare.wav"), "SNARE");
}

TEST(PresetSampleFiles, ImportedFilesFollowTheOverwriteRule)
{
    testsupport::TempDir folder("tessaro_samplefiles");
    const std::string root = folder.Path();
    const SSampleExportDescription description{{kSampleParam}, {}, {}, {}, root, false};
    struct SCase
    {
        const char* mLabel;
        std::vector<std::pair<std::string, std::string>> mExisting;
        std::string mReference;
        size_t mFilesLeft;
        std::string mWritten; // destination left in the list, relative to the samples folder
    };
    const SCase cases[] = {
        {"nothing there", {}, "User/Bank/k.wav", 1, "User/Bank/k.wav"},
        {"identical file there", {{"User/Bank/k.wav", "NEW"}}, "User/Bank/k.wav", 0, ""},
        {"different file there", {{"User/Bank/k.wav", "OLD"}}, "User/Bank/k_1.wav", 1, "User/Bank/k_1.wav"},
        {"numbered twin there", {{"User/Bank/k.wav", "OLD"}, {"User/Bank/k_1.wav", "NEW"}}, "User/Bank/k_1.wav", 0, ""},
        {"other bank's file moves to this bank", {}, "User/Bank/k.wav", 1, "User/Bank/k.wav"},
    };
    for (const SCase& c : cases)
    {
        fs::remove_all(root + "/User");
        for (const auto& [path, content] : c.mExisting)
        {
            testsupport::Touch(root + "/" + path, content);
        }
        PresetData preset;
        preset.mId.mBank = "Bank";
        const std::string carried = std::string(c.mLabel).starts_with("other") ? "User/Other/k.wav" : "User/Bank/k.wav";
        preset.mTexts[kSampleParam] = samples::EncodeSamplePath(carried);
        std::vector<FileToImport> files = {{carried, "NEW"}, {"Unclaimed/x.txt", "x"}};
        samples::PlaceImportedFiles(preset, files, description);
        EXPECT_EQ(SamplePath(preset), c.mReference) << c.mLabel;
        ASSERT_EQ(files.size(), c.mFilesLeft + 1) << c.mLabel;
        EXPECT_EQ(files.back().mDestination, "Unclaimed/x.txt") << c.mLabel;
        if (c.mFilesLeft == 1)
        {
            EXPECT_EQ(files.front().mDestination, fs::path(root) / c.mWritten) << c.mLabel;
        }
        for (const auto& [path, content] : c.mExisting)
        {
            EXPECT_EQ(ReadFile(root + "/" + path), content) << c.mLabel; // nothing is overwritten
        }
    }
}

TEST(PresetSampleFiles, ExportRulesAndRecords)
{
    SSampleExportDescription description{{"A", "B", "C", "D", "E"}, {"", "Loops"}, {".sfz"}, {"Cache/"}, "/s", false};
    PresetData preset;
    preset.mId.mBank = "Bank";
    preset.mTexts["A"] = samples::EncodeSamplePath("Mine/a.wav");
    preset.mTexts["B"] = samples::EncodeSamplePath("/abs/b.wav");
    preset.mTexts["C"] = samples::EncodeSamplePath("Factory/Bank/c.wav");
    preset.mTexts["D"] = samples::EncodeSamplePath("x/d.sfz");
    preset.mTexts["E"] = samples::EncodeSamplePath("Cache/e.wav");
    std::vector<FileToExport> files;
    samples::CollectExportFiles(preset, files, description, false);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].mSource, "/s/Mine/a.wav");
    EXPECT_EQ(files[0].mDestination, "User/Bank/a.wav");
    EXPECT_EQ(files[1].mSource, "/abs/b.wav");
    EXPECT_EQ(files[1].mDestination, "User/Loops/Bank/b.wav");
    EXPECT_EQ(files[2].mDestination, "Factory/Bank/c.wav");
    EXPECT_EQ(samples::DecodeSamplePath(preset.mTexts["B"]), "User/Loops/Bank/b.wav");
    EXPECT_EQ(samples::DecodeSamplePath(preset.mTexts["D"]), "x/d.sfz"); // left behind, unchanged

    // The in-app export keeps ignored samples of its own bank.
    std::vector<FileToExport> inApp;
    preset.mTexts["D"] = samples::EncodeSamplePath("Factory/Bank/d.sfz");
    samples::CollectExportFiles(preset, inApp, description, true);
    EXPECT_EQ(inApp.size(), 4u);

    EXPECT_EQ(samples::MakeNumberedFileName("Kick/k.wav", 2), "Kick/k_2.wav");
    EXPECT_EQ(samples::MakeNumberedFileName("Kick/k", 3), "Kick/k_3");
    EXPECT_EQ(samples::DecodeSamplePath(samples::EncodeSamplePath(std::string(300, 'p'))), std::string(255, 'p'));
    EXPECT_FALSE(samples::DecodeSamplePath("short").has_value());
}

TEST_F(PresetManagerExchangeTest, SampleCheckBeforeAPackExport)
{
    testsupport::LogCapture log("preset error\n");
    const std::string folder = Root() + "/samplesA";
    testsupport::Touch(folder + "/good.wav", "ok");
    testsupport::Touch(folder + "/bad*name.wav", "ok");
    const auto check = [&](int32_t instrument, const std::string& sample)
    {
        PresetData preset;
        preset.mId.mInstrumentId = instrument;
        preset.mId.mName = "P";
        preset.mId.mBank = "B";
        preset.mTexts[kSampleParam] = samples::EncodeSamplePath(sample);
        ValidationReport report;
        mManager->PrepareSampleExport(report, preset);
        return report;
    };
    EXPECT_TRUE(check(106, "good.wav").empty());
    EXPECT_EQ(check(106, "missing.wav").count(samples::kValidationSampleMissing), 1u);
    EXPECT_EQ(check(106, "bad*name.wav").count(samples::kValidationSampleBadName), 1u);
    EXPECT_TRUE(check(7, "missing.wav").empty());   // an instrument without samples is not checked
    EXPECT_EQ(mController.mDescriptionRequests, 1); // one description per instrument, cached
    ASSERT_EQ(mManager->GetSampleExportCache().size(), 1u);

    mController.mDescription.reset();
    EXPECT_TRUE(check(110, "missing.wav").empty());
    EXPECT_TRUE(check(110, "missing.wav").empty());
    EXPECT_EQ(log.CountContaining("Could not create SampleExportHelper for "), 2u);
    EXPECT_EQ(mManager->GetSampleExportCache().size(), 1u); // tried again, never cached
}

TEST(PresetExchange, UserExportFolderFallsBackFromDesktopToDocumentsToData)
{
    testsupport::TempDir home("tessaro_exporthome");
    const std::string h = home.Path();
    struct SCase
    {
        const char* mLabel;
        std::vector<std::string> mFolders; // created below HOME
        std::optional<std::string> mDesktopVariable;
        std::string mExpected;
    };
    const SCase cases[] = {
        {"desktop", {"Desktop", "Documents"}, std::nullopt, h + "/Desktop/"},
        {"documents", {"Documents"}, std::nullopt, h + "/Documents/"},
        {"neither", {}, std::nullopt, h + "/.local/share/"},
        {"desktop variable", {"Desk2", "Desktop"}, h + "/Desk2", h + "/Desk2/"},
        {"desktop variable missing", {"Documents"}, h + "/Gone", h + "/Documents/"},
    };
    for (const SCase& c : cases)
    {
        fs::remove_all(h + "/Desktop");
        fs::remove_all(h + "/Documents");
        fs::remove_all(h + "/Desk2");
        for (const std::string& name : c.mFolders)
        {
            fs::create_directories(h + "/" + name);
        }
        testsupport::ScopedEnvironment environment;
        environment.Set("HOME", h);
        environment.Set("XDG_CONFIG_HOME", h + "/config");
        environment.Set("XDG_DATA_HOME", std::nullopt);
        environment.Set("XDG_DOCUMENTS_DIR", std::nullopt);
        environment.Set("XDG_DESKTOP_DIR", c.mDesktopVariable);
        EXPECT_EQ(::GetUserExportFolder(), c.mExpected) << c.mLabel;
    }
}
