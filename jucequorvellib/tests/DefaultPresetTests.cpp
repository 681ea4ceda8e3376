// Finding and reading the instrument's default preset.
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/DefaultPreset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Quorvel::JuceQuorvelLib;

namespace
{
class DefaultPresetTest : public ::testing::Test
{
protected:
    void WriteFile(const std::string& relative, const std::string& text)
    {
        const std::filesystem::path path = mFolder + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    testsupport::TempDir mData{"tessaro_default_preset"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::string mFolder = PresetData::GetPresetsFolder();
};
} // namespace

TEST_F(DefaultPresetTest, FeaturedItemsByBankThenTheBankFolder)
{
    WriteFile("Tessaro/presets.featured.xml", R"(<rootnode>
        <item path="Tessaro/Factory/Bass/Deep Sub"/><item path="Tessaro/Factory/Lead/Init"/><item path="Tessaro"/>
        </rootnode>)");
    EXPECT_EQ(FindDefaultPresetPath("Lead", "Tessaro"), "Tessaro/Factory/Lead/Init");
    EXPECT_EQ(FindDefaultPresetPath("", "Tessaro"), "Tessaro/Factory/Bass/Deep Sub");
    EXPECT_EQ(FindDefaultPresetPath("Pad", "Tessaro"), "");
    WriteFile("Tessaro/Factory/Pad/.DS_Store", "x");
    WriteFile("Tessaro/Factory/Pad/A", "x");
    EXPECT_EQ(FindDefaultPresetPath("Pad", "Tessaro"), "Tessaro/Factory/Pad/A");
}

TEST_F(DefaultPresetTest, MissingDefaultLeavesTheRecordAndDamagedFeaturedListIsIgnored)
{
    PresetData record;
    record.mId.mName = "kept";
    EXPECT_FALSE(LoadDefaultPreset("", "Tessaro", record));
    WriteFile("Tessaro/presets.featured.xml", "<rootnode><item");
    EXPECT_FALSE(LoadDefaultPreset("", "Tessaro", record));
    EXPECT_EQ(record.mId.mName, "kept");

    // A featured item whose file is missing is reported, not read.
    WriteFile("Tessaro/presets.featured.xml", R"(<rootnode><item path="Tessaro/Factory/Lead/Gone"/></rootnode>)");
    EXPECT_FALSE(LoadDefaultPreset("", "Tessaro", record));
    EXPECT_EQ(record.mId.mName, "kept");
}

TEST_F(DefaultPresetTest, ReadsTheFoundPresetRelativeToThePresetsFolder)
{
    PresetData preset;
    preset.mId.mName = "Init";
    preset.mValues["Cutoff"] = 0.5f;
    std::filesystem::create_directories(mFolder + "/Tessaro/Factory/Lead");
    ASSERT_TRUE(PresetData::WritePresetFile(mFolder + "/Tessaro/Factory/Lead/Init", preset));
    WriteFile("Tessaro/presets.featured.xml", R"(<rootnode><item path="Tessaro/Factory/Lead/Init"/></rootnode>)");
    PresetData record;
    ASSERT_TRUE(LoadDefaultPreset("Lead", "Tessaro", record));
    EXPECT_FLOAT_EQ(record.mValues["Cutoff"], 0.5f);
}
