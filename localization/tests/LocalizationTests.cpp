#include "localization/src/Dictionary.h"
#include "localization/src/DynamicFields.h"
#include "localization/src/RuntimeTextTranslation.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Quorvel;
using ::testing::HasSubstr;

namespace
{

using testsupport::LogCapture;
using testsupport::TempDir;

// A dictionary file holding the given trans-unit elements.
std::string Xliff(const std::string& units)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
           "  <file source-language=\"en\" target-language=\"fr\" datatype=\"plaintext\" original=\"ui\">\n"
           "    <body>\n" +
           units +
           "    </body>\n"
           "  </file>\n"
           "</xliff>\n";
}

std::string Unit(const std::string& id, const std::string& source, const std::string& target)
{
    return "      <trans-unit id=\"" + id + "\">\n        <source>" + source + "</source>\n        <target>" + target +
           "</target>\n      </trans-unit>\n";
}

const std::string kFrenchUnits =
    Unit("Save", "Save", "Enregistrer") + Unit("Preset {1} saved", "Preset {1} saved", "{1} : sauvegarde") +
    Unit("Hello {1}, you have {2} messages", "Hello {1}, you have {2} messages", "{2} messages pour {1} ({1})") +
    Unit("Out of range {1} {2}", "x", "{0} {3} {2}") + Unit("", "", "Vide");

// The logger lines of the localization code, from level debug.
const std::string kLogConfig = "internal debug\n";

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Dynamic fields

TEST(DynamicFields, ExtractNumbersTheFieldsInOrder)
{
    struct SCase
    {
        std::string text;
        std::string expected;
        std::vector<std::string> fields;
    };
    const std::vector<SCase> cases = {
        {"no braces at all", "no braces at all", {}},
        {"", "", {}},
        {"Hello {Bob}, you have {3} messages", "Hello {1}, you have {2} messages", {"Bob", "3"}},
        {"{a}{b}{c}", "{1}{2}{3}", {"a", "b", "c"}},
        {"{}", "{1}", {""}},
        {"stray } closing {x} brace }", "stray } closing {1} brace }", {"x"}},
        {"{x}", "{1}", {"x"}},
    };
    for (const SCase& c : cases)
    {
        DynamicFields::Fields fields;
        EXPECT_EQ(DynamicFields::Extract(c.text, fields), c.expected) << c.text;
        ASSERT_EQ(fields.size(), c.fields.size()) << c.text;
        for (size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ(fields[i], c.fields[i]) << c.text;
    }
}

TEST(DynamicFields, ExtractReturnsUnbalancedTextUnchanged)
{
    struct SCase
    {
        std::string text;
        size_t fieldsBeforeError;
        std::string logLine;
    };
    const std::vector<SCase> cases = {
        {"a {b {c} d}", 0, "DynamicField prefix found between a prefix and a postfix."},
        {"ends with {", 0, "DynamicField postfix not found."},
        {"never {closed", 0, "DynamicField postfix not found."},
        {"{ok} then {never closed", 1, "DynamicField postfix not found."},
        {"{ok} then {", 1, "DynamicField postfix not found."},
        {"{ok} {a {b}", 1, "DynamicField prefix found between a prefix and a postfix."},
    };
    for (const SCase& c : cases)
    {
        LogCapture log(kLogConfig);
        DynamicFields::Fields fields;
        EXPECT_EQ(DynamicFields::Extract(c.text, fields), c.text);
        EXPECT_EQ(fields.size(), c.fieldsBeforeError) << c.text;
        EXPECT_THAT(log.Text(), HasSubstr(c.logLine)) << c.text;
    }
}

TEST(DynamicFields, ReplacePutsFieldsWherePlaceholdersSay)
{
    const DynamicFields::Fields fields = {"Bob", "3"};
    struct SCase
    {
        std::string text;
        std::string expected;
    };
    const std::vector<SCase> cases = {
        {"no placeholder", "no placeholder"},
        {"{1}", "Bob"},
        {"{2} messages pour {1}, {1} !", "3 messages pour Bob, Bob !"},
        {"{01} and {002}", "Bob and 3"},
        {"{2x} reads the leading digits", "3 reads the leading digits"},
        {"end {2}", "end 3"},
        {"only the first}", "only the first}"},
        {"{1}} stray", "Bob} stray"},
        {"", ""},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(DynamicFields::Replace(c.text, fields), c.expected) << c.text;
}

TEST(DynamicFields, ReplaceWritesMissingFieldsBack)
{
    const DynamicFields::Fields fields = {"Bob", "3"};
    struct SCase
    {
        std::string text;
        std::string expected;
    };
    const std::vector<SCase> cases = {
        {"{0} {3}", "{0} {3}"},
        {"{003}", "{3}"},
        {"{x} and {}", "{x} and {}"},
        {"{ 1}", "{ 1}"},
        {"{99999999999999999999999} {1}", "{99999999999999999999999} Bob"},
        {"{18446744073709551615}", "{18446744073709551615}"},
    };
    for (const SCase& c : cases)
    {
        LogCapture log(kLogConfig);
        EXPECT_EQ(DynamicFields::Replace(c.text, fields), c.expected) << c.text;
        EXPECT_THAT(log.Text(), HasSubstr("Missing dynamic field.")) << c.text;
    }
    EXPECT_EQ(DynamicFields::Replace("{1}", {}), "{1}");
}

TEST(DynamicFields, ReplaceReturnsUnbalancedTextUnchanged)
{
    const DynamicFields::Fields fields = {"Bob"};
    struct SCase
    {
        std::string text;
        std::string logLine;
    };
    const std::vector<SCase> cases = {
        {"{1} then {", "Placeholder postfix not found."},
        {"{1} then {1", "Placeholder postfix not found."},
        {"{1 {1}", "Placeholder prefix between a placeholder prefix and a placeholder postfix."},
    };
    for (const SCase& c : cases)
    {
        LogCapture log(kLogConfig);
        EXPECT_EQ(DynamicFields::Replace(c.text, fields), c.text);
        EXPECT_THAT(log.Text(), HasSubstr(c.logLine)) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Dictionary keys

TEST(DictionaryKey, StoredKeysSurviveTheMapGrowing)
{
    // Short keys live inside the string object itself, so a key whose view did not follow its moved copy would dangle
    // as soon as the map rehashes.
    Dictionary::Entries entries;
    for (int i = 0; i < 2000; ++i)
        entries.emplace(DictionaryKey::MakeOwning("k" + std::to_string(i)), std::to_string(i));
    for (int i = 0; i < 2000; ++i)
    {
        const std::string key = "k" + std::to_string(i);
        const auto found = entries.find(DictionaryKey(key));
        ASSERT_NE(found, entries.end()) << key;
        EXPECT_EQ(found->second, std::to_string(i));
        EXPECT_EQ(found->first.View(), key);
    }

    const DictionaryKey original = DictionaryKey::MakeOwning("short");
    DictionaryKey copy = original;
    DictionaryKey moved = std::move(copy);
    EXPECT_EQ(moved.View(), "short");
    EXPECT_NE(moved.View().data(), original.View().data());
    EXPECT_TRUE(moved == DictionaryKey(std::string_view("short")));
}

// ---------------------------------------------------------------------------------------------------------------
// Loading dictionaries

class LocalizationFiles : public ::testing::Test
{
protected:
    std::string Folder() const { return mTemp.Folder(); }
    void WriteDictionary(const std::string& language, const std::string& content) const
    {
        mTemp.Write(language + "-generated.xliff", content);
    }

    const TempDir mTemp{"tessaro-loc"};
};

TEST_F(LocalizationFiles, TranslatesKeysWithDynamicFields)
{
    WriteDictionary("fr", Xliff(kFrenchUnits));
    const RuntimeTextTranslation translator("fr", Folder());
    EXPECT_EQ(translator.GetLanguage(), "fr");

    struct SCase
    {
        std::string text;
        std::string expected;
    };
    const std::vector<SCase> cases = {
        {"Tr{Save}", "Enregistrer"},
        {"Save", "Save"},
        {"Tr{Preset {Foo} saved}", "Foo : sauvegarde"},
        {"Tr{Hello {Bob}, you have {3} messages}", "3 messages pour Bob (Bob)"},
        {"Tr{Out of range {a} {b}}", "{0} {3} b"},
        {"Tr{}", "Vide"},
        {"Tr{", "Tr{"},
        {"tr{Save}", "tr{Save}"},
        {"Tr{Save", "Tr{Save"},
        {"Tr{Unknown {Foo} key}", "Unknown {1} key"},
        {"Tr{Unknown}", "Unknown"},
        {"Tr{a {b {c} d}}", "a {b {c} d}"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(translator.Translate(c.text), c.expected) << c.text;
    EXPECT_EQ(translator.TranslateKey("Preset {Bar} saved"), "Bar : sauvegarde");
    EXPECT_EQ(translator.TranslateKey("Save"), "Enregistrer");
}

TEST_F(LocalizationFiles, UnitTextsFallBackToSourceThenKey)
{
    WriteDictionary("fr", Xliff(Unit("only source", "Source text", "") + Unit("nothing", "", "") +
                                "      <trans-unit id=\"no target\"><source>From source</source></trans-unit>\n" +
                                Unit("spaces", "x", "  two  spaces ") + Unit("entities", "x", "a &amp; b &lt;c&gt;") +
                                Unit("dup", "x", "first") + Unit("dup", "x", "second") +
                                "      <trans-unit><source>no id</source><target>lost</target></trans-unit>\n" +
                                "      <group><trans-unit id=\"nested\"><target>deep</target></trans-unit></group>\n" +
                                Unit("after", "x", "still read")));
    LogCapture log(kLogConfig);
    Dictionary dictionary("fr", Folder());
    ASSERT_EQ(dictionary.GetLanguage(), "fr");

    struct SCase
    {
        std::string key;
        const char* expected; // null: not in the dictionary
    };
    const std::vector<SCase> cases = {
        {"only source", "Source text"},
        {"nothing", "nothing"},
        {"no target", "From source"},
        {"spaces", "  two  spaces "},
        {"entities", "a & b <c>"},
        {"dup", "first"},
        {"nested", nullptr},
        {"after", "still read"},
        {"", nullptr},
    };
    for (const SCase& c : cases)
    {
        const std::string* text = dictionary.Find(c.key);
        if (c.expected == nullptr)
            EXPECT_EQ(text, nullptr) << c.key;
        else if (text == nullptr)
            ADD_FAILURE() << "missing key " << c.key;
        else
            EXPECT_EQ(*text, c.expected) << c.key;
    }
    EXPECT_THAT(log.Text(), HasSubstr("Target translation is empty, using source translation instead."));
    EXPECT_THAT(log.Text(), HasSubstr("Source translation is also empty, using key instead."));
    EXPECT_THAT(log.Text(), HasSubstr("Inserting dup in dictionary failed."));
}

TEST_F(LocalizationFiles, EmptyTextFallsBackToCleanedKey)
{
    // The only way to store an empty text: an empty key whose source and target are empty too.
    WriteDictionary("fr", Xliff(Unit("", "", "")));
    const RuntimeTextTranslation translator("fr", Folder());
    ASSERT_NE(translator.GetDictionary().Find(""), nullptr);
    EXPECT_EQ(translator.Translate("Tr{}"), "");
}

TEST_F(LocalizationFiles, FailedLoadKeepsPreviousLanguageAndShowsKeys)
{
    WriteDictionary("fr", Xliff(kFrenchUnits));
    WriteDictionary("de", Xliff(Unit("Save", "Save", "Speichern")));
    RuntimeTextTranslation translator("fr", Folder());
    Dictionary& dictionary = translator.GetDictionary();
    EXPECT_EQ(dictionary.DictionaryFileName("de"), Folder() + "de-generated.xliff");

    ASSERT_TRUE(dictionary.LoadLanguage("de"));
    EXPECT_EQ(translator.GetLanguage(), "de");
    EXPECT_EQ(translator.Translate("Tr{Save}"), "Speichern");

    // An empty language gives no file name: nothing changes.
    EXPECT_FALSE(dictionary.LoadLanguage(""));
    EXPECT_EQ(translator.Translate("Tr{Save}"), "Speichern");

    {
        LogCapture log(kLogConfig);
        EXPECT_FALSE(dictionary.LoadLanguage("it"));
        EXPECT_THAT(log.Text(), HasSubstr(" Error on opening XML document " + Folder() + "it-generated.xliff"));
    }
    EXPECT_EQ(translator.GetLanguage(), "de");
    EXPECT_TRUE(dictionary.GetEntries().empty());
    EXPECT_EQ(translator.Translate("Tr{Save}"), "Save");
    EXPECT_EQ(translator.Translate("Tr{Preset {Foo} saved}"), "Preset {1} saved");

    ASSERT_TRUE(dictionary.LoadLanguage("fr"));
    EXPECT_EQ(translator.Translate("Tr{Preset {Foo} saved}"), "Foo : sauvegarde");
}

TEST_F(LocalizationFiles, MalformedDictionary)
{
    WriteDictionary("fr", Xliff(kFrenchUnits));
    WriteDictionary("xx", "<xliff><file><body><trans-unit id=\"a\"><target>b</target></trans-unit></bod");

    // Loading through the constructor does not throw: the translator shows the keys.
    const RuntimeTextTranslation broken("xx", Folder());
    EXPECT_EQ(broken.GetLanguage(), "");
    EXPECT_TRUE(broken.GetDictionary().GetEntries().empty());
    EXPECT_EQ(broken.Translate("Tr{a}"), "a");

    // An explicit load reports the parse error and leaves the dictionary empty, the language unchanged.
    RuntimeTextTranslation translator("fr", Folder());
    try
    {
        translator.GetDictionary().LoadLanguage("xx");
        ADD_FAILURE() << "no exception";
    }
    catch (const CException& exception)
    {
        EXPECT_THAT(exception.what(), HasSubstr("Failed to parse file: "));
        EXPECT_THAT(exception.what(), HasSubstr("xx-generated.xliff"));
    }
    EXPECT_EQ(translator.GetLanguage(), "fr");
    EXPECT_TRUE(translator.GetDictionary().GetEntries().empty());
    EXPECT_EQ(translator.Translate("Tr{Save}"), "Save");
}

TEST_F(LocalizationFiles, DictionaryStructureErrors)
{
    struct SCase
    {
        std::string content;
        bool loads;
        std::string logLine;
    };
    const std::string body = "<body>" + Unit("k", "s", "t") + "</body>";
    const std::vector<SCase> cases = {
        {"", false, " Error on opening XML document "},
        {"<other><file>" + body + "</file></other>", false, " Error on opening XML document "},
        {"<xliff><header/></xliff>", false, "Missing node 'file'"},
        {"<xliff><file><header/></file></xliff>", false, "Missing node 'body'"},
        {"<xliff><file><body/></file></xliff>", true, "No translation key found."},
        {"<xliff><file><body><group>" + Unit("k", "s", "t") + "</group></body></file></xliff>", true,
         "No translation key found."},
        // Only the first file and its first body count.
        {"<xliff><file><body/></file><file>" + body + "</file></xliff>", true, "No translation key found."},
    };
    for (const SCase& c : cases)
    {
        WriteDictionary("fr", Xliff(Unit("old", "x", "old")));
        WriteDictionary("xx", c.content);
        Dictionary dictionary("fr", Folder());
        ASSERT_EQ(dictionary.GetEntries().size(), 1u);
        LogCapture log(kLogConfig);
        EXPECT_EQ(dictionary.LoadLanguage("xx"), c.loads) << c.content;
        EXPECT_EQ(dictionary.GetLanguage(), c.loads ? "xx" : "fr") << c.content;
        EXPECT_TRUE(dictionary.GetEntries().empty()) << c.content;
        EXPECT_THAT(log.Text(), HasSubstr(c.logLine)) << c.content;
    }
}

TEST_F(LocalizationFiles, FolderWithoutTrailingSlash)
{
    WriteDictionary("en", Xliff(Unit("Save", "Save", "Save it")));
    const RuntimeTextTranslation translator(mTemp.Path());
    EXPECT_EQ(translator.GetDictionary().GetFolderPath(), Folder());
    EXPECT_EQ(translator.GetLanguage(), "en");
    EXPECT_EQ(translator.Translate("Tr{Save}"), "Save it");
}

// ---------------------------------------------------------------------------------------------------------------
// Dictionary folder search and the process-wide translator

class LocalizationResources : public ::testing::Test
{
protected:
    void SetResourcesFolder(const std::string& folder)
    {
        CSingleton<Resources>::GetInstance()->SetResourcesFolder(folder);
    }
    void TearDown() override
    {
        CSingleton<RuntimeTextTranslation>::Destroy();
        CSingleton<Resources>::GetInstance()->SetResourcesFolder(mSavedResourcesFolder);
    }
    void SetUp() override { mSavedResourcesFolder = CSingleton<Resources>::GetInstance()->GetResourcesFolder(); }

    const TempDir mTemp{"tessaro-loc"};
    std::string mSavedResourcesFolder;
};

TEST_F(LocalizationResources, DictionaryFolderFollowsTheLastResourcesComponent)
{
    std::filesystem::create_directories(mTemp.Folder() + "A/resources/B/resources/C");
    SetResourcesFolder(mTemp.Folder() + "A/resources/B/resources/C/");
    const Dictionary dictionary("en", "");
    EXPECT_EQ(dictionary.GetFolderPath(), mTemp.Folder() + "A/resources/B/resources/localization/");
    EXPECT_EQ(dictionary.DictionaryFileName("fr"),
              mTemp.Folder() + "A/resources/B/resources/localization/fr-generated.xliff");
}

TEST_F(LocalizationResources, DictionaryFolderSearchFailures)
{
    struct SCase
    {
        std::string resourcesFolder;
        std::string logLine;
    };
    const std::vector<SCase> cases = {
        {mTemp.Folder() + "data/", "Resources path not found."},
        {mTemp.Folder() + "missing/resources/x/", mTemp.Folder() + "missing/resources not found."},
    };
    for (const SCase& c : cases)
    {
        SetResourcesFolder(c.resourcesFolder);
        LogCapture log(kLogConfig);
        Dictionary dictionary("en", "");
        EXPECT_EQ(dictionary.GetFolderPath(), "") << c.resourcesFolder;
        EXPECT_EQ(dictionary.DictionaryFileName("en"), "");
        EXPECT_FALSE(dictionary.LoadLanguage("en"));
        EXPECT_THAT(log.Text(), HasSubstr(c.logLine));
    }
}

TEST_F(LocalizationResources, SingletonLoadsEnglishFromTheResources)
{
    mTemp.Write("resources/localization/en-generated.xliff",
                Xliff(Unit("Volume {1}", "Volume {1}", "Level {1}") + Unit("Save", "Save", "Store")));
    mTemp.Write("resources/localization/fr-generated.xliff", Xliff(Unit("Save", "Save", "Enregistrer")));
    SetResourcesFolder(mTemp.Folder() + "resources/");
    CSingleton<RuntimeTextTranslation>::Destroy();

    RuntimeTextTranslation* translator = CSingleton<RuntimeTextTranslation>::GetInstance();
    EXPECT_EQ(translator->GetLanguage(), "en");
    EXPECT_EQ(translator->Translate("Tr{Volume {-3.5 dB}}"), "Level -3.5 dB");
    ASSERT_TRUE(translator->GetDictionary().LoadLanguage("fr"));
    EXPECT_EQ(CSingleton<RuntimeTextTranslation>::GetInstance()->Translate("Tr{Save}"), "Enregistrer");
}
