#include "basictools/Features.h"

#include "basictools/Resources.h"
#include "basictools/tests/LogTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace
{
// The logger writes to captured standard output; a temporary folder holds the
// features files.
class Features : public logtest::LogFixture
{
protected:
    void SetUp() override
    {
        logtest::LogFixture::SetUp();
        Configure("LogInRelease 1\nLogOutputColors 0\n");
        EnabledFeatures::Get().Replace(FeatureSet());
    }
    void TearDown() override
    {
        EnabledFeatures::Get().Replace(FeatureSet());
        logtest::LogFixture::TearDown();
    }

    std::string Write(const std::string& content, const std::string& name = "features.xml")
    {
        const std::string path = mDir + "/" + name;
        testsupport::WriteFile(path, content);
        return path;
    }

    static std::vector<std::string> Enabled() { return EnabledFeatures::Get().GetNames(); }
};

const char* const kExample = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<features>\n"
                             "\t<feature name=\"A\"/>\n"
                             "\t<product name=\"Mono\">\n"
                             "\t\t<feature name=\"A\" enable=\"false\"/>\n"
                             "\t\t<feature name=\"B\"/>\n"
                             "\t</product>\n"
                             "</features>\n";
} // namespace

TEST_F(Features, ProductEntriesOverrideTheCommonOnes)
{
    const std::string path = Write(kExample);
    ReadFeaturesFile(path, "Mono");
    EXPECT_THAT(Enabled(), ElementsAre("B"));
    EXPECT_TRUE(IsFeatureEnabled("B"));
    EXPECT_FALSE(IsFeatureEnabled("A"));
    EXPECT_FALSE(IsFeatureEnabled("b")); // exact comparison

    ReadFeaturesFile(path, "Poly");
    EXPECT_THAT(Enabled(), ElementsAre("A"));
    EXPECT_EQ(TakeOutput(), "");
}

TEST_F(Features, ProductNameMatching)
{
    struct Case
    {
        const char* element;
        const char* product;
        bool matches;
    };
    const Case cases[] = {
        {"Mono", "Mono", true},
        {"mono v3", "Mono V3", true},
        {"MONO", "Mono V3", true},
        {"Mono", "Mono V12", true},
        {"Mono", "Mono V", true},
        {"Mono", "Mono v2", false},
        {"Mono", "MonoV2", false},
        {"Mono V3", "Mono", false},
        {"Mono", "Mono V2x", false},
        {"Mono", "Mon", false},
        {"", " V2", false},
        {"Ab", "Ab V2", true},
        {"", "", true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ProductNameMatches(c.element, c.product), c.matches) << c.element << " / " << c.product;
    }
}

TEST_F(Features, EveryMatchingProductAppliesInDocumentOrder)
{
    const std::string path = Write("<f>\n"
                                   "  <product name='MONO'><feature name='X'/><feature name='Y'/></product>\n"
                                   "  <feature name='Common'/>\n"
                                   "  <product name='mono v3'><feature name='X' enable='0'/></product>\n"
                                   "  <product name='Other'><feature name='Z'/></product>\n"
                                   "  <product><feature name='NoName'/></product>\n"
                                   "</f>");
    ReadFeaturesFile(path, "Mono V3");
    EXPECT_THAT(Enabled(), ElementsAre("Common", "Y"));
}

TEST_F(Features, EntryRules)
{
    const std::string path = Write("<f>"
                                   "<feature name='Plain'/>"
                                   "<feature enable='1' name='EnableFirst'/>"
                                   "<feature name='Off' enable='0'/>"
                                   "<feature name='Twice' enable='true'/><feature name='Twice' enable='false'/>"
                                   "<feature name='Back' enable='0'/><feature name='Back' enable='1'/>"
                                   "<feature name='First' name='Second'/>"
                                   "<feature enable='1'/>"
                                   "<Feature name='WrongCase'/>"
                                   "<feature Name='WrongAttribute'/>"
                                   "<group><feature name='Nested'/></group>"
                                   "</f>");
    ReadFeaturesFile(path, "Any");
    EXPECT_THAT(Enabled(), ElementsAre("Back", "EnableFirst", "First", "Plain"));
}

TEST_F(Features, MissingOrEmptyFileEmptiesTheSetSilently)
{
    ReadFeaturesFile(Write(kExample), "Poly");
    ASSERT_TRUE(IsFeatureEnabled("A"));

    ReadFeaturesFile(mDir + "/missing.xml", "Poly");
    EXPECT_THAT(Enabled(), IsEmpty());

    ReadFeaturesFile(Write(kExample), "Poly");
    ReadFeaturesFile(Write("", "empty.xml"), "Poly");
    EXPECT_THAT(Enabled(), IsEmpty());

    ReadFeaturesFile(Write("<?xml version='1.0'?>\n", "declaration.xml"), "Poly");
    EXPECT_THAT(Enabled(), IsEmpty());
    EXPECT_EQ(TakeOutput(), "");
}

TEST_F(Features, InvalidEnableValueFailsTheWholeRead)
{
    const std::string path = Write("<f><feature name='A'/><feature name='B' enable='TRUE'/></f>");
    ReadFeaturesFile(path, "Poly");
    EXPECT_THAT(Enabled(), IsEmpty());
    const std::string output = TakeOutput();
    EXPECT_THAT(output, HasSubstr("| error"));
    EXPECT_THAT(output, HasSubstr("[ReadFeaturesFile] Failed to read \"" + path +
                                  "\": Invalid argument for attribute enable in node feature: required one of 0, "
                                  "false, 1, true instead of : TRUE(XmlTools.cpp:"));
}

TEST_F(Features, MalformedFileIsLoggedWithQuotedPath)
{
    std::filesystem::create_directories(mDir + "/a&b\"c");
    const std::string path = Write("<f><feature name='A'/>", "a&b\"c/features.xml");
    ReadFeaturesFile(Write(kExample), "Poly");
    ReadFeaturesFile(path, "Poly");
    EXPECT_THAT(Enabled(), IsEmpty());
    EXPECT_THAT(TakeOutput(),
                HasSubstr("Failed to read \"" + mDir + "/a&&b&\"c/features.xml\": Failed to parse file: " + path +
                          "\nwith message: \"unexpected end of data\"\nat location: "));
}

TEST_F(Features, AddFeaturesOnNullElementChangesNothing)
{
    FeatureSet features;
    features.insert("Kept");
    AddFeatures(features, nullptr);
    EXPECT_EQ(features.size(), 1u);
}

TEST_F(Features, ReadersSeeWholeSetsOnly)
{
    const std::string full = Write("<f><feature name='A'/><feature name='B'/><feature name='C'/></f>", "full.xml");
    const std::string other = Write("<f><feature name='D'/></f>", "other.xml");
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
    {
        readers.emplace_back(
            [&]
            {
                while (!stop)
                {
                    const std::vector<std::string> names = EnabledFeatures::Get().GetNames();
                    if (!names.empty() && names != std::vector<std::string>{"A", "B", "C"} &&
                        names != std::vector<std::string>{"D"})
                    {
                        ++torn;
                    }
                    static_cast<void>(IsFeatureEnabled("A"));
                }
            });
    }
    for (int round = 0; round < 200; ++round)
    {
        ReadFeaturesFile(round % 2 == 0 ? full : other, "Poly");
    }
    stop = true;
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(torn, 0);
}

TEST_F(Features, SharedFolderFile)
{
    const std::string dataRoot = mDir + "/data-root";
    testsupport::ScopedEnv root("TESSARO_DATA_ROOT", dataRoot);
    CSingleton<Quorvel::Resources>::Destroy();

    // Without a Shared folder the set is emptied like for a missing file.
    ReadFeaturesFile(Write(kExample), "Poly");
    ReadSharedFeaturesFile("Poly");
    EXPECT_THAT(Enabled(), IsEmpty());

    std::filesystem::create_directories(dataRoot + "/Quorvel/Shared");
    testsupport::WriteFile(dataRoot + "/Quorvel/Shared/features.xml", kExample);
    ReadSharedFeaturesFile("Mono V2");
    EXPECT_THAT(Enabled(), ElementsAre("B"));
    CSingleton<Quorvel::Resources>::Destroy();
}
