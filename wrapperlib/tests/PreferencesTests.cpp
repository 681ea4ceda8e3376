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

// A machine-wide data root in a temporary folder, holding <root>/Quorvel/Tessaro/Resources/ and the "tmp" folder
// beside it; the store points at that resources folder.
class PreferencesTest : public ::testing::Test
{
protected:
    PreferencesTest() : mDataRoot("tessaro_prefs"), mRootEnv("TESSARO_DATA_ROOT", mDataRoot.Path())
    {
        const std::string product = GetProgramDataRoot() + "/Quorvel/Tessaro";
        mResources = product + "/Resources/";
        mFile = product + "/tmp/plugin.pref.xml";
        std::filesystem::create_directories(mResources);
        std::filesystem::create_directories(product + "/tmp");
        mPrefs.SetPath(mResources);
    }

    // A store on the same file, loaded.
    Preferences Reload(bool expectedResult = true) const
    {
        Preferences loaded;
        loaded.SetPath(mResources);
        EXPECT_EQ(loaded.Load(), expectedResult);
        return loaded;
    }

    void WritePrefFile(const std::string& body) const { testsupport::WriteFile(mFile, body); }

    testsupport::TempDir mDataRoot;
    testsupport::ScopedEnv mRootEnv;
    std::string mResources;
    std::string mFile;
    Preferences mPrefs;
};

} // namespace

TEST(PreferencesPath, IsTheTmpFolderBesideTheResourcesFolder)
{
    struct SCase
    {
        const char* mFolder;
        const char* mPath;
    };
    // A folder without a parent must not send the file to the shared /tmp.
    const SCase cases[] = {
        {"/a/b/Resources/", "/a/b/tmp/plugin.pref.xml"},
        {"/a/b/Resources", "/a/b/tmp/plugin.pref.xml"},
        {"/a/b/Resources//", "/a/b/tmp/plugin.pref.xml"},
        {"/Resources", ""},
        {"/", ""},
        {"", ""},
    };
    for (const SCase& c : cases)
    {
        Preferences prefs;
        prefs.SetPath(c.mFolder);
        EXPECT_EQ(prefs.GetPath(), c.mPath) << c.mFolder;
    }
}

TEST_F(PreferencesTest, LivesBesideTheResourcesOfTheDataRoot)
{
    EXPECT_EQ(mPrefs.GetPath(), mDataRoot.Path() + "/Quorvel/Tessaro/tmp/plugin.pref.xml");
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

TEST_F(PreferencesTest, NonFiniteValuesAreSavedInAFormTheReaderTakesBack)
{
    mPrefs.SetFloat("minusInf", -INFINITY);
    mPrefs.SetFloat("nan", NAN);
    mPrefs.SetFloat("plusInf", INFINITY);
    mPrefs.SetFloat("after", 0.5f);
    mPrefs.SetGuiValue("guiNan", NAN);
    ASSERT_TRUE(mPrefs.Save());

    const Preferences loaded = Reload();
    const FloatEntries floats = loaded.GetFloatEntries();
    ASSERT_EQ(floats.size(), 4u);
    EXPECT_EQ(floats[0].mValue, -INFINITY);
    EXPECT_TRUE(std::isnan(floats[1].mValue));
    EXPECT_EQ(floats[2].mValue, FLT_MAX); // +inf cannot be read: the closest value that can
    EXPECT_EQ(floats[3].mValue, 0.5f);    // nothing after them is lost
    float guiNan = 0.0f;
    EXPECT_TRUE(loaded.GetGuiValue("guiNan", guiNan));
    EXPECT_TRUE(std::isnan(guiNan));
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
                  "  <param name=\"lowest\" value=\"-10^39\"/>\n"
                  "  <gui name=\"g\" value=\"1\"/>\n"
                  "  <gui name=\"g\" value=\"2\"/>\n"
                  "  <guiStr name=\"s\" value=\"first\"/>\n"
                  "  <guiStr name=\"s\" value=\"last\"/>\n"
                  "  <unknown name=\"u\" value=\"not read\"/>\n"
                  "</rootnode>\n"
                  "<rootnode><param name=\"second root\" value=\"1\"/></rootnode>\n");

    Preferences loaded = Reload();
    EXPECT_EQ(loaded.GetFloatEntries(),
              (FloatEntries{{"quarter", 0.75f}, {"twice", 1.0f}, {"twice", 2.0f}, {"lowest", -INFINITY}}));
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
        {"value above the float range", "<rootnode>" + good + "<param name=\"big\" value=\"10^39\"/></rootnode>",
         parseError + "big: attribute value too big: inf (max 340282346638528859811704183484516925440.000000)(", 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mLabel);
        WritePrefFile(c.mBody);
        testsupport::LogCapture capture("gui notice\n");
        Preferences prefs;
        prefs.SetPath(mResources);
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

    // No "tmp" folder: it is never created here.
    std::filesystem::remove_all(GetParentFolder(mFile));
    {
        testsupport::LogCapture capture("gui notice\n");
        EXPECT_FALSE(mPrefs.Save());
        EXPECT_EQ(capture.CountContaining(" Failed to save preferences on file " + mFile), 1u);
        EXPECT_FALSE(std::filesystem::exists(GetParentFolder(mFile)));
    }
    EXPECT_EQ(mPrefs.GetFloatEntries(), (FloatEntries{{"f", 0.5f}}));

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
