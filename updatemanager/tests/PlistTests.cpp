#include "BundleVersion.h"
#include "PlistDocument.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace Quorvel::UpdateManager;
using testsupport::TempDir;

std::string Plist(const std::string& pairs)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + pairs +
           "</dict>\n</plist>\n";
}

TEST(PlistDocument, TopLevelStringValues)
{
    const TempDir folder;
    const PlistDocument plist(folder.Write("Info.plist", Plist(R"(
  <key>CFBundleShortVersionString</key> <string>1.2.3</string>
  <key>CFBundleVersion</key><integer>7</integer>
  <key>Empty</key><string/>
  <key>Twice</key><string>first</string>
  <key>Twice</key><string>second</string>
  <key>Nested</key><dict><key>Inner</key><string>x</string></dict>
  <key>Last</key>
)")));
    ASSERT_NE(plist.dict, nullptr);
    EXPECT_EQ(plist.GetString("CFBundleShortVersionString", "d"), "1.2.3");
    EXPECT_EQ(plist.GetString("CFBundleVersion", "d"), "d"); // an integer is no string
    EXPECT_EQ(plist.GetString("Empty", "d"), "");
    EXPECT_EQ(plist.GetString("Twice", "d"), "first");
    EXPECT_EQ(plist.GetString("Inner", "d"), "d");
    EXPECT_EQ(plist.GetString("cfbundleshortversionstring", "d"), "d");
    EXPECT_EQ(plist.FindValue("Last"), nullptr);
}

TEST(PlistDocument, UnreadableFilesGiveNoDictionary)
{
    const TempDir folder;
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"missing", ""},
        {"empty", "-"},
        {"malformed", "<plist><dict><key>a</key>"},
        {"other root", "<props><dict><key>a</key><string>b</string></dict></props>"},
        {"no dict", "<plist><array/></plist>"},
    };
    for (const auto& [name, content] : rows)
    {
        const std::string path = folder.Folder() + name;
        if (!content.empty())
            folder.Write(name, content == "-" ? "" : content);
        const PlistDocument plist(path);
        EXPECT_EQ(plist.dict, nullptr) << name;
        EXPECT_EQ(plist.GetString("a", "d"), "d") << name;
    }
}

TEST(BundleVersion, NumbersOfTheBundleVersion)
{
    const TempDir folder;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"1.2.3.4.5", "1.2.3.4"}, {"007.10.0", "7.10.0"}, {"1..3", ""},        {"1.2.3-beta", "1.2.3"}, {"1.2", ""},
        {"1.2.3.x", "1.2.3"},     {"a.b.c", ""},          {"1.2.3.", "1.2.3"}, {" 1.2.3", "1.2.3"},     {"", ""},
    };
    for (const auto& [version, expected] : rows)
    {
        const PlistDocument plist(
            folder.Write("Info.plist", Plist("<key>CFBundleVersion</key><string>" + version + "</string>\n")));
        EXPECT_EQ(ReadBundleVersion(plist), expected) << "\"" << version << "\"";
    }
    // CFBundleVersion empty or absent: the short version string.
    const PlistDocument shortOnly(
        folder.Write("Info.plist", Plist("<key>CFBundleShortVersionString</key><string>2.0.1</string>\n")));
    EXPECT_EQ(ReadBundleVersion(shortOnly), "2.0.1");
}

} // namespace
