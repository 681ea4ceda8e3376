#include "wrapperlib/src/Params/Preferences.h"

#include "basictools/ModulePath.h"
#include "basictools/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

using FloatEntries = std::vector<Preferences::SFloatEntry>;
using DataEntries = std::vector<Preferences::SDataEntry>;

std::vector<uint8_t> Bytes(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The user's data folder (XDG_DATA_HOME) in a temporary folder, with an installed resources folder beside it that
// must never receive the file; the store points at the product "Tessaro".
class PreferencesTest : public ::testing::Test
{
protected:
    PreferencesTest()
        : mTemp("tessaro_prefs"), mDataHome("XDG_DATA_HOME", mTemp.Path() + "/data"),
          mHome("HOME", mTemp.Path() + "/home")
    {
        mFile = mTemp.Path() + "/data/Quorvel/Tessaro/plugin.pref.xml";
        std::filesystem::create_directories(GetParentFolder(mFile));
        mPrefs.SetProductFolder("Tessaro");
    }

    // A store on the same file, loaded.
    Preferences Reload(bool expectedResult = true) const
    {
        Preferences loaded;
        loaded.SetProductFolder("Tessaro");
        EXPECT_EQ(loaded.Load(), expectedResult);
        return loaded;
    }

    void WritePrefFile(const std::string& body) const { testsupport::WriteFile(mFile, body); }

    testsupport::TempDir mTemp;
    testsupport::ScopedEnv mDataHome;
    testsupport::ScopedEnv mHome;
    std::string mFile;
    Preferences mPrefs;
};

} // namespace

TEST(PreferencesPath, IsTheProductFolderInTheUserDataFolder)
{
    testsupport::TempDir temp("tessaro_prefs_path");
    {
        testsupport::ScopedEnv dataHome("XDG_DATA_HOME", temp.Path() + "/xdg");
        testsupport::ScopedEnv home("HOME", temp.Path() + "/home");
        const std::string xdg = temp.Path() + "/xdg/Quorvel/";
        // Names that would leave the product folder or point at the maker's folder itself give no file at all.
        const std::pair<const char*, std::string> cases[] = {
            {"Tessaro", xdg + "Tessaro/plugin.pref.xml"}, {"", ""}, {".", ""}, {"..", ""}, {"../x", ""}, {"a/b", ""},
        };
        for (const auto& [product, path] : cases)
        {
            Preferences prefs;
            prefs.SetProductFolder(product);
            EXPECT_EQ(prefs.GetPath(), path) << product;
        }
    }
    {
        testsupport::ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
        testsupport::ScopedEnv home("HOME", temp.Path() + "/home");
        EXPECT_EQ(Preferences::MakeUserPath("Tessaro"),
                  temp.Path() + "/home/.local/share/Quorvel/Tessaro/plugin.pref.xml");
    }
    {
        // Without any user folder nothing falls back to a shared folder.
        testsupport::ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
        testsupport::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(Preferences::MakeUserPath("Tessaro"), "");
        Preferences prefs;
        prefs.SetProductFolder("Tessaro");
        prefs.SetFloat("f", 1.0f);
        EXPECT_FALSE(prefs.Save());
        EXPECT_FALSE(prefs.Load());
    }
}

TEST_F(PreferencesTest, SaveThenLoadGivesBackEveryEntryKind)
{
    mPrefs.SetFloat("volume", 0.1f);
    mPrefs.SetFloat("attack", -2.5f);
    mPrefs.SetFloat("volume", 0.75f); // replaces, keeps the place
    mPrefs.SetFloat("tiny", 4e-7f);   // below six decimals
    mPrefs.SetGuiValue("zoom", 1.25f);
    mPrefs.SetGuiValue("width", 800.0f);
    mPrefs.SetGuiString("theme", "dark <&> \"quoted\" 'single'\nsecond line");
    mPrefs.SetGuiString("folder", "/home/u/Sons \xc3\xa9t\xc3\xa9");
    mPrefs.SetGuiString("empty", "");
    const std::string binary("\x00\xff\x10\x80zz", 6);
    // Lengths 0..4 cover every padding form of Base64.
    mPrefs.SetData("blob", binary.data(), binary.size());
    mPrefs.SetData("none", nullptr, 0);
    mPrefs.SetData("one", "A", 1);
    mPrefs.SetData("two", "AB", 2);
    mPrefs.SetData("three", "ABC", 3);
    mPrefs.SetData("four", "ABCD", 4);
    mPrefs.SetData("one", "Z", 1);

    ASSERT_TRUE(mPrefs.Save());

    const std::string text = testsupport::ReadFile(mFile);
    EXPECT_THAT(text, HasSubstr("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
    // Floats, then GUI values by name, then GUI strings by name, then data; plain "%f" numbers and Base64.
    const std::vector<std::string> inOrder = {
        "<rootnode>",
        "<param name=\"volume\" value=\"0.750000\"/>",
        "<param name=\"attack\" value=\"-2.500000\"/>",
        "<param name=\"tiny\" value=\"0.000000\"/>",
        "<gui name=\"width\" value=\"800.000000\"/>",
        "<gui name=\"zoom\" value=\"1.250000\"/>",
        "<guiStr name=\"empty\" value=\"\"/>",
        "<guiStr name=\"folder\"",
        "<guiStr name=\"theme\"",
        "<param name=\"blob\" data=\"AP8QgHp6\"/>",
        "<param name=\"none\" data=\"\"/>",
        "<param name=\"one\" data=\"Wg==\"/>",
        "<param name=\"two\" data=\"QUI=\"/>",
        "<param name=\"three\" data=\"QUJD\"/>",
        "<param name=\"four\" data=\"QUJDRA==\"/>",
    };
    size_t position = 0;
    for (const std::string& piece : inOrder)
    {
        const size_t found = text.find(piece, position);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
        position = found + piece.size();
    }

    const Preferences loaded = Reload();
    EXPECT_EQ(loaded.GetFloatEntries(), (FloatEntries{{"volume", 0.75f}, {"attack", -2.5f}, {"tiny", 0.0f}}));
    EXPECT_EQ(loaded.GetDataEntries(), (DataEntries{{"blob", Bytes(binary)},
                                                    {"none", {}},
                                                    {"one", Bytes("Z")},
                                                    {"two", Bytes("AB")},
                                                    {"three", Bytes("ABC")},
                                                    {"four", Bytes("ABCD")}}));
    EXPECT_EQ(loaded.GetGuiValues(), mPrefs.GetGuiValues());
    EXPECT_EQ(loaded.GetGuiStrings(), mPrefs.GetGuiStrings());

    float value = -1.0f;
    EXPECT_TRUE(loaded.GetGuiValue("zoom", value));
    EXPECT_EQ(value, 1.25f);
    EXPECT_FALSE(loaded.GetGuiValue("Zoom", value)); // names are case-sensitive; the output stays
    EXPECT_EQ(value, 1.25f);
    std::string theme = "unchanged";
    EXPECT_FALSE(loaded.GetGuiString("missing", theme));
    EXPECT_EQ(theme, "unchanged");
}

TEST_F(PreferencesTest, NonFiniteValuesAreNeverSavedNorRead)
{
    mPrefs.SetFloat("minusInf", -INFINITY);
    mPrefs.SetFloat("nan", NAN);
    mPrefs.SetFloat("plusInf", INFINITY);
    mPrefs.SetFloat("after", 0.5f);
    mPrefs.SetGuiValue("guiNan", NAN);
    mPrefs.SetGuiValue("guiOk", 2.0f);
    {
        testsupport::LogCapture capture("gui notice\n");
        ASSERT_TRUE(mPrefs.Save());
        for (const char* name : {"minusInf", "nan", "plusInf", "guiNan"})
        {
            EXPECT_EQ(capture.CountContaining(std::string(" Preference not saved (value not finite for pref ") + name +
                                              " : "),
                      1u)
                << name;
        }
    }
    const std::string text = testsupport::ReadFile(mFile);
    EXPECT_THAT(text, Not(HasSubstr("Inf")));
    EXPECT_THAT(text, Not(HasSubstr("nan")));
    const Preferences loaded = Reload();
    EXPECT_EQ(loaded.GetFloatEntries(), (FloatEntries{{"after", 0.5f}}));
    EXPECT_EQ(loaded.GetGuiValues(), (std::map<std::string, float>{{"guiOk", 2.0f}}));

    // A file holding non-finite values (by hand or from an earlier version): those entries are skipped, the rest read.
    WritePrefFile("<rootnode>\n"
                  "  <param name=\"nan\" value=\"0/0\"/>\n"
                  "  <param name=\"minusInf\" value=\"-1/0\"/>\n"
                  "  <param name=\"big\" value=\"10^39\"/>\n"
                  "  <param name=\"lowest\" value=\"-10^39\"/>\n"
                  "  <gui name=\"guiInf\" value=\"1/0\"/>\n"
                  "  <param name=\"kept\" value=\"0.25\"/>\n"
                  "  <gui name=\"guiKept\" value=\"3\"/>\n"
                  "</rootnode>\n");
    testsupport::LogCapture capture("gui notice\n");
    const Preferences fromFile = Reload();
    EXPECT_EQ(fromFile.GetFloatEntries(), (FloatEntries{{"kept", 0.25f}}));
    EXPECT_EQ(fromFile.GetGuiValues(), (std::map<std::string, float>{{"guiKept", 3.0f}}));
    for (const char* name : {"nan : 0/0", "minusInf : -1/0", "big : 10^39", "lowest : -10^39", "guiInf : 1/0"})
    {
        EXPECT_EQ(capture.CountContaining(std::string(" Error while reading preference (value not finite for pref ") +
                                          name + ")"),
                  1u)
            << name;
    }
}

TEST_F(PreferencesTest, ReadsExpressionsRepeatsAndDataAsHandEditedFilesHoldThem)
{
    testsupport::LogCapture capture("gui notice\n");
    WritePrefFile("<?xml version=\"1.0\"?>\n"
                  "<other><param name=\"ignored\" value=\"9\"/></other>\n"
                  "<rootnode>\n"
                  "  some text\n"
                  "  <param name=\"quarter\" value=\"1/4 + 0.5\"/>\n"
                  "  <param name=\"twice\" value=\"1\"/>\n"
                  "  <param name=\"twice\" value=\"2\"/>\n"
                  "  <param name=\"both\" value=\"3\" data=\"QUJD\"/>\n"
                  "  <param name=\"noValueNeeded\" data=\"\"/>\n"
                  "  <param name=\"short\" data=\"QUJ\"/>\n"
                  "  <param name=\"cut\" data=\"QUJDREVG!ZZZ\"/>\n"
                  "  <param name=\"nonAscii\" data=\"QUJD\xc3\xa9\"/>\n"
                  "  <gui name=\"g\" value=\"1\"/>\n"
                  "  <gui name=\"g\" value=\"2\"/>\n"
                  "  <guiStr name=\"s\" value=\"first\"/>\n"
                  "  <guiStr name=\"s\" value=\"last\"/>\n"
                  "  <unknown name=\"u\" value=\"not read\"/>\n"
                  "</rootnode>\n"
                  "<rootnode><param name=\"second root\" value=\"1\"/></rootnode>\n");

    Preferences loaded = Reload();
    EXPECT_EQ(loaded.GetFloatEntries(), (FloatEntries{{"quarter", 0.75f}, {"twice", 1.0f}, {"twice", 2.0f}}));
    EXPECT_EQ(loaded.GetDataEntries(), (DataEntries{{"both", Bytes("ABC")},
                                                    {"noValueNeeded", {}},
                                                    {"short", {}},
                                                    {"cut", Bytes("ABCDEF")},
                                                    {"nonAscii", Bytes("ABC")}}));
    EXPECT_EQ(loaded.GetGuiValues(), (std::map<std::string, float>{{"g", 2.0f}}));
    EXPECT_EQ(loaded.GetGuiStrings(), (std::map<std::string, std::string>{{"s", "last"}}));
    for (const char* name : {"short", "cut", "nonAscii"})
    {
        EXPECT_EQ(capture.CountContaining(std::string(" Error while reading preference (bad data for data pref ") +
                                          name + ")"),
                  1u)
            << name;
    }
    EXPECT_THAT(capture.Text(), HasSubstr("Preferences"));

    // The first of repeated names is the one a setter changes; both are written back, the unknown element is not.
    loaded.SetFloat("twice", 5.0f);
    ASSERT_TRUE(loaded.Save());
    const std::string text = testsupport::ReadFile(mFile);
    EXPECT_THAT(text, HasSubstr("<param name=\"twice\" value=\"5.000000\"/>"));
    EXPECT_THAT(text, HasSubstr("<param name=\"twice\" value=\"2.000000\"/>"));
    EXPECT_THAT(text, Not(HasSubstr("unknown")));
}

TEST_F(PreferencesTest, MissingFileEmptiesTheStore)
{
    mPrefs.SetFloat("f", 1.0f);
    mPrefs.SetData("d", "x", 1);
    mPrefs.SetGuiValue("g", 1.0f);
    mPrefs.SetGuiString("s", "t");
    testsupport::LogCapture capture("gui notice\n");

    EXPECT_FALSE(mPrefs.Load());
    EXPECT_EQ(capture.CountContaining(" xml pref file not found : " + mFile), 1u);
    EXPECT_TRUE(mPrefs.GetFloatEntries().empty());
    EXPECT_TRUE(mPrefs.GetDataEntries().empty());
    EXPECT_TRUE(mPrefs.GetGuiValues().empty());
    EXPECT_TRUE(mPrefs.GetGuiStrings().empty());

    Preferences noPath;
    EXPECT_FALSE(noPath.Load());
}

TEST_F(PreferencesTest, BrokenFileFailsClearlyAndIsLeftAsItWas)
{
    struct SCase
    {
        const char* mLabel;
        std::string mBody;
        std::string mMessage;
        size_t mFloatsKept;
    };
    const std::string parseError = "[XML] Error on parse preferences file " + mFile + " : ";
    const std::string openError = " Error on opening preferences XML file : " + mFile;
    const std::string good = "<param name=\"kept\" value=\"0.5\"/>";
    const SCase cases[] = {
        {"empty file", "", openError, 0},
        {"no rootnode", "<prefs>" + good + "</prefs>", openError, 0},
        {"malformed XML", "<rootnode>" + good + "<param name=", parseError + "Failed to parse file: " + mFile, 0},
        {"element without name", "<rootnode>" + good + "<gui value=\"2\"/>" + good + "</rootnode>",
         parseError + "Attribute (name) required not defined(", 1},
        {"float without value", "<rootnode>" + good + "<param name=\"p\"/></rootnode>",
         parseError + "p: Attribute (value) required not defined(", 1},
        {"string without value", "<rootnode>" + good + "<guiStr name=\"s\"/></rootnode>",
         parseError + "s: Attribute (value) required not defined(", 1},
        {"value not an expression", "<rootnode>" + good + "<gui name=\"g\" value=\"loud\"/></rootnode>",
         parseError + "Unknown constant: loud", 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mLabel);
        WritePrefFile(c.mBody);
        testsupport::LogCapture capture("gui notice\n");
        Preferences prefs;
        prefs.SetProductFolder("Tessaro");
        prefs.SetGuiString("before", "load");

        EXPECT_FALSE(prefs.Load());
        EXPECT_THAT(capture.Text(), HasSubstr(c.mMessage));
        EXPECT_EQ(prefs.GetFloatEntries().size(), c.mFloatsKept);
        EXPECT_TRUE(prefs.GetGuiStrings().empty());
        EXPECT_EQ(testsupport::ReadFile(mFile), c.mBody);
    }
}

TEST_F(PreferencesTest, SaveFailuresAreReportedAndKeepTheContent)
{
    mPrefs.SetFloat("f", 0.5f);
    mPrefs.SetGuiString("s", "text");

    // The product folder is created on saving; a file in its way makes saving fail.
    std::filesystem::remove_all(GetParentFolder(mFile));
    ASSERT_TRUE(mPrefs.Save());
    EXPECT_EQ(Reload().GetFloatEntries(), (FloatEntries{{"f", 0.5f}}));
    std::filesystem::remove_all(GetParentFolder(mFile));
    testsupport::WriteFile(GetParentFolder(mFile), "not a folder");
    {
        testsupport::LogCapture capture("gui notice\n");
        EXPECT_FALSE(mPrefs.Save());
        EXPECT_EQ(capture.CountContaining(" Failed to save preferences on file " + mFile), 1u);
    }
    EXPECT_EQ(mPrefs.GetFloatEntries(), (FloatEntries{{"f", 0.5f}}));
    std::filesystem::remove(GetParentFolder(mFile));

    // Text that cannot be written as XML (not UTF-8) leaves the existing file untouched.
    std::filesystem::create_directories(GetParentFolder(mFile));
    ASSERT_TRUE(mPrefs.Save());
    const std::string saved = testsupport::ReadFile(mFile);
    mPrefs.SetGuiString("broken", "\xff\xfe");
    {
        testsupport::LogCapture capture("gui notice\n");
        EXPECT_FALSE(mPrefs.Save());
        EXPECT_EQ(capture.CountContaining("[XML] Error on write preferences file " + mFile + " : "), 1u);
    }
    EXPECT_EQ(testsupport::ReadFile(mFile), saved);
    EXPECT_EQ(mPrefs.GetGuiStrings().size(), 2u);

    Preferences noPath;
    noPath.SetFloat("f", 1.0f);
    EXPECT_FALSE(noPath.Save());
}
